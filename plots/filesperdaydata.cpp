/*
 * Turns creation times into local Julian day numbers and tallies the recordings of up to four
 * channel folders. Each folder gets a pool task that writes only its own ChannelDays, so the tasks
 * share no counts. Counter runs this in its thread and sends the result with the generation number
 * it was given.
 */
#include "plots/filesperdaydata.h"

#include "plots/recordingfolder.h"

#include <QDate>
#include <QtConcurrent>

#include <ctime>

namespace filesperday {

qint64 dayOf(qint64 createdMs)
{
    // Rounds down instead of towards zero: -1 ms gives (-1 - 999) / 1000 = -1, the last second
    // before the epoch, not second 0.
    const time_t seconds = time_t(createdMs >= 0 ? createdMs / 1000 : (createdMs - 999) / 1000);
    struct tm local;
    if (!::localtime_r(&seconds, &local))
        return 0;
    return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).toJulianDay();
}

bool ChannelDays::add(const QString &fileName, qint64 day)
{
    return addKey(recordingfolder::nameKey(fileName), day);
}

bool ChannelDays::addKey(const QByteArray &key, qint64 day)
{
    if (names.contains(key))
        return false;
    names.insert(key);
    ++days[day];
    return true;
}

QSharedPointer<Data> countFolders(const QStringList &folders, const std::atomic<bool> *stop)
{
    auto data = QSharedPointer<Data>::create();
    data->folders = folders;
    // One folder per pool thread: the time goes into the file system's calls per file.
    QList<QFuture<void>> running;
    for (int k = 0; k < folders.size() && k < 4; ++k) {
        ChannelDays *channel = &data->channels[size_t(k)];
        const QString folder = folders.at(k);
        running.append(QtConcurrent::run([folder, channel, stop] {
            recordingfolder::forEachRecording(folder, stop, [channel](const QByteArray &name, qint64 created) {
                channel->addKey(name, dayOf(created));
            });
        }));
    }
    // The tasks hold plain pointers into data and to the stop flag, so they must end before this
    // returns.
    for (QFuture<void> &f : running)
        f.waitForFinished();
    return data;
}

void Counter::count(quint64 generation, QStringList folders)
{
    emit counted(generation, countFolders(folders, m_stop.get()));
}

} // namespace filesperday
