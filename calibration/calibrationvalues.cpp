/*
 * Converts entered calibration levels into the trigger level of the recorder and moves them to and
 * from storage. Settings are loaded with their corrected levels derived at once; for the recorder
 * files the correction is applied again, the trigger level computed and all keys gathered in one
 * batch. The order is fixed: test isDefined() on the entered levels, then correct, then call
 * triggerLevel().
 */
#include "calibration/calibrationvalues.h"

#include "app/settings/settingsstore.h"
#include "monitoring/inibatch.h"
#include "monitoring/recorderconfig.h"

#include <cmath>

Q_LOGGING_CATEGORY(lcCalibration, "vespera.calibration")

namespace calibration {

// The comparison is exact: -99.9 counts as a defined level. One marker is enough to make the
// channel undefined.
bool isDefined(double testsigLevel, double referenceSignalLevel)
{
    return testsigLevel != -100.0 && referenceSignalLevel != -1.0;
}

// Reads the entered levels and writes only the corrected ones, so repeated calls do not add up.
// Markers are shifted like any level (-100 becomes -100.3 at 10 m of type 0), so the corrected
// fields cannot serve to test for undefined.
void applyCableCorrection(CalibrationValues &values)
{
    const double length = values.cableLength;
    // Exactly 5 m is still uncorrected, as is a length of -1. Beyond that the full length counts,
    // not just the excess: 10 m of type 0 turns -20 and 94 into -20.3 and 93.88.
    if (length > 5) {
        const double perMetre = values.cableType == 0 ? 0.03 : 0.023;
        values.corrected_testsigLevel = values.testsigLevel - length * perMetre;
        values.corrected_referenceSignalLevel = values.referenceSignalLevel - length * 0.012;
    } else {
        values.corrected_testsigLevel = values.testsigLevel;
        values.corrected_referenceSignalLevel = values.referenceSignalLevel;
    }
}

// With corrected levels -20 and 94 and a threshold of 37, full scale is 114, x is 77, dB is -74
// and fpegel about 0.020 percent. Nothing is clamped: x below 3 gives more than 100 percent.
TriggerLevel triggerLevel(const CalibrationValues &corrected, bool recorderIsCurrent)
{
    TriggerLevel t;
    t.fullscaleSPL = corrected.corrected_referenceSignalLevel - corrected.corrected_testsigLevel;
    double x = t.fullscaleSPL - corrected.triggerLevelThreshold;
    // Taking 20 dB off x makes the percentage ten times as large, about 0.200 in the example.
    if (!recorderIsCurrent)
        x -= 20.0;
    t.dB = -(x - 3.0);
    t.fpegel = std::pow(10.0, t.dB / 20.0) * 100.0;
    return t;
}

ChannelCalibrations loadCalibrationSettings()
{
    using namespace settingkeys;
    SettingsStore store;
    ChannelCalibrations channels;
    for (int channel = 1; channel <= 4; ++channel) {
        CalibrationValues &c = channels[static_cast<size_t>(channel - 1)];
        c.integratedRef = store.value(channelSetting(calibrationIntegratedRef, channel));
        c.testsigLevel = store.value(channelSetting(calibrationTestsigLevel, channel));
        c.triggerLevelThreshold = store.value(channelSetting(calibrationTriggerLevelThreshold, channel));
        c.referenceSignalLevel = store.value(channelSetting(calibrationReferenceSignalLevel, channel));
        c.cableLength = store.value(channelSetting(calibrationCableLength, channel));
        c.cableType = store.value(channelSetting(calibrationCableType, channel));
        // Has to follow the reads, since the corrected levels are not among the stored keys.
        applyCableCorrection(c);
    }
    return channels;
}

bool storeCalibrationSettings(int channel, const CalibrationValues &values)
{
    using namespace settingkeys;
    SettingsStore store;
    store.setValue(channelSetting(calibrationTestsigLevel, channel), values.testsigLevel);
    store.setValue(channelSetting(calibrationTriggerLevelThreshold, channel), values.triggerLevelThreshold);
    store.setValue(channelSetting(calibrationReferenceSignalLevel, channel), values.referenceSignalLevel);
    store.setValue(channelSetting(calibrationIntegratedRef, channel), values.integratedRef);
    store.setValue(channelSetting(calibrationCableLength, channel), values.cableLength);
    store.setValue(channelSetting(calibrationCableType, channel), values.cableType);
    // The result of sync() stands for all six writes together.
    return store.sync();
}

privateprofile::WriteOutcome writeRecorderCalibrationKeys(const RecorderConfigFiles &files,
                                                          const ChannelCalibrations &channels,
                                                          bool recorderIsCurrent)
{
    const QString configuration = QStringLiteral("Configuration");
    IniBatch batch;
    for (int n = 1; n <= 4; ++n) {
        // Works on a copy: the caller's record stays as it is, and its corrected levels need not
        // be up to date.
        CalibrationValues c = channels[static_cast<size_t>(n - 1)];
        if (!isDefined(c))
            continue;
        applyCableCorrection(c);
        const TriggerLevel t = triggerLevel(c, recorderIsCurrent);
        batch.setDouble(files.normalFiles(), configuration, QStringLiteral("fpegel%1").arg(n - 1), t.fpegel);
        batch.setDouble(files.normalFiles(), configuration, QStringLiteral("fullscalespl%1").arg(n - 1),
                        t.fullscaleSPL);
        // Each channel fills two neighbouring bird indexes: channel 3 is index 2 in the normal
        // files and 4 and 5 in the bird files.
        for (int index : {2 * (n - 1), 2 * (n - 1) + 1}) {
            batch.setDouble(files.birdFiles(), configuration, QStringLiteral("fpegel%1").arg(index),
                            t.fpegel);
            batch.setDouble(files.birdFiles(), configuration, QStringLiteral("fullscalespl%1").arg(index),
                            t.fullscaleSPL);
        }
    }
    // An undefined channel 1 would put its markers (ref -1) into the recorder's own calibration.
    if (isDefined(channels[0])) {
        batch.setDouble(files.allFiles(), QStringLiteral("TrgCal"), QStringLiteral("level"),
                        channels[0].triggerLevelThreshold);
        batch.setDouble(files.allFiles(), QStringLiteral("TrgCal"), QStringLiteral("ref"),
                        channels[0].referenceSignalLevel);
    }
    // Up to here the keys were only collected; an undefined channel has added none.
    return batch.commit();
}

} // namespace calibration
