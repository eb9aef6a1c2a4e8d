// The real program, monitoring with its device threads running, loses its display (the X server
// ends, or the server drops its connection) or its session (SIGHUP): each time it ends through its
// own shut-down, never by a crash, and the next start does the same.

#include "tests/watchdog/stationprograms.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <QStandardPaths>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int startTimeoutMs = 60000;

// A virtual X server of the test's own; it tells its display number once it takes connections.
class XServer
{
public:
    bool start()
    {
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("800x600x24")});
        if (!process.waitForStarted(10000))
            return false;
        while (!process.canReadLine() && process.waitForReadyRead(30000)) {
        }
        bool ok = false;
        display = process.readLine().trimmed().toInt(&ok);
        return ok;
    }
    QString name() const { return QStringLiteral(":%1").arg(display); }
    void end()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    ~XServer() { end(); }

private:
    QProcess process;
    int display = -1;
};

// The top-level windows on the display whose class is the program's (the watchdog's windows are
// its own).
QStringList windowsOf(const QString &display, const QString &program)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-children")});
    if (!info.waitForFinished(10000))
        return {};
    const QByteArray windowClass = QStringLiteral("(\"%1\" \"%1\")").arg(program).toUtf8();
    QStringList windows;
    for (const QByteArray &line : info.readAllStandardOutput().split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith("0x") && text.contains(windowClass))
            windows << QString::fromLatin1(text.left(text.indexOf(' ')));
    }
    return windows;
}

// The names of the process's threads.
QStringList threadsOf(quint32 pid)
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

} // namespace

class TestDisplayLoss : public QObject
{
    Q_OBJECT

private slots:
    void endsThroughItsShutDown_data();
    void endsThroughItsShutDown();
};

void TestDisplayLoss::endsThroughItsShutDown_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<int>("exitCode");
    // Rounds on the same station: a crash at the end came on some runs only.
    QTest::addColumn<int>("rounds");
    QTest::newRow("X server ended") << "server" << 1 << 3;
    QTest::newRow("window killed off the display") << "windowkill" << 1 << 1;
    // Threads of libraries still at work when the shut-down is done; a loaded machine gives them
    // time to reach what the end of the process takes away.
    QTest::newRow("window killed by xdotool beside busy loops") << "xdotool" << 1 << 3;
    QTest::newRow("session ended (SIGHUP)") << "hangup" << 0 << 2;
}

void TestDisplayLoss::endsThroughItsShutDown()
{
    QFETCH(QString, loss);
    QFETCH(int, exitCode);
    QFETCH(int, rounds);
    StationPrograms station(1000, 60000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    station.setEnvironment(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("vespera.app.threads.warning=true"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("1000"));
    station.setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("300"));
    const QString settingsFile = station.settingsFile();
    // A calibrated microphone, and monitoring that ran when the program ended last.
    QVERIFY(station.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                   {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                   {QStringLiteral("monitoringIsRunning"), 1}}));
    const auto cleanup = qScopeGuard([&] { station.endAll(); });
    std::vector<std::unique_ptr<QProcess>> busyLoops;
    const auto endLoops = qScopeGuard([&] {
        for (auto &loop : busyLoops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    });
    if (loss == QLatin1String("xdotool")) {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (tools/install-deps installs it)");
        for (int i = 0; i < 8; ++i) {
            busyLoops.push_back(std::make_unique<QProcess>());
            busyLoops.back()->start(QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            QVERIFY(busyLoops.back()->waitForStarted(5000));
        }
    }

    for (int round = 0; round < rounds; ++round) {
        XServer xserver;
        QVERIFY(xserver.start());
        station.setEnvironment(QStringLiteral("DISPLAY"), xserver.name());
        QProcess *vespera = station.startVespera();
        QVERIFY(vespera->waitForStarted(5000));
        const quint32 pid = quint32(vespera->processId());
        // Monitoring, with the watchdog, the recorder and the device threads running.
        QVERIFY2(StationPrograms::waitFor(
                     [&] {
                         const QStringList threads = threadsOf(pid);
                         return station.pids(QStringLiteral("rec_usgh")).size() == 1 &&
                                !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty() &&
                                threads.contains(QStringLiteral("Solar charger")) &&
                                threads.contains(QStringLiteral("IO-Warrior")) && station.answers(pid);
                     },
                     startTimeoutMs),
                 vespera->readAllStandardError().constData());

        if (loss == QLatin1String("server")) {
            xserver.end();
        } else if (loss == QLatin1String("windowkill")) {
            const QStringList windows = windowsOf(xserver.name(), QStringLiteral("Vespera"));
            QVERIFY(!windows.isEmpty());
            QCOMPARE(QProcess::execute(QStringLiteral("xkill"), {QStringLiteral("-display"), xserver.name(),
                                                                 QStringLiteral("-id"), windows.first()}),
                     0);
        } else if (loss == QLatin1String("xdotool")) {
            const QStringList windows = windowsOf(xserver.name(), QStringLiteral("Vespera"));
            QVERIFY(!windows.isEmpty());
            QProcess xdotool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), xserver.name());
            xdotool.setProcessEnvironment(env);
            xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("windowkill"), windows.first()});
            QVERIFY(xdotool.waitForFinished(30000));
            QCOMPARE(xdotool.exitCode(), 0);
        } else {
            QCOMPARE(::kill(pid_t(pid), SIGHUP), 0);
        }

        QVERIFY(vespera->waitForFinished(60000));
        const QByteArray err = vespera->readAllStandardError();
        // Ended by its own hand, not by a signal.
        QVERIFY2(vespera->exitStatus() == QProcess::NormalExit, err.constData());
        QCOMPARE(vespera->exitCode(), exitCode);
        QVERIFY2(!err.contains("did not finish"), err.constData());
        // The shut-down's last steps ended the watchdog (which would start it again) and the
        // recorder, after the device threads.
        QVERIFY2(StationPrograms::waitFor(
                     [&] { return station.pids(QStringLiteral("VesperaWatchdog")).isEmpty(); }, 30000),
                 "the watchdog outlived the program");
        QVERIFY(StationPrograms::waitFor([&] { return station.pids(QStringLiteral("rec_usgh")).isEmpty(); },
                                         30000));
        // The settings are whole, and the next start resumes monitoring.
        QSettings settings(settingsFile, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(settings.value(QStringLiteral("monitoringIsRunning")).toInt(), 1);
    }
}

QTEST_GUILESS_MAIN(TestDisplayLoss)
#include "test_display_loss.moc"
