#pragma once

#include <QList>
#include <QString>

#include <functional>

// One serial port as the port lists show it. systemLocation is what the port is opened by;
// portName is what the user and the settings see ("COM3" on the station).
struct SerialPortEntry
{
    QString portName;
    QString systemLocation;
    QString description;
    QString manufacturer;
    QString serialNumber;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

using SerialPortLister = std::function<QList<SerialPortEntry>()>;

namespace serialports {

// The system's serial ports; on the simulated station the pseudo-terminals of the simulated
// devices that are plugged in (station.ini, groups "charger" and "weather") instead, and the
// system's ports before them only with VESPERA_SYSTEM_SERIAL_PORTS=1. VESPERA_SYSTEM_SERIAL_PORTS=0
// leaves the system's ports out on a real station too.
QList<SerialPortEntry> available();

// The same, with the system's ports as systemPorts lists them.
QList<SerialPortEntry> availableFrom(const SerialPortLister &systemPorts);

// The machine's own serial ports as the system lists them.
QList<SerialPortEntry> system();

// The simulated devices' ports alone; stationRoot empty means the station root in use.
QList<SerialPortEntry> simulated(const QString &stationRoot = QString());

// What to open for a port name: the listed port's location, else the name itself.
QString systemLocationOf(const QString &portName, const QList<SerialPortEntry> &ports);

// The names of a list, in its order.
QStringList names(const QList<SerialPortEntry> &ports);

} // namespace serialports
