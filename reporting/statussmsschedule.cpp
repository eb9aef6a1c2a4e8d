/*
 * Runs the daily status SMS as a chain of one trigger and its retries. The periodic call opens the
 * chain; sending leads to delivery directly or through a credit query, whose reply comes back in
 * later. Delivery collects the parts no modem took and either ends the chain or has the host keep
 * a retry and starts a timer for it. Retry count, chain number and unsent parts are the shared
 * state, and the host's copy of count and parts lets a restart carry on. The test SMS takes the
 * same way with retries switched off.
 */
#include "reporting/statussmsschedule.h"

#include "app/settings/periodicroutine.h"
#include "platform/system/waiting.h"
#include "reporting/statussms.h"

#include <utility>

StatusSmsHost::~StatusSmsHost() = default;

const QString StatusSmsSchedule::noNetworkText =
    QStringLiteral("No cellular network reception - Daily Status SMS cannot be send - Will retry in 5 min");
const QString StatusSmsSchedule::unsentText =
    QStringLiteral("Daily Status SMS not sent to every receiver - Will retry in 5 min");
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
    // Left-over parts would send the first retry of the new chain into the parts branch, and the
    // new SMS itself would not go out.
    m_unsent.clear();
    // A retry kept from before gives way to this SMS.
    m_host.dropRetry();
    // Set before the receiver check, so a bad number warns once per trigger and not on each run
    // within the minute.
    m_locks.set(RepeatLock::smsLock);
    QString receivers;
    if (!checkReceivers(&receivers))
        return;
    switch (statussms::modemCondition(m_host.simLabel())) {
    case statussms::ModemCondition::Ready:
        // The routine text first: a part that does not go out stays readable after it.
        m_host.messageStatusBar(sendingText);
        sendToList(receivers, true);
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
        // The host's copy has to go too, or a restart would resume a chain that has ended.
        endChain();
        return;
    }
    switch (statussms::modemCondition(m_host.simLabel())) {
    case statussms::ModemCondition::Ready: {
        m_host.writeLog(QStringLiteral("Resend Status SMS"));
        if (!m_unsent.isEmpty()) {
            // Only the parts that did not go out; the count goes on, so a modem that keeps
            // refusing ends the chain like a missing network does.
            m_host.messageStatusBar(sendingText);
            UnsentParts still;
            // The exchange empties m_unsent before the first send. retryLater() does not clear it
            // when everything went out, so without this the old parts would remain.
            for (const auto &receiver : std::exchange(m_unsent, UnsentParts())) {
                const QStringList parts = m_host.resendSmsParts(receiver.first, receiver.second);
                if (!parts.isEmpty())
                    still.append({receiver.first, parts});
            }
            retryLater(still);
            break;
        }
        // The network is back and the whole SMS goes now, so parts refused from here on get a full
        // count of tries, however many the outage used up.
        m_retryCount = 0;
        QString receivers;
        if (!checkReceivers(&receivers)) {
            endChain();
            return;
        }
        m_host.messageStatusBar(sendingText);
        // The kept retry stays until the outcome replaces or ends it.
        sendToList(receivers, true);
        break;
    }
    case statussms::ModemCondition::NoNetwork:
        // m_unsent stays as it is, so parts waiting from an earlier try survive a network outage.
        scheduleRetry();
        break;
    case statussms::ModemCondition::Problem:
        m_host.messageStatusBar(problemText);
        endChain();
        break;
    }
}

void StatusSmsSchedule::sendTestStatusSms()
{
    // The modem state is not checked here, and the false below keeps the outcome away from the
    // daily chain.
    QString receivers;
    if (!checkReceivers(&receivers))
        return;
    m_host.messageStatusBar(testText);
    sendToList(receivers, false);
}

void StatusSmsSchedule::creditQueryFinished(const QString &receivers, const QString &reply, bool retryUnsent)
{
    // An error reply is not searched for a number, since a code in it could pass for a credit.
    const QString credit =
        reply.startsWith(QLatin1String("USSD-Error")) ? QString() : extractFirstNumber(reply);
    deliver(receivers, credit, retryUnsent);
}

void StatusSmsSchedule::deliver(const QString &receivers, const QString &credit, bool retryUnsent)
{
    UnsentParts unsent;
    // Needs the cleaned list: a trailing ";" would add an empty number. A refused receiver does
    // not stop the ones after it.
    for (const QString &number : receivers.split(QLatin1Char(';'))) {
        const QStringList parts = m_host.sendStatusSms(number, credit);
        if (!parts.isEmpty())
            unsent.append({number, parts});
    }
    if (retryUnsent)
        retryLater(unsent);
}

void StatusSmsSchedule::retryLater(const UnsentParts &unsent)
{
    // Everything out ends the chain, and so does the last try.
    if (unsent.isEmpty() || m_retryCount >= maxRetries) {
        if (unsent.isEmpty())
            m_retryCount = 0;
        m_host.dropRetry();
        return;
    }
    // Stored first, because scheduleRetry() hands m_unsent to the host.
    m_unsent = unsent;
    scheduleRetry(unsentText);
}

void StatusSmsSchedule::endChain()
{
    // The chain number is not raised, so a timer still pending would stay live; only the daily
    // trigger silences one.
    m_retryCount = 0;
    m_unsent.clear();
    m_host.dropRetry();
}

void StatusSmsSchedule::resumeRetry(const StatusSmsRetry &kept)
{
    m_retryCount = qBound(1, kept.count, maxRetries);
    m_unsent = kept.unsent;
    // Due in 90 s waits 90000 ms, a time already past waits 0, and one further off than an
    // interval, as after the clock was set back, waits 300000 ms.
    const qint64 wait =
        kept.due.isValid() ? qBound<qint64>(0, m_clock.now().msecsTo(kept.due), retryIntervalMs) : 0;
    waitForRetry(int(wait));
}

bool StatusSmsSchedule::checkReceivers(QString *receivers)
{
    const statussms::ReceiverCheck check = statussms::checkReceivers(m_host.statusSmsNumber(), receivers);
    if (check == statussms::ReceiverCheck::Ok)
        return true;
    m_host.showWarning(statussms::receiverWarning(check));
    return false;
}

void StatusSmsSchedule::scheduleRetry(const QString &text)
{
    // Raised before it is kept, so the record carries the number of the coming try. Its due time
    // is in UTC, which a change to or from summer time does not shift.
    ++m_retryCount;
    // Kept before it is waited for: a restart in the meantime still sends it at its time.
    m_host.keepRetry({m_clock.now().addMSecs(retryIntervalMs).toUTC(), m_retryCount, m_unsent});
    m_host.messageStatusBar(text);
    waitForRetry(retryIntervalMs);
}

void StatusSmsSchedule::waitForRetry(int ms)
{
    const int chain = m_chain;
    m_clock.singleShot(ms, m_context, [this, chain] {
        if (chain == m_chain)
            resendStatusSMS();
    });
}

void StatusSmsSchedule::sendToList(const QString &receivers, bool retryUnsent)
{
    const QString code = m_host.creditUssdCode();
    if (!code.isEmpty()) {
        // Nothing has been sent yet at this point; the SMS goes out when creditQueryFinished()
        // gets the reply.
        m_host.startCreditQuery(code, receivers, retryUnsent);
        return;
    }
    deliver(receivers, QString(), retryUnsent);
}
