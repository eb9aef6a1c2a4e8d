#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// The recording counts of the welcome page: per channel folder the number of recordings, those
// created in the last 24 hours and the creation time of the most recently modified one. A
// channel folder of a station that has run for a year holds 50,000 recordings that appear and
// vanish while it is read: one directory pass, no sort, a file gone meanwhile is simply not
// counted.
namespace recordingcounts {

struct FolderCount
{
    int total = 0;
    int recent = 0;
    qint64 newestCreatedMs = -1; // -1: no recording
};

// Counts folder (ending in "/"); recent are those created after limitMs (strictly). Temporary
// files of rewrites whose process ended are taken away on the way.
FolderCount countFolder(const QString &folder, qint64 limitMs, const std::atomic<bool> *stop = nullptr);

struct Texts
{
    QString sinceStart;
    QString last24h;
    QString lastDate;
};

// The three count texts of the folders of the channels in use, in channel order: numbers joined
// by " / ", the newest time as "yyyy-MM-dd hh:mm:ss" or "N/A"; three empty texts for no folder.
Texts countFolders(const QStringList &folders, const std::atomic<bool> *stop = nullptr);

} // namespace recordingcounts

// Counts in a thread of its own, so that the thread that settles new recordings never waits for a
// count.
class RecordingCounter : public QObject
{
    Q_OBJECT

public:
    explicit RecordingCounter(std::shared_ptr<std::atomic<bool>> stop) : stop(std::move(stop)) {}

public slots:
    void count(QStringList folders);

signals:
    void counted(QString sinceStart, QString last24h, QString lastDate, qint64 tookMs);

private:
    std::shared_ptr<std::atomic<bool>> stop;
};
