/*
 * Reads the local files and folders into rows, counts and sums, and compares these with the cached
 * figures of a portal table to choose the cheapest update that still fits. The readers set torn
 * lines apart, and the withoutLines functions take out refused entries and sum the rest again.
 * decide and decideDays then work on counts and sums alone, so a change that leaves both the same
 * is not noticed. The functions share no state, but the sums must be formed by the same formula
 * everywhere, or tables would be rewritten without need.
 */
#include "portal/portalsync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace portalsync {

// "12,5" gives 12.5. "1,234.5" turns into "1.234.5", which is no number and gives 0, and so do
// "nan" and "inf", since only finite values pass. The caller cannot tell such a 0 from a real one.
double number(const QString &text)
{
    bool ok = false;
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const double v = t.trimmed().toDouble(&ok);
    return ok && qIsFinite(v) ? v : 0.0;
}

// Rounding decides, not distance: with 2 decimals 1.231 and 1.234 are the same, while 1.234 and
// 1.236 differ as "1.23" and "1.24".
bool sameSum(double a, double b, int decimals)
{
    return QString::number(a, 'f', decimals) == QString::number(b, 'f', decimals);
}

bool wholeDateTime(const QString &text, bool fraction)
{
    static const QRegularExpression plain(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    static const QRegularExpression withFraction(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?$"));
    return (fraction ? withFraction : plain).match(text).hasMatch();
}

namespace {

bool conditionValue(const QString &text)
{
    if (text == QLatin1String("nan"))
        return true;
    bool ok = false;
    QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok;
}

bool wholeConditionLine(const QStringList &fields)
{
    return fields.size() == 3 && wholeDateTime(fields.at(0), false) && conditionValue(fields.at(1)) &&
           conditionValue(fields.at(2));
}

// The file's lines that have their end: the last one may still be in writing, and is read in
// a later run once it is whole.
QByteArray endedLines(QFile &f)
{
    QByteArray data = f.readAll();
    // Without any line end lastIndexOf gives -1, so the length becomes 0 and nothing is read. For
    // "a\nb" the index is 1 and the two bytes "a\n" stay.
    data.truncate(data.lastIndexOf('\n') + 1);
    return data;
}

} // namespace

ConditionData readConditionLog(const QString &path)
{
    ConditionData d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return d;
    const QByteArray lines = endedLines(f);
    QTextStream in(lines);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The title, the rules and the column line contain one of these.
        if (line.contains(QLatin1String("monitoring")) || line.contains(QLatin1String("og")) ||
            line.contains(QLatin1Char('%')) || line.contains(QLatin1String("ate")))
            continue;
        // A line that starts otherwise, an empty one included, is passed over and not listed among
        // the cut lines.
        if (!line.startsWith(QLatin1Char('2')) && !line.startsWith(QLatin1Char('1')))
            continue;
        const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
        if (wholeConditionLine(fields))
            d.rows.append(fields);
        else
            d.cutLines.append(line.trimmed());
    }
    // The sums are formed in withoutLines even when nothing is skipped, so there is one place that
    // adds them up.
    return withoutLines(d, {});
}

QString conditionLine(const QStringList &fields)
{
    return fields.join(QLatin1Char('\t'));
}

ConditionData withoutLines(const ConditionData &data, const QSet<QString> &skip)
{
    ConditionData d;
    d.cutLines = data.cutLines;
    d.rows.reserve(data.rows.size());
    for (const QStringList &fields : data.rows) {
        // Joining the fields with tabs gives back the trimmed line they were split from, so it can
        // be looked up among the refused lines.
        if (!skip.isEmpty() && skip.contains(conditionLine(fields)))
            continue;
        // A "nan" leaves the row in the list but adds nothing to the sum.
        if (fields.size() > 1 && fields.at(1) != QLatin1String("nan"))
            d.sumTemperature += number(fields.at(1));
        if (fields.size() > 2 && fields.at(2) != QLatin1String("nan"))
            d.sumPrecipitation += number(fields.at(2));
        d.rows.append(fields);
    }
    return d;
}

int referenceChannels(int n)
{
    return n < 1 ? 0 : qMin(n, 4);
}

ReferenceData readReferenceFile(const QString &path, int n, const std::array<double, 4> &refValues)
{
    ReferenceData d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return d;
    // Lets the caller tell a file that could not be opened from one without entries.
    d.opened = true;
    const int channels = referenceChannels(n);
    const QByteArray lines = endedLines(f);
    QTextStream in(lines);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.startsWith(QLatin1Char('1')) && !line.startsWith(QLatin1Char('2')) &&
            !line.startsWith(QLatin1Char('3')))
            continue;
        QStringList fields = line.trimmed().split(QLatin1Char('\t'));
        // The level of channel k is field 2 * k, so two channels need at least 5 fields. With no
        // channel in use the line is not checked, only counted.
        if (channels > 0 && (fields.size() <= 2 * channels || !wholeDateTime(fields.at(0), true))) {
            d.cutLines.append(line.trimmed());
            continue;
        }
        ++d.count;
        if (channels == 0)
            continue;
        while (fields.size() < 9)
            fields.append(QString());
        QStringList stored{fields.at(0)};
        // With two channels the fields t, a, b, c, d are stored as t, b, d.
        for (int k = 1; k <= channels; ++k) {
            stored.append(fields.at(2 * k));
            // A reference value of 10 and a level of "-3,5" add 10 + 6 - 3.5 = 12.5.
            // referenceTailSum must use the same formula, because decide compares sums from both.
            d.sum += refValues[static_cast<size_t>(k - 1)] + 6 + number(fields.at(2 * k));
        }
        d.storedLines.append(stored.join(QLatin1Char('\t')));
    }
    return d;
}

ReferenceData withoutLines(const ReferenceData &data, const QSet<QString> &skip, int n,
                           const std::array<double, 4> &refValues)
{
    if (skip.isEmpty())
        return data;
    ReferenceData d;
    d.opened = data.opened;
    d.count = data.count;
    d.cutLines = data.cutLines;
    for (const QString &line : data.storedLines) {
        // Matched by content, so each copy of a refused line goes and lowers the count by one.
        if (skip.contains(line))
            --d.count;
        else
            d.storedLines.append(line);
    }
    d.sum = referenceTailSum(d.storedLines, 0, n, refValues);
    return d;
}

// In a stored line the level of channel k is field k, not 2 * k as in the file. A negative start
// counts as 0, and a start past the end gives 0.
double referenceTailSum(const QStringList &storedLines, qint64 from, int n, const std::array<double, 4> &refValues)
{
    const int channels = referenceChannels(n);
    double sum = 0;
    for (qint64 i = qMax<qint64>(0, from); i < storedLines.size(); ++i) {
        const QStringList fields = storedLines.at(static_cast<int>(i)).trimmed().split(QLatin1Char('\t'));
        for (int k = 1; k <= channels; ++k)
            sum += refValues[static_cast<size_t>(k - 1)] + 6 + number(fields.value(k));
    }
    return sum;
}

double lengthMb(qint64 bytes)
{
    // 1234567 bytes are 1234.567, rounded to 1235, which gives 1.235.
    return std::round(static_cast<double>(bytes) / 1000.0) / 1000.0;
}

QVector<Recording> scanChannel(const QString &folder)
{
    QVector<Recording> out;
    if (folder.isEmpty())
        return out;
    QDir dir(folder);
    if (!dir.exists())
        return out;
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.WAV"), QStringLiteral("*.wav")}, QDir::Files);
    // Files with the same modification time are ordered by name, so the order does not change from
    // run to run.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ma = a.lastModified(), mb = b.lastModified();
        return ma != mb ? ma < mb : a.fileName() < b.fileName();
    });
    out.reserve(files.size());
    for (const QFileInfo &fi : files) {
        Recording r;
        const QDateTime modified = fi.lastModified();
        r.time = modified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        r.day = modified.toString(QStringLiteral("yyyy-MM-dd"));
        r.length = lengthMb(fi.size());
        // Six significant digits can be coarser than the number itself: 1234.567 becomes
        // "1234.57".
        r.lengthText = QString::number(r.length, 'g', 6);
        out.append(r);
    }
    return out;
}

DayCounts countDays(const std::array<QVector<Recording>, 4> &channels)
{
    DayCounts days;
    for (size_t k = 0; k < channels.size(); ++k) {
        for (const Recording &r : channels[k]) {
            auto it = days.find(r.day);
            // A day seen for the first time starts with zeros for all four channels. The map sorts
            // by its "yyyy-MM-dd" keys, which is date order.
            if (it == days.end())
                it = days.insert(r.day, {{0, 0, 0, 0}});
            ++(*it)[k];
        }
    }
    return days;
}

qint64 dayTotal(const std::array<qint64, 4> &numbers)
{
    return numbers[0] + numbers[1] + numbers[2] + numbers[3];
}

namespace {

bool allSame(const QVector<double> &a, const QVector<double> &b, int decimals)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameSum(a.at(i), b.at(i), decimals))
            return false;
    }
    return true;
}

} // namespace

// With 3 cached rows of sum 10 and 5 local ones of sum 17, a tail sum of 7 fits and the table is
// appended to. A tail sum of 6 means that earlier rows differ, so it is rewritten. A table with
// more rows than the local side, or as many with other sums, is rewritten too.
Action decide(qint64 cachedCount, const QVector<double> &cachedSums, qint64 localCount,
              const QVector<double> &localSums, const QVector<double> &tailSums, int decimals)
{
    if (cachedCount == localCount && allSame(cachedSums, localSums, decimals))
        return Action::UpToDate;
    if (cachedCount < localCount) {
        QVector<double> grown = cachedSums;
        for (int i = 0; i < grown.size() && i < tailSums.size(); ++i)
            grown[i] += tailSums.at(i);
        return allSame(grown, localSums, decimals) ? Action::Append : Action::Rewrite;
    }
    return Action::Rewrite;
}

DaysAction decideDays(qint64 cachedCount, qint64 cachedSum, qint64 cachedLast, const QVector<qint64> &dayTotals)
{
    const qint64 days = dayTotals.size();
    qint64 total = 0;
    for (qint64 t : dayTotals)
        total += t;
    const qint64 last = dayTotals.isEmpty() ? 0 : dayTotals.last();
    if (days == cachedCount) {
        if (total == cachedSum && last == cachedLast)
            return DaysAction::UpToDate;
        // The days before the last must agree. For local totals 4, 6, 5 and a table with sum 13
        // and last day 3, both sides leave 10, so only the last day is renewed.
        if (days > 0 && total - last == cachedSum - cachedLast)
            return DaysAction::LastDay;
        return DaysAction::Rewrite;
    }
    if (cachedCount > days)
        return DaysAction::Rewrite;
    qint64 expected = 0;
    // An empty table has no last day to replace, and index -1 must not be read. The comparison
    // below then holds only if the cached sum is 0.
    if (cachedCount == 0) {
        expected = cachedSum + total;
    } else {
        // The table's last day may have grown since, so it is taken out and counted anew: for
        // local totals 4, 6, 5 and two cached days with sum 9 and last 5, 9 - 5 + 6 + 5 = 15
        // matches the local total.
        expected = cachedSum - cachedLast;
        for (qint64 i = cachedCount - 1; i < days; ++i)
            expected += dayTotals.at(static_cast<int>(i));
    }
    return expected == total ? DaysAction::LastFewDays : DaysAction::Rewrite;
}

} // namespace portalsync
