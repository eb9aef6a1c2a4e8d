/*
 * Turns the interfaces Qt reports into adapters with fixed connection names, and answers from that
 * list which Ethernet address, hardware address and hotspot address the station has. Each
 * interface is classed by its sysfs folder, and the class decides both of its names. In simulation
 * the finished list is then altered from the stored station state. The lookups go by those names
 * and not by the class, so a name and the text searched for must change together.
 */
#include "platform/network/networkadapters.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace network {

namespace {

// ARPHRD_ETHER: the link type of Ethernet and of Wi-Fi in client or access-point mode.
constexpr int linkTypeEther = 1;

class SystemAdapters : public AdapterSource
{
public:
    explicit SystemAdapters(const QString &sysfsNetRoot) : m_root(sysfsNetRoot) {}

    QList<Adapter> adapters() const override
    {
        QList<Adapter> result;
        int wired = 0;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &iface : interfaces) {
            Adapter adapter;
            adapter.running = iface.flags().testFlag(QNetworkInterface::IsRunning);
            adapter.hardwareAddress = iface.hardwareAddress();
            const QList<QNetworkAddressEntry> entries = iface.addressEntries();
            for (const QNetworkAddressEntry &entry : entries)
                adapter.addresses.append(entry.ip());
            const QString index = QString::number(iface.index());
            switch (classifyAdapter(m_root, iface.name())) {
            case AdapterKind::Wired:
                ++wired;
                // The count runs over wired adapters in list order, while the internal name takes
                // the interface index: wired interfaces with indexes 2 and 5 become "Ethernet"
                // with "ethernet_2" and "Ethernet 2" with "ethernet_5".
                adapter.humanReadableName =
                    wired == 1 ? QStringLiteral("Ethernet") : QStringLiteral("Ethernet %1").arg(wired);
                adapter.name = QStringLiteral("ethernet_") + index;
                break;
            case AdapterKind::Wireless:
                adapter.humanReadableName = QStringLiteral("Local Area Connection* ") + index;
                adapter.name = QStringLiteral("wireless_") + index;
                break;
            case AdapterKind::Virtual:
                adapter.humanReadableName = iface.humanReadableName();
                adapter.name = iface.name();
                break;
            }
            result.append(adapter);
        }
        // Runs after the loop because it finds its adapter by the names given there.
        applyStationAddress(result);
        appendSimulatedHotspot(result);
        return result;
    }

private:
    // A simulated station has a hardware address of its own in station.ini, which its first
    // wired adapter takes: stations sharing this machine must not share the portal key and the
    // MQTT topics that follow from it. One that is not six hex pairs gives no address at all.
    static void applyStationAddress(QList<Adapter> &result)
    {
        if (!StationRoot::simulationEnabled())
            return;
        // Without a stored value the adapter keeps the machine's own address, whereas a stored but
        // malformed one clears it.
        const QVariant stored = StationState().value(StationState::hardwareAddressKey());
        if (!stored.isValid())
            return;
        static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
        const QString address = stored.toString().trimmed();
        for (Adapter &adapter : result) {
            if (adapter.humanReadableName.contains(QLatin1String("Ethernet"))) {
                // A stored "02:ab:00:00:00:0f" becomes "02:AB:00:00:00:0F"; "02-ab" leaves the
                // address empty. Later wired adapters keep theirs.
                adapter.hardwareAddress = pattern.match(address).hasMatch() ? address.toUpper() : QString();
                return;
            }
        }
    }

    // The simulated station's hotspot: the access point's virtual adapter while it runs.
    static void appendSimulatedHotspot(QList<Adapter> &result)
    {
        if (!StationRoot::simulationEnabled())
            return;
        StationState state;
        if (state.value(QStringLiteral("wifi/hostedNetwork")).toString() != QLatin1String("up"))
            return;
        Adapter hotspot;
        hotspot.humanReadableName = QStringLiteral("Local Area Connection* 90");
        hotspot.name = QStringLiteral("wireless_90");
        hotspot.running = true;
        hotspot.hardwareAddress = QStringLiteral("02:56:53:50:00:01");
        // Text that does not parse gives a null address, which is not IPv4, so firstIpv4 passes
        // over it.
        hotspot.addresses.append(
            QHostAddress(state.value(QStringLiteral("wifi/address"), QStringLiteral("192.168.137.1")).toString()));
        // Goes last, so hotspotIpAddress prefers a running wireless adapter of the machine that
        // has an IPv4 address.
        result.append(hotspot);
    }

    QString m_root;
};

QString firstIpv4(const Adapter &adapter)
{
    for (const QHostAddress &address : adapter.addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol &&
            address != QHostAddress(QHostAddress::LocalHost))
            return address.toString();
    }
    return QString();
}

bool isEthernet(const Adapter &adapter)
{
    return adapter.humanReadableName.contains(QLatin1String("Ethernet"));
}

} // namespace

AdapterKind classifyAdapter(const QString &sysfsNetRoot, const QString &systemName)
{
    const QString base = sysfsNetRoot + QLatin1Char('/') + systemName;
    // Wireless has to be tested first: a Wi-Fi adapter also reports the Ethernet link type and has
    // a device link, so the test below would call it wired.
    if (QFileInfo::exists(base + QStringLiteral("/wireless")) ||
        QFileInfo::exists(base + QStringLiteral("/phy80211")))
        return AdapterKind::Wireless;
    QFile type(base + QStringLiteral("/type"));
    // The file holds a number and a newline, so "1\n" is trimmed before it is converted. A missing
    // file or other text counts as not Ethernet, and an unknown name ends up Virtual.
    const bool ether = type.open(QIODevice::ReadOnly) && type.readAll().trimmed().toInt() == linkTypeEther;
    // Only adapters with hardware behind them have a device link.
    if (ether && QFileInfo::exists(base + QStringLiteral("/device")))
        return AdapterKind::Wired;
    return AdapterKind::Virtual;
}

std::unique_ptr<AdapterSource> createAdapterSource(const QString &sysfsNetRoot)
{
    return std::make_unique<SystemAdapters>(sysfsNetRoot);
}

} // namespace network

QString ethernetIpAddress(const QList<network::Adapter> &adapters)
{
    for (const network::Adapter &adapter : adapters) {
        if (!network::isEthernet(adapter))
            continue;
        const QString address = network::firstIpv4(adapter);
        if (!address.isEmpty())
            return address;
    }
    return QString();
}

// Stops at the first match even if its hardware address is empty, so it may describe another
// adapter than ethernetIpAddress does.
QString ethernetMacAddress(const QList<network::Adapter> &adapters)
{
    for (const network::Adapter &adapter : adapters) {
        if (network::isEthernet(adapter))
            return adapter.hardwareAddress;
    }
    return QString();
}

QString hotspotIpAddress(const QList<network::Adapter> &adapters)
{
    // German, English and French forms of the connection name, matched as substrings; the wireless
    // adapters built above use the English one.
    const QStringList names = {QStringLiteral("LAN-Verbindung"), QStringLiteral("Local Area Connection"),
                               QStringLiteral("Connexion au réseau local")};
    for (const network::Adapter &adapter : adapters) {
        bool named = false;
        for (const QString &name : names)
            named = named || adapter.humanReadableName.contains(name);
        if (!named || !adapter.name.contains(QLatin1String("wireless")) || !adapter.running)
            continue;
        const QString address = network::firstIpv4(adapter);
        if (!address.isEmpty())
            return address;
    }
    return QString();
}

QString ethernetIpAddress()
{
    return ethernetIpAddress(network::createAdapterSource()->adapters());
}

QString ethernetMacAddress()
{
    return ethernetMacAddress(network::createAdapterSource()->adapters());
}

QString hotspotIpAddress()
{
    return hotspotIpAddress(network::createAdapterSource()->adapters());
}
