/*
 * Builds device-change messages and passes them straight to a native event filter.
 * sendNodesChanged() and sendVolumes() choose the event and its data, and deliver() wraps them and
 * calls the filter before returning.
 */
#include "platform/usb/devicechange.h"

#include <QAbstractNativeEventFilter>

namespace devicechange {

QByteArray eventType()
{
    return QByteArrayLiteral("windows_generic_MSG");
}

void deliver(QAbstractNativeEventFilter &filter, quintptr event, const void *broadcast)
{
    // The message, like a volume record from sendVolumes(), lives on the stack, so its pointers
    // are valid only during the call.
    NativeMessage message;
    message.message = wmDeviceChange;
    message.wParam = event;
    message.lParam = reinterpret_cast<qintptr>(broadcast);
    long result = 0;
    filter.nativeEventFilter(eventType(), &message, &result);
}

void sendNodesChanged(QAbstractNativeEventFilter &filter)
{
    deliver(filter, dbtDevNodesChanged);
}

void sendVolumes(QAbstractNativeEventFilter &filter, quint32 mounted, quint32 removed)
{
    if (mounted) {
        VolumeBroadcast volume;
        volume.unitMask = mounted;
        deliver(filter, dbtDeviceArrival, &volume);
    }
    if (removed) {
        VolumeBroadcast volume;
        volume.unitMask = removed;
        deliver(filter, dbtDeviceRemoveComplete, &volume);
    }
}

} // namespace devicechange
