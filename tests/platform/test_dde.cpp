// DDE stand-in: conversations over a local socket, one per command.
#include "platform/dde/ddeclient.h"
#include "platform/dde/ddeserver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtTest>

#include "platform/dde/ddechannel.h"
#include "platform/station/localsockets.h"
#include "platform/winsys/heartbeat.h"

#include <QCryptographicHash>

#include <QTemporaryDir>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

class TestDde : public QObject
{
    Q_OBJECT

private slots:
    void noServerGivesFalse();
    void commandsReachServer();
    void unansweringServerGivesFalse();
    void staleSocketIsReplaced();
    void unterminatedFloodIsDropped();
    void serversOfOneStationOnly_data();
    void serversOfOneStationOnly();
    void socketPaths_data();
    void socketPaths();
    void takenSocketFolderIsPassedBy_data();
    void takenSocketFolderIsPassedBy();
};

namespace {

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    QByteArray old;
    bool had;
};

} // namespace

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
    QVERIFY(
        !sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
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

// A server that holds its socket but does not answer (a stopped or hung recorder): the kernel
// completes the connect, yet no conversation opens, as a DDE initiation to a hung server fails.
void TestDde::unansweringServerGivesFalse()
{
    QLocalServer silent;
    const QString name = DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main"));
    QVERIFY(StationSockets::prepareFolder(name));
    QLocalServer::removeServer(name);
    QVERIFY(silent.listen(name));
    QTest::ignoreMessage(QtDebugMsg, "Send DDE button2 off");
    QTest::ignoreMessage(QtDebugMsg, "Can't connect to DDE server");
    QElapsedTimer t;
    t.start();
    QVERIFY(!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    // Bounded by the time-out of the initiation; a loaded machine adds to it, a second wait or a
    // wait without limit adds far more.
    const qint64 unanswered = t.elapsed();
    QVERIFY2(unanswered < 10 * DdeChannel::TimeoutMs, qPrintable(QString::number(unanswered)));
    silent.close();

    // No server at all fails at once, without waiting for the time-out as above.
    QTest::ignoreMessage(QtDebugMsg, "Send DDE button2 off");
    QTest::ignoreMessage(QtDebugMsg, "Can't connect to DDE server");
    t.restart();
    QVERIFY(
        !sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    QVERIFY2(t.elapsed() * 2 < unanswered, qPrintable(QString::number(t.elapsed())));

    // The same name served by a live server answers again.
    ServerThread s;
    QVERIFY(s.listening);
    QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("button2 off")));
    QTRY_COMPARE(s.spy->count(), 1);
}

void TestDde::staleSocketIsReplaced()
{
    {
        ServerThread first;
        QVERIFY(first.listening);
        // A second live server with the same name is refused.
        DdeServer second;
        QVERIFY(!second.listen(QStringLiteral("RECORDER"), QStringLiteral("main")));
        QVERIFY2(second.errorString().startsWith(QStringLiteral("another server answers on /")),
                 qPrintable(second.errorString()));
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

void TestDde::serversOfOneStationOnly_data()
{
    QTest::addColumn<bool>("otherTemp");
    QTest::addColumn<bool>("otherRoot");
    QTest::addColumn<bool>("reached");
    QTest::newRow("same station, other TMPDIR") << true << false << true;
    QTest::newRow("other station, same TMPDIR") << false << true << false;
}

// The recorder of a station is found by that station's programs whatever their TMPDIR, and by
// no program of another station.
void TestDde::serversOfOneStationOnly()
{
    QFETCH(bool, otherTemp);
    QFETCH(bool, otherRoot);
    QFETCH(bool, reached);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *folder : {"tmpA", "tmpB", "stationA", "stationB"})
        QVERIFY(QDir(dir.path()).mkpath(QLatin1String(folder)));
    const ScopedEnv root("VESPERA_STATION_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("stationA"))));
    const ScopedEnv temp("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmpA"))));
    ServerThread s;
    QVERIFY(s.listening);

    const ScopedEnv clientRoot("VESPERA_STATION_ROOT",
                               QFile::encodeName(dir.filePath(otherRoot ? QStringLiteral("stationB") : QStringLiteral("stationA"))));
    const ScopedEnv clientTemp("TMPDIR", QFile::encodeName(dir.filePath(otherTemp ? QStringLiteral("tmpB") : QStringLiteral("tmpA"))));
    if (!reached) {
        QTest::ignoreMessage(QtDebugMsg, "Send DDE start");
        QTest::ignoreMessage(QtDebugMsg, "Can't connect to DDE server");
    }
    QCOMPARE(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("start")), reached);
    if (reached)
        QTRY_COMPARE(s.spy->count(), 1);
    // Nothing of the conversation lands in either temporary folder.
    for (const char *folder : {"tmpA", "tmpB"})
        QVERIFY(QDir(dir.filePath(QLatin1String(folder))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    QCOMPARE(s.spy->count(), reached ? 1 : 0);
    QVERIFY(QDir::isAbsolutePath(DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main"))));
}

void TestDde::socketPaths_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inRoot");
    QTest::newRow("short root") << QStringLiteral("/srv/station") << true;
    QTest::newRow("trailing slash and dots") << QStringLiteral("/srv/x/../station/") << true;
    QTest::newRow("root too long for a socket address") << QStringLiteral("/srv/") + QString(120, QLatin1Char('s')) << false;
    QTest::newRow("150 characters") << QStringLiteral("/srv/") + QString(145, QLatin1Char('t')) << false;
}

void TestDde::socketPaths()
{
    QFETCH(QString, root);
    QFETCH(bool, inRoot);
    std::unique_ptr<ScopedEnv> runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", "/run/user/test");
    const QString path = StationSockets::path(root, QStringLiteral("dde-recorder-main"));
    QVERIFY(QDir::isAbsolutePath(path));
    QVERIFY2(QFile::encodeName(path).size() < int(sizeof(sockaddr_un::sun_path)), qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral("/dde-recorder-main")));
    const QString clean = QDir::cleanPath(root);
    QCOMPARE(path.startsWith(clean + QStringLiteral("/.instance/")), inRoot);
    // Outside the root only in a place where nobody but the user can create the folder first.
    QVERIFY(!path.startsWith(QStringLiteral("/tmp/")));
    if (!inRoot) {
        QFileInfo base(QFileInfo(QFileInfo(path).absolutePath()).absolutePath());
        QCOMPARE(base.ownerId(), ::getuid());
        QCOMPARE(base.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }
    // The same station gives the same path however it is written and whatever TMPDIR and
    // XDG_RUNTIME_DIR say; another station or another socket name gives another.
    {
        runtime.reset();
        const ScopedEnv otherRuntime("XDG_RUNTIME_DIR", "/run/user/elsewhere");
        const ScopedEnv temp("TMPDIR", "/elsewhere");
        QCOMPARE(StationSockets::path(clean + QLatin1Char('/'), QStringLiteral("dde-recorder-main")), path);
    }
    QVERIFY(StationSockets::path(clean + QStringLiteral("2"), QStringLiteral("dde-recorder-main")) != path);
    QVERIFY(StationSockets::path(root, QStringLiteral("heartbeat")) != path);
    if (inRoot)
        return;

    // The folder is the user's alone; a link or a folder of another user is not used.
    const QString folder = QFileInfo(path).absolutePath();
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    QVERIFY(StationSockets::prepareFolder(path));
    QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
    QVERIFY(QDir().rmdir(folder));
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), folder));
    QVERIFY(!StationSockets::prepareFolder(path));
    QVERIFY(QFile::remove(folder));
    if (::getuid() == 0) {
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        QVERIFY(!StationSockets::prepareFolder(path));
        QVERIFY(QDir().rmdir(folder));
    }
}

void TestDde::takenSocketFolderIsPassedBy_data()
{
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("file");
    // Anyone can compute the name in /tmp from the root and create it first.
    QTest::newRow("folder of another user in /tmp") << "tmp" << false;
    QTest::newRow("file in place of the folder in /tmp") << "tmp" << true;
    // Something of the user's own in the usual place: a second private folder.
    QTest::newRow("file in place of the usual folder") << "usual" << true;
}

// A station whose root is too long for socket addresses: whatever took the names, its recorder
// offers its service, is reached, and the heartbeat of hang detection listens and is reached.
void TestDde::takenSocketFolderIsPassedBy()
{
    QFETCH(QString, taken);
    QFETCH(bool, file);
    if (!file && ::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = QDir(dir.path()).filePath(QString(110, QLatin1Char('r')));
    QVERIFY(QDir().mkpath(root));
    const ScopedEnv station("VESPERA_STATION_ROOT", QFile::encodeName(root));
    const QString real = QFileInfo(root).canonicalFilePath();
    const QString uid = QString::number(::getuid());
    const QByteArray hash =
        QCryptographicHash::hash(uid.toUtf8() + '\0' + real.toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(20);
    const QString obstacle = taken == QLatin1String("tmp")
                                 ? QStringLiteral("/tmp/vespera-%1-%2").arg(uid, QString::fromLatin1(hash))
                                 : QFileInfo(StationSockets::path(root, QStringLiteral("x"))).absolutePath();
    QVERIFY(!QFileInfo::exists(obstacle));
    const auto removeObstacle = qScopeGuard([&] {
        QFile::remove(obstacle);
        QDir().rmdir(obstacle);
    });
    if (file) {
        QFile f(obstacle);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(obstacle));
        QCOMPARE(::chown(QFile::encodeName(obstacle).constData(), 65534, 65534), 0);
        QVERIFY(QFile::setPermissions(obstacle, QFileDevice::Permissions(0x7777)));
    }

    {
        ServerThread s;
        QVERIFY2(s.listening,
                 qPrintable(DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main"))));
        QVERIFY(!DdeChannel::socketName(QStringLiteral("RECORDER"), QStringLiteral("main"))
                     .startsWith(obstacle + QLatin1Char('/')));
        QVERIFY(sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("start")));
        QTRY_COMPARE(s.spy->count(), 1);
    }
    winsys::MainWindowHeartbeat heartbeat;
    QVERIFY2(heartbeat.listen(root), qPrintable(heartbeat.errorString()));
    QLocalSocket ping;
    ping.connectToServer(winsys::heartbeatName(root));
    QVERIFY(ping.waitForConnected(5000));
    ping.write("ping\n");
    QTRY_VERIFY(ping.canReadLine());
    QCOMPARE(ping.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    heartbeat.close();
    StationSockets::releaseFolder(root);
    // The obstacle is left as it was.
    QCOMPARE(QFileInfo(obstacle).isFile(), file);
}

QTEST_GUILESS_MAIN(TestDde)
#include "test_dde.moc"
