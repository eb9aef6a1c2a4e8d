// The weather-sensor worker: Thies telegrams by length and SWS-250 lines, chunked,
// concatenated and malformed, the bounded buffer, and ComThread on a real pseudo-terminal with
// raw forwarding, console bytes and the telegram log.
#include "devices/comthread.h"
#include "devices/weathertelegrams.h"
#include "sim/serialdevices.h"
#include "tests/devices/ptypair.h"
#include "tests/platform/mountedfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QThread>

#include <cmath>
#include <ctime>
#include <pthread.h>

namespace {

// A telegram of the given length whose field 12 and (when given) another field hold texts.
QByteArray telegram(int length, const QByteArray &precipitation, int temperatureField = -1,
                    const QByteArray &temperature = QByteArray())
{
    // Field 12 has to exist in any case: without a temperature there are 13 fields, with one in
    // field 20 there are 21, and with one in field 519 there are 520.
    const int fields = std::max(temperatureField, 12) + 1;
    QList<QByteArray> parts;
    for (int i = 0; i < fields; ++i)
        parts << "1";
    // The literal is split because a hex escape takes in all hex digits that follow; written in
    // one piece, "01" would become part of the STX character.
    parts[0] = "\x02"
               "01";
    parts[12] = precipitation;
    if (temperatureField >= 0)
        parts[temperatureField] = temperature;
    // The closing semicolon ends the last field, so the zeros that follow don't become part of its
    // text.
    QByteArray text = parts.join(';') + ';';
    // Fills up to the wanted length, less the 3 bytes for CR, LF and ETX. For length 121 and
    // "6.000" the fields take 32 bytes, which leaves 86 zeros. The fields must fit into the
    // length, or the telegram comes out too long.
    text += QByteArray(length - text.size() - 3, '0');
    return text + "\r\n\x03";
}

// Two NaN count as equal, because a gap is an expected result here. qFuzzyCompare() works relative
// to the size of its arguments and is of no use next to 0; shifting both by 1000 turns it into a
// fixed tolerance of about 1e-9.
bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || qFuzzyCompare(a + 1000, b + 1000);
}

} // namespace

// The decoding tests feed a TelegramBuffer directly, while the port tests run a ComThread on a
// pseudo-terminal. In all but lostPortIsClosedWithoutSpinning() the worker lives in the test's own
// thread, so its signals need the event loop that the QTRY and wait() calls run.
class TestWeatherSensor : public QObject
{
    Q_OBJECT

private slots:
    void thiesByLength_data();
    void thiesByLength();
    void thiesValues_data();
    void thiesValues();
    void swsLines_data();
    void swsLines();
    void chunksAndConcatenation();
    void garbageAndLostStartsAreDropped();
    void strayStxAndControlCharacters();
    void lostPortIsClosedWithoutSpinning();
    void bufferIsBounded();
    void simulatedTelegramsDecode();

    void portOpensOnceAndForwardsChunks();
    void consoleBytesReachTheSensor();
    void telegramLogOnlyWhileMonitoring();
    void fullDiskKeepsWholeLogLines();
    void openFailureIsReported();
};

// The type follows from the total length alone, STX and ETX included. A temperature field of -1
// stands for a type without a temperature. The unknown length still carries one in field 20, to
// show that it isn't read.
void TestWeatherSensor::thiesByLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("temperatureField");
    QTest::newRow("4") << 2212 << "4" << -1;
    QTest::newRow("5") << 2233 << "5" << 519;
    QTest::newRow("6") << 218 << "6" << -1;
    QTest::newRow("7") << 239 << "7" << 50;
    QTest::newRow("8") << 121 << "8" << -1;
    QTest::newRow("9") << 142 << "9" << 20;
    QTest::newRow("10") << 291 << "10" << 50;
    QTest::newRow("unknown length") << 150 << "" << 20;
}

void TestWeatherSensor::thiesByLength()
{
    QFETCH(int, length);
    QFETCH(QString, type);
    QFETCH(int, temperatureField);
    const QByteArray bytes = telegram(length, "60.000", temperatureField, "21.5");
    // Checks the helper itself: a telegram that missed its length would be tested as another type.
    QCOMPARE(bytes.size(), length);
    weather::TelegramBuffer buffer;
    const auto records = buffer.feed(bytes);
    QCOMPARE(records.size(), 1);
    const weather::Record &r = records.first();
    QCOMPARE(r.telegramType, type);
    // These telegrams give no WMO code of their own, and the record says so with "XX", even when
    // the length is unknown.
    QCOMPARE(r.wmoCode, QStringLiteral("XX"));
    if (type.isEmpty()) {
        // An unknown length is no reading at all, not a dry zero.
        QVERIFY(std::isnan(r.precipitation));
        QVERIFY(std::isnan(r.temperature));
    } else {
        // The telegram gives a rate per hour and the record a rate per minute: 60.000 / 60 = 1.0.
        QCOMPARE(r.precipitation, 1.0);
        if (temperatureField < 0)
            QVERIFY(std::isnan(r.temperature));
        else
            QCOMPARE(r.temperature, 21.5);
    }
    // The log keeps the telegram without STX and without CR LF ETX.
    QCOMPARE(r.logText, QString::fromLatin1(bytes.mid(1, bytes.size() - 4)));
    // The end mark is consumed with the telegram, so nothing is left over to spoil the next one.
    QVERIFY(buffer.pending().isEmpty());
}

void TestWeatherSensor::thiesValues_data()
{
    QTest::addColumn<QByteArray>("precipitation");
    QTest::addColumn<QByteArray>("temperature");
    QTest::addColumn<double>("expectedPrecipitation");
    QTest::addColumn<double>("expectedTemperature");
    const double nan = qQNaN();
    // 999.999 is the sensor's mark for an invalid value and becomes NaN. Each value is judged
    // alone: the temperature in the same telegram stays good.
    QTest::newRow("invalid precipitation") << QByteArray("999.999") << QByteArray("10.0") << nan << 10.0;
    QTest::newRow("zero") << QByteArray("0.000") << QByteArray("-30") << 0.0 << -30.0;
    // Both temperature limits are inclusive: -30 and 50 pass, -30.1 and 51.0 become NaN and are
    // not clamped to the limit.
    QTest::newRow("upper limit passes") << QByteArray("6.000") << QByteArray("50") << 0.1 << 50.0;
    QTest::newRow("above 50") << QByteArray("6.000") << QByteArray("51.0") << 0.1 << nan;
    QTest::newRow("below -30") << QByteArray("6.000") << QByteArray("-30.1") << 0.1 << nan;
    QTest::newRow("non-numeric temperature") << QByteArray("6.000") << QByteArray("+ERR") << 0.1 << nan;
    QTest::newRow("empty temperature") << QByteArray("6.000") << QByteArray("") << 0.1 << nan;
    QTest::newRow("non-numeric precipitation") << QByteArray("x.y") << QByteArray("5") << nan << 5.0;
    // Blanks around a number are ignored: " 12.000" gives 12 / 60 = 0.2.
    QTest::newRow("spaces around numbers") << QByteArray(" 12.000") << QByteArray(" -4.5 ") << 0.2 << -4.5;
}

void TestWeatherSensor::thiesValues()
{
    QFETCH(QByteArray, precipitation);
    QFETCH(QByteArray, temperature);
    QFETCH(double, expectedPrecipitation);
    QFETCH(double, expectedTemperature);
    // Type 9 carries the temperature in field 20, type 5 in field 519.
    for (const auto &layout : {qMakePair(142, 20), qMakePair(2233, 519)}) {
        // A new buffer for each telegram, so nothing is carried over from one layout to the other.
        const auto records =
            weather::TelegramBuffer().feed(telegram(layout.first, precipitation, layout.second, temperature));
        QCOMPARE(records.size(), 1);
        QVERIFY2(sameNumber(records.first().precipitation, expectedPrecipitation),
                 qPrintable(QString::number(records.first().precipitation)));
        QVERIFY2(sameNumber(records.first().temperature, expectedTemperature),
                 qPrintable(QString::number(records.first().temperature)));
    }
}

// Counted from 0, the WMO code is field 4 and the hourly rate field 9. A line too short for one of
// them still gives a record: nine fields keep the code and lose the rate, four fields lose both.
void TestWeatherSensor::swsLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("wmo");
    QTest::addColumn<double>("precipitation");
    const double nan = qQNaN();
    // 0.750 per hour divided by 60 gives 0.0125 per minute.
    QTest::newRow("full line") << QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00\r\n") << "61"
                               << 0.0125;
    QTest::newRow("invalid") << QByteArray("SWS250,01,060,00000,00,+12.50,KM,X,00000,999.999\r\n") << "00"
                             << nan;
    QTest::newRow("nine fields") << QByteArray("SWS250,01,060,00000,51,+12.50,KM,X,00000\r\n") << "51" << nan;
    QTest::newRow("four fields") << QByteArray("SWS250,01,060,00000\r\n") << "" << nan;
    QTest::newRow("non-numeric rate")
        << QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,abc\r\n") << "61" << nan;
    // Outside the sensor's range: a gap, not a reading.
    QTest::newRow("negative rate") << QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,-5.000,00\r\n") << "61"
                                   << nan;
    QTest::newRow("huge rate") << QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,1e9,00\r\n") << "61"
                               << nan;
    // 999.000 is still a reading, 16.65 per minute, while 999.999 in the row "invalid" is a gap,
    // so the upper limit lies between these two.
    QTest::newRow("highest rate") << QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,999.000,00\r\n") << "61"
                                  << 999.0 / 60;
    // Fields are counted from the SWS250 mark, not from the start of the line; otherwise the text
    // in front could shift or spoil them.
    QTest::newRow("text before the mark")
        << QByteArray("junk SWS250,1,2,3,63,5,6,7,8,60.0\r\n") << "63" << 1.0;
}

void TestWeatherSensor::swsLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, wmo);
    QFETCH(double, precipitation);
    const auto records = weather::TelegramBuffer().feed(line);
    QCOMPARE(records.size(), 1);
    const weather::Record &r = records.first();
    // This flag tells the two kinds of record apart, as the type is empty for a line and also for
    // a telegram of unknown length.
    QVERIFY(r.sws250);
    QVERIFY(std::isnan(r.temperature));
    QCOMPARE(r.wmoCode, wmo);
    QVERIFY2(sameNumber(r.precipitation, precipitation), qPrintable(QString::number(r.precipitation)));
    QVERIFY(r.telegramType.isEmpty());
    // The log text is the whole line without its CR and LF, and text that came before the mark
    // stays in it.
    QCOMPARE(r.logText, QString::fromLatin1(line).trimmed());
}

void TestWeatherSensor::chunksAndConcatenation()
{
    const QByteArray first = telegram(121, "6.000");
    const QByteArray second = telegram(142, "12.000", 20, "7.5");
    const QByteArray line = "SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00\r\n";
    // The first telegram comes again at the end, behind the line, so both changes of format are
    // covered: from telegram to line and back.
    const QByteArray stream = first + second + line + first;

    // Whole: each telegram and line is decoded on its own.
    weather::TelegramBuffer whole;
    const auto all = whole.feed(stream);
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.at(0).telegramType, QStringLiteral("8"));
    QCOMPARE(all.at(1).telegramType, QStringLiteral("9"));
    QCOMPARE(all.at(1).temperature, 7.5);
    QCOMPARE(all.at(2).wmoCode, QStringLiteral("61"));
    QCOMPARE(all.at(3).precipitation, 0.1);

    // Byte by byte: the same records, each once its end has arrived.
    weather::TelegramBuffer bytewise;
    QVector<weather::Record> records;
    for (int i = 0; i < stream.size(); ++i) {
        const auto got = bytewise.feed(stream.mid(i, 1));
        // The record has to appear with the 121st byte, the ETX, and not before; the later records
        // are checked only by their number and text.
        if (i + 1 == first.size())
            QCOMPARE(got.size(), 1);
        else if (i + 1 < first.size())
            QCOMPARE(got.size(), 0);
        records += got;
    }
    QCOMPARE(records.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(records.at(i).logText, all.at(i).logText);
}

void TestWeatherSensor::garbageAndLostStartsAreDropped()
{
    weather::TelegramBuffer buffer;
    // Noise ended by CR is dropped; a telegram without its STX is dropped.
    QCOMPARE(buffer.feed("noise\r\n").size(), 0);
    // The CR already ends the noise, so the LF after it may stay behind as a single byte.
    QVERIFY(buffer.pending().size() <= 1);
    const QByteArray good = telegram(121, "6.000");
    // Cutting off the first byte removes the STX. The rest still ends in ETX but has no start, so
    // its length can't be trusted to give a type.
    QCOMPARE(buffer.feed(good.mid(1)).size(), 0);
    // A telegram whose end was lost does not spoil the next one.
    const auto records = buffer.feed(good.left(60) + good);
    // The second STX starts the telegram anew. Counted from the first one it would be 60 + 121
    // bytes long, and type 8 would not be recognised.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().telegramType, QStringLiteral("8"));
}

void TestWeatherSensor::strayStxAndControlCharacters()
{
    weather::TelegramBuffer buffer;
    const QByteArray line = "SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00\r\n";
    // A stray STX (noise on the line) does not hold back the lines that follow it.
    QCOMPARE(buffer.feed("\x02" + line + line).size(), 2);
    QCOMPARE(buffer.feed("\n\x02x" + line).size(), 1);
    // A Thies telegram after the noise is still read.
    QCOMPARE(buffer.feed(telegram(121, "6.000")).size(), 1);

    // Control characters never reach the code or the telegram log.
    const auto records = buffer.feed("SWS250,01,060,00000,\t6\x1b"
                                     "1,+12.50,KM,X,\x07,0.750,00\r\n");
    QCOMPARE(records.size(), 1);
    // Each control character turns into a blank: the tab at the start of the field is then trimmed
    // away, while the escape between the digits remains as the blank in "6 1".
    QCOMPARE(records.first().wmoCode, QStringLiteral("6 1"));
    for (const QChar c : records.first().logText)
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(records.first().logText));
    QString thies = QString::fromLatin1(telegram(121, "6.000"));
    // Position 5 holds a separator, so the later fields move up by one. The length and with it the
    // type don't change, and the checks below look only at the number of records and the log text.
    thies[5] = QLatin1Char('\t');
    const auto telegrams = buffer.feed(thies.toLatin1());
    QCOMPARE(telegrams.size(), 1);
    QVERIFY(!telegrams.first().logText.contains(QLatin1Char('\t')));

    // A NUL is a control character like the others: what follows it is still read.
    QByteArray withNul = telegram(121, "6.000");
    // Position 4 is the content of field 1, not a separator, so precipitation is still found in
    // field 12 and gives 6 / 60 = 0.1.
    withNul[4] = '\0';
    const auto nulTelegrams = buffer.feed(withNul);
    QCOMPARE(nulTelegrams.size(), 1);
    QCOMPARE(nulTelegrams.first().telegramType, QStringLiteral("8"));
    QVERIFY(sameNumber(nulTelegrams.first().precipitation, 0.1));
    // 121 bytes less STX, CR, LF and ETX make 117. The NUL was replaced, not removed, and byte 4
    // is at index 3 now that the STX is gone.
    QCOMPARE(nulTelegrams.first().logText.size(), 117);
    QCOMPARE(nulTelegrams.first().logText.at(3), QLatin1Char(' '));
    // The length has to be given, as a string taken up to its first NUL would end after 14 bytes.
    const auto nulLines = buffer.feed(QByteArray("SWS250,01,060,\0,61,+12.50,KM,X,00000,0.750,00\r\n", 47));
    QCOMPARE(nulLines.size(), 1);
    QCOMPARE(nulLines.first().wmoCode, QStringLiteral("61"));
    QVERIFY(sameNumber(nulLines.first().precipitation, 0.0125));
    QVERIFY2(!nulLines.first().logText.contains(QChar(0)), qPrintable(nulLines.first().logText));

    // Nor do the line and paragraph separators of UTF-8 (U+2028, U+2029).
    const auto separated = buffer.feed("SWS250,01,060,00000,6\xe2\x80\xa8"
                                       "1,+12.50,KM,X,\xe2\x80\xa9,0.750,00\r\n");
    QCOMPARE(separated.size(), 1);
    QCOMPARE(separated.first().wmoCode, QStringLiteral("6 1"));
    // Qt puts these two characters in categories other than Other_Control, so the loop used
    // further up wouldn't notice them. Each takes three bytes in UTF-8 but leaves a single blank,
    // as the code "6 1" shows.
    QVERIFY2(!separated.first().logText.contains(QChar(0x2028)) && !separated.first().logText.contains(QChar(0x2029)),
             qPrintable(separated.first().logText));
}

void TestWeatherSensor::lostPortIsClosedWithoutSpinning()
{
    PtyPair sensor;
    QVERIFY(sensor.isValid());
    SerialPortEntry entry;
    entry.portName = QStringLiteral("COM3");
    entry.systemLocation = sensor.path();
    QThread thread;
    // Made without a parent, because an object with a parent can't be moved to another thread. It
    // is deleted through the finished signal of its thread, connected below.
    auto *worker = new ComThread([entry] { return QList<SerialPortEntry>{entry}; });
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    // A failing check returns from the test at once. The guard stops the thread on that way out
    // too; destroying a QThread that is still running aborts the program.
    const auto stop = qScopeGuard([&thread] {
        thread.quit();
        thread.wait(10000);
    });
    clockid_t clock{};
    // Runs in the worker's thread, because pthread_self() names the thread that calls it. The call
    // blocks until the lambda is done, so the clock is set and the port opened when the test goes
    // on; it also keeps the reference to clock valid.
    QVERIFY(QMetaObject::invokeMethod(
        worker,
        [worker, &clock] {
            pthread_getcpuclockid(pthread_self(), &clock);
            worker->openSerialPort(QStringLiteral("COM3"));
        },
        Qt::BlockingQueuedConnection));
    QVERIFY(worker->portOpen());
    // Reads the CPU clock of the worker's thread from the test's thread, so the test's own waiting
    // and polling don't count. The clock can be read only while that thread exists.
    const auto cpuSeconds = [&clock] {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) + t.tv_nsec / 1e9;
    };

    sensor.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!worker->portOpen(), 30000);
    // Taken only after the port has closed, so the work of noticing the loss isn't part of the
    // measurement.
    const double before = cpuSeconds();
    QTest::qWait(1500);
    const double used = cpuSeconds() - before;
    // A thread that keeps reading the dead port would use close to the full 1.5 s, well above the
    // limit.
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s").arg(used)));
}

void TestWeatherSensor::bufferIsBounded()
{
    weather::TelegramBuffer buffer;
    QByteArray endless("\x02");
    for (int i = 0; i < 100; ++i) {
        // About 100,000 bytes arrive in all, with many starts and separators but no end mark. The
        // bound has to hold after each piece, not just at the end.
        buffer.feed(endless + QByteArray(1000, ';'));
        QVERIFY(buffer.pending().size() <= weather::bufferLimit);
    }
    // The same for a line that has its mark but no line end: this single piece brings more than
    // 10,000 bytes.
    buffer.feed(QByteArray("SWS250,") + QByteArray(10000, ','));
    QVERIFY(buffer.pending().size() <= weather::bufferLimit);
    // After the flood a complete telegram is read again.
    const auto records = buffer.feed(telegram(121, "6.000"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().telegramType, QStringLiteral("8"));
}

void TestWeatherSensor::simulatedTelegramsDecode()
{
    // Ties the simulator to the decoder: for each type the length it produces has to lead back to
    // the same type, and 1.2 per hour has to arrive as 1.2 / 60 = 0.02.
    for (const char *type : {"4", "5", "6", "7", "8", "9", "10"}) {
        const auto records =
            weather::TelegramBuffer().feed(serialsim::thiesTelegram(QLatin1String(type), 14.5, 1.2));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().telegramType, QLatin1String(type));
        QCOMPARE(records.first().precipitation, 0.02);
    }
    const auto records = weather::TelegramBuffer().feed(serialsim::sws250Line(QStringLiteral("61"), 3.0));
    // The line takes its rate per hour as well: 3.0 / 60 = 0.05.
    QCOMPARE(records.first().precipitation, 0.05);
    QCOMPARE(records.first().wmoCode, QStringLiteral("61"));
}

// ---- the worker on a pseudo-terminal ----

void TestWeatherSensor::portOpensOnceAndForwardsChunks()
{
    PtyPair sensor;
    QVERIFY(sensor.isValid());
    SerialPortEntry entry;
    entry.portName = QStringLiteral("COM3");
    entry.systemLocation = sensor.path();
    ComThread worker([entry] { return QList<SerialPortEntry>{entry}; });
    QSignalSpy opened(&worker, &ComThread::serialPortOpened);
    QSignalSpy raw(&worker, &ComThread::serialPortReadRawData);
    QSignalSpy data(&worker, &ComThread::serialPortSensorData);
    // The name is looked up in the port list, which gives the path of the pseudo-terminal to open.
    worker.openSerialPort(QStringLiteral("COM3"));
    QCOMPARE(opened.count(), 1);
    QVERIFY(worker.isSerialPortOpen());
    QVERIFY(worker.portOpen());
    // Opening a port that is already open does nothing, and the signal isn't sent again.
    worker.openSerialPort(QStringLiteral("COM3"));
    QCOMPARE(opened.count(), 1);

    const QByteArray t = telegram(142, "30.000", 20, "-3.2");
    // Half a telegram is forwarded as raw text at once, while the reading waits for the ETX in the
    // other half.
    sensor.write(t.left(70));
    QVERIFY(raw.wait(30000));
    QCOMPARE(data.count(), 0);
    sensor.write(t.mid(70));
    QTRY_COMPARE(data.count(), 1);
    // How the bytes are split into chunks depends on timing, so the chunks are joined before
    // comparing. The raw text keeps STX, CR, LF and ETX, unlike the log text.
    QString forwarded;
    for (const auto &chunk : raw)
        forwarded += chunk.first().toString();
    QCOMPARE(forwarded, QString::fromLatin1(t));
    // The order of the arguments is temperature, precipitation per minute (30 / 60 = 0.5) and WMO
    // code.
    QCOMPARE(data.first().at(0).toDouble(), -3.2);
    QCOMPARE(data.first().at(1).toDouble(), 0.5);
    QCOMPARE(data.first().at(2).toString(), QStringLiteral("XX"));

    worker.closeSerialPort();
    QVERIFY(!worker.isSerialPortOpen());
    QVERIFY(!worker.portOpen());
    // Closed ports can be opened again.
    worker.openSerialPort(QStringLiteral("COM3"));
    QCOMPARE(opened.count(), 2);

    QSignalSpy finished(&worker, &ComThread::finished);
    // Closes the port like closeSerialPort() and in addition reports that the worker is done.
    worker.closeSerialPortFinal();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!worker.isSerialPortOpen());
}

void TestWeatherSensor::consoleBytesReachTheSensor()
{
    PtyPair sensor;
    ComThread worker([] { return QList<SerialPortEntry>{}; });
    // The port list is empty here: a name that isn't in it is used as the path itself.
    worker.openSerialPort(sensor.path());
    QVERIFY(worker.isSerialPortOpen());
    worker.writeData("00KY00001\r");
    QByteArray received;
    // The bytes can arrive in parts, and each try of the macro evaluates the expression again.
    // Adding to received keeps what earlier tries have read.
    QTRY_VERIFY((received += sensor.readAll()).contains("00KY00001\r"));
}

void TestWeatherSensor::telegramLogOnlyWhileMonitoring()
{
    PtyPair sensor;
    QTemporaryDir dir;
    // The log's name is appended directly to this text, so it has to end in a slash. The test
    // doesn't create the folder; the worker has to.
    const QString base = dir.path() + QStringLiteral("/Vigil/");
    const QString log = base + QStringLiteral("comportlog.txt");
    ComThread worker([] { return QList<SerialPortEntry>{}; });
    worker.openSerialPort(sensor.path());
    QSignalSpy data(&worker, &ComThread::serialPortSensorData);

    // Logging off, or no base directory: no file.
    worker.setBaseDirString(base);
    sensor.write(telegram(121, "6.000"));
    // The reading shows that the telegram has been handled, so a missing file afterwards means
    // that it wasn't logged, not that it is still on its way.
    QTRY_COMPARE(data.count(), 1);
    // The reverse case: logging is on, but there is no folder to write to.
    worker.setBaseDirString(QString());
    worker.setBaseSaveLog(true);
    sensor.write(telegram(121, "6.000"));
    QTRY_COMPARE(data.count(), 2);
    QVERIFY(!QFile::exists(log));

    worker.setBaseDirString(base);
    sensor.write(telegram(121, "6.000") + "SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00\r\n");
    // Two readings from before, plus the telegram and the line sent together.
    QTRY_COMPARE(data.count(), 4);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QByteArray rule(64, '%');
    QCOMPARE(lines.at(0), rule);
    QCOMPARE(lines.at(1), QByteArray("Telegram Log of COM port"));
    QCOMPARE(lines.at(2), rule);
    QCOMPARE(lines.at(3), QByteArray("datetime\ttelegram type\ttelegram"));
    const QList<QByteArray> first = lines.at(4).split('\t');
    QCOMPARE(first.size(), 3);
    QVERIFY(QDateTime::fromString(QString::fromLatin1(first.at(0)), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                .isValid());
    QCOMPARE(first.at(1), QByteArray("8"));
    // The telegram without its STX and its three end bytes: 121 - 4 = 117.
    QCOMPARE(first.at(2), telegram(121, "6.000").mid(1, 117));
    // An SWS-250 line has no telegram type. Its column stays empty but keeps its tab, so each
    // record has three columns.
    QCOMPARE(lines.at(5).split('\t').at(1), QByteArray());
    QCOMPARE(lines.at(5).split('\t').at(2), QByteArray("SWS250,01,060,00000,61,+12.50,KM,X,00000,0.750,00"));
    // Four header lines, two records and the empty piece after the last newline make seven; a
    // header repeated for each record would give more.
    QCOMPARE(lines.size(), 7); // the last line ends with a newline
}

void TestWeatherSensor::fullDiskKeepsWholeLogLines()
{
    QTemporaryDir dir;
    const QString disk = dir.path() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(disk));
    MountedFolder mounted = MountedFolder::tmpfs(disk, 64);
    if (!mounted.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    const QString log = disk + QStringLiteral("/comportlog.txt");
    // The log's last page has room for less than a line, and the disk no page more.
    const QByteArray rule(64, '%');
    QByteArray old = rule + "\nTelegram Log of COM port\n" + rule + "\ndatetime\ttelegram type\ttelegram\n";
    // The start of the line takes 22 bytes, so with the newline the file has 4096 - 60 + 1 = 4037
    // bytes and 59 are left in its page. The next line needs 22 + 117 + 1 = 140 bytes, so part of
    // it would fit and the rest not.
    old += "2026-06-01 12:00:00\t8\t" + QByteArray(4096 - 60 - old.size() - 22, 'x') + '\n';
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }
    {
        QFile filler(disk + QStringLiteral("/filler"));
        // Unbuffered, so each result comes from the disk and not from a buffer that would accept
        // bytes the disk has no room for.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Whole pages first, then single bytes, until not even one more can be written.
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write("f", 1) == 1) {
        }
    }

    PtyPair sensor;
    ComThread worker([] { return QList<SerialPortEntry>{}; });
    worker.openSerialPort(sensor.path());
    worker.setBaseDirString(disk + QStringLiteral("/"));
    worker.setBaseSaveLog(true);
    QSignalSpy data(&worker, &ComThread::serialPortSensorData);
    QSignalSpy problems(&worker, &ComThread::problem);
    sensor.write(telegram(121, "6.000"));
    // The readings have to arrive although the log can't be written.
    QTRY_COMPARE(data.count(), 1);
    sensor.write(telegram(121, "6.000"));
    QTRY_COMPARE(data.count(), 2);
    // No cut line is left behind, and the failure is told once, not with every telegram.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Equal byte for byte: the part of the line that did fit into the page has been taken back.
    QCOMPARE(file.readAll(), old);
    file.close();
    QCOMPARE(problems.count(), 1);
    QVERIFY2(problems.at(0).at(0).toString().startsWith(QStringLiteral("Telegram log could not be written")),
             qPrintable(problems.at(0).at(0).toString()));

    // With room again the next record is a line of its own, and the recovery is told.
    QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
    sensor.write(telegram(121, "6.000"));
    QTRY_COMPARE(data.count(), 3);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QVERIFY(after.startsWith(old));
    const QList<QByteArray> added = after.mid(old.size()).split('\n');
    // One line and the empty piece after its newline. The two telegrams that failed aren't written
    // later, and no second header is added.
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.at(0).split('\t').size(), 3);
    QCOMPARE(added.at(0).split('\t').at(2), telegram(121, "6.000").mid(1, 117));
    QCOMPARE(problems.count(), 2);
    QVERIFY2(problems.at(1).at(0).toString().startsWith(QStringLiteral("Telegram log written again")),
             qPrintable(problems.at(1).at(0).toString()));
}

void TestWeatherSensor::openFailureIsReported()
{
    ComThread worker([] { return QList<SerialPortEntry>{}; });
    QSignalSpy errors(&worker, &ComThread::serialPortError);
    QSignalSpy opened(&worker, &ComThread::serialPortOpened);
    worker.openSerialPort(QStringLiteral("/nonexistent/ttyUSB7"));
    QCOMPARE(errors.count(), 1);
    // Only checked for having a text, because the wording can differ with the system.
    QVERIFY(!errors.first().first().toString().isEmpty());
    QCOMPARE(opened.count(), 0);
    QVERIFY(!worker.portOpen());
}

// The workers that live in the test's thread get their port events from the QCoreApplication event
// loop that this main() sets up.
QTEST_GUILESS_MAIN(TestWeatherSensor)
#include "test_weathersensor.moc"
