// The SMS commands end to end on the simulated station: texts dropped into the simulated modem's
// inbox, the main window's executor, the replies in the modem's outbox, the remote log, the
// power layer and the USSD answers.

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/smstabform.h"
#include "connectivity/wifitabform.h"
#include "monitoring/configpaths.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/iowkit/iowkit.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "remote/smscommands.h"
#include "reporting/mailtabform.h"
#include "reporting/sendemailthread.h"
#include "tests/app/settingsdisk.h"
#include "tests/app/settledwindow.h"
#include "tests/connectivity/modemstation.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"
#include "tests/reporting/mailtestserver.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString owner = QStringLiteral("4917012345");
const QString second = QStringLiteral("4930111");
// The receiver of the sends that make the modem read its messages.
const QString probe = QStringLiteral("4900000");

struct Sms
{
    QString to;
    QString text;
};

QStringList configFiles()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << recorderConfigFolder() + QStringLiteral("/recorderconfig%1.ini").arg(i)
              << recorderConfigFolder() + QStringLiteral("/recorderconfigbird%1.ini").arg(i);
    return files;
}

// The value every one of the ten recorder configuration files holds, or -99999 when they differ.
int configInt(const QString &key)
{
    const int first = readIniInt(configFiles().first(), QStringLiteral("Configuration"), key, -12345);
    for (const QString &file : configFiles()) {
        if (readIniInt(file, QStringLiteral("Configuration"), key, -12345) != first)
            return -99999;
    }
    return first;
}

} // namespace

class TestMainWindowSmsCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void authorisedSenderIsAnswered_data();
    void authorisedSenderIsAnswered();
    void unauthorisedSenderIsDeniedWithoutReply();
    void setCalibrationRefusals_data();
    void setCalibrationRefusals();
    void setCalibrationUnwritable();
    void settingUnsavedOnAFullDisk();
    void addSecurityNumber();
    void securityNumberUnsavedOnAFullDisk();
    void securityNumbersStopAtEleven();
    void outsideTextCannotForgeLogLines();
    void refusedDefaultReloadLeavesMonitoringOn_data();
    void refusedDefaultReloadLeavesMonitoringOn();
    void wwanChangeAgainstOneUnderWayIsRefused();
    void wwanChangeIsMadeInTheDirectionAsked_data();
    void wwanChangeIsMadeInTheDirectionAsked();
    void rebootThroughThePowerLayer_data();
    void rebootThroughThePowerLayer();
    void calibrationTextGoesAsTwoSms();
    void startMonitoringWithPeriod();
    void refusedPeriodsStartNothing_data();
    void refusedPeriodsStartNothing();
    void stopDuringStartIsRefused();
    void stopDuringRestartPauseIsAStop_data();
    void stopDuringRestartPauseIsAStop();
    void startAtRecorderEndIsTheRestart_data();
    void startAtRecorderEndIsTheRestart();
    void hotspotStartRefusedByThePlatform();
    void creditAnswerWithoutFeedback();
    void twoUssdRequestersAreBothAnswered();
    void mailReceiversTakeTheMailTabsCheck_data();
    void mailReceiversTakeTheMailTabsCheck();
    void mailOutcomeIsTheReply_data();
    void mailOutcomeIsTheReply();
    void settingsFailureOutlastsTheReplysDelivery();
    void refusalOutlastsTheReplysDelivery_data();
    void refusalOutlastsTheReplysDelivery();
    void refusedTabEditsLeaveTheStationAsStored();
    void remoteLogFailureToldOnceAfterTheCommand();
    void mailPendingAtTheEndIsLogged();

private:
    void openWindow(bool feedback, const QString &numbers = QStringLiteral("+") + owner);
    // A window whose recorder crashes on "start", its microphone calibrated so that a start is let
    // through; cleanup() lets the recorder live again.
    void openWindowWithRecorderDyingAtStart();
    void receive(const QString &sender, const QString &text);
    QList<Sms> outbox() const;
    QString remoteLog() const;
    // Sends "Say hello!" and waits for its answer: everything before it has been handled.
    void handshake(int expectedReplies);
    // The window's own mail account: the test's server on its port, no login.
    void useMailServer(int port);
    // Waits until the delivery report of a reply is in the remote log.
    void waitForDelivery();
    // The last text the status bar showed.
    static QString lastShown(const QSignalSpy &shown);

    std::unique_ptr<MainWindow> m_window;
    QStringList m_log;
    int m_inboxCount = 0;
};

void TestMainWindowSmsCommands::initTestCase()
{
    qputenv("VESPERA_MBN_TIMEOUT_MS", "2000");
    qputenv("VESPERA_MODEM_POLL_MS", "50");
    qputenv("VESPERA_MODEM_BOOT_MS", "400");
    qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
    qputenv("VESPERA_SMS_ACTION_DELAY_MS", "300");
    qputenv("VESPERA_USSD_TIMEOUT_MS", "1500");
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
}

void TestMainWindowSmsCommands::init()
{
    QFile::remove(StationRoot::path() + QStringLiteral("/power-requests.log"));
    QFile::remove(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    m_log.clear();
    modemstation::prepare(int(iowkit::ProductIoWarrior40));
}

void TestMainWindowSmsCommands::cleanup()
{
    m_window.reset();
    qunsetenv("VESPERA_REC_DIE_AT");
    qunsetenv("VESPERA_SMS_RESTART_DELAY_MS");
    mbn::installService(nullptr);
}

void TestMainWindowSmsCommands::openWindowWithRecorderDyingAtStart()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    storeCalibratedMicrophone();
    qputenv("VESPERA_REC_DIE_AT", "start");
    openWindow(true);
    m_window->enableMonitoringButton();
}

void TestMainWindowSmsCommands::openWindow(bool feedback, const QString &numbers)
{
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](QString t) { m_log << t; });
    QVERIFY(credentialReadsSettled(*m_window));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("Initialize MBN")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>("label_SimStatus")->text(),
                              QString("Vespera Mobile\n(LTE)"), 10000);
    // Commands that need the internet find the station online: its data connection comes up after
    // the modem's first read, later than the SIM's name on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isInternetOnline(), 15000);
    auto *tab = m_window->findChild<SmsTabForm *>();
    tab->setSmsc(QStringLiteral("+491710760000"));
    tab->setSecurityNumbers(numbers);
    tab->setRemoteSmsFeedback(feedback);
    tab->setRemoteSmsEnabled(true);
}

void TestMainWindowSmsCommands::receive(const QString &sender, const QString &text)
{
    const QString inbox = StationRoot::path() + QStringLiteral("/modem/inbox");
    QDir().mkpath(inbox);
    QFile f(inbox + QStringLiteral("/sms%1.txt").arg(++m_inboxCount));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(("+" + sender + "\n" + text).toUtf8());
    f.close();
    // The modem stores it and says so; the window reads it then, with no SMS of its own sent.
    QTRY_VERIFY_WITH_TIMEOUT(!f.exists(), 10000);
}

QList<Sms> TestMainWindowSmsCommands::outbox() const
{
    QList<Sms> sent;
    QFile f(StationRoot::path() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return sent;
    // Whole lines only: the modem may be writing the last one.
    QByteArray lines = f.readAll();
    lines.truncate(lines.lastIndexOf('\n') + 1);
    for (const QString &line : QString::fromUtf8(lines).split('\n', Qt::SkipEmptyParts)) {
        const QStringList c = line.split('\t');
        QString to = c.value(1).mid(3);
        if (to.startsWith('+'))
            to.remove(0, 1);
        if (to == probe)
            continue;
        sent.append({to, c.value(3).replace("\\n", "\n").replace("\\\\", "\\")});
    }
    return sent;
}

QString TestMainWindowSmsCommands::remoteLog() const
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestMainWindowSmsCommands::handshake(int expectedReplies)
{
    receive(owner, QStringLiteral("Say hello!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), expectedReplies, 15000);
    QCOMPARE(outbox().last().text, QString("Hello dude"));
}

void TestMainWindowSmsCommands::useMailServer(int port)
{
    auto *tab = m_window->findChild<MailTabForm *>();
    tab->setSmtpDefaultServer(false);
    tab->setSmtpServer(QStringLiteral("127.0.0.1"));
    tab->setSmtpPort(port);
    tab->setSmtpAuthentication(0);
    tab->setSmtpUserName(QString());
    tab->setSmtpSender(QStringLiteral("station@example.org"));
    tab->setScreenshot(false);
    m_window->findChild<SmsTabForm *>()->setCreditUssdCode(QString());
}

void TestMainWindowSmsCommands::waitForDelivery()
{
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog().contains(QStringLiteral("\tSMS successfully sent\n")), 15000);
}

QString TestMainWindowSmsCommands::lastShown(const QSignalSpy &shown)
{
    QString last;
    for (const QList<QVariant> &m : shown) {
        if (!m.first().toString().isEmpty())
            last = m.first().toString();
    }
    return last;
}

void TestMainWindowSmsCommands::authorisedSenderIsAnswered_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("feedback");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reply"); // empty: none; "^...": a pattern

    QTest::newRow("query, feedback off") << "Say hello!" << false << "Say hello by SMS. (+4917012345)" << "Hello dude";
    QTest::newRow("confirmation, feedback on") << "Disable Status-SMS!" << true
                                               << "Disable Status-SMS by SMS. (+4917012345)" << "Status-SMS disabled!";
    QTest::newRow("confirmation, feedback off") << "Disable Status-SMS!" << false
                                                << "Disable Status-SMS by SMS. (+4917012345)" << "";
    QTest::newRow("condition") << "send condition!" << false << "Send condition by SMS. (+4917012345)"
                               << "^Temperature: -?[0-9.e+-]+\nPrecipitation: -?[0-9.e+-]+$";
    QTest::newRow("unknown, feedback on") << "What now?" << true
                                          << "Error - unknown command or invalid command syntax. (+4917012345)"
                                          << "Error - unknown command or invalid command syntax!";
    QTest::newRow("unknown, feedback off") << "What now?" << false
                                           << "Error - unknown command or invalid command syntax. (+4917012345)" << "";
    QTest::newRow("bad ussd code") << "Execute USSD-Code *101!" << true
                                   << "Error execute USSD-Code by SMS - USSD-Code has invalid sytax. (+4917012345)"
                                   << "Error - USSD-Code has invalid syntax";
    // The sender's receivers are outside text: quoted in the log, and one address line only.
    QTest::newRow("mail to") << "Send mail to bats(at)example.org!" << false
                             << "Send mail by SMS to \"bats@example.org\". (+4917012345)" << "";
    QTest::newRow("mail to, line break")
        << "Send mail to bats(at)example.org\nBcc: all(at)example.org!" << true
        << "Error send mail by SMS - Invalid or empty Mail Receiver Address - \"bats@example.org Bcc: "
           "all@example.org\" holds a blank or a control character. (+4917012345)"
        << "Error send mail by SMS - Invalid or empty Mail Receiver Address - \"bats(at)example.org Bcc: "
           "all(at)example.org\" holds a blank or a control character!";
    // Nothing to kill is no kill, as MQTT answers it.
    QTest::newRow("kill recorder, none running")
        << "Kill recorder!" << true << "Kill RECORDER by SMS - RECORDER not running. (+4917012345)"
        << "Kill recorder failed - RECORDER is not running!";
    // The log line shows the number with its "+".
    QTest::newRow("mic test, monitoring stopped")
        << "Run Microphone Test!" << true << "Cannot run Microphone Test by SMS - Monitoring is stopped. (+4917012345)"
        << "Cannot run Microphone Test by SMS - Monitoring is stopped!";
}

void TestMainWindowSmsCommands::authorisedSenderIsAnswered()
{
    QFETCH(QString, text);
    QFETCH(bool, feedback);
    QFETCH(QString, logLine);
    QFETCH(QString, reply);
    openWindow(feedback);
    receive(owner, text);
    QTRY_VERIFY2_WITH_TIMEOUT(remoteLog().contains(logLine), qPrintable(remoteLog() + m_log.join("\n")), 15000);
    if (reply.isEmpty()) {
        handshake(1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
        QCOMPARE(outbox().first().to, owner);
        if (reply.startsWith('^'))
            QVERIFY2(QRegularExpression(reply).match(outbox().first().text).hasMatch(),
                     qPrintable(outbox().first().text));
        else
            QCOMPARE(outbox().first().text, reply);
    }
}

void TestMainWindowSmsCommands::unauthorisedSenderIsDeniedWithoutReply()
{
    openWindow(true);
    receive(QStringLiteral("4930999"), QStringLiteral("Send condition!"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        remoteLog().contains(
            "Denied Command SMS by unauthorized Number. Message: \"send condition\" (+4930999)"),
        qPrintable(remoteLog()), 15000);
    QVERIFY(m_log.contains("Denied Command SMS by unauthorized Number! (+4930999) "));
    handshake(1);
    QCOMPARE(outbox().first().to, owner);

    // Remote control off: not even checked.
    m_window->findChild<SmsTabForm *>()->setRemoteSmsEnabled(false);
    m_log.clear();
    receive(owner, QStringLiteral("Say hello!"));
    receive(QStringLiteral("4930999"), QStringLiteral("Say hello!"));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(StationRoot::path() + "/modem/store").entryList(QDir::Files).isEmpty() &&
                                 QDir(StationRoot::path() + "/modem/inbox").entryList(QDir::Files).isEmpty(),
                             15000);
    QTest::qWait(500);
    QVERIFY(!m_log.contains("Check SMS"));
    QCOMPARE(outbox().size(), 1);
}

void TestMainWindowSmsCommands::setCalibrationRefusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reply");
    QTest::newRow("channel") << "Set calibration 5/1/-20/94/40!" << false
                             << "Set calibration \"5/1/-20/94/40\" by SMS - Channel invalid. (+4917012345)"
                             << "Cannot set calibration by SMS command, due to invalid channel"
                             << "Set calibration failed - invalid channel!";
    QTest::newRow("trigger, decimal comma") << "Set calibration 1/1/-20,5/94/400!" << false
                                            << "Set calibration \"1/1/-20.5/94/400\" by SMS - Level of Trigger Threshold "
                                               "invalid. (+4917012345)"
                                            << "Cannot set calibration by SMS command, due to invalid Level of "
                                               "Trigger Threshold"
                                            << "Set calibration failed - invalid Level of Trigger Threshold!";
    QTest::newRow("monitoring running") << "Set calibration 1/1/-20/94/40!" << true
                                        << "Set calibration \"1/1/-20/94/40\" by SMS - Monitoring running. (+4917012345)"
                                        << "Cannot set calibration by SMS command, due to running monitoring"
                                        << "Set calibration failed - Monitoring is running!";
    QTest::newRow("quote in the values") << "Set calibration 1/1/-20\"/94/40!" << false
                                         << "Set calibration \"1/1/-20\\\"/94/40\" by SMS - Full Scale Level of "
                                            "Reference Signal invalid. (+4917012345)"
                                         << "Cannot set calibration by SMS command, due to invalid Full Scale "
                                            "Level of Reference Signal"
                                         << "Set calibration failed - invalid Full Scale Level of Reference Signal!";
}

void TestMainWindowSmsCommands::setCalibrationRefusals()
{
    QFETCH(QString, text);
    QFETCH(bool, running);
    QFETCH(QString, logLine);
    QFETCH(QString, status);
    QFETCH(QString, reply);
    openWindow(true);
    if (running)
        m_window->findChild<QPushButton *>("pushButton_22")->setEnabled(false);
    receive(owner, text);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, reply);
    QVERIFY2(remoteLog().contains(logLine), qPrintable(remoteLog()));
    QVERIFY(m_log.contains(status));
}

void TestMainWindowSmsCommands::setCalibrationUnwritable()
{
    openWindow(true);
    const QString config = recorderConfigFolder() + QStringLiteral("/recorderconfig0.ini");
    const auto fpegel0 = [&config] {
        return readIniString(config, QStringLiteral("Configuration"), QStringLiteral("fpegel0"), QString());
    };
    const QString before = fpegel0();
    MountedFolder folder = MountedFolder::readOnly(QFileInfo(config).path());
    if (!folder.active())
        QSKIP("this machine cannot make a folder read-only");
    receive(owner, QStringLiteral("Set calibration 1/1/-20/96/37!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    folder.release();
    QCOMPARE(outbox().first().text,
             QString("Set calibration failed - recorder configuration 'recorderconfig0.ini' could not be written!"));
    QCOMPARE(fpegel0(), before);
    QVERIFY(!SettingsStore().contains(settingkeys::calibrationTestsigLevel.name));
    // The remote log tells the failure, not only the request.
    QVERIFY2(remoteLog().contains(QStringLiteral("Set calibration 1/1/-20/96/37 by SMS - failed: recorder "
                                                 "configuration 'recorderconfig0.ini' could not be written. (+")),
             qPrintable(remoteLog()));
}

void TestMainWindowSmsCommands::refusedDefaultReloadLeavesMonitoringOn_data()
{
    QTest::addColumn<bool>("movedAway");
    QTest::newRow("configuration folder read-only") << false;
    QTest::newRow("configuration folder moved away") << true;
}

// A reload whose defaults cannot take the place of the files is answered as failed before
// anything changes: the files are as they were and the recorder goes on recording.
void TestMainWindowSmsCommands::refusedDefaultReloadLeavesMonitoringOn()
{
    QFETCH(bool, movedAway);
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    storeCalibratedMicrophone();
    openWindow(true);
    m_window->enableMonitoringButton();
    auto *state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
    m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    const qint64 recorder = childRecorderPid();
    QVERIFY(recorder > 0);
    QMap<QString, QByteArray> before;
    for (const QString &file : configFiles()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before.insert(file, f.readAll());
    }

    const QString folder = recorderConfigFolder();
    const QString away = folder + QStringLiteral("-away");
    MountedFolder mounted = movedAway ? MountedFolder::none() : MountedFolder::readOnly(folder);
    if (movedAway)
        QVERIFY(QDir().rename(folder, away));
    else if (!mounted.active())
        QSKIP("this machine cannot make a folder read-only");
    const auto back = qScopeGuard([&] {
        mounted.release();
        if (movedAway)
            QDir().rename(away, folder);
    });
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    receive(owner, QStringLiteral("Load QCS settings!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 30000);
    mounted.release();
    if (movedAway)
        QVERIFY(QDir().rename(away, folder));

    const QString why = QStringLiteral("Recorder configuration cannot be written");
    QCOMPARE(outbox().first().text, QStringLiteral("Load QCS settings failed - ") + why + QLatin1Char('!'));
    QCOMPARE(remoteLog().count(QStringLiteral("Load QCS settings by SMS")), 1);
    QVERIFY2(remoteLog().contains(QStringLiteral("Load QCS settings by SMS - ") + why + QStringLiteral(". (+4917012345)")),
             qPrintable(remoteLog()));
    QStringList texts;
    for (const QList<QVariant> &m : qAsConst(shown))
        texts << m.first().toString();
    QVERIFY2(texts.contains(QStringLiteral("Cannot load QCS Settings by SMS command - ") + why), qPrintable(texts.join('|')));
    QVERIFY(!texts.contains(QStringLiteral("Loaded default RECORDER settings")));
    QCOMPARE(state->text(), QStringLiteral("Monitoring is running"));
    QCOMPARE(childRecorderPid(), recorder);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile f(it.key());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readAll() == it.value(), qPrintable(it.key()));
    }
}

void TestMainWindowSmsCommands::settingUnsavedOnAFullDisk()
{
    // The settings live on a disk of their own, with one page free and a file above one page.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    openWindow(false);
    const QByteArray before = disk.bytes();
    QVERIFY(before.size() > 4096);
    QVERIFY(disk.fill(1));
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);

    // A confirmation that goes without feedback: the failure is answered all the same.
    receive(owner, QStringLiteral("Enable Status-SMS!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, QString("Error - Settings cannot be written!"));
    QCOMPARE(disk.bytes(), before);
    QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [](const QList<QVariant> &m) {
        return m.first().toString() == QLatin1String("Settings cannot be written");
    }));
    QVERIFY2(remoteLog().contains(QStringLiteral("Settings cannot be written - command by SMS: \"enable sms\". (+")),
             qPrintable(remoteLog()));
    QVERIFY(disk.emptyAgain());
}

// A number the settings could not keep is not a security number either.
void TestMainWindowSmsCommands::securityNumberUnsavedOnAFullDisk()
{
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    openWindow(false);
    auto *tab = m_window->findChild<SmsTabForm *>();
    QVERIFY(disk.fill(1));
    receive(owner, QStringLiteral("Add Security Number: +4930111!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().last().text, QString("Error - Settings cannot be written!"));
    QCOMPARE(tab->securityNumbers(), QString("+4917012345"));

    QVERIFY(disk.emptyAgain());
    QVERIFY(disk.saveAnother());
    QCOMPARE(disk.savedValue(settingkeys::smsRemoteSecNumbers.name).toString(), QString("+4917012345"));
    // The number it could not add commands nothing.
    receive(QStringLiteral("4930111"), QStringLiteral("Reset Modem!"));
    QTRY_VERIFY_WITH_TIMEOUT(
        remoteLog().contains(QStringLiteral("Denied Command SMS by unauthorized Number")), 15000);
    QCOMPARE(outbox().size(), 1);
}

void TestMainWindowSmsCommands::addSecurityNumber()
{
    openWindow(false);
    auto *tab = m_window->findChild<SmsTabForm *>();
    // Not a number: refused, the list stays; answered also without feedback.
    receive(owner, QStringLiteral("Add Security Number: ;*!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().last().text, QString("Adding ;* failed - invalid number"));
    QCOMPARE(tab->securityNumbers(), QString("+4917012345"));
    receive(owner, QStringLiteral("Add Security Number: +4930111!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 15000);
    QCOMPARE(outbox().last().text, QString("Added +4930111 to Security Numbers"));
    QCOMPARE(tab->securityNumbers(), QString("+4917012345;+4930111"));
    QVERIFY(remoteLog().contains("Add Security Number: +4930111. (+4917012345)"));
    // The new number is admitted at once.
    receive(second, QStringLiteral("Say hello!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 3, 15000);
    QCOMPARE(outbox().last().to, second);
}

// The tab cannot turn a connection change around while it is under way: the opposite request is
// refused, not answered as done and dropped, and the next one once it has ended is carried out.
void TestMainWindowSmsCommands::wwanChangeAgainstOneUnderWayIsRefused()
{
    openWindow(true);
    auto *tab = m_window->findChild<CellularTabForm *>();
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 15000);

    // The change ends only with the modem's answer, which the window reads after both requests.
    m_window->slotSMSCheck(owner, QStringLiteral("disconnect wwan"));
    QCOMPARE(tab->state(), WwanDisconnecting);
    m_window->slotSMSCheck(owner, QStringLiteral("connect wwan"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 30000);
    QCOMPARE(outbox().at(0).text, QStringLiteral("Disconnected WWAN executed!"));
    QCOMPARE(outbox().at(1).text, QStringLiteral("Connect WWAN failed - Connection is being closed!"));
    QVERIFY2(remoteLog().contains(QStringLiteral("Connect WWAN by SMS - Connection is being closed. (+4917012345)")),
             qPrintable(remoteLog()));
    QVERIFY(!remoteLog().contains(QStringLiteral("Connect WWAN by SMS. (+")));
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanDisconnected, 15000);

    m_window->slotSMSCheck(owner, QStringLiteral("connect wwan"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 3, 30000);
    QCOMPARE(outbox().at(2).text, QStringLiteral("Connect WWAN executed!"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), WwanConnected, 15000);
}

void TestMainWindowSmsCommands::wwanChangeIsMadeInTheDirectionAsked_data()
{
    QTest::addColumn<QString>("tab"); // the cellular tab's state when the SMS comes
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("logLine"); // without the number
    QTest::addColumn<bool>("connected");  // the connection, and the wish stored, once all is done

    const QString connect = QStringLiteral("Connect WWAN!"), disconnect = QStringLiteral("Disconnect WWAN!");
    const QString connected = QStringLiteral("Connect WWAN executed!"),
                  disconnected = QStringLiteral("Disconnected WWAN executed!");
    const QString connectLog = QStringLiteral("Connect WWAN by SMS. (+"),
                  disconnectLog = QStringLiteral("Disconnect WWAN by SMS. (+");
    QTest::newRow("connected, connect") << "connected" << connect << connected << connectLog << true;
    QTest::newRow("connected, disconnect")
        << "connected" << disconnect << disconnected << disconnectLog << false;
    // The modem away and back: the tab shows Disconnected while the window's own connect is under way.
    QTest::newRow("disconnected wished, connect") << "wished" << connect << connected << connectLog << true;
    QTest::newRow("disconnected wished, disconnect")
        << "wished" << disconnect << disconnected << disconnectLog << false;
    QTest::newRow("disconnected, connect") << "disconnected" << connect << connected << connectLog << true;
    QTest::newRow("disconnected, disconnect")
        << "disconnected" << disconnect << disconnected << disconnectLog << false;
    QTest::newRow("connecting, connect") << "connecting" << connect << connected << connectLog << true;
    QTest::newRow("connecting, disconnect")
        << "connecting" << disconnect << "Disconnect WWAN failed - Connection is being made!"
        << "Disconnect WWAN by SMS - Connection is being made. (+" << true;
    QTest::newRow("disconnecting, connect")
        << "disconnecting" << connect << "Connect WWAN failed - Connection is being closed!"
        << "Connect WWAN by SMS - Connection is being closed. (+" << false;
    QTest::newRow("disconnecting, disconnect")
        << "disconnecting" << disconnect << disconnected << disconnectLog << false;
}

// A connect or disconnect by SMS is made in the direction asked whatever the tab's button would do,
// and holds once every answer of the modem has come.
void TestMainWindowSmsCommands::wwanChangeIsMadeInTheDirectionAsked()
{
    QFETCH(QString, tab);
    QFETCH(QString, text);
    QFETCH(QString, reply);
    QFETCH(QString, logLine);
    QFETCH(bool, connected);
    StationState station(StationRoot::path());
    const auto connection = [&station] {
        return station.value(QStringLiteral("modem/connection")).toString();
    };
    const auto wish = [] {
        return SettingsStore().settings().value(QStringLiteral("wwan/connected")).toString();
    };
    const auto deliveries = [this] { return remoteLog().count(QStringLiteral("\tSMS successfully sent\n")); };

    openWindow(true);
    auto *cellular = m_window->findChild<CellularTabForm *>();
    auto *button = cellular->findChild<QPushButton *>(QStringLiteral("pushButton_cellularConnect"));
    QTRY_COMPARE_WITH_TIMEOUT(cellular->state(), WwanConnected, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(cellular->isEnabled(), 20000); // the start-up hold ends after 5 s
    QTRY_COMPARE_WITH_TIMEOUT(wish(), QStringLiteral("true"), 15000);
    const auto hold =
        qScopeGuard([&station] { station.setValue(QStringLiteral("modem/holdConnection"), false); });

    if (tab == QLatin1String("disconnected") || tab == QLatin1String("connecting")) {
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(cellular->state(), WwanDisconnected, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(connection(), QStringLiteral("disconnected"), 15000);
        QCOMPARE(wish(), QStringLiteral("false"));
    }
    // From here the modem answers no connect or disconnect until the SMS is answered.
    QVERIFY(station.setValue(QStringLiteral("modem/holdConnection"), true));
    if (tab == QLatin1String("connecting") || tab == QLatin1String("disconnecting")) {
        button->click();
        QCOMPARE(cellular->state(), tab == QLatin1String("connecting") ? WwanConnecting : WwanDisconnecting);
    } else if (tab == QLatin1String("wished")) {
        QVERIFY(station.setValue(QStringLiteral("modem/present"), false));
        QTRY_COMPARE_WITH_TIMEOUT(cellular->errorString(), QStringLiteral("Modem not available"), 15000);
        QCOMPARE(wish(), QStringLiteral("try"));
        QVERIFY(station.setValue(QStringLiteral("modem/present"), true));
        QTRY_COMPARE_WITH_TIMEOUT(cellular->state(), WwanDisconnected, 15000);
        QCOMPARE(wish(), QStringLiteral("try"));
    }

    receive(owner, text);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, reply);
    QVERIFY2(remoteLog().contains(logLine + owner + QLatin1Char(')')), qPrintable(remoteLog()));
    QTRY_COMPARE_WITH_TIMEOUT(deliveries(), 1, 15000);

    // Every answer held comes now, in the order asked.
    QVERIFY(station.setValue(QStringLiteral("modem/holdConnection"), false));
    const WwanState settled = connected ? WwanConnected : WwanDisconnected;
    QTRY_COMPARE_WITH_TIMEOUT(cellular->state(), settled, 15000);
    const QString account = connected ? QStringLiteral("connected") : QStringLiteral("disconnected");
    QTRY_COMPARE_WITH_TIMEOUT(connection(), account, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(wish(), connected ? QStringLiteral("true") : QStringLiteral("false"), 15000);

    // Later: reconnects follow events, not a clock (the tab's 30 s check only ends a change the
    // modem leaves unanswered). A new registration is the event that reconnects a wished
    // connection; the answer to a later SMS comes after any connect it made.
    QVERIFY(station.setValue(QStringLiteral("modem/dataClass"), QStringLiteral("HSPA")));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>("label_SimStatus")->text(),
                              QStringLiteral("Vespera Mobile\n(HSPA)"), 15000);
    handshake(2);
    QTRY_COMPARE_WITH_TIMEOUT(deliveries(), 2, 15000);
    QCOMPARE(connection(), account);
    QCOMPARE(cellular->state(), settled);
    QCOMPARE(wish(), connected ? QStringLiteral("true") : QStringLiteral("false"));
}

void TestMainWindowSmsCommands::rebootThroughThePowerLayer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("feedback");
    // The system refuses: the simulated power layer cannot write its request.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("refusal"); // remote-log line of the refusal, without the number
    QTest::addColumn<QString>("shown");
    QTest::newRow("feedback on") << "Reboot!" << true << false << QStringList{"System will be rebooted!"}
                                 << QString() << QString();
    QTest::newRow("feedback off") << "Reboot!" << false << false << QStringList() << QString() << QString();
    QTest::newRow("refused after the reply")
        << "Reboot!" << true << true
        << QStringList{"System will be rebooted!", "Reboot failed - refused by the system!"}
        << "Reboot by SMS - Refused by the system. (+"
        << "Cannot reboot system by SMS command, refused by the system";
    QTest::newRow("shutdown refused, feedback off")
        << "Shutdown!" << false << true << QStringList() << "Shutdown by SMS - Refused by the system. (+"
        << "Cannot shut down system by SMS command, refused by the system";
}

void TestMainWindowSmsCommands::rebootThroughThePowerLayer()
{
    QFETCH(QString, text);
    QFETCH(bool, feedback);
    QFETCH(bool, refused);
    QFETCH(QStringList, replies);
    QFETCH(QString, refusal);
    QFETCH(QString, shown);
    const QString powerLog = StationRoot::path() + QStringLiteral("/power-requests.log");
    if (refused)
        QVERIFY(QDir().mkpath(powerLog));
    const auto removeFolder = qScopeGuard([&] {
        if (refused)
            QDir(powerLog).removeRecursively();
    });
    openWindow(feedback);
    receive(owner, text);
    if (refused) {
        QTRY_VERIFY2_WITH_TIMEOUT(remoteLog().contains(refusal + owner + ")"), qPrintable(remoteLog()),
                                  15000);
        QVERIFY(m_log.contains(shown));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(powerLog), 15000);
        QFile f(powerLog);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().endsWith("\treboot\n"));
        QVERIFY(remoteLog().contains("Reboot by SMS. (+4917012345)"));
    }
    if (replies.isEmpty()) {
        handshake(1);
    } else {
        // The reply left before the request, the refusal after it.
        QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), replies.size(), 15000);
        QStringList sent;
        for (const Sms &sms : outbox())
            sent << sms.text;
        QCOMPARE(sent, replies);
    }
}

void TestMainWindowSmsCommands::calibrationTextGoesAsTwoSms()
{
    openWindow(false);
    receive(owner, QStringLiteral("Send calibration!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 15000);
    const QList<Sms> sent = outbox();
    QCOMPARE(sent[0].text.size(), 160);
    const QString whole = sent[0].text + sent[1].text;
    QVERIFY2(whole.startsWith("Channel 1:\n") && whole.contains("\n\nChannel 4:\n"), qPrintable(whole));
    QVERIFY(whole.endsWith(" dBSPL"));
}

void TestMainWindowSmsCommands::startMonitoringWithPeriod()
{
    openWindow(true);
    const QString reason = m_window->checkMonitoringStart();
    receive(owner, QStringLiteral("Start monitoring: 20:00-06:00!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    if (reason == QLatin1String("OK")) {
        QCOMPARE(outbox().first().text, QString("Monitoring started with 20:00-06:00!"));
        QVERIFY(remoteLog().contains("Start monitoring by SMS: 20:0-6:0. (+4917012345)"));
    } else {
        QCOMPARE(outbox().first().text, "Monitoring cannot be started - " + reason);
        QVERIFY(remoteLog().contains("Start monitoring by SMS - Error - " + reason + ". (+4917012345)"));
    }
}

void TestMainWindowSmsCommands::refusedPeriodsStartNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("configurationRefuses"); // else the settings disk is full
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("told"); // the remote log's line and the status bar's text

    const QString settings = QStringLiteral("Settings cannot be written");
    const QString configuration = QStringLiteral("Recorder configuration cannot be written");
    const QString mqtt = QStringLiteral("Start Monitoring by MQTT - Error - ");
    const QString sms = QStringLiteral("Start monitoring by SMS - Error - ");
    const QString refused = QStringLiteral("Monitoring cannot be started - ");
    // clang-format off
    QTest::newRow("MQTT, settings full") << "MQTT" << false << false
        << "monitoring_start period1=20:00-05:00 period2=12:00-13:00"
        << QStringList{"ERROR - " + settings} << mqtt + settings;
    QTest::newRow("SMS, settings full") << "SMS" << false << false << "Start monitoring: 21:00-05:00!"
        << QStringList{refused + settings} << sms + settings;
    QTest::newRow("MQTT, configuration read-only") << "MQTT" << true << false << "monitoring_start period1=22:00-04:00"
        << QStringList{"ERROR - " + configuration} << mqtt + configuration;
    QTest::newRow("SMS, configuration read-only") << "SMS" << true << false
        << "Start monitoring: 22:00-04:00 and 12:00-13:00!" << QStringList{refused + configuration}
        << sms + configuration;
    QTest::newRow("MQTT relative, configuration read-only") << "MQTT" << true << false
        << "monitoring_start relPeriod=30/-30" << QStringList{"ERROR - " + configuration} << mqtt + configuration;
    // Tried before anything is stopped: the only answer is the refusal, and monitoring goes on.
    QTest::newRow("MQTT, settings full, running") << "MQTT" << false << true
        << "monitoring_start period1=20:00-05:00 period2=12:00-13:00"
        << QStringList{"ERROR - " + settings} << mqtt + settings;
    QTest::newRow("SMS, settings full, running") << "SMS" << false << true << "Start monitoring: 21:00-05:00!"
        << QStringList{refused + settings} << sms + settings;
    QTest::newRow("MQTT, configuration read-only, running") << "MQTT" << true << true
        << "monitoring_start period1=22:00-04:00" << QStringList{"ERROR - " + configuration} << mqtt + configuration;
    QTest::newRow("SMS, configuration read-only, running") << "SMS" << true << true
        << "Start monitoring: 22:00-04:00!" << QStringList{refused + configuration} << sms + configuration;
    // clang-format on
}

// A remote start whose periods the settings or the recorder's configuration refuse starts
// nothing: the answer, the remote log and the status bar say why, and the page, the store and
// all ten files keep the old period 23:00-04:00. With monitoring running nothing is stopped:
// the recorder records on with the old period, and the remote log and status bar say so.
void TestMainWindowSmsCommands::refusedPeriodsStartNothing()
{
    QFETCH(QString, way);
    QFETCH(bool, configurationRefuses);
    QFETCH(bool, running);
    QFETCH(QString, command);
    QFETCH(QStringList, replies);
    QFETCH(QString, told);
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    storeCalibratedMicrophone();
    // The window makes fresh files from the defaults, as the store on the new disk is fresh.
    for (const QString &file : configFiles())
        QFile::remove(file);
    qputenv("VESPERA_SMS_RESTART_DELAY_MS", "2000");
    openWindow(true);
    MainWindow &w = *m_window;
    w.enableMonitoringButton();
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    auto *mode = w.findChild<QComboBox *>(QStringLiteral("comboBox_2"));
    auto *period1 = w.findChild<QGroupBox *>(QStringLiteral("groupBox_12"));
    auto *period2 = w.findChild<QGroupBox *>(QStringLiteral("groupBox_13"));
    auto *start0 = w.findChild<QTimeEdit *>(QStringLiteral("timeEdit_start0"));
    auto *stop0 = w.findChild<QTimeEdit *>(QStringLiteral("timeEdit_stop0"));
    mode->setCurrentIndex(0);
    if (!period1->isChecked()) {
        period1->setChecked(true);
        emit period1->clicked(true);
    }
    if (period2->isChecked()) {
        period2->setChecked(false);
        emit period2->clicked(false);
    }
    start0->setTime(QTime(23, 0));
    stop0->setTime(QTime(4, 0));
    const auto oldPeriodsEverywhere = [&] {
        QCOMPARE(mode->currentIndex(), 0);
        QVERIFY(period1->isChecked());
        QVERIFY(!period2->isChecked());
        QCOMPARE(start0->time(), QTime(23, 0));
        QCOMPARE(stop0->time(), QTime(4, 0));
        SettingsStore store;
        QVERIFY(store.value(settingkeys::enable00Absolute));
        QVERIFY(!store.value(settingkeys::enable01Absolute));
        QCOMPARE(store.time(settingkeys::hfrom00Absolute, settingkeys::mfrom00Absolute), QTime(23, 0));
        QCOMPARE(store.time(settingkeys::hto00Absolute, settingkeys::mto00Absolute), QTime(4, 0));
        QCOMPARE(configInt(QStringLiteral("start0")), 0);
        QCOMPARE(configInt(QStringLiteral("enable00")), 1);
        QCOMPARE(configInt(QStringLiteral("enable01")), 0);
        QCOMPARE(configInt(QStringLiteral("triggerand")), 43);
        QCOMPARE(configInt(QStringLiteral("hfrom00")), 23);
        QCOMPARE(configInt(QStringLiteral("mfrom00")), 0);
        QCOMPARE(configInt(QStringLiteral("hto00")), 4);
        QCOMPARE(configInt(QStringLiteral("mto00")), 0);
    };
    oldPeriodsEverywhere();
    if (QTest::currentTestFailed())
        return;
    qint64 recorder = 0;
    if (running) {
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
        recorder = childRecorderPid();
        QVERIFY(recorder > 0);
    }

    std::unique_ptr<MountedFolder> readOnly;
    if (configurationRefuses) {
        readOnly = std::make_unique<MountedFolder>(MountedFolder::readOnly(recorderConfigFolder()));
        QVERIFY(readOnly->active());
    } else {
        QVERIFY(disk.fill(1));
    }
    QSignalSpy mqtt(&w, &MainWindow::sendMqttResponse);
    QStringList shown;
    connect(w.statusBar(), &QStatusBar::messageChanged, this,
            [&shown](const QString &text) { shown << text; });
    const auto answers = [&] {
        QStringList texts;
        if (way == QLatin1String("MQTT")) {
            for (const QList<QVariant> &reply : mqtt) {
                if (reply.value(0).toString() == QLatin1String("answers") &&
                    reply.value(2).toByteArray() == "c1")
                    texts << reply.value(1).toString();
            }
        } else {
            for (const Sms &reply : outbox()) {
                if (reply.to == owner)
                    texts << reply.text;
            }
        }
        return texts;
    };
    if (way == QLatin1String("MQTT"))
        w.mqttCommandReceived(command, QStringLiteral("answers"), "c1");
    else
        receive(owner, command);
    QTRY_COMPARE_WITH_TIMEOUT(answers().size(), replies.size(), 60000);
    QCOMPARE(answers(), replies);
    QVERIFY2(remoteLog().contains(told), qPrintable(remoteLog()));
    QVERIFY2(shown.contains(told), qPrintable(shown.join(QLatin1Char('|'))));
    oldPeriodsEverywhere();
    if (QTest::currentTestFailed())
        return;

    if (running) {
        const QString kept = QStringLiteral("Monitoring goes on with the recording periods it has");
        QVERIFY2(remoteLog().contains(kept), qPrintable(remoteLog()));
        QVERIFY2(shown.contains(kept), qPrintable(shown.join(QLatin1Char('|'))));
        // Still the same recorder past every restart a request could bring (MQTT's 10 s delay
        // and the start after it).
        QTest::qWait(20000);
        QCOMPARE(childRecorders(), QList<qint64>{recorder});
        QCOMPARE(state->text(), QStringLiteral("Monitoring is running"));
        QVERIFY(play->isChecked());
        QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
        handshake(outbox().size() + 1);
        QCOMPARE(answers(), way == QLatin1String("SMS") ? replies + QStringList{"Hello dude"} : replies);
        oldPeriodsEverywhere();
        if (QTest::currentTestFailed())
            return;
        // The stop's end removes its snapshots from the folder.
        if (readOnly)
            readOnly->release();
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 60000);
    } else {
        // Nothing was started: a later request is answered, and no recorder runs.
        handshake(outbox().size() + 1);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
        QVERIFY(!play->isChecked());
        QVERIFY(childRecorders().isEmpty());
        QCOMPARE(answers(), way == QLatin1String("SMS") ? replies + QStringList{"Hello dude"} : replies);
    }
    if (configurationRefuses) {
        if (readOnly->active())
            readOnly->release();
    } else {
        // Nor does a later save write the refused periods.
        QVERIFY(disk.emptyAgain());
        QVERIFY(disk.saveAnother());
        QCOMPARE(disk.savedValue(settingkeys::hfrom00Absolute.name).toInt(), 23);
        QCOMPARE(disk.savedValue(settingkeys::hto00Absolute.name).toInt(), 4);
        QVERIFY(!SettingsStore::parseFlag(disk.savedValue(settingkeys::enable01Absolute.name)));
    }
}

// A stop that arrives while monitoring starts (the wait for the recorder program) is not carried
// out: the start goes on, and the replies say that nothing was stopped.
void TestMainWindowSmsCommands::stopDuringStartIsRefused()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    {
        SettingsStore store;
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, 1), -20.0);
        store.setValue(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, 1), 94.0);
    }
    openWindow(true);
    m_window->enableMonitoringButton();
    QCOMPARE(m_window->checkMonitoringStart(), QStringLiteral("OK"));
    auto *play = m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
    QSignalSpy mqtt(m_window.get(), &MainWindow::sendMqttResponse);
    QString stateWhenAsked;
    QTimer::singleShot(1200, this, [&] {
        stateWhenAsked = state->text();
        m_window->slotSMSCheck(owner, QStringLiteral("stop monitoring"));
        m_window->mqttCommandReceived(QStringLiteral("monitoring_stop"), QStringLiteral("answers"), "c1");
    });
    play->click();
    QCOMPARE(stateWhenAsked, QStringLiteral("Starting Monitoring..."));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, QStringLiteral("Stop monitoring failed - Monitoring is starting!"));
    QVERIFY2(remoteLog().contains(QStringLiteral("Stop monitoring by SMS - Monitoring is starting. (+4917012345)")),
             qPrintable(remoteLog()));
    QCOMPARE(mqtt.count(), 1);
    QCOMPARE(mqtt.first().at(0).toString(), QStringLiteral("answers"));
    QCOMPARE(mqtt.first().at(1).toString(), QStringLiteral("ERROR - Monitoring is starting"));
    QVERIFY(play->isChecked());

    // Once it runs, a stop is done and said so.
    m_window->slotSMSCheck(owner, QStringLiteral("stop monitoring"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 15000);
    QCOMPARE(outbox().at(1).text, QStringLiteral("Monitoring stopped!"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
}

void TestMainWindowSmsCommands::stopDuringRestartPauseIsAStop_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("button") << "button" << false;
    QTest::newRow("SMS") << "SMS" << false;
    QTest::newRow("MQTT") << "MQTT" << false;
    // Sent while the recorder's end is still being handled (its configuration restored).
    QTest::newRow("SMS at the end") << "SMS" << true;
    QTest::newRow("MQTT at the end") << "MQTT" << true;
}

// A recorder that crashes on "start" is restarted after a pause. The pause, and the end that leads
// into it, are no start: a stop by any way ends it and monitoring, is answered as a stop, and no
// restart follows.
void TestMainWindowSmsCommands::stopDuringRestartPauseIsAStop()
{
    QFETCH(QString, way);
    QFETCH(bool, atEnd);
    openWindowWithRecorderDyingAtStart();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_window->checkMonitoringStart(), QStringLiteral("OK"));
    auto *play = m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
    QSignalSpy mqtt(m_window.get(), &MainWindow::sendMqttResponse);
    const auto sendStop = [&] {
        if (way == QLatin1String("SMS"))
            m_window->slotSMSCheck(owner, QStringLiteral("stop monitoring"));
        else if (way == QLatin1String("MQTT"))
            m_window->mqttCommandReceived(QStringLiteral("monitoring_stop"), QStringLiteral("answers"), "c1");
    };
    bool sentAtEnd = false;
    if (atEnd) {
        connect(m_window.get(), &MainWindow::signalWriteLog, this, [&](const QString &line) {
            if (line != QLatin1String("Recorder finished") || sentAtEnd)
                return;
            sentAtEnd = true;
            QTimer::singleShot(500, this, [&] {
                // Still the end: the button shows monitoring and can stop it.
                QVERIFY(play->isChecked() && play->isEnabled());
                qunsetenv("VESPERA_REC_DIE_AT");
                m_log.clear();
                sendStop();
            });
        });
    }
    play->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("Recorder finished")) || sentAtEnd, 30000);
    if (!atEnd) {
        // Monitoring is meant to run and waits for its restart: the button shows it and can stop it.
        QTRY_VERIFY_WITH_TIMEOUT(play->isEnabled() && play->isChecked(), 15000);
        QCOMPARE(state->text(), QStringLiteral("Reinitializing UltraSoundGate(s)..."));
        // A restart now would record: only the stop keeps it away.
        qunsetenv("VESPERA_REC_DIE_AT");
        m_log.clear();
        if (way == QLatin1String("button"))
            play->click();
        else
            sendStop();
    }

    if (way == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
        QCOMPARE(outbox().first().text, QStringLiteral("Monitoring stopped!"));
        QVERIFY2(remoteLog().contains(QStringLiteral("Stop monitoring by SMS. (+4917012345)")),
                 qPrintable(remoteLog()));
    } else if (way == QLatin1String("MQTT")) {
        QTRY_COMPARE_WITH_TIMEOUT(mqtt.count(), 1, 15000);
        QCOMPARE(mqtt.first().at(1).toString(), QStringLiteral("Stopping Monitoring"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 10000);
    QVERIFY(!play->isChecked());
    QVERIFY(play->isEnabled());
    // The pause was 13 s: well past it, no recorder has been started.
    QTest::qWait(20000);
    QVERIFY2(childRecorders().isEmpty(), qPrintable(m_log.join(QLatin1String(" | "))));
    QVERIFY(!m_log.contains(QStringLiteral("Recorder finished")));
    QCOMPARE(state->text(), QStringLiteral("Monitoring is not running"));
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
}

void TestMainWindowSmsCommands::startAtRecorderEndIsTheRestart_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("answer");
    QTest::newRow("SMS") << "SMS"
                         << "Monitoring started ungated!";
    QTest::newRow("MQTT") << "MQTT"
                          << "Starting Monitoring ungated";
}

// A start sent while the end of a crashed recorder is still handled, its UltraSoundGates already
// switched off by the error chain, is the restart that follows: answered as a start, and
// monitoring comes back.
void TestMainWindowSmsCommands::startAtRecorderEndIsTheRestart()
{
    QFETCH(QString, way);
    QFETCH(QString, answer);
    openWindowWithRecorderDyingAtStart();
    if (QTest::currentTestFailed())
        return;
    auto *play = m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
    QSignalSpy mqtt(m_window.get(), &MainWindow::sendMqttResponse);
    QString checkWhenSent;
    bool sent = false;
    // The chain switches the USB power off 1 s after the recorder's end, which waits 2 s: sent as
    // soon as the UltraSoundGates are off.
    QTimer poll;
    poll.setInterval(20);
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [&](const QString &line) {
        if (line == QLatin1String("Set USB power off") && !sent)
            poll.start();
    });
    connect(&poll, &QTimer::timeout, this, [&] {
        if (StationState(StationRoot::path()).value(QStringLiteral("outputs/usbPower")).toString() !=
            QLatin1String("off"))
            return;
        poll.stop();
        sent = true;
        {
            QVERIFY(play->isChecked() && play->isEnabled());
            qunsetenv("VESPERA_REC_DIE_AT");
            // The system's device-change message for the power going off.
            QMetaObject::invokeMethod(m_window.get(), "onUsbDevChanged");
            checkWhenSent = m_window->checkMonitoringStart();
            m_log.clear();
            if (way == QLatin1String("SMS"))
                m_window->slotSMSCheck(owner, QStringLiteral("start monitoring"));
            else
                m_window->mqttCommandReceived(QStringLiteral("monitoring_start"), QStringLiteral("answers"),
                                              "c1");
        }
    });
    play->click();
    QTRY_VERIFY_WITH_TIMEOUT(sent, 30000);
    if (way == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
        QCOMPARE(outbox().first().text, answer);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(mqtt.count(), 1, 15000);
        QCOMPARE(mqtt.first().at(1).toString(), answer);
    }
    QCOMPARE(checkWhenSent, QStringLiteral("No Avisoft UltraSoundGate connected"));
    QVERIFY2(!remoteLog().contains(QStringLiteral("Error")), qPrintable(remoteLog()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("Monitoring will be restarted in")).isEmpty(),
                             10000);
    // The restart follows when the devices are back, and records.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 60000);
    QCOMPARE(childRecorders().size(), 1);
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
}

// The Wi-Fi adapter is gone: the start is refused at once, and the answer, the remote log and the
// status bar (after the reply's delivery notice) say so.
void TestMainWindowSmsCommands::hotspotStartRefusedByThePlatform()
{
    StationState(StationRoot::path()).setValue(QStringLiteral("wifi/adapter"), QStringLiteral("removed"));
    qputenv("VESPERA_DEFAULT_PASSWORD", "40718263");
    const auto unset = qScopeGuard([] { qunsetenv("VESPERA_DEFAULT_PASSWORD"); });
    openWindow(true);
    auto *wifi = m_window->findChild<WifiTabForm *>();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->hotspotPassword().size() >= 8, 15000);
    QCOMPARE(wifi->wifiState(), 5);
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    receive(owner, QStringLiteral("Start WIFI-Hotspot!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    const QString why = QStringLiteral("Start WiFiDirectAdvertisementPublisher failed");
    QCOMPARE(outbox().first().text,
             QStringLiteral("WIFI-HotSpot cannot be started - ") + why + QLatin1Char('!'));
    QVERIFY2(remoteLog().contains(QStringLiteral("Start WIFI-Hotspot by SMS - Error - ") + why +
                                  QStringLiteral(". (+4917012345)")),
             qPrintable(remoteLog()));
    waitForDelivery();
    QCOMPARE(lastShown(shown), QStringLiteral("WIFI-HotSpot cannot be started by SMS command - ") + why);
    QCOMPARE(wifi->wifiState(), 5);
}

void TestMainWindowSmsCommands::creditAnswerWithoutFeedback()
{
    QDir().mkpath(StationRoot::path() + "/modem");
    QFile table(StationRoot::ussdAnswerTableFile());
    QVERIFY(table.open(QIODevice::WriteOnly));
    // A "|" in the network's answer must not be taken for the end of the answer.
    table.write("*100#\tCredit 5.00 EUR|1 GB\n");
    table.close();
    openWindow(false);
    // Confirmation without feedback: stored, not answered.
    receive(owner, QStringLiteral("Set SIM Card Credit USSD Code to *100#!"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<SmsTabForm *>()->creditUssdCode(), QString("*100#"), 15000);
    receive(owner, QStringLiteral("Send SIM Card Credit!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, QString("Credit 5.00 EUR|1 GB"));
    QCOMPARE(outbox().first().to, owner);
    QTRY_VERIFY2_WITH_TIMEOUT(
        remoteLog().contains("Send SIM Card Credit by SMS - \"Credit 5.00 EUR|1 GB\" (+4917012345)"),
        qPrintable(remoteLog()), 5000);
    QVERIFY(m_log.contains("Send SIM card credit by SMS - \"Credit 5.00 EUR|1 GB\""));
}

void TestMainWindowSmsCommands::twoUssdRequestersAreBothAnswered()
{
    // No reply comes: both queries are still running when the second arrives.
    StationState(StationRoot::path()).setValue(QStringLiteral("ussd/mode"), QStringLiteral("hang"));
    openWindow(true, "+" + owner + ";+" + second);
    receive(owner, QStringLiteral("Execute USSD-Code *101#!"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains("Check SMS"), 10000);
    receive(second, QStringLiteral("Execute USSD Code *102#!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 20000);
    QStringList to;
    for (const Sms &s : outbox()) {
        QVERIFY2(s.text.startsWith("USSD-Error"), qPrintable(s.text));
        to << s.to;
    }
    to.sort();
    QCOMPARE(to, (QStringList{owner, second}));
    const QString log = remoteLog();
    QVERIFY2(log.contains("Error execute USSD-Code by SMS - \"USSD-Error") && log.contains("(+4930111)") &&
                 log.contains("(+4917012345)"),
             qPrintable(log));
}

void TestMainWindowSmsCommands::securityNumbersStopAtEleven()
{
    QStringList numbers = {QStringLiteral("+") + owner};
    for (int i = 1; i < 11; ++i)
        numbers << QStringLiteral("+49301110%1").arg(i, 2, 10, QLatin1Char('0'));
    openWindow(false, numbers.join(QLatin1Char(';')));
    auto *tab = m_window->findChild<SmsTabForm *>();
    receive(owner, QStringLiteral("Add Security Number: +4930999!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().last().text, QString("Adding +4930999 failed - limit of 11 numbers reached"));
    QCOMPARE(tab->securityNumbers(), numbers.join(QLatin1Char(';')));
    QVERIFY2(remoteLog().contains("Error add Security Number by SMS - Limit of 11 numbers reached: +4930999. "
                                  "(+4917012345)"),
             qPrintable(remoteLog()));
    // Still one place left below the limit: taken.
    numbers.removeLast();
    tab->setSecurityNumbers(numbers.join(QLatin1Char(';')));
    receive(owner, QStringLiteral("Add Security Number: +4930999!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 2, 15000);
    QCOMPARE(outbox().last().text, QString("Added +4930999 to Security Numbers"));
    QCOMPARE(tab->securityNumbers().split(QLatin1Char(';')).size(), 11);
}

void TestMainWindowSmsCommands::outsideTextCannotForgeLogLines()
{
    openWindow(false);
    receive(QStringLiteral("4930999"),
            QStringLiteral("Hi\n2026-12-14 19:49:00\tReboot by SMS. (+4917012345)\r\n\"x\"\x01"));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog().contains(QStringLiteral("Denied Command SMS")), 15000);
    handshake(1);
    const QStringList lines = remoteLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Tab and U+0001 are not in the GSM alphabet the SMS travels in: they arrive as "?".
    const QString denied = QStringLiteral(
        "Denied Command SMS by unauthorized Number. Message: \"Hi 2026-12-14 19:49:00?Reboot by SMS. "
        "(+4917012345)  \\\"x\\\"?\" (+4930999)");
    for (const QString &line : lines) {
        // Every entry is one line of the writer's own: its time stamp, a tab, the text.
        if (line.startsWith(QLatin1Char('%')) || line == QLatin1String("action log") ||
            line == QLatin1String("datetime\taction"))
            continue;
        QVERIFY2(QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid() &&
                     line.at(19) == QLatin1Char('\t') && line.count(QLatin1Char('\t')) == 1,
                 qPrintable(line));
        QVERIFY2(!line.mid(20).startsWith(QLatin1String("Reboot")), qPrintable(line));
    }
    QVERIFY2(lines.filter(denied).size() == 1, qPrintable(remoteLog()));
    QVERIFY(m_log.contains(QStringLiteral("Denied Command SMS by unauthorized Number! (+4930999) ")));

    // An alphanumeric sender chooses its address freely: it is quoted, so that it cannot end like
    // the log's own "(+49...)".
    m_window->slotSMSCheck(QStringLiteral("Ev\n\"i)\r(+49"), QStringLiteral("reboot"));
    QTRY_VERIFY2_WITH_TIMEOUT(remoteLog().contains(QStringLiteral("\tDenied Command SMS by unauthorized Number. "
                                                                  "Message: \"reboot\" (+\"Ev \\\"i) (+49\")\n")),
                              qPrintable(remoteLog()), 5000);
    QVERIFY(m_log.contains(QStringLiteral("Denied Command SMS by unauthorized Number! (+\"Ev \\\"i) (+49\") ")));
}

void TestMainWindowSmsCommands::mailReceiversTakeTheMailTabsCheck_data()
{
    QTest::addColumn<QString>("tabReceivers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("rcpt"); // the one receiver the server sees; empty: no mail at all

    QTest::newRow("one receiver") << "" << "Send mail to bats(at)example.org!" << "Sent Status Mail to bats(at)example.org!"
                                  << "RCPT TO:<bats@example.org>";
    QTest::newRow("comma") << "" << "Send mail to a(at)example.org,b(at)example.org!"
                           << "Error send mail by SMS - Invalid or empty Mail Receiver Address - "
                              "\"a(at)example.org,b(at)example.org\" holds a comma - separate several receivers "
                              "with \";\"!"
                           << "";
    QTest::newRow("comma and blank") << "" << "Send mail to a(at)example.org, b(at)example.org!"
                                     << "Error send mail by SMS - Invalid or empty Mail Receiver Address - "
                                        "\"a(at)example.org, b(at)example.org\" holds a comma - separate several "
                                        "receivers with \";\"!"
                                     << "";
    QTest::newRow("blank") << "" << "Send mail to a b(at)example.org!"
                           << "Error send mail by SMS - Invalid or empty Mail Receiver Address - "
                              "\"a b(at)example.org\" holds a blank or a control character!"
                           << "";
    QTest::newRow("mail tab's list with a comma")
        << "a@example.org,b@example.org" << "Send mail!"
        << "Error send mail by SMS - Invalid or empty Mail Receiver Address(es) - "
           "\"a(at)example.org,b(at)example.org\" holds a comma - separate several receivers with \";\"!"
        << "";
}

// The SMS mail commands against a server that would take anything: what the mail tab refuses is
// refused here with its reason, and no server sees it.
void TestMainWindowSmsCommands::mailReceiversTakeTheMailTabsCheck()
{
    QFETCH(QString, tabReceivers);
    QFETCH(QString, text);
    QFETCH(QString, reply);
    QFETCH(QString, rcpt);
    QProcess server;
    const int port = mailtest::startLenientServer(server);
    QVERIFY(port > 0);
    openWindow(true);
    useMailServer(port);
    m_window->findChild<MailTabForm *>()->setStatusMailAddress(tabReceivers);
    receive(owner, text);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, reply);
    handshake(2);
    QStringList commands;
    while (server.canReadLine() || server.waitForReadyRead(200))
        commands << QString::fromUtf8(server.readLine()).trimmed();
    server.kill();
    server.waitForFinished(5000);
    const QStringList receivers = commands.filter(QRegularExpression(QStringLiteral("^RCPT")));
    QCOMPARE(receivers, rcpt.isEmpty() ? QStringList() : QStringList{rcpt});
}

void TestMainWindowSmsCommands::mailOutcomeIsTheReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("refusal"); // the command the server refuses, and its reply
    QTest::addColumn<QString>("outcome");     // the remote log's line and, "@" as "(at)", the reply
    const QString to = QStringLiteral("Send mail to bats(at)example.org!");
    const QString tabs = QStringLiteral("Send mail!");
    const QString failed = QStringLiteral("Error send mail by SMS - Failed to send mail - ");
    QTest::newRow("sent") << to << QStringList() << "Sent Status Mail by SMS to \"bats@example.org\"";
    QTest::newRow("sent to the mail tab's receivers")
        << tabs << QStringList() << "Sent Status Mail by SMS to \"owner@example.org\"";
    QTest::newRow("550 at RCPT") << to
                                 << QStringList{"RCPT",
                                                "550 5.1.1 <bats@example.org>: Recipient address rejected"}
                                 << failed + "\"550 5.1.1 <bats@example.org>: Recipient address rejected\"";
    QTest::newRow("451 at MAIL") << tabs << QStringList{"MAIL", "451 4.3.0 Mailbox busy, try later"}
                                 << failed + "\"451 4.3.0 Mailbox busy, try later\"";
    QTest::newRow("554 after DATA") << to << QStringList{".", "554 5.6.0 Message refused as spam"}
                                    << failed + "\"554 5.6.0 Message refused as spam\"";
}

// A mail asked for by SMS is answered once the server has taken or refused it: a refusal with the
// server's own words, in the reply, the remote log and the status bar, where the reply's delivery
// does not cover it.
void TestMainWindowSmsCommands::mailOutcomeIsTheReply()
{
    QFETCH(QString, text);
    QFETCH(QStringList, refusal);
    QFETCH(QString, outcome);
    QProcess server;
    const int port = mailtest::startLenientServer(server, refusal);
    QVERIFY(port > 0);
    openWindow(true);
    useMailServer(port);
    m_window->findChild<MailTabForm *>()->setStatusMailAddress(QStringLiteral("owner@example.org"));
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    receive(owner, text);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 30000);
    QString reply = outcome;
    reply.replace(QLatin1Char('@'), QLatin1String("(at)"));
    if (refusal.isEmpty())
        reply = QStringLiteral("Sent Status Mail to ") + reply.section(QLatin1Char('"'), 1, 1);
    QCOMPARE(outbox().first().text, reply + QLatin1Char('!'));
    QVERIFY2(remoteLog().contains(outcome + QStringLiteral(". (+4917012345)\n")), qPrintable(remoteLog()));
    if (!refusal.isEmpty()) {
        waitForDelivery();
        QCOMPARE(lastShown(shown), outcome);
    }
    server.kill();
    server.waitForFinished(5000);
}

// The reply that carries a command's failure is delivered without replacing that failure in the
// status bar; its delivery goes to the remote log.
void TestMainWindowSmsCommands::settingsFailureOutlastsTheReplysDelivery()
{
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    openWindow(false);
    QVERIFY(disk.fill(1));
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    receive(owner, QStringLiteral("Enable Status-SMS!"));
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    QCOMPARE(outbox().first().text, QString("Error - Settings cannot be written!"));
    waitForDelivery();
    QCOMPARE(lastShown(shown), SettingsStore::notWrittenText);
    QVERIFY(disk.emptyAgain());
    // A reply without a failure is shown delivered as before.
    QFile::remove(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    handshake(2);
    waitForDelivery();
    QCOMPARE(lastShown(shown), QStringLiteral("SMS successfully sent"));
}

// Every refusal's reply leaves the refusal readable: its delivery goes to the remote log only.
void TestMainWindowSmsCommands::refusalOutlastsTheReplysDelivery_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("reset usg while monitoring")
        << "Reset USG!" << "Cannot reset USG(s) by SMS command, due to running monitoring";
    QTest::newRow("reopen absent port") << "Reopen COM Port!" << "Cannot reopen COM port by SMS command, port not available";
}

void TestMainWindowSmsCommands::refusalOutlastsTheReplysDelivery()
{
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    openWindow(true);
    // What a running monitoring does to the reset button.
    m_window->findChild<QPushButton *>(QStringLiteral("pushButton_22"))->setEnabled(false);
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    receive(owner, text);
    QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), 1, 15000);
    waitForDelivery();
    QCOMPARE(lastShown(shown), refusal);
}

// Edits on the tabs that the store refuses are not in force: the security numbers in force decide
// who may command, and a test mail goes to the stored server.
void TestMainWindowSmsCommands::refusedTabEditsLeaveTheStationAsStored()
{
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    QProcess server;
    const int port = mailtest::startLenientServer(server);
    QVERIFY(port > 0);
    openWindow(true);
    useMailServer(port);
    auto *mail = m_window->findChild<MailTabForm *>();
    mail->setStatusMailAddress(QStringLiteral("owner@example.org"));
    QVERIFY(disk.fill(1));

    auto *numbers = m_window->findChild<QLineEdit *>(QStringLiteral("lineEdit_remoteSmsNumber"));
    numbers->end(false);
    QTest::keyClicks(numbers, QStringLiteral(";+4930111"));
    QCOMPARE(numbers->text(), QStringLiteral("+4917012345"));
    auto *serverName = mail->findChild<QLineEdit *>(QStringLiteral("lineEdit_serverName"));
    QVERIFY(serverName->isEnabled());
    serverName->selectAll();
    QTest::keyClicks(serverName, QStringLiteral("192.0.2.1"));
    QCOMPARE(serverName->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(disk.emptyAgain());

    receive(second, QStringLiteral("Say hello!"));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog().contains(QStringLiteral("Denied Command SMS by unauthorized Number")),
                             15000);
    emit mail->sendTestMail();
    QByteArray commands;
    QTRY_VERIFY_WITH_TIMEOUT((commands += server.readAllStandardOutput()).contains("DATA"), 30000);
    // Only now that everything before it is handled: the refused number got no answer.
    handshake(1);
    QVERIFY(disk.saveAnother());
    QCOMPARE(disk.savedValue(settingkeys::smsRemoteSecNumbers.name).toString(), QString("+4917012345"));
    QCOMPARE(disk.savedValue(settingkeys::mailSmtpServer.name).toString(), QString("127.0.0.1"));
    server.kill();
    server.waitForFinished(5000);
}

// The remote log on a full disk, written by MQTT and SMS commands: its failure and its end are told
// once each, after the command's own text, and the failure stays shown while it lasts.
void TestMainWindowSmsCommands::remoteLogFailureToldOnceAfterTheCommand()
{
    openWindow(false);
    // Every reply's delivery report is in before the disk changes: it writes the remote log too.
    const auto delivered = [this](int replies) {
        QTRY_COMPARE_WITH_TIMEOUT(outbox().size(), replies, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_log.count(QStringLiteral("SMS successfully sent")), replies, 15000);
    };
    handshake(1);
    delivered(1);
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/"));
    MountedFolder disk = MountedFolder::tmpfs(folder, 256);
    if (!disk.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    const auto lasting = [this] {
        return m_window->statusBar()->findChild<QLabel *>(QStringLiteral("label_remoteLogFailing"));
    };
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    const auto told = [&shown](const QString &text) {
        QStringList found;
        for (const QList<QVariant> &m : shown) {
            if (m.first().toString().contains(text))
                found << m.first().toString();
        }
        return found;
    };
    const auto mqtt = [this](const QString &request) {
        m_window->mqttCommandReceived(request, QStringLiteral("reply"), QByteArray("1"));
    };
    const QString failing = QStringLiteral("Remote log could not be written");
    const QString again = QStringLiteral("Remote log written again");

    QVERIFY(fillDisk(folder));
    mqtt(QStringLiteral("backup_set enable=0 time=13:00"));
    QTRY_COMPARE(told(failing), QStringList{"Backup is set by MQTT command - " + failing});
    QVERIFY(lasting() && lasting()->isVisibleTo(m_window->statusBar()));
    receive(owner, QStringLiteral("Send MAC!"));
    delivered(2);
    QVERIFY(QFile::remove(folder + QStringLiteral("filler")));
    receive(owner, QStringLiteral("Send MAC!"));
    QTRY_COMPARE(told(again), QStringList{"Send MAC address by SMS command - " + again});
    QVERIFY(!lasting()->isVisibleTo(m_window->statusBar()));
    delivered(3);

    // A log that cannot be made again (a page the log has begun could still take a line).
    QVERIFY(QFile::remove(folder + QStringLiteral("remotelog.txt")));
    QVERIFY(fillDisk(folder));
    receive(owner, QStringLiteral("Send MAC!"));
    QTRY_COMPARE(told(failing).size(), 2);
    delivered(4);
    QCOMPARE(told(failing).last(), "Send MAC address by SMS command - " + failing);
    mqtt(QStringLiteral("backup_set enable=0 time=13:00"));
    QVERIFY(QFile::remove(folder + QStringLiteral("filler")));
    mqtt(QStringLiteral("backup_set enable=0 time=13:00"));
    QTRY_COMPARE(told(again).size(), 2);
    QCOMPARE(told(again).last(), "Backup is set by MQTT command - " + again);
    // Each change told once in the program log as well.
    QCOMPARE(m_log.count(failing), 2);
    QCOMPARE(m_log.count(again), 2);
    QCOMPARE(told(failing).size(), 2);
}

// A mail asked for by SMS that has no outcome when the program ends: the remote log says so.
void TestMainWindowSmsCommands::mailPendingAtTheEndIsLogged()
{
    // A server that takes the connection and never greets.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    openWindow(false);
    useMailServer(silent.serverPort());
    m_window->findChild<MailTabForm *>()->setStatusMailAddress(QStringLiteral("owner@example.org"));
    receive(owner, QStringLiteral("Send mail!"));
    QTRY_VERIFY_WITH_TIMEOUT(remoteLog().contains(QStringLiteral("Send mail by SMS to")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 15000);
    m_window.reset();
    QVERIFY2(remoteLog().contains(QStringLiteral("\tStatus Mail by SMS to \"owner@example.org\" not sent - Vespera "
                                                 "ended before it was sent. (+4917012345)\n")),
             qPrintable(remoteLog()));
    QVERIFY(outbox().isEmpty());
}

QTEST_MAIN(TestMainWindowSmsCommands)
#include "test_mainwindow_smscommands.moc"
