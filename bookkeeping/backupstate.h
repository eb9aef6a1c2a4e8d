#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTime>

// Shared rules of the backup's state.
namespace backupstate {

// At or below this free space (GiB) on drive D: no backup is started.
constexpr double minimumFreeGiB = 0.005;

// The published backup state: "state", "time", "lastdate" and "error", indented JSON.
QByteArray json(bool enabled, const QTime &time, const QDateTime &lastBackup, bool drivePresent,
                double freeGiB);

} // namespace backupstate
