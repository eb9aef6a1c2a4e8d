#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// The local side of the portal table synchronisation: the entries of the condition log, the
// reference file and the channel folders, their counts and sums, and the rule that decides
// between leaving a table alone, appending to it and writing it anew.
namespace portalsync {

// A text read as a number with "," taken as ".": 0 when it does not read as one.
double number(const QString &text);
// Two sums as the sync compares them: their texts with the given decimals.
bool sameSum(double a, double b, int decimals);

// A whole date-time "yyyy-MM-dd hh:mm:ss", with fractions of a second where allowed. Whether
// the calendar has that day is for the server to say.
bool wholeDateTime(const QString &text, bool fraction);

struct ConditionData
{
    QVector<QStringList> rows; // date-time, temperature, precipitation (fields of the trimmed line)
    double sumTemperature = 0;
    double sumPrecipitation = 0;
    // Trimmed data lines that are not whole (cut by a power loss, torn): no entries.
    QStringList cutLines;
};
// The data lines of conditionlog.txt; none when the file cannot be opened. A whole line holds
// a date-time and two values, each a number or "nan". A last line without its end is still
// being written: it is left for a later run, as in readReferenceFile.
ConditionData readConditionLog(const QString &path);
// The trimmed line of a condition entry, as the portal's refusals name it.
QString conditionLine(const QStringList &fields);
// The entries without the lines in skip (lines the portal refused), sums taken anew.
ConditionData withoutLines(const ConditionData &data, const QSet<QString> &skip);

struct ReferenceData
{
    bool opened = false;
    qint64 count = 0;        // every whole data line
    QStringList storedLines; // date-time and the levels of the channels in use, joined by tabs
    double sum = 0;
    // Trimmed data lines that are not whole: no entries, not counted.
    QStringList cutLines;
};
// n: the run's channel count; refValues: the expected test-signal levels of channels 1 to 4. With
// channels in use, a whole line holds a date-time and the level fields of those channels.
ReferenceData readReferenceFile(const QString &path, int n, const std::array<double, 4> &refValues);
// The data without the stored lines in skip (lines the portal refused), count and sum taken anew.
ReferenceData withoutLines(const ReferenceData &data, const QSet<QString> &skip, int n,
                           const std::array<double, 4> &refValues);
// Channels with reference columns: 0 below 1 channel, at most 4.
int referenceChannels(int n);
// The sum the stored lines from..end add (upper limit plus level of each channel in use).
double referenceTailSum(const QStringList &storedLines, qint64 from, int n, const std::array<double, 4> &refValues);

struct Recording
{
    QString time;       // last modification, "yyyy-MM-dd hh:mm:ss"
    QString lengthText; // MB, 'g' with 6 digits
    double length = 0;
    QString day; // "yyyy-MM-dd"
};
// The recordings of a channel folder, oldest first; none when the folder is missing.
QVector<Recording> scanChannel(const QString &folder);
// The file size in MB as the portal stores it: bytes / 1000 rounded, / 1000.
double lengthMb(qint64 bytes);

using DayCounts = QMap<QString, std::array<qint64, 4>>;
// Recordings per day and channel of the scanned channels (channels[k] for channel k + 1).
DayCounts countDays(const std::array<QVector<Recording>, 4> &channels);
qint64 dayTotal(const std::array<qint64, 4> &numbers);

enum class Action { UpToDate, Append, Rewrite };

// The append-or-rewrite rule. cachedSums / localSums hold the same sums in the same order;
// tailSums are the sums of the local entries cachedCount .. localCount - 1 (used only when the
// table holds fewer rows than the local side).
Action decide(qint64 cachedCount, const QVector<double> &cachedSums, qint64 localCount,
              const QVector<double> &localSums, const QVector<double> &tailSums, int decimals);

enum class DaysAction { UpToDate, LastDay, LastFewDays, Rewrite };
// The rule of the per-day table: C days with total S and last-day total Ls in the table, the
// local days with their totals in date order.
DaysAction decideDays(qint64 cachedCount, qint64 cachedSum, qint64 cachedLast, const QVector<qint64> &dayTotals);

} // namespace portalsync
