#include "platform/files/atomicrewrite.h"

#include "platform/files/filetimes.h"
#include "platform/files/syscalls.h"
#include "platform/openfiles/openfiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <dirent.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRewrite, "vespera.files")

using filesyscalls::syncFolder;
using filesyscalls::systemError;

namespace {

const QRegularExpression &temporaryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.(rewrite|save)-[A-Za-z0-9]{6}$"));
    return pattern;
}

FileIdentity identityOf(const struct stat &info)
{
    FileIdentity identity;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    identity.size = int64_t(info.st_size);
    identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return identity;
}

} // namespace

bool FileIdentity::operator==(const FileIdentity &other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? identityOf(info) : FileIdentity();
}

FileIdentity FileIdentity::ofPath(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? identityOf(info) : FileIdentity();
}

namespace {

// A temporary file that another rewrite's clean-up cannot take away: made without a name, locked,
// and only then given its name, so no clean-up ever sees it unlocked. -1 where the file system
// makes no unnamed files (the caller then names and locks it in two steps).
int lockedTemporary(const QString &folder, const QString &prefix, QByteArray *name)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = QFile::encodeName(folder + QStringLiteral("/") + prefix);
        for (int i = 0; i < 6; ++i)
            candidate.append(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        if (::linkat(AT_FDCWD, own.constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW) == 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    ::close(fd);
    return -1;
}

// A file reached through a symbolic link is rewritten where it is, in its own folder: renamed
// over, the link would become a copy and the file it names would keep the old content.
QString rewrittenPath(const QString &path)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : QString();
    return target.isEmpty() ? info.absoluteFilePath() : target;
}

} // namespace

AtomicRewrite::AtomicRewrite(const QString &path) : path(rewrittenPath(path)) {}

AtomicRewrite::~AtomicRewrite()
{
    cancel();
}

qint64 AtomicRewrite::foreignWriterMayReturnMs(const struct stat &info)
{
    if (info.st_uid == ::geteuid() || mayGiveFilesAway())
        return 0;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1000000;
    const qint64 still = QDateTime::currentMSecsSinceEpoch() - modifiedMs;
    return still >= ForeignWriterQuietMs ? 0 : ForeignWriterQuietMs - std::max<qint64>(still, 0);
}

qint64 AtomicRewrite::foreignWriterMayReturnMs(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return foreignWriterMayReturnMs(info);
}

bool AtomicRewrite::mayGiveFilesAway()
{
    // The effective capabilities of this thread: CAP_CHOWN lets a rewrite hand the new file to
    // the old one's owner.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[0].effective & (1u << CAP_CHOWN)) != 0;
}

bool AtomicRewrite::isTemporaryName(const QString &fileName)
{
    return temporaryPattern().match(fileName).hasMatch();
}

bool AtomicRewrite::fail(const QString &what)
{
    error = what;
    cancel();
    return false;
}

void AtomicRewrite::requireUnchanged(const FileIdentity &identity)
{
    expected = identity;
}

bool AtomicRewrite::open()
{
    cancel();
    changed = false;
    const QFileInfo info(path);
    // Rewrites killed before their rename left their temporary files here: only the folder's
    // own clean-up would find them, and a link's target may lie in a folder that has none.
    removeStaleRewrites(info.absolutePath());
    QByteArray linked;
    fd = lockedTemporary(info.absolutePath(), QStringLiteral(".") + info.fileName() + QStringLiteral(".rewrite-"),
                         &linked);
    if (fd >= 0)
        temporaryPath = QFile::decodeName(linked);
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                            QStringLiteral(".rewrite-XXXXXX"));
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return fail(systemError());
        temporaryPath = QFile::decodeName(name);
        // The lock tells a clean-up that this file belongs to a running rewrite. One that ran
        // between the creation and the lock may have removed the name: then start again.
        struct stat opened, named;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return fail(QStringLiteral("temporary file taken away"));
    file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(file->errorString());
    return true;
}

QIODevice *AtomicRewrite::device() const
{
    return file.get();
}

bool AtomicRewrite::append(const char *bytes, size_t size)
{
    if (!file || fd < 0)
        return fail(QStringLiteral("not open"));
    if (!file->flush())
        return fail(file->errorString());
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(systemError());
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicRewrite::appendFrom(int source, int64_t offset, uint64_t length)
{
    if (!file || fd < 0)
        return fail(QStringLiteral("not open"));
    if (!file->flush())
        return fail(file->errorString());
    off_t from = off_t(offset);
    off_t written = ::lseek(fd, 0, SEEK_CUR);
    // The kernel's copy: no pass through user memory, a shared extent where the file system can.
    // In steps, each handed to the disk at once, so that the writing overlaps the copying and
    // the final fsync has little left to wait for.
    while (length > 0) {
        const ssize_t n = ::copy_file_range(source, &from, fd, nullptr, size_t(std::min<uint64_t>(length, 8u << 20)), 0);
        if (n > 0) {
            length -= uint64_t(n);
            if (written >= 0)
                ::sync_file_range(fd, written, n, SYNC_FILE_RANGE_WRITE);
            written += n;
            continue;
        }
        if (n == 0)
            return fail(QStringLiteral("source file ends early"));
        if (errno == EINTR)
            continue;
        // Refused for these two files (other file systems, or a kind without the call): the
        // plain copy below takes over where the kernel stopped.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP)
            break;
        return fail(systemError());
    }
    std::vector<char> buffer(size_t(std::min<uint64_t>(length, 1u << 20)));
    while (length > 0) {
        const ssize_t n = ::pread(source, buffer.data(), size_t(std::min<uint64_t>(length, buffer.size())), from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(systemError());
        if (n == 0)
            return fail(QStringLiteral("source file ends early"));
        if (!append(buffer.data(), size_t(n)))
            return false;
        from += n;
        length -= uint64_t(n);
    }
    return true;
}

bool AtomicRewrite::commit()
{
    if (!file || fd < 0)
        return fail(QStringLiteral("not open"));
    if (!file->flush())
        return fail(file->errorString());
    file->close();
    struct stat old;
    if (::stat(QFile::encodeName(path).constData(), &old) == 0) {
        // The file stays its owner's: a recorder running as another user reopens it to append.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
            old.st_uid != ::geteuid() && foreignWriterMayReturnMs(old) > 0)
            return fail(QStringLiteral("owned by another user who may still write it"));
        ::fchmod(fd, old.st_mode & 07777);
        // The creation time stays with the recording, not with this new inode.
        filetimes::recordCreationTime(fd, filetimes::creationTime(path));
    }
    if (::fsync(fd) != 0)
        return fail(systemError());
    // Bytes a writer still adds to the file after the rename would go to the replaced inode and
    // be lost. So the file must be free of writers: a read lease, taken only while none holds the
    // file, also keeps new ones from writing until after the rename; without a lease, no process
    // this one can see may hold it. The identity is then compared on the open file and the name.
    const QByteArray name = QFile::encodeName(path);
    const int original = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    bool leased = false;
    const auto release = [&] {
        if (leased)
            openfiles::releaseLease(original);
        if (original >= 0)
            ::close(original);
    };
    if (original >= 0) {
        openfiles::WriterState writer = openfiles::takeReadLease(original);
        leased = writer == openfiles::WriterState::None;
        if (writer == openfiles::WriterState::Unknown)
            writer = openfiles::visibleWriterState(path);
        if (writer == openfiles::WriterState::Writing) {
            release();
            changed = true;
            return fail(QStringLiteral("still open for writing"));
        }
    }
    if (expected.isValid() && (original < 0 || FileIdentity::ofDescriptor(original) != expected ||
                               FileIdentity::ofPath(path) != expected)) {
        release();
        changed = true;
        return fail(QStringLiteral("changed since it was read"));
    }
    const FileIdentity written = FileIdentity::ofDescriptor(fd);
    const bool renamed = ::rename(QFile::encodeName(temporaryPath).constData(), name.constData()) == 0;
    const QString renameError = renamed ? QString() : systemError();
    release();
    if (!renamed)
        return fail(renameError);
    temporaryPath.clear();
    committed = written;
    syncFolder(QFileInfo(path).absolutePath());
    ::close(fd);
    fd = -1;
    file.reset();
    return true;
}

void AtomicRewrite::cancel()
{
    if (file)
        file->close();
    file.reset();
    if (!temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(temporaryPath).constData());
    temporaryPath.clear();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool removeStaleRewrite(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool removed = false;
    // A lock we can take means that the rewrite that made the file is gone.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(path.constData()) == 0) {
        removed = true;
        qCInfo(lcRewrite) << "Removed the temporary file of an unfinished rewrite:" << QFile::decodeName(path);
    }
    ::close(fd);
    return removed;
}

int removeStaleRewrites(const QString &folder)
{
    // One pass of names only: a channel folder holds a year of recordings, and only hidden names
    // can be ours.
    QByteArray path = QFile::encodeName(folder);
    if (!path.endsWith('/'))
        path.append('/');
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    const int folderLength = path.size();
    QList<QByteArray> found;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && AtomicRewrite::isTemporaryName(QFile::decodeName(entry->d_name))) {
            path.truncate(folderLength);
            found.append(path + entry->d_name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &stale : qAsConst(found))
        removed += removeStaleRewrite(stale) ? 1 : 0;
    return removed;
}
