// The daily status SMS with an injected clock: its minute and lock, the five-minute retries while
// the modem has no network, the modem/SIM problems, the receiver check, the test SMS and the
// credit reply, and the retry kept for a restart.
#include "app/settings/periodicroutine.h"
#include "reporting/statussmsschedule.h"

#include <QtTest>

#include <map>
#include <optional>

namespace {

// Time stands still until advanced; single shots fire as time passes them.
class FakeClock : public RoutineClock
{
public:
    QDateTime current{QDate(2026, 6, 1), QTime(7, 0)};
    std::multimap<QDateTime, std::function<void()>> pending;

    QDateTime now() const override { return current; }
    void singleShot(int ms, QObject *, std::function<void()> f) override
    {
        pending.emplace(current.addMSecs(ms), std::move(f));
    }
    void advanceTo(const QDateTime &t)
    {
        while (!pending.empty() && pending.begin()->first <= t) {
            auto it = pending.begin();
            current = it->first;
            auto f = std::move(it->second);
            pending.erase(it);
            f();
        }
        current = t;
    }
};

class FakeHost : public StatusSmsHost
{
public:
    bool enabled = true;
    QTime time{8, 0};
    QString numbers = QStringLiteral("+4917011;+4917022;");
    QString code;
    QString sim = QStringLiteral("Vespera Mobile\n(LTE)");
    const FakeClock *clock = nullptr;

    QStringList log, status, warnings;
    QList<QStringList> queries;
    struct Sms
    {
        QString number, credit;
        QDateTime at;
    };
    QList<Sms> sent;

    bool statusSmsEnabled() const override { return enabled; }
    QTime statusSmsTime() const override { return time; }
    QString statusSmsNumber() const override { return numbers; }
    QString creditUssdCode() const override { return code; }
    QString simLabel() const override { return sim; }
    void writeLog(const QString &text) override { log << text; }
    void messageStatusBar(const QString &text) override { status << text; }
    void showWarning(const QString &text) override { warnings << text; }
    QStringList refusing; // numbers whose SMS no modem takes
    QStringList refusingSecondPart; // numbers whose SMS loses its second part
    struct Resent
    {
        QString number;
        QStringList parts;
        QDateTime at;
    };
    QList<Resent> resent;
    QList<bool> retryUnsent;
    void startCreditQuery(const QString &c, const QString &receivers, bool retry) override
    {
        queries << QStringList{c, receivers};
        retryUnsent << retry;
    }
    // A status SMS of two parts.
    static QStringList parts(const QString &credit)
    {
        return {QStringLiteral("Status 1/2 CC:") + credit, QStringLiteral("Status 2/2 CC:") + credit};
    }
    QStringList sendStatusSms(const QString &number, const QString &credit) override
    {
        if (refusing.contains(number))
            return parts(credit);
        sent << Sms{number, credit, clock->now()};
        return refusingSecondPart.contains(number) ? QStringList{parts(credit).at(1)} : QStringList();
    }
    QStringList resendSmsParts(const QString &number, const QStringList &texts) override
    {
        if (refusing.contains(number) || refusingSecondPart.contains(number))
            return texts;
        resent << Resent{number, texts, clock->now()};
        return {};
    }
    // The retry the host keeps for a restart.
    std::optional<StatusSmsRetry> kept;
    int keeps = 0;
    bool keepRetry(const StatusSmsRetry &retry) override
    {
        ++keeps;
        kept = retry;
        return true;
    }
    void dropRetry() override { kept.reset(); }
};

const QDateTime sendAt(QDate(2026, 6, 1), QTime(8, 0));

} // namespace

class TestStatusSmsSchedule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sentOnceInItsMinute();
    void noNetworkRetriesEveryFiveMinutes_data();
    void noNetworkRetriesEveryFiveMinutes();
    void noNetworkForADay();
    void nextDayEndsTheOldChain();
    void switchedOffWhileRetryPending();
    void modemProblemHasNoRetry();
    void badReceiversSendNothing_data();
    void badReceiversSendNothing();
    void testSmsIgnoresSwitchTimeAndModem();
    void creditQuery_data();
    void creditQuery();
    void unsentSmsRetriedForItsReceiverOnly_data();
    void unsentSmsRetriedForItsReceiverOnly();
    void retryIsKeptUntilItsOutcome_data();
    void retryIsKeptUntilItsOutcome();
    void keptRetryOutlivesARestart_data();
    void keptRetryOutlivesARestart();
    void nextDailySmsTakesTheKeptRetrysPlace();

private:
    // The periodic routine every 16 s from now until end.
    void runRoutineUntil(const QDateTime &end);

    FakeClock *clock = nullptr;
    RepeatLocks *locks = nullptr;
    FakeHost *host = nullptr;
    StatusSmsSchedule *schedule = nullptr;
};

void TestStatusSmsSchedule::init()
{
    clock = new FakeClock;
    locks = new RepeatLocks(*clock);
    host = new FakeHost;
    host->clock = clock;
    schedule = new StatusSmsSchedule(*clock, *locks, *host, nullptr);
}

void TestStatusSmsSchedule::cleanup()
{
    delete schedule;
    delete host;
    delete locks;
    delete clock;
}

void TestStatusSmsSchedule::runRoutineUntil(const QDateTime &end)
{
    while (clock->now() < end) {
        schedule->statusSMS();
        clock->advanceTo(clock->now().addMSecs(16000));
    }
}

void TestStatusSmsSchedule::sentOnceInItsMinute()
{
    // The routine meets 08:00 at :05, :21, :37 and :53.
    clock->current = QDateTime(QDate(2026, 6, 1), QTime(7, 58, 5));
    runRoutineUntil(sendAt.addSecs(600));
    QCOMPARE(host->sent.size(), 2);
    QCOMPARE(host->sent.at(0).number, QStringLiteral("+4917011"));
    QCOMPARE(host->sent.at(1).number, QStringLiteral("+4917022"));
    QCOMPARE(host->sent.at(0).credit, QString());
    QCOMPARE(host->sent.at(0).at.time().hour(), 8);
    QCOMPARE(host->sent.at(0).at.time().minute(), 0);
    QCOMPARE(host->log, QStringList{QStringLiteral("Status SMS")});
    QCOMPARE(host->status, QStringList{QStringLiteral("Sending Daily Status SMS...")});
    runRoutineUntil(sendAt.addDays(1).addSecs(600));
    QCOMPARE(host->sent.size(), 4);
    host->enabled = false;
    runRoutineUntil(sendAt.addDays(2).addSecs(600));
    QCOMPARE(host->sent.size(), 4);
}

void TestStatusSmsSchedule::noNetworkRetriesEveryFiveMinutes_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("no network") << "No cellular\nnetwork connection";
    QTest::newRow("modem not available") << "Modem\nnot available";
}

void TestStatusSmsSchedule::noNetworkRetriesEveryFiveMinutes()
{
    QFETCH(QString, label);
    host->sim = label;
    clock->current = sendAt.addSecs(-30);
    runRoutineUntil(sendAt.addSecs(12 * 60));
    QCOMPARE(schedule->retryCount(), 3);
    QCOMPARE(host->status.count(StatusSmsSchedule::noNetworkText), 3);
    QVERIFY(host->sent.isEmpty());
    host->sim = QStringLiteral("Vespera Mobile\n(LTE)");
    runRoutineUntil(sendAt.addSecs(30 * 60));
    QCOMPARE(host->sent.size(), 2);
    // The daily try found no network, retries at +5 and +10 likewise; the one at +15 sends.
    const qint64 after = sendAt.secsTo(host->sent.at(0).at);
    QVERIFY2(after >= 15 * 60 && after < 16 * 60, qPrintable(QString::number(after)));
    QVERIFY(host->log.contains(QStringLiteral("Resend Status SMS")));
    QCOMPARE(host->status.last(), StatusSmsSchedule::sendingText);
    QCOMPARE(schedule->retryCount(), 0);
}

void TestStatusSmsSchedule::noNetworkForADay()
{
    host->sim = QStringLiteral("No cellular\nnetwork connection");
    clock->current = sendAt;
    schedule->statusSMS();
    // The last try is 287 x 5 min after the daily one; the retry it schedules ends the chain.
    clock->advanceTo(sendAt.addSecs(287 * 300));
    QCOMPARE(host->status.count(StatusSmsSchedule::noNetworkText), 288);
    QCOMPARE(schedule->retryCount(), 288);
    clock->advanceTo(sendAt.addDays(1).addSecs(30));
    QCOMPARE(host->status.count(StatusSmsSchedule::noNetworkText), 288);
    QVERIFY(clock->pending.empty());
    QCOMPARE(schedule->retryCount(), 0);
    QVERIFY(host->sent.isEmpty());
    // The next day starts a new chain.
    schedule->statusSMS();
    QCOMPARE(host->status.count(StatusSmsSchedule::noNetworkText), 289);
    QCOMPARE(schedule->retryCount(), 1);
}

void TestStatusSmsSchedule::nextDayEndsTheOldChain()
{
    // Two days without network; the next day's trigger comes a few seconds before the old
    // chain's last retry in the same minute (the periodic routine drifts).
    host->sim = QStringLiteral("No cellular\nnetwork connection");
    const QDateTime first = sendAt.addSecs(10);
    clock->current = first;
    schedule->statusSMS();
    clock->advanceTo(first.addDays(1).addSecs(-8));
    schedule->statusSMS();
    QCOMPARE(host->log.count(QStringLiteral("Status SMS")), 2);
    clock->advanceTo(first.addDays(1).addSecs(3600));
    QCOMPARE(schedule->retryCount(), 13);
    // Reception is back: one status SMS per receiver, from the one chain left.
    host->sim = QStringLiteral("Vespera Mobile\n(LTE)");
    clock->advanceTo(first.addDays(2).addSecs(-3600));
    QCOMPARE(host->sent.size(), 2);
    QCOMPARE(host->log.count(QStringLiteral("Resend Status SMS")), 1);
    QCOMPARE(schedule->retryCount(), 0);
    QVERIFY(clock->pending.empty());
}

void TestStatusSmsSchedule::switchedOffWhileRetryPending()
{
    host->sim = QStringLiteral("Modem\nnot available");
    clock->current = sendAt;
    schedule->statusSMS();
    host->enabled = false;
    host->sim = QStringLiteral("Vespera Mobile\n(LTE)");
    const int messages = host->status.size();
    clock->advanceTo(sendAt.addSecs(3600));
    QVERIFY(host->sent.isEmpty());
    QCOMPARE(host->status.size(), messages);
    QVERIFY(clock->pending.empty());
    QCOMPARE(schedule->retryCount(), 0);
}

void TestStatusSmsSchedule::modemProblemHasNoRetry()
{
    host->sim = QStringLiteral("SIM locked");
    clock->current = sendAt.addSecs(-30);
    runRoutineUntil(sendAt.addSecs(3600));
    QCOMPARE(host->status, QStringList{StatusSmsSchedule::problemText});
    QVERIFY(host->sent.isEmpty());
    QCOMPARE(schedule->retryCount(), 0);
}

void TestStatusSmsSchedule::badReceiversSendNothing_data()
{
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty") << ""
                           << "Empty SMS Receiver Number!";
    QTest::newRow("double ;") << "+4917011;;+4917022"
                              << "Empty or invalid SMS Receiver Number!";
    QTest::newRow("no +") << "017011"
                          << "Empty or invalid SMS Receiver Number!";
}

void TestStatusSmsSchedule::badReceiversSendNothing()
{
    QFETCH(QString, numbers);
    QFETCH(QString, warning);
    host->numbers = numbers;
    clock->current = sendAt.addSecs(5);
    schedule->statusSMS();
    schedule->statusSMS();
    // One box: the lock stays set after a failed check.
    QCOMPARE(host->warnings, QStringList{warning});
    schedule->sendTestStatusSms();
    QCOMPARE(host->warnings.size(), 2);
    QVERIFY(host->sent.isEmpty());
    QVERIFY(host->status.isEmpty());
}

void TestStatusSmsSchedule::testSmsIgnoresSwitchTimeAndModem()
{
    host->enabled = false;
    host->sim = QStringLiteral("SIM locked");
    clock->current = sendAt.addSecs(3 * 3600);
    schedule->sendTestStatusSms();
    QCOMPARE(host->sent.size(), 2);
    QCOMPARE(host->status, QStringList{StatusSmsSchedule::testText});
}

void TestStatusSmsSchedule::creditQuery_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("credit");
    QTest::newRow("credit") << "Your credit is 12,50 EUR"
                            << "12.5";
    QTest::newRow("error") << "USSD-Error - No reply from the network in time"
                           << "";
    QTest::newRow("no number") << "Service unavailable"
                               << "N/A";
    QTest::newRow("| in the reply") << "Credit|bonus 3,20 EUR|+4917033"
                                    << "3.2";
}

void TestStatusSmsSchedule::creditQuery()
{
    QFETCH(QString, reply);
    QFETCH(QString, credit);
    host->code = QStringLiteral("*100#");
    clock->current = sendAt.addSecs(5);
    schedule->statusSMS();
    // Nothing goes out before the reply; the query carries the cleaned list.
    QVERIFY(host->sent.isEmpty());
    QCOMPARE(host->queries, (QList<QStringList>{{"*100#", "+4917011;+4917022"}}));
    // The receivers come with the query, whatever its reply holds.
    schedule->creditQueryFinished(host->queries.at(0).at(1), reply, host->retryUnsent.at(0));
    QCOMPARE(host->sent.size(), 2);
    QCOMPARE(host->sent.at(0).number, QStringLiteral("+4917011"));
    QCOMPARE(host->sent.at(1).number, QStringLiteral("+4917022"));
    for (const auto &sms : host->sent)
        QCOMPARE(sms.credit, credit);
}

void TestStatusSmsSchedule::unsentSmsRetriedForItsReceiverOnly_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("whole");
    QTest::newRow("whole SMS, without credit") << QString() << true;
    QTest::newRow("whole SMS, after the credit query") << QStringLiteral("*100#") << true;
    QTest::newRow("second part, without credit") << QString() << false;
    QTest::newRow("second part, after the credit query") << QStringLiteral("*100#") << false;
}

void TestStatusSmsSchedule::unsentSmsRetriedForItsReceiverOnly()
{
    QFETCH(QString, code);
    QFETCH(bool, whole);
    host->code = code;
    (whole ? host->refusing : host->refusingSecondPart) = QStringList{QStringLiteral("+4917022")};
    // Each credit query is answered once, as the network would.
    int answered = 0;
    auto answerQueries = [this, &answered] {
        for (int i = answered; i < host->queries.size(); ++i)
            schedule->creditQueryFinished(host->queries.at(i).at(1), QStringLiteral("Credit 5 EUR"),
                                          host->retryUnsent.at(i));
        answered = int(host->queries.size());
    };
    clock->advanceTo(sendAt);
    schedule->statusSMS();
    answerQueries();
    // The failure stays readable: no routine text follows it in the same call.
    QCOMPARE(host->status.last(), StatusSmsSchedule::unsentText);
    const int composed = whole ? 1 : 2;
    QCOMPARE(host->sent.size(), composed);
    QCOMPARE(host->sent.at(0).number, QStringLiteral("+4917011"));
    const QStringList all = FakeHost::parts(code.isEmpty() ? QString() : QStringLiteral("5"));
    const QStringList missing = whole ? all : QStringList{all.at(1)};

    // Still refused five minutes later: tried again later.
    clock->advanceTo(sendAt.addSecs(300));
    answerQueries();
    QVERIFY(host->resent.isEmpty());
    QCOMPARE(host->status.last(), StatusSmsSchedule::unsentText);
    // The modem takes it again: only the missing parts go, as they were composed, to their
    // receiver alone; no SMS is composed anew and no credit asked again.
    host->refusing.clear();
    host->refusingSecondPart.clear();
    clock->advanceTo(sendAt.addSecs(600));
    answerQueries();
    QCOMPARE(host->sent.size(), composed);
    QCOMPARE(host->resent.size(), 1);
    QCOMPARE(host->resent.at(0).number, QStringLiteral("+4917022"));
    QCOMPARE(host->resent.at(0).parts, missing);
    QCOMPARE(host->resent.at(0).at, sendAt.addSecs(600));
    QCOMPARE(host->queries.size(), code.isEmpty() ? 0 : 1);
    clock->advanceTo(sendAt.addSecs(3600));
    answerQueries();
    QCOMPARE(host->resent.size(), 1);
    QCOMPARE(schedule->retryCount(), 0);

    // A test SMS that no modem takes is not tried again.
    host->refusing = QStringList{QStringLiteral("+4917011")};
    schedule->sendTestStatusSms();
    answerQueries();
    clock->advanceTo(sendAt.addSecs(7200));
    answerQueries();
    QCOMPARE(host->sent.size(), composed + 1);
    QCOMPARE(host->sent.last().number, QStringLiteral("+4917022"));
    QCOMPARE(host->resent.size(), 1);
}

void TestStatusSmsSchedule::retryIsKeptUntilItsOutcome_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("partsRefused");
    QTest::addColumn<QStringList>("keptParts");
    QTest::newRow("no network") << "No cellular\nnetwork connection" << false << QStringList();
    QTest::newRow("second part not taken")
        << "Vespera Mobile\n(LTE)" << true << QStringList{FakeHost::parts(QString()).at(1)};
}

// Each retry is kept before it is waited for, with its due time, its number and the parts still
// to go; the one that goes out ends it, and so does the end of the chain.
void TestStatusSmsSchedule::retryIsKeptUntilItsOutcome()
{
    QFETCH(QString, label);
    QFETCH(bool, partsRefused);
    QFETCH(QStringList, keptParts);
    host->sim = label;
    if (partsRefused)
        host->refusingSecondPart = QStringList{QStringLiteral("+4917022")};
    clock->advanceTo(sendAt);
    schedule->statusSMS();
    QVERIFY(host->kept.has_value());
    QCOMPARE(host->kept->due, sendAt.addSecs(300).toUTC());
    QCOMPARE(host->kept->count, 1);
    QCOMPARE(host->kept->unsent.size(), keptParts.isEmpty() ? 0 : 1);
    if (!keptParts.isEmpty()) {
        QCOMPARE(host->kept->unsent.at(0).first, QStringLiteral("+4917022"));
        QCOMPARE(host->kept->unsent.at(0).second, keptParts);
    }
    // The second retry replaces the first.
    clock->advanceTo(sendAt.addSecs(300));
    QVERIFY(host->kept.has_value());
    QCOMPARE(host->kept->due, sendAt.addSecs(600).toUTC());
    QCOMPARE(host->kept->count, 2);
    host->sim = QStringLiteral("Vespera Mobile\n(LTE)");
    host->refusingSecondPart.clear();
    clock->advanceTo(sendAt.addSecs(600));
    QVERIFY(!host->kept.has_value());
    QCOMPARE(schedule->retryCount(), 0);

    // A chain that ends without sending (switched off) keeps nothing either.
    host->sim = label;
    host->refusingSecondPart = QStringList{QStringLiteral("+4917022")};
    clock->advanceTo(sendAt.addDays(1));
    schedule->statusSMS();
    QVERIFY(host->kept.has_value());
    host->enabled = false;
    clock->advanceTo(sendAt.addDays(1).addSecs(300));
    QVERIFY(!host->kept.has_value());
}

void TestStatusSmsSchedule::keptRetryOutlivesARestart_data()
{
    QTest::addColumn<int>("restartAfterS");
    QTest::addColumn<int>("dueInS"); // the kept due time, seconds after the daily SMS
    QTest::addColumn<int>("sentAfterS");
    QTest::newRow("restart before the due time") << 60 << 300 << 300;
    QTest::newRow("restart after the due time") << 900 << 300 << 900;
    QTest::newRow("due time far ahead (clock set back)") << 60 << 7200 << 360;
}

// The program ends while a retry waits and starts again: the kept retry goes at its due time, to
// the receiver whose parts were not taken, with those parts only, and is then kept no longer.
void TestStatusSmsSchedule::keptRetryOutlivesARestart()
{
    QFETCH(int, restartAfterS);
    QFETCH(int, dueInS);
    QFETCH(int, sentAfterS);
    host->refusingSecondPart = QStringList{QStringLiteral("+4917022")};
    clock->advanceTo(sendAt);
    schedule->statusSMS();
    QVERIFY(host->kept.has_value());
    StatusSmsRetry kept = *host->kept;
    kept.due = sendAt.addSecs(dueInS).toUTC();

    // The restart: the old schedule and its timers are gone.
    delete schedule;
    schedule = nullptr;
    clock->pending.clear();
    host->refusingSecondPart.clear();
    clock->advanceTo(sendAt.addSecs(restartAfterS));
    schedule = new StatusSmsSchedule(*clock, *locks, *host, nullptr);
    schedule->resumeRetry(kept);
    if (sentAfterS > restartAfterS) {
        clock->advanceTo(sendAt.addSecs(sentAfterS - 1));
        QVERIFY(host->resent.isEmpty());
    }
    clock->advanceTo(sendAt.addSecs(3600));
    QCOMPARE(host->resent.size(), 1);
    QCOMPARE(host->resent.at(0).number, QStringLiteral("+4917022"));
    QCOMPARE(host->resent.at(0).parts, QStringList{FakeHost::parts(QString()).at(1)});
    QCOMPARE(host->resent.at(0).at, sendAt.addSecs(sentAfterS));
    QCOMPARE(host->sent.size(), 2);
    QVERIFY(!host->kept.has_value());
    QCOMPARE(schedule->retryCount(), 0);
}

// A retry kept from the day before that has not come due when the next daily SMS goes gives way
// to it: the old parts are not sent, and nothing is kept once the new SMS is out.
void TestStatusSmsSchedule::nextDailySmsTakesTheKeptRetrysPlace()
{
    StatusSmsRetry kept;
    kept.due = sendAt.addSecs(120).toUTC();
    kept.count = 288;
    kept.unsent = {{QStringLiteral("+4917022"), QStringList{QStringLiteral("yesterday's part")}}};
    host->kept = kept;
    clock->advanceTo(sendAt.addSecs(-60));
    schedule->resumeRetry(kept);
    clock->advanceTo(sendAt);
    schedule->statusSMS();
    QVERIFY(!host->kept.has_value());
    clock->advanceTo(sendAt.addSecs(3600));
    QVERIFY(host->resent.isEmpty());
    QCOMPARE(host->sent.size(), 2);
    QVERIFY(!host->kept.has_value());
}

QTEST_APPLESS_MAIN(TestStatusSmsSchedule)
#include "test_statussmsschedule.moc"
