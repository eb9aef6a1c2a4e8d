#include "app/closerequest.h"
#include "app/mainwindow.h"
#include "app/runguard.h"
#include "app/settings/settingsstore.h"
#include "platform/iowkit/iowkit.h"
#include "platform/station/serialsimulation.h"
#include "platform/station/stationroot.h"
#include "platform/system/waiting.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <utility>

#include <unistd.h>

namespace {

// The refusal boxes run their own modal loop before the event loop starts. On an unattended
// station VESPERA_REFUSAL_TIMEOUT_S lets the box close itself after that many seconds.
void showRefusal(const QString &text, const QString &informativeText, CloseRequest &closeRequest)
{
    std::fprintf(stderr, "%s (%s)\n", qPrintable(text), qPrintable(informativeText));
    bool ok = false;
    const int timeoutS = qEnvironmentVariableIntValue("VESPERA_REFUSAL_TIMEOUT_S", &ok);
    // A box that would close at once is not shown: nobody could read it, and a window mapped and
    // withdrawn in the same moment has the X server refuse the focus it is then given (BadMatch).
    if (ok && timeoutS == 0)
        return;
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(text);
    box.setInformativeText(informativeText);
    if (ok && timeoutS > 0)
        QTimer::singleShot(timeoutS * 1000, &box, &QMessageBox::accept);
    // A close request closes the box: the program ends as it would after it.
    QObject::connect(&closeRequest, &CloseRequest::requested, &box, &QMessageBox::reject);
    box.exec();
}

// The microphones of a new simulated station come calibrated, so that it can monitor at once:
// levels near what the simulated recorder measures at its microphone tests. A channel that
// already has a calibration in the settings is passed as not defined and so keeps it.
void calibrateSimulatedMicrophones(MainWindow &window)
{
    SettingsStore store;
    double testsig[4];
    double reference[4];
    for (int channel = 1; channel <= 4; ++channel) {
        const auto t = settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel);
        const auto r = settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, channel);
        const bool kept = store.contains(t.name) || store.contains(r.name);
        testsig[channel - 1] = kept ? -100.0 : -61.0;
        reference[channel - 1] = kept ? -1.0 : 94.0;
    }
    window.calibrate(1, testsig[0], reference[0], 37.0, 2, 0, 1, testsig[1], reference[1], 37.0, 2, 0, 1, testsig[2],
                     reference[2], 37.0, 2, 0, 1, testsig[3], reference[3], 37.0, 2, 0);
}

// The window while the event loop runs, for the shut-down when the display goes.
MainWindow *runningWindow = nullptr;
QtMessageHandler forwardedHandler = nullptr;
// Qt's X11 plugin ends the process with this status when its connection breaks.
constexpr int lostDisplayStatus = 1;
// A start refused because the station's Vespera already runs: a script (or a person) tells it
// from a run that ended well.
constexpr int refusedSecondStartStatus = 2;

// When the connection to the display breaks (its X server ended, the window was killed off it),
// Qt's X11 plugin warns and then ends the process with exit() at once, under the running device
// threads. Its warning is the last moment for the window's orderly shut-down.
void shutDownOnLostDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (forwardedHandler)
        forwardedHandler(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")) ||
        QThread::currentThread() != qApp->thread() || !runningWindow)
        return;
    // A quit first: a wait of the shut-down that runs an event loop returns at once instead of
    // reading the display again, which would end the process in the middle.
    requestProgramEnd();
    QCoreApplication::quit();
    delete std::exchange(runningWindow, nullptr);
    // The shut-down is done. The plugin's exit() would now run the global destructors under
    // threads of libraries that are still at work (and crash in them now and then): the
    // process ends here instead, with the status the plugin gives.
    std::fflush(nullptr);
    ::_exit(lostDisplayStatus);
}

} // namespace

int main(int argc, char *argv[])
{
    // A close request is honoured from the start: before the window exists, it ends the start.
    CloseRequest::catchSignals();
    StationRoot::resolveAtStart();
    QApplication app(argc, argv);
    CloseRequest closeRequest;
    bool closeRequested = false;
    bool eventLoopRunning = false;
    QObject::connect(&closeRequest, &CloseRequest::requested, &app, [&] {
        closeRequested = true;
        requestProgramEnd();
        // Before the event loop, a quit would only cut short the waits of the start.
        if (eventLoopRunning)
            QCoreApplication::quit();
    });
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/VesperaIcon.ico")));

    qRegisterMetaType<IOWKIT_HANDLE>("IOWKIT_HANDLE");
    qRegisterMetaType<QVector<double>>("QVector<double>");

    // One instance per station and user, whatever temporary folder each was started with.
    RunGuard guard(QStringLiteral("jnxu_cvgxzv_uzv"), StationRoot::path());
    if (!guard.tryToRun()) {
        showRefusal(QStringLiteral("Only one instance of Vespera allowed"),
                    QStringLiteral("Error Code: 0xC001"), closeRequest);
        return refusedSecondStartStatus;
    }

    bool newSimulatedStation = false;
    if (StationRoot::simulationEnabled()) {
        const bool newStation = !QFileInfo::exists(StationRoot::path() + QStringLiteral("/station.ini"));
        if (!StationRoot::prepare(QCoreApplication::applicationDirPath()))
            std::fprintf(stderr, "Cannot prepare the station root %s\n", qPrintable(StationRoot::path()));
        else
            newSimulatedStation = newStation;
        if (!SerialSimulation::ensureRunning(QCoreApplication::applicationDirPath()))
            std::fprintf(stderr, "Cannot start the simulated serial devices\n");
    }

    {
        auto iowkit = iowkit::createBackend();
        IOWKIT_HANDLE handle = iowkit->openDevice();
        if (!handle) {
            showRefusal(QStringLiteral("No Vigil hardware detected"), QStringLiteral("Error Code: 0xB001"),
                        closeRequest);
            return 0;
        }
        iowkit->closeDevice(handle);
    }

    // A close request that came during the preparation ends the start here.
    QCoreApplication::processEvents();
    if (closeRequested)
        return 0;
    // A close request from the system ends the event loop; the window then shuts down in order.
    // One that came while the window was built (its waits run the event loop) ends it at once.
    auto *window = new MainWindow();
    if (newSimulatedStation)
        calibrateSimulatedMicrophones(*window);
    window->show();
    runningWindow = window;
    // Closing the window ends the program as the system's request does.
    if (QApplication::quitOnLastWindowClosed())
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] { requestProgramEnd(); });
    forwardedHandler = qInstallMessageHandler(shutDownOnLostDisplay);
    QTimer::singleShot(0, &app, [&] {
        eventLoopRunning = true;
        if (closeRequested)
            QCoreApplication::quit();
    });
    const int result = closeRequested ? 0 : app.exec();
    qInstallMessageHandler(forwardedHandler);
    delete std::exchange(runningWindow, nullptr);
    return result;
}
