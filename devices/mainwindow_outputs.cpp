// The main window's part of the sensors and power subsystem: the IO-Warrior worker and its
// thread, the station's output pins, the LED patterns and the USB power.
#include "app/mainwindow.h"

#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "devices/devicelogging.h"
#include "devices/ioadcthread.h"

#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kThreadStopWaitMs = 5000;

} // namespace

// ---- construction and shut-down ----

void MainWindow::createIoWarriorWorker()
{
    auto makeLedTimer = [this](int intervalMs, void (MainWindow::*slot)()) {
        auto *timer = new QTimer(this);
        timer->setInterval(intervalMs);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    ledRunningOnTimer = makeLedTimer(500, &MainWindow::slotMonRunningBlueLEDon);
    ledRunningOffTimer = makeLedTimer(2000, &MainWindow::slotMonRunningBlueLEDoff);
    ledErrorBlueOnTimer = makeLedTimer(100, &MainWindow::slotMonErrorBlueLEDon);
    ledErrorBlueOffTimer = makeLedTimer(2000, &MainWindow::slotMonErrorBlueLEDoff);
    ledErrorRedOnTimer = makeLedTimer(100, &MainWindow::slotMonErrorRedLEDon);
    ledErrorRedOffTimer = makeLedTimer(100, &MainWindow::slotMonErrorRedLEDoff);

    // The stored generation, as the generation list maps it: "R", "2R", anything else "3R".
    QString generation = SettingsStore().value(settingkeys::vigilGeneration);
    if (generation != QLatin1String("R") && generation != QLatin1String("2R"))
        generation = QStringLiteral("3R");
    if (generationCode.isEmpty())
        generationCode = generation;

    QThread *thread = threads->create(QStringLiteral("IO-Warrior"));
    ioWarriorWorkerThread = thread;
    auto *worker = new IOADCThread(generation);
    threads->move(worker, thread);

    connect(this, &MainWindow::signalOpenIOWarrior, worker, &IOADCThread::slotOpenIOWarrior);
    connect(this, &MainWindow::signalCloseIOWarrior, worker, &IOADCThread::slotCloseIOWarrior,
            Qt::DirectConnection);
    connect(worker, &IOADCThread::signalIOWarriorOpened, this, &MainWindow::slotIOWarriorOpened);
    connect(worker, &IOADCThread::signalIOWarriorReconnected, this, &MainWindow::slotIOWarriorReconnected);
    // The outputs keep their remembered levels while it is away; requests to switch them are refused.
    connect(worker, &IOADCThread::signalIOWarriorLost, this, [this] { ioWarriorLost = true; });
    // While the device is away its readings fail, so the condition panels show the sensors as missing.
    connect(this, &MainWindow::signalSetIOWarriorPorts, worker, &IOADCThread::slotSetIoPorts);
    connect(this, &MainWindow::signalSetIOWarriorVigilGeneration, worker,
            &IOADCThread::slotSetVigilGeneration);
    connect(this, &MainWindow::signalGetIOWADCData, worker, &IOADCThread::getADCData);
    connect(this, &MainWindow::signalStartWifiButtonCheck, worker, &IOADCThread::wifiButtonCheck);
    connect(worker, &IOADCThread::sendADCData, this, &MainWindow::slotReceiveADCData);
    connect(worker, &IOADCThread::sendADCErrorMessage, this, &MainWindow::slotReceiveErrorMessageAdc);
    connect(worker, &IOADCThread::sendWiFiButtonPressed, this, &MainWindow::slotWiFiButtonPressed);
    connect(worker, &IOADCThread::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &IOADCThread::finished, worker, &QObject::deleteLater);
    // A worker that never opened a device never finishes; it goes with its thread.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void MainWindow::startIoWarrior()
{
    // The device is not open yet: only the log line results; power comes on 5 s later.
    setUsbPowerOff();
    QTimer::singleShot(5000, this, &MainWindow::setUsbPowerOn);
    emit signalOpenIOWarrior();
}

void MainWindow::closeIoWarriorWorker()
{
    // A reading under way ends its pauses at once, so that the close does not wait for it.
    if (ioWarriorWorkerThread)
        ioWarriorWorkerThread->requestInterruption();
    if (ioWarriorOpened)
        emit signalCloseIOWarrior(); // direct: the device is closed when this returns
}

void MainWindow::stopIoWarriorThread()
{
    // A reading can hold the worker for seconds; never let it hold the shut-down for ever.
    if (ioWarriorWorkerThread)
        threads->stop(ioWarriorWorkerThread, kThreadStopWaitMs);
}

// ---- worker reports ----

void MainWindow::slotIOWarriorOpened(int type, int ioType)
{
    ioWarriorModel = ioType;
    ioWarriorOpened = true;
    ioWarriorLost = false;
    ioPinOff[static_cast<size_t>(StationOutputs::pinIndex(8))] = true;
    for (int pin : {9, 10, 11})
        ioPinOff[static_cast<size_t>(StationOutputs::pinIndex(pin))] = false;

    switch (type) {
    case 0:
    case 1:
    case 2: {
        const QString code = type == 0   ? QStringLiteral("R")
                             : type == 1 ? QStringLiteral("R+")
                                         : QStringLiteral("Q");
        if (vigilType == QLatin1String("init"))
            ioRunEditionSwitch(code);
        vigilType = code;
        break;
    }
    case 10:
        showFatalHardwareError(QStringLiteral("Temperature ADC not found"),
                               QStringLiteral("Error Code: 0xA001"));
        break;
    case 11:
        showFatalHardwareError(QStringLiteral("Precipitation ADC not found"),
                               QStringLiteral("Error Code: 0xD003"));
        break;
    default:
        showFatalHardwareError(QStringLiteral("Vigil hardware removed"),
                               QStringLiteral("Error Code: 0xD001"));
        break;
    }

    if (vigilType == QLatin1String("R+"))
        emit signalStartWifiButtonCheck();
    messageStatusBar(QStringLiteral("IO-Device connected"));
}

void MainWindow::slotIOWarriorReconnected(int ioType)
{
    ioWarriorModel = ioType;
    ioWarriorLost = false;
    setIOWarriorPinOn(-1); // the remembered outputs go to the reopened device
}

void MainWindow::slotGetADCData()
{
    qCDebug(lcDevices).noquote() << QDateTime::currentDateTime().toString(
                                        QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                 << "Get ADC data";
    emit signalWriteLog(QStringLiteral("Get ADC data"));
    emit signalGetIOWADCData();
}

void MainWindow::slotReceiveErrorMessageAdc(QString message)
{
    emit signalWriteLog(message);
    messageStatusBar(message);
}

void MainWindow::setFatalErrorQuitHandler(std::function<void()> handler)
{
    fatalErrorQuit = std::move(handler);
}

void MainWindow::showFatalHardwareError(const QString &text, const QString &code)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("fatalHardwareErrorBox"));
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(text);
    box.setInformativeText(code);
    box.exec();
    if (fatalErrorQuit)
        fatalErrorQuit();
    else
        QCoreApplication::quit();
}

// ---- output pins ----

void MainWindow::setIOWarriorPinOn(int pin)
{
    if (!ioWarriorOpened || (ioWarriorModel != 24 && ioWarriorModel != 40 && ioWarriorModel != 28))
        return;
    emit signalSetIOWarriorPorts(
        static_cast<int>(StationOutputs::switchPinOn(ioWarriorModel, ioPinOff, pin)));
}

void MainWindow::setIOWarriorPinOff(int pin)
{
    if (!ioWarriorOpened || (ioWarriorModel != 24 && ioWarriorModel != 40 && ioWarriorModel != 28))
        return;
    emit signalSetIOWarriorPorts(
        static_cast<int>(StationOutputs::switchPinOff(ioWarriorModel, ioPinOff, pin)));
}

QString MainWindow::outputsUnavailable() const
{
    if (!ioWarriorOpened || ioWarriorLost ||
        (ioWarriorModel != 24 && ioWarriorModel != 40 && ioWarriorModel != 28))
        return QStringLiteral("IO-Warrior not connected");
    return QString();
}

void MainWindow::setUsbPowerOff()
{
    emit signalWriteLog(QStringLiteral("Set USB power off"));
    setIOWarriorPinOff(10);
}

void MainWindow::setUsbPowerOn()
{
    emit signalWriteLog(QStringLiteral("Set USB power on"));
    setIOWarriorPinOn(10);
}

// ---- LEDs ----

void MainWindow::setFrontLeds(bool pin8On, bool pin13On, bool pin14On)
{
    pin8On ? setIOWarriorPinOn(8) : setIOWarriorPinOff(8);
    pin13On ? setIOWarriorPinOn(13) : setIOWarriorPinOff(13);
    pin14On ? setIOWarriorPinOn(14) : setIOWarriorPinOff(14);
}

void MainWindow::slotMonRunningBlueLEDon()
{
    ledRunningOnTimer->stop();
    setFrontLeds(false, true, true);
    ledRunningOffTimer->start();
}

void MainWindow::slotMonRunningBlueLEDoff()
{
    ledRunningOffTimer->stop();
    if (generationCode == QLatin1String("R"))
        setFrontLeds(true, true, true);
    else
        setFrontLeds(false, true, false);
    ledRunningOnTimer->start();
}

void MainWindow::startMonRunningLedBlinken()
{
    // A second start must not leave a second phase chain running.
    ledRunningOnTimer->stop();
    slotMonRunningBlueLEDoff();
}

void MainWindow::stopMonRunningLedBlinken()
{
    ledRunningOnTimer->stop();
    ledRunningOffTimer->stop();
    setFrontLeds(false, true, true);
}

void MainWindow::slotMonErrorBlueLEDoff()
{
    ledErrorBlueOffTimer->stop();
    setFrontLeds(true, false, true);
    ledErrorRedOffTimer->start();
}

void MainWindow::slotMonErrorRedLEDoff()
{
    ledErrorRedOffTimer->stop();
    setFrontLeds(false, true, true);
    ledErrorRedOnTimer->start();
}

void MainWindow::slotMonErrorRedLEDon()
{
    ledErrorRedOnTimer->stop();
    setFrontLeds(true, false, true);
    ledErrorBlueOnTimer->start();
}

void MainWindow::slotMonErrorBlueLEDon()
{
    ledErrorBlueOnTimer->stop();
    setFrontLeds(false, true, true);
    ledErrorBlueOffTimer->start();
}

void MainWindow::startMonErrorLedBlinken()
{
    // setUSGLeds starts the pattern on every device change; keep a single phase chain.
    for (QTimer *timer : {ledErrorBlueOnTimer, ledErrorRedOnTimer, ledErrorRedOffTimer})
        timer->stop();
    slotMonErrorBlueLEDoff();
}

void MainWindow::stopMonErrorLedBlinken()
{
    for (QTimer *timer : {ledErrorBlueOnTimer, ledErrorBlueOffTimer, ledErrorRedOnTimer, ledErrorRedOffTimer})
        timer->stop();
    setIOWarriorPinOff(8);
    setIOWarriorPinOn(13);
    setIOWarriorPinOn(14);
}

void MainWindow::setUSGLeds()
{
    using Plan = StationOutputs::UsgLedPlan;
    emit signalWriteLog(QStringLiteral("Set USG LEDs"));
    if (usgInitialising)
        return;
    const Plan plan = StationOutputs::usgLedPlan(usgState);
    if (plan.pins == Plan::Pins::Unchanged)
        return;
    for (int channel = 1; channel <= 4; ++channel) {
        if (channel <= plan.channelsLit)
            setIOWarriorPinOff(15 + channel);
        else
            setIOWarriorPinOn(15 + channel);
    }
    switch (plan.blink) {
    case Plan::Blink::Nothing:
        break;
    case Plan::Blink::Error:
        startMonErrorLedBlinken();
        break;
    case Plan::Blink::ErrorUnlessAllowed:
        if (disableMonitoringChecks && vigilType == QLatin1String("R+"))
            stopMonErrorLedBlinken();
        else
            startMonErrorLedBlinken();
        break;
    case Plan::Blink::ByCalibration:
        for (int channel = 1; channel <= plan.channelsConsidered; ++channel) {
            if (!ioChannelCalibrated(channel)) {
                startMonErrorLedBlinken();
                return;
            }
        }
        stopMonErrorLedBlinken();
        break;
    }
}

// ---- hand-overs ----

// The edition switch of the monitoring block, run once when the type is first known.
void MainWindow::ioRunEditionSwitch(const QString &type)
{
    onVigilTypeChanged(type);
}

// A channel counts as calibrated when its test-signal level is not -100 and its
// reference-signal level is not -1 (keys of channel 1 without suffix, 2-4 with 1-3).
bool MainWindow::ioChannelCalibrated(int channel) const
{
    SettingsStore store;
    const double test = store.value(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel));
    const double reference =
        store.value(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, channel));
    return test != -100.0 && reference != -1.0;
}
