// The real program killed while monitoring runs or waits for a restart of its recorder, then
// started again without a watchdog: the recorder does not outlive its program, a recorder of the
// station left running is ended by the next start, and one recorder records again.
#include "tests/watchdog/stationprograms.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

constexpr int startTimeoutMs = 60000;

} // namespace

class TestRecorderOrphan : public QObject
{
    Q_OBJECT

private slots:
    void killedProgramLeavesNoRecorderBehind();
    void killedProgramResumesAfterRestartPause();
};

void TestRecorderOrphan::killedProgramLeavesNoRecorderBehind()
{
    StationPrograms station(60000, 60000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("1000"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("300"));
    {
        // A calibrated microphone, and monitoring that ran when the program ended last.
        QSettings settings(station.configFolder() + QStringLiteral("/Noctivox/Vespera.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("calibration/testsigLevel"), -20.0);
        settings.setValue(QStringLiteral("calibration/referenceSignalLevel"), 94.0);
        settings.setValue(QStringLiteral("monitoringIsRunning"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    const QDir channel(station.stationRoot() + QStringLiteral("/C/Vigil/ch1"));
    const auto recordings = [&] { return channel.entryList({QStringLiteral("*.wav")}, QDir::Files).size(); };

    QProcess *first = station.startVespera();
    QVERIFY(first->waitForStarted(5000));
    const QString recorder = QStringLiteral("rec_usgh");
    QVERIFY(StationPrograms::waitFor([&] { return station.pids(recorder).size() == 1; }, startTimeoutMs));
    QVERIFY(StationPrograms::waitFor([&] { return recordings() > 0; }, 30000));
    const quint32 orphan = station.pids(recorder).first();
    QCOMPARE(parentOf(orphan), first->processId());

    // Killed while monitoring: its recorder goes with it.
    QCOMPARE(::kill(pid_t(first->processId()), SIGKILL), 0);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return station.pids(recorder).isEmpty(); }, 5000),
             "the recorder outlived its program");

    // A recorder of this station that no running program started holds the recorder's DDE
    // name; the next program's start ends it.
    QProcess *leftover = station.startRecorder();
    QVERIFY(leftover->waitForStarted(5000));
    QVERIFY(StationPrograms::waitFor([&] { return station.pids(recorder).size() == 1; }, 5000));
    QProcess *second = station.startVespera();
    QVERIFY(second->waitForStarted(5000));
    QVERIFY(leftover->waitForFinished(startTimeoutMs));
    quint32 running = 0;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> pids = station.pids(recorder);
            running = pids.size() == 1 ? pids.first() : 0;
            return running && parentOf(running) == second->processId();
        },
        startTimeoutMs));
    const int before = recordings();
    QVERIFY(StationPrograms::waitFor([&] { return recordings() >= before + 2; }, 30000));
    QCOMPARE(station.pids(recorder), QList<quint32>{running});
    QCOMPARE(second->state(), QProcess::Running);
}

// At its default timing: a recorder that crashes at every "start" is in its second restart pause
// when the program is killed (a power cut, the watchdog's restart). The program started again,
// with a recorder that works now, resumes monitoring and records with no hand on the station.
void TestRecorderOrphan::killedProgramResumesAfterRestartPause()
{
    StationPrograms station(60000, 60000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("1000"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("300"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_DIE_AT"), QStringLiteral("start"));
    const QString settingsFile = station.settingsFile();
    QVERIFY(station.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                   {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                   {QStringLiteral("monitoringIsRunning"), 1}}));
    const auto flag = [&] {
        return QSettings(settingsFile, QSettings::IniFormat)
            .value(QStringLiteral("monitoringIsRunning"))
            .toBool();
    };
    const QDir channel(station.stationRoot() + QStringLiteral("/C/Vigil/ch1"));
    const auto recordings = [&] { return channel.entryList({QStringLiteral("*.wav")}, QDir::Files).size(); };
    const QString recorder = QStringLiteral("rec_usgh");

    QProcess *first = station.startVespera();
    QVERIFY(first->waitForStarted(5000));
    // Two recorders have come and crashed: the second pause (26 s) has begun.
    QSet<quint32> seen;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> pids = station.pids(recorder);
            for (quint32 pid : pids)
                seen.insert(pid);
            return seen.size() >= 2 && pids.isEmpty();
        },
        startTimeoutMs + 30000));
    QTest::qWait(3000);
    QVERIFY(station.pids(recorder).isEmpty());
    QVERIFY2(flag(), "a restart pause is monitoring that waits");

    QCOMPARE(::kill(pid_t(first->processId()), SIGKILL), 0);
    QVERIFY(first->waitForFinished(5000));
    station.removeEnvironment(QStringLiteral("VESPERA_REC_DIE_AT"));
    const int before = recordings();
    QProcess *second = station.startVespera();
    QVERIFY(second->waitForStarted(5000));
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> pids = station.pids(recorder);
            return pids.size() == 1 && parentOf(pids.first()) == second->processId();
        },
        startTimeoutMs));
    QVERIFY(StationPrograms::waitFor([&] { return recordings() >= before + 2; }, 30000));
    QVERIFY(flag());
    QCOMPARE(second->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestRecorderOrphan)
#include "test_recorder_orphan.moc"
