// What the watchdog asks of the system here: the processes of one station from /proc, their
// state, and the main window's heartbeat.

#include "platform/winsys/heartbeat.h"
#include "platform/winsys/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Checks the winsys process table and the main window heartbeat without a running station. The
// process tests build a stand-alone copy of the /proc layout in a temporary folder through
// process() and put(), hand its path to createProcessTable() and compare the roots, pid lists and
// states read back. The heartbeat test probes its own pid: first with a heartbeat served by a
// second thread, which can answer, then with one on the probing thread, which cannot. It changes
// TMPDIR for the whole process on the way, so code run in between sees the changed value.
class TestWatchdogPlatform : public QObject
{
    Q_OBJECT

private slots:
    void processesOfOneStation();
    void stationReachedByTwoNames();
    void processStatus_data();
    void processStatus();
    void heartbeat();
};

namespace {

// QVERIFY and QCOMPARE return only from this helper when they fail: the failure is recorded, but
// the calling test goes on. The QFile destructor closes the file, so the bytes are flushed before
// a table reads them.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Writes the entries of one process: stat, cmdline and, if given, environ. The folder is made by
// put() as a side effect, which the cwd links added later rely on.
void process(const QString &proc, int pid, const QByteArray &name, const QByteArray &state,
             const QByteArray &environ)
{
    const QString base = proc + QLatin1Char('/') + QString::number(pid);
    put(base + QStringLiteral("/stat"), QByteArray::number(pid) + " (" + name + ") " + state + " 1 1\n");
    put(base + QStringLiteral("/cmdline"), "/opt/station/" + name + '\0');
    // Null and empty differ here: a null array leaves the file out, while an empty one would
    // create an empty environ.
    if (!environ.isNull())
        put(base + QStringLiteral("/environ"), environ);
}

} // namespace

void TestWatchdogPlatform::processesOfOneStation()
{
    QTemporaryDir proc;
    // The length is given because the array would otherwise end before the NUL that separates two
    // variables: 9 characters and the NUL make 10.
    const QByteArray other("PATH=/bin\0", 10);
    process(proc.path(), 10, "Vespera", "S",
            other + "VESPERA_STATION_ROOT=/stations/a/" + '\0' + "HOME=/home/u");
    process(proc.path(), 11, "Vespera", "S", other + "HOME=/home/u" + '\0');
    process(proc.path(), 12, "Vespera", "S", QByteArray()); // environment not readable
    process(proc.path(), 13, "Vespera", "S", QByteArray("VESPERA_STATION_ROOT=/stations/b\0", 33));
    process(proc.path(), 14, "VesperaWatchdog", "S", QByteArray("VESPERA_STATION_ROOT=/stations/a\0", 33));
    process(proc.path(), 15, "Vespera", "Z", QByteArray("VESPERA_STATION_ROOT=/stations/a\0", 33));
    // Three variations in one entry that must still be found: a lower-case name, a stopped
    // process, and a last variable without its closing NUL (21 characters of key and equals sign
    // plus 11 of path make 32).
    process(proc.path(), 16, "vespera", "T", QByteArray("VESPERA_STATION_ROOT=/stations/a", 32));

    // Relative roots name the folder below each process's own working folder.
    process(proc.path(), 17, "Vespera", "S", QByteArray("VESPERA_STATION_ROOT=station\0", 29));
    process(proc.path(), 18, "Vespera", "S", QByteArray("VESPERA_STATION_ROOT=./a\0", 25));
    process(proc.path(), 19, "Vespera", "S", QByteArray("VESPERA_STATION_ROOT=station\0", 29)); // no cwd
    // The target need not exist, as a symbolic link may dangle. The expected root is the link's
    // target joined with the relative value: /home/u/first and station.
    QVERIFY(QFile::link(QStringLiteral("/home/u/first"), proc.filePath(QStringLiteral("17/cwd"))));
    QVERIFY(QFile::link(QStringLiteral("/stations"), proc.filePath(QStringLiteral("18/cwd"))));

    auto table = winsys::createProcessTable(proc.path());
    QCOMPARE(table->stationRoot(17), QStringLiteral("/home/u/first/station"));
    // A relative root without a working folder to resolve it gives an empty string, not a path
    // below the test's own folder.
    QCOMPARE(table->stationRoot(19), QString());
    QCOMPARE(table->stationRoot(10), QStringLiteral("/stations/a"));
    // Process 11 sets no station root, so the default below its own HOME applies.
    QCOMPARE(table->stationRoot(11), QStringLiteral("/home/u/.local/share/vespera-station"));
    QCOMPARE(table->stationRoot(12), QString());
    // 10 matches despite its trailing slash and 18 because ./a below /stations is /stations/a.
    // Left out are 12, whose root is unknown, 13 with another root, 14 with another program name
    // and 15, a zombie. The .exe ending asked for is absent from the process names.
    QCOMPARE(
        winsys::findStationProcesses(*table, QStringLiteral("Vespera.exe"), QStringLiteral("/stations/a")),
        QList<quint32>({10, 16, 18}));
    // A station started as "station" elsewhere is not the one in our working folder.
    const QString here = QDir::current().absoluteFilePath(QStringLiteral("station"));
    QVERIFY(winsys::findStationProcesses(*table, QStringLiteral("Vespera.exe"), here).isEmpty());
    QCOMPARE(winsys::findStationProcesses(*table, QStringLiteral("Vespera.exe"),
                                          QStringLiteral("/home/u/first/station")),
             QList<quint32>{17});
    QCOMPARE(winsys::findStationProcesses(*table, QStringLiteral("Vespera.exe"),
                                          QStringLiteral("/home/u/.local/share/vespera-station")),
             QList<quint32>{11});
    QCOMPARE(winsys::findStationProcesses(*table, QStringLiteral("VesperaWatchdog.exe"),
                                          QStringLiteral("/stations/a")),
             QList<quint32>{14});
    QVERIFY(
        winsys::findStationProcesses(*table, QStringLiteral("rec_usgh.exe"), QStringLiteral("/stations/a"))
            .isEmpty());
}

// A link to a station's root names the same station: its programs, and its sockets also where
// they live in /tmp because the real root is long.
void TestWatchdogPlatform::stationReachedByTwoNames()
{
    QTemporaryDir dir;
    // 110 characters in one folder name exceed the 108 bytes Linux has for a local socket's path,
    // so a socket cannot be bound below the target by its full path, whereas the link's own name
    // stays short.
    const QString target = dir.filePath(QString(110, QLatin1Char('t')));
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::link(target, link));
    QTemporaryDir proc;
    process(proc.path(), 20, "Vespera", "S", "VESPERA_STATION_ROOT=" + QFile::encodeName(link) + '\0');
    process(proc.path(), 21, "VesperaWatchdog", "S", "VESPERA_STATION_ROOT=" + QFile::encodeName(target) + '\0');
    // The trailing slash on the link must not make a third station of it.
    process(proc.path(), 22, "VesperaWatchdog", "S", "VESPERA_STATION_ROOT=" + QFile::encodeName(link + QStringLiteral("/")) + '\0');
    process(proc.path(), 23, "Vespera", "S", "VESPERA_STATION_ROOT=" + QFile::encodeName(dir.filePath(QStringLiteral("other"))) + '\0');
    auto table = winsys::createProcessTable(proc.path());
    // Each program is looked up by both spellings, so a match is needed whether the link is in the
    // question, in the process's environment or in both.
    for (const QString &root : {target, link}) {
        QCOMPARE(winsys::findStationProcesses(*table, QStringLiteral("Vespera.exe"), root), QList<quint32>{20});
        QCOMPARE(winsys::findStationProcesses(*table, QStringLiteral("VesperaWatchdog.exe"), root),
                 (QList<quint32>{21, 22}));
    }
    // Program and watchdog work out the name separately, each from its own spelling of the root;
    // different names would keep them from meeting.
    QCOMPARE(winsys::heartbeatName(link), winsys::heartbeatName(target));
}

void TestWatchdogPlatform::processStatus_data()
{
    QTest::addColumn<QByteArray>("stat"); // empty: the process folder without a readable state
    QTest::addColumn<bool>("present");
    // The enum travels as int, which Qt Test can store and print without a metatype declaration.
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("threads"); // its task folder

    QTest::newRow("sleeping") << QByteArray("7 (Vespera) S 1 1") << true << int(winsys::ProcessStatus::Alive)
                              << QStringList();
    QTest::newRow("stopped") << QByteArray("7 (Vespera) T 1 1") << true << int(winsys::ProcessStatus::Alive)
                             << QStringList();
    // The name is "a) b", so the state stands after the last parenthesis. Splitting at the first
    // one would take b for the state instead of R.
    QTest::newRow("name with a parenthesis")
        << QByteArray("7 (a) b) R 1") << true << int(winsys::ProcessStatus::Alive) << QStringList();
    QTest::newRow("zombie") << QByteArray("7 (Vespera) Z 1 1") << true << int(winsys::ProcessStatus::Zombie)
                            << QStringList();
    QTest::newRow("dead") << QByteArray("7 (Vespera) X 1 1") << true << int(winsys::ProcessStatus::Zombie)
                          << QStringList();
    // The folder exists but has no stat, which must give Unknown; only a missing folder, as in the
    // last row, counts as Gone.
    QTest::newRow("state unreadable")
        << QByteArray() << true << int(winsys::ProcessStatus::Unknown) << QStringList();
    QTest::newRow("garbled state") << QByteArray("7 Vespera S") << true << int(winsys::ProcessStatus::Unknown)
                                   << QStringList();
    QTest::newRow("zombie, threads gone")
        << QByteArray("7 (Vespera) Z 1 1") << true << int(winsys::ProcessStatus::Zombie) << QStringList{"7"};
    // Thread 7 is the main thread, having the pid as its id. With 9 still listed the process has
    // not ended, though its stat says Z; with 7 alone, as in the row before, it is a plain zombie.
    QTest::newRow("main thread ended, others not")
        << QByteArray("7 (Vespera) Z 1 1") << true << int(winsys::ProcessStatus::Exiting)
        << QStringList{"7", "9"};
    QTest::newRow("gone") << QByteArray() << false << int(winsys::ProcessStatus::Gone) << QStringList();
}

void TestWatchdogPlatform::processStatus()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, present);
    QFETCH(int, status);
    QFETCH(QStringList, threads);
    QTemporaryDir proc;
    if (present)
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("7")));
    if (!stat.isEmpty())
        put(proc.filePath(QStringLiteral("7/stat")), stat);
    for (const QString &thread : threads)
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("7/task/") + thread));
    QCOMPARE(int(winsys::createProcessTable(proc.path())->status(7)), status);
}

void TestWatchdogPlatform::heartbeat()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("station"));
    const quint32 self = quint32(QCoreApplication::applicationPid());

    // No program of the station listens.
    QCOMPARE(winsys::probeMainWindow(self, root, 1000), winsys::WindowResponse::NotFound);

    // A GUI thread of its own that answers, in a program started with another TMPDIR than the
    // watchdog's: the station's socket does not depend on it.
    const QByteArray ownTemp = qgetenv("TMPDIR");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("programTmp")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("watchdogTmp")));
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("programTmp"))));
    QThread gui;
    QObject context;
    // Calls invoked on context run in the gui thread, so the heartbeat is created there and its
    // events are served there while this thread is blocked in the probe.
    context.moveToThread(&gui);
    gui.start();
    winsys::MainWindowHeartbeat *beat = nullptr;
    bool listening = false;
    // The blocking connection returns after the lambda has run, which makes the captured locals
    // valid for it and beat and listening readable afterwards.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            beat = new winsys::MainWindowHeartbeat;
            listening = beat->listen(root);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(listening);
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("watchdogTmp"))));
    QCOMPARE(winsys::probeMainWindow(self, root, 5000), winsys::WindowResponse::Responding);
    QCOMPARE(winsys::probeMainWindow(self, root, 5000), winsys::WindowResponse::Responding);
    // The answer names another process: that one has no main window here.
    QCOMPARE(winsys::probeMainWindow(self + 1, root, 5000), winsys::WindowResponse::NotFound);
    // Another station's watchdog does not reach this window.
    QCOMPARE(winsys::probeMainWindow(self, dir.filePath(QStringLiteral("other")), 1000),
             winsys::WindowResponse::NotFound);
    // Deleted in the thread it belongs to, and before quit(), since a blocking call to a thread
    // without an event loop would never return.
    QMetaObject::invokeMethod(
        &context, [&] { delete beat; }, Qt::BlockingQueuedConnection);
    qputenv("TMPDIR", ownTemp);
    // QDir::System is needed for the listing to include sockets, which would otherwise be passed
    // over.
    QVERIFY(QDir(dir.filePath(QStringLiteral("programTmp"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    gui.quit();
    QVERIFY(gui.wait(30000));

    // A GUI thread that is busy (here: with the probe itself) leaves the ping unanswered.
    winsys::MainWindowHeartbeat busy;
    QVERIFY(busy.listen(root));
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(winsys::probeMainWindow(self, root, 300), winsys::WindowResponse::Hung);
    // The probe must use its full 300 ms before it reports Hung; the next line bounds it from
    // above, with room for a slow machine.
    QVERIFY(elapsed.elapsed() >= 300);
    QVERIFY(elapsed.elapsed() < 5000);

    // A name still taken (as after a program that died) does not keep the next one from listening.
    winsys::MainWindowHeartbeat successor;
    QVERIFY(successor.listen(root));
}

QTEST_GUILESS_MAIN(TestWatchdogPlatform)
#include "test_watchdog_platform.moc"
