#pragma once

// The WLAN client's notifications in the shape of the platform's functions: open a client
// handle, register one callback for a set of notification sources, close the handle. The
// callback runs on a thread of the WLAN service.

#include <QtGlobal>

#include <memory>

namespace wlan {

using Handle = quintptr;

constexpr quint32 errorSuccess = 0;
constexpr quint32 errorServiceNotActive = 1062;
constexpr quint32 errorInvalidHandle = 6;

// Notification sources.
constexpr quint32 sourceAcm = 0x08; // auto-configuration module
constexpr quint32 sourceMsm = 0x10; // media-specific module
constexpr quint32 sourceAll = 0xffff;

// Codes of the media-specific module.
constexpr quint32 msmRadioStateChange = 7;
constexpr quint32 msmAdapterRemoval = 13;
constexpr quint32 msmAdapterOperationModeChange = 14;
// Codes of the auto-configuration module.
constexpr quint32 acmInterfaceArrival = 13;
constexpr quint32 acmInterfaceRemoval = 14;

// Radio states.
constexpr quint32 radioOn = 1;
constexpr quint32 radioOff = 2;

// The data of a radio state change: the state of one PHY.
struct PhyRadioState
{
    quint32 phyIndex = 0;
    quint32 softwareRadioState = radioOn;
    quint32 hardwareRadioState = radioOn;
};

struct NotificationData
{
    quint32 source = 0;
    quint32 code = 0;
    quint32 dataSize = 0;
    const void *data = nullptr;
};

using NotificationCallback = void (*)(const NotificationData *data, void *context);

class Client
{
public:
    virtual ~Client() = default;
    // WlanOpenHandle: errorSuccess and a handle, or the error code.
    virtual quint32 openHandle(quint32 clientVersion, quint32 &negotiatedVersion, Handle &handle) = 0;
    // WlanRegisterNotification: replaces the handle's callback; a null callback or a source mask of
    // 0 unregisters. When it returns, a callback replaced or removed runs no more.
    virtual quint32 registerNotification(Handle handle, quint32 sourceMask, bool ignoreDuplicate,
                                         NotificationCallback callback, void *context) = 0;
    // WlanCloseHandle: unregisters the callback as above and frees the handle.
    virtual quint32 closeHandle(Handle handle) = 0;
};

// The WLAN client of this machine: the simulated station's when simulation is on, else one
// without a WLAN service (openHandle fails with errorServiceNotActive).
std::unique_ptr<Client> createClient();

} // namespace wlan
