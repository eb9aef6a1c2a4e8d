#pragma once

#include <QString>

// What the writers of this folder share around the system calls they make.
namespace filesyscalls {

// The text of the last system call's errno.
QString systemError();
// Puts a folder's entries (a rename into it) on the disk; false when it cannot.
bool syncFolder(const QString &folder);

} // namespace filesyscalls
