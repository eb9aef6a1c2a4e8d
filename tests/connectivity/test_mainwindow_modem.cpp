// The main window with the simulated modem: the modem and SIM states on the welcome page and
// the tabs, the data connection, SMS from the window, and the modem power reset on the
// simulated IO-Warrior.

#include "app/mainwindow.h"
#include "tests/app/settledwindow.h"
#include "tests/connectivity/modemstation.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/modemstate.h"
#include "connectivity/slothandler.h"
#include "connectivity/smstabform.h"
#include "platform/drives/drives.h"
#include "platform/iowkit/iowkit.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

QString stateValue(const QString &key)
{
    return StationState(StationRoot::path()).value(key).toString();
}

void setState(const QString &key, const QVariant &value)
{
    StationState(StationRoot::path()).setValue(key, value);
}

} // namespace

class TestMainWindowModem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstReadShowsModemState_data();
    void firstReadShowsModemState();
    void eventsChangeTheWelcomePage();
    void signalAndDataClassFromEvents();
    void disconnectAndConnectFromTheTab();
    void hungModemLeavesWindowResponsive();
    void hungModemAtStartIsReadAgain();
    void onlineAfterHungStart_data();
    void onlineAfterHungStart();
    void dataLetterFollowsTheConnection();
    void registrationIsNotConnection();
    void unsentSmsPartIsLogged();
    void unsentCommandReplyIsLogged_data();
    void unsentCommandReplyIsLogged();
    void micTestAnswerGoesOutBySms();
    void receivedSmsIsLogged();
    void resetPulseByModel_data();
    void resetPulseByModel();
    void powerResetCyclesTheModemWithItsLocks();
    void smsResetLocksOutTheNightReset();

private:
    template <typename T>
    T *widget(const char *name)
    {
        T *c = m_window->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no widget %s", name);
        return c;
    }
    QString simText() { return widget<QLabel>("label_SimStatus")->text(); }
    bool simIconIs(const QString &path);
    void openWindow();
    bool logged(const QString &text) const;

    std::unique_ptr<MainWindow> m_window;
    QStringList m_log;
};

void TestMainWindowModem::initTestCase()
{
    qputenv("VESPERA_MBN_TIMEOUT_MS", "2000");
    qputenv("VESPERA_MODEM_POLL_MS", "50");
    qputenv("VESPERA_MODEM_BOOT_MS", "400");
    qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
    qputenv("VESPERA_MODEM_RESET_LOCK_MS", "2000");
    qputenv("VESPERA_MODEM_SMS_RESET_LOCK_MS", "9000");
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
}

void TestMainWindowModem::init()
{
    m_log.clear();
    // A modem of its own for each test, as a new station has.
    modemstation::prepare(int(iowkit::ProductIoWarrior40));
}

void TestMainWindowModem::cleanup()
{
    m_window.reset();
    mbn::setCallTimeoutMs(2000);
    mbn::installService(nullptr);
    qunsetenv("VESPERA_MODEM_RETRY_MS");
}

void TestMainWindowModem::openWindow()
{
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](QString t) { m_log << t; });
    QVERIFY(credentialReadsSettled(*m_window));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Initialize MBN")), 15000);
}

bool TestMainWindowModem::logged(const QString &text) const
{
    return m_log.contains(text);
}

bool TestMainWindowModem::simIconIs(const QString &path)
{
    const QSize size(32, 32);
    return widget<QPushButton>("pushButton_simIcon")->icon().pixmap(size).toImage() ==
           QIcon(path).pixmap(size).toImage();
}

void TestMainWindowModem::firstReadShowsModemState_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tooltip");
    const QString red = "QLabel { color : red;}";
    QTest::newRow("(a) modem absent") << "modem/present" << "false" << "Modem\nnot available" << red
                                      << ":/images/SIMEdit_red.png" << "Modem not available";
    QTest::newRow("(b) radio off") << "modem/radio" << "off" << "Modem\nturned off" << red << ":/images/SIMEdit_red.png"
                                   << "Modem turned off";
    QTest::newRow("(c) no SIM") << "modem/sim" << "absent" << "No SIM inserted" << "QLabel { color : rgb(130,130,130);}"
                                << ":/images/SIMEdit_notInserted_gray.png" << "No SIM inserted";
    QTest::newRow("(d) account not active") << "modem/account" << "inactive" << "SIM account\nnot active" << red
                                            << ":/images/SIMEdit_red.png" << "SIM account not active";
    QTest::newRow("(e) SIM locked") << "modem/sim" << "locked" << "SIM locked" << red << ":/images/SIMEdit_red.png"
                                    << "SIM locked";
    QTest::newRow("(f) not registered") << "modem/registration" << "searching" << "No cellular\nnetwork connection"
                                        << "QLabel { color : orange;}" << ":/images/SIMEdit_orange.png"
                                        << "No cellular network connection";
    QTest::newRow("(g) registered") << "modem/provider" << "Nordnetz" << "Nordnetz\n(LTE)"
                                    << "QLabel { color : rgb(122,184,0);}" << ":/images/SIMEdit_green.png"
                                    << "Current signal strength: 64%";
}

void TestMainWindowModem::firstReadShowsModemState()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(QString, icon);
    QFETCH(QString, tooltip);
    setState(key, value);
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), text, 15000);
    QCOMPARE(widget<QLabel>("label_SimStatus")->styleSheet(), style);
    QVERIFY(simIconIs(icon));
    QCOMPARE(widget<QLabel>("label_signalstrength")->toolTip(), tooltip);
    auto *tab = m_window->findChild<CellularTabForm *>();
    if (key != "modem/present")
        QCOMPARE(tab->imeiLabel(), QString("356938035643809"));
    if (key == "modem/provider") {
        QCOMPARE(tab->providerLabel(), QString("Nordnetz"));
        QCOMPARE(m_window->lastCellularSignalStrength(), 64);
        // The start-up connect completes: the data-class letter and the internet picture.
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("label_61")->text(), QString("4G"), 15000);
        QCOMPARE(widget<QLabel>("label_61")->toolTip(), QString("Cellular Data Connection: LTE"));
        QTRY_VERIFY(m_window->isInternetOnline());
        QCOMPARE(widget<QLabel>("label_55")->toolTip(), QString("Vigil is online"));
        QCOMPARE(tab->state(), WwanConnected);
        QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("true"));
    } else {
        // The tab tells the modem's error from the first read on.
        QCOMPARE(tab->state(), WwanError);
        QCOMPARE(tab->errorString(), tooltip);
        QVERIFY(widget<QLabel>("label_61")->text().isEmpty());
        if (key != "modem/registration") // searching, the modem still hears the network
            QCOMPARE(m_window->lastCellularSignalStrength(), 0);
    }
}

void TestMainWindowModem::eventsChangeTheWelcomePage()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(SettingsStore().settings().value("wwan/connected").toString(), QString("true"), 15000);
    auto *tab = m_window->findChild<CellularTabForm *>();

    // (e): a locked SIM turns the wish "true" into "try", in memory and in the settings.
    setState("modem/sim", "locked");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("SIM locked"), 15000);
    QVERIFY(simIconIs(":/images/SIMEdit_red.png"));
    QCOMPARE(tab->errorString(), QString("SIM locked"));
    QCOMPARE(m_window->lastCellularSignalStrength(), 0);
    QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("try"));
    QTRY_VERIFY(!m_window->isInternetOnline());

    // (a): unplugged.
    setState("modem/present", false);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Modem\nnot available"), 15000);
    QCOMPARE(tab->errorString(), QString("Modem not available"));

    // Back with a SIM that works: it registers and the wish "try" connects again.
    setState("modem/sim", "present");
    setState("modem/present", true);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(SettingsStore().settings().value("wwan/connected").toString(), QString("true"), 15000);
    QTRY_VERIFY(m_window->isInternetOnline());

    // (f) after registration is lost.
    setState("modem/registration", "searching");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("No cellular\nnetwork connection"), 15000);
    QCOMPARE(widget<QLabel>("label_SimStatus")->styleSheet(), QString("QLabel { color : orange;}"));
    QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("try"));
}

void TestMainWindowModem::signalAndDataClassFromEvents()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("label_61")->text(), QString("4G"), 15000);
    setState("modem/signal", 16);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("label_signalstrength")->toolTip(),
                              QString("Current signal strength: 51%"), 5000);
    QCOMPARE(m_window->lastCellularSignalStrength(), 51);
    setState("modem/dataClass", "HSPA");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(HSPA)"), 15000);
    QCOMPARE(widget<QLabel>("label_61")->text(), QString("H"));
    QCOMPARE(m_window->lastCellularDataClass(), QString("HSPA"));
    setState("modem/signal", 99);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("label_signalstrength")->toolTip(), QString("SIM not connected"), 15000);
}

void TestMainWindowModem::disconnectAndConnectFromTheTab()
{
    openWindow();
    auto *tab = m_window->findChild<CellularTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->isEnabled(), 20000); // the start-up hold ends after 5 s
    QTRY_COMPARE_WITH_TIMEOUT(stateValue("modem/connection"), QString("connected"), 15000);

    tab->findChild<QPushButton *>("pushButton_cellularConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanDisconnected, 15000);
    QCOMPARE(stateValue("modem/connection"), QString("disconnected"));
    QTRY_VERIFY(!m_window->isInternetOnline());
    QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("false"));
    QVERIFY(widget<QLabel>("label_61")->text().isEmpty());

    tab->findChild<QPushButton *>("pushButton_cellularConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 15000);
    QTRY_VERIFY(m_window->isInternetOnline());
    QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("true"));
}

void TestMainWindowModem::hungModemLeavesWindowResponsive()
{
    openWindow();
    auto *tab = m_window->findChild<CellularTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->isEnabled(), 20000);
    // A long wait, so that a busy machine's own pauses stay well below half of it.
    mbn::setCallTimeoutMs(6000);
    setState("modem/hang", true);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    probe.start(20);
    // The disconnect request waits for a modem that does not answer.
    tab->findChild<QPushButton *>("pushButton_cellularConnect")->click();
    const qint64 took = clock.elapsed();
    probe.stop();
    mbn::setCallTimeoutMs(2000);
    QVERIFY2(took >= 5900, qPrintable(QString::number(took)));
    // The event loop ran through the wait: no pause near the length of the wait itself (the
    // stretch after the last tick counts too).
    longestGap = qMax(longestGap, took - last);
    QVERIFY2(longestGap * 2 < took,
             qPrintable(QString("event loop stood still for %1 ms of %2 ms").arg(longestGap).arg(took)));
    QCOMPARE(tab->state(), WwanDisconnecting);
    setState("modem/hang", false);
}

// A modem that hangs while the program starts: the window is built without waiting for it, the
// modem is read again until it answers, and then it is in the state of one that answered at once.
void TestMainWindowModem::hungModemAtStartIsReadAgain()
{
    qputenv("VESPERA_MODEM_RETRY_MS", "300");
    // The first read waits far longer than building the window takes even on a busy machine.
    mbn::setCallTimeoutMs(12000);
    setState("modem/hang", true);
    QElapsedTimer building;
    building.start();
    m_window = std::make_unique<MainWindow>();
    const qint64 built = building.elapsed();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](QString t) { m_log << t; });
    QVERIFY2(built < 12000, qPrintable(QString::number(built)));
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Modem\nnot available"), 20000);
    auto *tab = m_window->findChild<CellularTabForm *>();
    QCOMPARE(tab->errorString(), QString("Modem not available"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QRegularExpression("^Modem not available \\(read 1: 0x800705B4\\), next read in ")).isEmpty(), 30000);

    setState("modem/hang", false);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(stateValue("modem/connection"), QString("connected"), 15000);
    QCOMPARE(SettingsStore().settings().value("wwan/connected").toString(), QString("true"));
    QTRY_VERIFY(m_window->isInternetOnline());
    mbn::setCallTimeoutMs(2000);
    qunsetenv("VESPERA_MODEM_RETRY_MS");
}

// The LAN reaches the internet while the modem hangs from the first look on, longer than every
// look of the start: once the modem answers, the station knows it is online, whether or not the
// modem's data connection adds a second road.
void TestMainWindowModem::onlineAfterHungStart_data()
{
    QTest::addColumn<QString>("wish");
    QTest::newRow("data connection wished") << "true";
    QTest::newRow("LAN only") << "false";
}

void TestMainWindowModem::onlineAfterHungStart()
{
    QFETCH(QString, wish);
    qputenv("VESPERA_MODEM_RETRY_MS", "300");
    SettingsStore store;
    store.settings().setValue("wwan/connected", wish);
    store.sync();
    setState("network/lan", true);
    setState("modem/hang", true);
    // A modem that has never answered yet.
    mbn::installService(std::make_shared<SimulatedModem>(StationRoot::path()));
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](QString t) { m_log << t; });
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QRegularExpression("^Modem not available \\(read 2: 0x800705B4\\)")).isEmpty(),
                             20000);
    QVERIFY(!m_window->isInternetOnline());

    setState("modem/hang", false);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isInternetOnline(), 15000);
    QCOMPARE(widget<QLabel>("label_55")->toolTip(), QString("Vigil is online"));
    if (wish == "true")
        QTRY_COMPARE_WITH_TIMEOUT(stateValue("modem/connection"), QString("connected"), 15000);
    // The LAN goes and comes back: still online, by whichever road. The network list tells of
    // the LAN's going either way; what the window makes of it is read once it has heard that.
    QList<bool> heard;
    // Gone with this function, and with it whatever it still had queued.
    QObject listener;
    for (SlotHandler *handler : m_window->findChildren<SlotHandler *>())
        connect(handler, &SlotHandler::signalConnectivityChanged, &listener, [&heard](bool online) { heard << online; });
    setState("network/lan", false);
    if (wish == "true") {
        QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), 15000);
        QVERIFY(!heard.contains(false));
        QVERIFY(m_window->isInternetOnline());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isInternetOnline(), 15000);
    }
    setState("network/lan", true);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isInternetOnline(), 15000);
}

// The welcome page's data-class letter belongs to the data connection: gone with it, and not
// back with a registration on another data class that brings no connection.
void TestMainWindowModem::dataLetterFollowsTheConnection()
{
    openWindow();
    auto *tab = m_window->findChild<CellularTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("label_61")->text(), QString("4G"), 15000);
    // No profile to connect with any more, then the network is lost.
    setState("modem/defaultProfiles", 0);
    setState("modem/registration", "searching");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("No cellular\nnetwork connection"), 15000);
    QVERIFY(widget<QLabel>("label_61")->text().isEmpty());
    setState("modem/dataClass", "UMTS");
    setState("modem/registration", "home");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(UMTS)"), 15000);
    QTest::qWait(300);
    QCOMPARE(tab->state(), WwanDisconnected);
    QVERIFY(widget<QLabel>("label_61")->text().isEmpty());
    QVERIFY(widget<QLabel>("label_61")->toolTip().isEmpty());
    QVERIFY(!m_window->isInternetOnline());
}

// A provider or data-class event says nothing about the data connection.
void TestMainWindowModem::registrationIsNotConnection()
{
    openWindow();
    auto *tab = m_window->findChild<CellularTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->isEnabled(), 20000);
    tab->findChild<QPushButton *>("pushButton_cellularConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanDisconnected, 15000);

    setState("modem/dataClass", "HSPA");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(HSPA)"), 15000);
    setState("modem/provider", "Nordnetz");
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Nordnetz\n(HSPA)"), 15000);
    QTest::qWait(300);
    QCOMPARE(tab->state(), WwanDisconnected);
    QVERIFY(widget<QLabel>("label_61")->text().isEmpty());
    QCOMPARE(stateValue("modem/connection"), QString("disconnected"));
}

void TestMainWindowModem::unsentSmsPartIsLogged()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 15000);
    setState("modem/present", false);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Modem\nnot available"), 15000);
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "micTestSmsReply", Q_ARG(QString, "+4917099"),
                                      Q_ARG(QString, QString(200, QChar('m')))));
    QTRY_COMPARE_WITH_TIMEOUT(m_log.filter("to +4917099 not sent: Modem not available").size(), 2, 15000);
    QVERIFY(m_log.filter("SMS part 1/2 to +4917099").size() == 1 && m_log.filter("SMS part 2/2 to +4917099").size() == 1);
    // The remote log keeps them for whoever looks later.
    QFile remoteLog(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog.exists(), 15000);
    QVERIFY(remoteLog.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(remoteLog.readAll()).contains("SMS part 2/2 to +4917099 not sent"));
}

void TestMainWindowModem::unsentCommandReplyIsLogged_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("condition") << "send condition";
    // Commands whose own status text used to follow the failure in the same call.
    QTest::newRow("MAC") << "send mac";
    QTest::newRow("IMEI") << "send imei";
    QTest::newRow("IP") << "send ip";
    QTest::newRow("LAN IP") << "send lan ip";
    QTest::newRow("status") << "send status";
    QTest::newRow("USSD answer") << "send ussd *100#";
}

// The reply to an SMS command that no modem takes is told like every other unsent part, and it
// stays on the status bar: the command's own text goes before it.
void TestMainWindowModem::unsentCommandReplyIsLogged()
{
    QFETCH(QString, command);
    SettingsStore store;
    store.settings().setValue(QStringLiteral("smsRemote/on"), true);
    store.settings().setValue(QStringLiteral("smsRemote/feedback"), true);
    store.settings().setValue(QStringLiteral("smsRemote/secNumbers"), QStringLiteral("+4917055"));
    store.sync();
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 15000);
    setState("modem/present", false);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Modem\nnot available"), 15000);
    m_window->slotSMSCheck("4917055", command);
    // The number with its "+", as every SMS line shows it.
    const QRegularExpression line(QStringLiteral("^SMS part \\d+/\\d+ to \\+4917055 not sent: Modem not available$"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(line).isEmpty(), 15000);
    // Last on the status bar; beside a failure the reply carries (the USSD error), not over it.
    QVERIFY2(m_window->statusBar()->currentMessage().endsWith(m_log.filter(line).last()),
             qPrintable(m_window->statusBar()->currentMessage()));
    QFile remoteLog(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog.exists(), 15000);
    QVERIFY(remoteLog.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(remoteLog.readAll()).contains(m_log.filter(line).last()));
}

void TestMainWindowModem::micTestAnswerGoesOutBySms()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 15000);
    m_window->findChild<SmsTabForm *>()->setSmsc("+491710760000");
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "micTestSmsReply", Q_ARG(QString, "+4917099"),
                                      Q_ARG(QString, "Mic test ok")));
    // The modem makes the file before it writes the line into it: the whole line is waited for.
    const auto outbox = [] {
        QFile f(StationRoot::path() + "/modem/outbox.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(outbox().endsWith('\n'), 15000);
    const QStringList columns = outbox().trimmed().split('\t');
    QCOMPARE(columns.value(1), QString("to +4917099"));
    QCOMPARE(columns.value(2), QString("smsc +491710760000"));
    QCOMPARE(columns.value(3), QString("Mic test ok"));
    // The outcome, not the hand-over, is reported as sent.
    QTRY_VERIFY_WITH_TIMEOUT(logged("SMS successfully sent"), 15000);
}

void TestMainWindowModem::receivedSmsIsLogged()
{
    // A message waiting in the store is read at set-up.
    QDir().mkpath(StationRoot::path() + "/modem/inbox");
    QFile in(StationRoot::path() + "/modem/inbox/cmd.txt");
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("+4915199887766\nstatus");
    in.close();
    // One that cannot be read: it leaves the modem, but its PDU stays in the remote log.
    const QString bad = "0011000B915121551532F40000AA0AE8329BFD4697D9EC37";
    QFile pdu(StationRoot::path() + "/modem/inbox/bad.pdu");
    QVERIFY(pdu.open(QIODevice::WriteOnly));
    pdu.write(bad.toLatin1());
    pdu.close();
    // With SMS remote control on, the stranger's text reaches the command executor.
    SettingsStore store;
    store.settings().setValue(QStringLiteral("smsRemote/on"), true);
    store.sync();
    openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(logged("Denied Command SMS by unauthorized Number! (+4915199887766) "), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(StationRoot::path() + "/modem/store").entryList(QDir::Files).isEmpty(), 15000);
    QFile remoteLog(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog.exists(), 15000);
    QVERIFY(remoteLog.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(remoteLog.readAll());
    QVERIFY2(text.contains("PDU kept: " + bad), qPrintable(text));
}

void TestMainWindowModem::resetPulseByModel_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("pulse");
    QTest::newRow("Huawei") << "Huawei Technologies Co., Ltd." << "HUAWEI Mobile Broadband Module" << 75;
    QTest::newRow("SIMCOM") << "SIMCOM INCORPORATED" << "SIMCOM_SIM7600CE" << 200;
    QTest::newRow("Huawei name, other model") << "Huawei Technologies Co., Ltd." << "E3372" << 550;
    QTest::newRow("unknown") << "" << "" << 550;
}

void TestMainWindowModem::resetPulseByModel()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, model);
    QFETCH(int, pulse);
    QCOMPARE(modemstate::resetPulseMs(manufacturer, model), pulse);
}

void TestMainWindowModem::powerResetCyclesTheModemWithItsLocks()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 15000);
    auto *resetButton = m_window->findChild<QPushButton *>("pushButton_resetModem");
    // No reset while the start-up hold lasts.
    m_window->resetModemSlot2();
    QVERIFY(!logged("Reset Modem on Push Button"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<CellularTabForm *>()->isEnabled(), 20000);

    const int cyclesBefore = stateValue("outputs/modemPowerCycles").toInt();
    resetButton->click();
    QVERIFY(logged("Reset Modem on Push Button"));
    QVERIFY(logged("Resetting Modem..."));
    QVERIFY(!resetButton->isEnabled());
    // Further requests within the lock (the routine sees 01:15 up to four times) do nothing.
    m_log.clear();
    m_window->resetModemSlot2();
    m_window->resetModemSlot2();
    QVERIFY(!logged("Resetting Modem..."));
    // The simulated modem loses its supply, goes away and comes back registered.
    QTRY_COMPARE_WITH_TIMEOUT(stateValue("outputs/modemPowerCycles").toInt(), cyclesBefore + 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Modem\nnot available"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(stateValue("outputs/modemPower"), QString("on"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 20000);

    QTRY_VERIFY_WITH_TIMEOUT(resetButton->isEnabled(), 20000);
    m_window->resetModemSlot2();
    QVERIFY(logged("Resetting Modem..."));
    QTRY_COMPARE_WITH_TIMEOUT(stateValue("outputs/modemPowerCycles").toInt(), cyclesBefore + 2, 15000);
}

void TestMainWindowModem::smsResetLocksOutTheNightReset()
{
    openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<CellularTabForm *>()->isEnabled(), 20000);
    m_window->resetModemSlot(); // the SMS command
    QVERIFY(logged("Resetting Modem..."));
    QVERIFY(!logged("Reset Modem on Push Button"));
    // Longer than the button's lock, shorter than the SMS lock: the night reset is refused.
    QTest::qWait(2500);
    m_log.clear();
    m_window->resetModemSlot2();
    QVERIFY(!logged("Resetting Modem..."));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QPushButton *>("pushButton_resetModem")->isEnabled(), 20000);
    m_window->resetModemSlot2();
    QVERIFY(logged("Resetting Modem..."));
}

QTEST_MAIN(TestMainWindowModem)
#include "test_mainwindow_modem.moc"
