/*
 * Checks the station's main program and restarts it when it is missing, dead or hung. runCheck()
 * is the entry: it looks the program up by name, tests the state of its process, then asks its
 * window. Process, window and start calls go through the Platform, so another one than
 * systemPlatform() gives can be put in. Each of the two tests has its own failure count, which
 * carries over from check to check. A restart closes the recorders, ends the main program, then
 * finds the installed one and starts it.
 */
#include "watchdog/watchdog.h"

#include "platform/drives/drives.h"
#include "platform/station/localsockets.h"
#include "platform/station/stationroot.h"
#include "platform/winsys/childprocess.h"
#include "platform/winsys/installedprograms.h"
#include "platform/winsys/processes.h"
#include "watchdog/watchdoglog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

Q_DECLARE_LOGGING_CATEGORY(lcWatchdogLog)

namespace {

// These names serve for finding processes and for log lines; the file on disk may lack the ".exe",
// which localProgramFile() handles.
const QString mainProgram = QStringLiteral("Vespera.exe");
const QString recorderProgram = QStringLiteral("rec_usgh.exe");
const QString notResponsive = QStringLiteral("Vespera not responsive - Restart Counter ");
// Six failures in a row, not five, end a program.
constexpr int maxFailures = 5;

} // namespace

// The functions capture the root and the timeout by value, so they stay valid after this returns.
// The process table is only pointed to and must outlive the watchdog that uses it.
Watchdog::Platform Watchdog::systemPlatform(winsys::ProcessTable *processes, int hungTimeoutMs)
{
    Platform platform;
    platform.processes = processes;
    platform.stationRoot = StationRoot::path();
    const QString root = platform.stationRoot;
    platform.probeWindow = [root, hungTimeoutMs](quint32 processId) {
        return winsys::probeMainWindow(processId, root, hungTimeoutMs);
    };
    platform.heartbeatProblem = [root] { return StationSockets::folderProblem(winsys::heartbeatName(root)); };
    platform.findInstallLocation = [](const QString &displayName) {
        return findInstalledProgram(displayName);
    };
    platform.startDetached = [](const QString &program) {
        return ChildProcess::startDetached(program, QStringList(), QString());
    };
    return platform;
}

Watchdog::Watchdog(WatchdogLog &log, Platform platform) : log(log), platform(std::move(platform)) {}

// Takes the first match if several run, and leaves processId untouched if none does.
bool Watchdog::findMainProgram(quint32 &processId) const
{
    const QList<quint32> pids =
        winsys::findStationProcesses(*platform.processes, mainProgram, platform.stationRoot);
    if (pids.isEmpty())
        return false;
    processId = pids.first();
    return true;
}

// A missing program is restarted at once; a dead process or a hung window must first fail in six
// counted checks.
void Watchdog::runCheck()
{
    qCDebug(lcWatchdogLog) << "Run Check";
    quint32 processId = 0;
    if (!findMainProgram(processId)) {
        log.write(QStringLiteral("Vespera not running."));
        // A program that died is not gone while its last threads end; until then it holds its
        // single-instance guard, and a new one would refuse to start.
        if (lastMainProgram != 0 &&
            platform.processes->status(lastMainProgram) == winsys::ProcessStatus::Exiting)
            waitUntilEnded({lastMainProgram});
        // Forgotten, because the system may give the number to another process later.
        lastMainProgram = 0;
        restartMainProgram();
        return;
    }
    // Kept for the next check: a dying program may no longer be found by name while its process
    // still exists.
    lastMainProgram = processId;

    // Process test. A state that cannot be read is no sign of a dead program: only one that is
    // gone or a zombie counts.
    bool restarted = false;
    switch (platform.processes->status(processId)) {
    case winsys::ProcessStatus::Alive:
        processFailures = 0;
        break;
    // Neither counts nor clears: three failures, an unknown state and another failure make four.
    case winsys::ProcessStatus::Unknown:
        break;
    case winsys::ProcessStatus::Zombie:
    case winsys::ProcessStatus::Exiting:
    case winsys::ProcessStatus::Gone:
        ++processFailures;
        log.write(notResponsive + QString::number(processFailures));
        // Counts 1 to 5 are only logged; the sixth failure restarts.
        if (processFailures > maxFailures) {
            restartMainProgram();
            processFailures = 0;
            restarted = true;
        }
        break;
    }

    // Window test, of the program that runs now: after a restart that is the new one.
    if (restarted && !findMainProgram(processId)) {
        qCDebug(lcWatchdogLog) << "Main window not found";
        return;
    }
    switch (platform.probeWindow(processId)) {
    case winsys::WindowResponse::NotFound: {
        qCDebug(lcWatchdogLog) << "Main window not found";
        // A window that cannot be reached is never found hung: said once, with the reason.
        const QString problem = platform.heartbeatProblem ? platform.heartbeatProblem() : QString();
        // Logged when the reason differs from the last one told, so a lasting problem does not
        // fill the log at every check.
        if (!problem.isEmpty() && problem != toldHeartbeatProblem)
            log.write(QStringLiteral("Hang detection is off: ") + problem);
        // Also stores an empty reason, so a problem that went away and came back is told again.
        // The hung count stays as it is when no window is found.
        toldHeartbeatProblem = problem;
        break;
    }
    case winsys::WindowResponse::Responding:
        hungWindows = 0;
        toldHeartbeatProblem.clear();
        break;
    // Counted apart from the process failures, though both write the same log text. An answer in
    // between sets this count back to 0.
    case winsys::WindowResponse::Hung:
        ++hungWindows;
        log.write(notResponsive + QString::number(hungWindows));
        if (hungWindows > maxFailures) {
            restartMainProgram();
            hungWindows = 0;
        }
        break;
    }
}

void Watchdog::terminateProcessByName(const QString &name)
{
    const QList<quint32> pids = winsys::findStationProcesses(*platform.processes, name, platform.stationRoot);
    QList<quint32> ended;
    for (quint32 pid : pids) {
        // Only processes that accepted the request are waited for; one that refused would use up
        // the whole wait.
        if (platform.processes->terminate(pid)) {
            log.write(name + QStringLiteral(" terminated."));
            ended.append(pid);
        }
    }
    // Ending is asynchronous; a new program must not meet the old one still holding the
    // station (its single-instance guard would refuse to start).
    waitUntilEnded(ended);
}

void Watchdog::closeRecorders()
{
    const QList<quint32> pids =
        winsys::findStationProcesses(*platform.processes, recorderProgram, platform.stationRoot);
    if (pids.isEmpty())
        return;
    // Gives back the processes that had to be ended hard, which the loop below uses for its log
    // lines.
    const QList<quint32> hard = winsys::closeProcesses(*platform.processes, pids, platform.recorderCloseMs,
                                                       platform.endWaitMs, [](int ms) { QThread::msleep(ms); });
    for (quint32 pid : pids) {
        // Asked again, so that the log names only recorders that really ended. One still there
        // gets no line, and the restart goes on regardless.
        const winsys::ProcessStatus status = platform.processes->status(pid);
        if (status != winsys::ProcessStatus::Gone && status != winsys::ProcessStatus::Zombie)
            continue;
        if (hard.contains(pid))
            log.write(recorderProgram + QStringLiteral(" did not close within %1 s - ended hard")
                                            .arg(platform.recorderCloseMs / 1000));
        log.write(recorderProgram + QStringLiteral(" terminated."));
    }
}

// Works on its own copy of the list, removing entries as they end. One deadline covers the whole
// list, and running out of time is not reported to the caller.
void Watchdog::waitUntilEnded(QList<quint32> pids)
{
    const QDeadlineTimer deadline(platform.endWaitMs);
    while (!pids.isEmpty() && !deadline.hasExpired()) {
        const winsys::ProcessStatus status = platform.processes->status(pids.first());
        // A zombie has already let go of what it held and waits only for its parent, so it counts
        // as ended. Unknown does not, and is waited on until the deadline.
        if (status == winsys::ProcessStatus::Gone || status == winsys::ProcessStatus::Zombie)
            pids.removeFirst();
        else
            QThread::msleep(10);
    }
}

QString Watchdog::findInstallLocation(const QString &displayName) const
{
    return platform.findInstallLocation(displayName);
}

QString Watchdog::programPath(const QString &installLocation)
{
    return installLocation + QLatin1Char('/') + mainProgram;
}

// Turns an install path into a file that can be started here. If neither the name as given nor the
// one without ".exe" is a file, the path with ".exe" comes back and the caller's own file test
// fails.
QString Watchdog::localProgramFile(const QString &programPath)
{
    QString path = programPath;
    // Done before cleanPath(), which does not take a backslash for a separator on Linux.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path = drives::localPath(QDir::cleanPath(path), QString());
    // Programs here carry no ".exe".
    if (!QFileInfo(path).isFile() && path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        // Drops the four characters of ".exe": "/opt/v/Vespera.exe" becomes "/opt/v/Vespera".
        const QString bare = path.left(path.size() - 4);
        if (QFileInfo(bare).isFile())
            return bare;
    }
    return path;
}

// The old program is ended before the new one is looked up, so when the lookup fails none runs,
// and the next check comes back here.
void Watchdog::restartMainProgram()
{
    log.write(QStringLiteral("Restarting Vespera..."));
    // Ending the recorder hard would leave the recording under way without its sizes.
    closeRecorders();
    // With no main program running this finds nothing to end and returns without waiting.
    terminateProcessByName(mainProgram);

    const QString location = findInstallLocation(QStringLiteral("Vespera"));
    if (location.isEmpty()) {
        log.write(QStringLiteral("Vespera install path not found."));
        return;
    }
    const QString path = programPath(location);
    const QString program = localProgramFile(path);
    if (!QFileInfo(program).isFile()) {
        log.write(QStringLiteral("Vespera.exe not found at: ") + path);
        return;
    }
    // Success means only that the process was launched; whether it answers is left to the next
    // checks.
    if (platform.startDetached(program))
        log.write(QStringLiteral("Vespera started successfully."));
    else
        log.write(QStringLiteral("Failed to start Vespera."));
}
