// USSD requests over the simulated modem: every registration state and result code, the coding
// scheme retry, platform failures, the "|" tag rule, and hung requests that must end in time.
#include "connectivity/ussdrequest.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "platform/ussd/simulatedussd.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QElapsedTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// Answer to *100# both in the table init() writes and in the program's default table, so
// defaultTable() can check either with it. registration() also compares a row's expected text with
// it to tell whether the request got as far as the exchange.
const QString credit = QStringLiteral("Your credit is 12,50 EUR");
// Upper limit for requests that should end by themselves; the cases that do run into a time limit
// use 300 or 500 ms instead.
constexpr int quickTimeoutMs = 10000;

// A backend whose platform calls fail in the way chosen.
class FailingBackend : public ussd::UssdBackend
{
public:
    // The step at which the request fails. Accounts and SendThrowsOther throw standard exceptions,
    // Registration and Send throw PlatformError, so both kinds are met before the session is
    // created and after it.
    enum class Where
    {
        Accounts,
        Registration,
        Send,
        SendThrowsOther
    };
    explicit FailingBackend(Where where) : where(where) {}

    int availableNetworkAccountCount() override
    {
        if (where == Where::Accounts)
            throw std::runtime_error("not a platform error");
        // One account lets the request go on to the registration check, which the later kinds of
        // failure need in order to be reached.
        return 1;
    }
    int networkRegistrationState() override
    {
        // Thrown without a text of its own: the "Unspecified error" that platformFailures()
        // expects has to be found from the code alone.
        if (where == Where::Registration)
            throw ussd::PlatformError(ussd::ErrorUnspecified);
        return ussd::Home;
    }
    QString currentNetworkAccountId() override { return QStringLiteral("id"); }
    std::unique_ptr<ussd::UssdSession> createSessionFromNetworkAccountId(const QString &) override
    {
        // The session keeps its own copy of the chosen failure and so holds no reference to the
        // backend that made it.
        class Session : public ussd::UssdSession
        {
        public:
            explicit Session(Where where) : where(where) {}
            std::shared_ptr<ussd::UssdOperation>
            sendMessageAndGetReplyAsync(const ussd::UssdMessage &) override
            {
                // Only Send and SendThrowsOther get this far, as the other two have thrown before
                // a session exists. Send falls through to the platform error below.
                if (where == Where::SendThrowsOther)
                    throw std::bad_alloc();
                // The space and line end after the text are there to be trimmed: the result
                // expected is "USSD-Error - Radio is off", with nothing after it.
                throw ussd::PlatformError(ussd::ErrorNotReady, QStringLiteral("Radio is off \r\n"));
            }
            void close() override {}
            Where where;
        };
        return std::make_unique<Session>(where);
    }

private:
    Where where;
};

} // namespace

// Each case writes the modem's condition to the station's state, builds a backend on the same root
// and compares the text that comes back. The state and the answer table are the only link between
// test and simulated modem, and both outlive a case, which is why init() resets them.
class TestUssd : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot of this name before each test function and again before each data row,
    // so no row sees the state another one left.
    void init();
    void registration_data();
    void registration();
    void resultCodes_data();
    void resultCodes();
    void codingSchemeRetry_data();
    void codingSchemeRetry();
    void platformFailures_data();
    void platformFailures();
    void modemConditions_data();
    void modemConditions();
    void tagRule();
    void defaultTable();
    void hungRequestsEndInTime();

private:
    // Writes through a short-lived StationState. A backend that already exists sees the change at
    // its next request; tagRule() relies on this when it changes the registration between two
    // requests.
    void setState(const QString &key, const QVariant &value) { StationState(root).setValue(key, value); }
    void writeTable(const QString &text);
    // Set by init(); setState() and the backends the tests build depend on it.
    QString root;
};

void TestUssd::init()
{
    root = StationRoot::path();
    // mkpath() also succeeds when the folder is already there, so this holds for every row after
    // the first.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/modem")));
    // Every case starts from a modem with its defaults: present, at home, answering.
    QVERIFY(StationState(root).remove());
    // One line per code: the code, a tab, the answer. The doubled backslash puts the two
    // characters \n into the file, which come back as a line break: *102# is expected as "Menu:",
    // "1 Credit" and "2 Bundles" on three lines. *103# has an empty answer, while *999# is left
    // out so that resultCodes() has an unknown code.
    writeTable(QStringLiteral("*100#\tYour credit is 12,50 EUR\n"
                              "*101#\tBalance | bonus: 3 SMS\n"
                              "*102#\tMenu:\\n1 Credit\\n2 Bundles\n"
                              "*103#\t\n"
                              "*104#\tGuthaben 5 \u20AC [Tarif]\n"));
}

void TestUssd::writeTable(const QString &text)
{
    // The file is closed, and its text written out, when f goes out of scope, so the table is
    // complete before the caller sends a request.
    QFile f(StationRoot::ussdAnswerTableFile(root));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

void TestUssd::registration_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("expected");

    // The registration here is "home", which would do by itself: the missing account must stop the
    // request first.
    QTest::newRow("no modem") << false << "home"
                              << "USSD-Error - No network account ID found";
    QTest::newRow("none") << true << "none"
                          << "USSD-Error - Network Registration None";
    QTest::newRow("deregistered") << true << "deregistered"
                                  << "USSD-Error - Deregistered from Network";
    QTest::newRow("searching") << true << "searching"
                               << "USSD-Error - Searching Network";
    QTest::newRow("home") << true << "home" << credit;
    QTest::newRow("roaming") << true << "roaming" << credit;
    QTest::newRow("partner") << true << "partner" << credit;
    QTest::newRow("denied") << true << "denied"
                            << "USSD-Error - Network Registration Denied";
    // Neither a number nor an unknown word may pass as a registered state; both end in the general
    // registration error.
    QTest::newRow("unknown value") << true << "7"
                                   << "USSD-Error - Network Registration Error";
    QTest::newRow("unknown text") << true << "lost"
                                  << "USSD-Error - Network Registration Error";
}

void TestUssd::registration()
{
    QFETCH(bool, present);
    QFETCH(QString, registration);
    QFETCH(QString, expected);
    setState(QStringLiteral("modem/present"), present);
    setState(QStringLiteral("modem/registration"), registration);

    SimulatedUssdBackend backend(root);
    QCOMPARE(ussdrequest::send(QStringLiteral("*100#"), backend, quickTimeoutMs), expected);
    QCOMPARE(ussdrequest::sendForStatus(QStringLiteral("*100#"), QStringLiteral("+4917012345"), backend,
                                        quickTimeoutMs),
             expected + QStringLiteral("|+4917012345"));
    // A request that stops before the exchange opens no session.
    const int sessions = expected == credit ? 2 : 0;
    // The counters add up over the backend's life, and two requests were sent above. For "home"
    // that makes 2 sessions and 2 messages, for "searching" 0 and 0.
    QCOMPARE(backend.counters().sessionsCreated.load(), sessions);
    QCOMPARE(backend.counters().messagesSent.load(), sessions);
}

void TestUssd::resultCodes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // How many sessions one request closes itself: 1 for a menu, which would otherwise wait for a
    // choice, and 0 where the exchange has ended without one.
    QTest::addColumn<int>("closedPerRequest");

    const QString noResponse = QStringLiteral("USSD-Error - No response message");
    QTest::newRow("answer") << "answer"
                            << "*100#" << credit << 0;
    // The mode is a normal answer, so the missing table entry alone leads to the "No response
    // message" text.
    QTest::newRow("code not in table") << "answer"
                                       << "*999#" << noResponse << 0;
    QTest::newRow("NoActionRequired") << "NoActionRequired"
                                      << "*100#" << credit << 0;
    // A menu: its text comes back and the session is closed, never continued.
    QTest::newRow("ActionRequired") << "ActionRequired"
                                    << "*102#"
                                    << "Menu:\n1 Credit\n2 Bundles" << 1;
    // The reply carries text, but the code says there is no answer.
    QTest::newRow("Terminated") << "Terminated"
                                << "*100#" << noResponse << 0;
    QTest::newRow("OtherLocalClient") << "OtherLocalClient"
                                      << "*100#" << noResponse << 0;
    QTest::newRow("OperationNotSupported") << "OperationNotSupported"
                                           << "*100#" << noResponse << 0;
    QTest::newRow("NetworkTimeout") << "NetworkTimeout"
                                    << "*100#" << noResponse << 0;
}

void TestUssd::resultCodes()
{
    QFETCH(QString, mode);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QFETCH(int, closedPerRequest);
    setState(QStringLiteral("ussd/mode"), mode);

    SimulatedUssdBackend backend(root);
    QCOMPARE(ussdrequest::send(code, backend, quickTimeoutMs), expected);
    QCOMPARE(backend.counters().sessionsClosed.load(), closedPerRequest);
    // The second request uses the same backend, so the count of closed sessions doubles: for the
    // menu it is 1 after send() and 2 after this call. The tag's "@" and "&" must come back
    // unchanged.
    QCOMPARE(ussdrequest::sendForStatus(code, QStringLiteral("a@b.org&Daily"), backend, quickTimeoutMs),
             expected + QStringLiteral("|a@b.org&Daily"));
    QCOMPARE(backend.counters().sessionsClosed.load(), 2 * closedPerRequest);
}

void TestUssd::codingSchemeRetry_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");

    // 8-bit data gives no text; read again as GSM 7-bit it does.
    QTest::newRow("8-bit data") << "answer" << 0x44 << "*100#" << credit;
    // A second value for 8-bit data, so the retry cannot depend on 0x44 alone, and a menu, so it
    // must work on that path as well.
    QTest::newRow("8-bit data, menu") << "ActionRequired" << 0xF4 << "*102#"
                                      << "Menu:\n1 Credit\n2 Bundles";
    QTest::newRow("UCS2") << "answer" << 0x48 << "*104#" << QStringLiteral("Guthaben 5 \u20AC [Tarif]");
    // The euro sign and the square brackets are outside the basic GSM 7-bit alphabet and take an
    // escape before a second code. A decoder that knows only the basic table would spoil this
    // text.
    QTest::newRow("GSM extension characters")
        << "answer" << 15 << "*104#" << QStringLiteral("Guthaben 5 \u20AC [Tarif]");
    // The answer itself is empty, so reading it again gives no text either. The request must then
    // end in an error text and not in an empty string.
    QTest::newRow("empty under every scheme") << "answer" << 0x44 << "*103#"
                                              << "USSD-Error - Unsupported data coding scheme";
    // The session of an empty menu has to be closed too: the count after both requests is 2, as
    // for a menu with text.
    QTest::newRow("empty menu") << "ActionRequired" << 15 << "*103#"
                                << "USSD-Error - Unsupported data coding scheme";
}

void TestUssd::codingSchemeRetry()
{
    QFETCH(QString, mode);
    QFETCH(int, scheme);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    setState(QStringLiteral("ussd/mode"), mode);
    setState(QStringLiteral("ussd/dcs"), scheme);

    SimulatedUssdBackend backend(root);
    QCOMPARE(ussdrequest::send(code, backend, quickTimeoutMs), expected);
    QCOMPARE(ussdrequest::sendForStatus(code, QStringLiteral("t"), backend, quickTimeoutMs),
             expected + QStringLiteral("|t"));
    // A menu's session is closed once per request, whichever way its text was read.
    QCOMPARE(backend.counters().sessionsClosed.load(), mode == QLatin1String("ActionRequired") ? 2 : 0);
}

void TestUssd::platformFailures_data()
{
    // "recorded" goes to ussd/error. When it is empty the system's text for the failure is
    // expected, otherwise the recorded text without the white space at its end.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("expected");

    QTest::newRow("failed send, system text") << "fail"
                                              << ""
                                              << "USSD-Error - The device is not ready.";
    QTest::newRow("failed send, recorded text") << "fail"
                                                << "SIM busy  \n"
                                                << "USSD-Error - SIM busy";
    QTest::newRow("cancelled send") << "cancel"
                                    << ""
                                    << "USSD-Error - The operation was canceled by the user.";
}

void TestUssd::platformFailures()
{
    QFETCH(QString, mode);
    QFETCH(QString, recorded);
    QFETCH(QString, expected);
    setState(QStringLiteral("ussd/mode"), mode);
    setState(QStringLiteral("ussd/error"), recorded);

    SimulatedUssdBackend backend(root);
    QCOMPARE(ussdrequest::send(QStringLiteral("*100#"), backend, quickTimeoutMs), expected);
    QCOMPARE(
        ussdrequest::sendForStatus(QStringLiteral("*100#"), QStringLiteral("x"), backend, quickTimeoutMs),
        expected + QStringLiteral("|x"));

    // Failures of any kind, at any step, come back as texts; nothing is thrown.
    const QList<QPair<FailingBackend::Where, QString>> others = {
        {FailingBackend::Where::Accounts, QStringLiteral("USSD-Error - Unknown Error")},
        {FailingBackend::Where::Registration, QStringLiteral("USSD-Error - Unspecified error")},
        {FailingBackend::Where::Send, QStringLiteral("USSD-Error - Radio is off")},
        {FailingBackend::Where::SendThrowsOther, QStringLiteral("USSD-Error - Unknown Error")},
    };
    for (const auto &other : others) {
        // A new backend for each kind of failure, used for both entry points: the second must
        // return the same text with "|" after it, even though the tag is empty.
        FailingBackend failing(other.first);
        QCOMPARE(ussdrequest::send(QStringLiteral("*100#"), failing, quickTimeoutMs), other.second);
        QCOMPARE(ussdrequest::sendForStatus(QStringLiteral("*100#"), QString(), failing, quickTimeoutMs),
                 other.second + QLatin1Char('|'));
    }
}

void TestUssd::modemConditions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // Without power or without a SIM the modem offers no account, so both give the same text as a
    // modem that is not present.
    QTest::newRow("no power") << "outputs/modemPower" << "off" << "USSD-Error - No network account ID found";
    QTest::newRow("no SIM") << "modem/sim" << "absent" << "USSD-Error - No network account ID found";
    QTest::newRow("radio off") << "modem/radio" << "off" << "USSD-Error - Deregistered from Network";
    // A SIM that waits for its PIN never gets onto a network; one without an account is refused.
    QTest::newRow("SIM locked") << "modem/sim" << "locked" << "USSD-Error - Network Registration None";
    QTest::newRow("account not active") << "modem/account" << "inactive" << "USSD-Error - Network Registration Denied";
    // Here the modem itself hangs, through modem/hang; hungRequestsEndInTime() sets ussd/mode
    // instead, for a network that does not answer.
    QTest::newRow("hung") << "modem/hang" << "true" << ussdrequest::timedOutText;
}

// The network cannot answer through a modem that cannot reach it.
void TestUssd::modemConditions()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    setState(key, value);

    SimulatedUssdBackend backend(root);
    // The limit is short because the hung row waits for all of it; the other rows stop at the
    // account or registration check.
    QCOMPARE(ussdrequest::send(QStringLiteral("*100#"), backend, 300), expected);
}

void TestUssd::tagRule()
{
    // One backend serves the whole test, although the registration changes twice below: the state
    // has to be read anew for each request.
    SimulatedUssdBackend backend(root);
    // An empty tag still leaves the "|".
    QCOMPARE(ussdrequest::sendForStatus(QStringLiteral("*100#"), QString(), backend, quickTimeoutMs),
             credit + QLatin1Char('|'));
    setState(QStringLiteral("modem/registration"), QStringLiteral("searching"));
    QCOMPARE(ussdrequest::sendForStatus(QStringLiteral("*100#"), QString(), backend, quickTimeoutMs),
             QStringLiteral("USSD-Error - Searching Network|"));
    setState(QStringLiteral("modem/registration"), QStringLiteral("home"));

    // A "|" in the network's reply is kept; the callers cut at the last one.
    const QString reply = QStringLiteral("Balance | bonus: 3 SMS");
    QCOMPARE(ussdrequest::send(QStringLiteral("*101#"), backend, quickTimeoutMs), reply);
    const QString result = ussdrequest::sendForStatus(
        QStringLiteral("*101#"), QStringLiteral("+49170;+49171"), backend, quickTimeoutMs);
    QCOMPARE(result, reply + QStringLiteral("|+49170;+49171"));
    // One bar comes from the reply and one was added before the tag. In "Balance | bonus: 3
    // SMS|+49170;+49171" they stand at 8 and 22; a cut at 8 would leave "Balance " as the reply,
    // the cut at 22 gives back both parts whole. This works only while the tag itself has no "|".
    QCOMPARE(result.count(QLatin1Char('|')), 2);
    const int bar = result.lastIndexOf(QLatin1Char('|'));
    QCOMPARE(result.left(bar), reply);
    QCOMPARE(result.mid(bar + 1), QStringLiteral("+49170;+49171"));
}

void TestUssd::defaultTable()
{
    // A new station gets the default answers; without the file the same ones apply.
    QVERIFY(QFile::remove(StationRoot::ussdAnswerTableFile()));
    // init() has written a table, so it is removed first: prepare() is to write the defaults only
    // where none exists.
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    QFile table(StationRoot::ussdAnswerTableFile());
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QHash<QString, QString> written =
        SimulatedUssdBackend::parseAnswerTable(QString::fromUtf8(table.readAll()));
    QCOMPARE(written.value(QStringLiteral("*100#")), credit);
    // Compared as parsed hashes, so the order of the lines does not matter, only the codes and
    // their answers.
    QCOMPARE(written, SimulatedUssdBackend::parseAnswerTable(StationRoot::defaultUssdAnswers()));
    // An existing table is kept.
    writeTable(QStringLiteral("*100#\tOwn answer\n"));
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    // Shows that the entry point without a backend reads the station's own table: a built-in
    // answer would be the credit text.
    QCOMPARE(sendUssdRequest(QStringLiteral("*100#")), QStringLiteral("Own answer"));

    // With the file gone again and no prepare() after it, the answers below can only come from the
    // built-in defaults.
    QVERIFY(QFile::remove(StationRoot::ussdAnswerTableFile()));
    // The program's own entry points: the simulated modem of the station root.
    QCOMPARE(sendUssdRequest(QStringLiteral("*100#")), credit);
    QCOMPARE(sendUssdRequestForStatus(QStringLiteral("*100#"), QStringLiteral("tag")),
             credit + QStringLiteral("|tag"));
}

void TestUssd::hungRequestsEndInTime()
{
    // sendUssdRequest() and sendUssdRequestForStatus() take no time limit as an argument, so the
    // environment sets it for them.
    qputenv("VESPERA_USSD_TIMEOUT_MS", "500");
    setState(QStringLiteral("ussd/mode"), QStringLiteral("hang"));

    // The GUI thread's loop keeps turning while the pool waits for a network that never answers.
    int pending = 0;
    int ticksWhilePending = 0;
    QTimer tick;
    // Counts only ticks that fall while requests are open. Were this thread blocked by the waits,
    // the timer could not fire and the count would stay at 0.
    connect(&tick, &QTimer::timeout, [&] {
        if (pending > 0)
            ++ticksWhilePending;
    });
    tick.start(20);

    QStringList results;
    // A watcher must live until its future has finished, and it cannot be copied, hence the
    // pointers. Declared after results and pending, the watchers are destroyed before the
    // variables their handlers write to.
    std::vector<std::unique_ptr<QFutureWatcher<QString>>> watchers;
    for (int i = 0; i < 20; ++i) {
        auto watcher = std::make_unique<QFutureWatcher<QString>>();
        QFutureWatcher<QString> *w = watcher.get();
        // Connected before setFuture(), so that a request that ends at once is not missed. The
        // signal comes through this thread's event loop, not from a pool thread, so results and
        // pending need no lock.
        connect(w, &QFutureWatcher<QString>::finished, [&results, &pending, w] {
            results << w->result();
            --pending;
        });
        ++pending;
        w->setFuture(QtConcurrent::run(ussdRequestPool(), sendUssdRequestForStatus, QStringLiteral("*100#"),
                                       QString::number(i)));
        watchers.push_back(std::move(watcher));
    }
    // Other work on the global pool goes on meanwhile: the waits hold none of its threads.
    QVERIFY(ussdRequestPool() != QThreadPool::globalInstance());
    QVERIFY(ussdRequestPool()->maxThreadCount() <= 4);
    // The job itself reads the clock, so the value is how long it waited for its start. Held up
    // behind the hung requests, it would come near or over the limit of 2000 ms.
    QElapsedTimer other;
    other.start();
    QFuture<qint64> globalWork = QtConcurrent::run(QThreadPool::globalInstance(), [&other] { return other.elapsed(); });
    globalWork.waitForFinished();
    QVERIFY2(globalWork.result() < 2000, qPrintable(QString::number(globalWork.result())));
    QVERIFY(pending > 0);
    // Twenty requests of 500 ms each, four at a time: 2.5 s; generous for a loaded host.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 20, 60000);
    // Requests may finish in any order, so only the text before the tag is checked, not which
    // number comes at which place.
    for (const QString &r : qAsConst(results))
        QVERIFY2(r.startsWith(ussdrequest::timedOutText + QLatin1Char('|')), qPrintable(r));
    // A low bar on purpose: at one tick every 20 ms, about 2.5 s would allow some 125, and 3
    // already prove that the loop turned.
    QVERIFY2(ticksWhilePending >= 3, qPrintable(QString::number(ticksWhilePending)));

    // The pool is free again and a request that gets its answer comes back with it.
    setState(QStringLiteral("ussd/mode"), QStringLiteral("answer"));
    QFutureWatcher<QString> after;
    // The spy is in place before the future is set, so the one finished signal cannot pass
    // uncounted.
    QSignalSpy finished(&after, &QFutureWatcher<QString>::finished);
    after.setFuture(QtConcurrent::run(ussdRequestPool(), sendUssdRequest, QStringLiteral("*100#")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(after.result(), credit);
    qunsetenv("VESPERA_USSD_TIMEOUT_MS");
}

// Gives the test a QCoreApplication: the event loop that the timer and the watchers need, without
// a display.
QTEST_GUILESS_MAIN(TestUssd)
#include "test_ussd.moc"
