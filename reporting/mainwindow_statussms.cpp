// MainWindow: the status SMS (composition, daily schedule, retries, test SMS, credit query) and
// the information tab.

#include "app/mainwindow.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/sendsms.h"
#include "connectivity/smstabform.h"
#include "reporting/creditquery.h"
#include "reporting/infotabform.h"
#include "reporting/statussms.h"
#include "reporting/statussmsschedule.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcStatusSms, "vespera.reporting.statussms")

class MainWindowSmsHost : public StatusSmsHost
{
public:
    explicit MainWindowSmsHost(MainWindow &w) : w(w) {}

    // Each getter reads the form or the label at the moment of the call, so a change in the tab
    // takes effect without the schedule being told.
    bool statusSmsEnabled() const override { return w.smsTabForm->statusSmsEnabled(); }
    QTime statusSmsTime() const override { return w.smsTabForm->statusSmsTime(); }
    QString statusSmsNumber() const override { return w.smsTabForm->statusSmsNumber(); }
    QString creditUssdCode() const override { return w.smsTabForm->creditUssdCode(); }
    // This is the text shown to the user, not a state value. The functions in statusmail recognise
    // modem failures by phrases in such a label text, so rewording the label changes what they
    // find.
    QString simLabel() const override { return w.ui->label_SimStatus->text(); }

    void writeLog(const QString &text) override { emit w.signalWriteLog(text); }
    void messageStatusBar(const QString &text) override { w.messageStatusBar(text); }
    void showWarning(const QString &text) override { w.showTimedWarning(text); }
    void startCreditQuery(const QString &code, const QString &receivers, bool retryUnsent) override
    {
        // The request carries the receivers and the retry flag through the query.
        // slotStatusSmsUssdFinished reads both from it again, so nothing about the waiting SMS has
        // to be kept here meanwhile.
        w.startCreditQuery(code, {CreditRequest::Kind::StatusSms, receivers, QString(), retryUnsent});
    }
    QStringList sendStatusSms(const QString &number, const QString &credit) override
    {
        return w.sendStatusSMS(number, credit);
    }
    QStringList resendSmsParts(const QString &number, const QStringList &parts) override
    {
        // Each part goes out by its own sendSms call, and a failure does not end the loop: if only
        // B of A, B and C fails, the result is B alone. An empty result means that nothing is
        // reported unsent.
        QStringList unsent;
        for (const QString &part : parts) {
            const SmsSendOutcome outcome = sendSms(number, part, w.smsTabForm->smsc());
            w.logUnsentSms(outcome);
            unsent << outcome.unsentPartTexts();
        }
        return unsent;
    }

    bool keepRetry(const StatusSmsRetry &retry) override
    {
        using namespace settingkeys;
        SettingsStore store;
        // The three values describe one retry, so they are written as one change and its commit
        // decides the result for all of them.
        store.beginChange();
        // Stored in UTC, so a change of time zone or of daylight saving before the restart does
        // not move the moment: 14:00 at +02:00 is written as 12:00 with a closing Z.
        store.setValue(statusSmsRetryDue, retry.due.toUTC().toString(Qt::ISODateWithMs));
        store.setValue(statusSmsRetryNumber, retry.count);
        store.setValue(statusSmsRetryUnsent, unsentEntries(retry.unsent));
        // A failed save is told by the window's watch on failed saves; the retry still runs
        // unless the program ends first.
        return store.commitChange();
    }
    void dropRetry() override
    {
        using namespace settingkeys;
        SettingsStore store;
        // The due time marks whether a retry is kept at all; resumeStatusSmsRetry makes the same
        // test.
        if (!store.contains(statusSmsRetryDue.name))
            return;
        // The due time first: without it the rest is never read. A removal that fails is told by
        // the window's watch on failed saves; the retry then goes once more after a restart.
        store.remove(statusSmsRetryDue.name);
        store.remove(statusSmsRetryNumber.name);
        store.remove(statusSmsRetryUnsent.name);
    }

    // The kept retry's parts: one entry per part, its receiver and its text apart by a tab (a
    // receiver is "+" and digits).
    static QStringList unsentEntries(const QList<QPair<QString, QStringList>> &unsent)
    {
        // Flattens the list: "+1" with parts a and b gives two entries, both starting with "+1"
        // and a tab. A receiver without parts gives no entry and so does not come back after a
        // restart.
        QStringList entries;
        for (const auto &receiver : unsent)
            for (const QString &part : receiver.second)
                entries << receiver.first + QLatin1Char('\t') + part;
        return entries;
    }
    static QList<QPair<QString, QStringList>> unsentParts(const QStringList &entries)
    {
        QList<QPair<QString, QStringList>> unsent;
        for (const QString &entry : entries) {
            // The first tab is the separator, so a tab inside the SMS text stays part of the text.
            const int tab = entry.indexOf(QLatin1Char('\t'));
            // Skips an entry without a tab (-1) and one with an empty receiver (0).
            if (tab <= 0)
                continue;
            const QString number = entry.left(tab);
            // Compares with the last group only. That suffices because unsentEntries writes the
            // parts of one receiver next to each other; entries in mixed order would open several
            // groups for the same number.
            if (unsent.isEmpty() || unsent.last().first != number)
                unsent.append({number, QStringList()});
            unsent.last().second << entry.mid(tab + 1);
        }
        return unsent;
    }

private:
    // Held by reference, so the host must not be used once the window is gone.
    MainWindow &w;
};

void MainWindow::createInfoTab()
{
    // Has to run before createStatusSmsSchedule, which connects the tabs' signals to this form.
    infoTabForm = new InfoTabForm(this);
    ui->verticalLayout_infoTab->addWidget(infoTabForm);
    connect(infoTabForm, &InfoTabForm::openLog, this, &MainWindow::openRemoteLog);
}

void MainWindow::createStatusSmsSchedule()
{
    // The host comes first because the schedule is built on it. The routine clock and the repeat
    // locks must exist by now too, as the next line dereferences them.
    smsHost = std::make_shared<MainWindowSmsHost>(*this);
    statusSmsSchedule = std::make_shared<StatusSmsSchedule>(*routineClock, *repeatLocks, *smsHost, this);
    connect(smsTabForm, &SmsTabForm::sendTestSms, this, &MainWindow::sendTestStatusSms);
    // The tabs report again when their settings are restored (step 36) and on every change.
    connect(smsTabForm, &SmsTabForm::statusSmsSettingsChanged, infoTabForm, &InfoTabForm::setStatusSms);
    connect(smsTabForm, &SmsTabForm::remoteSmsSettingsChanged, infoTabForm, &InfoTabForm::setRemoteSms);
    connect(cellularTabForm, &CellularTabForm::cellularChanged, infoTabForm, &InfoTabForm::setCellular);
}

// Builds the text anew from the current state at each call, while resendSmsParts repeats texts
// composed earlier. The returned texts of unsent parts have the form that resendSmsParts takes.
QStringList MainWindow::sendStatusSMS(QString number, QString credit)
{
    emit signalWriteLog(QStringLiteral("Send Status SMS ") + number);
    const QString text = statussms::text(reportedState(), credit, smsTabForm->statusSmsHumanReadable());
    qCDebug(lcStatusSms) << text;
    const SmsSendOutcome outcome = sendSms(number, text, smsTabForm->smsc());
    logUnsentSms(outcome);
    return outcome.unsentPartTexts();
}

void MainWindow::resumeStatusSmsRetry()
{
    using namespace settingkeys;
    SettingsStore store;
    if (!store.contains(statusSmsRetryDue.name))
        return;
    StatusSmsRetry kept;
    // An unreadable time is due at once.
    kept.due = QDateTime::fromString(store.value(statusSmsRetryDue), Qt::ISODateWithMs);
    kept.count = store.value(statusSmsRetryNumber);
    kept.unsent = MainWindowSmsHost::unsentParts(store.value(statusSmsRetryUnsent));
    qCInfo(lcStatusSms) << "Status SMS retry" << kept.count << "of before the restart is due at"
                        << kept.due.toString(Qt::ISODateWithMs);
    // Needs the schedule, so createStatusSmsSchedule must have run. The stored values stay in
    // place here; dropRetry is what removes them.
    statusSmsSchedule->resumeRetry(kept);
}

void MainWindow::statusSMS()
{
    statusSmsSchedule->statusSMS();
}

void MainWindow::resendStatusSMS()
{
    statusSmsSchedule->resendStatusSMS();
}

void MainWindow::sendTestStatusSms()
{
    statusSmsSchedule->sendTestStatusSms();
}

void MainWindow::slotStatusSmsUssdFinished(const CreditRequest &request, const QString &reply)
{
    // The reply is handed on unfiltered, the text of a failed query included.
    statusSmsSchedule->creditQueryFinished(request.receivers, reply, request.retryUnsent);
}
