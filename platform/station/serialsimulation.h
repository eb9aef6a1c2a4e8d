#pragma once

#include <QString>

// The simulated station's serial devices (solar charger and weather sensor) come from the
// program vespera_serial_sim beside Vespera. Vespera makes sure it runs when it starts on the
// simulated station, whether it was started by "make run" or directly.
namespace SerialSimulation {

// Names this process as the owner of the serial simulation (it ends when its owner is gone),
// starting the program from binDir when none runs for the station. Waits up to waitMs for its
// pseudo-terminals. False when the station file does not take the owner, or the program could
// not be started or did not come up in time.
bool ensureRunning(const QString &binDir, int waitMs = 3000);

} // namespace SerialSimulation
