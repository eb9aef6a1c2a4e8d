#include "bookkeeping/myusbeventhandler.h"

#include "platform/usb/devicechange.h"

#include <cstring>

namespace {

// A broadcast header: size, device type, reserved; a volume adds its unit mask after it.
constexpr quint32 headerSize = 12;
constexpr quint32 volumeSize = 16;

} // namespace

MyUsbEventHandler::MyUsbEventHandler(QObject *parent) : QObject(parent) {}

bool MyUsbEventHandler::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    using namespace devicechange;
    if (!message || eventType != devicechange::eventType())
        return false;
    const auto *msg = static_cast<const NativeMessage *>(message);
    if (msg->message != wmDeviceChange)
        return false;

    if (msg->wParam == dbtDevNodesChanged) {
        emit usbUsgTypeChanged();
        return false;
    }
    const bool arrival = msg->wParam == dbtDeviceArrival;
    if ((!arrival && msg->wParam != dbtDeviceRemoveComplete) || msg->lParam == 0)
        return false;

    // The broadcast: its size at byte 0, the device type at byte 4; for a volume the unit mask at
    // byte 12. Nothing is read beyond the size the broadcast gives for itself.
    const auto *bytes = reinterpret_cast<const char *>(msg->lParam);
    quint32 size = 0;
    std::memcpy(&size, bytes, sizeof size);
    if (size < headerSize)
        return false;
    quint32 deviceType = 0;
    std::memcpy(&deviceType, bytes + 4, sizeof deviceType);
    if (deviceType != dbtDevTypVolume || size < volumeSize)
        return false;
    quint32 mask = 0;
    std::memcpy(&mask, bytes + 12, sizeof mask);
    // Only bits 0 to 25 name drives, "A" to "Z".
    for (int bit = 0; bit < 26; ++bit) {
        if (!(mask & (quint32(1) << bit)))
            continue;
        const QString letter(QChar(QLatin1Char(char('A' + bit))));
        if (arrival)
            emit usbDriveInserted(letter);
        else
            emit usbDriveRemoved(letter);
    }
    return false;
}
