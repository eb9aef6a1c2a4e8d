#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>

// What the files-per-day chart knows of the recordings: per channel folder, how many were
// created on each local calendar day. Counted once by a worker thread and then kept up to date
// one new recording at a time.
namespace filesperday {

// The local calendar day (its Julian day number) of a time in milliseconds since the epoch.
qint64 dayOf(qint64 createdMs);

struct ChannelDays
{
    // Julian day number -> recordings created that day; days without recordings are absent.
    QMap<qint64, int> days;
    // The names counted (recordingfolder::nameKey), so that a file reported twice counts once.
    QSet<QByteArray> names;
    // Counts the recording; false when that name was counted already.
    bool add(const QString &fileName, qint64 day);
    bool addKey(const QByteArray &key, qint64 day);
};

struct Data
{
    QStringList folders;
    std::array<ChannelDays, 4> channels;
};

// Counts the recordings (recordingfolder.h) of the folders (each ending in "/") by the day of
// their creation time; a missing folder counts nothing. A set stop flag ends the count early.
QSharedPointer<Data> countFolders(const QStringList &folders, const std::atomic<bool> *stop = nullptr);

// The worker that counts in its thread.
class Counter : public QObject
{
    Q_OBJECT
public:
    // stop is set by the owner when it goes away, so a long count does not hold up the end.
    explicit Counter(std::shared_ptr<std::atomic<bool>> stop) : m_stop(std::move(stop)) {}
public slots:
    void count(quint64 generation, QStringList folders);
signals:
    void counted(quint64 generation, QSharedPointer<filesperday::Data> data);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
};

} // namespace filesperday

Q_DECLARE_METATYPE(QSharedPointer<filesperday::Data>)
