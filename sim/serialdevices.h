#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What the simulated serial devices of the station send: the solar charger's VE.Direct text
// frames along a plausible day, and the weather sensor's Thies telegrams and SWS-250 lines.
namespace serialsim {

struct ChargerState
{
    int batteryMilliVolts = 0;
    int batteryMilliAmps = 0;
    int panelMilliVolts = 0;
    int panelWatts = 0;
    int chargeState = 0; // CS: 0 off, 3 bulk, 4 absorption, 5 float
    QString offReason;   // OR as sent, "0x00000001" at night
    int loadMilliAmps = 0;
    int yieldToday = 0;        // H20, 0.01 kWh
    int maxPowerToday = 0;     // H21, W
    int yieldYesterday = 0;    // H22, 0.01 kWh
    int maxPowerYesterday = 0; // H23, W
};

// The charger at a time of day: dark at night (battery slowly discharged by the station's
// load), bulk in the morning, absorption at noon, float in the afternoon.
ChargerState chargerAt(const QTime &time);

// One VE.Direct text frame ("\r\nNAME\tVALUE" lines and the checksum line) for a state.
QByteArray veDirectFrame(const ChargerState &state);

// Builds a frame from name-value pairs and closes it with its checksum byte.
QByteArray veDirectFrame(const QList<QPair<QByteArray, QByteArray>> &pairs);

// A Thies telegram of the given type ("4" to "10"), padded to its exact length, with the
// precipitation (mm/h) in field 12 and, for the types that carry one, the temperature.
QByteArray thiesTelegram(const QString &type, double temperature, double precipitationPerHour);

// An SWS-250 data line with the WMO code in field 4 and the precipitation (mm/h) in field 9.
QByteArray sws250Line(const QString &wmoCode, double precipitationPerHour);

// Weather along the day: a mild temperature curve and an occasional shower.
double temperatureAt(const QDateTime &time);
double precipitationAt(const QDateTime &time);

} // namespace serialsim
