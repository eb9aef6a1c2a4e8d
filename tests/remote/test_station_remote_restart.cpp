// The real program commanded by SMS, killed a few seconds later and started again by its
// watchdog, at the program's own timing: a remote restart whose delay the kill fell into resumes
// with its new period, a start of a stopped station killed during its start sequence resumes, and
// a stop stays a stop, also while the recorder still closes.
#include "tests/watchdog/stationprograms.h"

#include "platform/ini/inifiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

// The watchdog's check: the program is down for a moment only, as on a station, and no check
// takes a window that a loaded machine lets answer late for a hung one.
constexpr int checkIntervalMs = 10000;
constexpr int hungTimeoutMs = 20000;
constexpr int startTimeoutMs = 90000;
// The program resumes 15 s after its start; a restarted one that records nothing by this long
// after its window answered will not.
constexpr int resumeWaitMs = 60000;
const QString owner = QStringLiteral("4917012345");
const QString recorder = QStringLiteral("rec_usgh");

} // namespace

class TestStationRemoteRestart : public QObject
{
    Q_OBJECT

private slots:
    void commandThenKill_data();
    void commandThenKill();
    void startWithTheRecorderGone();

private:
    // The texts of the SMS the station sent to the owner, in their order.
    QStringList outbox() const;
    bool storedFlag() const;
    // The value all ten recorder configuration files hold, or -99999 when they differ.
    int configInt(const QString &key) const;
    // A recorder of the station whose parent is that program (0: none).
    quint32 recorderOf(qint64 program) const;

    StationPrograms *station = nullptr;
};

QStringList TestStationRemoteRestart::outbox() const
{
    QStringList texts;
    QFile f(station->stationRoot() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return texts;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.value(1).contains(owner))
            texts << fields.value(3);
    }
    return texts;
}

bool TestStationRemoteRestart::storedFlag() const
{
    return QSettings(station->settingsFile(), QSettings::IniFormat)
        .value(QStringLiteral("monitoringIsRunning"))
        .toBool();
}

int TestStationRemoteRestart::configInt(const QString &key) const
{
    const QString folder = station->stationRoot() + QStringLiteral("/recorder/");
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << folder + QStringLiteral("recorderconfig%1.ini").arg(i)
              << folder + QStringLiteral("recorderconfigbird%1.ini").arg(i);
    const int first = readIniInt(files.first(), QStringLiteral("Configuration"), key, -12345);
    for (const QString &file : files)
        if (readIniInt(file, QStringLiteral("Configuration"), key, -12345) != first)
            return -99999;
    return first;
}

quint32 TestStationRemoteRestart::recorderOf(qint64 program) const
{
    for (quint32 pid : station->pids(recorder))
        if (parentOf(pid) == program)
            return pid;
    return 0;
}

void TestStationRemoteRestart::commandThenKill_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("replies");
    // How long the recorder takes to end on the close request (0: at once).
    QTest::addColumn<int>("closeMs");
    QTest::addColumn<bool>("resumes");
    // Monitoring runs when the first command comes.
    QTest::addColumn<bool>("runningFirst");
    // From the first answer to the kill.
    QTest::addColumn<int>("killAfterMs");

    const QString start = QStringLiteral("Start monitoring: 22:00-04:00!");
    const QString started = QStringLiteral("Monitoring started with 22:00-04:00!");
    const QString stop = QStringLiteral("Stop monitoring!");
    const QString stopped = QStringLiteral("Monitoring stopped!");
    // Inside the SMS restart's delay (30 s) and the recorder's close wait (30 s).
    const int inTheDelay = 7000;
    QTest::newRow("remote restart with a new period")
        << QStringList{start} << QStringList{started} << 0 << true << true << inTheDelay;
    QTest::newRow("remote restart called off by a stop")
        << QStringList{start, stop}
        << QStringList{started, stopped,
                       QStringLiteral("Monitoring cannot be started - Called off by a stop")}
        << 0 << false << true << inTheDelay;
    QTest::newRow("stop while the recorder closes slowly")
        << QStringList{stop} << QStringList{stopped} << 20000 << false << true << inTheDelay;
    // Inside the start sequence's waits (2.5 s) that follow the answer.
    QTest::newRow("start of a stopped station")
        << QStringList{start} << QStringList{started} << 0 << true << false << 1000;
}

void TestStationRemoteRestart::commandThenKill()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, replies);
    QFETCH(int, closeMs);
    QFETCH(bool, resumes);
    QFETCH(bool, runningFirst);
    QFETCH(int, killAfterMs);

    StationPrograms programs(checkIntervalMs, hungTimeoutMs);
    QVERIFY(programs.isValid());
    station = &programs;
    // The recorder's own pace, so that the first recording shows it records.
    programs.setEnvironment(QStringLiteral("VESPERA_REC_INTERVAL_MS"), QStringLiteral("1000"));
    programs.setEnvironment(QStringLiteral("VESPERA_REC_WRITE_MS"), QStringLiteral("300"));
    if (closeMs > 0)
        programs.setEnvironment(QStringLiteral("VESPERA_REC_CLOSE_MS"), QString::number(closeMs));
    // A calibrated microphone, monitoring that ran when the program ended last, and SMS commands
    // from the owner answered.
    QVERIFY(programs.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                    {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                    {QStringLiteral("monitoringIsRunning"), runningFirst ? 1 : 0},
                                    {QStringLiteral("sms/smsc"), QStringLiteral("+491710760000")},
                                    {QStringLiteral("smsRemote/on"), true},
                                    {QStringLiteral("smsRemote/feedback"), true},
                                    {QStringLiteral("smsRemote/secNumbers"), QStringLiteral("+") + owner}}));
    const QDir channel(programs.stationRoot() + QStringLiteral("/C/Vigil/ch1"));
    const auto recordings = [&] { return channel.entryList({QStringLiteral("*.wav")}, QDir::Files).size(); };

    QProcess *first = programs.startVespera();
    QVERIFY(first->waitForStarted(5000));
    const qint64 firstPid = first->processId();
    if (runningFirst) {
        QVERIFY2(StationPrograms::waitFor([&] { return recorderOf(firstPid) != 0; }, startTimeoutMs),
                 first->readAllStandardError().right(2000).constData());
        QVERIFY(StationPrograms::waitFor([&] { return recordings() > 0; }, 30000));
    } else {
        QVERIFY(StationPrograms::waitFor([&] { return programs.answers(quint32(firstPid)); }, startTimeoutMs));
        // The window takes starts once its UltraSoundGates are initialised, 12 s after it was
        // built; nothing outside it tells that moment.
        QTest::qWait(15000);
    }
    QVERIFY(programs.pids(QStringLiteral("VesperaWatchdog")).size() == 1);

    const QString inbox = programs.stationRoot() + QStringLiteral("/modem/inbox/");
    QVERIFY(QDir().mkpath(inbox));
    QElapsedTimer sinceCommand;
    for (int i = 0; i < commands.size(); ++i) {
        QFile sms(inbox + QStringLiteral("sms%1.txt").arg(i));
        QVERIFY(sms.open(QIODevice::WriteOnly));
        const QByteArray text = (QStringLiteral("+") + owner + QLatin1Char('\n') + commands.at(i)).toUtf8();
        QCOMPARE(sms.write(text), qint64(text.size()));
        sms.close();
        QVERIFY2(
            StationPrograms::waitFor([&] { return outbox().mid(0, i + 1) == replies.mid(0, i + 1); }, 30000),
            qPrintable(outbox().join(QLatin1String(" | "))));
        if (i == 0)
            sinceCommand.start();
    }
    // Each requester told once.
    QVERIFY2(StationPrograms::waitFor([&] { return outbox() == replies; }, 5000),
             qPrintable(outbox().join(QLatin1String(" | "))));

    // Killed inside the delay (or the close wait): the old recorder still closes, or none runs yet.
    QTest::qWait(int(qMax<qint64>(0, killAfterMs - sinceCommand.elapsed())));
    QVERIFY2(sinceCommand.elapsed() < 25000, "the kill came past the delay");
    if (runningFirst)
        QCOMPARE(recorderOf(firstPid) != 0, closeMs > 0);
    QCOMPARE(::kill(pid_t(firstPid), SIGKILL), 0);
    QVERIFY(first->waitForFinished(5000));
    // Its recorder goes with it: one that closes slowly gets 10 s to finish its file, from the
    // guard of its process and from the watchdog's restart alike, and is ended then.
    QVERIFY(StationPrograms::waitFor([&] { return programs.pids(recorder).isEmpty(); }, 20000));

    // The watchdog starts it again.
    qint64 secondPid = 0;
    QVERIFY2(StationPrograms::waitFor(
                 [&] {
                     const QList<quint32> found = programs.pids(QStringLiteral("Vespera"));
                     secondPid = found.size() == 1 && found.first() != firstPid ? found.first() : 0;
                     return secondPid != 0 && programs.answers(quint32(secondPid));
                 },
                 startTimeoutMs),
             qPrintable(programs.logMessages().join(QLatin1String(" | "))));

    if (resumes) {
        QVERIFY2(StationPrograms::waitFor([&] { return recorderOf(secondPid) != 0; }, resumeWaitMs),
                 "the restarted program did not resume the remote restart");
        QCOMPARE(configInt(QStringLiteral("enable00")), 1);
        QCOMPARE(configInt(QStringLiteral("hfrom00")), 22);
        QCOMPARE(configInt(QStringLiteral("mfrom00")), 0);
        QCOMPARE(configInt(QStringLiteral("hto00")), 4);
        QCOMPARE(configInt(QStringLiteral("mto00")), 0);
        QVERIFY(storedFlag());
    } else {
        QVERIFY2(!StationPrograms::waitFor([&] { return !programs.pids(recorder).isEmpty(); }, resumeWaitMs),
                 "the restarted program resumed monitoring against the stop");
        QVERIFY(!storedFlag());
    }
    // One program: a fork of it that has not yet run its program (the recorder's guard, just
    // started with the recorder) bears its name for a moment.
    QVERIFY2(StationPrograms::waitFor(
                 [&] { return programs.pids(QStringLiteral("Vespera")) == QList<quint32>{quint32(secondPid)}; },
                 5000),
             qPrintable(QString::number(programs.pids(QStringLiteral("Vespera")).size())));
    programs.endAll();
    station = nullptr;
}

// The recorder's installation is gone: an SMS start is answered, then fails. Before the box that
// tells it waits for a person, the stored flag is cleared and the sender told why, so a program
// started again neither resumes nor claims to monitor.
void TestStationRemoteRestart::startWithTheRecorderGone()
{
    StationPrograms programs(checkIntervalMs, hungTimeoutMs);
    QVERIFY(programs.isValid());
    station = &programs;
    programs.setEnvironment(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("0"));
    QVERIFY(QDir().mkpath(programs.stationRoot()));
    QFile entries(programs.stationRoot() + QStringLiteral("/installed-programs.ini"));
    QVERIFY(entries.open(QIODevice::WriteOnly));
    const QByteArray text = "[64-bit/RecorderUsgh]\nDisplayName=RECORDER USGH\nInstallLocation=" +
                            QFile::encodeName(programs.folder()) + "/uninstalled/\n";
    QCOMPARE(entries.write(text), qint64(text.size()));
    entries.close();
    QVERIFY(programs.storeSettings({{QStringLiteral("calibration/testsigLevel"), -20.0},
                                    {QStringLiteral("calibration/referenceSignalLevel"), 94.0},
                                    {QStringLiteral("monitoringIsRunning"), 0},
                                    {QStringLiteral("sms/smsc"), QStringLiteral("+491710760000")},
                                    {QStringLiteral("smsRemote/on"), true},
                                    {QStringLiteral("smsRemote/feedback"), true},
                                    {QStringLiteral("smsRemote/secNumbers"), QStringLiteral("+") + owner}}));

    QProcess *first = programs.startVespera();
    QVERIFY(first->waitForStarted(5000));
    QVERIFY(StationPrograms::waitFor([&] { return programs.answers(quint32(first->processId())); }, startTimeoutMs));
    // The window takes starts once its UltraSoundGates are initialised, 12 s after it was built.
    QTest::qWait(15000);
    const QString inbox = programs.stationRoot() + QStringLiteral("/modem/inbox/");
    QVERIFY(QDir().mkpath(inbox));
    QFile sms(inbox + QStringLiteral("sms0.txt"));
    QVERIFY(sms.open(QIODevice::WriteOnly));
    const QByteArray command = (QStringLiteral("+") + owner + QStringLiteral("\nStart monitoring: 22:00-04:00!")).toUtf8();
    QCOMPARE(sms.write(command), qint64(command.size()));
    sms.close();
    const QStringList replies{QStringLiteral("Monitoring started with 22:00-04:00!"),
                              QStringLiteral("Monitoring cannot be started - Recorder Software not found")};
    QVERIFY2(StationPrograms::waitFor([&] { return outbox() == replies; }, 30000),
             qPrintable(outbox().join(QLatin1String(" | "))));
    // The box is up, and nobody answers it.
    QVERIFY(!storedFlag());

    QCOMPARE(::kill(pid_t(first->processId()), SIGKILL), 0);
    QVERIFY(first->waitForFinished(5000));
    QProcess *second = programs.startVespera();
    QVERIFY(second->waitForStarted(5000));
    QVERIFY(StationPrograms::waitFor([&] { return programs.answers(quint32(second->processId())); }, startTimeoutMs));
    // Past the resume, 15 s after the start: nothing resumed.
    QTest::qWait(20000);
    QVERIFY(!storedFlag());
    QVERIFY(programs.pids(recorder).isEmpty());
    QCOMPARE(outbox(), replies);
    programs.endAll();
    station = nullptr;
}

QTEST_GUILESS_MAIN(TestStationRemoteRestart)
#include "test_station_remote_restart.moc"
