#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

namespace usb {

// Tells when the set of USB devices may have changed, the way the system's device-node change
// message does: one devicesChanged() per device that came or went. The reader scans again.
class ChangeMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void devicesChanged();
};

// Kernel uevents of USB devices and serial ports (netlink). Without a netlink socket it
// stays silent and says so once in the log.
class UeventMonitor : public ChangeMonitor
{
    Q_OBJECT

public:
    explicit UeventMonitor(QObject *parent = nullptr);
    ~UeventMonitor() override;

    bool isListening() const { return m_fd >= 0; }

    // True when a uevent message (NUL-separated "action@path" and KEY=value lines) is the
    // arrival or removal of a USB device or of a serial port.
    static bool isDeviceChange(const QByteArray &message);

private:
    void readMessages();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

// The simulated station's UltraSoundGates: watches station.ini and reports when its
// "usg/devices" value changes (a device plugged in or out by a person or a test).
class SimulatedChangeMonitor : public ChangeMonitor
{
    Q_OBJECT

public:
    explicit SimulatedChangeMonitor(const QString &stationRoot = QString(), QObject *parent = nullptr);

    // Looks at the file now; the watcher calls this on every change of the file or folder.
    void check();

private:
    QString readDevices() const;

    QString m_root;
    QString m_last;
    QFileSystemWatcher *m_watcher = nullptr;
};

// The monitor of this machine: uevents, plus the simulated devices when simulation is on.
// Its devicesChanged() fires for either.
ChangeMonitor *createChangeMonitor(QObject *parent);

} // namespace usb
