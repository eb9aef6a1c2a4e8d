#pragma once

#include <QPair>
#include <QSet>
#include <QString>

// Whether some process still holds a file open for writing. On the station's system a recorder
// that writes a file keeps everyone else from opening it; Linux lets anyone open it, so this
// asks the kernel instead: a read lease is refused while any writer holds the file.
namespace openfiles {

enum class WriterState {
    None,    // no process holds the file open for writing
    Writing, // at least one process does
    Unknown, // the system cannot tell (no lease for this caller, this file or file system)
};

// The kernel's answer through a read lease.
WriterState writerState(const QString &path);

// Where the lease cannot tell: whether a process whose descriptors this process may look at
// (/proc/<pid>/fd) holds the file open for writing. Writers this process cannot see are missed;
// Unknown when there is no /proc or the file cannot be looked at.
WriterState visibleWriterState(const QString &path);

// The files (device, inode) that processes this process can see hold open for writing: one look
// at /proc for many files.
using FileKey = QPair<quint64, quint64>;
QSet<FileKey> filesOpenForWriting();
// The key of a file, or (0, 0) when it cannot be looked at.
FileKey fileKey(const QString &path);

// A read lease on an open descriptor: refused (Writing) while any process holds the file open
// for writing; while it is held, a process that opens the file for writing waits until
// releaseLease (or the kernel's lease break time). Unknown: no lease for this caller or file.
WriterState takeReadLease(int fd);
void releaseLease(int fd);

} // namespace openfiles
