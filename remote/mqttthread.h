#pragma once

#include "platform/mqtt/mqttclient.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <deque>

class QTimer;

// The worker that owns the station's one MQTT client. It lives in a thread of its own and is
// reached only through queued calls; it places every topic below the station's base topic,
// applies the QoS and retain rule, sends files behind a name header and passes requests on. It
// never reconnects by itself: the MQTT tab supervises the connection.
class MqttThread : public QObject
{
    Q_OBJECT

public:
    // Bytes of a request packet besides its text: fixed header, topic, packet id, properties.
    static constexpr int requestPacketAllowance = 4096;
    // Files above this many bytes are refused unless set otherwise.
    static constexpr qint64 defaultMaxFileSize = 128LL * 1024 * 1024;

    explicit MqttThread(const QString &baseTopic, QObject *parent = nullptr);
    ~MqttThread() override;

    QString baseTopic() const { return base; }
    // The limit for files, besides the broker's maximum packet size. Call before init.
    void setMaxFileSize(qint64 bytes) { maxFileSize = bytes; }
    // The ping period in ms; 60000 unless a test shortens it. Call before init.
    void setPingInterval(int ms) { pingInterval = ms; }
    // The longest request text (in characters) that the interpreter reads; a longer one is passed
    // on cut to one character more, so that it is refused without more work.
    void setMaxRequestLength(int chars) { maxRequestLength = chars; }

    // The payload of a file message: 4-byte little-endian name length, UTF-8 name, file bytes.
    static QByteArray filePayload(const QString &path, const QByteArray &content);
    // A request text with the values of password arguments hidden, for logs.
    static QString maskSecrets(const QString &text);

signals:
    void connected(QString hostname);
    void disconnected();
    void stateChanged(MqttClient::ClientState state);
    void logMessage(QString message);
    void error(QString errorString);
    // validText: whether the payload was well-formed UTF-8 (message then holds replacement
    // characters for the log, and the interpreter refuses it).
    void commandReceived(QString message, QString responseTopic, QByteArray correlationData, bool validText);
    // A file of sendFile has been read (or could not be): its owner may remove it now.
    void fileReleased(QString filename);

public slots:
    void init();
    void connectHost(QString hostname, int port, QString username, QString password, QString clientId,
                     bool encrypted, QString certFilename, MqttClient::ProtocolVersion version,
                     bool autoKeepAlive = true);
    void disconnectHost();
    void subscribeTopic(QString topic);
    void unsubscribeTopic(QString topic);
    void sendResponseMessage(QString topic, QString message, QByteArray correlationData);
    void sendMessage(QString topic, QString message);
    void sendResponseFile(QString topic, QString filename, QByteArray correlationData);
    void sendFile(QString topic, QString filename);
    // The client's state; safe to call from any thread.
    MqttClient::ClientState state() const;

    void brokerConnected();
    void brokerDisconnected();
    void slotPingResponseReceived();
    void slotErrorChanged(MqttClient::ClientError error);
    void slotNewCommandReceived(const MqttMessage &msg);
    void slotMessageSent(int id);
    void slotMessageRefused(int id, int reasonCode);

private:
    struct FileRequest
    {
        bool response = false;
        QString topic;
        QString filename;
        QByteArray correlationData;
    };

    void sendPing();
    void startFile(const FileRequest &request);
    void nextFile();
    // Reads a file for sending, or says why it cannot be sent.
    bool readFile(const QString &filename, const QString &fullTopic, const MqttPublishProperties &properties,
                  QByteArray &content, QString &why);
    bool isOwnRequestTopic(const QString &topic) const;
    void reportMessage(bool ok, const QString &okText, const QString &callerTopic, const QString &message);
    // Publishes a text; one of QoS 1 or 2 is told sent when the broker has taken it.
    void publishText(const QString &target, const QString &message, int qos, bool retain,
                     const MqttPublishProperties &properties, const QString &okText,
                     const QString &callerTopic);
    static QString failedMessageText(const QString &callerTopic, const QString &message);

    MqttClient *client = nullptr;
    const QString base;
    qint64 maxFileSize = defaultMaxFileSize;
    int pingInterval = 60000;
    int maxRequestLength = 512;
    std::atomic<int> stateCopy{MqttClient::Disconnected};
    QSet<QString> subscribed;
    // One file is held in memory at a time: the one in flight. Others wait as names.
    int fileInFlight = -1;
    // What the tab is told of the file in flight once the broker has taken it, or lost it.
    QString fileSentText;
    QString fileLostText;
    QString fileFailedText;
    // Texts of QoS 1 and 2 under way, by message id: what the tab is told once the broker has
    // answered, or the connection is lost.
    struct PendingText
    {
        QString sentText;
        QString failedText;
    };
    QHash<int, PendingText> pendingTexts;
    std::deque<FileRequest> waitingFiles;
};
