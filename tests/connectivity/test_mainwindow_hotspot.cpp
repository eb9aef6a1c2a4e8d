// The hotspot in the main window on the simulated station (edition R+ with an IO-Warrior 28): the
// start at the edition report, the tab's start and stop, the indicator and pins 11 and 12, a peer,
// a handler failure, the nightly restart, the Wi-Fi button, a refused start, a refused stop asked
// on the tab, by SMS, MQTT or the portal, and the radio going off; the password goes to the
// credential store only when the user edits it, and into no log.
#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/settingsstore.h"
#include "connectivity/smstabform.h"
#include "connectivity/wifitabform.h"
#include "reporting/mailtabform.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "tests/platform/stationlockholder.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

namespace {

constexpr int answerMs = 20000;
const QString defaultPassword = QStringLiteral("40718263");
// The one number allowed to command the station by SMS.
const QString owner = QStringLiteral("4917012345");

bool lockKeyring()
{
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
    const QDBusReply<QDBusObjectPath> alias = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!alias.isValid() || alias.value().path().isEmpty() || alias.value().path() == QLatin1String("/"))
        return false;
    const QDBusMessage reply =
        service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{alias.value()}));
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestMainWindowHotspot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsAtEditionReport();
    void peerConnects();
    void tabStopsAndStarts();
    void handlerFailureShowsStopped();
    void nightlyRestartOnlyInStateFour();
    void wifiButtonStopsAndStarts();
    void refusedStartGivesButtonBack_data();
    void refusedStartGivesButtonBack();
    void refusedStopGivesButtonBack_data();
    void refusedStopGivesButtonBack();
    void userEditStoresPassword();
    void missingPasswordSaysWhatToDo();
    void shortTabPasswordIsNotStored();
    void startRefusedByThePlatformIsTheAnswer();
    void startRefusedAfterTheStopRunsTheOldValues_data();
    void startRefusedAfterTheStopRunsTheOldValues();
    void radioOffEndsInError();
    void radioOffWhileStoppedLeavesOrdinaryStop();
    void passwordInNoLog();
    // Locks the keyring for the rest of the run: last.
    void refusedPasswordIsNotInForce();

private:
    static void setStation(const QString &key, const QVariant &value) { StationState().setValue(key, value); }
    static QString station(const QString &key) { return StationState().value(key).toString(); }
    QStringList logLines() const;
    PasswordReadResult readStored();
    void clickButton();
    QPushButton *button() const { return tab->findChild<QPushButton *>(QStringLiteral("pushButton_wifiStart")); }
    QString indicator() const { return w->findChild<QLabel *>(QStringLiteral("label_53"))->text(); }
    // The passphrase the running access point took, as the simulated platform reports it.
    static QString passphraseInUse() { return station(QStringLiteral("wifi/passphraseSha256")); }
    static QString digest(const QString &text)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    QString remoteLog() const;
    // The texts of the SMS the station sent, in their order.
    static QStringList outboxTexts();
    void expectPins(const char *pin11, const char *pin12);
    // What a refused request must leave as it was: the SSID (setting and field), the hotspot
    // password (credential store, field, in force) and what the access point runs with.
    struct HotspotValues
    {
        QString ssidSetting, ssidField, passwordField, passwordInForce;
        int storedStatus = -1;
        QString storedPassword, runningSsid, runningPassphrase;
    };
    HotspotValues hotspotValues();
    void compareHotspotValues(const HotspotValues &before);

    MainWindow *w = nullptr;
    WifiTabForm *tab = nullptr;
    std::unique_ptr<QSignalSpy> log;
    std::unique_ptr<CredentialStore> credentials;
};

void TestMainWindowHotspot::initTestCase()
{
    qputenv("VESPERA_DEFAULT_PASSWORD", defaultPassword.toLatin1());
    qputenv("VESPERA_WIFI_POLL_MS", "50");
    qputenv("VESPERA_HOTSPOT_RESTART_MS", "300");
    qputenv("VESPERA_MBN_TIMEOUT_MS", "2000");
    qputenv("VESPERA_MODEM_POLL_MS", "50");
    qputenv("VESPERA_MODEM_BOOT_MS", "400");
    qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    setStation(QStringLiteral("iowarrior/productId"), 0x1504);
    setStation(QStringLiteral("usg/devices"), QStringLiteral("none"));
    SettingsStore store;
    store.settings().clear();
    store.setValue(settingkeys::wifiHotspotSsid, QStringLiteral("Feldstation"));
    store.sync();

    w = new MainWindow;
    log = std::make_unique<QSignalSpy>(w, &MainWindow::signalWriteLog);
    tab = w->findChild<WifiTabForm *>();
    QVERIFY(tab);
    auto *sms = w->findChild<SmsTabForm *>();
    sms->setSmsc(QStringLiteral("+491710760000"));
    sms->setSecurityNumbers(QStringLiteral("+") + owner);
    sms->setRemoteSmsFeedback(true);
    sms->setRemoteSmsEnabled(true);
    credentials = std::make_unique<CredentialStore>(credentialkeys::service);
}

void TestMainWindowHotspot::cleanupTestCase()
{
    log.reset();
    delete w;
    // The access point is stopped at shut-down.
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("down"));
}

QStringList TestMainWindowHotspot::logLines() const
{
    QStringList lines;
    for (const QList<QVariant> &args : *log)
        lines << args.at(0).toString();
    return lines;
}

PasswordReadResult TestMainWindowHotspot::readStored()
{
    PasswordReadResult out;
    QEventLoop loop;
    credentials->readPassword(credentialkeys::hotspotPassword, [&](const PasswordReadResult &r) {
        out = r;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return out;
}

QString TestMainWindowHotspot::remoteLog() const
{
    QFile remote(StationRoot::path() + QStringLiteral("/C/Vigil/remotelog.txt"));
    return remote.open(QIODevice::ReadOnly) ? QString::fromUtf8(remote.readAll()) : QString();
}

QStringList TestMainWindowHotspot::outboxTexts()
{
    QStringList texts;
    QFile f(StationRoot::path() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return texts;
    // Whole lines only: the modem may be writing the last one.
    QByteArray lines = f.readAll();
    lines.truncate(lines.lastIndexOf('\n') + 1);
    for (const QString &line : QString::fromUtf8(lines).split('\n', Qt::SkipEmptyParts))
        texts << line.section('\t', 3, 3);
    return texts;
}

void TestMainWindowHotspot::clickButton()
{
    QVERIFY(button()->isEnabled());
    QTest::mouseClick(button(), Qt::LeftButton);
}

void TestMainWindowHotspot::expectPins(const char *pin11, const char *pin12)
{
    QTRY_COMPARE_WITH_TIMEOUT(station(QStringLiteral("outputs/hotspot11")), QLatin1String(pin11), answerMs);
    QTRY_COMPARE_WITH_TIMEOUT(station(QStringLiteral("outputs/hotspot12")), QLatin1String(pin12), answerMs);
}

TestMainWindowHotspot::HotspotValues TestMainWindowHotspot::hotspotValues()
{
    const PasswordReadResult stored = readStored();
    return {SettingsStore().value(settingkeys::wifiHotspotSsid),
            tab->wifiSsid(),
            tab->wifiPassword(),
            w->hotspotPassword(),
            int(stored.status),
            stored.password,
            station(QStringLiteral("wifi/ssid")),
            passphraseInUse()};
}

void TestMainWindowHotspot::compareHotspotValues(const HotspotValues &before)
{
    const HotspotValues now = hotspotValues();
    QCOMPARE(now.ssidSetting, before.ssidSetting);
    QCOMPARE(now.ssidField, before.ssidField);
    QCOMPARE(now.passwordField, before.passwordField);
    QCOMPARE(now.passwordInForce, before.passwordInForce);
    QCOMPARE(now.storedStatus, before.storedStatus);
    QCOMPARE(now.storedPassword, before.storedPassword);
    QCOMPARE(now.runningSsid, before.runningSsid);
    QCOMPARE(now.runningPassphrase, before.runningPassphrase);
}

void TestMainWindowHotspot::startsAtEditionReport()
{
    // The edition switch starts the hotspot as the user left it (on by default), once the
    // password has been read: with nothing stored, the installation's default.
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(tab->wifiSsid(), QStringLiteral("Feldstation"));
    QCOMPARE(tab->wifiPassword(), defaultPassword);
    QCOMPARE(station(QStringLiteral("wifi/ssid")), QStringLiteral("Feldstation"));
    QCOMPARE(indicator(), QStringLiteral("WIFI"));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("label_53"))->toolTip(), QStringLiteral("WIFI HotSpot started"));
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot started (IP: 192.168.137.1)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        logLines().contains(QStringLiteral("WIFI-Hotspot started - Peers can connect to \"Feldstation\"")), answerMs);
    expectPins("off", "on");
    // Only a user's edit writes the password: the default was shown, not stored.
    QCOMPARE(int(readStored().status), int(PasswordReadStatus::Missing));
}

void TestMainWindowHotspot::peerConnects()
{
    setStation(QStringLiteral("wifi/peers"), QStringLiteral("192.168.137.42"));
    QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(QStringLiteral("WIFI-Peer connected: 192.168.137.42")), answerMs);
    QCOMPARE(tab->wifiState(), 4);
    setStation(QStringLiteral("wifi/peers"), QStringList());
}

void TestMainWindowHotspot::tabStopsAndStarts()
{
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    QVERIFY(logLines().contains(QStringLiteral("WIFI-HotSpot will be stopped")));
    QCOMPARE(indicator(), QString());
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot stopped"));
    QVERIFY(!SettingsStore().value(settingkeys::wifiHotspotOn));
    expectPins("on", "on");

    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QVERIFY(logLines().contains(QStringLiteral("WIFI-HotSpot will be started")));
    QVERIFY(SettingsStore().value(settingkeys::wifiHotspotOn));
    expectPins("off", "on");

    // A new generation sets the tab back to stopped while the hotspot runs; a start request then
    // gets its answer from the running hotspot instead of leaving the button disabled.
    auto *generation = w->findChild<QComboBox *>(QStringLiteral("comboBox_vigilType"));
    QVERIFY(generation);
    const int kept = generation->currentIndex();
    generation->setCurrentIndex(kept == 0 ? 1 : 0);
    QCOMPARE(tab->wifiState(), 5);
    clickButton();
    QCOMPARE(tab->wifiState(), 4);
    QVERIFY(button()->isEnabled());
    generation->setCurrentIndex(kept);
    clickButton();
    QCOMPARE(tab->wifiState(), 4);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("up"));
}

void TestMainWindowHotspot::handlerFailureShowsStopped()
{
    setStation(QStringLiteral("wifi/fail"), QStringLiteral("endpointPairs"));
    setStation(QStringLiteral("wifi/peers"), QStringLiteral("phone"));
    // Stopped, not an error, although the advertisement may still run.
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    QCOMPARE(indicator(), QString());
    expectPins("on", "on");
    setStation(QStringLiteral("wifi/fail"), QString());
    setStation(QStringLiteral("wifi/peers"), QStringList());

    // The indicator is empty, so a start is taken although the advertisement runs: it begins anew.
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
}

void TestMainWindowHotspot::nightlyRestartOnlyInStateFour()
{
    const QDate today = QDate::currentDate();
    QTime now(1, 5, 20);
    w->setHotspotClock([&now, today] { return QDateTime(today, now); });

    // 01:06 with the hotspot running: nothing.
    now = QTime(1, 6);
    log->clear();
    w->restartHotSpot();
    QVERIFY(!logLines().contains(QStringLiteral("Restart Hotspot")));

    now = QTime(1, 5, 20);
    w->restartHotSpot();
    QCOMPARE(logLines().filter(QStringLiteral("Restart Hotspot")).size(), 1);
    QVERIFY(logLines().contains(QStringLiteral("Restart WIFI-HotSpot...")));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    // Back with the tab's values after the pause.
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(station(QStringLiteral("wifi/ssid")), QStringLiteral("Feldstation"));

    // Later ticks of the same minute: the lock holds.
    now = QTime(1, 5, 52);
    w->restartHotSpot();
    QCOMPARE(logLines().filter(QStringLiteral("Restart Hotspot")).size(), 1);

    // With the lock released (as 120 s later) but the hotspot stopped: nothing.
    QVERIFY(QMetaObject::invokeMethod(w, "sperrRestartHotSpot"));
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    w->restartHotSpot();
    QCOMPARE(logLines().filter(QStringLiteral("Restart Hotspot")).size(), 1);
    QTest::qWait(600);
    QCOMPARE(tab->wifiState(), 5);
    w->setHotspotClock({});
}

void TestMainWindowHotspot::wifiButtonStopsAndStarts()
{
    QCOMPARE(tab->wifiState(), 5);
    const auto press = [] {
        setStation(QStringLiteral("iowarrior/wifiButton"), true);
    };
    press();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    setStation(QStringLiteral("iowarrior/wifiButton"), false);
    // The worker ignores the button for 2 s after a press.
    QTest::qWait(2500);
    QCOMPARE(tab->wifiState(), 4);
    press();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    setStation(QStringLiteral("iowarrior/wifiButton"), false);
    QTest::qWait(2500);
    QCOMPARE(tab->wifiState(), 5);
}

// A start the platform refuses at once: the tab gets its button back, and a start by MQTT with
// its own SSID and password leaves nothing of them stored, answered with the refusal alone.
void TestMainWindowHotspot::refusedStartGivesButtonBack_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("tab") << QStringLiteral("tab");
    QTest::newRow("MQTT with SSID and password") << QStringLiteral("MQTT");
}

void TestMainWindowHotspot::refusedStartGivesButtonBack()
{
    QFETCH(QString, road);
    if (tab->wifiState() == 4) {
        clickButton();
        QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    }
    QCOMPARE(tab->wifiState(), 5);
    const HotspotValues before = hotspotValues();
    const int remoteBefore = remoteLog().size();
    QSignalSpy replies(w, &MainWindow::sendMqttResponse);
    setStation(QStringLiteral("wifi/fail"), QStringLiteral("start"));
    const auto restore = qScopeGuard([] { setStation(QStringLiteral("wifi/fail"), QString()); });
    log->clear();
    const QString refused =
        QStringLiteral("WIFI-Hotspot could not be started: Start WiFiDirectAdvertisementPublisher failed");
    if (road == QLatin1String("tab")) {
        clickButton();
        QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), answerMs);
    } else {
        w->mqttCommandReceived(QStringLiteral("wifi_start ssid=New password=NewPass123"),
                               QStringLiteral("answers"), "c1");
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, answerMs);
        QCOMPARE(replies.first().at(1).toString(),
                 QStringLiteral("ERROR - Start WiFiDirectAdvertisementPublisher failed"));
        QCOMPARE(replies.first().at(2).toByteArray(), QByteArray("c1"));
    }
    QVERIFY(logLines().contains(refused));
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot could not be started"));
    QCOMPARE(tab->wifiState(), 5);
    QCOMPARE(indicator(), QString());
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("down"));
    compareHotspotValues(before);
    if (QTest::currentTestFailed())
        return;
    const QString added = remoteLog().mid(remoteBefore);
    if (road == QLatin1String("MQTT")) {
        QVERIFY2(added.count(QStringLiteral("\tWIFI-HotSpot cannot be started by MQTT command - Start "
                                            "WiFiDirectAdvertisementPublisher failed\n")) == 1,
                 qPrintable(added));
        QVERIFY2(!added.contains(QStringLiteral("\tStart WIFI-Hotspot by MQTT\n")), qPrintable(added));
    }
    setStation(QStringLiteral("wifi/fail"), QString());
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(station(QStringLiteral("wifi/ssid")), before.ssidSetting);
}

// Refused by the platform, or because the station file is held empty by an edit in place that
// does not land in time, or its lock by a writer stopped while it holds it (the hotspot could not
// be marked down): the hotspot runs on, and whoever asked for the stop (the tab, an SMS, MQTT,
// the portal; an MQTT start of a running hotspot stops it first) is told that refusal, once,
// where that road tells a refused start. The window waits for the lock no longer than a write
// does, and answers while the holder still holds it.
void TestMainWindowHotspot::refusedStopGivesButtonBack_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("hold"); // what refuses: the platform, or what holds the station file
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("remoteLine");
    QTest::addColumn<QString>("shown");
    const QString why = QStringLiteral("Stop WiFiDirectAdvertisementPublisher failed");
    struct Road
    {
        const char *name;
        QString reply, remoteLine, shown;
    };
    const Road roads[] = {
        {"tab", QString(), QString(), QStringLiteral("WIFI-Hotspot could not be stopped: ") + why},
        {"SMS", QStringLiteral("WIFI-HotSpot cannot be stopped - ") + why + QLatin1Char('!'),
         QStringLiteral("Stop WIFI-Hotspot by SMS - Error - ") + why + QStringLiteral(". (+") + owner +
             QLatin1Char(')'),
         QStringLiteral("WIFI-HotSpot cannot be stopped by SMS command - ") + why},
        {"MQTT", QStringLiteral("ERROR - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be stopped by MQTT command - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be stopped by MQTT command - ") + why},
        {"MQTT start", QStringLiteral("ERROR - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - ") + why},
        {"MQTT start with SSID and password", QStringLiteral("ERROR - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - ") + why},
        {"portal", QString(), QStringLiteral("Stop WIFI-Hotspot by Roost - Error - ") + why,
         QStringLiteral("WIFI-HotSpot cannot be stopped by Roost - ") + why},
    };
    const struct
    {
        const char *hold, *row;
    } holds[] = {{"platform", "platform refuses"},
                 {"emptied", "station file held empty"},
                 {"locked", "station file's lock held"}};
    for (const Road &r : roads) {
        for (const auto &h : holds) {
            QTest::addRow("%s, %s", r.name, h.row)
                << QString::fromLatin1(r.name) << QString::fromLatin1(h.hold) << r.reply << r.remoteLine
                << r.shown;
        }
    }
}

void TestMainWindowHotspot::refusedStopGivesButtonBack()
{
    QFETCH(QString, road);
    QFETCH(QString, hold);
    QFETCH(QString, reply);
    QFETCH(QString, remoteLine);
    QFETCH(QString, shown);
    QCOMPARE(tab->wifiState(), 4);
    if (road == QLatin1String("SMS"))
        QTRY_COMPARE_WITH_TIMEOUT(w->findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(),
                                  QStringLiteral("Vespera Mobile\n(LTE)"), answerMs);
    const HotspotValues before = hotspotValues();
    const int remoteBefore = remoteLog().size();
    const int smsBefore = outboxTexts().size();
    QSignalSpy replies(w, &MainWindow::sendMqttResponse);
    QSignalSpy statusTexts(w->statusBar(), &QStatusBar::messageChanged);
    QFile file(StationState().filePath());
    QByteArray content;
    std::unique_ptr<StationLockHolder> holder;
    // A row that fails leaves the next one a station it can stop.
    const auto restore = qScopeGuard([&] {
        holder.reset();
        if (file.isOpen() && file.seek(0) && file.write(content) == content.size())
            file.flush();
        file.close();
        setStation(QStringLiteral("wifi/fail"), QString());
    });
    if (hold == QLatin1String("emptied")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        content = file.readAll();
        QVERIFY(file.resize(0));
    } else if (hold == QLatin1String("locked")) {
        // Ended at the latest well after every answer is due, so that a window that waits for it
        // comes back to be judged.
        holder = std::make_unique<StationLockHolder>(StationRoot::path(), 3 * answerMs);
        QVERIFY(holder->held());
    } else {
        setStation(QStringLiteral("wifi/fail"), QStringLiteral("stop"));
    }
    if (hold != QLatin1String("platform"))
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Cannot write .*station\\.ini")));
    // The longest the window's thread went without handling its events.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStallMs = 0;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this,
            [&] { longestStallMs = qMax(longestStallMs, sinceTick.restart()); });
    ticks.start(20);
    log->clear();
    if (road == QLatin1String("tab")) {
        clickButton();
    } else if (road == QLatin1String("SMS")) {
        const QString inbox = StationRoot::path() + QStringLiteral("/modem/inbox");
        QVERIFY(QDir().mkpath(inbox));
        QFile message(inbox + QStringLiteral("/stop-wifi.txt"));
        QVERIFY(message.open(QIODevice::WriteOnly));
        QVERIFY(message.write(("+" + owner + "\nStop WIFI-Hotspot!").toUtf8()) > 0);
        message.close();
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), smsBefore + 1, answerMs);
        // Its delivery report comes after it and leaves the refusal readable.
        QTRY_VERIFY_WITH_TIMEOUT(
            remoteLog().mid(remoteBefore).contains(QStringLiteral("\tSMS successfully sent\n")), answerMs);
    } else if (road == QLatin1String("MQTT")) {
        w->mqttCommandReceived(QStringLiteral("wifi_stop"), QStringLiteral("answers"), "c1");
    } else if (road == QLatin1String("MQTT start")) {
        w->mqttCommandReceived(QStringLiteral("wifi_start"), QStringLiteral("answers"), "c1");
    } else if (road == QLatin1String("MQTT start with SSID and password")) {
        w->mqttCommandReceived(QStringLiteral("wifi_start ssid=New password=NewPass123"),
                               QStringLiteral("answers"), "c1");
    } else {
        w->slotRoostCommand(QStringLiteral("stop wifi"));
    }
    // A password is stored on its own time: the answer tells when the request has ended.
    if (road.startsWith(QLatin1String("MQTT")))
        QTRY_VERIFY_WITH_TIMEOUT(!replies.isEmpty(), answerMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), answerMs);
    ticks.stop();
    if (hold == QLatin1String("emptied")) {
        // The edit lands.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush());
        file.close();
        const QRegularExpression refused(
            QStringLiteral("^Cannot write wifi/hostedNetwork=down to .*station\\.ini: it is empty"));
        QTRY_COMPARE_WITH_TIMEOUT(logLines().filter(refused).size(), 1, answerMs);
    } else if (hold == QLatin1String("locked")) {
        QVERIFY2(holder->end(), "the stop waited until the lock's holder was ended");
        QVERIFY2(longestStallMs < StationState::WriteWaitMs + 3000,
                 qPrintable(QString::number(longestStallMs)));
        const QRegularExpression refused(
            QStringLiteral(
                "^Cannot write wifi/hostedNetwork=down to .*station\\.ini: its lock .*station\\.ini\\.lock "
                "is held by process %1 \\(station_lock_holder\\)")
                .arg(holder->pid()));
        QTRY_COMPARE_WITH_TIMEOUT(logLines().filter(refused).size(), 1, answerMs);
    }
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
    QVERIFY(logLines().contains(
        QStringLiteral("WIFI-Hotspot could not be stopped: Stop WiFiDirectAdvertisementPublisher failed")));
    QVERIFY(!logLines().contains(QStringLiteral("WIFI-Hotspot stopped")));
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot could not be stopped"));
    QCOMPARE(tab->wifiState(), 4);
    QCOMPARE(indicator(), QStringLiteral("WIFI"));
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("up"));

    // The road's answer: the refusal, told once, and no success after it.
    if (road.startsWith(QLatin1String("MQTT"))) {
        // A start's own answer would follow its stop by 2 s.
        if (road.startsWith(QLatin1String("MQTT start")))
            QTest::qWait(2500);
        QCOMPARE(replies.count(), 1);
        QCOMPARE(replies.first().at(1).toString(), reply);
        QCOMPARE(replies.first().at(2).toByteArray(), QByteArray("c1"));
    } else {
        QCOMPARE(replies.count(), 0);
    }
    const QStringList sent = outboxTexts().mid(smsBefore);
    QCOMPARE(sent, road == QLatin1String("SMS") ? QStringList{reply} : QStringList());
    const QString added = remoteLog().mid(remoteBefore);
    if (!remoteLine.isEmpty())
        QVERIFY2(added.count(QLatin1Char('\t') + remoteLine + QLatin1Char('\n')) == 1, qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("WIFI-Hotspot stopped")), qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("Stop WIFI-Hotspot by MQTT\n")), qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("Start WIFI-Hotspot by MQTT\n")), qPrintable(added));
    compareHotspotValues(before);
    if (QTest::currentTestFailed())
        return;
    QString last;
    for (const QList<QVariant> &m : statusTexts) {
        if (!m.first().toString().isEmpty())
            last = m.first().toString();
    }
    if (hold != QLatin1String("platform") && last != shown) {
        // The file's refusal, the stop's cause, stands beside the road's line (once a minute for
        // refusals of one cause, so not in every row).
        QVERIFY2(last.startsWith(shown + QStringLiteral(" - Cannot write ")), qPrintable(last));
    } else {
        QCOMPARE(last, shown);
    }

    setStation(QStringLiteral("wifi/fail"), QString());
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("down"));
    // The pins have landed before the next row may hold the station file.
    expectPins("on", "on");
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    expectPins("off", "on");
}

void TestMainWindowHotspot::userEditStoresPassword()
{
    QCOMPARE(tab->wifiState(), 4);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    auto *field = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Nacht-2026"));
    QTRY_COMPARE_WITH_TIMEOUT(readStored().password, QStringLiteral("Nacht-2026"), answerMs);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
}

// A start without any password (no password stored, no installation default): no start, and the
// tab says what to do about it.
void TestMainWindowHotspot::missingPasswordSaysWhatToDo()
{
    QCOMPARE(tab->wifiState(), 4);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    log->clear();
    QCOMPARE(w->startWLAN(tab->wifiSsid(), QString()),
             QStringLiteral("no hotspot password stored: set one on the Wi-Fi tab"));
    QCOMPARE(tab->statusMessage(), QStringLiteral("no hotspot password stored: set one on the Wi-Fi tab"));
    QVERIFY(logLines().contains(
        QStringLiteral("WIFI-Hotspot could not be started: no hotspot password stored: set one on the Wi-Fi tab")));
    QVERIFY(button()->isEnabled());
    QCOMPARE(tab->wifiState(), 5);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("down"));
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
}

// A password the hotspot cannot take, typed on the tab, is not stored: the stored one stays in
// force, and the hardware button (which skips the tab's checks) starts with it.
void TestMainWindowHotspot::shortTabPasswordIsNotStored()
{
    QCOMPARE(tab->wifiState(), 4);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    auto *field = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword"));
    const QString stored = readStored().password;
    QCOMPARE(stored, QStringLiteral("Nacht-2026"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("1234"));
    QTest::qWait(300);
    QCOMPARE(readStored().password, stored);
    QCOMPARE(w->hotspotPassword(), stored);
    w->slotWiFiButtonPressed();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(passphraseInUse(), digest(stored));
    field->setText(stored);
}

// A start the platform refuses at once (the adapter gone) is answered with the refusal by SMS and
// MQTT, told in the remote log, and left readable in the status bar.
void TestMainWindowHotspot::startRefusedByThePlatformIsTheAnswer()
{
    QCOMPARE(tab->wifiState(), 4);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("removed"));
    QSignalSpy replies(w, &MainWindow::sendMqttResponse);
    w->mqttCommandReceived(QStringLiteral("wifi_start"), QStringLiteral("answers"), "c1");
    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.first().at(1).toString(),
             QStringLiteral("ERROR - Start WiFiDirectAdvertisementPublisher failed"));
    QCOMPARE(w->statusBar()->currentMessage(),
             QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - Start "
                            "WiFiDirectAdvertisementPublisher failed"));
    QVERIFY2(remoteLog().endsWith("WIFI-HotSpot cannot be started by MQTT command - Start "
                                  "WiFiDirectAdvertisementPublisher failed\n"),
             qPrintable(remoteLog()));
    QCOMPARE(tab->wifiState(), 5);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("down"));
    // Running, the command stops the hotspot and answers; the refused start that follows is told.
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("present"));
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    replies.clear();
    w->mqttCommandReceived(QStringLiteral("wifi_start"), QStringLiteral("answers"), "c2");
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    // Gone before the start that follows the stop by 2 s.
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("removed"));
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 2, answerMs);
    QCOMPARE(replies.at(0).at(1).toString(), QStringLiteral("Starting WIFI-HotSpot"));
    QCOMPARE(replies.at(1).at(1).toString(),
             QStringLiteral("ERROR - Start WiFiDirectAdvertisementPublisher failed"));
    QCOMPARE(replies.at(1).at(2).toByteArray(), QByteArray("c2"));
    QCOMPARE(tab->wifiState(), 5);
    setStation(QStringLiteral("wifi/adapter"), QStringLiteral("present"));
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
}

void TestMainWindowHotspot::startRefusedAfterTheStopRunsTheOldValues_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("SSID and password") << "wifi_start ssid=Neu-Netz password=NeuPass-12";
    QTest::newRow("SSID") << "wifi_start ssid=Neu-Netz";
    QTest::newRow("password") << "wifi_start password=NeuPass-12";
}

// An MQTT wifi_start on a running hotspot whose start after the stop is refused: what the request
// stored is taken back and the hotspot runs again with the SSID and password it ran with.
void TestMainWindowHotspot::startRefusedAfterTheStopRunsTheOldValues()
{
    QFETCH(QString, request);
    QCOMPARE(tab->wifiState(), 4);
    const HotspotValues before = hotspotValues();
    const int remoteBefore = remoteLog().size();
    QSignalSpy replies(w, &MainWindow::sendMqttResponse);
    // The start after the stop fails; once that is answered the platform takes starts again.
    setStation(QStringLiteral("wifi/fail"), QStringLiteral("start"));
    const QMetaObject::Connection failOnce =
        connect(w, &MainWindow::sendMqttResponse, this, [](const QString &, const QString &message) {
            if (message.startsWith(QLatin1String("ERROR")))
                setStation(QStringLiteral("wifi/fail"), QString());
        });
    const auto cleanUp = qScopeGuard([failOnce] {
        QObject::disconnect(failOnce);
        setStation(QStringLiteral("wifi/fail"), QString());
    });
    w->mqttCommandReceived(request, QStringLiteral("answers"), "c1");
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 2, answerMs);
    QCOMPARE(replies.at(0).at(1).toString(), QStringLiteral("Starting WIFI-HotSpot"));
    QCOMPARE(replies.at(1).at(1).toString(),
             QStringLiteral("ERROR - Start WiFiDirectAdvertisementPublisher failed"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("up"));
    compareHotspotValues(before);
    const QString added = remoteLog().mid(remoteBefore);
    QVERIFY2(!added.contains(QLatin1String("not set back")) &&
                 !added.contains(QLatin1String("not restarted")),
             qPrintable(added));
    QCOMPARE(replies.count(), 2);
}

void TestMainWindowHotspot::radioOffEndsInError()
{
    QCOMPARE(tab->wifiState(), 4);
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 6, answerMs);
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot Error: Maybe WIFI turned off or not available"));
    QCOMPARE(indicator(), QString());
    expectPins("on", "off");

    setStation(QStringLiteral("wifi/radio"), QStringLiteral("on"));
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);

    // The WLAN service's stop on error (radio off, interface gone) ends in the error state too,
    // and its waits keep the window answering.
    bool timerRan = false;
    QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });
    QElapsedTimer took;
    took.start();
    w->stopWLANonError();
    // An answer that comes at once needs no wait; one that takes its time must not block.
    if (took.elapsed() >= 50)
        QVERIFY(timerRan);
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 6, answerMs);
    expectPins("on", "off");
}

// The radio goes off (or the adapter away) while the hotspot is stopped: a later ordinary stop is
// an ordinary stop, not an error.
void TestMainWindowHotspot::radioOffWhileStoppedLeavesOrdinaryStop()
{
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    QTest::qWait(500); // the WLAN service's notification arrives while nothing runs
    setStation(QStringLiteral("wifi/radio"), QStringLiteral("on"));
    w->stopWLANonError();
    QCOMPARE(tab->wifiState(), 5);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    QTest::qWait(300);
    QCOMPARE(tab->wifiState(), 5);
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot stopped"));
    expectPins("on", "on");
}

void TestMainWindowHotspot::passwordInNoLog()
{
    for (const QString &line : logLines()) {
        QVERIFY2(!line.contains(defaultPassword) && !line.contains(QStringLiteral("Nacht-2026")), qPrintable(line));
    }
    // The bridge's texts also go to the remote log of the base directory.
    QFile remote(StationRoot::path() + QStringLiteral("/C/Vigil/remotelog.txt"));
    QVERIFY2(remote.open(QIODevice::ReadOnly), qPrintable(remote.fileName()));
    const QByteArray text = remote.readAll();
    QVERIFY(text.contains("WIFI-Hotspot started - Peers can connect to \"Feldstation\""));
    QVERIFY(!text.contains(defaultPassword.toLatin1()) && !text.contains("Nacht-2026"));
}

// A password the locked keyring refuses is set back in its field once the writes have answered:
// the station goes on with the stored one, and a word typed is one refusal told, not one a key.
void TestMainWindowHotspot::refusedPasswordIsNotInForce()
{
    auto *mail = w->findChild<MailTabForm *>();
    mail->setSmtpDefaultServer(false);
    auto *field = mail->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
    QVERIFY(field->isEnabled());
    const auto stored = [this] {
        PasswordReadResult out;
        QEventLoop loop;
        credentials->readPassword(credentialkeys::smtpPassword, [&](const PasswordReadResult &r) {
            out = r;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return out.password;
    };
    field->clear();
    QTest::keyClicks(field, QStringLiteral("alt-1"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("alt-1"), answerMs);
    // The hotspot's, read while the keyring is open.
    const QString kept = readStored().password;
    QVERIFY(!kept.isEmpty());

    QVERIFY(lockKeyring());
    QSignalSpy shown(w->statusBar(), &QStatusBar::messageChanged);
    log->clear();
    QTest::keyClicks(field, QStringLiteral("neu-2026"));
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("alt-1"), answerMs);
    QCOMPARE(mail->smtpPassword(), QStringLiteral("alt-1"));
    // Every refused write has answered by now (the field is set back after the last one).
    QTest::qWait(200);
    QCOMPARE(logLines().filter(QStringLiteral("Cannot store mail/smtpPassword")).size(), 1);
    int toldInBar = 0;
    for (const QList<QVariant> &m : shown)
        toldInBar += m.first().toString().startsWith(QStringLiteral("Cannot store mail/smtpPassword")) ? 1 : 0;
    QCOMPARE(toldInBar, 1);

    // The hotspot's password: refused by MQTT, the request is answered so and nothing of it is
    // applied; typed on the tab, the field goes back; the hotspot starts with the stored one.
    if (tab->wifiState() == 4) {
        clickButton();
        QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    }
    QSignalSpy replies(w, &MainWindow::sendMqttResponse);
    w->mqttCommandReceived(QStringLiteral("wifi_start ssid=Anders password=Lager-2027"),
                           QStringLiteral("answers"), "c");
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, answerMs);
    QCOMPARE(replies.first().at(1).toString(), QStringLiteral("ERROR - Password not stored"));
    QVERIFY2(remoteLog().endsWith("WIFI-HotSpot cannot be started by MQTT command - Password not stored\n"),
             qPrintable(remoteLog()));
    QCOMPARE(tab->wifiSsid(), QStringLiteral("Feldstation"));
    QCOMPARE(tab->wifiState(), 5);
    auto *wifiField = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword"));
    QCOMPARE(wifiField->text(), kept);
    wifiField->clear();
    QTest::keyClicks(wifiField, QStringLiteral("Lager-2027"));
    QTRY_COMPARE_WITH_TIMEOUT(wifiField->text(), kept, answerMs);
    QCOMPARE(w->hotspotPassword(), kept);
    clickButton();
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(passphraseInUse(), digest(kept));

    // Refused while the hotspot runs: a stop the request made is undone, after the access
    // point's pause, with the values it ran with.
    const HotspotValues before = hotspotValues();
    QSignalSpy states(tab, &WifiTabForm::wifiStateChanged);
    replies.clear();
    w->mqttCommandReceived(QStringLiteral("wifi_start ssid=Anders password=Lager-2027"),
                           QStringLiteral("answers"), "c2");
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, answerMs);
    QCOMPARE(replies.first().at(1).toString(), QStringLiteral("ERROR - Password not stored"));
    QTRY_VERIFY_WITH_TIMEOUT(tab->wifiState() == 4 && (states.isEmpty() || states.last().at(0).toInt() == 4),
                             answerMs);
    QCOMPARE(station(QStringLiteral("wifi/hostedNetwork")), QStringLiteral("up"));
    compareHotspotValues(before);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(replies.count(), 1);
}

QTEST_MAIN(TestMainWindowHotspot)
#include "test_mainwindow_hotspot.moc"
