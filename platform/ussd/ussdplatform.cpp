#include "platform/ussd/ussdplatform.h"

#include "platform/station/stationroot.h"
#include "platform/ussd/simulatedussd.h"

namespace ussd {

namespace {

// GSM 03.38 default alphabet; 0x1B is the escape to the extension table.
// clang-format off
const char16_t gsm7Basic[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\x1B',   u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};
// clang-format on

struct Extension
{
    char septet;
    char16_t character;
};

const Extension gsm7Extension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

constexpr char escape = 0x1B;

} // namespace

PlatformError::PlatformError(qint32 code, const QString &description)
    : m_code(code), m_description(description), m_what(message().toUtf8())
{
}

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

UssdMessage::UssdMessage(const QString &text) : m_payload(toGsm7(text)), m_scheme(15) {}

UssdMessage::UssdMessage(const QByteArray &payload, int dataCodingScheme)
    : m_payload(payload), m_scheme(dataCodingScheme)
{
}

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

bool UssdMessage::isUcs2Scheme(int scheme)
{
    if (scheme == 0x11)
        return true;
    if (scheme >= 0x40 && scheme <= 0x7F)
        return (scheme & 0x20) == 0 && (scheme & 0x0C) == 0x08;
    return false;
}

QString UssdMessage::payloadAsText() const
{
    if (isGsm7Scheme(m_scheme))
        return fromGsm7(m_payload);
    if (isUcs2Scheme(m_scheme)) {
        QString text;
        for (int i = 0; i + 1 < m_payload.size(); i += 2)
            text += QChar(char16_t((quint8(m_payload[i]) << 8) | quint8(m_payload[i + 1])));
        return text;
    }
    return QString();
}

QByteArray UssdMessage::toGsm7(const QString &text)
{
    QByteArray septets;
    septets.reserve(text.size());
    for (const QChar c : text) {
        bool found = false;
        for (int i = 0; i < 128 && !found; ++i) {
            if (i != escape && gsm7Basic[i] == c.unicode()) {
                septets.append(char(i));
                found = true;
            }
        }
        for (const Extension &e : gsm7Extension) {
            if (!found && e.character == c.unicode()) {
                septets.append(escape);
                septets.append(e.septet);
                found = true;
            }
        }
        if (!found)
            septets.append('?');
    }
    return septets;
}

QString UssdMessage::fromGsm7(const QByteArray &septets)
{
    QString text;
    text.reserve(septets.size());
    for (int i = 0; i < septets.size(); ++i) {
        const int s = quint8(septets[i]) & 0x7F;
        if (s != escape) {
            text += QChar(gsm7Basic[s]);
            continue;
        }
        if (++i >= septets.size())
            break;
        const char next = char(quint8(septets[i]) & 0x7F);
        QChar c = u' ';
        for (const Extension &e : gsm7Extension) {
            if (e.septet == next)
                c = QChar(e.character);
        }
        text += c;
    }
    return text;
}

UssdOperation::Status UssdOperation::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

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
    m_error = std::make_shared<PlatformError>(error);
    m_status = Status::Error;
    m_ended.notify_all();
}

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
    QString currentNetworkAccountId() override { throw PlatformError(ErrorNotReady); }
    std::unique_ptr<UssdSession> createSessionFromNetworkAccountId(const QString &) override
    {
        throw PlatformError(ErrorNotReady);
    }
};

} // namespace

std::shared_ptr<UssdBackend> defaultBackend()
{
    static const std::shared_ptr<UssdBackend> backend =
        StationRoot::simulationEnabled()
            ? std::shared_ptr<UssdBackend>(std::make_shared<SimulatedUssdBackend>())
            : std::shared_ptr<UssdBackend>(std::make_shared<NoModemBackend>());
    return backend;
}

} // namespace ussd
