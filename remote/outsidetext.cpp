#include "remote/outsidetext.h"

#include <algorithm>

namespace outsidetext {

QString head(const QString &text, int maxChars)
{
    int cut = qMax(0, maxChars);
    if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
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
    inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('"'), QLatin1String("\\\""));
    QString result = QLatin1Char('"') + inner + QLatin1Char('"');
    if (cut)
        result += cutMarker(text.size(), QStringLiteral("characters"));
    return result;
}

QString smsSender(const QString &address, int maxChars)
{
    const QStringView digits = address.startsWith(QLatin1Char('+')) ? QStringView(address).mid(1) : address;
    const bool phoneNumber = !digits.isEmpty() && digits.size() <= maxChars &&
                             std::all_of(digits.begin(), digits.end(), [](QChar c) {
                                 return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                             });
    return phoneNumber ? address : quoted(address, maxChars);
}

} // namespace outsidetext
