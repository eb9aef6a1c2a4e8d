#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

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
    explicit PrivateMariaDb(const QString &folder);
    ~PrivateMariaDb();
    bool start();
    void kill();
    int port() const { return m_port; }

private:
    QString m_folder;
    int m_port = 0;
    QProcess m_server;
    bool m_installed = false;
};
