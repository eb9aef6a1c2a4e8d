// The recording-time log: the writer's two copies, soundness, repair and abort marking; and the
// main window's plan of a day (stamps, 00:00 rule, overlap table, start info, test-signal line).
#include "bookkeeping/rectimeplan.h"
#include "bookkeeping/rectimeslogthread.h"
#include "calibration/mictest.h"
#include "platform/fileattributes/fileattributes.h"
#include "tests/bookkeeping/timezone.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace rectimeplan;

namespace {

// These tests run the log writer directly on files in a temporary folder, and the day's planning
// functions on fixed dates and times. The writer tests put one or both copies in place, send a
// request and compare both files byte for byte, with a signal spy counting the problems told. The
// plan tests turn the boundaries and events they get into short texts and compare these with table
// rows. Each test starts with an empty folder, so the tests share no log files.
const QString rule(64, QLatin1Char('%'));
// The four lines a sound log must begin with. Tests add entries to it to build both the files they
// put in place and the contents they expect, so it must match the writer's headerText exactly.
const QString header = rule + "\nRecording times log\n" + rule + "\ndatetime\taction\tinfo\n";

// A missing file gives a text of its own, so that it cannot be mistaken for an empty one in a
// comparison.
QString read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

void write(const QString &path, const QString &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Lives outside the test class because a Qt message handler is a plain function and cannot reach a
// test object.
QStringList warnings;

// Takes the place of the normal message output while installed, so the expected warnings are
// gathered here instead of being printed.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type >= QtWarningMsg)
        warnings << text;
}

// Local time on 1 June 2026. The plan tables expect their midnight event on 2026-06-02, the day
// after this date.
QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(QDate(2026, 6, 1), QTime(h, m, s));
}

} // namespace

// The slots under "writer" work on the files main() and twin() name; those under "plan" call the
// functions of rectimeplan and mictest and write no files.
class TestRecTimeLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row, so files left by one
    // row cannot make the next one pass or fail.
    void init();

    // writer
    void firstEntryCreatesBothHiddenTwin();
    void heartbeatIsReplaced();
    void soundness_data();
    void soundness();
    void bothUnsoundKeepsOldFiles();
    void abortMarking_data();
    void abortMarking();
    void abortWithoutLogWritesNothing();
    void onlyRealFailuresAreWarned_data();
    void onlyRealFailuresAreWarned();
    void unwritableFolderIsReported();
    void fullDiskKeepsBothCopies();

    // plan
    void stamps();
    void dailyTimeAndInside();
    void overlapTable_data();
    void overlapTable();
    void planOfDay_data();
    void planOfDay();
    void boundariesInClockChangeGap_data();
    void boundariesInClockChangeGap();
    void repeatedHourIsItsFirstMoment();
    void startInfo_data();
    void startInfo();
    void judgement_data();
    void judgement();
    void measurementWindow();

private:
    // Held by pointer so that init() can replace it; destroying the old object also removes its
    // folder and what is in it.
    std::unique_ptr<QTemporaryDir> dir;
    // This name and the twin's must be those the writer uses inside the folder it is given, or the
    // tests would prepare files it does not look at.
    QString main() const { return dir->filePath("rectimelog.txt"); }
    QString twin() const { return dir->filePath("backup_rectimelog.txt"); }
};

void TestRecTimeLog::init()
{
    dir = std::make_unique<QTemporaryDir>();
}

void TestRecTimeLog::firstEntryCreatesBothHiddenTwin()
{
    RecTimesLogThread log;
    QCOMPARE(log.headerText(), header);
    // The folder is given without its final "/" here and with it below: the same files.
    log.appendToRecTimeLog(dir->path() + "/station",
                           "2026-06-01T14:02:37+02:00\tmonitoring started\tungated\n");
    // The entry brings its own line end and the writer adds an empty line after it, hence the two
    // line ends at the end of the file.
    const QString expected = header + "2026-06-01T14:02:37+02:00\tmonitoring started\tungated\n\n";
    QCOMPARE(read(dir->filePath("station/rectimelog.txt")), expected);
    QCOMPARE(read(dir->filePath("station/backup_rectimelog.txt")), expected);
    quint32 attributes = 0;
    // The twin carries the hidden attribute and nothing else, while the log itself carries no
    // attribute at all.
    QVERIFY(fileattributes::read(dir->filePath("station/backup_rectimelog.txt"), &attributes));
    QCOMPARE(attributes, fileattributes::hidden);
    QVERIFY(fileattributes::read(dir->filePath("station/rectimelog.txt"), &attributes));
    QCOMPARE(attributes, 0u);

    // The second entry goes directly below the first: the empty line that closed the file is taken
    // away and put back after the new last entry.
    log.appendToRecTimeLog(dir->path() + "/station/",
                           "2026-06-01T14:03:00+02:00\tacoustic recording running\n");
    QCOMPARE(read(dir->filePath("station/rectimelog.txt")),
             header + "2026-06-01T14:02:37+02:00\tmonitoring started\tungated\n"
                      "2026-06-01T14:03:00+02:00\tacoustic recording running\n\n");
}

// Standby and running lines are heartbeats that only tell the latest state. The next entry takes
// the place of a heartbeat at the end of the log, while an event line stays.
void TestRecTimeLog::heartbeatIsReplaced()
{
    RecTimesLogThread log;
    // Two heartbeats a minute apart: only the one of 20:59 is left.
    log.appendToRecTimeLog(dir->path(), "2026-06-01T20:58:00+00:00\tacoustic recording standby\n");
    log.appendToRecTimeLog(dir->path(), "2026-06-01T20:59:00+00:00\tacoustic recording standby\n");
    QCOMPARE(read(main()), header + "2026-06-01T20:59:00+00:00\tacoustic recording standby\n\n");
    // An event also replaces the heartbeat before it, so the standby line of 20:59 is gone from
    // the expected text. The running line after it is added, since the line before it is now an
    // event.
    log.appendToRecTimeLog(dir->path(), "2026-06-01T21:00:00+00:00\tacoustic recording started\n");
    log.appendToRecTimeLog(dir->path(), "2026-06-01T21:00:00+00:00\tacoustic recording running\n");
    const QString expected = header + "2026-06-01T21:00:00+00:00\tacoustic recording started\n"
                                      "2026-06-01T21:00:00+00:00\tacoustic recording running\n\n";
    QCOMPARE(read(main()), expected);
    QCOMPARE(read(twin()), expected);
}

// Each row gives the text of both copies and the history the writer must carry on with. A null
// text means the file does not exist, and the main copy is preferred if both are sound.
void TestRecTimeLog::soundness_data()
{
    QTest::addColumn<QString>("mainText");
    QTest::addColumn<QString>("twinText");
    QTest::addColumn<QString>("kept"); // lines that the next entry follows
    const QString a = "2026-06-01T21:00:00+02:00\tmonitoring started\tungated\n";
    // A stop entry has a fixed action and no info text, so it can be recognised as whole even
    // without its line end. Entry a ends in free text and cannot.
    const QString b = "2026-06-01T22:00:00+02:00\tmonitoring stopped\n";
    QTest::newRow("main sound, twin damaged") << header + a + b << "garbage" << header + a + b;
    // QString() is null, so the test writes no main file and the history must come from the twin.
    QTest::newRow("main missing") << QString() << header + a << header + a;
    // The cut falls inside the stamp. One broken last line makes the whole copy unsound, so the
    // twin's two entries are taken.
    QTest::newRow("main cut mid-line") << header + a + "2026-06-01T22:0" << header + a + b << header + a + b;
    // Cut after its stamp, inside its action or inside a judgement: the twin's whole line wins.
    QTest::newRow("main cut after the stamp")
        << header + a + "2026-06-01T22:00:00+02:00" << header + a + b << header + a + b;
    QTest::newRow("main cut after the tab")
        << header + a + "2026-06-01T22:00:00+02:00\t" << header + a + b << header + a + b;
    // "monitoring sto" is only the beginning of a known action, so the line does not count as an
    // entry although its stamp is whole.
    QTest::newRow("main cut in the action")
        << header + a + "2026-06-01T22:00:00+02:00\tmonitoring sto" << header + a + b << header + a + b;
    // "UND" is a cut "UNDER LIMIT". A judgement is checked word by word, so this line is not taken
    // for a shorter whole one.
    QTest::newRow("main cut in a judgement")
        << header + a + "2026-06-01T22:00:00+02:00\ttestsignal played\tmic sensitivity: OK / UND"
        << header + a + b << header + a + b;
    // A line with free info text is whole only with its line end.
    QTest::newRow("main cut in the info text")
        << header + a + "2026-06-01T22:00:00+02:00\tmonitoring started\tcalibration: ch1 -2"
        << header + a + b << header + a + b;
    // The tab announces an info text, and without a line end nothing shows whether the text is
    // missing or was cut.
    QTest::newRow("main cut after the info tab")
        << header + a + "2026-06-01T22:00:00+02:00\tmonitoring started\t" << header + a + b << header + a + b;
    // The counterpart of the cut judgement above: with both words complete the copy is sound and
    // wins over a damaged twin.
    QTest::newRow("whole judgement line") << header + a + "2026-06-01T22:00:00+02:00\ttestsignal played\tmic "
                                                          "sensitivity: OK / UNDER LIMIT\n"
                                          << "x"
                                          << header + a +
                                                 "2026-06-01T22:00:00+02:00\ttestsignal played\tmic sensitivity: "
                                                 "OK / UNDER LIMIT\n";
    // A last line of only spaces and tabs is dropped and not counted as damage, so entry a before
    // it is kept.
    QTest::newRow("blank last line") << header + a + " \t\n"
                                     << "x" << header + a;
    // Once the blank line is dropped, "oops" is the last line and is judged instead; it has no
    // stamp, so the twin is used.
    QTest::newRow("blank last line after a bad one") << header + a + "oops\n \n"
                                                     << header + a + b << header + a + b;
    // A copy without an entry holds no history, so the twin with one entry is preferred even
    // though this header is correct.
    QTest::newRow("header only is unsound") << header << header + a << header + a;
    // The first line has 63 signs instead of 64, and "x" stands where the column names belong. The
    // entry below is whole, but the copy is refused for its header.
    QTest::newRow("bad rule") << QString(63, '%') + "\nRecording times log\n" + rule + "\nx\n" + a
                              << header + b << header + b;
    // Neither copy ends with its line end, yet each line is a whole entry: the history is kept
    // and the line end added.
    QTest::newRow("both without the final line end")
        << header + a + b.chopped(1) << header + a + b.chopped(1) << header + a + b;
    // chopped(1) takes off only the line end. The damaged twin cannot help, so the main copy's own
    // last entry must be accepted and completed.
    QTest::newRow("main without the final line end, twin damaged")
        << header + a + b.chopped(1) << "damaged" << header + a + b;
    // Line ends of the form CR LF are accepted on reading, and both copies are written back with
    // plain LF.
    QTest::newRow("windows line ends")
        << QString(header + a).replace("\n", "\r\n") << QString() << header + a;
}

// The choice between the copies is seen only through the next entry: after one append both files
// must hold the chosen history, the entry and the closing empty line, whatever they held before.
void TestRecTimeLog::soundness()
{
    QFETCH(QString, mainText);
    QFETCH(QString, twinText);
    QFETCH(QString, kept);
    // Tests for null and not for empty: an empty text would still create a file, which is a
    // different case from no file.
    if (!mainText.isNull())
        write(main(), mainText);
    if (!twinText.isNull())
        write(twin(), twinText);
    RecTimesLogThread log;
    // The writer is called on the test's own thread, so its signals have reached the spy when the
    // call returns and no waiting is needed.
    QSignalSpy problems(&log, &RecTimesLogThread::problem);
    const QString entry = "2026-06-02T08:00:00+02:00\tmonitoring started\tno microphones connected\n";
    log.appendToRecTimeLog(dir->path(), entry);
    QCOMPARE(read(main()), kept + entry + "\n");
    QCOMPARE(read(twin()), kept + entry + "\n");
    // Repairing one copy from the other is ordinary work and is not told as a problem.
    QCOMPARE(problems.count(), 0);
    // A sound history is never put aside.
    QCOMPARE(QDir(dir->path()).entryList({"*.corrupt-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

// With no sound copy to go on from, the log starts afresh, but the old files are renamed first so
// that their contents can still be read by hand.
void TestRecTimeLog::bothUnsoundKeepsOldFiles()
{
    // The first entry is whole and only the second is cut. The writer still does not salvage part
    // of the file: it goes aside complete.
    const QString oldMain = header + "2026-06-01T21:00:00+02:00\tmonitoring started\tungated\n2026-06-01T2";
    write(main(), oldMain);
    write(twin(), "damaged");
    RecTimesLogThread log;
    QSignalSpy problems(&log, &RecTimesLogThread::problem);
    const QString entry = "2026-06-02T08:00:00+02:00\tmonitoring started\tungated\n";
    log.appendToRecTimeLog(dir->path(), entry);
    // The new log holds the header and the new entry only, nothing from the damaged files.
    QCOMPARE(read(main()), header + entry + "\n");
    QCOMPARE(read(twin()), header + entry + "\n");
    // Sorting by name fixes the order: "backup_rectimelog" comes before "rectimelog", so index 0
    // is the twin and index 1 the main copy.
    const QStringList kept =
        QDir(dir->path()).entryList({"*.corrupt-*"}, QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(kept.size(), 2);
    QVERIFY(kept.at(0).startsWith("backup_rectimelog.txt.corrupt-"));
    QVERIFY(kept.at(1).startsWith("rectimelog.txt.corrupt-"));
    QCOMPARE(read(dir->filePath(kept.at(1))), oldMain);
    QCOMPARE(read(dir->filePath(kept.at(0))), QStringLiteral("damaged"));
    // Two files were put aside, but one message is sent, and it names the new file of the main
    // copy.
    QCOMPARE(problems.count(), 1);
    QVERIFY(problems.at(0).at(0).toString().contains(kept.at(1)));
}

// At start-up a log whose last line is neither a stop nor an abort belongs to a run that was cut
// off. The rows show which line is then replaced, followed or left.
void TestRecTimeLog::abortMarking_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString start = "2026-06-01T21:00:00+02:00\tmonitoring started\tungated\n";
    // The abort takes over the stamp of the heartbeat it replaces, as the last moment the run is
    // known to have been alive, and not the time of the start-up.
    QTest::newRow("heartbeat replaced")
        << header + start + "2026-06-02T03:17:00+02:00\tacoustic recording running\n\n"
        << header + start + "2026-06-02T03:17:00+02:00\tmonitoring aborted\n";
    // An event must not be lost, so the abort is added below it and repeats its stamp.
    QTest::newRow("event followed") << header + start +
                                           "2026-06-01T21:00:00+02:00\tacoustic recording started\n\n"
                                    << header + start +
                                           "2026-06-01T21:00:00+02:00\tacoustic recording started\n"
                                           "2026-06-01T21:00:00+02:00\tmonitoring aborted\n";
    // Only the empty line at the end goes: this request, unlike an append, writes the file without
    // one.
    QTest::newRow("clean stop unchanged")
        << header + start + "2026-06-01T23:00:00+02:00\tmonitoring stopped\n\n"
        << header + start + "2026-06-01T23:00:00+02:00\tmonitoring stopped\n";
    // An abort closes a run just as a stop does, so starting again and again does not add further
    // abort lines.
    QTest::newRow("repeated start-up unchanged")
        << header + start + "2026-06-01T23:00:00+02:00\tmonitoring aborted\n"
        << header + start + "2026-06-01T23:00:00+02:00\tmonitoring aborted\n";
}

void TestRecTimeLog::abortMarking()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Only the main copy is put in place. The twin compared below therefore exists only because
    // the writer made it.
    write(main(), before);
    RecTimesLogThread log;
    log.replaceLastLineInRecTimeLog(dir->path());
    QCOMPARE(read(main()), after);
    // The twin is rewritten too, also when nothing changed.
    QCOMPARE(read(twin()), after);
}

// Marking an abort needs a sound history to mark. Without one it must not create a log, for an
// abort line without a run would be wrong.
void TestRecTimeLog::abortWithoutLogWritesNothing()
{
    RecTimesLogThread log;
    log.replaceLastLineInRecTimeLog(dir->path());
    QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Unsound copies are left for the next entry to put aside.
    write(main(), "x");
    // One character is too short for a header, and there is no twin to fall back on, so the file
    // is left as it is and no twin appears.
    log.replaceLastLineInRecTimeLog(dir->path());
    QCOMPARE(read(main()), QStringLiteral("x"));
    QVERIFY(!QFile::exists(twin()));
}

// A new station has no log yet: nothing to warn about. A log that is there but cannot be read or
// is damaged is warned about.
void TestRecTimeLog::onlyRealFailuresAreWarned_data()
{
    QTest::addColumn<QString>("mainText");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("new station") << QString() << false << QStringList();
    // The texts are compared letter by letter, so they must be spelled here just as the writer
    // spells them.
    QTest::newRow("damaged") << QStringLiteral("x") << false
                             << QStringList{"Rectimelog initial Text to short Error. Load Backup file."};
    // Two warnings from one cause: the file cannot be opened, and the empty text that results then
    // fails the length check.
    QTest::newRow("unreadable") << QString() << true
                                << QStringList{"Recording Times Log File could not be opened",
                                               "Rectimelog initial Text to short Error. Load Backup file."};
}

void TestRecTimeLog::onlyRealFailuresAreWarned()
{
    QFETCH(QString, mainText);
    QFETCH(bool, unreadable);
    QFETCH(QStringList, expected);
    if (!mainText.isNull())
        write(main(), mainText);
    // A folder in the file's place cannot be read, whoever runs the test.
    if (unreadable)
        QVERIFY(QDir().mkpath(main()));
    RecTimesLogThread log;
    // The list is shared by the rows and would still hold the warnings of the previous one.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    log.replaceLastLineInRecTimeLog(dir->path());
    // Put back before the comparison, because a failing QCOMPARE leaves the function at once and
    // would otherwise leave the handler installed for the tests that follow.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, expected);
}

void TestRecTimeLog::unwritableFolderIsReported()
{
    RecTimesLogThread log;
    QSignalSpy problems(&log, &RecTimesLogThread::problem);
    // An ordinary file blocks the path whatever the rights of the user running the test, which a
    // write-protected folder would not do for root.
    write(dir->filePath("afile"), "x");
    // A base "directory" that is a file cannot hold the log: both copies are named in one message.
    log.appendToRecTimeLog(dir->filePath("afile"), "2026-06-02T08:00:00+02:00\tmonitoring stopped\n");
    // One append that fails on both copies gives one signal, whose text begins with the main
    // copy's failure and also has the twin's.
    QCOMPARE(problems.count(), 1);
    const QString text = problems.at(0).at(0).toString();
    QVERIFY2(text.startsWith("Recording Times Log File could not be written"), qPrintable(text));
    QVERIFY2(text.contains("Recording Times Log Backup File could not be written"), qPrintable(text));
}

// A write that fails for lack of room must not cost the history already there. The failure is told
// at its first occurrence and its end once, not at each heartbeat in between.
void TestRecTimeLog::fullDiskKeepsBothCopies()
{
    const QString disk = dir->filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    // Only a small file system of its own can be filled without filling the disk the test runs on.
    // Mounting needs rights the user may lack, in which case the test is skipped.
    MountedFolder mounted = MountedFolder::tmpfs(disk, 64);
    if (!mounted.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    const QString history = header + "2026-06-01T21:00:00+00:00\tacoustic recording started\n\n";
    // Both copies are written before the disk is filled, while there is still room for them.
    write(disk + "/rectimelog.txt", history);
    write(disk + "/backup_rectimelog.txt", history);
    {
        QFile filler(disk + "/filler");
        // Unbuffered, so that each write reports at once whether the disk took it; a buffered
        // write could seem to succeed and fail later.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Whole blocks fill the disk quickly, and the single bytes of the next loop use up what is
        // left after the first short write.
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write("f", 1) == 1) {
        }
    }
    RecTimesLogThread log;
    QSignalSpy problems(&log, &RecTimesLogThread::problem);
    // Heartbeats at the default timing, each a request that fails on both copies.
    for (int minute = 1; minute <= 3; ++minute)
        log.appendToRecTimeLog(disk, QStringLiteral("2026-06-01T21:0%1:00+00:00\tacoustic recording running\n").arg(minute));
    // Both copies keep the history, and the failure is told once, both copies in one message.
    QCOMPARE(read(disk + "/rectimelog.txt"), history);
    QCOMPARE(read(disk + "/backup_rectimelog.txt"), history);
    // Three requests, each failing on two copies, make six failed writes but a single message.
    QCOMPARE(problems.count(), 1);
    const QString text = problems.at(0).at(0).toString();
    QVERIFY2(text.startsWith("Recording Times Log File could not be written"), qPrintable(text));
    QVERIFY2(text.contains("Recording Times Log Backup File could not be written"), qPrintable(text));

    // Room again: told once that it works, then nothing more.
    QVERIFY(QFile::remove(disk + "/filler"));
    // The first append that succeeds sends the second message; the one at 21:05 sends none.
    log.appendToRecTimeLog(disk, "2026-06-01T21:04:00+00:00\tacoustic recording running\n");
    log.appendToRecTimeLog(disk, "2026-06-01T21:05:00+00:00\tacoustic recording running\n");
    // The heartbeats of 21:01 to 21:03 did not reach the disk and are not made up for later. The
    // one of 21:04 was written and then replaced by that of 21:05.
    const QString now = header + "2026-06-01T21:00:00+00:00\tacoustic recording started\n"
                                 "2026-06-01T21:05:00+00:00\tacoustic recording running\n\n";
    QCOMPARE(read(disk + "/rectimelog.txt"), now);
    QCOMPARE(read(disk + "/backup_rectimelog.txt"), now);
    // Over the whole test: one message for the failure and one for its end.
    QCOMPARE(problems.count(), 2);
    QVERIFY2(problems.at(1).at(0).toString().startsWith("Recording Times Log File written again"),
             qPrintable(problems.at(1).at(0).toString()));
}

// Stamps are local time with a numeric offset, and the writer recognises a line by exactly this
// form. What stamp() makes and what startsWithStamp() accepts must therefore change together.
void TestRecTimeLog::stamps()
{
    // The 999 ms are cut off, not rounded up to 21:15:01.
    const QDateTime cest(QDate(2024, 6, 1), QTime(21, 15, 0, 999), Qt::OffsetFromUTC, 7200);
    QCOMPARE(stamp(cest), QStringLiteral("2024-06-01T21:15:00+02:00"));
    const QDateTime utc(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, 0);
    // Offset zero is written as +00:00 and not as Z, which startsWithStamp refuses further down.
    QCOMPARE(stamp(utc), QStringLiteral("2024-12-31T23:59:59+00:00"));
    // An offset with half an hour and a minus sign: -(3 * 3600 + 1800) = -12600 s gives -03:30.
    const QDateTime west(QDate(2024, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800));
    QCOMPARE(stamp(west), QStringLiteral("2024-01-01T00:00:00-03:30"));
    // 19 characters for date and time and 6 for the offset. The length is the same in any time
    // zone.
    QCOMPARE(stamp(QDateTime::currentDateTime()).size(), 25);

    QVERIFY(RecTimesLogThread::startsWithStamp("2024-06-01T21:15:00+02:00\tx"));
    QVERIFY(!RecTimesLogThread::startsWithStamp("2024-06-01T21:15:00Z\tmonitoring stopped"));
    // Fractions of a second, a month 13 and a stamp without seconds and offset are refused as
    // well: the form and the values must both be right.
    QVERIFY(!RecTimesLogThread::startsWithStamp("2024-06-01T21:15:00.5+02:00"));
    QVERIFY(!RecTimesLogThread::startsWithStamp("2024-13-01T21:15:00+02:00"));
    QVERIFY(!RecTimesLogThread::startsWithStamp("2024-06-01T21:15"));

    // The next heartbeat crosses midnight.
    QCOMPARE(nextFullMinute(QDateTime(QDate(2026, 6, 1), QTime(23, 59, 42, 300))),
             QDateTime(QDate(2026, 6, 2), QTime(0, 0)));
    QCOMPARE(nextFullMinute(at(14, 2, 37)), at(14, 3));

    // Sun times are hours after 00:00 UTC, whole seconds kept.
    QCOMPARE(sunTime(QDate(2026, 6, 1), 20.5f),
             QDateTime(QDate(2026, 6, 1), QTime(20, 30), Qt::UTC).toLocalTime());
    // 4.0001 hours is 4 h and 0.36 s; the part of a second is dropped.
    QCOMPARE(sunTime(QDate(2026, 6, 1), 4.0001f).toUTC().time(), QTime(4, 0));
}

// dailyTime turns a time of day into a moment of the given day, and inside() asks whether a moment
// lies in a period. The start belongs to the period and the stop does not.
void TestRecTimeLog::dailyTimeAndInside()
{
    const QDate today(2026, 6, 1);
    // 00:00 means the end of the day, so it becomes midnight of the next date; one millisecond
    // later is an ordinary time of today.
    QCOMPARE(dailyTime(today, QTime(0, 0)), QDateTime(today.addDays(1), QTime(0, 0)));
    QCOMPARE(dailyTime(today, QTime(0, 0, 0, 1)), QDateTime(today, QTime(0, 0, 0, 1)));
    // 22:00-00:00 lies within the day and ends at its end.
    QVERIFY(inside(at(22, 0), dailyTime(today, QTime(0, 0)), at(23, 59)));
    // The start itself is inside, 21:59 is still outside.
    QVERIFY(inside(at(22, 0), dailyTime(today, QTime(0, 0)), at(22, 0)));
    QVERIFY(!inside(at(22, 0), dailyTime(today, QTime(0, 0)), at(21, 59)));
    // 00:00-06:00 runs over midnight.
    QVERIFY(inside(dailyTime(today, QTime(0, 0)), at(6, 0), at(3, 0)));
    // The start has become the midnight after today and so lies later than the stop at 06:00,
    // which makes this a period over midnight. The stop moment is already outside.
    QVERIFY(!inside(dailyTime(today, QTime(0, 0)), at(6, 0), at(6, 0)));
    // 21:00-05:30
    QVERIFY(inside(at(21, 0), at(5, 30), at(2, 0)));
    // 14:02 is neither from 21:00 on nor before 05:30.
    QVERIFY(!inside(at(21, 0), at(5, 30), at(14, 2)));
    // Equal times: the whole day.
    QVERIFY(inside(at(8, 0), at(8, 0), at(3, 0)));
    QVERIFY(inside(at(8, 0), at(8, 0), at(12, 0)));
}

// Two periods that touch or overlap are recorded as one, so only the outer edges may start or stop
// anything. Which edges those are depends only on the order of the four times, and four times have
// 24 orders.
void TestRecTimeLog::overlapTable_data()
{
    QTest::addColumn<QTime>("s1");
    QTest::addColumn<QTime>("e1");
    QTest::addColumn<QTime>("s2");
    QTest::addColumn<QTime>("e2");
    // The number of the matching order, from 1. It is checked beside the events because several
    // orders lead to the same events.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("events"); // a1 o1 a2 o2: start/stop of period 1 and 2
    // One example per row: the order of the four times, with distinct hours 1 < 2 < 3 < 4.
    const char *orders[24] = {"ACBD", "ACDB", "ABCD", "ABDC", "ADCB", "ADBC", "CABD", "CADB",
                              "CBAD", "CBDA", "CDAB", "CDBA", "BACD", "BADC", "BCDA", "BCAD",
                              "BDAC", "BDCA", "DBAC", "DBCA", "DABC", "DACB", "DCBA", "DCAB"};
    // In the same sequence as the orders above. Row 1, ACBD: the periods overlap, so start 1 and
    // stop 2 remain. Row 3, ABCD: they lie apart and keep all four events. Row 5, ADCB: together
    // they cover the whole day, and nothing starts or stops.
    const char *expected[24] = {
        "a1 o2", "a1 o1",       "a1 o1 a2 o2", "a2 o2", "", "o1 a2",       "a2 o2", "o1 a2", "",
        "a1 o2", "a1 o1 a2 o2", "a1 o1",       "a1 o1", "", "a1 o1 a2 o2", "o1 a2", "a1 o2", "a2 o2",
        "a1 o1", "o1 a2",       "a1 o1 a2 o2", "a1 o2", "", "a2 o2"};
    for (int r = 0; r < 24; ++r) {
        // A = S1, B = E1, C = S2, D = E2; position i in the order gets hour 2 + 4 i.
        QTime t[4];
        // For "ACBD" the positions 0 to 3 give A 02:00, C 06:00, B 10:00 and D 14:00: period 1 is
        // 02:00-10:00 and period 2 is 06:00-14:00.
        for (int i = 0; i < 4; ++i)
            t[orders[r][i] - 'A'] = QTime(2 + 4 * i, 0);
        QTest::addRow("row %d", r + 1) << t[0] << t[1] << t[2] << t[3] << r + 1 << expected[r];
    }
    // In the order of the day: stop 2 at 02:00, start 1 at 18:00, start 2 at 20:00, stop 1 at
    // 22:00, that is DACB, row 22.
    QTest::newRow("18-22 with 20-02")
        << QTime(18, 0) << QTime(22, 0) << QTime(20, 0) << QTime(2, 0) << 22 << "a1 o2";
    // Equal times fit more than one order, so this row and the next fix which one is taken; one
    // start and one stop must remain.
    QTest::newRow("identical within the day")
        << QTime(21, 0) << QTime(23, 0) << QTime(21, 0) << QTime(23, 0) << 1 << "a1 o2";
    QTest::newRow("identical over midnight")
        << QTime(21, 0) << QTime(5, 0) << QTime(21, 0) << QTime(5, 0) << 17 << "a1 o2";
    // Each period fills the other's pause: 07:00-21:00 covers the gap from 08:00 to 20:00.
    QTest::newRow("20-08 with 07-21 cover the day")
        << QTime(20, 0) << QTime(8, 0) << QTime(7, 0) << QTime(21, 0) << 9 << "";
    // Taken as the end of the day, 00:00 comes last, which gives CDAB, row 11. Taken as its
    // beginning it would give BCDA, row 15, with the same events, so only the row number shows the
    // difference.
    QTest::newRow("stop at 00:00 is the end of the day")
        << QTime(22, 0) << QTime(0, 0) << QTime(1, 0) << QTime(3, 0) << 11 << "a1 o1 a2 o2";
}

void TestRecTimeLog::overlapTable()
{
    QFETCH(QTime, s1);
    QFETCH(QTime, e1);
    QFETCH(QTime, s2);
    QFETCH(QTime, e2);
    QFETCH(int, row);
    QFETCH(QString, events);
    const QDate today(2026, 6, 1);
    // The times go through dailyTime first, as overlapEvents works on moments for which 00:00 has
    // already become the next midnight.
    const BoundaryEvents b =
        overlapEvents(dailyTime(today, s1), dailyTime(today, e1), dailyTime(today, s2), dailyTime(today, e2));
    QStringList got;
    if (b.start1)
        got << "a1";
    if (b.stop1)
        got << "o1";
    if (b.start2)
        got << "a2";
    if (b.stop2)
        got << "o2";
    QCOMPARE(b.row, row);
    QCOMPARE(got.join(' '), events);
}

// A plan holds only what is still ahead of "now" today, up to the midnight event at which the next
// day is planned. The expected events are in the plan's own order, which is not the order of time.
void TestRecTimeLog::planOfDay_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("setup"); // p1 a-b, p2 a-b, test hh:mm
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("active");
    // The stop at 05:30 has passed by 14:02, so it is not in this plan.
    QTest::newRow("one period, afternoon") << at(14, 2, 37) << QStringList{"p1 21:00-05:30"}
                                           << QStringList{"M 2026-06-02 00:00", "A1 21:00"} << false;
    // At 03:00 the night's recording is under way; its stop and the start of the coming evening
    // are both still ahead.
    QTest::newRow("one period, night") << at(3, 0) << QStringList{"p1 21:00-05:30"}
                                       << QStringList{"M 2026-06-02 00:00", "A1 21:00", "O1 05:30"} << true;
    // Without a period nothing limits the recording: it is active and only the midnight event
    // waits.
    QTest::newRow("ungated") << at(14, 2) << QStringList{} << QStringList{"M 2026-06-02 00:00"} << true;
    // The stop falls on the same moment as the midnight event and must still be planned, after it
    // in the list.
    QTest::newRow("22:00-00:00 stops at midnight")
        << at(23, 0) << QStringList{"p2 22:00-00:00"}
        << QStringList{"M 2026-06-02 00:00", "O2 2026-06-02 00:00"} << true;
    // The start at 00:00 is the coming midnight, while 03:00 already lies inside the period that
    // began at the last one.
    QTest::newRow("00:00-06:00 starts next midnight")
        << at(3, 0) << QStringList{"p1 00:00-06:00"}
        << QStringList{"M 2026-06-02 00:00", "A1 2026-06-02 00:00", "O1 06:00"} << true;
    // The merged time is 18:00-02:00. Start 2 and stop 1 lie inside it and drop out, and stop 2 at
    // 02:00 is already past at noon.
    QTest::newRow("merged periods") << at(12, 0) << QStringList{"p1 18:00-22:00", "p2 20:00-02:00"}
                                    << QStringList{"M 2026-06-02 00:00", "A1 18:00"} << false;
    QTest::newRow("test ahead, +90 s")
        << at(12, 0) << QStringList{"test 12:30"} << QStringList{"M 2026-06-02 00:00", "T 12:31:30"} << true;
    // 11:30 and its 90 s are over at noon, so no test event is planned for today.
    QTest::newRow("test passed") << at(12, 0) << QStringList{"test 11:30"}
                                 << QStringList{"M 2026-06-02 00:00"} << true;
    // Sunrise 05:00, sunset 21:00.
    QTest::newRow("relative at noon")
        << at(12, 0) << QStringList{"rel 30/-15"} << QStringList{"M 2026-06-02 00:00", "RA 21:30"} << false;
    // The stop is sunrise less 15 minutes, 04:45, and the start is sunset plus 30 minutes, 21:30.
    QTest::newRow("relative at night") << at(3, 0) << QStringList{"rel 30/-15"}
                                       << QStringList{"M 2026-06-02 00:00", "RO 04:45", "RA 21:30"} << true;
}

// Reads the short texts of the setup column into a PlanInput, then writes the resulting plan in
// the equally short form of the events column.
void TestRecTimeLog::planOfDay()
{
    QFETCH(QDateTime, now);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, events);
    QFETCH(bool, active);
    PlanInput in;
    for (const QString &s : setup) {
        const QStringList w = s.split(' ');
        // "rel 30/-15" sets a start delay of 30 and a stop delay of -15 minutes, measured from the
        // sunset and sunrise set here.
        if (w.at(0) == "rel") {
            in.periods.relative = true;
            in.periods.startDelay = w.at(1).section('/', 0, 0).toInt();
            in.periods.stopDelay = w.at(1).section('/', 1, 1).toInt();
            in.sunrise = at(5, 0);
            in.sunset = at(21, 0);
            continue;
        }
        if (w.at(0) == "test") {
            in.dailyTest = true;
            in.testTime = QTime::fromString(w.at(1), "hh:mm");
            continue;
        }
        const QStringList t = w.at(1).split('-');
        const QTime a = QTime::fromString(t.at(0), "hh:mm"), b = QTime::fromString(t.at(1), "hh:mm");
        if (w.at(0) == "p1") {
            in.periods.period1 = true;
            in.periods.start1 = a;
            in.periods.stop1 = b;
        } else {
            in.periods.period2 = true;
            in.periods.start2 = a;
            in.periods.stop2 = b;
        }
    }
    const DayPlan plan = planDay(in, now);
    // Indexed by the number of the EventKind, so the texts must stand in the order of that
    // enumeration.
    const char *names[] = {"M", "T", "A1", "O1", "A2", "O2", "RA", "RO"};
    QStringList got;
    for (const PlannedEvent &e : plan.events) {
        // Events of today appear as a time, with seconds only if they are not zero, as in
        // 12:31:30. Others carry their date, which tells the coming midnight from today's 00:00.
        const QString when = e.when.date() == now.date()
                                 ? e.when.toString(e.when.time().second() ? "hh:mm:ss" : "hh:mm")
                                 : e.when.toString("yyyy-MM-dd hh:mm");
        got << QString(names[static_cast<int>(e.kind)]) + ' ' + when;
    }
    QCOMPARE(got, events);
    QCOMPARE(plan.recordingActive, active);
}

// Times between 02:00 and 03:00 do not exist on this day. A boundary there moves to 03:00 and is
// named in the plan's moved list, except where the move would leave the period without any length.
void TestRecTimeLog::boundariesInClockChangeGap_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("moved");
    QTest::addColumn<bool>("active"); // at 00:00:30
    QTest::newRow("both in the day, start skipped")
        << QTime(2, 15) << QTime(3, 30) << QStringList{"A1 03:00", "O1 03:30"}
        << QStringList{"Recording period 1 start 02:15 lies in the hour skipped by the clock change - moved "
                       "to 03:00"}
        << false;
    // The lengthened period 22:00-03:00 runs over midnight, so it is already active at 00:00:30.
    QTest::newRow("over midnight, stop skipped")
        << QTime(22, 0) << QTime(2, 30) << QStringList{"A1 22:00", "O1 03:00"}
        << QStringList{"Recording period 1 stop 02:30 lies in the hour skipped by the clock change - moved "
                       "to 03:00"}
        << true;
    // 01:59 and 03:00 both exist on this day, so nothing moves and nothing is told.
    QTest::newRow("edge of the gap stays")
        << QTime(1, 59) << QTime(3, 0) << QStringList{"A1 01:59", "O1 03:00"} << QStringList{} << false;
    // Both boundaries would meet at 03:00, which reads as the whole day: the period stays empty.
    QTest::newRow("wholly in the gap") << QTime(2, 15) << QTime(2, 45) << QStringList{}
                                       << QStringList{"Recording period 1 02:15-02:45 lies in the hour "
                                                      "skipped by the clock change - no recording "
                                                      "in it today"}
                                       << false;
    // Only the start lies in the gap, yet its move to 03:00 meets the stop. As with 02:15-02:45,
    // the period is dropped and not read as a whole day.
    QTest::newRow("last minute of the gap to its end")
        << QTime(2, 59) << QTime(3, 0) << QStringList{}
        << QStringList{"Recording period 1 02:59-03:00 lies in the hour skipped by the clock change - no "
                       "recording "
                       "in it today"}
        << false;
}

// On the spring change day 02:00 to 03:00 does not exist: a boundary there still happens, at the
// first minute after the gap, and the plan says so.
void TestRecTimeLog::boundariesInClockChangeGap()
{
    QFETCH(QTime, start);
    QFETCH(QTime, stop);
    QFETCH(QStringList, events);
    QFETCH(QStringList, moved);
    QFETCH(bool, active);
    // Sets the zone for the rest of the function, so the result does not depend on where the test
    // runs.
    const ScopedTimeZone zone("Europe/Berlin");
    const QDate day(2026, 3, 29);
    // Checks that the zone really took effect: without the gap the rows below would test nothing
    // of the kind.
    QVERIFY(!QDateTime(day, QTime(2, 30)).isValid());
    PlanInput in;
    in.periods.period1 = true;
    in.periods.start1 = start;
    in.periods.stop1 = stop;
    const DayPlan plan = planDay(in, QDateTime(day, QTime(0, 0, 30)));
    QStringList got;
    for (const PlannedEvent &e : plan.events) {
        // The re-plan at midnight does not depend on the boundaries and would only repeat itself
        // in the rows.
        if (e.kind == EventKind::Midnight)
            continue;
        QCOMPARE(e.when.date(), day);
        got << QStringLiteral("%1 %2").arg(e.kind == EventKind::Start1 ? "A1" : "O1", e.when.toString("hh:mm"));
    }
    QCOMPARE(got, events);
    QCOMPARE(plan.moved, moved);
    QCOMPARE(plan.recordingActive, active);
}

// On the autumn change day 02:00 to 03:00 comes twice. A time in it is its first moment, whatever
// the C library was asked before, so that one period's start and another's stop at the same time
// are one moment.
void TestRecTimeLog::repeatedHourIsItsFirstMoment()
{
    const ScopedTimeZone zone("Europe/Berlin");
    const QDate day(2026, 10, 25);
    // The two moments an hour apart that local clocks both show as 02:30: 00:30 UTC in summer time
    // and 01:30 UTC in winter time.
    const QDateTime first(day, QTime(2, 30), Qt::OffsetFromUTC, 7200);
    const QDateTime second(day, QTime(2, 30), Qt::OffsetFromUTC, 3600);
    QCOMPARE(first.toLocalTime().time(), QTime(2, 30));
    QCOMPARE(second.toLocalTime().time(), QTime(2, 30));
    // Each round first converts another time of the day, one from before the change, one from
    // after it, the doubtful one itself and noon, since an earlier conversion could sway how the
    // doubtful time is resolved.
    for (const QTime &asked : {QTime(1, 30), QTime(3, 30), QTime(2, 30), QTime(12, 0)}) {
        QVERIFY(QDateTime(day, asked).isValid());
        const QDateTime resolved = dailyTime(day, QTime(2, 30));
        QCOMPARE(resolved.toMSecsSinceEpoch(), first.toMSecsSinceEpoch());
        QCOMPARE(resolved.offsetFromUtc(), 7200);
    }
    // Period 2 ends when period 1 begins: one recording time, whose only edges are period 2's
    // start and period 1's stop.
    PlanInput in;
    // Both 02:30 values must become the same moment. An hour between them would leave a pause or
    // an overlap where the periods should join.
    in.periods.period1 = true;
    in.periods.start1 = QTime(2, 30);
    in.periods.stop1 = QTime(5, 0);
    in.periods.period2 = true;
    in.periods.start2 = QTime(1, 0);
    in.periods.stop2 = QTime(2, 30);
    for (const QTime &asked : {QTime(1, 30), QTime(3, 30)}) {
        QVERIFY(QDateTime(day, asked).isValid());
        const DayPlan plan = planDay(in, QDateTime(day, QTime(0, 0, 30)));
        QStringList kinds;
        for (const PlannedEvent &e : plan.events)
            kinds << QString::number(int(e.kind));
        // Stop 2 and start 1 meet at 02:30 and cancel out, which leaves 01:00-05:00 as one
        // recording time.
        QCOMPARE(kinds, (QStringList{QString::number(int(EventKind::Midnight)),
                                     QString::number(int(EventKind::Stop1)),
                                     QString::number(int(EventKind::Start2))}));
        // 02:30 exists on this day, even twice, so no boundary had to be moved.
        QVERIFY(plan.moved.isEmpty());
    }
}

// The info text of a "monitoring started" entry: the calibration of the connected channels and the
// recording periods. The microphone state decides whether there is such a text at all.
void TestRecTimeLog::startInfo_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("info");
    QTest::newRow("none") << 0 << false << "no microphones connected";
    // Neither negative state gives an info text, unlike state 0, which says that no microphones
    // are connected.
    QTest::newRow("different kinds") << -1 << false << "";
    QTest::newRow("unusable") << -2 << false << "";
    QTest::newRow("one channel, periods")
        << 1 << false
        << "calibration: -20.0|96.0|2|Standard|37.0; recording periods: 21:00-05:30 and 06:00-07:15";
    // State 202 lists two channels, separated by " / ". With relative set, the periods appear as
    // the two delays.
    QTest::newRow("two channels, bird")
        << 202 << true
        << "calibration: -20.0|96.0|2|Standard|37.0 / -21.5|94.0|30|Offshore|40.0; recording periods: 30/-15";
}

void TestRecTimeLog::startInfo()
{
    QFETCH(int, usgState);
    QFETCH(bool, relative);
    QFETCH(QString, info);
    // Four channels are supplied, but the text must show only as many as the state calls for: one
    // for state 1, two for 202.
    QVector<ChannelCalibration> channels(4);
    channels[0] = {-20, 96, 2, 0, 37, -20};
    // The 1 in fourth place appears as "Offshore", the 0 of the other channel as "Standard". The
    // sixth value, -22.19, does not appear in the text.
    channels[1] = {-21.5, 94, 30, 1, 40, -22.19};
    Periods p;
    p.relative = relative;
    // Both clock periods stay on in the relative row too, so that row also shows that relative
    // takes precedence over them.
    p.period1 = p.period2 = true;
    p.start1 = QTime(21, 0);
    p.stop1 = QTime(5, 30);
    p.start2 = QTime(6, 0);
    p.stop2 = QTime(7, 15);
    p.startDelay = 30;
    p.stopDelay = -15;
    QCOMPARE(rectimeplan::startInfo(usgState, channels, p), info);
    // With the relative mode and both periods off nothing limits the recording, and the text says
    // so.
    p.relative = false;
    p.period1 = p.period2 = false;
    QCOMPARE(periodText(p), QStringLiteral("ungated"));
}

// Each level is compared with its channel's calibrated level, here -60, and may differ from it by
// up to 6 dB either way.
void TestRecTimeLog::judgement_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QString>("judgement");
    // -63.5 is 3.5 below and passes, "-" is a missing level and counts as under the limit, -53.2
    // is 6.8 above.
    QTest::newRow("limits") << "-63.5;-;-53.2"
                            << "OK / UNDER LIMIT / OVER LIMIT";
    // The limits themselves still pass: -54 is 6 above and -66 is 6 below.
    QTest::newRow("exactly 6 either way") << "-54;-66"
                                          << "OK / OK";
    // The comma is read as a decimal point: -66.1 is 6.1 below, just past the limit.
    QTest::newRow("decimal comma") << "-66,1"
                                   << "UNDER LIMIT";
    // An entirely empty text means there is no measurement, unlike an empty part between
    // separators.
    QTest::newRow("empty") << ""
                           << "N/A";
    // Only "-" is a missing level; any other text reads as 0 dBFS, far over the calibration.
    QTest::newRow("not a number reads as 0") << "abc;-60"
                                             << "OVER LIMIT / OK";
    QTest::newRow("empty part reads as 0") << ";-60"
                                           << "OVER LIMIT / OK";
    // Five levels do not fit the four calibrated channels, so no judgement is given for any of
    // them.
    QTest::newRow("five parts") << "-60;-60;-60;-60;-60"
                                << "";
}

void TestRecTimeLog::judgement()
{
    QFETCH(QString, levels);
    QFETCH(QString, judgement);
    QCOMPARE(mictest::logJudgements(levels, {{-60, -60, -60, -60}}), judgement);
}

// A measurement counts as current if it lies less than 60 s from now, before or after.
void TestRecTimeLog::measurementWindow()
{
    QDateTime measured;
    const QDateTime now = at(14, 4, 7);
    // 14:03:08 is 59 s before 14:04:07, while 14:03:07 below is exactly 60 s before and is
    // refused.
    QVERIFY(measurementCurrent("2026-06-01 14:03:08", now, &measured));
    QCOMPARE(measured, at(14, 3, 8));
    // Ahead of now the same limit holds: 14:05:06 is 58.999 s after 14:04:07.001, and 14:05:07 is
    // exactly 60 s after 14:04:07.
    QVERIFY(measurementCurrent("2026-06-01 14:05:06", now.addMSecs(1), &measured));
    QVERIFY(!measurementCurrent("2026-06-01 14:03:07", now, &measured));
    QVERIFY(!measurementCurrent("2026-06-01 14:05:07", now, &measured));
    // A text that is no date and time, or is empty, counts as no current measurement.
    QVERIFY(!measurementCurrent("Not available", now, &measured));
    QVERIFY(!measurementCurrent("", now, &measured));
}

// Runs without a graphical application: the writer and the planning functions are called directly
// and need no window.
QTEST_GUILESS_MAIN(TestRecTimeLog)
#include "test_rectimelog.moc"
