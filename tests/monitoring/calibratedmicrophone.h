// Settings that window tests share.
#pragma once

#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"

// A calibrated microphone on channel 1, so that monitoring may start.
inline void storeCalibratedMicrophone()
{
    SettingsStore store;
    store.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, 1), -20.0);
    store.setValue(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, 1), 94.0);
}
