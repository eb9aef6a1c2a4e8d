// The recorder stand-in killed at random moments, again and again, while monitoring runs on a
// compressed clock: every kill must bring the error chain and a recorder that runs again, and
// no configuration file may change on the way.
//
// VESPERA_SOAK_KILLS sets the number of kills (default 200).
#include "monitoring/recorderconfig.h"
#include "monitoring/recordercontrol.h"
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "tests/monitoring/childrecorders.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

RecorderControl::Timing soakTiming()
{
    RecorderControl::Timing t;
    t.startingDelayMs = 0;
    // The send hook below waits for a recorder that is still coming up, so the start's wait can
    // be short without a slow machine failing a start.
    t.processStartMs = 20;
    t.afterStopMs = 5;
    t.afterConfigMs = 5;
    t.resumeRetryMs = 20;
    t.startCheckMs = 200;
    t.probeIntervalMs = 3600000;
    t.reprobeMs = 100;
    t.restoreWaitMs = 5;
    t.powerOffMs = 5;
    t.powerOnMs = 12;
    t.restartMs = 20;
    // Kills in a row are own ends in a row: their restarts wait longer each time, up to this.
    t.restartPauseMaxMs = 160;
    t.closeWaitMs = 400;
    return t;
}

// Polls with a short step; QTRY_* waits 50 ms a step, which 200 rounds cannot afford.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

} // namespace

class TestRecorderSoak : public QObject
{
    Q_OBJECT

private slots:
    void randomKillsWhileMonitoring();
};

void TestRecorderSoak::randomKillsWhileMonitoring()
{
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    qputenv("VESPERA_REC_WRITE_MS", "100");
    qputenv("VESPERA_REC_AUDIO_MS", "20");
    bool ok = false;
    int kills = qEnvironmentVariableIntValue("VESPERA_SOAK_KILLS", &ok);
    if (!ok || kills <= 0)
        kills = 200;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecorderConfigFiles files(dir.filePath(QStringLiteral("appdata")), QStringLiteral(VESPERA_TEST_BIN_DIR));
    files.repairRecorderConfigs();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
    QVector<QByteArray> before;
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        before << digest(files.mainPath(i));

    int powerCycles = 0;
    RecorderControl *control = nullptr;
    RecorderControl::Hooks hooks;
    hooks.checkMonitoringStart = [] { return QStringLiteral("OK"); };
    hooks.restartAllowed = [] { return true; };
    hooks.usbPowerOn = [&powerCycles] { ++powerCycles; };
    hooks.sendCommand = [&control](const QString &c) {
        return sendWhenOffered(control->process()->processId(), c);
    };
    hooks.activeConfig = [&files] { return files.mainPath(0); };
    hooks.baseDirectory = [] { return QStringLiteral("C:/Vigil/"); };
    RecorderControl recorderControl(&files, QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh.exe"), hooks,
                                    soakTiming());
    control = &recorderControl;
    QSignalSpy chain(control, &RecorderControl::errorChainFired);
    QSignalSpy ended(control, &RecorderControl::monitoringEnded);

    control->setPlay(true);
    QVERIFY(control->monitoringIsRunning());
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < kills; ++i) {
        QVERIFY2(waitFor([&] { return control->recorderRunning(); }, 10000),
                 qPrintable(QStringLiteral("no recorder after kill %1 (monitoring %2, stopping %3, "
                                           "reinitialising %4, chains %5)")
                                .arg(i)
                                .arg(control->monitoringIsRunning())
                                .arg(control->recorderStopping())
                                .arg(control->usgReinitialising())
                                .arg(chain.count())));
        // Anywhere from inside the start sequence to well after it.
        QTest::qWait(static_cast<int>(random->bounded(100)));
        const qint64 pid = control->process()->processId();
        if (!control->recorderRunning() || pid <= 0) {
            --i;
            continue;
        }
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY2(waitFor([&] { return chain.count() == i + 1; }, 10000),
                 qPrintable(QStringLiteral("kill %1 brought no error chain").arg(i + 1)));
    }
    // The last restart settles, and nothing else ends it.
    QVERIFY(waitFor(
        [&] {
            return control->monitoringIsRunning() && control->recorderRunning() &&
                   !control->usgReinitialising();
        },
        10000));
    QVERIFY(waitFor([&] { return powerCycles == kills; }, 5000));
    QTest::qWait(soakTiming().closeWaitMs + soakTiming().restartMs);
    QCOMPARE(chain.count(), kills);
    QCOMPARE(ended.count(), kills);
    QVERIFY(control->monitoringIsRunning());
    QVERIFY(control->recorderRunning());
    QVERIFY(
        sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        QCOMPARE(digest(files.mainPath(i)), before.at(i));
    QVERIFY(!QFile::exists(files.backupPath(0)) || digest(files.backupPath(0)) == before.at(0));
}

QTEST_GUILESS_MAIN(TestRecorderSoak)
#include "test_recorder_soak.moc"
