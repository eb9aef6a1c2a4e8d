// A stop of monitoring while the end of a recorder is still handled, on the simulated station at
// the program's own timing: by MQTT, by SMS and by the play button, at moments from the first
// fraction of a second after the recorder's end. The stop holds, and everything a person reads
// afterwards says stopped. One window serves all rows.

#include "tests/remote/remotestationwindow.h"
#include "tests/app/testpart.h"

#include <QDir>

using namespace remotestation;

namespace {

const QString keepsEnding = QStringLiteral("RECORDER keeps ending");
// The longest wait before any restart of this station: a changed device set restarts 22 s after
// the change, which comes 1 s into the end at the earliest; the new recorder runs a second later.
constexpr int quietAfterEndMs = 26000;

} // namespace

class TestMainWindowStopAtEnd : public QObject, private RemoteStationWindow
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void stopAtRecorderEndHolds_data();
    void stopAtRecorderEndHolds();
    void startAfterSuchAStopWaitsForTheDevices_data();
    void startAfterSuchAStopWaitsForTheDevices();

private:
    // Starts monitoring with the button; the recorder ends ends times on its own (crashing on
    // "start", or, with kill, killed once it records), and atEnd(ms) runs that long after the
    // last end. Returns when atEnd has run.
    void endRecorder(bool kill, int ends, int ms, const std::function<void()> &atEnd);

};

void TestMainWindowStopAtEnd::initTestCase()
{
    prepareStation();
    openWindow();
}

void TestMainWindowStopAtEnd::cleanup()
{
    leaveNoMonitoring(60000);
}

void TestMainWindowStopAtEnd::cleanupTestCase()
{
    closeWindow();
}

void TestMainWindowStopAtEnd::endRecorder(bool kill, int ends, int ms, const std::function<void()> &atEnd)
{
    if (!kill)
        qputenv("VESPERA_REC_DIE_AT", "start");
    int seen = 0;
    bool done = false;
    const auto connection =
        connect(m_window.get(), &MainWindow::signalWriteLog, this, [&](const QString &line) {
            if (line != QLatin1String("Recorder finished") || ++seen != ends)
                return;
            // Timers run in the order they fall due: this one inside the end's own waits.
            QTimer::singleShot(ms, this, [&] {
                atEnd();
                done = true;
            });
        });
    QTRY_VERIFY_WITH_TIMEOUT(m_play->isEnabled() && !m_play->isChecked(), 30000);
    m_play->click();
    if (kill) {
        QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 30000);
        const qint64 pid = childRecorderPid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    // A second end follows the first pause of 13 s.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000 + 30000 * (ends - 1));
    disconnect(connection);
}

void TestMainWindowStopAtEnd::stopAtRecorderEndHolds_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("atMs");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<int>("ends");
    for (const QString &way : {QStringLiteral("MQTT"), QStringLiteral("SMS"), QStringLiteral("button")}) {
        for (int at : {200, 500, 1000, 1500})
            QTest::addRow("%s at %d ms", qPrintable(way), at) << way << at << false << 1;
        QTest::addRow("%s at 500 ms after kill -9", qPrintable(way)) << way << 500 << true << 1;
    }
    // The second end in a row is the one that tells the user of a recorder that keeps ending.
    QTest::newRow("MQTT at 500 ms, second end") << QStringLiteral("MQTT") << 500 << false << 2;
    QTest::newRow("button at 1000 ms, second end") << QStringLiteral("button") << 1000 << false << 2;
}

void TestMainWindowStopAtEnd::stopAtRecorderEndHolds()
{
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
    QFETCH(QString, way);
    QFETCH(int, atMs);
    QFETCH(bool, kill);
    QFETCH(int, ends);
    const int replies = outboxTexts().size();
    const QString logBefore = remoteLog();
    m_mqtt->clear();
    QElapsedTimer sinceEnd;
    bool enabledAtStop = false;
    endRecorder(kill, ends, atMs, [&] {
        // Whatever restart follows now would record: only the stop keeps it away.
        qunsetenv("VESPERA_REC_DIE_AT");
        sinceEnd.start();
        enabledAtStop = m_play->isEnabled() && m_play->isChecked();
        m_shown.clear();
        m_log.clear();
        sendStop(way);
    });
    if (QTest::currentTestFailed())
        return;
    // The button stops at every moment a remote stop does.
    if (way == QLatin1String("button"))
        QVERIFY(enabledAtStop);

    // No recorder until well past every restart the station could have scheduled.
    while (sinceEnd.elapsed() < quietAfterEndMs + atMs) {
        QVERIFY2(childRecorders().isEmpty(), qPrintable(m_log.join(QLatin1String(" | "))));
        QTest::qWait(100);
    }
    QVERIFY2(!m_log.contains(QStringLiteral("Recorder finished")),
             qPrintable(m_log.join(QLatin1String(" | "))));

    if (way == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), replies + 1, 15000);
        QCOMPARE(outboxTexts().last(), QStringLiteral("Monitoring stopped!"));
    } else if (way == QLatin1String("MQTT")) {
        QCOMPARE(m_mqtt->size(), 1);
        QCOMPARE(m_mqtt->first().at(1).toString(), QStringLiteral("Stopping Monitoring"));
    }
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QCOMPARE(m_state->text(), QStringLiteral("Monitoring is not running"));
    QVERIFY(!m_play->isChecked());
    QVERIFY(m_play->isEnabled());
    QCOMPARE(lastMonitoringText(), QStringLiteral("Monitoring stopped"));
    QCOMPARE(lastMqttState(), QStringLiteral("off"));
    // Nothing told as restarting after the stop.
    const QString toldAfter = remoteLog().mid(logBefore.size());
    QVERIFY2(!toldAfter.contains(keepsEnding), qPrintable(toldAfter));
    QVERIFY2(m_shown.filter(keepsEnding).isEmpty(), qPrintable(m_shown.join(QLatin1String(" | "))));
}

void TestMainWindowStopAtEnd::startAfterSuchAStopWaitsForTheDevices_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("answer");
    QTest::newRow("SMS") << "SMS"
                         << "Monitoring started ungated!";
    QTest::newRow("MQTT") << "MQTT"
                          << "Starting Monitoring ungated";
}

// The stop holds and the error chain's power cycle goes on: a start 3 s later finds the
// UltraSoundGate off, waits for it and is answered as a start; one recorder follows.
void TestMainWindowStopAtEnd::startAfterSuchAStopWaitsForTheDevices()
{
    if (!rowInThisPart())
        QSKIP("another part of the test runs this row");
    QFETCH(QString, way);
    QFETCH(QString, answer);
    const int replies = outboxTexts().size();
    const QString logBefore = remoteLog();
    m_mqtt->clear();
    QString checkAtStart;
    endRecorder(false, 1, 1500, [&] {
        qunsetenv("VESPERA_REC_DIE_AT");
        sendStop(QStringLiteral("MQTT"));
        QTimer::singleShot(3000, this, [&] {
            checkAtStart = m_window->checkMonitoringStart();
            m_log.clear();
            if (way == QLatin1String("SMS"))
                m_window->slotSMSCheck(owner, QStringLiteral("start monitoring"));
            else
                m_window->mqttCommandReceived(QStringLiteral("monitoring_start"), QStringLiteral("answers"),
                                              "c2");
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(!checkAtStart.isEmpty(), 10000);
    QCOMPARE(checkAtStart, QStringLiteral("No Avisoft UltraSoundGate connected"));
    if (way == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), replies + 1, 15000);
        QCOMPARE(outboxTexts().last(), answer);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_mqtt->size(), 2, 15000);
        QCOMPARE(m_mqtt->at(1).at(1).toString(), answer);
    }
    QVERIFY2(!remoteLog().mid(logBefore.size()).contains(QStringLiteral("Error")), qPrintable(remoteLog()));
    QVERIFY2(!m_log.filter(QStringLiteral("Monitoring will be started in")).isEmpty(),
             qPrintable(m_log.join(QLatin1String(" | "))));
    // Meant to run while it waits: a program started now would resume it.
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 60000);
    // Exactly one recorder, and it stays: no second start ends or replaces it.
    QTest::qWait(quietAfterEndMs);
    QCOMPARE(childRecorders().size(), 1);
    QCOMPARE(m_log.count(QStringLiteral("Recorder finished")), 0);
    QCOMPARE(m_state->text(), QStringLiteral("Monitoring is running"));
    QCOMPARE(lastMqttState(), QStringLiteral("on"));
    m_play->click();
}

QTEST_MAIN(TestMainWindowStopAtEnd)
#include "test_mainwindow_stopatend.moc"
