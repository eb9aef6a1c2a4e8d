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

namespace {

constexpr int maxLine = 78;
constexpr int maxEncodedWord = 75;

bool plainAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// RFC 2047 "B" words of at most `limit` characters, each holding whole UTF-8 characters.
QList<QByteArray> encodedWords(const QString &text, int limit)
{
    static const QByteArray head = "=?UTF-8?B?";
    static const QByteArray tail = "?=";
    const int maxBytes = (limit - head.size() - tail.size()) / 4 * 3;
    QList<QByteArray> words;
    QByteArray chunk;
    const QVector<uint> points = text.toUcs4();
    for (const uint point : points) {
        const QByteArray bytes = QString::fromUcs4(&point, 1).toUtf8();
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > maxBytes) {
            words << head + chunk.toBase64() + tail;
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << head + chunk.toBase64() + tail;
    return words;
}

QList<QByteArray> phrase(const QString &value, int limit)
{
    const QString line = singleLine(value);
    if (!plainAscii(line))
        return encodedWords(line, qMin(limit, maxEncodedWord));
    QList<QByteArray> words;
    for (const QString &word : line.split(QLatin1Char(' ')))
        words << word.toLatin1();
    return words;
}

QByteArray fold(const QByteArray &name, const QList<QByteArray> &words)
{
    QByteArray out = name + ':';
    int lineLength = out.size();
    bool first = true;
    for (const QByteArray &word : words) {
        // Break before a word that would pass the limit, never before the first one.
        if (!first && lineLength + 1 + word.size() > maxLine) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ' + word;
        lineLength += 1 + word.size();
        first = false;
    }
    return out;
}

int wordLimit(const QByteArray &name)
{
    // The first word shares its line with "Name: ".
    return maxLine - name.size() - 2;
}

QList<QByteArray> mailbox(const EmailAddress &address, int limit)
{
    const QByteArray addr = "<" + singleLine(address.address()).trimmed().toUtf8() + ">";
    const QString name = singleLine(address.name());
    if (name.isEmpty())
        return {addr};
    QList<QByteArray> words;
    if (plainAscii(name)) {
        QString quoted = name;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        words = phrase(QLatin1Char('"') + quoted + QLatin1Char('"'), limit);
    } else {
        words = phrase(name, limit);
    }
    words << addr;
    return words;
}

} // namespace

QString singleLine(const QString &value)
{
    QString s = value;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QByteArray header(const QByteArray &name, const QString &value)
{
    return fold(name, phrase(value, wordLimit(name)));
}

QByteArray addressHeader(const QByteArray &name, const QList<EmailAddress> &addresses)
{
    QList<QByteArray> words;
    for (const EmailAddress &a : addresses) {
        if (!words.isEmpty())
            words.last() += ',';
        words << mailbox(a, wordLimit(name));
    }
    return fold(name, words);
}

} // namespace mimeheader
