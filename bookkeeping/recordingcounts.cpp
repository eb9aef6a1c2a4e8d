/*
 * Reads each channel folder in one pass, turns the numbers into display texts and emits them with
 * the time taken. RecordingCounter calls countFolders, which calls countFolder per folder with one
 * shared limit. The stop flag is only handed down to the folder walk; nothing here reads it.
 */
#include "bookkeeping/recordingcounts.h"

#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "plots/recordingfolder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>

namespace recordingcounts {

FolderCount countFolder(const QString &folder, qint64 limitMs, const std::atomic<bool> *stop)
{
    FolderCount count;
    qint64 newestModifiedNs = 0;
    // Leftovers are gathered during the walk and removed after it, so the directory is not changed
    // by this code while being read.
    QList<QByteArray> stale;
    recordingfolder::forEachWavFile(
        folder, stop,
        [&](const QByteArray &path, const char *) {
            qint64 created = -1, modified = 0;
            if (!filetimes::creationAndModification(path.constData(), &created, &modified))
                return; // gone since the listing
            ++count.total;
            if (created > limitMs)
                ++count.recent;
            // Modification time picks the file, creation time is reported. With A created 100,
            // modified 900 and B created 500, modified 600, the result is 100. A negative value
            // marks that no file has been taken yet.
            if (count.newestCreatedMs < 0 || modified > newestModifiedNs) {
                newestModifiedNs = modified;
                count.newestCreatedMs = created;
            }
        },
        [&](const QByteArray &path, const char *name) {
            if (name[0] == '.' && AtomicRewrite::isTemporaryName(QFile::decodeName(name)))
                stale.append(path);
        });
    for (const QByteArray &path : qAsConst(stale))
        removeStaleRewrite(path);
    return count;
}

Texts countFolders(const QStringList &folders, const std::atomic<bool> *stop)
{
    Texts texts;
    if (folders.isEmpty())
        return texts;
    // The same local clock time one calendar day earlier (23 or 25 hours across a change of
    // daylight-saving time).
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 limit = QDateTime(now.date().addDays(-1), now.time()).toMSecsSinceEpoch();
    QStringList totals, recents;
    qint64 newest = -1;
    for (const QString &folder : folders) {
        const FolderCount c = countFolder(folder, limit, stop);
        // An empty folder still adds its "0", so each number keeps its channel's place, as in "12
        // / 0 / 7".
        totals << QString::number(c.total);
        recents << QString::number(c.recent);
        newest = std::max(newest, c.newestCreatedMs);
    }
    texts.sinceStart = totals.join(QStringLiteral(" / "));
    texts.last24h = recents.join(QStringLiteral(" / "));
    texts.lastDate = newest >= 0 ? QDateTime::fromMSecsSinceEpoch(newest).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                 : QStringLiteral("N/A");
    return texts;
}

} // namespace recordingcounts

void RecordingCounter::count(QStringList folders)
{
    QElapsedTimer took;
    took.start();
    // Blocks this thread until every folder is done; the shared pointer keeps the flag alive
    // meanwhile.
    const recordingcounts::Texts t = recordingcounts::countFolders(folders, stop.get());
    emit counted(t.sinceStart, t.last24h, t.lastDate, took.elapsed());
}
