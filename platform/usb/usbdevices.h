#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

class StationState;

namespace usb {

// One present USB device: its description and its first hardware id in the system's form
// "USB\VID_0547&PID_0612&REV_0201".
struct Device
{
    QString description;
    QString hardwareId;
};

class DeviceSource
{
public:
    virtual ~DeviceSource() = default;
    // The present devices; false when the walk over them failed.
    virtual bool devices(QList<Device> *devices) const = 0;
};

// The devices of this machine from sysfs (root replaceable for tests), in name order. A device
// with a USB serial port behind it is described "USB Serial Converter", any other by its
// product string.
std::unique_ptr<DeviceSource> createSysfsSource(const QString &root = QStringLiteral("/sys/bus/usb/devices"));

// The simulated station's UltraSoundGates, from the key "usg/devices" of its station.ini:
// devices separated by commas or blanks, each optionally preceded by a count and "*":
//   single       a single-channel device (116H) with revision 0201, usable by the recorder
//   single:XXXX  a single-channel device with that revision (four hex digits); "single:0301"
//                is usable too, "single:FEFF" gives the id "...REV_?>??" the recorder cannot use
//   four         a four-channel device (416H)
//   none         nothing (so does an empty value)
//   error        the scan fails
// Examples: "single", "2*single", "single:0301, single:FEFF", "four", "four single".
// An unknown word makes the scan fail too. While the IO-Warrior's USB power output is off
// ("outputs/usbPower" = off) no UltraSoundGate is present, as on the station.
std::unique_ptr<DeviceSource> createSimulatedSource(const QString &stationRoot = QString());
bool parseSimulatedDevices(const QString &text, QList<Device> *devices);
// The "usg/devices" text of a station state, and whether the USB power output is on.
QString simulatedDevicesText(StationState &state);
bool simulatedUsbPowered(StationState &state);

// The machine's devices, plus the simulated ones when simulation is on.
std::unique_ptr<DeviceSource> createDeviceSource();

// The hardware id as the system forms it: each revision digit is "0" plus the nibble's value,
// so nibbles above 9 give ":", ";", "<", "=", ">", "?".
QString hardwareId(quint16 vendorId, quint16 productId, quint16 revision);

// The device-set value (UsgState) of a walk's result.
int usgStateOf(const QList<Device> &devices, bool walkSucceeded);

} // namespace usb

// A scan that says whether the walk over the devices worked, so that a failed scan (-1) can be
// told from a set of both kinds of device (also -1).
struct UsgScan
{
    int state = 0;
    bool ok = false;
};
UsgScan scanUltraSoundGates(const usb::DeviceSource &source);
UsgScan scanUltraSoundGates();

// The device-set value of the UltraSoundGates present: 0 none, n single-channel devices,
// 100 four-channel devices, -1 both kinds or a failed scan, -2 none usable by the recorder.
int detectUltraSoundGates();
int detectUltraSoundGates(const usb::DeviceSource &source);

// True when a device described exactly "USB Serial Converter" is present.
bool isUsbSerialConverterPresent();
bool isUsbSerialConverterPresent(const usb::DeviceSource &source);
