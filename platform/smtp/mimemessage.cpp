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

// Text that a reader could take for an RFC 2047 encoded word ("=?charset?B?...?=") and decode
// into something else must itself be encoded.
bool mimicsEncodedWord(const QString &text)
{
    return text.contains(QLatin1String("=?"));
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

// A word too long for a line of its own cannot be folded: only encoded words can cut it.
bool foldable(const QString &line, int limit)
{
    for (const QStringRef &word : line.splitRef(QLatin1Char(' '))) {
        if (word.size() > limit)
            return false;
    }
    return true;
}

QList<QByteArray> phrase(const QString &value, int limit)
{
    const QString line = singleLine(value);
    if (!plainAscii(line) || !foldable(line, limit) || mimicsEncodedWord(line))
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
    // Two more characters for the quotes.
    if (plainAscii(name) && foldable(name, limit - 2) && !mimicsEncodedWord(name)) {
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

QByteArray attachmentDisposition(const QString &fileName)
{
    const QString name = singleLine(fileName);
    const QByteArray head = "Content-Disposition: attachment;";
    QString quoted = name;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    const QByteArray plain = " filename=\"" + quoted.toLatin1() + '"';
    // A name a reader would decode as an encoded word goes in pieces like any other.
    if (plainAscii(name) && plain.size() <= maxLine && !mimicsEncodedWord(name))
        return head + "\r\n" + plain;

    // RFC 2231: the name in UTF-8, percent-encoded and cut into numbered pieces, one per line,
    // never inside a character.
    // A unit is one whole character: a reader may decode each piece on its own.
    static const QByteArray keep = "!#$&+-.^_`|~";
    QList<QByteArray> units;
    const QVector<uint> points = name.toUcs4();
    for (const uint point : points) {
        QByteArray unit;
        for (const char c : QString::fromUcs4(&point, 1).toUtf8()) {
            const bool plainChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9') || keep.contains(c);
            unit += plainChar ? QByteArray(1, c) : '%' + QByteArray(1, c).toHex().toUpper();
        }
        units << unit;
    }
    QByteArray out = head;
    int index = 0;
    QByteArray piece = "UTF-8''";
    const auto flush = [&](bool last) {
        out += "\r\n filename*" + QByteArray::number(index) + "*=" + piece + (last ? "" : ";");
        ++index;
        piece.clear();
    };
    for (const QByteArray &unit : units) {
        // " filename*", the number, "*=" and the closing ";" share the line with the piece.
        const int room = maxLine - 13 - QByteArray::number(index).size();
        if (piece.size() + unit.size() > room)
            flush(false);
        piece += unit;
    }
    flush(true);
    return out;
}

bool needsSmtpUtf8(const QString &address)
{
    for (const QChar c : address) {
        if (c.unicode() > 0x7e)
            return true;
    }
    return false;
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
