/*
 * Holds an INI file as a list of raw byte lines and decodes a line only to look at it, so lines
 * that are not set go back out byte for byte. Lookups walk the list: a section starts at its
 * header line and ends at the next header or the end of the list, and its keys are searched in
 * between. The encoding and newline found at construction decide how later changes are written.
 */
#include "platform/ini/inidocument.h"

namespace {
const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
}

IniDocument::IniDocument(const QByteArray &bytes)
{
    // Invalid UTF-8 decodes to replacement characters, so the round trip differs from the input
    // and the document falls back to Latin-1, which maps each byte to one character and back.
    m_utf8 = QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8() == bytes;
    bool endingSeen = false;
    int start = 0;
    while (start < bytes.size()) {
        const int nl = bytes.indexOf('\n', start);
        Line line;
        if (nl < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            int end = nl;
            // The carriage return belongs to the ending: "a=1\r\n" gives the text "a=1" and the
            // ending "\r\n".
            if (end > start && bytes.at(end - 1) == '\r')
                --end;
            line.text = bytes.mid(start, end - start);
            line.ending = bytes.mid(end, nl + 1 - end);
            start = nl + 1;
            // The first ending found is used for inserted lines; a file without one keeps the
            // default CR LF.
            if (!endingSeen) {
                m_newline = line.ending;
                endingSeen = true;
            }
        }
        m_lines.append(line);
    }
}

QByteArray IniDocument::toBytes() const
{
    QByteArray out;
    for (const Line &line : m_lines)
        out += line.text + line.ending;
    return out;
}

QString IniDocument::decode(int index) const
{
    QByteArray text = m_lines.at(index).text;
    if (index == 0 && text.startsWith(utf8Bom))
        text.remove(0, utf8Bom.size());
    return m_utf8 ? QString::fromUtf8(text.constData(), text.size())
                  : QString::fromLatin1(text.constData(), text.size());
}

QByteArray IniDocument::encode(const QString &text) const
{
    return m_utf8 ? text.toUtf8() : text.toLatin1();
}

std::optional<QString> IniDocument::headerName(int index) const
{
    const QString text = decode(index).trimmed();
    if (!text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const int close = text.indexOf(QLatin1Char(']'));
    // A header without its closing bracket still counts: "[Main" names the section "Main".
    return (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
}

int IniDocument::findSection(const QString &section) const
{
    const QString wanted = section.trimmed();
    for (int i = 0; i < m_lines.size(); ++i) {
        const auto name = headerName(i);
        if (name && name->compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int IniDocument::sectionEnd(int header) const
{
    for (int i = header + 1; i < m_lines.size(); ++i) {
        if (headerName(i))
            return i;
    }
    return m_lines.size();
}

int IniDocument::findKey(int header, const QString &key) const
{
    const QString wanted = key.trimmed();
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const QString text = decode(i);
        const int eq = text.indexOf(QLatin1Char('='));
        if (eq < 0 || text.trimmed().startsWith(QLatin1Char(';')))
            continue;
        if (text.left(eq).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const int header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const int line = findKey(header, key);
    if (line < 0)
        return std::nullopt;
    const QString text = decode(line);
    return text.mid(text.indexOf(QLatin1Char('=')) + 1).trimmed();
}

void IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    int header = findSection(section);
    if (header >= 0) {
        const int line = findKey(header, key);
        if (line >= 0) {
            QByteArray &text = m_lines[line].text;
            // Keeps the bytes up to the "=", so the key's own spelling stays, and replaces all
            // after it: "Key = 1" set to 2 becomes "Key =2".
            text = text.left(text.indexOf('=') + 1) + encode(value);
            return;
        }
    }

    // The line after which the new lines go: the last non-blank line of the section,
    // or the last line of the file for a new section.
    int after = m_lines.size() - 1;
    QVector<Line> added;
    if (header >= 0) {
        // Starting at the header puts the first key of an empty section right below it; blank
        // lines at the section's end stay below the new key.
        after = header;
        const int end = sectionEnd(header);
        for (int i = header + 1; i < end; ++i) {
            if (!decode(i).trimmed().isEmpty())
                after = i;
        }
    } else {
        added.append({encode(QLatin1Char('[') + section + QLatin1Char(']')), m_newline});
    }
    added.append({encode(key + QLatin1Char('=') + value), m_newline});
    // Without an ending here the new line would run on into this one.
    if (after >= 0 && m_lines[after].ending.isEmpty())
        m_lines[after].ending = m_newline;
    for (int i = 0; i < added.size(); ++i)
        m_lines.insert(after + 1 + i, added.at(i));
}

QStringList IniDocument::sectionNames() const
{
    QStringList names;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (const auto name = headerName(i))
            names.append(*name);
    }
    return names;
}
