/*
 * Gives the portal tests real endpoints to work against: a database created afresh on a MariaDB
 * server, a private server process that can be killed and restarted, and TCP listeners that answer
 * badly or not at all. Database checks go through named Qt SQL connections on the caller's thread.
 * Each listener has a thread of its own, and work on its sockets is handed to that thread, so a
 * test may block without stalling it. The relay follows a client's packets to the server and can
 * lose the answer to one COMMIT.
 */
#include "portaltesttools.h"

#include "app/settings/settingsstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <signal.h>

// Returns 0 when the file cannot be opened, has no MYSQL_PORT= line or holds no number there. The
// prefix is 11 characters long, so MYSQL_PORT=3307 gives 3307.
int fixtureMysqlPort()
{
    QFile f(qEnvironmentVariable("VESPERA_SERVICES_DIR") + QStringLiteral("/mariadb.env"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("MYSQL_PORT="))
            return line.mid(11).toInt();
    }
    return 0;
}

namespace {

QSqlDatabase rootConnection(const QString &connection, int port, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false)
                                                         : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port);
    db.setUserName(QStringLiteral("root"));
    db.setDatabaseName(database);
    return db;
}

} // namespace

// Drops a database left over under the same name and creates an empty one. The admin connection
// names no database, as this one may not exist yet. The inner block ends the handle and the query
// before removeDatabase, which needs a connection no longer in use.
PortalDatabase::PortalDatabase(int port, const QString &name)
    : m_port(port), m_name(name), m_connection(QStringLiteral("check_") + name)
{
    {
        QSqlDatabase admin = rootConnection(QStringLiteral("admin_") + name, port, QString());
        if (!admin.open()) {
            qWarning() << "cannot reach the server" << admin.lastError().text();
        } else {
            QSqlQuery q(admin);
            m_ok = q.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name)) &&
                   q.exec(QStringLiteral("CREATE DATABASE `%1`").arg(name));
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin_") + name);
    // The portal's own table; the station only needs its columns to take texts.
    m_ok = m_ok && exec(QStringLiteral(
                       "CREATE TABLE `user_MAC` (`id` INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `MAC` VARCHAR(17), "
                       "`Vigil_name` TEXT, `user_id` TEXT, `user_id_client` TEXT, `password` TEXT, "
                       "`last_online` TEXT, `last_online_UTC` TEXT, `WIFI` TEXT, `monitoring` TEXT, "
                       "`periode1` TEXT, `periode2` TEXT, `lastref_time` TEXT, `lastref_value` TEXT, "
                       "`lastfile_time` TEXT, `last_24` TEXT, `condition_log` TEXT, `intervall_log` TEXT, "
                       "`current_temp` TEXT, `current_rain` TEXT, `signal_strength` TEXT, `signal_type` TEXT, "
                       "`commandIn` TEXT, `IP` TEXT, `mobile_number` TEXT, `channelNumber` TEXT, "
                       "`channelNames` TEXT, `roostType` TEXT)"));
}

// Removes the connection only; the database stays on the server until the next object of that name
// drops it.
PortalDatabase::~PortalDatabase()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Opens the connection on first use and again after reconnect(). SET NAMES belongs to the server
// session, so it is repeated with each opening. After a failed opening the closed handle is
// returned all the same, and the caller's query then fails and reports.
QSqlDatabase PortalDatabase::check()
{
    QSqlDatabase db = rootConnection(m_connection, m_port, m_name);
    if (!db.isOpen()) {
        if (!db.open())
            qWarning() << "check connection" << db.lastError().text();
        // So that the test reads back four-byte characters as they are stored.
        else if (QSqlQuery q(db); !q.exec(QStringLiteral("SET NAMES utf8mb4")))
            qWarning() << "check connection" << q.lastError().text();
    }
    return db;
}

// Only closes; the next check() opens a new session, without the transaction or session settings
// of the old one.
void PortalDatabase::reconnect()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
}

bool PortalDatabase::exec(const QString &sql)
{
    QSqlQuery q(check());
    if (!q.exec(sql)) {
        qWarning() << sql << q.lastError().text();
        return false;
    }
    return true;
}

// Gives one text per row with the columns joined, so 3, NULL and a become 3|NULL|a. A failed query
// gives the single row ERROR, which keeps it apart from an empty result.
QStringList PortalDatabase::rows(const QString &sql)
{
    QStringList out;
    QSqlQuery q(check());
    if (!q.exec(sql)) {
        qWarning() << sql << q.lastError().text();
        return {QStringLiteral("ERROR")};
    }
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.record().count(); ++i)
            cols << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

QString PortalDatabase::value(const QString &sql)
{
    const QStringList r = rows(sql);
    return r.isEmpty() ? QString() : r.first();
}

QStringList PortalDatabase::tables()
{
    QStringList t = rows(QStringLiteral("SHOW TABLES"));
    t.sort();
    return t;
}

void PortalDatabase::configureFallbackAccount() const
{
    SettingsStore store;
    store.setValue(settingkeys::roostDatabase, 2);
    store.setValue(settingkeys::roostFallbackHost, QStringLiteral("127.0.0.1"));
    store.setValue(settingkeys::roostPort, m_port);
    store.setValue(settingkeys::roostFallbackUser, QStringLiteral("root"));
    store.setValue(settingkeys::roostFallbackDatabase, m_name);
}

PrivateMariaDb::PrivateMariaDb(const QString &folder, const QStringList &serverArguments)
    : m_folder(folder), m_arguments(serverArguments)
{
}

PrivateMariaDb::~PrivateMariaDb()
{
    kill();
}

// Can be called again after kill(): the data folder and the port are set up once and kept, so a
// restarted server comes back with its data under the same address. A server still running counts
// as started.
bool PrivateMariaDb::start()
{
    if (m_server.state() != QProcess::NotRunning)
        return true;
    if (!m_installed) {
        QDir().mkpath(m_folder + QStringLiteral("/data"));
        QProcess install;
        install.start(QStringLiteral("mariadb-install-db"),
                      {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + m_folder + QStringLiteral("/data"),
                       QStringLiteral("--user=root"), QStringLiteral("--auth-root-authentication-method=normal"),
                       QStringLiteral("--skip-test-db"), QStringLiteral("--skip-name-resolve")});
        if (!install.waitForFinished(120000) || install.exitCode() != 0) {
            qWarning() << "mariadb-install-db failed" << install.readAllStandardError();
            return false;
        }
        m_installed = true;
        // Listening without a port number lets the system pick a free one; probe closes at the end
        // of this block and frees it for the server.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
    }
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    const QStringList arguments{
        QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + m_folder + QStringLiteral("/data"),
        QStringLiteral("--socket=") + m_folder + QStringLiteral("/sock"),
        QStringLiteral("--port=") + QString::number(m_port), QStringLiteral("--bind-address=127.0.0.1"),
        QStringLiteral("--user=root"), QStringLiteral("--skip-name-resolve"),
        QStringLiteral("--innodb-buffer-pool-size=32M"),
        QStringLiteral("--log-error=") + m_folder + QStringLiteral("/log")};
    m_server.start(QStringLiteral("mariadbd"), arguments + m_arguments);
    if (!m_server.waitForStarted(10000))
        return false;
    // A started process may not accept clients yet, so the port is tried until a connection
    // succeeds, for about 60 s.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
        if (s.waitForConnected(500))
            return true;
        if (m_server.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(100);
    }
    return false;
}

// SIGKILL leaves the server no time to shut down, so the next start() finds the data folder as
// after a crash. Waiting for the end brings the state to NotRunning, which start() checks.
void PrivateMariaDb::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_server.processId()), SIGKILL);
    m_server.waitForFinished(10000);
}

namespace {

// One client connection and its own connection to the server. Client packets are followed
// (3 bytes of length, 1 of sequence, then the payload) to see a COMMIT.
class RelayedConnection : public QObject
{
public:
    RelayedConnection(QTcpSocket *client, int serverPort, int holdCommitMs, std::atomic<bool> &armed,
                      std::atomic<int> &dropped)
        : client(client), holdCommitMs(holdCommitMs), armed(armed), dropped(dropped)
    {
        client->setParent(this);
        server = new QTcpSocket(this);
        connect(client, &QTcpSocket::readyRead, this, &RelayedConnection::fromClient);
        connect(server, &QTcpSocket::readyRead, this, &RelayedConnection::fromServer);
        // Bytes that came before the server connection stood were left in the client socket; this
        // call picks them up.
        connect(server, &QTcpSocket::connected, this, &RelayedConnection::fromClient);
        connect(client, &QTcpSocket::disconnected, this, &RelayedConnection::end);
        connect(server, &QTcpSocket::disconnected, this, &RelayedConnection::end);
        server->connectToHost(QHostAddress::LocalHost, quint16(serverPort));
    }

private:
    void fromClient()
    {
        if (server->state() != QAbstractSocket::ConnectedState)
            return;
        pending += client->readAll();
        while (pending.size() >= 4) {
            // The length is little-endian and leaves out the 4 header bytes: a COMMIT has 07 00
            // 00, for one command byte and six letters, and takes 11 bytes in all. An incomplete
            // packet waits in pending for more data.
            const int length = quint8(pending[0]) | quint8(pending[1]) << 8 | quint8(pending[2]) << 16;
            if (pending.size() < 4 + length)
                break;
            const QByteArray packet = pending.left(4 + length);
            const QByteArray payload = pending.mid(4, length);
            pending.remove(0, 4 + length);
            if (armed && payload.size() == 7 && payload[0] == '\x03' && payload.mid(1).toUpper() == "COMMIT") {
                // The flag is shared by the relay's connections, so later commits pass on the
                // others too until it is set again.
                armed = false;
                dropReply = true;
                if (holdCommitMs > 0) {
                    // The station's line breaks as the COMMIT leaves; the server gets it later.
                    client->disconnect(this);
                    // The client's signals were cut off first; otherwise this abort would call
                    // end(), which closes the server side before the COMMIT is sent.
                    client->abort();
                    QTimer::singleShot(holdCommitMs, this, [this, packet] { server->write(packet); });
                    return;
                }
            }
            server->write(packet);
        }
    }
    void fromServer()
    {
        const QByteArray bytes = server->readAll();
        if (!dropReply) {
            client->write(bytes);
            return;
        }
        // The server has answered the commit, so it is done; the station never learns it.
        ++dropped;
        // Unless its signals were cut, the client's abort runs end() at once; the calls below then
        // find closed sockets, and a second deleteLater has no further effect.
        client->abort();
        server->abort();
        deleteLater();
    }
    void end()
    {
        client->abort();
        server->abort();
        deleteLater();
    }

    QTcpSocket *client;
    QTcpSocket *server;
    const int holdCommitMs;
    std::atomic<bool> &armed;
    std::atomic<int> &dropped;
    QByteArray pending;
    bool dropReply = false;
};

} // namespace

// run() blocks, so the port is known when the constructor returns. The server is moved before it
// listens, so its sockets belong to the listener's thread, where onConnection also runs.
ThreadedListener::ThreadedListener(std::function<void(QTcpSocket *)> onConnection)
{
    m_listener = new QTcpServer;
    m_listener->moveToThread(&m_thread);
    m_thread.start();
    run([this, onConnection](QTcpServer *listener) {
        if (!listener->listen(QHostAddress::LocalHost))
            qWarning() << "test listener cannot listen" << listener->errorString();
        m_port = listener->serverPort();
        QObject::connect(listener, &QTcpServer::newConnection, listener, [listener, onConnection] {
            while (QTcpSocket *socket = listener->nextPendingConnection())
                onConnection(socket);
        });
    });
}

// The listener is deleted in its own thread, with the sockets it owns, and before quit(), since
// run() needs that thread's event loop.
ThreadedListener::~ThreadedListener()
{
    run([](QTcpServer *listener) { delete listener; });
    m_thread.quit();
    m_thread.wait();
}

// Runs f in the listener's thread and waits for it, which is why f may be captured by reference.
// Called from that thread itself it would deadlock.
void ThreadedListener::run(const std::function<void(QTcpServer *)> &f)
{
    QTcpServer *listener = m_listener;
    QMetaObject::invokeMethod(
        listener, [listener, &f] { f(listener); }, Qt::BlockingQueuedConnection);
}

LostCommitRelay::LostCommitRelay(int serverPort, int holdCommitMs)
    : m_listener([this, serverPort, holdCommitMs](QTcpSocket *client) {
        // Read before the relay is built, as its constructor makes the client its own child. The
        // relay then becomes a child of the listener and is deleted with it.
        QObject *listener = client->parent();
        (new RelayedConnection(client, serverPort, holdCommitMs, m_armed, m_dropped))->setParent(listener);
    })
{
}

// Counts the connections but neither reads nor writes, so a client gets connected and then waits
// for an answer.
SilentServer::SilentServer()
    : m_listener([this](QTcpSocket *) { ++m_accepted; })
{
}

// Accepted sockets are children of the QTcpServer and are found there. The connections are cut by
// the time this returns, since run() waits.
void SilentServer::release()
{
    m_listener.run([](QTcpServer *listener) {
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>()) {
            socket->abort();
            socket->deleteLater();
        }
    });
}
