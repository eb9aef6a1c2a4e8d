// Starts and stops of monitoring by every road (MQTT, SMS, the play button) where the phase of
// the monitoring decides: a stop while the end of a recorder that crashed at its launch is
// handled, a start while the station's own power cycle has the UltraSoundGate off, and two
// remote starts with periods within the restart delay. The simulated station at the program's
// own timing; one window serves all rows.

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "connectivity/smstabform.h"
#include "monitoring/configpaths.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/iowkit/iowkit.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "remote/mqtttabform.h"
#include "tests/app/settledwindow.h"
#include "tests/connectivity/modemstation.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/remote/fixturebroker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

const QString owner = QStringLiteral("4917012345");
const QString probe = QStringLiteral("4900000");
// The longest wait before any restart of this station after an end (a changed device set
// restarts 22 s after the change), and a second for the recorder to appear.
constexpr int quietAfterEndMs = 26000;

QStringList outboxTexts()
{
    QStringList texts;
    QFile f(StationRoot::path() + QStringLiteral("/modem/outbox.log"));
    if (!f.open(QIODevice::ReadOnly))
        return texts;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList c = line.split('\t');
        if (c.value(1).contains(probe))
            continue;
        texts << c.value(3);
    }
    return texts;
}

QString remoteLog()
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList configFiles()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << recorderConfigFolder() + QStringLiteral("/recorderconfig%1.ini").arg(i)
              << recorderConfigFolder() + QStringLiteral("/recorderconfigbird%1.ini").arg(i);
    return files;
}

// The value all ten recorder configuration files hold, or -99999 when they differ.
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

class TestMainWindowRequestRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void stopAfterCrashAtLaunchHolds_data();
    void stopAfterCrashAtLaunchHolds();
    void startWithDevicesOffWaitsForThem_data();
    void startWithDevicesOffWaitsForThem();
    void laterRemoteStartTakesThePlaceOfAPendingOne();
    void micTestDuringRestartPauseSaysSo();

private:
    // Starts monitoring with the button with the recorder ending at dieAt ("launch", "start");
    // atEnd runs ms after the recorder's end.
    void endRecorder(const char *dieAt, int ms, const std::function<void()> &atEnd);
    void sendStop(const QString &way);
    void sendStart(const QString &way, const QByteArray &correlation);
    // The MQTT answers on the test's response topic with this correlation data.
    QStringList mqttAnswers(const QByteArray &correlation) const;
    QString lastMqttState() const;
    QString lastMonitoringText() const;

    std::unique_ptr<MainWindow> m_window;
    QToolButton *m_play = nullptr;
    QLabel *m_state = nullptr;
    std::unique_ptr<QSignalSpy> m_mqtt;
    std::unique_ptr<QSignalSpy> m_messages;
    QStringList m_log;
    QStringList m_shown;
};

void TestMainWindowRequestRoads::initTestCase()
{
    qputenv("VESPERA_MBN_TIMEOUT_MS", "2000");
    qputenv("VESPERA_MODEM_POLL_MS", "50");
    qputenv("VESPERA_MODEM_BOOT_MS", "400");
    qputenv("VESPERA_MODEM_COMPLETE_MS", "50");
    qputenv("VESPERA_SMS_ACTION_DELAY_MS", "300");
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
    QFile::remove(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    modemstation::prepare(int(iowkit::ProductIoWarrior40));
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    const int port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    {
        SettingsStore store;
        useFixtureBroker(store, port);
        QVERIFY(store.sync());
    }
    storeCalibratedMicrophone();

    QElapsedTimer sinceStart;
    sinceStart.start();
    m_window = std::make_unique<MainWindow>();
    connect(m_window.get(), &MainWindow::signalWriteLog, this, [this](const QString &t) { m_log << t; });
    connect(m_window->statusBar(), &QStatusBar::messageChanged, this, [this](const QString &t) {
        if (!t.isEmpty())
            m_shown << t;
    });
    m_mqtt = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::sendMqttResponse);
    m_messages = std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::sendMqttMessage);
    QVERIFY(credentialReadsSettled(*m_window));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("Initialize MBN")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>("label_SimStatus")->text(),
                              QString("Vespera Mobile\n(LTE)"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isInternetOnline(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<MqttTabForm *>()->state(), MqttClient::Connected, 30000);
    auto *tab = m_window->findChild<SmsTabForm *>();
    tab->setSmsc(QStringLiteral("+491710760000"));
    tab->setSecurityNumbers(QStringLiteral("+") + owner);
    tab->setRemoteSmsFeedback(true);
    tab->setRemoteSmsEnabled(true);
    m_window->enableMonitoringButton();
    m_play = m_window->findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    m_state = m_window->findChild<QLabel *>(QStringLiteral("label_state"));
    QCOMPARE(m_window->checkMonitoringStart(), QStringLiteral("OK"));
    // As on a station that runs: past the start-up phase, whose own resume comes after 15 s.
    QTest::qWait(int(qMax<qint64>(0, 16000 - sinceStart.elapsed())));
}

void TestMainWindowRequestRoads::cleanup()
{
    qunsetenv("VESPERA_REC_DIE_AT");
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    // A failed row leaves no monitoring for the next.
    if (m_play && m_play->isChecked() && m_play->isEnabled())
        m_play->click();
    for (qint64 pid : childRecorders())
        ::kill(pid_t(pid), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is not running"), 90000);
    // The next row finds the devices back from any power cycle.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checkMonitoringStart(), QStringLiteral("OK"), 30000);
}

void TestMainWindowRequestRoads::cleanupTestCase()
{
    m_messages.reset();
    m_mqtt.reset();
    m_window.reset();
    mbn::installService(nullptr);
}

void TestMainWindowRequestRoads::endRecorder(const char *dieAt, int ms, const std::function<void()> &atEnd)
{
    qputenv("VESPERA_REC_DIE_AT", dieAt);
    bool done = false;
    bool seen = false;
    const auto connection =
        connect(m_window.get(), &MainWindow::signalWriteLog, this, [&](const QString &line) {
            if (line != QLatin1String("Recorder finished") || seen)
                return;
            seen = true;
            // Timers run in the order they fall due: this one inside the end's own waits.
            QTimer::singleShot(ms, this, [&] {
                atEnd();
                done = true;
            });
        });
    QTRY_VERIFY_WITH_TIMEOUT(m_play->isEnabled() && !m_play->isChecked(), 30000);
    m_play->click();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    disconnect(connection);
}

void TestMainWindowRequestRoads::sendStop(const QString &way)
{
    if (way == QLatin1String("SMS"))
        m_window->slotSMSCheck(owner, QStringLiteral("stop monitoring"));
    else if (way == QLatin1String("MQTT"))
        m_window->mqttCommandReceived(QStringLiteral("monitoring_stop"), QStringLiteral("answers"), "c1");
    else
        m_play->click();
}

void TestMainWindowRequestRoads::sendStart(const QString &way, const QByteArray &correlation)
{
    if (way == QLatin1String("SMS"))
        m_window->slotSMSCheck(owner, QStringLiteral("start monitoring"));
    else
        m_window->mqttCommandReceived(QStringLiteral("monitoring_start"), QStringLiteral("answers"), correlation);
}

QStringList TestMainWindowRequestRoads::mqttAnswers(const QByteArray &correlation) const
{
    QStringList texts;
    for (const QList<QVariant> &reply : *m_mqtt) {
        if (reply.value(0).toString() == QLatin1String("answers") && reply.value(2).toByteArray() == correlation)
            texts << reply.value(1).toString();
    }
    return texts;
}

QString TestMainWindowRequestRoads::lastMqttState() const
{
    for (int i = m_messages->size() - 1; i >= 0; --i) {
        if (m_messages->at(i).at(0).toString() == QLatin1String("monitoring/state"))
            return QJsonDocument::fromJson(m_messages->at(i).at(1).toString().toUtf8())
                .object()
                .value(QStringLiteral("state"))
                .toString();
    }
    return QString();
}

QString TestMainWindowRequestRoads::lastMonitoringText() const
{
    for (int i = m_shown.size() - 1; i >= 0; --i) {
        if (m_shown.at(i).contains(QLatin1String("onitoring")) ||
            m_shown.at(i).contains(QLatin1String("RECORDER")))
            return m_shown.at(i);
    }
    return QString();
}

void TestMainWindowRequestRoads::stopAfterCrashAtLaunchHolds_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("atMs");
    for (const QString &way : {QStringLiteral("SMS"), QStringLiteral("MQTT"), QStringLiteral("button")}) {
        for (int at : {200, 500, 1000})
            QTest::addRow("%s at %d ms", qPrintable(way), at) << way << at;
    }
}

// A recorder that ends at its launch ends a start that has not yet counted as running: a stop
// by any road then holds, is answered as a stop, and every display says stopped.
void TestMainWindowRequestRoads::stopAfterCrashAtLaunchHolds()
{
    QFETCH(QString, way);
    QFETCH(int, atMs);
    const int replies = outboxTexts().size();
    m_mqtt->clear();
    QElapsedTimer sinceStop;
    endRecorder("launch", atMs, [&] {
        // Whatever restart follows now would record: only the stop keeps it away.
        qunsetenv("VESPERA_REC_DIE_AT");
        sinceStop.start();
        m_shown.clear();
        m_log.clear();
        sendStop(way);
    });
    if (QTest::currentTestFailed())
        return;
    while (sinceStop.elapsed() < quietAfterEndMs) {
        QVERIFY2(childRecorders().isEmpty(), qPrintable(m_log.join(QLatin1String(" | "))));
        QTest::qWait(100);
    }
    if (way == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), replies + 1, 15000);
        QCOMPARE(outboxTexts().last(), QStringLiteral("Monitoring stopped!"));
    } else if (way == QLatin1String("MQTT")) {
        QCOMPARE(mqttAnswers("c1"), QStringList{QStringLiteral("Stopping Monitoring")});
    }
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QCOMPARE(m_state->text(), QStringLiteral("Monitoring is not running"));
    QVERIFY(!m_play->isChecked());
    QVERIFY(m_play->isEnabled());
    QCOMPARE(lastMonitoringText(), QStringLiteral("Monitoring stopped"));
    QCOMPARE(lastMqttState(), QStringLiteral("off"));
}

void TestMainWindowRequestRoads::startWithDevicesOffWaitsForThem_data()
{
    QTest::addColumn<QString>("way");
    // When the UltraSoundGate is plugged in again, counted from the recorder's end; 0: never.
    QTest::addColumn<int>("backAtMs");
    QTest::addColumn<QStringList>("answers");
    const QString refusal = QStringLiteral("No Avisoft UltraSoundGate connected");
    QTest::newRow("MQTT, back late") << "MQTT" << 15000 << QStringList{"Starting Monitoring ungated"};
    QTest::newRow("SMS, back late") << "SMS" << 15000 << QStringList{"Monitoring started ungated!"};
    QTest::newRow("MQTT, never back") << "MQTT" << 0
                                      << QStringList{"Starting Monitoring ungated", "ERROR - " + refusal};
    QTest::newRow("SMS, never back") << "SMS" << 0
                                     << QStringList{"Monitoring started ungated!",
                                                    "Monitoring cannot be started - " + refusal};
}

// A recorder that ends at its start, a stop 1 s later, a start 4 s after the end while the
// error chain's power cycle has the UltraSoundGate off, and the device unplugged from 5 s on:
// plugged in again after the power cycle's end, the start follows, answered once; never
// plugged in, the requester is told on its own road, as are the remote log and status bar.
void TestMainWindowRequestRoads::startWithDevicesOffWaitsForThem()
{
    QFETCH(QString, way);
    QFETCH(int, backAtMs);
    QFETCH(QStringList, answers);
    const int replies = outboxTexts().size();
    const QString logBefore = remoteLog();
    m_mqtt->clear();
    QElapsedTimer sinceEnd;
    bool started = false;
    endRecorder("start", 1000, [&] {
        sinceEnd.start();
        qunsetenv("VESPERA_REC_DIE_AT");
        sendStop(QStringLiteral("MQTT"));
        QTimer::singleShot(3000, this, [&] {
            m_shown.clear();
            sendStart(way, "c2");
            started = true;
        });
        QTimer::singleShot(4000, this, [] {
            StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("none"));
        });
        if (backAtMs > 0) {
            QTimer::singleShot(backAtMs - 1000, this, [] {
                StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
            });
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(started, 10000);
    const auto told = [&]() -> QStringList {
        if (way == QLatin1String("MQTT"))
            return mqttAnswers("c2");
        return outboxTexts().mid(replies); // the stop came by MQTT: no SMS of its own
    };
    if (backAtMs > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!childRecorders().isEmpty(), 40000);
        QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
        QVERIFY2(sinceEnd.elapsed() >= backAtMs, "started before the device was back");
        // Answered once, as a start.
        QTest::qWait(3000);
        QCOMPARE(told(), answers);
        QCOMPARE(childRecorders().size(), 1);
        QVERIFY(m_play->isChecked());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(told().size(), answers.size(), 90000);
    QCOMPARE(told(), answers);
    const QString cannot = QStringLiteral("Monitoring cannot be started - No Avisoft UltraSoundGate connected");
    QVERIFY2(m_shown.contains(cannot), qPrintable(m_shown.join(QLatin1String(" | "))));
    const QString toldInLog = remoteLog().mid(logBefore.size());
    QVERIFY2(toldInLog.contains(QStringLiteral("No Avisoft UltraSoundGate connected")), qPrintable(toldInLog));
    QVERIFY(childRecorders().isEmpty());
    // Stopped, and the start button tells why.
    QCOMPARE(m_state->text(), QStringLiteral("Please connect UltraSoundGate"));
    QVERIFY(!m_play->isChecked());
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
}

// Monitoring runs; an MQTT start with two periods, and 4 s later an SMS start with one: the
// later request takes the place of the earlier, whose requester is told, and the files hold
// the later request's periods only, also after the earlier one's delay.
void TestMainWindowRequestRoads::laterRemoteStartTakesThePlaceOfAPendingOne()
{
    const int replies = outboxTexts().size();
    m_mqtt->clear();
    QTRY_VERIFY_WITH_TIMEOUT(m_play->isEnabled() && !m_play->isChecked(), 30000);
    m_play->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
    m_window->mqttCommandReceived(QStringLiteral("monitoring_start period1=20:00-05:00 period2=12:00-13:00"),
                                  QStringLiteral("answers"), "c3");
    QTest::qWait(4000);
    m_window->slotSMSCheck(owner, QStringLiteral("Start monitoring: 21:00-06:00!"));
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
    // Past the MQTT request's own restart, and the start that would follow it.
    QTest::qWait(15000);
    QCOMPARE(m_state->text(), QStringLiteral("Monitoring is running"));
    QVERIFY(m_play->isChecked());
    QCOMPARE(childRecorders().size(), 1);
    QCOMPARE(configInt(QStringLiteral("enable00")), 1);
    QCOMPARE(configInt(QStringLiteral("enable01")), 0);
    QCOMPARE(configInt(QStringLiteral("hfrom00")), 21);
    QCOMPARE(configInt(QStringLiteral("mfrom00")), 0);
    QCOMPARE(configInt(QStringLiteral("hto00")), 6);
    QCOMPARE(configInt(QStringLiteral("mto00")), 0);
    SettingsStore store;
    QVERIFY(!store.value(settingkeys::enable01Absolute));
    QCOMPARE(store.time(settingkeys::hfrom00Absolute, settingkeys::mfrom00Absolute), QTime(21, 0));
    QCOMPARE(outboxTexts().mid(replies), QStringList{QStringLiteral("Monitoring started with 21:00-06:00!")});
    const QStringList mqtt = mqttAnswers("c3");
    QCOMPARE(mqtt.size(), 2);
    QCOMPARE(mqtt.first(), QStringLiteral("Starting Monitoring with 20:00-05:00 and 12:00-13:00"));
    QCOMPARE(mqtt.last(), QStringLiteral("ERROR - Replaced by a later start request"));
}

// During the pause before the error restart the microphone test is refused as what it is.
void TestMainWindowRequestRoads::micTestDuringRestartPauseSaysSo()
{
    m_mqtt->clear();
    m_window->findChild<QGroupBox *>(QStringLiteral("groupBox_17"))->setChecked(true);
    QString checked;
    endRecorder("start", 3000, [&] {
        m_window->mqttCommandReceived(QStringLiteral("mictest_run"), QStringLiteral("answers"), "c5");
        checked = QStringLiteral("sent");
        qunsetenv("VESPERA_REC_DIE_AT");
        sendStop(QStringLiteral("button"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(!checked.isEmpty(), 10000);
    QCOMPARE(mqttAnswers("c5"), QStringList{QStringLiteral("ERROR - Monitoring is restarting")});
}

QTEST_MAIN(TestMainWindowRequestRoads)
#include "test_mainwindow_requestroads.moc"
