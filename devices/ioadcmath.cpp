/*
 * Turns raw converter words into volts, volts into temperature or precipitation, and port bytes
 * into pin levels. The functions keep no state; a reading passes through a volts function first,
 * then through a temperature or precipitation function. NaN marks a reading that cannot be used
 * and is carried through the later steps.
 */
#include "devices/ioadcmath.h"

#include <cmath>
#include <limits>

namespace IoAdcMath {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

quint8 reversed(quint8 b)
{
    quint8 r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<quint8>(0x80u >> i);
    return r;
}
} // namespace

double i2cRawToVolts(double raw, const QString &generation)
{
    if (generation == QLatin1String("R"))
        return raw * 4.97 / 2047.0;
    return raw * 5.11 / 2048.0;
}

qint32 signExtend12(quint32 raw)
{
    // Bit 11 is the sign: 0xFFF becomes -1 and 0x800 becomes -2048, while 0x7FF stays 2047.
    if (raw & 0x800u)
        raw |= 0xFFFFF000u;
    return static_cast<qint32>(raw);
}

double adcRawToVolts(quint16 reference1, quint16 reference4, quint16 channel)
{
    // In floating point a zero reference4 gives infinity, or NaN when the product above it is zero
    // too; readRain tests for the infinity.
    return double(reference1) * 3.3 * double(channel) / double(reference4) / 4095.0;
}

double lmt86Temperature(double volts)
{
    // At 2.2308 V the root is 13.582, so the result is 30 degrees; lower volts give higher
    // temperatures.
    return (13.582 - std::sqrt((2230.8 - 1000.0 * volts) * 0.01732 + 184.470724)) / -0.00866 + 30.0;
}

double temperatureCorrection(double t0, const QString &generation)
{
    double c;
    if (generation == QLatin1String("R"))
        c = 5.0229e-5 * std::pow(t0, 3) - 0.0019987 * t0 * t0 - 0.058012 * t0 + 4.4587;
    else
        c = 2.132e-6 * std::pow(t0, 4) - 9.1551e-5 * std::pow(t0, 3) - 0.0010712 * t0 * t0 + 0.04376 * t0 +
            1.626;
    return static_cast<double>(static_cast<float>(c));
}

double temperatureFromVolts(double volts, const QString &generation)
{
    // Written as a negated range so that NaN, which fails both comparisons, is rejected as well.
    if (!(volts >= 1.25 && volts <= 3.277))
        return kNaN;
    const double t0 = lmt86Temperature(volts);
    return t0 - temperatureCorrection(t0, generation);
}

double precipitationFromVolts(double volts, double shuntOhms)
{
    if (std::isnan(volts))
        return kNaN;
    // Compared as current, which is the same test as the volt bounds 0.02 R ... 0.003 R but
    // without the rounding of the products.
    const double current = 1000.0 * volts / shuntOhms;
    // The branches meet at their limits: 8 mA gives 0.01, 12 mA 0.1, 16 mA 1 and 20 mA 10. For
    // example, 2.4 V across 200 ohms is 12 mA, hence 0.1 mm/min.
    if (current >= 20.0)
        return 10.0;
    if (current >= 16.0)
        return 2.25 * current - 35.0;
    if (current >= 12.0)
        return 0.225 * current - 2.6;
    if (current >= 8.0)
        return 0.0225 * current - 0.17;
    if (current >= 4.0)
        return 0.0025 * current - 0.01;
    if (current >= 3.0)
        return 0.0;
    return kNaN;
}

float mean(const boost::circular_buffer<float> &ring)
{
    if (ring.empty())
        return std::numeric_limits<float>::quiet_NaN();
    double sum = 0.0;
    for (float v : ring)
        sum += v;
    return static_cast<float>(sum) / static_cast<float>(ring.size());
}

double roundToHalf(float value)
{
    return std::round(static_cast<double>(value) * 2.0) / 2.0;
}

QList<bool> pinLevels(const QByteArray &portBytes, const QList<int> &pins)
{
    QList<bool> levels;
    if (portBytes.size() < 4)
        return levels;
    const quint32 r1 = reversed(static_cast<quint8>(portBytes.at(0)));
    const quint32 r2 = reversed(static_cast<quint8>(portBytes.at(1)));
    const quint32 r3 = reversed(static_cast<quint8>(portBytes.at(2)));
    const quint32 r4 = reversed(static_cast<quint8>(portBytes.at(3)));
    // Pin p is tested as bit 18 - p, hence the reversed bytes: pin 0 is the lowest bit of the
    // first byte, pin 7 its highest.
    const quint32 word = (r1 << 11) | (r2 << 3) | (r3 >> 6) | r4;
    for (int pin : pins)
        levels << (pin >= 0 && pin <= 18 && (word & (1u << (18 - pin))));
    return levels;
}

QByteArray portReport(int model, quint32 word)
{
    const int size = model == 24 ? 3 : (model == 40 || model == 28) ? 5 : 0;
    QByteArray r(size, '\0');
    if (size == 0)
        return r;
    // Byte 0 stays zero and the low byte goes first: 0xFEFF for model 24 becomes 00 FF FE.
    r[1] = static_cast<char>(word & 0xFF);
    r[2] = static_cast<char>((word >> 8) & 0xFF);
    if (size == 5) {
        r[3] = static_cast<char>((word >> 16) & 0xFF);
        r[4] = static_cast<char>(0xFF); // the fourth port is always high
    }
    return r;
}

} // namespace IoAdcMath
