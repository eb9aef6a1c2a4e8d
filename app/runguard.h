#pragma once

#include <QString>

// Single-instance guard: a running instance holds an exclusive lock on a file in a folder of the
// station (its root, per user), never in the temporary folder, so every instance that drives
// the same station sees the same lock, whatever TMPDIR it was started with. The system drops the
// lock when the holder ends in any way, so a killed instance never blocks the next start.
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

    // True when this process now holds the lock; false when another process holds it or the
    // lock file cannot be opened.
    bool tryToRun();
    void release();

private:
    const QString key;
    const QString lockPath; // folder/<makeKey(key, "_sharedmemKey")>
    int fd = -1;
};
