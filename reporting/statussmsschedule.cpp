#include "reporting/statussmsschedule.h"

#include "app/settings/periodicroutine.h"
#include "platform/system/waiting.h"
#include "reporting/statussms.h"

StatusSmsHost::~StatusSmsHost() = default;

const QString StatusSmsSchedule::noNetworkText =
    QStringLiteral("No cellular network reception - Daily Status SMS cannot be send - Will retry in 5 min");
const QString StatusSmsSchedule::problemText =
    QStringLiteral("Daily Status SMS cannot be send - Check Cellular Modem and SIM");
const QString StatusSmsSchedule::sendingText = QStringLiteral("Sending Daily Status SMS...");
const QString StatusSmsSchedule::testText = QStringLiteral("Sending Test SMS...");

StatusSmsSchedule::StatusSmsSchedule(RoutineClock &clock, RepeatLocks &locks, StatusSmsHost &host,
                                     QObject *context)
    : m_clock(clock), m_locks(locks), m_host(host), m_context(context)
{
}

void StatusSmsSchedule::statusSMS()
{
    if (!m_host.statusSmsEnabled())
        return;
    const QTime at = m_host.statusSmsTime();
    const QTime now = m_clock.now().time();
    if (now.hour() != at.hour() || now.minute() != at.minute() || m_locks.isSet(RepeatLock::smsLock))
        return;
    m_host.writeLog(QStringLiteral("Status SMS"));
    // A chain still pending from an earlier day ends here: one chain, one message per trigger.
    ++m_chain;
    m_retryCount = 0;
    m_locks.set(RepeatLock::smsLock);
    QString receivers;
    if (!checkReceivers(&receivers))
        return;
    switch (statussms::modemCondition(m_host.simLabel())) {
    case statussms::ModemCondition::Ready:
        sendToList(receivers);
        m_host.messageStatusBar(sendingText);
        break;
    case statussms::ModemCondition::NoNetwork:
        scheduleRetry();
        break;
    case statussms::ModemCondition::Problem:
        m_host.messageStatusBar(problemText);
        break;
    }
}

void StatusSmsSchedule::resendStatusSMS()
{
    if (m_retryCount >= maxRetries || !m_host.statusSmsEnabled()) {
        m_retryCount = 0;
        return;
    }
    switch (statussms::modemCondition(m_host.simLabel())) {
    case statussms::ModemCondition::Ready: {
        m_host.writeLog(QStringLiteral("Resend Status SMS"));
        m_retryCount = 0;
        QString receivers;
        if (!checkReceivers(&receivers))
            return;
        sendToList(receivers);
        m_host.messageStatusBar(sendingText);
        break;
    }
    case statussms::ModemCondition::NoNetwork:
        scheduleRetry();
        break;
    case statussms::ModemCondition::Problem:
        m_host.messageStatusBar(problemText);
        m_retryCount = 0;
        break;
    }
}

void StatusSmsSchedule::sendTestStatusSms()
{
    QString receivers;
    if (!checkReceivers(&receivers))
        return;
    sendToList(receivers);
    m_host.messageStatusBar(testText);
}

void StatusSmsSchedule::creditQueryFinished(const QString &receivers, const QString &reply)
{
    const QString credit =
        reply.startsWith(QLatin1String("USSD-Error")) ? QString() : extractFirstNumber(reply);
    for (const QString &number : receivers.split(QLatin1Char(';')))
        m_host.sendStatusSms(number, credit);
}

bool StatusSmsSchedule::checkReceivers(QString *receivers)
{
    const statussms::ReceiverCheck check = statussms::checkReceivers(m_host.statusSmsNumber(), receivers);
    if (check == statussms::ReceiverCheck::Ok)
        return true;
    m_host.showWarning(statussms::receiverWarning(check));
    return false;
}

void StatusSmsSchedule::scheduleRetry()
{
    m_host.messageStatusBar(noNetworkText);
    ++m_retryCount;
    const int chain = m_chain;
    m_clock.singleShot(retryIntervalMs, m_context, [this, chain] {
        if (chain == m_chain)
            resendStatusSMS();
    });
}

void StatusSmsSchedule::sendToList(const QString &receivers)
{
    const QString code = m_host.creditUssdCode();
    if (!code.isEmpty()) {
        m_host.startCreditQuery(code, receivers);
        return;
    }
    for (const QString &number : receivers.split(QLatin1Char(';')))
        m_host.sendStatusSms(number, QString());
}
