// `make run` without a display: the station's programs run on a virtual X server that stays when
// Vespera ends, so the watchdog can start Vespera again.

#include "tests/watchdog/stationprograms.h"

#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;

} // namespace

class TestRunStationDisplay : public QObject
{
    Q_OBJECT

private slots:
    void killedVesperaIsRestartedOnTheLastingDisplay();
};

void TestRunStationDisplay::killedVesperaIsRestartedOnTheLastingDisplay()
{
    StationPrograms station(500, 5000);
    QVERIFY(station.isValid());
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        station.removeEnvironment(QLatin1String(name));
    QProcess *script = station.startScript(QStringLiteral(VESPERA_SOURCE_DIR "/tools/run-station"),
                                           {QStringLiteral(VESPERA_TEST_BIN_DIR), station.stationRoot()});
    QVERIFY(script->waitForStarted(5000));
    quint32 first = 0;
    const bool started = StationPrograms::waitFor(
        [&] {
            first = station.pids(QStringLiteral("Vespera")).value(0);
            return first != 0 && station.answers(first) && !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty();
        },
        startTimeoutMs);
    // The X server's process, as the script noted it for the station.
    QFile state(station.stationRoot() + QStringLiteral("/.instance/") + QString::number(::getuid()) +
                QStringLiteral("/xserver"));
    const bool noted = state.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = state.readAll().trimmed().split(' ');
    const pid_t xserver = fields.size() == 2 ? pid_t(fields.at(1).toInt()) : 0;
    const auto cleanup = qScopeGuard([&] {
        station.endAll();
        if (xserver > 0)
            ::kill(xserver, SIGTERM);
    });
    QVERIFY2(started, script->readAllStandardError().constData());
    QVERIFY(noted);
    QVERIFY(xserver > 0);

    const int mark = station.logMessages().size();
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QVERIFY2(StationPrograms::waitFor(
                 [&] { return station.logMessages(mark).contains(QStringLiteral("Vespera started successfully.")); },
                 startTimeoutMs),
             qPrintable(station.logMessages(mark).join(QLatin1String(" | "))));
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const quint32 next = station.pids(QStringLiteral("Vespera")).value(0);
            return next != 0 && next != first && station.answers(next);
        },
        startTimeoutMs));
    QCOMPARE(::kill(xserver, 0), 0);
}

QTEST_GUILESS_MAIN(TestRunStationDisplay)
#include "test_run_station_display.moc"
