#pragma once

#include <QString>

#include <memory>

class QFile;
class QIODevice;

// Replaces the whole content of a file without a moment in which it is incomplete: the new
// bytes go to a temporary file beside it, are flushed to the disk, and replace the file in one
// rename. The file keeps its creation time (filetimes.h) and its permissions. A process killed
// on the way leaves the old file whole and, at worst, a temporary file that
// removeStaleRewrites takes away later. The temporary name is hidden, starts with the file's
// name and never ends in the file's extension, so no folder watcher takes it for a new file.
class AtomicRewrite
{
public:
    explicit AtomicRewrite(const QString &path);
    ~AtomicRewrite(); // discards the new content unless commit() succeeded
    AtomicRewrite(const AtomicRewrite &) = delete;
    AtomicRewrite &operator=(const AtomicRewrite &) = delete;

    bool open();
    QIODevice *device() const;
    bool commit();
    void cancel();
    QString errorString() const { return error; }

    // Whether a name in a folder is one of our temporary files.
    static bool isTemporaryName(const QString &fileName);

private:
    bool fail(const QString &what);

    QString path;
    QString temporaryPath;
    int fd = -1;
    std::unique_ptr<QFile> file;
    QString error;
};

// Removes the temporary files of rewrites in folder whose process has ended (a running rewrite
// holds a lock on its file). Returns how many were removed.
int removeStaleRewrites(const QString &folder);
