// MainWindow: the modem (set-up, first read, data connection, events), the SMS and cellular tabs,
// the modem state on the welcome page and the modem power reset.

#include "app/mainwindow.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/connectionseventsink.h"
#include "connectivity/modemstate.h"
#include "connectivity/sendsms.h"
#include "connectivity/slothandler.h"
#include "connectivity/smstabform.h"
#include "connectivity/wwan.h"
#include "platform/mbn/mbn.h"
#include "reporting/infotabform.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcModem, "vespera.connectivity.modem")

using modemstate::Row;

namespace {

// A variable that is unset, not a number, zero or negative gives the fallback, so the environment
// can shorten a wait but not remove it.
int envMs(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

const QString informationNotAvailable = QStringLiteral("Information not available");

} // namespace

// ---- construction ----

void MainWindow::createSmsTab()
{
    // The form has to exist before loadSmsSettings and setMobileNumberLabels run: both use the
    // pointer without a check.
    smsTabForm = new SmsTabForm(this);
    ui->verticalLayout_smsTab->insertWidget(0, smsTabForm);
    // The lambda reads the service centre number from the tab at each reply, so a number changed
    // there applies to the next reply without a new connect.
    connect(this, &MainWindow::micTestSmsReply, this,
            [this](QString number, QString text) { logUnsentSms(sendSms(number, text, smsTabForm->smsc())); });
}

void MainWindow::logUnsentSms(const SmsSendOutcome &outcome)
{
    for (const QString &line : outcome.unsentTexts())
        messageEventHandler(line);
}

void MainWindow::showModemMessage(const QString &text)
{
    // The delivery report of a reply that carries a failure goes to the logs only: in the status
    // bar it would replace the failure it carries. A failed delivery is shown beside it.
    const bool delivered = text == ConnectionsEventSink::smsSendResultText(mbn::Ok);
    // Each matching report uses up one count; other texts leave the counter alone. With a count of
    // 1, the first "SMS could not be sent" is shown beside the status and a second one goes the
    // normal way below.
    if (quietSmsDeliveries > 0 && (delivered || text.startsWith(QLatin1String("SMS could not be sent")))) {
        --quietSmsDeliveries;
        writeRemoteLogfile(text);
        if (delivered)
            emit signalWriteLog(text);
        else
            showBesideStatus(text);
        return;
    }
    messageEventHandler(text);
}

void MainWindow::createCellularTab()
{
    // The three timers made here are started without a null check by initializeNetworkListManager,
    // initializeMbn and the event slots, so this method has to run before them.
    cellularTabForm = new CellularTabForm(this);
    ui->verticalLayout_cellularTab->insertWidget(0, cellularTabForm);
    connect(cellularTabForm, &CellularTabForm::connectCellular, this, &MainWindow::slotConnectWWAN);
    connect(cellularTabForm, &CellularTabForm::disconnectCellular, this, &MainWindow::slotDisconnectWWAN);
    connect(cellularTabForm, &CellularTabForm::resetModem, this, &MainWindow::resetModemSlot2);
    connect(cellularTabForm, &CellularTabForm::cellularChanged, this, &MainWindow::slotCellularChanged);
    // The member's present value is passed as the fallback, so its default stands unless the
    // environment gives a positive number.
    modemResetLockMs = envMs("VESPERA_MODEM_RESET_LOCK_MS", modemResetLockMs);
    modemSmsResetLockMs = envMs("VESPERA_MODEM_SMS_RESET_LOCK_MS", modemSmsResetLockMs);
    wwanButtonCheckTimer = new QTimer(this);
    // Single shot: checkWWANConnectingDisconnectingButton starts it again itself while the modem
    // is still between two states.
    wwanButtonCheckTimer->setSingleShot(true);
    connect(wwanButtonCheckTimer, &QTimer::timeout, this, &MainWindow::checkWWANConnectingDisconnectingButton);
    modemRetryMs = envMs("VESPERA_MODEM_RETRY_MS", modemRetryMs);
    modemFirstReadTimer = new QTimer(this);
    modemFirstReadTimer->setSingleShot(true);
    connect(modemFirstReadTimer, &QTimer::timeout, this, &MainWindow::readModemFirstState);
    internetStateTimer = new QTimer(this);
    internetStateTimer->setSingleShot(true);
    connect(internetStateTimer, &QTimer::timeout, this, &MainWindow::askInternetState);
}

void MainWindow::loadSmsSettings()
{
    using namespace settingkeys;
    SettingsStore store;
    // Only fills the form from the store, so createSmsTab must have run.
    smsTabForm->setSmsc(store.value(smsSmsc));
    smsTabForm->setCreditUssdCode(store.value(smsCreditUssd));
    smsTabForm->setRemoteSmsEnabled(store.value(smsRemoteOn));
    smsTabForm->setRemoteSmsFeedback(store.value(smsRemoteFeedback));
    smsTabForm->setSecurityNumbers(store.value(smsRemoteSecNumbers));
    smsTabForm->setStatusSmsNumber(store.value(statusSmsNumber));
    smsTabForm->setStatusSmsEnabled(store.value(statusSmsOn));
    // Hour and minute are two settings, joined into one time here.
    smsTabForm->setStatusSmsTime(store.time(statusSmsHour, statusSmsMin));
    smsTabForm->setStatusSmsFormat(store.value(statusSmsFormat));
}

// ---- welcome page ----

void MainWindow::showModemRow(int row, const QString &provider, const QString &dataClass)
{
    // The row travels as an int and is turned back here. The error text for the cellular tab is
    // not set by this method: callers that report an error pass it to the tab themselves.
    const modemstate::Presentation p = modemstate::presentation(Row(row), provider, dataClass);
    ui->label_SimStatus->setText(p.simText);
    ui->label_SimStatus->setStyleSheet(p.style);
    ui->pushButton_simIcon->setIcon(QIcon(p.icon));
    // The panel number is 0 only for a registered modem; slotConnectionComplete relies on that
    // when it decides whether to connect again.
    cellularPanelState = p.panel;
}

void MainWindow::clearModemSignal(const QString &tooltip)
{
    ui->label_signalstrength->setPixmap(QPixmap(QStringLiteral(":/images/quality0.png")));
    ui->label_signalstrength->setToolTip(tooltip);
    ui->label_61->clear();
    ui->label_61->setToolTip(QString());
    // The remembered values go with the picture. With an empty data class, letterForCode finds no
    // match, so a later connect cannot bring back the letter of an earlier network.
    cellularSignalStrength = 0;
    cellularDataClass.clear();
}

void MainWindow::setMobileNumberLabels(const QString &text, const QString &styleSheet)
{
    // All three tabs show the same number, so the three forms have to exist before the first call.
    smsTabForm->setMobileNumber(text, styleSheet);
    cellularTabForm->setMobileNumberLabel(text, styleSheet);
    infoTabForm->setMobileNumber(text, styleSheet);
}

// ---- set-up ----

void MainWindow::stopModemEvents()
{
    if (!mbnEventSink)
        return;
    // The sink is taken off the service before the pointer is dropped, because unadvise needs it
    // to name what to remove. A second call finds no sink and does nothing.
    if (auto service = mbn::service())
        service->unadvise(mbnEventSink);
    mbnEventSink.reset();
}

void MainWindow::initializeNetworkListManager()
{
    // The window is still being built: no other slot may run while the modem is asked.
    mbn::BlockingWaits notDuringConstruction;
    // Connected before the sink is advised, so the first connectivity event already finds its
    // receiver.
    connect(mbnSlotHandler, &SlotHandler::signalConnectivityChanged, this, &MainWindow::slotConnectivityChanged);
    auto manager = mbn::InterfaceManager::create();
    if (!manager) {
        qCWarning(lcModem) << "*** ERROR: Failed to Initialise COM!";
        return;
    }
    // Kept in the member because initializeMbn later starts the SMS handling on this sink and
    // stopModemEvents unadvises it.
    mbnEventSink = std::make_shared<ConnectionsEventSink>(mbnSlotHandler);
    const mbn::Hr advised = manager->advise(mbnEventSink);
    if (!mbn::succeeded(advised)) {
        qCWarning(lcModem) << "Error networkListManagerEvent sink initialization 3" << mbn::hrText(advised);
        return;
    }
    // A modem that hangs holds up the construction for a moment only; it is asked again once
    // the window stands, and after the modem's first good read.
    bool online = false;
    const mbn::Hr asked = manager->isConnectedToInternet(online, 1000);
    // Three ways out: a timeout leaves the question to askInternetState on the next pass of the
    // event loop, a success is shown at once, and another failure leaves the display as it is.
    if (asked == mbn::TimedOut) {
        internetStateTimer->start(0);
        return;
    }
    if (mbn::succeeded(asked))
        showInternetState(online);
}

void MainWindow::askInternetState()
{
    // The wait lets other slots run: one that wants the answer too gets the next look.
    if (askingInternetState) {
        // The nested call only leaves a mark and returns; the loop of the outer call does the
        // work. Two waits inside each other are avoided this way.
        internetStateAgain = true;
        return;
    }
    askingInternetState = true;
    do {
        // Cleared before each question, so that after the wait it tells only of requests and
        // events that came during this one.
        internetStateAgain = false;
        auto manager = mbn::InterfaceManager::create();
        bool online = false;
        // A failed question leaves the last shown state in place. A mark still set then does no
        // harm, since the next run clears it first.
        if (!manager || !mbn::succeeded(manager->isConnectedToInternet(online)))
            break;
        // An answer overtaken during the wait is dropped. If slotConnectivityChanged(true) runs
        // while this call is on its way to returning false, the online picture stays and the modem
        // is asked again.
        if (!internetStateAgain)
            showInternetState(online);
    } while (internetStateAgain);
    // The break above also ends here. If the flag stayed set, every later call would return at the
    // guard and the state would no longer be looked up.
    askingInternetState = false;
}

void MainWindow::showInternetState(bool online)
{
    ui->label_55->setPixmap(QPixmap(online ? QStringLiteral(":/images/internet.png")
                                           : QStringLiteral(":/images/internet0.png")));
    ui->label_55->setToolTip(online ? QStringLiteral("Vigil is online") : QString());
    internetOnline = online;
}

void MainWindow::initializeMbn()
{
    emit signalWriteLog(QStringLiteral("Initialize MBN"));
    // A second run would connect the slots below twice, and each modem event would then be handled
    // twice.
    if (mbnInitialized)
        return;
    // Set before the manager is created, so a call after a failed COM start returns at the guard
    // as well.
    mbnInitialized = true;

    // One sink receives every modem event; the network list's sink is the one advised at start.
    auto manager = mbn::InterfaceManager::create();
    if (!manager) {
        qCWarning(lcModem) << "*** ERROR: Failed to Initialise COM!";
        return;
    }

    // These connections come before the SMS handling and the first read start, so that what either
    // sets off finds its slot.
    connect(mbnSlotHandler, &SlotHandler::signalRegistrationChanged, this, &MainWindow::slotRegistrationChanged);
    connect(mbnSlotHandler, &SlotHandler::signalSignalStrengthChanged, this, &MainWindow::slotSignalStrengthChanged);
    connect(mbnSlotHandler, &SlotHandler::showMessage, this, &MainWindow::showModemMessage);
    connect(mbnSlotHandler, &SlotHandler::signalConnectionClose, this, &MainWindow::slotConnectionClose);
    connect(mbnSlotHandler, &SlotHandler::signalConnectionComplete, this, &MainWindow::slotConnectionComplete);
    connect(mbnSlotHandler, &SlotHandler::signalConnectionInitialized, this, &MainWindow::slotConnectionInitialized);
    connect(mbnSlotHandler, &SlotHandler::signalSubscriberInformationChanged, this,
            &MainWindow::slotSubscriberInformationChanged);
    connect(mbnSlotHandler, &SlotHandler::signalRemoteSMSReceived, this, &MainWindow::slotSMSCheck);
    // Only now has a received command somewhere to go.
    if (mbnEventSink)
        mbnEventSink->startSmsHandling();

    // The first read waits for the modem: after construction, never inside it.
    modemFirstReadTimer->start(0);
}

// Driven by modemFirstReadTimer. While no modem answers, it starts the timer again with a growing
// pause; once the radio state has been read, modemFirstReadDone ends the series and the event
// slots keep the display up to date.
void MainWindow::readModemFirstState()
{
    if (modemFirstReadDone)
        return;
    // Counted before the read, so the first failure has the number 1 and waits the plain
    // modemRetryMs.
    ++modemFirstReadAttempts;
    auto manager = mbn::InterfaceManager::create();
    if (!manager)
        return;
    // The first read: the modem's present state, as the later events would have set it.
    QList<mbn::InterfaceHandle> interfaces;
    const mbn::Hr listed = manager->getInterfaces(interfaces);
    // A call that succeeds with an empty list is handled like a failed one; only the text of the
    // log line tells them apart.
    if (!mbn::succeeded(listed) || interfaces.isEmpty()) {
        // Missing or not answering, and a modem that comes back may say nothing: look again,
        // ever less often.
        qCWarning(lcModem) << "*** ERROR: Failed to retrieve MBN Interfaces!" << mbn::hrText(listed);
        const QString notAvailable = modemstate::presentation(Row::ModemMissing).tabError;
        showModemRow(int(Row::ModemMissing));
        clearModemSignal(notAvailable);
        cellularTabForm->setError(notAvailable);
        setGeneralStateIndicator();
        if (wwanConnected == QLatin1String("true")) {
            // Wished, but not connected: the next good read connects.
            wwanConnected = QStringLiteral("try");
            // The changed wish is stored at once. After a restart connectWwanAtStartup reads "try"
            // unchanged, and connectWwanIfWished treats it like "true".
            SettingsStore store;
            store.setValue(settingkeys::wwanConnected, wwanConnected);
            store.sync();
        }
        // The pause doubles with each attempt up to 300 seconds. With modemRetryMs at 5000, the
        // first pauses are 5, 10 and 20 seconds, and the seventh, 320 seconds by the shift, is cut
        // to 300. The 64-bit value and the shift limit of 16 keep the product from overflowing
        // however long the modem stays away.
        const int pause = int(qMin<qint64>(qint64(modemRetryMs) << qMin(modemFirstReadAttempts - 1, 16), 300000));
        const QString attempt = QStringLiteral("Modem not available (read %1: %2), next read in %3 s")
                                    .arg(modemFirstReadAttempts)
                                    .arg(mbn::succeeded(listed) ? QStringLiteral("no modem") : mbn::hrText(listed))
                                    .arg(pause / 1000.0);
        emit signalWriteLog(attempt);
        writeRemoteLogfile(attempt);
        modemFirstReadTimer->start(pause);
        return;
    }
    if (interfaces.size() != 1) {
        qCWarning(lcModem) << "MBN-Interface Error";
        return;
    }
    // A reference into the list, so the list has to live as long as the handle is used.
    mbn::InterfaceHandle &iface = interfaces.first();

    mbn::InterfaceCapability capability;
    if (mbn::succeeded(iface.getInterfaceCapability(capability))) {
        // Model and manufacturer are kept for startModemReset, where they decide how long the
        // power stays off.
        modemModel = capability.model;
        modemManufacturer = capability.manufacturer;
        const bool known = !capability.deviceId.isEmpty();
        cellularTabForm->setImeiLabel(known ? capability.deviceId : informationNotAvailable,
                                      known ? modemstate::green : modemstate::orange);
        infoTabForm->setImei(known ? capability.deviceId : informationNotAvailable,
                             known ? modemstate::green : modemstate::orange);
    }
    // A radio state that cannot be read does not count as off: only a successful read of false
    // leads to the "turned off" row.
    bool software = true, hardware = true;
    const bool softwareRead = mbn::succeeded(iface.getSoftwareRadioState(software));
    const bool hardwareRead = mbn::succeeded(iface.getHardwareRadioState(hardware));
    // Set before the radio, SIM and network are judged: those states change through events and
    // need no repeated first read. The early returns below skip connectWwanIfWished, so the
    // start-up wish stays pending there.
    modemFirstReadDone = true;
    internetStateTimer->start(0);
    if ((softwareRead && !software) || (hardwareRead && !hardware)) {
        showModemRow(int(Row::RadioOff));
        clearModemSignal(QStringLiteral("Modem turned off"));
        cellularTabForm->setError(QStringLiteral("Modem turned off"));
        setGeneralStateIndicator();
        return;
    }

    // The "not available" text goes in first, so it remains when the read fails or the list is
    // empty. With several numbers each overwrites the one before, and the last one stays.
    setMobileNumberLabels(informationNotAvailable, modemstate::orange);
    QStringList numbers;
    if (mbn::succeeded(iface.getSubscriberNumbers(numbers))) {
        for (const QString &number : qAsConst(numbers))
            setMobileNumberLabels(number.isEmpty() ? informationNotAvailable : number,
                                  number.isEmpty() ? modemstate::orange : modemstate::green);
    }

    quint32 ready = 0;
    if (mbn::succeeded(iface.getReadyState(ready))) {
        // Registered stands here for "no obstacle found" and is not shown yet; whether there is a
        // network is decided by the provider name below. A ready state that cannot be read also
        // passes on to that test.
        Row row = Row::Registered;
        if (ready == mbn::ReadySimNotInserted)
            row = Row::NoSim;
        else if (ready == mbn::ReadyNotActivated)
            row = Row::NotActivated;
        else if (ready == mbn::ReadyDeviceLocked || ready == mbn::ReadyDeviceBlocked)
            row = Row::Locked;
        if (row != Row::Registered) {
            showModemRow(int(row));
            clearModemSignal(modemstate::presentation(row).tabError);
            cellularTabForm->setError(modemstate::presentation(row).tabError);
            setGeneralStateIndicator();
            return;
        }
    }

    quint32 value = 0;
    int strength = 0;
    // An unknown or failed reading leaves 0 percent and the empty picture. A value of 20 gives 64
    // percent and quality4.png.
    if (!mbn::succeeded(iface.getSignalStrength(value)) || value == mbn::SignalUnknown)
        qCDebug(lcModem) << "... Signal Strength: UNKNOWN";
    else
        strength = modemstate::signalPercent(value);
    ui->label_signalstrength->setToolTip(QStringLiteral("Current signal strength: ") + QString::number(strength) +
                                         QStringLiteral("%"));
    ui->label_signalstrength->setPixmap(QPixmap(modemstate::signalPicture(strength)));
    cellularSignalStrength = strength;
    cellularTabForm->setSignalStrength(strength);

    QString provider;
    QString dataClassName;
    quint32 dataClass = 0;
    // Cleared on failure, because an empty name is what the test below takes as "not registered".
    if (!mbn::succeeded(iface.getProviderName(provider)))
        provider.clear();
    if (mbn::succeeded(iface.getCurrentDataClass(dataClass)))
        dataClassName = modemstate::dataClassName(dataClass);
    if (!provider.isEmpty()) {
        // Registered only: "Connected" waits for the connection state below.
        cellularTabForm->setDisconnected();
        cellularTabForm->setProviderLabel(provider, modemstate::green);
        cellularTabForm->setConnectionTypeLabel(dataClassName, modemstate::green);
        showModemRow(int(Row::Registered), provider, dataClassName);
    } else {
        showModemRow(int(Row::NotRegistered));
        cellularTabForm->setError(QStringLiteral("No cellular network connection"));
        // Replaces the picture and tooltip set above from the strength reading: without a network
        // the bars would suggest a usable one.
        ui->label_signalstrength->setPixmap(QPixmap(QStringLiteral(":/images/quality0.png")));
        ui->label_signalstrength->setToolTip(QStringLiteral("No cellular network connection"));
    }

    quint32 activation = 0;
    QString profile;
    if (!mbn::succeeded(iface.getConnectionState(activation, profile))) {
        qCDebug(lcModem) << "... Connection State: NOT_CONNECTED";
    } else if (activation == mbn::ActivationActivated) {
        // Comes after the setDisconnected of the provider branch, so an already active connection
        // ends up as connected.
        cellularTabForm->setConnected();
        const modemstate::DataClassLook look = modemstate::dataClassLook(dataClassName);
        // The short code is kept, not the name, because slotConnectionComplete later looks the
        // letter up by code.
        cellularDataClass = look.code;
        ui->label_61->setText(look.letter);
        ui->label_61->setToolTip(look.tooltip);
    } else if (activation != mbn::ActivationNone) {
        cellularDataClass = modemstate::dataClassLook(dataClassName).code;
        ui->label_61->clear();
        ui->label_61->setToolTip(QString());
        // An error set above, such as the missing network, must not be replaced by a plain
        // "disconnected".
        if (cellularTabForm->state() != WwanError)
            cellularTabForm->setDisconnected();
    }

    // Stored messages: they arrive as a read batch, are handed on and deleted.
    quint32 readRequest = 0;
    const mbn::Hr read = iface.smsRead(readRequest);
    if (!mbn::succeeded(read))
        qCDebug(lcModem) << "SmsRead failed" << mbn::hrText(read);
    setGeneralStateIndicator();
    // Last, because it judges by the SIM text and the tab state set above; a connection found
    // active is not requested again.
    connectWwanIfWished();
}

void MainWindow::connectWwanAtStartup()
{
    SettingsStore store;
    const QString stored = store.value(settingkeys::wwanConnected);
    // The stored "1" is rewritten as "true", so the comparisons elsewhere need to know only
    // "true", "try" and "false".
    if (stored == QLatin1String("1") || stored == QLatin1String("true")) {
        store.setValue(settingkeys::wwanConnected, QStringLiteral("true"));
        store.sync();
    }
    wwanConnected = store.value(settingkeys::wwanConnected);
    // The connect follows the modem's first read, whenever that succeeds.
    wwanStartupConnectPending = true;
    // Either order works: if the first read is done, the wish is acted on here, otherwise
    // readModemFirstState does it at its end.
    if (modemFirstReadDone)
        connectWwanIfWished();
}

void MainWindow::connectWwanIfWished()
{
    if (!wwanStartupConnectPending)
        return;
    // Cleared before the decision, so the start-up wish is judged once. If a problem stops it now,
    // slotRegistrationChanged connects later, as wwanConnected still holds the wish.
    wwanStartupConnectPending = false;
    const QString sim = ui->label_SimStatus->text();
    // Compares with the texts modemstate::presentation gives, line breaks included. A text changed
    // there has to be changed here too, or a connect would be tried in spite of the problem. The
    // test matters when connectWwanAtStartup runs after a first read that ended early.
    const bool problem = sim.contains(QLatin1String("No cellular\nnetwork connection")) ||
                         sim.contains(QLatin1String("Modem\nnot available")) ||
                         sim.contains(QLatin1String("Modem\nturned off")) || sim.contains(QLatin1String("SIM locked")) ||
                         sim.contains(QLatin1String("No SIM inserted")) ||
                         sim.contains(QLatin1String("SIM account\nnot active"));
    if ((wwanConnected == QLatin1String("true") || wwanConnected == QLatin1String("try")) && !problem &&
        cellularTabForm->state() != WwanConnected)
        connectWWAN();
}

// ---- connection requests and the button check ----

void MainWindow::slotConnectWWAN()
{
    connectWWAN();
    // Stays "try" until slotConnectionComplete(true) makes it "true" and stores it; until then a
    // registration event starts another connect.
    wwanConnected = QStringLiteral("try");
    // Covers a completion event that does not come: after 30 seconds the modem's own state decides
    // instead.
    wwanButtonCheckTimer->start(30000);
}

void MainWindow::slotDisconnectWWAN()
{
    disconnectWWAN();
    // With "false", slotConnectionComplete neither connects again after a failure nor keeps a
    // connection that still comes up late.
    wwanConnected = QStringLiteral("false");
    wwanButtonCheckTimer->start(30000);
}

void MainWindow::checkWWANConnectingDisconnectingButton()
{
    const WwanState state = cellularTabForm->state();
    // The tab has already left the in-between state, so the event came and there is nothing to
    // settle.
    if (state != WwanConnecting && state != WwanDisconnecting)
        return;
    const int s = wwanConnectionState();
    // The result is passed through slotConnectionComplete, so a missed event has the same effects
    // as a received one. States other than 0, 1 and 3 are looked at again in 30 seconds.
    if (s == 0 || s == 3)
        slotConnectionComplete(false);
    else if (s == 1)
        slotConnectionComplete(true);
    else
        wwanButtonCheckTimer->start(30000);
}

// ---- modem events ----

void MainWindow::slotConnectionClose(QString reason)
{
    // Written before the test for ignored slots, so the log also holds events that are then passed
    // over.
    emit signalWriteLog(QStringLiteral("MBN connection close"));
    if (modemSlotsIgnored())
        return;
    // The keys have to equal the reasons sent by the sink letter by letter. A reason not listed
    // still becomes the tab's error, but leaves the welcome page row as it was.
    static const QList<QPair<QString, Row>> rows{
        {QStringLiteral("Modem not available"), Row::ModemMissing},
        {QStringLiteral("Modem turned off"), Row::RadioOff},
        {QStringLiteral("No SIM inserted"), Row::NoSim},
        {QStringLiteral("SIM locked"), Row::Locked},
        {QStringLiteral("SIM account not active"), Row::NotActivated},
        {QStringLiteral("No cellular network connection"), Row::NotRegistered},
    };
    for (const auto &r : rows) {
        if (r.first == reason)
            showModemRow(int(r.second));
    }
    cellularTabForm->setError(reason);
    clearModemSignal(reason);
    internetStateTimer->start(0);
    // A wish that was fulfilled goes back to "try", so the next registration connects again.
    // "false" is left alone: a connection closed by the user stays closed.
    if (wwanConnected == QLatin1String("true")) {
        wwanConnected = QStringLiteral("try");
        SettingsStore store;
        store.setValue(settingkeys::wwanConnected, wwanConnected);
        store.sync();
    }
    setGeneralStateIndicator();
}

void MainWindow::slotConnectionComplete(bool connected)
{
    emit signalWriteLog(QStringLiteral("MBN connection complete"));
    if (modemSlotsIgnored())
        return;
    // The event, or the button check itself, has settled the request, so a pending check is no
    // longer needed.
    wwanButtonCheckTimer->stop();
    internetStateTimer->start(0);
    // With the modem gone, a late completion must not change the tab or the wish; only the letter
    // is removed.
    if (ui->label_SimStatus->text().contains(QLatin1String("Modem\nnot available"))) {
        ui->label_61->clear();
        ui->label_61->setToolTip(QString());
        return;
    }
    if (!connected) {
        // A refused connect does not hide a modem error that came meanwhile.
        if (cellularTabForm->state() != WwanError)
            cellularTabForm->setDisconnected();
        ui->label_61->clear();
        ui->label_61->setToolTip(QString());
        // At once again only while registered and not failing over and over: otherwise the
        // next registration connects, instead of a loop of refused requests.
        const bool wanted = wwanConnected == QLatin1String("try") || wwanConnected == QLatin1String("true");
        // The counter comes last in the condition, so it rises only for failures that would be
        // retried. The first three in a row connect again, the fourth does not; a success or a
        // registration with a provider sets it back to 0.
        if (wanted && cellularPanelState == 0 && ++failedConnectsInRow <= 3)
            connectWWAN();
        return;
    }
    failedConnectsInRow = 0;
    cellularTabForm->setConnected();
    if (wwanConnected == QLatin1String("false")) {
        // A connect still under way when the wish was withdrawn: closed again, the wish stays
        // withdrawn.
        emit signalWriteLog(QStringLiteral("WWAN connection not wished: disconnecting"));
        cellularTabForm->tryConnect(false, false);
        return;
    }
    // The event carries no data class, so the letter comes from the code that the last
    // registration or first read left behind.
    const modemstate::DataClassLook look = modemstate::letterForCode(cellularDataClass);
    ui->label_61->setText(look.letter);
    ui->label_61->setToolTip(look.tooltip);
    wwanConnected = QStringLiteral("true");
    SettingsStore store;
    store.setValue(settingkeys::wwanConnected, wwanConnected);
    store.sync();
    // Asked once more because the connection may have gone down again by the time this slot runs;
    // then another connect is requested.
    if (wwanConnectionState() == mbn::ActivationDeactivated)
        connectWWAN();
}

void MainWindow::slotConnectionInitialized()
{
    if (modemSlotsIgnored())
        return;
    emit signalWriteLog(QStringLiteral("MBN connection initialized"));
    // Only the "No SIM inserted" error is lifted here; any other state is left to the events that
    // report it.
    if (cellularTabForm->state() != WwanError || cellularTabForm->errorString() != QLatin1String("No SIM inserted"))
        return;
    // A SIM has come.
    cellularTabForm->setError(QStringLiteral("No cellular network connection"));
    showModemRow(int(Row::NotRegistered));
    setGeneralStateIndicator();
}

void MainWindow::slotConnectivityChanged(bool online)
{
    emit signalWriteLog(QStringLiteral("MBN connectivity changed"));
    // Newer than a look still under way: that look's answer is asked again.
    if (askingInternetState)
        internetStateAgain = true;
    // The event's own value is shown at once, and a look still under way drops its older answer.
    showInternetState(online);
}

void MainWindow::slotRegistrationChanged(QString provider, QString dataClass)
{
    emit signalWriteLog(QStringLiteral("MBN registration changed"));
    if (modemSlotsIgnored())
        return;
    // Kept in both branches, as slotConnectionComplete needs it for the letter when the data
    // connection comes up later.
    cellularDataClass = modemstate::dataClassLook(dataClass).code;
    internetStateTimer->start(0);
    if (!provider.isEmpty()) {
        failedConnectsInRow = 0;
        // Registered is not connected: only the connection's own state says "Connected".
        const WwanState state = cellularTabForm->state();
        // The variable keeps the state from before setDisconnected. The test of the wish below
        // needs it to see that the modem has just come back from an error.
        if (state == WwanError)
            cellularTabForm->setDisconnected();
        cellularTabForm->setProviderLabel(provider, modemstate::green);
        cellularTabForm->setConnectionTypeLabel(dataClass, modemstate::green);
        showModemRow(int(Row::Registered), provider, dataClass);
        // A wish "true" connects again once the modem is back from an error; while it was fine a
        // connect of its own is under way or done.
        if (wwanConnected == QLatin1String("try") || (wwanConnected == QLatin1String("true") && state == WwanError))
            connectWWAN();
    } else {
        // A radio that is off explains the lost network, so its row and error stay instead of the
        // vaguer "no connection". The wish is turned back to "try" in both cases.
        if (ui->label_SimStatus->text() != QLatin1String("Modem\nturned off")) {
            cellularTabForm->setError(QStringLiteral("No cellular network connection"));
            showModemRow(int(Row::NotRegistered));
        }
        if (wwanConnected == QLatin1String("true")) {
            wwanConnected = QStringLiteral("try");
            SettingsStore store;
            store.setValue(settingkeys::wwanConnected, wwanConnected);
            store.sync();
        }
    }
    // Tested after the branches above, which may have changed the tab's state, so the letter
    // matches what the tab now shows.
    if (!ui->label_SimStatus->text().isEmpty() && cellularTabForm->state() == WwanConnected) {
        const modemstate::DataClassLook look = modemstate::letterForRegistration(dataClass);
        ui->label_61->setText(look.letter);
        ui->label_61->setToolTip(look.tooltip);
    } else if (cellularTabForm->state() != WwanConnected) {
        // The letter is the data connection's: none, no letter.
        ui->label_61->clear();
        ui->label_61->setToolTip(QString());
    }
    setGeneralStateIndicator();
}

void MainWindow::slotSignalStrengthChanged(int signalStrength)
{
    emit signalWriteLog(QStringLiteral("Signal strength changed"));
    if (modemSlotsIgnored())
        return;
    ui->label_signalstrength->setToolTip(QStringLiteral("Current signal strength: ") +
                                         QString::number(signalStrength) + QStringLiteral("%"));
    cellularSignalStrength = signalStrength;
    cellularTabForm->setSignalStrength(signalStrength);
    // Zero replaces the percentage tooltip set above with a text; the other values get the picture
    // of their range.
    if (signalStrength == 0) {
        ui->label_signalstrength->setPixmap(QPixmap(QStringLiteral(":/images/quality0.png")));
        ui->label_signalstrength->setToolTip(QStringLiteral("SIM not connected"));
    } else {
        ui->label_signalstrength->setPixmap(QPixmap(modemstate::signalPicture(signalStrength)));
    }
}

void MainWindow::slotSubscriberInformationChanged(QString telefonNummer)
{
    emit signalWriteLog(QStringLiteral("MBN Subscriber Information changed"));
    if (modemSlotsIgnored())
        return;
    // An empty number is shown as not available instead of leaving the labels blank.
    if (telefonNummer.isEmpty())
        setMobileNumberLabels(informationNotAvailable, modemstate::orange);
    else
        setMobileNumberLabels(telefonNummer, modemstate::green);
}

// ---- modem power reset ----

bool MainWindow::startModemReset(int lockMs)
{
    // Without the IO-Warrior the modem's power stays on: no lock, no disabled button.
    if (const QString why = outputsUnavailable(); !why.isEmpty()) {
        messageStatusBar(QStringLiteral("Cannot reset Modem - ") + why);
        return false;
    }
    // Shared by the push button and resetModemSlot: while it is set both return at once, so a
    // second reset cannot cut into a running one.
    resetModemMutex = true;
    cellularTabForm->setResetModemButtonEnabled(false);
    setIOWarriorPinOff(9);
    messageStatusBar(QStringLiteral("Resetting Modem..."));
    // Both timers start now and the method returns without waiting. The first switches the pin on
    // again after the model's pulse of 75, 200 or 550 ms, the second lifts the lock. A lock
    // shorter than the pulse would let a new reset begin while the pin is still off.
    QTimer::singleShot(modemstate::resetPulseMs(modemManufacturer, modemModel), this, &MainWindow::restartModem);
    QTimer::singleShot(lockMs, this, &MainWindow::resetResetModemMutex);
    // True means the reset has begun, not that the modem is back.
    return true;
}

void MainWindow::resetModemSlot2()
{
    if (resetModemMutex)
        return;
    emit signalWriteLog(QStringLiteral("Reset Modem on Push Button"));
    startModemReset(modemResetLockMs);
}

void MainWindow::resetModemSlot()
{
    if (resetModemMutex)
        return;
    // Differs from the push button only in the length of the lock.
    startModemReset(modemSmsResetLockMs);
}

void MainWindow::restartModem()
{
    setIOWarriorPinOn(9);
}

void MainWindow::resetResetModemMutex()
{
    // The lock goes last, after the tab and its button can be used again.
    cellularTabForm->setEnabled(true);
    cellularTabForm->setResetModemButtonEnabled(true);
    resetModemMutex = false;
}
