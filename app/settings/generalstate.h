#pragma once

#include <QString>

#include <array>

// State of one welcome-page panel.
enum PanelState {
    PanelOk = 0,
    PanelWarning = 1,
    PanelError = 2,
    PanelInactive = 3, // or nothing reported yet
};

// The nine panel states in this order: disk, recording time, files, microphone test, cellular,
// calibration, battery, monitoring, UltraSoundGates.
struct PanelStates
{
    int disk = PanelInactive;
    int recordingTime = PanelInactive;
    int files = PanelInactive;
    int micTest = PanelInactive;
    int cellular = PanelInactive;
    int calibration = PanelInactive;
    int battery = PanelInactive;
    int monitoring = PanelInactive;
    int usg = PanelInactive;
};

// Resource path of the status-corner picture that sums the panels up: red on any error, orange on
// any warning, blank while cellular, monitoring and UltraSoundGates have reported nothing, else green.
QString generalStatePicture(const PanelStates &states);
