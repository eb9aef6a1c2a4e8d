/*
 * Decides where Wi-Fi Direct and WLAN calls go. Both factories ask StationRoot on each call
 * whether simulation is on; if so, wifisim gets the station's path and poll interval, otherwise
 * the caller gets a new stateless object that offers no radio or service. Nothing is cached here.
 */
#include "platform/wifidirect/wifidirect.h"
#include "platform/wifidirect/simulatedwifi.h"
#include "platform/wifidirect/wlan.h"

#include "platform/station/stationroot.h"

namespace {

// A machine without Wi-Fi Direct: the classes are not registered.
class AbsentRuntime : public wifidirect::Runtime
{
public:
    // Leaves the reference untouched, so the caller must check the result code before using the
    // pointer.
    wifidirect::HResult activatePublisher(std::shared_ptr<wifidirect::Publisher> &) override
    {
        return wifidirect::hrClassNotRegistered;
    }
    wifidirect::HResult activateConnectionListener(std::shared_ptr<wifidirect::ConnectionListener> &) override
    {
        return wifidirect::hrClassNotRegistered;
    }
    wifidirect::HResult deviceStatics(std::shared_ptr<wifidirect::DeviceStatics> &) override
    {
        return wifidirect::hrClassNotRegistered;
    }
    // Needs no registered class, so success here does not mean that an activation will succeed.
    wifidirect::HResult createString(const std::wstring &text, std::wstring &out) override
    {
        out = text;
        return wifidirect::hrOk;
    }
};

// A machine without a WLAN service.
class AbsentWlanClient : public wlan::Client
{
public:
    quint32 openHandle(quint32, quint32 &, wlan::Handle &) override { return wlan::errorServiceNotActive; }
    // openHandle gives out no handle, so whatever is passed is invalid; the callback is not kept
    // and never runs.
    quint32 registerNotification(wlan::Handle, quint32, bool, wlan::NotificationCallback, void *) override
    {
        return wlan::errorInvalidHandle;
    }
    quint32 closeHandle(wlan::Handle) override { return wlan::errorInvalidHandle; }
};

} // namespace

std::shared_ptr<wifidirect::Runtime> wifidirect::createRuntime()
{
    if (StationRoot::simulationEnabled())
        return wifisim::createRuntime(StationRoot::path(), wifisim::pollIntervalMs());
    return std::make_shared<AbsentRuntime>();
}

std::unique_ptr<wlan::Client> wlan::createClient()
{
    if (StationRoot::simulationEnabled())
        return wifisim::createWlanClient(StationRoot::path(), wifisim::pollIntervalMs());
    return std::make_unique<AbsentWlanClient>();
}
