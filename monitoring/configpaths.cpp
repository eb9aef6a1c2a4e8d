/*
 * Builds the recorder configuration file names for a folder the caller passes, normally the one
 * recorderConfigFolder picks; nothing here creates that folder or checks that the files exist.
 */
#include "monitoring/configpaths.h"

#include "platform/station/stationroot.h"

#include <QStandardPaths>

RecorderConfigPaths recorderConfigPaths(const QString &folder)
{
    RecorderConfigPaths p;
    for (int i = 0; i < 5; ++i) {
        p.normal << folder + QStringLiteral("/recorderconfig%1.ini").arg(i);
        p.bird << folder + QStringLiteral("/recorderconfigbird%1.ini").arg(i);
    }
    p.all = p.normal + p.bird;
    return p;
}

QString recorderConfigFolder()
{
    if (StationRoot::simulationEnabled())
        return StationRoot::path() + QStringLiteral("/recorder");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
