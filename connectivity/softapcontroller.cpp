/*
 * Runs a Wi-Fi Direct advertisement as group owner with legacy settings, so that ordinary Wi-Fi
 * devices can join it like an access point. start() sets up and starts the publisher; its Started
 * status brings up the connection listener, each request there opens the device by its id, and the
 * finished operation reports the peer to the listener. These callbacks come from the system, so
 * they hold a shared Gate with the mutex and a pointer to the owner, and not the controller
 * itself. Errors in start() and stop() are thrown, those in callbacks go to onAsyncError.
 */
#include "connectivity/softapcontroller.h"

#include <QLoggingCategory>
#include <QString>

// Debug output of the hotspot can be switched on and off by this name in Qt's logging rules.
Q_LOGGING_CATEGORY(lcSoftAp, "vespera.connectivity.hotspot")

using namespace wifidirect;

namespace {

// Turns a failed platform call into an exception. Failure codes are negative; 0 and positive
// success codes such as 1 (S_FALSE) pass.
void check(HResult hr, const char *message)
{
    if (hr < 0)
        throw WlanHostedNetworkException(message, hr);
}

} // namespace

IWlanHostedNetworkListener::~IWlanHostedNetworkListener() = default;

SoftApController::SoftApController(std::shared_ptr<Runtime> runtime)
    : runtime(std::move(runtime)), gate(std::make_shared<Gate>())
{
    // Callbacks reach the controller through this pointer only. The Gate lives as long as any
    // handler still holds it, even after the controller is gone.
    gate->owner = this;
}

// Holding the mutex waits for a callback running on another thread. Later ones find owner null and
// return hrOk without touching the destroyed object.
SoftApController::~SoftApController()
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    if (publisher)
        publisher->stop();
    removeHandlers();
    listener = nullptr;
    gate->owner = nullptr;
}

void SoftApController::start()
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    // Makes a repeated start begin anew: the former publisher, its handlers and the kept devices
    // are dropped first. This also clears what a start that threw halfway has left behind.
    removeHandlers();

    check(runtime->activatePublisher(publisher), "ActivateInstance for WiFiDirectAdvertisementPublisher failed");

    // The handlers capture this copy and not "this", so they stay valid after the controller's
    // end.
    std::shared_ptr<Gate> g = gate;
    publisher->addStatusChanged(
        [g](StatusChangedEventArgs &args) -> HResult {
            std::lock_guard<std::recursive_mutex> lock(g->mutex);
            return g->owner ? g->owner->onStatusChanged(args) : hrOk;
        },
        statusChangedToken);

    check(publisher->advertisement(advertisement), "Get advertisement for WiFiDirectAdvertisementPublisher failed");
    check(advertisement->setIsAutonomousGroupOwnerEnabled(true),
          "Set is autonomous group owner for WiFiDirectAdvertisement failed");
    check(advertisement->legacySettings(legacySettings), "Get legacy settings for WiFiDirectAdvertisement failed");
    check(legacySettings->setIsEnabled(true), "Set is enabled for WiFiDirectLegacySettings failed");

    // Without an SSID of our own, the one chosen by the platform is read back, so that ssid() can
    // show it. ssidSet stays false, and the next start reads it anew.
    if (ssidSet) {
        std::wstring platformSsid;
        check(runtime->createString(ssidText, platformSsid), "Failed to create HSTRING representation for SSID");
        check(legacySettings->setSsid(platformSsid), "Set SSID for WiFiDirectLegacySettings failed");
    } else {
        check(legacySettings->ssid(ssidText), "Get SSID for WiFiDirectLegacySettings failed");
    }

    std::shared_ptr<PasswordCredential> credential;
    check(legacySettings->passphrase(credential), "Get Passphrase for WiFiDirectLegacySettings failed");
    // Same choice as for the SSID: either hand over our passphrase or fetch the platform's for
    // passphrase().
    if (passphraseSet) {
        std::wstring platformPassphrase;
        check(runtime->createString(passphraseText, platformPassphrase),
              "Failed to create HSTRING representation for Passphrase");
        check(credential->setPassword(platformPassphrase), "Set Passphrase for WiFiDirectLegacySettings failed");
    } else {
        check(credential->password(passphraseText), "Get Passphrase for WiFiDirectLegacySettings failed");
    }

    // Comes last, when the handler and all settings are in place, so that the Started status finds
    // its receiver.
    check(publisher->start(), "Start WiFiDirectAdvertisementPublisher failed");
}

// Does nothing before the first start. The publisher and its handler are kept, so the Stopped
// status can still be reported.
void SoftApController::stop()
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    if (!publisher)
        return;
    check(publisher->stop(), "Stop WiFiDirectAdvertisementPublisher failed");
}

// Takes effect at the next start(), which is where the text is handed to the platform; a running
// hotspot keeps its name.
void SoftApController::setSsid(const std::wstring &value)
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    ssidText = value;
    ssidSet = true;
}

void SoftApController::setPassphrase(const std::wstring &value)
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    passphraseText = value;
    passphraseSet = true;
}

std::wstring SoftApController::ssid() const
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    return ssidText;
}

std::wstring SoftApController::passphrase() const
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    return passphraseText;
}

// The listener is not owned and must stay alive until it is replaced or set to nullptr. It is
// called with the mutex held, so it must not wait for another thread that calls into this class.
void SoftApController::setListener(IWlanHostedNetworkListener *value)
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    listener = value;
}

bool SoftApController::hasConnectionListener() const
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    return connectionListener != nullptr;
}

// Counts the devices kept since the last start; the list is emptied only by removeHandlers.
int SoftApController::connectedDeviceCount() const
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    return int(connectedDevices.size());
}

// Expects the caller to hold the mutex and to catch the exception of check(), as onStatusChanged
// does.
void SoftApController::startConnectionListener()
{
    connectionListener.reset();
    check(runtime->activateConnectionListener(connectionListener),
          "ActivateInstance for WiFiDirectConnectionListener failed");
    std::shared_ptr<Gate> g = gate;
    check(connectionListener->addConnectionRequested(
              [g](ConnectionRequestedEventArgs &args) -> HResult {
                  std::lock_guard<std::recursive_mutex> lock(g->mutex);
                  return g->owner ? g->owner->onConnectionRequested(args) : hrOk;
              },
              connectionRequestedToken),
          "Add ConnectionRequested handler for WiFiDirectConnectionListener failed");
}

// The caller holds the mutex. Handlers are removed before the objects are released, since the
// tokens mean something only to the object that issued them.
void SoftApController::removeHandlers()
{
    if (connectionListener)
        connectionListener->removeConnectionRequested(connectionRequestedToken);
    if (publisher)
        publisher->removeStatusChanged(statusChangedToken);
    legacySettings.reset();
    advertisement.reset();
    publisher.reset();
    connectionListener.reset();
    connectedDevices.clear();
}

// Builds for example "Get Status ... failed: -2147467259", the decimal form of 0x80004005. The
// code is also returned to the platform, as no exception may leave a callback.
HResult SoftApController::reportAsyncError(const WlanHostedNetworkException &e)
{
    if (listener)
        listener->onAsyncError(QString::fromStdString(e.what()).toStdWString() + L": " +
                               std::to_wstring(e.hresult));
    return e.hresult;
}

HResult SoftApController::onStatusChanged(StatusChangedEventArgs &args)
{
    // The handler has locked this mutex already on the same thread, which is why it has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    try {
        PublisherStatus status = PublisherStatus::Created;
        check(args.status(status), "Get Status for AdvertisementPubliserStatusChangedEventArgs failed");
        switch (status) {
        case PublisherStatus::Started:
            // Done before the listener hears of the start: if it fails, the exception skips
            // onSoftApStarted and onAsyncError is called instead.
            startConnectionListener();
            if (listener)
                listener->onSoftApStarted();
            break;
        case PublisherStatus::Stopped:
            if (listener)
                listener->onSoftApStopped(L"Advertisement stopped");
            break;
        case PublisherStatus::Aborted: {
            DirectError error = DirectError::Success;
            check(args.error(error), "Get Error for AdvertisementPubliserStatusChangedEventArgs failed");
            std::wstring reason;
            switch (error) {
            case DirectError::RadioNotAvailable:
                reason = L"Advertisement aborted, Wi-Fi radio is turned off";
                break;
            case DirectError::ResourceInUse:
                reason = L"Advertisement aborted, Resource In Use";
                break;
            // Also covers Success, the value error starts with.
            default:
                reason = L"Advertisement aborted, unknown reason";
                break;
            }
            if (listener)
                listener->onSoftApAborted(reason);
            break;
        }
        default:
            break;
        }
    } catch (const WlanHostedNetworkException &e) {
        return reportAsyncError(e);
    }
    return hrOk;
}

// Only begins to open the device and returns at once; the result arrives later in
// onDeviceFromIdCompleted.
HResult SoftApController::onConnectionRequested(ConnectionRequestedEventArgs &args)
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    try {
        std::shared_ptr<ConnectionRequest> request;
        check(args.connectionRequest(request), "Get connection request for ConnectionRequestedEventArgs failed");
        std::shared_ptr<DeviceInformation> information;
        check(request->deviceInformation(information), "Get device information for ConnectionRequest failed");
        std::shared_ptr<DeviceStatics> statics;
        check(runtime->deviceStatics(statics), "GetActivationFactory for WiFiDirectDevice failed");
        std::wstring id;
        check(information->id(id), "Get ID for DeviceInformation failed");
        qCDebug(lcSoftAp).noquote() << QString::fromStdWString(id);
        std::shared_ptr<FromIdOperation> operation;
        check(statics->fromIdAsync(id, operation), "From ID Async for WiFiDirectDevice failed");
        std::shared_ptr<Gate> g = gate;
        check(operation->putCompleted([g](FromIdOperation &op, AsyncStatus status) -> HResult {
                  std::lock_guard<std::recursive_mutex> lock(g->mutex);
                  return g->owner ? g->owner->onDeviceFromIdCompleted(op, status) : hrOk;
              }),
              "Put Completed for FromIDAsync operation failed");
    } catch (const WlanHostedNetworkException &e) {
        return reportAsyncError(e);
    }
    return hrOk;
}

// Takes the remote host name of the first endpoint pair as the peer's name. A step that fails
// throws before push_back, so such a device is neither kept nor counted, and the listener gets
// onAsyncError.
HResult SoftApController::onDeviceFromIdCompleted(FromIdOperation &operation, AsyncStatus status)
{
    std::lock_guard<std::recursive_mutex> lock(gate->mutex);
    try {
        switch (status) {
        case AsyncStatus::Completed: {
            std::shared_ptr<Device> device;
            check(operation.getResults(device), "Put Completed for FromIDAsync operation failed");
            std::shared_ptr<EndpointPairs> pairs;
            check(device->connectionEndpointPairs(pairs), "Get EndpointPairs for WiFiDirectDevice failed");
            std::shared_ptr<EndpointPair> pair;
            check(pairs->getAt(0, pair), "Get first EndpointPair in collection failed");
            std::shared_ptr<HostName> host;
            check(pair->remoteHostName(host), "Get Remote HostName for EndpointPair failed");
            std::wstring name;
            check(host->displayName(name), "Get Display Name for Remote HostName failed");
            // Kept referenced, so that the device's connection stays up until the next start.
            connectedDevices.push_back(device);
            if (listener)
                listener->onPeerConnected(name);
            break;
        }
        // The other states bring no device; they are only logged and count as handled.
        case AsyncStatus::Started:
            if (listener)
                listener->logMessage(L"Device connected, status=Started");
            break;
        case AsyncStatus::Canceled:
            if (listener)
                listener->logMessage(L"Device connected, status=Canceled");
            break;
        case AsyncStatus::Error:
            if (listener)
                listener->logMessage(L"Device connected, status=Error");
            break;
        }
    } catch (const WlanHostedNetworkException &e) {
        return reportAsyncError(e);
    }
    return hrOk;
}
