// The main window's portal side on the simulated station: the tab and the timers it drives, the
// failures shown from the seventh on, and the executor of the portal's command words.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/wifitabform.h"
#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "portal/roostschedule.h"
#include "portal/roosttabform.h"
#include "portal/roostthread.h"
#include "portaltesttools.h"
#include "tests/monitoring/calibratedmicrophone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

class TestMainWindowPortal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabDrivesTheTimers();
    void seventhFailureShowsInRed();
    void unreadPasswordIsNotTheStations();
    void commandsReachTheirRoads();
    void stopIsWordedAfterTheDecision_data();
    void stopIsWordedAfterTheDecision();
    void tabStoresWhatItShows();
    void polledRebootRunsOnce();
    void hotspotAndModemReachThePortal();
    void pollWaitsWhileTheServerHangs();
    void refusedLineIsToldOnce();

private:
    QString remoteLog() const;
    static QStringList logLinesWith(const QSignalSpy &log, const QString &text);
};

QStringList TestMainWindowPortal::logLinesWith(const QSignalSpy &log, const QString &text)
{
    QStringList lines;
    for (const QList<QVariant> &line : log) {
        if (line.first().toString().contains(text))
            lines << line.first().toString();
    }
    return lines;
}

void TestMainWindowPortal::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestMainWindowPortal::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

void TestMainWindowPortal::cleanup()
{
    qunsetenv("VESPERA_REC_DIE_AT");
}

QString TestMainWindowPortal::remoteLog() const
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestMainWindowPortal::tabDrivesTheTimers()
{
    {
        SettingsStore store;
        store.setValue(settingkeys::roostMode, 1);
        store.setValue(settingkeys::roostHour, 4);
        store.setValue(settingkeys::roostMin, 30);
    }
    MainWindow w;
    auto *tab = w.findChild<RoostTabForm *>();
    QVERIFY(tab);
    QCOMPARE(tab->roostMode(), 1);
    QCOMPARE(tab->roostTime(), QTime(4, 30));
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("label_mac"))->text(), ethernetMacAddress());
    QCOMPARE(tab->findChild<QLineEdit *>(QStringLiteral("lineEdit_roostPassword"))->echoMode(), QLineEdit::Password);

    // The stored continuous mode runs the status timer from the start; the poll timer always runs.
    QTimer *status = nullptr;
    QTimer *poll = nullptr;
    for (QTimer *timer : w.findChildren<QTimer *>()) {
        if (timer->interval() == 55000)
            status = timer;
        else if (timer->interval() == 10000 && timer->parent() != &w)
            poll = timer;
    }
    QVERIFY(status && poll);
    QVERIFY(status->isActive());
    QVERIFY(poll->isActive());

    // A status run hands the collected record to the worker, its cache pointing into the window.
    QSignalSpy records(&w, &MainWindow::signalRoostStatus);
    w.roostStatusTimeout();
    QCOMPARE(records.size(), 1);
    const auto r = records.first().first().value<RoostStatusRecord>();
    QCOMPARE(r.countCondition, &w.roostSyncCache().countCondition);
    QVERIFY(r.hasCache());
    QCOMPARE(r.roostType, 1);
    QCOMPARE(r.intervall_log, QStringLiteral("600"));
    QVERIFY(r.condition_log_filename.endsWith(QStringLiteral("/conditionlog.txt")));
    QCOMPARE(r.monitoring, QStringLiteral("0"));

    // Switching the portal off in the tab stops the status timer and stores mode 0.
    auto *box = tab->findChild<QGroupBox *>(QStringLiteral("groupBox_roost"));
    box->setChecked(false);
    QMetaObject::invokeMethod(tab, "on_groupBox_roost_clicked", Q_ARG(bool, false));
    QVERIFY(!status->isActive());
    QVERIFY(poll->isActive());
    QCOMPARE(SettingsStore().value(settingkeys::roostMode), 0);
    w.roostStatusTimeout();
    QCOMPARE(records.size(), 1);
    QCOMPARE(tab->roostTime(), QTime(4, 30));
}

// Continuous mode: the poll reaches the database every 10 s while every status run fails. The
// seventh failed status run shows in red all the same, and the information tab's last update
// stays the last status run that succeeded.
void TestMainWindowPortal::seventhFailureShowsInRed()
{
    SettingsStore().setValue(settingkeys::roostMode, 1);
    MainWindow w;
    auto *label = w.findChild<RoostTabForm *>()->findChild<QLabel *>(QStringLiteral("label_roostStatus"));
    auto *lastUpdate = w.findChild<QLabel *>(QStringLiteral("label_roostLastUpdate"));
    QVERIFY(lastUpdate);
    w.slotRoostStatusUpdateSuccessful();
    const QString succeeded = label->text().trimmed();
    QVERIFY(!succeeded.isEmpty());
    QCOMPARE(lastUpdate->text().trimmed(), succeeded);
    const QString failure = QStringLiteral("Roost could not be updated - Failed to connect to database");
    for (int i = 1; i <= 6; ++i) {
        w.slotReceiveErrorMessageRoost(failure);
        w.slotRoostCommandUpdateSuccessful();
    }
    QCOMPARE(label->text().trimmed(), succeeded);
    w.slotReceiveErrorMessageRoost(failure);
    QCOMPARE(label->text(), failure);
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color : red;}"));
    QCOMPARE(w.statusBar()->currentMessage(), failure);
    QCOMPARE(lastUpdate->text().trimmed(), succeeded);
    w.slotRoostStatusUpdateSuccessful();
    QVERIFY(label->text().endsWith(QLatin1Char('\t')));
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    QCOMPARE(lastUpdate->text().trimmed(), label->text().trimmed());
}

// No credential store answers here: the portal password the tab shows (the installation's
// default, or nothing) is not the station's, so the status record does not carry it as such;
// a password entered in the tab is.
void TestMainWindowPortal::unreadPasswordIsNotTheStations()
{
    SettingsStore().setValue(settingkeys::roostMode, 1);
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QTRY_VERIFY(log.count() > 0 && !logLinesWith(log, QStringLiteral("roost/password")).isEmpty());
    QSignalSpy records(&w, &MainWindow::signalRoostStatus);
    w.roostStatusTimeout();
    QCOMPARE(records.size(), 1);
    QVERIFY(!records.last().first().value<RoostStatusRecord>().roostPasswordKnown);

    auto *edit = w.findChild<RoostTabForm *>()->findChild<QLineEdit *>(QStringLiteral("lineEdit_roostPassword"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    w.roostStatusTimeout();
    QCOMPARE(records.size(), 2);
    const auto r = records.last().first().value<RoostStatusRecord>();
    QVERIFY(r.roostPasswordKnown);
    QCOMPARE(r.roostPassword, edit->text());
}

void TestMainWindowPortal::commandsReachTheirRoads()
{
    QFile::remove(StationRoot::path() + QStringLiteral("/power-requests.log"));
    MainWindow w;
    const QString before = remoteLog();

    w.slotRoostCommand(QStringLiteral("Start monitoring: 25:00-06:00"));
    // Refused by the start check (no calibrated microphone here): the refusal only.
    const QString reason = w.checkMonitoringStart();
    QVERIFY2(reason != QLatin1String("OK"), "the station would start monitoring");
    w.slotRoostCommand(QStringLiteral("Start monitoring: 20:00-06:00"));
    w.slotRoostCommand(QStringLiteral("stop monitoring"));
    w.slotRoostCommand(QStringLiteral("Reboot"));
    w.slotRoostCommand(QStringLiteral("reboot"));
    const QString added = remoteLog().mid(before.size());
    QVERIFY2(added.contains(QStringLiteral("\tStart Monitoring by Roost - Error - Invalid period1 Argument\n")),
             qPrintable(added));
    QVERIFY2(
        added.contains(QStringLiteral("\tStart Monitoring by Roost - Error - ") + reason + QLatin1Char('\n')),
        qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("Start Monitoring by Roost: 20:00-06:00")), qPrintable(added));
    QVERIFY(added.contains(QStringLiteral("\tStop Monitoring by Roost\n")));
    QCOMPARE(added.count(QStringLiteral("Reboot by Roost")), 1);

    // Exactly one reboot request reached the power layer.
    QFile log(StationRoot::path() + QStringLiteral("/power-requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("\treboot\n"), 1);
}

void TestMainWindowPortal::stopIsWordedAfterTheDecision_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("runsOn");
    const QString refused = QStringLiteral("Stop Monitoring by Roost - Error - Monitoring is starting");
    QTest::newRow("start sequence") << "start sequence" << refused << refused << true;
    QTest::newRow("running") << "running"
                             << "Stop Monitoring by Roost"
                             << "Stop Monitoring" << false;
    QTest::newRow("not running") << "not running"
                                 << "Stop Monitoring by Roost"
                                 << "Stop Monitoring" << false;
    QTest::newRow("restart pause") << "restart pause"
                                   << "Stop Monitoring by Roost"
                                   << "Stop Monitoring" << false;
}

// A portal stop is decided by the monitoring's phase and told once, after the decision: one that
// comes during a start sequence is refused in the portal's refusal form, and monitoring goes on.
void TestMainWindowPortal::stopIsWordedAfterTheDecision()
{
    QFETCH(QString, at);
    QFETCH(QString, logged);
    QFETCH(QString, shown);
    QFETCH(bool, runsOn);
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    storeCalibratedMicrophone();
    if (at == QLatin1String("restart pause"))
        qputenv("VESPERA_REC_DIE_AT", "start");
    MainWindow w;
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QStringList log;
    QStringList seen;
    connect(&w, &MainWindow::signalWriteLog, this, [&log](const QString &t) { log << t; });
    connect(w.statusBar(), &QStatusBar::messageChanged, this, [&seen](const QString &t) {
        if (!t.isEmpty())
            seen << t;
    });
    QString mark;
    QString stateWhenAsked;
    const auto stop = [&] {
        stateWhenAsked = state->text();
        seen.clear();
        mark = remoteLog();
        w.slotRoostCommand(QStringLiteral("stop monitoring"));
    };
    if (at == QLatin1String("start sequence")) {
        // The start sequence waits for the recorder program well past this.
        QTimer::singleShot(1200, this, stop);
        play->click();
        QCOMPARE(stateWhenAsked, QStringLiteral("Starting Monitoring..."));
    } else if (at == QLatin1String("running")) {
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
        stop();
    } else if (at == QLatin1String("restart pause")) {
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Recorder finished")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(play->isEnabled() && play->isChecked(), 15000);
        QCOMPARE(state->text(), QStringLiteral("Reinitializing UltraSoundGate(s)..."));
        qunsetenv("VESPERA_REC_DIE_AT");
        stop();
    } else {
        stop();
    }
    const QString added = remoteLog().mid(mark.size());
    QCOMPARE(added.count(QStringLiteral("Stop Monitoring by Roost")), 1);
    QVERIFY2(added.contains(QLatin1Char('\t') + logged + QLatin1Char('\n')), qPrintable(added));
    QCOMPARE(seen.count(shown), 1);
    QCOMPARE(seen.count(QStringLiteral("Stop Monitoring")), runsOn ? 0 : 1);
    const QString expected =
        runsOn ? QStringLiteral("Monitoring is running") : QStringLiteral("Monitoring is not running");
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), expected, 30000);
    QCOMPARE(play->isChecked(), runsOn);
    QCOMPARE(SettingsStore().value(settingkeys::monitoringIsRunning), runsOn);
    if (runsOn) {
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    }
}

void TestMainWindowPortal::hotspotAndModemReachThePortal()
{
    SettingsStore().setValue(settingkeys::roostMode, 1);
    // No credential store here: the hotspot starts with the installation's default password.
    qputenv("VESPERA_DEFAULT_PASSWORD", "20261214");
    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *cellular = w.findChild<CellularTabForm *>();
    QVERIFY(wifi && cellular);
    // "start wifi" is refused until the IO-Warrior has told the edition; then it starts the hotspot.
    const QString before = remoteLog();
    QElapsedTimer clock;
    clock.start();
    do {
        w.slotRoostCommand(QStringLiteral("start wifi"));
        if (remoteLog().endsWith(QStringLiteral("\tStart WIFI-Hotspot by Roost\n")))
            break;
        QTest::qWait(500);
    } while (clock.elapsed() < 30000);
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, 30000);
    // The simulated modem reports its state.
    QTRY_COMPARE_WITH_TIMEOUT(w.lastCellularSignalStrength(), 64, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.lastCellularDataClass().isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(cellular->mobileNumberLabel().startsWith(QLatin1Char('+')), 30000);
    // The station is online through its LAN: the status run goes ahead.
    QVERIFY(w.isInternetOnline());

    QSignalSpy records(&w, &MainWindow::signalRoostStatus);
    w.roostStatusTimeout();
    QCOMPARE(records.size(), 1);
    const auto r = records.first().first().value<RoostStatusRecord>();
    QCOMPARE(r.WIFI, QStringLiteral("1"));
    QCOMPARE(r.signal_strength, QStringLiteral("64"));
    QCOMPARE(r.signal_type, w.lastCellularDataClass());
    QCOMPARE(r.teleNumber, cellular->mobileNumberLabel());

    // "stop wifi" stops it again.
    w.slotRoostCommand(QStringLiteral("stop wifi"));
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 5, 30000);
    const QString added = remoteLog().mid(before.size());
    QVERIFY2(added.contains(QStringLiteral("\tStop WIFI-Hotspot by Roost\n")), qPrintable(added));
    QCOMPARE(added.count(QStringLiteral("\tStart WIFI-Hotspot by Roost\n")), 1);

    // The portal tab's state shows on the information tab.
    auto *roostIcon = w.findChild<QLabel *>(QStringLiteral("label_iconRoost"));
    QVERIFY(roostIcon);
    auto *box = w.findChild<RoostTabForm *>()->findChild<QGroupBox *>(QStringLiteral("groupBox_roost"));
    box->setChecked(false);
    QMetaObject::invokeMethod(w.findChild<RoostTabForm *>(), "on_groupBox_roost_clicked", Q_ARG(bool, false));
    QCOMPARE(roostIcon->toolTip(), QStringLiteral("Roost deactivated"));
    box->setChecked(true);
    QMetaObject::invokeMethod(w.findChild<RoostTabForm *>(), "on_groupBox_roost_clicked", Q_ARG(bool, true));
    QCOMPARE(roostIcon->toolTip(), QStringLiteral("Roost activated"));
}

void TestMainWindowPortal::tabStoresWhatItShows()
{
    RoostTabForm tab;
    QSignalSpy modes(&tab, &RoostTabForm::roostModeChanged);
    QSignalSpy passwords(&tab, &RoostTabForm::writeRoostPassword);
    QSignalSpy reports(&tab, &RoostTabForm::roostChanged);
    auto *time = tab.findChild<QTimeEdit *>(QStringLiteral("timeEdit_roost"));

    // An unknown stored mode reads as daily, and is written back as given.
    tab.setRoostMode(3);
    QCOMPARE(modes.takeLast().first().toInt(), 3);
    QCOMPARE(tab.roostMode(), 2);
    QCOMPARE(SettingsStore().value(settingkeys::roostMode), 3);
    QVERIFY(time->isEnabled());

    // Mode 0 leaves "Continuous" checked, so switching the box on gives continuous updating.
    tab.setRoostMode(0);
    QCOMPARE(tab.roostMode(), 0);
    auto *box = tab.findChild<QGroupBox *>(QStringLiteral("groupBox_roost"));
    box->setChecked(true);
    QMetaObject::invokeMethod(&tab, "on_groupBox_roost_clicked", Q_ARG(bool, true));
    QCOMPARE(modes.takeLast().first().toInt(), 1);
    QVERIFY(!time->isEnabled());

    // Every typed character goes to the credential store, nothing to the settings.
    auto *edit = tab.findChild<QLineEdit *>(QStringLiteral("lineEdit_roostPassword"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QCOMPARE(passwords.size(), 2);
    QCOMPARE(passwords.last(), (QList<QVariant>{QStringLiteral("roost/password"), QStringLiteral("ab")}));
    QVERIFY(!SettingsStore().allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("password")));

    const int modeSignals = modes.size();
    tab.setRoostTime(QTime(21, 45));
    QCOMPARE(SettingsStore().time(settingkeys::roostHour, settingkeys::roostMin), QTime(21, 45));
    QCOMPARE(modes.size(), modeSignals);
    // The information tab gets the last successful update, not a failure the label shows.
    tab.setRoostLastUpdate(QStringLiteral("2026-12-14 15:00:09"));
    QCOMPARE(reports.last().at(3).toString(), QStringLiteral("2026-12-14 15:00:09"));
    tab.setRoostStatusLabel(QStringLiteral("Roost could not be updated - x"), QStringLiteral("QLabel { color : red;}"));
    QCOMPARE(reports.last().at(3).toString(), QStringLiteral("2026-12-14 15:00:09"));
}

void TestMainWindowPortal::polledRebootRunsOnce()
{
    const int port = fixtureMysqlPort();
    QVERIFY2(port > 0, "the mariadb fixture is not running");
    PortalDatabase db(port, QStringLiteral("portal_window"));
    QVERIFY(db.ok());
    db.configureFallbackAccount();
    QVERIFY(db.exec(QStringLiteral("INSERT INTO user_MAC (MAC, commandIn) VALUES ('02:00:00:00:00:01', 'reboot')")));
    QFile::remove(StationRoot::path() + QStringLiteral("/power-requests.log"));

    MainWindow w;
    const int logged = remoteLog().count(QStringLiteral("Reboot by Roost"));
    // A command worker of the test's own, with a known station key, wired as the window wires its own.
    roostthread worker;
    worker.setMacAddressSource([] { return QStringLiteral("02:00:00:00:00:01"); });
    connect(&worker, &roostthread::finishedRemoteIn, &w, &MainWindow::slotRoostCommand);
    for (int poll = 0; poll < 3; ++poll)
        worker.processRemoteCommandIn(2);
    QCOMPARE(db.value(QStringLiteral("SELECT commandIn FROM user_MAC")), QString());
    QFile log(StationRoot::path() + QStringLiteral("/power-requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("\treboot\n"), 1);
    QCOMPARE(remoteLog().count(QStringLiteral("Reboot by Roost")), logged + 1);
}

void TestMainWindowPortal::pollWaitsWhileTheServerHangs()
{
    QVERIFY2(!ethernetMacAddress().isEmpty(), "no Ethernet adapter here, so no station key");
    SilentServer hung;
    QVERIFY(hung.port() > 0);
    {
        SettingsStore store;
        store.setValue(settingkeys::roostMode, 1);
        store.setValue(settingkeys::roostDatabase, 2);
        store.setValue(settingkeys::roostFallbackHost, QStringLiteral("127.0.0.1"));
        store.setValue(settingkeys::roostPort, hung.port());
        store.setValue(settingkeys::roostFallbackUser, QStringLiteral("root"));
    }
    MainWindow w;
    // The test ticks itself.
    auto *schedule = w.findChild<RoostSchedule *>();
    QVERIFY(schedule);
    schedule->commandTimer()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(w.isInternetOnline(), 30000);
    w.roostRemoteTimeout();
    QTRY_COMPARE_WITH_TIMEOUT(hung.accepted(), 1, 30000);
    // Ticks while that poll waits for the server ask for nothing.
    for (int tick = 0; tick < 3; ++tick) {
        w.roostRemoteTimeout();
        QTest::qWait(100);
    }
    QCOMPARE(hung.accepted(), 1);

    // The poll fails, and nothing had queued up behind it; the next tick polls again.
    hung.release();
    QTest::qWait(1500);
    QCOMPARE(hung.accepted(), 1);
    QElapsedTimer clock;
    clock.start();
    while (hung.accepted() < 2 && clock.elapsed() < 30000) {
        w.roostRemoteTimeout();
        QTest::qWait(100);
    }
    QCOMPARE(hung.accepted(), 2);
}

// A line of reference.txt that the portal's server refuses is told in the remote log and on the
// tab, once, with the server's reason as the server wrote it: here a level with a typographic
// minus, which a portal that keeps the levels as numbers refuses.
void TestMainWindowPortal::refusedLineIsToldOnce()
{
    const QString mac = ethernetMacAddress();
    QVERIFY2(!mac.isEmpty(), "no Ethernet adapter here, so no station key");
    const int port = fixtureMysqlPort();
    QVERIFY2(port > 0, "the mariadb fixture is not running");
    PortalDatabase db(port, QStringLiteral("portal_refusal"));
    QVERIFY(db.ok());
    db.configureFallbackAccount();
    SettingsStore().setValue(settingkeys::roostMode, 1);
    // The station's row takes any character (the latest level goes there too).
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE user_MAC CONVERT TO CHARACTER SET utf8mb4")));
    const QString table = QString(mac).remove(QLatin1Char(':')) + QStringLiteral("_ref");
    QVERIFY(
        db.exec(QStringLiteral("CREATE TABLE `%1` (`id` INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                               "`datetime` DATETIME, `refPlus` TEXT, `refMinus` TEXT, `refCurrent` DOUBLE, "
                               "`refPlus2` TEXT, `refMinus2` TEXT, `refCurrent2` TEXT, `refPlus3` TEXT, "
                               "`refMinus3` TEXT, `refCurrent3` TEXT, `refPlus4` TEXT, `refMinus4` TEXT, "
                               "`refCurrent4` TEXT) DEFAULT CHARSET=utf8mb4")
                    .arg(table)));
    const QString level = QStringLiteral("\u221252.5");
    QVERIFY(QDir().mkpath(drives::localPath(QStringLiteral("C:/Vigil"))));
    {
        QFile f(drives::localPath(QStringLiteral("C:/Vigil/reference.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("Time\tChannel\tLevel [dB]\n2026-12-01 10:00:00.000\tch1\t-50.5\n2026-12-01 "
                 "10:10:00.000\tch1\t" +
                 level + QLatin1Char('\n'))
                    .toUtf8());
    }
    QFile::remove(drives::localPath(QStringLiteral("C:/Vigil/roostrefused.json")));

    MainWindow w;
    auto *schedule = w.findChild<RoostSchedule *>();
    QVERIFY(schedule);
    schedule->statusTimer()->stop();
    auto *label = w.findChild<RoostTabForm *>()->findChild<QLabel *>(QStringLiteral("label_roostStatus"));
    const QString before = remoteLog();
    // Once online and the microphone channel is known, one status run.
    QSignalSpy records(&w, &MainWindow::signalRoostStatus);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        w.roostStatusTimeout();
        if (!records.isEmpty() && records.last().first().value<RoostStatusRecord>().channelNumber >= 1)
            break;
        records.clear();
        QTest::qWait(200);
    }
    QVERIFY(!records.isEmpty());
    const QString told =
        QStringLiteral(
            "Roost refused a line of reference.txt, skipped: \"2026-12-01 10:10:00.000 %1\" "
            "(Incorrect double value: '%1' for column `portal_refusal`.`%2`.`refCurrent` at row 1)")
            .arg(level, table);
    QTRY_VERIFY_WITH_TIMEOUT(label->text().endsWith(told), 30000);
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color : orange;}"));
    QVERIFY2(remoteLog().mid(before.size()).contains(QLatin1Char('\t') + told + QLatin1Char('\n')),
             qPrintable(remoteLog().mid(before.size())));
    QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table)), QStringLiteral("1"));

    // The next run writes nothing and tells nothing: the tab shows a clean update.
    w.roostStatusTimeout();
    QTRY_COMPARE_WITH_TIMEOUT(label->styleSheet(), QStringLiteral("QLabel { color : rgb(122,184,0);}"),
                              30000);
    QCOMPARE(remoteLog().mid(before.size()).count(QStringLiteral("Roost refused a line")), 1);

    // A record of the refused lines that cannot be read holds the table: the first run that meets
    // it tells so in the remote log, not only the seventh failure; later runs do not repeat it.
    {
        QFile f(drives::localPath(QStringLiteral("C:/Vigil/roostrefused.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write("{\"001A2B3C4D5E_ref\": 7}") > 0);
    }
    const QString mark = remoteLog();
    const QString unread = QStringLiteral("roostrefused.json cannot be read: not a list of refused lines");
    for (int run = 1; run <= 2; ++run) {
        w.roostStatusTimeout();
        QTRY_COMPARE_WITH_TIMEOUT(schedule->statusErrorCount(), run, 30000);
        QCOMPARE(remoteLog().mid(mark.size()).count(unread), 1);
    }
}

QTEST_MAIN(TestMainWindowPortal)
#include "test_mainwindow_portal.moc"
