#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <array>
#include <atomic>
#include <memory>

// What the activity plot knows of the recordings: per channel folder and year, the number of
// recordings started in each 10-minute slot. Built once by a scan in a worker thread and then
// kept up to date one new recording at a time.
namespace activity {

constexpr int slotsPerDay = 144;
// A year's counters, with room for the last slots of a 25-hour day at its end.
constexpr int countersPerYear = 366 * slotsPerDay + 6;

// Where a recording started: its local year, day of that year (0-based) and the 10-minute
// period of time elapsed since the local midnight that began that day (0 to 149 on a 25-hour day).
struct Slot
{
    int year = 0;
    int day = 0;
    int slot = 0;
    int index() const { return day * slotsPerDay + slot; }
};
Slot slotOf(const QDateTime &created);
// The same for milliseconds since the epoch; midnights caches the local midnights met so far.
Slot slotOfMSecs(qint64 created, QHash<int, qint64> &midnights);

struct ChannelCounts
{
    QHash<int, QVector<quint32>> years;
    // The names counted (recordingfolder::nameKey), so that a file reported twice counts once.
    QSet<QByteArray> names;
    // Counts the recording; false when that name was counted already.
    bool add(const QString &fileName, const Slot &slot);
    bool addKey(const QByteArray &key, const Slot &slot);
    int filesIn(int year) const;
};

struct Data
{
    QStringList folders;
    std::array<ChannelCounts, 4> channels;
    qint64 files = 0;
    // Years with recordings in the first channelCount folders, ascending.
    QList<int> years(int channelCount) const;
};

// Lists and counts the recordings (recordingfolder.h) of the folders (each ending in "/");
// a missing folder lists nothing.
// A set stop flag ends the scan early (the result is then incomplete).
QSharedPointer<Data> scanFolders(const QStringList &folders, const std::atomic<bool> *stop = nullptr);

// The worker that scans in its thread.
class Scanner : public QObject
{
    Q_OBJECT
public:
    // stop is set by the owner when it goes away, so a long scan does not hold up the end.
    explicit Scanner(std::shared_ptr<std::atomic<bool>> stop) : m_stop(std::move(stop)) {}
public slots:
    void scan(quint64 generation, QStringList folders);
signals:
    void scanned(quint64 generation, QSharedPointer<activity::Data> data);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
};

} // namespace activity

Q_DECLARE_METATYPE(QSharedPointer<activity::Data>)
