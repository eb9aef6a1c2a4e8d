// Remote requests whose action can be known at once not to happen are refused, by every road
// that asks for them: the modem and UltraSoundGate resets with the IO-Warrior unplugged (SMS
// through the simulated modem, MQTT through the broker, the window's own buttons), and the
// microphone test when the recorder does not take its command. Refused, a request is told once
// where its road tells refusals, switches nothing and takes no lock; the next one is accepted
// once the cause is gone. One window on the simulated station serves every row.

#include "connectivity/cellulartabform.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationstate.h"
#include "tests/remote/remotestationwindow.h"

#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>
#include <csignal>

using namespace remotestation;

namespace {

constexpr int answerMs = 20000;
// Long enough that a request taking the lock would still find it when the IO-Warrior is back,
// short enough for the next row.
constexpr int modemLockMs = 6000;

QString station(const QString &key)
{
    return StationState().value(key).toString();
}

} // namespace

class TestMainWindowActionRefusals : public QObject, private RemoteStationWindow
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void resetsWithoutIoWarrior_data();
    void resetsWithoutIoWarrior();
    void micTestNotTakenByTheRecorder_data();
    void micTestNotTakenByTheRecorder();

private:
    // Sends a request by its road; returns the MQTT correlation data used (empty for the others).
    QByteArray send(const QString &road, const QString &request);
    // The MQTT answers to one request.
    QStringList mqttReplies(const QByteArray &correlation) const;
    QPushButton *button(const QString &name) const;
    void setIoWarrior(bool connected);

    std::unique_ptr<MqttRecorder> m_recorder;
    QString m_base;
    int m_serial = 0;
    int m_inbox = 0;
};

void TestMainWindowActionRefusals::initTestCase()
{
    qputenv("VESPERA_MODEM_RESET_LOCK_MS", QByteArray::number(modemLockMs));
    qputenv("VESPERA_MODEM_SMS_RESET_LOCK_MS", QByteArray::number(modemLockMs));
    qputenv("VESPERA_MICTEST_LOCK_MS", "8000");
    prepareStation();
    {
        SettingsStore store;
        store.setValue(settingkeys::mqttRemote, true);
        QVERIFY(store.sync());
    }
    m_base = QStringLiteral("vigil/") + ethernetMacAddress();
    m_recorder = std::make_unique<MqttRecorder>(fixtureMqttPort());
    QVERIFY(m_recorder->waitReady());
    openWindow();
}

void TestMainWindowActionRefusals::init()
{
    // Every row finds the modem up (an accepted reset cycles its power) and nothing running.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChild<QLabel *>(QStringLiteral("label_SimStatus"))->text(),
                              QStringLiteral("Vespera Mobile\n(LTE)"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(button(QStringLiteral("pushButton_22"))->isEnabled(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(button(QStringLiteral("pushButton_resetModem"))->isEnabled(), 30000);
}

void TestMainWindowActionRefusals::cleanup()
{
    // A row that failed leaves the next one its devices.
    setIoWarrior(true);
    for (qint64 pid : childRecorders())
        ::kill(pid_t(pid), SIGCONT);
    leaveNoMonitoring(60000);
}

void TestMainWindowActionRefusals::cleanupTestCase()
{
    closeWindow();
    m_recorder.reset();
}

QByteArray TestMainWindowActionRefusals::send(const QString &road, const QString &request)
{
    if (road == QLatin1String("SMS")) {
        const QString inbox = StationRoot::path() + QStringLiteral("/modem/inbox");
        QDir().mkpath(inbox);
        QFile message(inbox + QStringLiteral("/request%1.txt").arg(++m_inbox));
        if (message.open(QIODevice::WriteOnly))
            message.write(("+" + owner + "\n" + request).toUtf8());
        return QByteArray();
    }
    if (road == QLatin1String("MQTT")) {
        const QByteArray correlation = "c" + QByteArray::number(++m_serial);
        m_recorder->publish(m_base + QStringLiteral("/request"), request.toUtf8(),
                            QStringLiteral("test/actionrefusals/answers"), correlation);
        return correlation;
    }
    button(request)->click();
    return QByteArray();
}

QStringList TestMainWindowActionRefusals::mqttReplies(const QByteArray &correlation) const
{
    QStringList texts;
    for (const RecordedMessage &m : m_recorder->messagesOn(QStringLiteral("test/actionrefusals/answers"))) {
        if (m.correlationData == correlation)
            texts << QString::fromUtf8(m.payload);
    }
    return texts;
}

QPushButton *TestMainWindowActionRefusals::button(const QString &name) const
{
    auto *b = m_window->findChild<QPushButton *>(name);
    return b ? b : m_window->findChild<CellularTabForm *>()->findChild<QPushButton *>(name);
}

void TestMainWindowActionRefusals::setIoWarrior(bool connected)
{
    if (StationState().value(QStringLiteral("iowarrior/connected")).toBool() == connected)
        return;
    const int from = m_log.size();
    StationState().setValue(QStringLiteral("iowarrior/connected"), connected);
    // Until its worker has found the change the window cannot know it; the worker tells it then.
    const QStringList told = connected ? QStringList{QStringLiteral("IOWarrior 40 reconnected")}
                                       : QStringList{QStringLiteral("IO-Device disconnected"),
                                                     QStringLiteral("Reopen error IO-Device")};
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(told.begin(), told.end(), [&](const QString &t) { return m_log.mid(from).contains(t); }),
        answerMs);
}

void TestMainWindowActionRefusals::resetsWithoutIoWarrior_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("request");
    // The line of logical pin 9 (modem) or 10 (UltraSoundGates).
    QTest::addColumn<int>("pin");
    QTest::addColumn<QString>("reply");      // empty: the road has none
    QTest::addColumn<QString>("remoteLine"); // empty: the road writes none
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("successLine");
    QTest::addColumn<QString>("accepted"); // reply, or status text for a button
    const QString why = QStringLiteral("IO-Warrior not connected");
    const QString sender = QStringLiteral(". (+") + owner + QLatin1Char(')');
    QTest::newRow("SMS, reset modem")
        << "SMS"
        << "Reset Modem!" << 9 << "Reset Modem failed - " + why + "!"
        << "Reset Modem by SMS - " + why + sender << "Cannot reset modem by SMS command, due to " + why
        << "Reset Modem by SMS" + sender << "Reset Modem executed!";
    QTest::newRow("SMS, reset usg") << "SMS"
                                    << "Reset USG!" << 10 << "Reset USG(s) failed - " + why + "!"
                                    << "Reset USG by SMS - " + why + sender
                                    << "Cannot reset USG(s) by SMS command, due to " + why
                                    << "Reset USG by SMS" + sender << "Reset USG(s) executed!";
    QTest::newRow("MQTT, modem_reset")
        << "MQTT"
        << "modem_reset" << 9 << "ERROR - " + why << "Cannot reset Modem by MQTT command - " + why
        << "Cannot reset Modem by MQTT command - " + why << "Reset Modem by MQTT"
        << "Resetting Modem";
    QTest::newRow("MQTT, usg_reset") << "MQTT"
                                     << "usg_reset" << 10 << "ERROR - " + why
                                     << "Cannot reset UltraSoundGate by MQTT command - " + why
                                     << "Cannot reset UltraSoundGate by MQTT command - " + why
                                     << "Reset UltraSoundGate by MQTT"
                                     << "Resetting UltraSoundGate";
    QTest::newRow("button, modem") << "button"
                                   << "pushButton_resetModem" << 9 << QString() << QString()
                                   << "Cannot reset Modem - " + why << QString() << "Resetting Modem...";
    QTest::newRow("button, UltraSoundGate")
        << "button"
        << "pushButton_22" << 10 << QString() << QString() << "Cannot reset UltraSoundGate - " + why
        << QString() << "Resetting UtraSoundGate...";
}

void TestMainWindowActionRefusals::resetsWithoutIoWarrior()
{
    QFETCH(QString, road);
    QFETCH(QString, request);
    QFETCH(int, pin);
    QFETCH(QString, reply);
    QFETCH(QString, remoteLine);
    QFETCH(QString, shown);
    QFETCH(QString, successLine);
    QFETCH(QString, accepted);
    const int bit = 1 << pin; // model 40: pins 9 and 10 are bits 9 and 10
    const QString cycles = QStringLiteral("outputs/modemPowerCycles");
    const qint64 cyclesBefore = StationState().value(cycles, 0).toLongLong();

    setIoWarrior(false);
    if (QTest::currentTestFailed())
        return;
    const int smsBefore = outboxTexts().size();
    const QString logBefore = remoteLog();
    QSignalSpy words(m_window.get(), &MainWindow::signalSetIOWarriorPorts);
    m_shown.clear();
    const QByteArray correlation = send(road, request);

    // Refused once, on its own road, with the reason.
    if (road == QLatin1String("SMS")) {
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), smsBefore + 1, answerMs);
        QCOMPARE(outboxTexts().mid(smsBefore), QStringList{reply});
    } else if (road == QLatin1String("MQTT")) {
        QTRY_COMPARE_WITH_TIMEOUT(mqttReplies(correlation).size(), 1, answerMs);
        QCOMPARE(mqttReplies(correlation), QStringList{reply});
    }
    QTRY_VERIFY2_WITH_TIMEOUT(m_shown.contains(shown), qPrintable(m_shown.join(QLatin1String(" | "))),
                              answerMs);
    QCOMPARE(m_shown.count(shown), 1);
    for (const QString &text : qAsConst(m_shown))
        QVERIFY2(!text.startsWith(QLatin1String("Resetting")) &&
                     !text.contains(QLatin1String(" by SMS command!")),
                 qPrintable(text));
    const QString added = remoteLog().mid(logBefore.size());
    if (!remoteLine.isEmpty())
        QVERIFY2(added.count(QLatin1Char('\t') + remoteLine + QLatin1Char('\n')) == 1, qPrintable(added));
    else
        QVERIFY2(!added.contains(QLatin1String("IO-Warrior")), qPrintable(added));
    if (!successLine.isEmpty())
        QVERIFY2(!added.contains(QLatin1Char('\t') + successLine + QLatin1Char('\n')), qPrintable(added));

    // Nothing switched and no lock taken: the buttons stay as they were.
    QTest::qWait(500); // past the SMS road's short action delay of this test
    for (const QList<QVariant> &word : qAsConst(words))
        QVERIFY2(word.first().toInt() & bit, qPrintable(QString::number(word.first().toInt(), 16)));
    QVERIFY(button(QStringLiteral("pushButton_22"))->isEnabled());
    QVERIFY(button(QStringLiteral("pushButton_resetModem"))->isEnabled());

    // Back: the outputs it gets are the remembered ones, and the same request is taken now.
    words.clear();
    setIoWarrior(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!words.isEmpty());
    QVERIFY2(words.first().first().toInt() & bit,
             qPrintable(QString::number(words.first().first().toInt(), 16)));
    QCOMPARE(StationState().value(cycles, 0).toLongLong(), cyclesBefore);
    QTRY_COMPARE_WITH_TIMEOUT(
        station(pin == 9 ? QStringLiteral("outputs/modemPower") : QStringLiteral("outputs/usbPower")),
        QStringLiteral("on"), answerMs);

    const int smsAgain = outboxTexts().size();
    m_shown.clear();
    const QByteArray again = send(road, request);
    if (road == QLatin1String("SMS"))
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(smsAgain), QStringList{accepted}, answerMs);
    else if (road == QLatin1String("MQTT"))
        QTRY_COMPARE_WITH_TIMEOUT(mqttReplies(again), QStringList{accepted}, answerMs);
    else
        QTRY_VERIFY2_WITH_TIMEOUT(m_shown.contains(accepted), qPrintable(m_shown.join(QLatin1String(" | "))),
                                  answerMs);
    if (pin == 9)
        QTRY_COMPARE_WITH_TIMEOUT(StationState().value(cycles, 0).toLongLong(), cyclesBefore + 1, answerMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(station(QStringLiteral("outputs/usbPower")), QStringLiteral("off"),
                                  answerMs);
    // The refusal was told once.
    if (road == QLatin1String("MQTT"))
        QCOMPARE(mqttReplies(correlation), QStringList{reply});
}

void TestMainWindowActionRefusals::micTestNotTakenByTheRecorder_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("remoteLine");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("successLine");
    const QString why = QStringLiteral("RECORDER did not take the test command");
    const QString sms = QStringLiteral("Cannot run Microphone Test by SMS - ") + why;
    const QString mqtt = QStringLiteral("Cannot run Microphone Test by MQTT command - ") + why;
    QTest::newRow("SMS") << "SMS"
                         << "Run Microphone Test!" << sms + "!" << sms + ". (+" + owner + ")" << sms
                         << "Run Microphone Test by SMS. (+" + owner + ")";
    QTest::newRow("MQTT") << "MQTT"
                          << "mictest_run"
                          << "ERROR - " + why << mqtt << mqtt << "Run Microphone Test by MQTT";
}

// A recorder that is stopped keeps its command socket listening while nothing answers: the test
// command does not reach it, so the test is refused at once, and a later request is taken.
void TestMainWindowActionRefusals::micTestNotTakenByTheRecorder()
{
    QFETCH(QString, road);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QString, remoteLine);
    QFETCH(QString, shown);
    QFETCH(QString, successLine);
    m_window->findChild<QGroupBox *>(QStringLiteral("groupBox_17"))->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_play->isEnabled() && !m_play->isChecked(), 30000);
    m_play->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_state->text(), QStringLiteral("Monitoring is running"), 45000);
    const QList<qint64> recorders = childRecorders();
    QCOMPARE(recorders.size(), 1);

    const int smsBefore = outboxTexts().size();
    const QString logBefore = remoteLog();
    m_shown.clear();
    QCOMPARE(::kill(pid_t(recorders.first()), SIGSTOP), 0);
    auto resume = qScopeGuard([&] { ::kill(pid_t(recorders.first()), SIGCONT); });
    const QByteArray correlation = send(road, request);
    if (road == QLatin1String("SMS"))
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().mid(smsBefore), QStringList{reply}, answerMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(mqttReplies(correlation), QStringList{reply}, answerMs);
    resume.dismiss();
    ::kill(pid_t(recorders.first()), SIGCONT);
    QTRY_VERIFY2_WITH_TIMEOUT(m_shown.contains(shown), qPrintable(m_shown.join(QLatin1String(" | "))),
                              answerMs);
    const QString added = remoteLog().mid(logBefore.size());
    QVERIFY2(added.count(QLatin1Char('\t') + remoteLine + QLatin1Char('\n')) == 1, qPrintable(added));
    QVERIFY2(!added.contains(successLine), qPrintable(added));

    // No lock: the recorder takes the next request.
    const QString logAgain = remoteLog();
    const QByteArray again = send(road, request);
    QTRY_VERIFY2_WITH_TIMEOUT(remoteLog().mid(logAgain.size()).contains(QLatin1Char('\t') + successLine),
                              qPrintable(remoteLog().mid(logAgain.size())), answerMs);
    if (road == QLatin1String("MQTT")) {
        QTRY_COMPARE_WITH_TIMEOUT(mqttReplies(again), QStringList{QStringLiteral("Running Microphone Test")},
                                  answerMs);
        QCOMPARE(mqttReplies(correlation), QStringList{reply});
    } else {
        // Its result ends the test's lock for the next row.
        QTRY_COMPARE_WITH_TIMEOUT(outboxTexts().size(), smsBefore + 2, answerMs);
    }
}

QTEST_MAIN(TestMainWindowActionRefusals)
#include "test_mainwindow_actionrefusals.moc"
