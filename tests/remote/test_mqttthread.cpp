// The MQTT worker against real mosquitto brokers, recorded by an independent libmosquitto client.
#include "mqtttesttools.h"
#include "remote/mqttthread.h"
#include "tests/platform/childstarts.h"
#include "tests/platform/descriptors.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Topic prefix handed to the workers. The tests pass relative topics to the worker and look for
// base, a slash and the topic on the recorder's side.
const QString base = QStringLiteral("vigil/00:11:22:33:44:55");

// No half of a surrogate pair anywhere.
bool wellFormed(const QString &text)
{
    // A high surrogate takes its partner along by the ++i below, so a low one met at the top of
    // the loop has no partner. In "a" followed by a pair, i goes 0, 1, then 2 inside the
    // condition, and the loop ends.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate())
            return false;
        // The size test comes first so that a text ending in a high surrogate is reported and not
        // read past its end.
        if (text.at(i).isHighSurrogate() && (++i >= text.size() || !text.at(i).isLowSurrogate()))
            return false;
    }
    return true;
}

} // namespace

// Runs the worker mostly in the test's own thread, so its slots are plain calls: refusals show up
// as soon as the call returns, while anything the broker has to answer needs the event loop and a
// wait. Worker and recorder belong to one test; the fixture broker is shared by the tests, which
// is why limits, passwords, access lists and losses are tried on a PrivateBroker. Two tests move a
// worker of their own into a second thread.
class TestMqttThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesBadInput_data();
    void refusesBadInput();
    void refusesConnectWhileConnected();
    void pingAtConnectAndLastWill();
    void qosAndRetainByTopic_data();
    void qosAndRetainByTopic();
    void requestsCarryResponseTopicAndCorrelation_data();
    void requestsCarryResponseTopicAndCorrelation();
    void responseTopics();
    void filesCarryTheirName_data();
    void filesCarryTheirName();
    void oversizedAndMissingFilesAnswerWithErrors();
    void brokerRefusalsAndLossesAreReported();
    void tlsWithCaFile_data();
    void tlsWithCaFile();
    void stateIsReadableFromAnotherThread();
    void childStartedWhileConnectingHoldsNothing_data();
    void childStartedWhileConnectingHoldsNothing();
    void maskSecrets_data();
    void maskSecrets();
    void generatedClientIdFitsMqtt31();
    void filesFitTheBrokersPacketLimit();
    void hugeRequestIsCutBeforeItGoesOn_data();
    void hugeRequestIsCutBeforeItGoesOn();
    void ownRequestTopicIsNoResponseTopic();
    void burstOfQos2RequestsIsAllAnswered();
    void growingFileIsSentAsRead();
    void fileTheBrokerRefusesIsNotLoggedAsSent();
    void publicationTheBrokerRefusesIsAFailure_data();
    void publicationTheBrokerRefusesIsAFailure();
    void clientKeepsNoMoreThanItsLimit();
    void longTextsAreCutWhole_data();
    void longTextsAreCutWhole();

private:
    // Connects to the broker fixture with a recorder beside, subscribes the request topic and
    // waits until a request gets through.
    bool listenForRequests(int brokerPort = 0, MqttClient::ProtocolVersion version = MqttClient::MQTT_5_0);
    bool connectWorker(int port, MqttClient::ProtocolVersion version = MqttClient::MQTT_5_0,
                       const QString &user = QString(), const QString &password = QString());

    // Set once by initTestCase(). As it is positive from then on, 0 is free to mean "use the
    // fixture" in listenForRequests().
    int port = 0;
    // Destroying it while connected is also a tool: it ends the connection without a DISCONNECT.
    std::unique_ptr<MqttThread> worker;
    // Null until a test asks for it. It has to be ready before the worker sends what the test
    // wants to see.
    std::unique_ptr<MqttRecorder> recorder;
};

void TestMqttThread::initTestCase()
{
    port = fixtureMqttPort();
    // A failure in initTestCase() makes Qt Test skip all the tests of the class, so a missing
    // fixture gives one message and not dozens.
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
}

void TestMqttThread::init()
{
    worker = std::make_unique<MqttThread>(base);
    // No thread starts this worker, so nothing but this call would run its init().
    worker->init();
}

void TestMqttThread::cleanup()
{
    // A worker that is still connected goes without a goodbye here, and the broker then publishes
    // its last will. That will is not retained, so a recorder started later does not meet it.
    worker.reset();
    recorder.reset();
}

bool TestMqttThread::connectWorker(int brokerPort, MqttClient::ProtocolVersion version, const QString &user,
                                   const QString &password)
{
    // The spy stands before the connect, so that an early signal is counted as well.
    QSignalSpy connected(worker.get(), &MqttThread::connected);
    // The blanks around the address are deliberate: the connection succeeds only if they are
    // stripped on the way. The empty client id leaves the generated one in place.
    worker->connectHost(QStringLiteral(" 127.0.0.1 "), brokerPort, user, password, QString(), false,
                        QString(), version);
    // wait() notices only signals that arrive while it runs; the count covers one that came before
    // it.
    return connected.wait(30000) || connected.count() == 1;
}

bool TestMqttThread::listenForRequests(int brokerPort, MqttClient::ProtocolVersion version)
{
    // A port of 0, the default, stands for the shared fixture broker.
    if (!brokerPort)
        brokerPort = port;
    // Replaces any earlier recorder and waits for it, because the probes below are published
    // through it.
    recorder = std::make_unique<MqttRecorder>(brokerPort);
    if (!recorder->waitReady() || !connectWorker(brokerPort, version))
        return false;
    QSignalSpy commands(worker.get(), &MqttThread::commandReceived);
    worker->subscribeTopic(QStringLiteral("request"));
    // The SUBACK may follow the first request; repeat until one arrives.
    QElapsedTimer clock;
    clock.start();
    // One probe about every 100 ms for at most 5 seconds. The spy is local, so the probes are not
    // counted by spies that the caller creates afterwards.
    while (commands.isEmpty() && clock.elapsed() < 5000) {
        recorder->publish(base + QStringLiteral("/request"), "probe");
        QTest::qWait(100);
    }
    // Probes still under way arrive now, not in the caller's spies.
    QTest::qWait(200);
    return !commands.isEmpty();
}

void TestMqttThread::refusesBadInput_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("caFileContent");
    QTest::addColumn<QString>("text");
    // The refusals cover a host that is empty once trimmed, ports on both sides of the valid range
    // (65535 is the highest) and a readable file that holds no certificate. The last row has a
    // valid host and port, so that only the file can be at fault.
    QTest::newRow("blank host") << "   " << 1883 << QByteArray() << "Could not connect - Hostname invalid";
    QTest::newRow("port 70000") << "127.0.0.1" << 70000 << QByteArray() << "Could not connect - Port invalid";
    QTest::newRow("port -1") << "127.0.0.1" << -1 << QByteArray() << "Could not connect - Port invalid";
    QTest::newRow("CA file without certificate") << "127.0.0.1" << 8883 << QByteArray("just some text\n")
                                                 << "Could not connect - Certificate Authority File invalid";
}

void TestMqttThread::refusesBadInput()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, caFileContent);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QString caFile;
    if (!caFileContent.isEmpty()) {
        caFile = dir.filePath(QStringLiteral("ca.crt"));
        // The file object ends with this block, which flushes and closes it before the worker
        // reads the path.
        QFile f(caFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(caFileContent);
    }
    QSignalSpy errors(worker.get(), &MqttThread::error);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    QSignalSpy states(worker.get(), &MqttThread::stateChanged);
    // A CA file also switches encryption on; without that the file would not matter.
    worker->connectHost(host, port, QString(), QString(), QString(), !caFile.isEmpty(), caFile,
                        MqttClient::MQTT_5_0);
    // Checked without a wait: the refusal has to be reported before connectHost() returns.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);
    // A refused connect still ends with one disconnected signal, so whoever waits for the outcome
    // of an attempt gets one.
    QCOMPARE(disconnected.count(), 1);
    // No attempt: the client's state never moved.
    QTest::qWait(50);
    QCOMPARE(states.count(), 0);
    QCOMPARE(worker->state(), MqttClient::Disconnected);
}

void TestMqttThread::refusesConnectWhileConnected()
{
    QVERIFY(connectWorker(port));
    QSignalSpy errors(worker.get(), &MqttThread::error);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    worker->connectHost(QStringLiteral("127.0.0.1"), port, QString(), QString(), QString(), false, QString(),
                        MqttClient::MQTT_5_0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("Could not connect - Mqtt Client is not disconnected"));
    // The signal reports the refused attempt and not the end of the existing connection, as the
    // next check shows. A listener that needs the real state has to ask state().
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(worker->state(), MqttClient::Connected);
}

void TestMqttThread::pingAtConnectAndLastWill()
{
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    // The ping carries whole seconds only: one sent at 12:00:05.900 reads 12:00:05 and would lie
    // before a start taken at 12:00:05.800. The slack on both sides absorbs that.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(connectWorker(port));
    RecordedMessage ping;
    QVERIFY(recorder->waitFor(base + QStringLiteral("/ping"), &ping));
    QDateTime utc =
        QDateTime::fromString(QString::fromUtf8(ping.payload), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(utc.isValid());
    // fromString() yields local time. This call keeps the digits and declares them to be UTC,
    // where a conversion would shift them by the zone's offset.
    utc.setTimeSpec(Qt::UTC);
    QVERIFY2(utc >= before.addSecs(-1) && utc <= QDateTime::currentDateTimeUtc().addSecs(1), ping.payload);
    QCOMPARE(ping.qos, 0);
    QVERIFY(ping.retain);

    // A clean disconnect sends no will.
    worker->disconnectHost();
    // disconnectHost() only starts the goodbye; the state follows when the client has finished.
    QTRY_COMPARE(worker->state(), MqttClient::Disconnected);
    QTest::qWait(200);
    QVERIFY(recorder->messagesOn(base + QStringLiteral("/disconnected")).isEmpty());

    // A connection that ends without a goodbye does.
    QVERIFY(connectWorker(port));
    // Destroying the connected worker closes the socket without a DISCONNECT, which is what makes
    // a broker publish the will.
    worker.reset();
    RecordedMessage will;
    QVERIFY(recorder->waitFor(base + QStringLiteral("/disconnected"), &will));
    QCOMPARE(will.payload, QByteArray("Vigil disconnected"));
    QCOMPARE(will.qos, 0);
    // A retained will would still be handed to new subscribers after the station is back.
    QVERIFY(!will.retain);
}

void TestMqttThread::qosAndRetainByTopic_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<int>("qos");
    QTest::addColumn<bool>("retain");
    // Topics that begin with "monitoring/new" carry events: QoS 2 and not retained. The others
    // carry a state: QoS 0 and retained. The comparison is a plain prefix in exact case, so
    // "monitoring/newer" counts as an event and "Monitoring/New" does not.
    QTest::newRow("state") << "monitoring/state" << 0 << true;
    QTest::newRow("new data") << "monitoring/new/meteoro" << 2 << false;
    QTest::newRow("begins with the words") << "monitoring/newer" << 2 << false;
    QTest::newRow("other case") << "Monitoring/New" << 0 << true;
}

void TestMqttThread::qosAndRetainByTopic()
{
    QFETCH(QString, topic);
    QFETCH(int, qos);
    QFETCH(bool, retain);
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port));
    // Created after the connect, so that the lines logged on connecting are not counted.
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    // Line breaks and a character outside ASCII show that the text goes out as UTF-8, byte for
    // byte, and that this log line keeps the breaks.
    const QString text = QStringLiteral("{\n    \"a\": \"ä\"\n}\n");
    worker->sendMessage(topic, text);
    const QString full = base + QLatin1Char('/') + topic;
    // QoS 2 is sent once the broker has taken it.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 1, 30000);
    QCOMPARE(log.at(0).at(0).toString(),
             QStringLiteral("Send Message - Topic: \"%1\" Message: \"%2\"").arg(full, text));
    RecordedMessage m;
    QVERIFY(recorder->waitFor(full, &m));
    QCOMPARE(m.payload, text.toUtf8());
    QCOMPARE(m.qos, qos);
    QCOMPARE(m.retain, retain);
}

void TestMqttThread::requestsCarryResponseTopicAndCorrelation_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withProperties");
    // Response topic and correlation data are properties that exist from MQTT 5 on. Under the
    // older versions the recorder's request arrives without them, and both values must come out
    // empty.
    QTest::newRow("MQTT 5") << int(MqttClient::MQTT_5_0) << true;
    QTest::newRow("MQTT 3.1.1") << int(MqttClient::MQTT_3_1_1) << false;
    QTest::newRow("MQTT 3.1") << int(MqttClient::MQTT_3_1) << false;
}

void TestMqttThread::requestsCarryResponseTopicAndCorrelation()
{
    QFETCH(int, version);
    QFETCH(bool, withProperties);
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port, static_cast<MqttClient::ProtocolVersion>(version)));
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    worker->subscribeTopic(QStringLiteral("request"));
    // The line is logged by the call itself, before the broker has confirmed the subscription.
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Subscribed to Topic \"request\""));

    QSignalSpy commands(worker.get(), &MqttThread::commandReceived);
    // Six bytes, two of them unprintable: correlation data is binary and must not pass through a
    // text conversion. The expression below publishes as long as no command has come, waits 100 ms
    // and then yields the result that the macro tests.
    const QByteArray correlation("\x01\x02id-7", 6);
    // The SUBACK may follow the first request; repeat until one arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        (commands.isEmpty() && recorder->publish(base + QStringLiteral("/request"), "status",
                                                 QStringLiteral("client/answers"), correlation),
         QTest::qWait(100), !commands.isEmpty()),
        30000);
    // Several probes may have arrived by now; they are alike, so the first will do.
    const QList<QVariant> args = commands.first();
    QCOMPARE(args.at(0).toString(), QStringLiteral("status"));
    QCOMPARE(args.at(1).toString(), withProperties ? QStringLiteral("client/answers") : QString());
    QCOMPARE(args.at(2).toByteArray(), withProperties ? correlation : QByteArray());
    QVERIFY(log.last().at(0).toString().startsWith(
        QStringLiteral("Received Command - Topic: \"%1/request Command: \"status\"").arg(base)));

    // The interpreter answers on the response topic when there is one, else on "response".
    const QString topic = withProperties ? args.at(1).toString() : QStringLiteral("response");
    worker->sendResponseMessage(topic, QStringLiteral("OK"), args.at(2).toByteArray());
    // "response" is the worker's own topic and gets the base in front, whereas a topic named by
    // the client is used as it stands.
    const QString target =
        withProperties ? QStringLiteral("client/answers") : base + QStringLiteral("/response");
    RecordedMessage answer;
    QVERIFY(recorder->waitFor(target, &answer));
    QCOMPARE(answer.payload, QByteArray("OK"));
    // Answers go out with QoS 2 and are not retained, whichever topic they take.
    QCOMPARE(answer.qos, 2);
    QVERIFY(!answer.retain);
    QCOMPARE(answer.correlationData, withProperties ? correlation : QByteArray());

    // Unsubscribed, requests no longer arrive.
    worker->unsubscribeTopic(QStringLiteral("request"));
    QCOMPARE(log.last().at(0).toString(), QStringLiteral("Unsubscribed from Topic \"request\""));
    // Requests that were already under way may still come in; they are let through and cleared
    // before the one that counts is published.
    QTest::qWait(200);
    commands.clear();
    recorder->publish(base + QStringLiteral("/request"), "status");
    QTest::qWait(300);
    // An absence can only be waited for, hence the fixed 300 ms before this check.
    QCOMPARE(commands.count(), 0);
}

void TestMqttThread::responseTopics()
{
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port));
    // Empty correlation data: no properties, also under MQTT 5.
    worker->sendResponseMessage(QStringLiteral("a/b"), QStringLiteral("x"), QByteArray());
    RecordedMessage m;
    QVERIFY(recorder->waitFor(QStringLiteral("a/b"), &m));
    // No correlation data in the call means none in the packet, and the answer still has to go
    // out.
    QVERIFY(m.correlationData.isEmpty());
    // The same call with the name "response" lands below the base, while "a/b" above was taken
    // literally.
    worker->sendResponseMessage(QStringLiteral("response"), QStringLiteral("y"), QByteArray("c"));
    QVERIFY(recorder->waitFor(base + QStringLiteral("/response"), &m));
    QCOMPARE(m.payload, QByteArray("y"));
    QCOMPARE(m.correlationData, QByteArray("c"));
}

void TestMqttThread::filesCarryTheirName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << "rec_2026-01-01_22-00-00.wav";
    // This name has 17 characters but 19 bytes in UTF-8, so a header that counted characters would
    // put the start of the content two bytes too early.
    QTest::newRow("non-ascii") << "Fledermäuse_ü.wav";
}

void TestMqttThread::filesCarryTheirName()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // 70000 bytes with a step of 7 run through all 256 byte values, zero included, so a payload
    // treated as text or as a C string would be damaged visibly.
    QByteArray content(70000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    {
        // The inner block closes the file, so the worker reads all of it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port));
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    // Two files in a row: the second waits until the first is through.
    worker->sendFile(QStringLiteral("monitoring/new/file/ch2"), path);
    worker->sendResponseFile(QStringLiteral("response"), path, QByteArray("k"));
    // Logged once the broker has taken it.
    QTRY_VERIFY(log.count() >= 1);
    QCOMPARE(
        log.at(0).at(0).toString(),
        QStringLiteral("Send File - Topic: \"%1/monitoring/new/file/ch2\" Filename: \"%2\"").arg(base, path));

    RecordedMessage m;
    QVERIFY(recorder->waitFor(base + QStringLiteral("/monitoring/new/file/ch2"), &m));
    const QByteArray nameBytes = name.toUtf8();
    // The payload starts with the length of the name in bytes, four bytes little-endian, followed
    // by the name without its directory and then the content.
    QCOMPARE(qFromLittleEndian<quint32>(m.payload.constData()), quint32(nameBytes.size()));
    QCOMPARE(m.payload.mid(4, nameBytes.size()), nameBytes);
    QCOMPARE(m.payload.mid(4 + nameBytes.size()), content);
    QCOMPARE(m.qos, 2);
    QVERIFY(!m.retain);

    // A file sent to "response" arrives on "responseFile", so that a client can tell file payloads
    // from text answers by the topic.
    QVERIFY(recorder->waitFor(base + QStringLiteral("/responseFile"), &m));
    QCOMPARE(m.payload, MqttThread::filePayload(path, content));
    QCOMPARE(m.correlationData, QByteArray("k"));
    QTRY_COMPARE(log.count(), 2);

    // The 9 is the length of "plain.wav"; 4 + 9 + 2 gives the 15 bytes. The size is spelled out
    // because the literal contains zero bytes and would otherwise end at the first one.
    QCOMPARE(MqttThread::filePayload(QStringLiteral("plain.wav"), "ab"),
             QByteArray("\x09\0\0\0plain.wavab", 15));
}

void TestMqttThread::oversizedAndMissingFilesAnswerWithErrors()
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.wav"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
    }
    // Replaces the worker from init(), because here the size limit is set before the worker is
    // initialised.
    worker = std::make_unique<MqttThread>(base);
    worker->setMaxFileSize(4096);
    worker->init();
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port));
    QSignalSpy errors(worker.get(), &MqttThread::error);

    // 5000 bytes against a limit of 4096. The refusal comes within the call and names the topic as
    // it was passed in, without the base.
    worker->sendFile(QStringLiteral("monitoring/new/file/ch1"), big);
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith(
        QStringLiteral("Could not publish file - Topic: \"monitoring/new/file/ch1\" File: \"%1\"").arg(big)));

    worker->sendResponseFile(QStringLiteral("response"), big, QByteArray("c1"));
    RecordedMessage m;
    // The client waits for an answer, so the refusal is sent as text on "response", with the
    // correlation data of the request, and not on "responseFile".
    QVERIFY(recorder->waitFor(base + QStringLiteral("/response"), &m));
    QCOMPARE(QString::fromUtf8(m.payload), QStringLiteral("ERROR - File too large ") + big);
    QCOMPARE(m.correlationData, QByteArray("c1"));

    const QString missing = dir.filePath(QStringLiteral("gone.txt"));
    recorder->clear();
    worker->sendResponseFile(QStringLiteral("client/x"), missing, QByteArray());
    // A topic given by the client receives the error text as well; only the error wording tells it
    // from a file.
    QVERIFY(recorder->waitFor(QStringLiteral("client/x"), &m));
    QCOMPARE(QString::fromUtf8(m.payload), QStringLiteral("ERROR - Cannot open File ") + missing);

    // A plain file that cannot be opened is left out without a word.
    errors.clear();
    worker->sendFile(QStringLiteral("monitoring/new/file/ch1"), missing);
    QCOMPARE(errors.count(), 0);
    QTest::qWait(200);
    QVERIFY(recorder->messagesOn(base + QStringLiteral("/monitoring/new/file/ch1")).isEmpty());
    // Covers the earlier refusals of this test too: an error must not show up as a file. The
    // recorder was cleared before the missing file was asked for.
    QVERIFY(recorder->messagesOn(base + QStringLiteral("/responseFile")).isEmpty());
}

void TestMqttThread::brokerRefusalsAndLossesAreReported()
{
    PrivateBroker broker;
    // The password file has to exist before the broker starts, since the broker is told to read it
    // from its configuration.
    const QString passwords = broker.dir() + QStringLiteral("/passwd");
    QVERIFY(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                              {QStringLiteral("-c"), QStringLiteral("-b"), passwords,
                               QStringLiteral("station"), QStringLiteral("s3cret")}) == 0);
    QVERIFY(broker.start(
        {QStringLiteral("password_file ") + passwords, QStringLiteral("allow_anonymous false")}));

    QSignalSpy errors(worker.get(), &MqttThread::error);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    // The state is back at Disconnected after the refusal, which lets the same worker connect
    // again below with the right password.
    worker->connectHost(QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("station"),
                        QStringLiteral("wrong"), QString(), false, QString(), MqttClient::MQTT_3_1_1);
    QTRY_VERIFY(!disconnected.isEmpty());
    QCOMPARE(worker->state(), MqttClient::Disconnected);
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("Not Authorized"));

    QVERIFY(connectWorker(broker.port(), MqttClient::MQTT_5_0, QStringLiteral("station"),
                          QStringLiteral("s3cret")));
    // Back to no error is reported too.
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("No Error"));

    // A publish on a lost connection is reported, and the loss itself.
    disconnected.clear();
    // Earlier refusals have also raised disconnected, so the spy was emptied just before; what
    // arrives now is the loss.
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 30000);
    QCOMPARE(worker->state(), MqttClient::Disconnected);
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("Transport Invalid"));
    // Without a connection the publish fails inside the call. The error repeats topic and text, so
    // the log shows what was not sent.
    worker->sendMessage(QStringLiteral("id"), QStringLiteral("station 7"));
    QCOMPARE(errors.last().at(0).toString(),
             QStringLiteral("Could not publish message - Topic: \"id\" Message: \"station 7\""));
}

void TestMqttThread::tlsWithCaFile_data()
{
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("connects");
    QTest::newRow("PEM") << "ca.pem" << true;
    QTest::newRow("DER") << "ca.der" << true;
    // With no file the system's own authorities decide, and they do not know the authority made
    // for this test. The handshake must fail.
    QTest::newRow("system CAs only") << "" << false;
}

void TestMqttThread::tlsWithCaFile()
{
    QFETCH(QString, caFile);
    QFETCH(bool, connects);
    PrivateBroker broker;
    // The broker's configuration points at these files, so they are made before it starts.
    QVERIFY(makeTestCertificates(broker.dir()));
    QVERIFY(broker.start({QStringLiteral("cafile ") + broker.dir() + QStringLiteral("/ca.pem"),
                          QStringLiteral("certfile ") + broker.dir() + QStringLiteral("/server.pem"),
                          QStringLiteral("keyfile ") + broker.dir() + QStringLiteral("/server.key")}));
    QSignalSpy states(worker.get(), &MqttThread::stateChanged);
    QSignalSpy connected(worker.get(), &MqttThread::connected);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    worker->connectHost(QStringLiteral("localhost"), broker.port(), QString(), QString(), QString(), true,
                        caFile.isEmpty() ? QString() : broker.dir() + QLatin1Char('/') + caFile,
                        MqttClient::MQTT_5_0);
    // Waits for either outcome, so that a failed handshake ends the wait at once and not after 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !disconnected.isEmpty(), 30000);
    QCOMPARE(connected.count(), connects ? 1 : 0);
    // An attempt that fails later has also begun with Connecting, which sets it apart from the
    // refusals that do not move the state.
    QCOMPARE(states.first().at(0).value<MqttClient::ClientState>(), MqttClient::Connecting);
    if (connects) {
        QCOMPARE(connected.first().at(0).toString(), QStringLiteral("localhost"));
        worker->disconnectHost();
        QTRY_COMPARE(worker->state(), MqttClient::Disconnected);
    }
}

void TestMqttThread::stateIsReadableFromAnotherThread()
{
    QThread thread;
    // Made without a parent so that it can be moved. It is deleted by the connection to finished,
    // inside its own thread.
    auto *threaded = new MqttThread(base);
    connect(&thread, &QThread::started, threaded, &MqttThread::init);
    connect(&thread, &QThread::finished, threaded, &QObject::deleteLater);
    threaded->moveToThread(&thread);
    QSignalSpy connected(threaded, &MqttThread::connected);
    thread.start();
    // started is emitted in the new thread before its event loop runs, so init() is done when this
    // queued call is taken up. Being matched by name, the arguments must have exactly the slot's
    // types; the last one is left to its default in the direct calls elsewhere.
    QMetaObject::invokeMethod(threaded, "connectHost", Qt::QueuedConnection, Q_ARG(QString, "127.0.0.1"),
                              Q_ARG(int, port), Q_ARG(QString, ""), Q_ARG(QString, ""), Q_ARG(QString, ""),
                              Q_ARG(bool, false), Q_ARG(QString, ""),
                              Q_ARG(MqttClient::ProtocolVersion, MqttClient::MQTT_5_0), Q_ARG(bool, true));
    QVERIFY(connected.wait(30000));
    // Read straight from the test's thread while the worker runs in the other one, without going
    // through its event loop.
    QCOMPARE(threaded->state(), MqttClient::Connected);
    QMetaObject::invokeMethod(threaded, "disconnectHost", Qt::QueuedConnection);
    QTRY_COMPARE(threaded->state(), MqttClient::Disconnected);
    thread.quit();
    // The thread object lives on the stack and must have stopped before it goes out of scope.
    QVERIFY(thread.wait(5000));
}

void TestMqttThread::childStartedWhileConnectingHoldsNothing_data()
{
    QTest::addColumn<testchildren::Start>("start");
    // Each way of starting a program has to keep the client's descriptors back, so each one gets a
    // row of its own.
    for (const auto start :
         {testchildren::Start::Bound, testchildren::Start::Outliving, testchildren::Start::Detached})
        QTest::newRow(qPrintable(testchildren::name(start))) << start;
}

// A program started while the client connects holds none of its descriptors (libmosquitto opens
// its socket pair and socket without close-on-exec).
void TestMqttThread::childStartedWhileConnectingHoldsNothing()
{
    QFETCH(testchildren::Start, start);
    // Taken before the client opens anything: what the test process holds now serves as the
    // baseline for what the child may not be blamed for.
    const QSet<QString> runner = testdescriptors::ownTargets();
    // A broker that takes the connection and never answers keeps the client connecting.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QThread thread;
    auto *threaded = new MqttThread(base);
    connect(&thread, &QThread::started, threaded, &MqttThread::init);
    connect(&thread, &QThread::finished, threaded, &QObject::deleteLater);
    threaded->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(threaded, "connectHost", Qt::QueuedConnection, Q_ARG(QString, "127.0.0.1"),
                              Q_ARG(int, silent.serverPort()), Q_ARG(QString, ""), Q_ARG(QString, ""),
                              Q_ARG(QString, ""), Q_ARG(bool, false), Q_ARG(QString, ""),
                              Q_ARG(MqttClient::ProtocolVersion, MqttClient::MQTT_5_0), Q_ARG(bool, true));
    // Once the connection is pending, the client's socket surely exists and there is something
    // that a child could inherit.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);

    QStringList held;
    {
        // The program only has to stay alive while its descriptors are read; the block ends its
        // scope before the client is disconnected.
        const testchildren::Child child(start, QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(child.pid() > 0);
        held = testdescriptors::heldOfOurs(child.pidText(), runner);
    }
    // Read after the child was examined: if the client is still connecting now, it was connecting
    // when the child started. Both results are kept and judged only after the thread has stopped,
    // because a failing check returns at once and would leave the thread running.
    const bool connecting = threaded->state() == MqttClient::Connecting;
    QMetaObject::invokeMethod(threaded, "disconnectHost", Qt::QueuedConnection);
    QTRY_COMPARE(threaded->state(), MqttClient::Disconnected);
    thread.quit();
    QVERIFY(thread.wait(5000));
    QVERIFY2(connecting, "the client was no longer connecting when the child had started");
    QVERIFY2(held.isEmpty(), qPrintable(held.join(QStringLiteral(", "))));
}

void TestMqttThread::maskSecrets_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("logged");
    // Only the value behind "password=" is replaced, up to the next blank. The key is found in
    // either case and keeps its spelling, and the fields around it stay readable.
    QTest::newRow("hotspot") << "wifi_start ssid=bats password=secret99"
                             << "wifi_start ssid=bats password=****";
    QTest::newRow("upper case key") << "wifi_start PASSWORD=abcdefgh ssid=x"
                                    << "wifi_start PASSWORD=**** ssid=x";
    QTest::newRow("none") << "status"
                          << "status";
}

void TestMqttThread::maskSecrets()
{
    QFETCH(QString, request);
    QFETCH(QString, logged);
    QCOMPARE(MqttThread::maskSecrets(request), logged);
}

void TestMqttThread::generatedClientIdFitsMqtt31()
{
    // At most 23 characters, letters and digits only: this is what an MQTT 3.1 or 3.1.1 broker has
    // to accept as a client identifier.
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z]{1,23}$"));
    const QString id = MqttClient().clientId();
    QVERIFY2(allowed.match(id).hasMatch(), qPrintable(id));
    // A broker speaking MQTT 3.1 takes no longer identifier; the worker leaves the generated one.
    QSignalSpy errors(worker.get(), &MqttThread::error);
    QVERIFY(connectWorker(port, MqttClient::MQTT_3_1));
    // A refused identifier would show up as an error even if a later attempt went through.
    QVERIFY(errors.isEmpty());
}

void TestMqttThread::filesFitTheBrokersPacketLimit()
{
    PrivateBroker broker;
    QVERIFY(broker.start({QStringLiteral("max_packet_size 131072")}));
    recorder = std::make_unique<MqttRecorder>(broker.port());
    QVERIFY(recorder->waitReady());
    // Connects with MQTT 5, where the broker names its packet limit in the answer to CONNECT. The
    // worker has to take the 131072 from there.
    QVERIFY(connectWorker(broker.port()));

    const QString topic = QStringLiteral("client/answers");
    const QByteArray correlation("c-1");
    const QString name = QStringLiteral("remotelog.txt");
    // The file name travels inside the payload: 4 bytes of length and 13 of name make 17.
    const qint64 nameHeader = 4 + name.size();
    // A QoS 2 PUBLISH: type byte, remaining length (3 bytes from 16384 on), topic, packet id,
    // properties (their length, then the correlation data), payload.
    const qint64 fixedPart = 2 + topic.size() + 2 + 1 + (1 + 2 + correlation.size());
    const auto packetSize = [&](qint64 payload) {
        // The remaining length is coded with 7 bits to a byte, so it needs a second byte from 128
        // on, a third from 16384 and a fourth from 2097152.
        const qint64 rest = fixedPart + payload;
        return 1 + (rest < 128 ? 1 : rest < 16384 ? 2 : rest < 2097152 ? 3 : 4) + rest;
    };
    // Here fixedPart is 2 + 14 + 2 + 1 + 6 = 25. That leaves 131072 - 1 - 3 - 25 - 17 = 131026
    // bytes of content, and the check below counts back to exactly 131072.
    const qint64 largest = 131072 - 1 - 3 - fixedPart - nameHeader;
    QCOMPARE(packetSize(nameHeader + largest), 131072);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The last two sizes lie on either side of the limit. One byte more makes a packet of 131073
    // bytes, which the worker must hold back by itself.
    const QVector<QPair<qint64, bool>> cases = {{225, true}, {largest, true}, {largest + 1, false}};
    for (const auto &c : cases) {
        // Each size has its own fill letter, so an answer left from the round before could not
        // pass for this one.
        const QByteArray content(int(c.first), char('a' + c.first % 26));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), c.first);
        // Closed before the request, so that the worker finds the full length on disk.
        f.close();
        recorder->clear();
        worker->sendResponseFile(topic, path, correlation);
        RecordedMessage m;
        // File and error text both go to the topic the client named, so one wait serves the three
        // cases.
        QVERIFY2(recorder->waitFor(topic, &m, 10000), qPrintable(QString::number(c.first)));
        if (c.second)
            QCOMPARE(m.payload, MqttThread::filePayload(path, content));
        else
            QCOMPARE(QString::fromUtf8(m.payload), QStringLiteral("ERROR - File too large ") + path);
        QCOMPARE(m.correlationData, correlation);
    }
    // Nothing the broker had to refuse: the connection stands.
    QTest::qWait(200);
    QCOMPARE(worker->state(), MqttClient::Connected);
}

void TestMqttThread::hugeRequestIsCutBeforeItGoesOn_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("delivered");
    // MQTT 5 brokers learn the largest packet we take and drop larger ones; older ones send them.
    QTest::newRow("MQTT 5") << int(MqttClient::MQTT_5_0) << false;
    QTest::newRow("MQTT 3.1.1") << int(MqttClient::MQTT_3_1_1) << true;
}

void TestMqttThread::hugeRequestIsCutBeforeItGoesOn()
{
    QFETCH(int, version);
    QFETCH(bool, delivered);
    // The default port 0 selects the fixture broker. The probes are through when this returns, so
    // the spies below start from nothing.
    QVERIFY(listenForRequests(0, static_cast<MqttClient::ProtocolVersion>(version)));
    QSignalSpy commands(worker.get(), &MqttThread::commandReceived);
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    // Above what the worker takes, and far above.
    const QByteArray over = "id_set id=" + QByteArray(8 * 1024, 'b');
    // 20 MiB of payload: carried along whole, it would burden the log and the interpreter many
    // times over.
    const QByteArray huge = "id_set id=" + QByteArray(20 * 1024 * 1024, 'a');
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), over));
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), huge));
    // All three go to one topic in order, so the arrival of "status" shows that the two before it
    // have been delivered or dropped.
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), "status"));
    QTRY_VERIFY_WITH_TIMEOUT(!commands.isEmpty() && commands.last().at(0).toString() == QStringLiteral("status"),
                             15000);
    // Dropping an oversized request must not cost the connection.
    QCOMPARE(disconnected.count(), 0);
    if (!delivered) {
        QCOMPARE(commands.count(), 1);
        return;
    }
    QCOMPARE(commands.count(), 3);
    // One character beyond the longest request: the interpreter refuses it without reading more.
    QCOMPARE(commands.at(0).at(0).toString(), QStringLiteral("id_set id=") + QString(503, QLatin1Char('b')));
    // The prefix has 10 characters, so 10 + 503 = 513, one more than the 512 the interpreter
    // takes. Cut to 512 or fewer, the request would look valid and set a shortened id.
    QCOMPARE(commands.at(1).at(0).toString(), QStringLiteral("id_set id=") + QString(503, QLatin1Char('a')));
    QTRY_COMPARE(log.count(), 3);
    const QString line = log.at(1).at(0).toString();
    QVERIFY2(line.size() < 1000, qPrintable(line.left(1000)));
    // The marker gives the size of the whole request as it arrived, 20971530 bytes, and not that
    // of the part kept.
    QVERIFY2(line.contains(QStringLiteral(" [cut, %1 bytes in all]").arg(huge.size())), qPrintable(line));
}

void TestMqttThread::ownRequestTopicIsNoResponseTopic()
{
    QVERIFY(listenForRequests());
    QSignalSpy commands(worker.get(), &MqttThread::commandReceived);
    QSignalSpy errors(worker.get(), &MqttThread::error);
    // Removes the probes, which went onto the same topic and would spoil the count at the end.
    recorder->clear();
    const QString requests = base + QStringLiteral("/request");
    // The request names its own topic as the place for the answer. An answer there would come back
    // in as the next request, and so on without end.
    QVERIFY(recorder->publish(requests, "reboot", requests, "loop"));
    RecordedMessage m;
    // The refusal goes to the default response topic instead, still with the correlation data, so
    // that the sender can match it.
    QVERIFY(recorder->waitFor(base + QStringLiteral("/response"), &m));
    QCOMPARE(m.payload, QByteArray("Invalid Request"));
    QCOMPARE(m.correlationData, QByteArray("loop"));
    QTest::qWait(300);
    // The request is dropped before the interpreter sees it: "reboot" must not be carried out when
    // its answer cannot be delivered as asked.
    QCOMPARE(commands.count(), 0);
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().contains(QStringLiteral("Response Topic \"%1\"").arg(requests)),
             qPrintable(errors.at(0).at(0).toString()));
    // Nothing went back onto the request topic.
    QCOMPARE(recorder->messagesOn(requests).size(), 1);
}

void TestMqttThread::burstOfQos2RequestsIsAllAnswered()
{
    PrivateBroker broker;
    // The full log on standard output lets the test look for lost connections from the broker's
    // side at the end.
    QVERIFY(broker.start({QStringLiteral("log_dest stdout"), QStringLiteral("log_type all")}));
    QVERIFY(listenForRequests(broker.port()));
    // Answered at once, as the interpreter does.
    connect(worker.get(), &MqttThread::commandReceived, worker.get(),
            [this](const QString &message, const QString &responseTopic, const QByteArray &correlation) {
                // Answers are published from inside the handler of an incoming message, so
                // receiving and sending overlap throughout the burst.
                worker->sendResponseMessage(responseTopic.isEmpty() ? QStringLiteral("response") : responseTopic,
                                            QStringLiteral("OK ") + message, correlation);
            });
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    recorder->clear();
    const int burst = 1000;
    for (int i = 0; i < burst; ++i)
        QVERIFY(recorder->publish(base + QStringLiteral("/request"), "status " + QByteArray::number(i),
                                  QString(), QByteArray(), 2));
    const QString responses = base + QStringLiteral("/response");
    // A lost connection ends the wait too, so the failure shows at once and not after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->messagesOn(responses).size() >= burst || !disconnected.isEmpty(), 60000);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(worker->state(), MqttClient::Connected);
    // Each answer repeats the number of its request. A set of 1000 different payloads therefore
    // proves that each request was answered, which a mere count with duplicates would not.
    QSet<QByteArray> answers;
    for (const RecordedMessage &m : recorder->messagesOn(responses))
        answers.insert(m.payload);
    QCOMPARE(answers.size(), burst);
    QVERIFY(answers.contains("OK status 0") && answers.contains("OK status 999"));
    // The broker saw neither the worker nor the recorder go.
    QFile log(broker.dir() + QStringLiteral("/log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArrayList lines = log.readAll().split('\n');
    // The first letter of "client" is left out, so both spellings in the broker's messages match.
    static const QRegularExpression gone(QStringLiteral("lient (vespera|auto-)\\S* (disconnect|closed)"));
    // A QoS 2 exchange takes four packets, so a complete log has well over 4000 lines. Without
    // this check an empty log would pass the search below.
    QVERIFY(lines.size() > 4 * burst);
    for (const QByteArray &line : lines)
        QVERIFY2(!gone.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

void TestMqttThread::growingFileIsSentAsRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("remotelog.txt"));
    const QByteArray line("22.12.2026 23:00:01 - Received Command status\n");
    QFile log(path);
    // Unbuffered, so that each line reaches the file at once and the file really grows while the
    // worker reads it.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    for (int i = 0; i < 2000; ++i)
        QCOMPARE(log.write(line), qint64(line.size()));
    // The length before the writer starts is the least that any answer has to contain.
    const qint64 initial = log.size();
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    QVERIFY(connectWorker(port));

    // The log keeps growing while it is asked for, as a station's log does.
    std::atomic<bool> stop{false};
    // Until the join below, only this thread touches the file object; the test thread goes through
    // the worker, which opens the path by itself.
    std::thread writer([&] {
        while (!stop.load()) {
            log.write(line);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const int asks = 20;
    for (int i = 0; i < asks; ++i) {
        worker->sendResponseFile(QStringLiteral("response"), path, QByteArray::number(i));
        QTest::qWait(5);
    }
    // Error texts on "response" are counted as well. If a file were refused for having changed its
    // size, the wait would still end and the check further down would name the cause.
    const auto answered = [this] {
        return recorder->messagesOn(base + QStringLiteral("/responseFile")).size() +
               recorder->messagesOn(base + QStringLiteral("/response")).size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), asks, 20000);
    stop = true;
    // The writer must have ended before the file object is closed and opened again for reading.
    writer.join();
    log.close();
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray final = log.readAll();
    QVERIFY(recorder->messagesOn(base + QStringLiteral("/response")).isEmpty());
    // The payload of an empty file is just the header, which gives the length to strip from each
    // answer.
    const QByteArray header = MqttThread::filePayload(path, QByteArray());
    for (const RecordedMessage &m : recorder->messagesOn(base + QStringLiteral("/responseFile"))) {
        QVERIFY(m.payload.startsWith(header));
        const QByteArray content = m.payload.mid(header.size());
        // What was there when it was read: at least the start, a true prefix of the log.
        QVERIFY(content.size() >= initial);
        // The log is only appended to, so whatever was read earlier must be the beginning of its
        // final content. A gap or a mix of two reads would break this.
        QVERIFY(final.startsWith(content));
    }
}

void TestMqttThread::fileTheBrokerRefusesIsNotLoggedAsSent()
{
    // An MQTT 3.1.1 broker names no packet limit: it drops the connection of a larger packet.
    PrivateBroker broker;
    QVERIFY(broker.start({QStringLiteral("max_packet_size 131072")}));
    // The older protocol is chosen on purpose: the worker cannot know the limit beforehand and
    // learns of the refusal through the loss.
    QVERIFY(connectWorker(broker.port(), MqttClient::MQTT_3_1_1));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec_big.wav"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 200000 bytes lie clearly above the broker's 131072.
        QVERIFY(f.write(QByteArray(200000, 'w')) == 200000);
    }
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    QSignalSpy errors(worker.get(), &MqttThread::error);
    QSignalSpy disconnected(worker.get(), &MqttThread::disconnected);
    worker->sendFile(QStringLiteral("monitoring/new/file/ch1"), path);
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    // The file counts as sent only when the broker has confirmed it, so handing it to the client
    // library must not produce the line.
    for (const QList<QVariant> &line : log)
        QVERIFY2(!line.at(0).toString().startsWith(QStringLiteral("Send File")), qPrintable(line.at(0).toString()));
    // The loss of the connection raises errors of its own, so the one naming the file is looked
    // for among them at any position.
    bool named = false;
    for (const QList<QVariant> &line : errors)
        named = named || line.at(0).toString().startsWith(
                             QStringLiteral("Could not publish file - Topic: \"monitoring/new/file/ch1\" File: \"%1\"")
                                 .arg(path));
    QVERIFY(named);
}

void TestMqttThread::publicationTheBrokerRefusesIsAFailure_data()
{
    QTest::addColumn<bool>("file");
    // Files and texts are reported with different wording, so both ways of sending are tried.
    QTest::newRow("response file") << true;
    QTest::newRow("response text") << false;
}

// An MQTT 5 broker answers a publication that its access list forbids with reason code 0x87: it
// is a failure, never "sent".
void TestMqttThread::publicationTheBrokerRefusesIsAFailure()
{
    QFETCH(bool, file);
    PrivateBroker broker;
    QFile acl(broker.dir() + QStringLiteral("/acl"));
    QVERIFY(acl.open(QIODevice::WriteOnly));
    // Nothing outside allowed/ may be written. This also forbids the worker's own topics below its
    // base, such as the ping.
    acl.write("topic readwrite allowed/#\n");
    acl.close();
    QVERIFY(broker.start({QStringLiteral("acl_file ") + acl.fileName()}));
    // Only MQTT 5 acknowledges a publication with a reason code; under 3.1.1 the worker could not
    // learn of the refusal.
    QVERIFY(connectWorker(broker.port(), MqttClient::MQTT_5_0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("remotelog.txt"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("log\n") == 4);
    }
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    QSignalSpy errors(worker.get(), &MqttThread::error);
    const auto send = [&](const QString &topic) {
        if (file)
            worker->sendResponseFile(topic, path, QByteArray("c"));
        else
            worker->sendResponseMessage(topic, QStringLiteral("answer"), QByteArray("c"));
    };
    send(QStringLiteral("denied/answer"));
    // An allowed one behind it: once it is through, the broker has answered both.
    send(QStringLiteral("allowed/answer"));
    const QString sent = file ? QStringLiteral("Send File - Topic: \"allowed/answer\"")
                              : QStringLiteral("Send Response - Topic: \"allowed/answer\"");
    // The last log line must be that of the allowed publication. By then the denied one, sent
    // before it, has had its answer.
    QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty() && log.last().at(0).toString().startsWith(sent), 30000);
    for (const QList<QVariant> &line : log)
        QVERIFY2(!line.at(0).toString().contains(QStringLiteral("denied/answer")), qPrintable(line.at(0).toString()));
    const QString refused = (file ? QStringLiteral("Could not publish file - Topic: \"denied/answer\" File: \"%1\"").arg(path)
                                  : QStringLiteral("Could not publish message - Topic: \"denied/answer\" Message: \"answer\"")) +
                            QStringLiteral(" - Refused by the broker (reason code 0x87)");
    // Exactly one error: the ping is forbidden as well, but it goes out with QoS 0, which has no
    // acknowledgement that could carry a refusal.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), refused);
}

void TestMqttThread::clientKeepsNoMoreThanItsLimit()
{
    // An MQTT 3.1.1 broker learns no limit and sends the whole publication.
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    // Tests the client class directly, without the worker and its own cuts on top.
    MqttClient client;
    client.setHostname(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setProtocolVersion(MqttClient::MQTT_3_1_1);
    // The limit is set before connecting. It bounds what is kept of a payload, also where the
    // broker cannot be told of it.
    client.setMaximumPacketSize(1000);
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connectToHost();
    QVERIFY(connected.wait(30000));
    const QString topic = base + QStringLiteral("/limit");
    QSignalSpy received(&client, &MqttClient::messageReceived);
    QVERIFY(client.subscribe(topic, 1));
    // The repeating alphabet makes the position of each byte matter, so a piece from the middle or
    // the end would not match the first 1000 bytes.
    QByteArray payload(100000, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char('a' + i % 26);
    // The SUBACK may follow the first publication; repeat until one arrives.
    QTRY_VERIFY_WITH_TIMEOUT((received.isEmpty() && recorder->publish(topic, payload), QTest::qWait(100),
                              !received.isEmpty()),
                             30000);
    const MqttMessage m = received.first().at(0).value<MqttMessage>();
    // payloadSize reports the 100000 bytes that arrived while payload holds only the first 1000;
    // the worker's cut marker needs the true size.
    QCOMPARE(m.payloadSize, qint64(payload.size()));
    QCOMPARE(m.payload, payload.left(1000));
}

void TestMqttThread::longTextsAreCutWhole_data()
{
    // Where a character outside the BMP (two UTF-16 units) begins, counted in units.
    QTest::addColumn<int>("lead");
    // A cut after 512 units would split a pair at 511 and 512. In the second row the pair lies at
    // 512 and 513, where a cut after 513 units would split it.
    QTest::newRow("pair across the log's cut") << 511;
    QTest::newRow("pair across the interpreter's cut") << 512;
}

void TestMqttThread::longTextsAreCutWhole()
{
    QFETCH(int, lead);
    // One character, written as four bytes in UTF-8 and held as two units in a QString.
    const QString bat = QString::fromUtf8("\xF0\x9F\xA6\x87");
    QVERIFY(listenForRequests());
    QSignalSpy commands(worker.get(), &MqttThread::commandReceived);
    QSignalSpy log(worker.get(), &MqttThread::logMessage);
    const QString request = QString(lead, QLatin1Char('a')) + bat + QString(2000, QLatin1Char('b'));
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), request.toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 30000);
    const QString text = commands.at(0).at(0).toString();
    // Still too long for the interpreter, and whole.
    QVERIFY(text.size() > 512);
    QVERIFY(wellFormed(text));
    // Shortening may only take away from the end; no replacement character may stand in for a
    // split pair.
    QVERIFY(request.startsWith(text));
    QTRY_COMPARE(log.count(), 1);
    const QString received = log.at(0).at(0).toString();
    QVERIFY(wellFormed(received));
    // Counted in bytes as received: with a lead of 511 that is 511 + 4 + 2000 = 2515, although the
    // text has 2513 units.
    QVERIFY2(received.endsWith(QStringLiteral("\" [cut, %1 bytes in all]\n").arg(request.toUtf8().size())),
             qPrintable(received));

    // The worker's own log lines: the marker after the closing quote, no half pair before it.
    const QString message = QString(lead + 88, QLatin1Char('x')) + bat + QString(100, QLatin1Char('y'));
    // Empties the spy, so that the line of the received request is not taken for that of the
    // message sent next.
    log.clear();
    // Not retained, so that no later test meets it on the broker.
    worker->sendMessage(QStringLiteral("monitoring/new/longtext"), message);
    // QoS 2: told once the broker has taken it.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 1, 30000);
    const QString sent = log.at(0).at(0).toString();
    QVERIFY(wellFormed(sent));
    // Here the count is in UTF-16 units of the message, 599 + 2 + 100 = 701 in the first row and
    // 702 in the second, not in bytes as for received requests.
    QVERIFY2(sent.endsWith(QStringLiteral("\" [cut, %1 characters in all]").arg(message.size())), qPrintable(sent));
}

// No widgets are involved, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestMqttThread)
#include "test_mqttthread.moc"
