// The recorder control against the real recorder stand-in process, on a shortened clock.
#include "tests/monitoring/growingrecording.h"

#include "monitoring/recorderconfig.h"
#include "monitoring/recordercontrol.h"
#include "platform/dde/ddechannel.h"
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const QString cfg = QStringLiteral("Configuration");

RecorderControl::Timing shortTiming()
{
    RecorderControl::Timing t;
    t.startingDelayMs = 10;
    t.processStartMs = 1000; // room for a slow machine to bring the recorder up
    t.afterStopMs = 50;
    t.afterConfigMs = 100;
    t.resumeRetryMs = 50;
    t.startCheckMs = 400;
    t.probeIntervalMs = 3600000; // probes are called by the tests
    t.reprobeMs = 200;
    t.restoreWaitMs = 50;
    t.powerOffMs = 100;
    t.powerOnMs = 400;
    t.restartMs = 700;
    t.closeWaitMs = 800;
    return t;
}

// An end long enough to act in, and devices off for a while after it.
RecorderControl::Timing devicesOffTiming()
{
    RecorderControl::Timing t = shortTiming();
    t.restoreWaitMs = 400;
    t.powerOffMs = 50;
    t.powerOnMs = 300;
    t.restartMs = 1500;
    t.devicesBackMs = 3000;
    t.devicesPollMs = 100;
    return t;
}

using Phase = RecorderControl::Phase;

QString outcomeName(RecorderControl::Outcome o)
{
    using O = RecorderControl::Outcome;
    switch (o) {
    case O::Stopping: return QStringLiteral("stopping");
    case O::RestartCalledOff: return QStringLiteral("restart called off");
    case O::NotRunning: return QStringLiteral("not running");
    case O::Starting: return QStringLiteral("starting");
    case O::Started: return QStringLiteral("started");
    case O::AlreadyRunning: return QStringLiteral("already running");
    case O::Refused: return QStringLiteral("refused");
    case O::WaitsForDevices: return QStringLiteral("waits for devices");
    case O::Restarts: return QStringLiteral("restarts");
    case O::PeriodsRefused: return QStringLiteral("periods refused");
    case O::Replaced: return QStringLiteral("replaced");
    case O::DevicesNotBack: return QStringLiteral("devices not back");
    case O::CalledOff: return QStringLiteral("called off");
    }
    return QString();
}

int countLines(const QString &path, const QString &word)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    return QString::fromLatin1(f.readAll()).count(word);
}

} // namespace

class TestRecorderControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startRecordsAndStopEndsCleanly();
    void missingRecorderLeavesNoSnapshot_data();
    void missingRecorderLeavesNoSnapshot();
    void killedRecorderPowerCyclesAndRestarts();
    void noonCheck_data();
    void noonCheck();
    void failedProbeConfirmedBeforeKill();
    void startCheckResendsStart();
    void ignoredCloseRequestEndsHard();
    void recorderReasonIsTold_data();
    void recorderReasonIsTold();
    void hangingRecorderIsRestartedAfterGrowingPauses();
    void startEarlyInPauseIsTheRestart();
    void remoteRestartWaitsForRecorderEnd();
    void resetEndsRecorderWithoutRestoringSnapshots_data();
    void resetEndsRecorderWithoutRestoringSnapshots();
    void powerCycleLetsTheRecorderClose_data();
    void powerCycleLetsTheRecorderClose();
    void withoutMicrophonesNoProcess();
    void resumeAfterRestartOfProgram();
    void resumeRefusedClearsFlag();
    void requestInEveryPhase_data();
    void requestInEveryPhase();
    void stopAtSecondEndTellsNoRestart();
    void remoteRestartIsMeantWithItsPeriods_data();
    void remoteRestartIsMeantWithItsPeriods();
    void startsWaitingForDevicesAreTold_data();
    void startsWaitingForDevicesAreTold();
    void refusedRestartCountsOwnEndsAnew();
    void startTakenOnIsStoredBeforeItIsAnswered_data();
    void startTakenOnIsStoredBeforeItIsAnswered();
    void programEndLetsTheRecorderClose_data();
    void programEndLetsTheRecorderClose();
    void programEndStopsTheStart_data();
    void programEndStopsTheStart();

private:
    void makeControl(const QString &recorderPath, const RecorderControl::Timing &timing = shortTiming());
    void startAndWaitForRecording();
    // A recording that grows for a good while, by a recorder that takes closeMs to end on the
    // close request (0: at once); an end outside a stop gives it closeBoundMs.
    void startLongRecording(int closeMs, QString *recording);
    static constexpr int closeBoundMs = 1000;
    QString channelFolder() const { return drives::localPath(QStringLiteral("C:/Vigil/ch1/")); }
    QString logPath() const { return channelFolder() + QStringLiteral("ch1.LOG"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecorderConfigFiles> m_files;
    std::unique_ptr<RecorderControl> m_control;
    QString m_reason;
    bool m_withoutMicrophones = false;
    bool m_ddeDown = false; // the recorder runs but its DDE server does not answer
    // The UltraSoundGates go and come with the USB power: a start checks them.
    bool m_devicesFollowPower = false;
    // ... and stay away after the power is back until plugged in again (pluggedIn).
    bool m_devicesUnplugged = false;
    bool m_restartAllowed = true;
    QDateTime m_now;
    QStringList m_power;
    QStringList m_log;
    QStringList m_status;
    QStringList m_failing;
    QStringList m_failures; // told to the status bar and the remote log
    QStringList m_sent; // the commands sent to the recorder
    bool m_programEnding = false;
};

void TestRecorderControl::initTestCase()
{
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    qputenv("VESPERA_REC_WRITE_MS", "200");
    qputenv("VESPERA_REC_AUDIO_MS", "40");
}

void TestRecorderControl::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_files = std::make_unique<RecorderConfigFiles>(m_dir->filePath(QStringLiteral("appdata")),
                                                    QStringLiteral(VESPERA_TEST_BIN_DIR));
    m_files->repairRecorderConfigs();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
    m_reason = QStringLiteral("OK");
    m_withoutMicrophones = false;
    m_ddeDown = false;
    m_devicesFollowPower = false;
    m_devicesUnplugged = false;
    m_restartAllowed = true;
    m_now = QDateTime();
    m_power.clear();
    m_log.clear();
    m_status.clear();
    m_failing.clear();
    m_failures.clear();
    m_sent.clear();
    m_programEnding = false;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"));
}

void TestRecorderControl::cleanup()
{
    m_control.reset();
    qputenv("VESPERA_REC_WRITE_MS", "200");
    qunsetenv("VESPERA_REC_CLOSE_MS");
}

void TestRecorderControl::makeControl(const QString &recorderPath, const RecorderControl::Timing &timing)
{
    RecorderControl::Hooks hooks;
    hooks.checkMonitoringStart = [this] { return m_reason; };
    hooks.withoutMicrophonesAllowed = [this] { return m_withoutMicrophones; };
    // The device set of the window: usable while the devices are there.
    hooks.restartAllowed = [this] {
        return m_restartAllowed && (!m_devicesFollowPower || m_reason == QLatin1String("OK"));
    };
    hooks.usbPowerOff = [this] {
        m_power << QStringLiteral("off");
        if (m_devicesFollowPower)
            m_reason = QStringLiteral("No Avisoft UltraSoundGate connected");
    };
    hooks.usbPowerOn = [this] {
        m_power << QStringLiteral("on");
        if (m_devicesFollowPower && !m_devicesUnplugged)
            m_reason = QStringLiteral("OK");
    };
    hooks.writeLog = [this](const QString &l) { m_log << l; };
    hooks.statusMessage = [this](const QString &s) { m_status << s; };
    hooks.sendCommand = [this](const QString &c) {
        m_sent << c;
        return !m_ddeDown && sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), c);
    };
    hooks.now = [this] { return m_now.isValid() ? m_now : QDateTime::currentDateTime(); };
    hooks.activeConfig = [this] { return m_files->mainPath(0); };
    hooks.baseDirectory = [] { return QStringLiteral("C:/Vigil/"); };
    hooks.channel1Name = [] { return QStringLiteral("ch1"); };
    hooks.recorderFailing = [this](const QString &s) { m_failing << s; };
    hooks.tellFailure = [this](const QString &s) { m_failures << s; };
    hooks.programEnding = [this] { return m_programEnding; };
    m_control.reset();
    m_control = std::make_unique<RecorderControl>(m_files.get(), recorderPath, hooks, timing);
}

void TestRecorderControl::startAndWaitForRecording()
{
    m_control->setPlay(true);
    QVERIFY(m_control->monitoringIsRunning());
    QVERIFY(m_control->recorderRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(channelFolder()).entryList({QStringLiteral("*.wav")}).isEmpty(), 30000);
}

void TestRecorderControl::startLongRecording(int closeMs, QString *recording)
{
    RecorderControl::Timing timing = shortTiming();
    timing.programEndCloseMs = closeBoundMs;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), timing);
    qputenv("VESPERA_REC_WRITE_MS", "20000");
    if (closeMs > 0)
        qputenv("VESPERA_REC_CLOSE_MS", QByteArray::number(closeMs));
    startAndWaitForRecording();
    *recording = channelFolder() + QDir(channelFolder()).entryList({QStringLiteral("*.wav")}).first();
    QTRY_VERIFY(QFileInfo(*recording).size() > 44);
}

void TestRecorderControl::startRecordsAndStopEndsCleanly()
{
    QSignalSpy completed(m_control.get(), &RecorderControl::startCompleted);
    QSignalSpy flag(m_control.get(), &RecorderControl::monitoringFlagChanged);
    startAndWaitForRecording();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(flag.first().first().toBool(), true);
    QVERIFY(QFile::exists(m_files->tempPath(0)));
    QCOMPARE(m_control->runningRecorderConfig(), m_files->mainPath(0));
    QVERIFY(m_control->monitoringStartDateTime().isValid());
    QCOMPARE(countLines(logPath(), QStringLiteral("Monitoring_started")), 1);
    // The start check finds the recorder's start line and confirms.
    QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct0")));
    // A recording grows before it is done.
    const QStringList wavs = QDir(channelFolder()).entryList({QStringLiteral("Vigil_*.wav")});
    QVERIFY(!wavs.isEmpty());

    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    m_control->setPlay(false);
    QVERIFY(m_control->recorderStopping());
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toInt(), 0);
    QVERIFY(!m_control->monitoringIsRunning());
    QVERIFY(!m_control->recorderStopping());
    QCOMPARE(m_control->process()->exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFile::exists(m_files->tempPath(0)));
    QCOMPARE(countLines(logPath(), QStringLiteral("Monitoring_stopped")), 1);
    const QString conditions = drives::localPath(QStringLiteral("C:/Vigil/conditionlog.txt"));
    QCOMPARE(countLines(conditions, QStringLiteral("Conditions log")), 1);
    QCOMPARE(countLines(conditions, QStringLiteral("\tmonitoring started\n")), 1);
    QCOMPARE(countLines(conditions, QStringLiteral("\tmonitoring stopped\n")), 1);
    QVERIFY(m_status.contains(QStringLiteral("Monitoring stopped")));
    QVERIFY(m_power.isEmpty());
    // With no recorder left, the DDE service is gone.
    QVERIFY(
        !sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
}

void TestRecorderControl::missingRecorderLeavesNoSnapshot_data()
{
    QTest::addColumn<bool>("resume");
    QTest::newRow("start asked for") << false;
    QTest::newRow("resume") << true;
}

// The box waits for a person: by the time it shows, nothing is meant to run any more (a program
// started meanwhile does not resume), and the requester that was answered first knows why.
void TestRecorderControl::missingRecorderLeavesNoSnapshot()
{
    QFETCH(bool, resume);
    makeControl(m_dir->filePath(QStringLiteral("nowhere/rec_usgh.exe")));
    QList<bool> stored;
    const auto store = [&] { stored << m_control->monitoringMeant(); };
    connect(m_control.get(), &RecorderControl::monitoringFlagChanged, this, store);
    connect(m_control.get(), &RecorderControl::monitoringMeantChanged, this, store);
    QList<RecorderControl::Result> told;
    QList<bool> storedAtTheBox;
    int toldAtTheBox = -1;
    QStringList failuresAtTheBox;
    connect(m_control.get(), &RecorderControl::recorderNotFound, this, [&] {
        storedAtTheBox = stored;
        toldAtTheBox = told.size();
        failuresAtTheBox = m_failures;
    });
    if (resume) {
        m_control->setMonitoringIsRunning(true);
        m_control->resume();
    } else {
        RecorderControl::StartRequest r;
        r.answerFirst = true;
        r.told = [&](const RecorderControl::Result &result) { told << result; };
        QCOMPARE(outcomeName(m_control->requestStart(r).outcome), QStringLiteral("started"));
        QCOMPARE(stored, QList<bool>{true});
    }
    QTRY_VERIFY(toldAtTheBox >= 0);
    QVERIFY(!storedAtTheBox.isEmpty());
    QCOMPARE(storedAtTheBox.last(), false);
    QVERIFY(!m_control->monitoringIsRunning());
    QVERIFY(!m_control->monitoringMeant());
    QVERIFY(!QFile::exists(m_files->tempPath(0)));
    if (!resume) {
        QCOMPARE(toldAtTheBox, 1);
        QCOMPARE(outcomeName(told.first().outcome), QStringLiteral("refused"));
        QCOMPARE(told.first().reason, QStringLiteral("Recorder Software not found"));
        // Its requester tells it, once.
        QCOMPARE(m_failures, QStringList());
    } else {
        // No requester: the remote log and the status bar tell it.
        QCOMPARE(failuresAtTheBox,
                 QStringList{QStringLiteral("Monitoring cannot be started - Recorder Software not found")});
    }
    QCOMPARE(m_failures.size(), resume ? 1 : 0);
}

void TestRecorderControl::killedRecorderPowerCyclesAndRestarts()
{
    startAndWaitForRecording();
    // A writer changes the configuration while the recorder runs; the crash brings back the
    // configuration monitoring started with.
    writeIniString({m_files->mainPath(0)}, cfg, QStringLiteral("name0"), QStringLiteral("changed"));
    const qint64 firstPid = m_control->process()->processId();
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    ::kill(static_cast<pid_t>(firstPid), SIGKILL);

    QTRY_COMPARE(chain.count(), 1);
    QVERIFY(m_control->usgReinitialising() || m_control->monitoringIsRunning());
    // The pause is monitoring that waits: what is persisted says so.
    QTRY_VERIFY_WITH_TIMEOUT(m_control->restartPending(), 30000);
    QVERIFY(!m_control->monitoringIsRunning());
    QVERIFY(m_control->monitoringMeant());
    QTRY_COMPARE_WITH_TIMEOUT(m_power, (QStringList{QStringLiteral("off"), QStringLiteral("on")}), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning(), 30000);
    QVERIFY(m_control->process()->processId() != firstPid);
    QVERIFY(!m_control->usgReinitialising());
    QCOMPARE(readIniString(m_files->mainPath(0), cfg, QStringLiteral("name0"), QString()),
             QStringLiteral("ch1"));
    QVERIFY(m_status.contains(QStringLiteral("Restart Monitoring due to detected RECORDER error")));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(logPath(), QStringLiteral("Monitoring_started")), 2, 30000);
}

void TestRecorderControl::noonCheck_data()
{
    QTest::addColumn<int>("lastOffset");
    QTest::addColumn<QString>("garbled");
    QTest::addColumn<bool>("fires");
    QTest::newRow("four events within 9 s") << 9 << QString() << true;
    QTest::newRow("four events within 10 s") << 10 << QString() << false;
    QTest::newRow("unreadable stamp") << 9 << QStringLiteral("12:0x:03") << false;
}

void TestRecorderControl::noonCheck()
{
    QFETCH(int, lastOffset);
    QFETCH(QString, garbled);
    QFETCH(bool, fires);
    startAndWaitForRecording();
    QFile log(logPath());
    QVERIFY(log.open(QIODevice::Append | QIODevice::Text));
    // Well after the recorder's own start line, whatever the time of day the test runs at.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime base = now.addSecs(3600 - now.time().second());
    const int offsets[4] = {0, 3, 6, lastOffset};
    for (int i = 0; i < 4; ++i) {
        QString time = base.addSecs(offsets[i]).toString(QStringLiteral("hh:mm:ss"));
        if (i == 1 && !garbled.isEmpty())
            time = garbled;
        log.write(
            QStringLiteral("%1\t%2\t%3\n")
                .arg(base.toString(QStringLiteral("yyyy-MM-dd")), time,
                     i % 2 ? QStringLiteral("Monitoring_stopped") : QStringLiteral("Monitoring_started"))
                .toLatin1());
    }
    log.close();

    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    m_now = QDateTime(QDate::currentDate(), QTime(12, 12, 50));
    m_control->checkRecorder(); // not yet noon-check time
    QCOMPARE(chain.count(), 0);
    m_now = QDateTime(QDate::currentDate(), QTime(12, 13, 5));
    m_control->checkRecorder();
    QCOMPARE(chain.count(), fires ? 1 : 0);
    QVERIFY(m_log.contains(QStringLiteral("Check for recorder errors at midday")));
    if (fires) {
        QVERIFY(m_log.contains(QStringLiteral("Recorder Start-Stop-Error")));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_control->monitoringIsRunning() && m_control->recorderRunning() && m_power.size() == 2, 5000);
        QVERIFY(!m_control->usgReinitialising());
    } else {
        QVERIFY(m_control->recorderRunning());
    }
    // Once a day: the lock holds for the rest of the minute.
    m_control->checkRecorder();
    QCOMPARE(m_log.count(QStringLiteral("Check for recorder errors at midday")), 1);
}

void TestRecorderControl::failedProbeConfirmedBeforeKill()
{
    startAndWaitForRecording();
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    // One failed probe, answered again in time: nothing is killed.
    m_ddeDown = true;
    m_control->checkRecorder();
    m_ddeDown = false;
    QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder Error")));
    QCOMPARE(chain.count(), 0);
    const qint64 pid = m_control->process()->processId();
    // The recorder stays silent: the re-probe fails too and the chain fires.
    m_ddeDown = true;
    m_control->checkRecorder();
    QCOMPARE(chain.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(chain.count(), 1, 30000);
    m_ddeDown = false;
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                 m_control->process()->processId() != pid,
                             30000);
}

void TestRecorderControl::startCheckResendsStart()
{
    startAndWaitForRecording();
    QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct0")));
    // The recorder stops recording and its log is lost: the check resends "start".
    QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("stop ")));
    QVERIFY(QFile::remove(logPath()));
    m_control->checkForRecorderStartError();
    QVERIFY(m_log.contains(QStringLiteral("Recorder start check: startDateTime is invalid")));
    QVERIFY(
        m_log.contains(QStringLiteral("Recorder start check: Recorder Start Error detected - do restart 1")));
    QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct1")));
    QCOMPARE(m_control->startCheckCount(), 0);
    QCOMPARE(countLines(logPath(), QStringLiteral("Monitoring_started")), 1);
}

void TestRecorderControl::ignoredCloseRequestEndsHard()
{
    // A recorder that ignores the close request and has no DDE service.
    const QString fake = m_dir->filePath(QStringLiteral("stubborn/rec_usgh.exe"));
    QDir().mkpath(QFileInfo(fake).path());
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ntrap '' TERM\nexec sleep 60\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    makeControl(fake);

    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    m_control->setPlay(true);
    // "stop " found no server: the close request goes out, is ignored, and the recorder is ended.
    QVERIFY(m_control->recorderRunning());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QVERIFY(m_log.contains(QStringLiteral("Recorder did not end on the close request - ending it")));
    // It took no command and had to be ended: a failed recorder, which the error chain replaces.
    QCOMPARE(chain.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_control->restartPending(), 30000);
    QVERIFY(!m_control->startUnderWay());
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 2 && m_control->restartPending(), 10000);
    // Ended by the control, not by a crash of its own: told with its true cause.
    QCOMPARE(m_failing, QStringList{QStringLiteral(
                            "RECORDER keeps ending (did not answer) - restarting it with growing pauses")});
    QCOMPARE(m_control->lastRestartPauseMs(), 2 * shortTiming().restartMs);
    // The start's own close request is no end after the bound of an end outside a stop.
    QCOMPARE(m_failures, QStringList());
    // A stop in the pause before the next restart ends it: nothing is started any more, and the
    // UltraSoundGates get their power back.
    m_control->setPlay(false);
    QVERIFY(!m_control->restartPending());
    QVERIFY(!m_control->usgReinitialising());
    QTRY_COMPARE_WITH_TIMEOUT(m_power,
                              (QStringList{QStringLiteral("off"), QStringLiteral("on"), QStringLiteral("off"),
                                           QStringLiteral("on")}),
                              30000);
    QTest::qWait(3 * shortTiming().restartMs);
    QVERIFY(!m_control->recorderRunning());
    QVERIFY(!m_control->monitoringIsRunning());
    QVERIFY(!m_control->monitoringMeant());
    QCOMPARE(ended.count(), 2);
}

void TestRecorderControl::recorderReasonIsTold_data()
{
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QString>("told");
    // The real stand-in, whose socket folder belongs to another user.
    QTest::addColumn<bool>("foreignSocketFolder");
    const QString keeps =
        QStringLiteral("RECORDER keeps ending (exit code 2: %1) - restarting it with growing pauses");
    QTest::newRow("last line") << QByteArray("starting\nrec_usgh: DDE service RECORDER/main not offered\n\n")
                               << keeps.arg(
                                      QStringLiteral("\"rec_usgh: DDE service RECORDER/main not offered\""))
                               << false;
    QTest::newRow("quotes and tabs kept in one line")
        << QByteArray("no \"service\"\there\n") << keeps.arg(QStringLiteral("\"no \\\"service\\\" here\""))
        << false;
    QTest::newRow("not UTF-8") << QByteArray("bad \xff\xfe byte\n")
                               << keeps.arg(QStringLiteral("(its message is not UTF-8 text)")) << false;
    QTest::newRow("silent") << QByteArray()
                            << QStringLiteral(
                                   "RECORDER keeps ending (exit code 2) - restarting it with growing pauses")
                            << false;
    // Longer than what is kept of the output: cut between characters, counted whole.
    const QString accents(200, QChar(0xe9));
    QTest::newRow("long UTF-8 line") << QByteArray("earlier\n") + QString(3000, QChar(0xe9)).toUtf8() +
                                            QByteArray("  \n")
                                     << keeps.arg(QLatin1Char('"') + accents +
                                                  QStringLiteral("\" [cut, 3000 characters in all]"))
                                     << false;
    QTest::newRow("1 MB line") << QByteArray(1 << 20, 'x')
                               << keeps.arg(QLatin1Char('"') + QString(200, QLatin1Char('x')) +
                                            QStringLiteral("\" [cut, 1048576 characters in all]"))
                               << false;
    QTest::newRow("long line of invalid bytes")
        << QByteArray("fine\n") + QByteArray(1 << 20, '\xff')
        << keeps.arg(QStringLiteral("(its message is not UTF-8 text)")) << false;
    QTest::newRow("valid head, invalid tail")
        << QByteArray(8000, 'y') + QByteArray("\xc3")
        << keeps.arg(QStringLiteral("(its message is not UTF-8 text)")) << false;
    QTest::newRow("socket folder of another user") << QByteArray() << QString() << true;
}

// A recorder that cannot run says why on its error output and ends: its reason reaches the user
// with the failure, cleaned of what could forge a line.
void TestRecorderControl::recorderReasonIsTold()
{
    QFETCH(QByteArray, errorOutput);
    QFETCH(QString, told);
    QFETCH(bool, foreignSocketFolder);
    if (foreignSocketFolder) {
        const QString folder =
            QFileInfo(DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main")))
                .absolutePath();
        if (::getuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray native = QFile::encodeName(folder);
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        const auto giveBack =
            qScopeGuard([&] { QCOMPARE(::chown(native.constData(), ::getuid(), ::getgid()), 0); });
        m_control->setPlay(true);
        QTRY_VERIFY_WITH_TIMEOUT(!m_failing.isEmpty(), 15000);
        // The stand-in's own words: why it cannot offer its service.
        QCOMPARE(m_failing.size(), 1);
        QVERIFY2(
            m_failing.first().startsWith(QStringLiteral("RECORDER keeps ending (exit code 2: \"rec_usgh: "
                                                        "DDE service RECORDER/main not offered: ")),
            qPrintable(m_failing.first()));
        QVERIFY2(m_failing.first().contains(QStringLiteral("belongs to user 65534")),
                 qPrintable(m_failing.first()));
        QTRY_VERIFY_WITH_TIMEOUT(m_control->restartPending(), 30000);
        m_control->setPlay(false);
        return;
    }
    const QString fake = m_dir->filePath(QStringLiteral("failing/rec_usgh.exe"));
    QDir().mkpath(QFileInfo(fake).path());
    QFile words(m_dir->filePath(QStringLiteral("failing/words")));
    QVERIFY(words.open(QIODevice::WriteOnly));
    words.write(errorOutput);
    words.close();
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat \"$(dirname \"$0\")/words\" >&2\nexit 2\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    makeControl(fake);

    m_control->setPlay(true);
    QTRY_VERIFY_WITH_TIMEOUT(!m_failing.isEmpty(), 15000);
    QCOMPARE(m_failing, QStringList{told});
    QVERIFY(m_control->recorderFailure() + QStringLiteral(" - restarting it with growing pauses") == told);
    QTRY_VERIFY_WITH_TIMEOUT(m_control->restartPending(), 30000);
    m_control->setPlay(false);
}

// A recorder that takes its commands and then answers nothing, twice: the probe ends it, and
// its restarts wait as long as those of a recorder that ends on its own, told once.
void TestRecorderControl::hangingRecorderIsRestartedAfterGrowingPauses()
{
    QSignalSpy chain(m_control.get(), &RecorderControl::errorChainFired);
    QList<int> pauses;
    connect(m_control.get(), &RecorderControl::errorChainFired, this,
            [&] { pauses << m_control->lastRestartPauseMs(); });
    startAndWaitForRecording();
    for (int round = 1; round <= 2; ++round) {
        const qint64 pid = m_control->process()->processId();
        m_ddeDown = true;
        m_control->checkRecorder();
        QTRY_COMPARE_WITH_TIMEOUT(chain.count(), round, 30000);
        m_ddeDown = false;
        QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                     !m_control->starting() && m_control->process()->processId() != pid,
                                 10000);
    }
    QCOMPARE(pauses, (QList<int>{shortTiming().restartMs, 2 * shortTiming().restartMs}));
    QCOMPARE(m_failing, QStringList{QStringLiteral(
                            "RECORDER keeps ending (did not answer) - restarting it with growing pauses")});
}

// A start asked for while the error chain has the UltraSoundGates switched off: not refused for
// the missing devices, but the restart itself, as soon as they are back.
void TestRecorderControl::startEarlyInPauseIsTheRestart()
{
    startAndWaitForRecording();
    const qint64 first = m_control->process()->processId();
    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    ::kill(static_cast<pid_t>(first), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(m_power == QStringList{QStringLiteral("off")}, 30000);
    m_reason = QStringLiteral("No Avisoft UltraSoundGate connected");
    QVERIFY(m_control->restartPending());
    m_status.clear();
    m_control->setPlay(true);
    QVERIFY2(!m_status.join(QLatin1Char('|')).contains(QStringLiteral("cannot be started")),
             qPrintable(m_status.join(QLatin1Char('|'))));
    QVERIFY2(m_status.last().startsWith(QStringLiteral("Monitoring will be restarted in ")),
             qPrintable(m_status.join(QLatin1Char('|'))));
    QVERIFY(m_control->restartPending());
    QVERIFY(m_control->monitoringMeant());
    QTRY_VERIFY_WITH_TIMEOUT(m_power.size() == 2, 30000);
    m_reason = QStringLiteral("OK");
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                 m_control->process()->processId() != first,
                             30000);
    QCOMPARE(ended.count(), 1);
}

void TestRecorderControl::remoteRestartWaitsForRecorderEnd()
{
    startAndWaitForRecording();
    const qint64 firstPid = m_control->process()->processId();
    m_control->setPlay(false);
    QVERIFY(m_control->monitoringIsRunning()); // the recorder has not ended yet
    m_control->startWhenStopped();
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                 m_control->process()->processId() != firstPid,
                             30000);
    QVERIFY(m_power.isEmpty());
}

void TestRecorderControl::resetEndsRecorderWithoutRestoringSnapshots_data()
{
    // How long the recorder takes to end on the close request.
    QTest::addColumn<int>("closeMs");
    QTest::newRow("closes") << 0;
    QTest::newRow("takes longer than the bound") << 5000;
}

// The reset asks the recorder to close, as a stop does, so that the recording under way is
// finished; one that takes too long is ended hard after the bound. Its end brings no snapshot
// back over the fresh defaults and restarts nothing.
void TestRecorderControl::resetEndsRecorderWithoutRestoringSnapshots()
{
    QFETCH(int, closeMs);
    QString recording;
    startLongRecording(closeMs, &recording);
    if (QTest::currentTestFailed())
        return;

    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    QElapsedTimer took;
    took.start();
    m_control->endRecorderForReset();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!m_control->recorderRunning());
    if (closeMs > 0)
        QVERIFY(took.elapsed() >= closeBoundMs);
    QCOMPARE(m_control->process()->exitStatus(), closeMs > 0 ? QProcess::CrashExit : QProcess::NormalExit);
    m_files->resetRecorderConfigsToDefaults();
    writeIniString(m_files->allFiles(), cfg, QStringLiteral("name0"), QStringLiteral("fresh"));
    QTest::qWait(shortTiming().restartMs + 300);
    QCOMPARE(readIniString(m_files->mainPath(0), cfg, QStringLiteral("name0"), QString()),
             QStringLiteral("fresh"));
    QVERIFY(m_power.isEmpty());
    QVERIFY(!m_control->monitoringIsRunning());

    QCOMPARE(headerDataSize(recording), closeMs > 0 ? 0 : QFileInfo(recording).size() - 44);
    const QStringList endedHard{QStringLiteral("Recorder did not close within 1 s - ending it")};
    QCOMPARE(m_failures, closeMs > 0 ? endedHard : QStringList());
}

void TestRecorderControl::powerCycleLetsTheRecorderClose_data()
{
    resetEndsRecorderWithoutRestoringSnapshots_data();
}

// A device change's power cycle asks the recorder to close, so that the recording under way is
// finished, and ends one that takes too long after the bound; monitoring restarts as planned.
void TestRecorderControl::powerCycleLetsTheRecorderClose()
{
    QFETCH(int, closeMs);
    QString recording;
    startLongRecording(closeMs, &recording);
    if (QTest::currentTestFailed())
        return;
    const qint64 first = m_control->process()->processId();

    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    QElapsedTimer took;
    took.start();
    const int restartMs = closeBoundMs + 3000;
    m_control->beginPowerCycle(restartMs);
    m_control->endRecorderForPowerCycle();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, restartMs);
    if (closeMs > 0)
        QVERIFY(took.elapsed() >= closeBoundMs);
    QCOMPARE(m_control->process()->exitStatus(), closeMs > 0 ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(headerDataSize(recording), closeMs > 0 ? 0 : QFileInfo(recording).size() - 44);
    QTRY_VERIFY_WITH_TIMEOUT(m_control->monitoringIsRunning() && m_control->recorderRunning() &&
                                 m_control->process()->processId() != first,
                             restartMs + 10000);
    const QStringList endedHard{QStringLiteral("Recorder did not close within 1 s - ending it")};
    QCOMPARE(m_failures, closeMs > 0 ? endedHard : QStringList());
}

void TestRecorderControl::withoutMicrophonesNoProcess()
{
    m_reason = QStringLiteral("No Avisoft UltraSoundGate connected");
    m_control->setPlay(true);
    QCOMPARE(m_status.last(),
             QStringLiteral("Monitoring cannot be started - No Avisoft UltraSoundGate connected"));
    QVERIFY(!m_control->monitoringIsRunning());

    m_withoutMicrophones = true;
    QSignalSpy commanded(m_control.get(), &RecorderControl::recorderCommanded);
    m_control->setPlay(true);
    QVERIFY(m_control->monitoringIsRunning());
    QVERIFY(!m_control->recorderRunning());
    QCOMPARE(commanded.count(), 0);
    QVERIFY(!QFile::exists(m_files->tempPath(0)));
    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    m_control->setPlay(false);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!m_control->monitoringIsRunning());
}

void TestRecorderControl::resumeAfterRestartOfProgram()
{
    // The program ended while monitoring ran: the persisted flag brings it back.
    m_control->setMonitoringIsRunning(true);
    QSignalSpy flag(m_control.get(), &RecorderControl::monitoringFlagChanged);
    QSignalSpy resumed(m_control.get(), &RecorderControl::resumeCompleted);
    m_control->resume();
    QCOMPARE(resumed.count(), 1);
    QCOMPARE(flag.count(), 0);
    QVERIFY(m_control->recorderRunning());
    QVERIFY(QFile::exists(m_files->tempPath(0)));
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(channelFolder()).entryList({QStringLiteral("*.wav")}).isEmpty(), 30000);
    QTRY_VERIFY(m_log.contains(QStringLiteral("Recorder start check: Recorder Started Correct0")));
}

void TestRecorderControl::resumeRefusedClearsFlag()
{
    m_reason = QStringLiteral("Invalid Calibration");
    m_control->setMonitoringIsRunning(true);
    QSignalSpy flag(m_control.get(), &RecorderControl::monitoringFlagChanged);
    QSignalSpy refused(m_control.get(), &RecorderControl::resumeRefused);
    m_control->resume();
    QCOMPARE(refused.count(), 1);
    QCOMPARE(flag.count(), 1);
    QCOMPARE(flag.first().first().toBool(), false);
    QVERIFY(!m_control->monitoringIsRunning());
    QVERIFY(!m_control->recorderRunning());
    QCOMPARE(m_status.last(), QStringLiteral("Monitoring cannot be started - Invalid Calibration"));
}

namespace {

// Phases the table reaches in more than one way.
constexpr int endingAtLaunch = 100;  // the recorder ended at its launch, before the start counted
constexpr int devicesBackLate = 101; // devices off, and plugged in again past the power cycle
constexpr int devicesNeverBack = 102; // devices off, and never plugged in again

QString setupName(int p)
{
    if (p == endingAtLaunch)
        return QStringLiteral("ending at launch");
    if (p == devicesBackLate)
        return QStringLiteral("devices off, back late");
    if (p == devicesNeverBack)
        return QStringLiteral("devices off, never back");
    return RecorderControl::phaseName(Phase(p));
}

} // namespace

void TestRecorderControl::requestInEveryPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("request");
    // The road of a start or stop: the play button, or a remote request with periods of its own.
    // Both go through the same call of the control.
    QTest::addColumn<QString>("road");
    // The phase right after the request (for an end: the one it passes through), and the one
    // monitoring comes to rest in.
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("settled");
    // A status text told after the request (empty: none is asked for).
    QTest::addColumn<QString>("told");
    // What a query answers: a device change restarts, a restarted program resumes.
    QTest::addColumn<bool>("answer");
    // The outcome a start or stop returns; for a remote start also what it is told later.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("toldLater");

    const auto row = [](int p, const char *request, const char *road, Phase now, Phase settled,
                        const QString &told = QString(), bool answer = false, const QString &outcome = QString(),
                        const QString &later = QString()) {
        QTest::addRow("%s, %s%s%s", qPrintable(setupName(p)), request, *road ? " by " : "", road)
            << p << QString::fromLatin1(request) << QString::fromLatin1(road) << int(now) << int(settled) << told
            << answer << outcome << later;
    };
    // A start or stop: the same outcome by every road.
    const auto roads = [&row](int p, const char *request, Phase now, Phase settled, const QString &told,
                              const QString &outcome, const QString &later = QString()) {
        row(p, request, "button", now, settled, told, false, outcome);
        row(p, request, "remote", now, settled, told, false, outcome, later);
    };
    const QString started = QStringLiteral("Monitoring started");
    const QString stopped = QStringLiteral("Monitoring stopped");
    const QString restart = QStringLiteral("Restart Monitoring due to detected RECORDER error");
    const QString waits = QStringLiteral("Monitoring will be started in ");
    const QString pauseWaits = QStringLiteral("Monitoring will be restarted in ");
    const QString cannot = QStringLiteral("Monitoring cannot be started - No Avisoft UltraSoundGate connected");
    const int stoppedP = int(Phase::Stopped), startingP = int(Phase::Starting), runningP = int(Phase::Running),
              stoppingP = int(Phase::Stopping), endingP = int(Phase::Ending), pauseP = int(Phase::RestartPause),
              offP = int(Phase::DevicesOff), remoteP = int(Phase::RemoteRestart);

    roads(stoppedP, "stop", Phase::Stopped, Phase::Stopped, QString(), "not running");
    roads(stoppedP, "start", Phase::Running, Phase::Running, started, "started");
    row(stoppedP, "device change", "", Phase::Stopped, Phase::Stopped);
    row(stoppedP, "program restart", "", Phase::Stopped, Phase::Stopped);

    // A start takes no stop and no second start until it has ended.
    roads(startingP, "stop", Phase::Starting, Phase::Running, started, "starting");
    roads(startingP, "start", Phase::Starting, Phase::Running, started, "starting");
    row(startingP, "recorder end", "", Phase::Ending, Phase::Running, restart);
    row(startingP, "device change", "", Phase::Starting, Phase::Running);
    // A start taken on is kept from its first moment: a restarted program resumes it.
    row(startingP, "program restart", "", Phase::Starting, Phase::Running, QString(), true);

    roads(runningP, "stop", Phase::Stopping, Phase::Stopped, stopped, "stopping");
    // A start with periods of its own restarts monitoring with them; the button's has none.
    row(runningP, "start", "button", Phase::Running, Phase::Running, QString(), false, "already running");
    row(runningP, "start", "remote", Phase::Stopping, Phase::Running, started, false, "restarts");
    row(runningP, "recorder end", "", Phase::Ending, Phase::Running, restart);
    row(runningP, "device change", "", Phase::Running, Phase::Running, QString(), true);
    row(runningP, "program restart", "", Phase::Running, Phase::Running, QString(), true);

    roads(stoppingP, "stop", Phase::Stopping, Phase::Stopped, stopped, "stopping");
    // A start follows once the recorder has ended.
    roads(stoppingP, "start", Phase::Stopping, Phase::Running, started, "started");
    row(stoppingP, "device change", "", Phase::Stopping, Phase::Stopped);
    row(stoppingP, "program restart", "", Phase::Stopping, Phase::Stopped);

    // The recorder has ended into the error chain, and its end is still being handled.
    roads(endingP, "stop", Phase::Stopping, Phase::Stopped, stopped, "restart called off");
    roads(endingP, "start", Phase::Ending, Phase::Running, pauseWaits, "waits for devices");
    row(endingP, "device change", "", Phase::Ending, Phase::Running);
    row(endingP, "program restart", "", Phase::Ending, Phase::Running, QString(), true);

    // ... when it ended at its launch, before the start had counted as running.
    roads(endingAtLaunch, "stop", Phase::Stopping, Phase::Stopped, stopped, "restart called off");
    roads(endingAtLaunch, "start", Phase::Ending, Phase::Running, pauseWaits, "waits for devices");
    row(endingAtLaunch, "device change", "", Phase::Ending, Phase::Running);
    row(endingAtLaunch, "program restart", "", Phase::Ending, Phase::Running, QString(), true);

    roads(pauseP, "stop", Phase::DevicesOff, Phase::Stopped, stopped, "restart called off");
    roads(pauseP, "start", Phase::RestartPause, Phase::Running, pauseWaits, "waits for devices");
    row(pauseP, "device change", "", Phase::RestartPause, Phase::Running);
    row(pauseP, "program restart", "", Phase::RestartPause, Phase::Running, QString(), true);

    // Stopped during an end, while the error chain's power cycle still has the devices off.
    roads(offP, "stop", Phase::DevicesOff, Phase::Stopped, QString(), "not running");
    roads(offP, "start", Phase::RestartPause, Phase::Running, waits, "waits for devices");
    row(offP, "device change", "", Phase::DevicesOff, Phase::Stopped);
    row(offP, "program restart", "", Phase::DevicesOff, Phase::Stopped);
    // The devices come back after the power cycle: the start waits for them; they never come
    // back: the requester is told.
    roads(devicesBackLate, "start", Phase::RestartPause, Phase::Running, waits, "waits for devices");
    roads(devicesNeverBack, "start", Phase::RestartPause, Phase::Stopped, cannot, "waits for devices",
          "devices not back");

    // Stopped for a remote start with periods, which follows after its delay: a stop calls it
    // off, a later start takes its place.
    roads(remoteP, "stop", Phase::Stopped, Phase::Stopped, stopped, "restart called off");
    roads(remoteP, "start", Phase::Running, Phase::Running, started, "started");
    row(remoteP, "device change", "", Phase::RemoteRestart, Phase::Running);
    row(remoteP, "program restart", "", Phase::RemoteRestart, Phase::Running, QString(), true);
}

// Every request by every road in every phase: where it leaves monitoring, where monitoring comes
// to rest, what is told and what the request's outcome is; nothing runs or is meant to run
// behind a stop. The UltraSoundGates follow the USB power, and a start checks them.
void TestRecorderControl::requestInEveryPhase()
{
    QFETCH(int, phase);
    QFETCH(QString, request);
    QFETCH(QString, road);
    QFETCH(int, now);
    QFETCH(int, settled);
    QFETCH(QString, told);
    QFETCH(bool, answer);
    QFETCH(QString, outcome);
    QFETCH(QString, toldLater);
    const RecorderControl::Timing timing = devicesOffTiming();
    m_devicesFollowPower = true;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), timing);
    const auto alive = qScopeGuard([] { qunsetenv("VESPERA_REC_DIE_AT"); });
    const auto name = [](int p) { return RecorderControl::phaseName(Phase(p)); };
    const auto recording = [this] { return m_control->phase() == Phase::Running && !m_control->starting(); };
    const bool devicesLate = phase == devicesBackLate || phase == devicesNeverBack;
    const int base = phase == endingAtLaunch ? int(Phase::Ending) : devicesLate ? int(Phase::DevicesOff) : phase;

    // A remote request's periods, and what it is told later.
    int periodsWritten = 0;
    QStringList toldToRemote;
    QStringList toldToFirst;
    const auto remoteStart = [&](QStringList *toldTo, int delayMs) {
        RecorderControl::StartRequest r;
        r.periods = [&periodsWritten] {
            ++periodsWritten;
            return QString();
        };
        r.restartDelayMs = delayMs;
        r.told = [toldTo](const RecorderControl::Result &later) { *toldTo << outcomeName(later.outcome); };
        return m_control->requestStart(r);
    };

    bool done = false;
    int atRequest = -1;
    int after = -1;
    bool answered = false;
    int toldFrom = 0;
    QString result;
    const auto act = [&] {
        atRequest = int(m_control->phase());
        toldFrom = m_status.size();
        if (devicesLate) {
            // Unplugged: the end of the power cycle does not bring them back.
            m_devicesUnplugged = true;
            m_reason = QStringLiteral("No Avisoft UltraSoundGate connected");
            if (phase == devicesBackLate)
                QTimer::singleShot(timing.restartMs + 800, this, [this] {
                    m_devicesUnplugged = false;
                    m_reason = QStringLiteral("OK");
                });
        }
        if (request == QLatin1String("stop")) {
            // The button's slot returns nothing: it is the same call without a requester.
            if (road == QLatin1String("button"))
                m_control->setPlay(false);
            else
                result = outcomeName(m_control->requestStop().outcome);
        } else if (request == QLatin1String("start")) {
            if (road == QLatin1String("button"))
                result = outcomeName(m_control->requestStart({}).outcome);
            else
                result = outcomeName(remoteStart(&toldToRemote, 800).outcome);
        } else if (request == QLatin1String("recorder end")) {
            ::kill(pid_t(m_control->process()->processId()), SIGKILL);
        } else if (request == QLatin1String("device change")) {
            answered = m_control->deviceChangeRestarts();
        } else if (request == QLatin1String("program restart")) {
            answered = m_control->monitoringMeant();
        }
        after = int(m_control->phase());
        done = true;
    };
    // An end passes through its phase while its configuration is restored.
    int atEnd = -1;
    connect(m_control.get(), &RecorderControl::monitoringEnding, this, [&] {
        atEnd = int(m_control->phase());
        QTimer::singleShot(100, this, [&] {
            if (Phase(base) == Phase::Ending && !done) {
                // A restart from here on records.
                qunsetenv("VESPERA_REC_DIE_AT");
                act();
            } else if (Phase(base) == Phase::DevicesOff && !done && atRequest < 0) {
                m_control->setPlay(false);
            }
        });
    });

    const Phase p = Phase(base);
    if (p == Phase::Starting) {
        // Inside the start's wait for the recorder program.
        QTimer::singleShot(300, this, act);
        m_control->setPlay(true);
    } else if (phase == endingAtLaunch) {
        qputenv("VESPERA_REC_DIE_AT", "launch");
        m_control->setPlay(true);
    } else if (p != Phase::Stopped) {
        m_control->setPlay(true);
        QTRY_VERIFY_WITH_TIMEOUT(recording(), 30000);
        if (p == Phase::Stopping)
            m_control->setPlay(false);
        else if (p == Phase::RemoteRestart)
            QCOMPARE(outcomeName(remoteStart(&toldToFirst, 1500).outcome), QStringLiteral("restarts"));
        else if (p != Phase::Running)
            ::kill(pid_t(m_control->process()->processId()), SIGKILL);
        if (p == Phase::RestartPause || p == Phase::DevicesOff || p == Phase::RemoteRestart)
            QTRY_COMPARE_WITH_TIMEOUT(name(int(m_control->phase())), name(base), 30000);
    }
    if (p != Phase::Starting && p != Phase::Ending)
        act();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(name(atRequest), name(base));
    if (request == QLatin1String("recorder end")) {
        QTRY_VERIFY_WITH_TIMEOUT(atEnd >= 0, 30000);
        QCOMPARE(name(atEnd), name(now));
    } else {
        QCOMPARE(name(after), name(now));
    }
    if (request == QLatin1String("device change") || request == QLatin1String("program restart"))
        QCOMPARE(answered, answer);
    if (!outcome.isEmpty() && !(request == QLatin1String("stop") && road == QLatin1String("button")))
        QCOMPARE(result, outcome);

    // At rest, and still there well past the pause of this clock and the devices' wait.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_control->phase() == Phase(settled) && (Phase(settled) != Phase::Running || recording()), 15000);
    QTest::qWait(timing.restartMs + 500);
    QCOMPARE(name(int(m_control->phase())), name(settled));
    QCOMPARE(m_control->recorderRunning(), Phase(settled) == Phase::Running);
    QCOMPARE(m_control->monitoringMeant(), Phase(settled) == Phase::Running);
    const QStringList shown = m_status.mid(toldFrom);
    if (!told.isEmpty())
        QVERIFY2(!shown.filter(told).isEmpty(), qPrintable(shown.join(QLatin1String(" | "))));
    if (Phase(settled) == Phase::Stopped && told != QLatin1String("Monitoring cannot be started - No Avisoft UltraSoundGate connected")) {
        // The last word after a stop is that monitoring is stopped, and no restart is told.
        QVERIFY2(shown.isEmpty() || shown.last() == QLatin1String("Monitoring stopped") ||
                     shown.last().startsWith(QLatin1String("Please wait")),
                 qPrintable(shown.join(QLatin1String(" | "))));
        QVERIFY(m_failing.isEmpty());
    }
    // A remote start is told later only what it is to be told, and writes its periods.
    if (road == QLatin1String("remote") && request == QLatin1String("start")) {
        QCOMPARE(toldToRemote.join(QLatin1Char(',')), toldLater);
        if (outcome != QLatin1String("starting"))
            QVERIFY(periodsWritten >= 1);
    }
    // A pending remote start that a later start replaced is told so, and one that a stop called off.
    if (p == Phase::RemoteRestart)
        QCOMPARE(toldToFirst.join(QLatin1Char(',')),
                 request == QLatin1String("start")  ? QStringLiteral("replaced")
                 : request == QLatin1String("stop") ? QStringLiteral("called off")
                                                    : QString());
}

// The second end in a row is the one that tells of a recorder that keeps ending and restarts;
// a stop while that end is handled calls the restart off, and nothing tells of one.
void TestRecorderControl::stopAtSecondEndTellsNoRestart()
{
    RecorderControl::Timing timing = shortTiming();
    timing.restoreWaitMs = 400;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), timing);
    qputenv("VESPERA_REC_DIE_AT", "start");
    const auto alive = qScopeGuard([] { qunsetenv("VESPERA_REC_DIE_AT"); });
    int ends = 0;
    connect(m_control.get(), &RecorderControl::monitoringEnding, this, [&] {
        if (++ends == 2)
            QTimer::singleShot(100, this, [&] { m_control->setPlay(false); });
    });
    m_control->setPlay(true);
    QTRY_VERIFY_WITH_TIMEOUT(ends == 2 && m_control->phase() == Phase::Stopped, 10000);
    QTest::qWait(2 * timing.restartMs);
    QCOMPARE(ends, 2);
    QVERIFY2(m_failing.isEmpty(), qPrintable(m_failing.join(QLatin1String(" | "))));
    QVERIFY(m_control->recorderFailure().isEmpty());
    QCOMPARE(m_status.last(), QStringLiteral("Monitoring stopped"));
}

// A restart that cannot happen ends the episode of the recorder's own ends: the first crash of
// the next start is restarted after the first pause, and nothing tells of a recorder that keeps
// ending.
void TestRecorderControl::refusedRestartCountsOwnEndsAnew()
{
    qputenv("VESPERA_REC_DIE_AT", "start");
    const auto alive = qScopeGuard([] { qunsetenv("VESPERA_REC_DIE_AT"); });
    m_restartAllowed = false;
    m_control->setPlay(true);
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("Restart of monitoring not possible")).isEmpty(), 10000);
    QCOMPARE(RecorderControl::phaseName(m_control->phase()), RecorderControl::phaseName(Phase::Stopped));
    QCOMPARE(m_control->lastRestartPauseMs(), shortTiming().restartMs);

    m_restartAllowed = true;
    QSignalSpy fired(m_control.get(), &RecorderControl::errorChainFired);
    m_control->setPlay(true);
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 10000);
    QCOMPARE(m_control->lastRestartPauseMs(), shortTiming().restartMs);
    QVERIFY2(m_failing.isEmpty(), qPrintable(m_failing.join(QLatin1String(" | "))));
    QVERIFY(m_control->recorderFailure().isEmpty());
    m_control->setPlay(false);
    QTRY_COMPARE_WITH_TIMEOUT(RecorderControl::phaseName(m_control->phase()),
                              RecorderControl::phaseName(Phase::Stopped), 10000);
}

void TestRecorderControl::remoteRestartIsMeantWithItsPeriods_data()
{
    QTest::addColumn<QString>("dieAt");
    QTest::addColumn<bool>("stopInDelay");
    QTest::newRow("recorder closes") << QString() << false;
    QTest::newRow("recorder crashes on the close request") << QStringLiteral("close") << false;
    QTest::newRow("stop in the delay") << QString() << true;
}

// A remote start with new periods while monitoring runs: from its stop to its start the
// persisted flag says monitoring is meant to run, and the files hold the new periods, also when
// the recorder's crash on its way out brought the snapshots back; a stop in the delay calls the
// restart off, clears the flag and tells the requester.
void TestRecorderControl::remoteRestartIsMeantWithItsPeriods()
{
    QFETCH(QString, dieAt);
    QFETCH(bool, stopInDelay);
    const auto alive = qScopeGuard([] { qunsetenv("VESPERA_REC_DIE_AT"); });
    if (!dieAt.isEmpty())
        qputenv("VESPERA_REC_DIE_AT", dieAt.toLatin1());
    QStringList files;
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        files << m_files->mainPath(i);
    QVERIFY(writeIniInt(files, cfg, QStringLiteral("hfrom00"), 20));
    startAndWaitForRecording();
    qunsetenv("VESPERA_REC_DIE_AT");

    QList<bool> flagWritten;
    connect(m_control.get(), &RecorderControl::monitoringFlagChanged, this,
            [&] { flagWritten << m_control->monitoringMeant(); });
    QStringList told;
    RecorderControl::StartRequest r;
    r.periods = [&files] {
        return writeIniInt(files, cfg, QStringLiteral("hfrom00"), 22) ? QString()
                                                                      : QStringLiteral("not written");
    };
    r.restartDelayMs = 3000;
    r.told = [&told](const RecorderControl::Result &later) { told << outcomeName(later.outcome); };
    QCOMPARE(outcomeName(m_control->requestStart(r).outcome), QStringLiteral("restarts"));
    QTRY_COMPARE_WITH_TIMEOUT(RecorderControl::phaseName(m_control->phase()),
                              RecorderControl::phaseName(Phase::RemoteRestart), 5000);
    // Where a program killed now would resume from.
    QCOMPARE(readIniInt(m_files->mainPath(0), cfg, QStringLiteral("hfrom00"), -1), 22);
    QCOMPARE(readIniInt(m_files->mainPath(9), cfg, QStringLiteral("hfrom00"), -1), 22);
    QVERIFY(m_control->monitoringMeant());
    QVERIFY(!flagWritten.isEmpty());
    QVERIFY(!flagWritten.contains(false));
    if (stopInDelay) {
        QCOMPARE(outcomeName(m_control->requestStop().outcome), QStringLiteral("restart called off"));
        QCOMPARE(flagWritten.last(), false);
        QVERIFY(!m_control->monitoringMeant());
        QTRY_COMPARE(told, QStringList{QStringLiteral("called off")});
        QTest::qWait(r.restartDelayMs + 500);
        QVERIFY(!m_control->recorderRunning());
        QCOMPARE(told, QStringList{QStringLiteral("called off")});
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_control->phase() == Phase::Running && !m_control->starting(), 10000);
    QVERIFY(m_control->recorderRunning());
    QVERIFY(!flagWritten.contains(false));
    QVERIFY(told.isEmpty());
}

void TestRecorderControl::startsWaitingForDevicesAreTold_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("toldFirst");
    QTest::addColumn<bool>("runs");
    for (const Phase p : {Phase::Ending, Phase::RestartPause}) {
        const QString name = RecorderControl::phaseName(p);
        QTest::addRow("%s, later remote start", qPrintable(name)) << int(p) << "remote start"
                                                                  << "replaced" << true;
        QTest::addRow("%s, later button start", qPrintable(name)) << int(p) << "button start"
                                                                  << "replaced" << true;
        QTest::addRow("%s, stop", qPrintable(name)) << int(p) << "stop"
                                                    << "called off" << false;
    }
}

// A remote start that waits for the devices of an error restart, and then a second request:
// a later start takes its place and it is told replaced, a stop calls it off and it is told so.
// The second start's own requester is told nothing more than its answer.
void TestRecorderControl::startsWaitingForDevicesAreTold()
{
    QFETCH(int, phase);
    QFETCH(QString, then);
    QFETCH(QString, toldFirst);
    QFETCH(bool, runs);
    const RecorderControl::Timing timing = devicesOffTiming();
    m_devicesFollowPower = true;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), timing);
    QStringList toldToFirst;
    QStringList toldToSecond;
    const auto remoteStart = [this](QStringList *toldTo) {
        RecorderControl::StartRequest r;
        r.told = [toldTo](const RecorderControl::Result &later) { *toldTo << outcomeName(later.outcome); };
        return outcomeName(m_control->requestStart(r).outcome);
    };
    QStringList outcomes;
    bool done = false;
    const auto act = [&] {
        outcomes << RecorderControl::phaseName(m_control->phase()) << remoteStart(&toldToFirst);
        if (then == QLatin1String("remote start"))
            outcomes << remoteStart(&toldToSecond);
        else if (then == QLatin1String("button start"))
            outcomes << outcomeName(m_control->requestStart({}).outcome);
        else
            outcomes << outcomeName(m_control->requestStop().outcome);
        done = true;
    };
    connect(m_control.get(), &RecorderControl::monitoringEnding, this, [&] {
        if (Phase(phase) == Phase::Ending)
            QTimer::singleShot(100, this, act);
    });
    startAndWaitForRecording();
    ::kill(pid_t(m_control->process()->processId()), SIGKILL);
    if (Phase(phase) == Phase::RestartPause) {
        QTRY_COMPARE_WITH_TIMEOUT(RecorderControl::phaseName(m_control->phase()),
                                  RecorderControl::phaseName(Phase::RestartPause), 5000);
        act();
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(outcomes.mid(0, 2),
             (QStringList{RecorderControl::phaseName(Phase(phase)), QStringLiteral("waits for devices")}));
    QCOMPARE(outcomes.last(), then == QLatin1String("stop") ? QStringLiteral("restart called off")
                                                            : QStringLiteral("waits for devices"));
    QTRY_COMPARE_WITH_TIMEOUT(toldToFirst, QStringList{toldFirst}, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(runs ? m_control->phase() == Phase::Running && !m_control->starting()
                                  : m_control->phase() == Phase::Stopped,
                             15000);
    QTest::qWait(timing.restartMs + 500);
    QCOMPARE(m_control->recorderRunning(), runs);
    QCOMPARE(toldToFirst, QStringList{toldFirst});
    QVERIFY(toldToSecond.isEmpty());
}

void TestRecorderControl::startTakenOnIsStoredBeforeItIsAnswered_data()
{
    QTest::addColumn<bool>("answerFirst");
    QTest::newRow("remote start, answered first") << true;
    QTest::newRow("button") << false;
}

// What the window stores whenever the control tells of a change: a start is stored as meant
// before its requester is answered and before the start's waits, so that a program ended
// meanwhile resumes it; a start that then fails clears it.
void TestRecorderControl::startTakenOnIsStoredBeforeItIsAnswered()
{
    QFETCH(bool, answerFirst);
    QList<bool> stored;
    const auto store = [&] { stored << m_control->monitoringMeant(); };
    connect(m_control.get(), &RecorderControl::monitoringFlagChanged, this, store);
    connect(m_control.get(), &RecorderControl::monitoringMeantChanged, this, store);
    QList<bool> storedWhenStarting;
    connect(m_control.get(), &RecorderControl::startingUi, this, [&] { storedWhenStarting = stored; });

    RecorderControl::StartRequest r;
    r.answerFirst = answerFirst;
    QCOMPARE(outcomeName(m_control->requestStart(r).outcome), QStringLiteral("started"));
    if (answerFirst) {
        // Answered now: the start has not yet begun.
        QCOMPARE(stored, QList<bool>{true});
        QVERIFY(storedWhenStarting.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_control->phase() == Phase::Running && !m_control->starting(), 10000);
    } else {
        QCOMPARE(storedWhenStarting, QList<bool>{true});
    }
    QVERIFY(!stored.contains(false));
    QVERIFY(m_control->recorderRunning());

    // A start taken on that the recorder then fails: cleared as before.
    m_control->setPlay(false);
    QTRY_COMPARE_WITH_TIMEOUT(RecorderControl::phaseName(m_control->phase()),
                              RecorderControl::phaseName(Phase::Stopped), 10000);
    makeControl(m_dir->filePath(QStringLiteral("nowhere/rec_usgh.exe")));
    stored.clear();
    connect(m_control.get(), &RecorderControl::monitoringFlagChanged, this, store);
    connect(m_control.get(), &RecorderControl::monitoringMeantChanged, this, store);
    QCOMPARE(outcomeName(m_control->requestStart(r).outcome), QStringLiteral("started"));
    QTRY_VERIFY_WITH_TIMEOUT(!stored.isEmpty() && !stored.last(), 10000);
    QCOMPARE(stored.first(), true);
    QVERIFY(!m_control->monitoringMeant());
}

void TestRecorderControl::programEndLetsTheRecorderClose_data()
{
    // How long the recorder takes to end on the close request.
    QTest::addColumn<int>("closeMs");
    QTest::addColumn<bool>("closed");
    QTest::newRow("closes at once") << 0 << true;
    QTest::newRow("takes longer than the bound") << 5000 << false;
}

// The end of the program while a recording grows: the recorder is asked to close and waited for
// within the bound, so it finishes the file; nothing of monitoring's end follows.
void TestRecorderControl::programEndLetsTheRecorderClose()
{
    QFETCH(int, closeMs);
    QFETCH(bool, closed);
    QString recording;
    startLongRecording(closeMs, &recording);
    if (QTest::currentTestFailed())
        return;

    QSignalSpy flag(m_control.get(), &RecorderControl::monitoringFlagChanged);
    QSignalSpy meant(m_control.get(), &RecorderControl::monitoringMeantChanged);
    QSignalSpy ended(m_control.get(), &RecorderControl::monitoringEnded);
    QElapsedTimer took;
    took.start();
    QCOMPARE(m_control->closeForProgramEnd(), closed);
    QVERIFY(!m_control->recorderRunning());
    if (!closed)
        QVERIFY(took.elapsed() >= closeBoundMs);
    QCOMPARE(m_control->process()->exitStatus(), closed ? QProcess::NormalExit : QProcess::CrashExit);
    QTest::qWait(shortTiming().restartMs + 300);
    QCOMPARE(flag.count() + meant.count() + ended.count(), 0);
    QVERIFY(m_power.isEmpty());
    QVERIFY(m_control->monitoringMeant());

    QCOMPARE(headerDataSize(recording), closed ? QFileInfo(recording).size() - 44 : 0);
}

void TestRecorderControl::programEndStopsTheStart_data()
{
    QTest::addColumn<bool>("resume");
    QTest::newRow("start") << false;
    QTest::newRow("resume") << true;
}

// The program is asked to end while the start waits for its recorder: nothing more is commanded
// (a recording started now would be cut by the end), and the stored flag stays for the next start.
void TestRecorderControl::programEndStopsTheStart()
{
    QFETCH(bool, resume);
    RecorderControl::Timing timing = shortTiming();
    timing.processStartMs = 60000;
    makeControl(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), timing);
    QTimer asked;
    connect(&asked, &QTimer::timeout, this, [&] {
        if (m_control->recorderRunning())
            m_programEnding = true;
    });
    asked.start(20);
    QElapsedTimer took;
    took.start();
    if (resume) {
        m_control->setMonitoringIsRunning(true);
        m_control->resume();
    } else {
        m_control->setPlay(true);
    }
    QVERIFY(m_programEnding);
    // Not through the start's waits.
    QVERIFY(took.elapsed() < 30000);
    QCOMPARE(m_sent, QStringList());
    QVERIFY(m_control->monitoringMeant());
    QVERIFY(m_control->closeForProgramEnd());
    QCOMPARE(m_sent, QStringList());
    QCOMPARE(QDir(channelFolder()).entryList({QStringLiteral("*.wav")}), QStringList());
}

QTEST_GUILESS_MAIN(TestRecorderControl)
#include "test_recorder_control.moc"
