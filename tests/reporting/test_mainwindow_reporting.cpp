// The status mail in the main window: the mail tab restored from the store, the test mail
// composed and handed to the e-mail worker, and the worker's failure shown, never success.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "connectivity/smstabform.h"
#include "connectivity/wifitabform.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "reporting/mailtabform.h"
#include "reporting/sendemailthread.h"
#include "reporting/statusmail.h"
#include "tests/reporting/mailtestserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>

// Each test builds a real MainWindow over the settings stored by initTestCase and makes it compose
// status mails. A spy on signalSendEmail catches the request: ID at position 0, server at 1,
// sender at 4, authentication at 5, port at 6, receivers at 7, text at 8 and attachments at 9.
// Where delivery matters, the request also goes through a SendEmailThread to a test server, and
// the received mail or the reported outcome is checked. Settings, remote log and application-data
// folder outlive a window, so the tests share them and put back what would disturb later ones.
class TestMainWindowReporting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void testMailReachesTheWorker();
    void invalidReceiverShowsWarning();
    void statusMailArrives();
    void creditQueryAnswerReachesTheMail();
    void creditQueriesKeepTheirOwnReceivers();
    void screenshotOnANewStation();
    void dailyMailRefusedIsInTheRemoteLog();

private:
    // Reads the whole file anew on each call, so a polling check sees entries added in the
    // meantime. A file that cannot be opened gives an empty string, which lets such a check keep
    // waiting instead of failing.
    static QString remoteLog()
    {
        QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Sends every mail the window composes to the test server's plain port (the mail tab offers
    // only the usual ports); the worker's results land in the spy.
    void relayToTestServer(MainWindow &w, SendEmailThread &worker);
};

void TestMainWindowReporting::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    SettingsStore store;
    // Values left by an earlier run would otherwise show through in every key that is not set
    // below.
    store.settings().clear();
    QSettings &s = store.settings();
    s.setValue(QStringLiteral("statusMail/address"), QStringLiteral("owner@example.org;second@example.net;"));
    s.setValue(QStringLiteral("statusMail/on"), true);
    s.setValue(QStringLiteral("statusMail/hour"), 6);
    s.setValue(QStringLiteral("statusMail/min"), 30);
    s.setValue(QStringLiteral("statusMail/screenshot"), QStringLiteral("1"));
    s.setValue(QStringLiteral("mail/smtpDefaultServer"), true);
    // Differs on purpose from the type 0 that the composed request must carry, so the test can
    // tell the stored value from the one sent.
    s.setValue(QStringLiteral("mail/smtpAuthentication"), 2);
    s.setValue(QStringLiteral("mail/smtpPort"), 587);
    // Nothing listens on this port of the loopback address.
    s.setValue(QStringLiteral("mail/defaultSmtpServer"), QStringLiteral("127.0.0.1"));
    s.setValue(QStringLiteral("mail/defaultSmtpSender"), QStringLiteral("station@example.org"));
    // The modem stays off the internet: the station is online through its LAN alone.
    s.setValue(QStringLiteral("wwan/connected"), QStringLiteral("false"));
    store.sync();
}

// Follows one test mail from the restored tab to the end of its sending. The worker here is the
// window's own, so its outcome can be seen only through the window's log signal.
void TestMainWindowReporting::testMailReachesTheWorker()
{
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    QVERIFY(tab);
    QVERIFY(tab->statusMailEnabled());
    QCOMPARE(tab->statusMailTime(), QTime(6, 30));
    QVERIFY(tab->screenshot());
    QVERIFY(tab->smtpDefaultServer());
    // Restored as stored; the default account sends with type 0 whatever the tab shows.
    QCOMPARE(tab->smtpAuthentication(), 2);
    QCOMPARE(tab->smtpPort(), 587);

    // A picture of an earlier mail is never sent again.
    const QString shot =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/screenshot.png");
    // Opening a file for writing creates the file but not its folder, which may not exist yet.
    QDir().mkpath(QFileInfo(shot).path());
    {
        QFile old(shot);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The text serves as a marker: if the window attached the old file, it would be read back
        // unchanged below.
        old.write("stale");
    }

    w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->setText(QStringLiteral("Waldrand"));
    // The simulated modem has told its state, and the network list the LAN.
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(),
                              QStringLiteral("Vespera Mobile\n(LTE)"), 30000);
    // Without these waits the mail could be composed from the start-up state, and the signal
    // strength and online status expected below would depend on timing.
    QTRY_VERIFY_WITH_TIMEOUT(w.isInternetOnline(), 30000);
    QSignalSpy spy(&w, &MainWindow::signalSendEmail);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    // The tab lives in the calling thread, so the method runs at once, and no credit code is
    // stored that would delay the mail. That is why the count is checked without waiting.
    QMetaObject::invokeMethod(tab, "sendTestMail");
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> a = spy.at(0);
    QCOMPARE(a.at(0).toString(), QStringLiteral("Waldrand"));
    QCOMPARE(a.at(1).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(a.at(4).toString(), QStringLiteral("station@example.org"));
    QCOMPARE(a.at(5).toInt(), 0);
    QCOMPARE(a.at(6).toInt(), 587);
    QCOMPARE(a.at(7).toStringList(),
             (QStringList{QStringLiteral("owner@example.org"), QStringLiteral("second@example.net")}));
    const QString text = a.at(8).toString();
    QVERIFY(text.startsWith(QStringLiteral("Dear User,\n\nthis is a status mail from your Vigil system.\n"
                                           "It is a test mail.\n\n")));
    QVERIFY(text.contains(QStringLiteral("\nID: Waldrand\n")));
    QVERIFY(text.contains(QStringLiteral("\nSignal strength: 64 %\n")));
    QVERIFY(text.contains(QStringLiteral("\nOnline status: Online via LAN connection\n")));
    // The Wi-Fi tab's state: stopped until the hotspot has started.
    auto *wifiTab = w.findChild<WifiTabForm *>();
    QVERIFY(wifiTab);
    QVERIFY(text.contains(QStringLiteral("\nWIFI-Hotspot status: ") + statusmail::hotspotStatus(wifiTab->wifiState()) +
                          QLatin1Char('\n')));
    QVERIFY(text.contains(QStringLiteral("\nCurrent SIM card credit: Credit not available\n")));
    const QStringList files = a.at(9).toStringList();
    // Both outcomes rule out the stale picture. A listed file must have new content; if none is
    // listed, the old file must be gone from the disk.
    if (files.contains(shot)) {
        QFile fresh(shot);
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY(fresh.readAll() != "stale");
    } else {
        QVERIFY(!QFile::exists(shot));
    }

    // The worker finds no server: its failure goes to the status bar and the log, never a success.
    const auto logged = [&log](const QString &t) {
        // The spy is captured by reference, so each call also sees lines logged since the last
        // one. Argument 0 must equal the text as a whole, not just contain it.
        for (const QList<QVariant> &line : log) {
            if (line.at(0).toString() == t)
                return true;
        }
        return false;
    };
    QVERIFY(logged(QStringLiteral("Send Status Mail")));
    QVERIFY(logged(QStringLiteral("Sending Test Status Mail...")));
    QTRY_VERIFY_WITH_TIMEOUT(logged(SendEmailThread::textConnectFailed), 40000);
    // Checked only after the failure has come in; earlier, the absence of a success would prove
    // nothing.
    QVERIFY(!logged(SendEmailThread::textSent));
}

void TestMainWindowReporting::invalidReceiverShowsWarning()
{
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    // The second ";" leaves an empty receiver, which is refused, while the single ";" at the end
    // of the stored address is accepted.
    tab->setStatusMailAddress(QStringLiteral("owner@example.org;;"));
    QSignalSpy spy(&w, &MainWindow::signalSendEmail);
    w.sendTestStatusMail();
    QCOMPARE(spy.count(), 0);
    QMessageBox *box = nullptr;
    // The test holds no pointer to the box, so it is looked up among the top-level widgets. The
    // visibility check passes over boxes that are already closed.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(top); b && b->isVisible())
            box = b;
    }
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));
    QCOMPARE(box->text(), QStringLiteral("Empty or invalid Mail Receiver Address!\none receiver is empty\n"
                                         "Separate several receivers with \";\"."));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // A modal box would block input to the rest of the window until somebody closed it.
    QVERIFY(!box->isModal());
    box->close();
}

// Checks composing and delivery as one path: the arguments caught from the window go to a separate
// worker with only server, credentials, authentication and port replaced. The window's own worker
// still aims at port 587, where nothing listens, so the test server receives a single copy.
void TestMainWindowReporting::statusMailArrives()
{
    const QMap<QString, QString> facts = mailtest::serverFacts();
    // Without the fixture's facts the port below would be read from an empty string and become 0.
    QVERIFY2(!facts.isEmpty(), "the smtptls fixture has not run");
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    tab->setScreenshot(false);
    tab->setRemoteLog(true);
    tab->setConditionLog(true); // ticked, but no condition log exists
    w.writeRemoteLogfile(QStringLiteral("Status mail test entry"));
    // The time in milliseconds makes the ID unique, so receivedMails can pick out this run's mail
    // among those of earlier runs.
    const QString id = QStringLiteral("Ostwald-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->setText(id);

    QSignalSpy spy(&w, &MainWindow::signalSendEmail);
    // The credit text is passed in directly and appears unchanged in the mail's credit line. No
    // query is started, so the request is there when the call returns.
    w.sendStatusMail(QStringLiteral("owner@example.org;second@example.net"),
                     QStringLiteral("It is the daily status report."), QStringLiteral("Guthaben 5,00 EUR"));
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> a = spy.at(0);
    // The screenshot is off and the condition log has no file, which leaves the remote log as the
    // only attachment.
    QCOMPARE(a.at(9).toStringList().size(), 1);
    QVERIFY(a.at(9).toStringList().at(0).endsWith(QStringLiteral("/remotelog.txt")));

    // The composed request, sent to the test server.
    SendEmailThread worker(10000);
    QSignalSpy result(&worker, &SendEmailThread::signalMessage);
    // A direct call runs the whole exchange in the test's thread, so the result has been reported
    // when it returns and needs no polling.
    worker.slotSendEmail(a.at(0).toString(), QStringLiteral("127.0.0.1"), QString(), QString(),
                         a.at(4).toString(), 0, facts.value(QStringLiteral("SMTP_PLAIN_PORT")).toInt(),
                         a.at(7).toStringList(), a.at(8).toString(), a.at(9).toStringList());
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toString(), SendEmailThread::textSent);

    const QJsonArray mails = mailtest::receivedMails(id);
    QCOMPARE(mails.size(), 1);
    const QJsonObject m = mails.at(0).toObject();
    QCOMPARE(m.value(QStringLiteral("subject")).toString(),
             QStringLiteral("Status-Mail of Vigil '%1'").arg(id));
    QVERIFY(m.value(QStringLiteral("from")).toString().startsWith(id));
    QVERIFY(m.value(QStringLiteral("rcpt")).toString().contains(QStringLiteral("second@example.net")));
    QString body = m.value(QStringLiteral("body")).toString();
    // Mail lines travel with "\r\n", while the expected texts are written with "\n".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QVERIFY(body.startsWith(QStringLiteral("Dear User,\n\nthis is a status mail from your Vigil system.\n"
                                           "It is the daily status report.\n\n")));
    // Each text is searched for with a line break on both sides, so it must fill a whole line and
    // cannot match as part of a longer one.
    for (const QString &line :
         {QStringLiteral("ID: ") + id, QStringLiteral("Current SIM card credit: Guthaben 5,00 EUR"),
          QStringLiteral("Current temperature: Sensor not connected"),
          QStringLiteral("Battery Voltage: Solar Battery Charger not connected")})
        QVERIFY2(body.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(line));
    QVERIFY(body.endsWith(QStringLiteral(" \n\nThank you for using!\nYour team of Noctivox")));
    const QJsonArray atts = m.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(atts.size(), 1);
    QCOMPARE(atts.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("remotelog.txt"));
    // The name alone would not show that the file's content travelled; the entry written at the
    // start of the test does.
    QVERIFY(atts.at(0)
                .toObject()
                .value(QStringLiteral("data"))
                .toString()
                .contains(QStringLiteral("Status mail test entry")));
}

// With a credit code set, asking for the mail only starts the query. The request is composed
// later, with the network's answer in its credit line.
void TestMainWindowReporting::creditQueryAnswerReachesTheMail()
{
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    tab->setStatusMailAddress(QStringLiteral("owner@example.org;"));
    tab->setScreenshot(false);
    w.findChild<SmsTabForm *>()->setCreditUssdCode(QStringLiteral("*100#"));
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(),
                              QStringLiteral("Vespera Mobile\n(LTE)"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.isInternetOnline(), 30000);
    QSignalSpy spy(&w, &MainWindow::signalSendEmail);
    w.sendTestStatusMail();
    // The mail waits for the network's answer and 15 s more.
    QCOMPARE(spy.count(), 0);
    // The limit leaves 30 s for the network's answer on top of the fixed 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 45000);
    const QList<QVariant> a = spy.at(0);
    QCOMPARE(a.at(7).toStringList(), QStringList{QStringLiteral("owner@example.org")});
    const QString text = a.at(8).toString();
    QVERIFY(text.contains(QStringLiteral("\nIt is a test mail.\n")));
    QVERIFY(text.contains(QStringLiteral("\nCurrent SIM card credit: Your credit is 12,50 EUR\n")));
}

void TestMainWindowReporting::relayToTestServer(MainWindow &w, SendEmailThread &worker)
{
    const int port = mailtest::serverFacts().value(QStringLiteral("SMTP_PLAIN_PORT")).toInt();
    QVERIFY(port > 0);
    // The ID, sender, receivers, text and attachments pass through as composed; server,
    // credentials, authentication and port are replaced. With the worker as context object, the
    // connection ends when the worker is destroyed.
    connect(&w, &MainWindow::signalSendEmail, &worker,
            [&worker, port](QString id, QString, QString, QString, QString sender, int, int, QStringList receivers,
                            QString mailText, QStringList attachments) {
                worker.slotSendEmail(id, QStringLiteral("127.0.0.1"), QString(), QString(), sender, 0, port, receivers,
                                     mailText, attachments);
            });
}

// Three mails wait for their credit at the same time, and each must keep the receivers and the
// reason it was asked for with. They start at about 0, 2 and 4 s, and each waits at least 15 s, so
// all three overlap. If the address were read from the tab only when composing, the first mail
// would go to the third one's receiver.
void TestMainWindowReporting::creditQueriesKeepTheirOwnReceivers()
{
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    tab->setScreenshot(false);
    const QString id = QStringLiteral("Kredit-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->setText(id);
    w.findChild<SmsTabForm *>()->setCreditUssdCode(QStringLiteral("*100#"));
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(),
                              QStringLiteral("Vespera Mobile\n(LTE)"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.isInternetOnline(), 30000);
    SendEmailThread worker(10000);
    // Connected before the first mail is asked for, so that none is missed. The spy below watches
    // this worker alone; the outcomes of the window's own worker are not counted.
    relayToTestServer(w, worker);
    QSignalSpy results(&worker, &SendEmailThread::signalMessage);

    auto *smsTab = w.findChild<SmsTabForm *>();
    smsTab->setRemoteSmsEnabled(true);
    // The list holds the number with a "+", while the SMS below comes from "4917099" without one.
    // The two must still match, and the mail names the number with the "+".
    smsTab->setSecurityNumbers(QStringLiteral("+4917099"));

    // An "&" in an address; then, while that mail waits for its credit, a mail asked for by SMS
    // and a second test mail.
    tab->setStatusMailAddress(QStringLiteral("a&b@example.org;c@example.org"));
    w.sendTestStatusMail();
    // Unlike a plain sleep, this keeps the event loop running, so the query already started goes
    // on.
    QTest::qWait(2000);
    // This mail takes its receiver from the SMS text, not from the tab.
    w.slotSMSCheck(QStringLiteral("4917099"), QStringLiteral("send mail to x&y@example.com"));
    QTest::qWait(2000);
    tab->setStatusMailAddress(QStringLiteral("second@example.net"));
    w.sendTestStatusMail();
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 3, 60000);
    for (const QList<QVariant> &r : results)
        QCOMPARE(r.at(0).toString(), SendEmailThread::textSent);

    // Keyed by receivers, so the order of arrival does not matter. If two mails went to the same
    // receivers, one entry would replace the other and the comparison would fail on the missing
    // one.
    QMap<QString, QString> extraByReceivers;
    for (const QJsonValue &v : mailtest::receivedMails(id)) {
        const QJsonObject m = v.toObject();
        const QString body = m.value(QStringLiteral("body")).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QVERIFY(body.contains(QStringLiteral("\nCurrent SIM card credit: Your credit is 12,50 EUR\n")));
        extraByReceivers.insert(m.value(QStringLiteral("rcpt")).toString(), body.section(QLatin1Char('\n'), 3, 3));
    }
    const QMap<QString, QString> expected{
        {QStringLiteral("a&b@example.org, c@example.org"), QStringLiteral("It is a test mail.")},
        {QStringLiteral("x&y@example.com"),
         QStringLiteral("This Status Mail was requested via SMS from number: +4917099.")},
        {QStringLiteral("second@example.net"), QStringLiteral("It is a test mail.")}};
    QCOMPARE(extraByReceivers, expected);
}

// A new station has no application-data folder: the screenshot makes it. A picture that cannot be
// saved is told, and the mail goes without it.
void TestMainWindowReporting::screenshotOnANewStation()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString shot = folder + QStringLiteral("/screenshot.png");
    QVERIFY(QDir(folder).removeRecursively());
    MainWindow w;
    w.show();
    auto *tab = w.findChild<MailTabForm *>();
    tab->setScreenshot(true);
    QSignalSpy spy(&w, &MainWindow::signalSendEmail);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    w.sendStatusMail(QStringLiteral("owner@example.org"), QStringLiteral("It is a test mail."), QString());
    QCOMPARE(spy.count(), 1);
    QVERIFY2(spy.at(0).at(9).toStringList().contains(shot), qPrintable(spy.at(0).at(9).toStringList().join(' ')));
    // A listed path is not enough: QImage is null when the file is missing or is not a readable
    // picture.
    QVERIFY(!QImage(shot).isNull());

    // A file where the folder should be: nothing can be saved there.
    QVERIFY(QDir(folder).removeRecursively());
    QDir().mkpath(QFileInfo(folder).path());
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Only the log is cleared, so what is found there belongs to the second mail. The mail spy
    // keeps both requests, for the comparison at the end.
    log.clear();
    w.sendStatusMail(QStringLiteral("owner@example.org"), QStringLiteral("It is a test mail."), QString());
    QCOMPARE(spy.count(), 2);
    QVERIFY(!spy.at(1).at(9).toStringList().contains(shot));
    const QString told = QStringLiteral("Screenshot could not be saved to ") + shot +
                         QStringLiteral(" - Status Mail is sent without it");
    // Read before the event loop runs again, because the worker's outcome for this mail could
    // replace the message.
    QCOMPARE(w.statusBar()->currentMessage(), told);
    bool logged = false;
    for (const QList<QVariant> &line : log)
        logged = logged || line.at(0).toString() == told;
    QVERIFY(logged);
    // Read later where a person looks: the remote log, and the mail itself.
    QVERIFY2(remoteLog().contains(QLatin1Char('\t') + told + QLatin1Char('\n')), qPrintable(remoteLog()));
    const QString missing = QStringLiteral("\nScreenshot: could not be saved - not attached \n");
    QVERIFY2(spy.at(1).at(8).toString().contains(missing), qPrintable(spy.at(1).at(8).toString()));
    // The screenshot line appears only when saving failed; the first mail, with its picture
    // attached, says nothing about it.
    QVERIFY(!spy.at(0).at(8).toString().contains(QStringLiteral("Screenshot")));
    // While a file stands under the folder's name, the folder cannot be created, and later tests
    // would fail with it.
    QVERIFY(QFile::remove(folder));
}

// A daily mail that the server refuses is not tried again: why stays in the remote log.
void TestMainWindowReporting::dailyMailRefusedIsInTheRemoteLog()
{
    QProcess server;
    // Connecting works and the refusal comes only at RCPT, so the failure carries the server's own
    // reply.
    const int port = mailtest::startLenientServer(
        server, {QStringLiteral("RCPT"), QStringLiteral("550 5.1.1 <owner@example.org>: Recipient unknown")});
    QVERIFY(port > 0);
    MainWindow w;
    auto *tab = w.findChild<MailTabForm *>();
    tab->setScreenshot(false);
    // The default account would use the stored port, where nothing listens. With it off, the
    // values set below lead to the refusing server.
    tab->setSmtpDefaultServer(false);
    tab->setSmtpServer(QStringLiteral("127.0.0.1"));
    tab->setSmtpPort(port);
    tab->setSmtpAuthentication(0);
    tab->setSmtpSender(QStringLiteral("station@example.org"));
    // Later tests use the default account again.
    const auto defaultBack = qScopeGuard([tab] { tab->setSmtpDefaultServer(true); });
    // Three parts make up the message: the prefix for the daily mail, the worker's failure and the
    // server's reply in quotes.
    const QString refused = QStringLiteral("Daily Status Mail could not be sent - Failed to send mail - "
                                           "\"550 5.1.1 <owner@example.org>: Recipient unknown\"");
    // This origin marks a mail as the daily one, whose failure goes to the remote log. The wording
    // of the mail does not decide it.
    const MailOrigin daily{MailOrigin::Kind::Daily, QString(), QStringLiteral("owner@example.org")};
    // Records each change, so the message is still found after a later one has replaced it in the
    // status bar.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    w.sendStatusMail(daily.receivers, QStringLiteral("It is the daily status report."), QString(), daily);
    QTRY_VERIFY2_WITH_TIMEOUT(remoteLog().contains(refused), qPrintable(remoteLog()), 30000);
    QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [&refused](const QList<QVariant> &m) {
        return m.first().toString() == refused;
    }));
    // The test mail's outcome is told in the status bar alone; the worker serves the mails in
    // order, so once the next daily mail is told, the test mail's outcome has been handled.
    w.sendStatusMail(daily.receivers, QStringLiteral("It is a test mail."), QString());
    w.sendStatusMail(daily.receivers, QStringLiteral("It is the daily status report."), QString(), daily);
    QTRY_COMPARE_WITH_TIMEOUT(remoteLog().count(refused), 2, 30000);
    // Searches for the shorter phrase on purpose: a refused test mail logged under another prefix
    // would not match the full text, but would raise this count to 3.
    QCOMPARE(remoteLog().count(QStringLiteral("Failed to send mail")), 2);
    server.kill();
    server.waitForFinished(5000);
}

// The macro supplies main() with the application object that widgets need. The class is declared
// in a .cpp file, so its generated meta-object code has to be included below.
QTEST_MAIN(TestMainWindowReporting)
#include "test_mainwindow_reporting.moc"
