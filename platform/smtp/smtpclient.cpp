#include "platform/smtp/smtpclient.h"

#include "platform/files/syscalls.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <QSet>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSmtp, "vespera.platform.smtp")

namespace {

// One global initialisation, before any thread uses libcurl.
struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensureCurlGlobal()
{
    static CurlGlobal global;
}

bool validHost(const QString &host)
{
    static const QRegularExpression re(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)$"));
    return !host.isEmpty() && re.match(host).hasMatch();
}

// An address fit for MAIL FROM / RCPT TO: no brackets, blanks, line breaks or commas (one
// command, one address).
bool validAddress(const QString &address)
{
    static const QRegularExpression re(QStringLiteral("^[^<>\\s\",;]+$"));
    return re.match(address).hasMatch();
}

QByteArray rfc2822Date(const QDateTime &now)
{
    const QLocale c = QLocale::c();
    const int offset = now.offsetFromUtc() / 60;
    const QString zone =
        QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60);
    return (c.toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + zone).toLatin1();
}

} // namespace

struct SmtpClient::Curl
{
    CURL *easy = nullptr;
    curl_mime *mime = nullptr;
    curl_slist *headers = nullptr;
    curl_slist *recipients = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    // The server's replies of the current step; what the client sends is never kept.
    QByteArray replies;
    // The sockets libcurl holds open, so that they can be cut before its clean-up.
    QSet<curl_socket_t> sockets;

    ~Curl()
    {
        // libcurl's clean-up says QUIT on every connection it still holds and waits up to 120 s
        // for the reply; cut them first, so that it cannot wait on a silent server.
        hangUp();
        if (easy)
            curl_easy_cleanup(easy);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_slist_free_all(recipients);
    }

    void hangUp()
    {
        for (const curl_socket_t s : qAsConst(sockets))
            ::shutdown(s, SHUT_RDWR);
    }

    static int opened(void *user, curl_socket_t socket, curlsocktype)
    {
        // libcurl opens its sockets, and the wake-up socket pair of the transfer before them,
        // without SOCK_CLOEXEC: no child (the recorder) may hold them.
        if (!filesyscalls::closeOnExec(socket))
            return CURL_SOCKOPT_ERROR;
        filesyscalls::closeOnExecAll();
        static_cast<Curl *>(user)->sockets.insert(socket);
        return CURL_SOCKOPT_OK;
    }

    static int closed(void *user, curl_socket_t socket)
    {
        static_cast<Curl *>(user)->sockets.remove(socket);
        return ::close(socket);
    }

    // A reply that libcurl would hand on as content (to NOOP or QUIT) goes nowhere.
    static size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        if (type == CURLINFO_HEADER_IN) {
            auto *self = static_cast<Curl *>(user);
            if (self->replies.size() < 64 * 1024)
                self->replies.append(data, int(size));
        }
        return 0;
    }

    // An extension the server named in its EHLO reply ("250-NAME" or "250 NAME").
    bool offers(const QByteArray &extension) const
    {
        for (const QByteArray &line : replies.split('\n')) {
            const QByteArray l = line.trimmed().toUpper();
            if (l.size() > 4 && l.startsWith("250") && l.mid(4).split(' ').value(0) == extension)
                return true;
        }
        return false;
    }

    bool replied(const char *code) const
    {
        for (const QByteArray &line : replies.split('\n')) {
            if (line.startsWith(code))
                return true;
        }
        return false;
    }

    // The last reply that refused a command (4xx or 5xx); a failed step may be followed by QUIT.
    QString lastRefusal() const
    {
        const QList<QByteArray> lines = replies.trimmed().split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (it->startsWith('4') || it->startsWith('5'))
                return QString::fromUtf8(*it).trimmed();
        }
        return QString();
    }

    QString lastReply() const
    {
        const QList<QByteArray> lines = replies.trimmed().split('\n');
        return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
    }
};

SmtpClient::SmtpClient(const QString &host, int port, ConnectionType connectionType)
    : m_host(host), m_port(port), m_type(connectionType), m_curl(std::make_unique<Curl>())
{
    ensureCurlGlobal();
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::fail(Failure failure, const QString &text)
{
    m_failure = failure;
    m_lastError = text;
    qCDebug(lcSmtp) << "SMTP failure:" << text;
}

void SmtpClient::connectToHost()
{
    m_failure = Failure::None;
    m_lastError.clear();
    m_serverReply.clear();
}

bool SmtpClient::waitForReadyConnected(int msec)
{
    if (!validHost(m_host) || m_port <= 0 || m_port > 65535) {
        fail(Failure::Connect, QStringLiteral("Invalid SMTP server address"));
        return false;
    }
    return perform(Step::Noop, msec);
}

void SmtpClient::login(const QString &user, const QString &password, AuthMethod method)
{
    m_user = user;
    m_password = password;
    m_method = method;
}

bool SmtpClient::waitForAuthenticated(int msec)
{
    if (m_user.isEmpty())
        return true;
    return perform(Step::Login, msec);
}

void SmtpClient::sendMail(const MimeMessage &message)
{
    m_message = &message;
}

bool SmtpClient::waitForMailSent(int msec)
{
    if (!m_message) {
        fail(Failure::Send, QStringLiteral("No message"));
        return false;
    }
    if (!prepareMessage())
        return false;
    return perform(Step::Send, msec);
}

void SmtpClient::quit()
{
    // Only a session that went well is ended politely; its reply is awaited no longer than a step.
    if (m_failure == Failure::None && m_message)
        perform(Step::Quit, m_lastWaitMs);
    m_curl.reset();
    m_curl = std::make_unique<Curl>();
}

bool SmtpClient::prepareMessage()
{
    Curl &c = *m_curl;
    if (!c.easy)
        c.easy = curl_easy_init();
    if (!c.easy) {
        fail(Failure::Send, QStringLiteral("libcurl could not be set up"));
        return false;
    }
    curl_mime_free(c.mime);
    c.mime = nullptr;
    curl_slist_free_all(c.headers);
    c.headers = nullptr;
    curl_slist_free_all(c.recipients);
    c.recipients = nullptr;

    const QString from = m_message->sender().address().trimmed();
    if (!validAddress(from)) {
        fail(Failure::Send, QStringLiteral("Invalid sender address"));
        return false;
    }
    // Such an address can be carried neither in the envelope nor in a header without SMTPUTF8.
    const auto carried = [this](const QString &address) {
        if (!mimeheader::needsSmtpUtf8(address) || m_offersSmtpUtf8)
            return true;
        fail(Failure::NonAsciiAddress,
             QStringLiteral("The SMTP server does not offer SMTPUTF8 for the address ") + address);
        return false;
    };
    if (!carried(from))
        return false;
    for (const EmailAddress &r : m_message->allRecipients()) {
        const QString address = r.address().trimmed();
        if (!validAddress(address)) {
            fail(Failure::Send, QStringLiteral("Invalid receiver address"));
            return false;
        }
        if (!carried(address))
            return false;
        c.recipients = curl_slist_append(c.recipients, ("<" + address.toUtf8() + ">").constData());
    }

    const QByteArray domain = from.section(QLatin1Char('@'), 1).toUtf8();
    const QByteArray messageId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" +
                                 (domain.isEmpty() ? QByteArray("localhost") : domain);
    QByteArrayList lines{"Date: " + rfc2822Date(QDateTime::currentDateTime()),
                         mimeheader::addressHeader("From", {m_message->sender()})};
    const QList<EmailAddress> to = m_message->recipients(MimeMessage::To);
    if (!to.isEmpty())
        lines << mimeheader::addressHeader("To", to);
    const QList<EmailAddress> cc = m_message->recipients(MimeMessage::Cc);
    if (!cc.isEmpty())
        lines << mimeheader::addressHeader("Cc", cc);
    lines << mimeheader::header("Subject", m_message->subject()) << "Message-ID: <" + messageId + ">"
          << "MIME-Version: 1.0"
          // libcurl appends "; boundary=" and its 40-character boundary to this value; the
          // folding break at its end keeps both lines within 78 characters.
          << "Content-Type: multipart/mixed\r\n ";
    for (const QByteArray &line : lines)
        c.headers = curl_slist_append(c.headers, line.constData());

    c.mime = curl_mime_init(c.easy);
    for (MimePart *part : m_message->parts()) {
        curl_mimepart *p = curl_mime_addpart(c.mime);
        if (auto *text = dynamic_cast<MimeText *>(part)) {
            // Line breaks travel as CRLF, so that the encoding keeps them as line breaks.
            QString crlf = text->text();
            crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            crlf.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
            const QByteArray body = crlf.toUtf8();
            curl_mime_data(p, body.constData(), size_t(body.size()));
            curl_mime_type(p, "text/plain; charset=utf-8");
            curl_mime_encoder(p, "quoted-printable");
        } else if (auto *file = dynamic_cast<MimeAttachment *>(part)) {
            // A missing file fails the transfer when it is read.
            curl_mime_filedata(p, file->path().toLocal8Bit().constData());
            // libcurl's own disposition line grows with the file name and carries it unencoded.
            curl_slist *disposition = curl_slist_append(
                nullptr, mimeheader::attachmentDisposition(QFileInfo(file->path()).fileName()).constData());
            curl_mime_headers(p, disposition, 1);
            curl_mime_type(p, "application/octet-stream");
            curl_mime_encoder(p, "base64");
        }
    }
    return true;
}

bool SmtpClient::perform(Step step, int msec)
{
    Curl &c = *m_curl;
    if (!c.easy)
        c.easy = curl_easy_init();
    if (!c.easy) {
        fail(step == Step::Noop    ? Failure::Connect
             : step == Step::Login ? Failure::Login
                                   : Failure::Send,
             QStringLiteral("libcurl could not be set up"));
        return false;
    }
    CURL *e = c.easy;
    m_lastWaitMs = msec;
    const bool withLogin = step != Step::Noop && !m_user.isEmpty();
    const QByteArray scheme = m_type == SslConnection ? "smtps://" : "smtp://";
    const QByteArray url = scheme + m_host.toUtf8() + ":" + QByteArray::number(m_port);

    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(msec));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(msec));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.error);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Curl::debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &c);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Curl::discard);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Curl::opened);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &c);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Curl::closed);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &c);
    const QByteArray caFile = qgetenv("VESPERA_SMTP_CA_FILE");
    if (!caFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());
    const QByteArray dohUrl = qgetenv("VESPERA_SMTP_DOH_URL");
    if (!dohUrl.isEmpty())
        curl_easy_setopt(e, CURLOPT_DOH_URL, dohUrl.constData());

    // STARTTLS for the TLS type, and for any login on a plain connection.
    const bool requireTls = m_type == TlsConnection || (m_type == TcpConnection && withLogin);
    curl_easy_setopt(e, CURLOPT_USE_SSL, long(requireTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));

    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    if (withLogin) {
        curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, m_method == AuthLogin ? "AUTH=LOGIN" : "AUTH=PLAIN");
    }
    if (step == Step::Send) {
        const QByteArray from = "<" + m_message->sender().address().trimmed().toUtf8() + ">";
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, c.recipients);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers);
        curl_easy_setopt(e, CURLOPT_MIMEPOST, c.mime);
    } else {
        // The connection with its greeting, encryption and login, then a harmless command; or
        // the end of the session.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, step == Step::Quit ? "QUIT" : "NOOP");
    }

    c.replies.clear();
    c.error[0] = '\0';
    const CURLcode rc = curl_easy_perform(e);
    // The wake-up pair of a transfer that never came to a socket.
    filesyscalls::closeOnExecAll();
    // The option strings live on this stack frame; drop libcurl's references to them.
    curl_easy_setopt(e, CURLOPT_PASSWORD, nullptr);

    if (c.offers("SMTPUTF8"))
        m_offersSmtpUtf8 = true;
    if (rc == CURLE_OK) {
        // A server that offers no login would let the step pass without one.
        if (step == Step::Login && !c.replied("235")) {
            fail(Failure::Login, QStringLiteral("The SMTP server did not accept a login"));
            return false;
        }
        return true;
    }

    QString text = QString::fromUtf8(curl_easy_strerror(rc));
    if (c.error[0])
        text += QStringLiteral(": ") + QString::fromUtf8(c.error);
    const QString reply = c.lastReply();
    if (!reply.isEmpty())
        text += QStringLiteral(" (server: ") + reply + QLatin1Char(')');
    if (step != Step::Quit)
        m_serverReply = c.lastRefusal();

    if (step == Step::Quit) {
        // The mail went; a session that does not end cleanly changes nothing of that.
        qCDebug(lcSmtp) << "SMTP session not ended cleanly:" << text;
        return false;
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        fail(Failure::Certificate, text);
    } else if (rc == CURLE_USE_SSL_FAILED && withLogin && m_type == TcpConnection) {
        fail(Failure::NoEncryption, text);
    } else if (step == Step::Noop) {
        fail(Failure::Connect, text);
    } else if (step == Step::Login) {
        fail(rc == CURLE_LOGIN_DENIED ? Failure::Login
                                      : (rc == CURLE_USE_SSL_FAILED ? Failure::NoEncryption : Failure::Login),
             text);
    } else {
        fail(Failure::Send, text);
    }
    return false;
}
