#include "platform/smtp/mimemessage.h"

#include <QFile>
#include <QFileInfo>

EmailAddress::EmailAddress(const QString &address, const QString &name) : m_address(address), m_name(name) {}

MimePart::~MimePart() = default;

MimeText::MimeText(const QString &text) : m_text(text) {}

MimeAttachment::MimeAttachment(QFile *file) : m_path(file ? QFileInfo(*file).absoluteFilePath() : QString())
{
}

MimeMessage::MimeMessage(bool) {}

void MimeMessage::addRecipient(const EmailAddress &recipient, RecipientType type)
{
    m_recipients.append(qMakePair(type, recipient));
}

QList<EmailAddress> MimeMessage::recipients(RecipientType type) const
{
    QList<EmailAddress> result;
    for (const auto &r : m_recipients) {
        if (r.first == type)
            result << r.second;
    }
    return result;
}

QList<EmailAddress> MimeMessage::allRecipients() const
{
    QList<EmailAddress> result;
    for (const auto &r : m_recipients)
        result << r.second;
    return result;
}

namespace mimeheader {

QString singleLine(const QString &value)
{
    QString s = value;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QByteArray encodedWord(const QString &value)
{
    const QString line = singleLine(value);
    bool ascii = true;
    for (const QChar c : line) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return line.toLatin1();
    return "=?UTF-8?B?" + line.toUtf8().toBase64() + "?=";
}

QByteArray mailbox(const EmailAddress &address)
{
    const QByteArray addr = singleLine(address.address()).trimmed().toUtf8();
    const QString name = singleLine(address.name());
    if (name.isEmpty())
        return "<" + addr + ">";
    QByteArray shown = encodedWord(name);
    if (!shown.startsWith("=?")) {
        shown.replace("\\", "\\\\");
        shown.replace("\"", "\\\"");
        shown = "\"" + shown + "\"";
    }
    return shown + " <" + addr + ">";
}

} // namespace mimeheader
