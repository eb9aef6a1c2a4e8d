#pragma once

#include "platform/winsys/heartbeat.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class WatchdogLog;
namespace winsys {
class ProcessTable;
}

// The minute check of the main program and its restart. Everything it asks of the system goes
// through Platform, so that the counting can be followed without real processes.
class Watchdog
{
public:
    struct Platform
    {
        winsys::ProcessTable *processes = nullptr;
        // Only the programs of this station are watched, ended and started.
        QString stationRoot;
        std::function<winsys::WindowResponse(quint32 processId)> probeWindow;
        // Why the main window's heartbeat cannot be reached (its socket's folder is taken);
        // empty when nothing stands in the way.
        std::function<QString()> heartbeatProblem;
        std::function<QString(const QString &displayName)> findInstallLocation;
        std::function<bool(const QString &program)> startDetached;
        // How long an ended program may take to go away before the restart goes on.
        int endWaitMs = 5000;
        // The recorder is asked to close first, so that it finishes the file it writes; one
        // that has not ended after this long is ended hard.
        int recorderCloseMs = 10000;
    };

    // The real system: /proc, the station's heartbeat socket, the installed-programs file and
    // detached starts. hungTimeoutMs is how long a main window may take to answer.
    static Platform systemPlatform(winsys::ProcessTable *processes, int hungTimeoutMs);

    Watchdog(WatchdogLog &log, Platform platform);

    // One check: process test, then window test; a restart when the program is gone or after
    // the sixth failure in a row of either test.
    void runCheck();
    // Ends the recorder and the main program and starts the main program from its install folder.
    void restartMainProgram();
    // Ends every process of that executable name that belongs to this station.
    void terminateProcessByName(const QString &name);
    // Asks every recorder of this station to close and ends those that have not within
    // recorderCloseMs.
    void closeRecorders();
    // The install folder of the installed program with exactly that display name; empty when none.
    QString findInstallLocation(const QString &displayName) const;

    int processCheckFailCount() const { return processFailures; }
    int hungWindowCount() const { return hungWindows; }

    // The program path as the log names it (install location + "/Vespera.exe") and the file
    // that stands for it on this system.
    static QString programPath(const QString &installLocation);
    static QString localProgramFile(const QString &programPath);

private:
    bool findMainProgram(quint32 &processId) const;
    // Waits at most endWaitMs until these processes have ended entirely.
    void waitUntilEnded(QList<quint32> pids);

    WatchdogLog &log;
    Platform platform;
    int processFailures = 0;
    int hungWindows = 0;
    // The main program found at the last check.
    quint32 lastMainProgram = 0;
    // The reason for which hang detection is off, as last logged.
    QString toldHeartbeatProblem;
};
