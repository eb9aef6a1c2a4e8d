#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// Private-profile INI files as the target platform's profile functions treat them: a read gives
// the stored value or the default, cut to the caller's buffer; a write replaces the value in
// place or adds the key or section, creating a missing file in an existing folder.
// File paths may use "\" or "/" and may start with a drive letter ("C:\Vigil\x.ini"), which
// maps into the station root.
namespace privateprofile {

// The recorder's INI files hold a few kilobytes; anything much larger is not one of them.
constexpr qint64 maxFileBytes = 1024 * 1024;

// The value of key in section, or the default (without trailing blanks) when the file,
// section or key is missing. Blanks around the value and one pair of enclosing quotes are
// removed. The text is cut to bufferChars - 1 characters, as a buffer of that size would hold.
// A path that is not a regular file (a FIFO, a device, a folder) or a file above maxFileBytes is
// refused with a warning and read as missing.
QString readString(const QString &section, const QString &key, const QString &defaultValue,
                   const QString &file, int bufferChars);

// Stores value under key in section. The new content goes to a temporary file in the same
// folder that then replaces the file in one rename, so a crash leaves the old or the new file,
// never a half-written one. beforeCommit, when given, runs after the new content has been
// written and before the rename. Returns false when the folder is missing, the file cannot be
// read or written, is refused as above (and is then left as it is), or a name or the value holds
// a line break (which would add lines).
bool writeString(const QString &section, const QString &key, const QString &value, const QString &file,
                 const std::function<void()> &beforeCommit = {});

// Gathers the writes of one user action. While a Batch lives on the calling thread,
// writeString changes the file's content in memory only and readString sees that content;
// when the outermost Batch of the thread ends, each changed file is replaced once, in one
// rename. Inner batches join the outer one. Keep a batch short: nobody outside this thread
// sees its writes before it ends.
class Batch
{
public:
    Batch();
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
};

// Keys for one file, set in this order.
struct FileKeys
{
    struct Key
    {
        QString section;
        QString key;
        QString value;
    };
    QString file;
    QVector<Key> keys;
};

// The outcome of writeFiles: empty on success, else the first file that failed and why.
struct WriteOutcome
{
    QString file;
    QString reason;
    bool ok() const { return file.isEmpty() && reason.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// Writes keys into several files, all or nothing: every file's new content is first staged
// beside it, and only when all are staged is each one replaced by a rename; a rename that fails
// puts back the files already replaced. Outside a Batch the files are written at once; inside
// one the keys join the batch's content only when every file can be loaded, and the replacement
// happens when the batch ends. A file that already holds every value is left alone.
WriteOutcome writeFiles(const QVector<FileKeys> &files);

// Inside a Batch: from now on the batch holds each file's bytes as its content, as if the file had
// them (the reads and writes that follow see them), and the files are replaced when the batch
// ends. False outside a batch, or when a file is refused as above (then the batch is left as it
// was).
bool setBatchContents(const QVector<QPair<QString, QByteArray>> &contents);

// The last write on the calling thread that failed, as writeFiles tells it; also for batched
// writes, whose failure shows only when their batch ends.
WriteOutcome lastFailedWrite();

// Writes on the calling thread that failed so far: a refused write, and a file that could not be
// replaced (for batched writes when their batch ends). A caller compares it before and after its
// writes to learn whether every file took them.
quint64 failedWriteCount();

// Told the local path of every file replaced by a write (for diagnostics and tests).
void setRewriteObserver(std::function<void(const QString &localPath)> observer);

} // namespace privateprofile
