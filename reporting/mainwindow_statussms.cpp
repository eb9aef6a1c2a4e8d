// MainWindow: the status SMS (composition, daily schedule, retries, test SMS, credit query) and
// the information tab.

#include "app/mainwindow.h"
#include "app/settings/periodicroutine.h"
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

    bool statusSmsEnabled() const override { return w.smsTabForm->statusSmsEnabled(); }
    QTime statusSmsTime() const override { return w.smsTabForm->statusSmsTime(); }
    QString statusSmsNumber() const override { return w.smsTabForm->statusSmsNumber(); }
    QString creditUssdCode() const override { return w.smsTabForm->creditUssdCode(); }
    QString simLabel() const override { return w.ui->label_SimStatus->text(); }

    void writeLog(const QString &text) override { emit w.signalWriteLog(text); }
    void messageStatusBar(const QString &text) override { w.messageStatusBar(text); }
    void showWarning(const QString &text) override { w.showTimedWarning(text); }
    void startCreditQuery(const QString &code, const QString &receivers, bool retryUnsent) override
    {
        w.startCreditQuery(code, {CreditRequest::Kind::StatusSms, receivers, QString(), retryUnsent});
    }
    QStringList sendStatusSms(const QString &number, const QString &credit) override
    {
        return w.sendStatusSMS(number, credit);
    }
    QStringList resendSmsParts(const QString &number, const QStringList &parts) override
    {
        QStringList unsent;
        for (const QString &part : parts) {
            const SmsSendOutcome outcome = sendSms(number, part, w.smsTabForm->smsc());
            w.logUnsentSms(outcome);
            unsent << outcome.unsentPartTexts();
        }
        return unsent;
    }

private:
    MainWindow &w;
};

void MainWindow::createInfoTab()
{
    infoTabForm = new InfoTabForm(this);
    ui->verticalLayout_infoTab->addWidget(infoTabForm);
    connect(infoTabForm, &InfoTabForm::openLog, this, &MainWindow::openRemoteLog);
}

void MainWindow::createStatusSmsSchedule()
{
    smsHost = std::make_shared<MainWindowSmsHost>(*this);
    statusSmsSchedule = std::make_shared<StatusSmsSchedule>(*routineClock, *repeatLocks, *smsHost, this);
    connect(smsTabForm, &SmsTabForm::sendTestSms, this, &MainWindow::sendTestStatusSms);
    // The tabs report again when their settings are restored (step 36) and on every change.
    connect(smsTabForm, &SmsTabForm::statusSmsSettingsChanged, infoTabForm, &InfoTabForm::setStatusSms);
    connect(smsTabForm, &SmsTabForm::remoteSmsSettingsChanged, infoTabForm, &InfoTabForm::setRemoteSms);
    connect(cellularTabForm, &CellularTabForm::cellularChanged, infoTabForm, &InfoTabForm::setCellular);
}

QStringList MainWindow::sendStatusSMS(QString number, QString credit)
{
    emit signalWriteLog(QStringLiteral("Send Status SMS ") + number);
    const QString text = statussms::text(reportedState(), credit, smsTabForm->statusSmsHumanReadable());
    qCDebug(lcStatusSms) << text;
    const SmsSendOutcome outcome = sendSms(number, text, smsTabForm->smsc());
    logUnsentSms(outcome);
    return outcome.unsentPartTexts();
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
    statusSmsSchedule->creditQueryFinished(request.receivers, reply, request.retryUnsent);
}
