/*
 * Makes text from outside fit for logs and views: it checks the encoding, bounds the length and
 * keeps everything on one line. excerpt and quoted build on the same steps: head cuts, oneLine
 * replaces disturbing characters, and cutMarker states the full length.
 */
#include "remote/outsidetext.h"

#include <QTextCodec>

#include <algorithm>

namespace outsidetext {

bool isValidUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches input that ends inside a character, such as a lone byte C3 at the
    // end, which is not counted as invalid.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QString head(const QString &text, int maxChars)
{
    // A negative limit gives an empty text. A cut never splits a surrogate pair: if the third of
    // three units is a first half, only two are kept.
    int cut = qMax(0, maxChars);
    if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        // Format characters may lie beyond the first plane (tags): judged by their code point.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        const QChar::Category category = QChar::category(code);
        // Format characters (bidirectional overrides, byte-order marks) would reorder or hide
        // the text around them in a view.
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            // A pair also becomes a single blank, so the result is never longer than the input.
            line += QLatin1Char(' ');
        } else {
            line += text.at(i);
            if (pair)
                line += text.at(i + 1);
        }
        if (pair)
            ++i;
    }
    return line;
}

QString cutMarker(qint64 total, const QString &unit)
{
    return QStringLiteral(" [cut, %1 %2 in all]").arg(total).arg(unit);
}

QString excerpt(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return oneLine(text);
    return oneLine(head(text, maxChars)) + cutMarker(text.size(), QStringLiteral("characters"));
}

QString quoted(const QString &text, int maxChars)
{
    const bool cut = text.size() > maxChars;
    QString inner = oneLine(cut ? head(text, maxChars) : text);
    // Backslashes come first, or those added for the quotes would be doubled too. The limit counts
    // characters before escaping, so the result may be longer.
    inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('"'), QLatin1String("\\\""));
    QString result = QLatin1Char('"') + inner + QLatin1Char('"');
    if (cut)
        result += cutMarker(text.size(), QStringLiteral("characters"));
    return result;
}

QString smsSender(const QString &address, int maxChars)
{
    // The plus sign does not count towards maxChars. Only a pure number such as +4912 stays bare;
    // a name or an empty address is quoted.
    const QStringView digits = address.startsWith(QLatin1Char('+')) ? QStringView(address).mid(1) : address;
    const bool phoneNumber = !digits.isEmpty() && digits.size() <= maxChars &&
                             std::all_of(digits.begin(), digits.end(), [](QChar c) {
                                 return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                             });
    return phoneNumber ? address : quoted(address, maxChars);
}

} // namespace outsidetext
