/*
 * Collects the USB devices that are present, from sysfs and, in simulation, from station.ini, and
 * reduces the list to one number for the UltraSoundGates or to a yes or no for the serial
 * converter. Both sources put the same description strings and id format into Device, so the
 * evaluation below does not know where a device came from. A scan builds its source, fills a list
 * and hands it with the success flag to usgStateOf. Nothing is kept between scans.
 */
#include "platform/usb/usbdevices.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcPlatformUsb, "vespera.usb")

namespace usb {

namespace {

// usgStateOf compares these descriptions exactly, and the simulation writes the same constants, so
// a changed text changes what is recognised on real hardware as well.
const QString descriptionFourChannel = QStringLiteral("Avisoft-UltraSoundGate 416H");
const QString descriptionSingleChannel = QStringLiteral("Avisoft-UltraSoundGate 116H");
const QString descriptionSerialConverter = QStringLiteral("USB Serial Converter");
const QString idUsable1 = QStringLiteral("USB\\VID_0547&PID_0612&REV_0201");
const QString idUsable2 = QStringLiteral("USB\\VID_0547&PID_0612&REV_0301");
const QString idUnusable = QStringLiteral("USB\\VID_0547&PID_0612&REV_?>??");

// Reads at most 256 bytes and drops the newline that ends a sysfs attribute. A missing file gives
// an empty array, which toUShort then rejects, so callers need no separate existence check.
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(256).trimmed();
}

class SysfsSource : public DeviceSource
{
public:
    explicit SysfsSource(const QString &root) : m_root(root) {}

    // Walks the bus folder anew on each call. A root that does not exist simply lists no names,
    // which gives an empty list and true.
    bool devices(QList<Device> *devices) const override
    {
        devices->clear();
        const QDir root(m_root);
        const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            const QString base = m_root + QLatin1Char('/') + name;
            bool vendorOk = false, productOk = false, revisionOk = false;
            const quint16 vendor = readSmall(base + QStringLiteral("/idVendor")).toUShort(&vendorOk, 16);
            const quint16 product = readSmall(base + QStringLiteral("/idProduct")).toUShort(&productOk, 16);
            const quint16 revision = readSmall(base + QStringLiteral("/bcdDevice")).toUShort(&revisionOk, 16);
            if (!vendorOk || !productOk) // an interface, not a device
                continue;
            Device device;
            // An unreadable revision becomes 0 and so "REV_0000", which matches none of the known
            // recorder ids; the device itself stays in the list.
            device.hardwareId = hardwareId(vendor, product, revisionOk ? revision : 0);
            // The port decides before the product string does, because isUsbSerialConverterPresent
            // looks for this one text, whatever the converter calls itself.
            device.description = hasSerialPort(base, name)
                                     ? descriptionSerialConverter
                                     : QString::fromUtf8(readSmall(base + QStringLiteral("/product")));
            devices->append(device);
        }
        return true;
    }

private:
    // A serial converter shows its port as ttyUSB<n> below one of its interfaces.
    static bool hasSerialPort(const QString &base, const QString &name)
    {
        const QDir dir(base);
        // Interfaces are subfolders named after the device, such as "1-2:1.0" for device "1-2", so
        // the pattern leaves out devices behind a hub, such as "1-2.1".
        const QStringList interfaces = dir.entryList({name + QStringLiteral(":*")}, QDir::Dirs);
        for (const QString &iface : interfaces) {
            if (!QDir(base + QLatin1Char('/') + iface)
                     .entryList({QStringLiteral("ttyUSB*")}, QDir::AllEntries)
                     .isEmpty())
                return true;
        }
        return false;
    }

    QString m_root;
};

class SimulatedSource : public DeviceSource
{
public:
    explicit SimulatedSource(const QString &root) : m_root(root) {}

    // Opens the station state on each walk, so a changed station.ini shows up in the next scan of
    // the same source. A value that does not parse ends the walk before the serial converter is
    // added.
    bool devices(QList<Device> *devices) const override
    {
        StationState state(m_root);
        // The UltraSoundGates hang on the IO-Warrior's switched USB power: without it they are gone.
        if (!simulatedUsbPowered(state))
            devices->clear();
        else if (!parseSimulatedDevices(simulatedDevicesText(state), devices))
            return false;
        // The simulated weather sensor hangs on a USB serial converter while it is plugged in.
        if (state.value(QStringLiteral("weather/connected"), true).toBool() &&
            !state.value(QStringLiteral("weather/pty")).toString().isEmpty()) {
            // The converter carries no hardware id; it is recognised by its description alone.
            Device converter;
            converter.description = descriptionSerialConverter;
            devices->append(converter);
        }
        return true;
    }

private:
    QString m_root;
};

class CombinedSource : public DeviceSource
{
public:
    void add(std::unique_ptr<DeviceSource> source) { m_sources.push_back(std::move(source)); }

    // Joins the lists in the order the sources were added and succeeds only when every source did.
    bool devices(QList<Device> *devices) const override
    {
        devices->clear();
        bool ok = true;
        for (const auto &source : m_sources) {
            // Each source clears the list it is given, so it gets a list of its own; passing the
            // common one would lose the devices of the sources before it.
            QList<Device> part;
            // The call stands left of && so that later sources are still walked after one has
            // failed.
            ok = source->devices(&part) && ok;
            *devices += part;
        }
        return ok;
    }

private:
    std::vector<std::unique_ptr<DeviceSource>> m_sources;
};

} // namespace

// Vendor and product are four hex digits, zero-padded and in capitals: 0x0547 gives "0547". The
// revision goes nibble by nibble from the top: 0x0201 gives "0201".
QString hardwareId(quint16 vendorId, quint16 productId, quint16 revision)
{
    QString rev;
    for (int shift = 12; shift >= 0; shift -= 4)
        rev += QChar(ushort('0' + ((revision >> shift) & 0xF)));
    return QStringLiteral("USB\\VID_%1&PID_%2&REV_%3")
        .arg(vendorId, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'))
        .toUpper()
        .arg(rev);
}

// "2*single:0301, four" splits into two words and yields two single-channel devices with REV_0301
// and one four-channel device. On false the list may still hold the devices of the words before
// the bad one, so the caller must heed the result.
bool parseSimulatedDevices(const QString &text, QList<Device> *devices)
{
    devices->clear();
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // The groups are the count of one or two digits, the kind, and the four-digit revision. Count
    // and revision are optional and come back empty when absent; a count of 0 adds no device.
    static const QRegularExpression item(
        QStringLiteral("^(?:(\\d{1,2})\\*)?(single|four|none|error)(?::([0-9a-fA-F]{4}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList words = text.split(separators, Qt::SkipEmptyParts);
    for (const QString &word : words) {
        const QRegularExpressionMatch match = item.match(word);
        if (!match.hasMatch()) {
            qCWarning(lcPlatformUsb) << "Unknown simulated USB device" << word;
            return false;
        }
        const QString kind = match.captured(2).toLower();
        const int count = match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
        const bool hasRevision = !match.captured(3).isEmpty();
        if (kind == QLatin1String("error"))
            return false;
        if (kind == QLatin1String("none"))
            continue;
        if (hasRevision && kind != QLatin1String("single")) {
            qCWarning(lcPlatformUsb) << "Only single-channel devices take a revision:" << word;
            return false;
        }
        Device device;
        if (kind == QLatin1String("single")) {
            device.description = descriptionSingleChannel;
            device.hardwareId =
                hardwareId(0x0547, 0x0612, hasRevision ? match.captured(3).toUShort(nullptr, 16) : 0x0201);
        } else {
            device.description = descriptionFourChannel;
            device.hardwareId = hardwareId(0x0547, 0x0416, 0x0100);
        }
        for (int i = 0; i < count; ++i)
            devices->append(device);
    }
    return true;
}

std::unique_ptr<DeviceSource> createSysfsSource(const QString &root)
{
    return std::make_unique<SysfsSource>(root);
}

QString simulatedDevicesText(StationState &state)
{
    const QVariant value = state.value(QStringLiteral("usg/devices"));
    // The settings format reads an unquoted "a,b" as a list.
    return value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                      : value.toString();
}

// Only the exact text "off" cuts the power; a missing key reads as an empty string and counts as
// on.
bool simulatedUsbPowered(StationState &state)
{
    return state.value(QStringLiteral("outputs/usbPower")).toString() != QLatin1String("off");
}

// An empty root is resolved here, once, and the source keeps that folder even if the station root
// changes later.
std::unique_ptr<DeviceSource> createSimulatedSource(const QString &stationRoot)
{
    return std::make_unique<SimulatedSource>(stationRoot.isEmpty() ? StationRoot::path() : stationRoot);
}

// Whether simulation is on is asked when the source is built, so a source that is kept does not
// follow a later change.
std::unique_ptr<DeviceSource> createDeviceSource()
{
    auto combined = std::make_unique<CombinedSource>();
    combined->add(createSysfsSource());
    if (StationRoot::simulationEnabled())
        combined->add(createSimulatedSource());
    return combined;
}

// Counts first and judges afterwards, so the order of the devices does not matter. One usable and
// two unusable single-channel devices give 3, two unusable ones alone give -2, and a four-channel
// device beside either kind gives -1.
int usgStateOf(const QList<Device> &devices, bool walkSucceeded)
{
    bool fourChannel = false;
    int usable = 0;
    int unusable = 0;
    for (const Device &device : devices) {
        if (device.description == descriptionFourChannel) {
            fourChannel = true;
        } else if (device.description == descriptionSingleChannel) {
            // A single-channel device with another id enters neither count and leaves the result
            // as if it were absent.
            if (device.hardwareId == idUsable1 || device.hardwareId == idUsable2)
                ++usable;
            else if (device.hardwareId == idUnusable)
                ++unusable;
        }
    }
    // A failed walk may leave a partial list, so its counts must not be used.
    if (!walkSucceeded)
        return -1;
    if (fourChannel)
        return usable == 0 && unusable == 0 ? 100 : -1;
    if (usable > 0)
        return usable + unusable;
    return unusable > 0 ? -2 : 0;
}

} // namespace usb

// Keeps the success flag beside the state, since -1 alone does not say whether the walk failed.
UsgScan scanUltraSoundGates(const usb::DeviceSource &source)
{
    QList<usb::Device> devices;
    UsgScan scan;
    scan.ok = source.devices(&devices);
    scan.state = usb::usgStateOf(devices, scan.ok);
    return scan;
}

UsgScan scanUltraSoundGates()
{
    // The temporary source lives until the end of the full expression, so the reference stays
    // valid for the whole scan.
    return scanUltraSoundGates(*usb::createDeviceSource());
}

int detectUltraSoundGates(const usb::DeviceSource &source)
{
    return scanUltraSoundGates(source).state;
}

int detectUltraSoundGates()
{
    return detectUltraSoundGates(*usb::createDeviceSource());
}

// A failed walk counts as absent even if the partial list holds a converter; with the combined
// source, "error" in "usg/devices" therefore hides a real one too.
bool isUsbSerialConverterPresent(const usb::DeviceSource &source)
{
    QList<usb::Device> devices;
    if (!source.devices(&devices))
        return false;
    for (const usb::Device &device : devices) {
        if (device.description == QLatin1String("USB Serial Converter"))
            return true;
    }
    return false;
}

bool isUsbSerialConverterPresent()
{
    return isUsbSerialConverterPresent(*usb::createDeviceSource());
}
