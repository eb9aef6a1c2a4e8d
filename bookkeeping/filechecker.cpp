/*
 * Polls one file with single-shot timers until it can be reported as finished or abandoned. Each
 * look compares size and modification time with the previous one, and only a file that passes is
 * tested for writers. A look either emits its final signal and schedules deletion, or arms the
 * next look, so a checker needs a running event loop.
 */
#include "bookkeeping/filechecker.h"

#include "platform/files/atomicrewrite.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcFileChecker, "vespera.bookkeeping.filechecker")

FileChecker::FileChecker(QString filename, int channel, qint64 giveUpAfterMs, WriterCheck writerCheck,
                         WriterCheck visibleWriterCheck)
    : filename(std::move(filename))
    , channel(channel)
    , lastSize(QFileInfo(this->filename).size())
    , lastModifiedNs(FileIdentity::ofPath(this->filename).modifiedNs)
    , giveUpAfterMs(giveUpAfterMs)
    , writerCheck(std::move(writerCheck))
    , visibleWriterCheck(std::move(visibleWriterCheck))
{
    age.start();
    quiet.start();
    // The first look comes from the event loop, which leaves the creator time to connect the
    // signals and call requireStillFor.
    QTimer::singleShot(LookIntervalMs, this, &FileChecker::checkFile);
}

bool FileChecker::openable()
{
    switch (writerCheck(filename)) {
    case openfiles::WriterState::None:
        break;
    case openfiles::WriterState::Writing:
        return false;
    case openfiles::WriterState::Unknown:
        // Looks repeat every 100 ms, but the fallback is told once per file.
        if (!unknownReported) {
            unknownReported = true;
            qCWarning(lcFileChecker).noquote()
                << "No lease tells whether a writer holds" << filename
                << "- waiting until no visible process holds it and it has been still for"
                << UnknownWriterQuietMs << "ms";
            emit writerStateUnknown(filename);
        }
        // Only a definite Writing refuses here; an Unknown answer goes on to the quiet time.
        if (visibleWriterCheck(filename) == openfiles::WriterState::Writing)
            return false;
        if (quiet.elapsed() < UnknownWriterQuietMs)
            return false;
        break;
    }
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    return true;
}

void FileChecker::checkFile()
{
    const QFileInfo info(filename);
    if (!info.exists()) {
        emit fileCheckAbandoned(filename, channel, QStringLiteral("the file is gone"));
        deleteLater();
        return;
    }
    const qint64 size = info.size();
    const qint64 modifiedNs = FileIdentity::ofPath(filename).modifiedNs;
    // The modification time also catches a rewrite that leaves the size as it was.
    if (size != lastSize || modifiedNs != lastModifiedNs)
        quiet.restart();
    lastModifiedNs = modifiedNs;
    // An empty file never passes and ends by giving up. The writer test stands last, so it runs
    // only for files that already look still.
    if (size != 0 && size == lastSize && quiet.elapsed() >= stillMs && openable()) {
        emit fileWritingFinished(filename, channel);
        deleteLater();
        return;
    }
    if (age.elapsed() > giveUpAfterMs) {
        emit fileCheckAbandoned(filename, channel, QStringLiteral("the file did not settle"));
        deleteLater();
        return;
    }
    lastSize = size;
    QTimer::singleShot(LookIntervalMs, this, &FileChecker::checkFile);
}
