// The README's commands that find a station's Vespera and store the passwords no tab shows in the
// station's own keyring, taken from the README and run as written, on two stations of `make run`
// at once (the default root and another one, both below the home of the test): each command names
// only its own station, each password lands in its own station's keyring, and after a restart the
// program logs in to the portal's database with the password stored so.

#include "tests/portal/portaltesttools.h"
#include "tests/watchdog/stationprograms.h"

#include "app/settings/settingkeys.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int startTimeoutMs = 60000;
// The portal's status runs come every 55 s once the station is online.
constexpr int portalTimeoutMs = 240000;

// The README's fenced code blocks.
QStringList readmeBlocks()
{
    QFile readme(QStringLiteral(VESPERA_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    QStringList blocks;
    QString block;
    bool inside = false;
    for (const QString &line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            if (inside)
                blocks << block;
            block.clear();
            inside = !inside;
        } else if (inside) {
            block += line.trimmed() + QLatin1Char('\n');
        }
    }
    return blocks;
}

// The station root a block names (`realpath ROOT`), with ~ as the given home.
QString rootOf(const QString &block, const QString &home)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("realpath (\\S+)\\)")).match(block);
    if (!m.hasMatch())
        return QString();
    QString root = m.captured(1);
    if (root.startsWith(QLatin1String("~/")))
        root = home + root.mid(1);
    return root;
}

// Runs shell commands as a person at the station would, in the home of the test and without a
// session bus of their own; what they read comes from input. Their output, or why they failed.
struct Outcome
{
    bool ok = false;
    QString output;
};

Outcome runCommands(const QString &commands, const QString &home, const QByteArray &input = QByteArray())
{
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(home);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), commands});
    if (!shell.waitForStarted(10000))
        return {false, QStringLiteral("bash did not start")};
    shell.write(input);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60000))
        return {false, QStringLiteral("did not end")};
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return {false, output + QString::fromUtf8(shell.readAllStandardError())};
    return {true, output};
}

// A password as the test's credential tool reads it through the program's credential store on
// that session bus, or why not.
QString storedPassword(const QString &bus, const QString &key)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/credential_tool"), {QStringLiteral("read"), key});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(tool.readAllStandardError());
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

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

// Runs as `make run` does without a display or a session bus.
QProcess *runStation(StationPrograms &station)
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "DBUS_SESSION_BUS_ADDRESS", "VESPERA_REFUSAL_TIMEOUT_S"})
        station.removeEnvironment(QLatin1String(name));
    return station.startScript(QStringLiteral(VESPERA_SOURCE_DIR "/tools/run-station"),
                               {QStringLiteral(VESPERA_TEST_BIN_DIR), station.stationRoot()});
}

// The station's Vespera once it answers, with its watchdog beside it; 0 when it did not come.
quint32 runningVespera(StationPrograms &station)
{
    quint32 pid = 0;
    StationPrograms::waitFor(
        [&] {
            pid = station.pids(QStringLiteral("Vespera")).value(0);
            return pid != 0 && station.answers(pid) &&
                   !station.pids(QStringLiteral("VesperaWatchdog")).isEmpty();
        },
        startTimeoutMs);
    return pid;
}

// Ends the station's Vespera in order (its run then ends the bus and X server it started), then
// whatever of the station is left; the station's reaper ends the rest when the test ends.
void endStation(StationPrograms &station)
{
    const quint32 vespera = station.pids(QStringLiteral("Vespera")).value(0);
    if (vespera)
        ::kill(pid_t(vespera), SIGTERM);
    station.endAll();
}

} // namespace

class TestReadmeStationKeyring : public QObject
{
    Q_OBJECT

private slots:
    void findingTheStationsVespera();
    void passwordsStoredAsTheReadmeSays();
};

// The README's command for the default root names that station's Vespera and not the one of
// another station running beside it.
void TestReadmeStationKeyring::findingTheStationsVespera()
{
    QStringList finds;
    for (const QString &block : readmeBlocks()) {
        if (block.contains(QLatin1String("lslocks")) && !block.contains(QLatin1String("secret-tool")))
            finds << block;
    }
    QCOMPARE(finds.size(), 1);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString defaultRoot = rootOf(finds.constFirst(), home.path());
    QCOMPARE(defaultRoot, home.path() + QStringLiteral("/.local/share/vespera-station"));

    StationPrograms atDefault(500, 5000, defaultRoot);
    StationPrograms beside(500, 5000, home.filePath(QStringLiteral("elsewhere")));
    const auto cleanup = qScopeGuard([&] {
        endStation(atDefault);
        endStation(beside);
    });
    StationPrograms *stations[] = {&atDefault, &beside};
    quint32 pids[2] = {};
    for (int i = 0; i < 2; ++i) {
        stations[i]->setEnvironment(QStringLiteral("HOME"), home.path());
        QProcess *script = runStation(*stations[i]);
        pids[i] = runningVespera(*stations[i]);
        QVERIFY2(pids[i], script->readAllStandardError().constData());
    }
    const Outcome found = runCommands(finds.constFirst(), home.path());
    QVERIFY2(found.ok, qPrintable(found.output));
    QCOMPARE(found.output, QString::number(pids[0]) + QLatin1Char('\n'));
}

// The commands for the default root and for another root, each run on its station while both
// run: every password reaches its own station's keyring, readable as the program reads it, and
// after a restart the station logs in to the portal's database with the stored password.
void TestReadmeStationKeyring::passwordsStoredAsTheReadmeSays()
{
    QStringList blocks;
    for (const QString &block : readmeBlocks()) {
        if (block.contains(QLatin1String("secret-tool store")))
            blocks << block;
    }
    QCOMPARE(blocks.size(), 2);
    const int port = fixtureMysqlPort();
    QVERIFY2(port > 0, "the mariadb fixture is not running");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QCOMPARE(rootOf(blocks.at(0), home.path()),
             home.path() + QStringLiteral("/.local/share/vespera-station"));

    struct Station
    {
        QString block;
        std::unique_ptr<StationPrograms> programs;
        std::unique_ptr<PortalDatabase> database;
        QMap<QString, QString> passwords; // by key
    };
    std::vector<Station> stations(2);
    const auto cleanup = qScopeGuard([&] {
        for (Station &s : stations) {
            if (s.programs)
                endStation(*s.programs);
        }
    });
    const QRegularExpression keyOf(QStringLiteral("\\buser (\\S+)"));
    for (int i = 0; i < 2; ++i) {
        Station &s = stations[i];
        s.block = blocks.at(i);
        const QString root = rootOf(s.block, home.path());
        QVERIFY2(root.startsWith(home.path() + QLatin1Char('/')), qPrintable(s.block));
        s.programs = std::make_unique<StationPrograms>(500, 5000, root);
        s.programs->setEnvironment(QStringLiteral("HOME"), home.path());
        const QString name = QStringLiteral("readme_keyring_%1").arg(i);
        s.database = std::make_unique<PortalDatabase>(port, name);
        QVERIFY(s.database->ok());
        // A database account that logs in only with its password.
        const QString account = name;
        const QString dbPassword = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(s.database->exec(
            QStringLiteral("CREATE OR REPLACE USER '%1'@'%' IDENTIFIED BY '%2'").arg(account, dbPassword)));
        QVERIFY(s.database->exec(QStringLiteral("GRANT ALL ON `%1`.* TO '%2'@'%'").arg(name, account)));
        // The database account's password for the key the station logs in with; one of each
        // station's own for the others.
        const QString fallbackKey = QStringLiteral("roost/fallbackDbPassword");
        for (const QString &line : s.block.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = keyOf.match(line);
            if (line.startsWith(QLatin1String("secret-tool store")) && m.hasMatch())
                s.passwords.insert(m.captured(1),
                                   m.captured(1) == fallbackKey
                                       ? dbPassword
                                       : m.captured(1) + QStringLiteral("-stored-") + QString::number(i));
        }
        QVERIFY2(s.passwords.contains(fallbackKey), qPrintable(s.block));
        QVERIFY2(s.passwords.contains(QStringLiteral("roost/primaryDbPassword")), qPrintable(s.block));
        QVERIFY2(s.passwords.contains(QStringLiteral("mail/defaultSmtpPassword")), qPrintable(s.block));
        QVERIFY(s.programs->storeSettings({{settingkeys::roostMode.name, 1},
                                           {settingkeys::roostDatabase.name, 2},
                                           {settingkeys::roostFallbackHost.name, QStringLiteral("127.0.0.1")},
                                           {settingkeys::roostPort.name, port},
                                           {settingkeys::roostFallbackUser.name, account},
                                           {settingkeys::roostFallbackDatabase.name, name}}));
    }
    for (Station &s : stations) {
        QProcess *script = runStation(*s.programs);
        QVERIFY2(runningVespera(*s.programs), script->readAllStandardError().constData());
    }

    // Each command as written: the lines before the stores find the station's bus, and each store
    // reads its password as it would from the person at the keyboard.
    for (Station &s : stations) {
        QStringList lines = s.block.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const int firstStore = int(
            std::find_if(lines.cbegin(), lines.cend(),
                         [](const QString &l) { return l.startsWith(QLatin1String("secret-tool store")); }) -
            lines.cbegin());
        const QString setup = lines.mid(0, firstStore).join(QLatin1Char('\n')) + QLatin1Char('\n');
        for (const QString &store : lines.mid(firstStore)) {
            const QString key = keyOf.match(store).captured(1);
            QVERIFY2(s.passwords.contains(key), qPrintable(store));
            const Outcome stored = runCommands(setup + store, home.path(), s.passwords.value(key).toUtf8());
            QVERIFY2(stored.ok, qPrintable(store + QLatin1Char(' ') + stored.output));
        }
    }
    // In the station's own keyring, as the program's credential store reads them.
    for (Station &s : stations) {
        const QString bus = busOfProcess(s.programs->pids(QStringLiteral("Vespera")).value(0));
        QVERIFY(!bus.isEmpty());
        for (auto it = s.passwords.cbegin(); it != s.passwords.cend(); ++it)
            QCOMPARE(storedPassword(bus, it.key()), it.value());
    }

    // Ended and started again, as the README says; the station's keyring keeps them.
    for (Station &s : stations) {
        const quint32 first = s.programs->pids(QStringLiteral("Vespera")).value(0);
        QCOMPARE(::kill(pid_t(first), SIGTERM), 0);
        QVERIFY(StationPrograms::waitFor(
            [&] {
                return s.programs->pids(QStringLiteral("Vespera")).isEmpty() &&
                       s.programs->pids(QStringLiteral("VesperaWatchdog")).isEmpty();
            },
            startTimeoutMs));
    }
    for (Station &s : stations) {
        QProcess *script = runStation(*s.programs);
        QVERIFY2(runningVespera(*s.programs), script->readAllStandardError().constData());
    }
    // The portal's status run logs in with the stored password: the station's row appears.
    for (Station &s : stations) {
        QVERIFY2(StationPrograms::waitFor(
                     [&] {
                         return s.database->value(QStringLiteral("SELECT COUNT(*) FROM user_MAC")).toInt() >
                                0;
                     },
                     portalTimeoutMs),
                 qPrintable(s.block));
    }
}

QTEST_GUILESS_MAIN(TestReadmeStationKeyring)
#include "test_readme_station_keyring.moc"
