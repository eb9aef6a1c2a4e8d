// The SMS settings tab and the cellular tab: what they store, what they announce, and their
// states.

#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/smstabform.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QValidator>
#include <QtTest>

// Drives the SMS and cellular forms through their setters and child widgets, then checks the
// signals they emit, the values they store and the state they end in. Qt Test runs init() before
// each test function and each data row, so a test begins with cleared settings and builds its own
// form. The settings store is the shared state: the forms write it, and stored() reads it back.
// Widgets are found by object name, so a rename in a form shows up here only at run time.
class TestModemTabs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statusGroupClickStoresAndAnnounces();
    void csvFormatStored();
    void validators_data();
    void validators();
    void vigil3QSwitchesSmsTabOff();
    void creditTest_data();
    void creditTest();
    void ussdConsoleOpensModally();

    void connectClickInDisconnectedState();
    void disconnectClickAfterConnected();
    void tryConnectOnlyWhenSettled_data();
    void tryConnectOnlyWhenSettled();
    void errorColoursAndNumberVisibility();
    void statusLabelDoesNotReport();
    void vigil3QMakesTabNotAvailable();

private:
    // findChild() searches all descendants and returns null when either the name or the type
    // differs. qFatal() ends the whole test program rather than failing one test, which is why
    // callers use the result unchecked.
    template <typename T>
    static T *child(QWidget &w, const char *name)
    {
        T *c = w.findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no widget %s", name);
        return c;
    }
    // Reads through a temporary SettingsStore, which lives until the value has been taken. A
    // missing key gives an invalid QVariant, which reads as false or as an empty string.
    static QVariant stored(const char *key) { return SettingsStore().settings().value(QLatin1String(key)); }
};

void TestModemTabs::initTestCase()
{
    // A QSettings built without explicit names takes them from the application object, so they are
    // set once, before the first test creates a form.
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
}

void TestModemTabs::init()
{
    SettingsStore store;
    // Stored values outlive a form, so without this a test could read what an earlier test or data
    // row wrote.
    store.settings().clear();
    store.sync();
}

void TestModemTabs::statusGroupClickStoresAndAnnounces()
{
    SmsTabForm tab;
    QSignalSpy spy(&tab, &SmsTabForm::statusSmsSettingsChanged);
    auto *group = child<QGroupBox>(tab, "groupBox_statusSms");
    // setChecked() does not emit clicked(), which QGroupBox reserves for user action, so the
    // signal is invoked by name. The spy already listens here, and the count of 1 therefore also
    // shows that the pair of calls announces once, not twice.
    group->setChecked(true);
    QMetaObject::invokeMethod(group, "clicked", Q_ARG(bool, true));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.last().at(0).value<SmsState>(), SmsOn);
    QCOMPARE(stored("statusSms/on").toBool(), true);
    // The test does not uncheck the box first, so SmsOff has to follow from the signal's argument.
    QMetaObject::invokeMethod(group, "clicked", Q_ARG(bool, false));
    QCOMPARE(spy.last().at(0).value<SmsState>(), SmsOff);
    QCOMPARE(stored("statusSms/on").toBool(), false);
}

void TestModemTabs::csvFormatStored()
{
    SmsTabForm tab;
    tab.setStatusSmsEnabled(true); // the group's buttons take clicks only while it is on
    QSignalSpy spy(&tab, &SmsTabForm::statusSmsSettingsChanged);
    child<QRadioButton>(tab, "radioButton_2")->click();
    // The stored flag and the signal's third argument run in opposite directions: CSV is stored as
    // "0" and announced as true, the readable format is stored as "1" and announced as false.
    QCOMPARE(stored("statusSms/format").toString(), QString("0"));
    QVERIFY(!spy.isEmpty());
    QCOMPARE(spy.last().at(2).toBool(), true);
    QVERIFY(!tab.statusSmsHumanReadable());
    // The setter stores and announces as well, without a click: the last signal now carries false
    // where the click left true.
    tab.setStatusSmsFormat(true);
    QCOMPARE(stored("statusSms/format").toString(), QString("1"));
    QCOMPARE(spy.last().at(2).toBool(), false);
}

void TestModemTabs::validators_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Starts with one number and appends ten, giving eleven; one more gives twelve. The two rows
    // thus sit on either side of the accepted limit.
    QString eleven = "+1", twelve;
    for (int i = 0; i < 10; ++i)
        eleven += ";+1";
    twelve = eleven + ";+1";
    QTest::newRow("eleven numbers") << "lineEdit_statusSmsNumber" << eleven << true;
    QTest::newRow("twelve numbers") << "lineEdit_statusSmsNumber" << twelve << false;
    QTest::newRow("no plus") << "lineEdit_remoteSmsNumber" << "4917012" << false;
    QTest::newRow("smsc") << "lineEdit_smsc" << "+491710760000" << true;
    QTest::newRow("ussd *100#") << "lineEdit_ussdCredit" << "*100#" << true;
    QTest::newRow("ussd star digits star digits hash") << "lineEdit_ussdCredit" << "*101*1#" << true;
    QTest::newRow("ussd without star or hash") << "lineEdit_ussdCredit" << "100#" << false;
}

void TestModemTabs::validators()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    SmsTabForm tab;
    // The byte array from toLatin1() lives until the end of this statement, long enough for the
    // lookup; a pointer kept from it would dangle.
    auto *edit = child<QLineEdit>(tab, field.toLatin1().constData());
    QString t = text;
    int pos = 0;
    // validate() takes text and position by non-const reference, hence the local copies.
    // Intermediate counts as not accepted here, just like Invalid.
    QCOMPARE(edit->validator()->validate(t, pos) == QValidator::Acceptable, accepted);
}

void TestModemTabs::vigil3QSwitchesSmsTabOff()
{
    SmsTabForm tab;
    tab.setSmsc("+491710760000");
    QSignalSpy status(&tab, &SmsTabForm::statusSmsSettingsChanged);
    QSignalSpy remote(&tab, &SmsTabForm::remoteSmsSettingsChanged);
    // The first argument alone must not switch anything: "Q" with "R" stays silent, "Q" with "3R"
    // announces both groups as not available.
    tab.setVigilType("Q", "R");
    QCOMPARE(status.count(), 0);
    tab.setVigilType("Q", "3R");
    QCOMPARE(status.last().at(0).value<SmsState>(), SmsNotAvailable);
    QCOMPARE(remote.last().at(0).value<SmsState>(), SmsNotAvailable);
    // NoEcho shows nothing but keeps the text, so the fields look empty while smsc() still returns
    // its number.
    for (const char *name : {"lineEdit_statusSmsNumber", "lineEdit_remoteSmsNumber", "lineEdit_smsc", "lineEdit_ussdCredit"})
        QCOMPARE(child<QLineEdit>(tab, name)->echoMode(), QLineEdit::NoEcho);
    QVERIFY(!child<QGroupBox>(tab, "groupBox")->isEnabled());
    QCOMPARE(tab.smsc(), QString("+491710760000")); // the value stays
    // With the second argument still "3R", changing the first to "R" must leave the status group
    // disabled.
    tab.setVigilType("R", "3R");
    QVERIFY(!child<QGroupBox>(tab, "groupBox_statusSms")->isEnabled());
}

void TestModemTabs::creditTest_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("style");

    const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
    const QString red = QStringLiteral("QLabel { color : red;}");
    // The table text "12,50" is shown as 12.5: the comma is read as the decimal point and the
    // trailing zero goes.
    QTest::newRow("credit with decimal comma") << "answer" << "*100#" << "Credit: 12.5" << green;
    // An answer without a number still counts as a success, so the label is green and shows N/A.
    QTest::newRow("answer without number") << "answer" << "*101#" << "Credit: N/A" << green;
    // This code has no line in the answer table, which leads to the missing response. The next row
    // uses a code that is in the table, so its error comes from the mode alone.
    QTest::newRow("no answer") << "answer" << "*21#" << "USSD-Error - No response message" << red;
    QTest::newRow("modem not ready") << "fail" << "*100#" << "USSD-Error - Modem not ready" << red;
}

void TestModemTabs::creditTest()
{
    QFETCH(QString, mode);
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QFETCH(QString, style);
    qputenv("VESPERA_USSD_TIMEOUT_MS", "10000");
    QVERIFY(QDir().mkpath(StationRoot::path() + QStringLiteral("/modem")));
    {
        // The block ends the life of this QSettings before the form is created, with its values
        // already synced to the file. clear() removes the mode of the previous row.
        QSettings state(StationState().filePath(), QSettings::IniFormat);
        state.clear();
        state.setValue(QStringLiteral("ussd/mode"), mode);
        state.setValue(QStringLiteral("ussd/error"), QStringLiteral("Modem not ready"));
        state.sync();
    }
    QFile table(StationRoot::ussdAnswerTableFile());
    QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One line per code, with a tab between code and answer. The file is closed before the click
    // so that the content is on disk when it is needed.
    table.write("*100#\tYour credit is 12,50 EUR\n*101#\tNo credit information\n");
    table.close();

    SmsTabForm tab;
    auto *button = child<QPushButton>(tab, "pushButton_testCreditCode");
    auto *label = child<QLabel>(tab, "label_creditResult");
    QVERIFY(button->isEnabled());
    QVERIFY(button->toolTip().isEmpty());
    tab.setCreditUssdCode(code);
    QTest::mouseClick(button, Qt::LeftButton);
    // Keeps the event loop running until the text matches, since the result may arrive after the
    // click has returned. The 30000 ms limit exceeds the 10000 set in the environment above.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), shown, 30000);
    QCOMPARE(label->styleSheet(), style);
}

void TestModemTabs::ussdConsoleOpensModally()
{
    SmsTabForm tab;
    auto *button = child<QPushButton>(tab, "pushButton_ussdConsole");
    QVERIFY(button->isEnabled());
    // A QPointer becomes null when its object is deleted, which is how the test notices that the
    // dialog is gone.
    QPointer<QDialog> seen;
    bool modal = false;
    // Has to be queued before the click, because the click does not return while the modal dialog
    // runs its own event loop. The timer fires inside that loop, and reject() ends it.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!seen)
            return;
        modal = seen->isModal();
        seen->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(seen.isNull()); // deleted once closed, though its parent lives on
    // Set only if a dialog was found, so this also rules out that the pointer above is null
    // because nothing ever opened.
    QVERIFY(modal);
    QVERIFY(tab.findChildren<QDialog *>().isEmpty());
}

void TestModemTabs::connectClickInDisconnectedState()
{
    CellularTabForm tab;
    tab.setProviderLabel("Provider X", QString());
    tab.setConnectionTypeLabel("LTE", QString());
    QSignalSpy connectSpy(&tab, &CellularTabForm::connectCellular);
    QSignalSpy changed(&tab, &CellularTabForm::cellularChanged);
    QCOMPARE(tab.state(), WwanDisconnected);
    child<QPushButton>(tab, "pushButton_cellularConnect")->click();
    QCOMPARE(connectSpy.count(), 1);
    // The wish is stored as "try" on the click itself, while the connection is still being made.
    QCOMPARE(stored("wwan/connected").toString(), QString("try"));
    QCOMPARE(changed.last().at(0).value<WwanState>(), WwanConnecting);
    QCOMPARE(changed.last().at(1).toString(), QString("Provider X"));
    QCOMPARE(changed.last().at(2).toString(), QString("LTE"));
    QVERIFY(!child<QPushButton>(tab, "pushButton_cellularConnect")->isEnabled());
    QCOMPARE(tab.statusLabel(), QString("Connecting..."));
}

void TestModemTabs::disconnectClickAfterConnected()
{
    CellularTabForm tab;
    // The same button now asks for the opposite: after this call a click requests a disconnect and
    // stores "false".
    tab.setConnected();
    QCOMPARE(tab.statusLabel(), QString("Connected"));
    QSignalSpy disconnectSpy(&tab, &CellularTabForm::disconnectCellular);
    QSignalSpy changed(&tab, &CellularTabForm::cellularChanged);
    child<QPushButton>(tab, "pushButton_cellularConnect")->click();
    QCOMPARE(disconnectSpy.count(), 1);
    QCOMPARE(stored("wwan/connected").toString(), QString("false"));
    QCOMPARE(changed.last().at(0).value<WwanState>(), WwanDisconnecting);
}

void TestModemTabs::tryConnectOnlyWhenSettled_data()
{
    // The number picks a case in the test's switch: 0 connected, 1 disconnected, 2 disconnecting,
    // 3 connecting, 4 error, 5 not available.
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("wished");
    // "connect", "disconnect" or empty: the request the tab makes, with the wish it stores.
    QTest::addColumn<QString>("request");
    QTest::newRow("error, connect") << 4 << true << true << "";
    QTest::newRow("error, disconnect") << 4 << false << true << "";
    QTest::newRow("disconnecting, connect") << 2 << true << false << "";
    QTest::newRow("disconnecting, disconnect") << 2 << false << false << "";
    QTest::newRow("connecting, connect") << 3 << true << true << "";
    QTest::newRow("connecting, disconnect") << 3 << false << true << "";
    QTest::newRow("not available") << 5 << true << false << "";
    // The direction asked, never the button's toggle.
    QTest::newRow("connected, connect") << 0 << true << true << "";
    QTest::newRow("connected, disconnect") << 0 << false << true << "disconnect";
    QTest::newRow("connected not wished, disconnect") << 0 << false << false << "disconnect";
    QTest::newRow("disconnected, connect") << 1 << true << false << "connect";
    QTest::newRow("disconnected wished, connect") << 1 << true << true << "connect";
    // There is no connection to end, but the wish for one is withdrawn, so the request is made and
    // "false" stored. Without a wish, as in the next row, nothing happens.
    QTest::newRow("disconnected wished, disconnect") << 1 << false << true << "disconnect";
    QTest::newRow("disconnected, disconnect") << 1 << false << false << "";
}

void TestModemTabs::tryConnectOnlyWhenSettled()
{
    QFETCH(int, setup);
    QFETCH(bool, connect);
    QFETCH(bool, wished);
    QFETCH(QString, request);
    CellularTabForm tab;
    auto *button = child<QPushButton>(tab, "pushButton_cellularConnect");
    switch (setup) {
    case 0:
        tab.setConnected();
        break;
    case 1:
        tab.setDisconnected();
        break;
    case 2:
        tab.setConnected();
        // A click on a connected form leads to disconnecting; the click in case 3, on a new form
        // that starts disconnected, leads to connecting.
        button->click();
        break;
    case 3:
        button->click();
        break;
    case 4:
        tab.setError("SIM locked");
        break;
    case 5:
        tab.setVigilType("Q", "3R");
        break;
    }
    const WwanState before = tab.state();
    // Written after the setup, whose clicks store "try" or "false" under the same key. If
    // "untouched" survives, tryConnect() stored nothing. The spies are also created late, so that
    // setup clicks are not counted.
    SettingsStore().settings().setValue("wwan/connected", "untouched");
    QSignalSpy connectSpy(&tab, &CellularTabForm::connectCellular);
    QSignalSpy disconnectSpy(&tab, &CellularTabForm::disconnectCellular);
    tab.tryConnect(connect, wished);
    QCOMPARE(connectSpy.count(), request == "connect" ? 1 : 0);
    QCOMPARE(disconnectSpy.count(), request == "disconnect" ? 1 : 0);
    // For "disconnected, connect" this gives "try", one connect signal and WwanConnecting; for an
    // empty request the key and the state must both stay as they were.
    const QString wish = request == "connect" ? "try" : request == "disconnect" ? "false" : "untouched";
    QCOMPARE(stored("wwan/connected").toString(), wish);
    const WwanState after = request == "connect"      ? WwanConnecting
                            : request == "disconnect" ? WwanDisconnecting
                                                      : before;
    QCOMPARE(tab.state(), after);
}

void TestModemTabs::errorColoursAndNumberVisibility()
{
    CellularTabForm tab;
    // isVisible() is true only when the parents are shown too, so the visibility checks need the
    // form on screen.
    tab.show();
    tab.setMobileNumberLabel("+49170", QString());
    // The message decides the look: this one turns the status orange and leaves the number
    // visible, while "No SIM inserted" turns it red and hides the number with its caption.
    tab.setError("No cellular network connection");
    auto *status = child<QLabel>(tab, "label_cellularStatus");
    QCOMPARE(status->styleSheet(), QString("QLabel { color : orange;}"));
    QVERIFY(child<QLabel>(tab, "label_mobileNumber")->isVisible());
    tab.setError("No SIM inserted");
    QCOMPARE(status->styleSheet(), QString("QLabel { color : red;}"));
    QVERIFY(!child<QLabel>(tab, "label_mobileNumber")->isVisible());
    QVERIFY(!child<QLabel>(tab, "label_4")->isVisible());
    QCOMPARE(tab.state(), WwanError);
    QCOMPARE(tab.errorString(), QString("No SIM inserted"));
    QVERIFY(!child<QPushButton>(tab, "pushButton_cellularConnect")->isEnabled());
    // Back, registered but without a data connection: the number comes with its caption.
    tab.setDisconnected();
    tab.setMobileNumberLabel("+49171", QString());
    QVERIFY(child<QLabel>(tab, "label_mobileNumber")->isVisible());
    QVERIFY(child<QLabel>(tab, "label_4")->isVisible());
}

void TestModemTabs::statusLabelDoesNotReport()
{
    CellularTabForm tab;
    QSignalSpy changed(&tab, &CellularTabForm::cellularChanged);
    // The status text is display only: it neither emits cellularChanged nor alters the state. The
    // signal strength, by contrast, is announced, as the fourth argument.
    tab.setStatusLabel("Whatever", QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(tab.state(), WwanDisconnected);
    tab.setSignalStrength(64);
    QCOMPARE(changed.last().at(3).toInt(), 64);
}

void TestModemTabs::vigil3QMakesTabNotAvailable()
{
    CellularTabForm tab;
    QSignalSpy changed(&tab, &CellularTabForm::cellularChanged);
    tab.setVigilType("Q", "R");
    QCOMPARE(changed.count(), 0);
    tab.setVigilType("Q", "3R");
    QCOMPARE(changed.last().at(0).value<WwanState>(), WwanNotAvailable);
    // Compared character by character, so the form's text and this string have to change together.
    QCOMPARE(tab.statusLabel(), QString("Not availabe for Vigil 3Q"));
    QCOMPARE(child<QLabel>(tab, "label_2")->text(), QString("Cellular Data Connection:"));
}

// Creates the application object that widgets need and runs the private slots. The moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestModemTabs)
#include "test_modemtabs.moc"
