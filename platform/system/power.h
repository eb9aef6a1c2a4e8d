#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace power {

// Restarts or switches off the whole machine. Other programs are ended by the system.
class PowerControl
{
public:
    virtual ~PowerControl() = default;
    // True when the request was accepted.
    virtual bool reboot() = 0;
    virtual bool shutdown() = 0;
};

// Asks systemd through systemctl (program replaceable for tests) and waits at most
// timeoutMs for its answer.
std::unique_ptr<PowerControl> createSystemdPowerControl(const QString &program = QStringLiteral("systemctl"),
                                                        int timeoutMs = 15000);

// The simulated station never restarts the computer it runs on: each request becomes a line
// "reboot" or "shutdown" in the file power-requests.log of the station root.
std::unique_ptr<PowerControl> createSimulatedPowerControl(const QString &stationRoot = QString());

// Simulated when simulation is on, systemd otherwise.
std::unique_ptr<PowerControl> createPowerControl();

} // namespace power

// The requests the program makes; each returns whether the system accepted it.
bool rebootSystem();
bool rebootSystem(power::PowerControl &control);
bool shutdownSystem();
bool shutdownSystem(power::PowerControl &control);
