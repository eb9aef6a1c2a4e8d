#pragma once

// The station's MQTT state messages, built from plain values so that they can be checked without
// a main window. Every JSON message is one object in the indented form, keys in ascending order,
// non-finite numbers as null.

#include "calibration/calibrationvalues.h"

#include <QString>
#include <QTime>

#include <array>

namespace statemessages {

struct RecordingState
{
    bool usgReinitialising = false;
    // While an error restart is pending: why the recorder keeps ending, when it does.
    QString recorderFailure;
    int usgState = 0;
    QString editionType; // "init", "R", "R+", "Q"
    bool disableMonitoringChecks = false;
    bool monitoringRunning = false;
    std::array<double, 4> testsigLevels{{-100, -100, -100, -100}};
    std::array<double, 4> referenceLevels{{-1, -1, -1, -1}};
    int periodMode = 0; // 0 absolute periods
    bool period1On = false, period2On = false;
    QTime start1, stop1, start2, stop2;
    int relativeStart = 0, relativeStop = 0;
    QString baseDirectory;
    std::array<QString, 4> names;
};

QString recordingStateJson(const RecordingState &s);
QString calibrationJson(const ChannelCalibrations &c);
// sinceStart and last24h: one count per channel joined by " / "; newest as the file counter gives it.
QString fileNumbersJson(const QString &sinceStart, const QString &last24h, const QString &newest);
QString micTestJson(bool enabled, bool atStart, const QTime &time);
// levels: one level per channel joined by ";" ("-" for none); corrected: each channel's
// cable-corrected test-signal level.
QString micTestResultsJson(const QString &levels, const QString &date,
                           const std::array<double, 4> &corrected);
QString meteoroJson(const QString &editionType, int mode, double temperature, double precipitation,
                    const QString &wmo);
// The six solar-charger values; NaN for one not delivered.
QString batteryJson(float mpt, float mpy, float ppv, float v, float yt, float yy);
// backupDrivePresent false: "D:\" cannot be queried; lastBackup invalid when none since the start.
QString backupJson(bool backupDrivePresent, double freeGiBD, bool enabled, const QTime &time,
                   const QDateTime &lastBackup);
// state: WwanState (0 connected, 1 disconnected, 2 disconnecting, 3 connecting, else error).
QString cellularStateJson(int state, const QString &provider, const QString &dataClass, int signal,
                          const QString &error);
// state: WifiState (4 on, 5 off, else error); the password never travels.
QString wifiStateJson(int state, const QString &ssid, const QString &error, const QString &generationCode);

} // namespace statemessages
