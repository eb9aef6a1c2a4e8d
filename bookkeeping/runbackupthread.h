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
// The run keeps to the drive it started on: before every folder and file it checks that the
// folder above the backup folder is still the same one (device and inode), so a drive removed or
// unmounted mid-run stops the run instead of filling the bare mount folder. It creates nothing
// above its own backup folder.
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
    // Both folders end in "/". Emits finished(true) only when every copy succeeded; left counts
    // the recordings passed over because they are still being written.
    void process(QString baseDirectory, QString backupDirectory);
    // One folder, without its sub-folders. Text and LOG files replace their copies; a WAV file is
    // copied once and never overwritten. False when any copy failed.
    bool saveDirectory(QString baseDirectory, QString backupDirectory);

signals:
    void finished(bool success, int left);

private:
    enum class CopyResult
    {
        Copied,
        Skipped,
        Failed
    };
    // A recording is copied only when no process writes it any more.
    CopyResult copyFile(const QString &source, const QString &target, bool replace, bool recording);
    // Where the kernel cannot tell whether a recording is still written: how long it must have
    // been still.
    static constexpr qint64 UnknownWriterQuietMs = 5000;
    // Takes the identity of the folder that holds backupDirectory; false when there is none.
    bool holdDrive(const QString &backupDirectory);
    // Whether the drive held is still there; once lost, it stays lost for the run.
    bool driveStillThere();
    // Creates folder when missing, never a folder above it.
    bool makeFolder(const QString &folder);

    BlockWriter m_write;
    std::atomic<bool> m_stop{false};
    struct DriveIdentity
    {
        QString root;
        quint64 device = 0;
        quint64 inode = 0;
        bool lost = false;
    };
    DriveIdentity m_drive;
    // Within one run: files that could not be taken (names the system cannot give back).
    int m_skipped = 0;
    // Within one run: recordings left because they are still being written.
    int m_left = 0;
};
