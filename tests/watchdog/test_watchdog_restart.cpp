// The real programs: Vespera starts and ends its watchdog, and the watchdog starts a Vespera
// that was killed again at its next check.

#include "tests/watchdog/stationprograms.h"

#include <QFile>
#include <QtTest>

#include <csignal>

namespace {

constexpr int checkIntervalMs = 500;
// No test here is about a hang: a window that a loaded machine lets answer late must not be
// taken for a hung one, whose restart would come between the lines the tests read.
constexpr int hungTimeoutMs = 20000;
// Start-up of the program, and its restart, on a machine busier than its cores: as long as the
// other start waits of these tests.
constexpr int startTimeoutMs = 90000;

} // namespace

class TestWatchdogRestart : public QObject
{
    Q_OBJECT

private slots:
    void startedByTheProgramAndEndedAtShutDown_data();
    void startedByTheProgramAndEndedAtShutDown();
    void killedProgramIsRestartedAtTheNextCheck();
    void missingInstallEntryIsLogged();
    void unopenableLogEndsTheWatchdog();

private:
    // Starts Vespera with its own watchdog and waits until both run and the window answers.
    bool startStation(StationPrograms &station, quint32 *vesperaPid);
};

bool TestWatchdogRestart::startStation(StationPrograms &station, quint32 *vesperaPid)
{
    QProcess *vespera = station.startVespera();
    if (!vespera->waitForStarted(5000))
        return false;
    *vesperaPid = quint32(vespera->processId());
    bool running = false;
    StationPrograms::waitFor(
        [&] {
            running = station.pids(QStringLiteral("VesperaWatchdog")).size() == 1 &&
                      station.logMessages().contains(QStringLiteral("Watchdog started.")) &&
                      station.answers(*vesperaPid);
            return running || vespera->state() == QProcess::NotRunning;
        },
        startTimeoutMs);
    if (!running) {
        const QStringList messages = station.logMessages();
        qWarning() << "Vespera" << vespera->state() << "watchdogs"
                   << station.pids(QStringLiteral("VesperaWatchdog")) << "log"
                   << messages.mid(qMax(0, messages.size() - 12))
                   << vespera->readAllStandardError().right(2000);
    }
    return running;
}

void TestWatchdogRestart::startedByTheProgramAndEndedAtShutDown_data()
{
    QTest::addColumn<bool>("alreadyRunning");
    QTest::newRow("none running") << false;
    QTest::newRow("one running already") << true;
}

void TestWatchdogRestart::startedByTheProgramAndEndedAtShutDown()
{
    QFETCH(bool, alreadyRunning);
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    QVERIFY(station.isValid());
    // A watchdog of another station is neither taken for ours nor ended with ours.
    StationPrograms other(60000, hungTimeoutMs);
    QProcess *otherWatchdog = other.startWatchdog();
    QVERIFY(otherWatchdog->waitForStarted(5000));

    quint32 ownWatchdog = 0;
    if (alreadyRunning) {
        QProcess *watchdog = station.startWatchdog();
        QVERIFY(watchdog->waitForStarted(5000));
        ownWatchdog = quint32(watchdog->processId());
    }
    quint32 vesperaPid = 0;
    QVERIFY(startStation(station, &vesperaPid));
    const QList<quint32> watchdogs = station.pids(QStringLiteral("VesperaWatchdog"));
    QCOMPARE(watchdogs.size(), 1);
    if (alreadyRunning)
        QCOMPARE(watchdogs.first(), ownWatchdog);

    // An orderly shut-down ends the watchdog, which would otherwise start the program again.
    QCOMPARE(::kill(pid_t(vesperaPid), SIGTERM), 0);
    QVERIFY(
        StationPrograms::waitFor([&] { return station.pids(QStringLiteral("Vespera")).isEmpty(); }, 20000));
    QVERIFY(StationPrograms::waitFor(
        [&] { return station.pids(QStringLiteral("VesperaWatchdog")).isEmpty(); }, 5000));
    QCOMPARE(otherWatchdog->state(), QProcess::Running);
    QCOMPARE(other.pids(QStringLiteral("VesperaWatchdog")).size(), 1);
    // Some checks later nothing has been started again.
    QTest::qWait(3 * checkIntervalMs);
    QVERIFY(station.pids(QStringLiteral("Vespera")).isEmpty());
    QVERIFY(!station.logMessages().contains(QStringLiteral("Restarting Vespera...")));
}

void TestWatchdogRestart::killedProgramIsRestartedAtTheNextCheck()
{
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    quint32 vesperaPid = 0;
    QVERIFY(startStation(station, &vesperaPid));
    // The recorder of the killed program is left running; the restart ends it.
    QVERIFY(station.startRecorder()->waitForStarted(5000));
    QVERIFY(
        StationPrograms::waitFor([&] { return station.pids(QStringLiteral("rec_usgh")).size() == 1; }, 5000));
    const int mark = station.logMessages().size();

    QCOMPARE(::kill(pid_t(vesperaPid), SIGKILL), 0);
    QVERIFY(StationPrograms::waitFor(
        [&] { return station.logMessages(mark).contains(QStringLiteral("Vespera started successfully.")); },
        startTimeoutMs));
    // The first check after the kill restarted it: nothing was counted first.
    QCOMPARE(station.logMessages(mark),
             QStringList({QStringLiteral("Vespera not running."), QStringLiteral("Restarting Vespera..."),
                          QStringLiteral("rec_usgh.exe terminated."),
                          QStringLiteral("Vespera started successfully.")}));

    // The new program runs on the same station, answers, and keeps the running watchdog.
    quint32 newPid = 0;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> found = station.pids(QStringLiteral("Vespera"));
            newPid = found.value(0);
            return found.size() == 1 && newPid != vesperaPid && station.answers(newPid);
        },
        startTimeoutMs));
    QCOMPARE(station.pids(QStringLiteral("VesperaWatchdog")).size(), 1);
    QVERIFY(station.pids(QStringLiteral("rec_usgh")).isEmpty());
    QVERIFY2(!station.logMessages(mark + 4).contains(QStringLiteral("Restarting Vespera...")),
             qPrintable(station.logMessages().join(QLatin1String(" | "))));
}

void TestWatchdogRestart::missingInstallEntryIsLogged()
{
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    quint32 vesperaPid = 0;
    QVERIFY(startStation(station, &vesperaPid));
    // The station keeps its recorder entry but has lost the program's.
    QFile entries(station.stationRoot() + QStringLiteral("/installed-programs.ini"));
    QVERIFY(entries.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(entries.write(
                "[64-bit/RecorderUsgh]\nDisplayName=RECORDER USGH\nInstallLocation=" VESPERA_TEST_BIN_DIR
                "/\n") > 0);
    entries.close();
    const int mark = station.logMessages().size();

    QCOMPARE(::kill(pid_t(vesperaPid), SIGKILL), 0);
    // The program stays down, and the next check tries again.
    QVERIFY(StationPrograms::waitFor(
        [&] {
            return station.logMessages(mark).count(QStringLiteral("Vespera install path not found.")) >= 2;
        },
        startTimeoutMs));
    const QStringList cycle = {QStringLiteral("Vespera not running."),
                               QStringLiteral("Restarting Vespera..."),
                               QStringLiteral("Vespera install path not found.")};
    QVERIFY2(station.logMessages(mark).mid(0, 6) == cycle + cycle,
             qPrintable(station.logMessages(mark).join(QLatin1String(" | "))));
    QVERIFY(station.pids(QStringLiteral("Vespera")).isEmpty());
}

void TestWatchdogRestart::unopenableLogEndsTheWatchdog()
{
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    // A folder where the log file should be.
    QVERIFY(QDir().mkpath(station.logPath()));
    QProcess *watchdog = station.startWatchdog();
    QVERIFY(watchdog->waitForFinished(10000));
    QCOMPARE(watchdog->exitStatus(), QProcess::NormalExit);
    QCOMPARE(watchdog->exitCode(), 1);
    QVERIFY(station.watchdogDebugOutput().contains("Failed to open log file."));
    QVERIFY(!station.watchdogDebugOutput().contains("Watchdog started."));
}

QTEST_GUILESS_MAIN(TestWatchdogRestart)
#include "test_watchdog_restart.moc"
