// The status SMS in the main window over the simulated modem: the daily SMS in its minute, the
// retry message without reception, the credit from the simulated network, and the information
// tab fed by the SMS tab.
#include "app/mainwindow.h"
#include "tests/connectivity/modemstation.h"
#include "app/settings/settingsstore.h"
#include "connectivity/smstabform.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "reporting/infotabform.h"
#include "reporting/statussmsschedule.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

#include <memory>

// Each test starts from a freshly prepared simulated modem, opens a window and makes it send
// status SMS. Conditions such as no reception, a modem that hangs or an unanswered credit query
// are switched on through StationState. The results are read from two places: the modem's outbox
// file for what was really sent, and m_log for what the window reported. cleanup then removes the
// window and resets the modem settings, so no test inherits them.
class TestMainWindowStatusSms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dailySmsGoesOutInItsMinute();
    void noReceptionWaitsForTheRetry();
    void timedOutPartsGoOnceWithTheRetry();
    void testSmsCarriesTheCredit();
    void overlappingCreditQueriesReachEveryReceiver();
    void infoTabFollowsTheSmsTab();
    void oneWarningBoxPerText();

private:
    void openWindow();
    // Also serves as a sign of readiness: tests wait for the expected text here before they send.
    QString simText() const { return m_window->findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(); }
    // Sent messages of the simulated modem: receiver and decoded text.
    QList<QStringList> outbox() const;
    // Matches a whole entry. Once a text has been logged, this stays true until init clears the
    // list for the next test.
    bool logged(const QString &text) const { return m_log.contains(text); }

    std::unique_ptr<MainWindow> m_window;
    // Belongs to the window, so it is valid only from openWindow until cleanup destroys that
    // window.
    SmsTabForm *m_tab = nullptr;
    QStringList m_log;
};

void TestMainWindowStatusSms::initTestCase()
{
    // Set before the first window is built, so that the simulated modem works with these times
    // from the start.
    qputenv("VESPERA_MODEM_POLL_MS", "50");
    qputenv("VESPERA_MODEM_BOOT_MS", "400");
    qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
    qputenv("VESPERA_USSD_TIMEOUT_MS", "20000");
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
}

void TestMainWindowStatusSms::init()
{
    m_log.clear();
    modemstation::prepare();
}

void TestMainWindowStatusSms::cleanup()
{
    // The window goes first, while the modem service it may still be using is in place. The call
    // time-out is set back because one test shortens it to 1000 ms.
    m_window.reset();
    mbn::installService(nullptr);
    mbn::setCallTimeoutMs(-1);
}

// Leaves the window ready for sending, with two receivers and the daily SMS switched on. The log
// is connected after construction, so lines written by the constructor itself do not reach m_log.
void TestMainWindowStatusSms::openWindow()
{
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](QString t) { m_log << t; });
    m_tab = m_window->findChild<SmsTabForm *>();
    QVERIFY(m_tab);
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Initialize MBN")), 15000);
    m_tab->setStatusSmsNumber(QStringLiteral("+4917011;+4917022;"));
    m_tab->setStatusSmsEnabled(true);
    m_tab->setSmsc(QStringLiteral("+491710760000"));
}

// Reads the modem's tab-separated log, one message to a line. Field 1 gives the receiver after its
// first three characters, and field 3 the text, with the written-out "\n" turned back into line
// breaks. A missing file counts as nothing sent.
QList<QStringList> TestMainWindowStatusSms::outbox() const
{
    QList<QStringList> sent;
    QFile f(StationRoot::path() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return sent;
    // Whole lines only: the modem may be writing the last one.
    QByteArray lines = f.readAll();
    // Cuts after the last line break: "abc\nde" becomes "abc\n". Without any line break,
    // lastIndexOf gives -1 and nothing is kept.
    lines.truncate(lines.lastIndexOf('\n') + 1);
    for (const QString &line : QString::fromUtf8(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        sent << QStringList{c.value(1).mid(3), QString(c.value(3)).replace(QStringLiteral("\\n"), QStringLiteral("\n"))};
    }
    return sent;
}

void TestMainWindowStatusSms::dailySmsGoesOutInItsMinute()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 10000);
    m_tab->setStatusSmsFormat(false);
    // Outside its minute nothing happens.
    m_tab->setStatusSmsTime(QTime::currentTime().addSecs(3 * 3600));
    m_window->statusSMS();
    QVERIFY(!logged(QStringLiteral("Status SMS")));
    // In its minute: the routine's direct call, then its later runs in the same minute.
    for (int attempt = 0; attempt < 3 && !logged(QStringLiteral("Status SMS")); ++attempt) {
        // The clock is read anew on each attempt, because the minute can change between this line
        // and the window's own check. The next attempt then hits the new minute.
        const QTime now = QTime::currentTime();
        m_tab->setStatusSmsTime(QTime(now.hour(), now.minute()));
        m_window->statusSMS();
    }
    QVERIFY(logged(QStringLiteral("Status SMS")));
    m_window->statusSMS();
    m_window->statusSMS();
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 10000);
    // Gives a wrongly repeated SMS time to appear before the count is checked again.
    QTest::qWait(300);
    const QList<QStringList> sent = outbox();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).at(0), QStringLiteral("+4917011"));
    QCOMPARE(sent.at(1).at(0), QStringLiteral("+4917022"));
    // CSV: fourteen fields, SL from the simulated signal, CC without a code "N/A".
    const QStringList fields = sent.at(0).at(1).split(QLatin1Char(';'));
    // Each of the fourteen fields ends with ";", so splitting gives a fifteenth, empty piece.
    QCOMPARE(fields.size(), 15);
    QCOMPARE(fields.at(9), QStringLiteral("64"));
    QCOMPARE(fields.at(12), QStringLiteral("N/A"));
    QVERIFY(logged(QStringLiteral("Send Status SMS +4917011")));
    QVERIFY(logged(QStringLiteral("Sending Daily Status SMS...")));
}

void TestMainWindowStatusSms::noReceptionWaitsForTheRetry()
{
    // Set before the window opens, so that it finds no network from the start.
    StationState(StationRoot::path()).setValue(QStringLiteral("modem/registration"), QStringLiteral("searching"));
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("No cellular\nnetwork connection"), 10000);
    for (int attempt = 0; attempt < 3 && !logged(QStringLiteral("Status SMS")); ++attempt) {
        const QTime now = QTime::currentTime();
        m_tab->setStatusSmsTime(QTime(now.hour(), now.minute()));
        m_window->statusSMS();
    }
    QVERIFY(logged(QStringLiteral(
        "No cellular network reception - Daily Status SMS cannot be send - Will retry in 5 min")));
    // The network comes back; the retry (its single shot's call) sends to both.
    StationState(StationRoot::path()).setValue(QStringLiteral("modem/registration"), QStringLiteral("home"));
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 10000);
    // Called directly, so the test does not have to sit through the five minutes.
    m_window->resendStatusSMS();
    QVERIFY(logged(QStringLiteral("Resend Status SMS")));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 10000);
}

// The modem stops answering while the daily status SMS goes out: the parts that timed out go with
// the retry, each once, and none of them later on its own.
void TestMainWindowStatusSms::timedOutPartsGoOnceWithTheRetry()
{
    mbn::setCallTimeoutMs(1000);
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 10000);
    m_tab->setStatusSmsFormat(true);
    // Only now, because the window could not have shown the network if the modem had hung from the
    // start.
    StationState(StationRoot::path()).setValue(QStringLiteral("modem/hang"), true);
    for (int attempt = 0; attempt < 3 && !logged(QStringLiteral("Status SMS")); ++attempt) {
        const QTime now = QTime::currentTime();
        m_tab->setStatusSmsTime(QTime(now.hour(), now.minute()));
        m_window->statusSMS();
    }
    QVERIFY(logged(StatusSmsSchedule::unsentText));
    // Counts the parts for one receiver only. Both get the same text, so three parts, for example,
    // mean six entries in the outbox. The number comes from the log because the length of the text
    // can vary.
    const QRegularExpression timedOut(
        QStringLiteral("^SMS part \\d+/\\d+ to \\+4917022 not sent: time-out: the modem did not answer within 1 s$"));
    const int parts = int(m_log.filter(timedOut).size());
    QVERIFY(parts >= 1);

    StationState(StationRoot::path()).setValue(QStringLiteral("modem/hang"), false);
    m_window->resendStatusSMS();
    QVERIFY(logged(QStringLiteral("Resend Status SMS")));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2 * parts, 15000);
    // A part that the modem still sent on its own after the retry would turn up in this time and
    // raise the count.
    QTest::qWait(1000);
    const QList<QStringList> sent = outbox();
    QCOMPARE(sent.size(), 2 * parts);
    QCOMPARE(sent.first().at(0), QStringLiteral("+4917011"));
    QCOMPARE(sent.last().at(0), QStringLiteral("+4917022"));
}

void TestMainWindowStatusSms::testSmsCarriesTheCredit()
{
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 10000);
    // The test SMS must go out even with the daily one switched off.
    m_tab->setStatusSmsEnabled(false);
    m_tab->setStatusSmsFormat(true);
    m_tab->setCreditUssdCode(QStringLiteral("*100#"));
    QVERIFY(QMetaObject::invokeMethod(m_tab, "sendTestSms"));
    QVERIFY(logged(QStringLiteral("Sending Test SMS...")));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 30000);
    for (const QStringList &sms : outbox()) {
        QVERIFY2(sms.at(1).startsWith(QStringLiteral("ID:")), qPrintable(sms.at(1)));
        // The credit appears as a bare number with a decimal point, without the currency or a
        // closing zero.
        QVERIFY2(sms.at(1).contains(QStringLiteral("\nCC:12.5\n")), qPrintable(sms.at(1)));
    }
}

// Queries start at about 0, 1 and 2 s and each runs into its 3 s time-out, so all three are open
// together. Every receiver must still get one SMS, with the credit given as not available.
void TestMainWindowStatusSms::overlappingCreditQueriesReachEveryReceiver()
{
    // The network keeps every query waiting until its time-out.
    StationState(StationRoot::path()).setValue(QStringLiteral("ussd/mode"), QStringLiteral("hang"));
    const QByteArray timeout = qgetenv("VESPERA_USSD_TIMEOUT_MS");
    qputenv("VESPERA_USSD_TIMEOUT_MS", "3000");
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(simText(), QString("Vespera Mobile\n(LTE)"), 10000);
    m_tab->setStatusSmsFormat(true);
    m_tab->setCreditUssdCode(QStringLiteral("*100#"));
    m_tab->setRemoteSmsEnabled(true);
    m_tab->setSecurityNumbers(QStringLiteral("+4917099"));

    // A test SMS, a status asked for by SMS and a second test SMS, each started while the
    // queries before it still run.
    m_tab->setStatusSmsNumber(QStringLiteral("+4917011"));
    m_window->sendTestStatusSms();
    QTest::qWait(1000);
    m_window->slotSMSCheck(QStringLiteral("4917099"), QStringLiteral("send status"));
    QTest::qWait(1000);
    m_tab->setStatusSmsNumber(QStringLiteral("+4917033"));
    m_window->sendTestStatusSms();
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 3, 20000);
    QTest::qWait(500);
    qputenv("VESPERA_USSD_TIMEOUT_MS", timeout);
    QStringList receivers;
    for (const QStringList &sms : outbox()) {
        receivers << sms.at(0);
        QVERIFY2(sms.at(1).contains(QStringLiteral("\nCC:N/A\n")), qPrintable(sms.at(1)));
    }
    // The order in which the three were sent does not matter here, so the list is sorted before it
    // is compared.
    receivers.sort();
    QCOMPARE(receivers, (QStringList{QStringLiteral("+4917011"), QStringLiteral("+4917033"), QStringLiteral("+4917099")}));
}

// The information tab must follow each change at once, so its labels are read without waiting.
void TestMainWindowStatusSms::infoTabFollowsTheSmsTab()
{
    openWindow();
    auto *info = m_window->findChild<InfoTabForm *>();
    QVERIFY(info);
    auto *user = info->findChild<QLabel *>(QStringLiteral("label_statusSmsUser"));
    auto *icon = info->findChild<QLabel *>(QStringLiteral("label_iconStatusSms"));
    QCOMPARE(user->text(), QStringLiteral("+4917011;+4917022;"));
    QCOMPARE(icon->toolTip(), QStringLiteral("Daily Status SMS activated"));
    m_tab->setStatusSmsNumber(QString());
    // The daily SMS is still switched on here; having no receivers takes precedence in the tool
    // tip.
    QCOMPARE(icon->toolTip(), QStringLiteral("No Receiver Numbers defined"));
    QCOMPARE(user->text(), QString());
}

void TestMainWindowStatusSms::oneWarningBoxPerText()
{
    openWindow();
    // Counts visible boxes by their exact text, since two different warnings may be open side by
    // side.
    const auto visibleBoxes = [](const QString &text) {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible() && box->text() == text)
                ++n;
        }
        return n;
    };
    const QString invalid = QStringLiteral("Empty or invalid SMS Receiver Number!");
    const QString empty = QStringLiteral("Empty SMS Receiver Number!");
    m_tab->setStatusSmsNumber(QStringLiteral("0171"));
    // Repeated attempts must not pile up boxes while the first one is still open.
    for (int i = 0; i < 3; ++i)
        m_window->sendTestStatusSms();
    QCOMPARE(visibleBoxes(invalid), 1);
    m_tab->setStatusSmsNumber(QString());
    m_window->sendTestStatusSms();
    m_window->sendTestStatusSms();
    QCOMPARE(visibleBoxes(empty), 1);
    // The earlier box stays open beside the new one: the limit applies to each text, not to all
    // warnings together.
    QCOMPARE(visibleBoxes(invalid), 1);
    QVERIFY(outbox().isEmpty());
}

QTEST_MAIN(TestMainWindowStatusSms)
#include "test_mainwindow_statussms.moc"
