// The real programs: a Vespera whose GUI thread stands still (SIGSTOP) is restarted at the
// sixth failed check and not before; one that answers again at the sixth is left alone.

#include "tests/watchdog/stationprograms.h"

#include <QtTest>

#include <csignal>

namespace {

constexpr int checkIntervalMs = 300;
// Generous, so that a busy machine does not make a running program look hung.
constexpr int hungTimeoutMs = 1500;
// As long as the other start waits of these tests: a machine busier than its cores.
constexpr int startTimeoutMs = 90000;
// Six failed checks with room to spare on a machine busier than its cores.
constexpr int sixChecksMs = 6 * (checkIntervalMs + hungTimeoutMs) + 60000;
// Two checks begun, likewise.
constexpr int twoChecksMs = 30000;

QString counter(int count)
{
    return QStringLiteral("Vespera not responsive - Restart Counter ") + QString::number(count);
}

} // namespace

class TestWatchdogHang : public QObject
{
    Q_OBJECT

private slots:
    void stoppedProgramIsRestartedAtTheSixthCheck_data();
    void stoppedProgramIsRestartedAtTheSixthCheck();
    void fiveFailuresThenSuccessRestartNothing();

private:
    // Starts the test's watchdog and Vespera, and waits until a whole check has passed with
    // Vespera answering, so that no count is left from its start-up.
    void startStation(StationPrograms &station, quint32 *vesperaPid);
};

void TestWatchdogHang::startStation(StationPrograms &station, quint32 *vesperaPid)
{
    QProcess *watchdog = station.startWatchdog();
    QVERIFY(watchdog->waitForStarted(5000));
    QProcess *vespera = station.startVespera();
    QVERIFY(vespera->waitForStarted(5000));
    *vesperaPid = quint32(vespera->processId());
    QVERIFY2(StationPrograms::waitFor([&] { return station.answers(*vesperaPid); }, startTimeoutMs),
             "Vespera's window does not answer");
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int mark = station.logMessages().size();
        const int begun = station.checksBegun();
        QVERIFY2(StationPrograms::waitFor([&] { return station.checksBegun() >= begun + 2; }, twoChecksMs),
                 station.watchdogDebugOutput().constData());
        if (station.logMessages(mark).isEmpty())
            return;
    }
    QFAIL(qPrintable(QStringLiteral("No check without a count: ") +
                     station.logMessages().join(QLatin1String(" | ")) + QStringLiteral("\n") +
                     QString::fromUtf8(station.watchdogDebugOutput())));
}

void TestWatchdogHang::stoppedProgramIsRestartedAtTheSixthCheck_data()
{
    QTest::addColumn<bool>("ownTempFolders");
    QTest::newRow("one TMPDIR") << false;
    // As after a restart by hand from another shell.
    QTest::newRow("a TMPDIR each") << true;
}

void TestWatchdogHang::stoppedProgramIsRestartedAtTheSixthCheck()
{
    QFETCH(bool, ownTempFolders);
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    QTemporaryDir watchdogTemp, vesperaTemp;
    if (ownTempFolders) {
        station.setEnvironment(QStringLiteral("TMPDIR"), watchdogTemp.path());
        station.setEnvironmentOf(QStringLiteral("Vespera"), QStringLiteral("TMPDIR"), vesperaTemp.path());
    }
    quint32 vesperaPid = 0;
    startStation(station, &vesperaPid);
    if (QTest::currentTestFailed())
        return;
    const int mark = station.logMessages().size();

    QCOMPARE(::kill(pid_t(vesperaPid), SIGSTOP), 0);
    QVERIFY(StationPrograms::waitFor(
        [&] { return station.logMessages(mark).contains(QStringLiteral("Vespera started successfully.")); },
        sixChecksMs));
    // Counts 1 to 6, one per check, and the stopped program ended only at the sixth.
    QStringList expected;
    for (int count = 1; count <= 6; ++count)
        expected.append(counter(count));
    expected << QStringLiteral("Restarting Vespera...") << QStringLiteral("Vespera.exe terminated.")
             << QStringLiteral("Vespera started successfully.");
    QCOMPARE(station.logMessages(mark).mid(0, expected.size()), expected);

    quint32 newPid = 0;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> found = station.pids(QStringLiteral("Vespera"));
            newPid = found.value(0);
            return found.size() == 1 && newPid != vesperaPid && station.answers(newPid);
        },
        startTimeoutMs));
}

void TestWatchdogHang::fiveFailuresThenSuccessRestartNothing()
{
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    quint32 vesperaPid = 0;
    startStation(station, &vesperaPid);
    if (QTest::currentTestFailed())
        return;
    const int mark = station.logMessages().size();

    QCOMPARE(::kill(pid_t(vesperaPid), SIGSTOP), 0);
    QVERIFY(StationPrograms::waitFor([&] { return station.logMessages(mark).contains(counter(5)); },
                                     sixChecksMs));
    // Going on before the sixth check's wait for the answer is over answers that check.
    QCOMPARE(::kill(pid_t(vesperaPid), SIGCONT), 0);
    const int begun = station.checksBegun();
    QVERIFY(StationPrograms::waitFor([&] { return station.checksBegun() >= begun + 2; }, twoChecksMs));
    QStringList expected;
    for (int count = 1; count <= 5; ++count)
        expected.append(counter(count));
    QCOMPARE(station.logMessages(mark), expected);
    QCOMPARE(station.pids(QStringLiteral("Vespera")), QList<quint32>{vesperaPid});

    // The success has reset the count: stopped again, it counts from 1.
    QCOMPARE(::kill(pid_t(vesperaPid), SIGSTOP), 0);
    QVERIFY(StationPrograms::waitFor([&] { return station.logMessages(mark).size() > 5; }, sixChecksMs));
    QCOMPARE(station.logMessages(mark).value(5), counter(1));
    QCOMPARE(station.pids(QStringLiteral("Vespera")), QList<quint32>{vesperaPid});
}

QTEST_GUILESS_MAIN(TestWatchdogHang)
#include "test_watchdog_hang.moc"
