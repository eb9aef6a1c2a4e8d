#pragma once

#include "reporting/mailorigin.h"

#include <QString>
#include <QTime>

class QObject;
class RepeatLocks;
class RoutineClock;

// What the status-mail schedule reads and calls; the main window implements it.
class StatusMailHost
{
public:
    virtual ~StatusMailHost();

    virtual bool statusMailEnabled() const = 0;
    virtual QTime statusMailTime() const = 0;
    virtual QTime statusSmsTime() const = 0;
    virtual QString statusMailAddress() const = 0;
    virtual bool internetOnline() const = 0;
    virtual QString simLabel() const = 0;
    virtual QString creditUssdCode() const = 0;

    virtual void writeLog(const QString &text) = 0;
    virtual void messageStatusBar(const QString &text) = 0;
    virtual void showWarning(const QString &text) = 0;
    // Receivers, extra text and origin travel beside the query, never inside its text.
    virtual void startCreditQuery(const QString &code, const QString &receivers, const QString &extra,
                                  const MailOrigin &origin) = 0;
    virtual void sendStatusMail(const QString &adress, const QString &zusatz, const QString &credit,
                                const MailOrigin &origin) = 0;
};

// The daily status mail at its minute (once, by the mail lock), its retries every 5 minutes while
// offline for up to 24 hours, and the test mail.
class StatusMailSchedule
{
public:
    static constexpr int retryIntervalMs = 300000;
    static constexpr int maxRetries = 288;
    static const QString dailyText;
    static const QString testText;

    // context: the owner, whose end cancels a pending retry.
    StatusMailSchedule(RoutineClock &clock, RepeatLocks &locks, StatusMailHost &host, QObject *context);

    // Called by the periodic routine on every run.
    void statusMail();
    void resendStatusMail();
    void sendTestStatusMail();

    int retryCount() const { return m_retryCount; }

private:
    enum class Path
    {
        Daily,
        Retry,
        Test
    };
    // Address check; false (after the warning) when the receivers are unusable.
    bool checkAddress(QString *receivers);
    void scheduleRetry();
    void handOn(Path path, const QString &receivers);

    RoutineClock &m_clock;
    RepeatLocks &m_locks;
    StatusMailHost &m_host;
    QObject *m_context;
    int m_retryCount = 0;
    // Counts the daily triggers; a pending retry of an older chain does nothing.
    int m_chain = 0;
};
