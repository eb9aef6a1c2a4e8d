#pragma once

#include <QSharedMemory>
#include <QString>

// Single-instance guard: an 8-byte shared memory segment marks a running instance; a lock file
// makes the attach test, the creation and the detach atomic between processes.
//
// Both are named by files in a folder of the station (its root, per user), never in the
// temporary folder: every instance that drives the same station sees the same names, whatever
// TMPDIR it was started with.
class RunGuard
{
public:
    // scopeFolder: the folder every instance of one station shares (the station root).
    RunGuard(const QString &key, const QString &scopeFolder);
    ~RunGuard();

    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    // Lower-case hexadecimal SHA-1 of the UTF-8 bytes of key followed by those of suffix.
    static QString makeKey(const QString &key, const QString &suffix);

    // True when this process now holds the segment.
    bool tryToRun();
    void release();

private:
    // The cross-process lock: an exclusive flock on a file, released by the system if the
    // holder dies, so a killed instance never leaves the next start waiting.
    class FileLock
    {
    public:
        explicit FileLock(const QString &path);
        ~FileLock();
        FileLock(const FileLock &) = delete;
        FileLock &operator=(const FileLock &) = delete;
        bool acquire();
        void release();

    private:
        int fd = -1;
    };

    bool isAnotherRunning();

    const QString key;
    const QString keyFolder;
    const QString memLockKey;
    const QString sharedmemKey;
    QSharedMemory sharedMem;
    FileLock memLock;
    bool usable = false;
};
