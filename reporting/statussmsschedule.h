#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>

class QObject;
class RepeatLocks;
class RoutineClock;

// A retry of the daily status SMS as it is kept for a restart: when it is due, which try it is,
// and the parts no modem took, by receiver (none: the whole SMS goes again).
struct StatusSmsRetry
{
    QDateTime due;
    int count = 0;
    QList<QPair<QString, QStringList>> unsent;
};

// What the status-SMS schedule reads and calls; the main window implements it.
class StatusSmsHost
{
public:
    virtual ~StatusSmsHost();

    virtual bool statusSmsEnabled() const = 0;
    virtual QTime statusSmsTime() const = 0;
    virtual QString statusSmsNumber() const = 0;
    virtual QString creditUssdCode() const = 0;
    virtual QString simLabel() const = 0;

    virtual void writeLog(const QString &text) = 0;
    virtual void messageStatusBar(const QString &text) = 0;
    virtual void showWarning(const QString &text) = 0;
    // Runs the credit query off the GUI thread; its reply comes back, with these receivers,
    // through StatusSmsSchedule::creditQueryFinished.
    virtual void startCreditQuery(const QString &code, const QString &receivers, bool retryUnsent) = 0;
    // The texts of the SMS parts no modem took (empty: all handed over).
    virtual QStringList sendStatusSms(const QString &number, const QString &credit) = 0;
    // Sends each of these texts as one SMS again; returns those no modem took.
    virtual QStringList resendSmsParts(const QString &number, const QStringList &parts) = 0;
    // Keeps a promised retry where a restart finds it, in place of the one kept before; false
    // when it could not be kept (the host tells that).
    virtual bool keepRetry(const StatusSmsRetry &retry) = 0;
    // The kept retry was sent, has given way to the next daily SMS or ends with its chain.
    virtual void dropRetry() = 0;
};

// The daily status SMS at its minute (once, by the SMS lock), its retries every 5 minutes while
// the modem has no network or a part of a receiver's SMS was not handed to a modem (then only
// those parts go again), for up to 288 tries, and the test SMS.
class StatusSmsSchedule
{
public:
    static constexpr int retryIntervalMs = 300000;
    static constexpr int maxRetries = 288;
    static const QString noNetworkText;
    static const QString problemText;
    static const QString sendingText;
    static const QString testText;
    static const QString unsentText;

    // context: the owner, whose end cancels a pending retry.
    StatusSmsSchedule(RoutineClock &clock, RepeatLocks &locks, StatusSmsHost &host, QObject *context);

    // Called by the periodic routine on every run.
    void statusSMS();
    void resendStatusSMS();
    void sendTestStatusSms();
    // The reply of a credit query and the receivers it was started for.
    void creditQueryFinished(const QString &receivers, const QString &reply, bool retryUnsent);
    // A retry kept by an earlier run: sent at its due time, at once when that has passed (never
    // later than one interval from now).
    void resumeRetry(const StatusSmsRetry &kept);

    int retryCount() const { return m_retryCount; }

private:
    bool checkReceivers(QString *receivers);
    void scheduleRetry(const QString &text = noNetworkText);
    void sendToList(const QString &receivers, bool retryUnsent);
    void deliver(const QString &receivers, const QString &credit, bool retryUnsent);
    using UnsentParts = QList<QPair<QString, QStringList>>; // receiver, texts of its parts not sent
    void retryLater(const UnsentParts &unsent);
    void endChain();
    void waitForRetry(int ms);

    RoutineClock &m_clock;
    RepeatLocks &m_locks;
    StatusSmsHost &m_host;
    QObject *m_context;
    int m_retryCount = 0;
    // Counts the daily triggers; a pending retry of an older chain does nothing.
    int m_chain = 0;
    // Parts of the daily SMS that no modem took, by receiver; the next retry sends these only, so
    // that no receiver gets a part twice.
    UnsentParts m_unsent;
};
