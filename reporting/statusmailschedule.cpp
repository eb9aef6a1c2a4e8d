/*
 * Decides when the status mail goes out and passes it to the host, which does the sending. The
 * periodic call compares the clock with the mail time; a match goes through the address check and
 * the connection check to a hand-over step that the retry and the test mail share. While offline,
 * a timer leads back into the resend step, which hands over or waits again. Trigger and timers
 * share the retry count and the chain number; the test mail touches neither.
 */
#include "reporting/statusmailschedule.h"

#include "app/settings/periodicroutine.h"
#include "reporting/statusmail.h"

StatusMailHost::~StatusMailHost() = default;

const QString StatusMailSchedule::dailyText = QStringLiteral("It is the daily status report.");
const QString StatusMailSchedule::testText = QStringLiteral("It is a test mail.");

StatusMailSchedule::StatusMailSchedule(RoutineClock &clock, RepeatLocks &locks, StatusMailHost &host,
                                       QObject *context)
    : m_clock(clock), m_locks(locks), m_host(host), m_context(context)
{
}

void StatusMailSchedule::statusMail()
{
    if (!m_host.statusMailEnabled())
        return;
    const QTime at = statusmail::effectiveMailTime(m_host.statusMailTime(), m_host.statusSmsTime());
    const QTime now = m_clock.now().time();
    // Seconds are ignored, so each run within the minute matches and only the lock holds back a
    // second mail.
    if (now.hour() != at.hour() || now.minute() != at.minute() || m_locks.isSet(RepeatLock::mailLock))
        return;
    m_host.writeLog(QStringLiteral("Status Mail"));
    // A chain still pending from an earlier day ends here: one chain, one message per trigger.
    ++m_chain;
    m_retryCount = 0;
    // Set before the address check, so a bad address warns once per trigger and not on each run
    // within the minute.
    m_locks.set(RepeatLock::mailLock);
    QString receivers;
    if (!checkAddress(&receivers))
        return;
    if (!m_host.internetOnline()) {
        scheduleRetry();
        return;
    }
    handOn(Path::Daily, receivers);
}

void StatusMailSchedule::resendStatusMail()
{
    // The count rises when a retry is scheduled: the 288th timer, 288 x 5 min = 24 hours after the
    // trigger, finds 288 and ends the chain here.
    if (m_retryCount >= maxRetries || !m_host.statusMailEnabled()) {
        m_retryCount = 0;
        return;
    }
    if (!m_host.internetOnline()) {
        scheduleRetry();
        return;
    }
    m_host.writeLog(QStringLiteral("Resend Status Mail"));
    m_retryCount = 0;
    QString receivers;
    if (!checkAddress(&receivers))
        return;
    handOn(Path::Retry, receivers);
}

void StatusMailSchedule::sendTestStatusMail()
{
    QString receivers;
    if (!checkAddress(&receivers))
        return;
    if (!m_host.internetOnline()) {
        m_host.messageStatusBar(QStringLiteral("Mail could not be sent - No internet connection"));
        return;
    }
    handOn(Path::Test, receivers);
}

bool StatusMailSchedule::checkAddress(QString *receivers)
{
    QString why;
    const statusmail::AddressCheck check =
        statusmail::checkAddress(m_host.statusMailAddress(), receivers, &why);
    if (check == statusmail::AddressCheck::Ok)
        return true;
    m_host.showWarning(statusmail::addressWarning(check, why));
    return false;
}

void StatusMailSchedule::scheduleRetry()
{
    m_host.messageStatusBar(
        QStringLiteral("Daily Status Mail could not be sent - No internet connection - Will retry in 5 min"));
    ++m_retryCount;
    // Captured by value: a retry started in chain 3 finds m_chain at 4 after the next trigger and
    // does nothing.
    const int chain = m_chain;
    m_clock.singleShot(retryIntervalMs, m_context, [this, chain] {
        if (chain == m_chain)
            resendStatusMail();
    });
}

void StatusMailSchedule::handOn(Path path, const QString &receivers)
{
    // A retry counts as the daily mail in text, origin and status line; only the test differs.
    const QString extra = path == Path::Test ? testText : dailyText;
    const MailOrigin origin{path == Path::Test ? MailOrigin::Kind::Test : MailOrigin::Kind::Daily, QString(),
                            receivers};
    const QString code = m_host.creditUssdCode();
    // The routine text first: what goes wrong while composing stays readable after it.
    m_host.messageStatusBar(path == Path::Test ? QStringLiteral("Sending Test Status Mail...")
                                               : QStringLiteral("Sending Daily Status Mail..."));
    // Without a usable modem or a code the mail is not held up: it goes at once with an empty
    // credit.
    if (statusmail::modemUsable(m_host.simLabel()) && !code.isEmpty())
        m_host.startCreditQuery(code, receivers, extra, origin);
    else
        m_host.sendStatusMail(receivers, extra, QString(), origin);
}
