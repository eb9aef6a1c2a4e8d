// The battery tab and the weather sensor's tab: what they show for given values, what they ask
// for, the console's line ends per input mode, and the display of received telegrams.
#include "connectivity/qconsole.h"
#include "devices/batterytabform.h"
#include "devices/comsettingstabform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

namespace {

// Supplies two ports that differ on purpose: COM3 carries a description and USB ids, COM4 just a
// name and a location, so its missing details can be checked as "N/A". The order matters: tests
// expect COM3 to be selected at first, pick COM4 as index 1 and remove it as the last entry.
QList<SerialPortEntry> ports()
{
    SerialPortEntry a;
    a.portName = QStringLiteral("COM3");
    a.systemLocation = QStringLiteral("/dev/ttyUSB0");
    a.description = QStringLiteral("USB Serial Converter");
    // The tab shows the ids in hexadecimal without prefix or leading zero, so 0x0403 is expected
    // as "403" in portDetails.
    a.vendorId = 0x0403;
    a.productId = 0x6001;
    SerialPortEntry b;
    b.portName = QStringLiteral("COM4");
    b.systemLocation = QStringLiteral("/dev/ttyS1");
    return {a, b};
}

// Looks a label up by its object name. A missing label gives the text "<missing name>" instead of
// a null dereference, so the comparison in the caller fails and its message names the label.
QString labelText(QWidget *form, const char *name)
{
    auto *label = form->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. The class holds no fields: each test builds
// its own form, so no test depends on what another left behind.
class TestSensorTabs : public QObject
{
    Q_OBJECT

private slots:
    void batteryValues_data();
    void batteryValues();
    void batteryStateText_data();
    void batteryStateText();
    void batteryButtonAndDisconnect();

    void portDetails();
    void consoleLineEnds_data();
    void consoleLineEnds();
    void modeZeroWhileConnectedClosesFirst();
    void connectAndDisconnectStates();
    void failedPortShownAsItIs_data();
    void failedPortShownAsItIs();
    void portNamedWhileNotListed();
    void setPortNameAndEnabled();
    void thiesTelegramShownOnce();
    void linesShownAndBufferBounded();
    void nothingHeldBackAfterLastCr_data();
    void nothingHeldBackAfterLastCr();
    void transcriptKeepsItsTail();
};

// The rows sit on the edges of the icon ranges. 11.99 V is still red, while 12.0, 12.5 and 13.5 V
// already belong to the next icon up. For solar, 100 is still orange and 100.5 is green. The load
// power is voltage times load current, rounded to whole watts: 11.99 * 0.5 = 5.995 gives "6W", and
// 13.5 * 0.07 = 0.945 gives "1W".
void TestSensorTabs::batteryValues_data()
{
    QTest::addColumn<float>("V");
    QTest::addColumn<float>("PPV");
    QTest::addColumn<float>("IL");
    QTest::addColumn<QString>("battery");
    QTest::addColumn<QString>("solar");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("loadPower");
    QTest::newRow("11.99 V") << 11.99f << 20.0f << 0.5f << "Battery_big_red"
                             << "Solar_orange"
                             << "Vigil_green"
                             << "6W";
    QTest::newRow("12.0 V") << 12.0f << 100.0f << 0.5f << "Battery_big_orange"
                            << "Solar_orange"
                            << "Vigil_green"
                            << "6W";
    QTest::newRow("12.5 V") << 12.5f << 100.5f << 0.0f << "Battery_big_green"
                            << "Solar_green"
                            << "Vigil_orange"
                            << "0W";
    QTest::newRow("13.5 V") << 13.5f << 150.0f << 0.07f << "Battery_big_full"
                            << "Solar_green"
                            << "Vigil_orange"
                            << "1W";
    // NaN compares false with any threshold and stays NaN when multiplied, so an unknown voltage
    // must have its own icon and "N/A" as load power. The solar and load icons are still set in
    // this row.
    QTest::newRow("no voltage") << float(qQNaN()) << 0.0f << 0.4f << "Battery_big_notConnected"
                                << "Solar_orange"
                                << "Vigil_orange"
                                << "N/A";
}

void TestSensorTabs::batteryValues()
{
    QFETCH(float, V);
    QFETCH(float, PPV);
    QFETCH(float, IL);
    QFETCH(QString, battery);
    QFETCH(QString, solar);
    QFETCH(QString, load);
    QFETCH(QString, loadPower);
    BatteryTabForm tab;
    // The values that are the same for all rows. The last four integers differ from one another,
    // so two swapped labels would fail the test. 18.456 and -1.234 check rounding to two decimals
    // and that the sign is kept: "18.46V" and "-1.23A".
    tab.setData(V, -1.234f, 18.456f, PPV, QStringLiteral("Bulk"), QString(), QStringLiteral("No error"),
                QStringLiteral("ON"), IL, 152, 850, 171, 970);
    QCOMPARE(tab.batteryIcon(), QStringLiteral(":/images/%1.png").arg(battery));
    QCOMPARE(tab.solarIcon(), QStringLiteral(":/images/%1.png").arg(solar));
    QCOMPARE(tab.loadIcon(), QStringLiteral(":/images/%1.png").arg(load));
    QCOMPARE(labelText(&tab, "label_PL"), loadPower);
    QCOMPARE(labelText(&tab, "label_VPV"), QStringLiteral("18.46V"));
    QCOMPARE(labelText(&tab, "label_I"), QStringLiteral("-1.23A"));
    QCOMPARE(labelText(&tab, "label_MPT"), QStringLiteral("152W"));
    QCOMPARE(labelText(&tab, "label_YT"), QStringLiteral("850Wh"));
    QCOMPARE(labelText(&tab, "label_MPY"), QStringLiteral("171W"));
    QCOMPARE(labelText(&tab, "label_YY"), QStringLiteral("970Wh"));
    QCOMPARE(labelText(&tab, "label_LOAD"), QStringLiteral("ON"));
}

// The charge state decides which of two texts label_OR shows: the off reason for "Off", the error
// for "Fault", and neither for "Bulk".
void TestSensorTabs::batteryStateText_data()
{
    QTest::addColumn<QString>("CS");
    QTest::addColumn<QString>("shown");
    QTest::newRow("off shows the off reason") << "Off"
                                              << "No input power";
    QTest::newRow("fault shows the error") << "Fault"
                                           << "Terminals overheated";
    QTest::newRow("bulk shows nothing") << "Bulk"
                                        << "";
}

void TestSensorTabs::batteryStateText()
{
    QFETCH(QString, CS);
    QFETCH(QString, shown);
    BatteryTabForm tab;
    // Both texts are filled in for all rows, so the row's state alone decides what appears; for
    // "Bulk" the label must stay empty although two texts are at hand.
    tab.setData(12.6f, 0, 0, 0, CS, QStringLiteral("No input power"), QStringLiteral("Terminals overheated"),
                QStringLiteral("ON"), 0.4f, 0, 0, 0, 0);
    QCOMPARE(labelText(&tab, "label_CS"), CS);
    QCOMPARE(labelText(&tab, "label_OR"), shown);
}

// Walks the tab through connect, data and disconnect. The button just asks by signal; the test
// then plays the owner's part and calls setConnected() or setDisconnected() to report the new
// state.
void TestSensorTabs::batteryButtonAndDisconnect()
{
    BatteryTabForm tab;
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("pushButton_connect"));
    // connect and disconnect are signals of the form here. They hide QObject's functions of the
    // same name inside that class, so code working there must qualify QObject::connect.
    QSignalSpy connectSpy(&tab, &BatteryTabForm::connect);
    QSignalSpy disconnectSpy(&tab, &BatteryTabForm::disconnect);
    QCOMPARE(labelText(&tab, "label_V"), QStringLiteral("N/A"));
    button->click();
    QCOMPARE(connectSpy.count(), 1);
    tab.setConnected();
    QCOMPARE(button->text(), QStringLiteral("Disconnect"));
    // Fills the labels with real values first, so that the "N/A" checked after setDisconnected()
    // proves a reset and not just the initial text. State "Off" also puts the off reason into
    // label_OR.
    tab.setData(13.1f, 1, 19, 120, QStringLiteral("Off"), QStringLiteral("No input power"), QString(),
                QStringLiteral("ON"), 0.4f, 1, 2, 3, 4);
    button->click();
    QCOMPARE(disconnectSpy.count(), 1);
    tab.setDisconnected();
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    for (const char *name :
         {"label_V", "label_VPV", "label_PPV", "label_IL", "label_PL", "label_LOAD", "label_CS"})
        QCOMPARE(labelText(&tab, name), QStringLiteral("N/A"));
    // The reason label is cleared to an empty text, unlike the value labels, which go back to
    // "N/A".
    QCOMPARE(labelText(&tab, "label_OR"), QString());
    // The icon for a disconnected tab is not the one for a connected tab without a voltage, which
    // is Battery_big_notConnected in batteryValues_data.
    QCOMPARE(tab.batteryIcon(), QStringLiteral(":/images/Battery_notConnected.png"));
    QCOMPARE(tab.solarIcon(), QStringLiteral(":/images/Solar_notConnected.png"));
}

// ---- weather sensor tab ----

void TestSensorTabs::portDetails()
{
    // The form takes its port list as a callable, so the tests hand it made-up ports and do not
    // depend on the machine's hardware.
    ComSettingsTabForm tab(nullptr, ports);
    auto *combo = tab.findChild<QComboBox *>(QStringLiteral("comboBox"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("COM3"));
    QCOMPARE(labelText(&tab, "label_description"), QStringLiteral("USB Serial Converter"));
    QCOMPARE(labelText(&tab, "label_manufacturer"), QStringLiteral("N/A"));
    QCOMPARE(labelText(&tab, "label_location"), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(labelText(&tab, "label_vendorID"), QStringLiteral("403"));
    QCOMPARE(labelText(&tab, "label_productID"), QStringLiteral("6001"));
    // Switching the selection must replace the details of COM3. COM4 has no ids set, so "403" must
    // give way to "N/A" and not to a zero.
    combo->setCurrentIndex(1);
    QCOMPARE(labelText(&tab, "label_vendorID"), QStringLiteral("N/A"));
    QCOMPARE(labelText(&tab, "label_serial"), QStringLiteral("N/A"));
}

// Return ends the command according to the mode: nothing in mode 0, CR in modes 1 and 2, CR LF in
// mode 3.
void TestSensorTabs::consoleLineEnds_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("mode 0") << 0 << QByteArray("?");
    QTest::newRow("mode 1") << 1 << QByteArray("?\r");
    QTest::newRow("mode 2") << 2 << QByteArray("?\r");
    QTest::newRow("mode 3") << 3 << QByteArray("?\r\n");
}

void TestSensorTabs::consoleLineEnds()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, sent);
    ComSettingsTabForm tab(nullptr, ports);
    tab.setConditionLogMode(mode);
    QSignalSpy written(&tab, &ComSettingsTabForm::signalWriteDataCom);
    if (mode == 0) {
        // The console is disabled with the port settings; its slot still adds nothing.
        tab.writeData(QStringLiteral("?"));
    } else {
        // Typing the character must send nothing yet. Return sends the whole line in one signal,
        // which is why one emission is expected below.
        QTest::keyClicks(tab.console(), QStringLiteral("?"));
        QTest::keyClick(tab.console(), Qt::Key_Return);
    }
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().first().toByteArray(), sent);
}

// Choosing mode 0 on an open port must ask for the close before it announces the mode, so that a
// listener does not handle the new mode with the port still open.
void TestSensorTabs::modeZeroWhileConnectedClosesFirst()
{
    ComSettingsTabForm tab(nullptr, ports);
    tab.setConditionLogMode(1);
    tab.comOpened();
    QList<QString> order;
    // Both signals write into one list because two separate spies would count them but not show
    // which came first.
    connect(&tab, &ComSettingsTabForm::signalCloseCom, this, [&] { order << QStringLiteral("close"); });
    connect(&tab, &ComSettingsTabForm::signalLogModeChanged, this,
            [&](int mode) { order << QStringLiteral("mode %1").arg(mode); });
    // Stands for the user's choice in the mode box; its index is the mode number.
    tab.findChild<QComboBox *>(QStringLiteral("comboBox_input"))->setCurrentIndex(0);
    QCOMPARE(order, (QList<QString>{QStringLiteral("close"), QStringLiteral("mode 0")}));
    QCOMPARE(tab.connectButtonText(), QStringLiteral("Connect"));
    QVERIFY(!tab.findChild<QGroupBox *>(QStringLiteral("groupBox"))->isEnabled());
    QVERIFY(!tab.findChild<QComboBox *>(QStringLiteral("comboBox"))->isEnabled());
    QCOMPARE(tab.getConditionLogMode(), 0);
}

void TestSensorTabs::connectAndDisconnectStates()
{
    ComSettingsTabForm tab(nullptr, ports);
    // A mode other than 0 is needed here: mode 0 disables the port settings, and click() does
    // nothing on a disabled button.
    tab.setConditionLogMode(2);
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("pushButton"));
    auto *refresh = tab.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    auto *combo = tab.findChild<QComboBox *>(QStringLiteral("comboBox"));
    QSignalSpy open(&tab, &ComSettingsTabForm::signalOpenCom);
    QSignalSpy close(&tab, &ComSettingsTabForm::signalCloseCom);
    combo->setCurrentIndex(1);
    button->click();
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.first().first().toString(), QStringLiteral("COM4"));
    QCOMPARE(button->text(), QStringLiteral("Connect")); // until the window reports the outcome
    // Opening can fail, so the click alone leaves the tab as it was, and comOpened() is what locks
    // the port choice and enables the console.
    tab.comOpened();
    QCOMPARE(button->text(), QStringLiteral("Disconnect"));
    QVERIFY(!combo->isEnabled());
    QVERIFY(!refresh->isEnabled());
    QVERIFY(tab.console()->isEnabled());
    // Closing is not symmetrical with opening: the click emits the request and the tab shows the
    // closed state at once, without waiting for an answer.
    button->click();
    QCOMPARE(close.count(), 1);
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    QVERIFY(combo->isEnabled());
    QVERIFY(refresh->isEnabled());
    QVERIFY(!tab.console()->isEnabled());

    QSignalSpy checks(&tab, &ComSettingsTabForm::signalDisableMonitoringChecksChanged);
    // Setting the check box from code emits the signal too, so a caller that restores a stored
    // value must expect the notification.
    tab.setDisableMonitoringChecks(true);
    QCOMPARE(checks.count(), 1);
    QCOMPARE(checks.first().first().toBool(), true);
    QVERIFY(tab.getDisableMonitoringChecks());
}

// The open port fails and is closed: the tab shows it closed and the ports as they are listed
// now, without asking to close it again.
void TestSensorTabs::failedPortShownAsItIs_data()
{
    QTest::addColumn<bool>("stillListed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("location");
    QTest::newRow("port still listed") << true << "COM4"
                                       << "/dev/ttyS1";
    // Still named, not present: never the first port listed, another device's.
    QTest::newRow("port gone") << false << "COM4"
                               << "N/A";
}

void TestSensorTabs::failedPortShownAsItIs()
{
    QFETCH(bool, stillListed);
    QFETCH(QString, shown);
    QFETCH(QString, location);
    QList<SerialPortEntry> listed = ports();
    // The lambda captures the list by reference, so a change to it is seen the next time the form
    // asks for ports. The list is declared before the form and therefore outlives it.
    ComSettingsTabForm tab(nullptr, [&listed] { return listed; });
    tab.setConditionLogMode(1);
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("pushButton"));
    auto *combo = tab.findChild<QComboBox *>(QStringLiteral("comboBox"));
    QSignalSpy close(&tab, &ComSettingsTabForm::signalCloseCom);
    tab.setPortName(QStringLiteral("COM4"));
    tab.comOpened();
    // The list must shrink before comFailed(), because that call reads the ports afresh.
    if (!stillListed)
        listed.removeLast();
    tab.comFailed(QStringLiteral("COM4"));
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    QVERIFY(combo->isEnabled());
    QVERIFY(tab.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"))->isEnabled());
    QVERIFY(!tab.console()->isEnabled());
    // The port is already closed when the failure is reported, so a further close request would be
    // wrong.
    QCOMPARE(close.count(), 0);
    // Two entries in both rows: COM3 and COM4 as listed, or COM3 and the kept name COM4 after its
    // port has gone.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(tab.getPortName(), shown);
    QCOMPARE(labelText(&tab, "label_location"), location);

    // No port left: the failed port is still the one named, and no details of a port are shown.
    listed.clear();
    tab.comFailed(QStringLiteral("COM4"));
    // The one entry left is the kept name itself; the list supplies none.
    QCOMPARE(combo->count(), 1);
    QCOMPARE(tab.getPortName(), QStringLiteral("COM4"));
    QCOMPARE(labelText(&tab, "label_location"), QStringLiteral("N/A"));
    QCOMPARE(labelText(&tab, "label_description"), QStringLiteral("N/A"));
}

// A port named that is not listed stays named, its details all "N/A", through refills, until it
// is listed again; only a choice in the list names another port, and with none named Connect
// asks for nothing.
void TestSensorTabs::portNamedWhileNotListed()
{
    QList<SerialPortEntry> listed = ports();
    ComSettingsTabForm tab(nullptr, [&listed] { return listed; });
    tab.setConditionLogMode(1);
    auto *combo = tab.findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *refresh = tab.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QSignalSpy open(&tab, &ComSettingsTabForm::signalOpenCom);
    // A failed QCOMPARE in here returns from the lambda and not from the test. The failure is
    // still recorded, but the steps after the call go on.
    const auto detailsNotAvailable = [&] {
        for (const char *name : {"label_description", "label_manufacturer", "label_serial", "label_location",
                                 "label_vendorID", "label_productID"})
            QCOMPARE(labelText(&tab, name), QStringLiteral("N/A"));
    };

    tab.setPortName(QStringLiteral("COM7"));
    QCOMPARE(tab.getPortName(), QStringLiteral("COM7"));
    // The two listed ports plus an added entry for COM7. Naming it again or refreshing must not
    // add a second one, so the count stays 3 below.
    QCOMPARE(combo->count(), 3);
    detailsNotAvailable();
    tab.setPortName(QStringLiteral("COM7"));
    QCOMPARE(combo->count(), 3);
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(tab.getPortName(), QStringLiteral("COM7"));
    QCOMPARE(combo->count(), 3);
    detailsNotAvailable();
    button->click();
    QCOMPARE(open.count(), 1);
    // takeFirst() also empties the spy, so the count of 0 at the end of the test covers the clicks
    // made after this one.
    QCOMPARE(open.takeFirst().first().toString(), QStringLiteral("COM7"));

    // Listed again: its own entry, with its details, and no entry left over.
    SerialPortEntry back;
    back.portName = QStringLiteral("COM7");
    back.systemLocation = QStringLiteral("/dev/ttyUSB1");
    listed << back;
    QTest::mouseClick(refresh, Qt::LeftButton);
    // Still three: COM7 is now a listed port and takes the place of the added entry. With a
    // leftover there would be four.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(tab.getPortName(), QStringLiteral("COM7"));
    QCOMPARE(labelText(&tab, "label_location"), QStringLiteral("/dev/ttyUSB1"));

    // The user's own choice is kept by a refill as well, also when it goes.
    combo->setCurrentIndex(combo->findText(QStringLiteral("COM4")));
    // Index 1 is COM4, the port just chosen. COM3 and COM7 stay listed, yet neither may take over
    // the selection.
    listed.removeAt(1);
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(tab.getPortName(), QStringLiteral("COM4"));
    detailsNotAvailable();

    // Nothing named: none selected, no details, and Connect asks for no port.
    tab.setPortName(QString());
    // An empty name differs from an unlisted one: no entry is added, the index is -1, and the
    // details are empty instead of "N/A".
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(labelText(&tab, "label_location"), QString());
    QCOMPARE(labelText(&tab, "label_description"), QString());
    button->click();
    QCOMPARE(open.count(), 0);
    QCOMPARE(button->text(), QStringLiteral("Connect"));
}

void TestSensorTabs::setPortNameAndEnabled()
{
    ComSettingsTabForm tab(nullptr, ports);
    tab.setPortName(QStringLiteral("COM4"));
    QCOMPARE(tab.getPortName(), QStringLiteral("COM4"));
    // Names are matched exactly: "com3" is not taken for the listed COM3.
    tab.setPortName(QStringLiteral("com3"));
    QCOMPARE(tab.getPortName(), QStringLiteral("com3"));
    QCOMPARE(labelText(&tab, "label_location"), QStringLiteral("N/A"));

    // Two reasons for being disabled overlap from here on: mode 0 disables the port settings,
    // setEnabled(false) the whole tab. Enabling the tab again must bring back the mode box but
    // leave the port settings off as long as the mode is 0.
    tab.setConditionLogMode(0);
    tab.setEnabled(false);
    QVERIFY(!tab.findChild<QGroupBox *>(QStringLiteral("groupBox_2"))->isEnabled());
    QVERIFY(!tab.findChild<QCheckBox *>(QStringLiteral("checkBox_disableMonitoringChecks"))->isEnabled());
    tab.setEnabled(true);
    QVERIFY(tab.findChild<QGroupBox *>(QStringLiteral("groupBox_2"))->isEnabled());
    QVERIFY(!tab.findChild<QGroupBox *>(QStringLiteral("groupBox"))->isEnabled());
    // A mode above the range is limited to the highest one, so 7 becomes 3. As that is not 0, the
    // port settings are enabled again.
    tab.setConditionLogMode(7);
    QCOMPARE(tab.getConditionLogMode(), 3);
    QVERIFY(tab.findChild<QGroupBox *>(QStringLiteral("groupBox"))->isEnabled());
}

void TestSensorTabs::thiesTelegramShownOnce()
{
    ComSettingsTabForm tab(nullptr, ports);
    const QString before = tab.console()->toPlainText();
    // The literal is split after \x02 because a hex escape takes in all hex digits that follow;
    // written as one piece, the "01" would become part of the escape. The telegram is also cut in
    // mid-field, so the form has to keep the first part until the rest arrives.
    tab.comRawData(QStringLiteral("\x02"
                                  "01;0.000;12.5;"));
    QCOMPARE(tab.console()->toPlainText(), before);
    tab.comRawData(QStringLiteral("7;88\r\n\x03"));
    // Cuts off what the console held before, so the checks see just the text this telegram added.
    // The line end is expected as visible backslash sequences, not as control characters.
    const QString shown = tab.console()->toPlainText().mid(before.size());
    QVERIFY2(shown.contains(QStringLiteral("STA;01;0.000;12.5;7;8;\\r\\n;ETX")), qPrintable(shown));
    QCOMPARE(shown.count(QStringLiteral("STA;")), 1);
}

void TestSensorTabs::linesShownAndBufferBounded()
{
    ComSettingsTabForm tab(nullptr, ports);
    // Without STX a line is complete at its CR. This first part has none, so it must be kept and
    // joined with the next chunk.
    tab.comRawData(QStringLiteral("SWS250,01,060,00000,61"));
    tab.comRawData(QStringLiteral(",+12.50\r\n"));
    QVERIFY(tab.console()->toPlainText().contains(QStringLiteral("SWS250,01,060,00000,61,+12.50")));
    // A telegram that never ends is not shown and does not grow without bound.
    tab.comRawData(QStringLiteral("\x02"));
    // Adds 50 * 1000 = 50,000 characters after an STX with no ETX. The telegram sent afterwards
    // has its own STX and must still be recognised and shown.
    for (int i = 0; i < 50; ++i)
        tab.comRawData(QString(1000, QLatin1Char(';')));
    const int length = tab.console()->toPlainText().size();
    tab.comRawData(QStringLiteral("\x02"
                                  "09;1\r\n\x03"));
    QVERIFY(tab.console()->toPlainText().size() > length);
    QVERIFY(tab.console()->toPlainText().contains(QStringLiteral("STA;09;;\\r\\n;ETX")));
}

// A chunk with a CR and no STX is shown whole, the text after its last CR included; nothing of it
// waits for the next chunk.
void TestSensorTabs::nothingHeldBackAfterLastCr_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("text after the CR") << QStringLiteral("A\rB") << QStringList{"A", "B"};
    QTest::newRow("answer, then more") << QStringLiteral("OK\r\nREADY") << QStringList{"OK", "READY"};
    QTest::newRow("CR first") << QStringLiteral("\rSWS250,01") << QStringList{"SWS250,01"};
}

void TestSensorTabs::nothingHeldBackAfterLastCr()
{
    QFETCH(QString, chunk);
    QFETCH(QStringList, shown);
    ComSettingsTabForm tab(nullptr, ports);
    const int before = tab.console()->toPlainText().size();
    tab.comRawData(chunk);
    const QString after = tab.console()->toPlainText().mid(before);
    for (const QString &text : shown)
        QVERIFY2(after.contains(text), qPrintable(after));
    // The next line starts afresh: nothing of the last chunk is printed again in front of it.
    tab.comRawData(QStringLiteral("Z9\r"));
    // Skips the output of the first chunk as well, leaving just what the second one printed.
    const QString next = tab.console()->toPlainText().mid(before + after.size());
    // Comparing whole lines is stricter than a search: if "B" had been held back, the line would
    // read "BZ9" and the check would fail.
    QVERIFY2(next.split(QLatin1Char('\n')).contains(QStringLiteral("Z9")), qPrintable(next));
    QVERIFY2(!next.contains(shown.last()), qPrintable(next));
}

void TestSensorTabs::transcriptKeepsItsTail()
{
    ComSettingsTabForm tab(nullptr, ports);
    const QString line = QStringLiteral("SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00,%1\r\n");
    // The limit is read from the form, so the test follows if it changes. The running number in
    // each line tells the telegrams apart when looking for the newest and the oldest.
    const int telegrams = ComSettingsTabForm::transcriptBlocks;
    for (int i = 0; i < telegrams; ++i)
        tab.comRawData(line.arg(i));
    // The limit counts text blocks, which are paragraphs of the document, and not characters or
    // telegrams.
    QVERIFY(tab.console()->document()->blockCount() <= ComSettingsTabForm::transcriptBlocks);
    const QString shown = tab.console()->toPlainText();
    QVERIFY(shown.size() < telegrams * line.size());
    // The newest telegrams are there, the oldest are gone.
    QVERIFY(shown.contains(QStringLiteral("0.750,00,%1").arg(telegrams - 1)));
    QVERIFY(!shown.contains(QStringLiteral("0.750,00,0\n")));
    // The console still takes a command after the trimming.
    tab.setConditionLogMode(3);
    QSignalSpy written(&tab, &ComSettingsTabForm::signalWriteDataCom);
    QTest::keyClicks(tab.console(), QStringLiteral("R"));
    QTest::keyClick(tab.console(), Qt::Key_Return);
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().first().toByteArray(), QByteArray("R\r\n"));
}

// Creates the application object that widgets need before the tests run. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSensorTabs)
#include "test_sensor_tabs.moc"
