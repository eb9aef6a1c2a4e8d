#pragma once

#include <QByteArray>
#include <QtGlobal>

class QAbstractNativeEventFilter;

// The system's device-change message, in the layout in which it reaches a native event filter,
// and a sender that hands such messages to a filter on a system that does not send them itself.
namespace devicechange {

constexpr quint32 wmDeviceChange = 0x0219;
constexpr quintptr dbtDevNodesChanged = 0x0007;
constexpr quintptr dbtDeviceArrival = 0x8000;
constexpr quintptr dbtDeviceRemoveComplete = 0x8004;
constexpr quint32 dbtDevTypVolume = 2;
constexpr quint32 dbtDevTypDeviceInterface = 5;

// Qt's event type for such a message.
QByteArray eventType();

// The message record: window, message id, its two parameters, time and cursor position.
struct NativeMessage
{
    void *hwnd = nullptr;
    quint32 message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    quint32 time = 0;
    qint32 x = 0;
    qint32 y = 0;
};

// What lParam points to for arrivals and removals: a header (size, device type, reserved),
// followed for a volume by its unit mask (bit i is the letter 'A' + i) and flags.
struct VolumeBroadcast
{
    quint32 size = sizeof(VolumeBroadcast);
    quint32 deviceType = dbtDevTypVolume;
    quint32 reserved = 0;
    quint32 unitMask = 0;
    quint16 flags = 0;
};

// Hands the filter one message; the filter's answer is ignored as the system would.
void deliver(QAbstractNativeEventFilter &filter, quintptr event, const void *broadcast = nullptr);
// A device came or went (the set of USB devices changed).
void sendNodesChanged(QAbstractNativeEventFilter &filter);
// Volumes mounted and removed, one message each when its mask is not empty.
void sendVolumes(QAbstractNativeEventFilter &filter, quint32 mounted, quint32 removed);

} // namespace devicechange
