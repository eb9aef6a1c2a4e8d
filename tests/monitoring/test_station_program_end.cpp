// The real program ended while its recorder writes a recording, at the program's and the
// recorder's own timing: an orderly end (the system's close request) and a hard kill. The
// recorder finishes the file it writes before it ends, so that libsndfile reads every recording
// whole, no recorder outlives the program, and an orderly end leaves the stored flag for the
// next start. The same for the watchdog's restart of a program that stands still, and an end
// during the start sequence commands no recording that the end would cut.
#include "tests/monitoring/growingrecording.h"
#include "tests/watchdog/stationprograms.h"
#include "tests/wav/riffwalk.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

constexpr int startTimeoutMs = 90000;
// The program resumes 15 s after its start; the recorder starts a recording every 20 s.
constexpr int recordingUnderWayMs = 90000;
const QString recorder = QStringLiteral("rec_usgh");

// The recordings below the folder, every one whole: its header gives the audio the file holds,
// and libsndfile reads all of it.
void verifyRecordingsWhole(const QString &folder, int *count)
{
    *count = 0;
    QDirIterator it(folder, {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qint64 audioBytes = QFileInfo(path).size() - 44;
        QVERIFY2(audioBytes > 0, qPrintable(path));
        QCOMPARE(headerDataSize(path), audioBytes);
        QCOMPARE(wavbuild::sndfileFrameCount(path), audioBytes / 2);
        ++*count;
    }
}

bool storeMonitoringStation(StationPrograms &station)
{
    return station.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                  {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                  {QStringLiteral("monitoringIsRunning"), 1}});
}

} // namespace

class TestStationProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void endDuringARecording_data();
    void endDuringARecording();
    void endDuringTheStartSequence_data();
    void endDuringTheStartSequence();
    void watchdogRestartDuringARecording();
};

void TestStationProgramEnd::endDuringARecording_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("close request") << int(SIGTERM);
    QTest::newRow("killed") << int(SIGKILL);
}

void TestStationProgramEnd::endDuringARecording()
{
    QFETCH(int, signal);

    StationPrograms station(600000, 600000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    QVERIFY(storeMonitoringStation(station));
    const QString channel = station.stationRoot() + QStringLiteral("/C/Vigil/ch1/");

    QProcess *program = station.startVespera();
    QVERIFY(program->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return station.pids(recorder).size() == 1; }, startTimeoutMs),
             program->readAllStandardError().right(2000).constData());

    // A recording under way: its header does not yet give its size.
    QString growing;
    QVERIFY(StationPrograms::waitFor([&] { return !(growing = growingRecording(channel)).isEmpty(); },
                                     recordingUnderWayMs));
    QCOMPARE(::kill(pid_t(program->processId()), signal), 0);
    QVERIFY(program->waitForFinished(30000));
    if (signal == SIGTERM) {
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        // The program waited for its recorder.
        QCOMPARE(station.pids(recorder), QList<quint32>());
    }
    QVERIFY2(StationPrograms::waitFor([&] { return station.pids(recorder).isEmpty(); }, 15000),
             "the recorder outlived its program");
    QVERIFY(StationPrograms::waitFor(
        [&] { return station.pids(QStringLiteral("vespera_childguard")).isEmpty(); }, 15000));

    // Every recording whole, the one that was under way among them.
    int recordings = 0;
    verifyRecordingsWhole(station.stationRoot() + QStringLiteral("/C/Vigil"), &recordings);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(recordings >= 1);
    QVERIFY(QFileInfo::exists(growing));
    if (signal == SIGTERM) {
        // The next start resumes monitoring.
        QVERIFY(QSettings(station.settingsFile(), QSettings::IniFormat)
                    .value(QStringLiteral("monitoringIsRunning"))
                    .toBool());
    }
    station.endAll();
}

void TestStationProgramEnd::endDuringTheStartSequence_data()
{
    // From the recorder's appearance to the close request: inside the wait for the recorder, and
    // inside its commands.
    QTest::addColumn<int>("afterMs");
    QTest::newRow("0.5 s") << 500;
    QTest::newRow("2.5 s") << 2500;
}

// An end asked for while the resumed start still waits for its recorder: the start goes no
// further, so the recorder is never told to record (a recording begun now would be cut), and the
// stored flag stays for the next start.
void TestStationProgramEnd::endDuringTheStartSequence()
{
    QFETCH(int, afterMs);
    StationPrograms station(600000, 600000);
    QVERIFY(station.isValid());
    station.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    QVERIFY(storeMonitoringStation(station));

    QProcess *program = station.startVespera();
    QVERIFY(program->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return station.pids(recorder).size() == 1; }, startTimeoutMs),
             program->readAllStandardError().right(2000).constData());
    QTest::qWait(afterMs);
    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QElapsedTimer took;
    took.start();
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.pids(recorder), QList<quint32>());
    // Not held up by the start's remaining waits and commands.
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
    QDirIterator it(station.stationRoot() + QStringLiteral("/C/Vigil"), {QStringLiteral("*.wav")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    QVERIFY(QSettings(station.settingsFile(), QSettings::IniFormat)
                .value(QStringLiteral("monitoringIsRunning"))
                .toBool());
    station.endAll();
}

// The watchdog restarts a program that stands still while its recorder writes: the recorder is
// asked to close first and finishes the recording, then the program is ended and started again.
void TestStationProgramEnd::watchdogRestartDuringARecording()
{
    constexpr int checkIntervalMs = 500;
    // Generous, so that a busy machine does not make the running program look hung.
    constexpr int hungTimeoutMs = 3000;
    StationPrograms station(checkIntervalMs, hungTimeoutMs);
    QVERIFY(station.isValid());
    // Recordings long enough for the six checks of the hang to fall inside one.
    station.setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("120000"));
    QVERIFY(storeMonitoringStation(station));
    QProcess *watchdog = station.startWatchdog();
    QVERIFY(watchdog->waitForStarted(5000));
    QProcess *program = station.startVespera();
    QVERIFY(program->waitForStarted(5000));
    const QString channel = station.stationRoot() + QStringLiteral("/C/Vigil/ch1/");
    QString growing;
    QVERIFY2(StationPrograms::waitFor([&] { return !(growing = growingRecording(channel)).isEmpty(); },
                                      startTimeoutMs + recordingUnderWayMs),
             program->readAllStandardError().right(2000).constData());
    const int mark = station.logMessages().size();

    QCOMPARE(::kill(pid_t(program->processId()), SIGSTOP), 0);
    QVERIFY2(StationPrograms::waitFor(
                 [&] { return station.logMessages(mark).contains(QStringLiteral("Vespera started successfully.")); },
                 6 * (checkIntervalMs + hungTimeoutMs) + 60000),
             qPrintable(station.logMessages(mark).join(QLatin1String(" | "))));
    const QStringList messages = station.logMessages(mark);
    const int restart = int(messages.indexOf(QStringLiteral("Restarting Vespera...")));
    QVERIFY(restart >= 0);
    QCOMPARE(messages.mid(restart, 4),
             QStringList({QStringLiteral("Restarting Vespera..."), QStringLiteral("rec_usgh.exe terminated."),
                          QStringLiteral("Vespera.exe terminated."),
                          QStringLiteral("Vespera started successfully.")}));
    QVERIFY(StationPrograms::waitFor([&] { return program->state() == QProcess::NotRunning; }, 5000));

    // Before the new program resumes (15 s after its start), the recordings are the old recorder's.
    QVERIFY(QFileInfo::exists(growing));
    int recordings = 0;
    verifyRecordingsWhole(station.stationRoot() + QStringLiteral("/C/Vigil"), &recordings);
    QVERIFY(recordings >= 1);
    station.endAll();
}

QTEST_GUILESS_MAIN(TestStationProgramEnd)
#include "test_station_program_end.moc"
