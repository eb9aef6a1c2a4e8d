/*
 * Computes what the simulated charger and weather sensor report at a given moment and turns it
 * into the bytes they send. Nothing is kept between calls: a time of day leads to one
 * ChargerState, whose values all hang on the same sun curve, and veDirectFrame writes that state
 * out as text closed by a checksum. The weather functions turn a time into temperature and rain,
 * which the caller hands on to the telegram builders.
 */
#include "sim/serialdevices.h"

#include <QList>
#include <QPair>

#include <algorithm>
#include <cmath>

namespace serialsim {

namespace {

constexpr double pi = 3.14159265358979323846;

struct ThiesType
{
    const char *type;
    // Bytes of the whole telegram, with STX, CR LF and ETX counted in.
    int length;
    int temperatureField; // -1: none
};

const ThiesType thiesTypes[] = {
    {"4", 2212, -1}, {"5", 2233, 519}, {"6", 218, -1},  {"7", 239, 50},
    {"8", 121, -1},  {"9", 142, 20},   {"10", 291, 50},
};

// The sun's share of the panel's peak power, 0 at night.
double sunAt(double hour)
{
    // Outside these hours the sine would go negative and give the panel negative power. It peaks
    // at 13:00, where the argument is pi / 2.
    if (hour < 6.0 || hour > 20.0)
        return 0.0;
    return std::sin(pi * (hour - 6.0) / 14.0);
}

} // namespace

ChargerState chargerAt(const QTime &time)
{
    const double hour = time.msecsSinceStartOfDay() / 3600000.0;
    const double sun = sunAt(hour);
    ChargerState s;
    s.loadMilliAmps = 450;
    s.panelWatts = int(std::lround(180.0 * sun));
    s.panelMilliVolts = sun > 0 ? int(17500 + 1500 * sun) : 10;
    // The battery rests at 12.4 V at dawn, is charged through the day and sags over the night.
    double volts;
    if (sun > 0) {
        const double dayShare = (hour - 6.0) / 14.0;
        // The factor 2.2 reaches the full 13.8 V at a share of 1 / 2.2, about 12:22, and that
        // value starts the absorption state below.
        volts = 12.4 + 1.4 * std::min(1.0, dayShare * 2.2);
        if (hour > 15.0)
            volts = 13.5; // float
    } else {
        // Counts on across midnight: 22:00 gives 2 and 03:00 gives 7. After 10 hours the voltage
        // is back at the 12.4 V where the day begins.
        const double night = hour >= 20.0 ? hour - 20.0 : hour + 4.0; // 0 .. 10 h
        volts = 12.9 - 0.05 * night;
    }
    s.batteryMilliVolts = int(std::lround(volts * 1000));
    // Panel power expressed as current at battery voltage: at 13:00, 180 W at 13800 mV make 13043
    // mA, and 12593 mA remain after the load. At night the result is -450 mA.
    const int panelMilliAmps = s.panelWatts > 0 ? int(s.panelWatts * 1000000.0 / s.batteryMilliVolts) : 0;
    s.batteryMilliAmps = panelMilliAmps - s.loadMilliAmps;
    if (sun <= 0) {
        s.chargeState = 0;
        s.offReason = QStringLiteral("0x00000001");
    } else if (hour > 15.0) {
        s.chargeState = 5;
        s.offReason = QStringLiteral("0x00000000");
    } else if (volts >= 13.8) {
        s.chargeState = 4;
        s.offReason = QStringLiteral("0x00000000");
    } else {
        s.chargeState = 3;
        s.offReason = QStringLiteral("0x00000000");
    }
    // Yield so far: the integral of the sine, in 0.01 kWh.
    const double doneHours = std::clamp(hour - 6.0, 0.0, 14.0);
    // The clamp above keeps this at 0 before 06:00 and at the full day's 1604 Wh after 20:00, sent
    // as 160.
    const double wattHours = 180.0 * 14.0 / pi * (1.0 - std::cos(pi * doneHours / 14.0));
    s.yieldToday = int(std::lround(wattHours / 10.0));
    // Until the peak at 13:00 the power only rises, so the present value is also the day's
    // maximum.
    s.maxPowerToday = hour < 13.0 ? s.panelWatts : 180;
    s.yieldYesterday = int(std::lround(180.0 * 28.0 / pi / 10.0 * 0.9));
    s.maxPowerYesterday = 171;
    return s;
}

QByteArray veDirectFrame(const QList<QPair<QByteArray, QByteArray>> &pairs)
{
    QByteArray frame;
    for (const auto &pair : pairs)
        frame += "\r\n" + pair.first + '\t' + pair.second;
    frame += "\r\nChecksum\t";
    quint8 sum = 0;
    for (char c : frame)
        sum = quint8(sum + quint8(c));
    // Makes all bytes of the frame, the checksum label included, add up to 0 modulo 256: a sum of
    // 0x30 gives 0xD0, a sum of 0 gives 0.
    frame += char(quint8(256 - sum));
    return frame;
}

QByteArray veDirectFrame(const ChargerState &s)
{
    const auto n = [](int v) { return QByteArray::number(v); };
    return veDirectFrame({{"PID", "0xA053"},
                          {"FW", "159"},
                          {"SER#", "HQ2101SIM01"},
                          {"V", n(s.batteryMilliVolts)},
                          {"I", n(s.batteryMilliAmps)},
                          {"VPV", n(s.panelMilliVolts)},
                          {"PPV", n(s.panelWatts)},
                          {"CS", n(s.chargeState)},
                          {"MPPT", s.panelWatts > 0 ? "2" : "0"},
                          {"OR", s.offReason.toLatin1()},
                          {"ERR", "0"},
                          {"LOAD", "ON"},
                          {"IL", n(s.loadMilliAmps)},
                          {"H19", n(1234)},
                          {"H20", n(s.yieldToday)},
                          {"H21", n(s.maxPowerToday)},
                          {"H22", n(s.yieldYesterday)},
                          {"H23", n(s.maxPowerYesterday)},
                          {"HSDS", "42"}});
}

QByteArray thiesTelegram(const QString &type, double temperature, double precipitationPerHour)
{
    const ThiesType *layout = nullptr;
    for (const ThiesType &t : thiesTypes) {
        if (type == QLatin1String(t.type))
            layout = &t;
    }
    if (!layout)
        return QByteArray();
    // Leaves one field behind the last one written, so the indexes below are valid: type 9 gets 22
    // fields, type 8 gets 14.
    const int fieldCount = std::max(layout->temperatureField, 12) + 2;
    QList<QByteArray> fields;
    for (int i = 0; i < fieldCount; ++i)
        fields << QByteArray("0");
    // Two literals, because a hex escape would otherwise take the digits 01 into itself.
    fields[0] = "\x02"
                "01";
    fields[12] = QByteArray::number(precipitationPerHour, 'f', 3);
    if (layout->temperatureField >= 0)
        fields[layout->temperatureField] = QByteArray::number(temperature, 'f', 1);
    QByteArray body = fields.join(';');
    // For type 8 with 0.000 rain the body has 33 bytes, so 84 zeros are added: 33 + 1 + 84 + 3 =
    // 121.
    const int padding = layout->length - body.size() - 4; // ";" before the checksum-like tail and CR LF ETX
    if (padding < 1)
        return QByteArray();
    // The last field fills the telegram up to its length.
    body += ';' + QByteArray(padding, '0');
    body += "\r\n\x03";
    return body;
}

QByteArray sws250Line(const QString &wmoCode, double precipitationPerHour)
{
    return "SWS250,01,060,00000," + wmoCode.toLatin1() + ",+12.50,KM,X,00000," +
           QByteArray::number(precipitationPerHour, 'f', 3) + ",00,00,+011.5,00,00,00\r\n";
}

double temperatureAt(const QDateTime &time)
{
    const double hour = time.time().msecsSinceStartOfDay() / 3600000.0;
    // Lowest at 03:00 with 6 degrees, highest at 15:00 with 18.
    return 12.0 + 6.0 * std::sin(2 * pi * (hour - 9.0) / 24.0);
}

double precipitationAt(const QDateTime &time)
{
    // A shower of a quarter of an hour every two hours, in mm/h.
    const int minute = time.time().hour() % 2 * 60 + time.time().minute();
    // Rain falls from the start of each even hour and grows from 1.2 to 2.6: 14:10 gives 2.2,
    // while 15:10 counts as minute 70 and stays dry.
    return minute < 15 ? 1.2 + 0.1 * minute : 0.0;
}

} // namespace serialsim
