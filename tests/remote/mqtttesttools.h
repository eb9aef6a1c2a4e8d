#pragma once

// Tools of the MQTT tests: a private broker process and an independent recording client built
// directly on libmosquitto (so that our own client is not checked against itself).

#include <QByteArray>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

struct mosquitto;

struct RecordedMessage
{
    QString topic;
    QByteArray payload;
    int qos = -1;
    bool retain = false;
    QString responseTopic;
    QByteArray correlationData;
};

// Subscribes "#" with MQTT 5 and retain-as-published, so that QoS and retain arrive as sent.
class MqttRecorder
{
public:
    explicit MqttRecorder(int port, const QString &host = QStringLiteral("127.0.0.1"));
    ~MqttRecorder();
    bool waitReady(int ms = 5000);
    QVector<RecordedMessage> messages() const;
    QVector<RecordedMessage> messagesOn(const QString &topic) const;
    // Waits until a message on topic has arrived; returns the newest one.
    bool waitFor(const QString &topic, RecordedMessage *out = nullptr, int ms = 5000) const;
    void clear();
    // Publishes a request with MQTT 5 properties (empty ones are left out).
    bool publish(const QString &topic, const QByteArray &payload, const QString &responseTopic = QString(),
                 const QByteArray &correlationData = QByteArray(), int qos = 1);

private:
    static void onConnect(mosquitto *, void *, int, int, const struct mqtt5__property *);
    static void onMessage(mosquitto *, void *, const struct mosquitto_message *,
                          const struct mqtt5__property *);
    mosquitto *handle = nullptr;
    mutable QMutex mutex;
    QVector<RecordedMessage> received;
    bool subscribed = false;
};

// A mosquitto process of the test's own, for brokers that the test stops, secures or silences.
class PrivateBroker
{
public:
    PrivateBroker();
    ~PrivateBroker();
    // Extra configuration lines (TLS, password file); the listener line comes first.
    bool start(const QStringList &extraConfig = {});
    void stop();
    int port() const { return brokerPort; }
    QString dir() const { return folder.path(); }

private:
    QTemporaryDir folder;
    QProcess process;
    int brokerPort = 0;
};

int freeTcpPort();
// Port number of the shared broker fixture; 0 when it is not running.
int fixtureMqttPort();
// Writes a CA and a broker certificate for localhost/127.0.0.1 into dir (ca.pem, ca.der,
// server.pem, server.key); false when openssl failed.
bool makeTestCertificates(const QString &dir);
