#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;
struct mosquitto;

// What an MQTT 5 publication carries besides its payload.
struct MqttPublishProperties
{
    QString responseTopic;
    QByteArray correlationData;
};

// One received publication. The payload holds at most the client's packet limit in bytes;
// payloadSize tells how many the publication carried.
struct MqttMessage
{
    QString topic;
    QByteArray payload;
    qint64 payloadSize = 0;
    MqttPublishProperties properties;
};

// A small MQTT client over libmosquitto with the states, errors and signals callers know from
// Qt's client. It lives in one thread and is driven by that thread's event loop (socket
// notifiers and a housekeeping timer); it never reconnects by itself.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    enum ClientState
    {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2
    };
    Q_ENUM(ClientState)
    enum ClientError
    {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation = 257,
        UnknownError = 258,
        Mqtt5SpecificError = 259
    };
    Q_ENUM(ClientError)
    enum ProtocolVersion
    {
        MQTT_3_1 = 3,
        MQTT_3_1_1 = 4,
        MQTT_5_0 = 5
    };
    Q_ENUM(ProtocolVersion)

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    void setHostname(const QString &hostname) { host = hostname; }
    QString hostname() const { return host; }
    void setPort(int p) { portNumber = p; }
    void setUsername(const QString &name) { user = name; }
    void setPassword(const QString &pw) { pass = pw; }
    void setClientId(const QString &id) { id_ = id; }
    QString clientId() const { return id_; }
    void setProtocolVersion(ProtocolVersion v) { version = v; }
    ProtocolVersion protocolVersion() const { return version; }
    void setWill(const QString &topic, const QByteArray &message, int qos, bool retain);
    // Keep-alive interval in seconds; libmosquitto sends the pings.
    void setKeepAlive(int seconds) { keepAliveSeconds = seconds; }
    // The largest packet the client takes (0: no limit). An MQTT 5 broker learns it at connect
    // and drops larger publications for us; of a larger one that an older broker still sends,
    // only this many payload bytes are kept.
    void setMaximumPacketSize(quint32 bytes) { packetLimit = bytes; }
    // QoS 1 and 2 publications an MQTT 5 broker may have under way to us at once. libmosquitto
    // holds each until it is through, and ends the connection when one comes beyond the count.
    static constexpr int receiveMaximum = 1024;

    // The CA certificates in PEM form that an encrypted connection trusts.
    void setTlsCaPem(const QByteArray &pem) { caPem = pem; }

    ClientState state() const { return clientState; }
    ClientError error() const { return clientError; }
    // The broker's maximum packet size from its MQTT 5 CONNACK; 0 when it named none.
    quint32 brokerMaximumPacketSize() const { return maxPacketSize; }
    // The bytes of the whole PUBLISH packet that publish() would send with these values.
    qint64 publishPacketSize(const QString &topic, qint64 payloadSize, int qos,
                             const MqttPublishProperties &properties = {}) const;
    // Whether a topic name falls under a subscription filter ("+" and "#" as MQTT reads them).
    static bool topicMatches(const QString &filter, const QString &topic);

    void connectToHost();
    void connectToHostEncrypted();
    void disconnectFromHost();

    // Returns the message id (0 for QoS 0) or -1 when the client refused the publication.
    int publish(const QString &topic, const QByteArray &payload, int qos, bool retain,
                const MqttPublishProperties &properties = {});
    bool subscribe(const QString &filter, int qos);
    bool unsubscribe(const QString &filter);

    static QString errorText(int error);

signals:
    void connected();
    void disconnected();
    void stateChanged(MqttClient::ClientState state);
    void errorChanged(MqttClient::ClientError error);
    // The broker has taken a QoS 1 or 2 publication.
    void messageSent(int id);
    // The broker has refused one (MQTT 5 reason code 0x80 or above, e.g. 0x87 not authorised).
    void messageRefused(int id, int reasonCode);
    void messageReceived(const MqttMessage &message);
    void pingResponseReceived();

private:
    void start(bool encrypted);
    void service();
    void updateNotifiers();
    void closeConnection(ClientError reason);
    void setState(ClientState s);
    void setError(ClientError e);
    void dropHandle();
    bool announcePacketLimit();

    // libmosquitto callbacks; they run inside service() in this object's thread.
    static void onConnect(mosquitto *, void *self, int rc, int flags, const struct mqtt5__property *props);
    static void onDisconnect(mosquitto *, void *self, int rc, const struct mqtt5__property *props);
    static void onPublish(mosquitto *, void *self, int mid, int rc, const struct mqtt5__property *props);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *msg,
                          const struct mqtt5__property *props);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    mosquitto *handle = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *housekeeping = nullptr;
    std::unique_ptr<class QTemporaryFile> caFile;

    QString host;
    int portNumber = 1883;
    QString user;
    QString pass;
    QString id_;
    ProtocolVersion version = MQTT_3_1_1;
    QString willTopic;
    QByteArray willMessage;
    int willQos = 0;
    bool willRetain = false;
    int keepAliveSeconds = 60;
    quint32 packetLimit = 0;
    QByteArray caPem;

    ClientState clientState = Disconnected;
    ClientError clientError = NoError;
    quint32 maxPacketSize = 0;
    bool userDisconnect = false;
};

Q_DECLARE_METATYPE(MqttMessage)
