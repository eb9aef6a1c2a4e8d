/*
 * Keeps a tab-separated text log as two copies meant to hold the same content. Each request takes
 * the mutex, loads the lines of the main file or, when that one fails its check, of the backup,
 * changes or adds the last line in memory and writes the whole list to both paths. The line list
 * is the common form: its elements carry their own line ends and are joined with nothing between
 * them. When neither copy can be used, an append moves the old files aside before it starts a new
 * log, while a replace leaves things as they are.
 */
#include "bookkeeping/rectimeslogthread.h"

#include "platform/fileattributes/fileattributes.h"
#include "platform/files/checkedsave.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRecTimeLog, "vespera.bookkeeping.rectimelog")

namespace {

// Verdict of check on one copy. Sound is used at once; Unended is the only other one whose lines
// loadLineList can still return, after adding the missing line end.
enum class Soundness
{
    Sound,
    TooShort,
    BadHeader,
    BadLastLine,
    Unended // a whole entry last, only its line end missing
};

// Non-empty lines of a copy, each with "\n" except a last one that the file ends inside of;
// opened is false when the file could not be read.
QStringList readLines(const QString &path, bool *opened)
{
    QStringList lines;
    QFile file(path);
    *opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // The empty list makes check answer TooShort, so an unreadable file takes the same path as a
    // damaged one.
    if (!*opened)
        return lines;
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList parts = text.split(QLatin1Char('\n'));
    // Only the last part has no line end behind it: "a\nb" gives "a\n" and "b", while "a\nb\n"
    // gives an empty third part that is dropped. Dropping empty parts also removes the blank line
    // left by an appended text that brought its own line end.
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        if (part.endsWith(QLatin1Char('\r')))
            part.chop(1);
        if (!part.isEmpty())
            lines << (i + 1 < parts.size() ? part + QLatin1Char('\n') : part);
    }
    return lines;
}

// Only the first header line and the last line decide; a blank last line is dropped. A last
// line without its line end was cut, however complete its text looks (free info text can end
// anywhere).
bool wholeEntry(const QString &line)
{
    // The line end is tested separately because isCompleteEntry ignores it: "OK / OK" cut to "OK"
    // still passes there.
    return line.endsWith(QLatin1Char('\n')) && RecTimesLogThread::isCompleteEntry(line);
}

Soundness check(QStringList &lines)
{
    // The header alone has four lines. A file with nothing else passes this test but ends as
    // BadLastLine, since the column titles are no entry; a Sound copy therefore holds at least one
    // entry.
    if (lines.size() < 4)
        return Soundness::TooShort;
    if (lines.first().trimmed() != QString(64, QLatin1Char('%')))
        return Soundness::BadHeader;
    if (wholeEntry(lines.last()))
        return Soundness::Sound;
    // Empty lines never reach this list, so blank means white space only. For other text that is a
    // complete entry, the missing line end is the only reason to get here.
    if (!lines.last().trimmed().isEmpty())
        return RecTimesLogThread::isCompleteEntry(lines.last()) ? Soundness::Unended : Soundness::BadLastLine;
    // This shortens the caller's list too, so the blank line is not written back.
    lines.removeLast();
    return wholeEntry(lines.last()) ? Soundness::Sound : Soundness::BadLastLine;
}

} // namespace

// backupFilename is built from the member filename, so filename must stay declared before it in
// the class: members are initialised in declaration order.
RecTimesLogThread::RecTimesLogThread()
    : initialFileText(QString(64, QLatin1Char('%')) + QStringLiteral("\nRecording times log\n") +
                      QString(64, QLatin1Char('%')) + QStringLiteral("\ndatetime\taction\tinfo\n")),
      filename(QStringLiteral("rectimelog.txt")), backupFilename(QStringLiteral("backup_") + filename)
{
}

bool RecTimesLogThread::startsWithStamp(const QString &text)
{
    // The pattern fixes the shape, numeric offset included; the parse below then rejects
    // impossible values, such as month 13, which the digits alone would let through.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}[+-]\\d{2}:\\d{2}$"));
    const QString head = text.left(25);
    return form.match(head).hasMatch() && QDateTime::fromString(head, Qt::ISODate).isValid();
}

bool RecTimesLogThread::isCompleteEntry(const QString &line)
{
    QString entry = line;
    while (entry.endsWith(QLatin1Char('\n')) || entry.endsWith(QLatin1Char('\r')))
        entry.chop(1);
    // Index 25 is the tab behind the 25-character stamp, and a size of 27 leaves at least one
    // character for the action. The size test has to come before at(25), which needs an index
    // inside the string.
    if (!startsWithStamp(entry) || entry.size() < 27 || entry.at(25) != QLatin1Char('\t'))
        return false;
    const QString rest = entry.mid(26);
    const int tab = rest.indexOf(QLatin1Char('\t'));
    const QString action = tab < 0 ? rest : rest.left(tab);
    // These actions stand alone: a tab behind one of them, even with nothing after it, makes the
    // entry fail.
    static const QStringList bare = {
        QStringLiteral("acoustic recording started"), QStringLiteral("acoustic recording stopped"),
        QStringLiteral("acoustic recording running"), QStringLiteral("acoustic recording standby"),
        QStringLiteral("monitoring stopped"),         QStringLiteral("monitoring aborted")};
    if (bare.contains(action))
        return tab < 0;
    if (tab < 0)
        return false;
    const QString info = rest.mid(tab + 1);
    // Its info is free text (calibration and periods), possibly empty: the tab is its field.
    if (action == QLatin1String("monitoring started"))
        return true;
    if (action == QLatin1String("testsignal played")) {
        static const QString prefix = QStringLiteral("mic sensitivity: ");
        if (!info.startsWith(prefix))
            return false;
        const QString judgements = info.mid(prefix.size());
        if (judgements == QLatin1String("N/A"))
            return true;
        static const QStringList known = {QStringLiteral("OK"), QStringLiteral("UNDER LIMIT"),
                                          QStringLiteral("OVER LIMIT")};
        // Every part must be a known judgement: "OK / UNDER LIMIT" passes, "OK / UND" does not. An
        // empty text splits into one empty part and fails as well.
        const QStringList parts = judgements.split(QStringLiteral(" / "));
        return std::all_of(parts.begin(), parts.end(), [](const QString &p) { return known.contains(p); });
    }
    // An action not handled above fails. A new kind of entry must be added here, or a log that
    // ends with it counts as unsound at the next request.
    return false;
}

bool RecTimesLogThread::isHeartbeat(const QString &line)
{
    return line.contains(QLatin1String("acoustic recording running")) ||
           line.contains(QLatin1String("acoustic recording standby"));
}

void RecTimesLogThread::appendToRecTimeLog(QString baseDirectory, QString logText)
{
    if (!baseDirectory.endsWith(QLatin1Char('/')))
        baseDirectory += QLatin1Char('/');
    // Held over the whole load, change and write, so that two requests cannot overwrite each
    // other's entry. The problem signal is emitted under this lock too: a directly connected slot
    // must not call back into the append or replace slots.
    QMutexLocker lock(&mutex);
    append2file(baseDirectory + filename, baseDirectory + backupFilename, logText, initialFileText);
}

void RecTimesLogThread::replaceLastLineInRecTimeLog(QString baseDirectory)
{
    if (!baseDirectory.endsWith(QLatin1Char('/')))
        baseDirectory += QLatin1Char('/');
    QMutexLocker lock(&mutex);
    replaceInFile(baseDirectory + filename, baseDirectory + backupFilename, initialFileText);
}

// A heartbeat in the last line gives way to whatever comes next, so ten heartbeats in a row leave
// a single line with the newest stamp.
void RecTimesLogThread::append2file(const QString &filename, const QString &backupFilename,
                                    const QString &data, const QString &initialFileText)
{
    QStringList lines = loadLineList(filename, backupFilename);
    if (lines.isEmpty()) {
        // Must run before writeBoth, which would otherwise write the new log over the old history.
        keepUnsoundCopies(filename, backupFilename);
        // Header and first entry form one list element here. That is enough for joining, and the
        // next load splits them into separate lines.
        lines << initialFileText + data + QLatin1Char('\n');
    } else if (isHeartbeat(lines.last())) {
        lines.last() = data + QLatin1Char('\n');
    } else {
        lines << data + QLatin1Char('\n');
    }
    writeBoth(filename, backupFilename, lines, Request::Append, data);
}

void RecTimesLogThread::replaceInFile(const QString &filename, const QString &backupFilename,
                                      const QString &initialFileText)
{
    Q_UNUSED(initialFileText)
    QStringList lines = loadLineList(filename, backupFilename);
    // Without a usable log there is no run to close, and neither file is touched.
    if (lines.isEmpty())
        return;
    QString last = lines.last();
    last.chop(1);
    const int tab = last.indexOf(QLatin1Char('\t'));
    // The abort takes over the stamp of the last entry, the latest moment the log has on record. A
    // heartbeat of 03:10 becomes "monitoring aborted" at 03:10; after "acoustic recording started"
    // at 21:00 a second line with 21:00 is added.
    const QString stamp = tab < 0 ? last : last.left(tab);
    const QString aborted = stamp + QStringLiteral("\tmonitoring aborted\n");
    if (last.contains(QLatin1String("monitoring stopped")) ||
        last.contains(QLatin1String("monitoring aborted"))) {
        // Nothing to mark; both copies are still rewritten, which repairs a damaged one.
    } else if (isHeartbeat(last)) {
        lines.last() = aborted;
    } else {
        lines << aborted;
    }
    writeBoth(filename, backupFilename, lines, Request::Replace, QString());
}

QStringList RecTimesLogThread::loadLineList(const QString &filename, const QString &backupFilename)
{
    // The folder has to exist before writeBoth can create files in it.
    QDir().mkpath(QFileInfo(filename).absolutePath());
    // A copy that is not there yet (a new station) is no failure; one that is there but cannot be
    // read or is unsound is.
    const auto report = [](bool present, const char *text) {
        if (present)
            qCWarning(lcRecTimeLog) << text;
        else
            qCDebug(lcRecTimeLog) << text;
    };
    bool present = QFileInfo::exists(filename);
    bool opened = false;
    QStringList lines = readLines(filename, &opened);
    if (!opened)
        report(present, "Recording Times Log File could not be opened");
    const Soundness mainSoundness = check(lines);
    switch (mainSoundness) {
    case Soundness::Sound:
        return lines;
    case Soundness::TooShort:
        report(present, "Rectimelog initial Text to short Error. Load Backup file.");
        break;
    case Soundness::BadHeader:
        report(present, "Rectimelog initial Text Error. Load Backup file.");
        break;
    case Soundness::BadLastLine:
    case Soundness::Unended:
        report(present, "Rectimelog last Line Error. Load Backup file.");
        break;
    }
    // Set aside because lines is reused for the backup, and the main file may still be needed
    // below.
    const QStringList mainLines = lines;

    present = QFileInfo::exists(backupFilename);
    lines = readLines(backupFilename, &opened);
    if (!opened)
        report(present, "Recording Times Log BackupFile could not be opened in loadLineList");
    const Soundness twinSoundness = check(lines);
    switch (twinSoundness) {
    case Soundness::Sound:
        // The caller's writeBoth then puts these lines into the main file as well, which repairs
        // it.
        return lines;
    case Soundness::TooShort:
        report(present, "Backup Rectimelog initial Text to short Error.");
        break;
    case Soundness::BadHeader:
        report(present, "Backup Rectimelog initial Text Error.");
        break;
    case Soundness::BadLastLine:
    case Soundness::Unended:
        report(present, "Backup Rectimelog last Line Error.");
        break;
    }
    // A copy whose whole last entry only lost its line end still holds the history: a copy with
    // its line end wins, and without one the line end is added rather than the history put aside.
    for (const auto &[soundness, copy] : {std::make_pair(mainSoundness, mainLines), std::make_pair(twinSoundness, lines)}) {
        // The main file comes first in the list, so it wins when both copies lack only their line
        // end.
        if (soundness == Soundness::Unended) {
            QStringList kept = copy;
            kept.last() += QLatin1Char('\n');
            return kept;
        }
    }
    // Callers recognise by the empty list that no copy can be used; a usable one has at least one
    // entry.
    return QStringList();
}

void RecTimesLogThread::keepUnsoundCopies(const QString &filename, const QString &backupFilename)
{
    const QString suffix = QStringLiteral(".corrupt-") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QStringList kept;
    for (const QString &path : {filename, backupFilename}) {
        const QFileInfo info(path);
        // A missing or zero-length file holds no history, so a first start passes through here
        // without a message.
        if (!info.exists() || info.size() == 0)
            continue;
        QString target = path + suffix;
        // The stamp counts whole seconds, so a name can already be taken; "-2", "-3" and so on are
        // tried until one is free.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = path + suffix + QLatin1Char('-') + QString::number(n);
        if (QFile::rename(path, target)) {
            kept << QFileInfo(target).fileName();
        } else {
            qCWarning(lcRecTimeLog).noquote() << "Unsound recording times log could not be kept:" << path;
            emit problem(QStringLiteral("Recording Times Log is unsound and could not be kept: ") + path);
        }
    }
    if (!kept.isEmpty()) {
        const QString text = QStringLiteral("Recording Times Log was unsound, new log started; kept as ") +
                             kept.join(QStringLiteral(", "));
        qCWarning(lcRecTimeLog).noquote() << text;
        emit problem(text);
    }
}

RecTimesLogThread::WriteResult RecTimesLogThread::writeCopy(const QString &path, const QStringList &lines)
{
    CheckedSave file(path);
    if (!file.open())
        return WriteResult::NotOpened;
    // The lines bring their own line ends, so joining them with nothing between restores the file
    // text. commit is reached only after a successful write.
    return file.write(lines.join(QString()).toUtf8()) && file.commit() ? WriteResult::Written
                                                                        : WriteResult::NotWritten;
}

// data serves only the debug message of an append whose file could not be opened; the content to
// write is in lines.
void RecTimesLogThread::writeBoth(const QString &filename, const QString &backupFilename,
                                  const QStringList &lines, Request request, const QString &data)
{
    const QString openedIn = request == Request::Append
                                 ? QStringLiteral(" could not be opened in append2File - ") + data
                                 : QStringLiteral(" could not be opened in replaceInFile");
    const struct
    {
        QString path;
        QString name;
    } copies[] = {{filename, QStringLiteral("Recording Times Log File")},
                  {backupFilename, QStringLiteral("Recording Times Log Backup File")}};
    // The twin is written whatever happened to the main file. A copy that fails is told once,
    // when it starts failing, and once when it is written again: not at every heartbeat, and
    // both copies in one message so that the twin's does not at once replace the main file's.
    QStringList failed, recovered;
    for (const auto &copy : copies) {
        const WriteResult result = writeCopy(copy.path, lines);
        switch (result) {
        case WriteResult::Written:
            qCDebug(lcRecTimeLog).noquote() << copy.name + QStringLiteral(" written");
            break;
        case WriteResult::NotOpened:
            qCDebug(lcRecTimeLog).noquote() << copy.name + openedIn;
            break;
        case WriteResult::NotWritten:
            qCDebug(lcRecTimeLog).noquote() << copy.name + QStringLiteral(" could not be written");
            break;
        }
        if (result == WriteResult::Written) {
            // remove is true only for a path that was in the set. The results failed, failed,
            // written, written are thus told at the first and the third.
            if (failingCopies.remove(copy.path))
                recovered << copy.name + QStringLiteral(" written again: ") + copy.path;
        } else if (!failingCopies.contains(copy.path)) {
            failingCopies.insert(copy.path);
            failed << copy.name + QStringLiteral(" could not be written: ") + copy.path;
        }
    }
    // A failure told last stays readable.
    if (!recovered.isEmpty())
        emit problem(recovered.join(QStringLiteral("; ")));
    if (!failed.isEmpty()) {
        qCWarning(lcRecTimeLog).noquote() << failed.join(QStringLiteral("; "));
        emit problem(failed.join(QStringLiteral("; ")));
    }
    // The hidden bit also keeps this copy out of the file lists of runBackupThread, whose "*.txt"
    // pattern its name would match. It is set only where the attributes can be read and lack it.
    quint32 attributes = 0;
    if (fileattributes::read(backupFilename, &attributes) && !(attributes & fileattributes::hidden))
        fileattributes::write(backupFilename, fileattributes::hidden);
}
