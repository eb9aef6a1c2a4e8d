/*
 * Runs the exchange with the IO-Warrior and recovers when the device fails or disappears. Slots
 * and timer callbacks lock m_mutex and then call helpers that expect it to be held; QMutex is not
 * recursive, so a helper must not call a locking slot. The shared handle is null while no device
 * is open: failure paths close and clear it, then reOpenIOWarrior, a delayed retry or the presence
 * check brings it back. Readings go from raw words through IoAdcMath to one sendADCData signal.
 * Signals are emitted with the mutex held, so a directly connected receiver must not call back
 * into a locking slot.
 */
#include "devices/ioadcthread.h"

#include "devices/devicelogging.h"
#include "devices/ioadcmath.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Shared by both reading loops and by both steps of the edition detection.
constexpr int kFailureLimit = 5;

constexpr quint8 kTemperatureAddress = 0x90;   // converter 0x48, write address byte
constexpr quint8 kPrecipitationAddress = 0x92; // converter 0x49

constexpr int kI2cReportSize = 8;
constexpr int kIow28ReportSize = 64;
constexpr int kWifiButtonPin = 7;

QByteArray report(int size, std::initializer_list<quint8> bytes)
{
    // Bytes not listed stay zero. The list must not be longer than size, since the loop does not
    // check it.
    QByteArray r(size, '\0');
    int i = 0;
    for (quint8 b : bytes)
        r[i++] = static_cast<char>(b);
    return r;
}

} // namespace

// Later code uses m_backend without a null check. The ring holds the last ten model 28
// temperatures, over which readTemperature takes its mean.
IOADCThread::IOADCThread(QString generation, std::unique_ptr<iowkit::Backend> backend)
    : m_backend(backend ? std::move(backend) : iowkit::createBackend()), generation(std::move(generation)),
      temperatureBuffer(10)
{
}

IOADCThread::~IOADCThread()
{
    // Covers an object destroyed without slotCloseIOWarrior: the handle is released, but no port
    // word is written and finished is not emitted.
    QMutexLocker lock(&m_mutex);
    if (handle) {
        m_backend->closeDevice(handle);
        handle = nullptr;
    }
    qCDebug(lcDevices) << "Destruktor called";
}

void IOADCThread::setTiming(const Timing &timing)
{
    // The presence interval is read only when startPresenceCheck creates its timer, so set the
    // timing before the device is opened.
    QMutexLocker lock(&m_mutex);
    m_timing = timing;
}

// Waits of the protocol end early when the owner asks the thread to stop, so that a worker
// busy opening or reading never holds the shut-down.
void IOADCThread::pause(int ms) const
{
    QElapsedTimer timer;
    timer.start();
    // Sleeps in slices of at most 10 ms, so a stop request is noticed after about one slice even
    // in a pause of 1000 ms. The remaining time comes from the clock because a sleep may overrun.
    // Callers hold the mutex meanwhile, so a slot called from another thread waits until the pause
    // ends.
    for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) {
        if (stopRequested())
            return;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 10)));
    }
}

bool IOADCThread::stopRequested() const
{
    return QThread::currentThread()->isInterruptionRequested();
}

int IOADCThread::model()
{
    // The product is asked for anew on each call, so the answer can change between two calls when
    // the device is unplugged. Callers treat 0 as no usable device.
    return handle ? iowkit::modelOf(m_backend->productId(handle)) : 0;
}

// ---- open, close, reopen ----

void IOADCThread::slotOpenIOWarrior()
{
    QMutexLocker lock(&m_mutex);
    // Allows reopen retries again after an earlier close.
    m_closedForGood = false;
    if (openIOWarrior()) {
        // Taken before the detection, which may close and reopen the device and can end without a
        // handle.
        const int ioType = model();
        const int type = determineVigilType();
        // 12 means that no edition could be determined and is reported like a missing device. 11,
        // a silent precipitation converter, still counts as opened.
        if (type != 12) {
            emit signalIOWarriorOpened(type, ioType);
            startPresenceCheck();
            return;
        }
    }
    emit sendADCErrorMessage(QStringLiteral("No IOWarrior detected"));
}

bool IOADCThread::openIOWarrior()
{
    // Only a failed open is repeated: ten attempts with the default pause of 1000 ms take about
    // ten seconds, less when a stop is requested.
    for (int attempt = 0; attempt < 10 && !stopRequested(); ++attempt) {
        handle = m_backend->openDevice();
        if (!handle) {
            pause(m_timing.openRetryMs);
            continue;
        }
        // Set for each new handle before its first exchange; reOpenIOWarrior does the same.
        m_backend->setTimeout(handle, 1000);
        switch (model()) {
        case 24:
            qCDebug(lcDevices) << "IOWarrior 24";
            // The word goes out low byte first, so this sends FF FE: every bit high except the
            // lowest of the second port. The word for model 28 below sends FE FF F0, and
            // portReport adds the fourth byte FF.
            writePortWord(24, 0xFEFF);
            break;
        case 40:
            qCDebug(lcDevices) << "IOWarrior 40";
            writePortWord(40, 0xFFFEFF);
            break;
        case 28:
            qCDebug(lcDevices) << "IOWarrior 28";
            writePortWord(28, 0xF0FFFE);
            // This pair of setup reports is repeated in reOpenIOWarrior, so a change here belongs
            // there too.
            writeAdcSetupReport(0, 0, 0);
            writeAdcSetupReport(1, 2, 0);
            break;
        default:
            pause(m_timing.foreignProductPauseMs);
            break;
        }
        // Leaves the attempt loop, since the breaks above leave only the switch. An opened device
        // ends the search whatever its model.
        break;
    }
    return handle != nullptr && model() != 0;
}

void IOADCThread::slotCloseIOWarrior()
{
    QMutexLocker lock(&m_mutex);
    // Set first and under the mutex, so that a retry or presence check that fires later finds it
    // and leaves the device alone.
    m_closedForGood = true;
    if (handle) {
        const int m = model();
        // Sets all port bits high before the handle is released; byte 0 is zero as in portReport.
        if (m == 24)
            m_backend->write(handle, 0, report(3, {0x00, 0xFF, 0xFF}).constData(), 3);
        else if (m == 40 || m == 28)
            m_backend->write(handle, 0, report(5, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}).constData(), 5);
        if (m == 28)
            writeAdcSetupReport(0, 0, 0);
        m_backend->closeDevice(handle);
    }
    handle = nullptr;
    // Emitted even if no device was open, so whoever waits for it is not left waiting.
    emit finished();
}

void IOADCThread::reOpenIOWarrior()
{
    // Makes a single attempt, unlike openIOWarrior, and may leave handle null, so callers must
    // test it or use helpers that do. No port word is written here.
    emit sendADCErrorMessage(QStringLiteral("Reopen IO Warrior"));
    if (handle) {
        qCDebug(lcDevices) << "Close IOWarrior";
        m_backend->closeDevice(handle);
    }
    handle = m_backend->openDevice();
    if (!handle) {
        // Gone as far as anyone can tell, also when a failed reading found it first.
        if (!m_lostReported) {
            m_lostReported = true;
            emit signalIOWarriorLost();
        }
        const QString text = QStringLiteral("Reopen error IO-Device");
        emit sendADCErrorMessage(text);
        qCDebug(lcDevices) << text;
        scheduleReopenRetry();
        return;
    }
    m_backend->setTimeout(handle, 1000);
    const int m = model();
    if (m == 28) {
        writeAdcSetupReport(0, 0, 0);
        writeAdcSetupReport(1, 2, 0);
    }
    if (m == 24 || m == 40 || m == 28) {
        // Arms the loss report again, so the next unplug is announced once more.
        m_lostReported = false;
        emit signalIOWarriorReconnected(m);
        emit sendADCErrorMessage(QStringLiteral("IOWarrior %1 reconnected").arg(m));
        qCDebug(lcDevices).noquote() << QStringLiteral("IOWarrior %1 detected").arg(m);
        // The button poll stops while the device is away; bring it back with the device.
        if (m == 28 && m_wifiPollWanted && !m_wifiPolling) {
            // Set before the timer starts, so a wifiButtonCheck arriving in between returns
            // instead of starting a second chain. The check is delayed by a timer because it locks
            // the mutex that is held here.
            m_wifiPolling = true;
            QTimer::singleShot(m_timing.wifiPollMs, this, [this] {
                {
                    QMutexLocker lock(&m_mutex);
                    m_wifiPolling = false;
                }
                wifiButtonCheck();
            });
        }
        return;
    }
    const QString text = QStringLiteral("Reopen error IO-Device - invalid IOWKITPRODUCTID");
    emit sendADCErrorMessage(text);
    qCDebug(lcDevices) << text;
}

// Every failed reading asks for a retry; one pending retry is enough, and none runs after
// the final close or once a device is open again.
void IOADCThread::scheduleReopenRetry()
{
    if (m_reopenPending || m_closedForGood)
        return;
    m_reopenPending = true;
    // With this as context the callback runs in the thread of this object and is dropped if the
    // object is destroyed first.
    QTimer::singleShot(m_timing.reopenRetryMs, this, [this] {
        QMutexLocker lock(&m_mutex);
        // Cleared before the attempt, so a failed reopen can schedule the next retry; with the
        // default timing that makes one attempt every 10 seconds. The state is tested again
        // because the presence check may have reopened the device meanwhile.
        m_reopenPending = false;
        if (!m_closedForGood && !handle)
            reOpenIOWarrior();
    });
}

// The library reports an unplug only when the next exchange fails; a station whose edition
// reads nothing would never notice. A light poll finds it within seconds and finds the device
// again when it is back.
void IOADCThread::startPresenceCheck()
{
    // The timer is created once, on the first successful opening, and a later call keeps it.
    if (m_presenceTimer || m_timing.presenceCheckMs <= 0)
        return;
    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(m_timing.presenceCheckMs);
    connect(m_presenceTimer, &QTimer::timeout, this, &IOADCThread::checkPresence);
    m_presenceTimer->start();
}

void IOADCThread::checkPresence()
{
    QMutexLocker lock(&m_mutex);
    if (m_closedForGood) {
        // Stopped here and not in slotCloseIOWarrior, which is called from the main thread: a
        // QTimer may only be stopped in its own thread.
        m_presenceTimer->stop();
        return;
    }
    if (handle) {
        // A product id of 0 on an open handle is taken as an unplugged device.
        if (m_backend->productId(handle) == 0)
            deviceLost();
        return;
    }
    // Looked for quietly: the reopen below speaks only when a device answers.
    IOWKIT_HANDLE probe = m_backend->openDevice();
    if (!probe)
        return;
    // The probe is closed first because reOpenIOWarrior opens a handle of its own.
    m_backend->closeDevice(probe);
    reOpenIOWarrior();
}

void IOADCThread::deviceLost()
{
    // Schedules no retry itself; the next presence check looks for the device.
    if (handle) {
        m_backend->closeDevice(handle);
        handle = nullptr;
    }
    // The flag is shared with reOpenIOWarrior, so one loss gives one signal whichever of them
    // finds it first.
    if (m_lostReported)
        return;
    m_lostReported = true;
    // First the state, then the message: whoever reads the message finds the device gone.
    emit signalIOWarriorLost();
    const QString text = QStringLiteral("IO-Device disconnected");
    emit sendADCErrorMessage(text);
    qCDebug(lcDevices) << text;
}

void IOADCThread::failAndReopen(const QString &message, bool emitMessage)
{
    // With emitMessage false the text goes only to the log, though reOpenIOWarrior still emits its
    // own messages.
    if (emitMessage)
        emit sendADCErrorMessage(message);
    qCDebug(lcDevices).noquote() << message;
    if (handle) {
        m_backend->closeDevice(handle);
        // Cleared so that reOpenIOWarrior does not close the same handle again.
        handle = nullptr;
    }
    pause(m_timing.failurePauseMs);
    reOpenIOWarrior();
}

// ---- reports ----

bool IOADCThread::writeSpecial(const QByteArray &r, int size)
{
    // True only if the whole report was taken. size must not exceed the length of r.
    // converterExchange ignores the result, because the answers it reads decide about success.
    return handle && m_backend->write(handle, 1, r.constData(), static_cast<quint32>(size)) == quint32(size);
}

void IOADCThread::writePortWord(int model, quint32 word)
{
    const QByteArray r = IoAdcMath::portReport(model, word);
    if (r.isEmpty() || !handle)
        return;
    // A word the device did not take is not lost: the main window sends its outputs again
    // when the device is back.
    if (m_backend->write(handle, 0, r.constData(), static_cast<quint32>(r.size())) != quint32(r.size()) &&
        m_backend->productId(handle) == 0)
        deviceLost();
}

void IOADCThread::writeIoPorts(int value)
{
    if (!handle)
        return;
    const int m = model();
    if (m == 0)
        return;
    // The pause precedes each port write and runs with the mutex held, so readings wait for it
    // too.
    pause(m_timing.portWritePauseMs);
    writePortWord(m, static_cast<quint32>(value));
}

void IOADCThread::writeAdcSetupReport(quint8 a, quint8 b, quint8 c)
{
    if (!handle)
        return;
    // Padded with zeros to the full report size. The write result is not looked at.
    const QByteArray r = report(kIow28ReportSize, {0x1C, a, b, c});
    m_backend->write(handle, 3, r.constData(), kIow28ReportSize);
}

QVector<quint16> IOADCThread::readIow28Adc(quint8 request)
{
    // The result has 31 words on every path, so callers may index it without a size check. After a
    // failed exchange all are zero, which ends as a NaN reading: zero references give 0/0, and a
    // zero channel word gives 0 V, below the accepted ranges.
    QVector<quint16> words(31, 0);
    if (!handle)
        return words;
    const QByteArray r = report(kIow28ReportSize, {0x1E, request});
    QByteArray answer(kIow28ReportSize, '\0');
    if (m_backend->write(handle, 3, r.constData(), kIow28ReportSize) != kIow28ReportSize ||
        m_backend->read(handle, 3, answer.data(), kIow28ReportSize) != kIow28ReportSize)
        return words;
    // The words start at byte 2, low byte first: 0x34 followed by 0x12 is 0x1234. The last word
    // takes bytes 62 and 63 and so fills the report.
    for (int i = 0; i < words.size(); ++i)
        words[i] = static_cast<quint16>(quint8(answer.at(2 + 2 * i)) | (quint8(answer.at(3 + 2 * i)) << 8));
    return words;
}

QVector<quint16> IOADCThread::readIow28AdcSamples()
{
    // Words 0 and 3 of this answer serve as references for adcRawToVolts.
    return readIow28Adc(0);
}

QVector<quint16> IOADCThread::readIow28AdcChannel()
{
    // Word 0 is used for temperature and word 1 for precipitation.
    return readIow28Adc(1);
}

// One attempt: the check value starts at 0 for every attempt, so a half-failed earlier
// attempt cannot make a later one look good.
IOADCThread::Exchange IOADCThread::converterExchange(quint8 writeAddress)
{
    Exchange result;
    if (!handle)
        return result;
    // check goes from 0 to 2 when the write step is acknowledged and from 2 to 1 when the read
    // step is too, so only 1 means a complete exchange.
    QByteArray answer(kI2cReportSize, '\0');

    writeSpecial(report(kI2cReportSize, {0x01, 0x01}), kI2cReportSize);

    writeSpecial(report(kI2cReportSize, {0x02, 0xC2, writeAddress, 0x00}), kI2cReportSize);
    if (m_backend->read(handle, 1, answer.data(), kI2cReportSize) == kI2cReportSize && answer.at(1) == 2)
        result.check = 2;

    // Cleared so that bytes of the first answer cannot pass for the second.
    answer.fill('\0');
    // The lowest bit turns the write address into the read address, 0x90 into 0x91.
    writeSpecial(report(kI2cReportSize, {0x03, 0x03, quint8(writeAddress | 1)}), kI2cReportSize);
    if (m_backend->read(handle, 1, answer.data(), kI2cReportSize) == kI2cReportSize) {
        if (answer.at(1) == 3 && result.check == 2)
            result.check = 1;
        // High byte first: 0x03 and 0xE8 give 1000. raw is filled even when check does not reach
        // 1, and stays 0 when the read fails.
        result.raw = (quint32(quint8(answer.at(2))) << 8) | quint8(answer.at(3));
    }

    // Counterpart of the first report, sent after a failed step as well.
    writeSpecial(report(kI2cReportSize, {0x01, 0x00}), kI2cReportSize);
    return result;
}

double IOADCThread::converterVolts(quint32 raw, bool signExtended) const
{
    // The sign matters near zero: 0xFFF is -1 and gives about -0.0025 V at 5.11 V over 2048, while
    // unsigned it would be 4095 and about 10.2 V. Words of up to 16 bits fit a float exactly.
    const float value =
        signExtended ? static_cast<float>(IoAdcMath::signExtend12(raw)) : static_cast<float>(raw);
    return IoAdcMath::i2cRawToVolts(static_cast<double>(value), generation);
}

// ---- edition ----

int IOADCThread::determineVigilType()
{
    // Returns 0 for R, 1 for R+, 2 for Q, 11 when the precipitation converter stays silent and 12
    // when nothing can be determined.
    const int m = model();
    if (m == 28) {
        // The levels come in the order asked for: index 0 is pin 11 and index 1 is pin 10. A low
        // pin 10 decides for Q whatever pin 11 shows.
        const QList<bool> pins = getPinStatus({11, 10});
        if (pins.size() != 2)
            return 12;
        if (!pins.at(1)) {
            qCDebug(lcDevices) << "Vigil Q";
            return 2;
        }
        if (!pins.at(0)) {
            qCDebug(lcDevices) << "Vigil R";
            return 0;
        }
        qCDebug(lcDevices) << "Vigil R+";
        return 1;
    }
    if (m != 24 && m != 40)
        return 12;

    // Step one: the precipitation converter must answer.
    for (int attempt = 1;; ++attempt) {
        // Without a handle the exchange returns check 0, so a failed reopen counts as one more
        // attempt. The fifth failure returns before another reopen.
        if (converterExchange(kPrecipitationAddress).check == 1)
            break;
        qCDebug(lcDevices) << "ERROR IOWarrior while precipitation read!!!";
        if (attempt >= kFailureLimit)
            return 11;
        if (handle) {
            m_backend->closeDevice(handle);
            handle = nullptr;
        }
        pause(m_timing.failurePauseMs);
        reOpenIOWarrior();
    }

    // Step two: a temperature sensor on the converter makes the edition R+.
    int badValues = 0;
    for (;;) {
        const Exchange ex = converterExchange(kTemperatureAddress);
        // The scale is 5.11 V for every generation here. Raw values up to 80 stay below 0.2 V and
        // give 0, values from 81 to 4007 give 1, and higher ones exceed 10 V and are tried again.
        const double volts = static_cast<double>(static_cast<float>(ex.raw)) * 5.11 / 2048.0;
        if (volts < 0.2)
            return 0;
        if (volts <= 10.0)
            return 1;
        qCDebug(lcDevices) << "ERROR IOWarrior while Vigil type determination!!!";
        if (++badValues >= kFailureLimit)
            return 0;
        pause(m_timing.failurePauseMs);
        // A bad value from a complete exchange is just read again; only an incomplete one reopens
        // the device.
        if (ex.check != 1) {
            qCDebug(lcDevices) << "ERROR IOWarrior while temperature read!!!";
            if (handle) {
                m_backend->closeDevice(handle);
                handle = nullptr;
            }
            pause(m_timing.failurePauseMs);
            reOpenIOWarrior();
        }
    }
}

// ---- readings ----

void IOADCThread::getADCData()
{
    QMutexLocker lock(&m_mutex);
    // Both counters start anew, so each round has its full five tries. The signal is emitted once
    // per round even if both values are NaN.
    temperatureErrorCount = 0;
    precipitationErrorCount = 0;
    const double temperature = readTemperature();
    const double precipitation = readRain();
    emit sendADCData(temperature, precipitation);
}

double IOADCThread::readTemperature()
{
    if (!handle)
        return kNaN;
    const int m = model();
    if (m == 24 || m == 40) {
        if (temperatureErrorCount >= kFailureLimit)
            return kNaN;
        for (;;) {
            const Exchange ex = converterExchange(kTemperatureAddress);
            const double volts = converterVolts(ex.raw, false);
            const double t = IoAdcMath::temperatureFromVolts(volts, generation);
            // Only an incomplete exchange counts as a failure. A complete one with volts outside
            // the range returns NaN without a reopen.
            if (ex.check == 1) {
                temperatureErrorCount = 0;
                return t;
            }
            // Five failures in a row cost at least 2.5 seconds of pauses with the default timing,
            // all with the mutex held.
            failAndReopen(QStringLiteral("ERROR IOWarrior while temperature read - check = %1").arg(ex.check),
                          true);
            if (++temperatureErrorCount >= kFailureLimit)
                return kNaN;
        }
    }
    if (m == 28) {
        const QVector<quint16> samples = readIow28AdcSamples();
        const QVector<quint16> channels = readIow28AdcChannel();
        const double volts = IoAdcMath::adcRawToVolts(samples.at(0), samples.at(3), channels.at(0));
        const double t0 = IoAdcMath::lmt86Temperature(volts);
        qCDebug(lcDevices).noquote()
            << QStringLiteral("Spannung an AD-Wandler 0: %1V entspricht Temperatur=%2°C").arg(volts).arg(t0);
        // Rejected before the ring is filled, as a NaN in it would spoil the mean until it is
        // pushed out ten readings later.
        if (!(volts >= 1.25 && volts <= 3.277))
            return kNaN;
        temperatureBuffer.push_back(static_cast<float>(t0));
        const double t = IoAdcMath::roundToHalf(getMean(temperatureBuffer));
        // The limits apply to the rounded mean: 60.2 becomes 60.0 and passes, 60.3 becomes 60.5
        // and is dropped.
        return (t < -30.0 || t > 60.0) ? kNaN : t;
    }
    failAndReopen(QStringLiteral("ERROR IOWarrior while temperature read - invalid IowkitProductID"), false);
    return kNaN;
}

double IOADCThread::readRain()
{
    if (!handle)
        return kNaN;
    const int m = model();
    if (m == 24 || m == 40) {
        // The shunt turns volts into loop current, so it must match the board: 2.4 V is 12 mA at
        // 200 ohms but about 12.1 mA at 198.
        const double shunt = generation == QLatin1String("R") ? 198.0 : 200.0;
        if (precipitationErrorCount >= kFailureLimit)
            return kNaN;
        for (;;) {
            const Exchange ex = converterExchange(kPrecipitationAddress);
            const double volts = converterVolts(ex.raw, true);
            if (ex.check == 1) {
                precipitationErrorCount = 0;
                return IoAdcMath::precipitationFromVolts(volts, shunt);
            }
            failAndReopen(
                QStringLiteral("ERROR IOWarrior while precipitation read - check = %1").arg(ex.check), true);
            if (++precipitationErrorCount >= kFailureLimit)
                return kNaN;
        }
    }
    if (m == 28) {
        const QVector<quint16> samples = readIow28AdcSamples();
        const QVector<quint16> channels = readIow28AdcChannel();
        const double volts = IoAdcMath::adcRawToVolts(samples.at(0), samples.at(3), channels.at(1));
        qCDebug(lcDevices).noquote() << QStringLiteral("Spannung an AD-Wandler 1: %1").arg(volts, 0, 'f', 6);
        // Infinity means a zero fourth reference word and reopens the device. A NaN from all-zero
        // words passes on and comes back as NaN without a reopen.
        if (std::isinf(volts)) {
            failAndReopen(QStringLiteral("ERROR IOWarrior while precipitation read - invalid voltage value"),
                          false);
            return kNaN;
        }
        // Full scale of 20 mA is 3.0 V across 150 ohms.
        return IoAdcMath::precipitationFromVolts(volts, 150.0);
    }
    failAndReopen(QStringLiteral("ERROR IOWarrior while precipitation read - invalid IowkitProductID"),
                  false);
    return kNaN;
}

float IOADCThread::getMean(boost::circular_buffer<float> buffer)
{
    return IoAdcMath::mean(buffer);
}

QList<bool> IOADCThread::getPinStatus(QList<int> pinNumbers)
{
    // A failure gives an empty list, so callers must check the size before they index.
    if (!handle)
        return {};
    const QByteArray r = report(kIow28ReportSize, {0xFF});
    QByteArray answer(kIow28ReportSize, '\0');
    if (m_backend->write(handle, 1, r.constData(), kIow28ReportSize) != kIow28ReportSize ||
        m_backend->read(handle, 1, answer.data(), kIow28ReportSize) != kIow28ReportSize)
        return {};
    // The four port bytes follow the first byte of the answer.
    return IoAdcMath::pinLevels(answer.mid(1, 4), pinNumbers);
}

// ---- outputs, generation, Wi-Fi button ----

void IOADCThread::slotSetIoPorts(int value)
{
    QMutexLocker lock(&m_mutex);
    writeIoPorts(value);
}

void IOADCThread::slotSetVigilGeneration(QString newGeneration)
{
    QMutexLocker lock(&m_mutex);
    // Takes effect with the next reading, where it selects the volt scale, the temperature
    // correction and the shunt.
    generation = std::move(newGeneration);
}

void IOADCThread::wifiButtonCheck()
{
    QMutexLocker lock(&m_mutex);
    // Noted before the checks below, so that a poll asked for without a device is started by
    // reOpenIOWarrior once a model 28 is back.
    m_wifiPollWanted = true;
    if (m_wifiPolling)
        return; // a poll chain runs already
    // Ends the chain when the device is gone, as no new timer is started.
    if (!handle || model() != 28)
        return;

    const QList<bool> pin = getPinStatus({kWifiButtonPin});
    // A low level means pressed. The lock keeps a held button from signalling at every 50 ms poll;
    // with the default timing it signals again after 2 seconds.
    if (pin.size() == 1 && !pin.at(0) && !wifiButtonLock) {
        qCDebug(lcDevices) << "WIFI Button pressed";
        emit sendWiFiButtonPressed();
        wifiButtonLock = true;
        QTimer::singleShot(m_timing.wifiLockMs, this, &IOADCThread::resetSperrVariableWifiButton);
    }
    m_wifiPolling = true;
    QTimer::singleShot(m_timing.wifiPollMs, this, [this] {
        {
            // The inner block releases the mutex before wifiButtonCheck locks it again, which
            // would otherwise deadlock. The flag must be cleared first, or the check would return
            // as if a chain were running.
            QMutexLocker lock(&m_mutex);
            m_wifiPolling = false;
        }
        wifiButtonCheck();
    });
}

void IOADCThread::resetSperrVariableWifiButton()
{
    QMutexLocker lock(&m_mutex);
    wifiButtonLock = false;
}
