#include "platform/dde/ddeserver.h"

#include "platform/dde/ddechannel.h"
#include "platform/station/localsockets.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {
// A command is short text; a peer that sends more without a terminator is dropped.
constexpr int MaxCommandBytes = 4096;
} // namespace

DdeServer::DdeServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &DdeServer::onNewConnection);
}

DdeServer::~DdeServer() = default;

bool DdeServer::listen(const QString &service, const QString &topic)
{
    const QString name = DdeChannel::socketName(service, topic);
    // A socket file left by a crashed server is stale unless something answers on it.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(200)) {
        probe.disconnectFromServer();
        m_error = QStringLiteral("another server answers on ") + name;
        return false;
    }
    QString problem;
    if (!StationSockets::prepareFolder(name, &problem)) {
        // The reason names the folder.
        m_error = problem.isEmpty() ? QStringLiteral("cannot create the folder of ") + name : problem;
        return false;
    }
    QLocalServer::removeServer(name);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

void DdeServer::close()
{
    m_server->close();
}

QString DdeServer::errorString() const
{
    return m_error;
}

void DdeServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The answer to the initiation: only a server that runs opens a conversation.
        socket->write(QByteArray(1, DdeChannel::Ack));
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void DdeServer::onReadyRead(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    int nul;
    while ((nul = buffer.indexOf('\0')) >= 0) {
        const QString command = QString::fromLatin1(buffer.left(nul));
        buffer.remove(0, nul + 1);
        socket->write(QByteArray(1, DdeChannel::Ack));
        emit executeReceived(command);
    }
    if (buffer.size() > MaxCommandBytes) {
        qCWarning(lcDde) << "Dropping a DDE conversation without command terminator";
        socket->abort();
        return;
    }
    socket->setProperty("pending", buffer);
}
