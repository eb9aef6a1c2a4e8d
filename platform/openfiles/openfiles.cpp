#include "platform/openfiles/openfiles.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace openfiles {

namespace {

// Whether descriptor fd of process pid is open for writing, from its fdinfo "flags" line.
bool openForWriting(const char *pid, const char *fd)
{
    const std::string path = std::string("/proc/") + pid + "/fdinfo/" + fd;
    FILE *info = std::fopen(path.c_str(), "re");
    if (!info)
        return false;
    char line[128];
    bool writing = false;
    while (std::fgets(line, sizeof line, info)) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            const unsigned long flags = std::strtoul(line + 6, nullptr, 8);
            writing = (flags & O_ACCMODE) != O_RDONLY;
            break;
        }
    }
    std::fclose(info);
    return writing;
}

// Calls found(key) for every regular file a visible process holds open for writing, until it
// returns true. False when /proc cannot be read.
template <typename Found>
bool eachFileOpenForWriting(Found found)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool done = false;
    while (!done) {
        const dirent *process = ::readdir(proc);
        if (!process)
            break;
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        const std::string fdPath = std::string("/proc/") + process->d_name + "/fd";
        // Processes this one may not look at are skipped: their writers stay unseen.
        DIR *fds = ::opendir(fdPath.c_str());
        if (!fds)
            continue;
        const int fdsHandle = ::dirfd(fds);
        while (!done) {
            const dirent *fd = ::readdir(fds);
            if (!fd)
                break;
            if (fd->d_name[0] == '.')
                continue;
            struct stat target;
            // Follows the descriptor's link to the open file itself, also one already removed.
            if (::fstatat(fdsHandle, fd->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
                continue;
            const FileKey key(quint64(target.st_dev), quint64(target.st_ino));
            if (openForWriting(process->d_name, fd->d_name))
                done = found(key);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return true;
}

} // namespace

WriterState takeReadLease(int fd)
{
    // A writer that opens the file while we hold the lease breaks it, and the kernel signals the
    // holder (SIGIO by default, which would end the program). SIGURG is ignored unless handled.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return WriterState::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return WriterState::None;
    return errno == EAGAIN || errno == EBUSY ? WriterState::Writing : WriterState::Unknown;
}

void releaseLease(int fd)
{
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

WriterState writerState(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO or device must not make the look hang; leases refuse them anyway.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return WriterState::Unknown;
    const WriterState state = takeReadLease(fd);
    if (state == WriterState::None)
        releaseLease(fd);
    ::close(fd);
    return state;
}

FileKey fileKey(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return FileKey(0, 0);
    return FileKey(quint64(info.st_dev), quint64(info.st_ino));
}

WriterState visibleWriterState(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return WriterState::Unknown;
    const FileKey wanted(quint64(info.st_dev), quint64(info.st_ino));
    bool held = false;
    if (!eachFileOpenForWriting([&](const FileKey &key) { return held = key == wanted; }))
        return WriterState::Unknown;
    return held ? WriterState::Writing : WriterState::None;
}

QSet<FileKey> filesOpenForWriting()
{
    QSet<FileKey> keys;
    eachFileOpenForWriting([&](const FileKey &key) {
        keys.insert(key);
        return false;
    });
    return keys;
}

} // namespace openfiles
