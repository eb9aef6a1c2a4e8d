// `make run` without a display: the station's programs run on a virtual X server, a session bus and
// a keyring of its own that stay when Vespera ends, so the watchdog can start Vespera again; two
// stations started at the same moment get a server each, a second run of a running station ends
// after its refusal, the next run of a station takes its server up as the last one ends, and a
// close request to a run leaves nothing of the station behind.

#include "tests/watchdog/stationprograms.h"

#include "platform/winsys/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;

// Runs as `make run` does, with nothing that would give the programs a display or a bus; root
// names the station (its root unless given). In a process group of its own, the script leads it,
// as the programs a terminal runs in the foreground do.
QProcess *runStation(StationPrograms &station, const QString &root = QString(), bool ownGroup = false)
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "DBUS_SESSION_BUS_ADDRESS", "VESPERA_REFUSAL_TIMEOUT_S"})
        station.removeEnvironment(QLatin1String(name));
    const QString script = QStringLiteral(VESPERA_SOURCE_DIR "/tools/run-station");
    const QStringList arguments = {QStringLiteral(VESPERA_TEST_BIN_DIR),
                                   root.isEmpty() ? station.stationRoot() : root};
    if (ownGroup)
        return station.startScript(QStringLiteral("setsid"),
                                   QStringList{QStringLiteral("-w"), script} + arguments);
    return station.startScript(script, arguments);
}

// The private session bus of a run of the script, as the script notes it.
QString busOfRun(const StationPrograms &station, const QProcess &script)
{
    QFile file(station.stationRoot() + QStringLiteral("/.instance/") + QString::number(::getuid()) +
               QStringLiteral("/bus.") + QString::number(script.processId()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
}

// The test's credential tool on that bus, started.
std::unique_ptr<QProcess> credentialTool(const QString &bus, const QStringList &arguments)
{
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    tool->setProcessEnvironment(env);
    tool->start(QStringLiteral(VESPERA_TEST_BIN_DIR "/credential_tool"), arguments);
    return tool;
}

// The tool's output, or why it failed.
QString toolOutput(const QString &bus, const QStringList &arguments)
{
    const std::unique_ptr<QProcess> tool = credentialTool(bus, arguments);
    if (!tool->waitForFinished(30000) || tool->exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(tool->readAllStandardError());
    return QString::fromUtf8(tool->readAllStandardOutput()).trimmed();
}

// The session bus a process of the station has in its environment.
QString busOfProcess(quint32 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray name("DBUS_SESSION_BUS_ADDRESS=");
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        if (entry.startsWith(name))
            return QString::fromUtf8(entry.mid(name.size()));
    }
    return QString();
}

// The station's X server as the script noted it: display number and process.
struct XServer
{
    int display = -1;
    pid_t pid = 0;
};

XServer notedXServer(const StationPrograms &station)
{
    QFile state(station.stationRoot() + QStringLiteral("/.instance/") + QString::number(::getuid()) +
                QStringLiteral("/xserver"));
    if (!state.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = state.readAll().trimmed().split(' ');
    if (fields.size() != 2)
        return {};
    return {fields.at(0).toInt(), pid_t(fields.at(1).toInt())};
}

// The live virtual X servers whose command line names the station (their authority file).
QList<pid_t> xServersOf(const QString &stationRoot)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.startsWith("Xvfb") &&
            text.contains(QFile::encodeName(stationRoot + QLatin1Char('/'))))
            found << pid_t(entry.toInt());
    }
    return found;
}

QList<pid_t> xServersOf(const StationPrograms &station)
{
    return xServersOf(station.stationRoot());
}

// The session bus and keyring of the station's runs without a bus.
QList<quint32> busProcessesOf(const QString &stationRoot)
{
    auto table = winsys::createProcessTable();
    QList<quint32> found;
    for (const char *name : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon"})
        found += winsys::findStationProcesses(*table, QLatin1String(name), stationRoot);
    std::sort(found.begin(), found.end());
    return found;
}

QList<quint32> busProcessesOf(const StationPrograms &station)
{
    return busProcessesOf(station.stationRoot());
}

// Every live process of the station: its programs, bus, keyring and X server.
QList<quint32> stationProcessesOf(const QString &stationRoot)
{
    QList<quint32> found = busProcessesOf(stationRoot);
    auto table = winsys::createProcessTable();
    for (const char *name : {"Vespera", "VesperaWatchdog", "rec_usgh"})
        found += winsys::findStationProcesses(*table, QLatin1String(name), stationRoot);
    for (pid_t server : xServersOf(stationRoot))
        found << quint32(server);
    return found;
}

bool runsAndAnswers(StationPrograms &station)
{
    const quint32 pid = station.pids(QStringLiteral("Vespera")).value(0);
    return pid != 0 && station.answers(pid) && !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty();
}

void endStation(StationPrograms &station)
{
    const QList<pid_t> servers = xServersOf(station);
    station.endAll();
    for (pid_t server : servers)
        ::kill(server, SIGTERM);
    for (quint32 pid : busProcessesOf(station))
        ::kill(pid_t(pid), SIGTERM);
}

} // namespace

class TestRunStationDisplay : public QObject
{
    Q_OBJECT

private slots:
    void killedVesperaIsRestartedOnTheLastingDisplayAndStore();
    void runsStartedTogetherGetAServerEach();
    void secondRunOfARunningStationEnds_data();
    void secondRunOfARunningStationEnds();
    void stationsSharingARuntimeFolderKeepTheirOwnPasswords_data();
    void stationsSharingARuntimeFolderKeepTheirOwnPasswords();
    void scriptEndsSoonAfterVespera();
    void stationsEndWithAKilledTest();
    void nextRunAfterAnOrderlyEnd_data();
    void nextRunAfterAnOrderlyEnd();
    void closeRequestToTheRunLeavesNothing_data();
    void closeRequestToTheRunLeavesNothing();
};

// The watchdog starts a killed Vespera again on the station's display and bus, whose keyring still
// answers with what was stored before; an orderly end of the station ends the bus and keyring.
void TestRunStationDisplay::killedVesperaIsRestartedOnTheLastingDisplayAndStore()
{
    StationPrograms station(500, 5000);
    QVERIFY(station.isValid());
    const auto cleanup = qScopeGuard([&] { endStation(station); });
    QProcess *script = runStation(station);
    QVERIFY(script->waitForStarted(5000));
    quint32 first = 0;
    const bool started = StationPrograms::waitFor(
        [&] {
            first = station.pids(QStringLiteral("Vespera")).value(0);
            return first != 0 && station.answers(first) &&
                   !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty();
        },
        startTimeoutMs);
    QVERIFY2(started, script->readAllStandardError().constData());
    const XServer xserver = notedXServer(station);
    QVERIFY(xserver.pid > 0);
    const QString bus = busOfProcess(first);
    QVERIFY(!bus.isEmpty());
    QCOMPARE(toolOutput(bus, {"write", "roost/password", "kept-over-restart"}), QString());

    const int mark = station.logMessages().size();
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QVERIFY2(StationPrograms::waitFor(
                 [&] {
                     return station.logMessages(mark).contains(
                         QStringLiteral("Vespera started successfully."));
                 },
                 startTimeoutMs),
             qPrintable(station.logMessages(mark).join(QLatin1String(" | "))));
    quint32 next = 0;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            next = station.pids(QStringLiteral("Vespera")).value(0);
            return next != 0 && next != first && station.answers(next);
        },
        startTimeoutMs));
    QCOMPARE(::kill(xserver.pid, 0), 0);
    QCOMPARE(busOfProcess(next), bus);
    QCOMPARE(toolOutput(bus, {"read", "roost/password"}), QStringLiteral("kept-over-restart"));

    // Its orderly end ends the watchdog, and with the station its bus and keyring go.
    QVERIFY(!busProcessesOf(station).isEmpty());
    QCOMPARE(::kill(pid_t(next), SIGTERM), 0);
    QVERIFY2(StationPrograms::waitFor([&] { return busProcessesOf(station).isEmpty(); }, 60000),
             qPrintable(QString::number(busProcessesOf(station).size())));
}

void TestRunStationDisplay::runsStartedTogetherGetAServerEach()
{
    StationPrograms stations[2] = {StationPrograms(500, 5000), StationPrograms(500, 5000)};
    const auto cleanup = qScopeGuard([&] {
        for (StationPrograms &station : stations)
            endStation(station);
    });
    QProcess *scripts[2] = {runStation(stations[0]), runStation(stations[1])};
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(StationPrograms::waitFor([&] { return runsAndAnswers(stations[i]); }, startTimeoutMs),
                 scripts[i]->readAllStandardError().constData());
    }
    const XServer servers[2] = {notedXServer(stations[0]), notedXServer(stations[1])};
    for (const XServer &server : servers) {
        QVERIFY(server.display >= 0);
        QCOMPARE(::kill(server.pid, 0), 0);
    }
    QVERIFY(servers[0].display != servers[1].display);
    QVERIFY(servers[0].pid != servers[1].pid);
}

void TestRunStationDisplay::secondRunOfARunningStationEnds_data()
{
    QTest::addColumn<bool>("firstWithDisplay");
    QTest::addColumn<bool>("secondByLink");
    QTest::newRow("first run without a display") << false << false;
    // The second run makes a server of its own, which must not stay behind.
    QTest::newRow("first run on a display") << true << false;
    // A link to the station names the same station: its server is found and kept.
    QTest::newRow("second run by a link to the station") << false << true;
}

void TestRunStationDisplay::secondRunOfARunningStationEnds()
{
    QFETCH(bool, firstWithDisplay);
    QFETCH(bool, secondByLink);
    StationPrograms station(500, 5000);
    const auto cleanup = qScopeGuard([&] { endStation(station); });
    QProcess *first = firstWithDisplay ? station.startVespera() : runStation(station);
    QVERIFY2(StationPrograms::waitFor([&] { return runsAndAnswers(station); }, startTimeoutMs),
             first->readAllStandardError().constData());
    const quint32 running = station.pids(QStringLiteral("Vespera")).value(0);
    const QList<pid_t> servers = xServersOf(station);
    QCOMPARE(servers.size(), firstWithDisplay ? 0 : 1);
    const QList<quint32> bus = busProcessesOf(station);
    const XServer noted = notedXServer(station);

    const QString link = station.folder() + QStringLiteral("/link");
    if (secondByLink)
        QVERIFY(QFile::link(station.stationRoot(), link));
    QProcess *second = runStation(station, secondByLink ? link : QString());
    QVERIFY(second->waitForFinished(30000));
    const QByteArray told = second->readAllStandardError();
    QVERIFY2(told.contains("Only one instance of Vespera allowed"),
             "the second run ended without its refusal");
    // Refused, not ended well; and no window was made and dropped on the display for nobody to see.
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QVERIFY2(second->exitCode() != 0, told.constData());
    QVERIFY2(!told.contains("qt.qpa.xcb"), told.constData());
    QCOMPARE(station.pids(QStringLiteral("Vespera")), QList<quint32>{running});
    QCOMPARE(xServersOf(station), servers);
    // Nothing of the second run's bus stays behind (of the first one's, what is still running).
    for (quint32 pid : busProcessesOf(station))
        QVERIFY2(bus.contains(pid), qPrintable(QString::number(pid)));
    QVERIFY(station.answers(running));
    // The station's server is still the one the station notes.
    QCOMPARE(notedXServer(station).pid, noted.pid);
}

void TestRunStationDisplay::stationsSharingARuntimeFolderKeepTheirOwnPasswords_data()
{
    QTest::addColumn<int>("rootLength");
    QTest::newRow("short roots") << 0;
    // Too long for a socket address in the station: the keyring's control socket goes elsewhere.
    QTest::newRow("roots of 120 characters") << 120;
}

// Two stations of the script in one runtime folder (one XDG_RUNTIME_DIR): each has a credential
// store of its own on its bus, which writes and reads at once, both at the same time.
void TestRunStationDisplay::stationsSharingARuntimeFolderKeepTheirOwnPasswords()
{
    QFETCH(int, rootLength);
    // Long roots that differ in their last character only: a name cut to the room of a socket
    // address would be the same for both.
    QTemporaryDir base;
    const QString common = rootLength > 0 ? base.path() + QLatin1Char('/') +
                                                QString(rootLength - base.path().size() - 2, QLatin1Char('r'))
                                          : QString();
    StationPrograms stations[2] = {
        rootLength == 0 ? StationPrograms(500, 5000) : StationPrograms(500, 5000, common + QLatin1Char('1')),
        rootLength == 0 ? StationPrograms(500, 5000) : StationPrograms(500, 5000, common + QLatin1Char('2'))};
    if (rootLength > 0) {
        for (const StationPrograms &station : stations)
            QCOMPARE(station.stationRoot().size(), rootLength);
    }
    const auto cleanup = qScopeGuard([&] {
        for (StationPrograms &station : stations)
            endStation(station);
    });
    QProcess *scripts[2] = {runStation(stations[0]), runStation(stations[1])};
    QString buses[2];
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(StationPrograms::waitFor([&] { return runsAndAnswers(stations[i]); }, startTimeoutMs),
                 scripts[i]->readAllStandardError().constData());
        buses[i] = busOfRun(stations[i], *scripts[i]);
        QVERIFY(!buses[i].isEmpty());
    }
    QVERIFY(buses[0] != buses[1]);
    const auto both = [&](const QStringList &first, const QStringList &second) {
        QElapsedTimer time;
        time.start();
        std::unique_ptr<QProcess> tools[2] = {credentialTool(buses[0], first),
                                              credentialTool(buses[1], second)};
        QStringList outputs;
        for (auto &tool : tools) {
            if (!tool->waitForFinished(30000) || tool->exitCode() != 0)
                return QStringList{QStringLiteral("failed: ") +
                                   QString::fromUtf8(tool->readAllStandardError())};
            outputs << QString::fromUtf8(tool->readAllStandardOutput()).trimmed();
        }
        // A store that answers at once, not after a bus activation that times out.
        if (time.elapsed() > 10000)
            return QStringList{QStringLiteral("slow: %1 ms").arg(time.elapsed())};
        return outputs;
    };
    QCOMPARE(
        both({"write", "roost/password", "first-station"}, {"write", "roost/password", "second-station"}),
        (QStringList{QString(), QString()}));
    QCOMPARE(both({"read", "roost/password"}, {"read", "roost/password"}),
             (QStringList{"first-station", "second-station"}));
    // Vespera read its own passwords without a failure.
    for (QProcess *script : scripts) {
        const QByteArray output = script->readAllStandardError();
        const bool clean = !output.contains("credential store") && !output.contains("Reading \"");
        // A failure's own message is cut short: the whole output goes before it.
        if (!clean)
            qWarning().noquote() << "Output of the station:\n" + QString::fromUtf8(output);
        QVERIFY(clean);
    }
}

// Once Vespera has ended, the script ends what it started and returns within seconds, also on
// a machine with many processes.
void TestRunStationDisplay::scriptEndsSoonAfterVespera()
{
    QProcess busy;
    busy.start(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("for i in $(seq 300); do sleep 300 & done; wait")});
    QVERIFY(busy.waitForStarted(5000));
    const auto endBusy = qScopeGuard([&] {
        ::kill(-pid_t(busy.processId()), SIGKILL);
        busy.waitForFinished(5000);
    });
    StationPrograms station(500, 5000);
    const auto cleanup = qScopeGuard([&] { endStation(station); });
    QProcess *script = runStation(station);
    QVERIFY2(StationPrograms::waitFor([&] { return runsAndAnswers(station); }, startTimeoutMs),
             script->readAllStandardError().constData());
    const quint32 vespera = station.pids(QStringLiteral("Vespera")).value(0);
    QCOMPARE(::kill(pid_t(vespera), SIGTERM), 0);
    QVERIFY(StationPrograms::waitFor([&] { return ::kill(pid_t(vespera), 0) != 0; }, 30000));
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    QVERIFY(script->waitForFinished(120000));
    QVERIFY2(sinceEnd.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(sinceEnd.elapsed())));
    // What it started is gone: the X server nothing uses any more, the bus and its keyring.
    QVERIFY(xServersOf(station).isEmpty());
    QVERIFY(busProcessesOf(station).isEmpty());
}

// A test stopped at its time limit is killed and ends nothing itself: its station (Vespera, the
// watchdog, the X server, the bus and keyring) ends with it all the same, and its folder goes.
void TestRunStationDisplay::stationsEndWithAKilledTest()
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/station_holder"), QStringList());
    QVERIFY(holder.waitForStarted(10000));
    QVERIFY(StationPrograms::waitFor([&] { return holder.canReadLine() || holder.state() != QProcess::Running; },
                                     startTimeoutMs + 10000));
    const QString root = QString::fromUtf8(holder.readLine()).trimmed();
    QVERIFY2(!root.isEmpty(), "the station did not start");
    const auto left = [&root] { return stationProcessesOf(root); };
    const auto cleanup = qScopeGuard([&] {
        for (quint32 pid : left())
            ::kill(pid_t(pid), SIGKILL);
    });
    const QList<quint32> running = left();
    QVERIFY2(running.size() >= 4, qPrintable(QString::number(running.size())));
    QCOMPARE(::kill(pid_t(holder.processId()), SIGKILL), 0);
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY2(StationPrograms::waitFor([&] { return left().isEmpty(); }, 30000),
             qPrintable(QString::number(left().size())));
    QVERIFY(StationPrograms::waitFor([&] { return !QFileInfo::exists(root); }, 30000));
}

void TestRunStationDisplay::nextRunAfterAnOrderlyEnd_data()
{
    // Pauses between Vespera's end and the next run: an ending run lets go of its server a second
    // or two after Vespera has ended (it ends the bus first), so they sweep that time.
    QTest::addColumn<QList<int>>("pausesMs");
    QTest::newRow("at once") << QList<int>{0, 0};
    QTest::newRow("a second or two later") << QList<int>{1700, 1000, 1400, 2000, 1200};
}

// A run started as the one before ends after Vespera's orderly end comes up on the station's
// server (the one before does not end it under it), again and again; the last run ends the
// server and the bus.
void TestRunStationDisplay::nextRunAfterAnOrderlyEnd()
{
    QFETCH(QList<int>, pausesMs);
    StationPrograms station(500, 5000);
    const auto cleanup = qScopeGuard([&] { endStation(station); });
    QList<QProcess *> scripts{runStation(station)};
    quint32 vespera = 0;
    for (int run = 0; run <= pausesMs.size(); ++run) {
        QProcess *script = scripts.last();
        const quint32 before = vespera;
        StationPrograms::waitFor(
            [&] {
                vespera = station.pids(QStringLiteral("Vespera")).value(0);
                return (vespera != 0 && vespera != before && station.answers(vespera) &&
                        !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty()) ||
                       script->state() == QProcess::NotRunning;
            },
            startTimeoutMs);
        QVERIFY2(script->state() == QProcess::Running,
                 qPrintable(QStringLiteral("run %1: ").arg(run + 1) +
                            QString::fromUtf8(script->readAllStandardError())));
        QCOMPARE(::kill(pid_t(vespera), SIGTERM), 0);
        QVERIFY(StationPrograms::waitFor([&] { return ::kill(pid_t(vespera), 0) != 0; }, 30000));
        if (run < pausesMs.size()) {
            if (pausesMs.at(run) > 0)
                QTest::qWait(pausesMs.at(run));
            scripts << runStation(station);
        }
    }
    for (QProcess *script : qAsConst(scripts)) {
        QVERIFY(script->state() == QProcess::NotRunning || script->waitForFinished(60000));
        QVERIFY2(script->exitCode() == 0, script->readAllStandardError().constData());
    }
    QVERIFY(xServersOf(station).isEmpty());
    QVERIFY(StationPrograms::waitFor([&] { return busProcessesOf(station).isEmpty(); }, 30000));
}

void TestRunStationDisplay::closeRequestToTheRunLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toGroup");
    QTest::newRow("SIGTERM to the run") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP to the run") << int(SIGHUP) << false;
    // Ctrl-C in the terminal reaches Vespera too.
    QTest::newRow("SIGINT to the run's process group") << int(SIGINT) << true;
}

// A close request to the script ends its Vespera in order, and with it the station's watchdog,
// X server, bus and keyring.
void TestRunStationDisplay::closeRequestToTheRunLeavesNothing()
{
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    StationPrograms station(500, 5000);
    const auto cleanup = qScopeGuard([&] { endStation(station); });
    QProcess *script = runStation(station, QString(), toGroup);
    QVERIFY(script->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return runsAndAnswers(station); }, startTimeoutMs),
             script->readAllStandardError().constData());
    const XServer noted = notedXServer(station);
    QVERIFY(noted.pid > 0);
    QVERIFY(!busProcessesOf(station).isEmpty());

    if (toGroup) {
        // The script's group, which its Vespera is in: never the test's own.
        const pid_t group = ::getpgid(pid_t(station.pids(QStringLiteral("Vespera")).value(0)));
        QVERIFY(group > 0 && group != ::getpgrp());
        QCOMPARE(::kill(-group, signal), 0);
    } else {
        QCOMPARE(::kill(pid_t(script->processId()), signal), 0);
    }
    QVERIFY2(StationPrograms::waitFor([&] { return script->state() == QProcess::NotRunning; }, 60000),
             "the run did not end");
    QVERIFY(station.pids(QStringLiteral("Vespera")).isEmpty());
    QVERIFY(StationPrograms::waitFor(
        [&] { return station.pids(QStringLiteral("VesperaWatchdog")).isEmpty(); }, 30000));
    QVERIFY(StationPrograms::waitFor([&] { return ::kill(noted.pid, 0) != 0; }, 10000));
    QVERIFY(xServersOf(station).isEmpty());
    QVERIFY(StationPrograms::waitFor([&] { return busProcessesOf(station).isEmpty(); }, 30000));
}

QTEST_GUILESS_MAIN(TestRunStationDisplay)
#include "test_run_station_display.moc"
