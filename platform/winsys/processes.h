#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace winsys {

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
};

// The processes of this machine, read from /proc (procRoot for tests), in process-id order.
std::unique_ptr<ProcessTable> createProcessTable(const QString &procRoot = QStringLiteral("/proc"));

// Executable names compare ignoring case; a wanted name ending in ".exe" also matches the
// executable without that ending, which is how the station's programs are named here.
bool executableNameMatches(const QString &executableName, const QString &wanted);

} // namespace winsys

// True when a process of that executable name runs; its id goes to processId (left alone
// otherwise).
bool findProcessByName(const QString &name, quint32 &processId);
bool findProcessByName(winsys::ProcessTable &table, const QString &name, quint32 &processId);

// Ends the first process of that executable name; reports nothing.
void killProcessByName(const QString &name);
void killProcessByName(winsys::ProcessTable &table, const QString &name);
