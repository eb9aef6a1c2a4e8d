#include "app/closerequest.h"
#include "app/mainwindow.h"
#include "app/runguard.h"
#include "app/settings/settingsstore.h"
#include "platform/iowkit/iowkit.h"
#include "platform/station/serialsimulation.h"
#include "platform/station/stationroot.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <utility>

namespace {

// The refusal boxes run their own modal loop before the event loop starts. On an unattended
// station VESPERA_REFUSAL_TIMEOUT_S lets the box close itself after that many seconds.
void showRefusal(const QString &text, const QString &informativeText)
{
    std::fprintf(stderr, "%s (%s)\n", qPrintable(text), qPrintable(informativeText));
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(text);
    box.setInformativeText(informativeText);
    bool ok = false;
    const int timeoutS = qEnvironmentVariableIntValue("VESPERA_REFUSAL_TIMEOUT_S", &ok);
    if (ok && timeoutS >= 0)
        QTimer::singleShot(timeoutS * 1000, &box, &QMessageBox::accept);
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
    QCoreApplication::quit();
    delete std::exchange(runningWindow, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    StationRoot::resolveAtStart();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/VesperaIcon.ico")));

    qRegisterMetaType<IOWKIT_HANDLE>("IOWKIT_HANDLE");
    qRegisterMetaType<QVector<double>>("QVector<double>");

    // One instance per station and user, whatever temporary folder each was started with.
    RunGuard guard(QStringLiteral("jnxu_cvgxzv_uzv"), StationRoot::path());
    if (!guard.tryToRun()) {
        showRefusal(QStringLiteral("Only one instance of Vespera allowed"), QStringLiteral("Error Code: 0xC001"));
        return 0;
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
            showRefusal(QStringLiteral("No Vigil hardware detected"), QStringLiteral("Error Code: 0xB001"));
            return 0;
        }
        iowkit->closeDevice(handle);
    }

    // A close request from the system ends the event loop; the window then shuts down in order.
    CloseRequest closeRequest;
    QObject::connect(&closeRequest, &CloseRequest::requested, &app, &QCoreApplication::quit);

    auto *window = new MainWindow();
    if (newSimulatedStation)
        calibrateSimulatedMicrophones(*window);
    window->show();
    runningWindow = window;
    forwardedHandler = qInstallMessageHandler(shutDownOnLostDisplay);
    const int result = app.exec();
    qInstallMessageHandler(forwardedHandler);
    delete std::exchange(runningWindow, nullptr);
    return result;
}
