// The main window's side of the portal link: the portal tab, the scheduling of status runs and
// command polls, the two portal workers in their thread, the status record and the executor of
// the portal's command words.

#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/wifitabform.h"
#include "monitoring/recorderchecks.h"
#include "platform/network/networkadapters.h"
#include "platform/system/power.h"
#include "platform/system/waiting.h"
#include "portal/roostcommand.h"
#include "portal/roostschedule.h"
#include "portal/roosttabform.h"
#include "portal/roostthread.h"
#include "reporting/infotabform.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPortalWindow, "vespera.portal.mainwindow")

// What the portal scheduling reads from and asks of the main window.
class MainWindowRoostHost : public RoostScheduleHost
{
public:
    // The host keeps a bare reference and no copy of any window state, so each answer is read from
    // the window at the time of the call, and the host must not be used after the window is gone.
    explicit MainWindowRoostHost(MainWindow &w)
        : w(w)
    {
    }

    // The network list's flag: any road to the internet, the LAN as well as the modem.
    bool online() const override { return w.isInternetOnline(); }
    // Asked of the tab form on every call, so a mode changed on the tab counts at the schedule's
    // next look.
    int roostMode() const override { return w.roostTabForm->roostMode(); }
    void writeLog(const QString &text) override { emit w.signalWriteLog(text); }
    void writeRemoteLog(const QString &text) override { w.writeRemoteLogfile(text); }
    void sendStatus() override { w.sendRoostStatus(); }
    // Only hands the poll over: the outcome comes back later through the command worker's signals,
    // as finishedRemoteIn, commandUpdateSuccessful or sendRoostErrorMessage.
    void sendCommandPoll() override { emit w.signalRoostCommand(w.roostDatabase); }
    void setStatusLabel(const QString &text, const QString &styleSheet) override
    {
        w.roostTabForm->setRoostStatusLabel(text, styleSheet);
    }
    void setLastUpdate(const QString &timeText) override { w.roostTabForm->setRoostLastUpdate(timeText); }
    void showStatusBar(const QString &text) override { w.messageStatusBar(text); }

private:
    MainWindow &w;
};

// Needs infoTabForm to exist already, since the last connection has it as receiver; Qt makes no
// connection to a null object.
void MainWindow::createRoostTab()
{
    roostTabForm = new RoostTabForm(this);
    ui->verticalLayout_roostTab->addWidget(roostTabForm);
    connect(roostTabForm, &RoostTabForm::writeRoostPassword, this, &MainWindow::slotWritePassword);
    connect(roostTabForm, &RoostTabForm::roostModeChanged, this, &MainWindow::slotRoostModeChanged);
    connect(roostTabForm, &RoostTabForm::roostChanged, infoTabForm, &InfoTabForm::setRoost);
}

// The host and the clock are made first because the schedule is built on the objects these two
// shared pointers own. The timers remain the schedule's; the window only keeps pointers to them,
// and has them before start() runs.
void MainWindow::createRoostSchedule()
{
    roostHost = std::make_shared<MainWindowRoostHost>(*this);
    roostClock = std::make_shared<SystemRoutineClock>();
    roostSchedule = new RoostSchedule(*roostClock, *roostHost, this);
    roostRemoteTimer = roostSchedule->commandTimer();
    roostStatusTimer = roostSchedule->statusTimer();
    roostSchedule->start();
}

// Both workers share one thread, so their slots run one after the other and a long status run
// holds back a command poll. The signals are connected before the thread starts. Slots and lambdas
// with the window as receiver run in the window's thread, so they may touch widgets and the
// schedule.
void MainWindow::createRoostWorkers()
{
    QThread *thread = threads->create(QStringLiteral("portal"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    auto *statusWorker = new roostthread;
    connect(this, &MainWindow::signalRoostStatus, statusWorker, &roostthread::process);
    connect(statusWorker, &roostthread::sendRoostErrorMessage, this, &MainWindow::slotReceiveErrorMessageRoost);
    connect(statusWorker, &roostthread::statusUpdateSuccessful, this, &MainWindow::slotRoostStatusUpdateSuccessful);
    connect(statusWorker, &roostthread::rowRefused, this, [this](const QString &message) {
        // A refusal that arrives while there is no schedule is dropped.
        if (roostSchedule)
            roostSchedule->rowRefused(message);
    });
    connect(this, &MainWindow::signalRoostDbPasswords, statusWorker, &roostthread::setDatabasePasswords);
    threads->move(statusWorker, thread);

    // A second object of the same class with other connections: it hears signalRoostCommand but
    // not signalRoostStatus, so the two kinds of run report through separate objects.
    auto *commandWorker = new roostthread;
    connect(this, &MainWindow::signalRoostCommand, commandWorker, &roostthread::processRemoteCommandIn);
    connect(commandWorker, &roostthread::finishedRemoteIn, this, &MainWindow::slotRoostCommand);
    connect(commandWorker, &roostthread::commandUpdateSuccessful, this,
            &MainWindow::slotRoostCommandUpdateSuccessful);
    // The poll's failures count apart from the status runs'; only its outcome lets the next poll go.
    connect(commandWorker, &roostthread::sendRoostErrorMessage, this, [this](const QString &message) {
        if (roostSchedule)
            roostSchedule->commandFailed(message);
    });
    connect(this, &MainWindow::signalRoostDbPasswords, commandWorker, &roostthread::setDatabasePasswords);
    threads->move(commandWorker, thread);
    thread->start();

    // The database accounts' passwords; a run that starts before they are known fails to log in
    // and is reported like any other failed run.
    auto remaining = std::make_shared<int>(2);
    // A store that could not answer is told with the other reads of the start.
    const auto read = [this, remaining](const PasswordReadResult &r, QString *target) {
        // A password written while this read was under way is newer than the read's answer, so the
        // answer is then ignored and the member left as it is.
        if (!roostDbPasswordsStored.contains(r.key))
            *target = r.status == PasswordReadStatus::Found ? r.password : QString();
        // Counts down for an ignored answer too, otherwise the pair would never be sent. The first
        // answer takes the count from 2 to 1 and sends nothing, the second takes it to 0 and sends
        // both passwords together. The count is shared because each callback holds its own copy of
        // the lambda.
        if (--*remaining == 0)
            emit signalRoostDbPasswords(roostPrimaryDbPassword, roostFallbackDbPassword);
    };
    credentialStore->readPassword(credentialkeys::roostPrimaryDbPassword,
                                  [this, read](const PasswordReadResult &r) { read(r, &roostPrimaryDbPassword); });
    credentialStore->readPassword(credentialkeys::roostFallbackDbPassword,
                                  [this, read](const PasswordReadResult &r) { read(r, &roostFallbackDbPassword); });
    // Passwords written while the program runs reach both workers this way, without a restart.
    connect(credentialStore, &CredentialStore::passwordWritten, this, &MainWindow::onRoostDbPasswordStored);
}

// Takes the answer of a read that came too late for the start. It ends in the same step as a newly
// written password, so the workers get the pair again.
void MainWindow::onRoostDbPasswordReadLate(const PasswordReadResult &result)
{
    // A password written in the meantime wins over whatever the late read found.
    if (roostDbPasswordsStored.contains(result.key))
        return;
    // The log gets the key only, not the password.
    emit signalWriteLog(QStringLiteral("Password read from the credential store after all: ") + result.key);
    // A missing entry leaves the account without a password, as a read in time would.
    roostDbPasswordInForce(result.key, result.status == PasswordReadStatus::Found ? result.password : QString());
}

// The store reports every written password here, so keys that do not belong to the two database
// accounts are sorted out first.
void MainWindow::onRoostDbPasswordStored(const QString &key, const QString &password)
{
    if (!credentialkeys::isRoostDbPassword(key))
        return;
    // Marked before the password is put in force; from then on, answers of reads for this key, in
    // time or late, are ignored.
    roostDbPasswordsStored.insert(key);
    roostDbPasswordInForce(key, password);
}

// Any key other than the primary's is taken as the fallback's, so callers must pass one of these
// two keys. Both passwords are sent again even though only one changed, as the signal carries the
// pair.
void MainWindow::roostDbPasswordInForce(const QString &key, const QString &password)
{
    (key == credentialkeys::roostPrimaryDbPassword ? roostPrimaryDbPassword : roostFallbackDbPassword) = password;
    roostDbPasswordsTakenUp.insert(key);
    // The next run logs in with it.
    emit signalRoostDbPasswords(roostPrimaryDbPassword, roostFallbackDbPassword);
    passwordNoLongerDefault(key);
}

void MainWindow::showRoostIdentity()
{
    roostTabForm->setRoostMacLabel(ethernetMacAddress());
}

void MainWindow::roostRemoteTimeout()
{
    roostSchedule->remoteTimeout();
}

void MainWindow::roostStatusTimeout()
{
    roostSchedule->statusTimeout();
}

void MainWindow::slotRoostModeChanged(int mode)
{
    roostSchedule->modeChanged(mode);
}

void MainWindow::slotRoostStatusUpdateSuccessful()
{
    // The time shown is the local time at which this slot runs, not one reported by the worker.
    roostSchedule->statusSucceeded(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

void MainWindow::slotRoostCommandUpdateSuccessful()
{
    roostSchedule->commandSucceeded();
}

void MainWindow::slotReceiveErrorMessageRoost(QString message)
{
    roostSchedule->statusFailed(message);
}

// Copies everything a status run needs out of widgets and members into one value. It reads widgets
// and so must run in the window's thread; the worker then gets a finished record and need not
// reach back into the window.
RoostStatusRecord MainWindow::collectRoostStatusRecord()
{
    RoostStatusInputs in;
    in.database = roostDatabase;
    in.hotspotIp = hotspotIpAddress();
    in.wifiState = wifiTabForm->wifiState();
    in.monitoringRunning = monitoringIsRunning;
    in.periodMode = ui->comboBox_2->currentIndex();
    in.period1On = ui->groupBox_12->isChecked();
    in.start1 = ui->timeEdit_start0->time();
    in.stop1 = ui->timeEdit_stop0->time();
    in.period2On = ui->groupBox_13->isChecked();
    in.start2 = ui->timeEdit_start1->time();
    in.stop2 = ui->timeEdit_stop1->time();
    in.startOffset = ui->spinBox_21->value();
    in.stopOffset = ui->spinBox_19->value();
    in.periodSummary = ui->label_83->text();
    in.reflevelLastDate = reflevelLastDate;
    in.reflevelLastValue = reflevelLastValue;
    in.filesLastDate = filesLastDate;
    in.filesLast24h = filesLast24h;
    in.vigilType = vigilType;
    in.temperature = currentTemperature;
    in.precipitation = currentPrecipitation;
    // Taken from the label, so the record carries the text as it is shown on the window.
    in.simStatus = ui->label_SimStatus->text();
    in.signalStrength = lastCellularSignalStrength();
    in.dataClass = lastCellularDataClass();
    in.baseDirectory = baseDirectory;
    in.names = {{name0, name1, name2, name3}};
    // Fetched once before the loop, so the four corrected levels come from a single calculation.
    const std::array<double, 4> corrected = correctedTestsigLevels();
    for (size_t i = 0; i < 4; ++i) {
        in.calibratedTestsigLevel[i] = calibration[i].testsigLevel;
        in.correctedTestsigLevel[i] = corrected[i];
    }
    in.mobileNumberLabel = cellularTabForm->mobileNumberLabel();
    in.usgState = usgState;
    in.roostPassword = roostTabForm->roostPassword();
    in.roostPasswordKnown = roostTabForm->roostPasswordKnown();
    in.roostMode = roostTabForm->roostMode();
    return collectRoostStatus(in, roostCache);
}

// The record is complete before the mutex is taken, so logFileMutex is held for the emit only and
// not while widgets and levels are being read.
void MainWindow::sendRoostStatus()
{
    const RoostStatusRecord record = collectRoostStatusRecord();
    QMutexLocker lock(&logFileMutex);
    emit signalRoostStatus(record);
}

// Runs one command word from the portal in the window's thread. The parser turns the text into a
// kind with its fields, and the switch carries it out; each outcome that is told goes to the
// remote log and to the status bar.
void MainWindow::slotRoostCommand(QString command)
{
    const RoostCommand c = parseRoostCommand(command);
    // A type that still reads "init" is handled like "R", so the hotspot commands are refused for
    // it as well.
    const bool editionR = vigilType == QLatin1String("R") || vigilType == QLatin1String("init");
    const auto logAndShow = [this](const QString &text) {
        writeRemoteLogfile(text);
        messageStatusBar(text);
    };
    using recorderchecks::RemoteRequest;
    using Outcome = RecorderControl::Outcome;
    // A start refused by the recorder control, at once or later, in the portal's words.
    const auto refused = [this, logAndShow](const RecorderControl::Result &r) {
        // Returns true when the start will not go ahead, which makes the caller leave without its
        // success text. The lambda serves twice: on the result at once, and as the callback for a
        // later one. It captures the window and a copy of logAndShow but no locals of this call by
        // reference, so it may run after the slot has returned.
        QString why;
        switch (r.outcome) {
        case Outcome::Refused:
        case Outcome::PeriodsRefused:
        case Outcome::DevicesNotBack:
            // The text told below brings its own "Error - ", so a leading "ERROR - " of 8
            // characters is cut off: "ERROR - No device" becomes "No device".
            why = r.reason.startsWith(QLatin1String("ERROR - ")) ? r.reason.mid(8) : r.reason;
            break;
        case Outcome::Starting:
            why = QStringLiteral("Monitoring is starting");
            break;
        case Outcome::Replaced:
            why = QStringLiteral("Replaced by a later start request");
            break;
        case Outcome::CalledOff:
            why = QStringLiteral("Called off by a stop");
            break;
        // Any other outcome is no refusal: nothing is told here and the caller goes on.
        default:
            return false;
        }
        logAndShow(QStringLiteral("Start Monitoring by Roost - Error - ") + why);
        tellPeriodsKept(r);
        return true;
    };
    // Every case returns by itself and nothing follows the switch, so a new kind without a case of
    // its own would pass without a log line.
    switch (c.kind) {
    case RoostCommand::None:
        return;
    case RoostCommand::Reboot:
        // Told before the request, because a reboot that is granted may end the program before a
        // later line is written.
        writeRemoteLogfile(QStringLiteral("Reboot by Roost"));
        messageStatusBar(QStringLiteral("Reboot command received"));
        // The cell is cleared already, so a refused reboot is not tried again: say so.
        if (!rebootSystem())
            logAndShow(QStringLiteral("Reboot by Roost - Error - Reboot refused by the system"));
        return;
    case RoostCommand::StartWifi:
        if (editionR) {
            writeRemoteLogfile(QStringLiteral("Start WIFI-Hotspot by Roost - Error - Not available for Vigil R"));
            messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be started by Roost - WIFI not available for Vigil R"));
            return;
        }
        writeRemoteLogfile(QStringLiteral("Start WIFI-Hotspot by Roost"));
        // startWLAN is called in state 5 only. In any other state nothing is asked of the hotspot,
        // and the request is just logged and shown. The returned text is the reason for a refusal;
        // an empty one means the request was taken.
        if (wifiTabForm->wifiState() == 5) {
            const QString why = startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
            if (!why.isEmpty()) {
                // Refused at once: told where the request is read, not covered by routine text.
                writeRemoteLogfile(QStringLiteral("Start WIFI-Hotspot by Roost - Error - ") + why);
                messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be started by Roost - ") + why);
                return;
            }
        }
        messageStatusBar(QStringLiteral("WIFI-HotSpot will be started"));
        return;
    case RoostCommand::StopWifi:
        if (editionR) {
            writeRemoteLogfile(QStringLiteral("Stop WIFI-Hotspot by Roost - Error - Not available for Vigil R"));
            messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be stopped by Roost - WIFI not available for Vigil R"));
            return;
        }
        writeRemoteLogfile(QStringLiteral("Stop WIFI-Hotspot by Roost"));
        delay(500);
        // The state is read after the wait, so a change during the wait still counts. stopWLAN is
        // called in state 4 only and answers like startWLAN, with a reason or an empty text.
        if (wifiTabForm->wifiState() == 4) {
            const QString why = stopWLAN();
            if (!why.isEmpty()) {
                // Refused at once: the hotspot runs on, told as a refused start is.
                writeRemoteLogfile(QStringLiteral("Stop WIFI-Hotspot by Roost - Error - ") + why);
                messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be stopped by Roost - ") + why);
                return;
            }
        }
        messageStatusBar(QStringLiteral("WIFI-HotSpot will be stopped"));
        return;
    case RoostCommand::StartRelative:
    case RoostCommand::StartOnePeriod:
    case RoostCommand::StartTwoPeriods: {
        const QString error = QStringLiteral("Start Monitoring by Roost - Error - ");
        // Fields the parser found fault with end here, before the recorder control is asked for
        // anything.
        if (!c.problem.isEmpty()) {
            logAndShow(error + c.problem);
            return;
        }
        // Pads to two digits, so 7 is shown as "07".
        const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        const int *f = c.fields;
        RemoteRequest request = RemoteRequest::Relative;
        recorderchecks::RemotePeriods periods;
        QString logText, statusText;
        if (c.kind == RoostCommand::StartRelative) {
            // A relative start carries its two offsets in the fields that hold the first period's
            // starting hour and minute in the other kinds; the request kind passed along tells
            // which reading applies.
            periods.mfrom00 = c.startOffset;
            periods.mto00 = c.stopOffset;
            logText = QStringLiteral("Start Monitoring by Roost: %1/%2").arg(c.startOffset).arg(c.stopOffset);
            statusText = QStringLiteral("Monitoring will be started relativ to sunset and sunrise with %1/%2 by Roost!")
                             .arg(c.startOffset)
                             .arg(c.stopOffset);
        } else {
            // The fields come as hour, minute, hour, minute: 21, 0, 5, 30 gives "21:00-05:30". The
            // second period continues with fields 4 to 7.
            const QString first = QStringLiteral("%1:%2-%3:%4").arg(two(f[0]), two(f[1]), two(f[2]), two(f[3]));
            QString shown = first;
            if (c.kind == RoostCommand::StartTwoPeriods) {
                shown += QStringLiteral(" and %1:%2-%3:%4").arg(two(f[4]), two(f[5]), two(f[6]), two(f[7]));
                periods = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
                request = RemoteRequest::TwoPeriods;
            } else {
                periods = {f[0], f[1], f[2], f[3]};
                request = RemoteRequest::OnePeriod;
            }
            logText = QStringLiteral("Start Monitoring by Roost: ") + shown;
            statusText = QStringLiteral("Monitoring will be started with %1 by Roost!").arg(shown);
        }
        // Told after the decision: a start refused at once leaves its refusal only.
        if (refused(requestRemoteStart(static_cast<int>(request), periods, 10000, true, refused)))
            return;
        // Reached when the start was not refused at once. A later refusal comes through the
        // callback, so the log may hold this line followed by an error for the same command.
        writeRemoteLogfile(logText);
        messageStatusBar(statusText);
        return;
    }
    case RoostCommand::StartUngated: {
        // Sent with an empty set of periods. As with the other starts, refused judges the
        // immediate result and is also handed over for a later one.
        if (refused(requestRemoteStart(static_cast<int>(RemoteRequest::Ungated), {}, 10000, false, refused)))
            return;
        writeRemoteLogfile(QStringLiteral("Start Monitoring ungated by Roost"));
        messageStatusBar(QStringLiteral("Start Monitoring ungated by Roost"));
        return;
    }
    case RoostCommand::StopMonitoring:
        // Decided by the monitoring's phase, as every road's stop, and told after the decision.
        if (recorderControl->requestStop().outcome == Outcome::Starting) {
            // The start takes no stop until it has ended: say so rather than claim a stop.
            logAndShow(QStringLiteral("Stop Monitoring by Roost - Error - Monitoring is starting"));
            return;
        }
        writeRemoteLogfile(QStringLiteral("Stop Monitoring by Roost"));
        messageStatusBar(QStringLiteral("Stop Monitoring"));
        return;
    }
}
