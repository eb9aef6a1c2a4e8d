#pragma once

#include "reporting/mailorigin.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Sends one e-mail per request over SMTP and reports the outcome as one text. Lives in a thread
// of its own: each of the three steps (connection, login, transfer) may block for waitMs.
class SendEmailThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultWaitMs = 30000;

    static const QString textSent;
    static const QString textConnectFailed;
    static const QString textLoginFailed;
    static const QString textSendFailed;
    static const QString textNoEncryption;
    static const QString textCertificate;
    static const QString textNonAsciiAddress;
    // Followed by the receiver check's reason.
    static const QString textInvalidReceiver;

    explicit SendEmailThread(int waitMs = defaultWaitMs);

    static QString subjectFor(const QString &id);

signals:
    void signalMessage(QString message);
    // After signalMessage: the outcome, with the origin the request came with.
    void signalMailFinished(MailOrigin origin, MailOutcome outcome);

public slots:
    void slotSendEmail(QString id, QString server, QString user, QString password, QString sender,
                       int connectionType, int port, QStringList receivers, QString mailText,
                       QStringList attachments, MailOrigin origin = MailOrigin());

private:
    void finish(const MailOrigin &origin, bool sent, const QString &message,
                const QString &reason = QString());

    int m_waitMs;
};
