// The status mail's text, account, receivers and attachments from a snapshot of the station.
#include "reporting/statusmail.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace statusmail;

// Pins down the wording and choices of the status mail by calling the functions of the statusmail
// namespace directly, without sending anything. Some tests fill a StationState, turn it into text
// and compare the whole mail or single lines of it; others hand plain values to one helper. A slot
// ending in _data supplies the rows for the slot of the same name without that ending, which runs
// once per row. The state is built anew for each run, so the slots depend on no order. Only the
// attachment test touches the disk, in a temporary directory.
class TestStatusMail : public QObject
{
    Q_OBJECT

private slots:
    void wholeText();
    void missingValuesShowAsNotAvailable();
    void supportMailNamesTheHardwareAddress();
    void referenceLevels_data();
    void referenceLevels();
    void monitoringStatus_data();
    void monitoringStatus();
    void signalStrength_data();
    void signalStrength();
    void onlineStatus_data();
    void onlineStatus();
    void sensorsAndCharger_data();
    void sensorsAndCharger();
    void addressCheck_data();
    void addressCheck();
    void receiversKeepEmptyParts();
    void defaultAccountAlwaysPlain();
    void attachments_data();
    void attachments();
    void mailTimeMovesPastTheSms_data();
    void mailTimeMovesPastTheSms();
    void creditFromReply_data();
    void creditFromReply();
};

// The snapshot behind wholeText and the support mail test. Its values are picked so that rounding,
// a missing channel and a zero show in the text; changing one means changing the expected mail in
// wholeText too.
static StationState sampleState()
{
    StationState s;
    s.now = QDateTime(QDate(2026, 6, 2), QTime(14, 0, 5));
    s.stationId = QStringLiteral("Bergwald");
    s.monitoringRunning = true;
    s.timesMode = 0;
    // Only the first period is on, so a single range is expected. It runs past midnight, and
    // 21:00-05:30 is printed as it stands.
    s.period1On = true;
    s.start0 = QTime(21, 0);
    s.stop0 = QTime(5, 30);
    s.reflevelLastValue = QStringLiteral("-50.5;-");
    s.reflevelLastDate = QStringLiteral("2026-06-01 21:00:00");
    // The bracket behind a level is the level minus the expected one: -50.5 - (-50.0) = -0.5. The
    // second channel reads "-", so its -48.0 is not used and "-(-)" is expected. The two zeros
    // belong to channels the value does not list.
    s.expectedLevels = {-50.0, -48.0, 0, 0};
    s.filesSinceStart = QStringLiteral("120 / 80");
    s.filesLast24h = QStringLiteral("12 / 8");
    s.filesLastDate = QStringLiteral("2026-06-02 04:58:13");
    s.freeC = 101.25;
    // A full drive is a real value: it has to appear as 0.000 GB and not as a missing one.
    s.freeD = 0;
    s.temperature = 12.34;
    // Rounds to 0.0 mm/min. A tiny or zero amount still counts as a connected sensor.
    s.precipitation = 0.04;
    s.internetOnline = true;
    // The label carries a line break for its display; in the mail it has to become a blank, or the
    // line would be torn in two.
    s.simLabel = QStringLiteral("Modem\nnot available");
    s.wifiState = 0;
    // Two decimals are kept for the voltage (12.46) and none for the yield (243.6 becomes 244).
    s.batteryVoltage = 12.456f;
    s.solarYield = 243.6f;
    return s;
}

void TestStatusMail::wholeText()
{
    // The complete mail, with the tabs after the dates and the blank behind the last value. Any
    // change of wording, order or white space fails here, while the other tests look at single
    // lines only.
    const QString expected = QStringLiteral(
        "Dear User,\n\nthis is a status mail from your Vigil system.\nIt is the daily status report."
        "\n\n02.06.2026 14:00:05\t\n\n"
        "ID: Bergwald"
        "\nMonitoring status: Running 21:00-05:30"
        "\nLast reference level(s): -50.5(-0.5) / -(-)"
        "\nLast reference date: 01.06.2026 21:00:00\t"
        "\nLast date a file was recorded: 02.06.2026 04:58:13\t"
        "\nNumber of recorded files in the last 24 hours: 12 / 8"
        "\nTotal number of recorded files: 120 / 80"
        "\nFree space of C: 101.250 GB"
        "\nFree space of D: 0.000 GB"
        "\nCurrent temperature: 12.3 \u00b0C"
        "\nCurrent precipitation: 0.0 mm/min"
        "\nSignal strength: Modem not available"
        "\nOnline status: Online via LAN connection"
        "\nWIFI-Hotspot status: N/A"
        "\nCurrent SIM card credit: Credit not available"
        "\nBattery Voltage: 12.46V (Switch off at 11.00V)"
        "\nSolar Yield Yesterday: 244Wh"
        " \n\nThank you for using!\nYour team of Noctivox");
    // The empty credit is what yields "Credit not available" in the expected text.
    QCOMPARE(mailText(sampleState(), QStringLiteral("It is the daily status report."), QString()), expected);
}

void TestStatusMail::missingValuesShowAsNotAvailable()
{
    // Only the time is set, so this test also fixes the defaults of StationState: a field nobody
    // filled has to read as not available, not as a plausible zero.
    StationState s;
    s.now = QDateTime(QDate(2026, 6, 2), QTime(14, 0));
    // The credit comes as an argument and not from the state, so it is shown although everything
    // else is missing.
    const QString text = mailText(s, QStringLiteral("x"), QStringLiteral("5,00 EUR"));
    // The line breaks on both sides make the match cover the whole line; without them "Stopped"
    // followed by more text would pass as well.
    QVERIFY(text.contains(QStringLiteral("\nMonitoring status: Stopped\n")));
    QVERIFY(text.contains(QStringLiteral("\nLast reference level(s): N/A\n")));
    QVERIFY(text.contains(QStringLiteral("\nLast reference date: N/A\t\n")));
    QVERIFY(text.contains(QStringLiteral("\nLast date a file was recorded: N/A\t\n")));
    QVERIFY(text.contains(QStringLiteral("\nCurrent temperature: Sensor not connected\n")));
    QVERIFY(text.contains(QStringLiteral("\nCurrent precipitation: Sensor not connected\n")));
    QVERIFY(text.contains(QStringLiteral("\nOnline status: Offline\n")));
    QVERIFY(text.contains(QStringLiteral("\nCurrent SIM card credit: 5,00 EUR\n")));
    QVERIFY(text.contains(QStringLiteral("\nBattery Voltage: Solar Battery Charger not connected\n")));
    // The yield is the last value line, and the closing part of the mail starts with a blank,
    // hence the blank before the line break here.
    QVERIFY(text.contains(QStringLiteral("\nSolar Yield Yesterday: Solar Battery Charger not connected \n")));
}

void TestStatusMail::supportMailNamesTheHardwareAddress()
{
    StationState s = sampleState();
    s.macAddress = QStringLiteral("00:1A:2B:3C:4D:5E");
    // The extra text "SupportMail" is a keyword for mailText: the hardware address is added behind
    // it. Other extra texts, such as the one in wholeText, appear unchanged.
    QVERIFY(mailText(s, QStringLiteral("SupportMail"), QString())
                .contains(QStringLiteral("system.\nSupportMail from MAC-address: 00:1A:2B:3C:4D:5E\n\n")));
    s.macAddress.clear();
    // Without an address the line keeps its form and just ends after the colon.
    QVERIFY(mailText(s, QStringLiteral("SupportMail"), QString())
                .contains(QStringLiteral("system.\nSupportMail from MAC-address: \n\n")));
}

void TestStatusMail::referenceLevels_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "N/A";
    QTest::newRow("no value on a channel") << "-"
                                           << "-(-)";
    // The level is repeated as written, with its comma, but the difference is calculated from
    // -50.5 and printed with a point.
    QTest::newRow("decimal comma") << "-50,5"
                                   << "-50,5(-0.5)";
    // With -50 expected everywhere, the differences are -47.25 + 50 = 2.75 and -49 + 50 = 1;
    // trailing zeros are not printed.
    QTest::newRow("two channels") << "-47.25;-49"
                                  << "-47.25(2.75) / -49(1)";
    QTest::newRow("four channels") << "-50;-;-40;-50"
                                   << "-50(0) / -(-) / -40(10) / -50(0)";
    // Four channels are the limit. A fifth part makes the whole result empty, which differs from
    // the "N/A" of an empty value.
    QTest::newRow("five parts") << "-50;-50;-50;-50;-50"
                                << "";
    // The part after the last separator counts as a channel. Its empty text is calculated as 0, so
    // the difference is 0 - (-50) = 50 with nothing before the bracket.
    QTest::newRow("empty part kept") << "-50;"
                                     << "-50(0) / (50)";
}

void TestStatusMail::referenceLevels()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // The slot has the same name as the function under test and hides it, so the namespace has to
    // be spelled out. The same holds for the other tests named like their function.
    QCOMPARE(statusmail::referenceLevels(value, {-50.0, -50.0, -50.0, -50.0}), expected);
}

void TestStatusMail::monitoringStatus_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("p1");
    QTest::addColumn<bool>("p2");
    QTest::addColumn<QString>("expected");
    // Both periods are on, yet a stopped monitoring must not mention any times.
    QTest::newRow("stopped") << false << 0 << true << true << "Stopped";
    QTest::newRow("both periods") << true << 0 << true << true << "Running 21:00-23:30 and 02:15-05:00";
    QTest::newRow("first") << true << 0 << true << false << "Running 21:00-23:30";
    QTest::newRow("second") << true << 0 << false << true << "Running 02:15-05:00";
    // In mode 0 without a period nothing limits the recording, which is told as "ungated" and not
    // as stopped.
    QTest::newRow("ungated") << true << 0 << false << false << "Running ungated";
    // Mode 1 ignores the two periods, although both are on, and shows the delays for sunset and
    // sunrise in this order.
    QTest::newRow("sun") << true << 1 << true << true << "Running relativ to sun (-30/15)";
    // A mode other than 0 and 1 gives an empty text even while monitoring runs.
    QTest::newRow("unknown mode") << true << 2 << true << true << "";
}

void TestStatusMail::monitoringStatus()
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
    // All times and delays are filled for every row, so only the flags and the mode can decide
    // which of them appear.
    s.start0 = QTime(21, 0);
    s.stop0 = QTime(23, 30);
    s.start1 = QTime(2, 15);
    s.stop1 = QTime(5, 0);
    s.sunsetDelay = -30;
    s.sunriseDelay = 15;
    QCOMPARE(statusmail::monitoringStatus(s), expected);
}

void TestStatusMail::signalStrength_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    // This label is not repeated like those of the other unusable states: without a network the
    // strength itself is given, as a bare 0 with no percent sign.
    QTest::newRow("no network") << "No cellular\nnetwork connection"
                                << "0";
    QTest::newRow("no modem") << "Modem\nnot available"
                              << "Modem not available";
    QTest::newRow("turned off wins over the percentage") << "Modem\nturned off"
                                                         << "Modem turned off";
    QTest::newRow("locked") << "SIM locked"
                            << "SIM locked";
    QTest::newRow("no SIM") << "No SIM inserted"
                            << "No SIM inserted";
    QTest::newRow("inactive") << "SIM account\nnot active"
                              << "SIM account not active";
    // A label that matches none of the known failures counts as a provider and lets the percentage
    // through.
    QTest::newRow("usable") << "Vodafone\n4G"
                            << "67 %";
}

void TestStatusMail::signalStrength()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    // Each row gets 67, so a percentage that leaks into one of the failure rows would be noticed.
    QCOMPARE(signalStrengthText(label, 67), expected);
    // Ties the two functions together: the modem is usable just in the row that shows the
    // percentage. The schedule test relies on such labels when it decides between a credit query
    // and a direct mail.
    QCOMPARE(modemUsable(label), expected == QLatin1String("67 %"));
}

void TestStatusMail::onlineStatus_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("cellular");
    QTest::addColumn<QString>("expected");
    // The cellular state may be out of date; the general online flag is asked first.
    QTest::newRow("offline although the cellular tab says connected") << false << "Connected"
                                                                      << "Offline";
    QTest::newRow("LAN") << true << "Disconnected"
                         << "Online via LAN connection";
    QTest::newRow("mobile") << true << "Connected"
                            << "Online via mobile connection (4G)";
}

void TestStatusMail::onlineStatus()
{
    QFETCH(bool, online);
    QFETCH(QString, cellular);
    QFETCH(QString, expected);
    // The network type is passed in each row but may appear only in the mobile text.
    QCOMPARE(statusmail::onlineStatus(online, cellular, QStringLiteral("4G")), expected);
}

void TestStatusMail::sensorsAndCharger_data()
{
    QTest::addColumn<double>("temperature");
    QTest::addColumn<float>("voltage");
    QTest::addColumn<float>("yield");
    QTest::addColumn<QString>("temperatureLine");
    QTest::addColumn<QString>("batteryLine");
    QTest::addColumn<QString>("yieldLine");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Infinity stands for a temperature that never arrived. The voltage alone tells whether the
    // charger is there: with NaN both charger lines say "not connected", although a yield of 100
    // is given.
    QTest::newRow("before any value") << qInf() << nan << 100.0f << "Sensor not connected"
                                      << "Solar Battery Charger not connected"
                                      << "Solar Battery Charger not connected";
    // NaN counts as a missing temperature just as infinity does.
    QTest::newRow("no value") << qQNaN() << 12.0f << nan << "Sensor not connected"
                              << "12.00V (Switch off at 11.00V)"
                              << "nanWh";
    // Rounding again, now with a negative temperature and a yield below one half, which is printed
    // as 0Wh and not as missing.
    QTest::newRow("values") << -3.04 << 11.994f << 0.4f << "-3.0 \u00b0C"
                            << "11.99V (Switch off at 11.00V)"
                            << "0Wh";
}

void TestStatusMail::sensorsAndCharger()
{
    QFETCH(double, temperature);
    QFETCH(float, voltage);
    QFETCH(float, yield);
    QFETCH(QString, temperatureLine);
    QFETCH(QString, batteryLine);
    QFETCH(QString, yieldLine);
    StationState s;
    s.temperature = temperature;
    s.batteryVoltage = voltage;
    s.solarYield = yield;
    const QString text = mailText(s, QString(), QString());
    // On failure the whole mail is printed, since the wanted line alone would not show what stood
    // there instead.
    QVERIFY2(text.contains(QStringLiteral("\nCurrent temperature: ") + temperatureLine + QLatin1Char('\n')),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nBattery Voltage: ") + batteryLine + QLatin1Char('\n')));
    QVERIFY(text.contains(QStringLiteral("\nSolar Yield Yesterday: ") + yieldLine + QStringLiteral(" \n")));
}

namespace {
// Shared by the data rows and the check of the warning: a reason that ends with this text already
// tells how to separate receivers, so the general advice is left out after it.
const QString comma = QStringLiteral(" holds a comma - separate several receivers with \";\"");
} // namespace

void TestStatusMail::addressCheck_data()
{
    QTest::addColumn<QString>("text");
    // Holds an AddressCheck as a plain int, which the test framework can store and print; the test
    // casts it back where the enum is needed.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<QString>("why");
    const QString blank = QStringLiteral(" holds a blank or a control character");
    QTest::newRow("empty") << "" << int(AddressCheck::Empty) << "" << "";
    QTest::newRow("one") << "a@b.org" << int(AddressCheck::Ok) << "a@b.org" << "";
    // One separator at the end is tolerated and cut off, so it does not leave an empty receiver
    // behind.
    QTest::newRow("trailing ;") << "a@b.org;c@d.net;" << int(AddressCheck::Ok) << "a@b.org;c@d.net" << "";
    QTest::newRow("trailing ;;") << "a@b.org;;" << int(AddressCheck::Invalid) << "a@b.org;"
                                 << "one receiver is empty";
    // Nothing is left after the cut, yet the result is Invalid and not Empty, because Empty is
    // meant for a text that had no content from the start.
    QTest::newRow("only ;") << ";" << int(AddressCheck::Invalid) << "" << "one receiver is empty";
    QTest::newRow("no dot") << "a@borg" << int(AddressCheck::Invalid) << "a@borg" << "\"a@borg\" lacks \".\"";
    // The check asks for a dot anywhere in the address, not for one in the domain.
    QTest::newRow("dot before @") << "a.b@org" << int(AddressCheck::Ok) << "a.b@org" << "";
    QTest::newRow("no @") << "ab.org" << int(AddressCheck::Invalid) << "ab.org" << "\"ab.org\" lacks \"@\"";
    // The reason quotes the receiver that failed, not the whole list, so the user sees which one
    // to correct.
    QTest::newRow("second bad") << "a@b.org;x" << int(AddressCheck::Invalid) << "a@b.org;x" << "\"x\" lacks \"@\"";
    // A comma would make one receiver of two.
    QTest::newRow("comma") << "a@b.org,c@d.net" << int(AddressCheck::Invalid) << "a@b.org,c@d.net"
                           << "\"a@b.org,c@d.net\"" + comma;
    // Both a comma and a blank are present; the comma has to win, because it names the actual
    // mistake.
    QTest::newRow("comma and blank") << "a@b.org, c@d.net" << int(AddressCheck::Invalid) << "a@b.org, c@d.net"
                                     << "\"a@b.org, c@d.net\"" + comma;
    // A blank right after the separator is accepted and stays in the cleaned text, unlike one
    // inside an address.
    QTest::newRow("blank after ;") << "a@b.org; c@d.net" << int(AddressCheck::Ok) << "a@b.org; c@d.net" << "";
    QTest::newRow("blank inside") << "a b@d.net" << int(AddressCheck::Invalid) << "a b@d.net"
                                  << "\"a b@d.net\"" + blank;
    // The line break is refused like a blank, and the reason shows it as a blank so that the
    // message stays on one line.
    QTest::newRow("line break") << "a@b.org\nBcc: c@d.net" << int(AddressCheck::Invalid) << "a@b.org\nBcc: c@d.net"
                                << "\"a@b.org Bcc: c@d.net\"" + blank;
    QTest::newRow("angle bracket") << "a@b.org>" << int(AddressCheck::Invalid) << "a@b.org>"
                                   << "\"a@b.org>\" holds \">\"";
    // The quote within the address is shown with a backslash, which keeps it apart from the quotes
    // around the address.
    QTest::newRow("double quote") << "a\"@b.org" << int(AddressCheck::Invalid) << "a\"@b.org"
                                  << "\"a\\\"@b.org\" holds a double quote";
}

void TestStatusMail::addressCheck()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(QString, cleaned);
    QFETCH(QString, why);
    QString out, reason;
    QCOMPARE(int(checkAddress(text, &out, &reason)), result);
    // For an empty text the test makes no demand on the cleaned value.
    if (!text.isEmpty())
        QCOMPARE(out, cleaned);
    QCOMPARE(reason, why);
    // The advice to separate receivers with ";" stands once in the box.
    const QString advice = QStringLiteral("\nSeparate several receivers with \";\".");
    // Covers the three results: a fixed text for Empty, the headline with the reason for Invalid,
    // and an empty string for Ok, which means there is nothing to warn about.
    QCOMPARE(addressWarning(AddressCheck(result), reason),
             result == int(AddressCheck::Empty) ? QStringLiteral("Empty Mail Receiver Address!")
             : result == int(AddressCheck::Invalid)
                 ? QStringLiteral("Empty or invalid Mail Receiver Address!\n") + why +
                       (why.endsWith(comma) ? QString() : advice)
                 : QString());
    // The e-mail worker's gate is the same check, address by address.
    if (result == int(AddressCheck::Ok)) {
        for (const QString &receiver : statusmail::receivers(out))
            QCOMPARE(receiverProblem(receiver), QString());
    }
}

void TestStatusMail::receiversKeepEmptyParts()
{
    QCOMPARE(statusmail::receivers(QStringLiteral("a@b.org;c&d@e.org")),
             (QStringList{QStringLiteral("a@b.org"), QStringLiteral("c&d@e.org")}));
    // Splitting does not tidy up: a separator at the end yields an empty second receiver. The text
    // therefore has to go through checkAddress first, which cuts that separator.
    QCOMPARE(statusmail::receivers(QStringLiteral("a@b.org;")),
             (QStringList{QStringLiteral("a@b.org"), QString()}));
}

void TestStatusMail::defaultAccountAlwaysPlain()
{
    // The default account asks for connection type 2 and port 465 on purpose, so that the test can
    // see both being overruled.
    const Account def{QStringLiteral("mail.example.org"),
                      QStringLiteral("u"),
                      QStringLiteral("p"),
                      QStringLiteral("s@example.org"),
                      2,
                      465};
    const Account own{QStringLiteral("smtp.own.net"),
                      QStringLiteral("me"),
                      QStringLiteral("pw"),
                      QStringLiteral("me@own.net"),
                      2,
                      25};
    // With the default account the connection type is forced to 0 and the port is the last
    // argument, 587, in place of the account's 465.
    const Account a = chooseAccount(true, def, own, 587);
    QCOMPARE(a.server, def.server);
    QCOMPARE(a.user, def.user);
    QCOMPARE(a.sender, def.sender);
    QCOMPARE(a.connectionType, 0);
    QCOMPARE(a.port, 587);
    // The user's own account keeps its connection type 2, but the port again comes from the last
    // argument: 465, not the 25 stored in the account.
    const Account b = chooseAccount(false, def, own, 465);
    QCOMPARE(b.server, own.server);
    QCOMPARE(b.password, own.password);
    QCOMPARE(b.connectionType, 2);
    QCOMPARE(b.port, 465);
}

void TestStatusMail::attachments_data()
{
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("filesLog");
    QTest::addColumn<QStringList>("expected");
    // The order matters, as the lists are compared element by element: channel logs first, then
    // these. The condition log is absent because its file is never created.
    const QStringList logs{QStringLiteral("reference.txt"), QStringLiteral("rectimelog.txt"),
                           QStringLiteral("remotelog.txt"), QStringLiteral("app/screenshot.png")};
    QTest::newRow("four channels, three logs exist")
        << 100 << true
        << (QStringList{QStringLiteral("ch1/ch1.LOG"), QStringLiteral("ch2/ch2.LOG"),
                        QStringLiteral("ch4/ch4.LOG")} +
            logs);
    // This state takes the first two channels only; the log of channel 4 exists but must stay out.
    QTest::newRow("bird pair") << 202 << true
                               << (QStringList{QStringLiteral("ch1/ch1.LOG"), QStringLiteral("ch2/ch2.LOG")} +
                                   logs);
    // Without a usable device state no channel log is attached, but the general logs still are.
    // The negative state in the next row behaves the same.
    QTest::newRow("no device set") << 0 << true << logs;
    QTest::newRow("error value") << -2 << true << logs;
    QTest::newRow("files log off") << 4 << false << logs;
}

void TestStatusMail::attachments()
{
    QFETCH(int, usgState);
    QFETCH(bool, filesLog);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    // Creates an empty file along with its directories. A failing QVERIFY in here leaves only the
    // lambda; the test is marked as failed but goes on.
    const auto touch = [&](const QString &rel) {
        QDir().mkpath(QFileInfo(base + rel).path());
        QFile f(base + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    for (const char *rel : {"ch1/ch1.LOG", "ch2/ch2.LOG", "ch4/ch4.LOG", "reference.txt", "rectimelog.txt",
                            "remotelog.txt", "app/screenshot.png"})
        touch(QString::fromLatin1(rel));
    // conditionlog.txt is ticked but missing; channel 3 has no log.
    AttachmentChoice c;
    c.filesLog = filesLog;
    // Everything else is ticked for all rows, so a file can be missing from the result only
    // through its state, the files log switch or its absence on disk.
    c.referenceLog = c.rectimeLog = c.conditionLog = c.remoteLog = c.screenshot = true;
    QStringList got = statusmail::attachments(
        c, base, {QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4")},
        usgState, base + QStringLiteral("app/screenshot.png"));
    // The temporary directory has a different name on each run; cutting it off leaves relative
    // paths that can be compared. The screenshot path begins with the same base.
    for (QString &path : got)
        path.remove(0, base.size());
    QCOMPARE(got, expected);

    AttachmentChoice none;
    // A default choice has nothing ticked, so the list is empty although the channel log and the
    // screenshot both exist.
    QVERIFY(statusmail::attachments(none, base, {QStringLiteral("ch1")}, 1, base + "app/screenshot.png")
                .isEmpty());
}

void TestStatusMail::mailTimeMovesPastTheSms_data()
{
    QTest::addColumn<QTime>("mail");
    QTest::addColumn<QTime>("sms");
    QTest::addColumn<QTime>("expected");
    // Mail and SMS set to the same minute would collide, so the mail gives way by one minute.
    QTest::newRow("noon") << QTime(12, 0) << QTime(12, 0) << QTime(12, 1);
    QTest::newRow("end of hour") << QTime(8, 59) << QTime(8, 59) << QTime(9, 0);
    // The time wraps to 0:00, which in practice falls on the next day; the schedule test follows
    // that case with dates.
    QTest::newRow("midnight") << QTime(23, 59) << QTime(23, 59) << QTime(0, 0);
    QTest::newRow("different") << QTime(14, 0) << QTime(13, 0) << QTime(14, 0);
}

void TestStatusMail::mailTimeMovesPastTheSms()
{
    QFETCH(QTime, mail);
    QFETCH(QTime, sms);
    QFETCH(QTime, expected);
    QCOMPARE(effectiveMailTime(mail, sms), expected);
}

void TestStatusMail::creditFromReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("credit");
    // The reply is taken over as a whole; no amount is extracted from it.
    QTest::newRow("reply") << "Ihr Guthaben: 5,20 EUR"
                           << "Ihr Guthaben: 5,20 EUR";
    QTest::newRow("bar and ampersand in the reply") << "A|B&C 3 EUR"
                                                   << "A|B&C 3 EUR";
    // An error becomes an empty credit, which mailText then reports as "Credit not available", so
    // the error text does not reach the mail.
    QTest::newRow("error") << "USSD-Error: no answer"
                           << "";
}

void TestStatusMail::creditFromReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, credit);
    QCOMPARE(statusmail::creditFromReply(reply), credit);
}

QTEST_GUILESS_MAIN(TestStatusMail)
#include "test_statusmail.moc"
