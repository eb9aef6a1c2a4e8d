// The real program ends in order, and within a bounded time, on the system's close request.

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void closeRequestEndsProgram_data();
    void closeRequestEndsProgram();
    void closeRequestDuringStartEndsProgram_data();
    void closeRequestDuringStartEndsProgram();
    void privateBusEndsWithVespera();
};

namespace {

// The status of a start refused because the station's Vespera runs.
constexpr int refusedSecondStartStatus = 2;

// Children of a process, from /proc: those of every one of its threads.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const auto tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const auto parts = f.readAll().split(' ');
        for (const QByteArray &part : parts) {
            if (!part.trimmed().isEmpty())
                children << part.trimmed().toLongLong();
        }
    }
    return children;
}

QString commandOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

QByteArray environmentValue(qint64 pid, const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const auto entries = f.readAll().split('\0');
    for (const QByteArray &entry : entries) {
        if (entry.startsWith(name + '='))
            return entry.mid(name.size() + 1);
    }
    return QByteArray();
}

// The bus daemon and the keyring daemon of the start script's private bus, by the station root
// they carry (the keyring daemon also by the bus it serves).
QList<qint64> busProcessesOf(const QByteArray &busAddress)
{
    QList<qint64> found;
    const QByteArray root = qgetenv("VESPERA_STATION_ROOT");
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || environmentValue(pid, "VESPERA_STATION_ROOT") != root)
            continue;
        if (commandOf(pid).startsWith(QLatin1String("gnome-keyring")) &&
            environmentValue(pid, "DBUS_SESSION_BUS_ADDRESS") == busAddress)
            found << pid;
        else if (commandOf(pid) == QLatin1String("dbus-daemon"))
            found << pid;
    }
    return found;
}

// What a start script runs, however deep: every process below it, down to Vespera (whose own
// children are its business, not the session's).
QList<qint64> sessionOf(qint64 script)
{
    QList<qint64> found;
    QList<qint64> pending = childrenOf(script);
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeFirst();
        found << pid;
        if (commandOf(pid) != QLatin1String("Vespera"))
            pending += childrenOf(pid);
    }
    return found;
}

// Whether the process has a handler for the signal (its close request is set up): before that,
// the signal's default action would end it.
bool catchesSignal(qint64 pid, int signalNumber)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const auto lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

// Gone, or ended and waiting only to be reaped.
bool hasEnded(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

} // namespace

void TestShutdown::closeRequestEndsProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestShutdown::closeRequestEndsProgram()
{
    QFETCH(int, signalNumber);
    QProcess vespera;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vespera.app.threads.warning=true"));
    vespera.setProcessEnvironment(env);
    vespera.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera"), {});
    QVERIFY(vespera.waitForStarted(5000));
    // Running after start-up: the window is built and every worker thread is up.
    QVERIFY2(!vespera.waitForFinished(3000), vespera.readAllStandardError().constData());

    QElapsedTimer elapsed;
    elapsed.start();
    ::kill(static_cast<pid_t>(vespera.processId()), signalNumber);
    QVERIFY(vespera.waitForFinished(15000));
    QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
    // Ended by its own shut-down, not by the signal.
    QCOMPARE(vespera.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vespera.exitCode(), 0);
    const QByteArray err = vespera.readAllStandardError();
    QVERIFY2(!err.contains("did not finish"), err.constData());
    QVERIFY2(!err.contains("Destroyed while thread"), err.constData());
}

void TestShutdown::closeRequestDuringStartEndsProgram_data()
{
    QTest::addColumn<bool>("secondInstance");
    // As soon as the program catches it: the window is still being built.
    QTest::newRow("while the window is built") << false;
    // The refusal of a second instance waits for a person; the close request ends it.
    QTest::newRow("second instance at its refusal") << true;
}

void TestShutdown::closeRequestDuringStartEndsProgram()
{
    QFETCH(bool, secondInstance);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vespera.app.threads.warning=true"));
    QProcess first;
    const auto endFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
            if (!first.waitForFinished(15000))
                first.kill();
        }
    });
    if (secondInstance) {
        QProcessEnvironment firstEnv = env;
        firstEnv.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
        first.setProcessEnvironment(firstEnv);
        first.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera"), {});
        QVERIFY(first.waitForStarted(5000));
        QVERIFY2(!first.waitForFinished(3000), first.readAllStandardError().constData());
    } else {
        env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    }
    QProcess vespera;
    vespera.setProcessEnvironment(env);
    vespera.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera"), {});
    QVERIFY(vespera.waitForStarted(5000));
    const qint64 pid = vespera.processId();
    // Before the signal is caught its default action ends any program; after that, Vespera's.
    QDeadlineTimer caught(10000);
    while (!catchesSignal(pid, SIGTERM) && !caught.hasExpired() && !hasEnded(pid))
        QTest::qWait(1);
    if (secondInstance)
        QTest::qWait(300); // at its refusal box
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QVERIFY2(vespera.waitForFinished(15000), "the close request was lost");
    QCOMPARE(vespera.exitStatus(), QProcess::NormalExit);
    // A refused start stays refused when a close request ends its box.
    QCOMPARE(vespera.exitCode(), secondInstance ? refusedSecondStartStatus : 0);
    const QByteArray err = vespera.readAllStandardError();
    QVERIFY2(!err.contains("did not finish"), err.constData());
    QVERIFY2(!err.contains("Destroyed while thread"), err.constData());
    if (secondInstance)
        QVERIFY2(err.contains("Only one instance of Vespera allowed"), err.constData());
}

// Without a session bus, the start script gives the station a private one; that bus, the keyring
// daemon on it and whatever the script ran end when the station ends (here Vespera, without a
// watchdog), instead of staying behind.
void TestShutdown::privateBusEndsWithVespera()
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"),
                 {QStringLiteral(VESPERA_TEST_BIN_DIR), env.value(QStringLiteral("VESPERA_STATION_ROOT"))});
    QVERIFY(script.waitForStarted(5000));

    // Under the script runs Vespera; on its bus, the bus daemon and the station's keyring daemon.
    qint64 vespera = 0;
    QList<qint64> session, busProcesses;
    // A failed check ends the run as the station would, not leaving Vespera and its bus behind.
    const auto cleanup = qScopeGuard([&] {
        if (script.state() != QProcess::NotRunning && vespera &&
            commandOf(vespera) == QLatin1String("Vespera"))
            ::kill(static_cast<pid_t>(vespera), SIGTERM);
        script.waitForFinished(15000);
    });
    QDeadlineTimer deadline(30000);
    while (!(vespera && busProcesses.size() == 2) && !deadline.hasExpired()) {
        session = sessionOf(script.processId());
        for (qint64 pid : qAsConst(session)) {
            if (commandOf(pid) == QLatin1String("Vespera"))
                vespera = pid;
        }
        if (vespera) {
            const QByteArray address = environmentValue(vespera, "DBUS_SESSION_BUS_ADDRESS");
            if (!address.isEmpty())
                busProcesses = busProcessesOf(address);
        }
        QTest::qWait(100);
    }
    QVERIFY2(vespera && busProcesses.size() == 2, script.readAllStandardError().constData());
    // The keyring may be up before Vespera has set up its close request.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(vespera, SIGTERM), 15000);

    ::kill(static_cast<pid_t>(vespera), SIGTERM);
    QVERIFY(script.waitForFinished(15000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    for (qint64 pid : qAsConst(session) + busProcesses)
        QTRY_VERIFY2_WITH_TIMEOUT(hasEnded(pid),
                                  qPrintable(QString::number(pid) + QLatin1Char(' ') + commandOf(pid)), 5000);
}

QTEST_GUILESS_MAIN(TestShutdown)
#include "test_shutdown.moc"
