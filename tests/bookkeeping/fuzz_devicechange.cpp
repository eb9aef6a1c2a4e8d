// Any device-change message: the decoder reads nothing beyond the size its broadcast gives, and
// names only drives "A" to "Z".
#include "bookkeeping/myusbeventhandler.h"
#include "platform/usb/devicechange.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace devicechange;
    if (size < 1)
        return 0;
    static const quintptr events[] = {dbtDevNodesChanged, dbtDeviceArrival, dbtDeviceRemoveComplete, 0x8006};
    const quintptr event = events[data[0] % 4];
    ++data;
    --size;

    // The broadcast is exactly as long as its size field says (never longer than the input), so
    // the sanitizer sees any read past its end.
    std::unique_ptr<char[]> broadcast;
    if (size >= 4) {
        quint32 claimed = 0;
        std::memcpy(&claimed, data, 4);
        const quint32 length = quint32(std::max<size_t>(4, std::min<size_t>(claimed, size)));
        broadcast.reset(new char[length]);
        std::memcpy(broadcast.get(), data, length);
        std::memcpy(broadcast.get(), &length, 4);
    }

    MyUsbEventHandler handler;
    const auto check = [](const QString &letter) {
        if (letter.size() != 1 || letter.at(0) < QLatin1Char('A') || letter.at(0) > QLatin1Char('Z'))
            std::abort();
    };
    QObject::connect(&handler, &MyUsbEventHandler::usbDriveInserted, check);
    QObject::connect(&handler, &MyUsbEventHandler::usbDriveRemoved, check);
    deliver(handler, event, broadcast.get());
    return 0;
}
