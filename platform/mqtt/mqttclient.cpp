/*
 * Drives libmosquitto from the thread's Qt event loop instead of a thread of its own. A connect
 * builds a fresh handle from the stored settings and starts an asynchronous connect; socket
 * notifiers and a timer then call service(), which runs one non-blocking turn of the library's
 * loop. The static callbacks run inside that turn and turn the library's reports into state
 * changes and signals. Every way to Disconnected goes through closeConnection(), which lets go of
 * the handle at once but destroys it only later, because the library may still be on the call
 * stack.
 */
#include "platform/mqtt/mqttclient.h"

#include "platform/files/syscalls.h"

#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// mosquitto_lib_init() is not thread-safe, and clients may be built in several threads; the once
// flag lets one of them run it while the others wait.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The random 64-bit number is written in hexadecimal and padded with zeros to 16 digits, so the
// length is fixed at 7 + 16: the number 255 gives "vespera00000000000000ff".
QString generatedClientId()
{
    // 23 characters of digits and letters: what every protocol version must accept.
    return QStringLiteral("vespera%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Bytes of MQTT's variable byte integer.
qint64 varintSize(qint64 value)
{
    // Each byte carries 7 bits of the value: 127 takes one byte, 128 two, 16384 three and 2097152
    // four. Four bytes are the most MQTT allows, so the value must not exceed 268435455.
    return value < 128 ? 1 : value < 16384 ? 2 : value < 2097152 ? 3 : 4;
}

// CONNACK return codes of MQTT 3 and reason codes of MQTT 5, as client errors.
MqttClient::ClientError refusalError(int rc)
{
    // One switch can serve both protocols because the numbers do not overlap: MQTT 3 refuses with
    // 1 to 5, MQTT 5 with 128 and above. An MQTT 5 code without a case of its own, such as 151,
    // becomes Mqtt5SpecificError; an unlisted small one, such as 6, becomes UnknownError.
    switch (rc) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return MqttClient::InvalidProtocolVersion;
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
        return MqttClient::IdRejected;
    case 3:
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        return MqttClient::ServerUnavailable;
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return MqttClient::BadUsernameOrPassword;
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
        return MqttClient::NotAuthorized;
    default:
        return rc >= 128 ? MqttClient::Mqtt5SpecificError : MqttClient::UnknownError;
    }
}

} // namespace

MqttClient::MqttClient(QObject *parent) : QObject(parent), id_(generatedClientId())
{
    initLibrary();
    // The types are registered under the names the signals use, so that queued connections can
    // carry them.
    qRegisterMetaType<MqttClient::ClientState>("MqttClient::ClientState");
    qRegisterMetaType<MqttClient::ClientError>("MqttClient::ClientError");
    qRegisterMetaType<MqttMessage>("MqttMessage");
}

// Destroys the handle at once and emits nothing, unlike closeConnection(). The client must
// therefore not be deleted in a slot called directly from one of its signals, since service() may
// still be running; use deleteLater() there.
MqttClient::~MqttClient()
{
    delete readNotifier;
    delete writeNotifier;
    if (handle)
        mosquitto_destroy(handle);
}

// Only stores the will; start() hands it to the library, so a change reaches the broker with the
// next connect. An empty topic means no will.
void MqttClient::setWill(const QString &topic, const QByteArray &message, int qos, bool retain)
{
    willTopic = topic;
    willMessage = message;
    willQos = qos;
    willRetain = retain;
}

void MqttClient::connectToHost()
{
    start(false);
}

void MqttClient::connectToHostEncrypted()
{
    start(true);
}

void MqttClient::start(bool encrypted)
{
    if (clientState != Disconnected)
        return;
    dropHandle();
    // The limit belongs to one broker connection; it stays 0 until the new CONNACK names one.
    maxPacketSize = 0;
    // The session is a clean one, so the broker keeps no subscriptions from before and callers
    // must subscribe again after each connect. The last argument comes back as self in the
    // callbacks.
    handle = mosquitto_new(id_.toUtf8().constData(), true, this);
    // The state is still Disconnected here, so this failure shows only through the error; neither
    // stateChanged() nor disconnected() follows.
    if (!handle) {
        setError(UnknownError);
        return;
    }
    const int protocol = version == MQTT_5_0     ? MQTT_PROTOCOL_V5
                         : version == MQTT_3_1_1 ? MQTT_PROTOCOL_V311
                                                 : MQTT_PROTOCOL_V31;
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    if (version == MQTT_5_0) {
        // libmosquitto announces 20 unless told; a burst of requests would then cost the
        // connection with everything queued on it.
        mosquitto_int_option(handle, MOSQ_OPT_RECEIVE_MAXIMUM, receiveMaximum);
        // MQTT 5 forbids announcing a limit of 0, so "no limit" is expressed by leaving the
        // property out.
        if (packetLimit > 0 && !announcePacketLimit()) {
            setError(UnknownError);
            dropHandle();
            return;
        }
    }
    mosquitto_connect_v5_callback_set(handle, &MqttClient::onConnect);
    mosquitto_disconnect_v5_callback_set(handle, &MqttClient::onDisconnect);
    mosquitto_publish_v5_callback_set(handle, &MqttClient::onPublish);
    mosquitto_message_v5_callback_set(handle, &MqttClient::onMessage);
    mosquitto_log_callback_set(handle, &MqttClient::onLog);
    // An empty name or password is passed as null, which leaves the field out instead of sending
    // it empty.
    if (!user.isEmpty() || !pass.isEmpty()) {
        const QByteArray u = user.toUtf8();
        const QByteArray p = pass.toUtf8();
        mosquitto_username_pw_set(handle, user.isEmpty() ? nullptr : u.constData(),
                                  pass.isEmpty() ? nullptr : p.constData());
    }
    if (!willTopic.isEmpty())
        mosquitto_will_set(handle, willTopic.toUtf8().constData(), willMessage.size(),
                           willMessage.constData(), willQos, willRetain);

    // A flag left over from the last disconnectFromHost() would make a real transport failure of
    // this connection look like a wanted end.
    userDisconnect = false;
    // Must come before the steps that can fail below: closeConnection() emits disconnected() only
    // when the state really changes.
    setState(Connecting);
    if (encrypted) {
        // The broker's certificate and name are always verified, against the given CA
        // certificates (the caller includes the system's).
        caFile = std::make_unique<QTemporaryFile>();
        // libmosquitto takes the certificates by file name and reads the file itself, so the data
        // must be flushed first, and the file is held in a member to outlive this call. Without
        // certificates the connect fails; it does not fall back to an unencrypted one.
        if (caPem.isEmpty() || !caFile->open() || caFile->write(caPem) != caPem.size() || !caFile->flush() ||
            mosquitto_tls_set(handle, caFile->fileName().toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                              nullptr) != MOSQ_ERR_SUCCESS) {
            closeConnection(TransportInvalid);
            return;
        }
    }
    const int rc = mosquitto_connect_async(handle, host.toUtf8().constData(), portNumber, keepAliveSeconds);
    // libmosquitto opens its socket pair and its socket without SOCK_CLOEXEC, and shows only the
    // socket: no child (the recorder) may hold them.
    filesyscalls::closeOnExecAll();
    // Success only means that the attempt has begun; the broker's answer arrives later in
    // onConnect().
    if (rc != MOSQ_ERR_SUCCESS) {
        closeConnection(TransportInvalid);
        return;
    }
    // Notifiers fire only on socket activity. The timer keeps the loop turning on a silent
    // connection, where keep-alive pings and their timeouts are due, and while there is no socket
    // to watch.
    housekeeping = new QTimer(this);
    connect(housekeeping, &QTimer::timeout, this, &MqttClient::service);
    housekeeping->start(500);
    updateNotifiers();
    // The connect may already be writable; let the loop look once.
    QTimer::singleShot(0, this, &MqttClient::service);
}

bool MqttClient::announcePacketLimit()
{
    mosquitto_property *props = nullptr;
    if (mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, packetLimit) != MOSQ_ERR_SUCCESS)
        return false;
    // libmosquitto 2.0 has no asynchronous connect that takes CONNECT properties. Its
    // mosquitto_connect_bind_v5 stores them for the handle's connects before it checks its other
    // arguments: refused for a keep-alive below 5 s, it connects nowhere and leaves them for
    // mosquitto_connect_async.
    const int rc = mosquitto_connect_bind_v5(handle, "localhost", 1883, 1, nullptr, props);
    mosquitto_property_free_all(&props);
    // The refusal is the wanted result. Any other code, success included, means the trick did not
    // work as described, and start() gives up.
    return rc == MOSQ_ERR_INVAL;
}

void MqttClient::disconnectFromHost()
{
    if (!handle || clientState == Disconnected)
        return;
    // Set before the loop runs, so that whatever end it reports is taken as NoError.
    userDisconnect = true;
    if (clientState == Connected) {
        mosquitto_disconnect(handle);
        // Runs the loop at once to get the DISCONNECT out; onDisconnect() may already close the
        // connection in here.
        service();
    }
    // Reached while still connecting, or when the loop has not reported the end: the connection is
    // then closed locally without waiting for the broker.
    if (clientState != Disconnected)
        closeConnection(NoError);
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain,
                        const MqttPublishProperties &properties)
{
    if (!handle || clientState != Connected)
        return -1;
    mosquitto_property *props = nullptr;
    // Older protocols have no properties; there they are dropped and the publication goes out
    // without them.
    if (version == MQTT_5_0) {
        if (!properties.responseTopic.isEmpty())
            mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC,
                                          properties.responseTopic.toUtf8().constData());
        if (!properties.correlationData.isEmpty())
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA,
                                          properties.correlationData.constData(),
                                          static_cast<uint16_t>(properties.correlationData.size()));
    }
    int mid = 0;
    const int rc = mosquitto_publish_v5(handle, &mid, topic.toUtf8().constData(), payload.size(),
                                        payload.constData(), qos, retain, props);
    mosquitto_property_free_all(&props);
    // Bytes may be left unsent; this switches the write notifier on for them.
    updateNotifiers();
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    // The library numbers QoS 0 publications too and reports them through onPublish(), so
    // messageSent() can bring an id that publish() never returned.
    return qos == 0 ? 0 : mid;
}

qint64 MqttClient::publishPacketSize(const QString &topic, qint64 payloadSize, int qos,
                                     const MqttPublishProperties &properties) const
{
    // Topic length, topic, packet id for QoS 1 and 2, payload. Topic "a/b" with 100 bytes at QoS 1
    // gives 2 + 3 + 2 + 100 = 107, and with the type byte and one length byte a packet of 109.
    qint64 rest = 2 + topic.toUtf8().size() + (qos > 0 ? 2 : 0) + payloadSize;
    if (version == MQTT_5_0) {
        qint64 props = 0;
        if (!properties.responseTopic.isEmpty())
            props += 1 + 2 + properties.responseTopic.toUtf8().size();
        if (!properties.correlationData.isEmpty())
            props += 1 + 2 + properties.correlationData.size();
        // MQTT 5 sends the properties' length even when there are none, which adds one byte. A
        // response topic "r" makes props 1 + 2 + 1 = 4 and adds 5 bytes in all.
        rest += varintSize(props) + props;
    }
    return 1 + varintSize(rest) + rest;
}

bool MqttClient::topicMatches(const QString &filter, const QString &topic)
{
    bool result = false;
    const QByteArray f = filter.toUtf8();
    const QByteArray t = topic.toUtf8();
    // A malformed filter or topic makes the library return an error, which counts as no match.
    return mosquitto_topic_matches_sub(f.constData(), t.constData(), &result) == MOSQ_ERR_SUCCESS && result;
}

// True means the request was handed to the library, not that the broker granted it: start() sets
// no callback for the broker's answer.
bool MqttClient::subscribe(const QString &filter, int qos)
{
    if (!handle || clientState != Connected)
        return false;
    const bool ok =
        mosquitto_subscribe(handle, nullptr, filter.toUtf8().constData(), qos) == MOSQ_ERR_SUCCESS;
    updateNotifiers();
    return ok;
}

bool MqttClient::unsubscribe(const QString &filter)
{
    if (!handle || clientState != Connected)
        return false;
    const bool ok = mosquitto_unsubscribe(handle, nullptr, filter.toUtf8().constData()) == MOSQ_ERR_SUCCESS;
    updateNotifiers();
    return ok;
}

void MqttClient::service()
{
    if (!handle || clientState == Disconnected)
        return;
    // A slot called from the loop may close the connection, or close it and start another.
    // Comparing with the remembered handle catches both, as the old one is destroyed only later
    // and its address cannot be reused meanwhile.
    mosquitto *h = handle;
    // The timeout of 0 keeps the event loop from blocking.
    const int rc = mosquitto_loop(h, 0, 1);
    if (handle != h)
        return; // closed by a callback
    if (rc != MOSQ_ERR_SUCCESS && clientState != Disconnected) {
        closeConnection(userDisconnect ? NoError : TransportInvalid);
        return;
    }
    updateNotifiers();
}

void MqttClient::updateNotifiers()
{
    if (!handle)
        return;
    const int fd = mosquitto_socket(handle);
    // Without a socket the notifiers must go, since their descriptor number may soon belong to
    // something else.
    if (fd < 0) {
        delete readNotifier;
        readNotifier = nullptr;
        delete writeNotifier;
        writeNotifier = nullptr;
        return;
    }
    if (!readNotifier || readNotifier->socket() != fd) {
        // libmosquitto opens its socket without SOCK_CLOEXEC, anew at every connect.
        filesyscalls::closeOnExec(fd);
        delete readNotifier;
        delete writeNotifier;
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(readNotifier, &QSocketNotifier::activated, this, &MqttClient::service);
        writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(writeNotifier, &QSocketNotifier::activated, this, &MqttClient::service);
    }
    // An idle socket is nearly always writable; left enabled, this notifier would fire without
    // pause. It is therefore on only while the library has something to send.
    writeNotifier->setEnabled(mosquitto_want_write(handle));
}

// The state changes last, so a slot on disconnected() finds the old handle gone and may connect
// again at once. NoError does not clear an earlier error; only a successful connect does.
void MqttClient::closeConnection(ClientError reason)
{
    if (reason != NoError)
        setError(reason);
    dropHandle();
    setState(Disconnected);
}

void MqttClient::dropHandle()
{
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    delete housekeeping;
    housekeeping = nullptr;
    if (handle) {
        // Possibly inside one of its own callbacks: destroy it once the loop has returned.
        mosquitto *h = handle;
        // Cleared now so that the other methods see no connection. The deferred call has no
        // context object and so still runs if the client is deleted first.
        handle = nullptr;
        QTimer::singleShot(0, [h] { mosquitto_destroy(h); });
    }
}

void MqttClient::setState(ClientState s)
{
    if (clientState == s)
        return;
    // Stored before the signals, so that slots asking state() get the new value.
    clientState = s;
    emit stateChanged(s);
    if (s == Disconnected)
        emit disconnected();
    else if (s == Connected)
        emit connected();
}

void MqttClient::setError(ClientError e)
{
    // Two failures in a row with the same error emit errorChanged() once; callers counting
    // attempts should watch disconnected().
    if (clientError == e)
        return;
    clientError = e;
    emit errorChanged(e);
}

void MqttClient::onConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *props)
{
    auto *c = static_cast<MqttClient *>(self);
    if (rc != 0) {
        c->closeConnection(refusalError(rc));
        return;
    }
    uint32_t size = 0;
    if (props && mosquitto_property_read_int32(props, MQTT_PROP_MAXIMUM_PACKET_SIZE, &size, false))
        c->maxPacketSize = size;
    // Cleared before the state changes, so a slot on connected() does not read the error of an
    // earlier attempt.
    c->setError(NoError);
    c->setState(Connected);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *c = static_cast<MqttClient *>(self);
    // The end may be reported after closeConnection() has already dealt with it, as after a
    // refused connect.
    if (c->clientState == Disconnected)
        return;
    c->closeConnection(rc == 0 || c->userDisconnect ? NoError : TransportInvalid);
}

void MqttClient::onPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *)
{
    // libmosquitto ends a publication the same way when the broker refuses it; only the reason
    // code tells the two apart.
    auto *c = static_cast<MqttClient *>(self);
    // Codes below 0x80 are successes even when not 0: 0x10, no matching subscribers, counts as
    // sent.
    if (rc >= 0x80)
        emit c->messageRefused(mid, rc);
    else
        emit c->messageSent(mid);
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *msg,
                           const mosquitto_property *props)
{
    // The library frees its message after the callback, so everything is copied out.
    MqttMessage m;
    m.topic = QString::fromUtf8(msg->topic);
    auto *c = static_cast<MqttClient *>(self);
    // A publication above the limit comes only from a broker that does not know it (MQTT 3);
    // what is kept of it stays within the limit.
    m.payloadSize = msg->payloadlen;
    // With a limit of 1000, a payload of 1500 bytes is cut to 1000 while payloadSize stays 1500.
    const int kept = c->packetLimit > 0 ? int(qMin<qint64>(msg->payloadlen, c->packetLimit)) : msg->payloadlen;
    m.payload = QByteArray(static_cast<const char *>(msg->payload), kept);
    if (props) {
        // The property readers allocate the copies they return, which must be released with
        // free().
        char *topic = nullptr;
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic, false)) {
            m.properties.responseTopic = QString::fromUtf8(topic);
            std::free(topic);
        }
        void *data = nullptr;
        uint16_t len = 0;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
            m.properties.correlationData = QByteArray(static_cast<const char *>(data), len);
            std::free(data);
        }
    }
    emit c->messageReceived(m);
}

// Depends on the wording of the library's log; if that changed, pingResponseReceived() would stop
// without any error.
void MqttClient::onLog(mosquitto *, void *self, int, const char *text)
{
    // libmosquitto has no callback for the broker's keep-alive answer, only this log line.
    if (text && std::strstr(text, "received PINGRESP"))
        emit static_cast<MqttClient *>(self)->pingResponseReceived();
}

// Takes an int so that numbers outside the enum can be passed; they read as "Unknown Error", just
// as UnknownError does.
QString MqttClient::errorText(int error)
{
    switch (error) {
    case NoError:
        return QStringLiteral("No Error");
    case InvalidProtocolVersion:
        return QStringLiteral("Invalid Protocol Version");
    case IdRejected:
        return QStringLiteral("Id Rejected");
    case ServerUnavailable:
        return QStringLiteral("Server Unavailable");
    case BadUsernameOrPassword:
        return QStringLiteral("Bad Username or Password");
    case NotAuthorized:
        return QStringLiteral("Not Authorized");
    case TransportInvalid:
        return QStringLiteral("Transport Invalid");
    case ProtocolViolation:
        return QStringLiteral("Protocol Violation");
    case Mqtt5SpecificError:
        return QStringLiteral("Mqtt5 Specific Error");
    default:
        return QStringLiteral("Unknown Error");
    }
}
