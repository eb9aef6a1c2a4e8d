/*
 * Runs the station's MQTT client: it connects, publishes texts and files, and turns incoming
 * messages into commands, reporting by signals. init has to run first, since it creates the client
 * that connecting and publishing use. Texts go out through publishText, files through a queue that
 * nextFile and startFile empty one at a time. A publish that got an id above 0 stays open until
 * slotMessageSent, slotMessageRefused or brokerDisconnected settles it, and its outcome is
 * reported only then. Incoming messages pass slotNewCommandReceived, which checks the topic and
 * bounds the text.
 */
#include "remote/mqttthread.h"

#include "platform/drives/drives.h"
#include "remote/outsidetext.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QtEndian>

#include <utility>

Q_LOGGING_CATEGORY(lcMqtt, "vespera.remote.mqtt")

namespace {

// Texts in log lines go to a view in the GUI thread: one line each, and bounded.
constexpr int logTextChars = 600;

// A text of 700 characters becomes its first 600 in quotes, followed by " [cut, 700 characters in
// all]"; one of exactly 600 stays whole.
QString quoted(const QString &text)
{
    // The tab shows every line feed as a blank; only the length is bounded here. The marker of a
    // cut text follows the closing quote, as in every other log.
    if (text.size() <= logTextChars)
        return QLatin1Char('"') + text + QLatin1Char('"');
    return QLatin1Char('"') + outsidetext::head(text, logTextChars) + QLatin1Char('"') +
           outsidetext::cutMarker(text.size(), QStringLiteral("characters"));
}

} // namespace

MqttThread::MqttThread(const QString &baseTopic, QObject *parent) : QObject(parent), base(baseTopic)
{
    // A queued signal can carry these enums only if they are registered, under the same spelling
    // that the signal and slot signatures use.
    qRegisterMetaType<MqttClient::ClientState>("MqttClient::ClientState");
    qRegisterMetaType<MqttClient::ProtocolVersion>("MqttClient::ProtocolVersion");
}

MqttThread::~MqttThread() = default;

// The length counts UTF-8 bytes, not characters, so it is taken after the conversion.
// "C:/wav/a.wav" gives the bytes 05 00 00 00, then "a.wav", then the content. Without a slash
// lastIndexOf returns -1, and the whole path serves as the name.
QByteArray MqttThread::filePayload(const QString &path, const QByteArray &content)
{
    const QByteArray name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    QByteArray payload(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(name.size()), payload.data());
    payload += name;
    payload += content;
    return payload;
}

QString MqttThread::maskSecrets(const QString &text)
{
    // The value runs to the next white space, and the captured key is put back as it was written:
    // "PASSWORD=abc x=1" becomes "PASSWORD=**** x=1". The word boundary leaves a longer key such
    // as "mypassword=" alone.
    static const QRegularExpression secret(QStringLiteral("(\\bpassword=)\\S*"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(secret, QStringLiteral("\\1****"));
    return masked;
}

void MqttThread::init()
{
    // Created here and not in the constructor, so that the client and the ping timer belong to the
    // thread that runs init. Until then the pointer is null.
    client = new MqttClient(this);
    connect(client, &MqttClient::connected, this, &MqttThread::brokerConnected);
    connect(client, &MqttClient::disconnected, this, &MqttThread::brokerDisconnected);
    connect(client, &MqttClient::stateChanged, this, [this](MqttClient::ClientState s) {
        // Stored before the signal goes out, so a receiver that calls state() in response does not
        // read an older value than the one it was just told.
        stateCopy.store(s);
        emit stateChanged(s);
    });
    connect(client, &MqttClient::pingResponseReceived, this, &MqttThread::slotPingResponseReceived);
    connect(client, &MqttClient::messageSent, this, &MqttThread::slotMessageSent);
    connect(client, &MqttClient::messageRefused, this, &MqttThread::slotMessageRefused);
    connect(client, &MqttClient::errorChanged, this, &MqttThread::slotErrorChanged);
    connect(client, &MqttClient::messageReceived, this, &MqttThread::slotNewCommandReceived);

    auto *pingTimer = new QTimer(this);
    connect(pingTimer, &QTimer::timeout, this, &MqttThread::sendPing);
    pingTimer->start(pingInterval);
}

MqttClient::ClientState MqttThread::state() const
{
    // Reads the atomic copy instead of asking the client, which belongs to the worker's thread. It
    // therefore also works before init, when it gives Disconnected.
    return static_cast<MqttClient::ClientState>(stateCopy.load());
}

void MqttThread::connectHost(QString hostname, int port, QString username, QString password, QString clientId,
                             bool encrypted, QString certFilename, MqttClient::ProtocolVersion version,
                             bool autoKeepAlive)
{
    // libmosquitto always sends the keep-alive pings itself.
    Q_UNUSED(autoKeepAlive)
    qCDebug(lcMqtt) << "Connect Mqtt" << hostname << port;
    // A refused attempt ends like a failed one, with disconnected after the error, so a listener
    // waiting for the outcome is not left hanging.
    const auto refuse = [this](const QString &why) {
        emit error(QStringLiteral("Could not connect - ") + why);
        emit disconnected();
    };
    if (client->state() != MqttClient::Disconnected)
        return refuse(QStringLiteral("Mqtt Client is not disconnected"));
    if (hostname.trimmed().isEmpty())
        return refuse(QStringLiteral("Hostname invalid"));
    // The cast lets one comparison catch both ends: -1 turns into 4294967295 and is refused just
    // as 65536 is.
    if (static_cast<quint32>(port) > 65535)
        return refuse(QStringLiteral("Port invalid"));

    client->setHostname(hostname.trimmed());
    client->setPort(port);
    client->setUsername(username);
    client->setPassword(password);
    client->setProtocolVersion(version);
    // The will travels in the connect packet, so it has to be set before connecting. The broker
    // publishes it when the connection ends without a proper disconnect.
    client->setWill(base + QStringLiteral("/disconnected"), QByteArrayLiteral("Vigil disconnected"), 0,
                    false);
    if (!clientId.isEmpty())
        client->setClientId(clientId);
    // Requests are all the broker sends us: the longest one, with room for its topic and
    // properties. Larger ones are never held whole.
    client->setMaximumPacketSize(quint32(4 * maxRequestLength + requestPacketAllowance));

    if (!encrypted) {
        client->connectToHost();
        return;
    }
    // The platform's default: the system's CA certificates, then the chosen CA file's.
    QByteArray caPem;
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &cert : system)
        caPem += cert.toPem();
    if (!certFilename.isEmpty()) {
        // The file may be PEM or DER: an empty list from the first reading leads to the second,
        // and only two empty lists refuse the connection. FixedString takes the path literally, so
        // characters like * or [ in it do not act as a pattern.
        QList<QSslCertificate> certs =
            QSslCertificate::fromPath(certFilename, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (certs.isEmpty())
            certs = QSslCertificate::fromPath(certFilename, QSsl::Der,
                                              QSslCertificate::PatternSyntax::FixedString);
        if (certs.isEmpty())
            return refuse(QStringLiteral("Certificate Authority File invalid"));
        for (const QSslCertificate &cert : certs)
            caPem += cert.toPem();
    }
    // Rebuilt at every connect, so that CAs of an earlier connect do not stay.
    client->setTlsCaPem(caPem);
    client->connectToHostEncrypted();
}

void MqttThread::disconnectHost()
{
    client->disconnectFromHost();
}

// Reports an outcome that is known at once. On failure it reads the client's current error for the
// debug log, so it has to follow the failed publish directly, before another call can change that
// error.
void MqttThread::reportMessage(bool ok, const QString &okText, const QString &callerTopic,
                               const QString &message)
{
    if (ok) {
        emit logMessage(okText);
        return;
    }
    qCDebug(lcMqtt) << "Could not publish message" << MqttClient::errorText(client->error());
    emit error(failedMessageText(callerTopic, message));
}

QString MqttThread::failedMessageText(const QString &callerTopic, const QString &message)
{
    return QStringLiteral("Could not publish message - Topic: ") + quoted(callerTopic) +
           QStringLiteral(" Message: ") + quoted(message);
}

void MqttThread::publishText(const QString &target, const QString &message, int qos, bool retain,
                             const MqttPublishProperties &properties, const QString &okText,
                             const QString &callerTopic)
{
    // An id above 0 means the broker's answer is still to come, so both possible texts are
    // prepared now and kept under that id. 0 counts as sent at once, and a negative value as
    // failed.
    const int id = client->publish(target, message.toUtf8(), qos, retain, properties);
    if (id > 0) {
        pendingTexts.insert(id, {okText, failedMessageText(callerTopic, message)});
        return;
    }
    reportMessage(id >= 0, okText, callerTopic, message);
}

void MqttThread::sendMessage(QString topic, QString message)
{
    // New data goes out with QoS 2 and is not retained: each item should arrive once, and a later
    // subscriber should not get an old one as new. Everything else is a status, sent with QoS 0
    // and retained, so that a later subscriber sees the latest value.
    const bool newData = topic.contains(QLatin1String("monitoring/new"));
    const QString full = base + QLatin1Char('/') + topic;
    publishText(full, message, newData ? 2 : 0, !newData, {},
                QStringLiteral("Send Message - Topic: ") + quoted(full) + QStringLiteral(" Message: ") +
                    quoted(message),
                topic);
}

void MqttThread::sendResponseMessage(QString topic, QString message, QByteArray correlationData)
{
    // The word "response" stands for a request that named no answer topic, and leads to base +
    // "/response". Any other topic comes from the requester and is used as it is, without the
    // base.
    const QString target = topic == QLatin1String("response") ? base + QStringLiteral("/response") : topic;
    MqttPublishProperties props;
    props.correlationData = correlationData;
    publishText(target, message, 2, false, props,
                QStringLiteral("Send Response - Topic: ") + quoted(target) + QStringLiteral(" Message: ") +
                    quoted(message),
                topic);
}

void MqttThread::sendFile(QString topic, QString filename)
{
    FileRequest r;
    r.topic = topic;
    r.filename = filename;
    // Only the name is queued, so the file has to stay in place until fileReleased is emitted for
    // it.
    waitingFiles.push_back(r);
    nextFile();
}

void MqttThread::sendResponseFile(QString topic, QString filename, QByteArray correlationData)
{
    FileRequest r;
    r.response = true;
    r.topic = topic;
    r.filename = filename;
    r.correlationData = correlationData;
    waitingFiles.push_back(r);
    nextFile();
}

void MqttThread::nextFile()
{
    // A loop, because a file that fails to start leaves fileInFlight negative and the next one has
    // to get its turn. The request is copied and removed before it is started, so a nested call
    // cannot start it twice.
    while (fileInFlight < 0 && !waitingFiles.empty()) {
        const FileRequest r = waitingFiles.front();
        waitingFiles.pop_front();
        startFile(r);
    }
}

// Checks the size before reading, so a file that is too large is never loaded. On failure why
// holds the reason; startFile looks at its beginning, "Cannot open", to tell a missing file from a
// refused one, so that wording must not change alone.
bool MqttThread::readFile(const QString &filename, const QString &fullTopic,
                          const MqttPublishProperties &properties, QByteArray &content, QString &why)
{
    // Paths name the station's drives ("C:/..."); the drive layer knows where they are.
    QFile file(drives::localPath(filename));
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcMqtt).noquote() << "Cannot open File " + filename;
        why = QStringLiteral("Cannot open File ") + filename;
        return false;
    }
    // A log may grow while it is read: what it holds now is what goes out.
    const qint64 fileSize = file.size();
    // An empty content gives the size of the name header alone. For "C:/wav/a.wav" with 1000 bytes
    // this is 4 + 5 + 1000 = 1009.
    const qint64 payloadSize = filePayload(filename, QByteArray()).size() + fileSize;
    // The broker's limit holds for the whole packet: what its header and properties take is
    // counted, nothing more.
    const quint32 brokerLimit = client->brokerMaximumPacketSize();
    // QoS and properties have to be those that startFile publishes with, or the computed size
    // would not match the real packet. A broker limit of 0 means that none applies.
    const qint64 packetSize = client->publishPacketSize(fullTopic, payloadSize, 2, properties);
    if (payloadSize > maxFileSize || (brokerLimit > 0 && packetSize > qint64(brokerLimit))) {
        qCDebug(lcMqtt).noquote() << "File too large" << filename << packetSize << brokerLimit;
        why = QStringLiteral("File too large ") + filename;
        return false;
    }
    content = file.read(fileSize);
    // Fewer bytes than announced mean that the file shrank or a read failed; a partial file is not
    // sent.
    if (content.size() != fileSize) {
        why = QStringLiteral("Cannot read File ") + filename;
        return false;
    }
    return true;
}

// Picks the topics, reads the file and publishes it. With base "b", a plain file for "x" goes to
// "b/x". A response to "response" goes to "b/responseFile", while its error text goes to
// "b/response". A response to a topic named by the requester uses that topic for both.
void MqttThread::startFile(const FileRequest &r)
{
    const bool fallback = r.response && r.topic == QLatin1String("response");
    const QString textTarget = fallback     ? base + QStringLiteral("/response")
                               : r.response ? r.topic
                                            : QString();
    const QString fileTarget = !r.response ? base + QLatin1Char('/') + r.topic
                               : fallback  ? base + QStringLiteral("/responseFile")
                                           : r.topic;
    const QString callerTopic = r.response ? textTarget : r.topic;

    MqttPublishProperties props;
    if (r.response)
        props.correlationData = r.correlationData;
    QByteArray content;
    QString why;
    const bool read = readFile(r.filename, fileTarget, props, content, why);
    // Emitted whether or not the reading worked, and before publishing, since the content is in
    // memory by now. Response files get no such signal.
    if (!r.response)
        emit fileReleased(r.filename);
    if (!read) {
        if (!r.response) {
            // A file that cannot be opened is left out quietly; a refused one is reported.
            if (!why.startsWith(QLatin1String("Cannot open")))
                emit error(QStringLiteral("Could not publish file - Topic: ") + quoted(r.topic) +
                           QStringLiteral(" File: ") + quoted(r.filename) + QStringLiteral(" - ") + why);
            return;
        }
        // A requester waits for an answer, so here every failure is sent back, also that of a file
        // that cannot be opened.
        const QString answer = QStringLiteral("ERROR - ") + why;
        publishText(textTarget, answer, 2, false, props,
                    QStringLiteral("Send Response - Topic: ") + quoted(textTarget) +
                        QStringLiteral(" Message: ") + quoted(answer),
                    textTarget);
        return;
    }

    const int id = client->publish(fileTarget, filePayload(r.filename, content), 2, false, props);
    content.clear();
    const QString lost = QStringLiteral("Could not publish file - Topic: ") + quoted(callerTopic) +
                         QStringLiteral(" File: ") + quoted(r.filename);
    if (id > 0) {
        // Sent is what the broker has acknowledged: a file above its packet limit costs an
        // MQTT 3 connection instead.
        fileInFlight = id;
        fileSentText = QStringLiteral("Send File - Topic: ") + quoted(fileTarget) +
                       (r.response ? QStringLiteral(" File: ") : QStringLiteral(" Filename: ")) + quoted(r.filename);
        fileLostText = lost + QStringLiteral(" - Connection lost");
        fileFailedText = lost;
        return;
    }
    qCDebug(lcMqtt) << "Could not publish file" << MqttClient::errorText(client->error());
    // fileInFlight stays negative here, so the loop in nextFile goes on with the next file.
    emit error(lost);
}

void MqttThread::subscribeTopic(QString topic)
{
    const QString filter = base + QLatin1Char('/') + topic;
    if (client->subscribe(filter, 2)) {
        // Remembered only after success. The entries end with the connection, since
        // brokerDisconnected clears them, so topics have to be subscribed again after each
        // connect.
        subscribed.insert(filter);
        emit logMessage(QStringLiteral("Subscribed to Topic ") + quoted(topic));
        return;
    }
    emit error(QStringLiteral("Could not subscribe to Topic: ") + quoted(topic));
    qCDebug(lcMqtt) << "Could not subscribe. Is there a valid connection?";
}

void MqttThread::unsubscribeTopic(QString topic)
{
    const QString filter = base + QLatin1Char('/') + topic;
    client->unsubscribe(filter);
    // Removed whatever the client returned, so messages still on their way are dropped by
    // slotNewCommandReceived from now on.
    subscribed.remove(filter);
    emit logMessage(QStringLiteral("Unsubscribed from Topic ") + quoted(topic));
}

void MqttThread::slotNewCommandReceived(const MqttMessage &msg)
{
    // An exact comparison with the subscribed filters; a message on another topic is dropped
    // without a log line.
    if (!subscribed.contains(msg.topic))
        return;
    QString responseTopic;
    QByteArray correlationData;
    if (client->protocolVersion() == MqttClient::MQTT_5_0) {
        responseTopic = msg.properties.responseTopic;
        correlationData = msg.properties.correlationData;
    }
    // No request text takes more than 4 bytes per character: a longer payload is read only as
    // far as needed to see that it is too long, so the interpreter refuses it at once.
    const qint64 longestPayload = 4LL * maxRequestLength;
    const bool cut = msg.payloadSize > longestPayload;
    // The whole payload otherwise: a NUL must not cut a request short into another valid one.
    const QByteArray read = msg.payload.left(int(qMin<qint64>(msg.payload.size(), longestPayload + 4)));
    const bool validText = outsidetext::isValidUtf8(read);
    QString text = QString::fromUtf8(read.constData(), read.size());
    if (cut) {
        // Still longer than any request, and with no half of a surrogate pair at its end.
        int keep = maxRequestLength + 1;
        if (keep < text.size() && text.at(keep - 1).isHighSurrogate())
            ++keep;
        text.truncate(keep);
    }
    // Masked before quoting: the pattern runs to the next white space and would otherwise swallow
    // the closing quote of a password at the end.
    const QString shown =
        cut ? outsidetext::quoted(maskSecrets(outsidetext::head(text, maxRequestLength)), maxRequestLength) +
                  outsidetext::cutMarker(msg.payloadSize, QStringLiteral("bytes"))
            : outsidetext::quoted(maskSecrets(text), maxRequestLength);

    // An answer on one of our own request topics would come back to us as a new request.
    if (!responseTopic.isEmpty() && isOwnRequestTopic(responseTopic)) {
        emit error(QStringLiteral("Refused Command - Topic: \"") + msg.topic + QStringLiteral(" Command: ") +
                   shown + QStringLiteral(" - Response Topic ") + outsidetext::quoted(responseTopic) +
                   QStringLiteral(" is the station's own request topic"));
        // The refusal goes to the station's fixed response topic, not to the one named in the
        // request, and keeps the correlation data so that the requester can match it.
        sendResponseMessage(QStringLiteral("response"), QStringLiteral("Invalid Request"), correlationData);
        return;
    }
    emit logMessage(QStringLiteral("Received Command - Topic: \"") + msg.topic +
                    QStringLiteral(" Command: ") + shown + QLatin1Char('\n'));
    emit commandReceived(text, responseTopic, correlationData, validText);
}

bool MqttThread::isOwnRequestTopic(const QString &topic) const
{
    // Checked even when nothing is subscribed. The loop below then uses MQTT matching, so
    // wildcards in a subscribed filter are covered as well.
    if (topic == base + QStringLiteral("/request"))
        return true;
    for (const QString &filter : subscribed)
        if (MqttClient::topicMatches(filter, topic))
            return true;
    return false;
}

void MqttThread::slotMessageSent(int id)
{
    if (id == fileInFlight) {
        // The order matters: nextFile starts nothing while fileInFlight is set, and starting a
        // file overwrites fileSentText, so the log line has to go out first.
        fileInFlight = -1;
        emit logMessage(fileSentText);
        nextFile();
    } else if (pendingTexts.contains(id)) {
        emit logMessage(pendingTexts.take(id).sentText);
    }
}

void MqttThread::slotMessageRefused(int id, int reasonCode)
{
    // Two hex digits, padded with zero: 135 is shown as 0x87 and 5 as 0x05.
    const QString reason = QStringLiteral(" - Refused by the broker (reason code 0x%1)")
                               .arg(reasonCode, 2, 16, QLatin1Char('0'));
    if (id == fileInFlight) {
        fileInFlight = -1;
        qCDebug(lcMqtt).noquote() << fileFailedText + reason;
        emit error(fileFailedText + reason);
        nextFile();
    } else if (pendingTexts.contains(id)) {
        const QString failed = pendingTexts.take(id).failedText + reason;
        qCDebug(lcMqtt).noquote() << failed;
        emit error(failed);
    }
}

void MqttThread::sendPing()
{
    // Without a connection the ping is skipped, so an offline station does not report a failed
    // publish at every timer tick.
    if (client->state() == MqttClient::Connected)
        sendMessage(QStringLiteral("ping"),
                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

void MqttThread::brokerConnected()
{
    qCDebug(lcMqtt).noquote() << "MQTT Broker connected: " + quoted(client->hostname());
    emit connected(client->hostname());
    // Sent at once, so that subscribers need not wait a whole timer period for the first sign of
    // life.
    sendPing();
}

void MqttThread::brokerDisconnected()
{
    qCDebug(lcMqtt) << "MQTT Broker disconnected";
    // A file in flight is dropped with the connection; the waiting ones cannot go out either.
    if (fileInFlight >= 0) {
        qCDebug(lcMqtt).noquote() << fileLostText;
        emit error(fileLostText);
    }
    fileInFlight = -1;
    // The table is emptied before the signals go out, so a receiver that publishes in response
    // does not change the container being walked.
    const QHash<int, PendingText> lost = std::exchange(pendingTexts, {});
    for (const PendingText &text : lost)
        emit error(text.failedText + QStringLiteral(" - Connection lost"));
    subscribed.clear();
    std::deque<FileRequest> dropped;
    // Each waiting file still passes through startFile instead of just being forgotten, so that
    // owners of plain files get their fileReleased. The queue is swapped out first, which leaves
    // nothing for a nested nextFile to start a second time.
    dropped.swap(waitingFiles);
    for (const FileRequest &r : dropped)
        startFile(r);
    // Comes last, so that listeners hear of the lost texts and files before they act on the end of
    // the connection.
    emit disconnected();
}

void MqttThread::slotPingResponseReceived()
{
    emit logMessage(QStringLiteral("Ping Response received"));
}

void MqttThread::slotErrorChanged(MqttClient::ClientError e)
{
    emit error(MqttClient::errorText(e));
}
