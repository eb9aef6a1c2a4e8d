#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class QFile;

// The backup worker: copies the logs and recordings of the monitoring base directory and of its
// channel folders into the backup folder. Lives in a thread of its own; reached only through
// queued signals.
//
// Every file is first written under a hidden temporary name in the target folder and renamed to
// its final name only once it is complete and on the disk, so the backup never holds a cut-off
// file under a final name, and an older copy of a log stays until its new copy is whole.
class runBackupThread : public QObject
{
    Q_OBJECT

public:
    // Writes one block of a copy and returns the bytes written (-1 or fewer than size on
    // failure). Replaceable so that a full or failing drive can be stood in for.
    using BlockWriter = std::function<qint64(QFile &target, const char *data, qint64 size)>;

    explicit runBackupThread(QObject *parent = nullptr);

    void setBlockWriter(BlockWriter writer);

    // Safe from any thread: the run ends after the current block, removing that unfinished copy,
    // and reports failure. Used at shut-down, so that the thread can end in time.
    void requestStop() { m_stop = true; }

    // Suffix of the temporary copies (names start with "."); leftovers of an interrupted run are
    // removed by the next one.
    static QString partialSuffix();

public slots:
    // Both folders end in "/". Emits finished(true) only when every copy succeeded.
    void process(QString baseDirectory, QString backupDirectory);
    // One folder, without its sub-folders. Text and LOG files replace their copies; a WAV file is
    // copied once and never overwritten. False when any copy failed.
    bool saveDirectory(QString baseDirectory, QString backupDirectory);

signals:
    void finished(bool success);

private:
    enum class CopyResult
    {
        Copied,
        Skipped,
        Failed
    };
    CopyResult copyFile(const QString &source, const QString &target, bool replace);

    BlockWriter m_write;
    std::atomic<bool> m_stop{false};
};
