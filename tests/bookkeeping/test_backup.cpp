// The backup worker: what is copied where, logs replaced, recordings kept, and no loss when the
// drive fills up, fails or the process is killed mid-copy.
#include "bookkeeping/backupstate.h"
#include "bookkeeping/runbackupthread.h"
#include "platform/fileattributes/fileattributes.h"
#include "platform/files/filetimes.h"
#include "remote/statemessages.h"
#include "sim/synthaudio.h"
#include "tests/platform/mountedfolder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs the backup worker in the calling thread on small folder trees in a temporary directory and
// compares whole trees before and after. A test typically fills a source and an older backup,
// often with makeStation(), then calls run(), which turns the worker's finished signal into a
// result. Failures are brought in through the worker's block writer, a helper process that kills
// itself, or a mounted volume. Two checks recur: the source stays as it was, and a file under its
// final name in the backup is the whole old copy or the whole new one.
QByteArray pattern(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The term i / 251 keeps the data from repeating every 256 bytes: byte 0 is the seed, byte 256
    // is seed + 1792 + 1, which wraps to seed + 1. A block written at the wrong offset therefore
    // shows in a comparison, and files with different seeds differ.
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7 + i / 251);
    return data;
}

// Makes the parent folders and replaces what the file held. A failed check in here is recorded but
// leaves only this helper; the calling test runs on.
void put(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// A file that cannot be opened reads as a marker text, so it is not mistaken for an empty one.
QByteArray get(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder (hidden ones too) with its contents, by relative path.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden entries are listed because partial copies start with a dot and the tests must see
    // them. Relative paths as keys let a source tree and a backup tree be looked up by the same
    // name.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), get(path));
    }
    return files;
}

// left: the recordings the run passed over as still being written.
bool run(runBackupThread &worker, const QString &base, const QString &backup, int *left = nullptr)
{
    // The spy has to be connected before process(), which does the whole run in the calling thread
    // and has reported its end when it returns.
    QSignalSpy finished(&worker, &runBackupThread::finished);
    worker.process(base, backup);
    if (finished.size() != 1)
        return false;
    if (left)
        *left = finished.first().at(1).toInt();
    return finished.first().at(0).toBool();
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copiesScopeAndRefreshesLogs();
    void keepsRecordingsOfTheSameName();
    void missingBaseKeepsTheBackup();
    void driveFullLosesNothing_data();
    void driveFullLosesNothing();
    void recordingStillWrittenWaits();
    void recordingOfTheRecorderIsCopiedWhole();
    void cutCopyIsReplaced_data();
    void cutCopyIsReplaced();
    void stopEndsTheRunCleanly();
    void killedMidCopyLeavesNoCutFile_data();
    void killedMidCopyLeavesNoCutFile();
    void realFullVolume();
    void driveGoneMidRun_data();
    void driveGoneMidRun();
    void hiddenKeptAndUnreadableFiles();
    void publishedState_data();
    void publishedState();

private:
    // A base folder with logs, recordings and channel folders; an older backup of it.
    void makeStation();
    std::unique_ptr<QTemporaryDir> dir;
    QString base, backup;
};

// Qt Test calls this before each test function and again for each data row, so no row sees the
// files of another. Replacing dir deletes the previous folder. Both paths end in a slash because
// the tests append names to them directly; neither folder exists yet, the tests make them.
void TestBackup::init()
{
    dir = std::make_unique<QTemporaryDir>();
    base = dir->filePath(QStringLiteral("C/Vigil/"));
    backup = dir->filePath(QStringLiteral("D/Vigil_Backup/"));
}

// The sizes are part of other tests: killAfter sums 200000, 5, 300000 and 250000 in copy order, so
// changing a file here moves the point of the cut. The picture, deeper/x.wav and .hidden/h.wav are
// there to be left out of the backup.
void TestBackup::makeStation()
{
    put(base + "rectimelog.txt", pattern(200000, 'r'));
    put(base + "notes.TxT", "notes");
    put(base + "picture.png", "png");
    put(base + "ch1/a.wav", pattern(300000, 'a'));
    put(base + "ch1/b.WAV", pattern(250000, 'b'));
    put(base + "ch1/ch1.LOG", pattern(50000, 'l'));
    put(base + "ch1/deeper/x.wav", "deep");
    put(base + "ch2/c.Wav", pattern(1000, 'c'));
    put(base + "ch2/ch2.LOG", "ch2 log");
    put(base + ".hidden/h.wav", "hidden");
    // What an earlier run left: older logs, and a recording the source no longer has.
    put(backup + "rectimelog.txt", "old rectimelog");
    put(backup + "ch1/ch1.LOG", "old ch1 log");
    put(backup + "ch1/gone.wav", "kept");
}

void TestBackup::copiesScopeAndRefreshesLogs()
{
    makeStation();
    put(backup + "ch2/stale.log", "no longer in the source");
    // The name a killed run leaves behind: a dot, the final name, the suffix. The run has to clear
    // it away, along with the log that the source does not have.
    put(backup + "ch2/.c.Wav" + runBackupThread::partialSuffix(), "leftover of a killed run");
    runBackupThread worker;
    QVERIFY(run(worker, base, backup));

    const QMap<QString, QByteArray> copied = tree(backup);
    // QMap gives its keys sorted, and the list must be in that order. A recording missing from the
    // source stays in the backup, unlike a missing log.
    QCOMPARE(copied.keys(), QStringList({"ch1/a.wav", "ch1/b.WAV", "ch1/ch1.LOG", "ch1/gone.wav", "ch2/c.Wav",
                                         "ch2/ch2.LOG", "notes.TxT", "rectimelog.txt"}));
    for (const QString &name : copied.keys()) {
        if (name != "ch1/gone.wav")
            QVERIFY2(copied.value(name) == get(base + name), qPrintable(name));
    }
    // A copied recording keeps its creation time, where the file system can hold it.
    const QDateTime created(QDate(2026, 5, 4), QTime(22, 10, 3));
    put(base + "ch1/e.wav", "recorded earlier");
    {
        QFile f(base + "ch1/e.wav");
        QVERIFY(f.open(QIODevice::ReadOnly));
        if (!filetimes::recordCreationTime(f.handle(), created))
            qInfo("no extended attributes here: the creation time is not checked");
    }

    // Second run: logs refreshed, only the new recording copied.
    put(base + "rectimelog.txt", "newer rectimelog");
    put(base + "ch1/ch1.LOG", "newer ch1 log");
    put(base + "ch1/d.wav", "new recording");
    QFile::remove(base + "ch2/ch2.LOG");
    QVERIFY(run(worker, base, backup));
    QCOMPARE(get(backup + "rectimelog.txt"), QByteArray("newer rectimelog"));
    QCOMPARE(get(backup + "ch1/ch1.LOG"), QByteArray("newer ch1 log"));
    QCOMPARE(get(backup + "ch1/d.wav"), QByteArray("new recording"));
    QCOMPARE(filetimes::creationTime(backup + "ch1/e.wav"), filetimes::creationTime(base + "ch1/e.wav"));
    QCOMPARE(QFileInfo(backup + "ch1/e.wav").lastModified(), QFileInfo(base + "ch1/e.wav").lastModified());
    QVERIFY(!QFile::exists(backup + "ch2/ch2.LOG"));
    // Eight files after the first run, plus d.wav and e.wav, less ch2.LOG, which left the backup
    // because the source lost it.
    QCOMPARE(tree(backup).size(), 9);
}

void TestBackup::keepsRecordingsOfTheSameName()
{
    put(base + "ch1/a.wav", "the source's recording");
    put(backup + "ch1/a.wav", "another recording of that name");
    runBackupThread worker;
    QVERIFY(run(worker, base, backup));
    QCOMPARE(get(backup + "ch1/a.wav"), QByteArray("another recording of that name"));
}

void TestBackup::missingBaseKeepsTheBackup()
{
    put(backup + "rectimelog.txt", "only copy");
    runBackupThread worker;
    // The result is not compared; what counts is the log. A log missing from the source normally
    // leaves the backup, and a source folder that is not there must not be taken for one without
    // logs.
    run(worker, dir->filePath(QStringLiteral("nowhere/")), backup);
    QCOMPARE(get(backup + "rectimelog.txt"), QByteArray("only copy"));
}

void TestBackup::driveFullLosesNothing_data()
{
    // Bytes the simulated drive takes over the whole run, not per file; -1 makes every write fail.
    QTest::addColumn<qint64>("room");
    QTest::addRow("nothing free") << qint64(0);
    QTest::addRow("full inside a recording") << qint64(150000);
    QTest::addRow("full inside a later log") << qint64(600000);
    QTest::addRow("failing drive") << qint64(-1);
}

void TestBackup::driveFullLosesNothing()
{
    QFETCH(qint64, room);
    makeStation();
    const QMap<QString, QByteArray> sourceBefore = tree(base);
    const QMap<QString, QByteArray> backupBefore = tree(backup);

    runBackupThread worker;
    qint64 left = room;
    // Behaves like a full disk: a short write first, then 0 bytes for every block after it. With
    // 150000 left, a block of 200000 writes 150000 and brings left to 0. The count is captured by
    // reference, so it carries over from file to file.
    worker.setBlockWriter([&](QFile &target, const char *data, qint64 size) -> qint64 {
        if (room < 0)
            return -1; // the drive answers no more
        const qint64 n = qMin(size, left);
        left -= n;
        return n > 0 ? target.write(data, n) : 0;
    });
    QVERIFY(!run(worker, base, backup));

    QCOMPARE(tree(base), sourceBefore);
    const QMap<QString, QByteArray> after = tree(backup);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // Every file under its final name is a whole copy: the older one or the new one.
        QVERIFY2(!QFileInfo(it.key()).fileName().startsWith(QLatin1Char('.')), qPrintable(it.key()));
        QVERIFY2(it.value() == backupBefore.value(it.key()) || it.value() == sourceBefore.value(it.key()),
                 qPrintable(it.key()));
    }
    for (auto it = backupBefore.cbegin(); it != backupBefore.cend(); ++it)
        QVERIFY2(after.contains(it.key()), qPrintable(it.key()));

    // With room again the next run completes the backup.
    worker.setBlockWriter(
        [](QFile &target, const char *data, qint64 size) { return target.write(data, size); });
    QVERIFY(run(worker, base, backup));
    QCOMPARE(get(backup + "ch1/a.wav"), sourceBefore.value("ch1/a.wav"));
    QCOMPARE(get(backup + "rectimelog.txt"), sourceBefore.value("rectimelog.txt"));
}

void TestBackup::recordingStillWrittenWaits()
{
    // The backup drive is there, still empty.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("D"))));
    put(base + "ch1/a.wav", pattern(3000000, 'a'));
    runBackupThread worker;
    bool grown = false;
    worker.setBlockWriter([&](QFile &target, const char *data, qint64 size) {
        if (!grown) {
            // The recorder appends while the copy runs.
            QFile source(base + "ch1/a.wav");
            if (source.open(QIODevice::Append))
                source.write("more samples");
            grown = true;
        }
        return target.write(data, size);
    });
    int left = -1;
    QVERIFY(run(worker, base, backup, &left));
    QVERIFY(!QFile::exists(backup + "ch1/a.wav"));
    // Not even a partial file stays, since tree() would list it. The run is a success all the
    // same, with the recording counted in left.
    QCOMPARE(tree(backup).size(), 0);
    QCOMPARE(left, 1);

    // grown is still true, so nothing is appended this time and the recording, now at rest, is
    // copied with the added samples.
    QVERIFY(run(worker, base, backup, &left));
    QCOMPARE(get(backup + "ch1/a.wav"), get(base + "ch1/a.wav"));
    QCOMPARE(left, 0);
}

// The recorder writes as the stand-in does: a header with no data size, samples in bursts with
// pauses, the header's sizes once it closes the file. A backup between two bursts copies nothing
// of it; the next one, after the recorder closed it, the whole file.
void TestBackup::recordingOfTheRecorderIsCopiedWhole()
{
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("D"))));
    QVERIFY(QDir().mkpath(base + "ch1"));
    const QString path = base + "ch1/rec.wav";
    QFile recording(path);
    QVERIFY(recording.open(QIODevice::WriteOnly));
    QVERIFY(recording.write(SynthAudio::wavHeader(500000, 0)) == 44);
    const QByteArray burst = pattern(50000, 's');
    QCOMPARE(recording.write(burst), qint64(burst.size()));
    // Hands Qt's buffer to the system while the file stays open, so that the worker, reading it on
    // its own, can see 44 + 50000 bytes.
    QVERIFY(recording.flush());

    runBackupThread worker;
    int left = -1;
    QVERIFY(run(worker, base, backup, &left));
    QVERIFY2(!QFile::exists(backup + "ch1/rec.wav"), "a recording still written was copied");
    QCOMPARE(left, 1);

    for (int i = 0; i < 9; ++i)
        QCOMPARE(recording.write(burst), qint64(burst.size()));
    // One burst before and nine here make 500000 bytes. The second header has the same 44 bytes
    // and overwrites the first in place, now with the data size, so the samples stay where they
    // are.
    QVERIFY(recording.seek(0));
    QVERIFY(recording.write(SynthAudio::wavHeader(500000, 10 * 50000)) == 44);
    recording.close();
    QVERIFY(run(worker, base, backup, &left));
    QCOMPARE(left, 0);
    QCOMPARE(QFileInfo(backup + "ch1/rec.wav").size(), qint64(44 + 500000));
    QCOMPARE(get(backup + "ch1/rec.wav"), get(path));
}

void TestBackup::cutCopyIsReplaced_data()
{
    // What an older version left in the backup of a finished recording.
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<bool>("replaced");
    // The rows marked true have a header that does not agree with the bytes behind it: 0 against
    // 50000, 0 against 500000, and 500000 against 250000 - 44 = 249956. In the rows marked false
    // the two agree, so the file is a whole recording of its own and stays, even where it has the
    // source's length.
    const QByteArray finished = SynthAudio::wavHeader(500000, 500000) + pattern(500000, 'f');
    QTest::addRow("cut short while written")
        << SynthAudio::wavHeader(500000, 0) + pattern(50000, 'f') << true;
    QTest::addRow("whole length, header still without sizes")
        << SynthAudio::wavHeader(500000, 0) + pattern(500000, 'f') << true;
    QTest::addRow("cut short, header already written") << finished.left(250000) << true;
    QTest::addRow("another whole recording of that name")
        << SynthAudio::wavHeader(500000, 500000) + pattern(500000, 'o') << false;
    QTest::addRow("a longer one of that name")
        << SynthAudio::wavHeader(500000, 600000) + pattern(600000, 'o') << false;
}

void TestBackup::cutCopyIsReplaced()
{
    QFETCH(QByteArray, left);
    QFETCH(bool, replaced);
    const QByteArray finished = SynthAudio::wavHeader(500000, 500000) + pattern(500000, 'f');
    put(base + "ch1/rec.wav", finished);
    put(backup + "ch1/rec.wav", left);
    // Still for longer than a recorder's pause.
    QFile source(base + "ch1/rec.wav");
    // put() has just written the source, which could pass for a recording in progress, so its time
    // is set back 60 seconds. Setting it needs an open file.
    QVERIFY(source.open(QIODevice::ReadWrite));
    QVERIFY(source.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    source.close();
    runBackupThread worker;
    QVERIFY(run(worker, base, backup));
    QCOMPARE(get(backup + "ch1/rec.wav"), replaced ? finished : left);
    // Replaced once: a later backup leaves it.
    QVERIFY(run(worker, base, backup));
    QCOMPARE(get(backup + "ch1/rec.wav"), replaced ? finished : left);
}

void TestBackup::stopEndsTheRunCleanly()
{
    makeStation();
    put(base + "ch1/big.wav", pattern(3000000, 'g'));
    const QMap<QString, QByteArray> sourceBefore = tree(base);
    const QMap<QString, QByteArray> backupBefore = tree(backup);
    runBackupThread worker;
    worker.setBlockWriter([&](QFile &target, const char *data, qint64 size) {
        // The copy is written under a partial name that contains the final one, so the test looks
        // for a match inside the name. The stop comes from within the writer, in the worker's own
        // thread, and the current block is still written.
        if (target.fileName().contains(QLatin1String("big.wav")))
            worker.requestStop(); // after the first of its three blocks
        return target.write(data, size);
    });
    QVERIFY(!run(worker, base, backup));
    const QMap<QString, QByteArray> after = tree(backup);
    QCOMPARE(after.value("ch1/a.wav"), sourceBefore.value("ch1/a.wav"));
    QVERIFY(!after.contains("ch1/big.wav"));
    // The order of the copy shows here: ch1's log comes after its recordings and ch2 after ch1, so
    // neither is reached once big.wav is stopped.
    QCOMPARE(after.value("ch1/ch1.LOG"), backupBefore.value("ch1/ch1.LOG"));
    QVERIFY(!after.contains("ch2/c.Wav"));
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        QVERIFY2(!QFileInfo(it.key()).fileName().startsWith(QLatin1Char('.')), qPrintable(it.key()));
        QVERIFY2(it.value() == backupBefore.value(it.key()) || it.value() == sourceBefore.value(it.key()),
                 qPrintable(it.key()));
    }
}

void TestBackup::killedMidCopyLeavesNoCutFile_data()
{
    // The worker copies rectimelog.txt, then ch1's a.wav, b.WAV and ch1.LOG, in 1 MiB blocks.
    QTest::addColumn<qint64>("killAfter");
    // Offsets count all bytes written so far; the 5 is notes.TxT. The second row is 320005, which
    // is 120000 bytes into a.wav; the third is 750105, which is 100 bytes into ch1.LOG.
    QTest::addRow("inside a log replacing its copy") << qint64(100000);
    QTest::addRow("inside a recording") << qint64(200000 + 5 + 120000);
    QTest::addRow("inside a channel log") << qint64(200000 + 5 + 300000 + 250000 + 100);
}

void TestBackup::killedMidCopyLeavesNoCutFile()
{
    QFETCH(qint64, killAfter);
    makeStation();
    const QMap<QString, QByteArray> sourceBefore = tree(base);
    const QMap<QString, QByteArray> backupBefore = tree(backup);

    QProcess helper;
    helper.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/backup_kill_helper"),
                 {base, backup, QString::number(killAfter)});
    QVERIFY(helper.waitForFinished(30000));
    // Death by a signal is reported as a crash; a helper that refused its arguments or ran to the
    // end would give a normal exit.
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

    const QMap<QString, QByteArray> after = tree(backup);
    bool cut = false;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        if (name.startsWith(QLatin1Char('.'))) {
            QVERIFY2(name.endsWith(runBackupThread::partialSuffix()), qPrintable(it.key()));
            cut = true;
            continue;
        }
        QVERIFY2(it.value() == backupBefore.value(it.key()) || it.value() == sourceBefore.value(it.key()),
                 qPrintable(it.key()));
    }
    QVERIFY2(cut, "the kill came after the copy it was meant to cut");
    QCOMPARE(tree(base), sourceBefore);

    runBackupThread worker;
    QVERIFY(run(worker, base, backup));
    for (const char *name : {"rectimelog.txt", "ch1/a.wav", "ch1/b.WAV", "ch1/ch1.LOG"})
        QCOMPARE(get(backup + name), sourceBefore.value(name));
    for (const QString &name : tree(backup).keys())
        QVERIFY2(!QFileInfo(name).fileName().startsWith(QLatin1Char('.')), qPrintable(name));
}

void TestBackup::realFullVolume()
{
    // A small tmpfs as the backup drive, where the machine allows mounting one.
    const QString mountPoint = dir->filePath(QStringLiteral("D"));
    QDir().mkpath(mountPoint);
    // Mounted before makeStation(), so that the older backup lies on the volume and not hidden
    // beneath it. 512k is 524288 bytes, while the files to copy come to 801012.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=512k", "tmpfs", mountPoint}) !=
        0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });

    makeStation();
    const QMap<QString, QByteArray> sourceBefore = tree(base);
    const QMap<QString, QByteArray> backupBefore = tree(backup);
    runBackupThread worker;
    QVERIFY(!run(worker, base, backup));
    QCOMPARE(tree(base), sourceBefore);
    const QMap<QString, QByteArray> after = tree(backup);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(it.value() == backupBefore.value(it.key()) || it.value() == sourceBefore.value(it.key()),
                 qPrintable(it.key()));
    for (auto it = backupBefore.cbegin(); it != backupBefore.cend(); ++it)
        QVERIFY2(after.contains(it.key()), qPrintable(it.key()));
}

void TestBackup::driveGoneMidRun_data()
{
    QTest::addColumn<bool>("mounted");
    // The drive folder taken away while the first copy is written.
    QTest::newRow("drive folder removed") << false;
    // A real volume unmounted under the run: the bare mount folder is on the system disk.
    QTest::newRow("volume unmounted") << true;
}

void TestBackup::driveGoneMidRun()
{
    QFETCH(bool, mounted);
    const QString drive = dir->filePath(QStringLiteral("D"));
    QVERIFY(QDir().mkpath(drive));
    MountedFolder volume = mounted ? MountedFolder::tmpfs(drive, 8192) : MountedFolder::none();
    if (mounted && !volume.active())
        QSKIP("no tmpfs can be mounted here");
    makeStation();

    runBackupThread worker;
    int blocks = 0;
    // The drive goes before the first block is written. On Linux an open file still takes writes
    // after its folder is deleted, so the write itself may report no error and the run must still
    // end as failed.
    worker.setBlockWriter([&](QFile &target, const char *data, qint64 size) {
        if (++blocks == 1) {
            if (mounted)
                volume.release();
            else
                QDir(drive).removeRecursively();
        }
        return target.write(data, size);
    });
    QVERIFY(!run(worker, base, backup));
    QVERIFY(blocks >= 1);
    // Nothing was made where the drive was: no drive folder again, no files in the bare mount folder.
    if (mounted)
        QCOMPARE(tree(drive), (QMap<QString, QByteArray>()));
    else
        QVERIFY(!QFileInfo::exists(drive));
    // tree() lists files alone; this also catches empty folders. A folder that does not exist
    // gives an empty list, so the check holds for both rows.
    QVERIFY(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestBackup::hiddenKeptAndUnreadableFiles()
{
    makeStation();
    // The twin of the recording-time log carries the hidden attribute; a damaged log kept aside
    // goes with the logs.
    put(base + "backup_rectimelog.txt", "twin");
    QVERIFY(fileattributes::write(base + "backup_rectimelog.txt", fileattributes::hidden));
    put(base + "rectimelog.txt.corrupt-20261214-101010", "kept damaged log");
    runBackupThread worker;
    QVERIFY(run(worker, base, backup));
    QVERIFY(!QFileInfo::exists(backup + "backup_rectimelog.txt"));
    QCOMPARE(get(backup + "rectimelog.txt.corrupt-20261214-101010"), QByteArray("kept damaged log"));

    // A recording whose name is no valid text: copied, or the run says it failed.
    const QByteArray odd = QFile::encodeName(base + "ch2/") + QByteArray("rec\xff\xfe.wav");
    FILE *f = std::fopen(odd.constData(), "wb");
    QVERIFY(f);
    std::fputs("recording", f);
    std::fclose(f);
    const bool ok = run(worker, base, backup);
    const bool copied =
        ::access((QFile::encodeName(backup + "ch2/") + QByteArray("rec\xff\xfe.wav")).constData(), F_OK) == 0;
    QVERIFY2(ok == copied, ok ? "reported success without the file" : "copied but reported failure");
    QCOMPARE(get(backup + "ch2/c.Wav"), get(base + "ch2/c.Wav"));
}

void TestBackup::publishedState_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("free");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");
    QTest::addRow("ready") << true << true << 10.0 << "enabled"
                           << "";
    QTest::addRow("off") << false << true << 10.0 << "disabled"
                         << "";
    QTest::addRow("no drive") << true << false << 0.0 << "error"
                              << "No Backup Drive D:/ inserted";
    // The limit itself already counts as full, and the error outranks the switch: enabled is false
    // here, yet the state is error, not disabled.
    QTest::addRow("exactly the limit") << false << true << 0.005 << "error"
                                       << "No free Disc Space on Backup Drive D:/";
}

void TestBackup::publishedState()
{
    QFETCH(bool, enabled);
    QFETCH(bool, present);
    QFETCH(double, free);
    const QJsonObject o =
        QJsonDocument::fromJson(statemessages::backupJson(present, free, enabled, QTime(7, 5), QDateTime()).toUtf8()).object();
    QTEST(o.value("state").toString(), "state");
    QTEST(o.value("error").toString(), "error");
    QCOMPARE(o.value("time").toString(), QStringLiteral("07:05"));
    // No last backup, given as an invalid QDateTime, shows as an empty text; the later call has
    // one and shows it down to the seconds.
    QCOMPARE(o.value("lastdate").toString(), QString());
    const QJsonObject later =
        QJsonDocument::fromJson(
            statemessages::backupJson(true, 1.0, true, QTime(16, 0), QDateTime(QDate(2026, 5, 1), QTime(16, 0, 40))).toUtf8())
            .object();
    QCOMPARE(later.value("lastdate").toString(), QStringLiteral("2026-05-01 16:00:40"));
}

QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
