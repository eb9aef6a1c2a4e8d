// Start-up of the real program: single-instance guard and hardware presence probe.
#include "app/runguard.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void makeKey_data();
    void makeKey();
    void secondInstanceIsRefused_data();
    void secondInstanceIsRefused();
    void simultaneousStartsRunOnce();
    void missingIoWarriorIsRefused();
    void startAfterKilledInstance();
    void guardInProcess();
    void newStationIsPreparedAndCalibrated();

private:
    QProcess *startVespera(const QString &tmpDir = QString());
    bool runsStably(QProcess *p);
    QList<QProcess *> m_processes;
};

// The status the README gives for a start refused because the station's Vespera runs.
constexpr int refusedSecondStartStatus = 2;

static QString vesperaPath()
{
    return QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera");
}

QProcess *TestStartup::startVespera(const QString &tmpDir)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    if (!tmpDir.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tmpDir);
    p->setProcessEnvironment(env);
    p->start(vesperaPath(), {});
    m_processes << p;
    return p;
}

// The guard is taken within the first moments; a process still alive after that is running.
bool TestStartup::runsStably(QProcess *p)
{
    if (!p->waitForStarted(5000))
        return false;
    return !p->waitForFinished(2500);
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

void TestStartup::secondInstanceIsRefused_data()
{
    QTest::addColumn<bool>("ownTmpDirs");
    QTest::newRow("same temporary folder") << false;
    // The guard is the station's: another TMPDIR must not let a second instance drive it.
    QTest::newRow("different temporary folders") << true;
}

void TestStartup::secondInstanceIsRefused()
{
    QFETCH(bool, ownTmpDirs);
    QTemporaryDir tmpA, tmpB;
    QProcess *first = startVespera(ownTmpDirs ? tmpA.path() : QString());
    QVERIFY(runsStably(first));

    QProcess *second = startVespera(ownTmpDirs ? tmpB.path() : QString());
    QVERIFY(second->waitForFinished(15000));
    // A refused start is told apart from a run that ended well by its status.
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), refusedSecondStartStatus);
    const QByteArray err = second->readAllStandardError();
    QVERIFY2(err.contains("Only one instance of Vespera allowed"), err.constData());
    QVERIFY(err.contains("Error Code: 0xC001"));
    QCOMPARE(first->state(), QProcess::Running);
}

// Twenty starts at the same moment, each with a temporary folder of its own: exactly one runs,
// every other one shows the refusal and ends with the status of a refused start.
void TestStartup::simultaneousStartsRunOnce()
{
    const int starts = 20;
    QTemporaryDir tmp;
    QList<QProcess *> procs;
    for (int i = 0; i < starts; ++i) {
        const QString dir = tmp.path() + QLatin1Char('/') + QString::number(i);
        QVERIFY(QDir().mkpath(dir));
        procs << startVespera(dir);
    }
    for (QProcess *p : qAsConst(procs))
        QVERIFY(p->waitForStarted(10000));
    // Refused starts end by themselves; wait for all but one, allowing for a loaded machine.
    QDeadlineTimer deadline(60000);
    auto finished = [&procs] {
        return int(std::count_if(procs.cbegin(), procs.cend(),
                                 [](QProcess *p) { return p->state() == QProcess::NotRunning; }));
    };
    while (finished() < starts - 1 && !deadline.hasExpired())
        QTest::qWait(50);
    QTest::qWait(1000); // a second winner would not stay alone for long either
    QCOMPARE(finished(), starts - 1);
    for (QProcess *p : qAsConst(procs)) {
        if (p->state() == QProcess::Running)
            continue;
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), refusedSecondStartStatus);
        QVERIFY(p->readAllStandardError().contains("Only one instance of Vespera allowed"));
    }
}

void TestStartup::missingIoWarriorIsRefused()
{
    StationState state;
    state.setValue(QStringLiteral("iowarrior/connected"), false);
    QProcess *p = startVespera();
    QVERIFY(p->waitForFinished(15000));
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
    const QString root = StationRoot::path();
    RunGuard a(QStringLiteral("vespera-test-guard"), root);
    RunGuard b(QStringLiteral("vespera-test-guard"), root);
    QVERIFY(a.tryToRun());
    QVERIFY(!b.tryToRun());
    a.release();
    QVERIFY(b.tryToRun());

    // Another station is another scope: its guard is free.
    QTemporaryDir otherStation;
    RunGuard c(QStringLiteral("vespera-test-guard"), otherStation.path());
    QVERIFY(c.tryToRun());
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
    QVERIFY(runsStably(p));
    QVERIFY(QFileInfo(root.path() + QStringLiteral("/new/C")).isDir());
    QVERIFY(QFile::exists(root.path() + QStringLiteral("/new/installed-programs.ini")));

    // The program calibrates once its window is built, which takes a while on a loaded machine.
    const auto stored = [](const QString &key) {
        return QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera")).value(key).toDouble();
    };
    for (const QString &suffix : {QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("calibration/testsigLevel") + suffix), -61.0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("calibration/referenceSignalLevel") + suffix), 94.0, 20000);
    }
    // The calibration went through the recorder keys: 94 dBSPL at -61 dBFS is 155 dBSPL full
    // scale, and a 37 dBSPL trigger lies 115 dB below it (the stand-in is a current recorder).
    const QString config = root.path() + QStringLiteral("/new/recorder/");
    for (const QString &name : {QStringLiteral("recorderconfig1.ini"), QStringLiteral("recorderconfigbird4.ini")}) {
        const QString file = config + name;
        QTRY_COMPARE_WITH_TIMEOUT(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("fpegel3"), {}),
                                  QStringLiteral("0.000178"), 10000);
        QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("fullscalespl0"), {}),
                 QStringLiteral("155.000000"));
        QCOMPARE(readIniString(file, QStringLiteral("TrgCal"), QStringLiteral("ref"), {}), QStringLiteral("94.000000"));
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
