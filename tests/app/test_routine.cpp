/*
 * Checks the periodic routine, its repeat locks and the choice of the status corner picture
 * without waiting for real time. FakeClock supplies both the time and the single-shot timers, and
 * RecordingHost answers the routine's questions from plain fields and notes each call with its
 * time. A test sets the clock, builds locks, routine and host on that same clock, calls run() and
 * compares the record. Moving the clock is what releases locks, so it has to be advanced before
 * the run that should see them free. The picture test needs neither clock nor host.
 */
#include "app/settings/generalstate.h"
#include "app/settings/periodicroutine.h"

#include <QPointer>
#include <QtTest>

#include <map>

namespace {

// A clock the test moves by hand; single shots fire when their time is passed.
class FakeClock : public RoutineClock
{
public:
    // Starts as an invalid time, so each test sets it before anything asks for now() or starts a
    // shot.
    QDateTime current;

    QDateTime now() const override { return current; }
    // Files the function under its due time instead of starting a timer. Nothing runs until
    // advanceTo() passes that time.
    void singleShot(int ms, QObject *context, std::function<void()> f) override
    {
        shots.emplace(current.addMSecs(ms), Shot{QPointer<QObject>(context), std::move(f)});
    }
    // Fires the due shots in order of time and then stands at t. A shot due exactly at t fires
    // too.
    void advanceTo(const QDateTime &t)
    {
        // Looks at the first entry anew on each pass, because a fired function may add a shot that
        // is itself due before t.
        while (!shots.empty() && shots.begin()->first <= t) {
            // The shot leaves the map before it is called, so it cannot fire twice and the
            // function may change the map.
            auto node = shots.extract(shots.begin());
            // While a shot runs, now() shows its own due time and not the target. A shot started
            // from inside it is therefore counted from the right moment.
            current = node.key();
            // The QPointer becomes null when the context object is destroyed, and the shot is then
            // dropped, as QTimer::singleShot does with a context.
            if (node.mapped().context)
                node.mapped().f();
        }
        current = t;
    }

private:
    struct Shot
    {
        QPointer<QObject> context;
        std::function<void()> f;
    };
    // Sorted by due time, so begin() is the next shot. A multimap, because two locks taken at the
    // same moment with equal hold times share a key.
    std::multimap<QDateTime, Shot> shots;
};

// The preset answers allow each timed action: mode 2, hotspot state 4 and monitoring on.
// conditionsOff() changes one of them at a time to make an action drop out.
class RecordingHost : public RoutineHost
{
public:
    // Keeps a reference, so the clock must outlive the host; the tests declare the clock first.
    explicit RecordingHost(const FakeClock &clock)
        : clock(clock)
    {
    }

    int mode = 2;
    QTime daily = QTime(15, 0);
    int wifi = 4;
    bool monitoring = true;
    QStringList calls;                 // of the last run, in order
    QMap<QString, QList<QDateTime>> at; // every call of every run

    int roostMode() const override { return mode; }
    QTime roostTime() const override { return daily; }
    int wifiState() const override { return wifi; }
    bool monitoringIsRunning() const override { return monitoring; }

    // The prefix keeps log lines apart from actions, so both can stand in one list and their order
    // be compared.
    void writeLog(const QString &text) override { record(QStringLiteral("log:") + text); }
    void roostStatusTimeout() override { record(QStringLiteral("roostStatusTimeout")); }
    void resetModemSlot2() override { record(QStringLiteral("resetModemSlot2")); }
    void backup() override { record(QStringLiteral("backup")); }
    void setRecordingTimeLabel() override { record(QStringLiteral("setRecordingTimeLabel")); }
    void statusSMS() override { record(QStringLiteral("statusSMS")); }
    void statusMail() override { record(QStringLiteral("statusMail")); }
    void restartHotSpot() override { record(QStringLiteral("restartHotSpot")); }
    void restartFileWatcher() override { record(QStringLiteral("restartFileWatcher")); }
    void recConfigFileBackup() override { record(QStringLiteral("recConfigFileBackup")); }

private:
    // One call goes into two records: the sequence across all kinds, and the times for each kind.
    void record(const QString &call)
    {
        calls << call;
        at[call] << clock.now();
    }
    const FakeClock &clock;
};

// A fixed day, so that results do not depend on the date of the test run.
const QDate day1(2026, 6, 1);

} // namespace

class TestRoutine : public QObject
{
    Q_OBJECT

private slots:
    void orderOfSteps_data();
    void orderOfSteps();
    void twoDays();
    void conditionsOff_data();
    void conditionsOff();
    void lockTakenElsewhereSkipsTheAction();
    void locksReleaseAfterTheirTime_data();
    void locksReleaseAfterTheirTime();
    void statusCorner_data();
    void statusCorner();
};

void TestRoutine::orderOfSteps_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QStringList>("expected");
    // No timed action falls on 09:30, so this row shows the five steps that the other rows contain
    // as well.
    QTest::newRow("quiet minute") << QTime(9, 30)
                                  << QStringList{"backup", "log:Update Recording time Label", "statusSMS", "statusMail",
                                                 "recConfigFileBackup"};
    // The test sets the portal time to 01:15, the minute of the modem reset, so both fall into one
    // run. The portal comes first, and both come before the backup.
    QTest::newRow("portal at modem reset") << QTime(1, 15)
                                           << QStringList{"log:Daily Roost Status", "roostStatusTimeout",
                                                          "log:Reset Modem in Night", "resetModemSlot2", "backup",
                                                          "log:Update Recording time Label", "statusSMS", "statusMail",
                                                          "recConfigFileBackup"};
    QTest::newRow("label") << QTime(0, 1)
                           << QStringList{"backup", "log:Update Recording time Label", "setRecordingTimeLabel",
                                          "statusSMS", "statusMail", "recConfigFileBackup"};
    QTest::newRow("hotspot") << QTime(1, 5)
                             << QStringList{"backup", "log:Update Recording time Label", "statusSMS", "statusMail",
                                            "log:Restart Hotspot", "restartHotSpot", "recConfigFileBackup"};
    // As with the hotspot, the log line comes right before its action, after the status mail and
    // before the configuration backup.
    QTest::newRow("file watcher") << QTime(11, 15)
                                  << QStringList{"backup", "log:Update Recording time Label", "statusSMS", "statusMail",
                                                 "log:Restart File Watcher", "restartFileWatcher",
                                                 "recConfigFileBackup"};
}

void TestRoutine::orderOfSteps()
{
    QFETCH(QTime, time);
    QFETCH(QStringList, expected);
    FakeClock clock;
    clock.current = QDateTime(day1, time);
    RepeatLocks locks(clock);
    PeriodicRoutine routine(clock, locks);
    RecordingHost host(clock);
    host.daily = QTime(1, 15);
    routine.run(host);
    // Compares the whole list, so an extra, missing or displaced call fails.
    QCOMPARE(host.calls, expected);
}

void TestRoutine::twoDays()
{
    FakeClock clock;
    clock.current = QDateTime(day1, QTime(0, 0));
    RepeatLocks locks(clock);
    PeriodicRoutine routine(clock, locks);
    RecordingHost host(clock);
    host.daily = QTime(15, 0);

    // Exclusive end, midnight after the second day. With a step of 16 s the loop makes 172800 / 16
    // = 10800 runs.
    const QDateTime end(day1.addDays(2), QTime(0, 0));
    int runs = 0;
    for (QDateTime t = clock.current; t < end; t = t.addMSecs(PeriodicRoutine::intervalMs)) {
        // The clock moves first, so locks that fall due between two runs are free again before the
        // next run.
        clock.advanceTo(t);
        routine.run(host);
        ++runs;
    }

    // Locked actions: once in their minute, on each of the two days, at the first run of the minute.
    const QList<QPair<QString, QTime>> daily = {{"roostStatusTimeout", QTime(15, 0)},
                                                {"restartHotSpot", QTime(1, 5)},
                                                {"restartFileWatcher", QTime(11, 15)}};
    for (const auto &action : daily) {
        const QList<QDateTime> times = host.at.value(action.first);
        // The portal shows why it is one call a day: the run at 15:00:00 takes the lock for 120 s,
        // those at 15:00:16, :32 and :48 find it held, and when it is released at 15:02:00 the
        // minute is over.
        QCOMPARE(times.size(), 2);
        for (int day = 0; day < 2; ++day) {
            QCOMPARE(times.at(day).date(), day1.addDays(day));
            QCOMPARE(times.at(day).time().hour(), action.second.hour());
            QCOMPARE(times.at(day).time().minute(), action.second.minute());
            // Runs are 16 s apart, so the first one inside a minute comes at second 0 to 15. For
            // the hotspot that is 01:05:04.
            QVERIFY(times.at(day).time().second() < 16);
        }
    }

    // Unlocked actions run on every pass through their minute (three or four runs of 16 s).
    for (const auto &action : QList<QPair<QString, QTime>>{{"resetModemSlot2", QTime(1, 15)},
                                                           {"setRecordingTimeLabel", QTime(0, 1)}}) {
        const QList<QDateTime> times = host.at.value(action.first);
        // From midnight in steps of 16 s, 01:15 is met at seconds 12, 28 and 44, which makes 6
        // calls in two days. 00:01 is met at seconds 4, 20, 36 and 52, which makes 8.
        QVERIFY(times.size() >= 6 && times.size() <= 8);
        for (const QDateTime &t : times) {
            QCOMPARE(t.time().hour(), action.second.hour());
            QCOMPARE(t.time().minute(), action.second.minute());
        }
    }

    // Actions that test their own time are asked on every run, and the label line is logged each time.
    for (const char *call : {"backup", "statusSMS", "statusMail", "recConfigFileBackup", "log:Update Recording time Label"})
        QCOMPARE(host.at.value(QString::fromLatin1(call)).size(), runs);
    // The lock of the second afternoon has long been released by midnight.
    QVERIFY(!locks.isSet(RepeatLock::dailyRoostLock));
}

void TestRoutine::conditionsOff_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("wifi");
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("absent");
    // Each row sets the clock to the minute in which the action would be due and spoils one
    // condition, so the time cannot be the reason for its absence.
    QTest::newRow("portal continuous") << 1 << 4 << true << QTime(15, 0) << "roostStatusTimeout";
    QTest::newRow("portal off") << 0 << 4 << true << QTime(15, 0) << "roostStatusTimeout";
    QTest::newRow("hotspot stopped") << 2 << 5 << true << QTime(1, 5) << "restartHotSpot";
    QTest::newRow("monitoring off") << 2 << 4 << false << QTime(11, 15) << "restartFileWatcher";
}

void TestRoutine::conditionsOff()
{
    QFETCH(int, mode);
    QFETCH(int, wifi);
    QFETCH(bool, monitoring);
    QFETCH(QTime, time);
    QFETCH(QString, absent);
    FakeClock clock;
    clock.current = QDateTime(day1, time);
    RepeatLocks locks(clock);
    PeriodicRoutine routine(clock, locks);
    RecordingHost host(clock);
    host.mode = mode;
    host.wifi = wifi;
    host.monitoring = monitoring;
    routine.run(host);
    QVERIFY(!host.calls.contains(absent));
    // The last step of a run still took place, so the action was skipped and the run was not cut
    // short.
    QVERIFY(host.calls.contains(QStringLiteral("recConfigFileBackup")));
}

void TestRoutine::lockTakenElsewhereSkipsTheAction()
{
    FakeClock clock;
    // A hold of 120 s from 14:59:30 ends at 15:01:30 and so covers the whole minute of the portal,
    // 15:00.
    clock.current = QDateTime(day1, QTime(14, 59, 30));
    RepeatLocks locks(clock);
    PeriodicRoutine routine(clock, locks);
    RecordingHost host(clock);
    // Another path (the portal's own daily step) took the lock half a minute earlier.
    QVERIFY(locks.tryTake(RepeatLock::dailyRoostLock));
    // A second take while the lock is held is refused; the routine meets the same refusal below.
    QVERIFY(!locks.tryTake(RepeatLock::dailyRoostLock));
    clock.advanceTo(QDateTime(day1, QTime(15, 0, 10)));
    routine.run(host);
    QVERIFY(!host.calls.contains(QStringLiteral("roostStatusTimeout")));
    // Released at 15:01:30, after the minute has gone: nothing more today.
    clock.advanceTo(QDateTime(day1, QTime(15, 1, 30)));
    QVERIFY(!locks.isSet(RepeatLock::dailyRoostLock));
    routine.run(host);
    // Looks at the record by kind, which covers both runs of this test.
    QVERIFY(!host.at.contains(QStringLiteral("roostStatusTimeout")));
}

void TestRoutine::locksReleaseAfterTheirTime_data()
{
    QTest::addColumn<int>("lock");
    QTest::addColumn<int>("holdMs");
    // 120000 ms is two minutes, longer than the minute in which an action is due, so later runs in
    // that minute stay locked out.
    QTest::newRow("sms") << int(RepeatLock::smsLock) << 120000;
    QTest::newRow("mail") << int(RepeatLock::mailLock) << 120000;
    QTest::newRow("daily portal") << int(RepeatLock::dailyRoostLock) << 120000;
    QTest::newRow("backup") << int(RepeatLock::backupLock) << 120000;
    QTest::newRow("configuration backup") << int(RepeatLock::recConfigFileBackupLock) << 120000;
    QTest::newRow("recorder error") << int(RepeatLock::recorderErrorLock) << 120000;
    QTest::newRow("file watcher") << int(RepeatLock::restartFileWatcherLock) << 120000;
    QTest::newRow("hotspot") << int(RepeatLock::restartHotSpotLock) << 120000;
    // 65 s, shorter than the other holds but still more than a full minute.
    QTest::newRow("microphone test") << int(RepeatLock::microphoneTestLock) << 65000;
    // Zero is this table's mark for a lock without a timer, not a hold time; the test takes a
    // branch of its own for it.
    QTest::newRow("messages: never by itself") << int(RepeatLock::messagesLock) << 0;
}

void TestRoutine::locksReleaseAfterTheirTime()
{
    QFETCH(int, lock);
    QFETCH(int, holdMs);
    const auto which = RepeatLock(lock);
    FakeClock clock;
    const QDateTime start(day1, QTime(1, 5));
    clock.current = start;
    RepeatLocks locks(clock);
    QSignalSpy released(&locks, &RepeatLocks::released);

    locks.set(which);
    QVERIFY(locks.isSet(which));
    if (holdMs == 0) {
        // A whole day passes without a release; an explicit release() is what frees this lock.
        clock.advanceTo(start.addDays(1));
        QVERIFY(locks.isSet(which));
        locks.release(which);
        QVERIFY(!locks.isSet(which));
        return;
    }
    // Tests both sides of the limit. With 120000 ms from 01:05 the lock is still held at
    // 01:06:59.999 and free at 01:07:00.000.
    clock.advanceTo(start.addMSecs(holdMs - 1));
    QVERIFY(locks.isSet(which));
    QCOMPARE(released.count(), 0);
    clock.advanceTo(start.addMSecs(holdMs));
    QVERIFY(!locks.isSet(which));
    QCOMPARE(released.count(), 1);
    // The signal names the lock, so a listener can tell which one has come free.
    QCOMPARE(released.first().first().value<RepeatLock>(), which);
}

void TestRoutine::statusCorner_data()
{
    QTest::addColumn<QVector<int>>("states"); // disk, recTime, files, micTest, cellular, calib, battery, monitoring, usg
    QTest::addColumn<QString>("picture");
    // As the rows use them, 0 is ok, 1 a warning, 2 an error and 3 inactive.
    QTest::newRow("all inactive") << QVector<int>{3, 3, 3, 3, 3, 3, 3, 3, 3} << "blank";
    // Disk alone being ok leaves the corner blank, whereas monitoring or cellular alone, in the
    // next two rows, turns it green.
    QTest::newRow("only disk ok") << QVector<int>{0, 3, 3, 3, 3, 3, 3, 3, 3} << "blank";
    QTest::newRow("only monitoring ok") << QVector<int>{3, 3, 3, 3, 3, 3, 3, 0, 3} << "green";
    QTest::newRow("only cellular ok") << QVector<int>{3, 3, 3, 3, 0, 3, 3, 3, 3} << "green";
    // The worst state decides: one error outweighs a warning and seven panels that are ok.
    QTest::newRow("error and warning") << QVector<int>{0, 1, 0, 0, 2, 0, 0, 0, 0} << "red";
    QTest::newRow("two warnings") << QVector<int>{0, 1, 0, 0, 0, 0, 0, 0, 1} << "orange";
    QTest::newRow("error while inactive") << QVector<int>{3, 3, 3, 3, 3, 3, 2, 3, 3} << "red";
    // Inactive has the highest number but does not rank as worst, so a plain maximum over the
    // states would give a wrong picture.
    QTest::newRow("grey never worse than green") << QVector<int>{0, 3, 3, 0, 3, 3, 3, 0, 0} << "green";
}

void TestRoutine::statusCorner()
{
    QFETCH(QVector<int>, states);
    QFETCH(QString, picture);
    PanelStates s;
    // The positions follow the order given at the column in statusCorner_data(); a new panel has
    // to be added in both places.
    s.disk = states[0];
    s.recordingTime = states[1];
    s.files = states[2];
    s.micTest = states[3];
    s.cellular = states[4];
    s.calibration = states[5];
    s.battery = states[6];
    s.monitoring = states[7];
    s.usg = states[8];
    QCOMPARE(generalStatePicture(s), QStringLiteral(":/images/StatusCorner_%1.png").arg(picture));
}

QTEST_GUILESS_MAIN(TestRoutine)
#include "test_routine.moc"
