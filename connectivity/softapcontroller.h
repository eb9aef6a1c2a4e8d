#pragma once

#include "platform/wifidirect/wifidirect.h"

#include <QtGlobal>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A failing platform call of the access point: the step's text and the platform's result code.
class WlanHostedNetworkException : public std::exception
{
public:
    WlanHostedNetworkException(std::string message, qint32 hresult)
        : hresult(hresult), m_message(std::move(message))
    {
    }
    const char *what() const noexcept override { return m_message.c_str(); }

    qint32 hresult;

private:
    std::string m_message;
};

// What the access point reports. Called on the platform's threads.
class IWlanHostedNetworkListener
{
public:
    virtual ~IWlanHostedNetworkListener();
    virtual void onPeerConnected(std::wstring remoteHostName) = 0;
    virtual void onSoftApStarted() = 0;
    virtual void onSoftApStopped(std::wstring message) = 0;
    virtual void onSoftApAborted(std::wstring reason) = 0;
    virtual void onAsyncError(std::wstring message) = 0;
    virtual void logMessage(std::wstring message) = 0;
};

// A Wi-Fi Direct advertisement in autonomous group-owner mode with the legacy access-point
// settings on: phones and laptops connect with an ordinary SSID and passphrase. It owns the
// platform's objects and turns their events into listener calls.
//
// The platform calls the three handlers on its own threads; every operation and every handler
// runs under one lock, so the references, the device list, the strings and the listener are
// never touched by two threads at once. A handler that arrives after the destructor finds no
// controller and does nothing.
class SoftApController
{
public:
    explicit SoftApController(std::shared_ptr<wifidirect::Runtime> runtime = wifidirect::createRuntime());
    ~SoftApController();
    SoftApController(const SoftApController &) = delete;
    SoftApController &operator=(const SoftApController &) = delete;

    // Builds and starts a new advertisement; throws WlanHostedNetworkException.
    void start();
    // Stops the advertisement; nothing without one. Throws WlanHostedNetworkException.
    void stop();

    void setSsid(const std::wstring &value);
    void setPassphrase(const std::wstring &value);
    // The SSID and passphrase given, or after a start without them those the platform chose.
    std::wstring ssid() const;
    std::wstring passphrase() const;
    void setListener(IWlanHostedNetworkListener *listener);

    // For the station's own checks: whether a connection listener exists, and how many devices
    // are kept connected.
    bool hasConnectionListener() const;
    int connectedDeviceCount() const;

    // The platform's event handlers.
    wifidirect::HResult onStatusChanged(wifidirect::StatusChangedEventArgs &args);
    wifidirect::HResult onConnectionRequested(wifidirect::ConnectionRequestedEventArgs &args);
    wifidirect::HResult onDeviceFromIdCompleted(wifidirect::FromIdOperation &operation,
                                                wifidirect::AsyncStatus status);

private:
    struct Gate
    {
        std::recursive_mutex mutex;
        SoftApController *owner = nullptr;
    };

    void startConnectionListener();
    void removeHandlers();
    wifidirect::HResult reportAsyncError(const WlanHostedNetworkException &e);

    std::shared_ptr<wifidirect::Runtime> runtime;
    std::shared_ptr<Gate> gate;

    std::shared_ptr<wifidirect::Publisher> publisher;
    std::shared_ptr<wifidirect::Advertisement> advertisement;
    std::shared_ptr<wifidirect::LegacySettings> legacySettings;
    std::shared_ptr<wifidirect::ConnectionListener> connectionListener;
    std::vector<std::shared_ptr<wifidirect::Device>> connectedDevices;
    wifidirect::EventToken connectionRequestedToken = 0;
    wifidirect::EventToken statusChangedToken = 0;
    bool ssidSet = false;
    std::wstring ssidText;
    bool passphraseSet = false;
    std::wstring passphraseText;
    IWlanHostedNetworkListener *listener = nullptr;
};
