/*
 * Turns the creation times of recordings into counts per year and 10-minute slot. A scan gives
 * each channel folder its own pool task, which maps times to slots with a private cache of
 * midnights and fills its own ChannelCounts. The set of names in ChannelCounts rejects repeats
 * both during the scan and for recordings added later. Scanner passes the caller's generation
 * number back with the result, so that a receiver can tell which request it belongs to.
 */
#include "plots/activitydata.h"

#include "plots/recordingfolder.h"

#include <QtConcurrent>

#include <ctime>

namespace activity {

Slot slotOfMSecs(qint64 created, QHash<int, qint64> &midnights)
{
    Slot s;
    // Rounds down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain
    // division would give 0, a second too late.
    const time_t seconds = time_t(created >= 0 ? created / 1000 : (created - 999) / 1000);
    struct tm local;
    if (!::localtime_r(&seconds, &local))
        return s;
    s.year = local.tm_year + 1900;
    s.day = local.tm_yday;
    // A day of the year is at most 365, so a factor of 400 keeps the keys of different years
    // apart.
    const int key = s.year * 400 + s.day;
    auto it = midnights.find(key);
    if (it == midnights.end())
        it = midnights.insert(key, QDateTime(QDate(s.year, 1, 1).addDays(s.day), QTime(0, 0)).toMSecsSinceEpoch());
    s.slot = int((created - *it) / 600000);
    return s;
}

Slot slotOf(const QDateTime &created)
{
    QHash<int, qint64> midnights;
    return slotOfMSecs(created.toMSecsSinceEpoch(), midnights);
}

bool ChannelCounts::add(const QString &fileName, const Slot &slot)
{
    return addKey(recordingfolder::nameKey(fileName), slot);
}

bool ChannelCounts::addKey(const QByteArray &key, const Slot &slot)
{
    if (names.contains(key))
        return false;
    names.insert(key);
    QVector<quint32> &counts = years[slot.year];
    if (counts.isEmpty())
        counts.fill(0, countersPerYear);
    // The highest index, day 365 with slot 149, is 365 * 144 + 149 = 52709, the last of the 52710
    // counters.
    const int i = slot.index();
    if (i >= 0 && i < counts.size())
        ++counts[i];
    return true;
}

int ChannelCounts::filesIn(int year) const
{
    const auto it = years.constFind(year);
    if (it == years.cend())
        return 0;
    qint64 n = 0;
    for (quint32 c : *it)
        n += c;
    return int(n);
}

QList<int> Data::years(int channelCount) const
{
    QSet<int> found;
    for (int k = 0; k < channelCount && k < 4; ++k) {
        for (auto it = channels[size_t(k)].years.cbegin(); it != channels[size_t(k)].years.cend(); ++it)
            found.insert(it.key());
    }
    QList<int> list(found.cbegin(), found.cend());
    std::sort(list.begin(), list.end());
    return list;
}

namespace {

// Reads one channel folder into its counts; returns the number of recordings counted.
qint64 scanFolder(const QString &folder, ChannelCounts &counts, const std::atomic<bool> *stop)
{
    QHash<int, qint64> midnights;
    qint64 files = 0;
    recordingfolder::forEachRecording(folder, stop, [&](const QByteArray &name, qint64 created) {
        if (counts.addKey(name, slotOfMSecs(created, midnights)))
            ++files;
    });
    return files;
}

} // namespace

QSharedPointer<Data> scanFolders(const QStringList &folders, const std::atomic<bool> *stop)
{
    auto data = QSharedPointer<Data>::create();
    data->folders = folders;
    // One folder per pool thread: the time goes into the file system's calls per file.
    QList<QFuture<qint64>> running;
    for (int k = 0; k < folders.size() && k < 4; ++k) {
        // Each task writes only to its own array element, so no lock is needed.
        ChannelCounts *counts = &data->channels[size_t(k)];
        const QString folder = folders.at(k);
        running.append(QtConcurrent::run([folder, counts, stop] { return scanFolder(folder, *counts, stop); }));
    }
    // result() blocks until its task is done. The tasks hold plain pointers into data, so it must
    // not be released before all of them have finished.
    for (QFuture<qint64> &f : running)
        data->files += f.result();
    return data;
}

void Scanner::scan(quint64 generation, QStringList folders)
{
    emit scanned(generation, scanFolders(folders, m_stop.get()));
}

} // namespace activity
