/*
 * Runs the recorder checks on tables of device states, calibration levels, log events and clock
 * times, and compares the texts, flags and numbers they return. Qt Test calls each function ending
 * in _data first and then its partner once per row, so a row's values reach the partner through
 * QFETCH by column name. The start check and the start button share one calibrated input, which a
 * row then spoils in a single respect. The slots share no state, so they can run alone or in
 * another order. Only the channel log test touches the disk, in a temporary folder.
 */
#include "monitoring/recorderchecks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace recorderchecks;

namespace {

// All four channels calibrated, then the listed changes.
StartCheckInput calibratedInput(int usgState)
{
    StartCheckInput in;
    // The state is passed in because it decides how many of the four channels count; the levels
    // below keep clear of -100 and -1, the values the rows use for an uncalibrated channel.
    in.usgState = usgState;
    in.testsigLevel = {{-20.0, -20.0, -20.0, -20.0}};
    in.referenceSignalLevel = {{94.0, 94.0, 94.0, 94.0}};
    return in;
}

} // namespace

class TestRecorderChecks : public QObject
{
    Q_OBJECT

private slots:
    // A _data slot must keep its partner's exact name plus the suffix, or Qt Test runs the partner
    // without rows and QFETCH finds no data.
    void startCheck_data();
    void startCheck();
    void startAllowedWithoutMicrophones();
    void startButton_data();
    void startButton();
    void usgLabel_data();
    void usgLabel();
    void channelLog();
    void startStop_data();
    void startStop();
    void testSignal_data();
    void testSignal();
    void conditionSave_data();
    void conditionSave();
    void startTime();
    void remoteRequest_data();
    void remoteRequest();
};

void TestRecorderChecks::startCheck_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<int>("channel"); // 0: none changed
    QTest::addColumn<double>("testsig");
    QTest::addColumn<double>("reference");
    QTest::addColumn<bool>("initialising");
    QTest::addColumn<QString>("reason");
    // Device and calibration are both good in this row, so the initialising flag alone has to
    // produce the reason.
    QTest::newRow("first 12 s") << 1 << 0 << 0.0 << 0.0 << true << "UltraSoundGates are initializing";
    QTest::newRow("no device") << 0 << 0 << 0.0 << 0.0 << false << "No Avisoft UltraSoundGate connected";
    QTest::newRow("mixed devices") << -1 << 0 << 0.0 << 0.0 << false
                                   << "Different Avisoft UltraSoundGates connected";
    QTest::newRow("unusable devices") << -2 << 0 << 0.0 << 0.0 << false << unusableUsgReason;
    // One bad level is enough: this row spoils only the test signal level and the next one only
    // the reference.
    QTest::newRow("one device, ch1 test -100") << 1 << 1 << -100.0 << 94.0 << false << "Invalid Calibration";
    QTest::newRow("one device, ch1 reference -1")
        << 1 << 1 << -20.0 << -1.0 << false << "Invalid Calibration";
    // With one device only channel 1 counts, so channel 2 may hold both markers and monitoring may
    // still start.
    QTest::newRow("one device, ch2 uncalibrated") << 1 << 2 << -100.0 << -1.0 << false << "OK";
    QTest::newRow("bird one device") << 201 << 2 << -100.0 << -1.0 << false << "OK";
    // State 100 stands for one device with four channels, not for a hundred devices, so channel 4
    // is checked.
    QTest::newRow("four-channel, ch4 uncalibrated")
        << 100 << 4 << -100.0 << 94.0 << false << "Invalid Calibration";
    // The channel count stops at four: state 5 still checks channel 4 and must not reach past the
    // four array entries.
    QTest::newRow("five devices count four channels")
        << 5 << 4 << -20.0 << -1.0 << false << "Invalid Calibration";
    // NaN equals neither -100 nor -1, so it does not count as uncalibrated.
    QTest::newRow("not a number passes") << 1 << 1 << qQNaN() << qQNaN() << false << "OK";
    QTest::newRow("three devices, ch3 uncalibrated")
        << 3 << 3 << -100.0 << 94.0 << false << "Invalid Calibration";
}

void TestRecorderChecks::startCheck()
{
    QFETCH(int, usgState);
    QFETCH(int, channel);
    QFETCH(double, testsig);
    QFETCH(double, reference);
    QFETCH(bool, initialising);
    QFETCH(QString, reason);
    StartCheckInput in = calibratedInput(usgState);
    in.usgInitialising = initialising;
    // Channel 0 leaves the input calibrated, and the 0.0 levels in such rows are not used.
    // Channels count from 1 and the arrays from 0, so channel 4 changes index 3.
    if (channel > 0) {
        in.testsigLevel[static_cast<size_t>(channel - 1)] = testsig;
        in.referenceSignalLevel[static_cast<size_t>(channel - 1)] = reference;
    }
    QCOMPARE(checkMonitoringStart(in), reason);
}

// The second argument lifts just one obstacle, the missing device. An invalid calibration still
// blocks the start with it set, and "OK" needs no help from it.
void TestRecorderChecks::startAllowedWithoutMicrophones()
{
    QVERIFY(startAllowed(QStringLiteral("OK"), false));
    QVERIFY(startAllowed(noUsgReason, true));
    QVERIFY(!startAllowed(noUsgReason, false));
    QVERIFY(!startAllowed(QStringLiteral("Invalid Calibration"), true));
}

void TestRecorderChecks::startButton_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("reinitialising");
    QTest::addColumn<bool>("rPlusWithoutChecks");
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("panel");
    QTest::newRow("running") << 1 << true << false << false << true << true << "Stop Monitoring"
                             << "Monitoring is running" << 0;
    // The device state is 0 here, yet the button still offers to stop; only the label tells that
    // no microphones are in use.
    QTest::newRow("running without microphones")
        << 0 << true << false << true << true << true << "Stop Monitoring"
        << "Monitoring is running without microphones" << 0;
    // Reinitialising wins over running: the button is disabled, although monitoring could
    // otherwise be stopped.
    QTest::newRow("reinitialising beats running")
        << 1 << true << true << false << true << false << "Please wait...Reinitializing UltraSoundGate(s)"
        << "Reinitializing UltraSoundGate(s)..." << 3;
    QTest::newRow("ready") << 2 << false << false << false << true << true << "Start Monitoring"
                           << "Monitoring is not running" << 1;
    // The same state 0 as in the next row, but with the checks off it gives an enabled button and
    // its own tool tip.
    QTest::newRow("R+ without microphones")
        << 0 << false << false << true << true << true << "Start Monitoring without Microphones"
        << "Monitoring is not running" << 1;
    QTest::newRow("no device") << 0 << false << false << false << true << false
                               << "Monitoring cannot be started - No Avisoft UltraSoundGate connected"
                               << "Please connect UltraSoundGate" << 2;
    QTest::newRow("mixed") << -1 << false << false << false << true << false
                           << "Monitoring cannot be started - Different Avisoft UltraSoundGates connected"
                           << "Please check UltraSoundGates" << 2;
    // With change false the remaining columns are fillers that startButton() does not compare.
    QTest::newRow("five devices unchanged") << 5 << false << false << false << false << false << ""
                                            << "" << 3;
}

void TestRecorderChecks::startButton()
{
    QFETCH(int, usgState);
    QFETCH(bool, running);
    QFETCH(bool, reinitialising);
    QFETCH(bool, rPlusWithoutChecks);
    QFETCH(bool, change);
    QFETCH(bool, enabled);
    QFETCH(QString, toolTip);
    QFETCH(QString, label);
    QFETCH(int, panel);
    StartButtonInput in;
    // The calibration is good in each row, so a disabled button comes from the device state or
    // from reinitialising.
    in.check = calibratedInput(usgState);
    in.monitoringIsRunning = running;
    in.usgReinitialising = reinitialising;
    // One column sets both flags, so the rows cover them on together or off together, not one
    // without the other.
    in.disableMonitoringChecks = rPlusWithoutChecks;
    in.editionRPlus = rPlusWithoutChecks;
    const StartButtonState s = startButtonState(in);
    QCOMPARE(s.change, change);
    // Without a change the other fields carry no promise, so the test ends before reading them.
    if (!change)
        return;
    QCOMPARE(s.enabled, enabled);
    QCOMPARE(s.toolTip, toolTip);
    QCOMPARE(s.label, label);
    QCOMPARE(s.panelState, panel);
}

void TestRecorderChecks::usgLabel_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("checksDisabled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pixmap");
    QTest::addColumn<int>("panel");
    QTest::newRow("none") << 0 << false << "No UltraSoundGate\nconnected"
                          << ":/images/USG_notConnected_red.png" << 2;
    // With the checks off a missing device is no error: the text stays, but the picture turns from
    // red to gray and the panel state from 2 to 3.
    QTest::newRow("none, checks off") << 0 << true << "No UltraSoundGate\nconnected"
                                      << ":/images/USG_notConnected_gray.png" << 3;
    // The text takes its count from the state: 203 gives 3 devices. State 210 in the next row does
    // not mean ten devices but a single four-channel one.
    QTest::newRow("bird three") << 203 << false << "3 UltraSoundGates 116Hnbm\nconnected"
                                << ":/images/USG_green.png" << 0;
    QTest::newRow("four-channel") << 210 << false << "UltraSoundGate 416Hnbm\nconnected"
                                  << ":/images/USG_green.png" << 0;
    QTest::newRow("mixed") << -1 << false << "Error - Different\nUltraSoundGates connected"
                           << ":/images/USG_red.png" << 2;
}

void TestRecorderChecks::usgLabel()
{
    QFETCH(int, usgState);
    QFETCH(bool, checksDisabled);
    QFETCH(QString, text);
    QFETCH(QString, pixmap);
    QFETCH(int, panel);
    const UsgLabelState s = usgConnectionLabel(usgState, checksDisabled);
    QVERIFY(s.change);
    QCOMPARE(s.text, text);
    QCOMPARE(s.pixmap, pixmap);
    QCOMPARE(s.panelState, panel);
    // Only the start of the style sheet is compared, so the colours can change without breaking
    // the test.
    QVERIFY(s.styleSheet.startsWith(QLatin1String("QLabel { color")));
}

void TestRecorderChecks::channelLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ch1.LOG"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The lines mix both decimal marks for milliseconds, a blank line, a line with a fourth column
    // and an event that is neither start nor stop.
    f.write("2026-05-01\t10:00:00\tMonitoring_started\n" // first line is skipped
            "\n"
            "2026-05-01\t10:00:01\tMonitoring_started\n"
            "2026-05-01\t10:00:02,250\tMonitoring_stopped\n"
            "2026-05-01\t10:00:03.500\tMonitoring_started\n"
            "2026-05-01\t10:00:04\tMonitoring_started\textra\n"
            "2026-05-01\t10:00:05\tTrigger\n");
    // Closing flushes the text to disk; the reader opens the file by its path and could otherwise
    // find it empty.
    f.close();
    bool opened = false;
    const QList<LogEvent> events = readChannelLog(path, &opened);
    QVERIFY(opened);
    QCOMPARE(events.size(), 4);
    // Index 1 is the 10:00:02,250 line, so neither the first line nor the blank one has left an
    // entry in the list. The comma is read as 250 ms.
    QCOMPARE(events.at(1).time, QDateTime(QDate(2026, 5, 1), QTime(10, 0, 2, 250)));
    // The later start at 10:00:04 has an extra column and does not count, so the last start is
    // 10:00:03.500.
    QCOMPARE(lastMonitoringStart(events), QDateTime(QDate(2026, 5, 1), QTime(10, 0, 3, 500)));
    // The flag is still true from the first call, so the reader has to set it to false itself when
    // the file is missing.
    readChannelLog(dir.filePath(QStringLiteral("missing.LOG")), &opened);
    QVERIFY(!opened);
}

void TestRecorderChecks::startStop_data()
{
    QTest::addColumn<QStringList>("stamps");
    QTest::addColumn<bool>("error");
    // Four starts and stops in less than 10 s are an error: 12:00:00 to 12:00:09 is 9 s and
    // counts, while exactly 10 s in the next row does not.
    QTest::newRow("four within 9 s") << QStringList{"12:00:00", "12:00:03", "12:00:06", "12:00:09"} << true;
    QTest::newRow("four within 10 s") << QStringList{"12:00:00", "12:00:03", "12:00:06", "12:00:10"} << false;
    QTest::newRow("three only") << QStringList{"12:00:00", "12:00:01", "12:00:02"} << false;
    // The outer stamps are 9 s apart as in the first row, but one unreadable time among the four
    // prevents the error.
    QTest::newRow("unreadable stamp") << QStringList{"12:00:00", "12:0x:03", "12:00:06", "12:00:09"} << false;
    // The last four stamps run from 12:00:00 to 12:00:20, which is 20 s and too long.
    QTest::newRow("older lines do not count")
        << QStringList{"11:00:00", "12:00:00", "12:00:03", "12:00:06", "12:00:20"} << false;
}

void TestRecorderChecks::startStop()
{
    QFETCH(QStringList, stamps);
    QFETCH(bool, error);
    QList<LogEvent> events;
    for (int i = 0; i < stamps.size(); ++i) {
        const QDateTime t = QDateTime::fromString(QStringLiteral("2026-05-01 ") + stamps.at(i),
                                                  QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // Even entries are starts and odd ones stops. Each is followed by a "Trigger" at the same
        // time, which must not be counted: otherwise "three only" would have six events within 2
        // s.
        events.append(
            LogEvent{t, i % 2 ? QStringLiteral("Monitoring_stopped") : QStringLiteral("Monitoring_started")});
        events.append(LogEvent{t, QStringLiteral("Trigger")});
    }
    QCOMPARE(startStopErrorDetected(events), error);
}

void TestRecorderChecks::testSignal_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("secondValue");
    QTest::addColumn<bool>("error");
    // An error needs three things together: tests about a day apart, equal values and no
    // recordings in between. The rows below each break one of them or probe the edge.
    QTest::newRow("a day apart, no recordings") << 86400 << "0 / 0"
                                                << "-52.3" << true;
    QTest::newRow("84000 s apart") << 84000 << "0 / 0"
                                   << "-52.3" << false;
    QTest::newRow("one recording") << 86400 << "0 / 1"
                                   << "-52.3" << false;
    QTest::newRow("levels differ") << 86400 << "0"
                                   << "-52.4" << false;
    // The sum is 86999 s, the last distance that still counts; the next row's 87000 s is too far.
    QTest::newRow("upper edge") << 85801 + 1198 << "0 / 0 / 0 / 0"
                                << "-52.3" << true;
    QTest::newRow("past upper edge") << 85801 + 1199 << "0"
                                     << "-52.3" << false;
}

void TestRecorderChecks::testSignal()
{
    QFETCH(int, seconds);
    QFETCH(QString, files);
    QFETCH(QString, secondValue);
    QFETCH(bool, error);
    const QDateTime second(QDate(2026, 5, 1), QTime(12, 0, 30));
    TestSignalInput in;
    in.micTestEnabled = true;
    in.lastValue = QStringLiteral("-52.3");
    in.secondLastValue = secondValue;
    in.secondLastDate = second.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    in.lastDate = second.addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    in.filesLast24h = files;
    QCOMPARE(testSignalErrorDetected(in), error);
    // The same input with the microphone test off must give no error, even in the rows that have
    // just given one.
    in.micTestEnabled = false;
    QVERIFY(!testSignalErrorDetected(in));
}

void TestRecorderChecks::conditionSave_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<qint64>("ms");
    // The save is due 10 s after a full ten minutes: 12:39:59 plus 11 s is 12:40:10.
    QTest::newRow("x9:59") << QTime(12, 39, 59) << qint64(11000);
    QTest::newRow("x0:00") << QTime(12, 40, 0) << qint64(610000);
    // At 12:40:05 the coming 12:40:10 is passed over, and 605 s lead to 12:50:10. The last row
    // shows that milliseconds count: 12:34:56.789 plus 313.211 s is exactly 12:40:10.
    QTest::newRow("x0:05 skips a slot") << QTime(12, 40, 5) << qint64(605000);
    QTest::newRow("34:56.789") << QTime(12, 34, 56, 789) << qint64(313211);
}

void TestRecorderChecks::conditionSave()
{
    QFETCH(QTime, now);
    QFETCH(qint64, ms);
    QCOMPARE(conditionSaveIntervalMs(QDateTime(QDate(2026, 5, 1), now)), ms);
}

void TestRecorderChecks::startTime()
{
    const QDateTime now(QDate(2026, 5, 1), QTime(0, 0, 3, 900));
    // The start time lies 5 s back with the milliseconds cut off: 00:00:03.900 becomes
    // 23:59:58.900 on the day before and then 23:59:58.
    QCOMPARE(monitoringStartTime(now), QDateTime(QDate(2026, 4, 30), QTime(23, 59, 58)));
}

void TestRecorderChecks::remoteRequest_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("problem");
    QTest::newRow("ungated ignores values") << 0 << QList<int>{99, 99, 99, 99, 99, 99, 99, 99} << "";
    // Kind 1 looks only at the first four values, so the 99s of the second period do no harm. An
    // empty text means that there is no problem.
    QTest::newRow("one period fine") << 1 << QList<int>{21, 0, 5, 30, 99, 99, 99, 99} << "";
    QTest::newRow("start hour 25") << 1 << QList<int>{25, 0, 6, 0, 0, 0, 0, 0}
                                   << "ERROR - Invalid period1 Argument";
    QTest::newRow("negative minute") << 2 << QList<int>{21, -1, 6, 0, 1, 0, 2, 0}
                                     << "ERROR - Invalid period1 Argument";
    QTest::newRow("second period minute 60")
        << 2 << QList<int>{21, 0, 6, 0, 1, 0, 2, 60} << "ERROR - Invalid period2 Argument";
    // For kind 3 the values are not clock times: 800 and -30 would fail as minutes but are
    // accepted here.
    QTest::newRow("relative") << 3 << QList<int>{0, 800, 0, -30, 0, 0, 0, 0} << "";
}

void TestRecorderChecks::remoteRequest()
{
    QFETCH(int, kind);
    QFETCH(QList<int>, values);
    QFETCH(QString, problem);
    const RemotePeriods p{values[0], values[1], values[2], values[3],
                          values[4], values[5], values[6], values[7]};
    // The cast ties the numbers in the rows to the order of the enum, so reordering RemoteRequest
    // would make the rows test other kinds.
    QCOMPARE(remoteRequestProblem(static_cast<RemoteRequest>(kind), p), problem);
}

QTEST_GUILESS_MAIN(TestRecorderChecks)
#include "test_recorder_checks.moc"
