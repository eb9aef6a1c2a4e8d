/*
 * A main window shows that its GUI thread still runs by answering a ping on a local socket with
 * its process id. The server side works from the event loop of the thread that owns it, so a
 * blocked loop means silence. The probing side needs no event loop: it connects, writes and reads
 * with blocking waits that share one deadline, then turns the outcome into a WindowResponse. Both
 * sides derive the socket name from the station root through heartbeatName, so they meet only when
 * given the same root.
 */
#include "platform/winsys/heartbeat.h"

#include "platform/station/localsockets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace winsys {

namespace {

// A ping is one short line; anything longer is not ours.
constexpr qint64 maxPingBytes = 64;

} // namespace

QString heartbeatName(const QString &stationRoot)
{
    return StationSockets::path(stationRoot, QStringLiteral("heartbeat"));
}

MainWindowHeartbeat::MainWindowHeartbeat(QObject *parent) : QObject(parent), server(new QLocalServer(this))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &MainWindowHeartbeat::answer);
}

MainWindowHeartbeat::~MainWindowHeartbeat()
{
    server->close();
}

bool MainWindowHeartbeat::listen(const QString &stationRoot)
{
    const QString name = heartbeatName(stationRoot);
    // errorString prefers a non-empty problem over the server's error, so the text of an earlier
    // failed attempt must not survive into this one.
    problem.clear();
    if (!StationSockets::prepareFolder(name, &problem))
        return false;
    QLocalServer::removeServer(name);
    return server->listen(name);
}

QString MainWindowHeartbeat::errorString() const
{
    return problem.isEmpty() ? server->errorString() : problem;
}

void MainWindowHeartbeat::close()
{
    server->close();
}

void MainWindowHeartbeat::answer()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        // The socket is also the context of the readyRead handler below, so deleting it on
        // disconnect removes that handler with it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->bytesAvailable() > maxPingBytes) {
                socket->abort();
                return;
            }
            // A ping may arrive in pieces; an unfinished line stays buffered until the next
            // readyRead.
            if (!socket->canReadLine())
                return;
            socket->readAll();
            socket->write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
            socket->flush();
        });
    }
}

WindowResponse probeMainWindow(quint32 processId, const QString &stationRoot, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(heartbeatName(stationRoot));
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        // A listener that does not even take the connection is as stuck as one that does not answer.
        return socket.error() == QLocalSocket::SocketTimeoutError ? WindowResponse::Hung
                                                                  : WindowResponse::NotFound;
    }
    socket.write("ping\n");
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return WindowResponse::Hung;
    // The line is looked for before the deadline, so an answer that came during the last wait
    // still counts.
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > maxPingBytes || socket.state() != QLocalSocket::ConnectedState)
            return WindowResponse::NotFound; // not our answer, or closed without one: going away
        if (deadline.hasExpired())
            return WindowResponse::Hung;
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    bool ok = false;
    const quint32 answeredPid = socket.readLine().trimmed().toUInt(&ok);
    socket.abort();
    return ok && answeredPid == processId ? WindowResponse::Responding : WindowResponse::NotFound;
}

} // namespace winsys
