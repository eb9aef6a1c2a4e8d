// VesperaWatchdog: a tray program that checks once a minute that Vespera runs and answers, and
// restarts it when it does not.

#include "platform/station/stationroot.h"
#include "platform/winsys/childprocess.h"
#include "platform/winsys/processes.h"
#include "watchdog/watchdog.h"
#include "watchdog/watchdoglog.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <csignal>

Q_DECLARE_LOGGING_CATEGORY(lcWatchdogLog)

namespace {

constexpr int checkIntervalMs = 60000;
// How long the main window may take to answer before the check counts it as hung.
constexpr int hungTimeoutMs = 5000;

// A positive number of milliseconds from the environment, else the fallback. Tests shorten the
// intervals this way.
int intervalFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Opens the log in the system's text editor; the result is not checked.
void openWatchdogLog(const WatchdogLog &log)
{
    winsys::openWithDesktop(QUrl::fromLocalFile(log.path()));
}

// The tray icon and its menu. Where the desktop has no notification area the watchdog runs
// without one.
QSystemTrayIcon *createTrayIcon(QApplication &app, const WatchdogLog &log)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCDebug(lcWatchdogLog) << "No notification area: running without a tray icon";
        return nullptr;
    }
    auto *trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/VesperaWatchdogIcon_flat.png")), &app);
    // The menu has no parent; it lives as long as the program.
    auto *menu = new QMenu();
    QObject::connect(menu->addAction(QStringLiteral("Open Log File")), &QAction::triggered,
                     [&log] { openWatchdogLog(log); });
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Exit Vespera-Watchdog")), &QAction::triggered, &app,
                     &QCoreApplication::quit);
    trayIcon->setContextMenu(menu);
    trayIcon->setToolTip(QStringLiteral("Vespera-Watchdog"));
    trayIcon->setVisible(true);
    return trayIcon;
}

} // namespace

int main(int argc, char *argv[])
{
    // The debug output may be a pipe of a program that has ended; writing to it must not end us.
    std::signal(SIGPIPE, SIG_IGN);

    StationRoot::resolveAtStart();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Noctivox"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("noctivox.example"));
    QCoreApplication::setApplicationName(QStringLiteral("VesperaWatchdog"));
    QApplication::setQuitOnLastWindowClosed(false);

    WatchdogLog log;
    if (!log.open(WatchdogLog::defaultPath())) {
        qCritical("Failed to open log file.");
        return 1;
    }

    createTrayIcon(app, log);
    log.write(QStringLiteral("Watchdog started."));

    auto processes = winsys::createProcessTable();
    Watchdog watchdog(
        log, Watchdog::systemPlatform(processes.get(),
                                      intervalFromEnvironment("VESPERA_WATCHDOG_HUNG_MS", hungTimeoutMs)));
    // The first check comes one interval after the start, not at once.
    QTimer checkTimer;
    QObject::connect(&checkTimer, &QTimer::timeout, [&watchdog] { watchdog.runCheck(); });
    checkTimer.start(intervalFromEnvironment("VESPERA_WATCHDOG_INTERVAL_MS", checkIntervalMs));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&log] {
        log.write(QStringLiteral("Watchdog exiting."));
        log.close();
    });
    return app.exec();
}
