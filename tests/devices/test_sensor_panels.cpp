// The main window's side of the serial devices, with the charger and the weather sensor on
// real pseudo-terminals named in station.ini: battery panel and watchdog, condition panels by
// input mode and edition, and unplugging through station.ini.
#include "app/mainwindow.h"
#include "devices/comsettingstabform.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "sim/serialdevices.h"
#include "tests/devices/ptypair.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Drives a real MainWindow through changes in its serial devices and compares what it shows and
// stores. Each test writes the device list and settings, builds the window with openWindow, then
// feeds it either by calling its slots directly or by sending bytes through a pseudo-terminal.
// Changes in the station state, such as a device being unlisted or given another terminal, play
// the part of plugging and unplugging. Results are read back from widgets found by object name,
// from the window's value getters and from its signals. Throughout, NaN stands for a reading that
// is missing.
const float noVoltage = qQNaN();

// The charger's port scan and watchdog, shortened. A reconnection try lasts one watchdog period
// and scans the listed ports from the first one: as at the station's defaults (3 s a port
// against 30 s), a try must cover every port, here the weather sensor's and the charger's,
// with time to spare for a loaded machine.
constexpr int kScanMs = 300;
// With the two ports listed here, a full scan takes 2 x 300 = 600 ms, which leaves 900 ms of the
// 1500 ms period to spare. Raising kScanMs or listing more ports eats into that margin.
constexpr int kCheckMs = 1500;

// Starts from the simulated charger at a fixed 12:00, so frames do not depend on the time of day,
// and overrides the values the tests compare: 12800 mV is expected as "12.8V" on the main button
// and "12.80V" in the tab, and charge state 4 as "Absorption".
QByteArray frame(int milliVolts)
{
    serialsim::ChargerState s = serialsim::chargerAt(QTime(12, 0));
    s.batteryMilliVolts = milliVolts;
    s.panelWatts = 180;
    s.chargeState = 4;
    return serialsim::veDirectFrame(s);
}

// Goes through a QSettings object of its own, so a test sees what was stored under the key and not
// what a widget happens to show.
QString storedWeatherPort()
{
    return QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"))
        .value(QStringLiteral("conditionLog/comPortName"))
        .toString();
}

// Closes every error box of the sensor tab as it comes, keeping its text.
class ErrorBoxCloser : public QObject
{
public:
    // Polls instead of waiting for the box, because a modal box runs its own event loop and the
    // code that opened it does not go on until it is closed. The timer still fires inside that
    // loop. Create the closer before the action that may raise a box.
    ErrorBoxCloser()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            // With no modal widget, or one of another class, the cast gives null and the tick does
            // nothing.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->objectName() == QLatin1String("comErrorBox")) {
                // The text is taken before the click, since the click ends the box. Each box adds
                // one entry, so the size of the list is the number of boxes shown so far.
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(50);
    }
    QStringList texts;

private:
    QTimer poll;
};

} // namespace

// Qt Test runs init, one test and cleanup in turn, and for a test with a matching _data slot it
// repeats this for each row. Windows, settings and charger are therefore fresh each time, while
// the weather terminal, the feeder timer and the environment last for the whole run.
class TestSensorPanels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chargerFramesReachTheBatteryPanel();
    void batteryBands_data();
    void batteryBands();
    void watchdogReconnectsFiveTimes();
    void userDisconnectDoesNotReconnect();
    void unpluggedChargerComesBack();
    void chargerPluggedInDuringTheLastTry();

    void serialRecordsByMode_data();
    void serialRecordsByMode();
    void swsSensorThroughThePort();
    void closingThePortClearsTheValues();
    void silentSensorAgesOut();
    void analogReadingsMissing();
    void unpluggingTheWeatherSensor();
    void replugReopensTheWeatherSensor();
    void failedWeatherPortIsReopened();
    void unpluggedWeatherPortNeverTakesTheChargers_data();
    void unpluggedWeatherPortNeverTakesTheChargers();

private:
    // The helpers are plain methods, not slots, so that Qt Test does not run them as tests. A
    // failed check inside one returns from the helper alone; the caller must ask
    // QTest::currentTestFailed() if it should stop too.
    void openWindow(const QString &edition, int mode, const QString &weatherPty = QString());
    void openWithCharger();
    void unplugCharger();
    QString text(const char *name) const;
    QWidget *widget(const char *name) const;

    // Made anew for each test: a test may unplug it for good.
    std::unique_ptr<PtyPair> charger;
    // Shared by all tests, so no test closes it. Tests that need a terminal to go away or be
    // replaced make their own PtyPair.
    PtyPair sensor;
    QTimer chargerFeeder;
    // Read at each tick of the feeder, so a change takes effect with the next frame.
    int milliVolts = 12800;
    // Declared last and so destroyed first, before the terminals and the feeder it works with.
    std::unique_ptr<MainWindow> window;
};

void TestSensorPanels::initTestCase()
{
    // The environment is set before the first window is made, so that every window in the run
    // starts with the same shortened times.
    qputenv("VESPERA_SYSTEM_SERIAL_PORTS", "0");
    qputenv("VESPERA_CHARGER_SCAN_MS", QByteArray::number(kScanMs));
    qputenv("VESPERA_BATTERY_CHECK_MS", QByteArray::number(kCheckMs));
    QVERIFY(sensor.isValid());
    // The lambda looks up the charger at each tick, which is why it can be connected while the
    // pointer is still null. The timer may run only between init, which makes the charger, and
    // cleanup, which stops the timer.
    connect(&chargerFeeder, &QTimer::timeout, this, [this] { charger->write(frame(milliVolts)); });
}

// Clears both stores, the station state and the application settings, so that ports, modes and
// unplugged devices from one test cannot reach the next. If a check fails here, Qt Test skips the
// test itself.
void TestSensorPanels::init()
{
    QVERIFY(StationState(StationRoot::path()).remove());
    QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera")).clear();
    milliVolts = 12800;
    charger = std::make_unique<PtyPair>();
    QVERIFY(charger->isValid());
}

// Also runs after a failed test, so a test that returns early may leave the feeder running and the
// window open. The window goes before the next init wipes the state it works from.
void TestSensorPanels::cleanup()
{
    chargerFeeder.stop();
    window.reset();
}

// Everything is stored before the window is constructed, so it starts up on these values. The
// connected flags of the charger and the weather sensor are left alone: a test may set one to
// false beforehand and have it still hold here.
void TestSensorPanels::openWindow(const QString &edition, int mode, const QString &weatherPty)
{
    StationState s(StationRoot::path());
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    s.setValue(QStringLiteral("iowarrior/edition"), edition);
    s.setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    s.setValue(QStringLiteral("charger/pty"), charger->path());
    // Without a path of its own, a test gets the shared sensor terminal.
    s.setValue(QStringLiteral("weather/pty"), weatherPty.isEmpty() ? sensor.path() : weatherPty);
    QSettings settings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"));
    settings.setValue(QStringLiteral("conditionLog/mode"), mode);
    // The port name under which the weather sensor is expected in the tests below; the charger is
    // expected as COM4.
    settings.setValue(QStringLiteral("conditionLog/comPortName"), QStringLiteral("COM3"));
    settings.sync();

    window = std::make_unique<MainWindow>();
    // An empty handler keeps a fatal error in the window from ending the test process.
    window->setFatalErrorQuitHandler([] {});
    // The spy records only what is emitted after construction. An entry is the signal's whole
    // argument list, so the message must match exactly and be the sole argument. Once it has come,
    // the tests can count on a window that has its IO device.
    QSignalSpy log(window.get(), &MainWindow::signalWriteLog);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QList<QVariant>{QStringLiteral("IO-Device connected")}), 10000);
}

// Searches all descendants, so widgets inside the tabs are found as well. The result is null for
// an unknown name, which callers that use the pointer directly must not pass.
QWidget *TestSensorPanels::widget(const char *name) const
{
    return window->findChild<QWidget *>(QLatin1String(name));
}

// A missing widget, or one that is neither label nor button, yields a text naming it, such as "<no
// label_V>". A comparison then fails with a readable message instead of crashing on a null
// pointer.
QString TestSensorPanels::text(const char *name) const
{
    QWidget *w = widget(name);
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// ---- solar charger ----

void TestSensorPanels::chargerFramesReachTheBatteryPanel()
{
    // Sending starts before the window exists, so frames are already arriving when the port is
    // scanned.
    chargerFeeder.start(100);
    openWindow(QStringLiteral("R+"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              10000);
    QTRY_COMPARE(text("pushButton_battery"), QStringLiteral("12.8V"));
    QCOMPARE(widget("pushButton_battery")->toolTip(),
             QStringLiteral("Battery Voltage: 12.8V. Switch off at 11.0V\nCurrent Solar Power: 180W."));
    QCOMPARE(window->lastChargerValues().CS, QStringLiteral("Absorption"));
    // The tab shows the same frame.
    QTRY_COMPARE(text("label_V"), QStringLiteral("12.80V"));
    QTRY_COMPARE(text("pushButton_connect"), QStringLiteral("Disconnect"));
}

// The values step through the colours: 11.9 is red, 12.0 is already orange, 12.5 is already green,
// and 13.5 is still green. 12.0, 12.5 and 13.5 are exact in a float, so rounding cannot push them
// to the other side of a limit. The column type must stay float, as QFETCH in the test asks for
// that same type.
void TestSensorPanels::batteryBands_data()
{
    QTest::addColumn<float>("V");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("button");
    QTest::newRow("11.9") << 11.9f << "Solar Battery Charger\nconnected"
                          << "QLabel {color: rgb(255, 0, 0);}"
                          << "11.9V";
    QTest::newRow("12.0") << 12.0f << "Solar Battery Charger\nconnected"
                          << "QLabel {color: orange;}"
                          << "12.0V";
    QTest::newRow("12.5") << 12.5f << "Solar Battery Charger\nconnected"
                          << "QLabel {color: rgb(122, 184, 0);}"
                          << "12.5V";
    QTest::newRow("13.5") << 13.5f << "Solar Battery Charger\nconnected"
                          << "QLabel {color: rgb(122, 184, 0);}"
                          << "13.5V";
    // A frame without a voltage is not a full battery.
    QTest::newRow("no voltage") << noVoltage << "No Solar Battery\nCharger connected"
                                << "QLabel {color: rgb(130, 130, 130);}"
                                << "";
}

// The feeder is not started, so the direct call is the one source of values. The checks follow
// without returning to the event loop, so no timer or port can change the panel in between.
void TestSensorPanels::batteryBands()
{
    QFETCH(float, V);
    QFETCH(QString, status);
    QFETCH(QString, style);
    QFETCH(QString, button);
    openWindow(QStringLiteral("R+"), 0);
    window->battery_dataReceived(V, 0, 18, 50, QStringLiteral("Bulk"), QString(), QString(),
                                 QStringLiteral("ON"), 0.4f, 0, 0, 0, 0);
    QCOMPARE(text("label_batteryStatus"), status);
    QCOMPARE(widget("label_batteryStatus")->styleSheet(), style);
    QCOMPARE(text("pushButton_battery"), button);
    // Compares whether both are NaN and not the values, because NaN is unequal to itself. The row
    // without a voltage must be kept as NaN and not turned into a number.
    QCOMPARE(std::isnan(window->lastChargerValues().V), std::isnan(V));
}

void TestSensorPanels::watchdogReconnectsFiveTimes()
{
    chargerFeeder.start(100);
    openWindow(QStringLiteral("R+"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              10000);
    // Created once the link is up, so the request that made the first connection is not counted.
    QSignalSpy reconnects(window.get(), &MainWindow::signalConnectVeCom);

    // The charger falls silent and is unplugged: the watchdog drops the link and tries again.
    chargerFeeder.stop();
    // The terminal itself stays open here; being unlisted is what keeps the retries from finding
    // the charger again.
    StationState(StationRoot::path()).setValue(QStringLiteral("charger/connected"), false);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"),
                              QStringLiteral("No Solar Battery\nCharger connected"), 5000);
    QVERIFY(std::isnan(window->lastChargerValues().V));
    // Five tries of one 1500 ms period each take about 7.5 s; the limit of ten periods, 15 s,
    // leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(reconnects.count(), 5, 10 * kCheckMs);
    // Two further periods, 3 s, give a sixth try time to show itself before the count is checked
    // again.
    QTest::qWait(2 * kCheckMs);
    QCOMPARE(reconnects.count(), 5);
    QCOMPARE(text("pushButton_battery"), QString());
}

// The charger stays listed and keeps sending after the click, so a reconnection would succeed if
// one were tried. The count of 0 after two watchdog periods shows that a disconnect by the user is
// told apart from a lost link.
void TestSensorPanels::userDisconnectDoesNotReconnect()
{
    chargerFeeder.start(100);
    openWindow(QStringLiteral("R+"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_connect"), QStringLiteral("Disconnect"), 10000);
    QSignalSpy reconnects(window.get(), &MainWindow::signalConnectVeCom);
    qobject_cast<QPushButton *>(widget("pushButton_connect"))->click();
    QTRY_COMPARE(text("label_batteryStatus"), QStringLiteral("No Solar Battery\nCharger connected"));
    QTRY_COMPARE(text("pushButton_connect"), QStringLiteral("Connect"));
    QTest::qWait(2 * kCheckMs);
    QCOMPARE(reconnects.count(), 0);
    QCOMPARE(text("label_V"), QStringLiteral("N/A"));
}

// A window on an R+ station whose charger is connected and sending.
void TestSensorPanels::openWithCharger()
{
    chargerFeeder.start(100);
    openWindow(QStringLiteral("R+"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_connect"), QStringLiteral("Disconnect"), 10000);
    QTRY_COMPARE(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"));
}

// Unplugged as the simulator does it: the terminal goes away, then the device is unlisted.
void TestSensorPanels::unplugCharger()
{
    // The feeder stops first, so that no tick writes to the terminal after its master side is
    // closed.
    chargerFeeder.stop();
    charger->closeMaster();
    StationState(StationRoot::path()).setValue(QStringLiteral("charger/connected"), false);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("No Solar Battery\nCharger connected"),
                              30000);
}

// Checks that giving up after five tries is not final: a device change starts the search again.
// The new terminal sends 12400 mV where the old one sent 12800, so "12.4V" can come only from the
// charger plugged in later.
void TestSensorPanels::unpluggedChargerComesBack()
{
    openWithCharger();
    if (QTest::currentTestFailed())
        return;
    // Set up before unplugging, so that the first of the five tries is counted too.
    QSignalSpy reconnects(window.get(), &MainWindow::signalConnectVeCom);

    unplugCharger();
    if (QTest::currentTestFailed())
        return;
    StationState state(StationRoot::path());
    QVERIFY(std::isnan(window->lastChargerValues().V));
    QCOMPARE(text("pushButton_connect"), QStringLiteral("Connect"));
    QCOMPARE(text("label_V"), QStringLiteral("N/A"));
    // Past the five tries.
    QTRY_COMPARE_WITH_TIMEOUT(reconnects.count(), 5, 10 * kCheckMs);
    QTest::qWait(2 * kCheckMs);
    QCOMPARE(reconnects.count(), 5);

    // Plugged in again, on a new terminal, long after the tries ended.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    // Declared after the terminal it writes to and so destroyed before it; the lambda holds that
    // terminal by reference.
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] { replugged.write(frame(12400)); });
    feeder.start(100);
    // The new path is stored before the charger is listed, so the window cannot find it listed
    // with the closed terminal still behind it.
    state.setValue(QStringLiteral("charger/pty"), replugged.path());
    state.setValue(QStringLiteral("charger/connected"), true);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              10000);
    QCOMPARE(text("pushButton_battery"), QStringLiteral("12.4V"));
    QTRY_COMPARE(text("pushButton_connect"), QStringLiteral("Disconnect"));
    feeder.stop();
}

// Covers the moment at which a device change could get lost: the fifth try is running with a port
// list taken before the charger returned, and no further try is due. The change must be remembered
// until that try has failed.
void TestSensorPanels::chargerPluggedInDuringTheLastTry()
{
    openWithCharger();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy reconnects(window.get(), &MainWindow::signalConnectVeCom);
    unplugCharger();
    if (QTest::currentTestFailed())
        return;
    StationState state(StationRoot::path());
    // The fifth request marks the start of the last try, from which the elapsed time is measured.
    QTRY_COMPARE_WITH_TIMEOUT(reconnects.count(), 5, 10 * kCheckMs);
    QElapsedTimer lastTry;
    lastTry.start();
    // The last try has listed its ports when the charger comes back on a new terminal.
    QTest::qWait(kScanMs);
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] { replugged.write(frame(12400)); });
    feeder.start(100);
    // A new spy, because unplugging may have logged the same message earlier.
    QSignalSpy log(window.get(), &MainWindow::signalWriteLog);
    state.setValue(QStringLiteral("charger/pty"), replugged.path());
    state.setValue(QStringLiteral("charger/connected"), true);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QList<QVariant>{QStringLiteral("Device changed")}), kCheckMs);
    // Guards the test's own timing. The charger is listed after about 300 ms, and the change must
    // be seen before 1500 ms are over; later than that, the last try would have ended and the test
    // would no longer cover the case it is meant for.
    QVERIFY2(lastTry.elapsed() < kCheckMs, "the device change came after the last try");
    // Still five: the change was seen during the last try and did not itself start another one.
    QCOMPARE(reconnects.count(), 5);
    // The change counts: when the last try fails, the charger is looked for again and found.
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              4 * kCheckMs);
    QCOMPARE(text("pushButton_battery"), QStringLiteral("12.4V"));
    feeder.stop();
}

// ---- weather sensor ----

void TestSensorPanels::serialRecordsByMode_data()
{
    QTest::addColumn<QString>("edition");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("precipitation");
    QTest::addColumn<QString>("wmo");
    QTest::addColumn<QString>("temperatureText");
    QTest::addColumn<QString>("precipitationText");
    const double nan = qQNaN();
    QTest::newRow("mode 3") << "R+" << 3 << nan << 0.0125 << "61"
                            << "<analog>"
                            << "Precipitation: 0.01 mm/min  WMO: 61";
    QTest::newRow("mode 2") << "R+" << 2 << 21.04 << nan << "XX"
                            << "Temperature: 21.0\u00b0C"
                            << "Precipitation: no data available";
    QTest::newRow("mode 1") << "R+" << 1 << 5.0 << 0.5 << "XX"
                            << "<analog>"
                            << "Precipitation: 0.50 mm/min";
    QTest::newRow("mode 1 on R") << "R" << 1 << 5.0 << 0.5 << "XX"
                                 << ""
                                 << "";
}

// Hands the record straight to the window's slot, so parsing and the port play no part. The values
// are copied before the call to show which of them the record left untouched.
void TestSensorPanels::serialRecordsByMode()
{
    QFETCH(QString, edition);
    QFETCH(int, mode);
    QFETCH(double, temperature);
    QFETCH(double, precipitation);
    QFETCH(QString, wmo);
    QFETCH(QString, temperatureText);
    QFETCH(QString, precipitationText);
    openWindow(edition, mode);
    const MainWindow::ConditionValues before = window->conditionValues();
    window->slotSensorComPortReadSensorData(temperature, precipitation, wmo);
    const MainWindow::ConditionValues after = window->conditionValues();
    QCOMPARE(after.wmoCode, wmo);
    if (temperatureText == QLatin1String("<analog>")) {
        // The serial temperature is not taken in this mode; the analog one stays.
        QVERIFY(after.temperature == before.temperature ||
                (std::isnan(after.temperature) && std::isnan(before.temperature)));
    } else {
        QCOMPARE(text("pushButton_temperature"), temperatureText);
    }
    QCOMPARE(text("pushButton_precipitation"), precipitationText);
    if (edition == QLatin1String("R+")) {
        QCOMPARE(std::isnan(after.precipitation), std::isnan(precipitation));
        if (!std::isnan(precipitation))
            QCOMPARE(after.precipitation, precipitation);
    } else {
        // On edition R the record must not be taken: if the value was infinite before, storing the
        // 0.5 of the record would make it finite.
        QCOMPARE(std::isinf(after.precipitation), std::isinf(before.precipitation));
    }
}

void TestSensorPanels::swsSensorThroughThePort()
{
    openWindow(QStringLiteral("R+"), 3);
    QSignalSpy opened(window.get(), &MainWindow::signalOpenedSensorComPort);
    // The port may have opened before the spy was attached, in which case no signal is seen any
    // more. The label covers that case, so either sign is enough.
    QTRY_VERIFY_WITH_TIMEOUT(
        !opened.isEmpty() || text("label_14") == QStringLiteral("Precipitation sensor\nCOM port connected"),
        30000);
    // The rate goes in per hour and is shown per minute: 3.0 / 60 = 0.05 mm/min.
    sensor.write(serialsim::sws250Line(QStringLiteral("61"), 3.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"),
                              QStringLiteral("Precipitation: 0.05 mm/min  WMO: 61"), 5000);
    QCOMPARE(window->conditionValues().wmoCode, QStringLiteral("61"));
    // The analog poll keeps the serial look while the port is open.
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              30000);
    // The console of the tab shows the line.
    sensor.write("SWS250,01,060,00000,63,+1.0,KM,X,00000,6.000\r\n");
    auto *console = window->findChild<QTextEdit *>(QStringLiteral("comConsole"));
    QVERIFY(console);
    QTRY_VERIFY(
        console->toPlainText().contains(QStringLiteral("SWS250,01,060,00000,63,+1.0,KM,X,00000,6.000")));
}

// Closing the port empties the buttons and reports no sensor, unlike a sensor that merely falls
// silent, where the buttons say that no data is available. The calls are direct, so the effects
// must be there as soon as the slot returns.
void TestSensorPanels::closingThePortClearsTheValues()
{
    openWindow(QStringLiteral("R+"), 2);
    window->slotSensorComPortReadSensorData(18.5, 0.25, QStringLiteral("XX"));
    QCOMPARE(window->conditionValues().temperature, 18.5);
    window->slotCloseComPort();
    QVERIFY(std::isnan(window->conditionValues().temperature));
    QVERIFY(std::isnan(window->conditionValues().precipitation));
    QCOMPARE(text("pushButton_temperature"), QString());
    QCOMPARE(text("pushButton_precipitation"), QString());
    QCOMPARE(text("label_13"), QStringLiteral("No Temperature\nSensor connected"));
    QCOMPARE(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"));
    // The name of a port asked for is kept even when it does not open.
    window->slotOpenComPort(QStringLiteral("COM99"));
    QCOMPARE(QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"))
                 .value(QStringLiteral("conditionLog/comPortName"))
                 .toString(),
             QStringLiteral("COM99"));
}

// Calls the handler for overdue data directly instead of waiting for it to fall due. The old
// readings must become NaN, so that stale values are not taken for current ones.
void TestSensorPanels::silentSensorAgesOut()
{
    openWindow(QStringLiteral("R+"), 2);
    window->slotSensorComPortReadSensorData(18.5, 0.25, QStringLiteral("XX"));
    QCOMPARE(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.25 mm/min"));
    window->comPortSensorDataNotUpdated();
    QVERIFY(std::isnan(window->conditionValues().temperature));
    QVERIFY(std::isnan(window->conditionValues().precipitation));
    QCOMPARE(text("pushButton_temperature"), QStringLiteral("Temperature: no data available"));
    QCOMPARE(text("pushButton_precipitation"), QStringLiteral("Precipitation: no data available"));
}

// A NaN from the analog input means that no sensor is connected, while 0.0 is a proper reading and
// shows as "0.00 mm/min". 7.25 has an exact binary form, so the expected "7.3" fixes that a tie is
// rounded up.
void TestSensorPanels::analogReadingsMissing()
{
    openWindow(QStringLiteral("R+"), 0);
    window->slotReceiveADCData(qQNaN(), qQNaN());
    QCOMPARE(text("label_13"), QStringLiteral("No Temperature\nSensor connected"));
    QCOMPARE(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"));
    QCOMPARE(text("pushButton_temperature"), QStringLiteral("Temperature: not connected"));
    QCOMPARE(text("pushButton_precipitation"), QStringLiteral("Precipitation: not connected"));
    window->slotReceiveADCData(7.25, 0.0);
    QCOMPARE(text("pushButton_temperature"), QStringLiteral("Temperature: 7.3\u00b0C"));
    QCOMPARE(text("label_13"), QStringLiteral("Analog Temperature\nSensor connected"));
    QCOMPARE(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.00 mm/min"));
}

void TestSensorPanels::unpluggingTheWeatherSensor()
{
    openWindow(QStringLiteral("R+"), 1);
    QSignalSpy status(window.get(), &MainWindow::signalWriteLog);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              30000);
    // 6.0 mm per hour is 0.10 mm/min. A value must be on display first, or its disappearance below
    // would prove nothing.
    sensor.write(serialsim::thiesTelegram(QStringLiteral("8"), 0, 6.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.10 mm/min"),
                              30000);

    // Only the listing changes; the shared terminal stays open for the tests that follow. The
    // window has to close the port because the device is gone from the list, not because reading
    // failed.
    StationState(StationRoot::path()).setValue(QStringLiteral("weather/connected"), false);
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QList<QVariant>{QStringLiteral("Sensor COM port disconnected")}),
                             10000);
    QTRY_COMPARE(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"));
    QCOMPARE(text("pushButton_precipitation"), QString());
    QVERIFY(std::isnan(window->conditionValues().precipitation));
}

// The sensor unplugged while its port is open, then plugged in on another terminal: the tab shows
// the port as it is and the ports listed at that moment, and the failure is logged once.
void TestSensorPanels::replugReopensTheWeatherSensor()
{
    openWindow(QStringLiteral("R+"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              30000);
    auto *tab = window->findChild<ComSettingsTabForm *>();
    QVERIFY(tab);
    auto *location = tab->findChild<QLabel *>(QStringLiteral("label_location"));
    auto *ports = tab->findChild<QComboBox *>(QStringLiteral("comboBox"));
    QVERIFY(location && ports);
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    // While the port is open the tab shows the path of the terminal behind it, which lets the test
    // tell the old terminal from the new one although both go by COM3.
    QCOMPARE(location->text(), sensor.path());
    // Starts counting with the port open, so the single error expected below belongs to the
    // unplugging.
    QSignalSpy log(window.get(), &MainWindow::signalWriteLog);
    StationState state(StationRoot::path());
    state.setValue(QStringLiteral("weather/connected"), false);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"), 10000);
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Connect"));
    QVERIFY(ports->isEnabled());
    // Still named, as not present: no details of a port.
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(location->text(), QStringLiteral("N/A"));
    QTest::qWait(500); // told once, also when the port's own failure follows
    QCOMPARE(log.count(QList<QVariant>{QStringLiteral("COM port error")}), 1);

    // As the simulator does it: the old terminal is gone; plugged in again, the new terminal is
    // named a moment later.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    state.setValue(QStringLiteral("weather/pty"), QString());
    state.setValue(QStringLiteral("weather/connected"), true);
    // For 1.5 s the sensor is listed without its new terminal. The window must not give up in that
    // time but open the port once the path is stored.
    QTest::qWait(1500);
    state.setValue(QStringLiteral("weather/pty"), replugged.path());
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              10000);
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    // The port list is locked while a port is open and free while it is closed, so that a choice
    // can be made only when it can be used.
    QVERIFY(!ports->isEnabled());
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(location->text(), replugged.path());
    replugged.write(serialsim::thiesTelegram(QStringLiteral("8"), 0, 6.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.10 mm/min"),
                              30000);
}

void TestSensorPanels::failedWeatherPortIsReopened()
{
    // The port's name leads through a link, so that the device behind it can change while the
    // station sees no device change.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("weatherport"));
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    QVERIFY(first->isValid() && second.isValid());
    // QFile::link takes the target first and the name of the link second. The stored path stays
    // the same for the whole test while its target changes.
    QVERIFY(QFile::link(first->path(), link));
    openWindow(QStringLiteral("R+"), 1, link);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              30000);
    // 30.0 / 60 = 0.50 mm/min. The second device later sends 6.0 for 0.10, so the two cannot be
    // mistaken for each other.
    first->write(serialsim::thiesTelegram(QStringLiteral("8"), 0, 30.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.50 mm/min"),
                              30000);

    auto *tab = window->findChild<ComSettingsTabForm *>();
    auto *location = tab->findChild<QLabel *>(QStringLiteral("label_location"));
    QCOMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    QCOMPARE(location->text(), link);

    // The port fails with its device gone: the value goes with it, at once, and the tab shows
    // the port closed and not present (still named, no details) while it is tried again.
    QVERIFY(QFile::remove(link));
    first->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(std::isnan(window->conditionValues().precipitation), 3000);
    QCOMPARE(text("pushButton_precipitation"), QString());
    QTRY_COMPARE(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"));
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Connect"));
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(location->text(), QStringLiteral("N/A"));

    // A working device behind the same name is opened again without any device change.
    QVERIFY(QFile::link(second.path(), link));
    // The wait is long because nothing announces the new device: the window has to come upon it
    // through its own repeated tries.
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              45000);
    QCOMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(location->text(), link);
    second.write(serialsim::thiesTelegram(QStringLiteral("8"), 0, 6.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.10 mm/min"),
                              30000);
}

// The weather sensor's port unplugged while the charger sends on another port: the tab keeps
// naming the sensor's port, without details of a port, so that a Connect click asks for that port
// again and never stores the charger's. Plugged in again, the sensor's port reopens, and a restart
// finds the charger and the sensor on their own ports.
void TestSensorPanels::unpluggedWeatherPortNeverTakesTheChargers_data()
{
    QTest::addColumn<bool>("unpluggedAtStart");
    QTest::newRow("unplugged while open") << false;
    QTest::newRow("unplugged before the start") << true;
}

void TestSensorPanels::unpluggedWeatherPortNeverTakesTheChargers()
{
    QFETCH(bool, unpluggedAtStart);
    // Stored before openWindow, which does not write this flag, so the window starts with the
    // sensor already missing.
    StationState state(StationRoot::path());
    if (unpluggedAtStart)
        state.setValue(QStringLiteral("weather/connected"), false);
    chargerFeeder.start(100);
    openWindow(QStringLiteral("R+"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              10000);
    auto *tab = window->findChild<ComSettingsTabForm *>();
    QVERIFY(tab);
    auto *ports = tab->findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *connectButton = tab->findChild<QPushButton *>(QStringLiteral("pushButton"));
    auto *refresh = tab->findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    QVERIFY(ports && connectButton && refresh);
    if (!unpluggedAtStart) {
        // The port must be open before it is unplugged, or this row would test the same case as
        // the other one.
        QTRY_COMPARE_WITH_TIMEOUT(tab->connectButtonText(), QStringLiteral("Disconnect"), 30000);
        state.setValue(QStringLiteral("weather/connected"), false);
        QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("No Precipitation\nSensor connected"),
                                  10000);
        QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Connect"));
    }

    // The charger's port is offered, the sensor's port stays the one named, with no details.
    const auto namesTheSensorPort = [&] {
        QVERIFY(ports->findText(QStringLiteral("COM4")) >= 0);
        QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
        for (const char *label : {"label_description", "label_manufacturer", "label_serial", "label_location",
                                  "label_vendorID", "label_productID"})
            QCOMPARE(tab->findChild<QLabel *>(QLatin1String(label))->text(), QStringLiteral("N/A"));
    };
    namesTheSensorPort();
    if (QTest::currentTestFailed())
        return;
    // Refreshing rebuilds the list from the ports present, among which the sensor's is missing.
    // The choice must not slip to COM4, which is there.
    QTest::mouseClick(refresh, Qt::LeftButton);
    namesTheSensorPort();
    if (QTest::currentTestFailed())
        return;

    // Connect asks for the sensor's port, which is missing: told, and the charger keeps its port.
    ErrorBoxCloser boxes;
    QSignalSpy opens(window.get(), &MainWindow::signalOpenSensorComPort);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 10000);
    // One click makes one request, and its argument shows which port was asked for, whatever the
    // outcome.
    QCOMPARE(opens.count(), 1);
    QCOMPARE(opens.first().first().toString(), QStringLiteral("COM3"));
    QCOMPARE(storedWeatherPort(), QStringLiteral("COM3"));
    QCOMPARE(tab->connectButtonText(), QStringLiteral("Connect"));
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"));

    // Plugged in again on a new terminal: the sensor's port reopens, without another error box.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    // Path first, then the listing, so the sensor does not appear with its former terminal.
    state.setValue(QStringLiteral("weather/pty"), replugged.path());
    state.setValue(QStringLiteral("weather/connected"), true);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              10000);
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("label_location"))->text(), replugged.path());
    replugged.write(serialsim::thiesTelegram(QStringLiteral("8"), 0, 6.0));
    QTRY_COMPARE_WITH_TIMEOUT(text("pushButton_precipitation"), QStringLiteral("Precipitation: 0.10 mm/min"),
                              30000);
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"));

    // Restarted: each device is found on its own port.
    window.reset();
    // Built without openWindow, which would store the port name and the shared terminal anew and
    // so hide what the first window left behind.
    window = std::make_unique<MainWindow>();
    window->setFatalErrorQuitHandler([] {});
    QTRY_COMPARE_WITH_TIMEOUT(text("label_batteryStatus"), QStringLiteral("Solar Battery Charger\nconnected"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(text("label_14"), QStringLiteral("Precipitation sensor\nCOM port connected"),
                              10000);
    // The earlier tab pointer went with the old window, so the tab has to be looked up again.
    tab = window->findChild<ComSettingsTabForm *>();
    QTRY_COMPARE(tab->connectButtonText(), QStringLiteral("Disconnect"));
    QCOMPARE(tab->getPortName(), QStringLiteral("COM3"));
    QCOMPARE(storedWeatherPort(), QStringLiteral("COM3"));
    QCOMPARE(boxes.texts.size(), 1);
}

// Provides main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSensorPanels)
#include "test_sensor_panels.moc"
