/*
 * Picks the path of the watchdog's log and appends time-stamped lines to the file there. A
 * successful open has to come before write for a line to reach the file; without it, and after
 * close, messages go to the debug output alone.
 */
#include "watchdog/watchdoglog.h"

#include "platform/station/stationroot.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcWatchdogLog, "vespera.watchdog")

QString WatchdogLog::defaultPath()
{
    // A simulated station keeps its log in its own root: stations sharing a user's data folder
    // would otherwise write one log together.
    if (StationRoot::simulationEnabled())
        return StationRoot::path() + QStringLiteral("/VesperaWatchdog.log");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/VesperaWatchdog.log");
}

bool WatchdogLog::open(const QString &path)
{
    // QFile does not take a new name while it is open, so the old file is closed first.
    if (file.isOpen())
        file.close();
    // The result is not checked here: without the folder, the open below fails and returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void WatchdogLog::write(const QString &message)
{
    qCDebug(lcWatchdogLog).noquote() << message;
    if (!file.isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QLatin1Char('\t') + message + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}

void WatchdogLog::close()
{
    file.close();
}
