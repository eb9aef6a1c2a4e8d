#include "bookkeeping/runbackupthread.h"

#include "platform/fileattributes/fileattributes.h"
#include "platform/files/filetimes.h"
#include "platform/openfiles/openfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBackup, "vespera.bookkeeping.backup")

namespace {

// Logs kept aside when found damaged ("rectimelog.txt.corrupt-<stamp>") go with the logs.
const QStringList logPatterns = {QStringLiteral("*.txt"), QStringLiteral("*.log"),
                                 QStringLiteral("*.txt.corrupt-*"), QStringLiteral("*.log.corrupt-*")};
const QStringList copiedPatterns = {QStringLiteral("*.txt"), QStringLiteral("*.log"), QStringLiteral("*.wav"),
                                    QStringLiteral("*.txt.corrupt-*"), QStringLiteral("*.log.corrupt-*")};
constexpr qint64 blockSize = 1 << 20;

bool isLog(const QString &name)
{
    return !name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
}

// The system attribute bit, which like the hidden one keeps a file out of the backup.
constexpr quint32 systemAttribute = 0x4;

// Readable plain files, neither hidden (by name or attribute) nor system files; QDir matches the
// patterns without regard to case.
QFileInfoList listFiles(const QString &folder, const QStringList &patterns)
{
    QFileInfoList files = QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QFileInfo &f) {
                                   quint32 attributes = 0;
                                   return fileattributes::read(f.absoluteFilePath(), &attributes) &&
                                          (attributes & (fileattributes::hidden | systemAttribute));
                               }),
                files.end());
    return files;
}

bool matchesPatterns(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower.endsWith(".txt") || lower.endsWith(".log") || lower.endsWith(".wav");
}

// Names in folder that would be copied but that the file list cannot give back as paths (not
// valid in the system's encoding): they would be passed over without a word.
int unreachableNames(const QString &folder)
{
    int count = 0;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || !matchesPatterns(name))
            continue;
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Whether the chunk sizes of a RIFF file add up to its length: a recording whose writer has not
// yet put its sizes into the header, or a copy cut off, does not.
bool riffMatchesLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = file.size();
    const QByteArray head = file.read(12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return false;
    const auto le32 = [](const QByteArray &b, int at) {
        return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
               quint32(quint8(b[at + 3])) << 24;
    };
    const qint64 riffEnd = qint64(le32(head, 4)) + 8;
    if (riffEnd != length && riffEnd + 1 != length)
        return false;
    qint64 at = 12;
    for (int chunks = 0; at + 8 <= length && chunks < 100000; ++chunks) {
        if (!file.seek(at))
            return false;
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8)
            return false;
        const qint64 size = le32(chunk, 4);
        at += 8 + size + (size & 1);
    }
    // A last chunk of odd size may lack its pad byte.
    return at == length || at == length + 1;
}

// The recording in the backup is a cut copy of the finished one at source.
bool cutCopy(const QString &source, const QString &copy)
{
    if (QFileInfo(copy).size() < QFileInfo(source).size())
        return true;
    // The copy's header first: a whole copy is the common case, and its source is then not read.
    return !riffMatchesLength(copy) && riffMatchesLength(source);
}

} // namespace

runBackupThread::runBackupThread(QObject *parent)
    : QObject(parent),
      m_write([](QFile &target, const char *data, qint64 size) { return target.write(data, size); })
{
}

void runBackupThread::setBlockWriter(BlockWriter writer)
{
    m_write = std::move(writer);
}

QString runBackupThread::partialSuffix()
{
    return QStringLiteral(".backup-part");
}

void runBackupThread::process(QString baseDirectory, QString backupDirectory)
{
    m_skipped = 0;
    m_left = 0;
    if (!holdDrive(backupDirectory)) {
        emit finished(false, 0);
        return;
    }
    bool ok = saveDirectory(baseDirectory, backupDirectory);
    const QStringList folders =
        QDir(baseDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : folders) {
        if (m_stop || m_drive.lost)
            break;
        if (!saveDirectory(baseDirectory + name + QLatin1Char('/'),
                           backupDirectory + name + QLatin1Char('/')))
            ok = false;
    }
    if (m_skipped > 0)
        qCWarning(lcBackup) << m_skipped << "files could not be taken into the backup (names not readable)";
    m_drive = DriveIdentity();
    emit finished(ok && !m_stop && m_skipped == 0, m_left);
}

bool runBackupThread::holdDrive(const QString &backupDirectory)
{
    m_drive = DriveIdentity();
    m_drive.root = QFileInfo(QDir::cleanPath(backupDirectory)).absolutePath();
    struct stat info;
    if (::stat(QFile::encodeName(m_drive.root).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        qCWarning(lcBackup) << "No backup drive at" << m_drive.root;
        m_drive.lost = true;
        return false;
    }
    m_drive.device = info.st_dev;
    m_drive.inode = info.st_ino;
    return true;
}

bool runBackupThread::driveStillThere()
{
    if (m_drive.lost)
        return false;
    struct stat info;
    if (::stat(QFile::encodeName(m_drive.root).constData(), &info) == 0 && quint64(info.st_dev) == m_drive.device &&
        quint64(info.st_ino) == m_drive.inode)
        return true;
    qCWarning(lcBackup) << "The backup drive at" << m_drive.root << "is gone; the backup stops";
    m_drive.lost = true;
    return false;
}

bool runBackupThread::makeFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (QFileInfo(clean).isDir())
        return true;
    // Only below the drive held: the backup folder itself and its channel folders.
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != m_drive.root && !QFileInfo(parent).isDir())
        return false;
    return QDir().mkdir(clean);
}

bool runBackupThread::saveDirectory(QString baseDirectory, QString backupDirectory)
{
    // Called alone it keeps to the folder that holds its backup folder.
    const bool ownRun = m_drive.root.isEmpty();
    if (ownRun && !holdDrive(backupDirectory))
        return false;
    const auto release = qScopeGuard([this, ownRun] {
        if (ownRun)
            m_drive = DriveIdentity();
    });

    if (!driveStillThere() || !makeFolder(backupDirectory)) {
        qCWarning(lcBackup) << "Cannot create the backup folder" << backupDirectory;
        return false;
    }

    // Copies cut off by an earlier run that was killed or lost its drive.
    const QFileInfoList leftovers =
        QDir(backupDirectory)
            .entryInfoList({QLatin1Char('*') + partialSuffix()}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &leftover : leftovers)
        QFile::remove(leftover.absoluteFilePath());

    const bool sourceReadable = QFileInfo(baseDirectory).isDir() && QFileInfo(baseDirectory).isReadable();
    const QFileInfoList files = listFiles(baseDirectory, copiedPatterns);
    const int unreachable = unreachableNames(baseDirectory);
    if (unreachable > 0) {
        qCWarning(lcBackup) << unreachable << "files of" << baseDirectory << "have names that cannot be read";
        m_skipped += unreachable;
    }
    bool result = unreachable == 0;
    int deferred = 0;
    QSet<QString> logNames;
    for (const QFileInfo &file : files) {
        if (m_stop || !driveStillThere())
            return false;
        const QString name = file.fileName();
        const QString target = backupDirectory + name;
        const bool log = isLog(name);
        bool replace = log;
        if (log) {
            logNames.insert(name);
        } else if (QFileInfo::exists(target)) {
            // A recording of that name is kept as it is, unless it was copied cut off (while it
            // was written, by an older version).
            if (!cutCopy(file.absoluteFilePath(), target))
                continue;
            qCInfo(lcBackup) << "Cut copy in the backup, copied again:" << target;
            replace = true;
        }
        switch (copyFile(file.absoluteFilePath(), target, replace, !log)) {
        case CopyResult::Failed:
            result = false;
            break;
        case CopyResult::Skipped:
            ++deferred;
            break;
        case CopyResult::Copied:
            break;
        }
    }
    if (deferred > 0)
        qCInfo(lcBackup) << deferred << "recordings of" << baseDirectory << "still being written, left";
    m_left += deferred;
    if (!driveStillThere())
        return false;
    // Logs that are gone from the source go from the backup too; not when the source could not be
    // read at all, which would empty the backup of a base directory that is merely missing.
    if (sourceReadable) {
        const QFileInfoList copies = listFiles(backupDirectory, logPatterns);
        QStringList removed;
        for (const QFileInfo &copy : copies) {
            if (!logNames.contains(copy.fileName()) && QFile::remove(copy.absoluteFilePath()))
                removed << copy.fileName();
        }
        if (!removed.isEmpty())
            qCDebug(lcBackup) << "Removed from the backup:" << removed;
    }
    return result;
}

runBackupThread::CopyResult runBackupThread::copyFile(const QString &source, const QString &target,
                                                      bool replace, bool recording)
{
    const QFileInfo targetInfo(target);
    const QString partial =
        targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + partialSuffix();
    QFile::remove(partial);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcBackup) << "Cannot read" << source << in.errorString();
        return CopyResult::Failed;
    }
    const QFileInfo before(source);
    const qint64 sizeBefore = before.size();
    const QDateTime modifiedBefore = before.lastModified();

    // A recording that the recorder still writes is left for the next backup: it writes in bursts,
    // so a quiet moment during the copy does not tell. The read lease, while held, keeps a writer
    // from opening it until the copy is done.
    bool leased = false;
    if (recording) {
        openfiles::WriterState writer = openfiles::takeReadLease(in.handle());
        leased = writer == openfiles::WriterState::None;
        if (writer == openfiles::WriterState::Unknown) {
            writer = openfiles::visibleWriterState(source);
            // No process seen writing it: it must also have been still for a while.
            if (writer != openfiles::WriterState::Writing &&
                modifiedBefore.msecsTo(QDateTime::currentDateTime()) < UnknownWriterQuietMs)
                writer = openfiles::WriterState::Writing;
        }
        if (writer == openfiles::WriterState::Writing) {
            qCDebug(lcBackup) << "Still being written, left for the next backup:" << source;
            return CopyResult::Skipped;
        }
    }
    const auto unlease = qScopeGuard([&] {
        if (leased)
            openfiles::releaseLease(in.handle());
    });

    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcBackup) << "Cannot write" << partial << out.errorString();
        return CopyResult::Failed;
    }
    const auto fail = [&](const QString &why) {
        qCWarning(lcBackup).noquote() << "Copy of" << source << "failed:" << why;
        out.close();
        QFile::remove(partial);
        return CopyResult::Failed;
    };

    QByteArray buffer(int(blockSize), Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), blockSize);
        if (n < 0)
            return fail(in.errorString());
        if (n == 0)
            break;
        if (m_stop)
            return fail(QStringLiteral("the backup was stopped"));
        const qint64 written = m_write(out, buffer.constData(), n);
        if (written < 0)
            return fail(out.errorString());
        if (written != n)
            return fail(QStringLiteral("the drive took only part of it (full?)"));
    }
    if (!out.flush())
        return fail(out.errorString());
    // On the drive before it gets its final name: a drive pulled later keeps a whole file or none.
    if (::fdatasync(out.handle()) != 0)
        return fail(QStringLiteral("not written to the drive"));
    out.setFileTime(modifiedBefore, QFileDevice::FileModificationTime);
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(out.errorString());
    // The copy keeps the recording's creation time where the drive can hold it (not on FAT).
    filetimes::carryCreationTime(source, partial);

    if (recording) {
        // A recording that changed meanwhile is left for the next run, so that the copy that
        // stays in the backup for good is the finished file.
        const QFileInfo after(source);
        if (after.size() != sizeBefore || after.lastModified() != modifiedBefore) {
            QFile::remove(partial);
            qCDebug(lcBackup) << "Still being written, left for the next backup:" << source;
            return CopyResult::Skipped;
        }
    }
    if (!replace) {
        // Never over a recording of that name that appeared meanwhile.
        if (!QFile::rename(partial, target)) {
            QFile::remove(partial);
            if (QFileInfo::exists(target))
                return CopyResult::Skipped;
            qCWarning(lcBackup) << "Cannot name the copy" << target;
            return CopyResult::Failed;
        }
        return CopyResult::Copied;
    }

    // Replaces the old copy in one step.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        qCWarning(lcBackup) << "Cannot replace" << target;
        return CopyResult::Failed;
    }
    return CopyResult::Copied;
}
