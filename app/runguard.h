#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Single-instance guard: an 8-byte shared memory segment marks a running instance; a named
// system semaphore makes the attach test, the creation and the detach atomic between processes.
class RunGuard
{
public:
    explicit RunGuard(const QString &key);
    ~RunGuard();

    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    // Lower-case hexadecimal SHA-1 of the UTF-8 bytes of key followed by those of suffix.
    static QString makeKey(const QString &key, const QString &suffix);

    // True when this process now holds the segment.
    bool tryToRun();
    void release();

private:
    bool isAnotherRunning();
    // Attaching and detaching a temporary object frees a segment left behind by a process that
    // died without detaching (on Unix the last detach removes it). Segments are found through a
    // key file in the temporary folder: one whose file is gone stays hidden until a new file
    // gets the old inode, and so the old key. Call with memLock held.
    void freeAbandonedSegment();

    const QString key;
    const QString memLockKey;
    const QString sharedmemKey;
    QSharedMemory sharedMem;
    QSystemSemaphore memLock;
};
