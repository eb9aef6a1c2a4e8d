// The information tab driven through its slots: receivers (none, many, long), formats, the
// cellular, hotspot, portal and MQTT rows, and the log button.
#include "reporting/infotabform.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Drives the information tab through its setters and reads the outcome back from the labels, found
// by object name: text, tooltip, style, visibility and the path of the icon. Several tests call a
// setter twice or more on one form, because a later state has to undo what an earlier one showed
// or hid. The table-driven tests pass states as plain numbers that are cast to the enums at the
// call.
class TestInfoTabForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statusSmsWithoutReceivers();
    void statusSmsReceiverDisplay_data();
    void statusSmsReceiverDisplay();
    void statusSmsOffAndNotAvailable();
    void remoteSmsAndMail();
    void cellular_data();
    void cellular();
    void hotspotNeverShowsPassword();
    void roostDaily();
    void mqtt_data();
    void mqtt();
    void openLogOnce();

private:
    // Looks a label up by its object name, so a renamed widget breaks the tests at run time and
    // not at compile time. qFatal ends the whole program, which is why callers use the result
    // without a null check.
    QLabel *label(const char *name)
    {
        auto *l = form->findChild<QLabel *>(QLatin1String(name));
        if (!l)
            qFatal("no label %s", name);
        return l;
    }
    // A QPixmap does not know which file it came from, so the form has to record the path in the
    // "pixmapPath" property whenever it sets an icon. A label without that property gives an empty
    // string here.
    QString pixmapOf(const char *name) { return label(name)->property("pixmapPath").toString(); }
    // Asks whether the label would be visible if the form were, so the answer depends on hide and
    // show calls inside the form and not on the state of the window.
    bool shown(const char *name) { return label(name)->isVisibleTo(form); }

    InfoTabForm *form = nullptr;
};

// Qt Test runs this before each test function and again for each data row, so no row sees labels
// left over from another.
void TestInfoTabForm::init()
{
    form = new InfoTabForm;
    form->show();
}

// Runs after a failed check as well, so the form of a failing test is deleted too. The next init()
// sets the pointer again.
void TestInfoTabForm::cleanup()
{
    delete form;
}

void TestInfoTabForm::statusSmsWithoutReceivers()
{
    // Switched on but with nobody to send to: the icon is the red cross although the state is
    // SmsOn, and the reason appears as tooltip on the icon, its caption and the user icon, while
    // the receiver text itself stays empty.
    form->setStatusSms(SmsOn, QTime(8, 5), false, QString());
    QCOMPARE(pixmapOf("label_iconStatusSms"), QStringLiteral(":/images/red_cross.png"));
    QCOMPARE(label("label_iconStatusSms")->toolTip(), QStringLiteral("No Receiver Numbers defined"));
    QCOMPARE(label("label_labelStatusSms")->toolTip(), QStringLiteral("No Receiver Numbers defined"));
    QCOMPARE(label("label_iconStatusSmsUser")->toolTip(), QStringLiteral("No Receiver Numbers defined"));
    QCOMPARE(label("label_statusSmsUser")->text(), QString());
    QCOMPARE(label("label_statusSmsUser")->toolTip(), QString());
    QCOMPARE(pixmapOf("label_iconStatusSmsUser"), QStringLiteral(":/images/user.png"));
    // Hours and minutes are padded to two digits, so 8:05 reads "08:05".
    QCOMPARE(label("label_statusSmsTime")->text(), QStringLiteral("08:05"));
    QVERIFY(shown("label_iconStatusSmsTime"));
    // The path property only proves which name was recorded; this proves that an image was really
    // loaded.
    QVERIFY(!label("label_iconStatusSms")->pixmap(Qt::ReturnByValue).isNull());
}

void TestInfoTabForm::statusSmsReceiverDisplay_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("person");
    // Three numbers of 13 characters with a semicolon after each make 42, and "+491" brings it to
    // 46, one more than the label shows in full. Changing a number shifts this limit, hence the
    // size check below.
    const QString long46 = QStringLiteral("+491701111111;+491702222222;+491703333333;+491");
    QVERIFY(long46.size() == 46);
    QTest::newRow("one") << "+4917011" << false << "+4917011" << "+4917011" << ":/images/user.png";
    // Semicolons stay in the label text but become line breaks in the tooltip, and more than one
    // receiver changes the icon from one person to several.
    QTest::newRow("two") << "+4917011;+4917022" << true << "+4917011;+4917022" << "+4917011\n+4917022"
                         << ":/images/users.png";
    // Text over 45 characters is cut to the first 45 plus three dots, while the tooltip still
    // lists every receiver in full.
    QTest::newRow("46 characters") << long46 << false << long46.left(45) + "..."
                                   << "+491701111111\n+491702222222\n+491703333333\n+491" << ":/images/users.png";
    // Exactly 45 characters still fit, so no dots are added; an off-by-one in the limit would fail
    // this row or the one before it.
    QTest::newRow("45 characters") << long46.left(45) << false << long46.left(45)
                                   << "+491701111111\n+491702222222\n+491703333333\n+49" << ":/images/users.png";
}

void TestInfoTabForm::statusSmsReceiverDisplay()
{
    QFETCH(QString, user);
    QFETCH(bool, csv);
    QFETCH(QString, shownText);
    QFETCH(QString, tip);
    QFETCH(QString, person);
    form->setStatusSms(SmsOn, QTime(12, 0), csv, user);
    // Every row has at least one receiver, so the check mark is expected throughout, unlike in the
    // test without receivers.
    QCOMPARE(pixmapOf("label_iconStatusSms"), QStringLiteral(":/images/check.png"));
    QCOMPARE(label("label_iconStatusSms")->toolTip(), QStringLiteral("Daily Status SMS activated"));
    QCOMPARE(label("label_statusSmsUser")->text(), shownText);
    QCOMPARE(label("label_statusSmsUser")->toolTip(), tip);
    QCOMPARE(label("label_iconStatusSmsUser")->toolTip(), tip);
    QCOMPARE(pixmapOf("label_iconStatusSmsUser"), person);
    QCOMPARE(pixmapOf("label_iconStatusSmsFormat"),
             csv ? QStringLiteral(":/images/formatCsv.png") : QStringLiteral(":/images/formatHr.png"));
    QCOMPARE(label("label_iconStatusSmsFormat")->toolTip(),
             csv ? QStringLiteral("Comma Separated Values Format") : QStringLiteral("Human Readable Format"));
}

void TestInfoTabForm::statusSmsOffAndNotAvailable()
{
    // Relies on the default arguments: in the off state time, format and receivers are hidden, so
    // their values do not matter.
    form->setStatusSms(SmsOff);
    QCOMPARE(label("label_iconStatusSms")->toolTip(), QStringLiteral("Daily Status SMS deactivated"));
    for (const char *name : {"label_iconStatusSmsTime", "label_statusSmsTime", "label_iconStatusSmsFormat",
                             "label_iconStatusSmsUser", "label_statusSmsUser"})
        QVERIFY2(!shown(name), name);
    // The step before hid the receiver label. This state reuses that label for its message, so it
    // has to show it again and turn it grey.
    form->setStatusSms(SmsNotAvailable);
    QCOMPARE(pixmapOf("label_iconStatusSms"), QStringLiteral(":/images/gray_cross.png"));
    QVERIFY(shown("label_statusSmsUser"));
    QCOMPARE(label("label_statusSmsUser")->text(), QStringLiteral("Not available for Vigil 3Q"));
    QCOMPARE(label("label_statusSmsUser")->styleSheet(), QStringLiteral("QLabel {color: rgb(130, 130, 130);}"));
    // Back on: the grey text goes.
    form->setStatusSms(SmsOn, QTime(9, 0), false, QStringLiteral("+4917011"));
    QCOMPARE(label("label_statusSmsUser")->text(), QStringLiteral("+4917011"));
    // Hidden by SmsOff and not needed for the message, so SmsOn must bring it back itself.
    QVERIFY(shown("label_iconStatusSmsFormat"));
}

void TestInfoTabForm::remoteSmsAndMail()
{
    // The feedback icon follows its own flag: it is shown even while the missing numbers are
    // reported.
    form->setRemoteSms(SmsOn, true, QString());
    QCOMPARE(label("label_iconRemoteSms")->toolTip(), QStringLiteral("No Security Numbers defined"));
    QVERIFY(shown("label_iconRemoteSmsFeedback"));
    QCOMPARE(pixmapOf("label_iconRemoteSmsFeedback"), QStringLiteral(":/images/feedback.png"));
    // The same form with the flag off, so the icon shown a moment ago must disappear.
    form->setRemoteSms(SmsOn, false, QStringLiteral("+4917011;+4917022"));
    QCOMPARE(label("label_iconRemoteSms")->toolTip(), QStringLiteral("Remote SMS activated"));
    QVERIFY(!shown("label_iconRemoteSmsFeedback"));
    QCOMPARE(pixmapOf("label_iconRemoteSmsUser"), QStringLiteral(":/images/users.png"));

    form->setStatusMail(true, QTime(14, 0), {"files.log", "screenshot.png"}, QStringLiteral("a@b.org"));
    QCOMPARE(label("label_iconStatusMail")->toolTip(), QStringLiteral("Daily Status Mail activated"));
    QCOMPARE(label("label_statusMailTime")->text(), QStringLiteral("14:00"));
    // Each attachment name gets a line of its own in the tooltip.
    QCOMPARE(label("label_iconStatusMailAttachment")->toolTip(), QStringLiteral("files.log\nscreenshot.png"));
    QVERIFY(shown("label_iconStatusMailAttachment"));
    // An empty attachment list hides the icon while the mail itself stays on.
    form->setStatusMail(true, QTime(14, 0), {}, QStringLiteral("a@b.org"));
    QVERIFY(!shown("label_iconStatusMailAttachment"));
    form->setStatusMail(false, QTime(14, 0), {}, QString());
    QCOMPARE(label("label_iconStatusMail")->toolTip(), QStringLiteral("Daily Status Mail deactivated"));
    QVERIFY(!shown("label_statusMailUser"));
}

void TestInfoTabForm::cellular_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("dataClass");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    // The network name comes first and the data class follows in brackets, giving "Nordnetz
    // (LTE)".
    QTest::newRow("connected") << 0 << "LTE" << "" << ":/images/check.png" << "Cellular Data Connection connected"
                               << "Nordnetz (LTE)" << "QLabel { color : rgb(122,184,0);}";
    // Without a data class the brackets are dropped too, so no "Nordnetz ()" appears.
    QTest::newRow("connected, no class") << 0 << "" << "" << ":/images/check.png"
                                         << "Cellular Data Connection connected" << "Nordnetz"
                                         << "QLabel { color : rgb(122,184,0);}";
    // Still connecting counts as not connected: red cross, but no text and no colour, since there
    // is no error to report.
    QTest::newRow("connecting") << 3 << "" << "" << ":/images/red_cross.png"
                                << "Cellular Data Connection connecting..." << "" << "";
    // The colour depends on the error text itself: this exact message is orange, while another
    // one, as in the next row, is red. Rewording it on one side only would turn it red.
    QTest::newRow("no network") << 4 << "" << "No cellular network connection" << ":/images/red_cross.png"
                                << "Cellular Data Connection Error" << "No cellular network connection"
                                << "QLabel { color : orange;}";
    QTest::newRow("other error") << 4 << "" << "SIM locked" << ":/images/red_cross.png"
                                 << "Cellular Data Connection Error" << "SIM locked" << "QLabel { color : red;}";
    QTest::newRow("3Q") << 5 << "" << "" << ":/images/gray_cross.png"
                        << "Cellular Data Connection not available for Vigil 3Q" << "Not available for Vigil 3Q"
                        << "QLabel {color: rgb(130, 130, 130);}";
}

void TestInfoTabForm::cellular()
{
    QFETCH(int, state);
    QFETCH(QString, dataClass);
    QFETCH(QString, error);
    QFETCH(QString, icon);
    QFETCH(QString, tip);
    QFETCH(QString, text);
    QFETCH(QString, style);
    // The network name is passed in every state, so the rows also prove that it is shown only when
    // connected. The 80 is the same for all rows and nothing here checks it.
    form->setCellular(WwanState(state), QStringLiteral("Nordnetz"), dataClass, 80, error);
    QCOMPARE(pixmapOf("label_iconCellular"), icon);
    QCOMPARE(label("label_iconCellular")->toolTip(), tip);
    // Icon and caption carry the same tooltip, so both have to be set together.
    QCOMPARE(label("label_labelCellular")->toolTip(), tip);
    QCOMPARE(label("label_cellularLabel")->text(), text);
    QCOMPARE(label("label_cellularLabel")->styleSheet(), style);
}

void TestInfoTabForm::hotspotNeverShowsPassword()
{
    const QString password = QStringLiteral("geheim-123");
    // State 4 shows the network name in green. The password is handed over along with it, which is
    // what makes the search below meaningful.
    form->setWifi(4, QStringLiteral("Vigil-7"), password);
    QVERIFY(shown("label_wifiSsidLabel"));
    QCOMPARE(label("label_wifiSsid")->text(), QStringLiteral("Vigil-7"));
    QCOMPARE(label("label_wifiSsid")->styleSheet(), QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    // Goes through every label of the form, not only the hotspot row, so a password put into some
    // other text or tooltip is found as well.
    for (QLabel *l : form->findChildren<QLabel *>())
        QVERIFY(!l->text().contains(password) && !l->toolTip().contains(password));
    // State 5 gets the same name and password but must clear the name and hide its caption.
    form->setWifi(5, QStringLiteral("Vigil-7"), password);
    QVERIFY(!shown("label_wifiSsidLabel"));
    QCOMPARE(label("label_wifiSsid")->text(), QString());
    QCOMPARE(label("label_wifiSsid")->styleSheet(), QStringLiteral("QLabel {color: orange;}"));
    // Two states for devices without a hotspot, each naming its own model. One is checked by its
    // tooltip and the other by its text.
    form->setWifi(2);
    QCOMPARE(label("label_iconWifi")->toolTip(), QStringLiteral("WIFI-Hotspot not available for Vigil 3R"));
    form->setWifi(9);
    QCOMPARE(label("label_wifiSsid")->text(), QStringLiteral("Not available for Vigil 2R"));
}

void TestInfoTabForm::roostDaily()
{
    // No update has happened yet, so the caption stays visible while the empty value beside it is
    // hidden.
    form->setRoost(true, false, QTime(3, 30), QString());
    QCOMPARE(pixmapOf("label_iconRoostMode"), QStringLiteral(":/images/time.png"));
    QCOMPARE(label("label_roostTime")->text(), QStringLiteral("03:30"));
    QVERIFY(shown("label_roostLastUpdateLabel"));
    QVERIFY(!shown("label_roostLastUpdate"));
    // With the second argument true the time is replaced by five blanks, as many characters as
    // "03:30", and the last update appears because its text is no longer empty.
    form->setRoost(true, true, QTime(3, 30), QStringLiteral("01.06.2026 03:30"));
    QCOMPARE(label("label_roostTime")->text(), QStringLiteral("     "));
    QCOMPARE(label("label_roostLastUpdate")->text(), QStringLiteral("01.06.2026 03:30"));
    QVERIFY(shown("label_roostLastUpdate"));
}

void TestInfoTabForm::mqtt_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("hostShown");
    QTest::newRow("connected") << true << 2 << ":/images/check.png" << "Connected to MQTT host" << true;
    // The expected path is the bare word "warning" and not a resource file, so mqtt() also checks
    // that the label holds a real image.
    QTest::newRow("enabled, connecting") << true << 1 << "warning" << "Not connected to MQTT Host" << false;
    QTest::newRow("enabled, disconnected") << true << 0 << "warning" << "Not connected to MQTT Host" << false;
    // State 2 is the connected one, yet the switch wins: a connection that still exists is not
    // shown when MQTT is off.
    QTest::newRow("disabled") << false << 2 << ":/images/red_cross.png" << "MQTT deactivated" << false;
}

void TestInfoTabForm::mqtt()
{
    QFETCH(bool, enabled);
    QFETCH(int, state);
    QFETCH(QString, icon);
    QFETCH(QString, tip);
    QFETCH(bool, hostShown);
    // Puts everything on display first, so that the hidden labels checked below were really hidden
    // by the second call and not just never shown.
    form->setMqtt(true, MqttClient::Connected, QStringLiteral("broker.local"), true, true);
    form->setMqtt(enabled, MqttClient::ClientState(state), QStringLiteral("broker.local"), true, false);
    QCOMPARE(pixmapOf("label_iconMqtt"), icon);
    QVERIFY(!label("label_iconMqtt")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(label("label_iconMqtt")->toolTip(), tip);
    QCOMPARE(shown("label_mqttHostname"), hostShown);
    QCOMPARE(shown("label_mqttHostnameLabel"), hostShown);
    QCOMPARE(shown("label_iconMqttRemote"), hostShown);
    // Holds in every row, the connected one included, because the second call passes false as its
    // last argument.
    QVERIFY(!shown("label_iconMqttSendWavs"));
    // The text matters only while the label is visible.
    if (hostShown)
        QCOMPARE(label("label_mqttHostname")->text(), QStringLiteral("broker.local"));
}

void TestInfoTabForm::openLogOnce()
{
    QSignalSpy spy(form, &InfoTabForm::openLog);
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("pushButton_openLog")), Qt::LeftButton);
    // Exactly one: a slot connected twice to the button would open the log twice.
    QCOMPARE(spy.count(), 1);
}

// Widgets need a QApplication, which this macro creates because QtWidgets is included.
QTEST_MAIN(TestInfoTabForm)
#include "test_infotabform.moc"
