// The JSON state messages: the writer's form and each message's rules.
#include "remote/statemessages.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace statemessages;

namespace {

// Text that is not valid JSON gives a warning and an empty object. Reading a missing key as a
// string then gives an empty one, so a check for an empty string passes on a missing key too; the
// checks for filled values catch that case.
QJsonObject parse(const QString &text)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &e);
    if (e.error != QJsonParseError::NoError)
        qWarning() << e.errorString() << text;
    return d.object();
}

// A state in which no channel fails the calibration check. Tests change only the fields they are
// about, and the rest keep these values or the defaults of the struct.
RecordingState calibratedState()
{
    RecordingState s;
    s.editionType = QStringLiteral("R+");
    s.testsigLevels = {{-20, -21, -22, -23}};
    s.referenceLevels = {{96, 96, 96, 96}};
    s.baseDirectory = QStringLiteral("C:/Vigil/");
    s.names = {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}};
    return s;
}

} // namespace

// Checks the functions that write station state as JSON text. writerForm and
// batteryWidensSinglePrecision look at the text itself, because parsing would hide its layout and
// digits; the other slots read it back through parse and compare single keys. Each test builds its
// own input, so the order of the slots does not matter.
class TestStateMessages : public QObject
{
    Q_OBJECT

private slots:
    void writerForm();
    void recordingState_data();
    void recordingState();
    void recorderFailureWhileRestartPending();
    void recordingPeriods();
    void calibrationHasEveryChannel();
    void fileNumbers_data();
    void fileNumbers();
    void micTestResults();
    void meteoroOfEditionR();
    void batteryWidensSinglePrecision();
    void backupAndConnectivity();
};

void TestStateMessages::writerForm()
{
    // Indented, keys sorted (digits before letters), integral doubles without a point,
    // non-finite numbers as null, a line break at the end.
    const QString text = meteoroJson(QStringLiteral("R+"), 1, 96.0, qInf(), QStringLiteral("61"));
    QCOMPARE(text,
             QStringLiteral(
                 "{\n    \"mode\": 1,\n    \"prec\": null,\n    \"temp\": 96,\n    \"wmo\": \"61\"\n}\n"));
    // Pins the deeper indentation of a nested object, and that counts passed as strings are
    // written as numbers.
    QVERIFY(fileNumbersJson(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("N/A"))
                .contains(QStringLiteral("\"ch1\": {\n        \"24h\": 1,\n        \"abs\": 1\n    },")));
}

// The rows fix which condition wins when several hold: a pending reinitialisation first, then
// device errors, then running, then calibration. The device count is empty in the rows with a
// device error and filled in the others.
void TestStateMessages::recordingState_data()
{
    QTest::addColumn<int>("usg");
    QTest::addColumn<bool>("reinit");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<bool>("checksOff");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("uncalibratedChannel"); // 0: none
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("usgs");
    // Monitoring counts as running here, yet the state is error: a pending reinitialisation
    // outranks it.
    QTest::newRow("reinitialising") << 1 << true << "R+" << false << true << 0 << "error"
                                    << "Reinitializing UltraSoundGate(s)"
                                    << "";
    QTest::newRow("mixed devices") << -1 << false << "R+" << false << false << 0 << "error"
                                   << "UltraSoundGate 416Hnbm and 116Hnbm connected"
                                   << "";
    QTest::newRow("unusable devices") << -2 << false << "R+" << false << false << 0 << "error"
                                      << "No UltraSoundGate usable by the recorder program connected"
                                      << "";
    QTest::newRow("none, checks on") << 0 << false << "R+" << false << false << 0 << "error"
                                     << "No UltraSoundGates connected"
                                     << "";
    // Edition R ignores the switch that turns the checks off; the next row shows the same switch
    // working for R+.
    QTest::newRow("none, edition R") << 0 << false << "R" << true << false << 0 << "error"
                                     << "No UltraSoundGates connected"
                                     << "";
    QTest::newRow("none, checks off, calibrated") << 0 << false << "R+" << true << false << 0 << "off"
                                                  << ""
                                                  << "0";
    // The device itself is usable, so the count is still reported beside the calibration error.
    QTest::newRow("two, channel 2 uncalibrated") << 2 << false << "R+" << false << false << 2 << "error"
                                                 << "Invalid Calibration"
                                                 << "2";
    // The same bad channel as above, but a running recorder reports on and no error.
    QTest::newRow("two, channel 2 uncalibrated, running") << 2 << false << "R+" << false << true << 2 << "on"
                                                          << ""
                                                          << "2";
    // Two devices use channels 1 and 2, so a bad channel 3 does not matter.
    QTest::newRow("two, channel 3 uncalibrated") << 2 << false << "R+" << false << false << 3 << "off"
                                                 << ""
                                                 << "2";
    // 201 stands for one device, so channel 1 is the one that must be calibrated.
    QTest::newRow("bird set of one, channel 1 uncalibrated")
        << 201 << false << "R+" << false << false << 1 << "error"
        << "Invalid Calibration"
        << "201";
    // 100 stands for a single device with four channels, so the check has to reach channel 4,
    // which a count of 1 would miss.
    QTest::newRow("four-channel, channel 4 uncalibrated")
        << 100 << false << "R+" << false << false << 4 << "error"
        << "Invalid Calibration"
        << "100";
}

void TestStateMessages::recordingState()
{
    QFETCH(int, usg);
    QFETCH(bool, reinit);
    QFETCH(QString, edition);
    QFETCH(bool, checksOff);
    QFETCH(bool, running);
    QFETCH(int, uncalibratedChannel);
    RecordingState s = calibratedState();
    s.usgState = usg;
    s.usgReinitialising = reinit;
    s.editionType = edition;
    s.disableMonitoringChecks = checksOff;
    s.monitoringRunning = running;
    // Rows count channels from 1 and the array from 0, so channel 2 changes testsigLevels[1]. A
    // level of -100 is what makes a channel count as uncalibrated.
    if (uncalibratedChannel)
        s.testsigLevels[static_cast<size_t>(uncalibratedChannel - 1)] = -100;
    const QJsonObject o = parse(recordingStateJson(s));
    // QTEST compares with the column of that name in the current row, so these three need no
    // QFETCH.
    QTEST(o.value(QStringLiteral("state")).toString(), "state");
    QTEST(o.value(QStringLiteral("error")).toString(), "error");
    QTEST(o.value(QStringLiteral("usgs")).toString(), "usgs");
    // Folder and names are expected in every row, also when the state is an error.
    QCOMPARE(o.value(QStringLiteral("dir")).toString(), QStringLiteral("C:/Vigil/"));
    QCOMPARE(o.value(QStringLiteral("name4")).toString(), QStringLiteral("d"));
}

// A recorder that keeps ending: the pending restart names why, and a running one shows nothing.
void TestStateMessages::recorderFailureWhileRestartPending()
{
    RecordingState s = calibratedState();
    s.usgState = 1;
    s.recorderFailure = QStringLiteral("RECORDER keeps ending (exit code 2)");
    // With the failure text set, the error is that text and not the general one about
    // reinitialising.
    s.usgReinitialising = true;
    QJsonObject o = parse(recordingStateJson(s));
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QCOMPARE(o.value(QStringLiteral("error")).toString(), s.recorderFailure);
    // The failure text stays set on purpose: once nothing is pending and monitoring runs, it must
    // not show.
    s.usgReinitialising = false;
    s.monitoringRunning = true;
    o = parse(recordingStateJson(s));
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("on"));
    QCOMPARE(o.value(QStringLiteral("error")).toString(), QString());
}

void TestStateMessages::recordingPeriods()
{
    RecordingState s = calibratedState();
    s.usgState = 1;
    s.period1On = true;
    s.start1 = QTime(21, 5);
    s.stop1 = QTime(6, 30);
    // Period 2 gets times but is never switched on, so abs2 has to stay empty.
    s.start2 = QTime(1, 0);
    s.stop2 = QTime(2, 0);
    s.relativeStart = -30;
    s.relativeStop = 15;
    QJsonObject o = parse(recordingStateJson(s));
    QCOMPARE(o.value(QStringLiteral("abs1")).toString(), QStringLiteral("21:05-06:30"));
    QCOMPARE(o.value(QStringLiteral("abs2")).toString(), QString());
    QCOMPARE(o.value(QStringLiteral("rel")).toString(), QString());
    // Mode 1 selects the relative period. The first period is still switched on, yet abs1 is now
    // empty and rel shows -30/15.
    s.periodMode = 1;
    o = parse(recordingStateJson(s));
    QCOMPARE(o.value(QStringLiteral("abs1")).toString(), QString());
    QCOMPARE(o.value(QStringLiteral("rel")).toString(), QStringLiteral("-30/15"));
}

void TestStateMessages::calibrationHasEveryChannel()
{
    ChannelCalibrations c;
    // Levels and cable lengths differ from channel to channel, so mixed-up channels are noticed.
    // Channel 4, for example, gets -13.5, 93, 33 and 15.
    for (int i = 0; i < 4; ++i) {
        c[size_t(i)].integratedRef = i % 2;
        c[size_t(i)].testsigLevel = -10.5 - i;
        c[size_t(i)].referenceSignalLevel = 90 + i;
        c[size_t(i)].triggerLevelThreshold = 30 + i;
        c[size_t(i)].cableLength = 5 * i;
        c[size_t(i)].cableType = i == 3;
    }
    const QJsonObject o = parse(calibrationJson(c));
    QCOMPARE(o.keys(), QStringList({"ch1", "ch2", "ch3", "ch4"}));
    for (int i = 0; i < 4; ++i) {
        const QJsonObject ch = o.value(QStringLiteral("ch%1").arg(i + 1)).toObject();
        // An exact count, so a key added to the message must be added to this test as well.
        QCOMPARE(ch.keys().size(), 6);
        // Cable length, cable type and integratedRef are written as JSON strings, the three levels
        // as numbers. toString on a number would give an empty string and fail here.
        QCOMPARE(ch.value(QStringLiteral("cableLength")).toString(), QString::number(5 * i));
        QCOMPARE(ch.value(QStringLiteral("cableType")).toString(), QString::number(i == 3));
        QCOMPARE(ch.value(QStringLiteral("integratedRef")).toString(), QString::number(i % 2));
        QCOMPARE(ch.value(QStringLiteral("referenceFs")).toDouble(), -10.5 - i);
        QCOMPARE(ch.value(QStringLiteral("referenceSpl")).toDouble(), 90.0 + i);
        QCOMPARE(ch.value(QStringLiteral("triggerLevel")).toDouble(), 30.0 + i);
    }
}

// Counts come as text separated by slashes, one per channel. A channel without an entry is written
// as -1, which sets it apart from a channel with 0 files.
void TestStateMessages::fileNumbers_data()
{
    QTest::addColumn<QString>("sinceStart");
    QTest::addColumn<QString>("last24h");
    QTest::addColumn<QList<int>>("abs");
    QTest::addColumn<QList<int>>("day");
    QTest::addColumn<QString>("date");
    QTest::newRow("two channels") << "12 / 0"
                                  << "3 / 0" << QList<int>{12, 0, -1, -1} << QList<int>{3, 0, -1, -1}
                                  << "2026-01-01 22:00:00";
    // Without any count the date is dropped too, although the test passes one in for every row.
    QTest::newRow("no count") << ""
                              << "" << QList<int>{-1, -1, -1, -1} << QList<int>{-1, -1, -1, -1} << "";
    // An entry that is present but unreadable or blank counts as 0: "x / 4 /  / 2" gives 0, 4, 0,
    // 2. Channels past the end of the list stay -1.
    QTest::newRow("not a number") << "x / 4 /  / 2"
                                  << "1" << QList<int>{0, 4, 0, 2} << QList<int>{1, -1, -1, -1}
                                  << "2026-01-01 22:00:00";
}

void TestStateMessages::fileNumbers()
{
    QFETCH(QString, sinceStart);
    QFETCH(QString, last24h);
    QFETCH(QList<int>, abs);
    QFETCH(QList<int>, day);
    const QJsonObject o = parse(fileNumbersJson(sinceStart, last24h, QStringLiteral("2026-01-01 22:00:00")));
    for (int i = 0; i < 4; ++i) {
        const QJsonObject ch = o.value(QStringLiteral("ch%1").arg(i + 1)).toObject();
        QCOMPARE(ch.value(QStringLiteral("abs")).toInt(), abs.at(i));
        QCOMPARE(ch.value(QStringLiteral("24h")).toInt(), day.at(i));
    }
    QTEST(o.value(QStringLiteral("date")).toString(), "date");
}

void TestStateMessages::micTestResults()
{
    // The corrected levels are what rel is measured against: -12.5 - (-20.04) = 7.54, written as
    // 7.5.
    const std::array<double, 4> corrected{{-20.04, -30, -30, -30}};
    QJsonObject o = parse(
        micTestResultsJson(QStringLiteral("-12,5;-"), QStringLiteral("2026-03-01 12:00:00"), corrected));
    const QJsonObject ch1 = o.value(QStringLiteral("ch1")).toObject();
    // Channels are separated by semicolons, and the decimal comma of -12,5 is read as a point.
    QCOMPARE(ch1.value(QStringLiteral("abs")).toDouble(), -12.5);
    QCOMPARE(ch1.value(QStringLiteral("rel")).toDouble(), 7.5); // 7.54 rounded
    // Channel 2 holds only a dash and channels 3 and 4 have no entry; both cases give null.
    for (const char *ch : {"ch2", "ch3", "ch4"}) {
        // isNull is true for a JSON null but not for a missing key, so this also proves that the
        // key is written.
        QVERIFY(o.value(QLatin1String(ch)).toObject().value(QStringLiteral("abs")).isNull());
        QVERIFY(o.value(QLatin1String(ch)).toObject().value(QStringLiteral("rel")).isNull());
    }
    QCOMPARE(o.value(QStringLiteral("date")).toString(), QStringLiteral("2026-03-01 12:00:00"));
    // Half away from zero; an unreadable date is empty.
    o = parse(micTestResultsJson(QStringLiteral("-0.25"), QStringLiteral("Not available"), corrected));
    // -0.25 is exact in binary and so a real tie between -0.2 and -0.3.
    QCOMPARE(o.value(QStringLiteral("ch1")).toObject().value(QStringLiteral("abs")).toDouble(), -0.3);
    QCOMPARE(o.value(QStringLiteral("date")).toString(), QString());
    o = parse(micTestResultsJson(QString(), QString(), corrected));
    QVERIFY(o.value(QStringLiteral("ch1")).toObject().value(QStringLiteral("abs")).isNull());
}

void TestStateMessages::meteoroOfEditionR()
{
    // All four values passed in are usable, but edition R replaces them: mode -1, null for both
    // numbers and XX as the code.
    const QJsonObject o = parse(meteoroJson(QStringLiteral("R"), 2, 12.5, 0.1, QStringLiteral("61")));
    QCOMPARE(o.value(QStringLiteral("mode")).toInt(), -1);
    QVERIFY(o.value(QStringLiteral("prec")).isNull());
    QVERIFY(o.value(QStringLiteral("temp")).isNull());
    QCOMPARE(o.value(QStringLiteral("wmo")).toString(), QStringLiteral("XX"));
}

void TestStateMessages::batteryWidensSinglePrecision()
{
    // 13.21 has no exact float. Widened to double it becomes 13.210000038146973, and the writer
    // keeps those digits instead of rounding back. The NaN in front is written as null under mpt.
    const QString text = batteryJson(qQNaN(), 1, 2, 13.21f, 3, 4);
    QVERIFY(text.contains(QStringLiteral("\"v\": 13.210000038146973")));
    QVERIFY(text.contains(QStringLiteral("\"mpt\": null")));
}

void TestStateMessages::backupAndConnectivity()
{
    // The missing drive decides the state; the third argument is true in both calls, yet only the
    // second reports enabled.
    QJsonObject o = parse(backupJson(false, 0, true, QTime(3, 0), QDateTime()));
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QCOMPARE(o.value(QStringLiteral("error")).toString(), QStringLiteral("No Backup Drive D:/ inserted"));
    o = parse(backupJson(true, 10, true, QTime(3, 0), QDateTime(QDate(2026, 1, 2), QTime(3, 0, 5))));
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("enabled"));
    // The last backup is given to the second, the daily time only to the minute.
    QCOMPARE(o.value(QStringLiteral("lastdate")).toString(), QStringLiteral("2026-01-02 03:00:05"));
    QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("03:00"));

    // In the error state the signal is written as 0, although 20 is passed in, and the error text
    // goes through.
    o = parse(cellularStateJson(4, QStringLiteral("P"), QStringLiteral("LTE"), 20, QStringLiteral("No SIM")));
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QCOMPARE(o.value(QStringLiteral("signal")).toInt(), 0);
    QCOMPARE(o.value(QStringLiteral("error")).toString(), QStringLiteral("No SIM"));
    // Code 0 is no error, so the text x is dropped while the provider is shown.
    o = parse(cellularStateJson(0, QStringLiteral("P"), QStringLiteral("LTE"), 20, QStringLiteral("x")));
    QCOMPARE(o.value(QStringLiteral("provider")).toString(), QStringLiteral("P"));
    QCOMPARE(o.value(QStringLiteral("error")).toString(), QString());

    // Code 4 means on here, whereas it is an error for the cellular state. The text e is not
    // reported, and pw stays empty.
    o = parse(wifiStateJson(4, QStringLiteral("bats"), QStringLiteral("e"), QStringLiteral("3R")));
    QCOMPARE(o.value(QStringLiteral("pw")).toString(), QString());
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("on"));
    QCOMPARE(o.value(QStringLiteral("error")).toString(), QString());
    // With code 0 and no texts the message is built from the last argument, so 2R appears at its
    // end.
    o = parse(wifiStateJson(0, QString(), QString(), QStringLiteral("2R")));
    QCOMPARE(o.value(QStringLiteral("error")).toString(),
             QStringLiteral("WIFI-Hotspot Error: WIFI not available for Vigil 2R"));
}

QTEST_GUILESS_MAIN(TestStateMessages)
#include "test_statemessages.moc"
