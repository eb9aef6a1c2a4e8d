/*
 * Reports USB device changes through one signal, devicesChanged(), from two sources. UeventMonitor
 * listens to the kernel's netlink broadcasts and filters them; SimulatedChangeMonitor watches the
 * station folder and compares a text of the simulated devices with the last one.
 * createChangeMonitor() returns a monitor that forwards the signals of both, the second only when
 * simulation is enabled.
 */
#include "platform/usb/usbchangemonitor.h"
#include "platform/usb/usbdevices.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QList>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStringList>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcUsbChanges, "vespera.usb.changes")

namespace usb {

UeventMonitor::UeventMonitor(QObject *parent) : ChangeMonitor(parent)
{
    // Non-blocking is essential: readMessages() reads until nothing is left and would otherwise
    // hang the event loop.
    m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (m_fd < 0) {
        qCWarning(lcUsbChanges) << "No uevent socket:" << std::strerror(errno);
        return;
    }
    sockaddr_nl address;
    std::memset(&address, 0, sizeof address);
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1; // the kernel's own broadcasts
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qCWarning(lcUsbChanges) << "Cannot listen to uevents:" << std::strerror(errno);
        ::close(m_fd);
        // Keeps the destructor from closing the descriptor again. Without a notifier the monitor
        // just stays silent.
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readMessages(); });
}

UeventMonitor::~UeventMonitor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// A uevent is a head such as "add@/devices/..." followed by KEY=value fields, all separated by
// zero bytes. One plugged device causes several events; those for its interfaces have another
// DEVTYPE and are dropped, while every tty counts, since a serial port can appear later than its
// USB device.
bool UeventMonitor::isDeviceChange(const QByteArray &message)
{
    const QList<QByteArray> lines = message.split('\0');
    if (lines.isEmpty())
        return false;
    const QByteArray head = lines.first();
    if (!head.startsWith("add@") && !head.startsWith("remove@"))
        return false;
    QByteArray subsystem, devtype;
    for (const QByteArray &line : lines) {
        if (line.startsWith("SUBSYSTEM="))
            subsystem = line.mid(10);
        else if (line.startsWith("DEVTYPE="))
            devtype = line.mid(8);
    }
    return (subsystem == "usb" && devtype == "usb_device") || subsystem == "tty";
}

// Empties the socket on each activation and emits once per matching message, so one plug can give
// several signals.
void UeventMonitor::readMessages()
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return; // EAGAIN: drained
        if (isDeviceChange(QByteArray(buffer, int(n))))
            emit devicesChanged();
    }
}

SimulatedChangeMonitor::SimulatedChangeMonitor(const QString &stationRoot, QObject *parent)
    : ChangeMonitor(parent), m_root(stationRoot.isEmpty() ? StationRoot::path() : stationRoot)
{
    m_last = readDevices();
    m_watcher = new QFileSystemWatcher(this);
    // The settings file is replaced on every write, so its folder is watched as well.
    m_watcher->addPath(m_root);
    const QString file = m_root + QStringLiteral("/station.ini");
    if (QFileInfo::exists(file))
        m_watcher->addPath(file);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { check(); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { check(); });
}

// Describes all simulated devices in one comparable text, ending for example in
// ";weather=/dev/pts/3;charger=none". A missing "connected" entry counts as plugged in, but
// without a terminal name the result is still "none".
QString SimulatedChangeMonitor::readDevices() const
{
    StationState state(m_root);
    // Switching the USB power plugs or unplugs every UltraSoundGate at once.
    const QString usgs = simulatedUsbPowered(state) ? simulatedDevicesText(state) : QStringLiteral("(unpowered)");
    // Plugging the simulated weather sensor's or charger's converter in or out is a device change
    // as well. Its port exists only once the simulator has made the terminal and named it, so a
    // plug counts from then: a change seen earlier would send the program looking for a port not
    // there yet.
    QString text = usgs;
    for (const QString &group : {QStringLiteral("weather"), QStringLiteral("charger")}) {
        const QString pty = state.value(group + QStringLiteral("/pty")).toString();
        const bool plugged = state.value(group + QStringLiteral("/connected"), true).toBool() && !pty.isEmpty();
        text += QLatin1Char(';') + group + QLatin1Char('=') + (plugged ? pty : QStringLiteral("none"));
    }
    return text;
}

void SimulatedChangeMonitor::check()
{
    const QString file = m_root + QStringLiteral("/station.ini");
    // The watcher drops a file that was deleted or replaced, so it is added again here, as is one
    // created after the start.
    if (QFileInfo::exists(file) && !m_watcher->files().contains(file))
        m_watcher->addPath(file);
    const QString now = readDevices();
    // Any write in the folder leads here, so unrelated settings must not count as a device change.
    if (now == m_last)
        return;
    qCDebug(lcUsbChanges) << "Simulated UltraSoundGates changed from" << m_last << "to" << now;
    m_last = now;
    emit devicesChanged();
}

namespace {

class CombinedChangeMonitor : public ChangeMonitor
{
public:
    explicit CombinedChangeMonitor(QObject *parent) : ChangeMonitor(parent)
    {
        add(new UeventMonitor(this));
        if (StationRoot::simulationEnabled())
            add(new SimulatedChangeMonitor(QString(), this));
    }

private:
    void add(ChangeMonitor *monitor)
    {
        // Signal to signal: whoever listens to the combined monitor need not know the source.
        connect(monitor, &ChangeMonitor::devicesChanged, this, &ChangeMonitor::devicesChanged);
    }
};

} // namespace

ChangeMonitor *createChangeMonitor(QObject *parent)
{
    return new CombinedChangeMonitor(parent);
}

} // namespace usb
