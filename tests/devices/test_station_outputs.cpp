// The main window's station outputs: port words per model, LED patterns, USB power, the
// reports of the IO-Warrior worker, all the way to the simulated device's pins.
#include "app/mainwindow.h"
#include "devices/stationoutputs.h"
#include "platform/drives/drives.h"
#include "platform/iowkit/iowkit.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QLabel>
#include <QtTest>

#include <memory>

using StationOutputs::PinOff;
Q_DECLARE_METATYPE(PinOff)

namespace {

PinOff offPins(std::initializer_list<int> pins)
{
    PinOff off{};
    for (int pin : pins)
        off[static_cast<size_t>(StationOutputs::pinIndex(pin))] = true;
    return off;
}

QString stateValue(const QString &key)
{
    StationState s(StationRoot::path());
    return s.value(key).toString();
}

// Keys of the station state as one read of the file shows them ("blueLed=lit redLed=dark"): keys
// read one after the other could each come from another port word.
QString stateSnapshot(const QStringList &keys)
{
    const QSettings file(StationState(StationRoot::path()).filePath(), QSettings::IniFormat);
    QStringList values;
    for (const QString &key : keys)
        values << key.section(QLatin1Char('/'), -1) + QLatin1Char('=') + file.value(key).toString();
    return values.join(QLatin1Char(' '));
}

} // namespace

class TestStationOutputs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portWord_data();
    void portWord();
    void switchingPins_data();
    void switchingPins();
    void usgLedPlan_data();
    void usgLedPlan();

    void usbPowerReachesTheDeviceOnlyWhenOpen();
    void reconnectRestoresRememberedOutputs();
    void unplugNoticedWithoutReadings();
    void errorPatternCycle();
    void runningPattern_data();
    void runningPattern();
    void editionSwitchRunsOnce();
    void fatalErrorBoxes_data();
    void fatalErrorBoxes();
    void channelLedsWaitForStartupHold();
    void shutDownWhileStillLookingForTheDevice();
    void refusedStationWriteIsTold();

private:
    void openWindow(int productId, const QString &generation = QStringLiteral("3R"));

    std::unique_ptr<MainWindow> m_window;
    int m_quitRequests = 0;
};

void TestStationOutputs::init()
{
    QVERIFY(StationState(StationRoot::path()).remove());
    m_quitRequests = 0;
}

void TestStationOutputs::cleanup()
{
    m_window.reset();
}

void TestStationOutputs::openWindow(int productId, const QString &generation)
{
    StationState s(StationRoot::path());
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    s.setValue(QStringLiteral("iowarrior/productId"), productId);
    s.setValue(QStringLiteral("iowarrior/edition"), QStringLiteral("R+"));
    QSettings(QStringLiteral("Noctivox"), QStringLiteral("Vespera"))
        .setValue(QStringLiteral("VigilGeneration"), generation);

    m_window = std::make_unique<MainWindow>();
    m_window->setFatalErrorQuitHandler([this] { ++m_quitRequests; });
    QSignalSpy log(m_window.get(), &MainWindow::signalWriteLog);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QList<QVariant>{QStringLiteral("IO-Device connected")}), 10000);
}

// ---- port words ----

void TestStationOutputs::portWord_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<PinOff>("off");
    QTest::addColumn<uint>("word");
    QTest::newRow("24 start") << 24 << offPins({8}) << 0xFEFFu;
    QTest::newRow("40 start") << 40 << offPins({8}) << 0xFFFEFFu;
    QTest::newRow("28 start") << 28 << offPins({8}) << 0xF0FFFEu;
    QTest::newRow("24 all off keeps port 0 high")
        << 24 << offPins({8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}) << 0x80FFu;
    QTest::newRow("40 all off") << 40 << offPins({8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}) << 0xF080FFu;
    QTest::newRow("28 all off") << 28 << offPins({8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}) << 0xF00F80u;
    QTest::newRow("40 USB and channel 2 off") << 40 << offPins({10, 17}) << 0xFDFBFFu;
    QTest::newRow("28 USB and channel 2 off") << 28 << offPins({10, 17}) << 0xF0DFFBu;
    QTest::newRow("24 channel pins have no line") << 24 << offPins({16, 17, 18, 19}) << 0xFFFFu;
}

void TestStationOutputs::portWord()
{
    QFETCH(int, model);
    QFETCH(PinOff, off);
    QFETCH(uint, word);
    QCOMPARE(StationOutputs::portWord(model, off), quint32(word));
}

void TestStationOutputs::switchingPins_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("pin");
    QTest::addColumn<uint>("word");
    QTest::addColumn<bool>("rememberedOff");
    // From the start state (pin 8 off, all else on).
    QTest::newRow("24 USB off") << 24 << false << 10 << 0xFAFFu << true;
    QTest::newRow("40 blue on") << 40 << true << 8 << 0xFFFFFFu << false;
    QTest::newRow("28 red off") << 28 << false << 13 << 0xF0FFDEu << true;
    QTest::newRow("28 channel 4 off") << 28 << false << 19 << 0xF07FFEu << true;
    QTest::newRow("24 channel 1 off is remembered only") << 24 << false << 16 << 0xFEFFu << true;
    QTest::newRow("40 -1 resends the word") << 40 << true << -1 << 0xFFFEFFu << false;
}

void TestStationOutputs::switchingPins()
{
    QFETCH(int, model);
    QFETCH(bool, on);
    QFETCH(int, pin);
    QFETCH(uint, word);
    QFETCH(bool, rememberedOff);
    PinOff off = offPins({8});
    const quint32 sent =
        on ? StationOutputs::switchPinOn(model, off, pin) : StationOutputs::switchPinOff(model, off, pin);
    QCOMPARE(sent, quint32(word));
    if (pin >= 0)
        QCOMPARE(off[static_cast<size_t>(StationOutputs::pinIndex(pin))], rememberedOff);
    // The remembered state gives the sent word back.
    QCOMPARE(StationOutputs::portWord(model, off), quint32(word));
}

void TestStationOutputs::usgLedPlan_data()
{
    using Plan = StationOutputs::UsgLedPlan;
    QTest::addColumn<int>("usgState");
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("lit");
    QTest::addColumn<int>("considered");
    QTest::addColumn<int>("blink");
    QTest::newRow("none") << 0 << true << 0 << 0 << int(Plan::Blink::ErrorUnlessAllowed);
    QTest::newRow("one") << 1 << true << 1 << 1 << int(Plan::Blink::ByCalibration);
    QTest::newRow("one, birds") << 201 << true << 1 << 1 << int(Plan::Blink::ByCalibration);
    QTest::newRow("three") << 3 << true << 3 << 3 << int(Plan::Blink::ByCalibration);
    QTest::newRow("four-channel device") << 100 << true << 4 << 4 << int(Plan::Blink::ByCalibration);
    QTest::newRow("four-channel, birds") << 210 << true << 4 << 4 << int(Plan::Blink::ByCalibration);
    QTest::newRow("mixed kinds") << -1 << true << 0 << 0 << int(Plan::Blink::Error);
    QTest::newRow("unusable") << -2 << true << 0 << 0 << int(Plan::Blink::Error);
    QTest::newRow("five devices") << 5 << false << 0 << 0 << int(Plan::Blink::Nothing);
}

void TestStationOutputs::usgLedPlan()
{
    QFETCH(int, usgState);
    QFETCH(bool, set);
    QFETCH(int, lit);
    QFETCH(int, considered);
    QFETCH(int, blink);
    const auto plan = StationOutputs::usgLedPlan(usgState);
    QCOMPARE(plan.pins == StationOutputs::UsgLedPlan::Pins::Set, set);
    QCOMPARE(plan.channelsLit, lit);
    QCOMPARE(plan.channelsConsidered, considered);
    QCOMPARE(int(plan.blink), blink);
}

// ---- through the main window to the simulated device ----

void TestStationOutputs::usbPowerReachesTheDeviceOnlyWhenOpen()
{
    openWindow(iowkit::ProductIoWarrior40);
    // The constructor's "USB power off" came before the device was open: the start word holds.
    const QStringList wordAndOutputs{QStringLiteral("iowarrior/portWord"), QStringLiteral("outputs/usbPower"),
                                     QStringLiteral("outputs/blueLed"), QStringLiteral("outputs/modemPower")};
    QCOMPARE(stateSnapshot(wordAndOutputs),
             QStringLiteral("portWord=FFFFFEFF usbPower=on blueLed=lit modemPower=on"));

    QSignalSpy ports(m_window.get(), &MainWindow::signalSetIOWarriorPorts);
    m_window->setUsbPowerOff();
    QCOMPARE(ports.count(), 1);
    QCOMPARE(ports.at(0).at(0).toInt(), 0xFFFAFF);
    QTRY_COMPARE(stateSnapshot(wordAndOutputs),
                 QStringLiteral("portWord=FFFFFAFF usbPower=off blueLed=lit modemPower=on"));
    m_window->setIOWarriorPinOff(9);
    QTRY_COMPARE(stateSnapshot(wordAndOutputs),
                 QStringLiteral("portWord=FFFFF8FF usbPower=off blueLed=lit modemPower=off"));
    m_window->setUsbPowerOn();
    QTRY_COMPARE(stateSnapshot(wordAndOutputs),
                 QStringLiteral("portWord=FFFFFCFF usbPower=on blueLed=lit modemPower=off"));

    // Closing the window resets every line.
    m_window.reset();
    QCOMPARE(stateValue(QStringLiteral("iowarrior/portWord")), QStringLiteral("FFFFFFFF"));
}

void TestStationOutputs::reconnectRestoresRememberedOutputs()
{
    openWindow(iowkit::ProductIoWarrior24);
    m_window->setUsbPowerOff();
    QTRY_COMPARE(stateValue(QStringLiteral("outputs/usbPower")), QStringLiteral("off"));

    QSignalSpy log(m_window.get(), &MainWindow::signalWriteLog);
    StationState s(StationRoot::path());
    s.setValue(QStringLiteral("iowarrior/connected"), false);
    s.setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("unplugged"));
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "slotGetADCData"));
    QTest::qWait(300);
    s.setValue(QStringLiteral("iowarrior/connected"), true);

    // The reopened device starts all high, then gets the remembered word again.
    QTRY_COMPARE_WITH_TIMEOUT(stateValue(QStringLiteral("outputs/usbPower")), QStringLiteral("off"), 10000);
    QTRY_COMPARE(stateValue(QStringLiteral("iowarrior/portWord")), QStringLiteral("FAFF"));
    // The worker's reports reach the program log.
    QVERIFY(log.contains(QList<QVariant>{QStringLiteral("Reopen IO Warrior")}));
    QVERIFY(log.contains(QList<QVariant>{QStringLiteral("IOWarrior 24 reconnected")}));
}

void TestStationOutputs::unplugNoticedWithoutReadings()
{
    openWindow(iowkit::ProductIoWarrior24);
    auto *temperature = m_window->findChild<QLabel *>(QStringLiteral("label_13"));
    QVERIFY(temperature);
    QTRY_VERIFY_WITH_TIMEOUT(!temperature->text().startsWith(QStringLiteral("Initializing")), 15000);
    const QString before = temperature->text();
    StationState s(StationRoot::path());
    // The presence check reports the unplug; a reading that fails first reports it as its
    // reopen error instead. Either way the status bar says the device is gone.
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    s.setValue(QStringLiteral("iowarrior/connected"), false);
    // The unplug shows within seconds: the analog sensor panel turns to its missing look.
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QStringLiteral("No Temperature\nSensor connected"), 18000);
    const auto reported = [&shown] {
        return shown.contains(QList<QVariant>{QStringLiteral("IO-Device disconnected")}) ||
               shown.contains(QList<QVariant>{QStringLiteral("Reopen error IO-Device")});
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported(), 30000);

    // An output switched while the device is away reaches it when it is back.
    m_window->setUsbPowerOff();
    s.setValue(QStringLiteral("outputs/usbPower"), QStringLiteral("unplugged"));
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    QTRY_COMPARE_WITH_TIMEOUT(stateValue(QStringLiteral("outputs/usbPower")), QStringLiteral("off"), 18000);
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), before, 15000);
}

void TestStationOutputs::errorPatternCycle()
{
    openWindow(iowkit::ProductIoWarrior40);
    enum Lit
    {
        Blue,
        Red
    };
    QVector<QPair<qint64, Lit>> phases;
    QElapsedTimer clock;
    clock.start();
    // Each phase sets pins 8, 13 and 14 one after the other; the words in between show both
    // or no LED, so only a blue or a red word with line 14 high counts as a phase.
    connect(m_window.get(), &MainWindow::signalSetIOWarriorPorts, this, [&](int word) {
        const bool blueLit = !(word & (1 << 8));
        const bool redLit = !(word & (1 << 13));
        if (!(word & (1 << 14)) || blueLit == redLit)
            return;
        const Lit lit = blueLit ? Blue : Red;
        if (phases.isEmpty() || phases.last().second != lit)
            phases.append({clock.elapsed(), lit});
    });
    m_window->startMonErrorLedBlinken();
    QTRY_VERIFY_WITH_TIMEOUT(phases.size() >= 5, 4000);
    m_window->stopMonErrorLedBlinken();
    const int afterStop = phases.size();
    QTest::qWait(400);
    QCOMPARE(phases.size(), afterStop); // stopped: no further phases

    QCOMPARE(phases.at(0).second, Red);
    QCOMPARE(phases.at(1).second, Blue);
    QCOMPARE(phases.at(2).second, Red);
    QCOMPARE(phases.at(3).second, Blue);
    QCOMPARE(phases.at(4).second, Red);
    // 100 ms steps, against the 2000 ms that blue holds (a coarse timer may fire up to 5 % early),
    // measured in the same run.
    const qint64 steps = phases.at(3).first - phases.at(0).first;
    const qint64 blueHeld = phases.at(4).first - phases.at(3).first;
    QVERIFY2(blueHeld >= 1880, qPrintable(QString::number(blueHeld)));
    QVERIFY2(steps * 2 < blueHeld, qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(steps).arg(blueHeld)));
    QCOMPARE(phases.last().second, Blue);                     // the stop leaves the blue LED steady
    // The state as a whole: a word with the outputs of another is never the end.
    QTRY_COMPARE(stateSnapshot({QStringLiteral("iowarrior/portWord"), QStringLiteral("outputs/blueLed"),
                                QStringLiteral("outputs/redLed")}),
                 QStringLiteral("portWord=FFFFFEFF blueLed=lit redLed=dark"));
}

void TestStationOutputs::runningPattern_data()
{
    QTest::addColumn<QString>("generation");
    QTest::addColumn<int>("shortPhaseWord");
    QTest::newRow("R: all dark") << "R" << 0xFFFFFF;
    QTest::newRow("3R: blue with line 14") << "3R" << 0xFFBEFF;
}

void TestStationOutputs::runningPattern()
{
    QFETCH(QString, generation);
    QFETCH(int, shortPhaseWord);
    const int blueOnly = 0xFFFEFF;
    openWindow(iowkit::ProductIoWarrior40, generation);
    QSignalSpy ports(m_window.get(), &MainWindow::signalSetIOWarriorPorts);
    auto lastWord = [&ports] { return ports.isEmpty() ? -1 : ports.last().at(0).toInt(); };
    // When each word was set: a loaded machine may let the test look at the pattern late.
    QVector<QPair<qint64, int>> words;
    QElapsedTimer clock;
    clock.start();
    connect(m_window.get(), &MainWindow::signalSetIOWarriorPorts, this, [&](int word) {
        if (words.isEmpty() || words.last().second != word)
            words.append({clock.elapsed(), word});
    });

    m_window->startMonRunningLedBlinken();
    QCOMPARE(lastWord(), shortPhaseWord);
    // The start sets its pins one after the other.
    const int started = words.size();
    QVERIFY(started > 0);
    // 500 ms later the blue LED alone shines, for 2000 ms, then the short phase again.
    const auto blueAt = [&] {
        for (int i = started; i < words.size(); ++i)
            if (words.at(i).second == blueOnly)
                return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(blueAt() >= 0 && words.size() > blueAt() + 1, 30000);
    const int blue = blueAt();
    QCOMPARE(words.at(blue + 1).second, shortPhaseWord);
    const qint64 shortHeld = words.at(blue).first - words.at(started - 1).first;
    const qint64 blueHeld = words.at(blue + 1).first - words.at(blue).first;
    // Timers fire late on a loaded machine; a coarse timer may fire up to 5 % early, and the
    // test's clock counts whole milliseconds. The two phases of one run compare.
    QVERIFY2(shortHeld >= 450 && blueHeld >= 1880 && shortHeld * 2 < blueHeld,
             qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(shortHeld).arg(blueHeld)));

    m_window->stopMonRunningLedBlinken();
    QCOMPARE(lastWord(), blueOnly);
    QTest::qWait(2700);
    QCOMPARE(lastWord(), blueOnly);
}

void TestStationOutputs::editionSwitchRunsOnce()
{
    openWindow(iowkit::ProductIoWarrior40);
    QSignalSpy readings(m_window.get(), &MainWindow::signalGetIOWADCData);
    QSignalSpy wifi(m_window.get(), &MainWindow::signalStartWifiButtonCheck);
    QSignalSpy ports(m_window.get(), &MainWindow::signalSetIOWarriorPorts);
    // A second open report: no second edition switch, but the button poll and the report.
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "slotIOWarriorOpened", Q_ARG(int, 1), Q_ARG(int, 40)));
    QCOMPARE(readings.count(), 0);
    QCOMPARE(wifi.count(), 1);
    QCOMPARE(ports.count(), 0); // the worker wrote its own start word
    // The edition code is overwritten: as Q the button poll is not started.
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "slotIOWarriorOpened", Q_ARG(int, 2), Q_ARG(int, 40)));
    QCOMPARE(wifi.count(), 1);
    QCOMPARE(readings.count(), 0);
    QCOMPARE(m_quitRequests, 0);
}

void TestStationOutputs::fatalErrorBoxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::newRow("temperature converter") << 10 << "Temperature ADC not found"
                                           << "Error Code: 0xA001";
    QTest::newRow("precipitation converter") << 11 << "Precipitation ADC not found"
                                             << "Error Code: 0xD003";
    QTest::newRow("anything else") << 12 << "Vigil hardware removed"
                                   << "Error Code: 0xD001";
}

void TestStationOutputs::fatalErrorBoxes()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, code);
    openWindow(iowkit::ProductIoWarrior24);
    QString seenTitle, seenText, seenCode;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->objectName() == QLatin1String("fatalHardwareErrorBox") && box->isVisible()) {
                seenTitle = box->windowTitle();
                seenText = box->text();
                seenCode = box->informativeText();
                box->accept();
            }
        }
    });
    poll.start(20);
    QVERIFY(
        QMetaObject::invokeMethod(m_window.get(), "slotIOWarriorOpened", Q_ARG(int, type), Q_ARG(int, 24)));
    poll.stop();
    QCOMPARE(seenTitle, QStringLiteral("Error"));
    QCOMPARE(seenText, text);
    QCOMPARE(seenCode, code);
    QCOMPARE(m_quitRequests, 1);
}

void TestStationOutputs::channelLedsWaitForStartupHold()
{
    openWindow(iowkit::ProductIoWarrior40);
    QSignalSpy ports(m_window.get(), &MainWindow::signalSetIOWarriorPorts);
    m_window->setUSGLeds(); // the UltraSoundGates still initialise after start-up
    QCOMPARE(ports.count(), 0);
}

void TestStationOutputs::shutDownWhileStillLookingForTheDevice()
{
    StationState s(StationRoot::path());
    s.setValue(QStringLiteral("iowarrior/connected"), false);
    m_window = std::make_unique<MainWindow>();
    QSignalSpy log(m_window.get(), &MainWindow::signalWriteLog);
    QTest::qWait(300); // the worker is in its ten open attempts now
    QElapsedTimer clock;
    clock.start();
    m_window.reset();
    // The open attempts left would take about 9.7 s.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!log.contains(QList<QVariant>{QStringLiteral("IO-Device connected")}));
}

// An output the station file cannot take (held empty by an edit in place that does not land)
// is told where the station's other failures are: the status bar and the remote log. Every
// write refuses while the edit lasts (whichever comes first is told): the spell is told there
// once.
void TestStationOutputs::refusedStationWriteIsTold()
{
    openWindow(iowkit::ProductIoWarrior40);
    QFile remoteLog(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    const qint64 before = remoteLog.size();
    const QRegularExpression refusal(
        QStringLiteral("^Cannot write .+ to .*/station\\.ini: it is empty"));
    const auto toldInRemoteLog = [&] {
        QStringList lines;
        if (!remoteLog.open(QIODevice::ReadOnly))
            return lines;
        remoteLog.seek(before);
        for (const QString &line : QString::fromUtf8(remoteLog.readAll()).split(QLatin1Char('\n')))
            lines << line.section(QLatin1Char('\t'), 1);
        remoteLog.close();
        return lines.filter(refusal);
    };
    // Beside the text shown before, if any.
    const QRegularExpression besideShown(refusal.pattern().mid(1));
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    const auto shownRefusals = [&] {
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(shown))
            texts << args.at(0).toString();
        return texts.filter(besideShown).size();
    };
    QSignalSpy log(m_window.get(), &MainWindow::signalWriteLog);
    const auto logged = [&] {
        QStringList lines;
        for (const QList<QVariant> &args : qAsConst(log))
            lines << args.at(0).toString();
        return lines.filter(refusal);
    };

    QFile station(StationState(StationRoot::path()).filePath());
    QVERIFY(station.open(QIODevice::ReadWrite));
    const QByteArray content = station.readAll();
    QVERIFY(station.resize(0));
    const auto land = qScopeGuard([&] {
        station.seek(0);
        station.write(content);
        station.flush();
    });
    m_window->setUsbPowerOff();
    QTRY_COMPARE_WITH_TIMEOUT(toldInRemoteLog().size(), 1, 20000);
    QCOMPARE(shownRefusals(), 1);
    // A second refusal of the same cause reaches the program log only.
    const int refused = logged().size();
    m_window->setUsbPowerOn();
    QTRY_VERIFY_WITH_TIMEOUT(logged().size() > refused, 20000);
    QCOMPARE(toldInRemoteLog().size(), 1);
    QCOMPARE(shownRefusals(), 1);
}

QTEST_MAIN(TestStationOutputs)
#include "test_station_outputs.moc"
