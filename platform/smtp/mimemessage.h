#pragma once

#include <QList>
#include <QString>

class QFile;

// A mailbox: address and display name.
class EmailAddress
{
public:
    explicit EmailAddress(const QString &address = QString(), const QString &name = QString());

    QString address() const { return m_address; }
    QString name() const { return m_name; }

private:
    QString m_address;
    QString m_name;
};

// One part of a multipart message. Parts are owned by their creator, not by the message.
class MimePart
{
public:
    virtual ~MimePart();
};

// A plain-text part in UTF-8.
class MimeText : public MimePart
{
public:
    explicit MimeText(const QString &text = QString());

    void setText(const QString &text) { m_text = text; }
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A file attached by path; the file is read when the message is sent, not before.
class MimeAttachment : public MimePart
{
public:
    explicit MimeAttachment(QFile *file);

    QString path() const { return m_path; }

private:
    QString m_path;
};

class MimeMessage
{
public:
    enum RecipientType
    {
        To = 0,
        Cc = 1,
        Bcc = 2
    };

    // createAutoMimeContent: kept for callers that pass it; the message is always multipart.
    explicit MimeMessage(bool createAutoMimeContent = true);

    void setSender(const EmailAddress &sender) { m_sender = sender; }
    void addRecipient(const EmailAddress &recipient, RecipientType type = To);
    void setSubject(const QString &subject) { m_subject = subject; }
    void addPart(MimePart *part) { m_parts << part; }

    EmailAddress sender() const { return m_sender; }
    QList<EmailAddress> recipients(RecipientType type) const;
    QList<EmailAddress> allRecipients() const;
    QString subject() const { return m_subject; }
    const QList<MimePart *> &parts() const { return m_parts; }

private:
    EmailAddress m_sender;
    QList<QPair<RecipientType, EmailAddress>> m_recipients;
    QString m_subject;
    QList<MimePart *> m_parts;
};

namespace mimeheader {
// A header value with line breaks removed, so that no value can add a header of its own.
QString singleLine(const QString &value);
// "Name: value" for a text header and for a header of mailboxes ("name <address>", separated by
// ","): plain ASCII as it stands, anything else (or a word too long to fold) as RFC 2047
// encoded words of at most 75 characters, folded with CRLF and a blank so that no line passes 78
// characters (unless a single address is longer).
QByteArray header(const QByteArray &name, const QString &value);
QByteArray addressHeader(const QByteArray &name, const QList<EmailAddress> &addresses);
// The disposition header of an attached file: a short ASCII name quoted, any other (also one
// that holds "=?", which a reader would decode as an encoded word) in RFC 2231
// pieces, every line within 78 characters.
QByteArray attachmentDisposition(const QString &fileName);
// Whether an address holds characters beyond ASCII (it then needs a server with SMTPUTF8).
bool needsSmtpUtf8(const QString &address);
} // namespace mimeheader
