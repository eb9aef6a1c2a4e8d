// The Wi-Fi tab driven as a user drives it: input rules, start and stop requests, the answers of
// the main window, the edition states, and where the password goes.
#include "app/settings/settingsstore.h"
#include "connectivity/wifitabform.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Drives a WifiTabForm with key and mouse clicks on its child widgets and checks what it emits,
// shows and saves. init() clears the settings and builds a fresh form for each test; the form asks
// for the hotspot address through a lambda that reads the member address, so a test can clear it
// midway. The test plays the main window: a click just requests a start or stop, and connected(),
// disconnected() or startFailed() is then called as the answer. The state is 4 when started, 5
// when idle, 6 after an error and 0 to 3 for editions without a hotspot.
class TestWifiTabForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionShowsInitialising();
    void startNeedsSsidAndPasswordLengths_data();
    void startNeedsSsidAndPasswordLengths();
    void inputRuleRefusesCharacters_data();
    void inputRuleRefusesCharacters();
    void passwordEditsGoToCredentialStoreOnly();
    void connectedAndDisconnected();
    void stopWithAddressWaitsForAnswer();
    void stopWithoutAddressRestoresControls();
    void refusedStartGivesButtonBack();
    void editionStates_data();
    void editionStates();

private:
    // The object names are part of the contract with the form: findChild() returns null for an
    // unknown name, and the tests use the pointer unchecked.
    QLineEdit *ssidField() const { return tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiSsid")); }
    QLineEdit *passwordField() const { return tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword")); }
    QPushButton *button() const { return tab->findChild<QPushButton *>(QStringLiteral("pushButton_wifiStart")); }
    QLabel *stateLabel() const { return tab->findChild<QLabel *>(QStringLiteral("label_wifiState")); }
    // Clicks the button and answers the message box it may open; the box's informative text.
    QString clickAndReadBox();

    WifiTabForm *tab = nullptr;
    QString address;
};

void TestWifiTabForm::init()
{
    // Cleared and synced before the form exists, so it cannot meet an SSID or a hotspot switch
    // saved by an earlier test.
    SettingsStore store;
    store.settings().clear();
    store.sync();
    tab = new WifiTabForm;
    address = QStringLiteral("192.168.137.1");
    tab->setHotspotAddressSource([this] { return address; });
    // R+ is the edition whose fields and button are usable, as editionStates() checks; the tests
    // that click and type depend on it.
    tab->setVigilType(QStringLiteral("R+"), QStringLiteral("3R"));
}

void TestWifiTabForm::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so the form is freed on every way out.
    delete tab;
    tab = nullptr;
}

QString TestWifiTabForm::clickAndReadBox()
{
    QString informative;
    // The timer is set before the click because a modal box holds mouseClick() until it is closed.
    // The box's own event loop fires the timer, which reads the box and accepts it. When no box
    // opens the result stays empty, and callers take that as a start that was requested.
    QTimer::singleShot(0, this, [&informative] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        informative = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') + box->informativeText();
        box->accept();
    });
    QTest::mouseClick(button(), Qt::LeftButton);
    return informative;
}

void TestWifiTabForm::constructionShowsInitialising()
{
    // The shared tab will not do here: init() has already called setVigilType() on it, and that
    // replaces the first status text.
    WifiTabForm fresh;
    QCOMPARE(fresh.wifiState(), 5);
    QCOMPARE(fresh.statusMessage(), QStringLiteral("Initializing WIFI adapter..."));
    QCOMPARE(fresh.findChild<QLabel *>(QStringLiteral("label_wifiState"))->styleSheet(),
             QStringLiteral("color: rgb(130, 130, 130);"));
}

void TestWifiTabForm::startNeedsSsidAndPasswordLengths_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("box");
    // The expected box is written as title, text and informative text joined by bars. This row and
    // the next each stay one character below a limit, and the last row meets both limits exactly,
    // so no box is expected.
    QTest::newRow("ssid of 3") << "Vig" << "40718263" << "Error|Cannot start hotspot|The SSID must contain at least 4 characters";
    QTest::newRow("password of 7") << "Vigi" << "4071826"
                                   << "Error|Cannot start hotspot|The password must contain at least 8 characters";
    QTest::newRow("4 and 8") << "Vigi" << "40718263" << "";
}

void TestWifiTabForm::startNeedsSsidAndPasswordLengths()
{
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(QString, box);
    QSignalSpy start(tab, &WifiTabForm::startWifiHotspot);
    QTest::keyClicks(ssidField(), ssid);
    QTest::keyClicks(passwordField(), password);
    QCOMPARE(clickAndReadBox(), box);
    QCOMPARE(start.count(), box.isEmpty() ? 1 : 0);
    // Requested: the button waits for the answer; refused: nothing changed.
    QCOMPARE(button()->isEnabled(), !box.isEmpty());
    // A request alone does not change the state; it stays 5 until connected() is called.
    QCOMPARE(tab->wifiState(), 5);
}

void TestWifiTabForm::inputRuleRefusesCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // These are exactly 25 characters, so the row also shows that the longest permitted input is
    // kept whole.
    QTest::newRow("allowed punctuation") << "a[b]$@^`,:?=-+_#!/%;.~{}|" << "a[b]$@^`,:?=-+_#!/%;.~{}|";
    // Each key arrives on its own, so a refused character is dropped while those after it are
    // still taken.
    QTest::newRow("blank, quote and apostrophe refused") << "ab cd\"e'f" << "abcdef";
    QTest::newRow("26th character refused") << QString(26, QLatin1Char('x')) << QString(25, QLatin1Char('x'));
}

void TestWifiTabForm::inputRuleRefusesCharacters()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    for (QLineEdit *field : {ssidField(), passwordField()}) {
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), kept);
    }
}

void TestWifiTabForm::passwordEditsGoToCredentialStoreOnly()
{
    QSignalSpy write(tab, &WifiTabForm::writeWifiPassword);
    // Keystrokes of a password the hotspot cannot take yet (under 8 characters) store nothing.
    QTest::keyClicks(passwordField(), QStringLiteral("abcdefg"));
    QCOMPARE(write.count(), 0);
    // The "h" makes eight characters and the "i" nine. Each of the two keystrokes passes on the
    // whole password, which gives two signals.
    QTest::keyClicks(passwordField(), QStringLiteral("hi"));
    QCOMPARE(write.count(), 2);
    QCOMPARE(write.last().at(0).toString(), QStringLiteral("wifiHotspot/password"));
    QCOMPARE(write.last().at(1).toString(), QStringLiteral("abcdefghi"));
    QTest::keyClicks(ssidField(), QStringLiteral("Feld"));
    SettingsStore store;
    QCOMPARE(store.value(settingkeys::wifiHotspotSsid), QStringLiteral("Feld"));
    // The search goes through each key by value, so it finds the password or a beginning of it
    // under whatever name it was saved.
    for (const QString &key : store.allKeys())
        QVERIFY2(!store.settings().value(key).toString().startsWith(QLatin1String("abc")), qPrintable(key));
}

void TestWifiTabForm::connectedAndDisconnected()
{
    tab->setWifiSsid(QStringLiteral("Vigil"));
    tab->setWifiPassword(QStringLiteral("40718263"));
    QSignalSpy changed(tab, &WifiTabForm::wifiStateChanged);

    tab->connected();
    QCOMPARE(tab->wifiState(), 4);
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot started (IP: 192.168.137.1)"));
    QVERIFY(SettingsStore().value(settingkeys::wifiHotspotOn));
    QVERIFY(!ssidField()->isEnabled() && !passwordField()->isEnabled());
    QCOMPARE(button()->text(), QStringLiteral("Stop"));
    QCOMPARE(changed.last(), (QList<QVariant>{4, "Vigil", "40718263", ""}));

    // With the error the state travels without SSID and password.
    tab->disconnected(true);
    QCOMPARE(tab->wifiState(), 6);
    const QString error = QStringLiteral("WIFI-Hotspot Error: Maybe WIFI turned off or not available");
    QCOMPARE(tab->statusMessage(), error);
    QCOMPARE(stateLabel()->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    QCOMPARE(changed.last(), (QList<QVariant>{6, "", "", error}));
    QVERIFY(!SettingsStore().value(settingkeys::wifiHotspotOn));
    // getUpdate() repeats the current state on request and, unlike the change to the error state,
    // includes the SSID and password.
    tab->getUpdate();
    QCOMPARE(changed.last(), (QList<QVariant>{6, "Vigil", "40718263", error}));

    address.clear();
    tab->connected();
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot started"));
    tab->disconnected(false);
    QCOMPARE(tab->wifiState(), 5);
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot stopped"));
    QCOMPARE(stateLabel()->styleSheet(), QStringLiteral("color: orange;"));
    QVERIFY(ssidField()->isEnabled() && passwordField()->isEnabled() && button()->isEnabled());
    QCOMPARE(button()->text(), QStringLiteral("Start"));
    // The last field carries error text alone: a plain stop leaves it empty although the status
    // line says the hotspot stopped.
    QCOMPARE(changed.last(), (QList<QVariant>{5, "Vigil", "40718263", ""}));
}

void TestWifiTabForm::stopWithAddressWaitsForAnswer()
{
    tab->connected();
    QSignalSpy stop(tab, &WifiTabForm::stopWifiHotspot);
    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(stop.count(), 1);
    QCOMPARE(button()->text(), QStringLiteral("Stopping..."));
    QVERIFY(!button()->isEnabled());
    QVERIFY(!ssidField()->isEnabled());
    QCOMPARE(tab->wifiState(), 4);
    tab->disconnected(false);
    QVERIFY(button()->isEnabled());
    QCOMPARE(button()->text(), QStringLiteral("Start"));
}

void TestWifiTabForm::stopWithoutAddressRestoresControls()
{
    tab->connected();
    // The address goes after connected(), so the form counts as started but finds no address at
    // the click. It then frees its controls at once, where stopWithAddressWaitsForAnswer() sees
    // them locked until the answer.
    address.clear();
    QSignalSpy stop(tab, &WifiTabForm::stopWifiHotspot);
    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(stop.count(), 1);
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot stopped"));
    QCOMPARE(stateLabel()->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    QVERIFY(button()->isEnabled() && ssidField()->isEnabled());
    // State and switch wait for the answer.
    QCOMPARE(tab->wifiState(), 4);
    QVERIFY(SettingsStore().value(settingkeys::wifiHotspotOn));
}

void TestWifiTabForm::refusedStartGivesButtonBack()
{
    QTest::keyClicks(ssidField(), QStringLiteral("Vigil"));
    QTest::keyClicks(passwordField(), QStringLiteral("40718263"));
    QSignalSpy changed(tab, &WifiTabForm::wifiStateChanged);
    QCOMPARE(clickAndReadBox(), QString());
    QVERIFY(!button()->isEnabled());
    // The reason handed over is not what the user reads: the status line shows a fixed sentence
    // instead.
    tab->startFailed(QStringLiteral("Start WiFiDirectAdvertisementPublisher failed"));
    QVERIFY(button()->isEnabled());
    QCOMPARE(tab->statusMessage(), QStringLiteral("WIFI-Hotspot could not be started"));
    QCOMPARE(tab->wifiState(), 5);
    // The state was 5 before the request and is 5 after the refusal, so listeners have nothing to
    // be told.
    QCOMPARE(changed.count(), 0);
}

void TestWifiTabForm::editionStates_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("generation");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("R 3R") << "R" << "3R" << 2 << "Not available for Vigil 3R";
    QTest::newRow("R 2R") << "R" << "2R" << 1 << "Not available for Vigil 2R";
    QTest::newRow("R R") << "R" << "R" << 0 << "Not available for Vigil R";
    // An unknown generation shares state 1 with 2R but shows the text for 3R.
    QTest::newRow("R other") << "R" << "X" << 1 << "Not available for Vigil 3R";
    QTest::newRow("Q") << "Q" << "3R" << 3 << "Not available for Vigil 3Q";
    QTest::newRow("R+") << "R+" << "3R" << 5 << "";
    // State 5 does not by itself mean usable: with the type "init" the fields and the button stay
    // disabled.
    QTest::newRow("init") << "init" << "R" << 5 << "";
}

void TestWifiTabForm::editionStates()
{
    QFETCH(QString, type);
    QFETCH(QString, generation);
    QFETCH(int, state);
    QFETCH(QString, text);
    tab->setWifiSsid(QStringLiteral("Vigil"));
    // Starting from state 4 makes each row a real change, including those that end in state 5, so
    // exactly one signal is due.
    tab->connected();
    QSignalSpy changed(tab, &WifiTabForm::wifiStateChanged);
    tab->setVigilType(type, generation);
    QCOMPARE(tab->wifiState(), state);
    QCOMPARE(tab->statusMessage(), text);
    const bool usable = type == QLatin1String("R+");
    QCOMPARE(ssidField()->isEnabled(), usable);
    QCOMPARE(passwordField()->isEnabled(), usable);
    QCOMPARE(button()->isEnabled(), usable);
    // In the states without a hotspot the fields show nothing at all, not even the length of what
    // they hold.
    const bool hidden = state <= 3;
    QCOMPARE(ssidField()->echoMode(), hidden ? QLineEdit::NoEcho : QLineEdit::Normal);
    QCOMPARE(passwordField()->echoMode(), hidden ? QLineEdit::NoEcho : QLineEdit::Normal);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last(), (QList<QVariant>{state, "", "", ""}));
}

QTEST_MAIN(TestWifiTabForm)
#include "test_wifitabform.moc"
