#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The server side of a DDE service and topic: accepts conversations and reports every execute
// transaction. Used by the recorder stand-in.
class DdeServer : public QObject
{
    Q_OBJECT

public:
    explicit DdeServer(QObject *parent = nullptr);
    ~DdeServer() override;

    // False when the name is taken by a live server or the socket cannot be made; errorString()
    // then says which.
    bool listen(const QString &service, const QString &topic);
    void close();
    QString errorString() const;

signals:
    void executeReceived(const QString &command);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QLocalServer *m_server;
    QString m_error;
};
