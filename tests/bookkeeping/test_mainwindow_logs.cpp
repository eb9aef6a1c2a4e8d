// The main window's logs on the simulated station: the abort marking at start-up, a monitoring
// run through the play button with its recording-time and condition logs, the heartbeat chain,
// the remote log, and the serial sensor's silence rule.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "bookkeeping/rectimeplan.h"
#include "monitoring/myscheduler.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "tests/app/settledwindow.h"
#include "tests/bookkeeping/timezone.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <ctime>

namespace {

const QString rule(64, QLatin1Char('%'));
const QString recHeader = rule + "\nRecording times log\n" + rule + "\ndatetime\taction\tinfo\n";

QString base()
{
    return drives::localPath(QStringLiteral("C:/Vigil/"));
}

QString read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The entries of the recording-time log, without header and empty lines.
QStringList entries()
{
    QStringList lines = read(base() + "rectimelog.txt").split('\n', Qt::SkipEmptyParts);
    return lines.mid(4);
}

bool invoke(MainWindow &w, const char *slot)
{
    return QMetaObject::invokeMethod(&w, slot, Qt::DirectConnection);
}

} // namespace

class TestMainWindowLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void abortMarkedAtStartUp();
    void monitoringRunLeavesLogs();
    void testSignalLine();
    void remoteLog();
    void clockChangeNoticeIsTold();
    void fullDiskToldOnceAndItsEnd();
    void serialSilenceRule();
};

void TestMainWindowLogs::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestMainWindowLogs::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    QDir(base()).removeRecursively();
}

void TestMainWindowLogs::abortMarkedAtStartUp()
{
    QDir().mkpath(base());
    QFile f(base() + "rectimelog.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString(recHeader + "2026-06-01T21:00:00+02:00\tmonitoring started\tungated\n"
                                "2026-06-02T03:17:00+02:00\tacoustic recording running\n\n")
                .toUtf8());
    f.close();
    MainWindow w;
    const QStringList expected{"2026-06-01T21:00:00+02:00\tmonitoring started\tungated",
                               "2026-06-02T03:17:00+02:00\tmonitoring aborted"};
    QTRY_COMPARE_WITH_TIMEOUT(entries(), expected, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(read(base() + "backup_rectimelog.txt"), read(base() + "rectimelog.txt"), 30000);
}

void TestMainWindowLogs::monitoringRunLeavesLogs()
{
    storeCalibratedMicrophone();
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    MainWindow w;
    // Ungated: the run records from its first second, whatever the time of day.
    w.findChild<QComboBox *>("comboBox_2")->setCurrentIndex(0);
    for (const char *box : {"groupBox_12", "groupBox_13", "groupBox_17"})
        w.findChild<QGroupBox *>(box)->setChecked(false);
    // A test signal at the start is judged 90 s later.
    w.findChild<QCheckBox *>("checkBox_2")->setChecked(true);
    auto *testTimer = w.findChild<QTimer *>("testSignalLogTimer");
    QVERIFY(testTimer);
    auto *play = w.findChild<QToolButton *>("toolButton_play");
    auto *state = w.findChild<QLabel *>("label_state");
    auto *scheduler = w.findChild<MyScheduler *>();
    QVERIFY(scheduler);
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 10000);

    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 2, 30000);
    QStringList e = entries();
    const QString s = e.at(0).left(25);
    QVERIFY(QDateTime::fromString(s, Qt::ISODate).isValid());
    QCOMPARE(e.at(0),
             s + "\tmonitoring started\tcalibration: -20.0|94.0|2|Standard|37.0; recording periods: ungated");
    QCOMPARE(e.at(1), s + "\tacoustic recording started");
    // The midnight re-plan and the first heartbeat wait.
    QCOMPARE(scheduler->pendingEvents(), 2);
    QVERIFY(testTimer->isActive());
    QCOMPARE(testTimer->interval(), 90000);

    // Heartbeats replace each other and keep one event waiting.
    QVERIFY(invoke(w, "recTimeLogStatusTimeout"));
    QVERIFY(invoke(w, "recTimeLogStatusTimeout"));
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 3, 30000);
    // The heartbeat carries its minute.
    QCOMPARE(entries().at(2).mid(16, 3), QStringLiteral(":00"));
    QCOMPARE(entries().at(2).mid(25), QStringLiteral("\tacoustic recording running"));

    // A second start without a stop replaces the events instead of adding a second chain.
    const int pending = scheduler->pendingEvents();
    QVERIFY(invoke(w, "recTimeLogMonitoringStart"));
    QCOMPARE(scheduler->pendingEvents(), 2);
    QVERIFY(pending >= 2);

    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 10000);
    QCOMPARE(scheduler->pendingEvents(), 0);
    QVERIFY(!testTimer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!entries().isEmpty() && entries().last().endsWith("\tmonitoring stopped"), 30000);
    e = entries();
    const QString stop = e.last().left(25);
    QCOMPARE(e.at(e.size() - 2), stop + "\tacoustic recording stopped");
    // No heartbeat is left behind an event.
    for (const QString &line : e)
        QVERIFY(!line.contains("acoustic recording running"));
    // The twin is written after the log itself, each synced to disk: wait for it.
    QTRY_COMPARE_WITH_TIMEOUT(read(base() + "backup_rectimelog.txt"), read(base() + "rectimelog.txt"), 10000);
    QVERIFY(read(base() + "rectimelog.txt").startsWith(recHeader));

    const QStringList condition = read(base() + "conditionlog.txt").split('\n', Qt::SkipEmptyParts);
    QCOMPARE(condition.mid(0, 4),
             QStringList({rule, "Conditions log", rule, "datetime\ttemperature[C]\tprecipitation[mm/min]"}));
    QCOMPARE(condition.size(), 6);
    QVERIFY(condition.at(4).endsWith("\tmonitoring started"));
    QVERIFY(condition.at(5).endsWith("\tmonitoring stopped"));
    QVERIFY(QDateTime::fromString(condition.at(5).left(19), "yyyy-MM-dd hh:mm:ss").isValid());
}

void TestMainWindowLogs::testSignalLine()
{
    {
        SettingsStore store;
        for (int channel = 1; channel <= 3; ++channel)
            store.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel), -60.0);
    }
    MainWindow w;
    const auto measure = [&w](const QString &levels, const QDateTime &when) {
        QVERIFY(QMetaObject::invokeMethod(&w, "slotNewReferenceLevel", Qt::DirectConnection,
                                          Q_ARG(QString, levels),
                                          Q_ARG(QString, when.toString("yyyy-MM-dd hh:mm:ss")),
                                          Q_ARG(QString, QString()), Q_ARG(QString, QString())));
        QVERIFY(invoke(w, "recTimeLogLogTestsignal"));
    };
    // Too old: no line.
    const QDateTime now = QDateTime::currentDateTime();
    measure("-60;-60;-60", now.addSecs(-120));
    const QDateTime measured = now.addMSecs(-now.time().msec());
    measure("-63.5;-;-53.2", measured);
    QTRY_COMPARE_WITH_TIMEOUT(
        entries(),
        QStringList({rectimeplan::stamp(measured) +
                     "\ttestsignal played\tmic sensitivity: OK / UNDER LIMIT / OVER LIMIT"}),
        30000);
}

void TestMainWindowLogs::remoteLog()
{
    MainWindow w;
    QVERIFY(credentialReadsSettled(w));
    // The abort marking made the base folder; a remote action must make it again.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(base()).exists(), 30000);
    QVERIFY(QDir(base()).removeRecursively());
    w.writeRemoteLogfile("Reboot by MQTT");
    const QStringList lines = read(base() + "remotelog.txt").split('\n');
    QCOMPARE(lines.mid(0, 4), QStringList({rule, "action log", rule, "datetime\taction"}));
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(4).mid(19), QStringLiteral("\tReboot by MQTT"));
    QVERIFY(QDateTime::fromString(lines.at(4).left(19), "yyyy-MM-dd hh:mm:ss").isValid());

    // A log that cannot be written is reported, not only in the debug output.
    QFile::remove(base() + "remotelog.txt");
    QVERIFY(QDir().mkpath(base() + "remotelog.txt"));
    // Every text the status bar showed: on a loaded machine its few seconds may be over before
    // the test looks.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    w.writeRemoteLogfile("SMS command refused");
    const auto told = [&shown] {
        return std::any_of(shown.cbegin(), shown.cend(), [](const QList<QVariant> &args) {
            return args.at(0).toString().endsWith(QStringLiteral("Remote log could not be written"));
        });
    };
    QTRY_VERIFY2(told(), qPrintable(w.statusBar()->currentMessage()));
}

// The remote and condition logs on a full disk: each tells its failure once, not at every line,
// and once that it is written again; the remote log's notice keeps the event's text beside it.
void TestMainWindowLogs::fullDiskToldOnceAndItsEnd()
{
    QVERIFY(QDir().mkpath(base()));
    MountedFolder disk = MountedFolder::tmpfs(base(), 256);
    if (!disk.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    SettingsStore().setValue(settingkeys::conditionLogMode, 2);
    MainWindow w;
    QVERIFY(credentialReadsSettled(w));
    // The simulated station is an edition R+ once its IO-Warrior has reported.
    QSignalSpy ports(&w, &MainWindow::signalSetIOWarriorPorts);
    QTRY_VERIFY_WITH_TIMEOUT(!ports.isEmpty(), 15000);
    QVERIFY(QMetaObject::invokeMethod(&w, "slotSensorComPortReadSensorData", Qt::DirectConnection,
                                      Q_ARG(double, 12.0), Q_ARG(double, 0.5), Q_ARG(QString, QString())));
    QVERIFY(invoke(w, "conditionMeanValue"));
    QVERIFY(fillDisk(base()));
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    const auto event = [&w](const QString &text) {
        QVERIFY(
            QMetaObject::invokeMethod(&w, "messageEventHandler", Qt::DirectConnection, Q_ARG(QString, text)));
    };
    const auto told = [&shown](const QString &text) {
        int n = 0;
        for (const QList<QVariant> &m : shown)
            n += m.first().toString().endsWith(text) ? 1 : 0;
        return n;
    };

    event(QStringLiteral("Event one"));
    // Told once the event's own handling is over, after its text; and lastingly while it lasts.
    QTRY_COMPARE(w.statusBar()->currentMessage(), QStringLiteral("Event one - Remote log could not be written"));
    auto *lasting = w.statusBar()->findChild<QLabel *>(QStringLiteral("label_remoteLogFailing"));
    QVERIFY(lasting && lasting->isVisibleTo(w.statusBar()));
    event(QStringLiteral("Event two"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Event two"));
    QVERIFY(invoke(w, "conditionSave"));
    QVERIFY(invoke(w, "conditionSave"));
    QCOMPARE(told(QStringLiteral("Remote log could not be written")), 1);
    QCOMPARE(told(QStringLiteral("Condition log could not be written")), 1);

    QVERIFY(QFile::remove(base() + "filler"));
    event(QStringLiteral("Event three"));
    QTRY_COMPARE(w.statusBar()->currentMessage(), QStringLiteral("Event three - Remote log written again"));
    QVERIFY(!lasting->isVisibleTo(w.statusBar()));
    QVERIFY(invoke(w, "conditionSave"));
    QVERIFY(invoke(w, "conditionSave"));
    QCOMPARE(told(QStringLiteral("Remote log written again")), 1);
    QCOMPARE(told(QStringLiteral("Condition log written again")), 1);
    QCOMPARE(told(QStringLiteral("could not be written")), 2);
    // What the logs hold: the lines written while there was room.
    const QString remote = read(base() + "remotelog.txt");
    QVERIFY(!remote.contains(QStringLiteral("Event two")));
    QVERIFY(remote.contains(QStringLiteral("\tEvent three\n")));
    QVERIFY(remote.contains(QStringLiteral("\tCondition log written again\n")));
    QCOMPARE(read(base() + "conditionlog.txt").count(QStringLiteral("\t12.0")), 2);
}

// A period boundary in the hour that today's clock change skips is moved, and the station says
// so where its other notices go: the status bar and the remote log.
void TestMainWindowLogs::clockChangeNoticeIsTold()
{
    // A zone whose clock goes from 02:00 to 03:00 today, and in which it is about noon now: near
    // midnight, the change itself would move the date the zone calls today.
    const QDateTime utcNow = QDateTime::currentDateTimeUtc();
    const int offsetHours = 12 - utcNow.time().hour();
    const QDate today = utcNow.addSecs(offsetHours * 3600).date();
    const QByteArray zone = QStringLiteral("VST%1VDT,%2/2,%3/3")
                                .arg(-offsetHours)
                                .arg(today.dayOfYear() - 1)
                                .arg((today.dayOfYear() + 180) % 365)
                                .toLatin1();
    const ScopedTimeZone inZone(zone);
    QCOMPARE(QDate::currentDate(), today);
    QVERIFY(!QDateTime(today, QTime(2, 15)).isValid());
    MainWindow w;
    w.findChild<QComboBox *>("comboBox_2")->setCurrentIndex(0);
    w.findChild<QGroupBox *>("groupBox_12")->setChecked(true);
    w.findChild<QGroupBox *>("groupBox_13")->setChecked(false);
    w.findChild<QTimeEdit *>("timeEdit_start0")->setTime(QTime(2, 15));
    w.findChild<QTimeEdit *>("timeEdit_stop0")->setTime(QTime(3, 30));
    QVERIFY(invoke(w, "recTimeLogSetAcousticRecordingTimers"));
    const QString notice(
        "Recording period 1 start 02:15 lies in the hour skipped by the clock change - moved to 03:00");
    QCOMPARE(w.statusBar()->currentMessage(), notice);
    QCOMPARE(read(base() + "remotelog.txt").count("\t" + notice + "\n"), 1);
}

void TestMainWindowLogs::serialSilenceRule()
{
    SettingsStore().setValue(settingkeys::conditionLogMode, 2);
    MainWindow w;
    auto *temperature = w.findChild<QPushButton *>("pushButton_temperature");
    auto *precipitation = w.findChild<QPushButton *>("pushButton_precipitation");
    temperature->setText("Temperature: 12.0 °C");
    precipitation->setText("Precipitation: 0.00 mm/min");
    // Before the edition is known the texts are only emptied.
    QVERIFY(invoke(w, "comPortSensorDataNotUpdated"));
    QCOMPARE(temperature->text(), QString());
    QCOMPARE(precipitation->text(), QString());

    // The simulated station is an edition R+: its IO-Warrior reports after the USB power returns.
    QSignalSpy ports(&w, &MainWindow::signalSetIOWarriorPorts);
    QTRY_VERIFY_WITH_TIMEOUT(!ports.isEmpty(), 15000);
    // The sensor's watch timer runs out (615 s on the station, shortened here).
    auto *watch = w.findChild<QTimer *>("sensorDataTimer");
    QVERIFY(watch);
    QVERIFY(!watch->isActive());
    watch->start(20);
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QStringLiteral("Temperature: no data available"), 10000);
    QCOMPARE(precipitation->text(), QStringLiteral("Precipitation: no data available"));
    watch->stop();
}

QTEST_MAIN(TestMainWindowLogs)
#include "test_mainwindow_logs.moc"
