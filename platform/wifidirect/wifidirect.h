#pragma once

// The Wi-Fi Direct classes that the hotspot uses, in the shape of the platform's runtime API:
// every call returns a result code (HResult, 0 for success) and hands its result out through a
// reference; objects are reference-counted (shared pointers, each released once by its holder);
// events are delegates registered with a token and called on a thread of the platform.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

namespace wifidirect {

using HResult = qint32;
using EventToken = qint64;

constexpr HResult hrOk = 0;
constexpr HResult hrFail = HResult(0x80004005u);
constexpr HResult hrBounds = HResult(0x8000000Bu);
constexpr HResult hrIllegalMethodCall = HResult(0x8000000Eu);
constexpr HResult hrClassNotRegistered = HResult(0x80040154u);
// A Win32 error code in the result-code form of the Win32 facility.
constexpr HResult fromWin32(quint32 error)
{
    return error == 0 ? hrOk : HResult((error & 0x0000FFFFu) | 0x80070000u);
}
constexpr quint32 errorDeviceNotAvailable = 4319;

enum class PublisherStatus : int { Created = 0, Started = 1, Stopped = 2, Aborted = 3 };
enum class DirectError : int { Success = 0, RadioNotAvailable = 1, ResourceInUse = 2 };
enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

class PasswordCredential
{
public:
    virtual ~PasswordCredential() = default;
    virtual HResult password(std::wstring &out) = 0;
    virtual HResult setPassword(const std::wstring &value) = 0;
};

class LegacySettings
{
public:
    virtual ~LegacySettings() = default;
    virtual HResult setIsEnabled(bool enabled) = 0;
    virtual HResult ssid(std::wstring &out) = 0;
    virtual HResult setSsid(const std::wstring &value) = 0;
    virtual HResult passphrase(std::shared_ptr<PasswordCredential> &out) = 0;
};

class Advertisement
{
public:
    virtual ~Advertisement() = default;
    virtual HResult setIsAutonomousGroupOwnerEnabled(bool enabled) = 0;
    virtual HResult legacySettings(std::shared_ptr<LegacySettings> &out) = 0;
};

class StatusChangedEventArgs
{
public:
    virtual ~StatusChangedEventArgs() = default;
    virtual HResult status(PublisherStatus &out) = 0;
    virtual HResult error(DirectError &out) = 0;
};
using StatusChangedHandler = std::function<HResult(StatusChangedEventArgs &args)>;

class Publisher
{
public:
    virtual ~Publisher() = default;
    virtual HResult addStatusChanged(StatusChangedHandler handler, EventToken &token) = 0;
    virtual HResult removeStatusChanged(EventToken token) = 0;
    virtual HResult advertisement(std::shared_ptr<Advertisement> &out) = 0;
    virtual HResult start() = 0;
    virtual HResult stop() = 0;
};

class DeviceInformation
{
public:
    virtual ~DeviceInformation() = default;
    virtual HResult id(std::wstring &out) = 0;
};

class ConnectionRequest
{
public:
    virtual ~ConnectionRequest() = default;
    virtual HResult deviceInformation(std::shared_ptr<DeviceInformation> &out) = 0;
};

class ConnectionRequestedEventArgs
{
public:
    virtual ~ConnectionRequestedEventArgs() = default;
    virtual HResult connectionRequest(std::shared_ptr<ConnectionRequest> &out) = 0;
};
using ConnectionRequestedHandler = std::function<HResult(ConnectionRequestedEventArgs &args)>;

class ConnectionListener
{
public:
    virtual ~ConnectionListener() = default;
    virtual HResult addConnectionRequested(ConnectionRequestedHandler handler, EventToken &token) = 0;
    virtual HResult removeConnectionRequested(EventToken token) = 0;
};

class HostName
{
public:
    virtual ~HostName() = default;
    virtual HResult displayName(std::wstring &out) = 0;
};

class EndpointPair
{
public:
    virtual ~EndpointPair() = default;
    virtual HResult remoteHostName(std::shared_ptr<HostName> &out) = 0;
};

class EndpointPairs
{
public:
    virtual ~EndpointPairs() = default;
    virtual HResult getAt(quint32 index, std::shared_ptr<EndpointPair> &out) = 0;
};

class Device
{
public:
    virtual ~Device() = default;
    virtual HResult connectionEndpointPairs(std::shared_ptr<EndpointPairs> &out) = 0;
};

class FromIdOperation;
using FromIdCompletedHandler = std::function<HResult(FromIdOperation &operation, AsyncStatus status)>;

class FromIdOperation
{
public:
    virtual ~FromIdOperation() = default;
    virtual HResult putCompleted(FromIdCompletedHandler handler) = 0;
    virtual HResult getResults(std::shared_ptr<Device> &out) = 0;
};

// The statics of WiFiDirectDevice.
class DeviceStatics
{
public:
    virtual ~DeviceStatics() = default;
    virtual HResult fromIdAsync(const std::wstring &deviceId, std::shared_ptr<FromIdOperation> &out) = 0;
};

// Activation of the runtime classes and the platform strings.
class Runtime
{
public:
    virtual ~Runtime() = default;
    // "Windows.Devices.WiFiDirect.WiFiDirectAdvertisementPublisher"
    virtual HResult activatePublisher(std::shared_ptr<Publisher> &out) = 0;
    // "Windows.Devices.WiFiDirect.WiFiDirectConnectionListener"
    virtual HResult activateConnectionListener(std::shared_ptr<ConnectionListener> &out) = 0;
    // The activation factory of "Windows.Devices.WiFiDirect.WiFiDirectDevice".
    virtual HResult deviceStatics(std::shared_ptr<DeviceStatics> &out) = 0;
    // A platform string holding text.
    virtual HResult createString(const std::wstring &text, std::wstring &out) = 0;
};

// The runtime of this machine: the simulated access point of the station when simulation is
// on, else one without Wi-Fi Direct (every activation fails with hrClassNotRegistered).
std::shared_ptr<Runtime> createRuntime();

} // namespace wifidirect
