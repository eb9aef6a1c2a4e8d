#include "platform/files/checkedsave.h"

#include "platform/files/syscalls.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using filesyscalls::systemError;

namespace {

QString randomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return suffix;
}

} // namespace

CheckedSave::CheckedSave(const QString &target)
{
    const QFileInfo info(target);
    // A link is followed: the file it names is the one replaced, the link stays.
    path = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
}

CheckedSave::~CheckedSave()
{
    cancel();
}

bool CheckedSave::fail(const QString &what)
{
    error = what;
    cancel();
    return false;
}

bool CheckedSave::open()
{
    cancel();
    error.clear();
    const QFileInfo info(path);
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        temporaryPath = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".save-") +
                        randomSuffix();
        // 0666 lets the umask decide, as for any new file.
        const QByteArray name = QFile::encodeName(temporaryPath);
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            temporaryPath.clear();
            return fail(systemError());
        }
        if (fd < 0)
            continue;
        // The lock, held until the rename, tells a clean-up of a killed save's leftovers
        // (removeStaleRewrites) that this file is in use. On a file system without locks no
        // clean-up can take the file either.
        lockFd = ::dup(fd);
        if (lockFd < 0)
            return fail(systemError());
        if (::flock(lockFd, LOCK_EX) != 0)
            releaseLock();
        // A clean-up that came between the creation and the lock may have taken the name away:
        // then another name.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            break;
        ::close(fd);
        fd = -1;
        releaseLock();
    }
    if (fd < 0) {
        temporaryPath.clear();
        return fail(QStringLiteral("no free temporary name"));
    }
    struct stat old;
    if (::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(systemError());
    file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(file->errorString());
    return true;
}

QIODevice *CheckedSave::device() const
{
    return file.get();
}

bool CheckedSave::write(const QByteArray &bytes)
{
    if (!file)
        return fail(QStringLiteral("not open"));
    if (file->write(bytes) != bytes.size() || file->error() != QFileDevice::NoError)
        return fail(file->errorString());
    return true;
}

bool CheckedSave::prepare()
{
    if (prepared)
        return true;
    if (!file)
        return fail(error.isEmpty() ? QStringLiteral("not open") : error);
    // A write through device() that went wrong leaves its mark in error(), even when the bytes
    // only failed on their way out of the buffer.
    if (!file->flush() || file->error() != QFileDevice::NoError)
        return fail(file->errorString());
    file->close();
    file.reset();
    if (::fsync(fd) != 0)
        return fail(systemError());
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(systemError());
    prepared = true;
    return true;
}

bool CheckedSave::commit()
{
    if (!prepare())
        return false;
    if (::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(systemError());
    temporaryPath.clear();
    releaseLock();
    prepared = false;
    // The rename itself on the disk; a folder that cannot be synced still holds the new file.
    filesyscalls::syncFolder(QFileInfo(path).absolutePath());
    return true;
}

void CheckedSave::cancel()
{
    if (file)
        file->close();
    file.reset();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(temporaryPath).constData());
    temporaryPath.clear();
    releaseLock();
    prepared = false;
}

void CheckedSave::releaseLock()
{
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    CheckedSave save(path);
    const bool saved = save.open() && save.write(bytes) && save.commit();
    if (!saved && error)
        *error = save.errorString();
    return saved;
}
