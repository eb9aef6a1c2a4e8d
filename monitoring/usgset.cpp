/*
 * Maps device-set numbers between their plain and bird forms and to configuration files, and
 * decides how a new USB scan affects monitoring. evaluateChange only works out the decision;
 * runPowerCycle carries it out through the callbacks and the timer function it is given.
 */
#include "monitoring/usgset.h"

#include "monitoring/controllog.h"

namespace usgset {

int plainState(int state)
{
    switch (state) {
    case 201:
    case 202:
    case 203:
    case 204:
        return state - 200;
    case 210:
        return 100;
    default:
        return state;
    }
}

int withBird(int plain, bool birdMonitoring)
{
    if (!birdMonitoring)
        return plain;
    if (plain >= 1 && plain <= 4)
        return 200 + plain;
    if (plain == 100)
        return 210;
    return plain;
}

QString configFileName(int state)
{
    switch (state) {
    // States without a usable set share the file of state 1; from 2 to 4 the file number is one
    // below the state, so 3 selects recorderconfig2.ini.
    case 0:
    case -1:
    case -2:
    case 1:
        return QStringLiteral("/recorderconfig0.ini");
    case 2:
    case 3:
    case 4:
        return QStringLiteral("/recorderconfig%1.ini").arg(state - 1);
    case 100:
        return QStringLiteral("/recorderconfig4.ini");
    case 201:
    case 202:
    case 203:
    case 204:
        return QStringLiteral("/recorderconfigbird%1.ini").arg(state - 201);
    case 210:
        return QStringLiteral("/recorderconfigbird4.ini");
    default:
        return QString();
    }
}

bool isUsable(int state)
{
    const int plain = plainState(state);
    return (plain >= 1 && plain <= 4) || plain == 100;
}

ChangeOutcome evaluateChange(const ChangeInput &in)
{
    ChangeOutcome out;
    // Comparing plain forms keeps the bird option out of the decision: a stored 202 and a scanned
    // 2 are the same set.
    const int plainStored = plainState(in.storedState);
    out.scanFailed = !in.scan.ok;

    // The early return leaves configFileName empty and powerCycle false. Without running
    // monitoring, a failed scan goes on and its state is taken over.
    if (out.scanFailed && in.monitoringIsRunning) {
        qCWarning(lcMonitoringControl)
            << "UltraSoundGate scan failed during monitoring; device set kept as" << in.storedState;
        out.newState = in.storedState;
        return out;
    }

    if (in.monitoringIsRunning && !in.startupPhase && in.restartsOnChange && in.scan.state != plainStored) {
        out.powerCycle = true;
        // False only for an R+ station whose stored set was 0; in that case runPowerCycle calls
        // recorderFinished instead.
        out.killRecorder = plainStored != 0 || in.vigilType != QLatin1String("R+");
    }
    // Also done without a power cycle: a scan of 3 with bird monitoring gives 203 and
    // "/recorderconfigbird2.ini".
    out.newState = withBird(in.scan.state, in.birdMonitoring);
    out.configFileName = configFileName(out.newState);
    return out;
}

void runPowerCycle(const ChangeOutcome &outcome, const PowerCycleActions &actions,
                   const SingleShot &singleShot)
{
    if (!outcome.powerCycle)
        return;
    if (outcome.killRecorder) {
        // Calling an empty std::function throws, hence the test.
        if (actions.killRecorder)
            actions.killRecorder();
    } else if (actions.recorderFinished) {
        actions.recorderFinished();
    }
    // The three delays start together and don't add up: power goes off after 1 s, returns at 7 s,
    // and monitoring restarts at 22 s, 15 s after the devices have power again.
    singleShot(powerOffDelayMs, actions.usbPowerOff);
    singleShot(powerOnDelayMs, actions.usbPowerOn);
    singleShot(restartDelayMs, actions.restartMonitoringError);
}

} // namespace usgset
