// MainWindow: the Wi-Fi hotspot. Start and stop on request of the Wi-Fi tab, the IO-Warrior's
// Wi-Fi button, the nightly restart, the WLAN service's notifications and the remote commands;
// the access point's answers update the tab, the hotspot indicator, the information tab's row,
// IO-Warrior pins 11 and 12, and the MQTT state.

#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingsstore.h"
#include "connectivity/slothandler.h"
#include "connectivity/wifitabform.h"
#include "connectivity/wlanexecuter.h"
#include "platform/network/networkadapters.h"
#include "platform/wifidirect/wlan.h"
#include "reporting/infotabform.h"
#include "remote/mqtttabform.h"
#include "remote/statemessages.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHotspot, "vespera.connectivity.hotspot")

namespace {

const QString infoGreen = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString infoRed = QStringLiteral("QLabel { color : red;}");
const QString notAvailable = QStringLiteral("Not available");

} // namespace

// Runs on a thread of the WLAN service: it writes only debug lines and hands every stop to the
// main window's thread; it touches no member and no widget.
void wlanNotificationCallback(const wlan::NotificationData *data, void *context)
{
    if (!data)
        return;
    qCDebug(lcHotspot).noquote() << QStringLiteral("WLAN Notification Code ") << data->source << data->code;
    auto *window = static_cast<MainWindow *>(context);
    const auto stopOnError = [window] {
        if (window)
            QMetaObject::invokeMethod(window, "stopWLANonError", Qt::QueuedConnection);
    };
    if (data->source == wlan::sourceMsm) {
        switch (data->code) {
        case wlan::msmRadioStateChange: {
            if (!data->data || data->dataSize < sizeof(wlan::PhyRadioState))
                break;
            const auto *radio = static_cast<const wlan::PhyRadioState *>(data->data);
            if (radio->hardwareRadioState == wlan::radioOff || radio->softwareRadioState == wlan::radioOff) {
                qCDebug(lcHotspot) << "WLAN Radio state changed to off";
                stopOnError();
            } else {
                qCDebug(lcHotspot) << "WLAN Radio state changed to on";
            }
            break;
        }
        case wlan::msmAdapterRemoval:
            qCDebug(lcHotspot) << "WLAN Adapter removed";
            break;
        case wlan::msmAdapterOperationModeChange:
            qCDebug(lcHotspot) << "WLAN Adapter operation mode changed";
            break;
        default:
            break;
        }
    } else if (data->source == wlan::sourceAcm) {
        switch (data->code) {
        case wlan::acmInterfaceArrival:
            qCDebug(lcHotspot) << "WLAN Interface arrived";
            break;
        case wlan::acmInterfaceRemoval:
            qCDebug(lcHotspot) << "WLAN Interface removed";
            stopOnError();
            break;
        default:
            break;
        }
    }
}

// ---- construction and shut-down ----

void MainWindow::createWifiTab()
{
    wifiTabForm = new WifiTabForm(this);
    ui->verticalLayout_wifiTab->addWidget(wifiTabForm);
    connect(wifiTabForm, &WifiTabForm::startWifiHotspot, this, &MainWindow::slotStartWlan);
    connect(wifiTabForm, &WifiTabForm::stopWifiHotspot, this, &MainWindow::slotStopWlan);
    connect(wifiTabForm, &WifiTabForm::wifiStateChanged, this, &MainWindow::slotWifiChanged);
    connect(wifiTabForm, &WifiTabForm::wifiStateChanged, infoTabForm, &InfoTabForm::setWifi);
    connect(wifiTabForm, &WifiTabForm::writeWifiPassword, this, &MainWindow::slotWritePassword);

    bool ok = false;
    const int restartMs = qEnvironmentVariableIntValue("VESPERA_HOTSPOT_RESTART_MS", &ok);
    if (ok && restartMs > 0)
        hotspotRestartDelayMs = restartMs;
}

void MainWindow::createHotspotController()
{
    // The platform's runtime needs no set-up of its own here: the access point's layer
    // initialises what it uses.
    wlanSlotHandler = new SlotHandler(this);
    wlanExecuter = new WlanExecuter(wlanSlotHandler);
    connect(wlanSlotHandler, &SlotHandler::showMessage, this, &MainWindow::messageEventHandler);
    connect(wlanSlotHandler, &SlotHandler::signalWlanStarted, this, &MainWindow::slotWlanStarted);
    connect(wlanSlotHandler, &SlotHandler::signalWlanStopped, this, &MainWindow::slotWlanStopped);
    connect(wlanSlotHandler, &SlotHandler::signalWlanAdvertisementAborted, this,
            &MainWindow::slotWlanAdvertisementAborted);
    // After every new broker connection the tab publishes its state again.
    connect(mqttTabForm, &MqttTabForm::sendInit, wifiTabForm, &WifiTabForm::getUpdate);

    wlanClient = wlan::createClient();
    quint32 negotiated = 0;
    wlan::Handle handle = 0;
    if (wlanClient->openHandle(2, negotiated, handle) != wlan::errorSuccess) {
        qCDebug(lcHotspot) << "WlanOpenHandle failed";
        return;
    }
    qCDebug(lcHotspot) << "WlanOpenHandle successed";
    wlanClientHandle = handle;
    wlanClientOpen = true;
    wlanClient->registerNotification(handle, wlan::sourceAll, true, &wlanNotificationCallback, this);
}

void MainWindow::closeHotspotController()
{
    // No notification may reach this window once it goes.
    if (wlanClientOpen) {
        wlanClient->closeHandle(wlanClientHandle);
        wlanClientOpen = false;
    }
    if (!wlanExecuter)
        return;
    if (wifiTabForm && wifiTabForm->wifiState() == 4)
        wlanExecuter->stop(WlanExecuter::Wait::Block); // nothing else may run inside this wait
    delete wlanExecuter;
    wlanExecuter = nullptr;
}

void MainWindow::setHotspotClock(std::function<QDateTime()> clock)
{
    hotspotClock = std::move(clock);
}

void MainWindow::setInfoWifiIp(const QString &text, const QString &style)
{
    infoTabForm->setWifiIp(text, style);
}

void MainWindow::restoreHotspotForEdition()
{
    if (SettingsStore().value(settingkeys::wifiHotspotOn)) {
        // The stored password arrives from the credential store on its own time; start with it.
        if (hotspotPasswordRead)
            startHotspotWithStoredPassword();
        else
            hotspotStartPending = true;
    } else {
        slotWlanStopped();
    }
    const QString address = hotspotIpAddress();
    if (address.isEmpty())
        setInfoWifiIp(notAvailable, infoRed);
    else
        setInfoWifiIp(address, infoGreen);
}

// ---- start and stop ----

QString MainWindow::hotspotPassword() const
{
    return tabPasswords.value(credentialkeys::hotspotPassword).inForce;
}

QString MainWindow::startWLAN(QString ssid, QString password)
{
    if (!wlanExecuter)
        return QString();
    if (!ui->label_53->text().isEmpty()) {
        // Running already, while the tab was set back (a new generation): nobody would answer
        // the tab's request, so it learns again that the hotspot runs.
        if (wifiTabForm && wifiTabForm->wifiState() == 5)
            wifiTabForm->connected();
        return QString();
    }
    if (password.isEmpty()) {
        // The one cause the user can mend at once: say so instead of a platform step's name.
        const QString why = QStringLiteral("no hotspot password stored: set one on the Wi-Fi tab");
        messageStatusBar(QStringLiteral("WIFI-Hotspot could not be started: ") + why);
        if (wifiTabForm)
            wifiTabForm->startFailed(why, true);
        return why;
    }
    wlanExecuter->setSsid(ssid.toStdWString());
    wlanExecuter->setPassphrase(password.toStdWString());
    if (wlanExecuter->start())
        return QString();
    // Nothing will answer a start the platform refused: the tab gets its button back.
    const QString why = wlanExecuter->lastStartError();
    messageStatusBar(QStringLiteral("WIFI-Hotspot could not be started: ") + why);
    if (wifiTabForm)
        wifiTabForm->startFailed(why);
    return why;
}

void MainWindow::startWLAN2()
{
    startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
}

QString MainWindow::stopWLAN()
{
    if (!wlanExecuter || ui->label_53->text() != QLatin1String("WIFI"))
        return QString();
    if (wlanExecuter->stop())
        return QString();
    // Nothing will answer a stop the platform refused: the hotspot runs on, the tab gets its
    // button back, and an error that asked for this stop has been told here.
    hotspotError = false;
    const QString why = wlanExecuter->lastStopError();
    messageStatusBar(QStringLiteral("WIFI-Hotspot could not be stopped: ") + why);
    if (wifiTabForm)
        wifiTabForm->stopFailed(why);
    return why;
}

void MainWindow::stopWLANonError()
{
    // Radio off or adapter gone while no hotspot runs: there is nothing to stop and nothing to
    // report, so no error flag may wait for the next ordinary stop.
    if (ui->label_53->text() != QLatin1String("WIFI")) {
        emit signalWriteLog(QStringLiteral("WLAN radio off or adapter removed while the hotspot is stopped"));
        return;
    }
    hotspotError = true;
    stopWLAN();
    stopWLAN();
}

void MainWindow::restartHotSpot()
{
    if (!wifiTabForm || wifiTabForm->wifiState() != 4)
        return;
    const QTime now = (hotspotClock ? hotspotClock() : routineClock->now()).time();
    if (now.hour() != 1 || now.minute() != 5 || repeatLocks->isSet(RepeatLock::restartHotSpotLock))
        return;
    emit signalWriteLog(QStringLiteral("Restart Hotspot"));
    repeatLocks->set(RepeatLock::restartHotSpotLock);
    restartHotSpotSteps();
}

void MainWindow::restartHotSpotSteps()
{
    messageStatusBar(QStringLiteral("Restart WIFI-HotSpot..."));
    stopWLAN();
    QTimer::singleShot(hotspotRestartDelayMs, this, &MainWindow::startWLAN2);
}

void MainWindow::slotStartWlan()
{
    messageStatusBar(QStringLiteral("WIFI-HotSpot will be started"));
    startHotspotWithStoredPassword();
}

void MainWindow::startHotspotWithStoredPassword()
{
    if (tabPasswords.value(credentialkeys::hotspotPassword).pending > 0) {
        hotspotStartAfterWrite = true;
        return;
    }
    startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
}

void MainWindow::slotStopWlan()
{
    if (!hotspotIpAddress().isEmpty()) {
        messageStatusBar(QStringLiteral("WIFI-HotSpot will be stopped"));
        stopWLAN();
        return;
    }
    messageStatusBar(QStringLiteral("Hotspot Error: WIFI-HotSpot is stopped."));
    stopWLAN();
    ui->label_53->setText(QString());
    ui->label_53->setToolTip(QString());
    setInfoWifiIp(notAvailable, infoRed);
    setIOWarriorPinOn(11);
    setIOWarriorPinOn(12);
}

void MainWindow::slotWiFiButtonPressed()
{
    switch (wifiTabForm->wifiState()) {
    case 5:
    case 6:
        startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
        break;
    case 4:
        stopWLAN();
        break;
    default:
        break;
    }
}

// ---- the access point's answers ----

void MainWindow::slotWlanStarted()
{
    wifiTabForm->connected();
    ui->label_53->setToolTip(QStringLiteral("WIFI HotSpot started"));
    ui->label_53->setText(QStringLiteral("WIFI"));
    const QString address = hotspotIpAddress();
    if (address.isEmpty())
        setInfoWifiIp(notAvailable, infoRed);
    else
        setInfoWifiIp(address, infoGreen);
    setIOWarriorPinOff(11);
    setIOWarriorPinOn(12);
}

void MainWindow::slotWlanStopped()
{
    wifiTabForm->disconnected(hotspotError);
    setInfoWifiIp(notAvailable, infoRed);
    ui->label_53->setText(QString());
    ui->label_53->setToolTip(QString());
    if (hotspotError) {
        setIOWarriorPinOn(11);
        setIOWarriorPinOff(12);
    } else {
        setIOWarriorPinOn(11);
        setIOWarriorPinOn(12);
    }
    hotspotError = false;
}

void MainWindow::slotWlanAdvertisementAborted()
{
    hotspotError = true;
    slotWlanStopped();
}

void MainWindow::slotWifiChanged(int state, QString ssid, QString password, QString error)
{
    Q_UNUSED(password) // the hotspot password is never published
    if (!mqttConnected())
        return;
    emit sendMqttMessage(QStringLiteral("connectivity/wifi_state"),
                         statemessages::wifiStateJson(state, ssid, error, generationCode));
}
