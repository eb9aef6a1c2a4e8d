// The hotspot's MQTT state against the broker fixture: published retained under the station's
// base topic with the SSID and never the password, the error state without the SSID, and again
// after every new broker connection.
#include "tests/remote/mqtttesttools.h"
#include "tests/remote/fixturebroker.h"

#include "app/mainwindow.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"
#include "connectivity/wifitabform.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "remote/mqtttabform.h"

#include <QtTest>

namespace {

// Limit for each single wait, not for the whole test; a wait ends as soon as its condition holds.
constexpr int answerMs = 20000;

} // namespace

class TestMainWindowHotspotMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stateTopicFollowsTheHotspot();

private:
    int port = 0;
};

void TestMainWindowHotspotMqtt::initTestCase()
{
    port = prepareHotspotMqttStation();
    // A failure here makes QtTest skip the test function, so it never runs with an unusable port.
    QVERIFY2(port > 0, "the station could not be prepared or the mosquitto fixture is not running");
}

// One window passes through on, on again and error; each step starts from the state the previous
// one left.
void TestMainWindowHotspotMqtt::stateTopicFollowsTheHotspot()
{
    // Ready before the window is built, so the window's first publication is not missed.
    MqttRecorder recorder(port);
    QVERIFY(recorder.waitReady());
    recorder.clear();
    const QString topic = QStringLiteral("vigil/") + ethernetMacAddress() + QStringLiteral("/connectivity/wifi_state");

    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *mqtt = w.findChild<MqttTabForm *>();
    QVERIFY(wifi && mqtt);
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, answerMs);
    QTRY_COMPARE_WITH_TIMEOUT(mqtt->state(), MqttClient::Connected, answerMs);

    // Compared byte for byte: indentation, key order and the final newline all count, and "pw"
    // stays present but empty.
    const QByteArray on = "{\n    \"error\": \"\",\n    \"pw\": \"\",\n    \"ssid\": \"Vigil\",\n    \"state\": \"on\"\n}\n";
    // The emptiness check comes first because last() must not be called on an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.messagesOn(topic).isEmpty() && recorder.messagesOn(topic).last().payload == on,
                             answerMs);
    QVERIFY(recorder.messagesOn(topic).last().retain);

    // A new broker connection publishes the state again.
    recorder.clear();
    // Emitting the signal by hand runs its connected slots without dropping the real connection.
    emit mqtt->sendInit();
    QVERIFY(recorder.waitFor(topic, nullptr, answerMs));
    QCOMPARE(recorder.messagesOn(topic).last().payload, on);

    StationState().setValue(QStringLiteral("wifi/radio"), QStringLiteral("off"));
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 6, answerMs);
    const QByteArray error = "{\n    \"error\": \"WIFI-Hotspot Error: Maybe WIFI turned off or not available\",\n"
                             "    \"pw\": \"\",\n    \"ssid\": \"\",\n    \"state\": \"error\"\n}\n";
    // Calling last() is valid here: waitFor saw a message on this topic after the latest clear.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.messagesOn(topic).last().payload, error, answerMs);
    // This station's messages: other stations' tests share the broker.
    const QString station = QStringLiteral("vigil/") + ethernetMacAddress() + QLatin1Char('/');
    for (const RecordedMessage &m : recorder.messages()) {
        // The failure text gives only the topic, which keeps the payload out of the test log.
        if (m.topic.startsWith(station))
            QVERIFY2(!m.payload.contains("40718263"), qPrintable(m.topic));
    }
}

// QTEST_MAIN supplies the QApplication that the window's widgets need.
QTEST_MAIN(TestMainWindowHotspotMqtt)
#include "test_mainwindow_hotspot_mqtt.moc"
