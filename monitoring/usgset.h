#pragma once

#include "platform/usb/usbdevices.h"

#include <QString>

#include <functional>

// The device-set value (UsgState) as the main window keeps it, with the bird-monitoring forms
// 201 to 204 and 210, the configuration file it selects, and what a change of the USB devices
// does to a running monitoring.
namespace usgset {

// 201..204 -> 1..4, 210 -> 100; others unchanged.
int plainState(int state);
// 1..4 -> 201..204, 100 -> 210 when bird monitoring is on; others unchanged.
int withBird(int plain, bool birdMonitoring);
// "/recorderconfig0.ini" ... "/recorderconfigbird4.ini"; empty for a value with no file of its
// own (five or more single-channel devices), which keeps the active file.
QString configFileName(int state);
// A set the recorder can monitor with (1 to 4, 100 and their bird forms).
bool isUsable(int state);

struct ChangeInput
{
    int storedState = 0; // usgState before the change, possibly in bird form
    UsgScan scan;
    bool monitoringIsRunning = false;
    bool startupPhase = false;
    // Monitoring control takes a changed set as a reason to restart monitoring now: it runs, and
    // no stop, no end and no power cycle of the station's own (an error chain or an earlier
    // change, its restart called off or not) is under way. The devices such a cycle takes away
    // and brings back are no new change.
    bool restartsOnChange = true;
    bool birdMonitoring = false;
    QString vigilType;
};

struct ChangeOutcome
{
    bool powerCycle = false;
    // With a power cycle: kill the recorder process (true) or, for an R+ station that ran
    // without microphones and has no recorder process, finish monitoring at once (false).
    bool killRecorder = false;
    int newState = 0;
    QString configFileName; // empty: keep the active configuration
    bool scanFailed = false;
};

// A power cycle is due only while monitoring runs outside the start-up phase, monitoring control
// takes the change (restartsOnChange), and a scan that worked finds another device set. A failed
// scan tells nothing about the devices: during monitoring it keeps the stored set and leaves the
// recorder alone.
ChangeOutcome evaluateChange(const ChangeInput &input);

// The power cycle of a device change, counted from now.
constexpr int powerOffDelayMs = 1000;
constexpr int powerOnDelayMs = 7000;
constexpr int restartDelayMs = 22000;

struct PowerCycleActions
{
    std::function<void()> killRecorder;
    std::function<void()> recorderFinished;
    std::function<void()> usbPowerOff;
    std::function<void()> usbPowerOn;
    std::function<void()> restartMonitoringError;
};
using SingleShot = std::function<void(int delayMs, std::function<void()> action)>;

// Kills (or finishes) the recorder and plans power off, power on and the restart.
// Nothing happens without a power cycle in the outcome.
void runPowerCycle(const ChangeOutcome &outcome, const PowerCycleActions &actions,
                   const SingleShot &singleShot);

} // namespace usgset
