#include "devices/weathertelegrams.h"

#include "remote/outsidetext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace weather {

namespace {

const char stx = '\x02';
const QByteArray thiesEnd("\r\n\x03", 3);
const QByteArray swsMark("SWS250");

struct ThiesLayout
{
    int length;
    const char *type;
    int temperatureField; // -1: none
};

const ThiesLayout thiesLayouts[] = {
    {2212, "4", -1}, {2233, "5", 519}, {218, "6", -1},  {239, "7", 50},
    {121, "8", -1},  {142, "9", 20},   {291, "10", 50},
};
const int precipitationField = 12;

// A number, or NaN when the text is no number.
double numberOrNaN(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : qQNaN();
}

// Sensor precipitation in mm/h: 999.999 marks an invalid reading, and the sensors measure no
// more than maxPrecipitationPerHour, never less than nothing: anything else is a gap.
double precipitationPerMinute(const QString &text)
{
    const double value = numberOrNaN(text);
    if (std::isnan(value) || value < 0 || value > maxPrecipitationPerHour)
        return qQNaN();
    return value / 60;
}

// The bytes as text, NULs included: Qt's conversion of a whole byte array stops at the first NUL,
// and what follows it (the precipitation field) would be lost.
QString textOf(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

} // namespace

Record decodeThies(const QByteArray &telegram)
{
    const QString text = textOf(telegram);
    const QStringList fields = text.split(QLatin1Char(';'));
    Record r;
    r.temperature = qQNaN();
    r.precipitation = qQNaN();
    r.wmoCode = QStringLiteral("XX");
    for (const ThiesLayout &layout : thiesLayouts) {
        if (text.size() != layout.length)
            continue;
        r.telegramType = QLatin1String(layout.type);
        if (fields.size() > precipitationField)
            r.precipitation = precipitationPerMinute(fields.at(precipitationField));
        if (layout.temperatureField >= 0 && fields.size() > layout.temperatureField) {
            const double t = numberOrNaN(fields.at(layout.temperatureField));
            r.temperature = t < -30 || t > 50 ? qQNaN() : t;
        }
        break;
    }
    r.logText = outsidetext::oneLine(text.mid(1, text.size() - 4));
    return r;
}

Record decodeSws250(const QByteArray &line)
{
    const QString text = textOf(line);
    const QStringList fields = text.split(QLatin1Char(','));
    Record r;
    r.sws250 = true;
    r.temperature = qQNaN();
    r.wmoCode =
        fields.size() > 4 ? outsidetext::oneLine(fields.at(4)).trimmed().left(maxWmoCodeLength) : QString();
    r.precipitation = fields.size() > 9 ? precipitationPerMinute(fields.at(9)) : qQNaN();
    r.logText = outsidetext::oneLine(text.trimmed());
    return r;
}

QVector<Record> TelegramBuffer::feed(const QByteArray &bytes)
{
    QVector<Record> records;
    buffer.append(bytes);
    for (;;) {
        int start = buffer.indexOf(stx);
        const int mark = buffer.indexOf(swsMark);
        // Whatever begins first is read first.
        if (mark >= 0 && (start < 0 || mark < start)) {
            const int cr = buffer.indexOf('\r', mark);
            if (cr < 0 || (start >= 0 && cr > start)) {
                if (start < 0)
                    break;
                // The line lost its end before a telegram began: drop it.
                buffer.remove(0, start);
                continue;
            }
            const int lineStart = buffer.lastIndexOf('\n', mark) + 1;
            records << decodeSws250(buffer.mid(lineStart, cr + 1 - lineStart));
            buffer.remove(0, cr + 1);
            continue;
        }
        if (start >= 0) {
            // Whatever precedes the STX is no part of the telegram.
            const int end = buffer.indexOf(thiesEnd, start);
            if (mark > start && (end < 0 || end > mark)) {
                // An STX whose telegram has not ended before an SWS-250 line begins was stray:
                // decoding goes on at the start of that line.
                const int lineStart = buffer.lastIndexOf('\n', mark) + 1;
                buffer.remove(0, std::max(lineStart, start + 1));
                continue;
            }
            if (end < 0)
                break;
            // A telegram whose end was lost is dropped with the STX that follows it.
            start = buffer.lastIndexOf(stx, end);
            records << decodeThies(buffer.mid(start, end + thiesEnd.size() - start));
            buffer.remove(0, end + thiesEnd.size());
            continue;
        }
        // Neither a telegram nor a line has begun: drop everything up to the first CR.
        const int cr = buffer.indexOf('\r');
        if (cr < 0)
            break;
        buffer.remove(0, cr + 1);
    }
    // A telegram that never ends must not grow the buffer for ever.
    if (buffer.size() > bufferLimit)
        buffer.remove(0, buffer.size() - bufferLimit);
    return records;
}

} // namespace weather
