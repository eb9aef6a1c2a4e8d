// tools/run-station, the start of `make run`: which hotspot default password and which logging
// rules Vespera gets, how runs of one station hand its virtual X server on, what a run says of that
// server, and that a close request ends every run.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

class TestRunStation : public QObject
{
    Q_OBJECT

private slots:
    void defaultPassword_data();
    void defaultPassword();
    void loggingRules_data();
    void loggingRules();
    void xServerHandedOn_data();
    void xServerHandedOn();
    void xServerToldAsItIs_data();
    void xServerToldAsItIs();
    void backgroundRunEndsOnSigint();
};

namespace {

// What run-station's output says with the given environment, given to a stand-in for the program
// that tells what it was started with.
QString runStation(QProcessEnvironment env)
{
    QTemporaryDir bin;
    if (!bin.isValid())
        return QStringLiteral("no folder");
    QFile program(bin.filePath("Vespera"));
    if (!program.open(QIODevice::WriteOnly))
        return QStringLiteral("no stand-in");
    program.write("#!/bin/sh\necho \"password=${VESPERA_DEFAULT_PASSWORD:-}\"\n"
                  "echo \"rules=${QT_LOGGING_RULES-unset}\"\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // the script's direct start
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"),
                 {bin.path(), bin.filePath("station")});
    if (!script.waitForFinished(30000) || script.exitCode() != 0)
        return QStringLiteral("run-station failed: ") + QString::fromUtf8(script.readAllStandardError());
    return QString::fromUtf8(script.readAllStandardOutput());
}

// A stand-in for Vespera that needs its display from its start to its end, after
// STAND_IN_SECONDS.
bool writeDisplayStandIn(const QString &path)
{
    QFile program(path);
    if (!program.open(QIODevice::WriteOnly))
        return false;
    program.write("#!/bin/sh\n"
                  "xdotool getdisplaygeometry >/dev/null 2>&1 ||\n"
                  "  { echo \"could not connect to display $DISPLAY\" >&2; exit 3; }\n"
                  "sleep \"$STAND_IN_SECONDS\"\n"
                  "xdotool getdisplaygeometry >/dev/null 2>&1 ||\n"
                  "  { echo \"display $DISPLAY went away\" >&2; exit 4; }\n"
                  "echo ended\n");
    program.close();
    return program.error() == QFile::NoError &&
           program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The live virtual X servers whose command line names a file of the station.
QList<qint64> xServersOf(const QString &stationRoot)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.startsWith("Xvfb") && text.contains(QFile::encodeName(stationRoot + QLatin1Char('/'))))
            found << entry.toLongLong();
    }
    return found;
}

// The environment of a run without a display: the script starts the station's virtual X server.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    return env;
}

// A stand-in for Vespera that notes its process number in STAND_IN_MARK and then runs until it is
// ended.
bool writeLastingStandIn(const QString &path)
{
    QFile program(path);
    if (!program.open(QIODevice::WriteOnly))
        return false;
    program.write("#!/bin/sh\n"
                  "echo $$ > \"$STAND_IN_MARK.new\" && mv \"$STAND_IN_MARK.new\" \"$STAND_IN_MARK\"\n"
                  "exec sleep 600\n");
    program.close();
    return program.error() == QFile::NoError &&
           program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

void TestRunStation::defaultPassword_data()
{
    QTest::addColumn<QString>("simulation");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");

    QTest::newRow("new simulated station") << QString() << QString() << "24681357";
    QTest::newRow("installation's own kept") << QString() << "20261214" << "20261214";
    QTest::newRow("no simulation") << "0" << QString() << QString();
}

void TestRunStation::defaultPassword()
{
    QFETCH(QString, simulation);
    QFETCH(QString, given);
    QFETCH(QString, expected);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VESPERA_DEFAULT_PASSWORD");
    env.remove("VESPERA_SIMULATION");
    if (!given.isEmpty())
        env.insert("VESPERA_DEFAULT_PASSWORD", given);
    if (!simulation.isEmpty())
        env.insert("VESPERA_SIMULATION", simulation);
    const QString out = runStation(env);
    QVERIFY2(out.contains("password=" + expected + "\n"), qPrintable(out));
}

// Warnings and above unless the user has chosen rules, even rules that show nothing more.
void TestRunStation::loggingRules_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none chosen") << false << QString() << "*.debug=false;*.info=false";
    QTest::newRow("debug lines asked for") << true << "vespera.*.debug=true"
                                           << "vespera.*.debug=true";
    QTest::newRow("set empty") << true << QString() << QString();
}

void TestRunStation::loggingRules()
{
    QFETCH(bool, set);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_LOGGING_RULES");
    if (set)
        env.insert("QT_LOGGING_RULES", given);
    const QString out = runStation(env);
    QVERIFY2(out.contains("\nrules=" + expected + "\n"), qPrintable(out));
}

void TestRunStation::xServerHandedOn_data()
{
    QTest::addColumn<bool>("whileFirstRuns");
    QTest::addColumn<int>("runs");
    // The first run ends while the second uses its server.
    QTest::newRow("second run while the first runs") << true << 2;
    // The second takes the server up as the first lets go of it, again and again.
    QTest::newRow("next run as the last one ends") << false << 6;
}

// Runs of one station without a display, each started while or as the one before ends: each has
// its display to its end, and the last one leaves no server behind.
void TestRunStation::xServerHandedOn()
{
    QFETCH(bool, whileFirstRuns);
    QFETCH(int, runs);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs Xvfb and xdotool (tools/install-deps)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString station = dir.filePath(QStringLiteral("station"));
    QVERIFY(writeDisplayStandIn(dir.filePath(QStringLiteral("Vespera"))));
    const auto cleanup = qScopeGuard([&] {
        for (qint64 server : xServersOf(station))
            ::kill(pid_t(server), SIGKILL);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("STAND_IN_SECONDS"),
               whileFirstRuns ? QStringLiteral("2") : QStringLiteral("0.5"));

    std::vector<std::unique_ptr<QProcess>> scripts;
    for (int i = 0; i < runs; ++i) {
        if (i > 0) {
            QProcess &last = *scripts.back();
            // Started once the run before has its server, or at once after its program's end.
            const auto sign = whileFirstRuns ? QByteArray("No display:") : QByteArray("ended\n");
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT((output += last.readAllStandardOutput()).contains(sign) ||
                                         last.state() == QProcess::NotRunning,
                                     30000);
            QVERIFY2(output.contains(sign), last.readAllStandardError().constData());
        }
        scripts.push_back(std::make_unique<QProcess>());
        QProcess &script = *scripts.back();
        script.setProcessEnvironment(env);
        script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"), {dir.path(), station});
        QVERIFY(script.waitForStarted(10000));
    }
    for (const auto &script : scripts) {
        QVERIFY(script->state() == QProcess::NotRunning || script->waitForFinished(30000));
        QVERIFY2(script->exitCode() == 0, script->readAllStandardError().constData());
    }
    // The last run to use the server ended it.
    QTRY_VERIFY_WITH_TIMEOUT(xServersOf(station).isEmpty(), 10000);
}

void TestRunStation::xServerToldAsItIs_data()
{
    QTest::addColumn<QString>("watchdog");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("notTold");
    QTest::newRow("with the watchdog")
        << QString() << "stays after\nVespera ends so that the watchdog can start it again"
        << "ends the server when Vespera ends";
    QTest::newRow("VESPERA_WATCHDOG=0")
        << "0" << "nothing starts Vespera again: this run ends the server when Vespera ends"
        << "so that the watchdog can start it again";
}

// What a run without a display says of the station's virtual X server is what becomes of it: with
// VESPERA_WATCHDOG=0 nothing would start Vespera on it again, and the run ends it.
void TestRunStation::xServerToldAsItIs()
{
    QFETCH(QString, watchdog);
    QFETCH(QString, told);
    QFETCH(QString, notTold);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs Xvfb and xdotool (tools/install-deps)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString station = dir.filePath(QStringLiteral("station"));
    QVERIFY(writeDisplayStandIn(dir.filePath(QStringLiteral("Vespera"))));
    const auto cleanup = qScopeGuard([&] {
        for (qint64 server : xServersOf(station))
            ::kill(pid_t(server), SIGKILL);
    });
    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("STAND_IN_SECONDS"), QStringLiteral("0"));
    env.remove(QStringLiteral("VESPERA_WATCHDOG"));
    if (!watchdog.isEmpty())
        env.insert(QStringLiteral("VESPERA_WATCHDOG"), watchdog);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"), {dir.path(), station});
    QVERIFY(script.waitForFinished(60000));
    QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    QVERIFY2(out.contains(told), qPrintable(out));
    QVERIFY2(!out.contains(notTold), qPrintable(out));
    // Nothing of the station is left on the server: the run ended it.
    QTRY_VERIFY_WITH_TIMEOUT(xServersOf(station).isEmpty(), 10000);
}

// A script that starts a run in the background gives it SIGINT ignored from its start (a shell
// without job control does so); SIGINT to that run ends its Vespera and the run all the same.
void TestRunStation::backgroundRunEndsOnSigint()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("needs Xvfb (tools/install-deps)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString station = dir.filePath(QStringLiteral("station"));
    const QString mark = dir.filePath(QStringLiteral("started"));
    const QString runFile = dir.filePath(QStringLiteral("run"));
    QVERIFY(writeLastingStandIn(dir.filePath(QStringLiteral("Vespera"))));
    QProcess shell;
    pid_t run = 0;
    const auto cleanup = qScopeGuard([&] {
        if (run > 0)
            ::kill(run, SIGTERM);
        shell.waitForFinished(30000);
        for (qint64 server : xServersOf(station))
            ::kill(pid_t(server), SIGKILL);
    });
    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("STAND_IN_MARK"), mark);
    env.insert(QStringLiteral("RUN_FILE"), runFile);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$0\" \"$1\" \"$2\" & echo $! > \"$RUN_FILE\"; wait $!"),
                 QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tools/run-station"), dir.path(), station});
    QVERIFY(shell.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 60000);
    QFile noted(runFile);
    QVERIFY(noted.open(QIODevice::ReadOnly));
    run = pid_t(noted.readAll().trimmed().toInt());
    QVERIFY(run > 0);
    QFile started(mark);
    QVERIFY(started.open(QIODevice::ReadOnly));
    const pid_t vespera = pid_t(started.readAll().trimmed().toInt());
    QVERIFY(vespera > 0);

    QCOMPARE(::kill(run, SIGINT), 0);
    QVERIFY2(shell.waitForFinished(60000), "the run did not end on SIGINT");
    run = 0;
    // The run ended its Vespera, and with nothing left on it, its server.
    QVERIFY(shell.exitCode() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(vespera, 0) != 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(xServersOf(station).isEmpty(), 10000);
}

QTEST_GUILESS_MAIN(TestRunStation)
#include "test_runstation.moc"
