// MainWindow: the status mail (composition, daily schedule, retries, test mail), the e-mail
// worker and the mail settings tab.

#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/smstabform.h"
#include "connectivity/ussdrequest.h"
#include "connectivity/wifitabform.h"
#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "reporting/creditquery.h"
#include "reporting/infotabform.h"
#include "reporting/mailtabform.h"
#include "reporting/sendemailthread.h"
#include "reporting/statusmail.h"
#include "reporting/statusmailschedule.h"

#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcStatusMail, "vespera.reporting.statusmail")

namespace {

// A single source for the path, because sendStatusMail both writes the picture there and passes
// the path on for the attachment.
QString screenshotPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/screenshot.png");
}

} // namespace

// Lets StatusMailSchedule query and command the window through the StatusMailHost interface.
// Answers are read from the window at the time of the call, so no copy can go out of date. It
// holds only a reference, so the window must outlive it.
class MainWindowMailHost : public StatusMailHost
{
public:
    explicit MainWindowMailHost(MainWindow &w) : w(w) {}

    bool statusMailEnabled() const override { return w.mailTabForm->statusMailEnabled(); }
    QTime statusMailTime() const override { return w.mailTabForm->statusMailTime(); }
    QTime statusSmsTime() const override
    {
        return w.smsTabForm->statusSmsTime();
    }
    QString statusMailAddress() const override { return w.mailTabForm->statusMailAddress(); }
    // The network list's flag: any road to the internet, the LAN as well as the modem.
    bool internetOnline() const override { return w.internetOnline; }
    QString simLabel() const override { return w.ui->label_SimStatus->text(); }
    QString creditUssdCode() const override
    {
        return w.smsTabForm->creditUssdCode();
    }

    void writeLog(const QString &text) override { emit w.signalWriteLog(text); }
    void messageStatusBar(const QString &text) override { w.messageStatusBar(text); }
    void showWarning(const QString &text) override { w.showTimedWarning(text); }
    void startCreditQuery(const QString &code, const QString &receivers, const QString &extra,
                          const MailOrigin &origin) override
    {
        // Receivers, extra text and origin travel inside the request, so they are at hand again
        // when the reply arrives. The kind sends that reply to the mail branch in
        // MainWindow::startCreditQuery.
        w.startCreditQuery(code, {CreditRequest::Kind::StatusMail, receivers, extra, false, origin});
    }
    void sendStatusMail(const QString &adress, const QString &zusatz, const QString &credit,
                        const MailOrigin &origin) override
    {
        w.sendStatusMail(adress, zusatz, credit, origin);
    }

private:
    MainWindow &w;
};

// Has to run before loadMailSettings, which uses mailTabForm. infoTabForm must exist already,
// since connect makes no connection to a null receiver and the info tab would miss the summary.
void MainWindow::createMailTab()
{
    mailTabForm = new MailTabForm(this);
    ui->verticalLayout_mailTab->addWidget(mailTabForm);
    connect(mailTabForm, &MailTabForm::sendTestMail, this, &MainWindow::sendTestStatusMail);
    connect(mailTabForm, &MailTabForm::writeSmtpPassword, this, &MainWindow::slotWritePassword);
    connect(mailTabForm, &MailTabForm::statusMailSettingsChanged, infoTabForm, &InfoTabForm::setStatusMail);
}

void MainWindow::createEmailWorker()
{
    QThread *thread = threads->create(QStringLiteral("e-mail"));
    // Has no parent, because Qt does not move an object with a parent to another thread. The
    // connections may precede the move: an automatic connection chooses between direct and queued
    // when the signal is sent.
    auto *worker = new SendEmailThread();
    connect(this, &MainWindow::signalSendEmail, worker, &SendEmailThread::slotSendEmail);
    connect(worker, &SendEmailThread::signalMessage, this, &MainWindow::messageStatusBar);
    connect(worker, &SendEmailThread::signalMailFinished, this, &MainWindow::tellMailOutcome);
    // A direct connection runs the lambda in the thread that sends the signal, so the outcome of
    // an SMS mail is recorded without waiting for the main event loop. That is why it takes the
    // lock and captures the list's holder instead of this.
    connect(
        worker, &SendEmailThread::signalMailFinished, this,
        [finished = finishedSmsMails](const MailOrigin &origin, const MailOutcome &outcome) {
            if (origin.kind != MailOrigin::Kind::Sms)
                return;
            const QMutexLocker lock(&finished->mutex);
            finished->outcomes.append({origin, outcome});
        },
        Qt::DirectConnection);
    threads->move(worker, thread);
    thread->start(QThread::InheritPriority);

    // The schedule is given *mailHost, so the host must exist before the next line, as must
    // routineClock and repeatLocks.
    mailHost = std::make_shared<MainWindowMailHost>(*this);
    statusMailSchedule = std::make_shared<StatusMailSchedule>(*routineClock, *repeatLocks, *mailHost, this);
}

// The setters store each value again and, for the daily mail, announce it each time. The info tab
// therefore gets intermediate states until the last call completes the picture.
void MainWindow::loadMailSettings()
{
    using namespace settingkeys;
    SettingsStore store;
    // Comes before the authentication and the port: choosing the default server resets the
    // authentication and moves port 465 to 25, which would override values loaded earlier.
    mailTabForm->setSmtpDefaultServer(store.value(mailSmtpDefaultServer));
    mailTabForm->setSmtpServer(store.value(mailSmtpServer));
    mailTabForm->setSmtpUserName(store.value(mailSmtpUsername));
    mailTabForm->setSmtpSender(store.value(mailSmtpSender));
    mailTabForm->setSmtpAuthentication(store.value(mailSmtpAuthentication));
    mailTabForm->setSmtpPort(store.value(mailSmtpPort));
    credentialStore->readPassword(credentialkeys::smtpPassword,
                                  [this](const PasswordReadResult &r) { onSmtpPasswordRead(r); });
    credentialStore->readPassword(credentialkeys::defaultSmtpPassword, [this](const PasswordReadResult &r) {
        // Any status but Found leaves the password empty.
        defaultSmtpPassword = r.status == PasswordReadStatus::Found ? r.password : QString();
    });
    mailTabForm->setStatusMailAddress(store.value(statusMailAddress));
    mailTabForm->setStatusMailEnabled(store.value(statusMailOn));
    mailTabForm->setStatusMailTime(store.time(statusMailHour, statusMailMin));
    mailTabForm->setRectimeLog(store.value(statusMailRectimeslog));
    mailTabForm->setScreenshot(store.value(statusMailScreenshot));
    mailTabForm->setFilesLog(store.value(statusMailFileslog));
    mailTabForm->setReferenceLog(store.value(statusMailReferenceslog));
    mailTabForm->setConditionLog(store.value(statusMailConditionslog));
    mailTabForm->setRemoteLog(store.value(statusMailRemotelog));
}

void MainWindow::onDefaultSmtpPasswordReadLate(const PasswordReadResult &result)
{
    // The log gets the key of the entry, not the password.
    emit signalWriteLog(QStringLiteral("Password read from the credential store after all: ") + result.key);
    // A missing entry leaves the account without a password, as a read in time would.
    defaultSmtpPassword = result.status == PasswordReadStatus::Found ? result.password : QString();
    defaultSmtpPasswordTakenUp = true;
    passwordNoLongerDefault(result.key);
}

// The box does not block, so the caller goes on at once. Boxes are filed under their text, so
// warnings with different texts can stand side by side. WA_DeleteOnClose frees a box whether the
// user or the timer closes it.
void MainWindow::showTimedWarning(const QString &text)
{
    // One box per message: a repeated warning replaces its predecessor instead of piling up.
    if (QMessageBox *previous = warningBoxes.value(text))
        previous->close();
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Warning"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (ui->comboBox_view->currentIndex() == 1)
        box->setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 16));
    box->setModal(false);
    warningBoxes.insert(text, box);
    box->show();
    // The box is the timer's context, so the call is dropped if the box has been closed and
    // deleted within the 30 seconds.
    QTimer::singleShot(30000, box, &QMessageBox::close);
}

// This and the two methods below only pass the call on, so createEmailWorker must have created the
// schedule before.
void MainWindow::statusMail()
{
    statusMailSchedule->statusMail();
}

void MainWindow::resendStatusMail()
{
    statusMailSchedule->resendStatusMail();
}

void MainWindow::sendTestStatusMail()
{
    statusMailSchedule->sendTestStatusMail();
}

// The USSD request runs on its own pool, away from the main thread. The connection is made before
// start so that no answer is missed, and the request's kind decides whether the reply goes into a
// mail or an SMS.
void MainWindow::startCreditQuery(const QString &code, const CreditRequest &request)
{
    auto *query = new CreditQuery(request, this);
    connect(query, &CreditQuery::answered, this, [this](const CreditRequest &r, const QString &reply) {
        if (r.kind == CreditRequest::Kind::StatusMail)
            slotStatusMailUssdFinished(r, reply);
        else
            slotStatusSmsUssdFinished(r, reply);
    });
    query->start(QtConcurrent::run(ussdRequestPool(), sendUssdRequestForStatus, code, request.tag()));
}

// The mail is composed 15 seconds after the reply. request and reply are captured by value, since
// the references may be gone by then; with this as context, nothing runs once the window is
// destroyed.
void MainWindow::slotStatusMailUssdFinished(const CreditRequest &request, const QString &reply)
{
    QTimer::singleShot(15000, this, [this, request, reply] { slotStatusMailUssdFinishedDelayed(request, reply); });
}

void MainWindow::slotStatusMailUssdFinishedDelayed(const CreditRequest &request, const QString &reply)
{
    qCDebug(lcStatusMail) << "Send status mail delayed" << reply;
    sendStatusMail(request.receivers, request.extra, statusmail::creditFromReply(reply), request.origin);
}

// Copies the window's current values into one struct, from which the mail text is made. Without
// routineClock the system time is used, and a missing Wi-Fi tab counts as state 0; the cellular
// tab must exist. screenshotMissing is filled in by sendStatusMail.
statusmail::StationState MainWindow::reportedState() const
{
    statusmail::StationState s;
    s.now = routineClock ? routineClock->now() : QDateTime::currentDateTime();
    s.stationId = ui->lineEdit_id->text();
    s.monitoringRunning = monitoringIsRunning;
    s.timesMode = ui->comboBox_2->currentIndex();
    s.period1On = ui->groupBox_12->isChecked();
    s.period2On = ui->groupBox_13->isChecked();
    s.start0 = ui->timeEdit_start0->time();
    s.stop0 = ui->timeEdit_stop0->time();
    s.start1 = ui->timeEdit_start1->time();
    s.stop1 = ui->timeEdit_stop1->time();
    s.sunsetDelay = ui->spinBox_21->value();
    s.sunriseDelay = ui->spinBox_19->value();
    s.reflevelLastValue = reflevelLastValue;
    s.reflevelLastDate = reflevelLastDate;
    s.expectedLevels = correctedTestsigLevels();
    s.filesSinceStart = filesSinceStart;
    s.filesLast24h = filesLast24h;
    s.filesLastDate = filesLastDate;
    s.freeC = freeDiskSpaceC();
    s.freeD = freeDiskSpaceD();
    s.temperature = currentTemperature;
    s.precipitation = currentPrecipitation;
    s.internetOnline = internetOnline;
    s.cellularStatus = cellularTabForm->statusLabel();
    s.cellularDataClass = cellularDataClass;
    s.signalStrength = cellularSignalStrength;
    s.simLabel = ui->label_SimStatus->text();
    s.wifiState = wifiTabForm ? wifiTabForm->wifiState() : 0;
    s.batteryVoltage = batteryVoltage;
    // The charger's yield of the previous day; shown only while a charger reports a voltage.
    s.solarYield = chargerValues.YY;
    s.macAddress = ethernetMacAddress();
    return s;
}

// Puts one mail together and hands it to the worker. The screenshot comes first because both the
// reported state and the attachment choice depend on whether it succeeded.
void MainWindow::sendStatusMail(QString adress, QString zusatz, QString credit, MailOrigin origin)
{
    emit signalWriteLog(QStringLiteral("Send Status Mail"));

    // Only a picture taken now is attached: the one of an earlier mail goes first.
    bool freshScreenshot = false;
    if (mailTabForm->screenshot()) {
        const QString path = screenshotPath();
        // If the old file cannot be removed, the exists check below ends the chain before a new
        // picture is taken, and the mail goes without one. Each further step runs only if the one
        // before it worked.
        QFile::remove(path);
        // A new station has no application-data folder yet.
        freshScreenshot = !QFile::exists(path) && QDir().mkpath(QFileInfo(path).path()) &&
                          captureScreenshot(path) && QFile::exists(path);
        // Told where it is read later too: the remote log, and the mail itself.
        if (!freshScreenshot)
            messageEventHandler(QStringLiteral("Screenshot could not be saved to ") + path +
                                QStringLiteral(" - Status Mail is sent without it"));
    }

    statusmail::StationState s = reportedState();
    s.screenshotMissing = mailTabForm->screenshot() && !freshScreenshot;

    const QString mailText = statusmail::mailText(s, zusatz, credit);

    SettingsStore store;
    statusmail::Account defaultAccount;
    defaultAccount.server = store.value(settingkeys::mailDefaultSmtpServer);
    defaultAccount.user = store.value(settingkeys::mailDefaultSmtpUsername);
    defaultAccount.password = defaultSmtpPassword;
    defaultAccount.sender = store.value(settingkeys::mailDefaultSmtpSender);
    statusmail::Account own;
    // The own account comes from the tab, where a hidden field still returns its text. The port is
    // passed separately, as the tab lets it be chosen for either server.
    own.server = mailTabForm->smtpServer();
    own.user = mailTabForm->smtpUserName();
    own.password = mailTabForm->smtpPassword();
    own.sender = mailTabForm->smtpSender();
    own.connectionType = mailTabForm->smtpAuthentication();
    const statusmail::Account account = statusmail::chooseAccount(
        mailTabForm->smtpDefaultServer(), defaultAccount, own, mailTabForm->smtpPort());

    statusmail::AttachmentChoice choice;
    choice.filesLog = mailTabForm->filesLog();
    choice.referenceLog = mailTabForm->referenceLog();
    choice.rectimeLog = mailTabForm->rectimeLog();
    choice.conditionLog = mailTabForm->conditionLog();
    choice.remoteLog = mailTabForm->remoteLog();
    // Takes the result and not the tick, so a picture that failed is not asked for as an
    // attachment.
    choice.screenshot = freshScreenshot;
    // The base directory names a drive ("C:/..."); the files lie in the station's folder for it.
    QString localBase = drives::localPath(baseDirectory);
    // A base of /data/station becomes /data/station/. An empty one stays empty, because a lone
    // slash would name the root folder.
    if (!localBase.isEmpty() && !localBase.endsWith(QLatin1Char('/')))
        localBase += QLatin1Char('/');
    const QStringList files =
        statusmail::attachments(choice, localBase, {name0, name1, name2, name3}, usgState, screenshotPath());

    // The worker lives in another thread, so the arguments are queued as copies and this method
    // returns before the mail is sent. The result comes back through tellMailOutcome, where origin
    // tells which kind of mail it was.
    emit signalSendEmail(s.stationId, account.server, account.user, account.password, account.sender,
                         account.connectionType, account.port, statusmail::receivers(adress), mailText, files,
                         origin);
}

// Kinds other than Test and Sms reach the end, where only a failure is recorded; a mail that was
// sent makes no entry here.
void MainWindow::tellMailOutcome(const MailOrigin &origin, const MailOutcome &outcome)
{
    // The worker's text is in the status bar already; the test mail is told there alone.
    if (origin.kind == MailOrigin::Kind::Test)
        return;
    if (origin.kind == MailOrigin::Kind::Sms) {
        smsMailAnswered(origin, outcome);
        return;
    }
    // A daily mail the server refused is not tried again: the remote log keeps why.
    if (!outcome.sent)
        messageEventHandler(QStringLiteral("Daily Status Mail could not be sent - ") +
                            statusmail::failureText(outcome.message, outcome.reason));
}
