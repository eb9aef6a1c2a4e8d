#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

// The USSD part of the platform's network-operator interface: the default modem's account
// list and registration, a session on the current account, one message sent and its reply.
// Every call may throw PlatformError, as the platform's own calls fail.
namespace ussd {

// NetworkRegistrationState, by its published values.
enum RegistrationState : int
{
    RegistrationNone = 0,
    Deregistered = 1,
    Searching = 2,
    Home = 3,
    Roaming = 4,
    Partner = 5,
    Denied = 6,
};

// UssdResultCode, by its published values.
enum ResultCode : int
{
    NoActionRequired = 0,
    ActionRequired = 1,
    Terminated = 2,
    OtherLocalClient = 3,
    OperationNotSupported = 4,
    NetworkTimeout = 5,
};

// Result codes of the platform, as the system numbers them.
constexpr qint32 ErrorCancelled = qint32(0x800704C7);
constexpr qint32 ErrorNotReady = qint32(0x80070015);
constexpr qint32 ErrorUnspecified = qint32(0x80004005);

// A failed platform call: its result code and the description recorded with it, if any.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(qint32 code, const QString &description = QString());

    qint32 code() const { return m_code; }
    // The recorded description, else the system's text for the code (empty when it has none),
    // without trailing white space.
    QString message() const;
    const char *what() const noexcept override { return m_what.constData(); }

    static QString systemMessage(qint32 code);

private:
    qint32 m_code;
    QString m_description;
    QByteArray m_what;
};

// A USSD message: its payload and the data coding scheme (3GPP TS 23.038, as for cell
// broadcast) under which the payload is read as text.
class UssdMessage
{
public:
    // A message whose text is given: GSM 7-bit default alphabet, language unspecified (15).
    explicit UssdMessage(const QString &text);
    UssdMessage(const QByteArray &payload, int dataCodingScheme);

    int dataCodingScheme() const { return m_scheme; }
    void setDataCodingScheme(int scheme) { m_scheme = scheme; }
    QByteArray payload() const { return m_payload; }
    // Empty when the scheme is not one that carries text (8-bit data, compressed, reserved).
    QString payloadAsText() const;

    // GSM 7-bit default alphabet with its extension table, one septet per byte; characters
    // outside it become "?".
    static QByteArray toGsm7(const QString &text);
    static QString fromGsm7(const QByteArray &septets);
    static bool isUcs2Scheme(int scheme);
    static bool isGsm7Scheme(int scheme);

private:
    QByteArray m_payload;
    int m_scheme;
};

struct UssdReply
{
    int resultCode = NoActionRequired;
    // Null when the platform gives a reply without a message.
    std::shared_ptr<UssdMessage> message;
};

// The running send of one message. The platform ends it from a thread of its own; the sender
// waits for it for a limited time and cancels it when the time is up.
class UssdOperation
{
public:
    enum class Status
    {
        Started,
        Completed,
        Canceled,
        Error
    };

    Status status() const;
    // Waits until the operation has ended or the time is up; returns the status then.
    Status waitFor(std::chrono::milliseconds timeout);
    // A started operation ends as cancelled; a completion that comes later is dropped.
    void cancel();
    // The reply of a completed operation; throws the operation's PlatformError otherwise.
    UssdReply results() const;

    // The platform's side.
    void complete(const UssdReply &reply);
    void fail(const PlatformError &error);

private:
    bool end(Status status);

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    Status m_status = Status::Started;
    UssdReply m_reply;
    std::shared_ptr<PlatformError> m_error;
};

class UssdSession
{
public:
    virtual ~UssdSession() = default;
    virtual std::shared_ptr<UssdOperation> sendMessageAndGetReplyAsync(const UssdMessage &message) = 0;
    virtual void close() = 0;
};

// The default modem as the USSD requests see it. Implementations are used from several
// threads at once.
class UssdBackend
{
public:
    virtual ~UssdBackend() = default;
    // The number of network account ids on the system (zero: no usable account).
    virtual int availableNetworkAccountCount() = 0;
    // The registration state of the default modem's current network (RegistrationState).
    virtual int networkRegistrationState() = 0;
    // The network account id of the default modem's current account.
    virtual QString currentNetworkAccountId() = 0;
    virtual std::unique_ptr<UssdSession> createSessionFromNetworkAccountId(const QString &accountId) = 0;
};

// The backend of this machine, made once per process: the simulated modem of the station
// root when simulation is on; else no modem (Linux has no network-operator interface here).
std::shared_ptr<UssdBackend> defaultBackend();

} // namespace ussd
