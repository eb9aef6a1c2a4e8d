#pragma once

#include "platform/openfiles/openfiles.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

// Watches one new recording until it has settled: non-zero size, unchanged for one look
// (100 ms) and openable, that is no process holds it open for writing any more. Where the
// kernel's lease cannot tell, no process that this one can see may hold it open for writing and
// it must have been still for a quiet time. Deletes itself after its report.
class FileChecker : public QObject
{
    Q_OBJECT

public:
    using WriterCheck = std::function<openfiles::WriterState(const QString &path)>;

    // A file that is still not settled after this long is given up.
    static constexpr qint64 GiveUpAfterMs = 60LL * 60 * 1000;
    // Where the lease cannot tell whether a writer holds the file, the file counts as held
    // until it has not changed for this long (and no visible process holds it).
    static constexpr qint64 UnknownWriterQuietMs = 5000;
    static constexpr int LookIntervalMs = 100;

    FileChecker(QString filename, int channel, qint64 giveUpAfterMs = GiveUpAfterMs,
                WriterCheck writerCheck = openfiles::writerState,
                WriterCheck visibleWriterCheck = openfiles::visibleWriterState);
    // The file counts as written only once its size and modification time have not changed
    // for this long.
    void requireStillFor(qint64 ms) { stillMs = ms; }

signals:
    void fileWritingFinished(QString filename, int channel);
    // The file vanished or never settled; no written report follows.
    void fileCheckAbandoned(QString filename, int channel, QString reason);
    // The lease cannot tell whether a writer holds the file: the fallback is in use for it.
    void writerStateUnknown(QString filename);

private slots:
    void checkFile();

private:
    bool openable();

    QString filename;
    int channel;
    qint64 lastSize;
    qint64 lastModifiedNs;
    qint64 stillMs = 0;
    qint64 giveUpAfterMs;
    WriterCheck writerCheck;
    WriterCheck visibleWriterCheck;
    QElapsedTimer age;
    // Since when the size and the modification time have been unchanged.
    QElapsedTimer quiet;
    bool unknownReported = false;
};
