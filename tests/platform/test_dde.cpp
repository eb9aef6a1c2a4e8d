// DDE stand-in: conversations over a local socket, one per command.
#include "platform/dde/ddeclient.h"
#include "platform/dde/ddeserver.h"

#include <QLocalSocket>
#include <QThread>
#include <QtTest>

#include "platform/dde/ddechannel.h"

class TestDde : public QObject
{
    Q_OBJECT

private slots:
    void noServerGivesFalse();
    void commandsReachServer();
    void staleSocketIsReplaced();
    void unterminatedFloodIsDropped();
};

// Runs a DdeServer in its own thread, as the recorder runs in its own process: the client's
// wait for the acknowledgement blocks the calling thread.
class ServerThread
{
public:
    ServerThread()
    {
        thread.start();
        server = new DdeServer;
        server->moveToThread(&thread);
        spy = new QSignalSpy(server, &DdeServer::executeReceived);
        bool ok = false;
        QMetaObject::invokeMethod(
            server, [&] { ok = server->listen(QStringLiteral("RECORDER"), QStringLiteral("main")); },
            Qt::BlockingQueuedConnection);
        listening = ok;
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        delete spy;
        thread.quit();
        thread.wait();
    }
    QThread thread;
    DdeServer *server = nullptr;
    QSignalSpy *spy = nullptr;
    bool listening = false;
};

void TestDde::noServerGivesFalse()
{
    QTest::ignoreMessage(QtDebugMsg, "Send DDE button2 off");
    QTest::ignoreMessage(QtDebugMsg, "Can't connect to DDE server");
    QElapsedTimer t;
    t.start();
    QVERIFY(!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    QVERIFY(t.elapsed() < 1500);
}

void TestDde::commandsReachServer()
{
    ServerThread s;
    QVERIFY(s.listening);
    const QString config = QStringLiteral("config C:/Users/x/recorderconfig0.ini").replace(QLatin1Char('/'), QLatin1Char('\\'));
    QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("stop ")));
    QVERIFY(sendDdeCommand(QStringLiteral("recorder"), QStringLiteral("MAIN"), config));
    QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("start \u20ac")));
    QTRY_COMPARE(s.spy->count(), 3);
    QCOMPARE(s.spy->at(0).at(0).toString(), QStringLiteral("stop "));
    QCOMPARE(s.spy->at(1).at(0).toString(), QStringLiteral("config C:\\Users\\x\\recorderconfig0.ini"));
    // Outside Latin-1 the conversion's substitute arrives.
    QCOMPARE(s.spy->at(2).at(0).toString(), QStringLiteral("start ?"));

    // Other topics are other conversations.
    QVERIFY(!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("other"), QStringLiteral("start")));
}

void TestDde::staleSocketIsReplaced()
{
    {
        ServerThread first;
        QVERIFY(first.listening);
        // A second live server with the same name is refused.
        DdeServer second;
        QVERIFY(!second.listen(QStringLiteral("RECORDER"), QStringLiteral("main")));
    }
    ServerThread again;
    QVERIFY(again.listening);
    QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    QTRY_COMPARE(again.spy->count(), 1);
}

void TestDde::unterminatedFloodIsDropped()
{
    ServerThread s;
    QVERIFY(s.listening);
    QLocalSocket socket;
    socket.connectToServer(DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main")));
    QVERIFY(socket.waitForConnected(1000));
    socket.write(QByteArray(10000, 'x'));
    socket.flush();
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(s.spy->count(), 0);
}

QTEST_GUILESS_MAIN(TestDde)
#include "test_dde.moc"
