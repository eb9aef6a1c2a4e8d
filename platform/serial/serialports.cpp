/*
 * Builds a list of serial ports out of the machine's ports, the simulated devices'
 * pseudo-terminals, or both, depending on simulation mode and one environment variable. Simulated
 * devices come from a fixed table, and the station state decides which of them appear and under
 * what name. The list is rebuilt on each call, and a port name is turned into the location to open
 * by searching such a list.
 */
#include "platform/serial/serialports.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace serialports {

namespace {

struct SimulatedDevice
{
    // Prefix of the device's keys in the station state and, in capitals, the end of its serial
    // number: "weather" gives "SIM-WEATHER".
    const char *group;
    const char *defaultName;
    const char *description;
};

// The port names match the station's defaults: the weather sensor's setting is "COM3".
const SimulatedDevice simulatedDevices[] = {
    {"weather", "COM3", "USB Serial Converter"},
    {"charger", "COM4", "VE.Direct USB cable"},
};

} // namespace

QList<SerialPortEntry> simulated(const QString &stationRoot)
{
    QList<SerialPortEntry> ports;
    StationState state(stationRoot);
    for (const SimulatedDevice &device : simulatedDevices) {
        const QString group = QLatin1String(device.group);
        // A device counts as plugged in unless the state says otherwise, but it is listed only
        // while its pseudo-terminal exists.
        if (!state.value(group + QStringLiteral("/connected"), true).toBool())
            continue;
        const QString pty = state.value(group + QStringLiteral("/pty")).toString();
        if (pty.isEmpty() || !QFileInfo::exists(pty))
            continue;
        SerialPortEntry entry;
        entry.portName =
            state.value(group + QStringLiteral("/port"), QLatin1String(device.defaultName)).toString();
        entry.systemLocation = pty;
        entry.description = QLatin1String(device.description);
        entry.manufacturer = QStringLiteral("Simulated station");
        entry.serialNumber = QStringLiteral("SIM-%1").arg(group.toUpper());
        entry.vendorId = 0x0403;
        entry.productId = 0x6001;
        ports << entry;
    }
    return ports;
}

QList<SerialPortEntry> system()
{
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        entry.systemLocation = info.systemLocation();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        entry.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        entry.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        ports << entry;
    }
    return ports;
}

QList<SerialPortEntry> availableFrom(const SerialPortLister &systemPorts)
{
    // The simulated station has devices of its own: the machine's ports (a built-in ttyS0) are
    // not its devices' unless asked for. Tests keep them out of a real station too.
    const QString choice = qEnvironmentVariable("VESPERA_SYSTEM_SERIAL_PORTS");
    const bool simulation = StationRoot::simulationEnabled();
    // In simulation only "1" lets the machine's ports in; outside it only "0" keeps them out. An
    // unset variable therefore means no in the first case and yes in the second.
    const bool withSystemPorts = simulation ? choice == QLatin1String("1") : choice != QLatin1String("0");
    QList<SerialPortEntry> ports = withSystemPorts ? systemPorts() : QList<SerialPortEntry>();
    if (simulation)
        ports << simulated();
    return ports;
}

QList<SerialPortEntry> available()
{
    // Inside this namespace the name means the function above, not the C library's system().
    return availableFrom(system);
}

// The first match wins, so a machine's port goes before a simulated one of the same name in a list
// from availableFrom. Case matters, and an unlisted name comes back unchanged.
QString systemLocationOf(const QString &portName, const QList<SerialPortEntry> &ports)
{
    for (const SerialPortEntry &entry : ports) {
        if (entry.portName == portName)
            return entry.systemLocation;
    }
    return portName;
}

QStringList names(const QList<SerialPortEntry> &ports)
{
    QStringList list;
    for (const SerialPortEntry &entry : ports)
        list << entry.portName;
    return list;
}

} // namespace serialports
