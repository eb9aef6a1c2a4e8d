#pragma once

#include <QString>

// What the writers of this folder share around the system calls they make.
namespace filesyscalls {

// The text of the last system call's errno.
QString systemError();
// Puts a folder's entries (a rename into it) on the disk; false when it cannot.
bool syncFolder(const QString &folder);
// Marks a descriptor that a library opened without O_CLOEXEC, so that no child process (the
// recorder) inherits it; false when it cannot.
bool closeOnExec(int fd);
// Marks every descriptor above the standard streams close-on-exec: for a library that opens
// descriptors without it and does not show them (the station hands none to a child on purpose).
void closeOnExecAll();

} // namespace filesyscalls
