/*
 * Wraps small POSIX jobs: the text of errno, syncing a folder and marking descriptors
 * close-on-exec. The functions keep no state of their own.
 */
#include "platform/files/syscalls.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace filesyscalls {

QString systemError()
{
    return QString::fromLocal8Bit(::strerror(errno));
}

bool syncFolder(const QString &folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

bool closeOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ((flags & FD_CLOEXEC) || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

void closeOnExecAll()
{
    // System is needed for sockets, pipes and devices to be listed. The listing's own descriptor
    // may already be closed again; closeOnExec then just fails on it.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (ok && fd > 2)
            closeOnExec(fd);
    }
}

} // namespace filesyscalls
