// Two simulated stations on one machine, each with its Vespera, watchdog and recorder stand-in,
// all started with the same TMPDIR: each records into its own root only, and ending one
// station's programs leaves the other's running.

#include "tests/watchdog/stationprograms.h"

#include <QDirIterator>
#include <QSettings>
#include <QtTest>

#include <memory>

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
};

void TestStationsSideBySide::eachStationKeepsToItself()
{
    const QStringList programs{QStringLiteral("Vespera"), QStringLiteral("VesperaWatchdog"), QStringLiteral("rec_usgh")};
    std::unique_ptr<StationPrograms> stations[2];
    for (auto &station : stations) {
        station = std::make_unique<StationPrograms>(1000, 5000);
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

QTEST_GUILESS_MAIN(TestStationsSideBySide)
#include "test_stations_side_by_side.moc"
