#pragma once

#include <QDateTime>
#include <QString>

class QFileInfo;

// Creation times of files. The target platform keeps a file's creation time across a rewrite
// that replaces it; here a rename gives the file a new inode and a new birth time, so the
// rewrite records the original creation time in an extended attribute that a copy can carry.
namespace filetimes {

// The one way to tell when a file was created: the recorded creation time, else the file
// system's birth time, else the last modification time; invalid for a missing file.
QDateTime creationTime(const QString &path);
QDateTime creationTime(const QFileInfo &info);

// The same in milliseconds since the epoch for a native path, without building a QFileInfo:
// for reading many files at once. -1 for a missing file.
qint64 creationMSecs(const char *nativePath);

// Both times of a native path in one look: the creation time as creationMSecs gives it and the
// last modification in nanoseconds since the epoch. False for a missing file.
bool creationAndModification(const char *nativePath, qint64 *createdMs, qint64 *modifiedNs);

// The creation time a rewrite recorded for a native path, in milliseconds since the epoch; -1
// when none is recorded (a file never rewritten).
qint64 recordedCreationMSecs(const char *nativePath);

// Records time as the creation time of the open file fd. False when the file system keeps no
// extended attributes.
bool recordCreationTime(int fd, const QDateTime &time);

// Gives the file at to the creation time of the file at from (a backup copy keeps it).
bool carryCreationTime(const QString &from, const QString &to);

} // namespace filetimes
