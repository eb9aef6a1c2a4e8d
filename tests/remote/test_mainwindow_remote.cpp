// The main window's MQTT side against the broker fixture: connection at start-up from the stored
// settings, the republication of the state topics in their order, and the triggering topics.
#include "mqtttesttools.h"
#include "tests/remote/fixturebroker.h"

#include "app/mainwindow.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "monitoring/recordercontrol.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/platform/descriptors.h"
#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "remote/mqtttabform.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QToolButton>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>


class TestMainWindowRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void republishesStateInOrderOnConnect();
    void triggeringEndsWithMonitoring();
    void recordingIsSentBeforeItIsRemoved();
    void storedVersionReachesTheBroker_data();
    void storedVersionReachesTheBroker();
    void triggeringEndedOfflineIsClearedAtTheNextConnection_data();
    void triggeringEndedOfflineIsClearedAtTheNextConnection();
    void triggeringLostInASilentLinkIsSentAgain();
    void brokerOutageIsToldOnce();
    void recorderInheritsNoDescriptor();

private:
    QString base;
    int port = 0;
    // What the test runner handed this process.
    QSet<QString> runnerDescriptors;
};

void TestMainWindowRemote::initTestCase()
{
    runnerDescriptors = testdescriptors::ownTargets();
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    // A test-own station id keeps this run's messages apart from other runs on the same broker.
    base = QStringLiteral("vigil/") + ethernetMacAddress();
    SettingsStore store;
    useFixtureBroker(store, port);
    store.sync();
}

void TestMainWindowRemote::republishesStateInOrderOnConnect()
{
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    // Retained copies of an earlier window arrive with the subscription; only new ones count.
    recorder.clear();
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    QVERIFY(tab);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    const QString prefix = base + QLatin1Char('/');
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/mictestresults"), nullptr, 5000));

    QStringList order;
    for (const RecordedMessage &m : recorder.messages()) {
        if (!m.topic.startsWith(prefix))
            continue;
        const QString topic = m.topic.mid(prefix.size());
        // The hotspot's and the modem's topics follow their devices, whenever those answer. Requests
        // and their replies are no state (another test on the broker may ask the same station).
        if (topic == QLatin1String("ping") || topic.startsWith(QLatin1String("monitoring/triggering")) ||
            topic.startsWith(QLatin1String("connectivity/")) || topic == QLatin1String("request") ||
            topic.startsWith(QLatin1String("response")))
            continue;
        QCOMPARE(m.qos, 0);
        QVERIFY(m.retain);
        order << topic;
    }
    // Start-up publishes nothing before the connection; from it on, the fixed order.
    const QStringList expected = {"monitoring/mictest",
                                  "monitoring/state",
                                  "monitoring/calibration",
                                  "id",
                                  "timeinfo",
                                  "discspace",
                                  "discspace",
                                  "backup",
                                  "battery",
                                  "meteoro",
                                  "monitoring/filenumbers",
                                  "monitoring/mictestresults"};
    // A device that reports after the connection publishes its state again; the connection's
    // own sequence stays in one piece.
    bool found = false;
    for (int i = 0; !found && i + expected.size() <= order.size(); ++i)
        found = order.mid(i, expected.size()) == expected;
    QVERIFY2(found, qPrintable(order.join(QLatin1Char(','))));

    RecordedMessage state;
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/state"), &state));
    const QJsonObject o = QJsonDocument::fromJson(state.payload).object();
    QCOMPARE(o.keys(), QStringList({"abs1", "abs2", "dir", "error", "name1", "name2", "name3", "name4", "rel",
                                    "state", "usgs"}));
    QVERIFY(state.payload.startsWith("{\n    \"abs1\": "));

    // The cellular tab's state goes out on the connection too.
    RecordedMessage cellular;
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("connectivity/cellular_state"), &cellular));
    QVERIFY(QJsonDocument::fromJson(cellular.payload).object().contains(QStringLiteral("state")));
}

void TestMainWindowRemote::triggeringEndsWithMonitoring()
{
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    // Retained copies of an earlier window arrive with the subscription; only new ones count.
    recorder.clear();
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    QVERIFY(tab);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    const QString prefix = base + QLatin1Char('/');
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/mictestresults"), nullptr, 5000));

    // Channel 0 counts as channel 1.
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWriting", Q_ARG(QString, QStringLiteral("/x/a.wav")),
                                      Q_ARG(int, 0)));
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWriting", Q_ARG(QString, QStringLiteral("/x/b.wav")),
                                      Q_ARG(int, 3)));
    RecordedMessage m;
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/triggering/ch3"), &m));
    QCOMPARE(m.payload, QByteArray("1"));
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/triggering/ch1"), &m));
    QCOMPARE(m.payload, QByteArray("1"));
    QVERIFY(m.retain);

    // Monitoring ends during both recordings: neither stays "1" on the broker.
    recorder.clear();
    auto *control = w.findChild<RecorderControl *>();
    QVERIFY(control);
    QVERIFY(QMetaObject::invokeMethod(control, "monitoringEnded", Q_ARG(int, 0)));
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/triggering/ch1"), &m));
    QCOMPARE(m.payload, QByteArray("0"));
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/triggering/ch3"), &m));
    QCOMPARE(m.payload, QByteArray("0"));
    QVERIFY(recorder.messagesOn(prefix + QStringLiteral("monitoring/triggering/ch2")).isEmpty());
}

void TestMainWindowRemote::recordingIsSentBeforeItIsRemoved()
{
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttSendWavs, true);
        store.setValue(settingkeys::aiDeleteFiles, 3); // every recording is removed
        store.setValue(settingkeys::aiOn, false);
    }
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QVERIFY(tab->mqttSendWavsEnabled());

    // The recording as the station names it, on the simulated drive C:.
    const QString stationPath = QStringLiteral("C:/Vigil/ch1/rec_20260101_220000.wav");
    const QString local = drives::localPath(stationPath);
    QVERIFY(QDir().mkpath(QFileInfo(local).path()));
    const QByteArray content("RIFF....WAVEfmt data");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QVERIFY(QMetaObject::invokeMethod(&w, "sendFileInfo", Q_ARG(QString, stationPath), Q_ARG(int, 1),
                                      Q_ARG(QDateTime, QDateTime(QDate(2026, 1, 1), QTime(22, 0))),
                                      Q_ARG(int, 250000), Q_ARG(int, 16), Q_ARG(float, 1.5f),
                                      Q_ARG(QString, QString())));
    // Still there: the worker has not read it yet.
    QVERIFY(QFile::exists(local));
    const QString prefix = base + QLatin1Char('/');
    RecordedMessage m;
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/new/file/ch1"), &m));
    QCOMPARE(m.payload, QByteArray("\x17\0\0\0rec_20260101_220000.wav", 27) + content);
    QVERIFY(recorder.waitFor(prefix + QStringLiteral("monitoring/new/fileinfo/ch1"), &m));
    QCOMPARE(m.qos, 2);
    QVERIFY(!m.retain);
    QTRY_VERIFY(!QFile::exists(local));
}

void TestMainWindowRemote::storedVersionReachesTheBroker_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("seen"); // the protocol as the broker's log names it
    QTest::newRow("MQTT 3.1") << 0 << "(p1, ";
    QTest::newRow("MQTT 3.1.1") << 1 << "(p2, ";
    QTest::newRow("MQTT 5") << 2 << "(p5, ";
}

void TestMainWindowRemote::storedVersionReachesTheBroker()
{
    QFETCH(int, index);
    QFETCH(QString, seen);
    PrivateBroker broker;
    const QString brokerLog = broker.dir() + QStringLiteral("/broker.log");
    QVERIFY(broker.start({QStringLiteral("log_dest file ") + brokerLog, QStringLiteral("log_type all")}));
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttPort, broker.port());
        store.setValue(settingkeys::mqttVersion, index);
        store.sync();
    }
    {
        MainWindow w;
        auto *tab = w.findChild<MqttTabForm *>();
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
        QCOMPARE(SettingsStore().value(settingkeys::mqttVersion), index);
    }
    QFile log(brokerLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const int at = text.indexOf(QStringLiteral("New client connected"));
    QVERIFY2(at >= 0, qPrintable(text));
    const QString line = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    QVERIFY2(line.contains(seen), qPrintable(line));
    SettingsStore store;
    store.setValue(settingkeys::mqttPort, port);
    store.setValue(settingkeys::mqttVersion, 2);
}

void TestMainWindowRemote::triggeringEndedOfflineIsClearedAtTheNextConnection_data()
{
    QTest::addColumn<bool>("recordingWritten");
    QTest::newRow("monitoring stops") << false;
    QTest::newRow("recording written") << true;
}

void TestMainWindowRemote::triggeringEndedOfflineIsClearedAtTheNextConnection()
{
    QFETCH(bool, recordingWritten);
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    const QString topic = base + QStringLiteral("/monitoring/triggering/ch2");
    recorder.clear();
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWriting", Q_ARG(QString, QStringLiteral("/x/a.wav")),
                                      Q_ARG(int, 2)));
    RecordedMessage m;
    QVERIFY(recorder.waitFor(topic, &m));
    QCOMPARE(m.payload, QByteArray("1"));

    // The recording or monitoring ends while the broker is out of reach: the "0" waits for the
    // next connection.
    tab->setMqttChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Disconnected, 30000);
    if (recordingWritten)
        QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWritten", Q_ARG(QString, QStringLiteral("/x/a.wav")),
                                          Q_ARG(int, 2)));
    else
        QVERIFY(QMetaObject::invokeMethod(w.findChild<RecorderControl *>(), "monitoringEnded", Q_ARG(int, 0)));
    tab->setMqttChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.messagesOn(topic).size(), 2, 30000);
    m = recorder.messagesOn(topic).last();
    QCOMPARE(m.payload, QByteArray("0"));
    QVERIFY(m.retain);
    // Every new connection tells the state as it is now.
    tab->setMqttChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Disconnected, 30000);
    recorder.clear();
    tab->setMqttChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.messagesOn(topic).size(), 1, 30000);
    QCOMPARE(recorder.messagesOn(topic).first().payload, QByteArray("0"));
    // A channel that has not triggered since the start is not published.
    QVERIFY(recorder.messagesOn(base + QStringLiteral("/monitoring/triggering/ch4")).isEmpty());
}

namespace {

// A TCP relay between the station and the broker that can stop forwarding without closing, as a
// cellular link does that dies silently.
class SilentRelay : public QObject
{
public:
    explicit SilentRelay(quint16 brokerPort)
    {
        connect(&server, &QTcpServer::newConnection, this, [this, brokerPort] {
            while (QTcpSocket *station = server.nextPendingConnection()) {
                auto *broker = new QTcpSocket(this);
                broker->connectToHost(QHostAddress::LocalHost, brokerPort);
                links.append(qMakePair(QPointer<QTcpSocket>(station), QPointer<QTcpSocket>(broker)));
                const auto pass = [this](QTcpSocket *from, QTcpSocket *to) {
                    const QByteArray data = from->readAll();
                    if (silent)
                        swallowed += data.size();
                    else
                        to->write(data);
                };
                connect(station, &QTcpSocket::readyRead, this, [=] { pass(station, broker); });
                connect(broker, &QTcpSocket::readyRead, this, [=] { pass(broker, station); });
                connect(broker, &QTcpSocket::disconnected, station, &QTcpSocket::disconnectFromHost);
                connect(station, &QTcpSocket::disconnected, broker, &QTcpSocket::disconnectFromHost);
            }
        });
        server.listen(QHostAddress::LocalHost);
        ownPort = server.serverPort();
    }
    quint16 port() const { return server.serverPort(); }
    // From now on every byte goes nowhere; both connections stay open.
    void fallSilent() { silent = true; }
    qint64 swallowedBytes() const { return swallowed; }
    // A broker that is gone: the connections end and no new one is taken, until acceptAgain().
    void refuse()
    {
        server.close();
        cutAndRecover();
    }
    bool acceptAgain() { return server.listen(QHostAddress::LocalHost, ownPort); }
    // What the station's keep-alive would find out at last: the connections end; new ones are
    // forwarded again.
    void cutAndRecover()
    {
        for (const auto &link : qAsConst(links)) {
            if (link.first)
                link.first->abort();
            if (link.second)
                link.second->abort();
        }
        links.clear();
        silent = false;
    }

private:
    QTcpServer server;
    quint16 ownPort = 0;
    QList<QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> links;
    bool silent = false;
    qint64 swallowed = 0;
};

} // namespace

// The "0" that ends a recording goes into a link that has died unnoticed: the next connection
// publishes it, so the broker does not keep the "1".
void TestMainWindowRemote::triggeringLostInASilentLinkIsSentAgain()
{
    SilentRelay relay{quint16(port)};
    QVERIFY(relay.port() > 0);
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttPort, int(relay.port()));
        store.sync();
    }
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    tab->setSupervisionIntervals(10000, 300);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttPort, port);
        store.sync();
    }
    const QString topic = base + QStringLiteral("/monitoring/triggering/ch3");
    recorder.clear();
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWriting", Q_ARG(QString, QStringLiteral("/x/c.wav")),
                                      Q_ARG(int, 3)));
    RecordedMessage m;
    QVERIFY(recorder.waitFor(topic, &m));
    QCOMPARE(m.payload, QByteArray("1"));

    relay.fallSilent();
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWritten", Q_ARG(QString, QStringLiteral("/x/c.wav")),
                                      Q_ARG(int, 3)));
    QTRY_VERIFY_WITH_TIMEOUT(relay.swallowedBytes() > 0, 30000);
    QCOMPARE(tab->state(), MqttClient::Connected);
    QCOMPARE(recorder.messagesOn(topic).size(), 1);

    relay.cutAndRecover();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Disconnected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.messagesOn(topic).size(), 2, 30000);
    // What a client that subscribes now is given.
    MqttRecorder later(port);
    QVERIFY(later.waitReady());
    QVERIFY(later.waitFor(topic, &m));
    QCOMPARE(m.payload, QByteArray("0"));
    QVERIFY(m.retain);
}

// The reconnect attempts of a broker outage write the loss into the remote log once, and the
// return once.
void TestMainWindowRemote::brokerOutageIsToldOnce()
{
    SilentRelay relay{quint16(port)};
    QVERIFY(relay.port() > 0);
    const quint16 relayPort = relay.port();
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttPort, int(relayPort));
        store.sync();
    }
    // The next tests find the broker again, whatever becomes of this one.
    const auto brokerBack = qScopeGuard([this] {
        SettingsStore store;
        store.setValue(settingkeys::mqttPort, port);
        store.sync();
    });
    const QString logPath = drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt"));
    QFile::remove(logPath);
    const auto count = [&logPath](const QString &line) {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(f.readAll()).count(QLatin1Char('\t') + line + QLatin1Char('\n'))
                   : 0;
    };
    const QString lost = QStringLiteral("Connection to MQTT server disconnected");
    const QString back = QStringLiteral("Connection to MQTT server 127.0.0.1 established");
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    tab->setSupervisionIntervals(10000, 300);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(count(back), 1, 30000);

    QSignalSpy attempts(tab, &MqttTabForm::connectHost);
    relay.refuse();
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 4, 30000);
    QVERIFY(relay.acceptAgain());
    QCOMPARE(relay.port(), relayPort);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(count(back), 2, 30000);
    QCOMPARE(count(lost), 1);
    // The next outage is told again.
    relay.refuse();
    QTRY_COMPARE_WITH_TIMEOUT(count(lost), 2, 15000);
}

// A child holds nothing of the station: after a monitoring restart, while the MQTT connection is
// up, the recorder stand-in has no socket or pipe of this process beyond its standard streams.
void TestMainWindowRemote::recorderInheritsNoDescriptor()
{
    storeCalibratedMicrophone();
    MainWindow w;
    auto *tab = w.findChild<MqttTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    for (int run = 0; run < 2; ++run) {
        if (run > 0) {
            play->click();
            QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
        }
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    }
    auto *control = w.findChild<RecorderControl *>();
    QVERIFY(control && control->process());
    const QString pid = QString::number(control->process()->processId());
    QTRY_VERIFY_WITH_TIMEOUT(!testdescriptors::targets(pid).isEmpty(), 30000);
    // Sockets and pipes of our own, named by their inodes (an eventfd or a file may be the
    // child's own of the same name); those that the test runner handed us are not ours.
    QSet<QString> ours;
    for (const QString &target : testdescriptors::targets(QStringLiteral("self"))) {
        if ((target.startsWith(QLatin1String("socket:[")) || target.startsWith(QLatin1String("pipe:["))) &&
            !runnerDescriptors.contains(target))
            ours.insert(target);
    }
    const QMap<int, QString> child = testdescriptors::targets(pid);
    QStringList inherited;
    for (auto it = child.cbegin(); it != child.cend(); ++it) {
        if (it.key() > 2 && ours.contains(it.value()))
            inherited << QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value());
    }
    QVERIFY2(inherited.isEmpty(), qPrintable(inherited.join(QStringLiteral(", "))));
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
}

QTEST_MAIN(TestMainWindowRemote)
#include "test_mainwindow_remote.moc"
