/*
 * Holds what the USSD backends have in common: the error type, the coding of messages, the
 * operation that carries a reply from sender to waiter, and the choice of backend. An operation
 * starts as Started and ends once, by complete, fail or cancel; whichever comes first wins and
 * later calls change nothing. One mutex guards its status, reply and error, so one thread may wait
 * while another ends it.
 */
#include "platform/ussd/ussdplatform.h"

#include "connectivity/pdu.h"
#include "platform/station/stationroot.h"
#include "platform/ussd/simulatedussd.h"

namespace ussd {

// m_what is built by message(), which reads the code and the description, so both members must be
// declared before it in the class.
PlatformError::PlatformError(qint32 code, const QString &description)
    : m_code(code), m_description(description), m_what(message().toUtf8())
{
}

// A given description takes precedence over the system's text. Trailing white space goes, so "The
// device is not ready.\r\n" loses its line end; an unlisted code without a description gives an
// empty text.
QString PlatformError::message() const
{
    QString text = m_description.isEmpty() ? systemMessage(m_code) : m_description;
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

QString PlatformError::systemMessage(qint32 code)
{
    // The system's texts for the codes that the network-operator calls report.
    switch (code) {
    case ErrorCancelled:
        return QStringLiteral("The operation was canceled by the user.\r\n");
    case ErrorNotReady:
        return QStringLiteral("The device is not ready.\r\n");
    case ErrorUnspecified:
        return QStringLiteral("Unspecified error\r\n");
    default:
        return QString();
    }
}

// Scheme 15 (0x0F) lies in the first GSM 7-bit range, so payloadAsText decodes what toGsm7 wrote
// here.
UssdMessage::UssdMessage(const QString &text) : m_payload(toGsm7(text)), m_scheme(15) {}

UssdMessage::UssdMessage(const QByteArray &payload, int dataCodingScheme)
    : m_payload(payload), m_scheme(dataCodingScheme)
{
}

// 0x0F, 0x40 and 0xF1 are 7-bit; 0x44 and 0xF4 are not, because of their alphabet bits, nor is
// 0x60, which has the compression bit 0x20 set.
bool UssdMessage::isGsm7Scheme(int scheme)
{
    if ((scheme >= 0x00 && scheme <= 0x10) || (scheme >= 0x20 && scheme <= 0x2F))
        return true;
    // General data coding without compression, and the data coding / message class group.
    if (scheme >= 0x40 && scheme <= 0x7F)
        return (scheme & 0x20) == 0 && (scheme & 0x0C) == 0x00;
    if (scheme >= 0xF0 && scheme <= 0xFF)
        return (scheme & 0x04) == 0;
    return false;
}

// 0x11 and, for example, 0x48 and 0x58 are UCS2; 0x68 is not, since its compression bit is set.
bool UssdMessage::isUcs2Scheme(int scheme)
{
    if (scheme == 0x11)
        return true;
    if (scheme >= 0x40 && scheme <= 0x7F)
        return (scheme & 0x20) == 0 && (scheme & 0x0C) == 0x08;
    return false;
}

// A scheme that is neither 7-bit nor UCS2, such as 0x44, gives a null string whatever the payload
// holds.
QString UssdMessage::payloadAsText() const
{
    if (isGsm7Scheme(m_scheme))
        return fromGsm7(m_payload);
    if (isUcs2Scheme(m_scheme)) {
        QString text;
        // Stops before an odd last byte, so three bytes give one character. The quint8 casts keep
        // bytes from 0x80 up from being sign-extended where char is signed.
        for (int i = 0; i + 1 < m_payload.size(); i += 2)
            text += QChar(char16_t((quint8(m_payload[i]) << 8) | quint8(m_payload[i + 1])));
        return text;
    }
    return QString();
}

QByteArray UssdMessage::toGsm7(const QString &text)
{
    return gsmSeptetsFromText(text);
}

QString UssdMessage::fromGsm7(const QByteArray &septets)
{
    return textFromGsmSeptets(septets);
}

UssdOperation::Status UssdOperation::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

// The condition is tested before waiting and after each wake-up, so an operation that has already
// ended returns at once and a spurious wake-up does no harm. Started as the result means the
// timeout passed.
UssdOperation::Status UssdOperation::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait_for(lock, timeout, [this] { return m_status != Status::Started; });
    return m_status;
}

void UssdOperation::cancel()
{
    end(Status::Canceled);
}

// Returns the reply only after completion; the other states throw. It changes nothing, so repeated
// calls give the same outcome.
UssdReply UssdOperation::results() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_status) {
    case Status::Completed:
        return m_reply;
    case Status::Error:
        throw *m_error;
    case Status::Canceled:
        throw PlatformError(ErrorCancelled);
    case Status::Started:
        break;
    }
    throw PlatformError(ErrorUnspecified, QStringLiteral("The operation has not completed"));
}

// Reply and status change under one lock, so whoever sees Completed also finds the reply.
void UssdOperation::complete(const UssdReply &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status != Status::Started)
        return;
    m_reply = reply;
    m_status = Status::Completed;
    m_ended.notify_all();
}

void UssdOperation::fail(const PlatformError &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status != Status::Started)
        return;
    // The error is stored before the status changes, because results() dereferences it as soon as
    // the status is Error.
    m_error = std::make_shared<PlatformError>(error);
    m_status = Status::Error;
    m_ended.notify_all();
}

// Ends the operation without a reply or an error, which suits Canceled only: with Status::Error,
// results() would find no error to throw. Returns true only to the call that ended it.
bool UssdOperation::end(Status status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status != Status::Started)
        return false;
    m_status = status;
    m_ended.notify_all();
    return true;
}

namespace {

// A machine without a modem interface: no network account.
class NoModemBackend : public UssdBackend
{
public:
    int availableNetworkAccountCount() override { return 0; }
    int networkRegistrationState() override { return RegistrationNone; }
    // Throws the same error as the simulated backend does when its modem is missing, so callers
    // handle both alike.
    QString currentNetworkAccountId() override { throw PlatformError(ErrorNotReady); }
    std::unique_ptr<UssdSession> createSessionFromNetworkAccountId(const QString &) override
    {
        throw PlatformError(ErrorNotReady);
    }
};

} // namespace

// The choice is made at the first call and holds for the life of the process; switching simulation
// later has no effect. All callers share the one backend, and its creation is thread-safe as a
// local static.
std::shared_ptr<UssdBackend> defaultBackend()
{
    static const std::shared_ptr<UssdBackend> backend =
        StationRoot::simulationEnabled()
            ? std::shared_ptr<UssdBackend>(std::make_shared<SimulatedUssdBackend>())
            : std::shared_ptr<UssdBackend>(std::make_shared<NoModemBackend>());
    return backend;
}

} // namespace ussd
