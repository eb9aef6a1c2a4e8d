// The mail settings tab: default and own server rules, the summary signal, what is stored and
// that the password never reaches the settings store.
#include "app/settings/settingsstore.h"
#include "reporting/mailtabform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

// Works the mail tab with clicks, key strokes and setters, and compares three views of the
// outcome: the widgets, the signals and the settings store. Each test begins with an emptied store
// and builds its own form, which then starts from the defaults. Edits go to the store at once,
// while the password leaves the form only by its signal.
class TestMailTabForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void afterConstruction();
    void defaultServerRules();
    void screenshotAloneInSummary();
    void passwordGoesOnlyToTheSignal();
    void accountEditsAreStoredWithoutSummary();
    void unusualPortIsKept();
    void testButton();

private:
    // Finds a child by type and object name. A missing one ends the program through qFatal, so
    // callers may use the result directly.
    template <typename W> W *child(MailTabForm &f, const char *name)
    {
        W *w = f.findChild<W *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // Port 465 is the second entry of the combo. A single entry can be disabled only through the
    // item model, so the cast depends on the combo keeping its QStandardItemModel.
    static bool port465Enabled(MailTabForm &f)
    {
        auto *combo = f.findChild<QComboBox *>(QStringLiteral("comboBox_port"));
        return qobject_cast<QStandardItemModel *>(combo->model())->item(1)->isEnabled();
    }
    // Reads through a store object of its own, so a value is seen only if the form has really
    // written it and not merely kept it in a widget.
    static QVariant stored(const QString &key)
    {
        SettingsStore store;
        return store.settings().value(key);
    }
};

// Without this a form would load what an earlier test stored, and the checks for default values
// would depend on the order of the tests.
void TestMailTabForm::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

void TestMailTabForm::afterConstruction()
{
    MailTabForm f;
    QCOMPARE(f.objectName(), QStringLiteral("MailTabForm"));
    QVERIFY(!f.statusMailEnabled());
    QVERIFY(f.smtpDefaultServer());
    // With the default server its name is not shown at all, while the password field shows
    // placeholder characters from the start.
    QCOMPARE(child<QLineEdit>(f, "lineEdit_serverName")->echoMode(), QLineEdit::NoEcho);
    QCOMPARE(child<QLineEdit>(f, "lineEdit_password")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QComboBox>(f, "comboBox_authentication")->count(), 3);
    QCOMPARE(child<QComboBox>(f, "comboBox_port")->itemText(0), QStringLiteral("25 (default)"));
    // The entry reads "25 (default)", so the port cannot be had by converting the whole text to a
    // number.
    QCOMPARE(f.smtpPort(), 25);
}

void TestMailTabForm::defaultServerRules()
{
    MailTabForm f;
    f.setSmtpDefaultServer(false);
    QVERIFY(child<QLineEdit>(f, "lineEdit_serverName")->isEnabled());
    QCOMPARE(child<QLineEdit>(f, "lineEdit_userName")->echoMode(), QLineEdit::Normal);
    // Sets server, authentication and port away from their defaults, so the switch back has
    // something to reset.
    f.setSmtpServer(QStringLiteral("smtp.own.net"));
    f.setSmtpAuthentication(1);
    f.setSmtpPort(465);
    QCOMPARE(f.smtpPort(), 465);
    QVERIFY(port465Enabled(f));

    // A real click, so the reaction to the user's choice is tested and not only the setter.
    child<QRadioButton>(f, "radioButton")->click();
    QVERIFY(f.smtpDefaultServer());
    QCOMPARE(f.smtpPort(), 25);
    QCOMPARE(f.smtpAuthentication(), 0);
    // The default server takes port 25 only, so 465 may not be chosen while it is active.
    QVERIFY(!port465Enabled(f));
    for (const char *name :
         {"lineEdit_serverName", "lineEdit_userName", "lineEdit_password", "lineEdit_sender"}) {
        QVERIFY(!child<QLineEdit>(f, name)->isEnabled());
        QCOMPARE(child<QLineEdit>(f, name)->echoMode(), QLineEdit::NoEcho);
    }
    QVERIFY(!child<QComboBox>(f, "comboBox_authentication")->isEnabled());
    QCOMPARE(f.smtpServer(), QStringLiteral("smtp.own.net")); // kept, only hidden
    // The forced values must reach the store as well; otherwise the next start would bring back
    // port 465 with the default server.
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 25);
    QCOMPARE(stored(QStringLiteral("mail/smtpAuthentication")).toInt(), 0);
    QCOMPARE(stored(QStringLiteral("mail/smtpDefaultServer")).toBool(), true);

    child<QRadioButton>(f, "radioButton_2")->click();
    QVERIFY(!f.smtpDefaultServer());
    QVERIFY(port465Enabled(f));
    QCOMPARE(child<QLineEdit>(f, "lineEdit_serverName")->echoMode(), QLineEdit::Normal);
    // Leaving NoEcho must not put the password in plain sight: this field goes back to Password,
    // the others to Normal.
    QCOMPARE(child<QLineEdit>(f, "lineEdit_password")->echoMode(), QLineEdit::Password);
    QVERIFY(child<QLineEdit>(f, "lineEdit_sender")->isEnabled());
    // The earlier choice of 1 is not restored; the reset to 0 stays until the user picks again.
    QCOMPARE(f.smtpAuthentication(), 0);
    QCOMPARE(stored(QStringLiteral("mail/smtpDefaultServer")).toBool(), false);
}

void TestMailTabForm::screenshotAloneInSummary()
{
    MailTabForm f;
    f.setStatusMailEnabled(true);
    f.setStatusMailTime(QTime(7, 45));
    // Created after the two setters, so whatever they emit is not counted and the click alone must
    // give one signal.
    QSignalSpy spy(&f, &MailTabForm::statusMailSettingsChanged);
    child<QCheckBox>(f, "checkBox_screenshot")->click();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(0).at(1).toTime(), QTime(7, 45));
    QCOMPARE(spy.at(0).at(2).toStringList(), QStringList{QStringLiteral("Screenshot")});
    // Compared as text on purpose: the flag is stored as "1", where a stored bool would read back
    // as "true".
    QCOMPARE(stored(QStringLiteral("statusMail/screenshot")).toString(), QStringLiteral("1"));
    // The time is kept as two numbers, so 7:45 becomes 7 and 45.
    QCOMPARE(stored(QStringLiteral("statusMail/hour")).toInt(), 7);
    QCOMPARE(stored(QStringLiteral("statusMail/min")).toInt(), 45);

    for (const char *box : {"checkBox_referenceLog", "checkBox_filesLog", "checkBox_conditionLog",
                            "checkBox_remoteLog", "checkBox_rectimeLog"})
        child<QCheckBox>(f, box)->click();
    // The screenshot was ticked first but comes last: the list follows a fixed order and not the
    // order of the clicks.
    QCOMPARE(spy.last().at(2).toStringList(),
             (QStringList{QStringLiteral("References-Log"), QStringLiteral("Files-Log"),
                          QStringLiteral("Conditions-Log"), QStringLiteral("Remote-Log"),
                          QStringLiteral("RecTime-Log"), QStringLiteral("Screenshot")}));
    f.setStatusMailEnabled(false);
    QCOMPARE(spy.last().at(0).toBool(), false);
    QCOMPARE(stored(QStringLiteral("statusMail/on")).toBool(), false);
}

void TestMailTabForm::passwordGoesOnlyToTheSignal()
{
    MailTabForm f;
    f.setSmtpDefaultServer(false);
    QSignalSpy spy(&f, &MailTabForm::writeSmtpPassword);
    QLineEdit *field = child<QLineEdit>(f, "lineEdit_password");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Geheim7"));
    // One signal for each of the seven characters typed, the last one carrying the whole password.
    QCOMPARE(spy.count(), 7);
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("mail/smtpPassword"));
    QCOMPARE(spy.last().at(1).toString(), QStringLiteral("Geheim7"));
    SettingsStore store;
    // Searches every key, not just the expected one. The text lacks the final 7, so a copy stored
    // one key stroke early is found too.
    for (const QString &key : store.settings().allKeys())
        QVERIFY2(!store.settings().value(key).toString().contains(QStringLiteral("Geheim")), qPrintable(key));
    // Setting it (from the credential store) emits nothing.
    f.setSmtpPassword(QStringLiteral("other"));
    // Still seven: a signal here would send a password just loaded back to be written again.
    QCOMPARE(spy.count(), 7);
    QCOMPARE(f.smtpPassword(), QStringLiteral("other"));
}

void TestMailTabForm::accountEditsAreStoredWithoutSummary()
{
    MailTabForm f;
    f.setSmtpDefaultServer(false);
    QSignalSpy spy(&f, &MailTabForm::statusMailSettingsChanged);
    QTest::keyClicks(child<QLineEdit>(f, "lineEdit_serverName"), QStringLiteral("smtp.a.org"));
    QTest::keyClicks(child<QLineEdit>(f, "lineEdit_userName"), QStringLiteral("me"));
    QTest::keyClicks(child<QLineEdit>(f, "lineEdit_sender"), QStringLiteral("me@a.org"));
    child<QComboBox>(f, "comboBox_authentication")->setCurrentIndex(2);
    child<QComboBox>(f, "comboBox_port")->setCurrentIndex(2);
    // Server, user, sender, authentication and port are not part of the summary, so none of these
    // edits may emit it.
    QCOMPARE(spy.count(), 0);
    QCOMPARE(stored(QStringLiteral("mail/smtpServer")).toString(), QStringLiteral("smtp.a.org"));
    QCOMPARE(stored(QStringLiteral("mail/smtpUsername")).toString(), QStringLiteral("me"));
    QCOMPARE(stored(QStringLiteral("mail/smtpSender")).toString(), QStringLiteral("me@a.org"));
    QCOMPARE(stored(QStringLiteral("mail/smtpAuthentication")).toInt(), 2);
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 587);
    f.setStatusMailEnabled(true);
    QTest::keyClicks(child<QLineEdit>(f, "lineEdit_statusMailAddress"), QStringLiteral("a@b.org;c@d.org"));
    // The receivers do belong to the summary, so here the signal is expected, with the complete
    // list after the last key stroke.
    QCOMPARE(spy.last().at(3).toString(), QStringLiteral("a@b.org;c@d.org"));
    QCOMPARE(stored(QStringLiteral("statusMail/address")).toString(), QStringLiteral("a@b.org;c@d.org"));
}

// What the store holds, the combo shows and the mail worker gets (smtpPort) agree.
void TestMailTabForm::unusualPortIsKept()
{
    MailTabForm f;
    f.setSmtpDefaultServer(false);
    auto *combo = child<QComboBox>(f, "comboBox_port");
    // 2525 is not among the three standard entries, so it gets a fourth one at index 3.
    f.setSmtpPort(2525);
    QCOMPARE(combo->currentText(), QStringLiteral("2525"));
    QCOMPARE(f.smtpPort(), 2525);
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 2525);
    // The user may leave it for a standard port and come back to it.
    combo->setCurrentIndex(2);
    QCOMPARE(f.smtpPort(), 587);
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 587);
    combo->setCurrentIndex(3);
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 2525);
    // A second unusual port takes the place of the first.
    f.setSmtpPort(8025);
    // Four and not five: the extra entry is replaced, so old numbers do not pile up.
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentText(), QStringLiteral("8025"));
    QCOMPARE(f.smtpPort(), 8025);
    QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 8025);
    // A number that is no port falls back to the default, in the store too.
    for (const int bad : {0, -1, 70000}) {
        // Ports run from 1 to 65535, so 0 and -1 lie below the range and 70000 above it.
        f.setSmtpPort(bad);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(f.smtpPort(), 25);
        QCOMPARE(stored(QStringLiteral("mail/smtpPort")).toInt(), 25);
    }
}

void TestMailTabForm::testButton()
{
    MailTabForm f;
    f.setStatusMailEnabled(true);
    QSignalSpy spy(&f, &MailTabForm::sendTestMail);
    child<QPushButton>(f, "pushButton_sendTestStatusMail")->click();
    // A single click must ask for one test mail, not several.
    QCOMPARE(spy.count(), 1);
}

QTEST_MAIN(TestMailTabForm)
#include "test_mailtabform.moc"
