// Two simulated stations on one machine, each with its Vespera, watchdog and recorder stand-in,
// all started with the same TMPDIR: each records into its own root only, and ending one
// station's programs leaves the other's running.

#include "tests/watchdog/stationprograms.h"

#include <QDirIterator>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

constexpr int startTimeoutMs = 90000;

QStringList recordings(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

class TestStationsSideBySide : public QObject
{
    Q_OBJECT

private slots:
    void eachStationKeepsToItself();
    void relativeRootsInSharedFolders();
};

void TestStationsSideBySide::eachStationKeepsToItself()
{
    const QStringList programs{QStringLiteral("Vespera"), QStringLiteral("VesperaWatchdog"), QStringLiteral("rec_usgh")};
    std::unique_ptr<StationPrograms> stations[2];
    for (auto &station : stations) {
        // A busy window on a loaded machine is not taken for a hung one.
        station = std::make_unique<StationPrograms>(1000, 20000);
        QVERIFY(station->isValid());
        // Monitoring that ran at the last end resumes after the start.
        QSettings settings(station->configFolder() + QStringLiteral("/Noctivox/Vespera.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("monitoringIsRunning"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        station->setEnvironment(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("700"));
        station->setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("500"));
        station->setEnvironment(QStringLiteral("VESPERA_REC_AUDIO_MS"), QStringLiteral("100"));
    }
    for (auto &station : stations)
        QVERIFY(station->startVespera()->waitForStarted(5000));

    // Both monitor: every program of each station runs, and each records into its own root.
    for (auto &station : stations) {
        for (const QString &program : programs) {
            QVERIFY2(StationPrograms::waitFor([&] { return station->pids(program).size() == 1; }, startTimeoutMs),
                     qPrintable(program + QStringLiteral(" of ") + station->stationRoot()));
        }
        QVERIFY2(StationPrograms::waitFor([&] { return !recordings(station->stationRoot()).isEmpty(); },
                                          startTimeoutMs),
                 qPrintable(station->stationRoot()));
    }
    QVERIFY(stations[0]->pids(QStringLiteral("rec_usgh")) != stations[1]->pids(QStringLiteral("rec_usgh")));

    // The first station goes; the second goes on recording with all its programs.
    const QList<quint32> kept[] = {stations[1]->pids(QStringLiteral("Vespera")),
                                   stations[1]->pids(QStringLiteral("VesperaWatchdog")),
                                   stations[1]->pids(QStringLiteral("rec_usgh"))};
    stations[0]->endAll();
    for (const QString &program : programs)
        QVERIFY(stations[0]->pids(program).isEmpty());
    const int before = recordings(stations[1]->stationRoot()).size();
    QVERIFY(StationPrograms::waitFor([&] { return recordings(stations[1]->stationRoot()).size() >= before + 2; },
                                     30000));
    for (int i = 0; i < programs.size(); ++i)
        QCOMPARE(stations[1]->pids(programs.at(i)), kept[i]);
    QVERIFY(stations[1]->answers(kept[0].value(0)));
}

// Two stations started as "station" from two folders, sharing the temporary, runtime and data
// folders: each has its own key, recorder configuration, sockets and watchdog, and a hang of one
// restarts that one only.
void TestStationsSideBySide::relativeRootsInSharedFolders()
{
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    for (const char *name : {"tmp", "runtime", "data"})
        QVERIFY(QDir(shared.path()).mkpath(QLatin1String(name)));
    QVERIFY(QFile::setPermissions(shared.filePath(QStringLiteral("runtime")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    std::unique_ptr<StationPrograms> stations[2];
    for (auto &station : stations) {
        // Long enough that a loaded machine's slow answer is no hang; the stopped window's is.
        station = std::make_unique<StationPrograms>(500, 10000);
        QVERIFY(station->isValid());
        station->setWorkingDirectory(station->folder());
        station->setEnvironment(QStringLiteral("VESPERA_STATION_ROOT"), QStringLiteral("station"));
        station->setEnvironment(QStringLiteral("TMPDIR"), shared.filePath(QStringLiteral("tmp")));
        station->setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), shared.filePath(QStringLiteral("runtime")));
        station->setEnvironment(QStringLiteral("XDG_DATA_HOME"), shared.filePath(QStringLiteral("data")));
        QVERIFY(station->startVespera()->waitForStarted(5000));
        // One after the other, as two people would: the second must not take the first's watchdog.
        for (const QString &program : {QStringLiteral("Vespera"), QStringLiteral("VesperaWatchdog")})
            QVERIFY2(StationPrograms::waitFor([&] { return station->pids(program).size() == 1; }, startTimeoutMs),
                     qPrintable(program + QStringLiteral(" of ") + station->stationRoot()));
        QVERIFY(StationPrograms::waitFor(
            [&] { return station->answers(station->pids(QStringLiteral("Vespera")).value(0)); }, startTimeoutMs));
    }

    QStringList keys;
    for (auto &station : stations) {
        const QString root = station->stationRoot();
        keys << QSettings(root + QStringLiteral("/station.ini"), QSettings::IniFormat)
                    .value(QStringLiteral("network/hardwareAddress"))
                    .toString();
        QVERIFY(QFile::exists(root + QStringLiteral("/recorder/recorderconfig0.ini")));
        QVERIFY(StationPrograms::waitFor(
            [&] { return station->logMessages().contains(QStringLiteral("Watchdog started.")); }, startTimeoutMs));
    }
    QVERIFY2(!keys.at(0).isEmpty() && keys.at(0) != keys.at(1), qPrintable(keys.join(QLatin1Char(' '))));
    // Nothing of a station in the shared folders but the sockets' own folders.
    QDirIterator sharedFiles(shared.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!sharedFiles.hasNext(), qPrintable(sharedFiles.hasNext() ? sharedFiles.next() : QString()));

    // The first station's window stands still: its watchdog restarts it, the second goes on.
    const quint32 stopped = stations[0]->pids(QStringLiteral("Vespera")).value(0);
    const QList<quint32> kept[] = {stations[1]->pids(QStringLiteral("Vespera")),
                                   stations[1]->pids(QStringLiteral("VesperaWatchdog"))};
    QCOMPARE(::kill(pid_t(stopped), SIGSTOP), 0);
    QVERIFY(StationPrograms::waitFor(
        [&] {
            const QList<quint32> now = stations[0]->pids(QStringLiteral("Vespera"));
            return now.size() == 1 && now.first() != stopped;
        },
        startTimeoutMs));
    QVERIFY(stations[0]->logMessages().contains(QStringLiteral("Restarting Vespera...")));
    QCOMPARE(stations[1]->pids(QStringLiteral("Vespera")), kept[0]);
    QCOMPARE(stations[1]->pids(QStringLiteral("VesperaWatchdog")), kept[1]);
    QVERIFY(!stations[1]->logMessages().contains(QStringLiteral("Restarting Vespera...")));
    QVERIFY(stations[1]->answers(kept[0].value(0)));
}

QTEST_GUILESS_MAIN(TestStationsSideBySide)
#include "test_stations_side_by_side.moc"
