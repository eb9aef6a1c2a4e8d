// The solar charger link: the VE.Direct frame parser with its limits and tables, and the port
// scan and reading of VeComThread through real pseudo-terminals.
#include "devices/chargervalues.h"
#include "devices/vecomthread.h"
#include "devices/vedirectframehandler.h"
#include "sim/serialdevices.h"
#include "tests/devices/ptypair.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

using Pairs = QList<QPair<QByteArray, QByteArray>>;

// The order matters: tests change the battery voltage by its index 1. With 14 pairs the frame
// stays below the limit of 22 pairs a frame, and PID is there as a field that is stored but gives
// none of the thirteen values.
const Pairs fullFrame = {{"PID", "0xA053"}, {"V", "12750"}, {"I", "-450"},        {"VPV", "18650"},
                         {"PPV", "101"},    {"CS", "3"},    {"OR", "0x00000000"}, {"ERR", "0"},
                         {"LOAD", "ON"},    {"IL", "450"},  {"H20", "85"},        {"H21", "152"},
                         {"H22", "97"},     {"H23", "171"}};

// Takes the frame by value, so the caller's copy stays good. The checksum is the last byte, and
// adding one shifts the sum over the frame by one modulo 256, also when 255 wraps to 0, so the
// result can't be valid by chance. The frame must not be empty.
QByteArray badChecksum(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) + 1);
    return frame;
}

// Feeds the bytes in pieces of random length.
void feedInPieces(VeDirectFrameHandler &handler, const QByteArray &bytes, quint32 seed)
{
    // A fixed seed gives the same cuts on each run, so a failing seed can be repeated.
    QRandomGenerator random(seed);
    int at = 0;
    while (at < bytes.size()) {
        // The upper bound is exclusive: pieces have 1 to 11 bytes. The lower bound of 1 makes the
        // loop advance on each turn, and mid() shortens the last piece at the end of the data.
        const int length = random.bounded(1, 12);
        handler.rxData(bytes.mid(at, length));
        at += length;
    }
}

} // namespace

// Each test builds its own handler or worker, so the tests share no parser state. What they do
// share is the stored settings, which init() empties before each of them.
class TestVeDirect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void frameGivesTheThirteenValues();
    void framesSplitAnywhereGiveTheSameValues();
    void badChecksumKeepsTheLastGoodValues();
    void nothingBeforeTheFirstGoodFrame();
    void upperCaseMatching();
    void hexRecordsAreSkipped();
    void colonAsChecksumByte();
    void oversizedInputIsDroppedAndParsingGoesOn_data();
    void oversizedInputIsDroppedAndParsingGoesOn();
    void tableStopsAtItsSize();
    void textTables_data();
    void textTables();
    void simulatedDayIsValid();

    void scanFindsTheChargerAmongOtherPorts();
    void portWithOnlyBadChecksumsIsNoCharger();
    void noPortsReportsNoCharger();
    void sensorPortIsLeftOutInSerialModes();
    void disconnect();
    void lostChargerIsClosedWithoutSpinning();

private:
    // Pairs the ports with the names by index, so names needs at least as many entries as ports.
    // The worker reads the pseudo-terminals by path and doesn't own them: the caller has to keep
    // them alive longer than the worker.
    std::unique_ptr<VeComThread> scan(const QList<PtyPair *> &ports, const QStringList &names);
    // A charger that sends a full frame every 50 ms, scanned on COM4; null when it never connects.
    std::unique_ptr<VeComThread> connectedCharger(PtyPair &charger, QTimer &feeder);
};

void TestVeDirect::initTestCase()
{
    // QSettings objects made without arguments take their location from these two names, so they
    // have to be set before init() first runs. Qt Test calls this slot once, ahead of the first
    // init().
    QCoreApplication::setOrganizationName(QStringLiteral("Noctivox"));
    QCoreApplication::setApplicationName(QStringLiteral("Vespera"));
}

void TestVeDirect::init()
{
    // Without this, the port name and mode stored by sensorPortIsLeftOutInSerialModes() could make
    // a later scan, or one in the next run, leave out its port.
    QSettings().clear();
}

void TestVeDirect::frameGivesTheThirteenValues()
{
    VeDirectFrameHandler handler;
    QSignalSpy ended(&handler, &VeDirectFrameHandler::frameEnded);
    handler.rxData(serialsim::veDirectFrame(fullFrame));
    QCOMPARE(ended.count(), 1);
    QVERIFY(handler.lastFrameAccepted());
    const ChargerValues v = vedirect::valuesFrom(handler);
    // The frame carries millivolts and milliamperes as whole numbers, the result volts and
    // amperes: 12750 becomes 12.75 and -450 becomes -0.45. Power in watts passes unchanged.
    QCOMPARE(v.V, 12.75f);
    QCOMPARE(v.I, -0.45f);
    QCOMPARE(v.VPV, 18.65f);
    QCOMPARE(v.PPV, 101.0f);
    QCOMPARE(v.CS, QStringLiteral("Bulk"));
    // An off reason of zero means that nothing holds the charger off, so its text is empty,
    // whereas error 0 has a text of its own.
    QCOMPARE(v.OR, QString());
    QCOMPARE(v.ERR, QStringLiteral("No error"));
    QCOMPARE(v.LOAD, QStringLiteral("ON"));
    QCOMPARE(v.IL, 0.45f);
    // The yields arrive in hundredths of a kilowatt-hour and are given in watt-hours, so H20 = 85
    // becomes 850 and H22 = 97 becomes 970. The peak powers H21 and H23 are already in watts and
    // aren't scaled.
    QCOMPARE(v.YT, 850.0f);
    QCOMPARE(v.MPT, 152.0f);
    QCOMPARE(v.YY, 970.0f);
    QCOMPARE(v.MPY, 171.0f);
}

void TestVeDirect::framesSplitAnywhereGiveTheSameValues()
{
    // Good and bad frames mixed, cut at random places: only the good ones count.
    Pairs second = fullFrame;
    second[1].second = "13100";
    Pairs bad = fullFrame;
    bad[1].second = "9999";
    // The voltages run 12750, 9999 (bad), 13100, 9999 (bad). Ending on a bad frame shows that the
    // values of the last good one survive it.
    const QByteArray stream = serialsim::veDirectFrame(fullFrame) +
                              badChecksum(serialsim::veDirectFrame(bad)) + serialsim::veDirectFrame(second) +
                              badChecksum(serialsim::veDirectFrame(bad));
    for (quint32 seed = 1; seed <= 20; ++seed) {
        VeDirectFrameHandler handler;
        QSignalSpy ended(&handler, &VeDirectFrameHandler::frameEnded);
        feedInPieces(handler, stream, seed);
        // The signal marks the end of a frame, good or bad, so four frames give four signals;
        // lastFrameAccepted() tells the two kinds apart.
        QCOMPARE(ended.count(), 4);
        QCOMPARE(vedirect::valuesFrom(handler).V, 13.1f);
        // The second good frame updates the 14 names already in the table and adds no new rows.
        QCOMPARE(handler.fieldCount(), fullFrame.size());
    }
}

void TestVeDirect::badChecksumKeepsTheLastGoodValues()
{
    VeDirectFrameHandler handler;
    handler.rxData(serialsim::veDirectFrame(fullFrame));
    Pairs changed = fullFrame;
    changed[1].second = "11000";
    changed.append(qMakePair(QByteArray("NEW"), QByteArray("1")));
    // The spy starts after the good frame, so the count of 1 below belongs to the bad frame alone.
    QSignalSpy ended(&handler, &VeDirectFrameHandler::frameEnded);
    handler.rxData(badChecksum(serialsim::veDirectFrame(changed)));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!handler.lastFrameAccepted());
    QCOMPARE(vedirect::valuesFrom(handler).V, 12.75f);
    // The pairs of a frame reach the table only once its checksum has matched, so a rejected frame
    // can't add a name either. Asking for an unknown name gives an empty string.
    QCOMPARE(handler.value(QStringLiteral("NEW")), QString());

    // A field missing from a later frame keeps its value.
    handler.rxData(serialsim::veDirectFrame(Pairs{{"V", "12000"}}));
    const ChargerValues v = vedirect::valuesFrom(handler);
    QCOMPARE(v.V, 12.0f);
    QCOMPARE(v.PPV, 101.0f);
}

// Before any accepted frame the numbers are NaN and the texts empty, so that "no reading yet"
// can't be taken for a true 0 V or 0 W.
void TestVeDirect::nothingBeforeTheFirstGoodFrame()
{
    VeDirectFrameHandler handler;
    handler.rxData(badChecksum(serialsim::veDirectFrame(fullFrame)));
    const ChargerValues v = vedirect::valuesFrom(handler);
    // NaN isn't equal even to itself, hence isnan() instead of a comparison. These nine numbers
    // and the four texts below make up the thirteen values.
    for (float number : {v.V, v.I, v.VPV, v.PPV, v.IL, v.MPT, v.YT, v.MPY, v.YY})
        QVERIFY(std::isnan(number));
    for (const QString &text : {v.CS, v.OR, v.ERR, v.LOAD})
        QVERIFY(text.isEmpty());
}

void TestVeDirect::upperCaseMatching()
{
    // Names and values are both matched in upper case: "cs" is found as CS, and the load state
    // "off" comes out as "OFF".
    VeDirectFrameHandler handler;
    // "Checksum" ends the frame; a lower-case 0x still finds its off reason.
    handler.rxData(serialsim::veDirectFrame(Pairs{{"cs", "0"}, {"or", "0x00000004"}, {"Load", "off"}}));
    QVERIFY(handler.lastFrameAccepted());
    const ChargerValues v = vedirect::valuesFrom(handler);
    QCOMPARE(v.CS, QStringLiteral("Off"));
    QCOMPARE(v.OR, QStringLiteral("witched off (device mode register)"));
    QCOMPARE(v.LOAD, QStringLiteral("OFF"));
}

void TestVeDirect::hexRecordsAreSkipped()
{
    VeDirectFrameHandler handler;
    QSignalSpy ended(&handler, &VeDirectFrameHandler::frameEnded);
    // A hex record runs from ':' to the line feed and can come before or between text frames. Its
    // bytes must stay out of the checksum: if they were added to the sum, the good frame after it
    // would be refused.
    handler.rxData(":A0102000543\n");
    handler.rxData(serialsim::veDirectFrame(fullFrame));
    handler.rxData(":7F0ED0071\n");
    handler.rxData(serialsim::veDirectFrame(Pairs{{"V", "12800"}}));
    QCOMPARE(ended.count(), 2);
    QVERIFY(handler.lastFrameAccepted());
    QCOMPARE(vedirect::valuesFrom(handler).V, 12.8f);
    // The records left no field behind: the table still holds the 14 names of the full frame, with
    // V updated by the second one.
    QCOMPARE(handler.fieldCount(), fullFrame.size());
}

// The checksum is a raw byte and can take the value of ':', which elsewhere opens a hex record.
// Taken for a record start in this place, it would leave the frame without an end.
void TestVeDirect::colonAsChecksumByte()
{
    // Find a value whose frame needs ':' as its checksum byte.
    for (int value = 0; value < 256; ++value) {
        // Changing the digits changes the sum over the frame and with it the checksum byte, so
        // trying voltages one after another leads to the byte wanted.
        const QByteArray frame = serialsim::veDirectFrame(Pairs{{"V", QByteArray::number(12000 + value)}});
        if (frame.endsWith(':')) {
            VeDirectFrameHandler handler;
            handler.rxData(frame);
            QVERIFY(handler.lastFrameAccepted());
            QCOMPARE(handler.value(QStringLiteral("V")), QString::number(12000 + value));
            return;
        }
    }
    // Reached only when no voltage gave the byte; without this the test would pass having checked
    // nothing.
    QFAIL("no frame ends with ':'");
}

// The rows sit on both sides of each limit: names up to 8 bytes and values up to 32 are kept, one
// byte more drops the pair. The very long ones show that the excess is swallowed, not just the
// first byte over.
void TestVeDirect::oversizedInputIsDroppedAndParsingGoesOn_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("kept");
    QTest::newRow("name of 8") << QByteArray("ABCDEFGH") << QByteArray("1") << true;
    QTest::newRow("name of 9") << QByteArray("ABCDEFGHI") << QByteArray("1") << false;
    QTest::newRow("name of 200") << QByteArray(200, 'N') << QByteArray("1") << false;
    QTest::newRow("value of 32") << QByteArray("LONG") << QByteArray(32, '7') << true;
    QTest::newRow("value of 33") << QByteArray("LONG") << QByteArray(33, '7') << false;
    QTest::newRow("value of 5000") << QByteArray("LONG") << QByteArray(5000, '7') << false;
}

void TestVeDirect::oversizedInputIsDroppedAndParsingGoesOn()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);
    // The pair under test stands between two ordinary ones, so damage to a neighbour on either
    // side would show.
    Pairs pairs{{"V", "12500"}, {name, value}, {"PPV", "77"}};
    // More pairs than a frame holds: the first 22 count.
    for (int i = 0; i < 30; ++i)
        pairs.append(qMakePair("X" + QByteArray::number(i), QByteArray::number(i)));
    VeDirectFrameHandler handler;
    handler.rxData(serialsim::veDirectFrame(pairs));
    // Dropped bytes still count towards the checksum; otherwise a frame with an overlong pair
    // would be refused as a whole.
    QVERIFY(handler.lastFrameAccepted());
    QCOMPARE(handler.value(QStringLiteral("V")), QStringLiteral("12500"));
    QCOMPARE(handler.value(QStringLiteral("PPV")), QStringLiteral("77"));
    QCOMPARE(handler.value(QString::fromLatin1(name)), kept ? QString::fromLatin1(value) : QString());
    QCOMPARE(handler.fieldCount(), VeDirectFrameHandler::maxFramePairs);
    // The first X name that no longer fits. With the tested pair kept, three pairs come before X0,
    // so X0 to X18 fill the 22 places and X19 is missing (22 - 3). With it dropped, only two come
    // before, X19 still fits and X20 is missing (22 - 2). A dropped pair thus uses up no place.
    QCOMPARE(handler.value(QStringLiteral("X%1").arg(VeDirectFrameHandler::maxFramePairs - (kept ? 3 : 2))),
             QString());

    // The next frame is read as usual.
    handler.rxData(serialsim::veDirectFrame(Pairs{{"V", "13000"}}));
    QCOMPARE(handler.value(QStringLiteral("V")), QStringLiteral("13000"));
}

void TestVeDirect::tableStopsAtItsSize()
{
    VeDirectFrameHandler handler;
    // Five frames of 20 names offer F0 to F99. Twenty pairs stay under the limit for one frame, so
    // what stops the growth here is the size of the table.
    for (int frame = 0; frame < 5; ++frame) {
        Pairs pairs;
        for (int i = 0; i < 20; ++i)
            pairs.append(qMakePair("F" + QByteArray::number(frame * 20 + i), QByteArray("1")));
        handler.rxData(serialsim::veDirectFrame(pairs));
    }
    QCOMPARE(handler.fieldCount(), VeDirectFrameHandler::tableSize);
    // Names are stored in order of arrival and the last place holds F39, so the table has 40
    // places and F40 is the first name refused.
    QCOMPARE(handler.fieldName(VeDirectFrameHandler::tableSize - 1), QStringLiteral("F39"));
    QVERIFY(handler.value(QStringLiteral("F40")).isEmpty());
    // Names already in the table are still updated.
    handler.rxData(serialsim::veDirectFrame(Pairs{{"F3", "99"}, {"NEWNAME", "1"}}));
    QCOMPARE(handler.value(QStringLiteral("F3")), QStringLiteral("99"));
    QCOMPARE(handler.fieldCount(), VeDirectFrameHandler::tableSize);
}

void TestVeDirect::textTables_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("CS 0") << "CS"
                          << "0"
                          << "Off";
    QTest::newRow("CS 2") << "CS"
                          << "2"
                          << "Fault";
    QTest::newRow("CS 5") << "CS"
                          << "5"
                          << "Float";
    QTest::newRow("CS 7") << "CS"
                          << "7"
                          << "Equalize";
    QTest::newRow("CS 245") << "CS"
                            << "245"
                            << "Starting-up";
    QTest::newRow("CS 247") << "CS"
                            << "247"
                            << "Auto equalize";
    QTest::newRow("CS 252") << "CS"
                            << "252"
                            << "External Control";
    // A code that isn't in the table gives an empty text, not the bare number; the row for ERR 1
    // checks the same for errors.
    QTest::newRow("CS 1") << "CS"
                          << "1"
                          << "";
    QTest::newRow("OR 1") << "OR"
                          << "0x00000001"
                          << "No input power";
    // The prefix is written 0X here and 0x in the other rows, and both find their text.
    QTest::newRow("OR 2") << "OR"
                          << "0X00000002"
                          << "Switched off (power switch)";
    QTest::newRow("OR 80") << "OR"
                           << "0x00000080"
                           << "Engine shutdown detection";
    QTest::newRow("OR 100") << "OR"
                            << "0x00000100"
                            << "Analysing input voltage";
    QTest::newRow("OR 0") << "OR"
                          << "0x00000000"
                          << "";
    QTest::newRow("ERR 2") << "ERR"
                           << "2"
                           << "Battery voltage too high";
    QTest::newRow("ERR 33") << "ERR"
                            << "33"
                            << "Input voltage too high (solar panel";
    QTest::newRow("ERR 67") << "ERR"
                            << "67"
                            << "BMS connection lost";
    QTest::newRow("ERR 119") << "ERR"
                             << "119"
                             << "User settings invalid";
    QTest::newRow("ERR 1") << "ERR"
                           << "1"
                           << "";
}

void TestVeDirect::textTables()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, text);
    VeDirectFrameHandler handler;
    handler.rxData(serialsim::veDirectFrame(Pairs{{field.toLatin1(), value.toLatin1()}}));
    const ChargerValues v = vedirect::valuesFrom(handler);
    // Anything other than CS or OR is compared with the error text, so a row for a further field
    // needs a branch here too.
    QCOMPARE(field == QLatin1String("CS") ? v.CS : field == QLatin1String("OR") ? v.OR : v.ERR, text);
}

void TestVeDirect::simulatedDayIsValid()
{
    // Every minute of the simulated day is a valid frame with plausible values.
    for (int minute = 0; minute < 24 * 60; minute += 7) {
        const QTime time = QTime(0, 0).addSecs(minute * 60);
        VeDirectFrameHandler handler;
        handler.rxData(serialsim::veDirectFrame(serialsim::chargerAt(time)));
        QVERIFY(handler.lastFrameAccepted());
        const ChargerValues v = vedirect::valuesFrom(handler);
        // A missing voltage would be NaN, for which both comparisons are false, so it fails here
        // as well.
        QVERIFY2(v.V > 12.0f && v.V < 14.5f, qPrintable(time.toString()));
        QVERIFY(v.PPV >= 0 && v.PPV <= 180);
        QVERIFY(!v.CS.isEmpty());
        // The night is dark from 21:00 until 5:00, and between 10:00 and 16:00 the panel has to
        // give more than 100 W; the hours between are held only to the general range above.
        if (time.hour() < 5 || time.hour() >= 21)
            QCOMPARE(v.PPV, 0.0f);
        if (time.hour() >= 10 && time.hour() < 16)
            QVERIFY(v.PPV > 100);
    }
}

// ---- the worker on pseudo-terminals ----

std::unique_ptr<VeComThread> TestVeDirect::scan(const QList<PtyPair *> &ports, const QStringList &names)
{
    QList<SerialPortEntry> entries;
    for (int i = 0; i < ports.size(); ++i) {
        SerialPortEntry e;
        e.portName = names.at(i);
        e.systemLocation = ports.at(i)->path();
        entries << e;
    }
    // The lambda holds its own copy of the list, since the worker may ask for the ports again on
    // each connectCom(), long after this function has returned.
    return std::make_unique<VeComThread>([entries] { return entries; }, 400);
}

void TestVeDirect::scanFindsTheChargerAmongOtherPorts()
{
    // Declared before the timer and the worker, so they are destroyed after them: neither the
    // feeder's lambda nor an open port outlives its pseudo-terminal.
    PtyPair silent, garbage, bad, charger;
    QVERIFY(charger.isValid());
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] {
        garbage.write("\x02;12;99;\r\n\x03 noise\tnoise\r\n");
        bad.write(badChecksum(serialsim::veDirectFrame(fullFrame)));
        charger.write(serialsim::veDirectFrame(fullFrame));
    });
    feeder.start(50);

    auto worker = scan({&silent, &garbage, &bad, &charger}, {"COM1", "COM2", "COM5", "COM7"});
    // The spies are attached before the event loop runs again, so they are in place when the
    // feeder's first bytes are sent.
    QSignalSpy connected(worker.get(), &VeComThread::connected);
    QSignalSpy data(worker.get(), &VeComThread::chargerDataReceived);
    QSignalSpy errors(worker.get(), &VeComThread::comError);
    QVERIFY(connected.wait(10000));
    QVERIFY(worker->isConnected());
    // Ports that are silent, noisy or send bad frames are passed over without an error as long as
    // one charger is found.
    QCOMPARE(errors.count(), 0);
    // Emptying the spy makes the next check count only readings that arrive after the connection,
    // which shows that reading goes on once the scan is over.
    data.clear();
    QTRY_VERIFY(data.count() > 2);
    const QList<QVariant> last = data.last();
    // The arguments are read by position: 0 is the battery voltage and 4 the text of the charge
    // state.
    QCOMPARE(last.at(0).toFloat(), 12.75f);
    QCOMPARE(last.at(4).toString(), QStringLiteral("Bulk"));
    QCOMPARE(connected.count(), 1);
}

void TestVeDirect::portWithOnlyBadChecksumsIsNoCharger()
{
    PtyPair bad;
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this,
            [&] { bad.write(badChecksum(serialsim::veDirectFrame(fullFrame))); });
    feeder.start(50);
    auto worker = scan({&bad}, {"COM9"});
    QSignalSpy connected(worker.get(), &VeComThread::connected);
    QSignalSpy errors(worker.get(), &VeComThread::comError);
    // Frames arrive here steadily, yet none passes its checksum, so data alone isn't enough for a
    // port to count as a charger.
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No Battery Charger detected"));
    QCOMPARE(connected.count(), 0);
    QVERIFY(!worker->isConnected());
}

void TestVeDirect::noPortsReportsNoCharger()
{
    // The constructor scans at once; a port that cannot be opened counts as no port.
    SerialPortEntry missing;
    missing.portName = QStringLiteral("COM8");
    missing.systemLocation = QStringLiteral("/nonexistent/tty");
    VeComThread worker([missing] { return QList<SerialPortEntry>{missing}; }, 400);
    QSignalSpy errors(&worker, &VeComThread::comError);
    // The scan in the constructor ends before a spy can be attached, so its report is missed and
    // the scan is repeated here. The count is read with no event loop in between: with no port to
    // listen to, the error comes during the call itself.
    worker.connectCom();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No Battery Charger detected"));
}

void TestVeDirect::sensorPortIsLeftOutInSerialModes()
{
    PtyPair charger;
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] { charger.write(serialsim::veDirectFrame(fullFrame)); });
    feeder.start(50);
    // The charger hangs on the port that the weather sensor is configured for.
    QSettings().setValue(QStringLiteral("conditionLog/comPortName"), QStringLiteral("COM3"));
    // Stored before the worker is made, because the constructor already scans. With mode 2 the
    // port named in comPortName belongs to the sensor and is left out; with mode 0, set further
    // down, the same name has no effect.
    QSettings().setValue(QStringLiteral("conditionLog/mode"), 2);
    {
        auto worker = scan({&charger}, {"COM3"});
        QSignalSpy errors(worker.get(), &VeComThread::comError);
        QSignalSpy connected(worker.get(), &VeComThread::connected);
        // Scans a second time so that the spies see the result; with its only port left out, the
        // worker reports at once that there is no charger.
        worker->connectCom();
        QCOMPARE(errors.count(), 1);
        QVERIFY(!worker->isConnected());
        QCOMPARE(connected.count(), 0);
    }
    QSettings().setValue(QStringLiteral("conditionLog/mode"), 0);
    // The block above has ended and destroyed the first worker, so this one is alone on the port.
    auto worker = scan({&charger}, {"COM3"});
    QSignalSpy connected(worker.get(), &VeComThread::connected);
    QVERIFY(connected.wait(10000));
}

// The timer belongs to the caller, so frames keep coming after the return. Its lambda refers to
// the charger, which therefore has to be declared before the timer in the calling test.
std::unique_ptr<VeComThread> TestVeDirect::connectedCharger(PtyPair &charger, QTimer &feeder)
{
    connect(&feeder, &QTimer::timeout, this, [&charger] { charger.write(serialsim::veDirectFrame(fullFrame)); });
    feeder.start(50);
    auto worker = scan({&charger}, {"COM4"});
    QSignalSpy connected(worker.get(), &VeComThread::connected);
    // The local spy uses up the first connected signal; callers need spies of their own for later
    // ones.
    if (!connected.wait(10000))
        return nullptr;
    return worker;
}

void TestVeDirect::disconnect()
{
    PtyPair charger;
    QTimer feeder;
    auto worker = connectedCharger(charger, feeder);
    QVERIFY(worker);
    // Starts at zero although the worker is already connected, so the wait at the end can be met
    // only by the new connection.
    QSignalSpy connected(worker.get(), &VeComThread::connected);
    QSignalSpy disconnected(worker.get(), &VeComThread::disconnected);
    QSignalSpy failed(worker.get(), &VeComThread::disconnectFailed);
    worker->disconnectCom();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!worker->isConnected());
    // There is nothing left to close, so this call ends in disconnectFailed instead of a second
    // disconnected.
    worker->disconnectCom();
    QCOMPARE(failed.count(), 1);
    // Connecting again scans again.
    worker->connectCom();
    QVERIFY(connected.wait(10000));
}

void TestVeDirect::lostChargerIsClosedWithoutSpinning()
{
    PtyPair charger;
    QTimer feeder;
    auto worker = connectedCharger(charger, feeder);
    QVERIFY(worker);
    // Stopped first, so that the timer doesn't write to the master side once it is closed.
    feeder.stop();

    // Unplugged: the port reads only errors from now on. The worker runs in this thread here.
    charger.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!worker->isConnected(), 30000);
    // This clock counts the CPU time of the calling thread only. That covers the worker, which
    // shares the thread with the test, and leaves out time spent asleep.
    const auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + t.tv_nsec / 1e9;
    };
    const double before = cpuSeconds();
    // Keeps the event loop running, so a worker still woken by the dead port would show up. A loop
    // without pause would use nearly 1.5 s; the limit of 0.3 s is a fifth of that and leaves room
    // for ordinary timers.
    QTest::qWait(1500);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s").arg(used)));
}

// Supplies main() with a QCoreApplication: no display is needed, but there is an event loop for
// the timers and ports.
QTEST_GUILESS_MAIN(TestVeDirect)
#include "test_vedirect.moc"
