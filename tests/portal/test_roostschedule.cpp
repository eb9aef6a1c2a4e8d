// When the station talks to the portal, with an injected clock: continuous mode only while
// online, the daily mode with its first run and its lock, the error counter and its labels;
// the status record as the main window collects it, and the portal's command words.
#include "app/settings/periodicroutine.h"
#include "portal/roostcommand.h"
#include "portal/roostrecord.h"
#include "portal/roostschedule.h"

#include <QTimer>
#include <QtTest>

#include <cmath>

namespace {

// Drives RoostSchedule without an event loop: the tests call its time-out and outcome methods by
// hand and read back what it did from fakes. The fake clock holds a settable time and a list of
// single shots, and nothing in that list runs until fire() is called with its delay. The fake host
// supplies the online state and the mode, and records what it is told to send, log or show. For
// the daily run a second host connects PeriodicRoutine to the same schedule, so both read one mode
// and write to one log. The last tests need neither fake and check the status record and the
// command parser directly.
class FakeClock : public RoutineClock
{
public:
    QDateTime now() const override { return time; }
    // Keeps the shot instead of starting a timer. The context object is dropped, so a shot still
    // runs on fire() after its receiver is gone; the schedule has to outlive any shot that is
    // fired.
    void singleShot(int ms, QObject *, std::function<void()> f) override { shots.append({ms, std::move(f)}); }
    // Runs the pending single shots of that delay, as their time has come.
    int fire(int ms)
    {
        int fired = 0;
        // The size is read anew on each pass, since a callback may add shots. One added with the
        // same delay runs within this same call, so a callback that always re-arms itself would
        // never let the loop end.
        for (int i = 0; i < shots.size();) {
            if (shots.at(i).first == ms) {
                // The shot is taken out before it runs, so a callback that appends to the list
                // cannot disturb this entry. The index stays put because the next shot has moved
                // into its place.
                auto f = shots.takeAt(i).second;
                f();
                ++fired;
            } else {
                ++i;
            }
        }
        return fired;
    }
    // One hour before the daily time of 15:00 that DailyHost reports. Setting it does not run any
    // shot, however far it jumps.
    QDateTime time{QDate(2026, 12, 14), QTime(14, 0)};
    QVector<QPair<int, std::function<void()>>> shots;
};

// Answers from plain members and counts or stores the calls. The mode here and the argument of
// modeChanged() are separate, so a test that switches modes sets both.
class FakeHost : public RoostScheduleHost
{
public:
    bool online() const override { return isOnline; }
    int roostMode() const override { return mode; }
    void writeLog(const QString &text) override { log << text; }
    void writeRemoteLog(const QString &text) override { remoteLog << text; }
    void sendStatus() override { ++statusRuns; }
    void sendCommandPoll() override { ++polls; }
    void setStatusLabel(const QString &text, const QString &styleSheet) override
    {
        label = text;
        style = styleSheet;
    }
    // Appended, not replaced as the label is, so a test can count how many messages were shown.
    void showStatusBar(const QString &text) override { statusBar << text; }
    void setLastUpdate(const QString &timeText) override { lastUpdate = timeText; }

    bool isOnline = true;
    int mode = 0;
    int statusRuns = 0;
    int polls = 0;
    QStringList log, remoteLog, statusBar;
    QString label, style, lastUpdate;
};

// The routine's side of the daily run: only the portal step is of interest here.
class DailyHost : public RoutineHost
{
public:
    DailyHost(FakeHost &h, RoostSchedule &s)
        : host(h), schedule(s)
    {
    }
    // Taken from the fake host, so that the routine and the schedule cannot disagree about the
    // mode.
    int roostMode() const override { return host.mode; }
    QTime roostTime() const override { return QTime(15, 0); }
    int wifiState() const override { return 5; }
    bool monitoringIsRunning() const override { return false; }
    void writeLog(const QString &text) override { host.log << text; }
    // The link under test: the routine decides when the daily run is due, the schedule decides
    // whether a status goes out.
    void roostStatusTimeout() override { schedule.statusTimeout(); }
    void resetModemSlot2() override {}
    void backup() override {}
    void setRecordingTimeLabel() override {}
    void statusSMS() override {}
    void statusMail() override {}
    void restartHotSpot() override {}
    void restartFileWatcher() override {}
    void recConfigFileBackup() override {}

    // References, so the fake host and the schedule must be declared before this object and
    // outlive it.
    FakeHost &host;
    RoostSchedule &schedule;
};

} // namespace

class TestRoostSchedule : public QObject
{
    Q_OBJECT

private slots:
    void continuousModeOnlyWhileOnline();
    void dailyModeFirstRunAfterSwitch();
    void dailyRunOncePerMinute();
    void errorCounterAndLabels();
    void refusedLineOutlastsItsRun();
    void pollWaitsForTheLastOutcome_data();
    void pollWaitsForTheLastOutcome();
    void statusRecord();
    void commandWords_data();
    void commandWords();
    void relativeOffsets();
};

void TestRoostSchedule::continuousModeOnlyWhileOnline()
{
    FakeClock clock;
    FakeHost host;
    RoostSchedule s(clock, host);
    s.start();
    QVERIFY(s.commandTimer()->isActive());
    QCOMPARE(s.commandTimer()->interval(), 10000);
    QVERIFY(!s.statusTimer()->isActive());

    // Off: the poll timer runs, nothing goes out.
    s.remoteTimeout();
    s.statusTimeout();
    // Both counters only grow, so a sum of 0 means that neither a poll nor a status was sent.
    QCOMPARE(host.polls + host.statusRuns, 0);

    host.mode = 1;
    s.modeChanged(1);
    QVERIFY(s.statusTimer()->isActive());
    QCOMPARE(s.statusTimer()->interval(), 55000);
    s.remoteTimeout();
    s.statusTimeout();
    QCOMPARE(host.polls, 1);
    QCOMPARE(host.statusRuns, 1);
    // An exact comparison: it also shows that the two ticks in mode 0 left no log line.
    QCOMPARE(host.log, (QStringList{"Roost Remote", "Roost Status"}));
    // Ends the poll sent above. Without an outcome the schedule holds back further polls, and the
    // tick after the return online would send nothing.
    s.commandSucceeded();

    // Offline: both timers keep running, but nothing is sent; back online the next tick sends.
    host.isOnline = false;
    // A tick while offline must not count as a poll under way, or the online tick below would wait
    // for an answer that never comes.
    s.remoteTimeout();
    s.statusTimeout();
    QVERIFY(s.statusTimer()->isActive() && s.commandTimer()->isActive());
    QCOMPARE(host.polls, 1);
    QCOMPARE(host.statusRuns, 1);
    host.isOnline = true;
    s.remoteTimeout();
    QCOMPARE(host.polls, 2);

    // Daily mode never polls the command cell.
    host.mode = 2;
    s.modeChanged(2);
    QVERIFY(!s.statusTimer()->isActive());
    s.remoteTimeout();
    QCOMPARE(host.polls, 2);

    host.mode = 0;
    s.modeChanged(0);
    QVERIFY(!s.statusTimer()->isActive());
    // The poll timer does not follow the mode: started once by start(), it is still running after
    // the switches to 1, 2 and 0.
    QVERIFY(s.commandTimer()->isActive());
}

void TestRoostSchedule::dailyModeFirstRunAfterSwitch()
{
    FakeClock clock;
    FakeHost host;
    RoostSchedule s(clock, host);
    host.mode = 2;
    s.modeChanged(2);
    // The return value counts the shots: the switch to daily mode has armed exactly one first run,
    // 90 s ahead.
    QCOMPARE(clock.fire(90000), 1);
    QCOMPARE(host.statusRuns, 1);

    // Switched off within the 90 s: the shot still fires, finds mode 0 and sends nothing.
    s.modeChanged(2);
    host.mode = 0;
    s.modeChanged(0);
    // Still 1: the switch to mode 0 neither adds a shot nor can take the armed one back, so the
    // check has to happen when it fires.
    QCOMPARE(clock.fire(90000), 1);
    QCOMPARE(host.statusRuns, 1);

    // Offline at the moment of the shot: nothing either.
    host.mode = 2;
    host.isOnline = false;
    s.modeChanged(2);
    QCOMPARE(clock.fire(90000), 1);
    QCOMPARE(host.statusRuns, 1);
}

void TestRoostSchedule::dailyRunOncePerMinute()
{
    FakeClock clock;
    FakeHost host;
    RoostSchedule s(clock, host);
    RepeatLocks locks(clock);
    PeriodicRoutine routine(clock, locks);
    DailyHost daily(host, s);
    host.mode = 2;

    // The 16 s routine sees 15:00 four times: one status run.
    for (int second : {3, 19, 35, 51}) {
        clock.time = QDateTime(QDate(2026, 12, 14), QTime(15, 0, second));
        routine.run(daily);
    }
    QCOMPARE(host.statusRuns, 1);
    // The routine and the schedule write to the same log, so this text is counted instead of
    // comparing the whole list.
    QCOMPARE(host.log.count(QStringLiteral("Daily Roost Status")), 1);
    // The lock lives 120 s; the next day the run comes again.
    QCOMPARE(clock.fire(120000), 1);
    clock.time = QDateTime(QDate(2026, 12, 15), QTime(15, 0, 7));
    routine.run(daily);
    QCOMPARE(host.statusRuns, 2);

    // Another minute, or mode 1, gives no daily run.
    clock.fire(120000);
    clock.time = QDateTime(QDate(2026, 12, 16), QTime(15, 1));
    routine.run(daily);
    host.mode = 1;
    clock.time = QDateTime(QDate(2026, 12, 16), QTime(15, 0));
    routine.run(daily);
    QCOMPARE(host.statusRuns, 2);
}

void TestRoostSchedule::errorCounterAndLabels()
{
    FakeClock clock;
    FakeHost host;
    RoostSchedule s(clock, host);
    // Gives the label a known good state, which the first six failures must leave standing.
    s.statusSucceeded(QStringLiteral("2026-12-14 14:00:01"));
    // Continuous mode: the poll answers every 10 s while every status run fails. The polls do
    // not hide the failures: the seventh failed status run shows.
    for (int i = 1; i <= 6; ++i) {
        s.statusFailed(QStringLiteral("Roost could not be updated - %1").arg(i));
        s.commandSucceeded();
    }
    // Six failures, six lines: a failure is logged from the first one on, and successes add
    // nothing to this log.
    QCOMPARE(host.log.size(), 6);
    QCOMPARE(host.label, QStringLiteral("2026-12-14 14:00:01\t"));
    QVERIFY(host.statusBar.isEmpty());
    s.statusFailed(QStringLiteral("Roost could not be updated - 7"));
    QCOMPARE(host.label, QStringLiteral("Roost could not be updated - 7"));
    QCOMPARE(host.style, QStringLiteral("QLabel { color : red;}"));
    QCOMPARE(host.statusBar, QStringList{QStringLiteral("Roost could not be updated - 7")});
    // A successful poll leaves the status count alone, so the next failed status run is the eighth
    // and shows at once.
    s.commandSucceeded();
    s.statusFailed(QStringLiteral("eighth"));
    QCOMPARE(host.label, QStringLiteral("eighth"));
    // The last update is the last status run that succeeded.
    QCOMPARE(host.lastUpdate, QStringLiteral("2026-12-14 14:00:01"));

    // Failed polls count on their own: six leave the label, the seventh shows.
    for (int i = 1; i <= 6; ++i)
        s.commandFailed(QStringLiteral("poll %1").arg(i));
    QCOMPARE(host.label, QStringLiteral("eighth"));
    // 6 + 1 + 1 failed status runs; the six failed polls are not added.
    QCOMPARE(s.statusErrorCount(), 8);
    s.commandFailed(QStringLiteral("poll 7"));
    QCOMPARE(host.label, QStringLiteral("poll 7"));
    // The seventh and eighth status failures and the seventh poll failure; those below the limit
    // never reach the status bar.
    QCOMPARE(host.statusBar.size(), 3);

    s.statusSucceeded(QStringLiteral("2026-12-14 15:00:09"));
    QCOMPARE(host.label, QStringLiteral("2026-12-14 15:00:09\t"));
    QCOMPARE(host.style, QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    QCOMPARE(host.lastUpdate, QStringLiteral("2026-12-14 15:00:09"));
    QCOMPARE(s.statusErrorCount(), 0);
    // A good status run turns the label green but leaves the poll count at 7; it takes a good poll
    // to clear that.
    QCOMPARE(s.commandErrorCount(), 7);
    s.commandSucceeded();
    QCOMPARE(s.commandErrorCount(), 0);
}

// A refused line is told at once in the remote log, the status bar and the tab; the success of
// its own run does not cover it, the next clean run does.
void TestRoostSchedule::refusedLineOutlastsItsRun()
{
    FakeClock clock;
    FakeHost host;
    RoostSchedule s(clock, host);
    const QString refused =
        QStringLiteral("Roost refused a line of conditionlog.txt, skipped: \"2026-04-0\" (x)");
    // Unlike a failure, a refusal has no threshold: the first one shows.
    s.rowRefused(refused);
    QCOMPARE(host.remoteLog, QStringList{refused});
    QCOMPARE(host.statusBar, QStringList{refused});
    QCOMPARE(host.label, refused);
    QCOMPARE(host.style, QStringLiteral("QLabel { color : orange;}"));
    s.statusSucceeded(QStringLiteral("2026-12-14 14:00:01"));
    // The part after the tab is the refusal still pending; after a clean run it is empty, which is
    // why the plain label ends in a tab.
    QCOMPARE(host.label, QStringLiteral("2026-12-14 14:00:01\t") + refused);
    QCOMPARE(host.style, QStringLiteral("QLabel { color : orange;}"));
    QCOMPARE(host.lastUpdate, QStringLiteral("2026-12-14 14:00:01"));
    s.statusSucceeded(QStringLiteral("2026-12-14 14:00:56"));
    QCOMPARE(host.label, QStringLiteral("2026-12-14 14:00:56\t"));
    QCOMPARE(host.style, QStringLiteral("QLabel { color : rgb(122,184,0);}"));

    // A run that fails after its refusal: the next success is a clean run.
    s.rowRefused(refused);
    s.statusFailed(QStringLiteral("Roost could not be updated - x"));
    // This is the first failure, below the limit, so it leaves the refusal on the label.
    QCOMPARE(host.label, refused);
    s.statusSucceeded(QStringLiteral("2026-12-14 14:01:51"));
    QCOMPARE(host.label, QStringLiteral("2026-12-14 14:01:51\t"));
    // Two refusals of the same text give two entries: repeats are not filtered here.
    QCOMPARE(host.remoteLog.size(), 2);
}

void TestRoostSchedule::pollWaitsForTheLastOutcome_data()
{
    QTest::addColumn<int>("outcome");
    QTest::newRow("poll answered") << 1;
    QTest::newRow("poll failed") << 2;
    QTest::newRow("only a status run failed") << 3;
}

// A hanging server holds each poll for its time-out: ticks meanwhile ask for nothing more.
void TestRoostSchedule::pollWaitsForTheLastOutcome()
{
    QFETCH(int, outcome);
    FakeClock clock;
    FakeHost host;
    host.mode = 1;
    RoostSchedule s(clock, host);
    s.modeChanged(1);
    s.remoteTimeout();
    for (int tick = 0; tick < 3; ++tick)
        s.remoteTimeout();
    QCOMPARE(host.polls, 1);
    // The three held ticks log nothing either.
    QCOMPARE(host.log, QStringList{QStringLiteral("Roost Remote")});
    if (outcome == 1) {
        s.commandSucceeded();
    } else if (outcome == 2) {
        s.commandFailed(QStringLiteral("Roost could not be updated - Failed to connect to database"));
    } else {
        s.statusFailed(QStringLiteral("Roost could not be updated - Failed to connect to database"));
    }
    s.remoteTimeout();
    // With outcome 3 the poll is still unanswered: a failed status run says nothing about it, so
    // the count stays at 1.
    QCOMPARE(host.polls, outcome == 3 ? 1 : 2);
}

void TestRoostSchedule::statusRecord()
{
    RoostStatusInputs in;
    in.database = 1;
    in.wifiState = 4;
    in.monitoringRunning = true;
    in.periodMode = 0;
    in.period1On = true;
    in.start1 = QTime(20, 0);
    in.stop1 = QTime(6, 5);
    in.vigilType = QStringLiteral("R+");
    // Infinity and NaN are told apart in the record: the first becomes "inf", the second "NAN".
    in.temperature = qInf();
    in.precipitation = qQNaN();
    in.simStatus = QStringLiteral("Modem\nturned off");
    in.baseDirectory = QStringLiteral("C:/Vigil/");
    in.names = {{QStringLiteral("a"), QStringLiteral("b"), QString(), QString()}};
    // The -100 of channel 3 makes its reference value 0.0 instead of the corrected -31.5, while
    // channel 1 gets its corrected -29.5.
    in.calibratedTestsigLevel = {{-30, -31, -100, -33}};
    in.correctedTestsigLevel = {{-29.5, -30.5, -31.5, -32.5}};
    in.mobileNumberLabel = QStringLiteral("Information not available");
    in.usgState = 200;
    // Neither text is a date, so both times are expected as the fixed date 1000-01-01 00:00:00.
    in.filesLastDate = QStringLiteral("N/A");
    in.reflevelLastDate = QStringLiteral("Not available");
    in.roostMode = 1;
    PortalSyncCache cache;
    RoostStatusRecord r = collectRoostStatus(in, cache);
    QCOMPARE(r.WIFI, QStringLiteral("1"));
    QCOMPARE(r.monitoring, QStringLiteral("1"));
    QCOMPARE(r.periode1, QStringLiteral("20:00 - 06:05"));
    QCOMPARE(r.periode2, QString());
    QCOMPARE(r.current_temp, QStringLiteral("inf"));
    QCOMPARE(r.current_rain, QStringLiteral("NAN"));
    QCOMPARE(r.condition_log, QStringLiteral("3"));
    QCOMPARE(r.signal_strength, QStringLiteral("-1"));
    QCOMPARE(r.signal_type, QStringLiteral("MTO"));
    QCOMPARE(r.refValue, -29.5);
    QCOMPARE(r.refValue3, 0.0);
    QCOMPARE(r.channelNumber, 1);
    // Empty names keep their separators, so the position in the list still gives the channel.
    QCOMPARE(r.channelNames, QStringLiteral("a;b;;"));
    QCOMPARE(r.basedirectory2, QStringLiteral("C:/Vigil/b/"));
    QCOMPARE(r.condition_log_filename, QStringLiteral("C:/Vigil/conditionlog.txt"));
    QCOMPARE(r.lastfile_time, QStringLiteral("1000-01-01 00:00:00"));
    QCOMPARE(r.lastref_time, QStringLiteral("1000-01-01 00:00:00"));
    QCOMPARE(r.lastref_value, QStringLiteral("NAN"));
    QCOMPARE(r.teleNumber, QString());
    QVERIFY(r.hasCache());
    // The record points into the caller's cache and does not copy it, so the cache must outlive
    // the record.
    QCOMPARE(r.countAcoustic3, &cache.countAcoustic3);

    in.periodMode = 1;
    in.startOffset = -30;
    in.stopOffset = 15;
    in.periodSummary = QStringLiteral("summary");
    in.vigilType = QStringLiteral("R");
    in.simStatus = QStringLiteral("No cellular\nnetwork connection");
    in.signalStrength = 17;
    in.dataClass = QStringLiteral("LTE");
    r = collectRoostStatus(in, cache);
    QCOMPARE(r.periode1, QStringLiteral("relative to sun (-30/15)"));
    QCOMPARE(r.periode2, QStringLiteral("summary"));
    // The temperature input is still infinite; with type "R" it is not looked at, and the
    // condition log value drops from 3 to 2.
    QCOMPARE(r.current_temp, QStringLiteral("Not available"));
    QCOMPARE(r.condition_log, QStringLiteral("2"));
    QCOMPARE(r.signal_strength, QStringLiteral("17"));
    QCOMPARE(r.signal_type, QStringLiteral("LTE"));
}

void TestRoostSchedule::commandWords_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVector<int>>("fields");
    QTest::addColumn<QString>("problem");
    // Hour and minute of start and stop for period 1, then the same four for period 2. What a
    // command does not set is expected as 0.
    const QVector<int> none{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("reboot") << "reboot" << int(RoostCommand::Reboot) << none << "";
    // The plain words must match exactly, in case and without a trailing blank, whereas the "start
    // monitoring:" forms below accept either case.
    QTest::newRow("Reboot ignored") << "Reboot" << int(RoostCommand::None) << none << "";
    QTest::newRow("reboot with blank ignored") << "reboot " << int(RoostCommand::None) << none << "";
    QTest::newRow("start wifi") << "start wifi" << int(RoostCommand::StartWifi) << none << "";
    QTest::newRow("stop monitoring") << "stop monitoring" << int(RoostCommand::StopMonitoring) << none << "";
    QTest::newRow("ungated") << "start monitoring" << int(RoostCommand::StartUngated) << none << "";
    QTest::newRow("one period, lower case") << "start monitoring: 20:00-06:00" << int(RoostCommand::StartOnePeriod)
                                            << QVector<int>{20, 0, 6, 0, 0, 0, 0, 0} << "";
    QTest::newRow("two periods") << "Start monitoring: 20:00-23:00 AND 04:00-06:30"
                                 << int(RoostCommand::StartTwoPeriods) << QVector<int>{20, 0, 23, 0, 4, 0, 6, 30} << "";
    QTest::newRow("one-digit hours") << "Start monitoring: 8:00-6:00" << int(RoostCommand::StartOnePeriod) << none
                                     << "";
    // A value out of range keeps its kind and its number, 25 here; the problem text is what marks
    // the command as unusable.
    QTest::newRow("hour out of range") << "Start monitoring: 25:00-06:00" << int(RoostCommand::StartOnePeriod)
                                       << QVector<int>{25, 0, 6, 0, 0, 0, 0, 0} << "Invalid period1 Argument";
    QTest::newRow("minute out of range in period 2")
        << "Start monitoring: 20:00-23:00 and 04:61-06:00" << int(RoostCommand::StartTwoPeriods)
        << QVector<int>{20, 0, 23, 0, 4, 61, 6, 0} << "Invalid period2 Argument";
    QTest::newRow("and with slash ignored") << "Start monitoring: 60/30 and 1" << int(RoostCommand::None) << none << "";
}

void TestRoostSchedule::commandWords()
{
    QFETCH(QString, command);
    QFETCH(int, kind);
    QFETCH(QVector<int>, fields);
    QFETCH(QString, problem);
    const RoostCommand c = parseRoostCommand(command);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(QVector<int>(c.fields, c.fields + 8), fields);
    QCOMPARE(c.problem, problem);
}

void TestRoostSchedule::relativeOffsets()
{
    RoostCommand c = parseRoostCommand(QStringLiteral("Start monitoring: 60/30"));
    QCOMPARE(int(c.kind), int(RoostCommand::StartRelative));
    QCOMPARE(c.startOffset, 60);
    QCOMPARE(c.stopOffset, 30);
    QVERIFY(c.problem.isEmpty());
    // The kind is still StartRelative, so a caller has to look at the problem text before it uses
    // the offsets.
    c = parseRoostCommand(QStringLiteral("START MONITORING: -720/721"));
    QCOMPARE(int(c.kind), int(RoostCommand::StartRelative));
    QCOMPARE(c.problem, QStringLiteral("Invalid offset Argument"));
}

// Provides a QCoreApplication without a window system, which the schedule's QTimers need in order
// to start.
QTEST_GUILESS_MAIN(TestRoostSchedule)
#include "test_roostschedule.moc"
