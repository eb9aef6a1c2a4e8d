#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <memory>

class QFile;
class QIODevice;

// What tells one state of a file from another without reading it: a file replaced, rewritten or
// touched since gets another inode, size or modification time.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;

    bool isValid() const { return size >= 0; }
    bool operator==(const FileIdentity &other) const;
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
    static FileIdentity ofDescriptor(int fd);
    static FileIdentity ofPath(const QString &path);
};

// Replaces the whole content of a file without a moment in which it is incomplete: the new
// bytes go to a temporary file beside it, are flushed to the disk, and replace the file in one
// rename. The file keeps its creation time (filetimes.h), its permissions, and its owner and
// group where this process may give them. A file of another user that this process may not give
// back is replaced only once that user has plainly finished it (ForeignWriterQuietMs without a
// change): its writer could not reopen the new file to append. A process killed on the way
// leaves the old file whole and, at worst, a temporary file that the next rewrite in that folder
// (or removeStaleRewrites) takes away. The temporary name is hidden, starts with the file's name
// and never ends in the file's extension, so no folder watcher takes it for a new file. A path
// that is a symbolic link rewrites the file the link names, and the link stays.
class AtomicRewrite
{
public:
    explicit AtomicRewrite(const QString &path);
    ~AtomicRewrite(); // discards the new content unless commit() succeeded
    AtomicRewrite(const AtomicRewrite &) = delete;
    AtomicRewrite &operator=(const AtomicRewrite &) = delete;

    bool open();
    QIODevice *device() const;
    // Raw appends to the new content, after whatever went through device(): bytes, and a range
    // of another file, copied by the kernel where the file systems allow it (no copy through
    // this process), else read and written. False on any error, which errorString() tells.
    bool append(const char *bytes, size_t size);
    bool appendFrom(int source, int64_t offset, uint64_t length);
    // The new content must replace exactly this state of the file: commit() checks it once the
    // new content is on the disk, right before the rename, and replaces nothing on a difference.
    void requireUnchanged(const FileIdentity &expected);
    bool commit();
    void cancel();
    QString errorString() const { return error; }
    // The last commit() failed because the file was no longer the one required.
    bool originalChanged() const { return changed; }
    // The file as the last successful commit() left it.
    FileIdentity committedIdentity() const { return committed; }

    static constexpr qint64 ForeignWriterQuietMs = 10LL * 60 * 1000;
    // How long a rewrite of the file at path must still wait for its owner, another user, to have
    // plainly finished it; 0 when it may be replaced now (also when it is gone).
    static qint64 foreignWriterMayReturnMs(const QString &path);
    // Whether this process may give a file to another user.
    static bool mayGiveFilesAway();

    // Whether a name in a folder is one of our temporary files.
    static bool isTemporaryName(const QString &fileName);

private:
    bool fail(const QString &what);
    static qint64 foreignWriterMayReturnMs(const struct stat &info);

    QString path;
    QString temporaryPath;
    int fd = -1;
    std::unique_ptr<QFile> file;
    QString error;
    FileIdentity expected;
    FileIdentity committed;
    bool changed = false;
};

// Removes the temporary files of rewrites and checked saves in folder whose process has ended (a running rewrite
// holds a lock on its file). Returns how many were removed.
int removeStaleRewrites(const QString &folder);
// The same for one temporary file (native path) that a listing found; true when it was removed.
bool removeStaleRewrite(const QByteArray &path);
