/*
 * Carries one command at a time to a DDE server over a local socket, blocking the calling thread
 * at each step. sendDdeCommand runs the whole path: connect waits for the server's first byte,
 * execute writes the command and waits for its answer, and disconnect frees the socket. The socket
 * exists only between a successful connect and the next disconnect, and execute does nothing
 * outside that span.
 */
#include "platform/dde/ddeclient.h"

#include "platform/dde/ddechannel.h"

#include <QLocalSocket>

DdeClient::DdeClient() = default;

DdeClient::~DdeClient()
{
    disconnect();
}

bool DdeClient::connect(const QString &service, const QString &topic)
{
    // A repeated connect ends the earlier conversation first, since the pointer to its socket is
    // overwritten next.
    disconnect();
    conversation = new QLocalSocket;
    conversation->connectToServer(DdeChannel::socketName(service, topic));
    // The kernel completes a connect to the listening socket of a stopped or hung server too:
    // the conversation is open only once the server has acknowledged it, as a DDE initiation
    // waits for the server's answer.
    const bool acknowledged = conversation->waitForConnected(DdeChannel::TimeoutMs) &&
                              (conversation->bytesAvailable() > 0 ||
                               conversation->waitForReadyRead(DdeChannel::TimeoutMs)) &&
                              conversation->read(1) == QByteArray(1, DdeChannel::Ack);
    if (!acknowledged) {
        conversation->abort();
        delete conversation;
        conversation = nullptr;
        return false;
    }
    connected = true;
    return true;
}

void DdeClient::execute(const QString &command)
{
    if (!connected)
        return;
    QByteArray bytes = command.toLatin1();
    // The server collects bytes until it finds this NUL; without it the command would stay pending
    // there and never be reported.
    bytes.append('\0');
    conversation->write(bytes);
    conversation->waitForBytesWritten(DdeChannel::TimeoutMs);
    conversation->waitForReadyRead(DdeChannel::TimeoutMs);
}

bool DdeClient::disconnect()
{
    // Noted before the pointer is cleared. After a failed connect the pointer is already null, so
    // the result is false.
    const bool hadConversation = conversation != nullptr;
    if (conversation) {
        conversation->disconnectFromServer();
        delete conversation;
        conversation = nullptr;
    }
    connected = false;
    return hadConversation;
}

bool sendDdeCommand(const QString &service, const QString &topic, const QString &command)
{
    qCDebug(lcDde).noquote() << "Send DDE" << command;
    DdeClient client;
    if (client.connect(service, topic)) {
        client.execute(command);
        client.disconnect();
        return true;
    }
    qCDebug(lcDde) << "Can't connect to DDE server";
    client.disconnect();
    return false;
}
