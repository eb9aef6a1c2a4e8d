#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <boost/circular_buffer.hpp>

// The arithmetic of the IO-Warrior worker: converter words to volts, volts to temperature and
// precipitation, and the pin map of the read-all report. Pure functions, so they can be
// checked with worked values.
namespace IoAdcMath {

// Converter word of the I2C converters (models 24 and 40) to volts; generation "R" boards
// use a 4.97 V reference over 2047 steps, all others 5.11 V over 2048.
double i2cRawToVolts(double raw, const QString &generation);

// The precipitation converter delivers 12-bit two's complement.
qint32 signExtend12(quint32 raw);

// Model 28: first reference word x 3.3 x channel word / fourth reference word / 4095.
double adcRawToVolts(quint16 reference1, quint16 reference4, quint16 channel);

// Inverse of the LMT86 quadratic transfer function (degrees Celsius).
double lmt86Temperature(double volts);

// Board correction of the models 24 and 40, already rounded to single precision.
double temperatureCorrection(double t0, const QString &generation);

// Temperature of the models 24 and 40: corrected LMT86 value, NaN outside 1.25 to 3.277 V.
double temperatureFromVolts(double volts, const QString &generation);

// 4-20 mA loop through a shunt of shuntOhms, in mm/min; NaN below 3 mA or for NaN volts.
double precipitationFromVolts(double volts, double shuntOhms);

// Mean of a copy of the ring (sum in double, divided in single precision); NaN when empty.
float mean(const boost::circular_buffer<float> &ring);

// Doubled, rounded half away from zero, halved: steps of 0.5 degrees.
double roundToHalf(float value);

// Levels of the logical input pins 0-18 from the four port bytes of the read-all answer;
// false for a pin outside 0-18.
QList<bool> pinLevels(const QByteArray &portBytes, const QList<int> &pins);

// The port-write report of a model (24: 3 bytes, 40 and 28: 5 bytes); empty for another model.
QByteArray portReport(int model, quint32 word);

} // namespace IoAdcMath
