#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

// The ten-minute weather record: means of the 30 s samples, the lines of "conditionlog.txt" and
// "wmocodelog.txt", and the meteoro message. Pure functions; the main window samples and saves.
namespace conditionlog {

constexpr int ringSize = 20;

// Stores one sample: appended while the ring is not full, else written over position index.
void addSample(QVector<float> &ring, int index, double value);
// The next ring position (0 after 19).
int nextIndex(int index);

// Mean of the samples that are neither NaN nor infinite, in float; NaN when there is none.
float usableMean(const QVector<float> &samples);
// Fixed notation with the given decimals; a mean that is not a number reads "nan".
QString formatMean(float mean, int decimals);
// The start of the ten minutes that end at a save: now cut to its minute, minus 600 s.
QString periodStamp(const QDateTime &now);

QString conditionHeader();
QString wmoHeader();

struct SaveLines
{
    bool write = false; // false when both means are NaN: neither file is touched
    QString conditionLine;
    QString wmoLine;
};
SaveLines saveLines(const QString &stamp, float temperatureMean, float precipitationMean,
                    const QString &wmoCode);

// The indented JSON of "monitoring/new/meteoro"; a mean that is not a number is null.
QString meteoroJson(const QString &stamp, float temperatureMean, float precipitationMean,
                    const QString &wmoCode);

} // namespace conditionlog
