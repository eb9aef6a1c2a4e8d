// The channel folder watcher: reports per new recording, baselines, settle test and counts.
#include "bookkeeping/filechecker.h"
#include "bookkeeping/filenumberthread.h"
#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "platform/ini/inifiles.h"
#include "sim/recorderstandin.h"
#include "tests/platform/leaseright.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

class TestFileWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void baselineIsNotReported();
    void growingFileReportedTwiceInOrder();
    void twoNewNamesBothReported();
    void renameAndRemovalAreNotNewFiles();
    void newRecordingBesideARemovalIsReported();
    void emptyFileNeverWritten();
    void vanishedFileIsGivenUp();
    void unsettledFileIsGivenUp();
    void fileHeldByWriterProcessWaitsForItsClose();
    void undecidableWriterWaitsForQuietFile();
    void recordingInProgressAtActivationIsReported();
    void unleasableWriterPausingIsWaitedFor();
    void recorderStandInFilesReportedOnce();
    void counts_data();
    void counts();
    void burstInOwnThreadIsCountedExactly();
    void countsFollowChangesWithoutPilingUp();
    void countsSurviveFilesVanishing();
    void undecodableNameToldOnce();
    void rewrittenRecordingKeepsItsAge();
    void staleRewritesRemovedWhenWatchingStarts();
    void folderRenamedAwayAndBackLosesNoRecording();
    void recordingsAfterTheLastAnalysedAreHandedOn();
    void folderReplacedIsWatchedAgain_data();
    void folderReplacedIsWatchedAgain();
    void failureRowNamesOnlyItsOwnRecording_data();
    void failureRowNamesOnlyItsOwnRecording();
    void recordingsWithoutARowOfTheirOwnAreHandedOn();
    void recordingOfASlowListingIsNew_data();
    void recordingOfASlowListingIsNew();
    void recordingOfAnotherChannelDuringASlowListingIsNew();
    void spellOfARecordingStillBeingWrittenIsKept();

private:
    QString base() const { return m_dir->path() + QLatin1Char('/'); }
    void makeChannels(int n);
    static void writeFile(const QString &path, const QByteArray &data);
    QTemporaryDir *m_dir = nullptr;
    FilenumberThread *m_watcher = nullptr;
};

void TestFileWatcher::init()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.bookkeeping.debug=false"));
    m_dir = new QTemporaryDir;
    m_watcher = new FilenumberThread;
}

void TestFileWatcher::cleanup()
{
    delete m_watcher;
    delete m_dir;
}

void TestFileWatcher::makeChannels(int n)
{
    for (int k = 1; k <= n; ++k)
        QDir().mkpath(base() + QStringLiteral("ch%1").arg(k));
    m_watcher->set(base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                   QStringLiteral("ch4"), n == 4 ? 4 : n);
}

void TestFileWatcher::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void TestFileWatcher::baselineIsNotReported()
{
    makeChannels(1);
    writeFile(base() + "ch1/old.wav", "RIFF");
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    m_watcher->activateWatchers();
    writeFile(base() + "ch1/notes.txt", "x"); // not a recording
    QTest::qWait(400);
    QCOMPARE(writing.count(), 0);
}

void TestFileWatcher::growingFileReportedTwiceInOrder()
{
    makeChannels(1);
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);

    const QString path = base() + "ch1/rec.WAV";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5; ++i) {
        f.write(QByteArray(1000, 'a'));
        f.flush();
        QTest::qWait(60);
    }
    QTRY_COMPARE(writing.count(), 1);
    QCOMPARE(written.count(), 0); // still growing
    f.close();
    QTRY_COMPARE(written.count(), 1);
    QCOMPARE(writing.at(0).at(0).toString(), path);
    QCOMPARE(writing.at(0).at(1).toInt(), 1);
    QCOMPARE(written.at(0).at(0).toString(), path);
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(infos.at(0).at(0).toString(), QStringLiteral("1"));
    QCOMPARE(infos.at(0).at(1).toString(), QStringLiteral("1"));
    QVERIFY(infos.at(0).at(2).toString() != QStringLiteral("N/A"));
    QTest::qWait(300);
    QCOMPARE(written.count(), 1);
}

void TestFileWatcher::twoNewNamesBothReported()
{
    makeChannels(2);
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    writeFile(base() + "ch2/a.wav", "data");
    writeFile(base() + "ch2/b.wav", "data");
    QTRY_COMPARE(written.count(), 2);
    QSet<QString> names;
    for (const auto &args : qAsConst(written)) {
        names << QFileInfo(args.at(0).toString()).fileName();
        QCOMPARE(args.at(1).toInt(), 2);
    }
    QCOMPARE(names, (QSet<QString>{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
}

void TestFileWatcher::renameAndRemovalAreNotNewFiles()
{
    makeChannels(1);
    writeFile(base() + "ch1/a.wav", "data");
    writeFile(base() + "ch1/b.wav", "data");
    // Recordings of some time ago: one born as the watching starts could be a new one.
    QTest::qWait(100);
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    QVERIFY(QFile::rename(base() + "ch1/a.wav", base() + "ch1/c.wav"));
    QTest::qWait(300);
    QCOMPARE(writing.count(), 0);
    QCOMPARE(infos.count(), 0);
    QVERIFY(QFile::remove(base() + "ch1/b.wav"));
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(infos.at(0).at(0).toString(), QStringLiteral("1"));
    QCOMPARE(writing.count(), 0);
}

// The deletion mode removes a recording while the recorder starts the next: one notification may
// carry both, and the listing keeps its size. The new recording is still a new recording.
void TestFileWatcher::newRecordingBesideARemovalIsReported()
{
    makeChannels(1);
    writeFile(base() + "ch1/a.wav", "data");
    QTest::qWait(100);
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    // Both before the watcher's thread looks again: this test's thread is the watcher's.
    // The removed one is old; the new one may get its inode.
    QVERIFY(QFile::remove(base() + "ch1/a.wav"));
    writeFile(base() + "ch1/b.wav", "data");
    QTRY_COMPARE(written.count(), 1);
    QCOMPARE(written.first().first().toString(), base() + "ch1/b.wav");
}

void TestFileWatcher::emptyFileNeverWritten()
{
    makeChannels(1);
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    writeFile(base() + "ch1/empty.wav", QByteArray());
    QTRY_COMPARE(writing.count(), 1);
    QTest::qWait(500);
    QCOMPARE(written.count(), 0);
}

void TestFileWatcher::vanishedFileIsGivenUp()
{
    makeChannels(1);
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy failed(m_watcher, &FilenumberThread::fileCheckFailed);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    writeFile(base() + "ch1/gone.wav", QByteArray());
    QTRY_COMPARE(writing.count(), 1);
    QVERIFY(QFile::remove(base() + "ch1/gone.wav"));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("gone.wav")));
    QCOMPARE(written.count(), 0);
}

// A file that keeps growing never settles: the check ends after its time and says so.
void TestFileWatcher::unsettledFileIsGivenUp()
{
    const QString path = base() + "growing.wav";
    writeFile(path, QByteArray(10, 'a'));
    QTimer grow;
    connect(&grow, &QTimer::timeout, [&path] {
        QFile f(path);
        if (f.open(QIODevice::Append))
            f.write(QByteArray(10, 'a'));
    });
    grow.start(20);
    auto *checker = new FileChecker(path, 3, 500);
    QSignalSpy finished(checker, &FileChecker::fileWritingFinished);
    QSignalSpy abandoned(checker, &FileChecker::fileCheckAbandoned);
    QTRY_COMPARE_WITH_TIMEOUT(abandoned.count(), 1, 30000);
    QCOMPARE(abandoned.at(0).at(0).toString(), path);
    QCOMPARE(abandoned.at(0).at(1).toInt(), 3);
    QCOMPARE(abandoned.at(0).at(2).toString(), QStringLiteral("the file did not settle"));
    QCOMPARE(finished.count(), 0);
}

// A recording that another process still holds open for writing is not written, however long
// its size stays the same; it is as soon as that process has closed it.
void TestFileWatcher::fileHeldByWriterProcessWaitsForItsClose()
{
    makeChannels(1);
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    const QString path = base() + "ch1/held.wav";
    QProcess writer;
    writer.setStandardOutputFile(path);
    writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf RIFF; exec sleep 60")});
    QVERIFY(writer.waitForStarted(10000));
    QTRY_COMPARE(QFileInfo(path).size(), qint64(4));
    QTest::qWait(10 * FileChecker::LookIntervalMs);
    QCOMPARE(written.count(), 0);
    writer.kill();
    QVERIFY(writer.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    QCOMPARE(written.at(0).at(0).toString(), path);
}

// Where the system cannot tell whether a writer holds the file, a still file counts as written
// only after a quiet time, so a look that cannot decide neither stalls nor hurries.
void TestFileWatcher::undecidableWriterWaitsForQuietFile()
{
    const QString path = base() + "undecided.wav";
    writeFile(path, QByteArray(100, 'a'));
    QElapsedTimer clock;
    clock.start();
    auto *checker = new FileChecker(path, 2, FileChecker::GiveUpAfterMs,
                                    [](const QString &) { return openfiles::WriterState::Unknown; });
    QSignalSpy finished(checker, &FileChecker::fileWritingFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 4 * FileChecker::UnknownWriterQuietMs);
    QVERIFY(clock.elapsed() >= FileChecker::UnknownWriterQuietMs);
    QCOMPARE(finished.at(0).at(1).toInt(), 2);
}

// The recorder starts a recording before the watching starts (and a restart of the watching
// comes in the middle of one): that recording is not baseline but reported like a new one, once;
// complete recordings stay baseline.
void TestFileWatcher::recordingInProgressAtActivationIsReported()
{
    makeChannels(1);
    writeFile(base() + "ch1/done.wav", "RIFF");
    const QString path = base() + "ch1/busy.wav";
    QProcess writer;
    writer.setStandardOutputFile(path);
    writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf RIFF; exec sleep 60")});
    QVERIFY(writer.waitForStarted(10000));
    QTRY_COMPARE(QFileInfo(path).size(), qint64(4));
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    m_watcher->activateWatchers();
    QCOMPARE(writing.count(), 1);
    QCOMPARE(writing.at(0).at(0).toString(), path);
    QCOMPARE(writing.at(0).at(1).toInt(), 1);
    // The daily restart of the watching while its settle test runs: no second report.
    m_watcher->activateWatchers();
    QTest::qWait(3 * FileChecker::LookIntervalMs);
    QCOMPARE(writing.count(), 1);
    QCOMPARE(written.count(), 0);
    writer.kill();
    QVERIFY(writer.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    QCOMPARE(written.at(0).at(0).toString(), path);
    QTest::qWait(3 * FileChecker::LookIntervalMs);
    QCOMPARE(written.count(), 1);
}

// A recording of another user while this process may not lease it: the kernel cannot tell
// whether its writer still holds it. A writer that pauses longer than the quiet time is still
// waited for, the recording is handed on whole, and the fallback is said once.
void TestFileWatcher::unleasableWriterPausingIsWaitedFor()
{
    if (::geteuid() != 0)
        QSKIP("a writer of another user needs root to start it");
    // A folder the other user can reach: the test's own temporary folder may not be.
    QTemporaryDir shared(QStringLiteral("/tmp/vespera-lease-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString folder = shared.path() + QStringLiteral("/ch1/");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    m_watcher->set(shared.path() + QLatin1Char('/'), QStringLiteral("ch1"), QString(), QString(), QString(), 1);
    WithoutLeaseRight noLease;
    if (!noLease.active())
        QSKIP("cannot give up the lease right here");
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy fallback(m_watcher, &FilenumberThread::writerStateFallback);
    QByteArray atReport;
    connect(m_watcher, &FilenumberThread::newFileWritten, this, [&atReport](const QString &file) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            atReport = f.readAll();
    });
    const QString path = folder + QStringLiteral("other.wav");
    const QString pause = QString::number(double(FileChecker::UnknownWriterQuietMs) / 1000.0 + 1.5);
    QProcess writer;
    writer.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("exec 3>\"$1\"; printf RIFFfirst >&3; sleep %1; printf second >&3").arg(pause),
                  QStringLiteral("sh"), path});
    QVERIFY(writer.waitForStarted(10000));
    QTRY_COMPARE(QFileInfo(path).size(), qint64(9));
    QCOMPARE(QFileInfo(path).ownerId(), 65534u);
    QCOMPARE(openfiles::writerState(path), openfiles::WriterState::Unknown);
    // The checker looks on meanwhile (this thread's events run while waiting).
    QTRY_COMPARE_WITH_TIMEOUT(writer.state(), QProcess::NotRunning, 4 * FileChecker::UnknownWriterQuietMs);
    QCOMPARE(writer.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 2 * FileChecker::UnknownWriterQuietMs);
    QCOMPARE(atReport, QByteArray("RIFFfirstsecond"));
    QCOMPARE(fallback.count(), 1);
}

// The simulated recorder writes growing recordings into two channel folders: each of them is
// reported once as being written and once as written, the baseline never.
void TestFileWatcher::recorderStandInFilesReportedOnce()
{
    makeChannels(2);
    writeFile(base() + "ch1/baseline.wav", "RIFF");
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    // What each recording holds at the moment it is reported written: the size its header claims
    // and its size on disk.
    QList<QPair<qint64, qint64>> atReport;
    connect(m_watcher, &FilenumberThread::newFileWritten, this, [&atReport](const QString &path) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray header = f.read(44);
        QCOMPARE(header.size(), 44);
        atReport.append({qint64(qFromLittleEndian<quint32>(header.constData() + 40)), f.size() - 44});
    });

    const QString config = base() + "recorderconfig1.ini";
    const QStringList files{config};
    const QString cfg = QStringLiteral("Configuration");
    QVERIFY(writeIniString(files, cfg, QStringLiteral("basedirectory"), base()));
    QVERIFY(writeIniString(files, cfg, QStringLiteral("name0"), QStringLiteral("ch1")));
    QVERIFY(writeIniString(files, cfg, QStringLiteral("name1"), QStringLiteral("ch2")));
    QVERIFY(writeIniInt(files, cfg, QStringLiteral("triggerand"), 0));
    QVERIFY(writeIniInt(files, cfg, QStringLiteral("samplerate"), 96000));
    // The stand-in's own pace of writing: a recording grows in steps over seconds; the next one
    // starts half a second after it ends.
    RecorderStandIn::Timing timing;
    timing.triggerIntervalMs = 3500;
    timing.audioMs = 100;
    RecorderStandIn recorder(timing);
    recorder.onCommand(QStringLiteral("config ") + config);
    recorder.onCommand(QStringLiteral("start"));
    QTRY_VERIFY_WITH_TIMEOUT(written.count() >= 4, 30000);
    // Stopped between two recordings (the stand-in runs on this thread), so none is cut short.
    const auto anyHeld = [this] {
        for (int ch = 1; ch <= 2; ++ch) {
            const QDir folder(base() + QStringLiteral("ch%1").arg(ch));
            for (const QString &name : folder.entryList({QStringLiteral("*.wav")}, QDir::Files))
                if (openfiles::writerState(folder.filePath(name)) != openfiles::WriterState::None)
                    return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!anyHeld(), 10000);
    recorder.onCommand(QStringLiteral("stop "));

    QStringList recordings;
    for (int ch = 1; ch <= 2; ++ch) {
        const QDir folder(base() + QStringLiteral("ch%1").arg(ch));
        for (const QString &name : folder.entryList({QStringLiteral("*.wav")}, QDir::Files))
            if (name != QStringLiteral("baseline.wav"))
                recordings << folder.filePath(name);
    }
    recordings.sort();
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), recordings.size(), 30000);
    QTest::qWait(300); // no late duplicates
    auto reported = [](const QSignalSpy &spy) {
        QStringList paths;
        for (const QList<QVariant> &report : spy)
            paths << report.at(0).toString();
        paths.sort();
        return paths;
    };
    QCOMPARE(reported(writing), recordings);
    QCOMPARE(reported(written), recordings);
    for (const QList<QVariant> &report : written)
        QCOMPARE(report.at(1).toInt(), report.at(0).toString().contains(QStringLiteral("/ch2/")) ? 2 : 1);
    // 100 ms at 96 kHz, 16-bit: complete, with its final header, whenever it is reported.
    QCOMPARE(atReport.size(), recordings.size());
    for (const auto &sizes : qAsConst(atReport)) {
        QCOMPARE(sizes.second, qint64(19200));
        QCOMPARE(sizes.first, sizes.second);
    }
}

void TestFileWatcher::counts_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<QVector<int>>("files");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("hasDate");
    QTest::newRow("four channels") << 4 << QVector<int>{5, 0, 2, 1} << "5 / 0 / 2 / 1" << true;
    QTest::newRow("bird four-channel") << 210 << QVector<int>{1, 1, 1, 1} << "1 / 1 / 1 / 1" << true;
    QTest::newRow("single") << 1 << QVector<int>{3} << "3" << true;
    QTest::newRow("no files") << 2 << QVector<int>{0, 0} << "0 / 0" << false;
    QTest::newRow("no device") << 0 << QVector<int>{} << "" << false;
    QTest::newRow("mixed kinds") << -1 << QVector<int>{} << "" << false;
    QTest::newRow("unusable") << -2 << QVector<int>{} << "" << false;
}

void TestFileWatcher::counts()
{
    QFETCH(int, usgState);
    QFETCH(QVector<int>, files);
    QFETCH(QString, total);
    QFETCH(bool, hasDate);
    for (int k = 0; k < files.size(); ++k) {
        QDir().mkpath(base() + QStringLiteral("ch%1").arg(k + 1));
        for (int i = 0; i < files.at(k); ++i)
            writeFile(base() + QStringLiteral("ch%1/r%2.wav").arg(k + 1).arg(i), "x");
    }
    m_watcher->set(base(), "ch1", "ch2", "ch3", "ch4", usgState);
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    m_watcher->newFileInfosAllChannels();
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(infos.at(0).at(0).toString(), total);
    QCOMPARE(infos.at(0).at(1).toString(), total); // all files are new
    const QString date = infos.at(0).at(2).toString();
    if (total.isEmpty())
        QVERIFY(date.isEmpty());
    else if (hasDate)
        QVERIFY(QDateTime::fromString(date, QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
    else
        QCOMPARE(date, QStringLiteral("N/A"));
}

void TestFileWatcher::burstInOwnThreadIsCountedExactly()
{
    delete m_watcher;
    m_watcher = nullptr;
    for (int k = 1; k <= 4; ++k)
        QDir().mkpath(base() + QStringLiteral("ch%1").arg(k));

    QThread thread;
    auto stop = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    auto *watcher = new FilenumberThread;
    watcher->moveToThread(&thread);
    connect(&thread, &QThread::finished, watcher, &QObject::deleteLater);
    thread.start();
    QSignalSpy written(watcher, &FilenumberThread::newFileWritten);
    QSignalSpy writing(watcher, &FilenumberThread::newFileWriting);
    QSignalSpy infos(watcher, &FilenumberThread::newFileInfos);
    QMetaObject::invokeMethod(watcher, [&] {
        watcher->set(base(), "ch1", "ch2", "ch3", "ch4", 4);
        watcher->activateWatchers();
    }, Qt::BlockingQueuedConnection);

    for (int i = 0; i < 1000; ++i)
        writeFile(base() + QStringLiteral("ch%1/b%2.wav").arg(i % 4 + 1).arg(i), "RIFFdata");

    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1000, 30000);
    QCOMPARE(writing.count(), 1000);
    QSet<QString> unique;
    for (const auto &args : qAsConst(written))
        unique << args.at(0).toString();
    QCOMPARE(unique.size(), 1000);
    QTRY_VERIFY(!infos.isEmpty());
    QTRY_COMPARE(infos.last().at(0).toString(), QStringLiteral("250 / 250 / 250 / 250"));
}

// Counts asked for at every change of a busy folder: they never come more often than they can be
// shown, and the last one counts what the folder holds after the last change.
void TestFileWatcher::countsFollowChangesWithoutPilingUp()
{
    // The welcome page shows a count for a second at least.
    constexpr int countGapMs = 1000;
    makeChannels(1);
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 40; ++i) {
        writeFile(base() + QStringLiteral("ch1/c%1.wav").arg(i), "RIFF");
        m_watcher->newFileInfosAllChannels();
        QTest::qWait(25);
    }
    QTRY_VERIFY(!infos.isEmpty() && infos.last().at(0).toString() == QStringLiteral("40"));
    QTest::qWait(countGapMs + 300);
    QVERIFY2(infos.count() <= int(elapsed.elapsed() / countGapMs) + 1,
             qPrintable(QString::number(infos.count())));
    QCOMPARE(infos.last().at(0).toString(), QStringLiteral("40"));
    QCOMPARE(infos.last().at(1).toString(), QStringLiteral("40"));
}

// Files that vanish and appear while a folder is counted: the watcher goes on, and a count after
// the churn is exact.
void TestFileWatcher::countsSurviveFilesVanishing()
{
    makeChannels(1);
    for (int i = 0; i < 3000; ++i)
        writeFile(base() + QStringLiteral("ch1/keep%1.wav").arg(i), "RIFF");
    std::atomic<bool> stop{false};
    QThread *churn = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            const QByteArray path = QFile::encodeName(base() + QStringLiteral("ch1/churn%1.wav").arg(i % 200));
            if (::access(path.constData(), F_OK) == 0) {
                ::unlink(path.constData());
            } else {
                const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
    churn->start();
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    m_watcher->activateWatchers();
    for (int i = 0; i < 5; ++i) {
        m_watcher->newFileInfosAllChannels();
        const int before = infos.count();
        QTRY_VERIFY_WITH_TIMEOUT(infos.count() > before, 10000);
        const int total = infos.last().at(0).toString().toInt();
        QVERIFY2(total >= 3000 && total <= 3200, qPrintable(infos.last().at(0).toString()));
    }
    stop = true;
    churn->wait();
    delete churn;
    for (int i = 0; i < 200; ++i)
        QFile::remove(base() + QStringLiteral("ch1/churn%1.wav").arg(i));
    m_watcher->newFileInfosAllChannels();
    QTRY_COMPARE_WITH_TIMEOUT(infos.last().at(0).toString(), QStringLiteral("3000"), 10000);
}

// A name with a byte that is not UTF-8 cannot reach the file again through any path of the
// program: it is told once, and the channel is not left triggering.
void TestFileWatcher::undecodableNameToldOnce()
{
    makeChannels(1);
    m_watcher->activateWatchers();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy failed(m_watcher, &FilenumberThread::fileCheckFailed);
    const QByteArray raw = QFile::encodeName(base() + QStringLiteral("ch1/")) + QByteArray("cc_ff_byte\xffX.wav");
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot spell the name either.
    auto removeRaw = qScopeGuard([&] { ::unlink(raw.constData()); });
    QCOMPARE(::write(fd, "RIFF", 4), ssize_t(4));
    ::close(fd);
    if (QFile::encodeName(QFile::decodeName(raw)) == raw) {
        // This system's file names are bytes that every path spells: an ordinary recording.
        QTRY_COMPARE(written.count(), 1);
        return;
    }
    QTRY_COMPARE(failed.count(), 1);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(QStringLiteral("cc_ff_byte")) && message.contains(QStringLiteral("not valid UTF-8")),
             qPrintable(message));
    // Later changes of the folder do not tell it again; other recordings go on.
    writeFile(base() + "ch1/next.wav", "RIFF");
    QTRY_COMPARE(written.count(), 1);
    QCOMPARE(writing.count(), 1);
    QCOMPARE(written.first().first().toString(), base() + "ch1/next.wav");
    QTest::qWait(300);
    QCOMPARE(failed.count(), 1);
}

void TestFileWatcher::rewrittenRecordingKeepsItsAge()
{
    // A recording of two days ago that a metadata rewrite has just replaced (new inode, new
    // birth time) is not one of the last 24 hours.
    makeChannels(1);
    writeFile(base() + "ch1/old.wav", "RIFF");
    writeFile(base() + "ch1/new.wav", "RIFF");
    AtomicRewrite rewrite(base() + "ch1/old.wav");
    QVERIFY(rewrite.open());
    rewrite.device()->write("RIFF rewritten");
    const int fd = ::open(QFile::encodeName(base() + "ch1/old.wav").constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const QDateTime twoDaysAgo = QDateTime::currentDateTime().addDays(-2);
    QVERIFY(filetimes::recordCreationTime(fd, twoDaysAgo));
    ::close(fd);
    QVERIFY(rewrite.commit());
    QCOMPARE(filetimes::creationTime(base() + "ch1/old.wav").toMSecsSinceEpoch(), twoDaysAgo.toMSecsSinceEpoch());

    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    m_watcher->newFileInfosAllChannels();
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(infos.at(0).at(0).toString(), QStringLiteral("2"));
    QCOMPARE(infos.at(0).at(1).toString(), QStringLiteral("1"));
}

void TestFileWatcher::staleRewritesRemovedWhenWatchingStarts()
{
    makeChannels(2);
    writeFile(base() + "ch1/r.wav", "RIFF");
    writeFile(base() + "ch1/.r.wav.rewrite-Xy12Ab", "left by a killed rewrite");
    writeFile(base() + "ch2/.s.wav.rewrite-Xy12Ab", "left by a killed rewrite");
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    m_watcher->activateWatchers();
    QVERIFY(!QFile::exists(base() + "ch1/.r.wav.rewrite-Xy12Ab"));
    QVERIFY(!QFile::exists(base() + "ch2/.s.wav.rewrite-Xy12Ab"));
    QVERIFY(QFile::exists(base() + "ch1/r.wav"));
    // The counts at start-up clean up as well, with monitoring off.
    writeFile(base() + "ch1/.r.wav.rewrite-Zz9876", "left by a killed rewrite");
    m_watcher->newFileInfosAllChannels();
    QTRY_VERIFY(!QFile::exists(base() + "ch1/.r.wav.rewrite-Zz9876"));
    // A rewrite while watching makes no new recording.
    AtomicRewrite rewrite(base() + "ch1/r.wav");
    QVERIFY(rewrite.open());
    rewrite.device()->write("RIFF2");
    QVERIFY(rewrite.commit());
    QTest::qWait(300);
    QCOMPARE(writing.count(), 0);
}

// A channel folder renamed away and back while recordings arrive: every recording that was not
// known before it went, finished or still being written then, is handed on once when it returns.
void TestFileWatcher::folderRenamedAwayAndBackLosesNoRecording()
{
    makeChannels(1);
    writeFile(base() + "ch1/old.wav", "RIFF");
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy failed(m_watcher, &FilenumberThread::fileCheckFailed);
    writeFile(base() + "ch1/a.wav", "RIFF");
    QTRY_COMPARE(written.count(), 1);
    // One being written as the folder goes, and one finished just before, not yet looked at.
    QFile growing(base() + "ch1/b.wav");
    QVERIFY(growing.open(QIODevice::WriteOnly));
    growing.write("RIFF");
    growing.flush();
    QTest::qWait(150);
    writeFile(base() + "ch1/c.wav", "RIFF");
    QVERIFY(QDir().rename(base() + "ch1", base() + "ch1.away"));
    QTest::qWait(400);
    writeFile(base() + "ch1.away/d.wav", "RIFF");
    growing.write("more");
    growing.close();
    QVERIFY(QDir().rename(base() + "ch1.away", base() + "ch1"));
    // Before the periodic check brings the folder back under watch.
    writeFile(base() + "ch1/e.wav", "RIFF");
    const QStringList expected{base() + "ch1/a.wav", base() + "ch1/b.wav", base() + "ch1/c.wav",
                               base() + "ch1/d.wav", base() + "ch1/e.wav"};
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), expected.size(), 20000);
    writeFile(base() + "ch1/f.wav", "RIFF");
    QTRY_COMPARE(written.count(), expected.size() + 1);
    QTest::qWait(300); // no late duplicates
    QStringList reported;
    for (const QList<QVariant> &report : qAsConst(written))
        reported << report.at(0).toString();
    reported.sort();
    QCOMPARE(reported, expected + QStringList{base() + "ch1/f.wav"});
    QCOMPARE(failed.count(), 0);
}

// At a start, the recordings made after the newest one that the AI log names, and that it does not
// name, are handed on in the order they were made; older ones, and any on a station whose log
// names none, stay as they are.
void TestFileWatcher::recordingsAfterTheLastAnalysedAreHandedOn()
{
    makeChannels(1);
    for (const char *name : {"never.wav", "old.wav", "last.wav", "gapA.wav", "gapB.wav"}) {
        writeFile(base() + "ch1/" + name, "RIFF");
        QTest::qWait(20); // births apart
    }
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    const QString log = base() + "aicalldetectorlog.txt";
    writeFile(log, "%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n");
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed();
    QCOMPARE(found.count(), 0);

    // The last row is a failure's, which names the file without its folder.
    writeFile(log, "%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n"
                   "2026-01-01 10:00:00\tch1/old.wav\t99.0\tMyotis\t1\n"
                   "2026-01-01 10:00:05\tlast.wav\t0.0\tAI Detector failed: x\t0\n");
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed();
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.at(0).at(0).toStringList(),
             QStringList({base() + "ch1/gapA.wav", base() + "ch1/gapB.wav"}));
    QCOMPARE(found.at(0).at(1).value<QList<int>>(), QList<int>({1, 1}));
    QTest::qWait(300); // handed on once: the watching does not report them again
    QCOMPARE(written.count(), 0);

    // The detector was switched on after gapA was made: gapA was made while it was off.
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed(filetimes::creationTime(base() + "ch1/gapA.wav").toMSecsSinceEpoch());
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(1).at(0).toStringList(), QStringList({base() + "ch1/gapB.wav"}));
    // Switched on after all: nothing waited for it.
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed(QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(found.count(), 2);
    // Known to be on since before any of them, a channel that the log does not name hands on what
    // came since.
    writeFile(log, "%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n");
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed(filetimes::creationTime(base() + "ch1/last.wav").toMSecsSinceEpoch());
    QCOMPARE(found.count(), 3);
    QCOMPARE(found.at(2).at(0).toStringList(),
             QStringList({base() + "ch1/gapA.wav", base() + "ch1/gapB.wav"}));
}

// A channel folder moved away and another put at its place while it is watched: the folder now at
// the path is watched, every recording in it that the channel has not seen is handed on once, and
// the counts are those of that folder.
void TestFileWatcher::folderReplacedIsWatchedAgain_data()
{
    QTest::addColumn<int>("emptyForMs"); // how long no folder stands at the path; -1: another moved in
    QTest::addRow("new empty folder at once") << 0;
    QTest::addRow("new folder after a periodic check") << 6000;
    QTest::addRow("folder of other recordings moved in") << -1;
}

void TestFileWatcher::folderReplacedIsWatchedAgain()
{
    QFETCH(int, emptyForMs);
    makeChannels(1);
    writeFile(base() + "ch1/old.wav", "RIFF");
    QVERIFY(QDir().mkpath(base() + "other"));
    writeFile(base() + "other/x.wav", "RIFF");
    writeFile(base() + "other/y.wav", "RIFF");
    m_watcher->activateWatchers();
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy infos(m_watcher, &FilenumberThread::newFileInfos);
    writeFile(base() + "ch1/a.wav", "RIFF");
    QTRY_COMPARE(written.count(), 1);

    QVERIFY(QDir().rename(base() + "ch1", base() + "ch1.archive"));
    QStringList expected{base() + "ch1/a.wav"};
    if (emptyForMs < 0) {
        QVERIFY(QDir().rename(base() + "other", base() + "ch1"));
        expected << base() + "ch1/x.wav" << base() + "ch1/y.wav";
    } else {
        QTest::qWait(emptyForMs);
        QVERIFY(QDir().mkdir(base() + "ch1"));
    }
    writeFile(base() + "ch1/n.wav", "RIFF");
    expected << base() + "ch1/n.wav";
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), expected.size(), 12000);
    // Later recordings are seen at once.
    writeFile(base() + "ch1/m.wav", "RIFF");
    expected << base() + "ch1/m.wav";
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), expected.size(), 2000);
    QTest::qWait(300); // no late duplicates
    QStringList reported;
    for (const QList<QVariant> &report : qAsConst(written))
        reported << report.at(0).toString();
    reported.sort();
    expected.sort();
    QCOMPARE(reported, expected);
    const QString inFolder = QString::number(QDir(base() + "ch1").entryList({"*.wav"}, QDir::Files).size());
    QTRY_VERIFY(!infos.isEmpty() && infos.last().at(0).toString() == inFolder);
}

// The recorder names the recordings of one trigger alike in every channel. A failure's row names
// the file without its folder; one that also names its folder is that channel's alone, and an
// older one, which does not, is taken for nobody's when several channels hold the name.
void TestFileWatcher::failureRowNamesOnlyItsOwnRecording_data()
{
    QTest::addColumn<QByteArray>("failureRow");
    QTest::addColumn<QStringList>("handedOn");
    const QByteArray failed =
        "2026-01-01 10:00:05\tt.wav\t0.0\tAI Detector failed: x\t0" + QByteArray("\t0").repeated(14);
    QTest::addRow("row naming its folder") << failed + "\tch1/t.wav\n" << QStringList{"ch2/t.wav"};
    QTest::addRow("older row without it") << failed + "\n" << QStringList{"ch1/t.wav", "ch2/t.wav"};
}

void TestFileWatcher::failureRowNamesOnlyItsOwnRecording()
{
    QFETCH(QByteArray, failureRow);
    QFETCH(QStringList, handedOn);
    makeChannels(2);
    writeFile(base() + "ch1/old.wav", "RIFF");
    writeFile(base() + "ch2/old.wav", "RIFF");
    QTest::qWait(20);
    writeFile(base() + "ch1/t.wav", "RIFF");
    writeFile(base() + "ch2/t.wav", "RIFF");
    writeFile(base() + "aicalldetectorlog.txt", "%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n"
                                                "2026-01-01 10:00:00\tch1/old.wav\t99.0\tMyotis\t1\n"
                                                "2026-01-01 10:00:01\tch2/old.wav\t99.0\tMyotis\t1\n" +
                                                    failureRow);
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    m_watcher->activateWatchers();
    for (const qint64 aiOnSince : {qint64(-1), qint64(0)}) {
        found.clear();
        m_watcher->handOnUnanalysed(aiOnSince);
        QCOMPARE(found.count(), 1);
        QStringList paths = found.at(0).at(0).toStringList();
        for (QString &path : paths)
            path = path.mid(base().size());
        paths.sort();
        QCOMPARE(paths, handedOn);
    }
}

// A start that ended while the recordings of a down time were worked off behind new ones: the
// newest recording, and some of those that waited, have a row; a recording the deletion mode
// removed has one of the latest time. Every recording made while the detector was on that has no
// row of its own is handed on, oldest first; rows far before the log's end count as well.
void TestFileWatcher::recordingsWithoutARowOfTheirOwnAreHandedOn()
{
    makeChannels(1);
    writeFile(base() + "ch1/off.wav", "RIFF");
    QTest::qWait(20);
    const qint64 aiOnSince = QDateTime::currentMSecsSinceEpoch();
    QTest::qWait(20);
    QStringList waited;
    for (int i = 0; i < 6; ++i) {
        waited << QStringLiteral("w%1.wav").arg(i);
        writeFile(base() + "ch1/" + waited.last(), "RIFF");
        QTest::qWait(20); // births apart
    }
    writeFile(base() + "ch1/fresh.wav", "RIFF");
    // Rows at the times they were written: each after the recordings it names were made.
    const auto row = [](int inSeconds, const QByteArray &rest) {
        return QDateTime::currentDateTime().addSecs(inSeconds).toString("yyyy-MM-dd hh:mm:ss").toUtf8() +
               '\t' + rest + '\n';
    };
    QByteArray log = "%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n" +
                     row(1, "ch1/fresh.wav\t99.0\tMyotis\t1") + row(2, "ch1/w1.wav\t0.0\tNo Call\t0") +
                     row(3, "ch1/w3.wav\t99.0\tMyotis\t1");
    const QByteArray other = row(4, "ch2/x%1.wav\t0.0\tNo Call\t0");
    for (int i = 0; i < 50000; ++i) // more than a megabyte of another channel's rows
        log += QByteArray(other).replace("%1", QByteArray::number(i));
    log += row(5, "ch1/gone.wav\t0.0\tNo Call\t0");
    writeFile(base() + "aicalldetectorlog.txt", log);
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    m_watcher->activateWatchers();
    m_watcher->handOnUnanalysed(aiOnSince);
    QCOMPARE(found.count(), 1);
    QStringList expected;
    for (const char *name : {"w0.wav", "w2.wav", "w4.wav", "w5.wav"})
        expected << base() + "ch1/" + name;
    QCOMPARE(found.at(0).at(0).toStringList(), expected);
    QCOMPARE(found.at(0).at(1).value<QList<int>>(), QList<int>({1, 1, 1, 1}));
}

// A listing of a large folder on a busy machine lasts while a recording is made. One made, or
// finished, since the watching began is a new recording, reported once and not one of the
// start's old files; an older recording that the detector rewrites meanwhile stays old.
void TestFileWatcher::recordingOfASlowListingIsNew_data()
{
    QTest::addColumn<QString>("name"); // the recording touched while the listing runs
    QTest::addColumn<bool>("isNew");
    QTest::addRow("made and finished") << "made.wav" << true;
    QTest::addRow("begun before, finished") << "begun.wav" << true;
    QTest::addRow("older one rewritten") << "old.wav" << false;
}

void TestFileWatcher::recordingOfASlowListingIsNew()
{
    QFETCH(QString, name);
    QFETCH(bool, isNew);
    makeChannels(1);
    const QString path = base() + "ch1/" + name;
    writeFile(base() + "ch1/old.wav", "RIFF");
    QFile begun(base() + "ch1/begun.wav");
    if (name == "begun.wav") {
        QVERIFY(begun.open(QIODevice::WriteOnly));
        QVERIFY(begun.write("RIFF") == 4 && begun.flush());
    }
    bool touched = false;
    m_watcher->setBaselineListingHook([&](int) {
        if (name == "made.wav") {
            writeFile(path, "RIFF");
        } else if (name == "begun.wav") {
            begun.write("more audio");
            begun.close();
        } else {
            AtomicRewrite rewrite(path);
            if (!rewrite.open() || rewrite.device()->write("RIFF rewritten") <= 0 || !rewrite.commit())
                return;
        }
        touched = true;
    });
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    m_watcher->activateWatchers();
    QVERIFY(touched);
    if (isNew)
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    QTest::qWait(300); // no second report
    QCOMPARE(written.count(), isNew ? 1 : 0);
    QCOMPARE(writing.count(), written.count());
    if (isNew)
        QCOMPARE(written.at(0).at(0).toString(), path);
    // The start's old files: no log, the detector on for ever.
    m_watcher->handOnUnanalysed(0);
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.at(0).at(0).toStringList(), QStringList{base() + "ch1/old.wav"});
}

// A station whose first channel holds a year of recordings: while that folder is listed, the
// recorder, restarted, finishes a recording in the second channel. It is new in this start, not
// one of the start's old files.
void TestFileWatcher::recordingOfAnotherChannelDuringASlowListingIsNew()
{
    makeChannels(2);
    for (int i = 0; i < 2000; ++i)
        writeFile(base() + QStringLiteral("ch1/year_%1.wav").arg(i, 4, 10, QLatin1Char('0')), "RIFF");
    writeFile(base() + "ch2/old.wav", "RIFF");
    const QString made = base() + "ch2/made.wav";
    QList<int> listed;
    m_watcher->setBaselineListingHook([&](int channel) {
        listed << channel;
        if (channel == 1)
            writeFile(made, "RIFF");
    });
    QSignalSpy written(m_watcher, &FilenumberThread::newFileWritten);
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    m_watcher->activateWatchers();
    QCOMPARE(listed, QList<int>({1, 2}));
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    QTest::qWait(300); // no second report
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.at(0).at(0).toString(), made);
    QCOMPARE(written.at(0).at(1).toInt(), 2);
    // The start's old files: no log, the detector on for ever.
    m_watcher->handOnUnanalysed(0);
    QCOMPARE(found.count(), 1);
    const QStringList old = found.at(0).at(0).toStringList();
    QCOMPARE(old.size(), 2001);
    QVERIFY(old.contains(base() + "ch2/old.wav"));
    QVERIFY(!old.contains(made));
}

// A start with the detector on while a recording begun in an earlier spell of it is still being
// written: that spell is kept for it (its end hands it to the detector by the same spell), and a
// spell with nothing waiting is dropped.
void TestFileWatcher::spellOfARecordingStillBeingWrittenIsKept()
{
    using Spells = QVector<QPair<qint64, qint64>>;
    qRegisterMetaType<Spells>("QVector<QPair<qint64,qint64>>");
    makeChannels(1);
    const qint64 emptyFrom = QDateTime::currentMSecsSinceEpoch() - 7200000;
    const QPair<qint64, qint64> empty{emptyFrom, emptyFrom + 1800000};
    const qint64 from = QDateTime::currentMSecsSinceEpoch() - 60000;
    const QString path = base() + "ch1/busy.wav";
    QProcess writer;
    writer.setStandardOutputFile(path);
    writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf RIFF; exec sleep 60")});
    QVERIFY(writer.waitForStarted(10000));
    const auto stop = qScopeGuard([&writer] {
        writer.kill();
        writer.waitForFinished(10000);
    });
    QTRY_COMPARE(QFileInfo(path).size(), qint64(4));
    QTest::qWait(20); // its birth before the spell's end
    const QPair<qint64, qint64> spell{from, QDateTime::currentMSecsSinceEpoch()};
    QTest::qWait(20);
    const qint64 aiOnSince = QDateTime::currentMSecsSinceEpoch();
    QSignalSpy writing(m_watcher, &FilenumberThread::newFileWriting);
    QSignalSpy found(m_watcher, &FilenumberThread::notAnalysedFound);
    QSignalSpy dropped(m_watcher, &FilenumberThread::earlierSpellsAnalysed);
    m_watcher->activateWatchers();
    QCOMPARE(writing.count(), 1);
    m_watcher->handOnUnanalysed(aiOnSince, {spell, empty});
    QCOMPARE(found.count(), 0);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).value<Spells>(), Spells{empty});
}

QTEST_GUILESS_MAIN(TestFileWatcher)
#include "test_filewatcher.moc"
