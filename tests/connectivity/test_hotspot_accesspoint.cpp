// The access point through the simulated station's Wi-Fi Direct classes: started, aborted with
// the radio off, stopped, peers connecting, failures of the start's steps and of the event
// handlers, the auto-reset event, and the WLAN service's notifications.
#include "connectivity/slothandler.h"
#include "connectivity/wlanexecuter.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "platform/wifidirect/autoresetevent.h"
#include "platform/wifidirect/simulatedwifi.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Interval in ms handed to the simulated Wi-Fi runtime and WLAN client. The tests that prove
// silence wait ten of these, 10 * 20 = 200 ms, so a late or repeated report has several looks at
// the station in which to show up.
constexpr int pollMs = 20;
// Upper bound for the waits, not a delay: the QTRY macros run the event loop and go on as soon as
// the condition holds.
constexpr int answerMs = 5000;

// Takes the first argument of each recorded emission, in emission order. The spy must watch a
// signal that has an argument, because at(0) is read unchecked; here that is showMessage.
QStringList messages(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toString();
    return list;
}

// Every debug, info and warning line of the program, to prove what never appears in it.
QStringList capturedLines;
// Guards capturedLines, since Qt calls the message handler on whichever thread logs.
std::mutex capturedMutex;
// Stands in for the handler installed before it and passes nothing on, so lines logged meanwhile
// are found only in capturedLines.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> lock(capturedMutex);
    capturedLines << text;
}

} // namespace

// Drives a WlanExecuter against a station file. A test writes keys there, the simulation picks
// them up at its polls, and the executer reports through the bridge, whose signals the spies
// count. Qt Test runs init and cleanup around every test function and every data row, so each
// starts with a new station and zero counts. Results come after the call that caused them, which
// is why most checks first wait with the event loop running.
class TestHotspotAccessPoint : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startedReportsSsidAndListens();
    void startWithoutSsidKeepsPlatformValues();
    void radioOffAborts();
    void startAbortsWhereTheStationFileCannotShowIt();
    void stopReportsStopped();
    void peerConnectsAndStaysReferenced();
    void peerOpeningNotCompleted_data();
    void peerOpeningNotCompleted();
    void handlerFailureReportsStopped_data();
    void handlerFailureReportsStopped();
    void startStepFailures_data();
    void startStepFailures();
    void stopBeforeStartWaitsWithoutBlocking();
    void pendingEventEndsNextWait();
    void passphraseNeverLogged();
    void autoResetEventLetsOneWaitPass();
    void wlanNotifications();
    void wlanServiceStopped();

private:
    // Writes through a short-lived StationState on the same root path the simulation was given, so
    // a change made here reaches a running access point without touching it directly.
    void setStation(const QString &key, const QVariant &value) { StationState(StationRoot::path()).setValue(key, value); }
    std::unique_ptr<WlanExecuter> makeExecuter();
    // Asks for the hotspot "Vigil"; true when the request was taken.
    static bool startAsVigil(WlanExecuter &ap);

    // Lives from init to cleanup. Executers are given this raw pointer, so they must be gone
    // before cleanup deletes it; as locals of the test functions they are.
    SlotHandler *bridge = nullptr;
    // Counts run on from init unless a test clears a spy, so a second event of one kind is awaited
    // as count 2.
    std::unique_ptr<QSignalSpy> shown, started, stopped, aborted;
};

void TestHotspotAccessPoint::init()
{
    // Comes first so that no wifi/fail, radio or peer value of the previous test steers this one.
    QVERIFY(StationState(StationRoot::path()).remove());
    bridge = new SlotHandler(this);
    shown = std::make_unique<QSignalSpy>(bridge, &SlotHandler::showMessage);
    started = std::make_unique<QSignalSpy>(bridge, &SlotHandler::signalWlanStarted);
    stopped = std::make_unique<QSignalSpy>(bridge, &SlotHandler::signalWlanStopped);
    aborted = std::make_unique<QSignalSpy>(bridge, &SlotHandler::signalWlanAdvertisementAborted);
}

// The spies go before the bridge they watch.
void TestHotspotAccessPoint::cleanup()
{
    shown.reset();
    started.reset();
    stopped.reset();
    aborted.reset();
    // Drops the queued emissions of the access point still on their way.
    delete bridge;
    bridge = nullptr;
}

std::unique_ptr<WlanExecuter> TestHotspotAccessPoint::makeExecuter()
{
    // The runtime reads the station file under the same root that setStation writes to. A test
    // that needs a condition in place from the beginning sets it before calling this.
    return std::make_unique<WlanExecuter>(bridge, wifisim::createRuntime(StationRoot::path(), pollMs));
}

// SSID and passphrase have to be set before start. True means only that the request was accepted:
// with the radio off it is true as well, and the abort follows as a signal.
bool TestHotspotAccessPoint::startAsVigil(WlanExecuter &ap)
{
    ap.setSsid(L"Vigil");
    ap.setPassphrase(L"40718263");
    return ap.start();
}

void TestHotspotAccessPoint::startedReportsSsidAndListens()
{
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    // Checked without a wait of its own, so the message has to be there once the started signal
    // has been counted.
    QVERIFY(messages(*shown).contains(QStringLiteral("WIFI-Hotspot started - Peers can connect to \"Vigil\"")));
    QVERIFY(ap->controller().hasConnectionListener());
    QCOMPARE(StationState(StationRoot::path()).value(QStringLiteral("wifi/hostedNetwork")).toString(),
             QStringLiteral("up"));
    QCOMPARE(StationState(StationRoot::path()).value(QStringLiteral("wifi/ssid")).toString(), QStringLiteral("Vigil"));
    // Counts cannot be negative, so a sum of 0 proves that neither signal came.
    QCOMPARE(stopped->count() + aborted->count(), 0);
}

// With no SSID or passphrase set, the values the platform made up must stay in force. They are
// read back from the controller, and the message must name that same SSID. Eight characters is the
// shortest passphrase WPA2 accepts.
void TestHotspotAccessPoint::startWithoutSsidKeepsPlatformValues()
{
    auto ap = makeExecuter();
    QVERIFY(ap->start());
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    const QString ssid = QString::fromStdWString(ap->controller().ssid());
    QVERIFY2(ssid.startsWith(QStringLiteral("DIRECT-")), qPrintable(ssid));
    QVERIFY(ap->controller().passphrase().size() >= 8);
    QVERIFY(messages(*shown).contains(QStringLiteral("WIFI-Hotspot started - Peers can connect to \"%1\"").arg(ssid)));
}

void TestHotspotAccessPoint::radioOffAborts()
{
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    auto ap = makeExecuter();
    ap->setSsid(L"Vigil");
    ap->setPassphrase(L"40718263");
    // The start is accepted although the radio is off; the failure arrives only as the aborted
    // signal.
    QVERIFY(ap->start());
    QTRY_COMPARE_WITH_TIMEOUT(aborted->count(), 1, answerMs);
    QVERIFY(messages(*shown).contains(
        QStringLiteral("Hotspot Error - Advertisement aborted, Wi-Fi radio is turned off")));
    QCOMPARE(started->count(), 0);

    // A running advertisement aborts when the radio goes off.
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("on"));
    QVERIFY(ap->start());
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    // The spy was not cleared: the abort of the first start is number 1, the one of the running
    // advertisement number 2.
    QTRY_COMPARE_WITH_TIMEOUT(aborted->count(), 2, answerMs);
    QCOMPARE(StationState(StationRoot::path()).value(QStringLiteral("wifi/hostedNetwork")).toString(),
             QStringLiteral("down"));
}

// The station file held empty by an edit that does not land: an advertisement it cannot show as
// up does not start.
void TestHotspotAccessPoint::startAbortsWhereTheStationFileCannotShowIt()
{
    auto ap = makeExecuter();
    // One handle stays open for the whole test, so the file can be emptied and later refilled in
    // place.
    QFile file(StationState(StationRoot::path()).filePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray content = file.readAll();
    // ReadWrite would create a missing file, so this also proves there was real content to put
    // back. The down entry matters because the check after the refill expects to read it again.
    QVERIFY(content.contains("hostedNetwork=down"));
    QVERIFY(file.resize(0));
    // Has to be registered before the start that provokes the warning. Qt Test also fails the test
    // if the announced message never arrives, so the refused write itself is proved.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write wifi/ssid=Vigil to ")));
    QVERIFY(startAsVigil(*ap));
    // The abort may come only after the simulation has waited for the edit to land, so that time
    // is added to the usual bound.
    QTRY_COMPARE_WITH_TIMEOUT(aborted->count(), 1, answerMs + StationState::EditLandingWaitMs);
    QCOMPARE(started->count(), 0);
    // The edit lands: the advertisement is down there, as it is.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(content), content.size());
    // Without the flush the bytes could still sit in QFile's buffer, and the next StationState
    // would find the file empty.
    QVERIFY(file.flush());
    QCOMPARE(StationState(StationRoot::path()).value(QStringLiteral("wifi/hostedNetwork")).toString(),
             QStringLiteral("down"));
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
}

void TestHotspotAccessPoint::stopReportsStopped()
{
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    // Drops the start's messages.
    shown->clear();
    // The bridge's two emissions in the order the main window sees them.
    QStringList order;
    // Both connections fill one list, which shows the order across the two signals; separate spies
    // could only show that each came. Comparing the whole list also rejects an extra or repeated
    // emission.
    connect(bridge, &SlotHandler::signalWlanStopped, bridge, [&order] { order << QStringLiteral("stopped"); });
    connect(bridge, &SlotHandler::showMessage, bridge, [&order](const QString &t) { order << t; });
    ap->stop();
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{QStringLiteral("stopped"), QStringLiteral("WIFI-Hotspot stopped")}),
                              answerMs);
    QCOMPARE(stopped->count(), 1);
    QCOMPARE(aborted->count(), 0);
}

void TestHotspotAccessPoint::peerConnectsAndStaysReferenced()
{
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    setStation(QStringLiteral("wifi/peers"), QStringList{QStringLiteral("192.168.137.23"), QStringLiteral("laptop")});
    // Each peer has its own wait, so the test does not depend on which of the two connects first.
    QTRY_VERIFY_WITH_TIMEOUT(messages(*shown).contains(QStringLiteral("WIFI-Peer connected: laptop")), answerMs);
    QTRY_VERIFY_WITH_TIMEOUT(messages(*shown).contains(QStringLiteral("WIFI-Peer connected: 192.168.137.23")),
                             answerMs);
    QCOMPARE(ap->controller().connectedDeviceCount(), 2);
    // A peer connects once, not at every look at the station.
    QTest::qWait(10 * pollMs);
    // Still two after ten more polls: a peer that stays listed is not reported again.
    QCOMPARE(messages(*shown).filter(QStringLiteral("WIFI-Peer connected")).size(), 2);

    // The next start releases the devices of the last one.
    setStation(QStringLiteral("wifi/peers"), QStringList());
    // The peer list was emptied before this stop, so the following start finds nobody to connect
    // and the device count can show the release alone.
    ap->stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped->count(), 1, answerMs);
    QVERIFY(ap->start());
    // No wait after the start: the old devices must be gone by the time it returns.
    QCOMPARE(ap->controller().connectedDeviceCount(), 0);
}

// Each row pairs a way for the opening to end with the status text the user must see. "started" is
// a row too, because an opening that has not completed counts as no connection.
void TestHotspotAccessPoint::peerOpeningNotCompleted_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::newRow("canceled") << "canceled" << "Device connected, status=Canceled";
    QTest::newRow("error") << "error" << "Device connected, status=Error";
    QTest::newRow("started") << "started" << "Device connected, status=Started";
}

void TestHotspotAccessPoint::peerOpeningNotCompleted()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    setStation(QStringLiteral("wifi/peerOpen"), how);
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    // Leaves only what the peer causes, so count 1 and entry 0 below are the status text and not
    // the start's message.
    shown->clear();
    setStation(QStringLiteral("wifi/peers"), QStringLiteral("phone"));
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, answerMs);
    QCOMPARE(shown->at(0).at(0).toString(), text);
    QCOMPARE(ap->controller().connectedDeviceCount(), 0);
    // A peer that fails to open must not make the hotspot look stopped.
    QCOMPARE(stopped->count(), 0);
}

// Each row names a step in the handling of a connecting peer that the simulation is to fail.
void TestHotspotAccessPoint::handlerFailureReportsStopped_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("endpoint pairs") << "endpointPairs";
    QTest::newRow("first pair") << "firstPair";
    QTest::newRow("device statics") << "deviceStatics";
    QTest::newRow("device id") << "deviceId";
    QTest::newRow("display name") << "displayName";
}

void TestHotspotAccessPoint::handlerFailureReportsStopped()
{
    QFETCH(QString, step);
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    // Set only once the hotspot has started and before the peer appears, so the failure hits the
    // handler of the connection and not the start.
    setStation(QStringLiteral("wifi/fail"), step);
    setStation(QStringLiteral("wifi/peers"), QStringLiteral("phone"));
    // Shown as stopped, not as an error, although the advertisement still runs.
    QTRY_COMPARE_WITH_TIMEOUT(stopped->count(), 1, answerMs);
    QCOMPARE(aborted->count(), 0);
    QVERIFY(messages(*shown).filter(QStringLiteral("WIFI-Peer connected")).isEmpty());
    QCOMPARE(StationState(StationRoot::path()).value(QStringLiteral("wifi/hostedNetwork")).toString(),
             QStringLiteral("up"));
}

// Each row is a station key, its value and the exact error expected. The last row fails without
// wifi/fail: a removed adapter ends in the same text as a refused start.
void TestHotspotAccessPoint::startStepFailures_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("activation") << "wifi/fail" << "activatePublisher"
                                << "ActivateInstance for WiFiDirectAdvertisementPublisher failed";
    QTest::newRow("advertisement") << "wifi/fail" << "advertisement"
                                   << "Get advertisement for WiFiDirectAdvertisementPublisher failed";
    QTest::newRow("group owner") << "wifi/fail" << "autonomousGroupOwner"
                                 << "Set is autonomous group owner for WiFiDirectAdvertisement failed";
    QTest::newRow("legacy settings") << "wifi/fail" << "legacySettings"
                                     << "Get legacy settings for WiFiDirectAdvertisement failed";
    QTest::newRow("legacy enabled") << "wifi/fail" << "legacyEnabled"
                                    << "Set is enabled for WiFiDirectLegacySettings failed";
    QTest::newRow("ssid string") << "wifi/fail" << "createString"
                                 << "Failed to create HSTRING representation for SSID";
    QTest::newRow("set ssid") << "wifi/fail" << "setSsid" << "Set SSID for WiFiDirectLegacySettings failed";
    QTest::newRow("credential") << "wifi/fail" << "passphrase" << "Get Passphrase for WiFiDirectLegacySettings failed";
    QTest::newRow("set passphrase") << "wifi/fail" << "setPassword"
                                    << "Set Passphrase for WiFiDirectLegacySettings failed";
    QTest::newRow("start") << "wifi/fail" << "start" << "Start WiFiDirectAdvertisementPublisher failed";
    QTest::newRow("no adapter") << "wifi/adapter" << "removed" << "Start WiFiDirectAdvertisementPublisher failed";
}

void TestHotspotAccessPoint::startStepFailures()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);
    setStation(key, value);
    auto ap = makeExecuter();
    ap->setSsid(L"Vigil");
    ap->setPassphrase(L"40718263");
    QElapsedTimer clock;
    clock.start();
    // These failures are known at once: start returns false and the reason is in lastStartError,
    // unlike the radio being off, which is accepted first and aborted later.
    QVERIFY(!ap->start());
    QCOMPARE(ap->lastStartError(), message);
    // A refused start skips the wait.
    QVERIFY(clock.elapsed() < WlanExecuter::waitMs);
    QTest::qWait(10 * pollMs);
    // One sum covers all four spies. After 200 ms with the event loop running, a refused start
    // must have emitted nothing, so the caller alone tells the user.
    QCOMPARE(started->count() + stopped->count() + aborted->count() + shown->count(), 0);
}

void TestHotspotAccessPoint::stopBeforeStartWaitsWithoutBlocking()
{
    auto ap = makeExecuter();
    bool timerRan = false;
    // Can fire only if stop() keeps the event loop running while it waits, because nothing else
    // here processes events.
    QTimer::singleShot(50, this, [&timerRan] { timerRan = true; });
    QElapsedTimer clock;
    clock.start();
    ap->stop(); // nothing to stop: nobody answers, the wait runs out
    // The 50 ms are tolerance for a wait that ends slightly early.
    QVERIFY(clock.elapsed() >= WlanExecuter::waitMs - 50);
    QVERIFY2(timerRan, "the event loop did not run during the wait");
    QCOMPARE(stopped->count() + shown->count(), 0);
}

void TestHotspotAccessPoint::pendingEventEndsNextWait()
{
    auto ap = makeExecuter();
    QVERIFY(startAsVigil(*ap));
    QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
    // Aborted while nobody waits: the event stays set for the next wait.
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    // This wait only runs the event loop and does not take the executer's event, which therefore
    // is still set when stop() is called.
    QTRY_COMPARE_WITH_TIMEOUT(aborted->count(), 1, answerMs);
    QElapsedTimer clock;
    clock.start();
    ap->stop();
    const qint64 pending = clock.elapsed();
    // Consumed: the stop after it waits again, which the first did not.
    clock.restart();
    ap->stop();
    const qint64 waited = clock.elapsed();
    QVERIFY(waited >= WlanExecuter::waitMs - 50);
    // Compares the two stops with each other instead of a fixed limit, which a slow machine could
    // miss. If the second took 1000 ms, the first must have stayed under 500 ms.
    QVERIFY2(pending * 2 < waited, qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(pending).arg(waited)));
}

void TestHotspotAccessPoint::passphraseNeverLogged()
{
    capturedLines.clear();
    // Turns on all levels of the program's own categories, so debug lines are searched as well.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    {
        // The inner block destroys the access point while the capture is still installed, so lines
        // logged on its way down are searched too.
        auto ap = makeExecuter();
        ap->setSsid(L"Vigil");
        ap->setPassphrase(L"s3cret-Pass");
        QVERIFY(ap->start());
        QTRY_COMPARE_WITH_TIMEOUT(started->count(), 1, answerMs);
        setStation(QStringLiteral("wifi/peers"), QStringLiteral("phone"));
        QTRY_VERIFY_WITH_TIMEOUT(messages(*shown).contains(QStringLiteral("WIFI-Peer connected: phone")), answerMs);
        ap->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stopped->count(), 1, answerMs);
    }
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> lock(capturedMutex);
    // This line and the peer's below are the counterproof: they show the capture worked, without
    // which finding no passphrase would prove nothing.
    QVERIFY2(capturedLines.filter(QStringLiteral("Soft AP started!")).size() == 1, qPrintable(capturedLines.join('\n')));
    QVERIFY(capturedLines.filter(QStringLiteral("WiFiDirect#phone")).size() == 1);
    QVERIFY(capturedLines.filter(QStringLiteral("s3cret-Pass")).isEmpty());
    QVERIFY(messages(*shown).filter(QStringLiteral("s3cret-Pass")).isEmpty());
    QFile station(StationRoot::path() + QStringLiteral("/station.ini"));
    QVERIFY(station.open(QIODevice::ReadOnly));
    // The simulation keeps its state in this file, so the passphrase must not appear there in
    // plain text either.
    QVERIFY(!station.readAll().contains("s3cret-Pass"));
}

// The event starts unset, and a successful wait takes the signal with it. Two sets in a row let
// wait(0) pass once, and the next wait runs out after 20 ms. The thread then shows that a set also
// wakes a wait already under way.
void TestHotspotAccessPoint::autoResetEventLetsOneWaitPass()
{
    AutoResetEvent event;
    QVERIFY(!event.tryTake());
    event.set();
    event.set(); // sets without a waiter count once
    QVERIFY(event.wait(0));
    QVERIFY(!event.wait(20));
    std::thread setter([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event.set();
    });
    QVERIFY(event.wait(5000));
    // Needed before the function ends: the thread uses the local event, and destroying a
    // std::thread that is still joinable terminates the program.
    setter.join();
}

namespace {

// Plain copies of what a callback delivered, so the test never reads the callback's own data
// later.
struct Notification
{
    quint32 source;
    quint32 code;
    // Stays 0 for notifications other than a radio state change.
    quint32 software;
};
std::mutex notificationMutex;
QVector<Notification> notifications;
// Atomic because the callback sets it on its own thread while the test reads it.
std::atomic<bool> wrongThread{false};
Qt::HANDLE testThread = nullptr;

// Runs on a thread of the WLAN client. It makes no QVERIFY checks but records what it sees for the
// test to judge.
void recordNotification(const wlan::NotificationData *data, void *context)
{
    if (QThread::currentThreadId() == testThread)
        wrongThread = true;
    Q_UNUSED(context)
    quint32 software = 0;
    // The payload is cast only when source, code and size all fit; other notifications need not
    // carry a PhyRadioState.
    if (data->code == wlan::msmRadioStateChange && data->source == wlan::sourceMsm && data->dataSize >= sizeof(wlan::PhyRadioState))
        software = static_cast<const wlan::PhyRadioState *>(data->data)->softwareRadioState;
    std::lock_guard<std::mutex> lock(notificationMutex);
    notifications.append({data->source, data->code, software});
}

int notificationCount()
{
    // Locked because the wait loops call this while callbacks may be appending.
    std::lock_guard<std::mutex> lock(notificationMutex);
    return notifications.size();
}

} // namespace

void TestHotspotAccessPoint::wlanNotifications()
{
    // Must be set before the callback is registered, which compares its own thread against it.
    testThread = QThread::currentThreadId();
    notifications.clear();
    auto client = wifisim::createWlanClient(StationRoot::path(), pollMs);
    quint32 version = 0;
    wlan::Handle handle = 0;
    QCOMPARE(client->openHandle(2, version, handle), wlan::errorSuccess);
    QCOMPARE(version, 2u);
    QCOMPARE(client->registerNotification(handle, wlan::sourceAll, true, &recordNotification, nullptr),
             wlan::errorSuccess);

    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    // Each change is awaited before the next is made, so one poll cannot merge two of them. The
    // radio gives one notification, the removal two (adapter, then interface: 1 + 2 = 3) and the
    // arrival one, 4 in all.
    QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), 1, answerMs);
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("removed"));
    QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), 3, answerMs);
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("present"));
    QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), 4, answerMs);
    {
        std::lock_guard<std::mutex> lock(notificationMutex);
        QCOMPARE(notifications[0].source, wlan::sourceMsm);
        QCOMPARE(notifications[0].code, wlan::msmRadioStateChange);
        QCOMPARE(notifications[0].software, wlan::radioOff);
        QCOMPARE(notifications[1].code, wlan::msmAdapterRemoval);
        QCOMPARE(notifications[2].source, wlan::sourceAcm);
        QCOMPARE(notifications[2].code, wlan::acmInterfaceRemoval);
        QCOMPARE(notifications[3].code, wlan::acmInterfaceArrival);
    }
    QVERIFY(!wrongThread);

    // After the close no callback runs.
    QCOMPARE(client->closeHandle(handle), wlan::errorSuccess);
    // Another radio change, the kind that was reported while the handle was open. The count
    // staying at 4 over ten polls shows that the close ended the callbacks.
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("on"));
    QTest::qWait(10 * pollMs);
    QCOMPARE(notificationCount(), 4);
}

// With the service stopped before the client is made, opening a handle already fails, so a caller
// learns it there and not at the registration.
void TestHotspotAccessPoint::wlanServiceStopped()
{
    setStation(QStringLiteral("wifi/service"), QStringLiteral("stopped"));
    auto client = wifisim::createWlanClient(StationRoot::path(), pollMs);
    quint32 version = 0;
    wlan::Handle handle = 0;
    QCOMPARE(client->openHandle(2, version, handle), wlan::errorServiceNotActive);
}

// Needs no display: a QCoreApplication is enough for the event loop that the queued signals and
// timers depend on.
QTEST_GUILESS_MAIN(TestHotspotAccessPoint)
#include "test_hotspot_accesspoint.moc"
