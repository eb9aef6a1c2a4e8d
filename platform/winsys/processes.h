#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace winsys {

enum class ProcessStatus
{
    Alive,   // running, sleeping or stopped
    Zombie,  // ended; only its exit status waits to be collected
    Exiting, // its main thread has ended, other threads have not yet: it still holds what it had
    Gone,    // no such process
    Unknown, // present, but its state cannot be read
};

struct ProcessEntry
{
    quint32 pid = 0;
    QString executableName; // bare file name, such as "rec_usgh"
};

// The running processes of the machine.
class ProcessTable
{
public:
    virtual ~ProcessTable() = default;
    // Live processes in the table's order; false when the table cannot be read.
    virtual bool snapshot(QList<ProcessEntry> *entries) = 0;
    // Ends the process at once, without asking it; false when refused.
    virtual bool terminate(quint32 pid) = 0;
    // Asks the process to close, as a stop asks the recorder (it may finish what it writes);
    // false when refused or when this table cannot ask.
    virtual bool requestClose(quint32 pid);
    // By default from the snapshot: listed is alive, else gone.
    virtual ProcessStatus status(quint32 pid);
    // The absolute station root the process works on (its VESPERA_STATION_ROOT, a relative one
    // taken from the process's own working folder, else the default below its home folder);
    // empty when its environment or working folder cannot be read, as by default.
    virtual QString stationRoot(quint32 pid);
};

// The processes of this machine, read from /proc (procRoot for tests), in process-id order.
std::unique_ptr<ProcessTable> createProcessTable(const QString &procRoot = QStringLiteral("/proc"));

// Executable names compare ignoring case; a wanted name ending in ".exe" also matches the
// executable without that ending, which is how the station's programs are named here.
bool executableNameMatches(const QString &executableName, const QString &wanted);

// Live processes of that executable name that work on the station root, in process-id order.
QList<quint32> findStationProcesses(ProcessTable &table, const QString &name, const QString &stationRoot);

// Asks these processes to close and waits up to closeMs for them to end; those still running
// are then ended at once and waited for up to endMs. wait(ms) passes the time between looks (it
// may run an event loop). Returns the processes that had to be ended hard.
QList<quint32> closeProcesses(ProcessTable &table, const QList<quint32> &pids, int closeMs, int endMs,
                              const std::function<void(int ms)> &wait);

} // namespace winsys

// True when a process of that executable name runs; its id goes to processId (left alone
// otherwise).
bool findProcessByName(const QString &name, quint32 &processId);
bool findProcessByName(winsys::ProcessTable &table, const QString &name, quint32 &processId);

// Ends the first process of that executable name; reports nothing.
void killProcessByName(const QString &name);
void killProcessByName(winsys::ProcessTable &table, const QString &name);

// The same for the processes of this station only (StationRoot::path()): programs of other
// stations on the machine are neither found nor ended.
bool findStationProcessByName(const QString &name, quint32 &processId);
// Ends every process of that executable name of this station; returns how many were ended.
int killStationProcessesByName(const QString &name);
