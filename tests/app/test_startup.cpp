// Start-up of the real program: single-instance guard and hardware presence probe.
#include "app/runguard.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "platform/winsys/heartbeat.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <unistd.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Start-up of the program on a busy machine.
constexpr int startTimeoutMs = 30000;

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void makeKey_data();
    void makeKey();
    void secondInstanceIsRefused();
    void missingIoWarriorIsRefused();
    void startAfterKilledInstance();
    void guardInProcess();
    void guardAfterTemporaryFolderCleaned();
    void newStationIsPreparedAndCalibrated();

private:
    QProcess *startVespera();
    bool runsStably(QProcess *p, const QString &stationRoot = StationRoot::path());
    QList<QProcess *> m_processes;
};

static QString vesperaPath()
{
    return QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera");
}

QProcess *TestStartup::startVespera()
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    p->setProcessEnvironment(env);
    p->start(vesperaPath(), {});
    m_processes << p;
    return p;
}

// Its main window answers: the program holds the guard, has passed the hardware probe and
// runs its event loop. Any fixed wait would be too short on a busy machine.
bool TestStartup::runsStably(QProcess *p, const QString &stationRoot)
{
    if (!p->waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (p->state() == QProcess::Running && !deadline.hasExpired()) {
        if (winsys::probeMainWindow(quint32(p->processId()), stationRoot, 2000) ==
            winsys::WindowResponse::Responding)
            return true;
        p->waitForFinished(50);
    }
    return false;
}

void TestStartup::init()
{
    StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR));
    StationState state;
    state.setValue(QStringLiteral("iowarrior/connected"), true);
}

void TestStartup::cleanup()
{
    for (QProcess *p : qAsConst(m_processes)) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
        delete p;
    }
    m_processes.clear();
}

void TestStartup::makeKey_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("memLock") << QStringLiteral("_memLockKey");
    QTest::newRow("sharedmem") << QStringLiteral("_sharedmemKey");
}

void TestStartup::makeKey()
{
    QFETCH(QString, suffix);
    const QString key = RunGuard::makeKey(QStringLiteral("jnxu_cvgxzv_uzv"), suffix);
    const QByteArray expected =
        QCryptographicHash::hash(QByteArray("jnxu_cvgxzv_uzv") + suffix.toUtf8(), QCryptographicHash::Sha1)
            .toHex();
    QCOMPARE(key.size(), 40);
    QCOMPARE(key, QString::fromLatin1(expected));
    QCOMPARE(key, key.toLower());
}

void TestStartup::secondInstanceIsRefused()
{
    QProcess *first = startVespera();
    QVERIFY(runsStably(first));

    QProcess *second = startVespera();
    QVERIFY(second->waitForFinished(startTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const QByteArray err = second->readAllStandardError();
    QVERIFY2(err.contains("Only one instance of Vespera allowed"), err.constData());
    QVERIFY(err.contains("Error Code: 0xC001"));
    QCOMPARE(first->state(), QProcess::Running);
}

void TestStartup::missingIoWarriorIsRefused()
{
    StationState state;
    state.setValue(QStringLiteral("iowarrior/connected"), false);
    QProcess *p = startVespera();
    QVERIFY(p->waitForFinished(startTimeoutMs));
    QCOMPARE(p->exitCode(), 0);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains("No Vigil hardware detected"), err.constData());
    QVERIFY(err.contains("Error Code: 0xB001"));

    // The refused run released the guard: with the device back, a start succeeds.
    state.setValue(QStringLiteral("iowarrior/connected"), true);
    QVERIFY(runsStably(startVespera()));
}

void TestStartup::startAfterKilledInstance()
{
    QProcess *first = startVespera();
    QVERIFY(runsStably(first));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(5000));

    QProcess *next = startVespera();
    QVERIFY(runsStably(next));
    QVERIFY(!next->readAllStandardError().contains("Only one instance"));
}

void TestStartup::guardInProcess()
{
    RunGuard a(QStringLiteral("vespera-test-guard"));
    RunGuard b(QStringLiteral("vespera-test-guard"));
    QVERIFY(a.tryToRun());
    QVERIFY(!b.tryToRun());
    a.release();
    QVERIFY(b.tryToRun());
}

// A killed instance leaves its segment behind. A new key file (its folder cleaned, or an orderly
// run removed it) can get the inode of the old one and so its key, after the guard was made.
void TestStartup::guardAfterTemporaryFolderCleaned()
{
    const QString name = QStringLiteral("vespera-test-abandoned");
    RunGuard guard(name);
    const QString keyFile =
        QSharedMemory(RunGuard::makeKey(name, QStringLiteral("_sharedmemKey"))).nativeKey();
    const QString oldFile = keyFile + QStringLiteral(".old");
    QFile file(oldFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const key_t key = ::ftok(QFile::encodeName(oldFile).constData(), 'Q');
    QVERIFY(key != -1);
    const int abandoned = ::shmget(key, sizeof(quint64), 0600 | IPC_CREAT);
    QVERIFY(abandoned != -1);
    QCOMPARE(::link(QFile::encodeName(oldFile).constData(), QFile::encodeName(keyFile).constData()), 0);
    QVERIFY(file.remove());

    const bool ran = guard.tryToRun();
    guard.release();
    ::shmctl(abandoned, IPC_RMID, nullptr);
    QVERIFY(ran);
}

void TestStartup::newStationIsPreparedAndCalibrated()
{
    QTemporaryDir root;
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_STATION_ROOT"), root.path() + QStringLiteral("/new"));
    p->setProcessEnvironment(env);
    p->start(vesperaPath(), {});
    m_processes << p;
    QVERIFY(runsStably(p, root.path() + QStringLiteral("/new")));
    QVERIFY(QFileInfo(root.path() + QStringLiteral("/new/C")).isDir());
    QVERIFY(QFile::exists(root.path() + QStringLiteral("/new/installed-programs.ini")));

    QSettings settings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"));
    for (const QString &suffix : {QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        QCOMPARE(settings.value(QStringLiteral("calibration/testsigLevel") + suffix).toDouble(), -61.0);
        QCOMPARE(settings.value(QStringLiteral("calibration/referenceSignalLevel") + suffix).toDouble(),
                 94.0);
    }
    // The calibration went through the recorder keys: 94 dBSPL at -61 dBFS is 155 dBSPL full
    // scale, and a 37 dBSPL trigger lies 115 dB below it (the stand-in is a current recorder).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Noctivox/Vespera/");
    for (const QString &name :
         {QStringLiteral("recorderconfig1.ini"), QStringLiteral("recorderconfigbird4.ini")}) {
        const QString file = config + name;
        QTRY_COMPARE_WITH_TIMEOUT(
            readIniString(file, QStringLiteral("Configuration"), QStringLiteral("fpegel3"), {}),
            QStringLiteral("0.000178"), 10000);
        QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("fullscalespl0"), {}),
                 QStringLiteral("155.000000"));
        QCOMPARE(readIniString(file, QStringLiteral("TrgCal"), QStringLiteral("ref"), {}),
                 QStringLiteral("94.000000"));
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
