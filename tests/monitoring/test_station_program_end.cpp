// The real program ended while its recorder writes a recording, at the program's and the
// recorder's own timing: an orderly end (the system's close request) and a hard kill. The
// recorder finishes the file it writes before it ends, so that libsndfile reads every recording
// whole, no recorder outlives the program, and an orderly end leaves the stored flag for the
// next start.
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

// The data size that the header of a WAV file gives (-1 when there is no such header).
qint64 headerDataSize(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = f.read(44);
    if (header.size() < 44 || header.mid(36, 4) != "data")
        return -1;
    return qFromLittleEndian<quint32>(header.constData() + 40);
}

} // namespace

class TestStationProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void endDuringARecording_data();
    void endDuringARecording();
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
    QVERIFY(station.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                   {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                   {QStringLiteral("monitoringIsRunning"), 1}}));
    const QString channel = station.stationRoot() + QStringLiteral("/C/Vigil/ch1/");

    QProcess *program = station.startVespera();
    QVERIFY(program->waitForStarted(5000));
    QVERIFY2(StationPrograms::waitFor([&] { return station.pids(recorder).size() == 1; }, startTimeoutMs),
             program->readAllStandardError().right(2000).constData());

    // A recording under way: its header does not yet give its size.
    QString growing;
    QVERIFY(StationPrograms::waitFor(
        [&] {
            for (const QString &name : QDir(channel).entryList({QStringLiteral("*.wav")}, QDir::Files)) {
                if (QFileInfo(channel + name).size() > 44 && headerDataSize(channel + name) == 0) {
                    growing = channel + name;
                    return true;
                }
            }
            return false;
        },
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
    QDirIterator it(station.stationRoot() + QStringLiteral("/C/Vigil"), {QStringLiteral("*.wav")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qint64 audioBytes = QFileInfo(path).size() - 44;
        QVERIFY2(audioBytes > 0, qPrintable(path));
        QCOMPARE(headerDataSize(path), audioBytes);
        QCOMPARE(wavbuild::sndfileFrameCount(path), audioBytes / 2);
        ++recordings;
    }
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

QTEST_GUILESS_MAIN(TestStationProgramEnd)
#include "test_station_program_end.moc"
