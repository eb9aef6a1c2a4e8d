// The daily status mail with an injected clock: its minute, the lock, the retries while offline
// and the test mail.
#include "app/settings/periodicroutine.h"
#include "reporting/statusmailschedule.h"

#include <QtTest>

#include <map>

namespace {

// Time stands still until advanced; single shots fire as time passes them.
class FakeClock : public RoutineClock
{
public:
    // Tests may set this directly to jump to a moment. Such a jump fires nothing; only advanceTo
    // and advanceMs run the pending shots.
    QDateTime current{QDate(2026, 6, 1), QTime(11, 0)};
    // Sorted by due time, so the first entry is the next to fire; entries due at the same moment
    // keep the order in which they were added.
    std::multimap<QDateTime, std::function<void()>> pending;

    QDateTime now() const override { return current; }
    // The context object is ignored, so a shot would fire even after its owner is gone. The tests
    // stop advancing the clock before cleanup deletes the schedule.
    void singleShot(int ms, QObject *, std::function<void()> f) override
    {
        pending.emplace(current.addMSecs(ms), std::move(f));
    }
    void advanceTo(const QDateTime &t)
    {
        // Looks at the first entry anew each time, so shots added by a callback also fire if they
        // fall due by t. That is how a whole chain of retries runs in one call.
        while (!pending.empty() && pending.begin()->first <= t) {
            auto it = pending.begin();
            // The callback has to see its own due time, because the next retry is counted from it;
            // with t instead, the chain would lose its five-minute steps.
            current = it->first;
            auto f = std::move(it->second);
            // Removed before it is called, so the callback finds only the shots that are still to
            // come.
            pending.erase(it);
            f();
        }
        current = t;
    }
    void advanceMs(qint64 ms) { advanceTo(current.addMSecs(ms)); }
};

// Plays the program around the schedule: the fields at the top are the settings a test changes,
// the lists below record in order what the schedule asked for. Nothing is really sent or queried.
class FakeHost : public StatusMailHost
{
public:
    bool enabled = true;
    QTime mailTime{14, 0};
    QTime smsTime{13, 0};
    // Ends with a separator on purpose, so the tests see whether the cleaned address is passed on.
    QString address = QStringLiteral("a@b.org;");
    bool online = true;
    QString sim = QStringLiteral("Provider\n4G");
    // While this is empty no credit query is made and the mail goes out directly.
    QString code;
    // Told on the status bar while the mail is composed (a screenshot that cannot be saved).
    QString composingFailure;

    QStringList log, status, warnings;
    struct Mail
    {
        QString adress, zusatz, credit;
        QDateTime at;
        MailOrigin origin;
    };
    QList<Mail> mails;
    QList<QStringList> queries;
    QList<MailOrigin> queryOrigins;
    FakeClock *clock = nullptr;

    bool statusMailEnabled() const override { return enabled; }
    QTime statusMailTime() const override { return mailTime; }
    QTime statusSmsTime() const override { return smsTime; }
    QString statusMailAddress() const override { return address; }
    bool internetOnline() const override { return online; }
    QString simLabel() const override { return sim; }
    QString creditUssdCode() const override { return code; }
    void writeLog(const QString &text) override { log << text; }
    void messageStatusBar(const QString &text) override { status << text; }
    void showWarning(const QString &text) override { warnings << text; }
    // Only records the query; no reply ever comes back, so a test with a query sees no mail
    // following it.
    void startCreditQuery(const QString &c, const QString &receivers, const QString &extra,
                          const MailOrigin &origin) override
    {
        queries << QStringList{c, receivers, extra};
        queryOrigins << origin;
    }
    void sendStatusMail(const QString &adress, const QString &zusatz, const QString &credit,
                        const MailOrigin &origin) override
    {
        // Stamped with the fake time, so tests can check when the mail went. The failure is told
        // afterwards, from within this call, as it would happen while composing.
        mails << Mail{adress, zusatz, credit, clock->now(), origin};
        if (!composingFailure.isEmpty())
            messageStatusBar(composingFailure);
    }
};

const QString offlineText =
    QStringLiteral("Daily Status Mail could not be sent - No internet connection - Will retry in 5 min");

} // namespace

// Drives the schedule through its two entries, the periodic routine and the test mail, and checks
// what reaches the host. Each test gets fresh objects from init, so locks and pending shots do not
// carry over.
class TestStatusMailSchedule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sentOnceInItsMinute();
    void movesPastTheStatusSms_data();
    void movesPastTheStatusSms();
    void offlineForTwelveMinutes();
    void givesUpAfter24Hours();
    void nextDayEndsTheOldChain();
    void retriesStopWhenSwitchedOff();
    void badAddressStopsEverything();
    void testMail();
    void creditQuery();
    void failureWhileComposingStaysReadable_data();
    void failureWhileComposingStaysReadable();

private:
    // Runs the periodic routine every 16 s from now up to the given time.
    void runRoutineUntil(const QDateTime &end);

    FakeClock *clock = nullptr;
    RepeatLocks *locks = nullptr;
    FakeHost *host = nullptr;
    StatusMailSchedule *schedule = nullptr;
};

void TestStatusMailSchedule::init()
{
    clock = new FakeClock;
    locks = new RepeatLocks(*clock);
    host = new FakeHost;
    host->clock = clock;
    // Created last, as it works on the other three by reference; cleanup deletes in the opposite
    // order.
    schedule = new StatusMailSchedule(*clock, *locks, *host, nullptr);
}

void TestStatusMailSchedule::cleanup()
{
    delete schedule;
    delete host;
    delete locks;
    delete clock;
}

void TestStatusMailSchedule::runRoutineUntil(const QDateTime &end)
{
    // With 16 s steps the routine runs at least three times within each minute, so the lock is
    // what keeps the mail single. Advancing also fires due retries and lock releases. The clock
    // may stop up to 16 s past the end.
    while (clock->now() < end) {
        schedule->statusMail();
        clock->advanceMs(16000);
    }
}

void TestStatusMailSchedule::sentOnceInItsMinute()
{
    clock->current = QDateTime(QDate(2026, 6, 1), QTime(13, 58, 3));
    runRoutineUntil(QDateTime(QDate(2026, 6, 1), QTime(14, 10)));
    // From 13:58:03 the routine meets the minute at 14:00:11, :27, :43 and :59; only the first
    // call may send.
    QCOMPARE(host->mails.size(), 1);
    QCOMPARE(host->mails.at(0).at.time().hour(), 14);
    QCOMPARE(host->mails.at(0).at.time().minute(), 0);
    QCOMPARE(host->mails.at(0).adress, QStringLiteral("a@b.org"));
    QCOMPARE(host->mails.at(0).zusatz, QStringLiteral("It is the daily status report."));
    QCOMPARE(host->mails.at(0).credit, QString());
    // The outcome of the daily mail is told as the daily mail's.
    QCOMPARE(int(host->mails.at(0).origin.kind), int(MailOrigin::Kind::Daily));
    QCOMPARE(host->mails.at(0).origin.receivers, QStringLiteral("a@b.org"));
    QCOMPARE(host->log, QStringList{QStringLiteral("Status Mail")});
    QCOMPARE(host->status, QStringList{QStringLiteral("Sending Daily Status Mail...")});

    // The next day again.
    runRoutineUntil(QDateTime(QDate(2026, 6, 2), QTime(14, 10)));
    // Shows that the lock has been released by the next day.
    QCOMPARE(host->mails.size(), 2);

    host->enabled = false;
    runRoutineUntil(QDateTime(QDate(2026, 6, 3), QTime(14, 10)));
    QCOMPARE(host->mails.size(), 2);
}

void TestStatusMailSchedule::movesPastTheStatusSms_data()
{
    QTest::addColumn<QTime>("both");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("noon") << QTime(12, 0) << QDateTime(QDate(2026, 6, 1), QTime(12, 1));
    // The mail moves to 0:00 of the following day, so the run crosses midnight and the date has to
    // be right as well.
    QTest::newRow("midnight") << QTime(23, 59) << QDateTime(QDate(2026, 6, 2), QTime(0, 0));
}

void TestStatusMailSchedule::movesPastTheStatusSms()
{
    QFETCH(QTime, both);
    QFETCH(QDateTime, expected);
    host->mailTime = host->smsTime = both;
    clock->current = QDateTime(QDate(2026, 6, 1), both).addSecs(-120);
    runRoutineUntil(expected.addSecs(180));
    // One mail in all: none in the minute shared with the SMS and no second one after the shift.
    QCOMPARE(host->mails.size(), 1);
    QVERIFY(host->mails.at(0).at >= expected);
    QVERIFY(host->mails.at(0).at < expected.addSecs(60));
}

void TestStatusMailSchedule::offlineForTwelveMinutes()
{
    const QDateTime mailTime(QDate(2026, 6, 1), QTime(14, 0));
    clock->current = mailTime.addSecs(-30);
    host->online = false;
    runRoutineUntil(mailTime.addSecs(12 * 60));
    host->online = true;
    runRoutineUntil(mailTime.addSecs(30 * 60));
    // Attempts at 14:00:02, 14:05:02 and 14:10:02 fail; the network returns at about 14:12, so the
    // retry at 14:15:02 succeeds.
    QCOMPARE(host->status.count(offlineText), 3);
    QCOMPARE(host->mails.size(), 1);
    // Sent by the third retry, 15 minutes after the first attempt.
    const qint64 after = host->mails.at(0).at.toSecsSinceEpoch() - mailTime.toSecsSinceEpoch();
    QVERIFY2(after >= 15 * 60 && after < 16 * 60, qPrintable(QString::number(after)));
    QVERIFY(host->log.contains(QStringLiteral("Resend Status Mail")));
    QCOMPARE(host->status.last(), QStringLiteral("Sending Daily Status Mail..."));
    QCOMPARE(schedule->retryCount(), 0);
}

void TestStatusMailSchedule::givesUpAfter24Hours()
{
    const QDateTime mailTime(QDate(2026, 6, 1), QTime(14, 0));
    clock->current = mailTime;
    host->online = false;
    schedule->statusMail();
    // One call started the chain; this jump of 47 hours lets it run out on its own, without
    // another trigger from the routine.
    clock->advanceTo(mailTime.addDays(2).addSecs(-3600));
    // The message of the first attempt is included in this number.
    QCOMPARE(host->status.count(offlineText), StatusMailSchedule::maxRetries);
    QVERIFY(host->mails.isEmpty());
    QCOMPARE(schedule->retryCount(), 0);
    // Silence afterwards: nothing is pending that would try again.
    QVERIFY(clock->pending.empty());

    // The next day's trigger starts a new chain.
    host->online = true;
    clock->current = mailTime.addDays(2);
    schedule->statusMail();
    QCOMPARE(host->mails.size(), 1);
}

void TestStatusMailSchedule::nextDayEndsTheOldChain()
{
    // Two days offline. The periodic routine drifts, so the next day's trigger comes a few
    // seconds before the old chain's last retry in the same minute.
    const QDateTime first(QDate(2026, 6, 1), QTime(14, 0, 10));
    clock->current = first;
    host->online = false;
    schedule->statusMail();
    // This is 14:00:02 on the second day, eight seconds before the old chain's shot at 14:00:10
    // falls due.
    clock->advanceTo(first.addDays(1).addSecs(-8));
    schedule->statusMail();
    QCOMPARE(host->log.count(QStringLiteral("Status Mail")), 2);
    clock->advanceTo(first.addDays(1).addSecs(3600));
    // The new chain failed at 14:00:02 and then every five minutes up to 15:00:02, which makes 1 +
    // 12 = 13. A surviving old chain would have raised the number.
    QCOMPARE(schedule->retryCount(), 13);
    // The network is back: one mail from the one chain left.
    host->online = true;
    clock->advanceTo(first.addDays(2).addSecs(-3600));
    QCOMPARE(host->mails.size(), 1);
    // The resend is logged when a retry really goes out, not for those that found no network.
    QCOMPARE(host->log.count(QStringLiteral("Resend Status Mail")), 1);
    QCOMPARE(schedule->retryCount(), 0);
    QVERIFY(clock->pending.empty());
}

void TestStatusMailSchedule::retriesStopWhenSwitchedOff()
{
    clock->current = QDateTime(QDate(2026, 6, 1), QTime(14, 0));
    host->online = false;
    schedule->statusMail();
    clock->advanceMs(2 * 300000);
    // The attempts at 0, 5 and 10 minutes; a shot due exactly at the end of the advance still
    // fires.
    QCOMPARE(host->status.count(offlineText), 3);
    host->enabled = false;
    // The next retry finds the mail switched off and ends the chain: no message, no further shot,
    // and the count is back at 0.
    clock->advanceMs(10 * 300000);
    QCOMPARE(host->status.count(offlineText), 3);
    QCOMPARE(schedule->retryCount(), 0);
    QVERIFY(clock->pending.empty());
}

void TestStatusMailSchedule::badAddressStopsEverything()
{
    clock->current = QDateTime(QDate(2026, 6, 1), QTime(14, 0));
    host->address = QStringLiteral("a@b.org;;");
    // Offline as well, to show that the address is checked first: the warning appears, but neither
    // the offline message nor a retry.
    host->online = false;
    schedule->statusMail();
    QCOMPARE(host->warnings, QStringList{QStringLiteral("Empty or invalid Mail Receiver Address!\none receiver is empty\n"
                                                        "Separate several receivers with \";\".")});
    QVERIFY(host->status.isEmpty());
    QVERIFY(clock->pending.size() == 1); // only the lock's release
    // The lock is set even though no mail went, so the second call in the same minute does not
    // open the warning again.
    QVERIFY(locks->isSet(RepeatLock::mailLock));
    schedule->statusMail();
    QCOMPARE(host->warnings.size(), 1);

    host->address.clear();
    schedule->sendTestStatusMail();
    QCOMPARE(host->warnings.last(), QStringLiteral("Empty Mail Receiver Address!"));
    QVERIFY(host->mails.isEmpty());
}

void TestStatusMailSchedule::testMail()
{
    // The test mail is independent of the daily switch. Offline it fails at once with its own text
    // and without a retry, as the user is there to try again.
    host->enabled = false;
    host->online = false;
    schedule->sendTestStatusMail();
    QCOMPARE(host->status, QStringList{QStringLiteral("Mail could not be sent - No internet connection")});
    QVERIFY(clock->pending.empty());
    QVERIFY(host->mails.isEmpty());

    host->online = true;
    // The lock belongs to the daily mail and must not hold back a test mail.
    locks->set(RepeatLock::mailLock);
    schedule->sendTestStatusMail();
    QCOMPARE(host->mails.size(), 1);
    QCOMPARE(host->mails.at(0).zusatz, QStringLiteral("It is a test mail."));
    QCOMPARE(int(host->mails.at(0).origin.kind), int(MailOrigin::Kind::Test));
    QCOMPARE(host->status.last(), QStringLiteral("Sending Test Status Mail..."));
}

void TestStatusMailSchedule::failureWhileComposingStaysReadable_data()
{
    QTest::addColumn<bool>("daily");
    QTest::newRow("daily mail") << true;
    QTest::newRow("test mail") << false;
}

void TestStatusMailSchedule::failureWhileComposingStaysReadable()
{
    QFETCH(bool, daily);
    host->composingFailure = QStringLiteral("Screenshot could not be saved");
    if (daily) {
        clock->current = QDateTime(QDate(2026, 6, 1), QTime(14, 0));
        schedule->statusMail();
    } else {
        schedule->sendTestStatusMail();
    }
    QCOMPARE(host->mails.size(), 1);
    // The "Sending" message has to be told before the mail is composed; told afterwards, it would
    // cover the failure.
    QCOMPARE(host->status.last(), host->composingFailure);
    QCOMPARE(host->status.size(), 2);
}

void TestStatusMailSchedule::creditQuery()
{
    host->code = QStringLiteral("*100#");
    host->address = QStringLiteral("a&b@c.org;d@e.org;");
    schedule->sendTestStatusMail();
    // With a code and a usable modem the query goes first, and the mail has to wait for its reply.
    QVERIFY(host->mails.isEmpty());
    QCOMPARE(host->queries.size(), 1);
    // Receivers and extra text go beside the query, so an "&" in them cannot split them wrongly.
    QCOMPARE(host->queries.at(0), (QStringList{QStringLiteral("*100#"), QStringLiteral("a&b@c.org;d@e.org"),
                                               QStringLiteral("It is a test mail.")}));
    // The origin travels with the query, so the mail that follows can still be told as a test
    // mail.
    QCOMPARE(int(host->queryOrigins.at(0).kind), int(MailOrigin::Kind::Test));
    QCOMPARE(host->status.last(), QStringLiteral("Sending Test Status Mail..."));

    // With an unusable modem the code is skipped: the number of queries stays at 1 and the mail
    // goes out at once with an empty credit.
    host->sim = QStringLiteral("SIM locked");
    schedule->sendTestStatusMail();
    QCOMPARE(host->queries.size(), 1);
    QCOMPARE(host->mails.size(), 1);
    QCOMPARE(host->mails.at(0).credit, QString());
}

QTEST_GUILESS_MAIN(TestStatusMailSchedule)
#include "test_statusmailschedule.moc"
