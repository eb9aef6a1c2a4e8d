// The main window's SMS command executor: the phrases and their checks live in smscommands;
// here the sender is checked and the accepted commands are carried out through the roads the
// other subsystems offer (the MQTT channel takes the same ones).

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "calibration/calibrationdialog.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/sendsms.h"
#include "connectivity/smstabform.h"
#include "connectivity/ussdrequest.h"
#include "connectivity/wifitabform.h"
#include "monitoring/recorderchecks.h"
#include "monitoring/recordercontrol.h"
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "platform/serial/serialports.h"
#include "platform/system/power.h"
#include "platform/winsys/versions.h"
#include "remote/outsidetext.h"
#include "remote/smscommands.h"
#include "reporting/creditquery.h"
#include "reporting/mailtabform.h"
#include "reporting/statusmail.h"

#include "ui_mainwindow.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

// Carries out commands that arrive as text messages and tells each outcome in the remote log, in
// the status bar or in a reply. slotSMSCheck() lets only listed numbers through to
// executeSmsCommand(), which compares the text with its phrases from top to bottom and hands
// longer jobs to helpers of their own. Some answers come later: USSD results through future
// watchers, mail results through smsMailAnswered(), refusals of a reboot or modem reset from a
// timer. Mail requests wait in smsMailsPending until they are answered, and
// tellUnansweredSmsMails() logs those left over at the end. createSmsCommandExecutor() has to run
// once before the first USSD query, or its answer reaches nobody.
Q_LOGGING_CATEGORY(lcSmsCommands, "vespera.remote.sms")

namespace {

// Reads a delay from the environment. "0" and larger whole numbers are taken; an unset variable,
// "abc" or "-5" gives the fallback.
int envDelayMs(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v >= 0 ? v : fallback;
}

// What the SMS tab's security-number field takes.
constexpr int maxSecurityNumbers = 11;
// Longer than any address an SMS can carry.
constexpr int maxSenderChars = 32;

// Pads with zeros on the left: 7 becomes "07". The width is a minimum, so 123 stays "123".
QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

// The members' present values serve as fallbacks, so their defaults hold unless a variable
// replaces them. Call it once only: a second call would connect the watchers again and each USSD
// answer would be sent twice.
void MainWindow::createSmsCommandExecutor()
{
    smsActionDelayMs = envDelayMs("VESPERA_SMS_ACTION_DELAY_MS", smsActionDelayMs);
    smsRestartDelayMs = envDelayMs("VESPERA_SMS_RESTART_DELAY_MS", smsRestartDelayMs);
    connect(smsUssdWatcher, &QFutureWatcher<QString>::finished, this, &MainWindow::slotSmsUssdFinished);
    connect(smsUssdWatcher2, &QFutureWatcher<QString>::finished, this, &MainWindow::slotSmsUssdFinished2);
}

// Expects the text to end with an opened bracket, as in "Say hello by SMS. (+", and adds the
// sender and the closing bracket. A text without that ending would leave the log line with a stray
// ")".
void MainWindow::smsLog(const QString &text, const QString &senderNumber)
{
    // The sender's address is the sender's to choose (an alphanumeric one may hold anything).
    writeRemoteLogfile(text + outsidetext::smsSender(senderNumber, maxSenderChars) + QLatin1Char(')'));
}

// Sends one reply to the requester. With always false it goes out only if the SMS tab has feedback
// switched on; answers that were asked for, such as a MAC address, pass true. carriesFailure marks
// a reply whose reason is also in the status bar and must not be overwritten there.
void MainWindow::smsReply(const QString &senderNumber, const QString &text, bool always, bool carriesFailure)
{
    if (!always && !smsTabForm->remoteSmsFeedback())
        return;
    const SmsSendOutcome outcome = sendSms(senderNumber, text, smsTabForm->smsc());
    // An ordinary reply leaves its failed parts to logUnsentSms(). A reply that carries a failure
    // counts its parts that did leave as quiet instead: three parts with one unsent raise
    // quietSmsDeliveries by 2, and the unsent one is told in the loop below.
    if (!carriesFailure) {
        logUnsentSms(outcome);
        return;
    }
    // The failure the reply carries stays readable: what became of the reply is told beside it.
    quietSmsDeliveries += outcome.parts.size() - outcome.unsentParts();
    for (const QString &line : outcome.unsentTexts()) {
        writeRemoteLogfile(line);
        showBesideStatus(line);
    }
}

// Runs the USSD request on its own thread pool and returns at once. The slot is called when the
// watcher reports the end, and it must find its watcher through sender(), because the watcher may
// be a temporary one.
void MainWindow::startSmsUssdQuery(QFutureWatcher<QString> *watcher, void (MainWindow::*slot)(),
                                   const QString &code, const QString &senderNumber)
{
    // Every requester is answered: while the window's watcher still follows a query, the new one
    // gets a watcher of its own that goes when its answer has been handled.
    if (watcher->isRunning()) {
        // Only the local pointer changes; the window's own watcher goes on following its query. A
        // second "send credit" during the first therefore gets its own answer, and so does the
        // first.
        watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, slot);
        connect(watcher, &QFutureWatcher<QString>::finished, watcher, &QObject::deleteLater);
    }
    // The future is set after the connections are made, so a query that ends very quickly still
    // finds its slot.
    watcher->setFuture(QtConcurrent::run(ussdRequestPool(), sendUssdRequestForStatus, code, senderNumber));
}

// Handles the end of a credit query. The watcher comes from sender(), so this works only when
// called by a signal; a direct call passes null on, and answerSmsUssd() ignores that.
void MainWindow::slotSmsUssdFinished()
{
    answerSmsUssd(dynamic_cast<QFutureWatcher<QString> *>(sender()),
                  QStringLiteral("Error send SIM card credit by SMS - "), QStringLiteral("Send SIM Card Credit by SMS - "),
                  QStringLiteral("Send SIM card credit by SMS - "));
}

// The counterpart for a freely chosen USSD code. It differs only in the texts, so both kinds share
// answerSmsUssd().
void MainWindow::slotSmsUssdFinished2()
{
    answerSmsUssd(dynamic_cast<QFutureWatcher<QString> *>(sender()),
                  QStringLiteral("Error execute USSD-Code by SMS - "), QStringLiteral("Execute USSD-Code by SMS - "),
                  QStringLiteral("Execute USSD-Code by SMS - "));
}

// Splits the result into answer and requester, then tells it in the log, the status bar and a
// reply. The answer is text from the network, so it is quoted wherever it is logged or shown.
void MainWindow::answerSmsUssd(QFutureWatcher<QString> *watcher, const QString &errorPrefix,
                               const QString &logPrefix, const QString &statusPrefix)
{
    // A cancelled query ends without a result, and asking for one that is not there is not
    // allowed.
    if (!watcher || watcher->future().resultCount() == 0)
        return;
    // The query ends its result with "|" and the requester's number; the network's answer
    // before it may hold "|" itself.
    const QString result = watcher->result();
    // The search runs from the end. "Balance 5|EUR|49123" gives the answer "Balance 5|EUR" and the
    // number "49123"; a search from the front would take "5" for the end of the answer and spoil
    // the number.
    const int separator = result.lastIndexOf(QLatin1Char('|'));
    const QString answer = separator < 0 ? result : result.left(separator);
    // Without a separator the whole text counts as the answer and the number stays empty.
    const QString number = separator < 0 ? QString() : result.mid(separator + 1);
    // Errors are known only by how the text begins, so this word has to match what the request
    // function puts in front.
    const bool error = answer.startsWith(QLatin1String("USSD-Error"));
    writeRemoteLogfile((error ? errorPrefix : logPrefix) + outsidetext::quoted(answer) +
                       QStringLiteral(" (+") + outsidetext::smsSender(number, maxSenderChars) +
                       QLatin1Char(')'));
    const QString shown = (error ? errorPrefix : statusPrefix) + outsidetext::quoted(answer);
    emit signalWriteLog(shown);
    statusBar()->showMessage(shown, 5000);
    // A successful answer is what the requester asked for and goes out always. An error follows
    // the feedback setting and is marked as a failure, so that its text stays in the status bar.
    smsReply(number, answer, !error, error);
}

// The entrance for received messages. With remote SMS switched off nothing happens at all, not
// even a log line. An empty text is dropped before the number is checked.
void MainWindow::slotSMSCheck(QString senderNumber, QString command)
{
    if (!smsTabForm->remoteSmsEnabled())
        return;
    emit signalWriteLog(QStringLiteral("Check SMS"));
    if (command.isEmpty())
        return;
    // An unlisted number gets no reply; the attempt is only logged and shown. Both texts come from
    // outside, so the command is quoted and the sender is passed through outsidetext.
    if (!smscommands::isSecurityNumber(senderNumber, smsTabForm->securityNumbers())) {
        smsLog(QStringLiteral("Denied Command SMS by unauthorized Number. Message: ") +
                   outsidetext::quoted(command) + QStringLiteral(" (+"),
               senderNumber);
        messageStatusBar(QStringLiteral("Denied Command SMS by unauthorized Number! (+") +
                         outsidetext::smsSender(senderNumber, maxSenderChars) + QStringLiteral(") "));
        return;
    }
    executeSmsCommand(senderNumber, command);
}

// Finds the command by its phrase; the first branch that fits is the one that runs. Branches with
// contains() accept the phrase anywhere in the text, so a new phrase that includes an existing one
// must stand before it. Except for the monitoring start with periods, the comparisons here
// distinguish capitals. The values behind a phrase are cut off by fixed offsets, which must change
// together with the phrase.
void MainWindow::executeSmsCommand(const QString &sender, const QString &command)
{
    const auto log = [&](const QString &text) { smsLog(text, sender); };
    // A command whose setting could not be saved answers with that failure instead of its
    // success, also without feedback, and tells it last in the status bar and the remote log.
    // (Commands with replies of their own, such as the calibration, tell it themselves.)
    const SettingsSaveWatch saves;
    // Declared before the guard below, which reads it by reference while the function is being
    // left.
    bool settingsFailureAnswered = false;
    // The guard runs on every way out, early returns included, and so after the texts of the
    // branch itself. That is what makes the save failure the last text shown.
    const auto settingsTold = qScopeGuard([&] {
        if (!settingsFailureAnswered)
            return;
        log(SettingsStore::notWrittenText + QStringLiteral(" - command by SMS: ") + outsidetext::quoted(command) +
            QStringLiteral(". (+"));
        messageStatusBar(SettingsStore::notWrittenText);
    });
    // Asks for a failed save at the moment of the reply, so a branch must store its setting before
    // it answers. If the save fails after "disable mail", the requester reads the save error
    // instead of "Status-Mail disabled!".
    const auto answer = [&](const QString &text, bool always, bool failure) {
        settingsFailureAnswered = saves.failed();
        if (settingsFailureAnswered)
            smsReply(sender, QStringLiteral("Error - ") + SettingsStore::notWrittenText + QLatin1Char('!'),
                     true, true);
        else
            smsReply(sender, text, always, failure);
    };
    // The names ending in F reply only when feedback is switched on; reply and refuse without the
    // F always do.
    const auto replyF = [&](const QString &text) { answer(text, false, false); };
    const auto reply = [&](const QString &text) { answer(text, true, false); };
    // A refusal's reply leaves the refusal readable in the status bar: its delivery does not
    // replace it.
    const auto refuseF = [&](const QString &text) { answer(text, false, true); };
    const auto refuse = [&](const QString &text) { answer(text, true, true); };
    // Only the hotspot commands use this: "init" is treated like "R", so the hotspot is refused
    // for both.
    const bool rEdition = vigilType == QLatin1String("R") || vigilType == QLatin1String("init");

    if (command.contains(QLatin1String("add security number "))) {
        // 20 is the length of "add security number " with its last space.
        const QString number = command.mid(20);
        // Only what the SMS tab itself would take: a number that can send.
        if (!smscommands::isValidPhoneNumber(number)) {
            log(QStringLiteral("Error add Security Number by SMS - Invalid number ") +
                outsidetext::quoted(number) + QStringLiteral(". (+"));
            messageStatusBar(QStringLiteral("Cannot add number to Security Numbers by SMS command, due to invalid number"));
            refuse(QStringLiteral("Adding ") + number + QStringLiteral(" failed - invalid number"));
            return;
        }
        // The list is separated by semicolons. Empty parts are not counted, so "49123;49124;"
        // holds two numbers; with eleven in the list the next one is refused.
        QString list = smsTabForm->securityNumbers();
        // The SMS tab holds at most this many numbers.
        if (list.split(QLatin1Char(';'), Qt::SkipEmptyParts).size() >= maxSecurityNumbers) {
            log(QStringLiteral("Error add Security Number by SMS - Limit of %1 numbers reached: ")
                    .arg(maxSecurityNumbers) +
                number + QStringLiteral(". (+"));
            messageStatusBar(
                QStringLiteral("Cannot add number to Security Numbers by SMS command, due to the limit of "
                               "%1 numbers")
                    .arg(maxSecurityNumbers));
            refuse(QStringLiteral("Adding ") + number +
                   QStringLiteral(" failed - limit of %1 numbers reached").arg(maxSecurityNumbers));
            return;
        }
        log(QStringLiteral("Add Security Number: ") + number + QStringLiteral(". (+"));
        // Puts a separator between the old list and the new number only where none is there yet.
        // An empty list becomes ";49123", whose empty first part the count above skips.
        if (!list.endsWith(QLatin1Char(';')))
            list += QLatin1Char(';');
        smsTabForm->setSecurityNumbers(list + number);
        messageStatusBar(QStringLiteral("Add number to Security Numbers: ") + number + QLatin1Char('!'));
        reply(QStringLiteral("Added ") + number + QStringLiteral(" to Security Numbers"));
    } else if (command == QLatin1String("send calibration")) {
        log(QStringLiteral("Send calibration. (+"));
        messageStatusBar(QStringLiteral("Send calibration"));
        // The entries are filled by position, so the order of the values below must match the
        // order of the fields in smscommands::Calibration. Two swapped fields of the same type
        // would compile and send wrong values.
        smscommands::Calibration c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = {calibration[i].integratedRef, calibration[i].testsigLevel, calibration[i].referenceSignalLevel,
                    calibration[i].triggerLevelThreshold, calibration[i].cableLength, calibration[i].cableType};
        reply(smscommands::calibrationText(c));
    } else if (command.contains(QLatin1String("set calibration "))) {
        smsSetCalibration(sender, command);
    } else if (command == QLatin1String("send condition")) {
        log(QStringLiteral("Send condition by SMS. (+"));
        messageStatusBar(QStringLiteral("Send current condition"));
        reply(smscommands::conditionText(vigilType, currentTemperature, currentPrecipitation));
    } else if (command == QLatin1String("reset usg")) {
        // The reset has two conditions: the outputs must be available, and pushButton_22 must be
        // enabled. A disabled button stands for running monitoring here, and in that case the
        // reply names the monitoring even if the outputs are missing too.
        const QString outputsWhy = outputsUnavailable();
        if (ui->pushButton_22->isEnabled() && !outputsWhy.isEmpty()) {
            log(QStringLiteral("Reset USG by SMS - ") + outputsWhy + QStringLiteral(". (+"));
            messageStatusBar(QStringLiteral("Cannot reset USG(s) by SMS command, due to ") + outputsWhy);
            refuseF(QStringLiteral("Reset USG(s) failed - ") + outputsWhy + QLatin1Char('!'));
        } else if (ui->pushButton_22->isEnabled()) {
            log(QStringLiteral("Reset USG by SMS. (+"));
            messageStatusBar(QStringLiteral("Reset USG(s) by SMS command"));
            // The buttons are locked before the power goes, so that nobody starts something in the
            // window during the reset.
            disableButtonsOnUSGReset();
            setUsbPowerOff();
            messageStatusBar(QStringLiteral("Resetting UtraSoundGate..."));
            // The power stays off for 5 seconds. The buttons come back 10 seconds after the
            // request, which leaves the devices another 5 seconds after power returns. The reply
            // below does not wait for either.
            QTimer::singleShot(5000, this, &MainWindow::setUsbPowerOn);
            QTimer::singleShot(10000, this, &MainWindow::enableButtonsAfterUSGReset);
            replyF(QStringLiteral("Reset USG(s) executed!"));
        } else {
            log(QStringLiteral("Reset USG by SMS - Monitoring running. (+"));
            messageStatusBar(QStringLiteral("Cannot reset USG(s) by SMS command, due to running monitoring"));
            refuseF(QStringLiteral("Reset USG(s) failed - Monitoring is running!"));
        }
    } else if (command == QLatin1String("reopen COM")) {
        // The port must still be in the system's present list, not only known by name. Otherwise
        // the working connection would be closed for a port that cannot be opened again.
        if (!comPortName.isEmpty() && serialports::names(serialports::available()).contains(comPortName)) {
            log(QStringLiteral("Reopen COM port by SMS. (+"));
            messageStatusBar(QStringLiteral("Reopen COM port by SMS command"));
            // Closed first, because a serial port that is still held cannot be opened a second
            // time.
            slotCloseComPort();
            emit signalOpenSensorComPort(comPortName);
            replyF(QStringLiteral("Reopen COM port executed!"));
        } else {
            log(QStringLiteral("Reopen COM port by SMS - Port not available. (+"));
            messageStatusBar(QStringLiteral("Cannot reopen COM port by SMS command, port not available"));
            refuseF(QStringLiteral("Reopen COM port failed - port not available!"));
        }
    } else if (command == QLatin1String("reset modem")) {
        // A reset already under way refuses the request. The same flag is tested again when the
        // delay is over, as another reset may have begun in between.
        if (resetModemMutex) {
            log(QStringLiteral("Reset Modem by SMS - Mutex on. (+"));
            messageStatusBar(QStringLiteral("Cannot reset modem by SMS command, due to active mutex"));
            refuseF(QStringLiteral("Reset Modem failed - Mutex active!"));
        } else if (const QString why = outputsUnavailable(); !why.isEmpty()) {
            smsModemResetRefused(sender, why);
        } else {
            log(QStringLiteral("Reset Modem by SMS. (+"));
            messageStatusBar(QStringLiteral("Reset WWAN Modem by SMS command"));
            // The sender is captured by copy: the reference belongs to the caller and may be gone
            // when the timer fires. The delay also keeps the reset from starting before this
            // command has been answered.
            QTimer::singleShot(smsActionDelayMs, this, [this, sender] {
                // A reset that took the lock meanwhile is the one that runs; an IO-Warrior gone
                // meanwhile is told to the requester, as at the request.
                if (resetModemMutex)
                    return;
                if (const QString later = outputsUnavailable(); !later.isEmpty())
                    return smsModemResetRefused(sender, later);
                resetModemSlot();
            });
            replyF(QStringLiteral("Reset Modem executed!"));
        }
    } else if (command == QLatin1String("enable mail")) {
        QString why;
        // Only the verdict and the reason are wanted here, so no place for the checked address is
        // passed. Status mail is not switched on while there is nobody to send it to.
        if (statusmail::checkAddress(mailTabForm->statusMailAddress(), nullptr, &why) ==
            statusmail::AddressCheck::Ok) {
            log(QStringLiteral("Enable Status-Mail by SMS. (+"));
            messageStatusBar(QStringLiteral("Enable Status-Mail by SMS command"));
            mailTabForm->setStatusMailEnabled(true);
            replyF(QStringLiteral("Status-Mail enabled!"));
        } else {
            // The check may give no reason. If there is one, it goes to the log and the status
            // bar, while the reply keeps its fixed text.
            const QString reason = why.isEmpty() ? QString() : QStringLiteral(" - ") + why;
            log(QStringLiteral("Error enable Status-Mail by SMS - Invalid or empty Receiver Address(es)") +
                reason + QStringLiteral(". (+"));
            messageStatusBar(QStringLiteral("Cannot enable Status-Mail by SMS command, due to invalid or "
                                            "empty receiver address(es)") +
                             reason);
            refuseF(QStringLiteral("Enable Status-Mail failed -  invalid or empty receiver address(es)!"));
        }
    } else if (command == QLatin1String("disable mail")) {
        log(QStringLiteral("Disable Status-Mail by SMS. (+"));
        messageStatusBar(QStringLiteral("Disable Status-Mail by SMS command"));
        mailTabForm->setStatusMailEnabled(false);
        replyF(QStringLiteral("Status-Mail disabled!"));
    } else if (command == QLatin1String("enable sms") || command == QLatin1String("disable sms")) {
        const bool on = command == QLatin1String("enable sms");
        const QString word = on ? QStringLiteral("Enable") : QStringLiteral("Disable");
        log(word + QStringLiteral(" Status-SMS by SMS. (+"));
        messageStatusBar(word + QStringLiteral(" Status-SMS by SMS command"));
        smsTabForm->setStatusSmsEnabled(on);
        replyF(on ? QStringLiteral("Status-SMS enabled!") : QStringLiteral("Status-SMS disabled!"));
    } else if (command == QLatin1String("load qcs")) {
        // Told from what the reload did: one refused before anything changed leaves monitoring on.
        if (const QString why = loadQCSRemote(); !why.isEmpty()) {
            log(QStringLiteral("Load QCS settings by SMS - ") + why + QStringLiteral(". (+"));
            messageStatusBar(QStringLiteral("Cannot load QCS Settings by SMS command - ") + why);
            refuseF(QStringLiteral("Load QCS settings failed - ") + why + QLatin1Char('!'));
            return;
        }
        // Reached only when loadQCSRemote() returned an empty text, which is its sign for success.
        log(QStringLiteral("Load QCS settings by SMS. (+"));
        messageStatusBar(QStringLiteral("Load QCS Settings by SMS command"));
        replyF(QStringLiteral("QCS Settings loaded!"));
    } else if (command == QLatin1String("kill recorder")) {
        // Asked as MQTT asks it: nothing to kill is no kill.
        if (!recorderControl || !recorderControl->recorderRunning()) {
            log(QStringLiteral("Kill RECORDER by SMS - RECORDER not running. (+"));
            messageStatusBar(
                QStringLiteral("Cannot kill RECORDER by SMS command, due to RECORDER not running"));
            refuseF(QStringLiteral("Kill recorder failed - RECORDER is not running!"));
            return;
        }
        // The check above also covers a missing recorderControl, so the pointer can be used from
        // here on.
        log(QStringLiteral("Kill RECORDER by SMS. (+"));
        messageStatusBar(QStringLiteral("Kill RECORDER by SMS command"));
        // Its end takes the recorder's ordinary end handling.
        recorderControl->process()->kill();
        replyF(QStringLiteral("Kill recorder executed!"));
    } else if (command == QLatin1String("reboot") || command == QLatin1String("shutdown")) {
        const bool reboot = command == QLatin1String("reboot");
        log(reboot ? QStringLiteral("Reboot by SMS. (+") : QStringLiteral("Shutdown by SMS. (+"));
        messageStatusBar(reboot ? QStringLiteral("Reboot system by SMS command")
                                : QStringLiteral("Shutdown system by SMS command"));
        // The system's refusal is told where the request was told, also when it comes after the
        // reply.
        const auto request = [this, sender, reboot] {
            // True means that the system accepted the request, and then there is nothing more to
            // tell.
            if (reboot ? rebootSystem() : shutdownSystem())
                return;
            smsLog(reboot ? QStringLiteral("Reboot by SMS - Refused by the system. (+")
                          : QStringLiteral("Shutdown by SMS - Refused by the system. (+"),
                   sender);
            messageStatusBar(
                reboot ? QStringLiteral("Cannot reboot system by SMS command, refused by the system")
                       : QStringLiteral("Cannot shut down system by SMS command, refused by the system"));
            // Calls smsReply() directly rather than refuseF. This code may run from a timer after
            // the function has returned, when the local helpers and what they refer to no longer
            // exist.
            smsReply(sender,
                     reboot ? QStringLiteral("Reboot failed - refused by the system!")
                            : QStringLiteral("Shutdown failed - refused by the system!"),
                     false, true);
        };
        // With feedback on, the reply is sent first and the request follows after the delay.
        // Without it there is no reply to wait for, so the system is asked at once.
        if (smsTabForm->remoteSmsFeedback()) {
            reply(reboot ? QStringLiteral("System will be rebooted!") : QStringLiteral("System will shut down!"));
            // The reply has time to leave before the system goes down.
            QTimer::singleShot(smsActionDelayMs, this, request);
        } else {
            request();
        }
    } else if (command == QLatin1String("start wifi") || command == QLatin1String("stop wifi")) {
        smsWifi(sender, command == QLatin1String("start wifi"), rEdition);
    } else if (command == QLatin1String("send status")) {
        log(QStringLiteral("Send status by SMS. (+"));
        // Routine texts go before the reply: a reply that fails stays readable after them.
        messageStatusBar(QStringLiteral("Sending Daily Status SMS..."));
        // With a credit code set, a query is started first and the requester travels along in it.
        // Without one the status SMS is sent right away with an empty credit text. Either way the
        // status itself is the answer, so no other reply follows.
        const QString code = smsTabForm->creditUssdCode();
        if (code.isEmpty())
            sendStatusSMS(sender, QString());
        else
            startCreditQuery(code, {CreditRequest::Kind::StatusSms, sender, QString()});
    } else if (command == QLatin1String("disconnect wwan") || command == QLatin1String("connect wwan")) {
        const bool connect = command == QLatin1String("connect wwan");
        // A connection still being tried counts as wanted, just like one that stands.
        const bool wanted = wwanConnected == QLatin1String("true") || wwanConnected == QLatin1String("try");
        // "true" with "connect wwan" is no change, so no refusal is looked for. "false" with
        // "connect wwan" is one, and "try" counts as a change in both directions, because the
        // attempt has not ended yet.
        const bool change = wwanConnected == QLatin1String("try") || wanted != connect;
        // A change the tab cannot make now would be dropped: refused instead, nothing changed.
        if (const QString why = change ? cellularTabForm->changeRefusal(connect) : QString(); !why.isEmpty()) {
            const QString word = connect ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
            log(word + QStringLiteral(" WWAN by SMS - ") + why + QStringLiteral(". (+"));
            messageStatusBar(QStringLiteral("Cannot ") + word.toLower() + QStringLiteral(" WWAN by SMS command, due to ") +
                             why);
            refuseF(word + QStringLiteral(" WWAN failed - ") + why + QLatin1Char('!'));
            return;
        }
        // In the direction asked, whatever the tab's button would do.
        if (connect) {
            log(QStringLiteral("Connect WWAN by SMS. (+"));
            // The second argument tells the tab what was wanted before this command, so "try" is
            // passed as true as well.
            cellularTabForm->tryConnect(true, wanted);
            messageStatusBar(QStringLiteral("WWAN-Connection connected by SMS command"));
            replyF(QStringLiteral("Connect WWAN executed!"));
        } else {
            log(QStringLiteral("Disconnect WWAN by SMS. (+"));
            cellularTabForm->tryConnect(false, wanted);
            messageStatusBar(QStringLiteral("WWAN-Connection disconnected by SMS command"));
            replyF(QStringLiteral("Disconnected WWAN executed!"));
        }
    } else if ((command.contains(QLatin1String("Start monitoring: "), Qt::CaseInsensitive) &&
                !(command.contains(QLatin1String("and"), Qt::CaseInsensitive) && command.contains(QLatin1Char('/')))) ||
               command == QLatin1String("start monitoring")) {
        // Comes here for the bare phrase or for "Start monitoring: " with values, in any mix of
        // capitals. A text with both "and" and "/" mixes two forms of periods; it is not taken
        // here and falls through to the branches below.
        smsStartMonitoring(sender, command);
    } else if (command == QLatin1String("stop monitoring")) {
        // Decided by the monitoring's phase, as every road's stop.
        if (recorderControl->requestStop().outcome == RecorderControl::Outcome::Starting) {
            // The start takes no stop until it has ended: say so rather than claim a stop.
            log(QStringLiteral("Stop monitoring by SMS - Monitoring is starting. (+"));
            messageStatusBar(QStringLiteral("Cannot stop monitoring by SMS command, due to starting monitoring"));
            refuseF(QStringLiteral("Stop monitoring failed - Monitoring is starting!"));
        } else {
            // Every outcome except Starting is answered as stopped.
            log(QStringLiteral("Stop monitoring by SMS. (+"));
            messageStatusBar(QStringLiteral("Stop monitoring by SMS command"));
            replyF(QStringLiteral("Monitoring stopped!"));
        }
    } else if (command == QLatin1String("run mic test")) {
        smsMicTest(sender);
    } else if (command == QLatin1String("say hello")) {
        log(QStringLiteral("Say hello by SMS. (+"));
        reply(QStringLiteral("Hello dude"));
    } else if (command == QLatin1String("send mac")) {
        log(QStringLiteral("Send MAC by SMS. (+"));
        messageStatusBar(QStringLiteral("Send MAC address by SMS command"));
        reply(QStringLiteral("MAC: ") + ethernetMacAddress());
    } else if (command == QLatin1String("send imei")) {
        log(QStringLiteral("Send IMEI by SMS. (+"));
        messageStatusBar(QStringLiteral("Send IMEI by SMS command"));
        // The tab's label is the source, so a missing modem is recognised by the wording. If that
        // text changes in the tab, the check here has to follow, or the text would be sent as an
        // IMEI.
        const QString imei = cellularTabForm->imeiLabel();
        reply(imei.contains(QLatin1String("Information not available"))
                  ? QStringLiteral("IMEI unknown - Modem not available")
                  : QStringLiteral("IMEI: ") + imei);
    } else if (command == QLatin1String("send ip")) {
        log(QStringLiteral("Send WIFI IP by SMS. (+"));
        messageStatusBar(QStringLiteral("Send WIFI IP address by SMS command"));
        // Decided by the wording of the Wi-Fi tab's status as well. Only when neither phrase
        // occurs is the address asked for.
        const QString state = wifiTabForm->statusMessage();
        if (state.contains(QLatin1String("not started")))
            reply(QStringLiteral("WIFI IP address unknown - WIFI-Hotspot is not started"));
        else if (state.contains(QLatin1String("not available")))
            reply(QStringLiteral("WIFI IP address unknown - WIFI-Hotspot is not available"));
        else
            reply(QStringLiteral("WIFI IP: ") + hotspotIpAddress());
    } else if (command == QLatin1String("send lan ip")) {
        log(QStringLiteral("Send LAN IP by SMS. (+"));
        messageStatusBar(QStringLiteral("Send LAN IP address by SMS command"));
        // An empty address is taken to mean that there is no Ethernet adapter.
        const QString ip = ethernetIpAddress();
        reply(ip.isEmpty() ? QStringLiteral("LAN IP address unknown - Ethernet Adapter is not available")
                           : QStringLiteral("LAN IP: ") + ip);
    } else if (command.contains(QLatin1String("set credit code"))) {
        // "set credit code" has 15 characters; 16 skips the space behind it too.
        const QString code = command.mid(16);
        if (smscommands::isValidUssdCode(code)) {
            log(QStringLiteral("Set SIM Card Credit USSD Code to ") + code + QStringLiteral(" by SMS. (+"));
            smsTabForm->setCreditUssdCode(code);
            messageStatusBar(QStringLiteral("SIM Card Credit USSD Code set to ") + code + QStringLiteral(" by SMS!"));
            replyF(QStringLiteral("SIM Card Credit USSD Code set to ") + code);
        } else {
            log(QStringLiteral(
                "Error set SIM Card Credit USSD Code by SMS - USSD-Code has invalid sytax. (+"));
            messageStatusBar(QStringLiteral("Error set SIM Card Credit USSD Code by SMS - USSD-Code has invalid syntax!"));
            refuseF(QStringLiteral("USSD-Code has invalid syntax"));
        }
    } else if (command == QLatin1String("send credit") || command.contains(QLatin1String("send ussd"))) {
        const bool credit = command == QLatin1String("send credit");
        // The credit command uses the code stored in the SMS tab, the other one takes it from the
        // message. "send ussd" and its space make 10 characters.
        const QString code = credit ? smsTabForm->creditUssdCode() : command.mid(10);
        const QString logHead = credit ? QStringLiteral("Error send SIM card credit by SMS - Credit USSD-Code ")
                                       : QStringLiteral("Error execute USSD-Code by SMS - USSD-Code ");
        const QString replyHead = credit ? QStringLiteral("Credit USSD-Code ") : QStringLiteral("Error - USSD-Code ");
        // Both sources are checked in the same way, since the stored code may be empty as well.
        // The empty case is told apart only to give a clearer text.
        if (code.isEmpty() || !smscommands::isValidUssdCode(code)) {
            const bool empty = code.isEmpty();
            log(logHead + (empty ? QStringLiteral("is empty. (+") : QStringLiteral("has invalid sytax. (+")));
            messageStatusBar(logHead + (empty ? QStringLiteral("is empty!") : QStringLiteral("has invalid syntax!")));
            refuseF(replyHead + (empty ? QStringLiteral("is empty") : QStringLiteral("has invalid syntax")));
            return;
        }
        // Each kind has its own watcher, so a credit query and a free USSD code can run side by
        // side. Success is not logged or answered here; the slot does both when the network has
        // replied.
        if (credit)
            startSmsUssdQuery(smsUssdWatcher, &MainWindow::slotSmsUssdFinished, code, sender);
        else
            startSmsUssdQuery(smsUssdWatcher2, &MainWindow::slotSmsUssdFinished2, code, sender);
    } else if (command == QLatin1String("send battery info")) {
        log(QStringLiteral("Send Battery Info by SMS. (+"));
        messageStatusBar(QStringLiteral("Send Battery Info by SMS command"));
        // A voltage that is not a number marks missing charger values, so nothing is formatted
        // from them.
        reply(qIsNaN(chargerValues.V) ? QStringLiteral("No Solar Battery Charger connected")
                                      : smscommands::batteryText(chargerValues));
    } else if (command.contains(QLatin1String("send mail"))) {
        smsSendMail(sender, command);
    } else {
        // Nothing fitted the text. Without a sender there is nobody to answer, so only the log
        // keeps it.
        log(QStringLiteral("Error - unknown command or invalid command syntax. (+"));
        if (!sender.isEmpty())
            refuseF(QStringLiteral("Error - unknown command or invalid command syntax!"));
    }
}

// Starts or stops the hotspot. The obstacles are checked in order: first the edition, then an
// error shown in the Wi-Fi tab, last the refusal of the platform. Replies follow the feedback
// setting throughout.
void MainWindow::smsWifi(const QString &sender, bool start, bool rEdition)
{
    const QString verb = start ? QStringLiteral("started") : QStringLiteral("stopped");
    const QString word = start ? QStringLiteral("Start") : QStringLiteral("Stop");
    if (rEdition) {
        smsLog(start ? QStringLiteral("Start WIFI-Hotspot by SMS - Error - Not available for Vigil R. (+")
                     : QStringLiteral("Stop WIFI-Hotspot by SMS - Error  - Not available for Vigil R. (+"),
               sender);
        messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be ") + verb +
                         QStringLiteral(" by SMS command - WIFI not available for Vigil R"));
        smsReply(sender, QStringLiteral("WIFI-HotSpot cannot be ") + verb + QStringLiteral(" - WIFI not available for Vigil R!"),
                 false, true);
        return;
    }
    smsLog(word + QStringLiteral(" WIFI-Hotspot by SMS. (+"), sender);
    // The error is recognised by the tab's status text. The request itself is already in the log
    // at this point; the refusal is told in the status bar and the reply.
    if (wifiTabForm->statusMessage().contains(QLatin1String("WIFI-Hotspot Error"))) {
        messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be ") + verb +
                         QStringLiteral(" by SMS command - WIFI turned off or not available"));
        smsReply(sender, QStringLiteral("WIFI-HotSpot cannot be ") + verb + QStringLiteral(" - WIFI turned off or not available!"),
                 false, true);
        return;
    }
    if (start) {
        // The platform is asked to start only in state 5. In any other state the reason stays
        // empty and the command is answered as started.
        const QString why =
            wifiTabForm->wifiState() == 5 ? startWLAN(wifiTabForm->wifiSsid(), hotspotPassword()) : QString();
        if (!why.isEmpty()) {
            // The platform refused the start at once: the answer is that refusal.
            smsLog(QStringLiteral("Start WIFI-Hotspot by SMS - Error - ") + why + QStringLiteral(". (+"),
                   sender);
            messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be started by SMS command - ") + why);
            smsReply(sender, QStringLiteral("WIFI-HotSpot cannot be started - ") + why + QLatin1Char('!'),
                     false, true);
            return;
        }
        messageStatusBar(QStringLiteral("WIFI-HotSpot will be started by SMS command"));
        smsReply(sender, QStringLiteral("WIFI-Hotspot started!"), false);
    } else {
        // The mirror of the start: stopWLAN() is called only in state 4, and otherwise the reason
        // stays empty.
        const QString why = wifiTabForm->wifiState() == 4 ? stopWLAN() : QString();
        if (!why.isEmpty()) {
            // The platform refused the stop at once: the hotspot runs on, and the answer says so.
            smsLog(QStringLiteral("Stop WIFI-Hotspot by SMS - Error - ") + why + QStringLiteral(". (+"),
                   sender);
            messageStatusBar(QStringLiteral("WIFI-HotSpot cannot be stopped by SMS command - ") + why);
            smsReply(sender, QStringLiteral("WIFI-HotSpot cannot be stopped - ") + why + QLatin1Char('!'),
                     false, true);
            return;
        }
        messageStatusBar(QStringLiteral("WIFI-HotSpot stopped by SMS command"));
        smsReply(sender, QStringLiteral("WIFI-Hotspot stopped!"), false);
    }
}

// Changes the calibration of one channel. The text is parsed and checked first, then the new
// values go through calibrateChannels(), and each step that fails answers with its own reason.
// Nothing is handed to calibrateChannels() until the parser has accepted the whole request.
void MainWindow::smsSetCalibration(const QString &sender, const QString &command)
{
    using namespace smscommands;
    // The second argument is true when pushButton_22 is disabled, the same sign of running
    // monitoring that "reset usg" goes by.
    const CalibrationRequest r = parseCalibration(command, !ui->pushButton_22->isEnabled());
    if (r.refusal != CalibrationRefusal::None) {
        smsLog(QStringLiteral("Set calibration ") + outsidetext::quoted(r.parameterText) + QStringLiteral(" by SMS - ") +
                   refusalLogText(r.refusal) + QStringLiteral(". (+"),
               sender);
        messageStatusBar(QStringLiteral("Cannot set calibration by SMS command, due to ") + refusalStatusText(r.refusal));
        smsReply(sender, QStringLiteral("Set calibration failed - ") + refusalReplyText(r.refusal) + QLatin1Char('!'),
                 false, true);
        return;
    }
    smsLog(QStringLiteral("Set calibration ") + outsidetext::quoted(r.parameterText) + QStringLiteral(" by SMS. (+"),
           sender);
    messageStatusBar(QStringLiteral("Set calibration ") + outsidetext::quoted(r.parameterText) +
                     QStringLiteral(" by SMS command"));
    // calibrateChannels() takes all four channels, so the other three are passed with their
    // present values. Working on a copy leaves the members untouched if it fails.
    CalibrationValues c[4] = {calibration[0], calibration[1], calibration[2], calibration[3]};
    // Channels count from 1 in the message: channel 3 is c[2]. This relies on the parser letting
    // only 1 to 4 through without a refusal.
    CalibrationValues &v = c[r.channel - 1];
    v.integratedRef = r.values.integratedRef;
    // The names differ between the two sides: referenceFs goes to testsigLevel and referenceSpl to
    // referenceSignalLevel.
    v.testsigLevel = r.values.referenceFs;
    v.referenceSignalLevel = r.values.referenceSpl;
    v.triggerLevelThreshold = r.values.triggerLevel;
    v.cableLength = r.values.cableLength;
    v.cableType = r.values.cableType;
    const QString failure = calibrateChannels(c);
    if (!failure.isEmpty()) {
        // Cuts the common beginning off the failure text, as the log and the reply put their own
        // in front. The text must therefore start with that prefix.
        const QString reason = failure.mid(calibration::failurePrefix().size());
        smsLog(QStringLiteral("Set calibration ") + r.parameterText + QStringLiteral(" by SMS - failed: ") + reason +
                   QStringLiteral(". (+"),
               sender);
        smsReply(sender, QStringLiteral("Set calibration failed - ") + reason + QLatin1Char('!'), false, true);
        return;
    }
    // An open calibration dialog would go on showing the old values; with none open there is
    // nothing to refresh.
    if (calibrationDialog) {
        emitCalibInit();
        calibrationDialog->setLabels();
    }
    smsReply(sender, QStringLiteral("New calibration ") + r.parameterText + QStringLiteral(" set!"), false);
}

// Reads the wanted periods from the message, asks for the start and tells the outcome. Four forms
// are known: the bare phrase for an ungated start, one period, two periods joined by "and", and
// two values with "/" relative to sunset and sunrise. The numbers are not checked here but handed
// on to requestRemoteStart().
void MainWindow::smsStartMonitoring(const QString &sender, const QString &command)
{
    using recorderchecks::RemoteRequest;
    RemoteRequest request = RemoteRequest::Ungated;
    if (command != QLatin1String("start monitoring")) {
        const bool withAnd = command.contains(QLatin1String("and"), Qt::CaseInsensitive);
        const bool withSlash = command.contains(QLatin1Char('/'));
        // "/" is tested before "and", and a text with neither is one period.
        request = withSlash ? RemoteRequest::Relative : withAnd ? RemoteRequest::TwoPeriods : RemoteRequest::OnePeriod;
    }
    // 18 is the length of "Start monitoring: ". For the bare phrase this leaves an empty text,
    // which the ungated start does not use.
    const QString t = command.mid(18);
    // Text that is not a number gives 0 here instead of an error.
    const auto num = [&t](int at, int n) { return t.mid(at, n).toInt(); };
    // Each period takes four places: start hour, start minute, stop hour and stop minute. The
    // second period uses 4 to 7. A relative start keeps its two values in the minute places 1 and
    // 3 and leaves the rest at 0.
    int f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    QString periodText;
    if (request == RemoteRequest::Relative) {
        const int slash = t.indexOf(QLatin1Char('/'));
        // "30/-15" gives f[1] = 30 and f[3] = -15.
        f[1] = t.left(slash).toInt();
        f[3] = t.mid(slash + 1).toInt();
        periodText = QString::number(f[1]) + QLatin1Char('/') + QString::number(f[3]);
    } else if (request != RemoteRequest::Ungated) {
        // Each number stands three characters after the last one: "20:30-05:15" is read at 0, 3, 6
        // and 9 and gives 20, 30, 5 and 15. The positions are fixed, so hours need two digits;
        // "8:30" would shift everything behind it.
        for (int i = 0; i < 4; ++i)
            f[i] = num(3 * i, 2);
        periodText = QStringLiteral("%1:%2-%3:%4").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]);
        // The first period has 11 characters and " and " has 5, so the second begins at 16 and its
        // numbers are read at 16, 19, 22 and 25.
        if (request == RemoteRequest::TwoPeriods) {
            for (int i = 0; i < 4; ++i)
                f[4 + i] = num(16 + 3 * i, 2);
            periodText += QStringLiteral(" and %1:%2-%3:%4").arg(f[4]).arg(f[5]).arg(f[6]).arg(f[7]);
        }
    }

    // A refusal of the periods' store is answered also without feedback, as every setting's.
    const auto refuse = [this, sender](const QString &reason) {
        smsLog(QStringLiteral("Start monitoring by SMS - Error - ") + reason + QStringLiteral(". (+"),
               sender);
        messageStatusBar(QStringLiteral("Start monitoring by SMS - Error - ") + reason);
        // The reason is compared as a whole text, so the store's message must arrive here without
        // anything added, or it would count as an ordinary refusal.
        smsReply(sender, QStringLiteral("Monitoring cannot be started - ") + reason,
                 reason == SettingsStore::notWrittenText, true);
    };
    using Outcome = RecorderControl::Outcome;
    // The refusal of the start, in the words of the SMS road; periods that were not stored while
    // monitoring runs are also told as kept.
    const auto refused = [this, refuse](const RecorderControl::Result &r) {
        // True means refused and already told. What this needs is captured by copy, so it stays
        // usable if requestRemoteStart() keeps it after this method has returned.
        switch (r.outcome) {
        case Outcome::Refused:
        case Outcome::PeriodsRefused:
        case Outcome::DevicesNotBack: {
            QString why = r.reason;
            for (const QString &head :
                 {QStringLiteral("ERROR - "), QStringLiteral("Monitoring cannot be started - ")}) {
                // Both beginnings are removed one after the other, since refuse() adds its own.
                // "ERROR - Monitoring cannot be started - X" becomes "X"; in the other order the
                // second beginning would remain.
                if (why.startsWith(head))
                    why = why.mid(head.size());
            }
            refuse(why);
            tellPeriodsKept(r);
            return true;
        }
        case Outcome::Starting:
            refuse(QStringLiteral("Monitoring is starting"));
            return true;
        case Outcome::Replaced:
            refuse(QStringLiteral("Replaced by a later start request"));
            return true;
        case Outcome::CalledOff:
            refuse(QStringLiteral("Called off by a stop"));
            return true;
        // Any other outcome lets the start go on, and the caller then tells the success.
        default:
            return false;
        }
    };
    // Periods without microphones are refused; a start in the station's own power cycle waits
    // for the devices (the control decides which).
    const recorderchecks::RemotePeriods periods{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    // The immediate result goes through refused() here. The same function is also passed along, so
    // a start that has to wait can report its refusal later in the same words.
    if (refused(requestRemoteStart(static_cast<int>(request), periods, smsRestartDelayMs,
                                   request != RemoteRequest::Ungated, refused)))
        return;
    if (request == RemoteRequest::Ungated)
        smsLog(QStringLiteral("Start monitoring ungated by SMS. (+"), sender);
    else
        smsLog(QStringLiteral("Start monitoring by SMS: ") + periodText + QStringLiteral(". (+"), sender);

    // The log text above shows the numbers as they were read, while these texts pad the times:
    // 20:30-5:15 in the log is 20:30-05:15 in the reply.
    QString status, answer;
    if (request == RemoteRequest::Relative) {
        const QString p = QStringLiteral("%1/%2").arg(f[1]).arg(f[3]);
        status = QStringLiteral("Monitoring will be started relativ to sunset and sunrise with ") + p +
                 QStringLiteral(" by SMS command!");
        answer = QStringLiteral("Monitoring started relativ to sunset and sunrise with ") + p + QLatin1Char('!');
    } else if (request == RemoteRequest::Ungated) {
        status = QStringLiteral("Start monitoring ungated by SMS command");
        answer = QStringLiteral("Monitoring started ungated!");
    } else {
        QString p = twoDigits(f[0]) + QLatin1Char(':') + twoDigits(f[1]) + QLatin1Char('-') + twoDigits(f[2]) +
                    QLatin1Char(':') + twoDigits(f[3]);
        if (request == RemoteRequest::TwoPeriods)
            p += QStringLiteral(" and ") + twoDigits(f[4]) + QLatin1Char(':') + twoDigits(f[5]) + QLatin1Char('-') +
                 twoDigits(f[6]) + QLatin1Char(':') + twoDigits(f[7]);
        status = QStringLiteral("Monitoring will be started with ") + p + QStringLiteral(" by SMS command!");
        answer = QStringLiteral("Monitoring started with ") + p + QLatin1Char('!');
    }
    messageStatusBar(status);
    smsReply(sender, answer, false);
}

// Checks one after another what a microphone test needs, and the first obstacle is the one told.
// The order decides which reason the requester reads. Only after the recorder has taken the
// command is the test accepted and logged as run.
void MainWindow::smsMicTest(const QString &sender)
{
    const QString head = QStringLiteral("Cannot run Microphone Test by SMS - ");
    // Puts the same beginning before each reason in all three places. The end can be replaced
    // because the log line for a running test goes without the full stop.
    const auto refuse = [&](const QString &reason, const QString &end = QStringLiteral(". (+")) {
        // Every line of the SMS channel shows the number with its "+".
        smsLog(head + reason + end, sender);
        messageStatusBar(head + reason);
        smsReply(sender, head + reason + QLatin1Char('!'), false, true);
    };
    // A missing recorderControl counts as a recorder that is not running.
    const bool recorderRunning = recorderControl && recorderControl->recorderRunning();
    const bool stopping = recorderControl && recorderControl->recorderStopping();
    if (!ui->groupBox_17->isChecked())
        return refuse(QStringLiteral("Microphone Test is disabled"));
    // The recorder is coming back: not "stopped", as MQTT says it too.
    if (monitoringRestarting())
        return refuse(QStringLiteral("Monitoring is restarting"));
    if (!recorderRunning || stopping)
        return refuse(QStringLiteral("Monitoring is stopped"));
    // Only one test at a time, whichever way it was asked for, as long as that way sets this lock.
    if (micTestLock)
        return refuse(QStringLiteral("Test is already running"), QStringLiteral(" (+"));
    const QString version = fileProductVersion(drives::localPath(recorderPath));
    if (!isVersionAtLeast(version, QStringLiteral("4.3.8.0")))
        return refuse(QStringLiteral("Not supported by RECORDER version ") + version);
    // Sent first: a recorder that does not take it runs no test, so no lock and no result later.
    if (!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"),
                        QStringLiteral("alarm_actions"))) {
        qCDebug(lcSmsCommands) << "DDE Error";
        return refuse(QStringLiteral("RECORDER did not take the test command"));
    }
    smsLog(QStringLiteral("Run Microphone Test by SMS. (+"), sender);
    messageStatusBar(QStringLiteral("Run Microphone Test by SMS command"));
    // No reply is sent here. The number is handed on so that the requester can be answered from
    // there.
    acceptRemoteMicTest(sender);
}

// Used twice by "reset modem": at the request itself and again from the timer, when the outputs
// have gone in the meantime. The requester reads the same words in both cases.
void MainWindow::smsModemResetRefused(const QString &sender, const QString &why)
{
    smsLog(QStringLiteral("Reset Modem by SMS - ") + why + QStringLiteral(". (+"), sender);
    messageStatusBar(QStringLiteral("Cannot reset modem by SMS command, due to ") + why);
    smsReply(sender, QStringLiteral("Reset Modem failed - ") + why + QLatin1Char('!'), false, true);
}

// Sends a status mail, either to an address given in the message or to the one set in the mail
// tab. Failures found here are answered at once; everything later comes back through
// smsMailAnswered().
void MainWindow::smsSendMail(const QString &sender, const QString &command)
{
    const QString extra = QStringLiteral("This Status Mail was requested via SMS from number: +") + sender +
                          QLatin1Char('.');
    const auto fail = [&](const QString &reason) {
        smsLog(QStringLiteral("Error send mail by SMS - ") + reason + QStringLiteral(". (+"), sender);
        // Addresses go back as the sender writes them.
        QString shown = reason;
        // The replacement changes the copy only. The log line above keeps the reason as it was.
        smsReply(sender,
                 QStringLiteral("Error send mail by SMS - ") +
                     shown.replace(QLatin1Char('@'), QLatin1String("(at)")) + QLatin1Char('!'),
                 false, true);
    };
    // The mail tab's own check: a line break would carry header lines of the sender's own into
    // the mail, a comma two receivers as one.
    QString receivers;
    QString why;
    // The caller has already found "send mail" in small letters, so only the "to" behind it may be
    // written in capitals.
    if (command.contains(QLatin1String("send mail to"), Qt::CaseInsensitive)) {
        if (!internetOnline)
            return fail(QStringLiteral("Vigil not online"));
        // "send mail to" and its space make 13 characters. Senders may write "(at)", which is
        // turned back into "@" before the check.
        receivers = command.mid(13).replace(QLatin1String("(at)"), QLatin1String("@"));
        qCDebug(lcSmsCommands) << "Mail receiver" << receivers;
        if (statusmail::checkAddress(receivers, &receivers, &why) != statusmail::AddressCheck::Ok)
            return fail(QStringLiteral("Invalid or empty Mail Receiver Address") +
                        (why.isEmpty() ? QString() : QStringLiteral(" - ") + why));
        smsLog(QStringLiteral("Send mail by SMS to ") + outsidetext::quoted(receivers) + QStringLiteral(". (+"),
               sender);
    } else {
        // Here the address is checked before the connection, the other way round than above, so a
        // wrong address in the mail tab is reported even while offline.
        const QString invalid = QStringLiteral("Invalid or empty Mail Receiver Address(es)");
        if (statusmail::checkAddress(mailTabForm->statusMailAddress(), &receivers, &why) !=
            statusmail::AddressCheck::Ok)
            return fail(invalid + (why.isEmpty() ? QString() : QStringLiteral(" - ") + why));
        if (!internetOnline)
            return fail(QStringLiteral("Vigil not online"));
        smsLog(QStringLiteral("Send mail by SMS to ") +
                   outsidetext::quoted(mailTabForm->statusMailAddress()) + QStringLiteral(". (+"),
               sender);
    }
    messageStatusBar(QStringLiteral("Send status mail to ") + outsidetext::quoted(receivers) +
                     QStringLiteral(" by SMS command"));
    // The requester is answered once the mail's outcome is known (smsMailAnswered).
    const MailOrigin origin{MailOrigin::Kind::Sms, sender, receivers};
    // Entered before the mail is started, so that an outcome that comes at once already finds its
    // entry. Added afterwards, the entry would stay behind and be logged at the end as not sent.
    smsMailsPending.append(origin);
    const QString code = smsTabForm->creditUssdCode();
    if (code.isEmpty()) {
        sendStatusMail(receivers, extra, QString(), origin);
    } else {
        // With a credit code the mail waits for the query, and the origin travels with it so that
        // the outcome still finds the requester.
        startCreditQuery(code, {CreditRequest::Kind::StatusMail, receivers, extra, false, origin});
    }
}

// Ends one mail request: its entries are removed first, then the requester is answered. Since both
// lists are cleared before the reply, tellUnansweredSmsMails() will not report this mail a second
// time.
void MainWindow::smsMailAnswered(const MailOrigin &origin, const MailOutcome &outcome)
{
    // A request has no number of its own and is known by requester and receivers. Two equal
    // requests look the same, so each answer removes just one entry.
    const auto same = [&origin](const MailOrigin &o) {
        return o.requester == origin.requester && o.receivers == origin.receivers;
    };
    const auto pending = std::find_if(smsMailsPending.begin(), smsMailsPending.end(), same);
    if (pending != smsMailsPending.end())
        smsMailsPending.erase(pending);
    {
        // The list of finished mails is shared under this mutex. It is held only while the entry
        // is found and erased, not while the SMS is sent.
        const QMutexLocker lock(&finishedSmsMails->mutex);
        QVector<QPair<MailOrigin, MailOutcome>> &outcomes = finishedSmsMails->outcomes;
        const auto finished = std::find_if(outcomes.begin(), outcomes.end(),
                                           [&same](const QPair<MailOrigin, MailOutcome> &f) { return same(f.first); });
        if (finished != outcomes.end())
            outcomes.erase(finished);
    }
    // Addresses go back as the sender writes them.
    const auto asWritten = [](QString text) { return text.replace(QLatin1Char('@'), QLatin1String("(at)")); };
    if (outcome.sent) {
        smsLog(QStringLiteral("Sent Status Mail by SMS to ") + outsidetext::quoted(origin.receivers) +
                   QStringLiteral(". (+"),
               origin.requester);
        smsReply(origin.requester,
                 QStringLiteral("Sent Status Mail to ") + asWritten(origin.receivers) + QLatin1Char('!'),
                 false);
        return;
    }
    const QString failure = QStringLiteral("Error send mail by SMS - ") +
                            statusmail::failureText(outcome.message, outcome.reason);
    smsLog(failure + QStringLiteral(". (+"), origin.requester);
    messageStatusBar(failure);
    // The whole failure text is converted, because the reason may contain an address too.
    smsReply(origin.requester, asWritten(failure) + QLatin1Char('!'), false, true);
}

// Settles at the end of the program what was never answered. Each pending request gets one log
// line: the outcome if the mail was finished, otherwise the note that it was not sent.
void MainWindow::tellUnansweredSmsMails()
{
    // The requester gets no answer any more: the remote log keeps what became of the mail.
    const QVector<MailOrigin> pending = std::exchange(smsMailsPending, {});
    QVector<QPair<MailOrigin, MailOutcome>> finished;
    {
        const QMutexLocker lock(&finishedSmsMails->mutex);
        // Both lists are emptied as they are taken over, so a second call finds nothing to report.
        // The logging then runs without holding the lock.
        finished = std::exchange(finishedSmsMails->outcomes, {});
    }
    for (const MailOrigin &origin : pending) {
        const auto done = std::find_if(finished.begin(), finished.end(), [&origin](const QPair<MailOrigin, MailOutcome> &f) {
            return f.first.requester == origin.requester && f.first.receivers == origin.receivers;
        });
        const QString receivers = outsidetext::quoted(origin.receivers);
        // No outcome was recorded for this request, so the mail never got as far as being sent or
        // failing.
        if (done == finished.end()) {
            smsLog(QStringLiteral("Status Mail by SMS to ") + receivers +
                       QStringLiteral(" not sent - Vespera ended before it was sent. (+"),
                   origin.requester);
            continue;
        }
        const QString ended = QStringLiteral(" - not answered by SMS, Vespera ended. (+");
        if (done->second.sent)
            smsLog(QStringLiteral("Sent Status Mail by SMS to ") + receivers + ended, origin.requester);
        else
            smsLog(QStringLiteral("Error send mail by SMS - ") +
                       statusmail::failureText(done->second.message, done->second.reason) + ended,
                   origin.requester);
        // Each outcome is used once. With two equal requests and a single outcome, the first gets
        // that outcome and the second is logged as not sent. Erased last, because the iterator is
        // no longer valid afterwards.
        finished.erase(done);
    }
}
