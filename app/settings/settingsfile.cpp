/*
 * Reads and writes a settings map as INI text and registers both directions as a QSettings format.
 * On reading, parse() lets nextLine() cut out the logical lines, decodes the sides of '=' with
 * unescapedKey() and unescapedValue(), and restores typed values from their "@" forms. On writing,
 * serialize() sorts the keys into sections and encodes them with the opposite helpers, and
 * writeFile() brings the bytes to the disk. The helpers form pairs, so a changed escape on one
 * side needs the same change on the other, or existing files read back differently.
 */
#include "app/settings/settingsfile.h"

#include <QDataStream>
#include <QFileDevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVector>

#include <unistd.h>

#include <utility>

namespace settingsfile {

namespace {

const char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- keys ----

// Letters, digits, '_', '-' and '.' stay; '/' becomes '\'; anything else "%XX" or "%UXXXX".
void appendEscapedKey(const QString &key, QByteArray &out)
{
    // For example "a b/€" becomes "a%20b\%U20AC".
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '_' || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += hexDigits[ch / 16];
            out += hexDigits[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(ch >> shift) & 0xF];
        }
    }
}

QString unescapedKey(const QByteArray &key)
{
    QString result;
    int i = 0;
    while (i < key.size()) {
        const char ch = key.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        // 'U' is no hex digit, so it marks the four-digit form without doubt. A '%' without enough
        // valid digits behind it is kept as an ordinary character.
        if (ch == '%' && i + 1 < key.size()) {
            const bool wide = key.at(i + 1) == 'U';
            const int first = wide ? i + 2 : i + 1;
            const int digits = wide ? 4 : 2;
            bool ok = false;
            const int code = first + digits <= key.size() ? key.mid(first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                result += QChar(code);
                i = first + digits;
                continue;
            }
        }
        result += QLatin1Char(ch);
        ++i;
    }
    return result;
}

// ---- values ----

QString variantToString(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so binary data survives the
        // way through a string.
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(a.constData(), a.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        // The type is not recorded: the int 25 is written as 25 and comes back from
        // stringToVariant() as the string "25".
        QString result = v.toString();
        if (result.contains(QChar::Null))
            return QStringLiteral("@String(") + result + QLatin1Char(')');
        // Doubles a leading '@', so that the text "@home" is stored as "@@home" and not taken for
        // a type marker.
        if (result.startsWith(QLatin1Char('@')))
            result.prepend(QLatin1Char('@'));
        return result;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            // The byte layout depends on the stream version, so this has to stay equal to the one
            // in stringToVariant(), whatever Qt version runs.
            s.setVersion(QDataStream::Qt_4_0);
            s << v;
        }
        return QStringLiteral("@Variant(") + QString::fromLatin1(a.constData(), a.size()) + QLatin1Char(')');
    }
    }
}

// Arguments of "@Rect(1 2 3 4)" and the like, after the opening parenthesis at open.
QStringList splitArgs(const QString &s, int open)
{
    // The 2 stands for the opening and the closing parenthesis: "@Size(3 4)" has 10 characters and
    // open is 5, so 3 characters from index 6 are split, "3 4".
    return s.mid(open + 1, s.size() - open - 2).split(QLatin1Char(' '));
}

QVariant stringToVariant(const QString &s)
{
    if (!s.startsWith(QLatin1Char('@')))
        return s;
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray("))) {
            // Skips the 11 characters of the prefix; 12 counts the closing parenthesis as well.
            return s.toLatin1().mid(11, s.size() - 12);
        } else if (s.startsWith(QLatin1String("@String("))) {
            return s.mid(8, s.size() - 9);
        } else if (s.startsWith(QLatin1String("@Variant("))) {
            // The closing parenthesis stays in the bytes, but the stream reads one value and stops
            // before it.
            const QByteArray a = s.toLatin1().mid(9);
            QDataStream stream(a);
            stream.setVersion(QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        } else if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = splitArgs(s, 5);
            // With another number of arguments the text falls through to the end and is returned
            // as a plain string.
            if (args.size() == 4)
                return QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 2)
                return QSize(args[0].toInt(), args[1].toInt());
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(s, 6);
            if (args.size() == 2)
                return QPoint(args[0].toInt(), args[1].toInt());
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

// A list stays a QStringList while its items are plain or begin with "@@". The first item with a
// single '@' turns the whole list into a QVariantList, since a string list could not hold a typed
// value.
QVariant stringListToVariant(const QStringList &list)
{
    QStringList strings = list;
    for (QString &s : strings) {
        if (!s.startsWith(QLatin1Char('@')))
            continue;
        if (s.startsWith(QLatin1String("@@"))) {
            s.remove(0, 1);
            continue;
        }
        QVariantList variants;
        // Starts again from the untouched list, because items already passed may have lost an '@'
        // in strings. From "@@a" and "@Size(1 2)" come the string "@a" and a QSize.
        for (const QString &original : list)
            variants << stringToVariant(original);
        return variants;
    }
    return strings;
}

// Control characters, quotes, backslashes and everything beyond ASCII escaped; quoted when it
// holds ';', ',' or '=' or begins or ends with a blank.
void appendEscapedString(const QString &str, QByteArray &out)
{
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    const int start = out.size();
    for (const QChar c : str) {
        const ushort ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A hex escape takes every hex digit that follows it.
        if (escapeNextIfHex && ch < 0x80 && hexValue(char(ch)) >= 0) {
            // "é" followed by "a" is written \xe9\x61, since \xe9a would be read as one number.
            // The flag stays set, because this escape too would swallow a hex digit after it.
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHex = true;
            } else {
                out += char(ch);
            }
        }
    }
    // start marks where this value begins in out, which already holds earlier text. Blanks at
    // either end need the quotes because the reader drops them around unquoted text.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void chopTrailingBlanks(QString &s)
{
    int n = s.size();
    while (n > 0 && (s.at(n - 1) == QLatin1Char(' ') || s.at(n - 1) == QLatin1Char('\t')))
        --n;
    s.truncate(n);
}

// The value between from and to; true when it is a list (a comma outside quotes), in list.
bool unescapedValue(const QByteArray &s, int from, int to, QString &text, QStringList &list)
{
    bool isList = false;
    bool inQuotes = false;
    // Remembers that the current item had quotes, so that its trailing blanks are kept; each comma
    // resets it.
    bool quoted = false;
    int i = from;
    const auto skipBlanks = [&] {
        while (i < to && (s.at(i) == ' ' || s.at(i) == '\t'))
            ++i;
    };
    skipBlanks();
    while (i < to) {
        const char ch = s.at(i);
        if (ch == '\\') {
            // A backslash as the last character has nothing to escape and is dropped.
            if (++i >= to)
                break;
            const char e = s.at(i++);
            static const char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                             {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool done = false;
            for (const auto &code : simple) {
                if (e == code[0]) {
                    text += QLatin1Char(code[1]);
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            if (e == 'x') {
                if (i < to && hexValue(s.at(i)) >= 0) {
                    uint value = 0;
                    // Takes as many hex digits as follow, and the result is then cut to 16 bits.
                    while (i < to && hexValue(s.at(i)) >= 0)
                        value = (value << 4) + uint(hexValue(s.at(i++)));
                    text += QChar(ushort(value));
                }
            } else if (e >= '0' && e <= '7') {
                uint value = uint(e - '0');
                while (i < to && s.at(i) >= '0' && s.at(i) <= '7')
                    value = (value << 3) + uint(s.at(i++) - '0');
                text += QChar(ushort(value));
            } else if (e == '\n' || e == '\r') {
                // A continued line: the line end is no part of the value.
                if (i < to && (s.at(i) == '\n' || s.at(i) == '\r') && s.at(i) != e)
                    ++i;
            }
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Blanks between a closing quote and the next comma are not part of the item.
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks(text);
            isList = true;
            list << text;
            text.clear();
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        // Bytes beyond ASCII are read as Latin-1, as Qt reads a file without a text codec.
        int j = i + 1;
        // The search begins after the current character, so a comma inside quotes is taken as text
        // and the loop still moves on.
        while (j < to && s.at(j) != '\\' && s.at(j) != '"' && s.at(j) != ',')
            ++j;
        text += QString::fromLatin1(s.constData() + i, j - i);
        i = j;
    }
    if (!quoted)
        chopTrailingBlanks(text);
    // The last item has no comma behind it and is added here. Without any comma the value stays in
    // text and list stays empty.
    if (isList)
        list << text;
    return isList;
}

// ---- lines ----

struct Line
{
    int start = 0;
    int length = 0;
    // Index in the whole data, not in the line, of the first '=' outside quotes; -1 when there is
    // none.
    int equals = -1;
};

// The next line from pos: a line end inside quotes or after a backslash continues it, and ';'
// outside quotes begins a comment.
bool nextLine(const QByteArray &data, int &pos, Line &line)
{
    const int size = data.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    int start = pos;
    while (start < size && blank(data.at(start)))
        ++start;
    bool inQuotes = false;
    int equals = -1;
    int i = start;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                // Reached after a skipped comment, whose line end is then the first character: the
                // line begins behind it.
                ++start;
            } else if (!inQuotes) {
                // Leaves the line end to the next call, which skips it as a blank.
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data.at(i++);
                if (i < size && ((next == '\n' && data.at(i) == '\r') || (next == '\r' && data.at(i) == '\n')))
                    ++i;
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                // Moves the start behind the comment, so the same call goes on to the next real
                // line.
                start = i;
            } else if (!inQuotes) {
                // Ends the line before the ';', so the next call finds it at its start and skips
                // the comment.
                --i;
                break;
            }
        }
    }
    pos = i;
    line = {start, i - start, equals};
    // Empty only at the end of the data, which is what stops the loop in parse().
    return line.length > 0;
}

bool writeFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QByteArray bytes = serialize(map);
    if (device.write(bytes) != bytes.size())
        return false;
    // Qt renames its temporary file over the old one after this, without looking at the flush
    // that its close makes: the bytes must be on the disk before.
    auto *file = qobject_cast<QFileDevice *>(&device);
    // flush() hands Qt's buffer to the system first, as fsync() only covers what the system
    // already has. A device that is no file has no handle to sync and counts as failed.
    return file && file->flush() && ::fsync(file->handle()) == 0;
}

bool readFile(QIODevice &device, QSettings::SettingsMap &map)
{
    map = parse(device.readAll());
    // Succeeds whatever the bytes hold, as parse() skips lines it cannot use.
    return true;
}

} // namespace

QSettings::SettingsMap parse(const QByteArray &data)
{
    QSettings::SettingsMap map;
    QString section;
    int pos = 0;
    Line line;
    while (nextLine(data, pos, line)) {
        if (data.at(line.start) == '[') {
            const int close = data.indexOf(']', line.start);
            // The ']' found may belong to a later line; then the rest of this line is the name.
            const QByteArray name = (close < 0 || close >= line.start + line.length
                                         ? data.mid(line.start + 1, line.length - 1)
                                         : data.mid(line.start + 1, close - line.start - 1))
                                        .trimmed();
            // Keys under [General] get no prefix, while [%General] stands for a real group of that
            // name, giving "General/key".
            if (qstricmp(name.constData(), "general") == 0)
                section.clear();
            else if (qstricmp(name.constData(), "%general") == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = unescapedKey(name) + QLatin1Char('/');
            continue;
        }
        if (line.equals < 0)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QString key = section + unescapedKey(data.mid(line.start, keyEnd - line.start));
        QString text;
        QStringList list;
        // When a key occurs twice, the later line replaces the earlier one.
        if (unescapedValue(data, line.equals + 1, line.start + line.length, text, list))
            map.insert(key, stringListToVariant(list));
        else
            map.insert(key, stringToVariant(text));
    }
    return map;
}

QByteArray serialize(const QSettings::SettingsMap &map)
{
    QVector<std::pair<QString, QVariant>> general;
    QMap<QString, QVector<std::pair<QString, QVariant>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Splits at the first slash only: "a/b/c" goes into section a as "b/c", which is written
        // "b\c".
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            general.append({it.key(), it.value()});
        else
            sections[it.key().left(slash)].append({it.key().mid(slash + 1), it.value()});
    }

    QByteArray out;
    const auto writeSection = [&out](const QString &name, const QVector<std::pair<QString, QVariant>> &entries) {
        QByteArray head;
        appendEscapedKey(name, head);
        if (head.isEmpty())
            head = "[General]";
        else if (qstricmp(head.constData(), "general") == 0)
            head = "[%General]";
        else
            head = '[' + head + ']';
        if (!out.isEmpty())
            out += '\n';
        out += head + '\n';
        for (const auto &[key, value] : entries) {
            appendEscapedKey(key, out);
            out += '=';
            // A QVariantList with one item goes to the other branch and is stored as
            // "@Variant(...)", since a single item without a comma would not read back as a list.
            // A QStringList with one item is written as its text and reads back as a plain string.
            if (value.userType() == QMetaType::QStringList ||
                (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
                const QVariantList items = value.toList();
                // Keeps the key in the file; it reads back as an invalid QVariant, not as an empty
                // list.
                if (items.isEmpty())
                    out += "@Invalid()";
                for (int i = 0; i < items.size(); ++i) {
                    if (i != 0)
                        out += ", ";
                    appendEscapedString(variantToString(items.at(i)), out);
                }
            } else {
                appendEscapedString(variantToString(value), out);
            }
            out += '\n';
        }
    };
    // The keys without a group come first, then the sections in the sorted order of the QMap, so
    // equal maps give equal bytes.
    if (!general.isEmpty())
        writeSection(QString(), general);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        writeSection(it.key(), it.value());
    return out;
}

QSettings::Format format()
{
    // Registered once, on the first call: QSettings has few places for custom formats, and each
    // caller has to get the same one.
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), readFile, writeFile, Qt::CaseSensitive);
    return registered;
}

} // namespace settingsfile
