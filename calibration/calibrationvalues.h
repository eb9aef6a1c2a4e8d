#pragma once

#include "platform/ini/privateprofile.h"

#include <QLoggingCategory>
#include <QString>

#include <array>

Q_DECLARE_LOGGING_CATEGORY(lcCalibration)

class RecorderConfigFiles;

// One microphone channel's calibration. The two corrected levels are derived by
// applyCableCorrection() whenever the record is loaded or replaced; they are never stored.
struct CalibrationValues
{
    int integratedRef = 1;                        // 1: microphone with built-in test-signal speaker
    double testsigLevel = -100.0;                 // dBFS; -100: not defined
    double corrected_testsigLevel = -100.0;       // dBFS
    double triggerLevelThreshold = 37.0;          // dBSPL
    double referenceSignalLevel = -1.0;           // dBSPL; -1: not defined
    double corrected_referenceSignalLevel = -1.0; // dBSPL
    int cableLength = 2;                          // m
    int cableType = 0;                            // 0 "Standard", 1 "Offshore"
};

using ChannelCalibrations = std::array<CalibrationValues, 4>;

namespace calibration {

// Every report of a calibration that did not take starts with this, followed by the reason.
inline QString failurePrefix()
{
    return QStringLiteral("Calibration failed: ");
}

// The level a microphone without test-signal speaker always has as reference.
constexpr double speakerlessReferenceLevel = 96.0;

// Both levels entered: the exact markers -100 and -1 mean "not defined".
bool isDefined(double testsigLevel, double referenceSignalLevel);
inline bool isDefined(const CalibrationValues &v)
{
    return isDefined(v.testsigLevel, v.referenceSignalLevel);
}

// Long cables lose level: above 5 m, 0.012 dB/m on the reference and 0.03 dB/m ("Standard") or
// 0.023 dB/m (any other type) on the test signal.
void applyCableCorrection(CalibrationValues &values);

struct TriggerLevel
{
    double fullscaleSPL = 0.0; // dBSPL that drives the recorder to full scale
    double dB = 0.0;           // trigger level relative to full scale
    double fpegel = 0.0;       // trigger level in percent of full scale
};
// From the corrected levels. recorderIsCurrent: the recorder program is at least 4.3.2.0;
// older ones count the trigger 20 dB higher.
TriggerLevel triggerLevel(const CalibrationValues &corrected, bool recorderIsCurrent);

// The 24 "calibration/" settings with their defaults, corrected levels derived.
ChannelCalibrations loadCalibrationSettings();
// Stores one channel's six keys; false when the settings store could not be written.
bool storeCalibrationSettings(int channel, const CalibrationValues &values);

// Writes "fpegel"/"fullscalespl" of every channel passed defined (normal files under N-1, bird
// files under 2N-2 and 2N-1) and "TrgCal" "level"/"ref" from channel 1 as entered, the latter
// only when channel 1 is defined, the levels cable-corrected here as calibrate() does.
// All ten files take the keys or none does; the outcome names the first file that failed.
privateprofile::WriteOutcome writeRecorderCalibrationKeys(const RecorderConfigFiles &files,
                                                          const ChannelCalibrations &channels,
                                                          bool recorderIsCurrent);

} // namespace calibration
