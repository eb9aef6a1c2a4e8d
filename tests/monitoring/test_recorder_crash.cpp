// A recorder that crashes at each step of a start, a resume, a stop and an error restart: the
// stand-in is told where to die. Every crash must end in the error chain and a recorder that
// runs, or in a reported stop, and nothing left over from it may end the next recorder.
#include "monitoring/recorderconfig.h"
#include "monitoring/recordercontrol.h"
#include "platform/drives/drives.h"
#include "tests/monitoring/childrecorders.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

RecorderControl::Timing crashTiming()
{
    RecorderControl::Timing t;
    t.startingDelayMs = 10;
    t.processStartMs = 400;
    t.afterStopMs = 20;
    t.afterConfigMs = 20;
    t.resumeRetryMs = 50;
    t.startCheckMs = 300;
    t.probeIntervalMs = 3600000; // probes are called by the test
    t.reprobeMs = 200;
    t.restoreWaitMs = 20;
    t.powerOffMs = 20;
    t.powerOnMs = 100;
    t.restartMs = 200;
    // Shorter than restart plus start: a close timer left running would hit the new recorder.
    t.closeWaitMs = 500;
    return t;
}

} // namespace

class TestRecorderCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void crashAtEachStep_data();
    void crashAtEachStep();
    void probeRepairsMonitoringWithoutRecorder();
    void resumeAfterAStartChangesNothing();
    void endingRecorderIsRestartedAfterGrowingPauses();

private:
    void makeControl(const RecorderControl::Timing &timing);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecorderConfigFiles> m_files;
    std::unique_ptr<RecorderControl> m_control;
    QStringList m_power;
    QStringList m_log;
    QStringList m_status;
    QStringList m_failing;
};

void TestRecorderCrash::initTestCase()
{
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    qputenv("VESPERA_REC_WRITE_MS", "200");
    qputenv("VESPERA_REC_AUDIO_MS", "40");
}

void TestRecorderCrash::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_files = std::make_unique<RecorderConfigFiles>(m_dir->filePath(QStringLiteral("appdata")),
                                                    QStringLiteral(VESPERA_TEST_BIN_DIR));
    m_files->repairRecorderConfigs();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
    m_power.clear();
    m_log.clear();
    m_status.clear();
    m_failing.clear();
    makeControl(crashTiming());
}

void TestRecorderCrash::makeControl(const RecorderControl::Timing &timing)
{
    RecorderControl::Hooks hooks;
    hooks.checkMonitoringStart = [] { return QStringLiteral("OK"); };
    hooks.restartAllowed = [] { return true; };
    hooks.usbPowerOff = [this] { m_power << QStringLiteral("off"); };
    hooks.usbPowerOn = [this] { m_power << QStringLiteral("on"); };
    hooks.writeLog = [this](const QString &l) { m_log << l; };
    hooks.statusMessage = [this](const QString &s) { m_status << s; };
    hooks.sendCommand = [this](const QString &c) {
        return sendWhenOffered(m_control->process()->processId(), c);
    };
    hooks.activeConfig = [this] { return m_files->mainPath(0); };
    hooks.baseDirectory = [] { return QStringLiteral("C:/Vigil/"); };
    hooks.channel1Name = [] { return QStringLiteral("ch1"); };
    hooks.recorderFailing = [this](const QString &s) { m_failing << s; };
    m_control = std::make_unique<RecorderControl>(
        m_files.get(), QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), hooks, timing);
}

void TestRecorderCrash::cleanup()
{
    m_control.reset();
    qunsetenv("VESPERA_REC_DIE_AT");
    qunsetenv("VESPERA_REC_DIE_ONCE");
}

void TestRecorderCrash::crashAtEachStep_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("chains");
    for (const char *moment : {"launch", "stop", "config", "start"}) {
        QTest::addRow("start, %s", moment) << "start" << moment << 1;
        QTest::addRow("resume, %s", moment) << "resume" << moment << 1;
    }
    // The restart of the error chain crashes too: a second chain, then a recorder that runs.
    QTest::newRow("restart, stop") << "restart"
                                   << "stop" << 2;
    QTest::newRow("restart, config") << "restart"
                                     << "config" << 2;
    QTest::newRow("probe") << "start"
                           << "button2" << 1;
    // A crash on the close request of a stop is a reported stop, not an error.
    QTest::newRow("stop, close") << "stop"
                                 << "close" << 0;
}

void TestRecorderCrash::crashAtEachStep()
{
    QFETCH(QString, way);
    QFETCH(QString, moment);
    QFETCH(int, chains);
    qputenv("VESPERA_REC_DIE_ONCE", QFile::encodeName(m_dir->filePath(QStringLiteral("crashed"))));
    if (way != QLatin1String("restart"))
        qputenv("VESPERA_REC_DIE_AT", moment.toLatin1());
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);

    if (way == QLatin1String("resume")) {
        m_control->setMonitoringIsRunning(true);
        m_control->resume();
    } else {
        m_control->setPlay(true);
    }
    if (way == QLatin1String("restart")) {
        QTRY_VERIFY_WITH_TIMEOUT(m_control->recorderRunning() && m_control->monitoringIsRunning(), 30000);
        qputenv("VESPERA_REC_DIE_AT", moment.toLatin1());
        ::kill(static_cast<pid_t>(m_control->process()->processId()), SIGKILL);
    } else if (moment == QLatin1String("button2")) {
        QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct0")));
        m_control->checkRecorder();
    } else if (way == QLatin1String("stop")) {
        QVERIFY(m_control->monitoringIsRunning() && m_control->recorderRunning());
        m_control->setPlay(false);
    }

    if (chains == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QVERIFY(ended.first().first().toInt() != 0);
        QVERIFY(m_status.contains(QStringLiteral("Monitoring stopped")));
        QTest::qWait(crashTiming().restartMs + crashTiming().closeWaitMs);
        QCOMPARE(chain.count(), 0);
        QVERIFY(!m_control->monitoringIsRunning());
        QVERIFY(!m_control->recorderRunning());
        QVERIFY(m_power.isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(chain.count(), chains, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_control->usgReinitialising() && m_control->monitoringIsRunning() &&
                                 m_control->recorderRunning(),
                             10000);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("crashed"))));
    // Nothing left over from the crash may end the recorder that runs now.
    const qint64 pid = m_control->process()->processId();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct0")), 5000);
    QTest::qWait(crashTiming().closeWaitMs + crashTiming().restartMs);
    QCOMPARE(chain.count(), chains);
    QVERIFY(m_control->monitoringIsRunning());
    QVERIFY(m_control->recorderRunning());
    QCOMPARE(m_control->process()->processId(), pid);
    QVERIFY(m_status.contains(QStringLiteral("Restart Monitoring due to detected RECORDER error")));
    QCOMPARE(m_status.last(), QStringLiteral("Monitoring started"));
}

void TestRecorderCrash::probeRepairsMonitoringWithoutRecorder()
{
    m_control->setPlay(true);
    QVERIFY(m_control->monitoringIsRunning() && m_control->recorderRunning());
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    const qint64 first = m_control->process()->processId();
    {
        // The end goes unseen by the control: monitoring shows running with no recorder.
        const QSignalBlocker unseen(m_control->process());
        QVERIFY(::kill(static_cast<pid_t>(first), SIGKILL) == 0);
        QTRY_VERIFY(!m_control->recorderRunning());
    }
    QVERIFY(m_control->monitoringIsRunning());
    m_control->checkRecorder();
    QCOMPARE(chain.count(), 1);
    QVERIFY(m_log.contains(QStringLiteral("Recorder not running")));
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                 m_control->process()->processId() != first,
                             30000);
    QCOMPARE(m_power, (QStringList{QStringLiteral("off"), QStringLiteral("on")}));
}

// The resume comes due after the play button is enabled: a start made in between keeps its
// recorder, which the resume neither starts again nor commands.
void TestRecorderCrash::resumeAfterAStartChangesNothing()
{
    m_control->setPlay(true);
    QVERIFY(m_control->monitoringIsRunning() && m_control->recorderRunning());
    const qint64 pid = m_control->process()->processId();
    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    m_control->resume();
    QTest::qWait(crashTiming().closeWaitMs + crashTiming().processStartMs);
    QCOMPARE(ended.count(), 0);
    QVERIFY(m_control->recorderRunning());
    QCOMPARE(m_control->process()->processId(), pid);
}

// A recorder that dies right after every start: each restart waits twice as long as the one
// before, up to the longest pause; the user hears of it once, and a stop ends the episode.
void TestRecorderCrash::endingRecorderIsRestartedAfterGrowingPauses()
{
    RecorderControl::Timing t = crashTiming();
    t.restartPauseMaxMs = 800;
    makeControl(t);
    qputenv("VESPERA_REC_DIE_AT", "launch");
    QList<int> pauses;
    connect(m_control.get(), &RecorderControl::errorChainFired, this,
            [&] { pauses << m_control->lastRestartPauseMs(); });
    m_control->setPlay(true);
    QTRY_VERIFY_WITH_TIMEOUT(pauses.size() >= 5, 20000);
    QCOMPARE(pauses.mid(0, 5), QList<int>({200, 400, 800, 800, 800}));
    QCOMPARE(m_failing,
             QStringList{QStringLiteral(
                 "RECORDER keeps ending (exit code 9, crashed) - restarting it with growing pauses")});
    QCOMPARE(m_control->recorderFailure(), QStringLiteral("RECORDER keeps ending (exit code 9, crashed)"));
    // Once it runs again the failure is over; the next stop starts the count anew.
    qunsetenv("VESPERA_REC_DIE_AT");
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning(), 10000);
    m_control->setPlay(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_control->monitoringIsRunning(), 30000);
    QVERIFY(m_control->recorderFailure().isEmpty());
}

QTEST_GUILESS_MAIN(TestRecorderCrash)
#include "test_recorder_crash.moc"
