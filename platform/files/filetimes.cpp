/*
 * Answers when a file was created from the first source that has it: a time recorded in an
 * extended attribute, the file system's birth time, the last modification. Some functions go
 * through QFileInfo, others take a native path straight to the system calls, and both read the
 * same attribute. recordCreationTime writes it on an open descriptor, and carryCreationTime joins
 * reading and writing to pass one file's time to another.
 */
#include "platform/files/filetimes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace filetimes {

namespace {

const char *const attributeName = "user.vespera.created";

// Milliseconds since the epoch as decimal text; anything else is no recorded time.
QDateTime fromAttribute(const char *text, ssize_t length)
{
    // A failed getxattr arrives here as -1. The longest qint64 in decimal, -9223372036854775808,
    // has 20 characters, so a longer value cannot be one.
    if (length <= 0 || length > 20)
        return QDateTime();
    bool ok = false;
    const qint64 ms = QByteArray(text, int(length)).toLongLong(&ok);
    return ok ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

QDateTime recordedTime(const QString &path)
{
    char text[32];
    const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), attributeName, text, sizeof text);
    return fromAttribute(text, length);
}

} // namespace

QDateTime creationTime(const QFileInfo &info)
{
    if (!info.exists())
        return QDateTime();
    const QDateTime recorded = recordedTime(info.absoluteFilePath());
    if (recorded.isValid())
        return recorded;
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

QDateTime creationTime(const QString &path)
{
    return creationTime(QFileInfo(path));
}

qint64 creationMSecs(const char *nativePath)
{
    qint64 created = -1, modified = 0;
    return creationAndModification(nativePath, &created, &modified) ? created : -1;
}

bool creationAndModification(const char *nativePath, qint64 *createdMs, qint64 *modifiedNs)
{
    struct statx sx;
    if (::statx(AT_FDCWD, nativePath, 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return false;
    *modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1000000000 + qint64(sx.stx_mtime.tv_nsec);
    char text[32];
    const ssize_t length = ::getxattr(nativePath, attributeName, text, sizeof text);
    if (length > 0 && length <= 20) {
        bool ok = false;
        // Text that is no number falls through to the file system's times, as in creationTime.
        const qint64 ms = QByteArray(text, int(length)).toLongLong(&ok);
        if (ok) {
            *createdMs = ms;
            return true;
        }
    }
    // The mask tells whether the file system supplied a birth time. Nanoseconds are cut to
    // milliseconds: 5 s and 123456789 ns give 5123.
    const struct statx_timestamp &t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    *createdMs = qint64(t.tv_sec) * 1000 + qint64(t.tv_nsec) / 1000000;
    return true;
}

qint64 recordedCreationMSecs(const char *nativePath)
{
    char text[32];
    const QDateTime recorded = fromAttribute(text, ::getxattr(nativePath, attributeName, text, sizeof text));
    return recorded.isValid() ? recorded.toMSecsSinceEpoch() : -1;
}

bool recordCreationTime(int fd, const QDateTime &time)
{
    if (!time.isValid())
        return false;
    const QByteArray text = QByteArray::number(time.toMSecsSinceEpoch());
    return ::fsetxattr(fd, attributeName, text.constData(), size_t(text.size()), 0) == 0;
}

bool carryCreationTime(const QString &from, const QString &to)
{
    const QDateTime time = creationTime(from);
    // Setting an attribute needs write permission on the file, not a descriptor open for writing.
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool recorded = recordCreationTime(fd, time);
    ::close(fd);
    return recorded;
}

} // namespace filetimes
