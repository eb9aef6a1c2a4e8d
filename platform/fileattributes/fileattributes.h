#pragma once

#include <QString>

// The Windows file attribute bits that the program reads and sets (GetFileAttributes and
// SetFileAttributes). Linux has no such bits, so they are kept in an extended attribute of the
// file; like the real bits they belong to the file itself and are gone when it is replaced.
namespace fileattributes {

constexpr quint32 hidden = 0x2;

// The attribute bits of path; false when the file does not exist or its bits cannot be read
// (a file that was never given any has none).
bool read(const QString &path, quint32 *attributes);
// Replaces the attribute bits of path; false when they could not be stored.
bool write(const QString &path, quint32 attributes);

} // namespace fileattributes
