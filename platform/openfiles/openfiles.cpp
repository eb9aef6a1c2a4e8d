#include "platform/openfiles/openfiles.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace openfiles {

WriterState writerState(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO or device must not make the look hang; leases refuse them anyway.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return WriterState::Unknown;
    // A writer that opens the file while we hold the lease breaks it, and the kernel signals the
    // holder (SIGIO by default, which would end the program). SIGURG is ignored unless handled.
    WriterState state = WriterState::Unknown;
    if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            state = WriterState::None;
        } else if (errno == EAGAIN || errno == EBUSY) {
            state = WriterState::Writing;
        }
    }
    ::close(fd);
    return state;
}

} // namespace openfiles
