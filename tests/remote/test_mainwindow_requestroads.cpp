// Starts and stops of monitoring by every road (MQTT, SMS, the play button) where the phase of
// the monitoring decides: a stop while the end of a recorder that crashed at its launch is
// handled, a start while the station's own power cycle has the UltraSoundGate off, and two
// remote starts with periods within the restart delay. The simulated station at the program's
// own timing; one window serves the rows of a part.

#include "tests/remote/remotestationwindow.h"
#include "platform/station/stationstate.h"
#include "tests/app/testpart.h"

#include <QDir>
#include <QGroupBox>
#include <functional>

using namespace remotestation;

namespace {

// The longest wait before any restart of this station after an end (a changed device set
// restarts 22 s after the change), and a second for the recorder to appear.
constexpr int quietAfterEndMs = 26000;

} // namespace

class TestMainWindowRequestRoads : public QObject, private RemoteStationWindow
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
    void startWaitingForDevicesIsCalledOffByAStop();
    void remoteRestartSurvivesAProgramEnd_data();
    void remoteRestartSurvivesAProgramEnd();
    void micTestDuringRestartPauseSaysSo();

private:
    // Starts monitoring with the button with the recorder ending at dieAt ("launch", "start");
    // atEnd runs ms after the recorder's end.
    void endRecorder(const char *dieAt, int ms, const std::function<void()> &atEnd);
    void sendStart(const QString &way, const QByteArray &correlation);
    // The MQTT answers on the test's response topic with this correlation data.
    QStringList mqttAnswers(const QByteArray &correlation) const;

};

void TestMainWindowRequestRoads::initTestCase()
{
    prepareStation();
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    openWindow();
}

void TestMainWindowRequestRoads::cleanup()
{
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    leaveNoMonitoring(90000);
    // The next row finds the devices back from any power cycle.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checkMonitoringStart(), QStringLiteral("OK"), 30000);
}

void TestMainWindowRequestRoads::cleanupTestCase()
{
    closeWindow();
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
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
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
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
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
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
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

// A start by MQTT that waits for the UltraSoundGate of the station's own power cycle, and a stop
// by SMS during the wait: the waiting requester is told on its own road that the stop called it
// off, the stopper as ever, and nothing starts.
void TestMainWindowRequestRoads::startWaitingForDevicesIsCalledOffByAStop()
{
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
    const int replies = outboxTexts().size();
    m_mqtt->clear();
    bool stopped = false;
    endRecorder("start", 1000, [&] {
        qunsetenv("VESPERA_REC_DIE_AT");
        sendStop(QStringLiteral("MQTT"));
        QTimer::singleShot(3000, this, [&] { sendStart(QStringLiteral("MQTT"), "c6"); });
        QTimer::singleShot(5000, this, [&] {
            sendStop(QStringLiteral("SMS"));
            stopped = true;
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mqttAnswers("c6").size(), 2, 10000);
    QCOMPARE(mqttAnswers("c6"), (QStringList{QStringLiteral("Starting Monitoring ungated"),
                                             QStringLiteral("ERROR - Called off by a stop")}));
    QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(replies), QStringList{QStringLiteral("Monitoring stopped!")},
                              15000);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietAfterEndMs) {
        QVERIFY(childRecorders().isEmpty());
        QTest::qWait(100);
    }
    QCOMPARE(mqttAnswers("c6").size(), 2);
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QVERIFY(!m_play->isChecked());
}

void TestMainWindowRequestRoads::remoteRestartSurvivesAProgramEnd_data()
{
    QTest::addColumn<QString>("dieAt");
    QTest::addColumn<bool>("stopInDelay");
    // Each row's own: the station holds the last row's.
    QTest::addColumn<QString>("period");
    QTest::newRow("recorder closes") << QString() << false << "22:10-04:20";
    QTest::newRow("recorder crashes on the close request")
        << QStringLiteral("close") << false << "23:20-03:30";
    QTest::newRow("stop in the delay") << QString() << true << "21:30-05:40";
}

// Monitoring runs; an SMS start with new periods stops it for the restart delay, and the program
// ends 7 s later (it finds nothing but what is on disk when it starts again). Started again, it
// resumes monitoring with the new periods, also when the recorder crashed on its way out and its
// end brought the old files back; a stop by SMS in the delay is a stop, and its requester is told.
void TestMainWindowRequestRoads::remoteRestartSurvivesAProgramEnd()
{
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
    QFETCH(QString, dieAt);
    QFETCH(bool, stopInDelay);
    QFETCH(QString, period);
    // hh:mm-hh:mm
    const auto field = [&period](int i) { return period.mid(3 * i, 2).toInt(); };
    const auto holdsPeriod = [&] {
        return configInt(QStringLiteral("hfrom00")) == field(0) &&
               configInt(QStringLiteral("mfrom00")) == field(1) &&
               configInt(QStringLiteral("hto00")) == field(2) &&
               configInt(QStringLiteral("mto00")) == field(3);
    };
    QTRY_VERIFY_WITH_TIMEOUT(m_play->isEnabled() && !m_play->isChecked(), 30000);
    if (!dieAt.isEmpty())
        qputenv("VESPERA_REC_DIE_AT", dieAt.toLatin1());
    m_play->click();
    qunsetenv("VESPERA_REC_DIE_AT");
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
    QVERIFY(!holdsPeriod());
    const int replies = outboxTexts().size();
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    m_window->slotSMSCheck(owner, QStringLiteral("Start monitoring: %1!").arg(period));
    QStringList answers{QStringLiteral("Monitoring started with %1!").arg(period)};
    QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(replies), answers, 15000);
    if (stopInDelay) {
        QTest::qWait(int(qMax<qint64>(0, 3000 - sinceRequest.elapsed())));
        sendStop(QStringLiteral("SMS"));
        answers << QStringLiteral("Monitoring stopped!")
                << QStringLiteral("Monitoring cannot be started - Called off by a stop");
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(replies), answers, 15000);
    }
    QTest::qWait(int(qMax<qint64>(0, 7000 - sinceRequest.elapsed())));
    // The restart of the default SMS delay is still to come: what a program ending now leaves.
    QVERIFY(childRecorders().isEmpty());
    QVERIFY(holdsPeriod());
    QCOMPARE(SettingsStore().value(settingkeys::monitoringIsRunning), !stopInDelay);

    reopenWindow();
    if (QTest::currentTestFailed())
        return;
    if (stopInDelay) {
        QTest::qWait(5000);
        QVERIFY(childRecorders().isEmpty());
        QCOMPARE(m_state->text(), QStringLiteral("Monitoring is not running"));
        QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(childRecorders().size() == 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
    QVERIFY(m_play->isChecked());
    QCOMPARE(configInt(QStringLiteral("enable00")), 1);
    QCOMPARE(configInt(QStringLiteral("enable01")), 0);
    QVERIFY(holdsPeriod());
    QCOMPARE(SettingsStore().time(settingkeys::hfrom00Absolute, settingkeys::mfrom00Absolute),
             QTime(field(0), field(1)));
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
}

// During the pause before the error restart the microphone test is refused as what it is, by
// SMS as by MQTT.
void TestMainWindowRequestRoads::micTestDuringRestartPauseSaysSo()
{
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
    m_mqtt->clear();
    const int replies = outboxTexts().size();
    const QString before = remoteLog();
    m_window->findChild<QGroupBox *>(QStringLiteral("groupBox_17"))->setChecked(true);
    QString checked;
    endRecorder("start", 3000, [&] {
        m_shown.clear();
        m_window->mqttCommandReceived(QStringLiteral("mictest_run"), QStringLiteral("answers"), "c5");
        m_window->slotSMSCheck(owner, QStringLiteral("run mic test"));
        checked = QStringLiteral("sent");
        qunsetenv("VESPERA_REC_DIE_AT");
        sendStop(QStringLiteral("button"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(!checked.isEmpty(), 10000);
    QCOMPARE(mqttAnswers("c5"), QStringList{QStringLiteral("ERROR - Monitoring is restarting")});
    const QString refusal = QStringLiteral("Cannot run Microphone Test by SMS - Monitoring is restarting");
    QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(replies).join(QLatin1Char('|')), refusal + QLatin1Char('!'),
                              15000);
    const QString added = remoteLog().mid(before.size());
    QCOMPARE(
        added.count(QLatin1Char('\t') + refusal + QStringLiteral(". (+") + owner + QStringLiteral(")\n")), 1);
    QCOMPARE(
        added.count(QStringLiteral("Cannot run Microphone Test by MQTT command - Monitoring is restarting")),
        1);
    QVERIFY2(m_shown.contains(refusal), qPrintable(m_shown.join(QLatin1String(" | "))));
}

QTEST_MAIN(TestMainWindowRequestRoads)
#include "test_mainwindow_requestroads.moc"
