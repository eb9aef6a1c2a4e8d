// The main window's side of the watchdog program: started at the end of construction unless
// one of this station runs, ended at shut-down, and the heartbeat its checks ask.

#include "app/mainwindow.h"
#include "platform/station/localsockets.h"
#include "platform/station/stationroot.h"
#include "platform/winsys/childprocess.h"
#include "platform/winsys/heartbeat.h"
#include "platform/winsys/processes.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMainWindowWatchdog, "vespera.app.watchdog")

namespace {

const QString watchdogProgram = QStringLiteral("VesperaWatchdog.exe");

} // namespace

void MainWindow::startWatchdog()
{
    watchdogHeartbeat = new winsys::MainWindowHeartbeat(this);
    if (!watchdogHeartbeat->listen(StationRoot::path())) {
        // The watchdog would never find this window hung: said where it is read.
        const QString text = QStringLiteral("The watchdog cannot see this window, hang detection is off: ") +
                             watchdogHeartbeat->errorString();
        qCWarning(lcMainWindowWatchdog).noquote() << text;
        messageWhenShown(text);
    }

    // VESPERA_WATCHDOG=0 runs the program without its watchdog (tests that start and end the
    // program themselves).
    if (qEnvironmentVariable("VESPERA_WATCHDOG") == QLatin1String("0"))
        return;
    // Not bound to us: the watchdog must outlive a crashed program to restart it.
    watchdogProcess = new ChildProcess(this);
    // The watchdog lives beside the program; nobody reads its debug output.
    watchdogProcess->setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/VesperaWatchdog"));
    watchdogProcess->setStandardOutputFile(QProcess::nullDevice());
    watchdogProcess->setStandardErrorFile(QProcess::nullDevice());
    quint32 running = 0;
    if (findStationProcessByName(watchdogProgram, running)) {
        qCDebug(lcMainWindowWatchdog) << "Watchdog already running:" << running;
        return;
    }
    watchdogProcess->start(QIODevice::ReadWrite);
}

void MainWindow::stopWatchdog()
{
    killStationProcessesByName(watchdogProgram);
    // Collects the exit of the one we started, so that no zombie is left while we shut down.
    if (watchdogProcess && watchdogProcess->state() != QProcess::NotRunning)
        watchdogProcess->waitForFinished(2000);
    // The station ends: its socket folder in /tmp goes with it.
    if (watchdogHeartbeat)
        watchdogHeartbeat->close();
    StationSockets::releaseFolder(StationRoot::path());
}
