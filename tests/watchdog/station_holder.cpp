// A test program that makes a station, runs it as `make run` does, writes the station's root
// once Vespera answers, and then waits to be killed, as a test stopped at its time limit is.
#include "tests/watchdog/stationprograms.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StationPrograms station(500, 5000);
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "DBUS_SESSION_BUS_ADDRESS", "VESPERA_REFUSAL_TIMEOUT_S"})
        station.removeEnvironment(QLatin1String(name));
    station.startScript(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"),
                        {QStringLiteral(VESPERA_TEST_BIN_DIR), station.stationRoot()});
    const bool runs = StationPrograms::waitFor(
        [&] {
            const quint32 pid = station.pids(QStringLiteral("Vespera")).value(0);
            return pid != 0 && station.answers(pid) && !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty();
        },
        60000);
    if (!runs)
        return 1;
    std::printf("%s\n", qPrintable(station.stationRoot()));
    std::fflush(stdout);
    return app.exec();
}
