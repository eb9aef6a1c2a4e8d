// The main window's side of the serial devices: the solar charger with its battery tab and
// indicators, the weather sensor with its tab, and the temperature and precipitation panels fed
// by the IO-Warrior's analog inputs or the serial sensor.
#include "app/mainwindow.h"

#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "devices/batterytabform.h"
#include "devices/comsettingstabform.h"
#include "devices/comthread.h"
#include "devices/devicelogging.h"
#include "devices/vecomthread.h"
#include "monitoring/edition.h"

#include "ui_mainwindow.h"

#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// 615000 ms are ten and a quarter minutes. Each serial reading starts this time afresh; if it runs
// out, comPortSensorDataNotUpdated drops the last values.
constexpr int kSensorDataTimeoutMs = 615000;
// A failed weather port is tried again at the charger's watchdog rhythm.
constexpr int kSensorRetryMs = 30000;

// The charger's watchdog and port scan; tests shorten them (VESPERA_BATTERY_CHECK_MS,
// VESPERA_CHARGER_SCAN_MS).
int intervalFromEnvironment(const char *name, int defaultMs)
{
    // qEnvironmentVariableIntValue gives 0 for a variable that is unset or not a number, so unset,
    // unreadable, zero and negative settings all end at the default. "200" gives 200 ms, "-5"
    // gives defaultMs.
    const int ms = qEnvironmentVariableIntValue(name);
    return ms > 0 ? ms : defaultMs;
}
int batteryCheckMs()
{
    // Looked up at each start of the watchdog, not once at construction.
    return intervalFromEnvironment("VESPERA_BATTERY_CHECK_MS", 30000);
}
// batteryReconnectCount runs from 0, so the tries are numbered 0 to 4 and a count of 5 means that
// the round is used up.
constexpr int kBatteryReconnectAttempts = 5;
// Applies to each of the two serial threads separately; they are stopped one after the other.
constexpr int kSerialThreadStopWaitMs = 5000;

const QString greenLabel = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString greyLabel = QStringLiteral("QLabel { color : rgb(130,130,130);}");

// One decimal: 21.46 becomes "Temperature: 21.5°C". Callers must test for NaN first, because
// QString::number would print it as "nan".
QString temperatureText(double value)
{
    return QStringLiteral("Temperature: ") + QString::number(value, 'f', 1) + QStringLiteral("\u00b0C");
}

// Two decimals: 0.126 becomes "Precipitation: 0.13 mm/min". NaN has to be caught by the caller
// here too.
QString precipitationText(double value)
{
    return QStringLiteral("Precipitation: ") + QString::number(value, 'f', 2) + QStringLiteral(" mm/min");
}

} // namespace

// ---- construction and shut-down ----

void MainWindow::createBatteryTab()
{
    // Must run before createSolarChargerWorker, which connects the worker's signals to this form.
    batteryTabForm = new BatteryTabForm(this);
    ui->verticalLayout_batteryTab->addWidget(batteryTabForm);
}

// Builds the serial worker and moves it to its own thread. From then on the window sends it work
// through signals, so that its slots run in that thread and a slow port does not hold up the
// window. The two timers stay in the window's thread.
void MainWindow::createWeatherSensorWorker()
{
    QThread *thread = threads->create(QStringLiteral("Weather sensor"));
    sensorThread = thread;
    auto *worker = new ComThread();
    comThread = worker;
    threads->move(worker, thread);

    connect(this, &MainWindow::signalOpenSensorComPort, worker, &ComThread::openSerialPort);
    connect(this, &MainWindow::signalCloseSensorComPort, worker, &ComThread::closeSerialPort);
    connect(this, &MainWindow::signalCloseSensorComPortFinal, worker, &ComThread::closeSerialPortFinal);
    connect(this, &MainWindow::signalWriteDataSensorComPort, worker, &ComThread::writeData);
    connect(this, &MainWindow::signalSensorBaseDirectory, worker, &ComThread::setBaseDirString);
    connect(this, &MainWindow::signalSensorSaveLog, worker, &ComThread::setBaseSaveLog);
    connect(worker, &ComThread::serialPortOpened, this, &MainWindow::slotSensorComPortOpened);
    connect(worker, &ComThread::serialPortError, this, &MainWindow::slotSensorComPortError);
    connect(worker, &ComThread::serialPortFailed, this, &MainWindow::sensorPortFailed);
    connect(worker, &ComThread::problem, this, &MainWindow::messageStatusBar);
    connect(worker, &ComThread::serialPortReadRawData, this, &MainWindow::slotSensorComPortReadRawData);
    connect(worker, &ComThread::serialPortSensorData, this, &MainWindow::slotSensorComPortReadSensorData);
    // Direct, so that quit, which may be called from any thread, runs as soon as the worker
    // reports its end. A queued call would first need the event loop of the thread that owns the
    // QThread object, and that loop does not turn while a shut-down waits.
    connect(worker, &ComThread::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &ComThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();

    sensorDataTimer = new QTimer(this);
    sensorDataTimer->setObjectName(QStringLiteral("sensorDataTimer"));
    connect(sensorDataTimer, &QTimer::timeout, this, &MainWindow::comPortSensorDataNotUpdated);
    sensorRetryTimer = new QTimer(this);
    connect(sensorRetryTimer, &QTimer::timeout, this, &MainWindow::retryFailedSensorPort);
    // Infinity stands for "no reading so far", which differs from the NaN written later when a
    // sensor is missing or its data has ended. std::isnan is false for it, so a test for NaN alone
    // does not catch this state.
    currentTemperature = qInf();
    currentPrecipitation = qInf();
    currentWmoCode = QStringLiteral("XX");
}

// Needs the loaded conditionLogMode, comPortName and disableMonitoringChecks in their members,
// because the form is filled from them once here.
void MainWindow::createWeatherSensorTab()
{
    comSettingsTabForm = new ComSettingsTabForm(this);
    ui->verticalLayout_meteorolTab->insertWidget(0, comSettingsTabForm);
    // The loaded state reaches the tab before its signals are connected, so no slot runs for it.
    comSettingsTabForm->setConditionLogMode(conditionLogMode);
    comSettingsTabForm->setPortName(comPortName);
    comSettingsTabForm->setDisableMonitoringChecks(disableMonitoringChecks);
    // "init" is the type before the hardware has reported itself; the tab stays usable until then.
    // Later changes go through setSensorTabEnabled.
    comSettingsTabForm->setEnabled(vigilType == QLatin1String("R+") || vigilType == QLatin1String("init"));

    connect(comSettingsTabForm, &ComSettingsTabForm::signalOpenCom, this, &MainWindow::slotOpenComPort);
    connect(comSettingsTabForm, &ComSettingsTabForm::signalCloseCom, this, &MainWindow::slotCloseComPort);
    connect(comSettingsTabForm, &ComSettingsTabForm::signalWriteDataCom, this,
            &MainWindow::slotWriteDataComPort);
    connect(comSettingsTabForm, &ComSettingsTabForm::signalLogModeChanged, this,
            &MainWindow::slotConditionLogModeChanged);
    connect(comSettingsTabForm, &ComSettingsTabForm::signalDisableMonitoringChecksChanged, this,
            &MainWindow::slotDisableMonitoringChecksChanged);
    connect(this, &MainWindow::signalRawDataComPort, comSettingsTabForm, &ComSettingsTabForm::comRawData);
    connect(this, &MainWindow::signalOpenedSensorComPort, comSettingsTabForm, &ComSettingsTabForm::comOpened);
    connect(this, &MainWindow::signalErrorSensorComPort, comSettingsTabForm, &ComSettingsTabForm::comError);
    // The port can have been opened before this tab existed. The tab then missed the signal, so it
    // is sent once more now that the connections stand.
    if (sensorPortOpen())
        emit signalOpenedSensorComPort();
}

// Needs batteryTabForm, so createBatteryTab comes first. The watchdog is only created here: it
// starts with the first frame or with a reconnection try, so a station that never had a charger
// does not run into it.
void MainWindow::createSolarChargerWorker()
{
    batteryCheckTimer = new QTimer(this);
    connect(batteryCheckTimer, &QTimer::timeout, this, &MainWindow::batteryCheckTimeout);

    // Created here, where it makes its first scan, then moved.
    auto *worker = new VeComThread(
        {}, intervalFromEnvironment("VESPERA_CHARGER_SCAN_MS", VeComThread::defaultCandidateMs));
    QThread *thread = threads->create(QStringLiteral("Solar charger"));
    chargerThread = thread;
    threads->move(worker, thread);

    connect(worker, &VeComThread::disconnected, this, &MainWindow::battery_disconnected);
    connect(worker, &VeComThread::disconnected, batteryTabForm, &BatteryTabForm::setDisconnected);
    connect(worker, &VeComThread::disconnectFailed, this, &MainWindow::battery_disconnectFailed);
    // A failed port is a lost charger, as after the watchdog: the disconnection that follows
    // starts the reconnection.
    connect(worker, &VeComThread::portFailed, this, [this] {
        // Only the idle value -1 is changed. Resetting a count that is already running would give
        // a port that keeps failing a new round each time, and the tries would never end.
        if (batteryReconnectCount == -1)
            batteryReconnectCount = 0;
    });
    connect(this, &MainWindow::signalDisconnectVeCom, worker, &VeComThread::disconnectCom);
    connect(this, &MainWindow::signalConnectVeCom, worker, &VeComThread::connectCom);
    connect(worker, &VeComThread::chargerDataReceived, this, &MainWindow::battery_dataReceived);
    connect(worker, &VeComThread::chargerDataReceived, batteryTabForm, &BatteryTabForm::setData);
    connect(worker, &VeComThread::connected, batteryTabForm, &BatteryTabForm::setConnected);
    connect(worker, &VeComThread::comError, this, &MainWindow::slotBatteryComError);
    connect(this, &MainWindow::signalBatteryComError, batteryTabForm, &BatteryTabForm::comError);
    // A connection made by the user goes straight to the worker. The mark
    // chargerDisconnectedByUser is not cleared by it, but by the first frame that arrives in
    // battery_dataReceived.
    connect(batteryTabForm, &BatteryTabForm::connect, worker, &VeComThread::connectCom);
    connect(batteryTabForm, &BatteryTabForm::disconnect, worker, &VeComThread::disconnectCom);
    // The same signal also goes to the worker, which lives in another thread and gets it queued.
    // This slot runs at once in the window's thread, so the count is already -1 when the worker's
    // answer comes back, and that answer starts no try.
    connect(batteryTabForm, &BatteryTabForm::disconnect, this, &MainWindow::battery_disconnectByUser);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void MainWindow::closeWeatherSensorWorker()
{
    // The worker ends itself after closing its port; its thread then quits.
    if (ioWarriorOpened)
        emit signalCloseSensorComPortFinal();
}

// Last step for both serial workers. A null pointer means that the worker was never created, so
// there is nothing to stop.
void MainWindow::stopSerialDeviceThreads()
{
    if (sensorThread)
        threads->stop(sensorThread, kSerialThreadStopWaitMs);
    if (chargerThread)
        threads->stop(chargerThread, kSerialThreadStopWaitMs);
}

// False as long as no worker exists. The worker is asked directly and not by a signal, so portOpen
// is called from the window's thread while the worker lives in its own; keep it callable that way.
bool MainWindow::sensorPortOpen() const
{
    return comThread && comThread->portOpen();
}

// ---- solar charger ----

void MainWindow::showBatteryNotConnected()
{
    // The first entry of the view box gets the narrow button. Without a voltage text the icon
    // needs only 20 or 50 pixels; battery_dataReceived widens the button to 50 or 70.
    const bool tablet = ui->comboBox_view->currentIndex() != 0;
    ui->pushButton_battery->setText(QString());
    ui->pushButton_battery->setFixedWidth(tablet ? 50 : 20);
    ui->pushButton_battery->setIcon(QIcon(QStringLiteral(":/images/Battery_notConnected.png")));
    ui->pushButton_battery->setToolTip(QStringLiteral("No Solar Battery Charger connected"));
    ui->pushButton_batteryIcon->setIcon(QIcon(QStringLiteral(":/images/BatteryEdit_big_notConnected.png")));
    ui->label_batteryStatus->setText(QStringLiteral("No Solar Battery\nCharger connected"));
    ui->label_batteryStatus->setStyleSheet(QStringLiteral("QLabel {color: rgb(130, 130, 130);}"));
    // 3 means no charger; battery_dataReceived sets 0 for a good voltage, 1 for a low one and 2
    // for a very low one. The state has to be set before setGeneralStateIndicator is called.
    batteryPanelState = 3;
    setGeneralStateIndicator();
}

// Takes one charger frame. Any frame proves that the charger is there, so it ends a running
// reconnection round and clears the user's disconnection before the values are looked at. Only
// then does the voltage choose the icons, the colour and the panel state.
void MainWindow::battery_dataReceived(float V, float I, float VPV, float PPV, QString CS, QString OR,
                                      QString ERR, QString LOAD, float IL, float MPT, float YT, float MPY,
                                      float YY)
{
    batteryReconnectCount = -1;
    chargerChangedDuringTry = false;
    chargerDisconnectedByUser = false;
    // Starting a running QTimer restarts it, so batteryCheckTimeout comes only when no frame has
    // arrived for the whole interval, 30 s by default.
    batteryCheckTimer->start(batteryCheckMs());
    // reconnectLostCharger tests the V kept here: a NaN counts as a lost charger, a number as one
    // that delivers.
    chargerValues = ChargerValues{V, I, VPV, PPV, CS, OR, ERR, LOAD, IL, MPT, YT, MPY, YY};
    batteryVoltage = V;

    // Frames without a voltage say nothing about the battery.
    if (std::isnan(V)) {
        // Only the display changes. The watchdog started above goes on, so frames without a
        // voltage still keep the connection alive.
        showBatteryNotConnected();
        return;
    }

    batteryPanelState = 0;
    const bool tablet = ui->comboBox_view->currentIndex() != 0;
    ui->pushButton_battery->setText(QString::number(double(V), 'f', 1) + QStringLiteral("V"));
    ui->pushButton_battery->setStyleSheet(QStringLiteral("QPushButton {color: white;}"));
    ui->pushButton_battery->setFixedWidth(tablet ? 70 : 50);

    QString buttonIcon, panelIcon, style;
    // Each limit belongs to the step above it: 11.9 V is red with state 2, 12.0 V orange with
    // state 1, 12.5 V green and 13.5 V full, both with state 0. 12.5 and 13.5 are exact as float,
    // so the comparisons have no rounding at the limits.
    if (V < 12) {
        buttonIcon = QStringLiteral("Battery_red.png");
        panelIcon = QStringLiteral("BatteryEdit_big_red.png");
        style = QStringLiteral("QLabel {color: rgb(255, 0, 0);}");
        batteryPanelState = 2;
    } else if (V < 12.5f) {
        buttonIcon = QStringLiteral("Battery_orange.png");
        panelIcon = QStringLiteral("BatteryEdit_big_orange.png");
        style = QStringLiteral("QLabel {color: orange;}");
        batteryPanelState = 1;
    } else if (V < 13.5f) {
        buttonIcon = QStringLiteral("Battery_green.png");
        panelIcon = QStringLiteral("BatteryEdit_big_green.png");
        style = QStringLiteral("QLabel {color: rgb(122, 184, 0);}");
    } else {
        buttonIcon = QStringLiteral("Battery_full.png");
        panelIcon = QStringLiteral("BatteryEdit_big_full.png");
        style = QStringLiteral("QLabel {color: rgb(122, 184, 0);}");
    }
    ui->pushButton_battery->setIcon(QIcon(QStringLiteral(":/images/") + buttonIcon));
    ui->pushButton_batteryIcon->setIcon(QIcon(QStringLiteral(":/images/") + panelIcon));
    ui->label_batteryStatus->setStyleSheet(style);
    ui->label_batteryStatus->setText(QStringLiteral("Solar Battery Charger\nconnected"));
    // The 11.0 V is fixed text and is not read from the charger; a different switch-off voltage
    // has to be changed here by hand.
    ui->pushButton_battery->setToolTip(QStringLiteral("Battery Voltage: ") +
                                       QString::number(double(V), 'f', 1) +
                                       QStringLiteral("V. Switch off at 11.0V\nCurrent Solar Power: ") +
                                       QString::number(double(PPV), 'f', 0) + QStringLiteral("W."));
    setGeneralStateIndicator();
}

// Common end of every closed port, whether the user, the watchdog or a port failure closed it.
// batteryReconnectCount tells them apart: -1 means that nobody wants the charger back, 0 or more
// that a reconnection round runs. The old values are cleared first, so that none of them outlasts
// the connection.
void MainWindow::battery_disconnected()
{
    showBatteryNotConnected();
    chargerValues = ChargerValues();
    batteryVoltage = qQNaN();
    // Frames that were under way when the user disconnected restarted the watchdog; with the
    // port closed it would only reconnect what the user disconnected.
    if (batteryReconnectCount == -1 && batteryCheckTimer)
        batteryCheckTimer->stop();
    // Despite its name this is the step that makes the next try. It returns at once when the count
    // is -1.
    battery_disconnectFailed();
}

// One step of the reconnection round, reached after a disconnection and after a failed one. With
// no frame coming, try 0 sets the count to 1 and starts the watchdog; its timeout disconnects, and
// the worker's answer leads back here for try 1. After try 4 the count is 5, and the next call
// gives up. At 30 s a try, that is about two and a half minutes.
void MainWindow::battery_disconnectFailed()
{
    if (batteryReconnectCount == -1)
        return;
    if (batteryReconnectCount >= kBatteryReconnectAttempts && chargerChangedDuringTry) {
        // A device came after the last try had listed its ports: it is looked for again.
        qCDebug(lcDevices) << "Device changed during the last try: reconnect Battery again";
        batteryReconnectCount = 0;
    }
    if (batteryReconnectCount < kBatteryReconnectAttempts) {
        qCDebug(lcDevices) << "Try to reconnect Battery" << batteryReconnectCount;
        // Each try lists the ports anew: only a change during the last one needs another round.
        chargerChangedDuringTry = false;
        emit signalConnectVeCom();
        // The watchdog also limits the try: if the connection brings no frame, its timeout asks
        // for a disconnection, and the answer to that calls this method again.
        batteryCheckTimer->start(batteryCheckMs());
        ++batteryReconnectCount;
        return;
    }
    qCDebug(lcDevices) << "Cannot reconnect Battery";
    batteryCheckTimer->stop();
    // Back to idle. If the count stayed at 5, reconnectLostCharger would take the round for a
    // running one and only note a device change instead of starting new tries.
    batteryReconnectCount = -1;
}

// Runs when the frames have stopped. It only asks the worker to close the port; the new connection
// is made in battery_disconnectFailed once the worker has answered.
void MainWindow::batteryCheckTimeout()
{
    qCDebug(lcDevices) << "Battery Check Timoeout";
    batteryCheckTimer->stop();
    // A count of 0 or more belongs to a running round and is kept, so that its tries add up to the
    // limit.
    if (batteryReconnectCount == -1)
        batteryReconnectCount = 0;
    emit signalDisconnectVeCom();
}

// Ends any reconnection round and the watchdog. The count of -1 lets the worker's answer pass
// without a try, and chargerDisconnectedByUser keeps later device changes from bringing the
// charger back until frames arrive again.
void MainWindow::battery_disconnectByUser()
{
    batteryCheckTimer->stop();
    batteryReconnectCount = -1;
    chargerChangedDuringTry = false;
    chargerDisconnectedByUser = true;
}

// Starts a reconnection round without waiting for the watchdog, which no longer runs after a round
// was given up. A null batteryCheckTimer means that the charger worker has not been created yet.
void MainWindow::reconnectLostCharger()
{
    // Only a lost charger: one that delivers or was disconnected by the user stays as it is.
    if (!batteryCheckTimer || chargerDisconnectedByUser || !std::isnan(chargerValues.V))
        return;
    // While the tries run, the change counts for the round: a try that listed the ports before
    // it is followed by another.
    if (batteryReconnectCount != -1) {
        chargerChangedDuringTry = true;
        return;
    }
    // The count must leave -1 before the call, which would otherwise return without a try.
    batteryReconnectCount = 0;
    battery_disconnectFailed();
}

void MainWindow::slotBatteryComError(QString error)
{
    // Only the open battery tab shows serial errors.
    if (ui->stackedWidget->currentIndex() == 4 && ui->tabWidget_preferences->currentIndex() == 4)
        emit signalBatteryComError(error);
}

// ---- weather sensor: relay between tab and worker ----

void MainWindow::slotOpenComPort(QString name)
{
    // The port in force is the stored one: a choice the store refuses is set back in the tab and
    // nothing is opened.
    if (!settingedit::store(settingkeys::conditionLogComPortName, name, {comSettingsTabForm},
                            [this](const QString &stored) { comSettingsTabForm->setPortName(stored); })) {
        messageStatusBar(SettingsStore::notWrittenText);
        return;
    }
    // Must come before the new opening: while this timer runs, slotSensorComPortError takes an
    // error for a failed retry and shows nothing, so the user would not learn that the chosen port
    // failed.
    sensorRetryTimer->stop();
    emit signalWriteLog(QStringLiteral("COM port open"));
    emit signalOpenSensorComPort(name);
    comPortName = name;
    refreshSensorDependents();
}

void MainWindow::slotConditionLogModeChanged(int mode)
{
    if (!settingedit::store(settingkeys::conditionLogMode, mode, {comSettingsTabForm},
                            [this](int stored) { comSettingsTabForm->setConditionLogMode(stored); })) {
        messageStatusBar(SettingsStore::notWrittenText);
        // Unlike a refused port, a refused mode does not end the slot. The mode that is still
        // stored is read back and applied, so that conditionLogMode, the tab and the store agree.
        mode = SettingsStore().value(settingkeys::conditionLogMode);
    }
    conditionLogMode = mode;
    refreshSensorDependents();
}

// Shared last step of a port or mode change. Call it only after comPortName or conditionLogMode
// has its new value, so that nothing is worked out from the old one.
void MainWindow::refreshSensorDependents()
{
    setUSGLeds();
    setStartButton();
    slotRecordingStateChanged();
    slotMeteoroChanged();
}

void MainWindow::slotCloseComPort()
{
    emit signalWriteLog(QStringLiteral("COM port close"));
    // Without this a port that had failed would be opened again by the next retry although the
    // user has closed it.
    sensorRetryTimer->stop();
    emit signalCloseSensorComPort();
    clearSerialConditionValues();
}

// Reached from the worker's own failure signal and from sensorPortUnplugged. The running
// sensorRetryTimer is itself the state "failed and being retried"; a successful opening, a close
// by the user or a new choice of port ends that state by stopping the timer.
void MainWindow::sensorPortFailed()
{
    // Told once: an unplugging that the device change saw first also ends in the port's own error.
    if (sensorRetryTimer->isActive())
        return;
    // The worker has logged the reason.
    emit signalWriteLog(QStringLiteral("COM port error"));
    clearSerialConditionValues();
    sensorRetryTimer->start(kSensorRetryMs);
    // The tab shows the port closed while it is tried again.
    if (comSettingsTabForm)
        comSettingsTabForm->comFailed(comPortName);
}

void MainWindow::sensorPortUnplugged()
{
    qCWarning(lcDevices).noquote() << "Weather sensor port" << comPortName << "no longer listed, closed";
    // Open, so a retry that may still run has reopened it: this is a failure of its own.
    sensorRetryTimer->stop();
    // The worker is told to let go of the port first. sensorPortFailed then passes its check,
    // because the timer was just stopped, and starts it again; an error that the worker reports
    // afterwards finds it running and is not told twice.
    emit signalCloseSensorComPort();
    sensorPortFailed();
}

// Runs every 30 s until the timer is stopped. Outside modes 1 to 3 no value is taken from the
// serial sensor, so the retries end there.
void MainWindow::retryFailedSensorPort()
{
    if (conditionLogMode < 1 || conditionLogMode > 3) {
        sensorRetryTimer->stop();
        return;
    }
    // A port that is not listed is not even tried, which spares an error for each round while the
    // sensor is unplugged. Success does not stop the timer here; slotSensorComPortOpened does.
    if (!sensorPortOpen() && listSerialPorts().contains(comPortName))
        emit signalOpenSensorComPort(comPortName);
}

// Used both when the user closes the port and when it fails. Precipitation is serial in modes 1 to
// 3, temperature only in mode 2; in modes 1 and 3 the temperature comes from the analog input and
// must stay as it is.
void MainWindow::clearSerialConditionValues()
{
    // The timeout would otherwise fire later and write "no data available" into the emptied
    // buttons.
    sensorDataTimer->stop();
    messageStatusBar(QStringLiteral("Sensor COM port disconnected"));
    if (conditionLogMode < 1 || conditionLogMode > 3)
        return;
    // The serial values end with the port, so that stale ones enter no mean and no message.
    setPrecipitationLook(PanelLook::None);
    ui->pushButton_precipitation->setText(QString());
    ui->pushButton_rainIcon->setEnabled(true);
    currentPrecipitation = qQNaN();
    if (conditionLogMode == 2) {
        setTemperatureLook(PanelLook::None);
        ui->pushButton_temperature->setText(QString());
        ui->pushButton_tempIcon->setEnabled(true);
        currentTemperature = qQNaN();
    }
}

void MainWindow::slotSensorComPortOpened()
{
    emit signalWriteLog(QStringLiteral("COM port opened"));
    // A port opened again (after a failure, or its sensor plugged in again) may have come back
    // with other details.
    if (comSettingsTabForm)
        comSettingsTabForm->refreshPorts(comPortName);
    // The retries end here, at the worker's report, because only now is it certain that the port
    // is open.
    sensorRetryTimer->stop();
    // The data timeout does not run from the opening; it starts with the first reading.
    sensorDataTimer->stop();
    if (vigilType == QLatin1String("R+") && conditionLogMode >= 1 && conditionLogMode <= 3) {
        setPrecipitationLook(PanelLook::Serial);
        ui->pushButton_precipitation->setText(QStringLiteral("Precipitation: no data available"));
        ui->pushButton_rainIcon->setEnabled(true);
        // An open port has not delivered anything yet. NaN keeps a value from before the opening
        // from passing for a new one until the first reading comes.
        currentPrecipitation = qQNaN();
        if (conditionLogMode == 2) {
            setTemperatureLook(PanelLook::Serial);
            ui->pushButton_temperature->setText(QStringLiteral("Temperature: no data available"));
            ui->pushButton_tempIcon->setEnabled(true);
            currentTemperature = qQNaN();
        }
    }
    messageStatusBar(QStringLiteral("Sensor COM port connected"));
    qCDebug(lcDevices) << "COM port opened";
    emit signalOpenedSensorComPort();
}

void MainWindow::slotSensorComPortError(QString errorString)
{
    // A retry of a failed port that finds it still missing is no news; the failure was told.
    if (sensorRetryTimer->isActive()) {
        qCDebug(lcDevices) << "Weather sensor port still failing:" << errorString;
        return;
    }
    emit signalWriteLog(QStringLiteral("COM port error"));
    messageStatusBar(QStringLiteral("Error connecting COM port of Precipitation Sensor: ") + errorString);
    emit signalErrorSensorComPort(errorString);
}

void MainWindow::slotSensorComPortReadRawData(QString rawData)
{
    emit signalWriteLog(QStringLiteral("COM port read raw data"));
    emit signalRawDataComPort(rawData);
}

// Passed on as a signal so that the write happens in the worker's thread, which owns the port.
void MainWindow::slotWriteDataComPort(QByteArray data)
{
    emit signalWriteDataSensorComPort(data);
}

// Takes one reading of the serial sensor. The mode decides what is used: precipitation in mode 1,
// temperature and precipitation in mode 2, precipitation with the weather code in mode 3. Types
// other than "R+" keep their current values and get empty buttons.
void MainWindow::slotSensorComPortReadSensorData(double temperatur, double precipitation, QString wmo_code)
{
    emit signalWriteLog(QStringLiteral("COM port read sensor data"));
    sensorDataTimer->stop();
    const bool rPlus = vigilType == QLatin1String("R+");
    // The suffix belongs only to the branch with a number: 0.5 with code 61 in mode 3 gives
    // "Precipitation: 0.50 mm/min  WMO: 61", while NaN gives the "no data" text without a code.
    const auto showPrecipitation = [&](const QString &suffix) {
        ui->pushButton_precipitation->setText(std::isnan(precipitation)
                                                  ? QStringLiteral("Precipitation: no data available")
                                                  : precipitationText(precipitation) + suffix);
    };
    switch (conditionLogMode) {
    case 1:
        if (rPlus) {
            currentPrecipitation = precipitation;
            showPrecipitation(QString());
        } else {
            ui->pushButton_precipitation->setText(QString());
        }
        break;
    case 2:
        if (rPlus) {
            currentTemperature = temperatur;
            currentPrecipitation = precipitation;
            ui->pushButton_temperature->setText(std::isnan(temperatur)
                                                    ? QStringLiteral("Temperature: no data available")
                                                    : temperatureText(temperatur));
            showPrecipitation(QString());
        } else {
            ui->pushButton_temperature->setText(QString());
            ui->pushButton_precipitation->setText(QString());
        }
        break;
    case 3:
        if (rPlus) {
            currentPrecipitation = precipitation;
            showPrecipitation(QStringLiteral("  WMO: ") + wmo_code);
        } else {
            ui->pushButton_precipitation->setText(QString());
        }
        break;
    default:
        break;
    }
    // The code is kept in every mode and for every type, not only in mode 3 where it is shown.
    currentWmoCode = wmo_code;
    sensorDataTimer->start(kSensorDataTimeoutMs);
}

// Runs when the port is open but its readings have stopped. It covers the same values per mode as
// slotSensorComPortReadSensorData and leaves the panel look alone, since the port is still
// connected. The timer repeats, and a second run changes nothing more.
void MainWindow::comPortSensorDataNotUpdated()
{
    const bool rPlus = vigilType == QLatin1String("R+");
    switch (conditionLogMode) {
    case 1:
    case 3:
        if (rPlus)
            currentPrecipitation = qQNaN();
        ui->pushButton_precipitation->setText(rPlus ? QStringLiteral("Precipitation: no data available")
                                                    : QString());
        break;
    case 2:
        if (rPlus) {
            currentTemperature = qQNaN();
            currentPrecipitation = qQNaN();
        }
        ui->pushButton_temperature->setText(rPlus ? QStringLiteral("Temperature: no data available")
                                                  : QString());
        ui->pushButton_precipitation->setText(rPlus ? QStringLiteral("Precipitation: no data available")
                                                    : QString());
        break;
    default:
        break;
    }
}

// ---- condition panels ----

void MainWindow::setTemperatureLook(PanelLook look)
{
    // Grey is the default, and only the two connected looks turn it green. The switch has no
    // default branch, so a new PanelLook needs its own case here or the panel ends up without text
    // and icon.
    QString text, style = greyLabel, icon;
    switch (look) {
    case PanelLook::Analog:
        text = QStringLiteral("Analog Temperature\nSensor connected");
        style = greenLabel;
        icon = QStringLiteral(":/images/TempEdit_green.png");
        break;
    case PanelLook::Serial:
        text = QStringLiteral("Temperature sensor\n COM port connected");
        style = greenLabel;
        icon = QStringLiteral(":/images/TempEdit_green.png");
        break;
    case PanelLook::None:
        text = QStringLiteral("No Temperature\nSensor connected");
        icon = QStringLiteral(":/images/TempEdit_notConnected_gray.png");
        break;
    case PanelLook::Unavailable:
        // The text depends on the edition and on the generation, so vigilType has to be set before
        // this look is chosen.
        text = edition::sensorText(edition::kindOf(vigilType), generationCode);
        icon = QStringLiteral(":/images/TempnoEdit_gray.png");
        break;
    case PanelLook::Initialising:
        text = QStringLiteral("Initializing\nTemperature Sensor...");
        icon = QStringLiteral(":/images/TempnoEdit_gray.png");
        break;
    }
    ui->label_13->setText(text);
    ui->label_13->setStyleSheet(style);
    ui->pushButton_tempIcon->setIcon(QIcon(icon));
}

// Counterpart of setTemperatureLook; a new look has to be added to both. Each sets only label,
// colour and icon, while the value button and the enabled state are left to the callers.
void MainWindow::setPrecipitationLook(PanelLook look)
{
    QString text, style = greyLabel, icon;
    switch (look) {
    case PanelLook::Analog:
        text = QStringLiteral("Analog Precipitation\nSensor connected");
        style = greenLabel;
        icon = QStringLiteral(":/images/RainEdit_green.png");
        break;
    case PanelLook::Serial:
        text = QStringLiteral("Precipitation sensor\nCOM port connected");
        style = greenLabel;
        icon = QStringLiteral(":/images/RainEdit_green.png");
        break;
    case PanelLook::None:
        text = QStringLiteral("No Precipitation\nSensor connected");
        icon = QStringLiteral(":/images/RainEdit_notConnected_gray.png");
        break;
    case PanelLook::Unavailable:
        text = edition::sensorText(edition::kindOf(vigilType), generationCode);
        icon = QStringLiteral(":/images/RainnoEdit_gray.png");
        break;
    case PanelLook::Initialising:
        text = QStringLiteral("Initializing\nPrecipitation Sensor...");
        icon = QStringLiteral(":/images/RainnoEdit_gray.png");
        break;
    }
    ui->label_14->setText(text);
    ui->label_14->setStyleSheet(style);
    ui->pushButton_rainIcon->setIcon(QIcon(icon));
}

void MainWindow::showConditionEditionFallback()
{
    // Has no value yet, which is sound because each branch below either sets it or returns. For
    // "R+" nothing is changed at all.
    PanelLook look;
    if (vigilType == QLatin1String("R") || vigilType == QLatin1String("Q"))
        look = PanelLook::Unavailable;
    else if (vigilType == QLatin1String("init"))
        look = PanelLook::Initialising;
    else
        return;
    setTemperatureLook(look);
    setPrecipitationLook(look);
    ui->pushButton_temperature->setText(QString());
    ui->pushButton_precipitation->setText(QString());
    // Both icons are locked here. Code that shows a sensor again must enable them itself, as
    // slotReceiveADCData does.
    ui->pushButton_tempIcon->setEnabled(false);
    ui->pushButton_rainIcon->setEnabled(false);
}

// Shows one analog reading and keeps the reading cycle going. In mode 0 both values are analog; in
// modes 1 and 3 only the temperature is, with precipitation from the serial port; in the remaining
// modes both panels follow the serial port and the analog values are not used.
void MainWindow::slotReceiveADCData(double temp, double prec)
{
    const bool rPlus = vigilType == QLatin1String("R+");
    const auto showAnalogTemperature = [&] {
        currentTemperature = temp;
        if (std::isnan(temp)) {
            setTemperatureLook(PanelLook::None);
            ui->pushButton_temperature->setText(QStringLiteral("Temperature: not connected"));
        } else {
            setTemperatureLook(PanelLook::Analog);
            ui->pushButton_temperature->setText(temperatureText(temp));
        }
        ui->pushButton_tempIcon->setEnabled(true);
    };

    // Mode 0 is the only one that shows readings for types other than "R+". If the IO-Warrior was
    // never opened, the panels stay as they are.
    if (conditionLogMode == 0) {
        if (ioWarriorOpened) {
            showAnalogTemperature();
            currentPrecipitation = prec;
            if (std::isnan(prec)) {
                setPrecipitationLook(PanelLook::None);
                ui->pushButton_precipitation->setText(QStringLiteral("Precipitation: not connected"));
            } else {
                setPrecipitationLook(PanelLook::Analog);
                ui->pushButton_precipitation->setText(precipitationText(prec));
            }
            ui->pushButton_rainIcon->setEnabled(true);
            // Comes after the normal display and replaces it only when neither input has a sensor.
            // With type "R", 21.5 and NaN keep the temperature on show; NaN and NaN bring the
            // edition text.
            if (std::isnan(temp) && std::isnan(prec) && !rPlus)
                showConditionEditionFallback();
        }
    } else if (!rPlus) {
        showConditionEditionFallback();
    } else if (conditionLogMode == 1 || conditionLogMode == 3) {
        if (ioWarriorOpened) {
            showAnalogTemperature();
        } else {
            setTemperatureLook(PanelLook::None);
            ui->pushButton_tempIcon->setEnabled(true);
        }
        // Only the look is set from the port state. The precipitation text and value come from
        // slotSensorComPortReadSensorData and must not be overwritten by an analog reading.
        setPrecipitationLook(sensorPortOpen() ? PanelLook::Serial : PanelLook::None);
        ui->pushButton_rainIcon->setEnabled(true);
    } else {
        const PanelLook look = sensorPortOpen() ? PanelLook::Serial : PanelLook::None;
        setTemperatureLook(look);
        setPrecipitationLook(look);
        ui->pushButton_tempIcon->setEnabled(true);
        ui->pushButton_rainIcon->setEnabled(true);
    }
    // Each reading asks for the next one.
    QTimer::singleShot(2000, this, &MainWindow::slotGetADCData);
}

// ---- monitoring and edition ----

void MainWindow::setSensorTabEnabled(bool enabled)
{
    // Before the tab exists the call has no effect; createWeatherSensorTab then works out the
    // first state itself from vigilType.
    if (comSettingsTabForm)
        comSettingsTabForm->setEnabled(enabled);
}

void MainWindow::setSensorMonitoringLock(bool monitoringRuns)
{
    // The telegram log covers the monitoring periods only.
    emit signalSensorSaveLog(monitoringRuns);
    // While monitoring runs, the tab is locked so that port and mode cannot be changed from it.
    // Afterwards only "R+" gets it back; "init", which is allowed when the tab is created, is not
    // enough here.
    setSensorTabEnabled(!monitoringRuns && vigilType == QLatin1String("R+"));
}
