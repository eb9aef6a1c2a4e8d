// The SMS command phrases: every row of the table, the argument cuts, the start-monitoring forms
// with their bounds, and the executor's checks that need no station.

#include "remote/smscommands.h"

#include <QtTest>

// Checks the path of an SMS command from free text to a checked request. recognize turns the text
// into a normalised command string, and parseCalibration takes such a string apart and either
// fills in values or names one refusal. The slots for USSD codes and security numbers test
// yes-or-no checks, and texts compares the replies for calibration, battery and weather. The table
// slots share no state; each row carries its input and its expected result.
class TestSmsCommands : public QObject
{
    Q_OBJECT

private slots:
    void recognize_data();
    void recognize();
    void ussdCodes_data();
    void ussdCodes();
    void securityNumbers_data();
    void securityNumbers();
    void calibration_data();
    void calibration();
    void texts();
};

void TestSmsCommands::recognize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QString>("command");
    // For texts that yield a command. Unknown text belongs here too, because recognize hands it
    // back unchanged instead of returning nothing.
    const auto row = [](const char *name, const QString &text, const QString &command) {
        QTest::newRow(name) << text << true << command;
    };
    // For texts that yield no command at all: a start-monitoring form with unusable times is
    // dropped, not passed on as unknown text.
    const auto none = [](const char *name, const QString &text) { QTest::newRow(name) << text << false << QString(); };

    // The table, one row each.
    row("1 add security number", "Add Security Number: +4917012345!", "add security number +4917012345");
    row("2 send calibration", "Send calibration!", "send calibration");
    row("3 set calibration", "Set calibration 1/1/-20,5/94/40!", "set calibration 1/1/-20,5/94/40");
    row("4 send condition", "Send condition!", "send condition");
    row("5 reset usg", "Reset USG!", "reset usg");
    row("6 reset modem", "Reset Modem!", "reset modem");
    row("7 reopen COM", "Reopen COM Port!", "reopen COM");
    row("8 enable mail", "Enable Status-Mail!", "enable mail");
    row("8 enable mail, blank", "Enable Status Mail!", "enable mail");
    row("9 disable mail", "Disable Status Mail!", "disable mail");
    row("10 enable sms", "Enable Status-SMS!", "enable sms");
    row("11 disable sms", "Disable Status SMS!", "disable sms");
    row("12 kill recorder", "Kill recorder!", "kill recorder");
    row("13 load qcs", "Load QCS settings!", "load qcs");
    row("14 reboot", "Reboot!", "reboot");
    row("15 start wifi", "Start WIFI Hotspot!", "start wifi");
    row("16 stop wifi", "Stop WIFI-Hotspot!", "stop wifi");
    row("17 shutdown", "Shutdown!", "shutdown");
    row("18 send status", "Send status!", "send status");
    row("18 send status-sms", "Send status-sms!", "send status");
    row("19 disconnect wwan", "Disconnect WWAN!", "disconnect wwan");
    row("20 connect wwan", "Connect WWAN!", "connect wwan");
    row("21 relative", "Start monitoring: -30/15!", "start monitoring: -30/15");
    row("21 one period", "Start monitoring: 20:00-06:00!", "start monitoring: 20:00-06:00");
    row("21 two periods", "Start monitoring: 20:00-23:00 and 03:00-06:00!",
        "start monitoring: 20:00-23:00 and 03:00-06:00");
    row("22 start monitoring", "Start monitoring!", "start monitoring");
    row("23 stop monitoring", "Stop monitoring!", "stop monitoring");
    row("24 run mic test", "Run Microphone Test!", "run mic test");
    row("25 say hello", "Say hello!", "say hello");
    row("26 send mac", "Send MAC!", "send mac");
    row("27 send imei", "Send IMEI!", "send imei");
    row("28 send ip", "Send IP!", "send ip");
    // The WIFI form gives the same command as row 28, while the LAN form below has its own.
    row("29 send wifi ip", "Send WIFI-IP!", "send ip");
    row("30 send lan ip", "Send LAN IP!", "send lan ip");
    row("31 set credit code", "Set SIM-Card Credit USSD-Code to *100#!", "set credit code *100#");
    row("32 send credit", "Send SIM Card Credit!", "send credit");
    row("33 send battery info", "Send Battery Info!", "send battery info");
    row("33 send battery-info!!", "Send Battery-Info!!", "send battery info");
    row("34 send ussd", "Execute USSD Code *101#!", "send ussd *101#");
    row("35 send mail", "Send mail!", "send mail");
    row("35 send mail to", "Send mail to someone(at)example.org!", "send mail to someone(at)example.org");
    // Shares its command with row 35, so whoever executes it cannot tell which phrase was sent.
    row("36 send status mail", "Send status mail!", "send mail");
    row("36 send status-mail to", "Send status-mail to a@b.de!", "send mail to a@b.de");
    row("37 unknown", "Hello station", "Hello station");
    // Empty text still gives a value, an empty string, which differs from no value.
    row("37 empty", "", "");

    // Case, position and order.
    row("lower case anywhere", "please reboot! now", "reboot");
    row("upper case", "REBOOT!", "reboot");
    // One SMS gives one command: Reboot is row 14 and Shutdown row 17, and the later one is not
    // reported.
    row("first row wins", "Reboot! Shutdown!", "reboot");
    // "Disconnect WWAN!" contains "connect WWAN!" when case is ignored, so the disconnect phrase
    // must be tried before the connect phrase.
    row("disconnect before connect", "Disconnect WWAN!", "disconnect wwan");
    // The hyphen form needs two bangs, as in row 33. With one it matches no phrase and comes back
    // as unknown text.
    row("battery-info with one bang", "Send Battery-Info!", "Send Battery-Info!");
    row("set calibration without bang", "Set calibration 1/1/-20/94/40", "Set calibration 1/1/-20/94/40");
    // Blanks around the calibration argument are trimmed, unlike those around a security number
    // two rows below.
    row("set calibration blanks", "Set calibration    1/0/-20/0/40   !", "set calibration 1/0/-20/0/40");
    row("add number without bang", "Add Security Number: +4917012345", "add security number +491701234");
    // What follows the colon is kept as it stands, so both leading blanks and the trailing one
    // reach the command.
    row("add number keeps blanks", "Add Security Number:  +49 !", "add security number  +49 ");
    row("credit code without bang", "Set SIM Card Credit USSD Code to *100#", "Set SIM Card Credit USSD Code to *100#");
    row("ussd without bang falls through", "Execute USSD-Code *101#", "Execute USSD-Code *101#");
    // The argument is taken after the phrase, wherever the phrase stands.
    row("argument after the phrase", "Hi. Add Security Number: +4930123!", "add security number +4930123");
    row("ussd after text", "pls Execute USSD-Code *102#!", "send ussd *102#");
    row("calibration after text", "Note: Set calibration 2/0/-10/0/50!", "set calibration 2/0/-10/0/50");
    row("mail to after text", "Hi, Send mail to x@y.org!", "send mail to x@y.org");

    // Start-monitoring forms and bounds.
    row("relative lowest", "Start monitoring: -720/-710!", "start monitoring: -720/-710");
    row("relative highest", "Start monitoring: 720/720!", "start monitoring: 720/720");
    none("relative start -721", "Start monitoring: -721/0!");
    none("relative start 721", "Start monitoring: 721/0!");
    // One below the lowest stop, with a valid start of 0, so the stop alone causes the refusal.
    none("relative stop -711", "Start monitoring: 0/-711!");
    none("relative stop 721", "Start monitoring: 0/721!");
    // Hours need two digits: 08:00 would have the right form, 8:00 does not.
    none("one-digit hour", "Start monitoring: 8:00-06:00!");
    none("hour 24", "Start monitoring: 24:00-06:00!");
    none("minute 60", "Start monitoring: 20:60-06:00!");
    none("unreadable relative", "Start monitoring: x/5!");
    // The letters "and" inside standby do not make this a valid form with two periods, and the
    // text is dropped.
    none("and inside a word", "Start monitoring: 20:00-06:00 standby!");
    // With both a slash and "and", the start-monitoring row neither takes nor drops the text. The
    // search goes on to later phrases and finds Say hello.
    row("and with slash goes on", "Start monitoring: 1/2 and Say hello!", "say hello");
    // The same fall-through with no later phrase to find, so the text ends as unknown and comes
    // back whole.
    row("and with slash unknown", "Start monitoring: 1/2 and", "Start monitoring: 1/2 and");
}

void TestSmsCommands::recognize()
{
    QFETCH(QString, text);
    QFETCH(bool, emitted);
    QFETCH(QString, command);
    const std::optional<QString> result = smscommands::recognize(text);
    // Must come before the dereference: QCOMPARE leaves the slot on a mismatch, so *result is read
    // only when there is a value.
    QCOMPARE(result.has_value(), emitted);
    if (emitted)
        QCOMPARE(*result, command);
}

void TestSmsCommands::ussdCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("valid");
    // The valid rows show the rule: digits, * and # in several arrangements, closed by #, with at
    // least one digit.
    QTest::newRow("*100#") << "*100#" << true;
    QTest::newRow("**21*12#") << "**21*12#" << true;
    QTest::newRow("##002#") << "##002#" << true;
    QTest::newRow("*#06#") << "*#06#" << true;
    QTest::newRow("no closing #") << "*100" << false;
    QTest::newRow("no digits") << "*#" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters") << "*10a#" << false;
    // The code must fill the whole string; a valid code with something after it is refused.
    QTest::newRow("trailing") << "*100#x" << false;
}

void TestSmsCommands::ussdCodes()
{
    QFETCH(QString, code);
    QFETCH(bool, valid);
    QCOMPARE(smscommands::isValidUssdCode(code), valid);
}

void TestSmsCommands::securityNumbers_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("allowed");
    // The plus of a list entry is ignored, and the sender is expected without one.
    QTest::newRow("plus entry") << "4917012345" << "+4917012345" << true;
    QTest::newRow("entry without plus") << "4917012345" << "4917012345" << true;
    // Entries are separated by semicolons, and empty ones between or after them do no harm.
    QTest::newRow("second entry") << "4930111" << "+4917012345;;+4930111;" << true;
    QTest::newRow("other number") << "4930112" << "+4917012345;+4930111" << false;
    // An empty entry must not let a message without a sender through.
    QTest::newRow("empty sender, empty entry") << "" << "+491;;" << false;
    QTest::newRow("alphanumeric any case") << "Vespera" << "vespera" << true;
    // Only the entry loses its plus, so a sender that still has one does not match, even when both
    // texts are equal.
    QTest::newRow("sender with plus") << "+4917012345" << "+4917012345" << false;
}

void TestSmsCommands::securityNumbers()
{
    QFETCH(QString, sender);
    QFETCH(QString, list);
    QFETCH(bool, allowed);
    QCOMPARE(smscommands::isSecurityNumber(sender, list), allowed);
}

void TestSmsCommands::calibration_data()
{
    using R = smscommands::CalibrationRefusal;
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<double>("spl");
    QTest::addColumn<int>("cableLength");
    QTest::addColumn<int>("cableType");
    // The fields are channel, integrated flag, reference dBFS, reference dBSPL and trigger level,
    // then optionally cable length and type. The last two are 0 when left out.
    QTest::newRow("five fields") << "set calibration 2/1/-20,5/94/40" << false << int(R::None) << 94.0 << 0 << 0;
    QTest::newRow("seven fields") << "set calibration 2/1/-20/94/40/50/1" << false << int(R::None) << 94.0 << 50 << 1;
    // With the integrated flag at 0 the fourth field is replaced: 5 is sent, 96 is used.
    QTest::newRow("integrated 0 takes 96") << "set calibration 1/0/-20/5/40" << false << int(R::None) << 96.0 << 0 << 0;
    QTest::newRow("channel 5") << "set calibration 5/1/-20/94/40" << false << int(R::Channel) << 0.0 << 0 << 0;
    QTest::newRow("integrated 2") << "set calibration 1/2/-20/94/40" << false << int(R::Parameter) << 0.0 << 0 << 0;
    QTest::newRow("fs 0") << "set calibration 1/1/0/94/40" << false << int(R::ReferenceFs) << 0.0 << 0 << 0;
    // The lowest end of the dBFS range is still accepted, while 0 in the row above is refused.
    QTest::newRow("fs -100") << "set calibration 1/0/-100/0/40" << false << int(R::None) << 96.0 << 0 << 0;
    QTest::newRow("spl 201") << "set calibration 1/1/-20/201/40" << false << int(R::ReferenceSpl) << 0.0 << 0 << 0;
    // A missing required field gets the same refusal as one out of range.
    QTest::newRow("trigger missing") << "set calibration 1/1/-20/94" << false << int(R::TriggerLevel) << 0.0 << 0 << 0;
    QTest::newRow("cable 201") << "set calibration 1/1/-20/94/40/201" << false << int(R::CableLength) << 0.0 << 0 << 0;
    QTest::newRow("cable type 2") << "set calibration 1/1/-20/94/40/5/2" << false << int(R::CableType) << 0.0 << 0 << 0;
    QTest::newRow("running, valid") << "set calibration 1/1/-20/94/40" << true << int(R::MonitoringRunning) << 0.0
                                    << 0 << 0;
    // The trigger level of 400 is reported although monitoring runs, so the fields are checked
    // before the running state. The row above reaches that last check.
    QTest::newRow("running, invalid first") << "set calibration 1/1/-20/94/400" << true << int(R::TriggerLevel)
                                            << 0.0 << 0 << 0;
}

void TestSmsCommands::calibration()
{
    QFETCH(QString, command);
    QFETCH(bool, running);
    QFETCH(int, refusal);
    QFETCH(double, spl);
    QFETCH(int, cableLength);
    QFETCH(int, cableType);
    const smscommands::CalibrationRequest r = smscommands::parseCalibration(command, running);
    QCOMPARE(int(r.refusal), refusal);
    // Decimal commas are turned into points, so -20,5 shows up as -20.5; this holds for refused
    // commands as well.
    QVERIFY(!r.parameterText.contains(','));
    // Refused rows carry zeros as fillers in the value columns, which are not compared.
    if (refusal == int(smscommands::CalibrationRefusal::None)) {
        QCOMPARE(r.values.referenceSpl, spl);
        QCOMPARE(r.values.cableLength, cableLength);
        QCOMPARE(r.values.cableType, cableType);
    }
}

void TestSmsCommands::texts()
{
    smscommands::Calibration c[4];
    // The text shows the trigger level last, not in the order given here: -20.55 dBFS, 94 dBSPL,
    // cable 30 m, type 1 as Offshore, then 40 dBSPL. The leading 1 has no line of its own.
    c[1] = {1, -20.55, 94, 40, 30, 1};
    const QString cal = smscommands::calibrationText(c);
    // A channel left at its defaults prints Not defined for both references but still shows a
    // cable and a trigger level.
    QVERIFY(cal.startsWith("Channel 1:\nNot defined\nNot defined\n0 m\nStandard\n0.0 dBSPL\n\nChannel 2:\n"));
    QVERIFY(cal.contains("Channel 2:\n-20.6 dBFS\n94.0 dBSPL\n30 m\nOffshore\n40.0 dBSPL\n\nChannel 3:"));
    // A single SMS holds 160 characters of the GSM 7-bit alphabet, so this reply does not fit into
    // one.
    QVERIFY(cal.size() > 160);

    ChargerValues v;
    v.V = 12.5f;
    v.I = -1.25f;
    v.CS = "Off";
    v.OR = "No input power";
    // The load power is voltage times load current: 12.5 V * 2 A = 25 W. The battery current of
    // -1.25 A plays no part in it.
    v.IL = 2;
    v.PPV = 0;
    v.MPT = 55;
    v.MPY = 60;
    v.YT = 120;
    v.YY = 300;
    QCOMPARE(smscommands::batteryText(v),
             QString("Vbat:12.50V\nIbat:-1.25A\nState:Off (No input power)\nPload:25W\nPsol:0W\n"
                     "max Psol today:55W\nmax Psol yesterd:60W\nYield today:120Wh\nYield yesterd:300Wh"));

    // Edition R reports both values as not available, whatever numbers are passed in.
    QCOMPARE(smscommands::conditionText("R", 12, 1), QString("Temperature: Not available\nPrecipitation: Not available"));
    // Numbers keep six significant digits, so 12.3456789 becomes 12.3457, and a missing number is
    // written as NAN.
    QCOMPARE(smscommands::conditionText("R+", 12.3456789, qQNaN()), QString("Temperature: 12.3457\nPrecipitation: NAN"));
}

QTEST_GUILESS_MAIN(TestSmsCommands)
#include "test_smscommands.moc"
