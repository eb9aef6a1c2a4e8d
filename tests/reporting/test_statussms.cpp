// The status SMS text: every value's forms and both layouts, the CSV kept at fourteen fields.
#include "reporting/statussms.h"

#include <QtTest>

using statusmail::StationState;

namespace {

// Gives the layout tests one filled station. humanReadableText and csvText compare whole strings
// built from it, so a value changed here has to change in both. Fields not set here, such as
// period 2, keep the defaults of StationState.
StationState sample()
{
    StationState s;
    s.stationId = QStringLiteral("Wald-7");
    s.monitoringRunning = true;
    s.timesMode = 0;
    s.period1On = true;
    s.start0 = QTime(21, 30);
    s.stop0 = QTime(5, 45);
    // The decimal comma passes into the text as written, but still counts as a number for the
    // difference: -20,5 against -20 gives -0.5.
    s.reflevelLastValue = QStringLiteral("-20,5;-21");
    s.expectedLevels = {-20, -20, -20, -20};
    s.reflevelLastDate = QStringLiteral("2026-06-30 21:05:00");
    s.filesLastDate = QStringLiteral("2026-07-01 04:12:33");
    // The blanks around the slash are dropped in both layouts, giving 12/3.
    s.filesLast24h = QStringLiteral("12 / 3");
    s.filesSinceStart = QStringLiteral("120 / 98");
    // Free space is written with three decimals, so this becomes 12.346 and the 0 below becomes
    // 0.000, not N/A.
    s.freeC = 12.34567;
    s.freeD = 0;
    s.internetOnline = true;
    s.cellularStatus = QStringLiteral("Connected");
    s.cellularDataClass = QStringLiteral("4G");
    s.simLabel = QStringLiteral("Vespera Mobile\n(LTE)");
    s.signalStrength = 64;
    s.wifiState = 4;
    s.batteryVoltage = 12.844f;
    return s;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// _data, which supplies its rows. Renaming only one of the two breaks the pair.
class TestStatusSms : public QObject
{
    Q_OBJECT

private slots:
    void monitoring_data();
    void monitoring();
    void referenceLevels_data();
    void referenceLevels();
    void dates_data();
    void dates();
    void signalLevel_data();
    void signalLevel();
    void onlineAndHotspot();
    void humanReadableText();
    void csvText();
    void csvKeepsFourteenFieldsWithSemicolonInId();
    void missingValuesAreNA();
    void receivers_data();
    void receivers();
    void modemCondition_data();
    void modemCondition();
};

// The rows vary only the switches and the mode; the times and delays are fixed in monitoring().
void TestStatusSms::monitoring_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("p1");
    QTest::addColumn<bool>("p2");
    QTest::addColumn<QString>("expected");
    // Not running wins over both periods, which are on here.
    QTest::newRow("stopped whatever the periods") << false << 0 << true << true << "stopped";
    QTest::newRow("period 1") << true << 0 << true << false << "21:30-05:45";
    QTest::newRow("period 2") << true << 0 << false << true << "03:00-05:40";
    QTest::newRow("both") << true << 0 << true << true << "21:30-05:45 and 03:00-05:40";
    // Running with neither period on still counts as monitoring, so the text must differ from
    // "stopped".
    QTest::newRow("ungated") << true << 0 << false << false << "ungated";
    // Mode 1 ignores the period switches and gives sunset delay, then sunrise delay, in place of
    // clock times.
    QTest::newRow("relative") << true << 1 << true << true << "30/-15";
}

void TestStatusSms::monitoring()
{
    QFETCH(bool, running);
    QFETCH(int, mode);
    QFETCH(bool, p1);
    QFETCH(bool, p2);
    QFETCH(QString, expected);
    StationState s;
    s.monitoringRunning = running;
    s.timesMode = mode;
    s.period1On = p1;
    s.period2On = p2;
    s.start0 = QTime(21, 30);
    s.stop0 = QTime(5, 45);
    s.start1 = QTime(3, 0);
    s.stop1 = QTime(5, 40);
    s.sunsetDelay = 30;
    s.sunriseDelay = -15;
    QCOMPARE(statussms::monitoring(s), expected);
}

void TestStatusSms::referenceLevels_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("expected1");
    QTest::addColumn<QString>("text");
    // The bracket holds measured minus expected: -20.5 - (-20) = -0.5 and -21 - (-20) = -1. The
    // expected value must be a double literal, since Qt Test checks each cell against its column's
    // type.
    QTest::newRow("two channels") << "-20.5;-21" << -20.0 << "-20.5(-0.5)/-21(-1)";
    QTest::newRow("decimal comma") << "-20,5;-21" << -20.0 << "-20,5(-0.5)/-21(-1)";
    QTest::newRow("second missing") << "-20.5;-" << -20.0 << "-20.5(-0.5)/-(-)";
    QTest::newRow("exact") << "-23;-" << -23.0 << "-23(0)/-(-)";
    QTest::newRow("single dash") << "-" << -20.0 << "-(-)";
    // An empty part still takes its channel's place and counts as 0, so its difference is 0 -
    // (-20) = 20. A dash, in contrast, gives a dash.
    QTest::newRow("empty part kept") << "-20;" << -20.0 << "-20(0)/(20)";
    QTest::newRow("none") << "" << -20.0 << "N/A";
    // There are only four expected levels; a fifth part makes the whole text empty, not N/A.
    QTest::newRow("five parts") << "-1;-2;-3;-4;-5" << -20.0 << "";
}

void TestStatusSms::referenceLevels()
{
    QFETCH(QString, value);
    QFETCH(double, expected1);
    QFETCH(QString, text);
    QCOMPARE(statussms::referenceLevels(value, {expected1, -20, -20, -20}), text);
}

void TestStatusSms::dates_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("human");
    QTest::addColumn<QString>("csv");
    // Both layouts drop the seconds; the CSV date has a four-digit year first and no dots.
    QTest::newRow("valid") << "2026-06-30 21:05:00" << "30.06.26 21:05" << "20260630 21:05";
    QTest::newRow("empty") << "" << "N/A" << "N/A";
    QTest::newRow("malformed") << "30.06.2026 21:05" << "N/A" << "N/A";
}

void TestStatusSms::dates()
{
    QFETCH(QString, value);
    QFETCH(QString, human);
    QFETCH(QString, csv);
    QCOMPARE(statussms::dateText(value, false), human);
    QCOMPARE(statussms::dateText(value, true), csv);
}

void TestStatusSms::signalLevel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("code");
    QTest::newRow("no network") << "No cellular\nnetwork connection" << "0";
    QTest::newRow("no modem") << "Modem\nnot available" << "MNA";
    // This label holds two known phrases, and the order of the checks decides: turned off comes
    // before SIM locked.
    QTest::newRow("turned off before SIM locked") << "Modem\nturned off SIM locked" << "MTO";
    QTest::newRow("locked") << "SIM locked" << "LOS";
    QTest::newRow("no SIM") << "No SIM inserted" << "NOS";
    QTest::newRow("inactive") << "SIM account\nnot active" << "NAS";
    // A label with none of the known phrases yields the signal strength passed in, here 64.
    QTest::newRow("registered") << "Vespera Mobile\n(LTE)" << "64";
    QTest::newRow("case matters") << "sim locked" << "64";
}

void TestStatusSms::signalLevel()
{
    QFETCH(QString, label);
    QFETCH(QString, code);
    QCOMPARE(statussms::signalLevel(label, 64), code);
}

void TestStatusSms::onlineAndHotspot()
{
    QCOMPARE(statussms::online(false, QStringLiteral("Connected"), QStringLiteral("4G")), QStringLiteral("off"));
    QCOMPARE(statussms::online(true, QStringLiteral("Disconnected"), QStringLiteral("4G")), QStringLiteral("LAN"));
    QCOMPARE(statussms::online(true, QStringLiteral("Connected"), QStringLiteral("4G")), QStringLiteral("4G"));
    // An empty data class is passed on as an empty field, without falling back to LAN or N/A.
    QCOMPARE(statussms::online(true, QStringLiteral("Connected"), QString()), QString());
    StationState s = sample();
    // The position in this list is the hotspot state, so 4 is on, 5 is off and 6 is Error.
    const QStringList expected{"N/A", "N/A", "N/A", "N/A", "on", "off", "Error", "N/A"};
    for (int state = 0; state < expected.size(); ++state) {
        s.wifiState = state;
        QCOMPARE(statussms::values(s, QString(), false).at(11), expected.at(state));
    }
}

void TestStatusSms::humanReadableText()
{
    const QString text = statussms::text(sample(), QStringLiteral("12.5"), true);
    QCOMPARE(text, QStringLiteral("ID:Wald-7\nMON:21:30-05:45\nLRL:-20,5(-0.5)/-21(-1)\nLRD:30.06.26 21:05\n"
                                  "LFD:01.07.26 04:12\nF24:12/3\nFT:120/98\nFC:12.346\nFD:0.000\nSL:64\n"
                                  "WWW:4G\nWIFI:on\nCC:12.5\nBV:12.84"));
}

void TestStatusSms::csvText()
{
    const QString text = statussms::text(sample(), QStringLiteral("12.5"), false);
    QCOMPARE(text, QStringLiteral("Wald-7;21:30-05:45;-20,5(-0.5)/-21(-1);20260630 21:05;20260701 04:12;12/3;"
                                  "120/98;12.346;0.000;64;4G;on;12.5;12.84;"));
    // Each field ends with a semicolon, the last one too, so fourteen fields give fourteen
    // semicolons.
    QCOMPARE(text.count(QLatin1Char(';')), 14);
}

void TestStatusSms::csvKeepsFourteenFieldsWithSemicolonInId()
{
    StationState s = sample();
    s.stationId = QStringLiteral("Wald;7;");
    const QString text = statussms::text(s, QString(), false);
    // Left as they are, the two semicolons in the id would make sixteen and shift the later
    // fields; the CSV turns them into commas.
    QCOMPARE(text.count(QLatin1Char(';')), 14);
    QVERIFY(text.startsWith(QStringLiteral("Wald,7,;21:30-05:45;")));
    // The human form shows the id as entered.
    QVERIFY(statussms::text(s, QString(), true).startsWith(QStringLiteral("ID:Wald;7;\nMON:")));
}

void TestStatusSms::missingValuesAreNA()
{
    // A station with nothing set and an empty credit still fills all fourteen places, so the
    // indices below stay valid.
    StationState s;
    const QStringList v = statussms::values(s, QString(), false);
    QCOMPARE(v.size(), 14);
    QCOMPARE(v.at(1), QStringLiteral("stopped"));
    QCOMPARE(v.at(2), QStringLiteral("N/A"));
    QCOMPARE(v.at(3), QStringLiteral("N/A"));
    QCOMPARE(v.at(4), QStringLiteral("N/A"));
    QCOMPARE(v.at(7), QStringLiteral("0.000"));
    QCOMPARE(v.at(10), QStringLiteral("off"));
    QCOMPARE(v.at(12), QStringLiteral("N/A"));
    QCOMPARE(v.at(13), QStringLiteral("N/A"));
}

void TestStatusSms::receivers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("cleaned");
    // One trailing semicolon is accepted and removed from the cleaned list.
    QTest::newRow("two with trailing ;") << "+491;+492;" << int(statussms::ReceiverCheck::Ok) << "+491;+492";
    QTest::newRow("empty") << "" << int(statussms::ReceiverCheck::Empty) << "";
    QTest::newRow("empty middle part") << "+491;;+492" << int(statussms::ReceiverCheck::Invalid) << "";
    QTest::newRow("no plus") << "0171" << int(statussms::ReceiverCheck::Invalid) << "";
    // A lone semicolon is Invalid, while a text with nothing in it is Empty; the two cases stay
    // apart.
    QTest::newRow("only ;") << ";" << int(statussms::ReceiverCheck::Invalid) << "";
}

void TestStatusSms::receivers()
{
    QFETCH(QString, text);
    QFETCH(int, check);
    QFETCH(QString, cleaned);
    // The refused rows expect this to be still empty after the call, so no partial list may come
    // back.
    QString out;
    QCOMPARE(int(statussms::checkReceivers(text, &out)), check);
    QCOMPARE(out, cleaned);
}

void TestStatusSms::modemCondition_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("condition");
    QTest::newRow("registered") << "Vespera Mobile\n(LTE)" << int(statussms::ModemCondition::Ready);
    QTest::newRow("no network") << "No cellular\nnetwork connection" << int(statussms::ModemCondition::NoNetwork);
    // A missing modem counts as having no network, which the schedule retries, whereas a modem
    // turned off is a Problem and gets no retry.
    QTest::newRow("no modem") << "Modem\nnot available" << int(statussms::ModemCondition::NoNetwork);
    QTest::newRow("SIM locked") << "SIM locked" << int(statussms::ModemCondition::Problem);
    QTest::newRow("turned off") << "Modem\nturned off" << int(statussms::ModemCondition::Problem);
}

void TestStatusSms::modemCondition()
{
    QFETCH(QString, label);
    QFETCH(int, condition);
    QCOMPARE(int(statussms::modemCondition(label)), condition);
}

// Runs the tests without an application object, so nothing tested here may depend on an event
// loop.
QTEST_APPLESS_MAIN(TestStatusSms)
#include "test_statussms.moc"
