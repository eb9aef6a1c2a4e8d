// The IO-Warrior worker, its arithmetic and the simulated IO-Warrior it talks to.
#include "devices/ioadcmath.h"
#include "devices/ioadcthread.h"
#include "platform/iowkit/simulatediowarrior.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QQueue>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// Checks the IO-Warrior code in three layers: the arithmetic in IoAdcMath, the simulated device
// byte for byte, and the IOADCThread worker in a thread of its own. The station state is the
// shared control panel: tests write iowarrior keys to plug, unplug or fail the device and to set
// its raw words, and read the port word and outputs back to see what reached it. Worker tests
// attach their spies first, post slotOpenIOWarrior(), wait for signalIOWarriorOpened and then post
// further work. Results come back as signals, so they are waited for with a time limit.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a report of exactly size bytes in which those not listed are zero, so a full 64-byte
// report can be written as its first few values. The list must not be longer than size.
QByteArray bytes(std::initializer_list<int> values, int size)
{
    QByteArray r(size, '\0');
    int i = 0;
    for (int v : values)
        r[i++] = static_cast<char>(v);
    return r;
}

// The spies record in the worker's thread, so a signal can come before a wait would start.
bool waitCount(QSignalSpy &spy, int count, int timeoutMs = 5000)
{
    // qWait() keeps the test's own event loop turning between looks. More signals than asked for
    // also count as success, so tests that need an exact number compare it afterwards.
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return spy.count() >= count;
}

// Shrinks the worker's pauses to milliseconds so that retries finish within a test. The button
// lock stays far above the poll period, 400 ms against 10 ms, so that it can be told apart from
// the poll. The presence check period is left as it was.
IOADCThread::Timing fastTiming()
{
    IOADCThread::Timing t;
    t.openRetryMs = 5;
    t.foreignProductPauseMs = 5;
    t.failurePauseMs = 5;
    t.reopenRetryMs = 100;
    t.portWritePauseMs = 0;
    t.wifiPollMs = 10;
    t.wifiLockMs = 400;
    return t;
}

// The worker in a thread of its own, driven like the main window drives it.
class WorkerRig
{
public:
    // Without a backend of its own the rig uses the simulated device, which shares the station
    // root with the tests' StationState and so follows the keys they write.
    explicit WorkerRig(const QString &generation, std::unique_ptr<iowkit::Backend> backend = nullptr)
    {
        if (!backend)
            backend = std::make_unique<SimulatedIoWarrior>(StationRoot::path());
        worker = new IOADCThread(generation, std::move(backend));
        // The timing is set and the worker moved before the thread starts, so the worker cannot be
        // running while they change.
        worker->setTiming(fastTiming());
        worker->moveToThread(&thread);
        thread.start();
    }
    ~WorkerRig()
    {
        // The close is a direct call from the test's thread. The thread is then ended and waited
        // for before the worker is deleted, because an object must not be destroyed while its
        // thread may still run its slots. portWordsAndClose() has already closed the worker by
        // this point, so closing twice has to work.
        worker->slotCloseIOWarrior();
        thread.quit();
        thread.wait();
        delete worker;
    }
    // Returns at once; the call runs later in the worker's thread, in the order posted. Results
    // must therefore be awaited through a spy.
    template <typename F> void post(F f) { QMetaObject::invokeMethod(worker, f, Qt::QueuedConnection); }

    QThread thread;
    IOADCThread *worker = nullptr;
};

// Answers every I2C exchange from a script, for exchanges that no real converter produces.
class ScriptedIoWarrior : public iowkit::Backend
{
public:
    QQueue<QByteArray> answers; // empty entry: the read times out
    int opens = 0;

    IOWKIT_HANDLE openDevice() override
    {
        ++opens;
        // The handle just has to be non-null for the device to count as opened; the other methods
        // ignore it.
        return this;
    }
    void closeDevice(IOWKIT_HANDLE) override {}
    // Each write is taken in full whatever it holds. Whether it succeeded on the I2C bus is
    // decided by the next scripted answer.
    quint32 write(IOWKIT_HANDLE, quint32, const char *, quint32 length) override { return length; }
    quint32 read(IOWKIT_HANDLE, quint32 pipe, char *buffer, quint32 length) override
    {
        // Zero bytes stand for a time-out. Reads from another pipe get that too and leave the
        // script untouched, so the entries stay in step with the I2C exchanges.
        if (pipe != 1 || answers.isEmpty())
            return 0;
        const QByteArray a = answers.dequeue();
        if (a.isEmpty())
            return 0;
        // Script entries are 8 bytes long, so a read must not ask for more.
        memcpy(buffer, a.constData(), length);
        return length;
    }
    quint32 productId(IOWKIT_HANDLE) override { return iowkit::ProductIoWarrior24; }
    bool setTimeout(IOWKIT_HANDLE, quint32) override { return true; }

    void writeOk() { answers << bytes({0x02, 0x02}, 8); }
    // The second byte tells the result: 0x80 is what the simulated device also answers when a
    // converter does not acknowledge.
    void writeNack() { answers << bytes({0x02, 0x80}, 8); }
    // The high byte goes first: 948 is 0x03B4 and becomes 03 03 03 B4.
    void readOk(quint16 raw) { answers << bytes({0x03, 0x03, raw >> 8, raw & 0xFF}, 8); }
    void noAnswer() { answers << QByteArray(); }
};

} // namespace

class TestIoWarrior : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // arithmetic
    void temperature_data();
    void temperature();
    void precipitation_data();
    void precipitation();
    void converterScaleAndSignExtension();
    void iow28VoltsAndHalfDegreeMean();
    void pinMap_data();
    void pinMap();

    // simulated device, byte for byte
    void simulatedI2cExchange();
    void simulatedPortWriteAndUnplug();
    void simulatedOutputsLandWithTheirWord();
    void simulatedIow28Reports();

    // worker
    void openDetectsEdition_data();
    void openDetectsEdition();
    void openWithoutUsableDevice_data();
    void openWithoutUsableDevice();
    void readingsOfConverterModels_data();
    void readingsOfConverterModels();
    void iow28TemperatureIsRoundedMean();
    void failingDeviceIsReopenedAndGivesNaN();
    void halfFailedExchangeDoesNotPass();
    void unpluggedDeviceReconnectsOnce();
    void unplugNoticedWithoutReadings();
    void portWordsAndClose();
    void wifiButton();
    void wifiButtonOnlyOnModel28();

private:
    StationState state() { return StationState(StationRoot::path()); }
    void setDevice(int productId, const QString &edition);
};

void TestIoWarrior::init()
{
    QVERIFY(StationState(StationRoot::path()).remove());
    // Tests that do not choose a device run with a model 24 in an R+ station.
    setDevice(iowkit::ProductIoWarrior24, QStringLiteral("R+"));
}

void TestIoWarrior::setDevice(int productId, const QString &edition)
{
    StationState s = state();
    // The device is plugged in here as well, so a test that wants it absent has to clear this key
    // after the call.
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    s.setValue(QStringLiteral("iowarrior/productId"), productId);
    s.setValue(QStringLiteral("iowarrior/edition"), edition);
}

// ---- arithmetic ----

void TestIoWarrior::temperature_data()
{
    QTest::addColumn<QString>("generation");
    QTest::addColumn<double>("volts");
    QTest::addColumn<double>("expected");
    // Worked by hand from the LMT86 inverse and the two correction polynomials.
    QTest::newRow("30 C point, 3R") << "3R" << 2.2308 << 28.770237;
    QTest::newRow("30 C point, R") << "R" << 2.2308 << 27.724307;
    QTest::newRow("about 20 C, 3R") << "3R" << 2.366 << 18.332989;
    QTest::newRow("about 20 C, R") << "R" << 2.366 << 17.114121;
    // The sensor's voltage falls as it gets warmer, so 2.366 V is colder than 2.2308 V. 2R gives
    // the same value as 3R, while R has its own correction.
    QTest::newRow("2R uses the quartic") << "2R" << 2.366 << 18.332989;
    // Voltages from 1.25 V to 3.277 V are accepted with both ends included; the rows a tenth of a
    // millivolt outside give NaN.
    QTest::newRow("low bound valid") << "3R" << 1.25 << -19.851097;
    QTest::newRow("high bound valid") << "R" << 3.277 << -45.602539;
    QTest::newRow("below range") << "3R" << 1.2499 << NaN;
    QTest::newRow("above range") << "3R" << 3.2771 << NaN;
    QTest::newRow("no value") << "3R" << NaN << NaN;
}

void TestIoWarrior::temperature()
{
    QFETCH(QString, generation);
    QFETCH(double, volts);
    QFETCH(double, expected);
    const double t = IoAdcMath::temperatureFromVolts(volts, generation);
    // NaN is not equal to itself, so it needs a check of its own and cannot go through the
    // difference.
    if (std::isnan(expected))
        QVERIFY(std::isnan(t));
    else
        QVERIFY2(std::fabs(t - expected) < 1e-5, qPrintable(QString::number(t, 'f', 6)));
}

void TestIoWarrior::precipitation_data()
{
    QTest::addColumn<double>("volts");
    QTest::addColumn<double>("shunt");
    QTest::addColumn<double>("expected");
    // The current is volts over shunt, here 0.8 V / 200 ohm = 4 mA. The scale is linear between
    // the points 4, 8, 12, 16 and 20 mA with the values 0, 0.01, 0.1, 1 and 10. So 18 mA lies
    // halfway between 1 and 10, which is 5.5, and 14 mA gives 0.55.
    QTest::newRow("4 mA is dry") << 0.8 << 200.0 << 0.0;
    QTest::newRow("20 mA is 10") << 4.0 << 200.0 << 10.0;
    QTest::newRow("above 20 mA") << 5.0 << 200.0 << 10.0;
    QTest::newRow("18 mA") << 3.6 << 200.0 << 5.5;
    QTest::newRow("16 mA") << 3.2 << 200.0 << 1.0;
    QTest::newRow("14 mA") << 2.8 << 200.0 << 0.55;
    QTest::newRow("10 mA") << 2.0 << 200.0 << 0.055;
    QTest::newRow("6 mA") << 1.2 << 200.0 << 0.005;
    // From 3 mA to 4 mA the line still counts as dry. Less than 3 mA, such as 0.59 V / 200 ohm =
    // 2.95 mA, gives no value at all, so a dead line is not taken for dry weather.
    QTest::newRow("3 mA") << 0.6 << 200.0 << 0.0;
    QTest::newRow("below 3 mA") << 0.59 << 200.0 << NaN;
    QTest::newRow("negative") << -0.1 << 200.0 << NaN;
    // The same current must give the same rain on other shunts: 3.96 V / 198 ohm and 3.0 V / 150
    // ohm are both 20 mA.
    QTest::newRow("R shunt 20 mA") << 3.96 << 198.0 << 10.0;
    QTest::newRow("model 28 at 3 V") << 3.0 << 150.0 << 10.0;
    QTest::newRow("model 28 at 0.45 V") << 0.45 << 150.0 << 0.0;
    QTest::newRow("model 28 at 0.6 V") << 0.6 << 150.0 << 0.0;
    QTest::newRow("model 28 below 0.45 V") << 0.449 << 150.0 << NaN;
    QTest::newRow("no value") << NaN << 150.0 << NaN;
}

void TestIoWarrior::precipitation()
{
    QFETCH(double, volts);
    QFETCH(double, shunt);
    QFETCH(double, expected);
    const double p = IoAdcMath::precipitationFromVolts(volts, shunt);
    if (std::isnan(expected))
        QVERIFY(std::isnan(p));
    else
        QVERIFY2(std::fabs(p - expected) < 1e-9, qPrintable(QString::number(p, 'g', 17)));
}

void TestIoWarrior::converterScaleAndSignExtension()
{
    // Full scale differs by generation: 2048 steps are 5.11 V, but for R 2047 steps are 4.97 V. An
    // unknown generation gets the 5.11 V scale.
    QCOMPARE(IoAdcMath::i2cRawToVolts(2048, QStringLiteral("3R")), 5.11);
    QCOMPARE(IoAdcMath::i2cRawToVolts(2048, QStringLiteral("anything")), 5.11);
    QCOMPARE(IoAdcMath::i2cRawToVolts(2047, QStringLiteral("R")), 4.97);

    QCOMPARE(IoAdcMath::signExtend12(0x07FF), 2047);
    // Bit 11 is the sign, so 0x0800 is 2048 - 4096 = -2048. What stands above the twelve bits is
    // ignored: 0xF800 gives the same value.
    QCOMPARE(IoAdcMath::signExtend12(0x0800), -2048);
    QCOMPARE(IoAdcMath::signExtend12(0x0FFF), -1);
    QCOMPARE(IoAdcMath::signExtend12(0xF800), -2048);
    QCOMPARE(IoAdcMath::signExtend12(0x0000), 0);

    // A port report starts with a zero byte and then carries the ports with the lowest first, so
    // 0xFEFF goes out as FF FE. Models 40 and 28 take four ports, and the fourth, which the word
    // does not hold, is sent as 0xFF.
    QCOMPARE(IoAdcMath::portReport(24, 0xFEFF), bytes({0x00, 0xFF, 0xFE}, 3));
    QCOMPARE(IoAdcMath::portReport(40, 0xFFFEFF), bytes({0x00, 0xFF, 0xFE, 0xFF, 0xFF}, 5));
    QCOMPARE(IoAdcMath::portReport(28, 0xF0FFFE), bytes({0x00, 0xFE, 0xFF, 0xF0, 0xFF}, 5));
    // An unknown model gets an empty report, so there are no bytes that could be written to it.
    QVERIFY(IoAdcMath::portReport(0, 0xFFFF).isEmpty());
}

void TestIoWarrior::iow28VoltsAndHalfDegreeMean()
{
    QCOMPARE(IoAdcMath::adcRawToVolts(4095, 4095, 4095), 3.3);
    // The first word is scaled by the second to 3.3 V: 3.3 * 2000 / 4000 = 1.65 V.
    QCOMPARE(IoAdcMath::adcRawToVolts(2000, 4000, 4095), 1.65);
    // A zero reference is passed on by the division: 0 / 0 is NaN, and 4095 / 0 is infinite. The
    // worker meets the infinite case in iow28TemperatureIsRoundedMean().
    QVERIFY(std::isnan(IoAdcMath::adcRawToVolts(0, 0, 0)));
    QVERIFY(std::isinf(IoAdcMath::adcRawToVolts(4095, 0, 100)));

    boost::circular_buffer<float> ring(10);
    // Without readings the mean is NaN and not 0, which would look like a real temperature.
    QVERIFY(std::isnan(IoAdcMath::mean(ring)));
    ring.push_back(20.2f);
    QCOMPARE(IoAdcMath::roundToHalf(IoAdcMath::mean(ring)), 20.0);
    ring.push_back(20.3f); // mean 20.25 rounds away from zero
    QCOMPARE(IoAdcMath::roundToHalf(IoAdcMath::mean(ring)), 20.5);
    QCOMPARE(IoAdcMath::roundToHalf(-0.25f), -0.5);
    for (int i = 0; i < 10; ++i)
        ring.push_back(10.0f); // the two first values drop out
    QCOMPARE(IoAdcMath::mean(ring), 10.0f);
}

void TestIoWarrior::pinMap_data()
{
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QList<int>>("pins");
    QTest::addColumn<QList<bool>>("levels");
    const QByteArray allHigh = bytes({0xFF, 0xFF, 0xFF, 0xFF}, 4);
    // Pins 0 to 18 exist. Any other number, here 19 and -1, reads as low and does not reach
    // outside the port bytes.
    QTest::newRow("all high, outside pins false")
        << allHigh << QList<int>{0, 7, 18, 19, -1} << QList<bool>{true, true, true, false, false};
    QTest::newRow("port 0 line 7 is pin 7")
        << bytes({0x7F, 0xFF, 0xFF, 0xFF}, 4) << QList<int>{6, 7, 8} << QList<bool>{true, false, true};
    QTest::newRow("port 1 line 2 is pin 10")
        << bytes({0xFF, 0xFB, 0xFF, 0xFF}, 4) << QList<int>{9, 10, 11} << QList<bool>{true, false, true};
    QTest::newRow("pin 11 needs port 1 line 3 and port 3 line 0 low")
        << bytes({0xFF, 0xF7, 0xFF, 0xFF}, 4) << QList<int>{11} << QList<bool>{true};
    QTest::newRow("pin 11 low") << bytes({0xFF, 0xF7, 0xFF, 0xFE}, 4) << QList<int>{10, 11}
                                << QList<bool>{true, false};
    QTest::newRow("pin 16 is port 3 line 5")
        << bytes({0xFF, 0xFF, 0xFF, 0xDF}, 4) << QList<int>{15, 16, 17} << QList<bool>{true, false, true};
    // Pins 17 and 18 also have two sources each, and one high line is enough. With the rest low,
    // the 0x01 in port 2 alone raises pin 17.
    QTest::newRow("pin 17 is port 3 line 6 or port 2 line 0")
        << bytes({0x00, 0x00, 0x01, 0x00}, 4) << QList<int>{0, 17, 18} << QList<bool>{false, true, false};
    QTest::newRow("pin 18 is port 3 line 7 or port 2 line 1")
        << bytes({0x00, 0x00, 0x00, 0x80}, 4) << QList<int>{17, 18} << QList<bool>{false, true};
}

void TestIoWarrior::pinMap()
{
    QFETCH(QByteArray, ports);
    QFETCH(QList<int>, pins);
    QFETCH(QList<bool>, levels);
    QCOMPARE(IoAdcMath::pinLevels(ports, pins), levels);
}

// ---- simulated device ----

void TestIoWarrior::simulatedI2cExchange()
{
    StationState s = state();
    s.setValue(QStringLiteral("iowarrior/temperatureRaw"), 0x0123);
    s.setValue(QStringLiteral("iowarrior/precipitationAdc"), false);
    SimulatedIoWarrior sim(StationRoot::path());
    IOWKIT_HANDLE h = sim.openDevice();
    QVERIFY(h);
    QCOMPARE(sim.productId(h), iowkit::ProductIoWarrior24);
    char answer[8];

    // Without I2C mode nothing answers.
    QCOMPARE(sim.write(h, 1, bytes({0x02, 0xC2, 0x90, 0x00}, 8).constData(), 8), 8u);
    QCOMPARE(sim.read(h, 1, answer, 8), 0u);

    // This report switches the I2C mode on; the same write and read as before are answered from
    // here on.
    QCOMPARE(sim.write(h, 1, bytes({0x01, 0x01}, 8).constData(), 8), 8u);
    QCOMPARE(sim.write(h, 1, bytes({0x02, 0xC2, 0x90, 0x00}, 8).constData(), 8), 8u);
    QCOMPARE(sim.read(h, 1, answer, 8), 8u);
    QCOMPARE(QByteArray(answer, 8), bytes({0x02, 0x02}, 8));
    // 0x91 is the read address belonging to 0x90, the temperature converter. Its word comes back
    // with the high byte first, 0x0123 as 01 23.
    sim.write(h, 1, bytes({0x03, 0x03, 0x91}, 8).constData(), 8);
    QCOMPARE(sim.read(h, 1, answer, 8), 8u);
    QCOMPARE(QByteArray(answer, 8), bytes({0x03, 0x03, 0x01, 0x23}, 8));

    // The absent precipitation converter does not acknowledge.
    sim.write(h, 1, bytes({0x02, 0xC2, 0x92, 0x00}, 8).constData(), 8);
    QCOMPARE(sim.read(h, 1, answer, 8), 8u);
    QCOMPARE(answer[1], char(0x80));

    // Reports of the wrong length are refused, as by the device.
    QCOMPARE(sim.write(h, 1, bytes({0x01, 0x01}, 64).constData(), 64), 0u);

    // A failing device takes reports but answers none.
    s.setValue(QStringLiteral("iowarrior/fail"), true);
    sim.write(h, 1, bytes({0x02, 0xC2, 0x90, 0x00}, 8).constData(), 8);
    QCOMPARE(sim.read(h, 1, answer, 8), 0u);
}

void TestIoWarrior::simulatedPortWriteAndUnplug()
{
    StationState s = state();
    SimulatedIoWarrior sim(StationRoot::path());
    IOWKIT_HANDLE h = sim.openDevice();
    QCOMPARE(sim.write(h, 0, bytes({0x00, 0xFF, 0xFA}, 3).constData(), 3), 3u);
    QCOMPARE(s.value(QStringLiteral("iowarrior/portWord")).toString(), QStringLiteral("FAFF"));
    QCOMPARE(s.value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("off")); // bit 10
    QCOMPARE(s.value(QStringLiteral("outputs/blueLed")).toString(), QStringLiteral("lit"));  // bit 8
    QCOMPARE(s.value(QStringLiteral("outputs/modemPower")).toString(), QStringLiteral("on"));
    QCOMPARE(s.value(QStringLiteral("outputs/usgLed1")).toString(), QStringLiteral("none"));
    QCOMPARE(sim.write(h, 0, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 5).constData(), 5),
             0u); // model 24: 3 bytes

    s.setValue(QStringLiteral("iowarrior/connected"), false);
    // Nothing is transferred while the device is unplugged, and opening it gives a null handle.
    QCOMPARE(sim.write(h, 0, bytes({0x00, 0xFF, 0xFF}, 3).constData(), 3), 0u);
    QVERIFY(!sim.openDevice());
    s.setValue(QStringLiteral("iowarrior/connected"), true);
    QCOMPARE(sim.productId(h), 0u); // the old handle died with the unplug
    h = sim.openDevice();
    QVERIFY(h);
    // A replugged device starts with its lines high. The word 0xFAFF from before the unplug is
    // gone and the USB power is on again.
    QCOMPARE(s.value(QStringLiteral("iowarrior/portWord")).toString(), QStringLiteral("FFFF"));
    QCOMPARE(s.value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("on"));
}

namespace {

// "group/key" to value, from one read of an INI file's bytes.
QHash<QString, QString> iniSnapshot(const QString &path)
{
    // Does no unescaping, which is enough for the plain words and numbers compared here. A file
    // that cannot be opened gives an empty map, and the reader passes over it because it holds no
    // port word.
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    QString group;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // The equals sign must come after at least one character, which skips blank lines and
        // lines without a key.
        if (equals > 0)
            keys.insert(group + QLatin1Char('/') + line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

} // namespace

// A reader of the file sees each port word with its own outputs and power cuts, never part of
// one word and part of the next.
void TestIoWarrior::simulatedOutputsLandWithTheirWord()
{
    // Model 40 reports four ports, which leaves ports 0 and 3 free to carry the word's number.
    setDevice(iowkit::ProductIoWarrior40, QStringLiteral("R+"));
    SimulatedIoWarrior sim(StationRoot::path());
    IOWKIT_HANDLE h = sim.openDevice();
    QVERIFY(h);
    const QString path = state().filePath();
    // Word n alternates blue lit and modem on (even) with red lit and modem off (odd); n itself
    // goes in ports 0 and 3, which drive no output, so that a reader knows the cuts so far.
    const int words = 300;
    std::atomic<bool> stop{false};
    std::atomic<uint> lastSeen{0};
    // Just the reader thread touches this list until it is joined, so it needs no lock. The two
    // atomics are what both threads share while it runs.
    QStringList mixed;
    std::thread reader([&] {
        while (!stop) {
            // The bytes on the disk, read at once: QSettings objects of one process share what
            // they read, so one of them is no snapshot while another reads the file anew.
            const QHash<QString, QString> file = iniSnapshot(path);
            bool ok = false;
            const uint word = file.value(QStringLiteral("iowarrior/portWord")).toUInt(&ok, 16);
            // Port 0 holds the low byte of n and port 3, the top byte of the word, the high one.
            // For n = 300 = 0x012C the word is 0x01FFFE2C, and 0x2C | 0x0100 gives 300 again.
            const uint n = (word & 0xFF) | ((word >> 16) & 0xFF00);
            // The word of a freshly opened device has its lines high and decodes to 65535, beyond
            // the 300 words written, so it is passed over.
            if (!ok || n == 0 || n > uint(words))
                continue;
            const bool odd = n & 1;
            const QString found =
                QStringLiteral("%1 %2 %3 %4")
                    .arg(file.value(QStringLiteral("outputs/blueLed")),
                         file.value(QStringLiteral("outputs/redLed")),
                         file.value(QStringLiteral("outputs/modemPower")),
                         file.value(QStringLiteral("outputs/modemPowerCycles"), QStringLiteral("0")));
            // Each odd word cuts the modem power and the following even one restores it. The count
            // is therefore 1 at words 1 and 2, and 2 at words 3 and 4.
            const QString expected = odd ? QStringLiteral("dark lit off %1").arg((n + 1) / 2)
                                         : QStringLiteral("lit dark on %1").arg(n / 2);
            if (found != expected && mixed.size() < 5)
                mixed << QStringLiteral("word %1: %2, not %3").arg(n).arg(found, expected);
            lastSeen = n;
        }
    });
    // A failing check below leaves the function at once, and destroying a std::thread that was not
    // joined ends the program. The guard joins the reader on such an exit.
    auto joinReader = qScopeGuard([&] {
        stop = true;
        reader.join();
    });
    for (int n = 1; n <= words; ++n) {
        const int port1 = n % 2 ? 0xDD : 0xFE; // lines 9 and 13 low, or line 8 low
        QCOMPARE(sim.write(h, 0, bytes({0x00, n & 0xFF, port1, 0xFF, n >> 8}, 5).constData(), 5), 5u);
        // The reader keeps up, however slow the machine.
        if (n % 20 == 0)
            QTRY_VERIFY_WITH_TIMEOUT(lastSeen >= uint(n), 10000);
    }
    // The guard is dismissed because a thread can be joined just once. Joining before the list is
    // read also means that the reader no longer writes to it.
    joinReader.dismiss();
    stop = true;
    reader.join();
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join(QStringLiteral("; "))));
    QCOMPARE(state().value(QStringLiteral("outputs/modemPowerCycles")).toInt(), words / 2);
}

void TestIoWarrior::simulatedIow28Reports()
{
    setDevice(iowkit::ProductIoWarrior28, QStringLiteral("R"));
    StationState s = state();
    s.setValue(QStringLiteral("iowarrior/wifiButton"), true);
    s.setValue(QStringLiteral("iowarrior/temperatureRaw"), 0x0B78);
    s.setValue(QStringLiteral("iowarrior/precipitationRaw"), 0x02E9);
    SimulatedIoWarrior sim(StationRoot::path());
    IOWKIT_HANDLE h = sim.openDevice();
    char answer[64];

    QCOMPARE(sim.write(h, 0, bytes({0x00, 0xFE, 0xFF, 0xF0, 0xFF}, 5).constData(), 5), 5u);
    QCOMPARE(s.value(QStringLiteral("outputs/blueLed")).toString(), QStringLiteral("lit"));  // bit 0
    QCOMPARE(s.value(QStringLiteral("outputs/usgLed1")).toString(), QStringLiteral("dark")); // bit 12

    // Read-all: latched levels with the button (port 0 line 7) and edition R pins pulled low.
    QCOMPARE(sim.write(h, 1, bytes({0xFF}, 64).constData(), 64), 64u);
    QCOMPARE(sim.read(h, 1, answer, 64), 64u);
    QCOMPARE(QByteArray(answer, 64), bytes({0xFF, 0x7E, 0xF7, 0xF0, 0xFE}, 64));

    // Analog requests go unanswered until the inputs are set up.
    QCOMPARE(sim.write(h, 3, bytes({0x1E, 0x00}, 64).constData(), 64), 64u);
    QCOMPARE(sim.read(h, 3, answer, 64), 0u);
    // This report switches the analog inputs on; after it the same request as above gets its
    // answer.
    sim.write(h, 3, bytes({0x1C, 0x01, 0x02, 0x00}, 64).constData(), 64);
    QCOMPARE(s.value(QStringLiteral("iowarrior/analogInputs")).toString(), QStringLiteral("on"));
    sim.write(h, 3, bytes({0x1E, 0x00}, 64).constData(), 64);
    QCOMPARE(sim.read(h, 3, answer, 64), 64u);
    QCOMPARE(QByteArray(answer, 12),
             bytes({0x1E, 0x00, 0xFF, 0x0F, 0x00, 0x08, 0x00, 0x08, 0xFF, 0x0F, 0x00, 0x08}, 12));
    sim.write(h, 3, bytes({0x1E, 0x01}, 64).constData(), 64);
    QCOMPARE(sim.read(h, 3, answer, 64), 64u);
    // Analog words come with the low byte first, unlike the I2C ones: 78 0B is 0x0B78, the
    // temperature word set above.
    QCOMPARE(QByteArray(answer, 6), bytes({0x1E, 0x01, 0x78, 0x0B, 0xE9, 0x02}, 6));
    // Model 28 takes 64 bytes on this pipe, so the 8-byte report that model 24 uses is refused.
    QCOMPARE(sim.write(h, 3, bytes({0x1E, 0x01}, 8).constData(), 8), 0u);
}

// ---- worker ----

void TestIoWarrior::openDetectsEdition_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("extraKey");
    QTest::addColumn<QVariant>("extraValue");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("ioType");
    QTest::addColumn<QString>("startWord");
    // The expected type is 0 for R, 1 for R+, 2 for Q and 11 for a station without the
    // precipitation converter. Each start word has one low line, the one that lights the blue LED
    // on that model.
    QTest::newRow("24 R+") << 0x1501 << "R+"
                           << "" << QVariant() << 1 << 24 << "FEFF";
    QTest::newRow("24 R: no temperature sensor") << 0x1501 << "R"
                                                 << "" << QVariant() << 0 << 24 << "FEFF";
    QTest::newRow("40 R+") << 0x1500 << "R+"
                           << "" << QVariant() << 1 << 40 << "FFFFFEFF";
    // On the 5.11 V scale 4007 steps are 4007 * 5.11 / 2048 = 9.998 V, just under 10 V. The 0x3000
    // in the next row is 30.66 V, well above it.
    QTest::newRow("40, 10 V is still R+")
        << 0x1500 << "R+"
        << "iowarrior/temperatureRaw" << QVariant(4007) << 1 << 40 << "FFFFFEFF";
    QTest::newRow("40, over 10 V five times gives R")
        << 0x1500 << "R+"
        << "iowarrior/temperatureRaw" << QVariant(0x3000) << 0 << 40 << "FFFFFEFF";
    QTest::newRow("24 without precipitation converter")
        << 0x1501 << "R+"
        << "iowarrior/precipitationAdc" << QVariant(false) << 11 << 24 << "FEFF";
    QTest::newRow("28 R") << 0x1504 << "R"
                          << "" << QVariant() << 0 << 28 << "FFF0FFFE";
    QTest::newRow("28 R+") << 0x1504 << "R+"
                           << "" << QVariant() << 1 << 28 << "FFF0FFFE";
    QTest::newRow("28 Q") << 0x1504 << "Q"
                          << "" << QVariant() << 2 << 28 << "FFF0FFFE";
}

void TestIoWarrior::openDetectsEdition()
{
    QFETCH(int, productId);
    QFETCH(QString, edition);
    QFETCH(QString, extraKey);
    QFETCH(QVariant, extraValue);
    QFETCH(int, type);
    QFETCH(int, ioType);
    QFETCH(QString, startWord);
    // Detection reads the device while opening it, so the state must be complete before the open
    // is posted.
    setDevice(productId, edition);
    if (!extraKey.isEmpty())
        state().setValue(extraKey, extraValue);

    // The generation is 3R in each row, so the differing types come from what the device answers
    // and not from this argument.
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));
    QCOMPARE(opened.at(0).at(0).toInt(), type);
    QCOMPARE(opened.at(0).at(1).toInt(), ioType);
    QCOMPARE(state().value(QStringLiteral("iowarrior/portWord")).toString(), startWord);
    if (type == 11) // every failed attempt reopened the device
        QCOMPARE(errors.count(QList<QVariant>{QStringLiteral("Reopen IO Warrior")}), 4);
    // Opening must also switch the analog inputs on, since model 28 leaves analog requests
    // unanswered until then.
    if (ioType == 28)
        QCOMPARE(state().value(QStringLiteral("iowarrior/analogInputs")).toString(), QStringLiteral("on"));
}

void TestIoWarrior::openWithoutUsableDevice_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("productId");
    QTest::newRow("nothing plugged in") << false << 0x1501;
    QTest::newRow("foreign product") << true << 0x1234;
}

void TestIoWarrior::openWithoutUsableDevice()
{
    QFETCH(bool, connected);
    QFETCH(int, productId);
    setDevice(productId, QStringLiteral("R+"));
    // Comes after setDevice(), which marks the device as plugged in.
    state().setValue(QStringLiteral("iowarrior/connected"), connected);
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(errors, 1));
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("No IOWarrior detected"));
    QCOMPARE(opened.count(), 0);
}

void TestIoWarrior::readingsOfConverterModels_data()
{
    QTest::addColumn<QString>("generation");
    QTest::addColumn<int>("temperatureRaw");
    QTest::addColumn<int>("precipitationRaw");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("precipitation");
    // 948 steps: 2.36537 V on the 5.11 V scale, 2.30169 V on the 4.97 V scale.
    QTest::newRow("3R") << "3R" << 948 << 0x0280 << 18.381492
                        << IoAdcMath::precipitationFromVolts(640 * 5.11 / 2048, 200);
    QTest::newRow("R") << "R" << 948 << 0x0280 << 22.213177
                       << IoAdcMath::precipitationFromVolts(640 * 4.97 / 2047, 198);
    // The twelve bits 0xF00 are -256 once the sign is extended; the negative voltage gives no
    // current and so NaN.
    QTest::newRow("negative precipitation word") << "3R" << 948 << 0x0F00 << 18.381492 << NaN;
    // Word 0 is 0 V and below the sensor's range. 0x0646 is 1606 steps, 4.007 V or 20.04 mA, just
    // over the top of the scale, which gives 10.
    QTest::newRow("no temperature sensor") << "3R" << 0 << 0x0646 << NaN << 10.0;
}

void TestIoWarrior::readingsOfConverterModels()
{
    QFETCH(QString, generation);
    QFETCH(int, temperatureRaw);
    QFETCH(int, precipitationRaw);
    QFETCH(double, temperature);
    QFETCH(double, precipitation);
    StationState s = state();
    s.setValue(QStringLiteral("iowarrior/temperatureRaw"), 948); // an R+ station at detection
    WorkerRig rig(generation);
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy data(rig.worker, &IOADCThread::sendADCData);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));

    // The row's words go in after detection, so the row with temperature word 0 tests a reading
    // and does not change the detected edition.
    s.setValue(QStringLiteral("iowarrior/temperatureRaw"), temperatureRaw);
    s.setValue(QStringLiteral("iowarrior/precipitationRaw"), precipitationRaw);
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 1));
    const double t = data.at(0).at(0).toDouble();
    const double p = data.at(0).at(1).toDouble();
    if (std::isnan(temperature))
        QVERIFY(std::isnan(t));
    else
        QVERIFY2(std::fabs(t - temperature) < 1e-5, qPrintable(QString::number(t, 'f', 6)));
    if (std::isnan(precipitation))
        QVERIFY(std::isnan(p));
    else
        QCOMPARE(p, precipitation);
    // A value out of range is a valid exchange with an unusable result: it gives NaN but neither
    // an error message nor a reopening.
    QCOMPARE(errors.count(), 0);
}

void TestIoWarrior::iow28TemperatureIsRoundedMean()
{
    setDevice(iowkit::ProductIoWarrior28, QStringLiteral("R+"));
    StationState s = state();
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy data(rig.worker, &IOADCThread::sendADCData);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));

    // Takes one reading and insists on exactly one answer. On failure it returns -1000 for both
    // values, which no check below expects, because a QVERIFY cannot return from a lambda that
    // yields a value.
    auto reading = [&](int temperatureWord, int precipitationWord) {
        s.setValue(QStringLiteral("iowarrior/temperatureRaw"), temperatureWord);
        s.setValue(QStringLiteral("iowarrior/precipitationRaw"), precipitationWord);
        const int before = data.count();
        rig.post(&IOADCThread::getADCData);
        if (!waitCount(data, before + 1) || data.count() != before + 1)
            return qMakePair(-1000.0, -1000.0);
        return qMakePair(data.last().at(0).toDouble(), data.last().at(1).toDouble());
    };
    // Word 2936 is 2.36601 V, 20.0133 C; word 2850 is 2.29670 V, 25.1402 C.
    auto r = reading(2936, 1241); // 1241 words = 1.0001 V = 6.667 mA
    QCOMPARE(r.first, 20.0);
    // Between 4 and 8 mA the rain is 0.0025 * mA - 0.01, so 6.667 mA gives about 0.00667.
    QVERIFY(std::fabs(r.second - (0.0025 * 1000 * 1241 * 3.3 / 4095 / 150 - 0.01)) < 1e-9);
    r = reading(2850, 3723); // mean 22.5768 -> 22.5; 3.0002 V -> 10 mm/min
    QCOMPARE(r.first, 22.5);
    QCOMPARE(r.second, 10.0);
    r = reading(100, 0); // out of range: NaN, the mean is left alone
    QVERIFY(std::isnan(r.first));
    QVERIFY(std::isnan(r.second));
    r = reading(2936, 558); // mean of three: 21.7223 -> 21.5; 0.4497 V is below 3 mA
    QCOMPARE(r.first, 21.5);
    QVERIFY(std::isnan(r.second));

    // A zero reference word makes the precipitation voltage infinite: the device is reopened.
    s.setValue(QStringLiteral("iowarrior/adcReference4"), 0);
    QSignalSpy reconnected(rig.worker, &IOADCThread::signalIOWarriorReconnected);
    // The temperature word is valid here, yet both results are NaN: a reading that ends in a
    // reopening is given up as a whole.
    r = reading(2936, 1241);
    QVERIFY(std::isnan(r.first));
    QVERIFY(std::isnan(r.second));
    QCOMPARE(reconnected.count(), 1);
    QCOMPARE(reconnected.at(0).at(0).toInt(), 28);
}

void TestIoWarrior::failingDeviceIsReopenedAndGivesNaN()
{
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy data(rig.worker, &IOADCThread::sendADCData);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    QSignalSpy reconnected(rig.worker, &IOADCThread::signalIOWarriorReconnected);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));

    state().setValue(QStringLiteral("iowarrior/fail"), true);
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 1, 10000));
    QVERIFY(std::isnan(data.at(0).at(0).toDouble()));
    QVERIFY(std::isnan(data.at(0).at(1).toDouble()));
    const QString temperatureError = QStringLiteral("ERROR IOWarrior while temperature read - check = 0");
    const QString precipitationError = QStringLiteral("ERROR IOWarrior while precipitation read - check = 0");
    // Each of the two converters gets five attempts, and each failed attempt reopens the device.
    // That makes ten reconnections for one reading.
    QCOMPARE(errors.count(QList<QVariant>{temperatureError}), 5);
    QCOMPARE(errors.count(QList<QVariant>{precipitationError}), 5);
    QCOMPARE(errors.count(QList<QVariant>{QStringLiteral("IOWarrior 24 reconnected")}), 10);
    QCOMPARE(reconnected.count(), 10);

    // The next request gets five attempts again, and a healthy device answers at once.
    state().setValue(QStringLiteral("iowarrior/fail"), false);
    // The answer has arrived, so the messages of the failed reading are already counted and a
    // message after this belongs to the healthy one.
    errors.clear();
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 2));
    QVERIFY(!std::isnan(data.at(1).at(0).toDouble()));
    QCOMPARE(errors.count(), 0);
}

void TestIoWarrior::halfFailedExchangeDoesNotPass()
{
    auto script = std::make_unique<ScriptedIoWarrior>();
    // The rig takes over the script below, so this pointer is valid just as long as the rig lives.
    ScriptedIoWarrior *s = script.get();
    // Detection asks the precipitation converter first and a reading the temperature converter
    // first. The entries must keep that order, because each read takes the next one whatever it
    // was meant for.
    s->writeOk(); // detection: precipitation converter
    s->readOk(0x0140);
    s->writeOk(); // detection: temperature converter present
    s->readOk(948);
    s->writeOk(); // reading, attempt 1: the read times out
    s->noAnswer();
    s->writeNack(); // attempt 2: the write fails although the read answers
    s->readOk(948);
    s->writeOk(); // attempt 3: good
    s->readOk(948);
    s->writeOk(); // precipitation
    s->readOk(0x0140);

    WorkerRig rig(QStringLiteral("3R"), std::move(script));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy data(rig.worker, &IOADCThread::sendADCData);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));
    QCOMPARE(opened.at(0).at(0).toInt(), 1);
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 1));

    QStringList temperatureErrors;
    for (const auto &args : qAsConst(errors))
        if (args.at(0).toString().startsWith(QLatin1String("ERROR IOWarrior while temperature")))
            temperatureErrors << args.at(0).toString();
    // The number in the message shows how far an exchange got. With the write acknowledged and the
    // read timed out it is 2; with the write refused it is 0, even though the read then answered.
    QCOMPARE(temperatureErrors,
             QStringList({QStringLiteral("ERROR IOWarrior while temperature read - check = 2"),
                          QStringLiteral("ERROR IOWarrior while temperature read - check = 0")}));
    QVERIFY(std::fabs(data.at(0).at(0).toDouble() - 18.381492) < 1e-5);
    // An empty script shows that no exchange was left out; one too many would have found no answer
    // and caused another error.
    QVERIFY(s->answers.isEmpty());
}

void TestIoWarrior::unpluggedDeviceReconnectsOnce()
{
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy data(rig.worker, &IOADCThread::sendADCData);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    QSignalSpy reconnected(rig.worker, &IOADCThread::signalIOWarriorReconnected);
    QSignalSpy lost(rig.worker, &IOADCThread::signalIOWarriorLost);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));

    state().setValue(QStringLiteral("iowarrior/connected"), false);
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 1));
    QVERIFY(std::isnan(data.at(0).at(0).toDouble()));
    QVERIFY(std::isnan(data.at(0).at(1).toDouble()));
    // How often the reopening fails depends on timing, so one message or more will do.
    QVERIFY(errors.count(QList<QVariant>{QStringLiteral("Reopen error IO-Device")}) >= 1);
    // The reading found it gone: the owner is told so, once, as the presence check tells it.
    QCOMPARE(lost.count(), 1);

    // Readings without a device answer NaN at once.
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 2));
    QVERIFY(std::isnan(data.at(1).at(0).toDouble()));

    // The retry every reopen period brings the device back, once, however many reads failed.
    state().setValue(QStringLiteral("iowarrior/connected"), true);
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 30000);
    // Four reopen periods of 100 ms, in which a retry left running would reconnect a second time.
    QTest::qWait(400);
    QCOMPARE(reconnected.count(), 1);
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(data, 3));
    // This test sets no raw word, so the value is the simulated device's own, about 18.4 C.
    QVERIFY(std::fabs(data.at(2).at(0).toDouble() - 18.4) < 0.1);
}

void TestIoWarrior::unplugNoticedWithoutReadings()
{
    WorkerRig rig(QStringLiteral("3R"));
    IOADCThread::Timing t = fastTiming();
    t.reopenRetryMs = 60000; // only the presence check may find the device again
    t.presenceCheckMs = 50;
    // The thread already runs, but nothing has been posted to it yet, so the new timing is in
    // place before the worker opens the device.
    rig.worker->setTiming(t);
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy lost(rig.worker, &IOADCThread::signalIOWarriorLost);
    QSignalSpy reconnected(rig.worker, &IOADCThread::signalIOWarriorReconnected);
    QSignalSpy errors(rig.worker, &IOADCThread::sendADCErrorMessage);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));

    // The second round shows that the presence check goes on after a reconnection and can report
    // the next unplug.
    for (int round = 1; round <= 2; ++round) {
        // No reading asks: the unplug is noticed all the same, once.
        state().setValue(QStringLiteral("iowarrior/connected"), false);
        QVERIFY(waitCount(lost, round, 3000));
        QVERIFY(errors.contains(QList<QVariant>{QStringLiteral("IO-Device disconnected")}));
        // A port word sent while the device is away must neither report the loss again nor
        // reconnect. The 200 ms that follow cover four presence checks.
        rig.post([w = rig.worker] { w->slotSetIoPorts(0xFBFF); });
        QTest::qWait(200);
        QCOMPARE(lost.count(), round);
        QCOMPARE(reconnected.count(), round - 1);

        state().setValue(QStringLiteral("iowarrior/connected"), true);
        QVERIFY(waitCount(reconnected, round, 3000));
        QCOMPARE(reconnected.last().first().toInt(), 24);
    }
    // The device is back, starting with every line high, and takes port words again.
    QCOMPARE(state().value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("on"));
    rig.post([w = rig.worker] { w->slotSetIoPorts(0xFBFF); });
    QTRY_COMPARE(state().value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("off"));
}

void TestIoWarrior::portWordsAndClose()
{
    setDevice(iowkit::ProductIoWarrior28, QStringLiteral("R+"));
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy finished(rig.worker, &IOADCThread::finished);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));
    IOADCThread *w = rig.worker;
    rig.post([w] { w->slotSetIoPorts(0xF00F80); });
    QTRY_COMPARE(state().value(QStringLiteral("iowarrior/portWord")).toString(), QStringLiteral("FFF00F80"));
    QCOMPARE(state().value(QStringLiteral("outputs/usbPower")).toString(), QStringLiteral("off"));
    QCOMPARE(state().value(QStringLiteral("outputs/usgLed4")).toString(), QStringLiteral("lit"));

    // The close runs in the caller's thread, like the main window's shut-down.
    w->slotCloseIOWarrior();
    // The close is a plain call that has done its work on return, so its signal and the reset
    // outputs can be checked without waiting.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(state().value(QStringLiteral("iowarrior/portWord")).toString(), QStringLiteral("FFFFFFFF"));
    QCOMPARE(state().value(QStringLiteral("iowarrior/analogInputs")).toString(), QStringLiteral("off"));
    rig.post([w] { w->slotSetIoPorts(0); }); // closed: nothing reaches the device
    QTest::qWait(100);
    QCOMPARE(state().value(QStringLiteral("iowarrior/portWord")).toString(), QStringLiteral("FFFFFFFF"));
}

void TestIoWarrior::wifiButton()
{
    setDevice(iowkit::ProductIoWarrior28, QStringLiteral("R+"));
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy pressed(rig.worker, &IOADCThread::sendWiFiButtonPressed);
    // When the worker told each press, taken in its own thread: the test may look late.
    QMutex pressLock;
    QList<qint64> pressTimes;
    QElapsedTimer clock;
    clock.start();
    // The direct connection runs the lambda in the worker's thread as the signal is sent, so the
    // clock gives the true moment. That is why the list needs the lock: both threads use it.
    connect(
        rig.worker, &IOADCThread::sendWiFiButtonPressed, this,
        [&] {
            const QMutexLocker locker(&pressLock);
            pressTimes << clock.elapsed();
        },
        Qt::DirectConnection);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));
    rig.post(&IOADCThread::wifiButtonCheck);
    rig.post(&IOADCThread::wifiButtonCheck); // a second start keeps one poll
    QTest::qWait(100);
    QCOMPARE(pressed.count(), 0);

    // Held down: one press per lock period (400 ms here).
    state().setValue(QStringLiteral("iowarrior/wifiButton"), true);
    QVERIFY(waitCount(pressed, 2, 30000));
    state().setValue(QStringLiteral("iowarrior/wifiButton"), false);
    const auto pressesTold = [&] {
        const QMutexLocker locker(&pressLock);
        return pressTimes;
    };
    const int atRelease = pressesTold().size();
    const qint64 apart = pressesTold().at(1) - pressesTold().at(0);
    // A coarse timer may fire up to 5 % early, and the clock counts whole milliseconds.
    QVERIFY2(apart >= 370, qPrintable(QString::number(apart)));
    // Longer than one lock period of 400 ms, so a press still due after the release would appear.
    QTest::qWait(600);
    QCOMPARE(pressesTold().size(), atRelease);

    // The poll stops with the device and comes back with it.
    QSignalSpy reconnected(rig.worker, &IOADCThread::signalIOWarriorReconnected);
    state().setValue(QStringLiteral("iowarrior/connected"), false);
    QTest::qWait(100);
    state().setValue(QStringLiteral("iowarrior/connected"), true);
    // Unplugging killed the old handle, so this reading fails on it and makes the worker reopen
    // the device.
    rig.post(&IOADCThread::getADCData);
    QVERIFY(waitCount(reconnected, 1));
    // Pressed after the reconnection, so the next signal can come just from a poll that was
    // started again.
    state().setValue(QStringLiteral("iowarrior/wifiButton"), true);
    QVERIFY(waitCount(pressed, atRelease + 1, 30000));
}

void TestIoWarrior::wifiButtonOnlyOnModel28()
{
    StationState s = state();
    // The button is held from the start, but init() has set up a model 24, so starting the check
    // must have no effect.
    s.setValue(QStringLiteral("iowarrior/wifiButton"), true);
    WorkerRig rig(QStringLiteral("3R"));
    QSignalSpy opened(rig.worker, &IOADCThread::signalIOWarriorOpened);
    QSignalSpy pressed(rig.worker, &IOADCThread::sendWiFiButtonPressed);
    // When the worker told each press, taken in its own thread: the test may look late.
    QMutex pressLock;
    QList<qint64> pressTimes;
    QElapsedTimer clock;
    clock.start();
    connect(
        rig.worker, &IOADCThread::sendWiFiButtonPressed, this,
        [&] {
            const QMutexLocker locker(&pressLock);
            pressTimes << clock.elapsed();
        },
        Qt::DirectConnection);
    rig.post(&IOADCThread::slotOpenIOWarrior);
    QVERIFY(waitCount(opened, 1));
    rig.post(&IOADCThread::wifiButtonCheck);
    // Twenty poll periods of 10 ms; a running poll would have seen the held button.
    QTest::qWait(200);
    QCOMPARE(pressed.count(), 0);
}

// The worker and the simulated device need no widgets, so a QCoreApplication is enough and the
// test runs without a display.
QTEST_GUILESS_MAIN(TestIoWarrior)
#include "test_iowarrior.moc"
