#include "platform/station/stationroot.h"

#include "platform/station/stationstate.h"

#include <QDir>
#include <QStandardPaths>

namespace StationRoot {

QString path()
{
    const QString env = qEnvironmentVariable("VESPERA_STATION_ROOT");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.local/share/vespera-station");
}

bool simulationEnabled()
{
    return qEnvironmentVariable("VESPERA_SIMULATION") != QLatin1String("0");
}

bool prepare(const QString &binDir)
{
    QDir root(path());
    if (!root.mkpath(QStringLiteral("C")) || !root.mkpath(QStringLiteral("D")))
        return false;
    StationState state;
    state.initialiseDefaults(binDir);
    return state.sync();
}

} // namespace StationRoot
