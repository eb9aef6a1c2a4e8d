#pragma once

#include "platform/iowkit/iowkit.h"

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QString>

class StationState;

// A simulated IO-Warrior 24, 40 or 28 on the station board. It answers the reports that
// Vespera sends like the device does and keeps its state in "station.ini" of the station
// root, read at every call so that a person or a test can change it while Vespera runs.
//
// Keys read (group "iowarrior"):
//   connected            plugged in (bool)
//   productId            0x1501 model 24, 0x1500 model 40, 0x1504 model 28, other = foreign
//   edition              "R", "R+" or "Q": level of the edition pins (model 28) and the
//                        default analog inputs
//   fail                 the device is present but answers no report (bool)
//   temperatureVolts     voltage at the temperature input (default by edition)
//   precipitationVolts   voltage at the precipitation input (default: 4 mA through the shunt)
//   temperatureRaw       converter word of the temperature input; wins over the volts
//   precipitationRaw     likewise for precipitation (12-bit two's complement on models 24/40)
//   temperatureAdc       the temperature converter answers on I2C (bool, default true)
//   precipitationAdc     likewise for the precipitation converter
//   adcReference1        model 28: first reference word (default 4095)
//   adcReference4        model 28: fourth reference word (default 4095)
//   wifiButton           the Wi-Fi button is held down (bool)
// Keys written on every port write and open:
//   iowarrior/portWord   the latched port bytes, port 0 last, as hex text
//   iowarrior/analogInputs  "on"/"off" (model 28)
//   outputs/blueLed, outputs/redLed, outputs/led14, outputs/usgLed1..4   "lit" or "dark"
//   outputs/usbPower, outputs/modemPower, outputs/hotspot11, outputs/hotspot12  "on" or "off"
class SimulatedIoWarrior : public iowkit::Backend
{
public:
    explicit SimulatedIoWarrior(const QString &stationRoot);

    IOWKIT_HANDLE openDevice() override;
    void closeDevice(IOWKIT_HANDLE handle) override;
    quint32 write(IOWKIT_HANDLE handle, quint32 pipe, const char *buffer, quint32 length) override;
    quint32 read(IOWKIT_HANDLE handle, quint32 pipe, char *buffer, quint32 length) override;
    quint32 productId(IOWKIT_HANDLE handle) override;
    bool setTimeout(IOWKIT_HANDLE handle, quint32 milliseconds) override;

    // Converter words the simulated inputs give; public so that tests can reason about them.
    static quint16 i2cWordForVolts(double volts);
    static quint16 iow28WordForVolts(double volts, quint16 reference1, quint16 reference4);

private:
    int model(StationState &state) const;
    bool usable(IOWKIT_HANDLE handle, StationState &state);
    int specialReportSize(int model) const;
    void writePort(StationState &state, int model, const char *buffer, quint32 length);
    void handleSpecialReport(StationState &state, int model, const QByteArray &report);
    void handleAnalogReport(StationState &state, const QByteArray &report);
    quint16 converterWord(StationState &state, int model, bool temperature);
    QByteArray inputLevels(StationState &state) const;
    void publishOutputs(StationState &state, int model);

    QMutex m_mutex;
    QString m_root;
    bool m_open = false;
    quint32 m_timeoutMs = 0;
    bool m_i2cEnabled = false;
    bool m_analogEnabled = false;
    quint8 m_ports[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    QQueue<QByteArray> m_answers[4];
};
