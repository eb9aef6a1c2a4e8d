#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// The port of the mariadb fixture (tests/services), 0 when it is not running.
int fixtureMysqlPort();

// A database of its own on a server, with the portal's shared table user_MAC, for one test.
class PortalDatabase
{
public:
    PortalDatabase(int port, const QString &name);
    ~PortalDatabase();
    bool ok() const { return m_ok; }
    QString name() const { return m_name; }
    // A connection of the test's own to read back what the worker wrote.
    QSqlDatabase check();
    // A fresh check connection, after the server was restarted.
    void reconnect();
    // Every row of a query, each row's columns joined by "|" (NULL as "NULL").
    QStringList rows(const QString &sql);
    QString value(const QString &sql);
    bool exec(const QString &sql);
    QStringList tables();
    // Points the worker's fallback account (selector 2) at this database.
    void configureFallbackAccount() const;

private:
    int m_port;
    QString m_name;
    QString m_connection;
    bool m_ok = false;
};

// A server of the test's own, which the test may kill at any moment and start again on the same
// data folder.
class PrivateMariaDb
{
public:
    // serverArguments: further options of the server, such as its sql_mode.
    explicit PrivateMariaDb(const QString &folder, const QStringList &serverArguments = {});
    ~PrivateMariaDb();
    bool start();
    void kill();
    int port() const { return m_port; }

private:
    QString m_folder;
    QStringList m_arguments;
    int m_port = 0;
    QProcess m_server;
    bool m_installed = false;
};

// A TCP listener on 127.0.0.1 in a thread of its own, because the worker under test blocks the
// test's thread while it waits for its replies. Each new connection goes to onConnection, in
// that thread, as a child of the listener.
class ThreadedListener
{
public:
    explicit ThreadedListener(std::function<void(QTcpSocket *)> onConnection);
    ~ThreadedListener();
    int port() const { return m_port; }
    // Runs f on the listener's thread and waits for it.
    void run(const std::function<void(QTcpServer *)> &f);

private:
    QThread m_thread;
    QTcpServer *m_listener = nullptr;
    int m_port = 0;
};

// A relay between the station and a server that loses the server's reply to the next COMMIT:
// the commit is carried out, but the station's connection breaks before it hears so, as when
// the line goes down at that moment. With holdCommitMs the line breaks as the COMMIT leaves the
// station, and the COMMIT reaches the server that much later.
class LostCommitRelay
{
public:
    explicit LostCommitRelay(int serverPort, int holdCommitMs = 0);
    int port() const { return m_listener.port(); }
    // The next COMMIT that passes loses its reply; once only.
    void arm() { m_armed = true; }
    // Commits carried out whose reply was lost.
    int dropped() const { return m_dropped; }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_dropped{0};
    ThreadedListener m_listener; // last: its thread uses the counters until it ends
};

// A server that takes connections and says nothing, as a hung database server does, until the
// test lets them go.
class SilentServer
{
public:
    SilentServer();
    int port() const { return m_listener.port(); }
    int accepted() const { return m_accepted; }
    // Closes every connection held so far.
    void release();

private:
    std::atomic<int> m_accepted{0};
    ThreadedListener m_listener;
};
