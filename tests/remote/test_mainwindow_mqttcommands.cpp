// The main window's MQTT command interpreter against the broker fixture: requests published
// by an independent client with MQTT 5 response topic and correlation data, the replies, the
// recorder configuration files and settings read back, and the station's own roads (recorder
// stand-in, backup drive, power requests) on the simulated station.
#include "mqtttesttools.h"
#include "tests/app/settingsdisk.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/platform/mountedfolder.h"
#include "tests/remote/fixturebroker.h"

#include "app/mainwindow.h"
#include "monitoring/configpaths.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "connectivity/smstabform.h"
#include "connectivity/wifitabform.h"
#include "remote/mqtttabform.h"
#include "reporting/mailtabform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace {

const QString cfg = QStringLiteral("Configuration");

QString config(const QString &name)
{
    return recorderConfigFolder() + QLatin1Char('/') + name + QStringLiteral(".ini");
}

QStringList normalConfigs()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << config(QStringLiteral("recorderconfig%1").arg(i));
    return files;
}

QStringList birdConfigs()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << config(QStringLiteral("recorderconfigbird%1").arg(i));
    return files;
}

QStringList allConfigs()
{
    return normalConfigs() + birdConfigs();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recorder configuration folder with every file's content, and the folders of the station
// root. Station files that the running station writes by itself (logs, device state) are not
// compared; a request could only have added a folder there.
QMap<QString, QByteArray> stationSnapshot()
{
    QMap<QString, QByteArray> files;
    const QString configFolder = QFileInfo(config(QStringLiteral("x"))).absolutePath();
    QDirIterator configs(configFolder, QDir::Files | QDir::Hidden);
    while (configs.hasNext()) {
        const QString path = configs.next();
        files.insert(path, fileBytes(path));
    }
    QDirIterator folders(StationRoot::path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (folders.hasNext())
        files.insert(folders.next(), QByteArray("<dir>"));
    return files;
}

// Root may write any file; for the read-only case this thread gives that right up for a while.
class WithoutDacOverride
{
public:
    WithoutDacOverride()
    {
        if (geteuid() != 0)
            return;
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutDacOverride()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
    bool active() const { return geteuid() != 0 || dropped; }

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

} // namespace

class TestMainWindowMqttCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void requests_data();
    void requests();
    void configurationFilesReadBack();
    void logFilesAreSentAsFiles();
    void answersWithoutResponseTopic();
    void hostileRequestsChangeNothing();
    void invalidUtf8IsRefused_data();
    void invalidUtf8IsRefused();
    void readOnlyConfigurationIsRefused();
    void failedBackupIsAnsweredAgain();
    void hotspotAndModem();
    void actionsOnTheStation();
    void hugeRequestKeepsTheStationResponsive();
    void ownRequestTopicIsNoResponseTopic();
    void failedSettingsSaveIsAnswered();
    void refusedTabEditIsNotInForce_data();
    void refusedTabEditIsNotInForce();
    void recorderHungAtLaunchIsReplaced();
    void restartWithoutDeviceShowsStopped();

private:
    // Publishes a request and returns the replies that arrived on its own response topic with its
    // correlation data, once `count` are there or ms have passed.
    QList<QByteArray> ask(const QByteArray &request, int count = 1, int ms = 15000);
    QString askOne(const QString &request);
    // Asks again until the reply comes (QTRY would ask once more after its success).
    bool askUntil(const QString &request, const QString &reply, int ms);
    QString remoteLogPath() const;
    int remoteLogLines() const;
    // The states the station has published on MQTT so far, oldest first.
    QStringList monitoringStates() const;

    std::unique_ptr<MqttRecorder> recorder;
    std::unique_ptr<MainWindow> window;
    QString base;
    int serial = 0;
};

QList<QByteArray> TestMainWindowMqttCommands::ask(const QByteArray &request, int count, int ms)
{
    const QString topic = QStringLiteral("test/mqttcommands/reply%1").arg(++serial);
    const QByteArray correlation = "corr-" + QByteArray::number(serial);
    if (!recorder->publish(base + QStringLiteral("/request"), request, topic, correlation))
        return {};
    QList<QByteArray> replies;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        replies.clear();
        for (const RecordedMessage &m : recorder->messagesOn(topic)) {
            if (m.correlationData == correlation)
                replies << m.payload;
        }
        if (replies.size() >= count)
            break;
        QTest::qWait(20);
    }
    return replies;
}

QString TestMainWindowMqttCommands::askOne(const QString &request)
{
    const QList<QByteArray> replies = ask(request.toUtf8());
    return replies.isEmpty() ? QStringLiteral("<no reply>") : QString::fromUtf8(replies.first());
}

bool TestMainWindowMqttCommands::askUntil(const QString &request, const QString &reply, int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (askOne(request) == reply)
            return true;
        QTest::qWait(200);
    } while (clock.elapsed() < ms);
    return false;
}

QString TestMainWindowMqttCommands::remoteLogPath() const
{
    const QString dir = window->findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text();
    return drives::localPath(dir + QStringLiteral("remotelog.txt"));
}

int TestMainWindowMqttCommands::remoteLogLines() const
{
    return fileBytes(remoteLogPath()).count('\n');
}

QStringList TestMainWindowMqttCommands::monitoringStates() const
{
    QStringList states;
    for (const RecordedMessage &m : recorder->messagesOn(base + QStringLiteral("/monitoring/state")))
        states << QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("state")).toString();
    return states;
}

void TestMainWindowMqttCommands::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    const int port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    base = QStringLiteral("vigil/") + ethernetMacAddress();
    qputenv("VESPERA_MICTEST_LOCK_MS", "4000");
    {
        SettingsStore store;
        useFixtureBroker(store, port);
        store.setValue(settingkeys::mqttRemote, true);
        store.sync();
    }
    recorder = std::make_unique<MqttRecorder>(port);
    QVERIFY(recorder->waitReady());
    window = std::make_unique<MainWindow>();
    auto *tab = window->findChild<MqttTabForm *>();
    QVERIFY(tab);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 30000);
    // The request topic is subscribed once the connection stands.
    QVERIFY(askUntil(QStringLiteral("status"), QStringLiteral("Invalid Request"), 30000));
    // The IO-Warrior worker has told the edition (R+ on the simulated station).
    QVERIFY(askUntil(QStringLiteral("wifi_stop"), QStringLiteral("Stopping WIFI-HotSpot"), 30000));
    window->enableMonitoringButton();
    window->findChild<QComboBox *>(QStringLiteral("comboBox_2"))->setCurrentIndex(0);
}

// Every test begins with monitoring stopped, also after one that failed while it ran.
void TestMainWindowMqttCommands::cleanup()
{
    auto *play = window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("label_state"));
    // A recorder a failed test left stopped takes its close request again.
    for (qint64 pid : childRecorders())
        ::kill(pid_t(pid), SIGCONT);
    // The button stops what runs or waits for a restart; while a start or stop is under way it
    // is disabled, and is clicked once that has settled.
    const auto stopped = [&] {
        if (play->isChecked() && play->isEnabled())
            play->click();
        return !play->isChecked() && !state->text().startsWith(QStringLiteral("Monitoring is running")) &&
               state->text() != QStringLiteral("Stopping Monitoring...") &&
               !SettingsStore().value(settingkeys::monitoringIsRunning);
    };
    QTRY_VERIFY_WITH_TIMEOUT(stopped(), 120000);
}

void TestMainWindowMqttCommands::cleanupTestCase()
{
    window.reset();
    recorder.reset();
}

void TestMainWindowMqttCommands::requests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("leading blank") << " reboot" << "Invalid Request";
    QTest::newRow("trailing blank") << "reboot " << "ERROR - Invalid Argument";
    QTest::newRow("unknown") << "status" << "Invalid Request";
    QTest::newRow("wifi double blank") << "wifi_start  ssid=abc" << "ERROR - Invalid Argument";
    QTest::newRow("wifi ssid") << "wifi_start ssid=a" << "ERROR - Invalid SSID";
    QTest::newRow("wifi password") << "wifi_start ssid=Station password=1234567" << "ERROR - Invalid Password";
    QTest::newRow("wifi stop argument") << "wifi_stop now" << "ERROR - Invalid Argument";
    QTest::newRow("modem argument") << "modem_reset now" << "ERROR - Invalid Argument";
    QTest::newRow("start period1") << "monitoring_start period1=25:00-06:00" << "ERROR - Invalid period1 Argument";
    QTest::newRow("start relPeriod") << "monitoring_start relPeriod=30" << "ERROR - Invalid relPeriod Argument";
    QTest::newRow("start both") << "monitoring_start period1=22:00-06:00 relPeriod=30/30" << "ERROR - Invalid Arguments";
    QTest::newRow("start key") << "monitoring_start now" << "ERROR - Invalid Argument";
    // The refusal order of mictest_run: switched off before stopped.
    QTest::newRow("mictest off") << "mictest_set enable=0" << "Setting Microphone Test";
    QTest::newRow("mictest disabled") << "mictest_run" << "ERROR - Microphone Test disabled";
    QTest::newRow("mictest on") << "mictest_set enable=1" << "Setting Microphone Test";
    QTest::newRow("mictest stopped") << "mictest_run" << "ERROR - Monitoring stopped";
    QTest::newRow("mictest atstart") << "mictest_set atstart=1" << "ERROR - Atstart Argument requires Enable Argument";
    QTest::newRow("location bounds") << "location_set lat=95 long=10" << "ERROR - Invalid Latitude";
    QTest::newRow("location comma") << "location_set lat=49,45 long=11" << "ERROR - Invalid Latitude";
    QTest::newRow("location missing") << "location_set lat=49.45" << "ERROR - Missing Argument";
    QTest::newRow("location edge") << "location_set lat=-90 long=180" << "Setting Location - Latitude limited to -66";
    QTest::newRow("location field edge") << "location_set lat=66 long=180" << "Setting Location";
    QTest::newRow("cal ch") << "calibration_set ch=5 integratedRef=0 referenceFs=-40 triggerLevel=60"
                            << "ERROR - Invalid ch Argument";
    QTest::newRow("cal spl") << "calibration_set ch=2 integratedRef=1 referenceFs=-40 triggerLevel=60"
                             << "ERROR - Invalid referenceSpl Argument";
    QTest::newRow("cal blanks") << "calibration_set  ch=2  integratedRef=0 referenceFs=-40 triggerLevel=60 "
                                << "Setting Calibration";
    QTest::newRow("id slash") << "id_set id=a/b" << "ERROR - Invalid ID Argument";
    QTest::newRow("id") << "id_set id=Site_" << "Setting ID";
    QTest::newRow("name without ch") << "monitoring_set ch=3" << "ERROR - Invalid Arguments";
    QTest::newRow("dir and name") << "monitoring_set dir=E:/Data ch=1 name=x" << "ERROR - Invalid Arguments";
    QTest::newRow("dir without drive") << "monitoring_set dir=E:/Data" << "ERROR - Invalid dir Argument";
    QTest::newRow("sendWavs 2") << "mqtt_set sendWavs=2" << "ERROR - Invalid sendWavs Argument";
    QTest::newRow("sendWavs missing") << "mqtt_set" << "ERROR - Missing Argument";
    QTest::newRow("sendWavs") << "mqtt_set sendWavs=1" << "Activating WAV sending";
    QTest::newRow("kill") << "recorder_kill" << "ERROR - RECORDER is not running";
    QTest::newRow("stop") << "monitoring_stop" << "ERROR - Monitoring is not running";
    QTest::newRow("log argument") << "remotelog_get x" << "ERROR - Invalid Argument";
    QTest::newRow("backup_set") << "backup_set enable=2" << "ERROR - Invalid Enable Argument";
}

void TestMainWindowMqttCommands::requests()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    const int linesBefore = remoteLogLines();
    QCOMPARE(askOne(request), reply);
    // One remote-log line per handled request; none for an unknown one.
    QCOMPARE(remoteLogLines() - linesBefore, reply == QLatin1String("Invalid Request") ? 0 : 1);
}

void TestMainWindowMqttCommands::configurationFilesReadBack()
{
    MainWindow &w = *window;
    const auto ini = [](const QString &file, const QString &key) { return readIniInt(file, cfg, key, -99); };

    QCOMPARE(askOne(QStringLiteral("mictest_set enable=1 atstart=1 time=21:58")),
             QStringLiteral("Setting Microphone Test"));
    for (const QString &f : allConfigs()) {
        QCOMPARE(ini(f, QStringLiteral("TestSignal_refsignallevel")), 1);
        QCOMPARE(ini(f, QStringLiteral("TestSignal_button1")), 1);
        QCOMPARE(ini(f, QStringLiteral("enable02")), 1);
        QCOMPARE(ini(f, QStringLiteral("TestSignal_autorun")), 1);
        QCOMPARE(ini(f, QStringLiteral("TestSignal_hour")), 21);
        QCOMPARE(ini(f, QStringLiteral("TestSignal_min")), 58);
        QCOMPARE(ini(f, QStringLiteral("hfrom02")), 21);
        QCOMPARE(ini(f, QStringLiteral("mfrom02")), 55);
        QCOMPARE(ini(f, QStringLiteral("hto02")), 22);
        QCOMPARE(ini(f, QStringLiteral("mto02")), 1);
    }
    QVERIFY(w.findChild<QCheckBox *>(QStringLiteral("checkBox_2"))->isChecked());
    QCOMPARE(w.findChild<QTimeEdit *>(QStringLiteral("timeEdit_testsignal"))->time(), QTime(21, 58));

    // Enable alone switches the test at start off; the window crosses midnight.
    QCOMPARE(askOne(QStringLiteral("mictest_set enable=1 time=00:01")), QStringLiteral("Setting Microphone Test"));
    for (const QString &f : allConfigs()) {
        QCOMPARE(ini(f, QStringLiteral("TestSignal_autorun")), 0);
        QCOMPARE(ini(f, QStringLiteral("hfrom02")), 23);
        QCOMPARE(ini(f, QStringLiteral("mfrom02")), 58);
        QCOMPARE(ini(f, QStringLiteral("hto02")), 0);
        QCOMPARE(ini(f, QStringLiteral("mto02")), 4);
    }
    QVERIFY(!w.findChild<QCheckBox *>(QStringLiteral("checkBox_2"))->isChecked());

    // The field shows what it can, the files get the value asked for.
    QCOMPARE(askOne(QStringLiteral("location_set lat=70 long=20.125")),
             QStringLiteral("Setting Location - Latitude limited to 66"));
    QVERIFY(fileBytes(remoteLogPath()).endsWith("Location is set by MQTT - Latitude limited to 66\n"));
    for (const QString &f : allConfigs()) {
        QCOMPARE(readIniString(f, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), QString()),
                 QStringLiteral("70.000000"));
        QCOMPARE(readIniString(f, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), QString()),
                 QStringLiteral("20.125000"));
    }
    QCOMPARE(w.findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_5"))->value(), 66.0);
    // The activity plot follows.
    QCOMPARE(w.findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_plotLatitude"))->value(), 66.0);
    QCOMPARE(w.findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_plotLongitude"))->value(), 20.125);

    QCOMPARE(askOne(QStringLiteral("id_set id=Site")), QStringLiteral("Setting ID"));
    for (const QString &f : allConfigs())
        QCOMPARE(readIniString(f, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 QStringLiteral("Site_|"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vespera - Site"));
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->text(), QStringLiteral("Site"));

    // The bird layout: two folders per channel.
    QCOMPARE(askOne(QStringLiteral("monitoring_set ch=3 name=South")), QStringLiteral("Setting Name of Channel 3"));
    for (const QString &f : normalConfigs())
        QCOMPARE(readIniString(f, cfg, QStringLiteral("name2"), QString()), QStringLiteral("South"));
    for (const QString &f : birdConfigs()) {
        QCOMPARE(readIniString(f, cfg, QStringLiteral("name4"), QString()), QStringLiteral("South"));
        QCOMPARE(readIniString(f, cfg, QStringLiteral("name5"), QString()), QStringLiteral("South_bird"));
    }
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch3"))->text(), QStringLiteral("South"));

    // A new folder on a station drive becomes the base directory.
    const QString before = w.findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text();
    QCOMPARE(askOne(QStringLiteral("monitoring_set dir=c:/Data2")), QStringLiteral("Setting Monitoring Directory"));
    QVERIFY(QFileInfo(drives::localPath(QStringLiteral("C:/Data2"))).isDir());
    for (const QString &f : allConfigs())
        QCOMPARE(readIniString(f, cfg, QStringLiteral("basedirectory"), QString()), QStringLiteral("C:/Data2/"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text(), QStringLiteral("C:/Data2/"));
    QCOMPARE(askOne(QStringLiteral("monitoring_set dir=") + before), QStringLiteral("Setting Monitoring Directory"));

    QCOMPARE(askOne(QStringLiteral("calibration_set ch=2 integratedRef=1 referenceSpl=94 referenceFs=-20 "
                                   "triggerLevel=40 cableLength=10 cableType=1")),
             QStringLiteral("Setting Calibration"));
    {
        SettingsStore store;
        QCOMPARE(store.value(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, 2)), -20.0);
        QCOMPARE(store.value(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, 2)), 94.0);
        QCOMPARE(store.value(settingkeys::channelSetting(settingkeys::calibrationTriggerLevelThreshold, 2)), 40.0);
        QCOMPARE(store.value(settingkeys::channelSetting(settingkeys::calibrationCableLength, 2)), 10);
        QCOMPARE(store.value(settingkeys::channelSetting(settingkeys::calibrationCableType, 2)), 1);
    }

    QCOMPARE(askOne(QStringLiteral("backup_set enable=1 time=03:15")), QStringLiteral("Setting Backup"));
    {
        SettingsStore store;
        QVERIFY(store.value(settingkeys::backupOn));
        QCOMPARE(store.value(settingkeys::backupHour), 3);
        QCOMPARE(store.value(settingkeys::backupMin), 15);
    }
    QVERIFY(w.findChild<QGroupBox *>(QStringLiteral("groupBox_backup"))->isChecked());

    QCOMPARE(askOne(QStringLiteral("mqtt_set sendWavs=0")), QStringLiteral("Deactivating WAV sending"));
    QVERIFY(!SettingsStore().value(settingkeys::mqttSendWavs));
    QCOMPARE(askOne(QStringLiteral("mqtt_set sendWavs=1")), QStringLiteral("Activating WAV sending"));
    QVERIFY(SettingsStore().value(settingkeys::mqttSendWavs));
}

void TestMainWindowMqttCommands::logFilesAreSentAsFiles()
{
    // The request's own line is in the remote log before the file is read.
    const QList<QByteArray> replies = ask("remotelog_get");
    QCOMPARE(replies.size(), 1);
    const QByteArray payload = replies.first();
    QCOMPARE(payload.left(4), QByteArray("\x0d\0\0\0", 4));
    QCOMPARE(payload.mid(4, 13), QByteArray("remotelog.txt"));
    QVERIFY(payload.mid(17).endsWith("\tSend \"remotelog.txt\" by MQTT\n"));
    QCOMPARE(payload.mid(17), fileBytes(remoteLogPath()));

    // A log the station has not written yet is answered with the worker's error.
    const QString reference = QFileInfo(remoteLogPath()).absolutePath() + QStringLiteral("/reference.txt");
    QFile::remove(reference);
    const QString dir = window->findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text();
    const int before = fileBytes(remoteLogPath()).size();
    QCOMPARE(askOne(QStringLiteral("mictestlog_get")),
             QStringLiteral("ERROR - Cannot open File ") + dir + QStringLiteral("reference.txt"));
    // Told as the refusal it is, not as a sent file.
    const QByteArray added = fileBytes(remoteLogPath()).mid(before);
    QVERIFY2(added.endsWith("\tCannot send \"reference.txt\" by MQTT command - Cannot open File " +
                            dir.toUtf8() + "reference.txt\n"),
             added.constData());
    QVERIFY2(!added.contains("Send \"reference.txt\" by MQTT"), added.constData());
}

void TestMainWindowMqttCommands::answersWithoutResponseTopic()
{
    // Without a response topic the answer goes to the station's own response topic.
    recorder->clear();
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), "reboot now"));
    RecordedMessage m;
    QVERIFY(recorder->waitFor(base + QStringLiteral("/response"), &m, 15000));
    QCOMPARE(m.payload, QByteArray("ERROR - Invalid Argument"));
    QVERIFY(m.correlationData.isEmpty());
}

void TestMainWindowMqttCommands::hostileRequestsChangeNothing()
{
    const QMap<QString, QByteArray> before = stationSnapshot();
    const QList<QByteArray> requests = {
        "monitoring_set dir=../../x",
        "monitoring_set dir=C:/Vigil/../../../escaped",
        "monitoring_set dir=/tmp/escaped",
        "monitoring_set ch=1 name=a/b",
        "monitoring_set ch=2 name=..",
        "monitoring_set ch=1 name=a\tb",
        "monitoring_set ch=1 name=a\r\n[Configuration]",
        QByteArray("id_set id=x\0y", 13),
        "id_set id=x\x01y",
        // Too long, yet within the packet limit the station announces (larger ones never reach it).
        "id_set id=" + QByteArray(4000, 'a'),
        "monitoring_set dir=C:/" + QByteArray(4000, 'd'),
        "location_set lat=1e400 long=0",
        "mictest_set time=21:58\x7f",
        QByteArray("\0reboot", 7),
    };
    for (const QByteArray &request : requests) {
        const QList<QByteArray> replies = ask(request);
        QVERIFY2(replies.size() == 1, request.left(60).constData());
        QVERIFY2(replies.first().startsWith("ERROR - ") || replies.first() == "Invalid Request",
                 replies.first().constData());
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped")));
    const QMap<QString, QByteArray> after = stationSnapshot();
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
}

// Bytes that are not UTF-8 are refused, never read as replacement characters.
void TestMainWindowMqttCommands::invalidUtf8IsRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reply");
    QTest::newRow("not UTF-8") << QByteArray("id_set id=\xff\xfe\xff\xfe\xff\xfe")
                               << "ERROR - Invalid Argument";
    QTest::newRow("cut at the end") << QByteArray("id_set id=Site\xc3") << "ERROR - Invalid Argument";
    QTest::newRow("overlong") << QByteArray("monitoring_set ch=1 name=a\xc0\xaf\x62")
                              << "ERROR - Invalid Argument";
    QTest::newRow("surrogate") << QByteArray("mqtt_set sendWavs=1 \xed\xa0\x80")
                               << "ERROR - Invalid Argument";
    QTest::newRow("unknown command") << QByteArray("\xff\xfe\x20reboot") << "Invalid Request";
}

void TestMainWindowMqttCommands::invalidUtf8IsRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, reply);
    const QMap<QString, QByteArray> before = stationSnapshot();
    const QString id = window->findChild<QLabel *>(QStringLiteral("label_id"))->text();
    const int linesBefore = remoteLogLines();
    const QList<QByteArray> replies = ask(request);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(QString::fromUtf8(replies.first()), reply);
    QCOMPARE(remoteLogLines() - linesBefore, reply == QLatin1String("Invalid Request") ? 0 : 1);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_id"))->text(), id);
    QCOMPARE(stationSnapshot(), before);
}

void TestMainWindowMqttCommands::readOnlyConfigurationIsRefused()
{
    const QString locked = config(QStringLiteral("recorderconfigbird3"));
    const QMap<QString, QByteArray> before = stationSnapshot();
    QFile::Permissions permissions = QFile::permissions(locked);
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    {
        WithoutDacOverride readOnly;
        QVERIFY(readOnly.active());
        for (const QString &request : {QStringLiteral("location_set lat=12.5 long=13"), QStringLiteral("id_set id=Locked"),
                                       QStringLiteral("monitoring_set ch=1 name=Locked"),
                                       QStringLiteral("mictest_set time=04:00")}) {
            QCOMPARE(askOne(request), QStringLiteral("ERROR - Recorder configuration cannot be written"));
        }
    }
    QVERIFY(QFile::setPermissions(locked, permissions));
    QCOMPARE(stationSnapshot(), before);
    QVERIFY(window->windowTitle() != QStringLiteral("Vespera - Locked"));
    // Writable again: the same request goes through.
    QCOMPARE(askOne(QStringLiteral("id_set id=Unlocked")), QStringLiteral("Setting ID"));
    QCOMPARE(readIniString(locked, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
             QStringLiteral("Unlocked_|"));
}

void TestMainWindowMqttCommands::failedBackupIsAnsweredAgain()
{
    // A file where the backup folder belongs: the copy fails after the request was accepted.
    const QString target = drives::localPath(QStringLiteral("D:/Vigil_Backup"));
    QVERIFY(!QFileInfo::exists(target));
    {
        QFile blocker(target);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QList<QByteArray> replies = ask("backup_run", 2, 30000);
    QCOMPARE(replies, QList<QByteArray>({"Running Backup", "ERROR - Backup error - Check Backup Drive D:/"}));
    // The run was made and failed: the log says so, not that it did not run.
    QVERIFY(fileBytes(remoteLogPath()).endsWith("Backup by MQTT failed - Backup error - Check Backup Drive D:/\n"));
    QVERIFY(QFile::remove(target));
    // No backup runs now: the next request starts one at once, and its success is logged.
    QCOMPARE(askOne(QStringLiteral("backup_run")), QStringLiteral("Running Backup"));
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(remoteLogPath()).endsWith("Backup by MQTT executed\n"), 30000);
    QVERIFY(QFileInfo(target).isDir());
}

void TestMainWindowMqttCommands::hotspotAndModem()
{
    auto *tab = window->findChild<WifiTabForm *>();
    QVERIFY(tab);
    const int answerMs = 30000;
    QCOMPARE(askOne(QStringLiteral("wifi_stop")), QStringLiteral("Stopping WIFI-HotSpot"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);

    // Stopped: the given SSID and password are stored and the hotspot starts with them; the
    // last SSID given wins.
    QCOMPARE(askOne(QStringLiteral("WIFI_START ssid=One ssid=Station_1 password=Secret123")),
             QStringLiteral("Starting WIFI-HotSpot"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(tab->wifiSsid(), QStringLiteral("Station_1"));
    QCOMPARE(tab->wifiPassword(), QStringLiteral("Secret123"));
    QCOMPARE(SettingsStore().value(settingkeys::wifiHotspotSsid), QStringLiteral("Station_1"));

    // Running: stopped, then started again with the new SSID and the kept password.
    QCOMPARE(askOne(QStringLiteral("wifi_start ssid=Other")), QStringLiteral("Starting WIFI-HotSpot"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 4, answerMs);
    QCOMPARE(tab->wifiSsid(), QStringLiteral("Other"));
    QCOMPARE(tab->wifiPassword(), QStringLiteral("Secret123"));

    QCOMPARE(askOne(QStringLiteral("wifi_stop")), QStringLiteral("Stopping WIFI-HotSpot"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->wifiState(), 5, answerMs);

    // The modem reset holds its lock (and the cellular tab's button) while it runs.
    QVERIFY(askUntil(QStringLiteral("modem_reset"), QStringLiteral("Resetting Modem"), answerMs));
    QCOMPARE(askOne(QStringLiteral("modem_reset")), QStringLiteral("ERROR - Modem Reset already executing"));
    QVERIFY(fileBytes(remoteLogPath()).endsWith("Cannot reset Modem by MQTT command - Modem Reset already executing\n"));
}

void TestMainWindowMqttCommands::actionsOnTheStation()
{
    MainWindow &w = *window;
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));

    // Calibrated channel 1 lets monitoring start; the start is answered before it happens.
    QCOMPARE(askOne(QStringLiteral("calibration_set ch=1 integratedRef=1 referenceSpl=94 referenceFs=-20 "
                                   "triggerLevel=37")),
             QStringLiteral("Setting Calibration"));
    QCOMPARE(askOne(QStringLiteral("monitoring_start period1=21:30-05:00")),
             QStringLiteral("Starting Monitoring with 21:30-05:00"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 45000);
    QCOMPARE(readIniInt(config(QStringLiteral("recorderconfig0")), cfg, QStringLiteral("hfrom00"), -1), 21);
    QCOMPARE(readIniInt(config(QStringLiteral("recorderconfig0")), cfg, QStringLiteral("mfrom00"), -1), 30);

    // While the recorder runs the configuration stays as it is.
    QCOMPARE(askOne(QStringLiteral("location_set lat=1 long=2")), QStringLiteral("ERROR - Monitoring is running"));
    QCOMPARE(askOne(QStringLiteral("usg_reset")), QStringLiteral("ERROR - Monitoring is running"));
    QCOMPARE(askOne(QStringLiteral("monitoring_loadqcs")), QStringLiteral("ERROR - Monitoring is running"));

    // The microphone test through the recorder stand-in, and its lock.
    QCOMPARE(askOne(QStringLiteral("mictest_run")), QStringLiteral("Running Microphone Test"));
    QCOMPARE(askOne(QStringLiteral("mictest_run")), QStringLiteral("ERROR - Microphone Test already running"));
    QVERIFY(askUntil(QStringLiteral("mictest_run"), QStringLiteral("Running Microphone Test"), 20000));

    QCOMPARE(askOne(QStringLiteral("monitoring_stop")), QStringLiteral("Stopping Monitoring"));
    QTRY_VERIFY_WITH_TIMEOUT(state->text() != QStringLiteral("Monitoring is running"), 45000);
    QVERIFY(askUntil(QStringLiteral("recorder_kill"), QStringLiteral("ERROR - RECORDER is not running"), 30000));

    // The UltraSoundGate reset holds its button until it is over.
    QCOMPARE(askOne(QStringLiteral("usg_reset")), QStringLiteral("Resetting UltraSoundGate"));
    QCOMPARE(askOne(QStringLiteral("usg_reset")), QStringLiteral("ERROR - UltraSoundGate Reset already executing"));
    QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("pushButton_22"))->isEnabled());

    // A backup, and once it is over another one at once: only a run that copies refuses.
    QVERIFY(QFileInfo(drives::localPath(QStringLiteral("D:/"))).isDir());
    const int executed = fileBytes(remoteLogPath()).count("Backup by MQTT executed\n");
    for (int run = 1; run <= 2; ++run) {
        QCOMPARE(askOne(QStringLiteral("backup_run")), QStringLiteral("Running Backup"));
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(remoteLogPath()).count("Backup by MQTT executed\n"), executed + run,
                                  30000);
    }
    QVERIFY(QFileInfo(drives::localPath(QStringLiteral("D:/Vigil_Backup/remotelog.txt"))).isFile());

    // The reboot goes to the power layer 5 s after its answer.
    const QString powerLog = StationRoot::path() + QStringLiteral("/power-requests.log");
    const int reboots = fileBytes(powerLog).count("reboot");
    QCOMPARE(askOne(QStringLiteral("REBOOT")), QStringLiteral("Rebooting"));
    QTest::qWait(2000);
    QCOMPARE(fileBytes(powerLog).count("reboot"), reboots);
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(powerLog).count("reboot"), reboots + 1, 15000);
}

namespace {

// The peak resident size of this process since the last reset, in KiB.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

void TestMainWindowMqttCommands::hugeRequestKeepsTheStationResponsive()
{
    const int linesBefore = remoteLogLines();
    const bool peakReset = resetPeakResident();
    const qint64 peakBefore = peakResidentKiB();
    const QByteArray huge = "id_set id=" + QByteArray(20 * 1024 * 1024, 'a');
    QVERIFY(recorder->publish(base + QStringLiteral("/request"), huge,
                              QStringLiteral("test/mqttcommands/huge"), "huge"));
    // Once the broker has passed it on (its copy has reached the test's client), the next request
    // is answered at once.
    const auto passedOn = [&] {
        for (const RecordedMessage &m : recorder->messagesOn(base + QStringLiteral("/request")))
            if (m.payload.size() == huge.size())
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passedOn(), 30000);
    const QList<QByteArray> replies = ask("status", 1, 2000);
    QCOMPARE(replies, QList<QByteArray>({"Invalid Request"}));
    // The station announced the largest request packet it takes: the broker kept this one back.
    QTest::qWait(500);
    QVERIFY(recorder->messagesOn(QStringLiteral("test/mqttcommands/huge")).isEmpty());
    QCOMPARE(remoteLogLines(), linesBefore);
    if (peakReset)
        QVERIFY2(peakResidentKiB() - peakBefore < 300 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more").arg(peakResidentKiB() - peakBefore)));
    // The tab's log holds no line for it.
    const QString log = window->findChild<QPlainTextEdit *>(QStringLiteral("logEdit"))->toPlainText();
    for (const QString &line : log.split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 2000, qPrintable(line.left(200)));
    QVERIFY(!log.contains(QStringLiteral(" [cut, %1 bytes in all]").arg(huge.size())));
}

void TestMainWindowMqttCommands::ownRequestTopicIsNoResponseTopic()
{
    const int linesBefore = remoteLogLines();
    const QString requests = base + QStringLiteral("/request");
    recorder->clear();
    QVERIFY(recorder->publish(requests, "reboot", requests, "loop"));
    RecordedMessage m;
    QVERIFY(recorder->waitFor(base + QStringLiteral("/response"), &m));
    QCOMPARE(m.payload, QByteArray("Invalid Request"));
    QCOMPARE(m.correlationData, QByteArray("loop"));
    // A later request is answered, so the first one has been dealt with in full.
    QCOMPARE(askOne(QStringLiteral("status")), QStringLiteral("Invalid Request"));
    QCOMPARE(remoteLogLines(), linesBefore);
    QCOMPARE(recorder->messagesOn(requests).size(), 2);
    // This station's and its replies' topics: other stations' tests share the broker.
    for (const RecordedMessage &r : recorder->messages()) {
        if (r.topic.startsWith(base + QLatin1Char('/')) || r.topic.startsWith(QLatin1String("test/mqttcommands/")))
            QVERIFY(r.payload != "Rebooting");
    }
    const QString log = window->findChild<QPlainTextEdit *>(QStringLiteral("logEdit"))->toPlainText();
    QCOMPARE(log.count(QStringLiteral("is the station's own request topic")), 1);
}

void TestMainWindowMqttCommands::failedSettingsSaveIsAnswered()
{
    auto *wifi = window->findChild<WifiTabForm *>();
    if (wifi->wifiState() != 5) {
        QCOMPARE(askOne(QStringLiteral("wifi_stop")), QStringLiteral("Stopping WIFI-HotSpot"));
        QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 5, 30000);
    }
    // The settings move to a disk of their own, with one page free and a file above one page.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    QCOMPARE(askOne(QStringLiteral("backup_set enable=0 time=13:00")), QStringLiteral("Setting Backup"));
    QCOMPARE(askOne(QStringLiteral("mqtt_set sendWavs=1")), QStringLiteral("Activating WAV sending"));
    const QByteArray before = disk.bytes();
    QVERIFY(before.size() > 4096);
    QVERIFY(disk.fill(1));
    QCOMPARE(askOne(QStringLiteral("backup_set enable=1 time=03:15")), QStringLiteral("ERROR - Settings cannot be written"));
    QCOMPARE(askOne(QStringLiteral("mqtt_set sendWavs=0")), QStringLiteral("ERROR - Settings cannot be written"));
    // A hotspot start whose SSID is refused leaves its password, stored before it, not in force
    // either, and the hotspot stopped.
    const QString ssid = SettingsStore().value(settingkeys::wifiHotspotSsid);
    const QString password = window->hotspotPassword();
    QCOMPARE(askOne(QStringLiteral("wifi_start ssid=Anders password=Lager-2027")),
             QStringLiteral("ERROR - Settings cannot be written"));
    QCOMPARE(SettingsStore().value(settingkeys::wifiHotspotSsid), ssid);
    QCOMPARE(wifi->wifiSsid(), ssid);
    QCOMPARE(wifi->wifiPassword(), password);
    QCOMPARE(window->hotspotPassword(), password);
    QCOMPARE(wifi->wifiState(), 5);
    // The same change made in the tab.
    auto *sendWavs =
        window->findChild<MqttTabForm *>()->findChild<QCheckBox *>(QStringLiteral("checkBox_sendWavs"));
    QVERIFY(sendWavs->isChecked());
    QVERIFY(sendWavs->isEnabled());
    sendWavs->click();
    // And on the station's own page.
    auto *backup = window->findChild<QGroupBox *>(QStringLiteral("groupBox_backup"));
    auto *backupTime = window->findChild<QTimeEdit *>(QStringLiteral("timeEdit_backup"));
    backup->setChecked(true);
    emit backup->clicked(true);
    backupTime->setTime(QTime(3, 15));
    emit backupTime->userTimeChanged(QTime(3, 15));
    QCOMPARE(disk.bytes(), before);

    // None of the refused changes is in force, nor written by the next save that works.
    QVERIFY(!window->findChild<QGroupBox *>(QStringLiteral("groupBox_backup"))->isChecked());
    QCOMPARE(window->findChild<QTimeEdit *>(QStringLiteral("timeEdit_backup"))->time(), QTime(13, 0));
    QVERIFY(sendWavs->isChecked());
    QVERIFY(window->findChild<MqttTabForm *>()->mqttSendWavsEnabled());
    QVERIFY(disk.emptyAgain());
    QVERIFY(disk.saveAnother());
    QVERIFY(disk.bytes() != before);
    QVERIFY(!SettingsStore::parseFlag(disk.savedValue(settingkeys::backupOn.name)));
    QCOMPARE(disk.savedValue(settingkeys::backupHour.name).toInt(), 13);
    QCOMPARE(disk.savedValue(settingkeys::backupMin.name).toInt(), 0);
    QVERIFY(SettingsStore::parseFlag(disk.savedValue(settingkeys::mqttSendWavs.name)));
}

// An edit on any tab that the store refuses is set back at once: the tab shows what the store
// holds, and that is what the station goes on with (here: MQTT requests are still taken).
void TestMainWindowMqttCommands::refusedTabEditIsNotInForce_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("typed"); // empty: a click; a number: the entry or value chosen
    // A signal of the window that the edit sends when it acts, with its first argument when given.
    QTest::addColumn<QByteArray>("act");
    QTest::addColumn<QString>("actArgument");
    const QByteArray none;

    // clang-format off
    QTest::newRow("sms security numbers") << "lineEdit_remoteSmsNumber" << ";+4917055503" << none << "";
    QTest::newRow("sms receivers") << "lineEdit_statusSmsNumber" << "+4917055503" << none << "";
    QTest::newRow("sms remote") << "groupBox_smsRemote" << "" << none << "";
    QTest::newRow("sms feedback") << "checkBox_remoteSmsFeedback" << "" << none << "";
    QTest::newRow("mail daily") << "groupBox_statusMail" << "" << none << "";
    QTest::newRow("mail address") << "lineEdit_statusMailAddress" << "new@example.org" << none << "";
    QTest::newRow("mail screenshot") << "checkBox_screenshot" << "" << none << "";
    QTest::newRow("mail server") << "lineEdit_serverName" << "mail.example.org" << none << "";
    QTest::newRow("mqtt remote") << "checkBox_mqttRemote" << "" << none << "";
    QTest::newRow("ai") << "groupBox_AiDetector" << "" << none << "";
    QTest::newRow("wifi ssid") << "lineEdit_wifiSsid" << "Other" << none << "";
    QTest::newRow("roost") << "groupBox_roost" << "" << none << "";
    QTest::newRow("monitoring checks") << "checkBox_disableMonitoringChecks" << ""
                                       << QByteArray(SIGNAL(sendMqttMessage(QString, QString))) << "meteoro";
    QTest::newRow("bird monitoring") << "checkBox_birdMonitoring" << ""
                                     << QByteArray(SIGNAL(loadFileNumbers())) << "";
    QTest::newRow("vigil generation") << "comboBox_vigilType" << "1"
                                      << QByteArray(SIGNAL(signalSetIOWarriorVigilGeneration(QString))) << "";
    // The recording periods act on the recorder's configuration, compared for every row.
    QTest::newRow("period 1") << "groupBox_12" << "" << none << "";
    QTest::newRow("relative start") << "spinBox_21" << "35" << none << "";
    QTest::newRow("centre night") << "checkBox_plotCenterNight" << "" << none << "";
    // clang-format on
}

void TestMainWindowMqttCommands::refusedTabEditIsNotInForce()
{
    QFETCH(QString, widget);
    QFETCH(QString, typed);
    QFETCH(QByteArray, act);
    QFETCH(QString, actArgument);
    const QList<QWidget *> found = window->findChildren<QWidget *>(widget);
    QCOMPARE(found.size(), 1);
    QWidget *w = found.first();
    // The Wi-Fi fields take edits while the hotspot is stopped.
    auto *wifi = window->findChild<WifiTabForm *>();
    if (wifi->wifiState() != 5) {
        QCOMPARE(askOne(QStringLiteral("wifi_stop")), QStringLiteral("Stopping WIFI-HotSpot"));
        QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 5, 30000);
    }
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    // The fields take edits only inside switched-on groups, the mail account's only for an
    // account of the user's own; the new disk's file holds that, and the requests switch on.
    window->findChild<MailTabForm *>()->setSmtpDefaultServer(false);
    window->findChild<MailTabForm *>()->setStatusMailEnabled(true);
    window->findChild<SmsTabForm *>()->setRemoteSmsEnabled(true);
    window->findChild<SmsTabForm *>()->setStatusSmsEnabled(true);
    window->findChild<MqttTabForm *>()->setMqttRemoteChecked(true);
    wifi->setWifiSsid(wifi->wifiSsid());
    {
        SettingsStore store;
        const auto ticked = [this](const char *name) {
            return window->findChild<QAbstractButton *>(QLatin1String(name))->isChecked();
        };
        store.setValue(settingkeys::disableMonitoringChecks, ticked("checkBox_disableMonitoringChecks"));
        store.setValue(settingkeys::birdMonitoring, ticked("checkBox_birdMonitoring"));
        store.setValue(settingkeys::plotCenterNight, ticked("checkBox_plotCenterNight"));
        const int generation =
            window->findChild<QComboBox *>(QStringLiteral("comboBox_vigilType"))->currentIndex();
        store.setValue(settingkeys::vigilGeneration, QStringList{"R", "2R", "3R"}.value(generation));
        store.setValue(settingkeys::enable00Absolute,
                       window->findChild<QGroupBox *>(QStringLiteral("groupBox_12"))->isChecked());
        store.setValue(settingkeys::startDelayRelativ,
                       window->findChild<QSpinBox *>(QStringLiteral("spinBox_21"))->value());
        QVERIFY(store.sync());
    }
    QVERIFY(w->isEnabled());
    const auto state = [w]() -> QVariant {
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            return edit->text();
        if (auto *box = qobject_cast<QGroupBox *>(w))
            return box->isChecked();
        if (auto *list = qobject_cast<QComboBox *>(w))
            return list->currentIndex();
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            return spin->value();
        return qobject_cast<QAbstractButton *>(w)->isChecked();
    };
    const auto configurations = [] {
        QMap<QString, QByteArray> files;
        for (const QString &file : allConfigs())
            files.insert(file, fileBytes(file));
        return files;
    };
    const QVariant stored = state();
    const QByteArray before = disk.bytes();
    const QMap<QString, QByteArray> configurationsBefore = configurations();
    QVERIFY(disk.fill(1));
    window->statusBar()->clearMessage();
    // Every text shown: a notice of another part of the station may follow the refusal's at once.
    QSignalSpy shown(window->statusBar(), &QStatusBar::messageChanged);
    std::unique_ptr<QSignalSpy> acted;
    if (!act.isEmpty()) {
        acted = std::make_unique<QSignalSpy>(window.get(), act.constData());
        QVERIFY(acted->isValid());
    }

    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, typed);
    } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
        const bool on = !box->isChecked();
        box->setChecked(on);
        emit box->clicked(on);
    } else if (auto *list = qobject_cast<QComboBox *>(w)) {
        QVERIFY(list->currentIndex() != typed.toInt());
        list->setCurrentIndex(typed.toInt());
    } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        QVERIFY(spin->value() != typed.toInt());
        spin->setValue(typed.toInt());
    } else {
        qobject_cast<QAbstractButton *>(w)->click();
    }
    QCOMPARE(state(), stored);
    QCOMPARE(disk.bytes(), before);
    // The refusal is told.
    const auto refusalShown = [&shown] {
        for (const QList<QVariant> &message : shown)
            if (message.value(0).toString().contains(SettingsStore::notWrittenText))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refusalShown(), 15000);
    // Nothing acted on the refused value.
    QCOMPARE(configurations(), configurationsBefore);
    if (acted) {
        for (const QList<QVariant> &sent : *acted)
            QVERIFY2(!actArgument.isEmpty() && sent.value(0).toString() != actArgument,
                     qPrintable(sent.value(0).toString()));
    }
    // Requests are still taken, whatever was unticked.
    QCOMPARE(askOne(QStringLiteral("status")), QStringLiteral("Invalid Request"));
    QVERIFY(disk.emptyAgain());
    QVERIFY(disk.saveAnother());
    QCOMPARE(state(), stored);
}

QTEST_MAIN(TestMainWindowMqttCommands)
// A recorder stopped (SIGSTOP) as it appears takes no command and not the close request either.
// Killed when its close wait runs out, it is a failed recorder: the error chain replaces it, and
// until the new one runs MQTT never says "on".
void TestMainWindowMqttCommands::recorderHungAtLaunchIsReplaced()
{
    MainWindow &w = *window;
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QCOMPARE(askOne(QStringLiteral("calibration_set ch=1 integratedRef=1 referenceSpl=94 referenceFs=-20 "
                                   "triggerLevel=37")),
             QStringLiteral("Setting Calibration"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    const QString channel =
        drives::localPath(w.findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text() +
                          w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text());
    const auto recordings = [&] { return QDir(channel).entryList({QStringLiteral("*.wav")}, QDir::Files); };

    qint64 hung = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const QList<qint64> found = childRecorders();
        if (hung == 0 && !found.isEmpty() && ::kill(pid_t(found.first()), SIGSTOP) == 0)
            hung = found.first();
    });
    watch.start(5);
    recorder->clear();
    // Ungated: a recorder that runs writes recordings at once.
    QCOMPARE(askOne(QStringLiteral("monitoring_start")), QStringLiteral("Starting Monitoring ungated"));
    QTRY_VERIFY_WITH_TIMEOUT(hung != 0, 30000);
    watch.stop();
    const QStringList before = recordings();

    // Its commands time out, its close is waited for (30 s), the devices are cycled and the restart
    // pause runs: about a minute at the program's timing, 99 s were seen on a machine with twice
    // as much work as cores and 183 s on two cores with three times as much.
    QTRY_VERIFY_WITH_TIMEOUT(!childRecorders().isEmpty() && !childRecorders().contains(hung), 300000);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(recordings().size() > before.size(), 60000);
    // The window tells the state before its message has come through the broker.
    QTRY_VERIFY_WITH_TIMEOUT(monitoringStates().contains(QStringLiteral("on")), 30000);
    const QStringList states = monitoringStates();
    // "on" first when the new recorder runs, after the error state of the restart.
    const int firstOn = states.indexOf(QStringLiteral("on"));
    QVERIFY2(firstOn > 0 && states.mid(0, firstOn).contains(QStringLiteral("error")),
             qPrintable(states.join(QLatin1Char(' '))));

    QCOMPARE(askOne(QStringLiteral("monitoring_stop")), QStringLiteral("Stopping Monitoring"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 45000);
}

// The device set goes while monitoring runs, and is not back when the restart comes 22 s later:
// monitoring stays stopped, and the button, the label, the status bar, MQTT and the persisted
// flag all say so; once the device is back, one click starts it.
void TestMainWindowMqttCommands::restartWithoutDeviceShowsStopped()
{
    MainWindow &w = *window;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QStringList shown;
    connect(w.statusBar(), &QStatusBar::messageChanged, this, [&](const QString &text) {
        if (!text.isEmpty())
            shown << text;
    });
    const auto lastState = [&](const QString &key) {
        const auto messages = recorder->messagesOn(base + QStringLiteral("/monitoring/state"));
        return messages.isEmpty()
                   ? QString()
                   : QJsonDocument::fromJson(messages.last().payload).object().value(key).toString();
    };
    QCOMPARE(askOne(QStringLiteral("calibration_set ch=1 integratedRef=1 referenceSpl=94 referenceFs=-20 "
                                   "triggerLevel=37")),
             QStringLiteral("Setting Calibration"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QCOMPARE(askOne(QStringLiteral("monitoring_start")), QStringLiteral("Starting Monitoring ungated"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastState(QStringLiteral("state")), QStringLiteral("on"), 10000);

    StationState station;
    const QString devices = station.value(QStringLiteral("usg/devices")).toString();
    const auto restore = qScopeGuard([&] { station.setValue(QStringLiteral("usg/devices"), devices); });
    station.setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
    // The pause: monitoring is meant to run, and the button can stop it.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Reinitializing UltraSoundGate(s)..."), 10000);
    QVERIFY(play->isChecked());
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
    const QString refused =
        QStringLiteral("Monitoring cannot be started - No Avisoft UltraSoundGate connected");
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Please connect UltraSoundGate"), 40000);
    QVERIFY(!play->isChecked());
    QVERIFY(shown.contains(refused));
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QVERIFY(childRecorders().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(lastState(QStringLiteral("error")),
                              QStringLiteral("No UltraSoundGates connected"), 10000);

    station.setValue(QStringLiteral("usg/devices"), devices);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastState(QStringLiteral("state")), QStringLiteral("off"), 10000);
    QVERIFY(!play->isChecked());
    QVERIFY(play->isEnabled());
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QVERIFY(play->isChecked());
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
    QTRY_COMPARE_WITH_TIMEOUT(lastState(QStringLiteral("state")), QStringLiteral("on"), 10000);
    QCOMPARE(askOne(QStringLiteral("monitoring_stop")), QStringLiteral("Stopping Monitoring"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 45000);
}

#include "test_mainwindow_mqttcommands.moc"
