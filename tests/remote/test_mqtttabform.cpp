// The MQTT tab's settings rules, its log view and its supervision of a real connection.
#include "mqtttesttools.h"
#include "remote/mqtttabform.h"
#include "remote/mqttthread.h"

#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "tests/app/settingsdisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <memory>

// Drives the MQTT tab in two ways: on its own, with signal spies standing where the worker would
// be, and wired to a real MqttThread in a second thread that talks to a local broker or to a
// socket that does not answer. init() gives each test a new tab, wire() adds the worker where a
// test needs one, and cleanup() takes both down again. Settings flow from the tab's setters and
// widgets into SettingsStore and into the arguments of connectHost; states and log lines flow back
// through setConnectionState and the two log writers. Widgets are found by object name, so the
// names in the form are part of the contract.
class TestMqttTabForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logShowsTextNotMarkup();
    void logKeepsTheNewest500Paragraphs();
    void onAtStartWithoutHostStartsNothing();
    void connectParameters_data();
    void connectParameters();
    void authenticationRuleEnablesCertificateWidgets();
    void passwordGoesToTheCredentialStoreOnly();
    void remoteSubscribesWhenConnected();
    void reconnectsAfterLossAndRepublishes();
    void givesUpAHangingAttemptAndRetries();
    void failedManualConnectIsNotRetried();
    void constructionStoresNothing();
    void fieldsFollowTheMqttBox();
    void logLinesAreBounded();
    void refusedHostIsNotUsed();

private:
    // The tab wired to a worker in its own thread, as the main window does.
    void wire();
    QString logText() const;
    // The name must be the object name of a push button in the form; findChild gives null for
    // anything else.
    QPushButton *button(const char *name) const { return tab->findChild<QPushButton *>(name); }

    // Held by pointer so that cleanup() can destroy it before the thread, and so that
    // constructionStoresNothing() can replace it in the middle of a test.
    std::unique_ptr<MqttTabForm> tab;
    // Stays null in tests that do not call wire(), which is how cleanup() knows whether there is a
    // thread to stop.
    QThread *thread = nullptr;
    // Not deleted through this pointer: the worker lives in the thread and goes by deleteLater
    // when the thread finishes.
    MqttThread *worker = nullptr;
};

void TestMqttTabForm::init()
{
    tab = std::make_unique<MqttTabForm>();
    // Short intervals let the retry tests see a reconnect quickly. The tests that wait 1200 ms to
    // show that no retry comes depend on them too: with an interval longer than that wait they
    // would pass without proving anything.
    tab->setSupervisionIntervals(400, 400);
}

void TestMqttTabForm::cleanup()
{
    // The tab goes first. Its destruction cuts its connections to the worker, so a state or log
    // line still queued for it is dropped instead of reaching a dead object.
    tab.reset();
    if (thread) {
        thread->quit();
        // A timeout leaves the function here, before the delete: destroying a QThread that still
        // runs aborts the program.
        QVERIFY(thread->wait(5000));
        delete thread;
        thread = nullptr;
        worker = nullptr;
    }
}

void TestMqttTabForm::wire()
{
    // The connections are made before the worker moves. Qt picks direct or queued delivery at each
    // emission from the thread the receiver lives in, so after the move the calls between tab and
    // worker are queued in both directions. Their argument types, such as the client state,
    // therefore have to be known to the meta-type system.
    thread = new QThread;
    worker = new MqttThread(QStringLiteral("vigil/aa:bb:cc:dd:ee:ff"));
    connect(thread, &QThread::started, worker, &MqttThread::init);
    // Deferred deletions are still carried out while the thread winds down, so the worker is gone
    // by the time wait() returns in cleanup().
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &MqttThread::stateChanged, tab.get(), &MqttTabForm::setConnectionState);
    connect(worker, &MqttThread::logMessage, tab.get(), &MqttTabForm::writeLogMessage);
    connect(worker, &MqttThread::error, tab.get(), &MqttTabForm::writeLogError);
    connect(tab.get(), &MqttTabForm::connectHost, worker, &MqttThread::connectHost);
    connect(tab.get(), &MqttTabForm::disconnectHost, worker, &MqttThread::disconnectHost);
    connect(tab.get(), &MqttTabForm::subscribe, worker, &MqttThread::subscribeTopic);
    connect(tab.get(), &MqttTabForm::unsubscribe, worker, &MqttThread::unsubscribeTopic);
    // Works only because the worker was made without a parent; Qt refuses to move an object that
    // has one. From here on the worker is reached through signals, not by direct calls.
    worker->moveToThread(thread);
    thread->start();
}

QString TestMqttTabForm::logText() const
{
    // Paragraphs come back separated by newlines, which is what lets the tests count log entries
    // by splitting this text.
    return tab->findChild<QPlainTextEdit *>(QStringLiteral("logEdit"))->toPlainText();
}

void TestMqttTabForm::logShowsTextNotMarkup()
{
    // The tags would vanish from the plain text if the log took them for markup. The newline
    // inside the message has to become a blank, otherwise the two calls would give three lines.
    tab->writeLogMessage(QStringLiteral("Received <b>bold</b> & <a href=\"x\">link</a>\nsecond line"));
    tab->writeLogError(QStringLiteral("<i>oops</i>"));
    const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines.at(0).endsWith(QStringLiteral(": Received <b>bold</b> & <a href=\"x\">link</a> second line")),
        qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(": ERROR - <i>oops</i>")));
    // The pattern yyyy-MM-dd hh:mm:ss is 19 characters long, so left(19) is exactly the time stamp
    // before the colon.
    QVERIFY(QDateTime::fromString(lines.at(0).left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
}

void TestMqttTabForm::logKeepsTheNewest500Paragraphs()
{
    for (int i = 0; i < 520; ++i)
        tab->writeLogMessage(QStringLiteral("line %1").arg(i));
    const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 500);
    QVERIFY(lines.first().endsWith(QStringLiteral("line 20")));
    QVERIFY(lines.last().endsWith(QStringLiteral("line 519")));
}

void TestMqttTabForm::onAtStartWithoutHostStartsNothing()
{
    QSignalSpy connects(tab.get(), &MqttTabForm::connectHost);
    QSignalSpy settings(tab.get(), &MqttTabForm::mqttSettingsChanged);
    // An empty host must hold back connectHost but not the switch itself: the box stays on, is
    // stored as on and is announced as on.
    tab->setMqttServername(QString());
    tab->setMqttChecked(true);
    QCOMPARE(connects.count(), 0);
    QVERIFY(tab->mqttEnabled());
    QVERIFY(SettingsStore().value(settingkeys::mqttOn));
    QCOMPARE(settings.last().at(0).toBool(), true);
}

void TestMqttTabForm::connectParameters_data()
{
    QTest::addColumn<int>("authentication");
    QTest::addColumn<bool>("selfSigned");
    QTest::addColumn<int>("versionIndex");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<int>("version");
    // Self-signed is on and a file is set here too, yet no file is expected, because the
    // authentication choice 0 means no encryption. The version column shows how the combo index
    // maps: 0 is MQTT 3.1, 1 is 3.1.1 and 2 is MQTT 5.
    QTest::newRow("plain, MQTT 5") << 0 << true << 2 << false << "" << int(MqttClient::MQTT_5_0);
    QTest::newRow("TLS, not self-signed") << 1 << false << 1 << true << "" << int(MqttClient::MQTT_3_1_1);
    QTest::newRow("TLS, self-signed") << 1 << true << 0 << true << "/ca/ca.pem" << int(MqttClient::MQTT_3_1);
}

void TestMqttTabForm::connectParameters()
{
    QFETCH(int, authentication);
    QFETCH(bool, selfSigned);
    QFETCH(int, versionIndex);
    QFETCH(bool, encrypted);
    QFETCH(QString, certFile);
    QFETCH(int, version);
    tab->setMqttServername(QStringLiteral("broker.example"));
    tab->setMqttPort(8883);
    tab->setMqttUsername(QStringLiteral("station"));
    tab->setMqttPassword(QStringLiteral("pw"));
    tab->setMqttClientId(QStringLiteral("id-1"));
    tab->setMqttAuthentication(authentication);
    tab->setMqttSelfSigned(selfSigned);
    tab->setMqttCertFilename(QStringLiteral("/ca/ca.pem"));
    tab->setMqttProtocolVersion(versionIndex);
    QSignalSpy connects(tab.get(), &MqttTabForm::connectHost);
    // Has to come after the other setters: switching on emits connectHost at once with what the
    // tab holds at that moment.
    tab->setMqttChecked(true);
    QCOMPARE(connects.count(), 1);
    const QList<QVariant> a = connects.first();
    QCOMPARE(a.at(0).toString(), QStringLiteral("broker.example"));
    QCOMPARE(a.at(1).toInt(), 8883);
    QCOMPARE(a.at(2).toString(), QStringLiteral("station"));
    QCOMPARE(a.at(3).toString(), QStringLiteral("pw"));
    QCOMPARE(a.at(4).toString(), QStringLiteral("id-1"));
    QCOMPARE(a.at(5).toBool(), encrypted);
    QCOMPARE(a.at(6).toString(), certFile);
    QCOMPARE(int(a.at(7).value<MqttClient::ProtocolVersion>()), version);
    // Every setter stored its value.
    SettingsStore store;
    QCOMPARE(store.value(settingkeys::mqttHostname), QStringLiteral("broker.example"));
    QCOMPARE(store.value(settingkeys::mqttPort), 8883);
    // What is stored is the index of the combo box, not the protocol version sent to the worker.
    QCOMPARE(store.value(settingkeys::mqttVersion), versionIndex);
    QCOMPARE(store.value(settingkeys::mqttAuthentication), authentication);
}

void TestMqttTabForm::authenticationRuleEnablesCertificateWidgets()
{
    tab->setMqttServername(QStringLiteral("h"));
    // setChecked() from code does not emit clicked(), so the slot that a user's click would reach
    // is invoked by hand.
    tab->findChild<QGroupBox *>(QStringLiteral("groupBox_mqtt"))->setChecked(true);
    QMetaObject::invokeMethod(tab.get(), "on_groupBox_mqtt_clicked", Q_ARG(bool, true));
    auto *selfSigned = tab->findChild<QCheckBox *>(QStringLiteral("checkBox_selfSignedCert"));
    auto *combo = tab->findChild<QComboBox *>(QStringLiteral("comboBox_authentication"));
    combo->setCurrentIndex(1);
    QVERIFY(selfSigned->isEnabled());
    QVERIFY(!button("pushButton_certFile")->isEnabled());
    // The file button needs both conditions: encryption chosen in the combo box and this box
    // ticked. The click supplies the second one.
    selfSigned->click();
    QVERIFY(button("pushButton_certFile")->isEnabled());
    QVERIFY(SettingsStore().value(settingkeys::mqttSelfSigned));
    combo->setCurrentIndex(0);
    QVERIFY(!selfSigned->isEnabled());
    QVERIFY(!button("pushButton_certFile")->isEnabled());
    // Also after a disconnect.
    tab->setConnectionState(MqttClient::Disconnected);
    // A disconnect gives the fields back for editing, but must not override the rule that without
    // encryption the certificate widgets stay off.
    QVERIFY(!selfSigned->isEnabled());
    QVERIFY(!button("pushButton_certFile")->isEnabled());
}

void TestMqttTabForm::passwordGoesToTheCredentialStoreOnly()
{
    tab->findChild<QGroupBox *>(QStringLiteral("groupBox_mqtt"))->setChecked(true);
    QMetaObject::invokeMethod(tab.get(), "on_groupBox_mqtt_clicked", Q_ARG(bool, true));
    QSignalSpy writes(tab.get(), &MqttTabForm::writeMqttPassword);
    auto *field = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("pw"));
    // Each keystroke is an edit of its own and announces the text so far, so two keys give two
    // writes and the last one holds the whole password.
    QCOMPARE(writes.count(), 2);
    QCOMPARE(writes.last().at(0).toString(), QStringLiteral("mqtt/password"));
    QCOMPARE(writes.last().at(1).toString(), QStringLiteral("pw"));
    // Given by the main window after the credential read, it is neither announced nor stored.
    writes.clear();
    tab->setMqttPassword(QStringLiteral("other"));
    // A setter that announced its value would write the credential back each time it had just been
    // read.
    QCOMPARE(writes.count(), 0);
    SettingsStore store;
    for (const QString &key : store.settings().allKeys())
        QVERIFY2(store.settings().value(key).toString() != QLatin1String("pw"), qPrintable(key));
}

void TestMqttTabForm::remoteSubscribesWhenConnected()
{
    QSignalSpy subs(tab.get(), &MqttTabForm::subscribe);
    QSignalSpy unsubs(tab.get(), &MqttTabForm::unsubscribe);
    QSignalSpy init(tab.get(), &MqttTabForm::sendInit);
    auto *remote = tab->findChild<QCheckBox *>(QStringLiteral("checkBox_mqttRemote"));
    // An unchecked group box disables its children, and click() on a disabled button does nothing.
    tab->findChild<QGroupBox *>(QStringLiteral("groupBox_mqtt"))->setChecked(true);
    // While disconnected the switch only takes effect at the next connection.
    remote->click();
    QCOMPARE(subs.count(), 0);
    tab->setConnectionState(MqttClient::Connected);
    // Reaching the connected state makes up for the switch set earlier: one subscription, and one
    // sendInit so that the station's data can be published afresh.
    QCOMPARE(subs.count(), 1);
    QCOMPARE(subs.first().at(0).toString(), QStringLiteral("request"));
    QCOMPARE(init.count(), 1);
    QCOMPARE(button("pushButton_connect")->text(), QStringLiteral("Disconnect"));
    QVERIFY(button("pushButton_connect")->isEnabled());
    remote->click();
    QCOMPARE(unsubs.count(), 1);
    remote->click();
    QCOMPARE(subs.count(), 2);
    QVERIFY(SettingsStore().value(settingkeys::mqttRemote));
}

void TestMqttTabForm::reconnectsAfterLossAndRepublishes()
{
    PrivateBroker broker;
    QVERIFY(broker.start());
    wire();
    QSignalSpy init(tab.get(), &MqttTabForm::sendInit);
    tab->setMqttServername(QStringLiteral("127.0.0.1"));
    // The tab keeps this port for its retries, so the broker has to come back on the same one
    // after the restart below.
    tab->setMqttPort(broker.port());
    tab->setMqttChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 30000);
    QCOMPARE(init.count(), 1);
    QVERIFY(logText().contains(QStringLiteral("Connected to \"127.0.0.1\"")));

    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Disconnected, 30000);
    // Waiting for this line before the broker returns shows that the tab tries again by itself.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Reconnecting 127.0.0.1")), 30000);
    QVERIFY(broker.start());
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 10000);
    // One sendInit for each connection made: the first and the one after the loss.
    QCOMPARE(init.count(), 2);
}

void TestMqttTabForm::givesUpAHangingAttemptAndRetries()
{
    // Takes the TCP connection and never answers the CONNECT.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    wire();
    QSignalSpy disconnects(tab.get(), &MqttTabForm::disconnectHost);
    tab->setMqttServername(QStringLiteral("127.0.0.1"));
    tab->setMqttPort(silent.serverPort());
    tab->setMqttChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("ERROR - Connecting not possible")), 30000);
    // Giving up must also tell the worker to drop the attempt, since the worker refuses a new
    // connect while its client is not disconnected.
    QVERIFY(!disconnects.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Reconnecting 127.0.0.1")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(logText().count(QStringLiteral("Connecting to Host...")) >= 2, 30000);
    // Switching MQTT off ends the cycle.
    tab->setMqttChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Disconnected, 30000);
    const int attempts = logText().count(QStringLiteral("Connecting to Host..."));
    // The absence of an attempt can only be shown by waiting, here for three of the 400 ms
    // intervals set in init().
    QTest::qWait(1200);
    QCOMPARE(logText().count(QStringLiteral("Connecting to Host...")), attempts);
    QVERIFY(!SettingsStore().value(settingkeys::mqttOn));
}

void TestMqttTabForm::failedManualConnectIsNotRetried()
{
    wire();
    tab->setMqttServername(QStringLiteral("127.0.0.1"));
    tab->setMqttPort(freeTcpPort());
    tab->findChild<QGroupBox *>(QStringLiteral("groupBox_mqtt"))->setChecked(true);
    QMetaObject::invokeMethod(tab.get(), "on_groupBox_mqtt_clicked", Q_ARG(bool, true));
    // Pressing the button is the manual way in. Unlike setMqttChecked(true), which stands for the
    // start of the program, a failure here must end with one attempt.
    button("pushButton_connect")->click();
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Disconnected from Host")), 30000);
    QVERIFY(logText().contains(QStringLiteral("ERROR - Transport Invalid")));
    QTest::qWait(1200);
    QVERIFY(!logText().contains(QStringLiteral("Reconnecting")));
    QCOMPARE(button("pushButton_connect")->text(), QStringLiteral("Connect"));
}

void TestMqttTabForm::constructionStoresNothing()
{
    // The tab from init() goes before the store is cleared, so that nothing it does can land in
    // the emptied store.
    tab.reset();
    SettingsStore store;
    store.settings().clear();
    store.setValue(settingkeys::mqttVersion, 1);
    store.sync();
    tab = std::make_unique<MqttTabForm>();
    SettingsStore after;
    // The exact key list catches both faults: a widget signal during construction that stores a
    // further key, and one that replaces the version stored above.
    QCOMPARE(after.settings().allKeys(), QStringList({QStringLiteral("mqtt/version")}));
    QCOMPARE(after.value(settingkeys::mqttVersion), 1);
    // Loading applies it: the connection asks for MQTT 3.1.1.
    tab->setMqttProtocolVersion(after.value(settingkeys::mqttVersion));
    tab->setMqttServername(QStringLiteral("broker.example"));
    QSignalSpy connects(tab.get(), &MqttTabForm::connectHost);
    tab->setMqttChecked(true);
    QCOMPARE(connects.count(), 1);
    QCOMPARE(connects.first().at(7).value<MqttClient::ProtocolVersion>(), MqttClient::MQTT_3_1_1);
}

void TestMqttTabForm::fieldsFollowTheMqttBox()
{
    auto *host = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_servername"));
    auto *version = tab->findChild<QComboBox *>(QStringLiteral("comboBox_mqttVersion"));
    // Reads the widgets anew at each call; the three stand for the whole set of connection fields.
    const auto editable = [&] {
        return host->isEnabled() && button("pushButton_connect")->isEnabled() && version->isEnabled();
    };
    QVERIFY(!editable());
    // On at start without a host: the host can be typed and connected at once.
    tab->setMqttChecked(true);
    QVERIFY(editable());
    tab->setMqttChecked(false);
    QVERIFY(!host->isEnabled());
    QVERIFY(!button("pushButton_connect")->isEnabled());

    // A connect that the worker refuses before any attempt changes no state: still editable.
    wire();
    // Blanks are not an empty host to the tab, so it emits connectHost and the refusal comes from
    // the worker.
    tab->setMqttServername(QStringLiteral("   "));
    tab->setMqttChecked(true);
    QTRY_VERIFY(logText().contains(QStringLiteral("ERROR - Could not connect - Hostname invalid")));
    QVERIFY(editable());
    // While connecting nothing can be edited; a refusal by the broker gives the fields back.
    tab->setConnectionState(MqttClient::Connecting);
    QVERIFY(!host->isEnabled());
    tab->setConnectionState(MqttClient::Disconnected);
    QVERIFY(editable());
}

void TestMqttTabForm::logLinesAreBounded()
{
    const QString huge =
        QStringLiteral("Received Command - Topic: \"t Command: \"") + QString(3000000, QLatin1Char('a'));
    QElapsedTimer clock;
    clock.start();
    tab->writeLogMessage(huge);
    // Only a wide bound: the line shown below is what tells a bounded log from one that lays the
    // whole text out, which took seconds per megabyte.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    const QString line = logText();
    // The bound covers the time stamp as well, while the number in the marker counts the message
    // alone.
    QVERIFY2(line.size() < 2000, qPrintable(QString::number(line.size())));
    QVERIFY(line.endsWith(QStringLiteral(" [cut, %1 characters in all]").arg(huge.size())));
}

// A host the store refuses is set back in the field: the next connect goes to the stored one.
void TestMqttTabForm::refusedHostIsNotUsed()
{
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    // The good host is stored while there is still room; it is the value that the field must fall
    // back to.
    tab->setMqttServername(QStringLiteral("broker.example"));
    tab->setMqttChecked(true);
    QVERIFY(disk.fill(1));
    auto *host = tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_servername"));
    QVERIFY(host->isEnabled());
    host->selectAll();
    // Typing over the selection makes many edits, one for each key. After the last of them the
    // field must still show the stored host.
    QTest::keyClicks(host, QStringLiteral("other.example"));
    QCOMPARE(host->text(), QStringLiteral("broker.example"));
    QSignalSpy connects(tab.get(), &MqttTabForm::connectHost);
    tab->findChild<QPushButton *>(QStringLiteral("pushButton_connect"))->click();
    QCOMPARE(connects.count(), 1);
    QCOMPARE(connects.first().at(0).toString(), QStringLiteral("broker.example"));
    QVERIFY(disk.emptyAgain());
    // With room again, a further save must work and must not bring the refused host along.
    QVERIFY(disk.saveAnother());
    QCOMPARE(disk.savedValue(settingkeys::mqttHostname.name).toString(), QStringLiteral("broker.example"));
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do here.
QTEST_MAIN(TestMqttTabForm)
#include "test_mqtttabform.moc"
