#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;
class QIODevice;

// Replaces a file's whole content, or leaves the old file exactly as it was. Unlike a save that
// trusts its buffers, every write, the flush and the close are checked and the bytes are on the
// disk (fsync) before the rename: a full disk or a failing drive gives a false commit() and
// errorString(), never an empty or cut file in place of the old one. A new file gets the usual
// permissions; a replaced one keeps its own. The temporary file beside the target is hidden and
// never ends in the target's extension, so no folder watcher takes it for a new file; it stays
// locked until the rename, so that removeStaleRewrites (atomicrewrite.h) takes away only those
// of a save that was killed.
class CheckedSave
{
public:
    explicit CheckedSave(const QString &path);
    ~CheckedSave(); // discards the new content unless commit() succeeded
    CheckedSave(const CheckedSave &) = delete;
    CheckedSave &operator=(const CheckedSave &) = delete;

    bool open();
    // Where writers that want a device (images, documents) put their bytes; checked at commit().
    QIODevice *device() const;
    bool write(const QByteArray &bytes);
    // The new content on the disk beside the target, which stays as it was until commit(): files
    // that are replaced together are all prepared first, so a full disk leaves every one whole.
    bool prepare();
    bool commit();
    void cancel();
    QString errorString() const { return error; }

private:
    bool fail(const QString &what);
    void releaseLock();

    QString path;
    QString temporaryPath;
    int fd = -1;
    // The temporary file's lock, which outlives the close of fd in prepare().
    int lockFd = -1;
    bool prepared = false;
    std::unique_ptr<QFile> file;
    QString error;
};

// The whole of bytes in place of the file at path, or the old file kept and false (with the
// reason in *error when given).
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);
