#pragma once

#include "platform/smtp/mimemessage.h"

#include <QByteArray>
#include <QString>

#include <memory>

// An SMTP session on libcurl. Each step runs when its wait function is called and blocks for at
// most the given time; call them from a worker thread. The password is never logged, shown or
// kept in an error text. A login over a plain connection is upgraded with STARTTLS, and refused
// when the server cannot encrypt, so that no password travels in clear.
//
// VESPERA_SMTP_CA_FILE names a file of extra trusted certificates (a test server's own).
// VESPERA_SMTP_DOH_URL names a DNS-over-HTTPS resolver for the server's name (a test's, to make
// the lookup take as long as it likes).
class SmtpClient
{
public:
    enum ConnectionType
    {
        TcpConnection = 0,
        SslConnection = 1,
        TlsConnection = 2
    };
    enum AuthMethod
    {
        AuthPlain = 0,
        AuthLogin = 1
    };
    enum class Failure
    {
        None,
        Connect,
        NoEncryption,
        // The server's certificate is not trusted (unknown issuer, wrong name, expired).
        Certificate,
        Login,
        Send,
        // An address beyond ASCII for a server that does not offer SMTPUTF8.
        NonAsciiAddress
    };

    SmtpClient(const QString &host, int port = 25, ConnectionType connectionType = TcpConnection);
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    void connectToHost();
    // The server greeted and, for SSL or STARTTLS, the encryption is up.
    bool waitForReadyConnected(int msec = 30000);

    void login(const QString &user, const QString &password, AuthMethod method = AuthLogin);
    // True at once without a user name (no login wanted); otherwise only when the server accepted it.
    bool waitForAuthenticated(int msec = 30000);

    void sendMail(const MimeMessage &message);
    bool waitForMailSent(int msec = 30000);

    // Ends the session (QUIT) after a mail went out, waiting for the reply no longer than the
    // last step could; otherwise only drops the connection.
    void quit();

    Failure failure() const { return m_failure; }
    // What went wrong, for the log; never holds the password.
    QString lastError() const { return m_lastError; }
    // The server's own refusal (a 4xx or 5xx reply line) of the step that failed, or empty.
    QString serverReply() const { return m_serverReply; }

private:
    struct Curl;
    enum class Step
    {
        Noop,
        Login,
        Send,
        Quit
    };
    bool perform(Step step, int msec);
    bool prepareMessage();
    void fail(Failure failure, const QString &text);

    QString m_host;
    int m_port;
    ConnectionType m_type;
    QString m_user;
    QString m_password;
    AuthMethod m_method = AuthLogin;
    const MimeMessage *m_message = nullptr;
    int m_lastWaitMs = 30000;
    Failure m_failure = Failure::None;
    // The server's greeting offered SMTPUTF8.
    bool m_offersSmtpUtf8 = false;
    QString m_lastError;
    QString m_serverReply;
    std::unique_ptr<Curl> m_curl;
};
