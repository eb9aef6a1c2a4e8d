/*
 * Plays an IO-Warrior from settings in the station state. The device calls share one mutex, and
 * all but the close look at the settings afresh, so a change shows at the next call. A write on
 * pipe 0 sets the port latches and publishes them as named outputs; a report on pipe 1 or 3 may
 * queue an answer, which a later read on the same pipe takes out, oldest first. Converter requests
 * are dropped without an answer until I2C or the analog inputs have been switched on by their own
 * report.
 */
#include "platform/iowkit/simulatediowarrior.h"

#include "platform/station/stationstate.h"

#include <QList>
#include <QMutexLocker>
#include <QPair>
#include <QVariant>

#include <cmath>
#include <cstring>

namespace {

// Prefix of the device's own settings; the "outputs/" keys lie outside it and are used without
// setting().
const QString kGroup = QStringLiteral("iowarrior/");

// The low bit of an I2C address byte tells read from write, so 0x90 and 0x91 reach the same
// converter.
constexpr quint8 kTemperatureWrite = 0x90;
constexpr quint8 kTemperatureRead = 0x91;
constexpr quint8 kPrecipitationWrite = 0x92;
constexpr quint8 kPrecipitationRead = 0x93;
// Goes into byte 1 of an answer when no converter responds at the address.
constexpr quint8 kI2cNack = 0x80;

QVariant setting(StationState &state, const char *key, const QVariant &def = QVariant())
{
    return state.value(kGroup + QLatin1String(key), def);
}

bool lineHigh(const quint8 *ports, int bit)
{
    return ports[bit / 8] & (1u << (bit % 8));
}

} // namespace

SimulatedIoWarrior::SimulatedIoWarrior(const QString &stationRoot) : m_root(stationRoot) {}

quint16 SimulatedIoWarrior::i2cWordForVolts(double volts)
{
    // 12-bit converter, 5.11 V over 2048 steps, two's complement below zero.
    long raw = std::lround(volts * 2048.0 / 5.11);
    // Clamping must come before the mask: 5.11 V rounds to 2048, whose 12 bits would read back as
    // -2048. Examples: 2.366 V gives 948 (0x3B4), and -1 V gives -401, stored as 0xE6F.
    raw = qBound(-2048L, raw, 2047L);
    return static_cast<quint16>(raw & 0x0FFF);
}

quint16 SimulatedIoWarrior::iow28WordForVolts(double volts, quint16 reference1, quint16 reference4)
{
    // A zero first reference would divide by zero below and leave lround without a finite number.
    if (reference1 == 0)
        return 0;
    // With both references at 4095 the factor is 4095 / 3.3, so 2.366 V gives 2936; voltages below
    // zero become 0 and those above the range 4095.
    const long raw = std::lround(volts * reference4 * 4095.0 / (reference1 * 3.3));
    return static_cast<quint16>(qBound(0L, raw, 4095L));
}

int SimulatedIoWarrior::model(StationState &state) const
{
    // An id of another product gives 0: port writes are then refused and the outputs are published
    // as "none".
    return iowkit::modelOf(setting(state, "productId", iowkit::ProductIoWarrior24).toUInt());
}

int SimulatedIoWarrior::specialReportSize(int model) const
{
    return model == 28 ? 64 : 8;
}

// An unplugged device invalidates its handle for good; it comes back only through a new open.
bool SimulatedIoWarrior::usable(IOWKIT_HANDLE handle, StationState &state)
{
    // Unplugging is noticed only by a call that gets here while it lasts. A device pulled and
    // plugged in again between two calls keeps its handle, latches and enabled converters.
    if (!setting(state, "connected", false).toBool()) {
        m_open = false;
        m_i2cEnabled = false;
        m_analogEnabled = false;
        for (auto &queue : m_answers)
            queue.clear();
        std::memset(m_ports, 0xFF, sizeof m_ports); // a replugged device starts with all lines high
        return false;
    }
    // The handle is the object's own address, the same for each open, so m_open is what tells an
    // open device from a closed one.
    return m_open && handle == static_cast<void *>(this);
}

IOWKIT_HANDLE SimulatedIoWarrior::openDevice()
{
    QMutexLocker lock(&m_mutex);
    StationState state(m_root);
    if (!setting(state, "connected", false).toBool())
        return nullptr;
    m_open = true;
    // Answers left from an earlier use would otherwise be taken for replies to the new caller's
    // first requests. The latches and the enable flags are kept.
    for (auto &queue : m_answers)
        queue.clear();
    // Publishing at the open shows the current latches before the first port write.
    publishOutputs(state, model(state));
    return this;
}

void SimulatedIoWarrior::closeDevice(IOWKIT_HANDLE handle)
{
    QMutexLocker lock(&m_mutex);
    // A foreign handle is ignored. The latches stay as they are, so the outputs keep their levels
    // after a close.
    if (handle == static_cast<void *>(this)) {
        m_open = false;
        for (auto &queue : m_answers)
            queue.clear();
    }
}

quint32 SimulatedIoWarrior::productId(IOWKIT_HANDLE handle)
{
    QMutexLocker lock(&m_mutex);
    StationState state(m_root);
    if (!usable(handle, state))
        return 0;
    return setting(state, "productId", iowkit::ProductIoWarrior24).toUInt();
}

bool SimulatedIoWarrior::setTimeout(IOWKIT_HANDLE handle, quint32 milliseconds)
{
    QMutexLocker lock(&m_mutex);
    StationState state(m_root);
    if (!usable(handle, state))
        return false;
    m_timeoutMs = milliseconds;
    return true;
}

quint32 SimulatedIoWarrior::write(IOWKIT_HANDLE handle, quint32 pipe, const char *buffer, quint32 length)
{
    QMutexLocker lock(&m_mutex);
    StationState state(m_root);
    if (!buffer || !usable(handle, state))
        return 0;
    const int m = model(state);
    // With "fail" set, reports on pipes 1 and 3 are still accepted at full length but have no
    // effect, so the caller learns of it only when its read brings nothing. Port writes go on
    // working.
    const bool fail = setting(state, "fail", false).toBool();
    const QByteArray report(buffer, static_cast<int>(length));

    switch (pipe) {
    case 0: {
        // One report id byte plus one byte for each port: two ports on model 24, four on the
        // others. The length is compared before byte 0 is looked at, so an empty report is refused
        // without being indexed.
        const quint32 size = (m == 24) ? 3 : 5;
        if (m == 0 || length != size || report.at(0) != 0)
            return 0;
        writePort(state, m, buffer, length);
        return length;
    }
    case 1:
        // The handler indexes the report without checks of its own and relies on this exact
        // length.
        if (length != static_cast<quint32>(specialReportSize(m)))
            return 0;
        if (!fail)
            handleSpecialReport(state, m, report);
        return length;
    case 3:
        // The analog pipe exists on model 28 only, with reports of 64 bytes.
        if (m != 28 || length != 64)
            return 0;
        if (!fail)
            handleAnalogReport(state, report);
        return length;
    default:
        return 0;
    }
}

quint32 SimulatedIoWarrior::read(IOWKIT_HANDLE handle, quint32 pipe, char *buffer, quint32 length)
{
    QMutexLocker lock(&m_mutex);
    StationState state(m_root);
    // There are four answer queues, so a higher pipe number must not reach the index below.
    if (!buffer || pipe > 3 || !usable(handle, state))
        return 0;
    // No answer waiting: the real device would let the read time out.
    if (m_answers[pipe].isEmpty())
        return 0;
    // The answer leaves its queue before the sizes are compared, so a read with the wrong length
    // fails and also uses the answer up.
    const QByteArray answer = m_answers[pipe].dequeue();
    if (static_cast<quint32>(answer.size()) != length)
        return 0;
    std::memcpy(buffer, answer.constData(), length);
    return length;
}

void SimulatedIoWarrior::writePort(StationState &state, int model, const char *buffer, quint32 length)
{
    // Byte 0 is the report id, so port n comes from byte n + 1. The caller has limited length to 3
    // or 5, which keeps the index within the four latches; on model 24 ports 2 and 3 stay
    // untouched.
    for (quint32 i = 1; i < length; ++i)
        m_ports[i - 1] = static_cast<quint8>(buffer[i]);
    publishOutputs(state, model);
}

void SimulatedIoWarrior::handleSpecialReport(StationState &state, int model, const QByteArray &report)
{
    const int size = specialReportSize(model);
    const auto id = static_cast<quint8>(report.at(0));
    QByteArray answer(size, '\0');
    // Each answer repeats the report id in byte 0, and its remaining bytes are zero unless set
    // below.
    answer[0] = static_cast<char>(id);

    switch (id) {
    case 0x01:
        // Switching I2C on or off queues no answer, so a caller must not wait for one.
        m_i2cEnabled = report.at(1) != 0;
        return;
    case 0x02: {
        if (!m_i2cEnabled)
            return;
        const auto address = static_cast<quint8>(report.at(2));
        bool present = false;
        // Model 28 gives its voltages over pipe 3, so there every I2C address counts as absent.
        if (model != 28 && address == kTemperatureWrite)
            present = setting(state, "temperatureAdc", true).toBool();
        else if (model != 28 && address == kPrecipitationWrite)
            present = setting(state, "precipitationAdc", true).toBool();
        // A missing converter still gets an answer, with the nack flag; only switched-off I2C
        // leads to silence.
        answer[1] = static_cast<char>(present ? 2 : kI2cNack);
        m_answers[1].enqueue(answer);
        return;
    }
    case 0x03: {
        if (!m_i2cEnabled)
            return;
        const auto address = static_cast<quint8>(report.at(2));
        bool present = false;
        quint16 word = 0;
        if (model != 28 && address == kTemperatureRead) {
            present = setting(state, "temperatureAdc", true).toBool();
            word = converterWord(state, model, true);
        } else if (model != 28 && address == kPrecipitationRead) {
            present = setting(state, "precipitationAdc", true).toBool();
            word = converterWord(state, model, false);
        }
        if (present) {
            answer[1] = 3;
            // The high byte goes first here: 0x3B4 is sent as 0x03, 0xB4. The analog report uses
            // the opposite order.
            answer[2] = static_cast<char>(word >> 8);
            answer[3] = static_cast<char>(word & 0xFF);
        } else {
            answer[1] = static_cast<char>(kI2cNack);
        }
        m_answers[1].enqueue(answer);
        return;
    }
    case 0xFF: {
        // The current pin levels need no I2C; the four port bytes follow the id, port 0 first.
        const QByteArray levels = inputLevels(state);
        for (int i = 0; i < 4 && i + 1 < size; ++i)
            answer[i + 1] = levels.at(i);
        m_answers[1].enqueue(answer);
        return;
    }
    default:
        return;
    }
}

void SimulatedIoWarrior::handleAnalogReport(StationState &state, const QByteArray &report)
{
    const auto id = static_cast<quint8>(report.at(0));
    // Report 0x1C switches the analog inputs and is published at once, without an answer. The
    // model is fixed at 28 because write() lets no other one through.
    if (id == 0x1C) {
        m_analogEnabled = report.at(1) != 0;
        publishOutputs(state, 28);
        return;
    }
    if (id != 0x1E || !m_analogEnabled)
        return;

    QByteArray answer(64, '\0');
    answer[0] = static_cast<char>(id);
    // The selector byte is repeated, so the caller can tell the reference answer (0) from the
    // measurement answer.
    answer[1] = report.at(1);
    // Low byte first: 2936 (0x0B78) is stored as 0x78, 0x0B.
    auto putWord = [&answer](int at, quint16 word) {
        answer[at] = static_cast<char>(word & 0xFF);
        answer[at + 1] = static_cast<char>(word >> 8);
    };
    // Selector 0 returns five words, of which the first and fourth are the settings used for
    // scaling; any other selector returns temperature, then precipitation.
    if (report.at(1) == 0) {
        const auto ref1 = static_cast<quint16>(setting(state, "adcReference1", 4095).toUInt());
        const auto ref4 = static_cast<quint16>(setting(state, "adcReference4", 4095).toUInt());
        putWord(2, ref1);
        putWord(4, 0x0800);
        putWord(6, 0x0800);
        putWord(8, ref4);
        putWord(10, 0x0800);
    } else {
        putWord(2, converterWord(state, 28, true));
        putWord(4, converterWord(state, 28, false));
    }
    m_answers[3].enqueue(answer);
}

quint16 SimulatedIoWarrior::converterWord(StationState &state, int model, bool temperature)
{
    const QVariant raw = setting(state, temperature ? "temperatureRaw" : "precipitationRaw");
    // A raw word skips the voltage conversion and its clamping; only its low 16 bits are kept.
    if (raw.isValid())
        return static_cast<quint16>(raw.toUInt());

    const QString edition = setting(state, "edition", QStringLiteral("R+")).toString();
    double volts;
    if (temperature) {
        // About 20 degrees Celsius; edition R has no temperature sensor on the converter.
        const double def = (model != 28 && edition == QLatin1String("R")) ? 0.0 : 2.366;
        volts = setting(state, "temperatureVolts", def).toDouble();
    } else {
        // 4 mA (no precipitation) through the shunt of the board.
        volts = setting(state, "precipitationVolts", model == 28 ? 0.6 : 0.8).toDouble();
    }
    if (model == 28) {
        // These must be the same references that handleAnalogReport sends out, or a caller that
        // scales by them would get other volts than the settings say.
        const auto ref1 = static_cast<quint16>(setting(state, "adcReference1", 4095).toUInt());
        const auto ref4 = static_cast<quint16>(setting(state, "adcReference4", 4095).toUInt());
        return iow28WordForVolts(volts, ref1, ref4);
    }
    return i2cWordForVolts(volts);
}

// Each line reads its latch unless the board pulls it low: lines written high act as inputs.
QByteArray SimulatedIoWarrior::inputLevels(StationState &state) const
{
    quint8 levels[4];
    // The board pulls lines low on a copy. Changing the latches themselves would leave the button
    // reading low after its release.
    std::memcpy(levels, m_ports, sizeof levels);
    if (setting(state, "wifiButton", false).toBool())
        levels[0] &= ~0x80; // port 0 line 7
    const QString edition = setting(state, "edition", QStringLiteral("R+")).toString();
    // Edition "R+" pulls neither edition pin low, so both keep their latched level.
    if (edition == QLatin1String("Q")) {
        levels[1] &= ~0x04; // port 1 line 2: edition pin 10 low
    } else if (edition == QLatin1String("R")) {
        levels[1] &= ~0x08; // port 1 line 3 and port 3 line 0: edition pin 11 low
        levels[3] &= ~0x01;
    }
    return QByteArray(reinterpret_cast<const char *>(levels), 4);
}

// Turns the latches into named outputs for the given model and stores them only if one differs
// from the stored value, so repeating a port write costs no file write.
void SimulatedIoWarrior::publishOutputs(StationState &state, int model)
{
    // Bits are numbered as in lineHigh, and -1 marks a line that the model lacks. Model 28 has its
    // own wiring.
    struct Line
    {
        const char *key;
        int bit24;
        int bit40;
        int bit28;
        bool led;
    };
    static const Line lines[] = {
        {"outputs/blueLed", 8, 8, 0, true},      {"outputs/modemPower", 9, 9, 1, false},
        {"outputs/usbPower", 10, 10, 2, false},  {"outputs/hotspot11", 11, 11, 3, false},
        {"outputs/hotspot12", 12, 12, 4, false}, {"outputs/redLed", 13, 13, 5, true},
        {"outputs/led14", 14, 14, 6, true},      {"outputs/usgLed1", -1, 16, 12, true},
        {"outputs/usgLed2", -1, 17, 13, true},   {"outputs/usgLed3", -1, 18, 14, true},
        {"outputs/usgLed4", -1, 19, 15, true},
    };
    // The outputs and the word go in one write, so that no reader sees a word with the outputs
    // of another.
    QList<QPair<QString, QVariant>> values;
    bool changed = false;
    // Queues the value and hands back the stored one, which the modem power check below needs to
    // recognise a change.
    auto publish = [&state, &values, &changed](const QString &key, const QString &value) {
        const QString was = state.value(key).toString();
        changed = changed || was != value;
        values.append({key, value});
        return was;
    };

    for (const Line &line : lines) {
        const int bit = model == 24 ? line.bit24 : model == 40 ? line.bit40 : model == 28 ? line.bit28 : -1;
        const QString key = QLatin1String(line.key);
        if (bit < 0) {
            publish(key, QStringLiteral("none"));
            continue;
        }
        const bool high = lineHigh(m_ports, bit);
        // The LEDs light on a low line, while the power and hotspot outputs are on when theirs is
        // high.
        if (line.led) {
            publish(key, high ? QStringLiteral("dark") : QStringLiteral("lit"));
            continue;
        }
        const QString was = publish(key, high ? QStringLiteral("on") : QStringLiteral("off"));
        // The simulated modem may not look while a short power pulse lasts: count the cuts.
        if (!high && key == QLatin1String("outputs/modemPower") && was != QLatin1String("off")) {
            // A cut counts when the line is low and the stored value is not yet "off", so repeated
            // low writes count once. The counter needs no change mark, as modemPower itself has
            // just changed.
            const QString cycles = QStringLiteral("outputs/modemPowerCycles");
            values.append({cycles, state.value(cycles, 0).toLongLong() + 1});
        }
    }
    if (model == 28)
        publish(kGroup + QStringLiteral("analogInputs"),
                m_analogEnabled ? QStringLiteral("on") : QStringLiteral("off"));
    const int bytes = model == 24 ? 2 : 4;
    QString word;
    // The highest port comes first: on model 24, port 0 at 0xFF and port 1 at 0xFE give "FEFF".
    for (int i = bytes - 1; i >= 0; --i)
        word += QStringLiteral("%1").arg(m_ports[i], 2, 16, QLatin1Char('0')).toUpper();
    publish(kGroup + QStringLiteral("portWord"), word);
    if (changed)
        state.setValues(values);
}
