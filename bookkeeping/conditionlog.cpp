/*
 * Turns weather samples into ten-minute means and those means into log lines and a JSON message.
 * Samples go into a ring whose position the caller keeps, and the mean of that ring feeds both
 * outputs. A mean without usable samples travels on as NaN, and each output has its own form for
 * it.
 */
#include "bookkeeping/conditionlog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace conditionlog {

void addSample(QVector<float> &ring, int index, double value)
{
    // While the ring fills, index is ignored. A caller that starts at 0 and steps with nextIndex
    // after each sample is back at 0 after 20, where the oldest sample lies. From then on index
    // must lie within the ring.
    if (ring.size() < ringSize)
        ring.append(static_cast<float>(value));
    else
        ring[index] = static_cast<float>(value);
}

int nextIndex(int index)
{
    // An index past the end also returns to 0.
    return index >= ringSize - 1 ? 0 : index + 1;
}

float usableMean(const QVector<float> &samples)
{
    float sum = 0;
    int count = 0;
    for (float s : samples) {
        if (std::isfinite(s)) {
            sum += s;
            ++count;
        }
    }
    return count == 0 ? std::numeric_limits<float>::quiet_NaN() : sum / static_cast<float>(count);
}

QString formatMean(float mean, int decimals)
{
    // Infinite means read "nan" too, not only NaN.
    if (!std::isfinite(mean))
        return QStringLiteral("nan");
    return QString::number(static_cast<double>(mean), 'f', decimals);
}

QString periodStamp(const QDateTime &now)
{
    // At 12:34:56.789 this takes off 56789 ms, leaving 12:34:00, and the stamp reads 12:24:00.
    const QDateTime minute = now.addMSecs(-(now.time().second() * 1000 + now.time().msec()));
    return minute.addSecs(-600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

QString header(const QString &title, const QString &columns)
{
    const QString rule(64, QLatin1Char('%'));
    return rule + QLatin1Char('\n') + title + QLatin1Char('\n') + rule + QLatin1Char('\n') + columns +
           QLatin1Char('\n');
}

} // namespace

QString conditionHeader()
{
    return header(QStringLiteral("condition log"),
                  QStringLiteral("datetime\ttemperature[C]\tprecipitation[mm/min]"));
}

QString wmoHeader()
{
    return header(QStringLiteral("WMO code log"), QStringLiteral("datetime\tWMO code\tprecipitation [mm/h]"));
}

SaveLines saveLines(const QString &stamp, float temperatureMean, float precipitationMean,
                    const QString &wmoCode)
{
    SaveLines lines;
    // One known mean is enough to write both lines; the unknown one then reads "nan" in its field.
    lines.write = !std::isnan(temperatureMean) || !std::isnan(precipitationMean);
    if (!lines.write)
        return lines;
    lines.conditionLine = stamp + QLatin1Char('\t') + formatMean(temperatureMean, 1) + QLatin1Char('\t') +
                          formatMean(precipitationMean, 2) + QLatin1Char('\n');
    // The mean is per minute and this log is per hour: 0.05 mm/min becomes 3.00 mm/h.
    lines.wmoLine = stamp + QLatin1Char('\t') + wmoCode + QLatin1Char('\t') +
                    formatMean(precipitationMean * 60.0f, 2) + QLatin1Char('\n');
    return lines;
}

QString meteoroJson(const QString &stamp, float temperatureMean, float precipitationMean,
                    const QString &wmoCode)
{
    // JSON has no NaN or infinity, so such a mean becomes null.
    const auto number = [](float value) {
        return std::isfinite(value) ? QJsonValue(static_cast<double>(value)) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject object;
    object.insert(QStringLiteral("date"), stamp);
    object.insert(QStringLiteral("temp"), number(temperatureMean));
    object.insert(QStringLiteral("prec"), number(precipitationMean));
    object.insert(QStringLiteral("wmo"), wmoCode);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace conditionlog
