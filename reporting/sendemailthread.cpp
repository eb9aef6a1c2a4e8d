/*
 * Checks the receivers, builds a MIME message with its attachments and takes it through
 * connection, login and transfer, blocking at each step. A request runs wholly inside
 * slotSendEmail and ends in one call of finish, which emits the text to show and then the outcome
 * with the request's origin, so that the requester can be told apart. The first step that fails
 * ends the run, and a cause known to the SMTP client takes precedence over the text of the step.
 * Between requests the object keeps nothing but the waiting time.
 */
#include "reporting/sendemailthread.h"

#include "platform/smtp/smtpclient.h"
#include "reporting/statusmail.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslSocket>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcMail, "vespera.reporting.mail")

const QString SendEmailThread::textSent = QStringLiteral("E-Mail successfully sent");
// The failure texts share the head before " - ". statusmail::failureText cuts at that separator to
// get the part told to a person, so a new text needs it as well.
const QString SendEmailThread::textConnectFailed =
    QStringLiteral("E-Mail could not be send - Failed to connect to SMTP server");
const QString SendEmailThread::textLoginFailed =
    QStringLiteral("E-Mail could not be send - Failed to login to SMTP server");
const QString SendEmailThread::textSendFailed =
    QStringLiteral("E-Mail could not be send - Failed to send mail");
const QString SendEmailThread::textCertificate =
    QStringLiteral("E-Mail could not be send - SMTP server certificate not trusted");
const QString SendEmailThread::textNoEncryption =
    QStringLiteral("E-Mail could not be send - SMTP server offers no encryption, password not sent in clear");

// Ends in the separator because the reason is appended to it directly.
const QString SendEmailThread::textInvalidReceiver =
    QStringLiteral("E-Mail could not be send - Invalid Mail Receiver Address - ");

const QString SendEmailThread::textNonAsciiAddress = QStringLiteral(
    "E-Mail could not be send - SMTP server does not accept addresses with non-ASCII characters (no SMTPUTF8)");

SendEmailThread::SendEmailThread(int waitMs) : m_waitMs(waitMs)
{
    // Both types travel in signals and slots that may cross threads. A queued connection can copy
    // its arguments only if their types are registered.
    qRegisterMetaType<MailOrigin>();
    qRegisterMetaType<MailOutcome>();
}

// The reason goes into the outcome only, so those who listen to signalMessage get the fixed text
// without the server's words. An invalid receiver is the exception: there the reason is already
// part of the message.
void SendEmailThread::finish(const MailOrigin &origin, bool sent, const QString &message,
                             const QString &reason)
{
    emit signalMessage(message);
    emit signalMailFinished(origin, {sent, message, reason});
}

QString SendEmailThread::subjectFor(const QString &id)
{
    return QStringLiteral("Status-Mail of Vigil '") + id + QLatin1Char('\'');
}

void SendEmailThread::slotSendEmail(QString id, QString server, QString user, QString password,
                                    QString sender, int connectionType, int port, QStringList receivers,
                                    QString mailText, QStringList attachments, MailOrigin origin)
{
    // Every argument but the password.
    qCDebug(lcMail) << QSslSocket::sslLibraryBuildVersionString();
    qCDebug(lcMail) << "id" << id;
    qCDebug(lcMail) << "server" << server;
    qCDebug(lcMail) << "user" << user;
    qCDebug(lcMail) << "sender" << sender;
    qCDebug(lcMail) << "connectionType" << connectionType;
    qCDebug(lcMail) << "port" << port;
    qCDebug(lcMail) << "receivers" << receivers;
    qCDebug(lcMail) << "mailText" << mailText;
    qCDebug(lcMail) << "attachments" << attachments;

    // The last gate of every path: what the mail tab would refuse never reaches a server.
    for (const QString &receiver : receivers) {
        // One bad receiver refuses the whole mail, before any connection is opened; the others do
        // not get it either.
        const QString problem = statusmail::receiverProblem(receiver);
        if (!problem.isEmpty()) {
            finish(origin, false, textInvalidReceiver + problem);
            return;
        }
    }

    MimeMessage message(true);
    // The station id serves as the display name of the sender.
    message.setSender(EmailAddress(sender, id));
    for (const QString &receiver : receivers)
        message.addRecipient(EmailAddress(receiver, QString()), MimeMessage::To);
    message.setSubject(subjectFor(id));

    MimeText text{QString()};
    text.setText(mailText);
    message.addPart(&text);

    // The message is given plain pointers, so files and attachments must live until the transfer
    // is over; the vectors hold them to the end of the method. Through unique_ptr the objects keep
    // their addresses when a vector grows.
    std::vector<std::unique_ptr<QFile>> files;
    std::vector<std::unique_ptr<MimeAttachment>> parts;
    for (const QString &path : attachments) {
        files.push_back(std::make_unique<QFile>(path));
        parts.push_back(std::make_unique<MimeAttachment>(files.back().get()));
        message.addPart(parts.back().get());
    }

    // 0 is plain TCP and 1 is SSL from the start; every other value, not just 2, selects TLS.
    const SmtpClient::ConnectionType type = connectionType == 0   ? SmtpClient::TcpConnection
                                            : connectionType == 1 ? SmtpClient::SslConnection
                                                                  : SmtpClient::TlsConnection;
    SmtpClient smtp(server, port, type);

    // The encryption can fail at any step that opens a connection; its cause is what the user
    // can act on.
    const auto failed = [&](const char *debugText, const QString &stepText) {
        qCDebug(lcMail) << debugText;
        // The server's own words say why; without them, what the connection said.
        const QString reason = smtp.serverReply().isEmpty() ? smtp.lastError() : smtp.serverReply();
        // For example, a certificate refused while connecting gives textCertificate and not
        // textConnectFailed, though the caller passed the latter.
        switch (smtp.failure()) {
        case SmtpClient::Failure::Certificate:
            return finish(origin, false, textCertificate, reason);
        case SmtpClient::Failure::NoEncryption:
            return finish(origin, false, textNoEncryption, reason);
        case SmtpClient::Failure::NonAsciiAddress:
            // Passes no reason, since the fixed text names the cause in full.
            return finish(origin, false, textNonAsciiAddress);
        default:
            return finish(origin, false, stepText, reason);
        }
    };
    // Each step needs the one before it, so the next starts only after its wait has succeeded.
    // With the default of 30000 ms per step, a run can hold the thread for about 90 seconds.
    smtp.connectToHost();
    if (!smtp.waitForReadyConnected(m_waitMs))
        return failed("Failed to connect to host!", textConnectFailed);
    smtp.login(user, password, SmtpClient::AuthLogin);
    if (!smtp.waitForAuthenticated(m_waitMs))
        return failed("Failed to login!", textLoginFailed);
    smtp.sendMail(message);
    if (!smtp.waitForMailSent(m_waitMs))
        return failed("Failed to send mail!", textSendFailed);
    // Reported before the session is closed, so that trouble while quitting cannot turn a mail
    // that was sent into a failure.
    finish(origin, true, textSent);
    smtp.quit();
}
