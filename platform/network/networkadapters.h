#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>

namespace network {

// One network adapter as the station's code sees it.
struct Adapter
{
    QString humanReadableName; // connection name: "Ethernet", "Ethernet 2", "Local Area Connection* 3"
    QString name;              // internal name: "ethernet_2", "wireless_3"
    bool running = false;
    QString hardwareAddress; // "AA:BB:CC:DD:EE:FF"
    QList<QHostAddress> addresses;
};

class AdapterSource
{
public:
    virtual ~AdapterSource() = default;
    virtual QList<Adapter> adapters() const = 0;
};

// The adapters of this machine in the system's order. A wired adapter with a device behind it
// gets the connection name "Ethernet" ("Ethernet 2", ... for further ones) and the internal
// name "ethernet_<index>"; a wireless one "Local Area Connection* <index>" and
// "wireless_<index>"; virtual adapters (loopback, bridges, tunnels, veth) keep their system name.
// sysfsNetRoot is the folder of /sys/class/net, replaceable for tests.
std::unique_ptr<AdapterSource>
createAdapterSource(const QString &sysfsNetRoot = QStringLiteral("/sys/class/net"));

enum class AdapterKind
{
    Virtual,
    Wired,
    Wireless
};
AdapterKind classifyAdapter(const QString &sysfsNetRoot, const QString &systemName);

} // namespace network

// IPv4 address of the first adapter named "Ethernet..." that has one (other than 127.0.0.1).
QString ethernetIpAddress();
QString ethernetIpAddress(const QList<network::Adapter> &adapters);
// Hardware address of the first adapter named "Ethernet...", whatever its state.
QString ethernetMacAddress();
QString ethernetMacAddress(const QList<network::Adapter> &adapters);
// IPv4 address of the running wireless adapter that carries the hotspot.
QString hotspotIpAddress();
QString hotspotIpAddress(const QList<network::Adapter> &adapters);
