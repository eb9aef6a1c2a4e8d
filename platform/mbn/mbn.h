#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

// The mobile broadband modem as the program sees it: an interface manager with 0..n modem
// interfaces, their radio, signal, registration, connection, profiles and SMS store, and the
// network list's internet flag. Requests that the modem answers later (connect, disconnect,
// send, read, delete) return a request id at once; their outcome arrives as an event. Events
// arrive on a thread of the modem service, never on the caller's.
//
// Every call goes through a time-out: a modem that does not answer makes the call return
// mbn::TimedOut after callTimeoutMs(), and while the GUI thread waits its event loop keeps
// running.
namespace mbn {

using Hr = quint32;
constexpr Hr Ok = 0;
constexpr Hr Fail = 0x80004005;
constexpr Hr Pointer = 0x80004003;
constexpr Hr NoInterface = 0x80004002;
constexpr Hr TimedOut = 0x800705B4;
// The device went away while a request was under way.
constexpr Hr DeviceNotAvailable = 0x800710DF;
// Failures of the SMS store and sending, as the modem reports them.
constexpr Hr SmsBadSim = 0x80548202;
constexpr Hr SmsServiceNotActive = 0x80548209;
constexpr Hr SmsSimNotInserted = 0x8054820A;
constexpr Hr SmsNotRegistered = 0x8054820D;
constexpr Hr SmsPinRequired = 0x80548210;
constexpr Hr SmsGenericFailure = 0x80548212;
constexpr Hr SmsMemoryFailure = 0x80548224;
constexpr Hr SmsNetworkTimeout = 0x80548225;
constexpr Hr SmsUnknownSmsc = 0x80548226;
constexpr Hr SmsNotAllowed = 0x80548228;
constexpr Hr SmsMemoryFull = 0x80548229;

inline bool succeeded(Hr hr)
{
    return (hr & 0x80000000u) == 0;
}
QString hrText(Hr hr);

enum ReadyState : quint32 {
    ReadyOff = 0,
    ReadyInitialized = 1,
    ReadySimNotInserted = 2,
    ReadyBadSim = 3,
    ReadyFailure = 4,
    ReadyNotActivated = 5,
    ReadyDeviceLocked = 6,
    ReadyDeviceBlocked = 7,
    ReadyNoEsimProfile = 8,
};

enum ActivationState : quint32 {
    ActivationNone = 0,
    ActivationActivated = 1,
    ActivationActivating = 2,
    ActivationDeactivated = 3,
    ActivationDeactivating = 4,
};

enum DataClass : quint32 {
    DataClassNone = 0,
    DataClassGprs = 1,
    DataClassEdge = 2,
    DataClassUmts = 4,
    DataClassHsdpa = 8,
    DataClassHsupa = 16,
    DataClassLte = 32,
    DataClassCustom = 0x80000000,
};

// The signal value when the modem cannot tell.
constexpr quint32 SignalUnknown = 99;

// Connectivity mask bits of the network list.
constexpr quint32 ConnectivityIpv4Internet = 0x40;
constexpr quint32 ConnectivityIpv6Internet = 0x400;

struct InterfaceCapability
{
    QString deviceId; // IMEI
    QString manufacturer;
    QString model;
};

struct StoredMessage
{
    quint32 index = 0;
    QString pduData; // hexadecimal, service-centre part first
};

class Interface;

// Receives every event of the modem service; one object may receive all of them.
// The calls come on the service's event thread.
class EventSink
{
public:
    virtual ~EventSink() = default;
    virtual void connectivityChanged(quint32 connectivityMask) = 0;
    virtual void connectComplete(Interface *iface, quint32 requestId, Hr status) = 0;
    virtual void disconnectComplete(Interface *iface, quint32 requestId, Hr status) = 0;
    virtual void connectStateChange(Interface *iface) = 0;
    virtual void interfaceArrival(Interface *iface) = 0;
    virtual void interfaceRemoval(Interface *iface) = 0;
    virtual void readyStateChange(Interface *iface) = 0;
    virtual void subscriberInformationChange(Interface *iface) = 0;
    virtual void radioStateChange(Interface *iface) = 0;
    virtual void signalStateChange(Interface *iface) = 0;
    virtual void registerStateChange(Interface *iface) = 0;
    virtual void packetServiceStateChange(Interface *iface) = 0;
    virtual void smsSendComplete(Interface *iface, quint32 requestId, Hr status) = 0;
    virtual void smsReadComplete(Interface *iface, const QList<StoredMessage> &messages, bool moreMessages,
                                 quint32 requestId, Hr status) = 0;
    virtual void smsDeleteComplete(Interface *iface, quint32 requestId, Hr status) = 0;
    virtual void smsStatusChange(Interface *iface) = 0;
};

// One modem. Results go to the out arguments; a failure leaves them as they were.
class Interface : public std::enable_shared_from_this<Interface>
{
public:
    virtual ~Interface() = default;
    virtual QString interfaceId() const = 0;
    virtual Hr getInterfaceCapability(InterfaceCapability &capability) = 0;
    virtual Hr getSubscriberNumbers(QStringList &numbers) = 0;
    virtual Hr getReadyState(quint32 &state) = 0;
    virtual Hr getSoftwareRadioState(bool &on) = 0;
    virtual Hr getHardwareRadioState(bool &on) = 0;
    virtual Hr getSignalStrength(quint32 &value) = 0;
    virtual Hr getProviderName(QString &provider) = 0;
    virtual Hr getCurrentDataClass(quint32 &dataClass) = 0;
    virtual Hr getConnectionState(quint32 &activationState, QString &profileName) = 0;
    virtual Hr getConnectionProfiles(QStringList &profileXml) = 0;
    // Connects with the given profile text; the outcome comes as connectComplete.
    virtual Hr connect(const QString &profileXml, quint32 &requestId) = 0;
    virtual Hr disconnect(quint32 &requestId) = 0;
    // pdu: hexadecimal with the service-centre part; size: octets without it.
    virtual Hr smsSendPdu(const QString &pdu, quint32 size, quint32 &requestId) = 0;
    // All stored messages in PDU form; they come as smsReadComplete.
    virtual Hr smsRead(quint32 &requestId) = 0;
    virtual Hr smsDelete(quint32 index, quint32 &requestId) = 0;
};

// The system's modem service: what the interface manager and the network list ask.
class Service
{
public:
    virtual ~Service() = default;
    virtual Hr getInterfaces(QList<std::shared_ptr<Interface>> &interfaces) = 0;
    virtual Hr isConnectedToInternet(bool &online) = 0;
    // Registers a receiver for every event until unadvise; the service keeps it alive.
    virtual Hr advise(const std::shared_ptr<EventSink> &sink) = 0;
    virtual void unadvise(const std::shared_ptr<EventSink> &sink) = 0;
};

// The service the program uses: the one installed, else the simulated modem of the station
// when simulation is on, else none (every manager then fails to be created).
std::shared_ptr<Service> service();
// Replaces the service (tests); nullptr removes it.
void installService(std::shared_ptr<Service> service);

// Time a modem call may take; VESPERA_MBN_TIMEOUT_MS sets it (default 10000).
int callTimeoutMs();
void setCallTimeoutMs(int milliseconds);

// Runs call on a modem call thread and waits at most callTimeoutMs() for it. On the GUI thread
// the event loop keeps running while it waits. TimedOut when the call did not return in time;
// the call goes on in the background and its result is dropped, or it never starts. A call that
// has committed itself (commitCall) is waited for however long it takes.
Hr timedCall(std::function<Hr()> call);
// The same with a limit of the caller's (-1: callTimeoutMs()).
Hr timedCall(std::function<Hr()> call, int limitMs);

// For a modem, right before a request takes effect that cannot be taken back (an SMS goes out):
// false when the caller of the running timedCall has given up waiting; the request must then do
// nothing and return TimedOut. Outside a timedCall always true.
bool commitCall();

// While one exists on a thread, timedCall on that thread waits without running the event loop
// (for callers that must not see other slots run meanwhile, such as a window under construction).
class BlockingWaits
{
public:
    BlockingWaits();
    ~BlockingWaits();
    BlockingWaits(const BlockingWaits &) = delete;
    BlockingWaits &operator=(const BlockingWaits &) = delete;
};

// The caller's view of a modem interface: every operation through timedCall.
class InterfaceHandle
{
public:
    explicit InterfaceHandle(std::shared_ptr<Interface> iface);
    Interface *raw() const { return m_iface.get(); }
    QString interfaceId() const;

    Hr getInterfaceCapability(InterfaceCapability &capability);
    Hr getSubscriberNumbers(QStringList &numbers);
    Hr getReadyState(quint32 &state);
    Hr getSoftwareRadioState(bool &on);
    Hr getHardwareRadioState(bool &on);
    Hr getSignalStrength(quint32 &value);
    Hr getProviderName(QString &provider);
    Hr getCurrentDataClass(quint32 &dataClass);
    Hr getConnectionState(quint32 &activationState, QString &profileName);
    Hr getConnectionProfiles(QStringList &profileXml);
    Hr connect(const QString &profileXml, quint32 &requestId);
    Hr disconnect(quint32 &requestId);
    Hr smsSendPdu(const QString &pdu, quint32 size, quint32 &requestId);
    Hr smsRead(quint32 &requestId);
    Hr smsDelete(quint32 index, quint32 &requestId);

private:
    std::shared_ptr<Interface> m_iface;
};

// Wraps an interface that an event hands over (the event's object stays the service's).
InterfaceHandle handleFor(Interface *iface);

// The interface manager: created per use like its system counterpart.
class InterfaceManager
{
public:
    // Null when no modem service exists.
    static std::unique_ptr<InterfaceManager> create();
    Hr getInterfaces(QList<InterfaceHandle> &interfaces);
    // limitMs: how long to wait at most (-1: callTimeoutMs()).
    Hr isConnectedToInternet(bool &online, int limitMs = -1);
    Hr advise(const std::shared_ptr<EventSink> &sink);

private:
    explicit InterfaceManager(std::shared_ptr<Service> service);
    std::shared_ptr<Service> m_service;
};

} // namespace mbn
