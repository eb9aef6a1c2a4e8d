/*
 * Gives MQTT tests a client that records traffic and a broker process they can start and stop. The
 * recorder's callbacks run on libmosquitto's network thread and fill a list under a mutex, while
 * the test thread polls copies of that list. Connecting is asynchronous, so a test calls waitReady
 * before it relies on messages being recorded. The private broker writes its configuration into a
 * temporary folder, starts mosquitto on a free local port and returns once that port accepts
 * connections. The free functions find ports and create certificates with the openssl program.
 */
#include "mqtttesttools.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

#include <unistd.h>

MqttRecorder::MqttRecorder(int port, const QString &host)
{
    mosquitto_lib_init();
    // A null client id needs a clean session, hence the true; the last argument comes back to the
    // callbacks as self.
    handle = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Bursts of QoS 2 reach the recorder too: libmosquitto's default of 20 would drop it.
    mosquitto_int_option(handle, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
    // Both callbacks are in place before the network thread starts, so no early event is missed.
    mosquitto_connect_v5_callback_set(handle, &MqttRecorder::onConnect);
    mosquitto_message_v5_callback_set(handle, &MqttRecorder::onMessage);
    mosquitto_connect_async(handle, host.toUtf8().constData(), port, 60);
    mosquitto_loop_start(handle);
}

MqttRecorder::~MqttRecorder()
{
    // The order matters: disconnecting lets the network thread end, loop_stop without force waits
    // for it, and only then can the handle go without a callback still using this object.
    mosquitto_disconnect(handle);
    mosquitto_loop_stop(handle, false);
    mosquitto_destroy(handle);
}

// Runs again after an automatic reconnect, which renews the subscription that a clean session
// loses.
void MqttRecorder::onConnect(mosquitto *m, void *self, int rc, int, const mosquitto_property *)
{
    // A refused connection leaves subscribed false, so waitReady runs into its deadline.
    if (rc != 0)
        return;
    mosquitto_subscribe_v5(m, nullptr, "#", 2, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    auto *r = static_cast<MqttRecorder *>(self);
    QMutexLocker lock(&r->mutex);
    r->subscribed = true;
}

// The message belongs to the library and ends with the callback, so topic and payload are copied.
void MqttRecorder::onMessage(mosquitto *, void *self, const mosquitto_message *msg,
                             const mosquitto_property *props)
{
    RecordedMessage m;
    m.topic = QString::fromUtf8(msg->topic);
    m.payload = QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen);
    m.qos = msg->qos;
    m.retain = msg->retain;
    char *topic = nullptr;
    // The property readers hand out allocated copies that the caller must free; an absent property
    // leaves the field empty.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic, false)) {
        m.responseTopic = QString::fromUtf8(topic);
        std::free(topic);
    }
    void *data = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        m.correlationData = QByteArray(static_cast<const char *>(data), len);
        std::free(data);
    }
    auto *r = static_cast<MqttRecorder *>(self);
    QMutexLocker lock(&r->mutex);
    r->received.append(m);
}

// Both phases share one deadline: time spent connecting is no longer available for the marker.
bool MqttRecorder::waitReady(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        {
            QMutexLocker lock(&mutex);
            if (subscribed)
                break;
        }
        QThread::msleep(10);
    }
    // The SUBACK may still be on its way: a marker message of our own shows the subscription.
    const QString marker = QStringLiteral("recorder/ready");
    while (!deadline.hasExpired()) {
        // The marker is not retained, so one sent before the subscription took effect is lost;
        // hence a new one each round. Those that arrive stay in the list until clear().
        publish(marker, "1");
        if (waitFor(marker, nullptr, 200))
            return true;
    }
    return false;
}

QVector<RecordedMessage> MqttRecorder::messages() const
{
    QMutexLocker lock(&mutex);
    return received;
}

// Takes no lock here: messages() locks the mutex, which is not recursive, so holding it already
// would deadlock.
QVector<RecordedMessage> MqttRecorder::messagesOn(const QString &topic) const
{
    QVector<RecordedMessage> out;
    for (const RecordedMessage &m : messages())
        if (m.topic == topic)
            out.append(m);
    return out;
}

// Looks at least once, even with ms at 0. A message recorded earlier also counts, so call clear()
// first to wait for a fresh one.
bool MqttRecorder::waitFor(const QString &topic, RecordedMessage *out, int ms) const
{
    QDeadlineTimer deadline(ms);
    do {
        const QVector<RecordedMessage> on = messagesOn(topic);
        if (!on.isEmpty()) {
            if (out)
                *out = on.last();
            return true;
        }
        // Keeps Qt objects living in the test's thread working while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    } while (!deadline.hasExpired());
    return false;
}

void MqttRecorder::clear()
{
    QMutexLocker lock(&mutex);
    received.clear();
}

// True means that the library accepted the message, not that the broker has it.
bool MqttRecorder::publish(const QString &topic, const QByteArray &payload, const QString &responseTopic,
                           const QByteArray &correlationData, int qos)
{
    mosquitto_property *props = nullptr;
    if (!responseTopic.isEmpty())
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.toUtf8().constData());
    if (!correlationData.isEmpty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlationData.constData(),
                                      static_cast<uint16_t>(correlationData.size()));
    const int rc = mosquitto_publish_v5(handle, nullptr, topic.toUtf8().constData(), payload.size(),
                                        payload.constData(), qos, false, props);
    // The publish call does not take over the property list, so it is freed here whatever the
    // result.
    mosquitto_property_free_all(&props);
    return rc == MOSQ_ERR_SUCCESS;
}

PrivateBroker::PrivateBroker() = default;

PrivateBroker::~PrivateBroker()
{
    stop();
}

bool PrivateBroker::start(const QStringList &extraConfig)
{
    // The port is kept after stop(), so a restarted broker is found at the same address.
    if (!brokerPort)
        brokerPort = freeTcpPort();
    QFile conf(folder.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    QStringList lines = {QStringLiteral("listener %1 127.0.0.1").arg(brokerPort),
                         QStringLiteral("persistence false")};
    // Started as root, mosquitto would drop to its own user, which cannot read the test's folder.
    if (::geteuid() == 0)
        lines << QStringLiteral("user root");
    // With a listener configured, mosquitto 2 refuses anonymous clients unless told otherwise.
    if (!extraConfig.join(QLatin1Char('\n')).contains(QLatin1String("password_file")))
        lines << QStringLiteral("allow_anonymous true");
    lines << extraConfig;
    conf.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    conf.close();
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(folder.filePath(QStringLiteral("log")));
    process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()});
    if (!process.waitForStarted(5000))
        return false;
    // A started process may not be listening yet, so connections are tried until one succeeds.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(brokerPort));
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void PrivateBroker::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

int freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system choose; the server closes on return, which frees the port for the
    // broker.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

int fixtureMqttPort()
{
    QFile f(qEnvironmentVariable("VESPERA_SERVICES_DIR") + QStringLiteral("/mosquitto.env"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The first matching line decides: "MQTT_PORT=" has 10 characters, so "MQTT_PORT=18830" gives
    // 18830. Text that is no number gives 0.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("MQTT_PORT="))
            return line.mid(10).toInt();
    return 0;
}

bool makeTestCertificates(const QString &dir)
{
    const auto run = [&dir](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(dir + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    // Each step needs files of the one before, and && stops at the first failure. The keys stay
    // unencrypted (-nodes), so the broker can load its key without a passphrase.
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/CN=Vespera Test CA"}) &&
           run({"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"}) &&
           run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost"}) &&
           run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.pem", "-days", "2", "-extfile", "san.ext"});
}
