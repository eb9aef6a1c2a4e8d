/*
 * Finds, inspects and ends processes through the ProcessTable interface, whose implementation here
 * reads the proc file system and sends signals. Lookups take a snapshot and filter it by
 * executable name; the station variants also compare the root found in each process's environment.
 * closeProcesses works in two stages, a polite request and then a hard end, and polls status
 * between them. The free functions at the end each create a fresh table for one call, so no
 * process list is kept, and an id may have ended by the time a caller uses it.
 */
#include "platform/winsys/processes.h"

#include "platform/station/stationroot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

namespace winsys {

namespace {

class ProcTable : public ProcessTable
{
public:
    explicit ProcTable(const QString &procRoot) : m_root(procRoot) {}

    bool snapshot(QList<ProcessEntry> *entries) override
    {
        QDir dir(m_root);
        if (!dir.exists())
            return false;
        QList<quint32> pids;
        const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            bool ok = false;
            const quint32 pid = name.toUInt(&ok);
            // Other folders of the proc root, such as "sys", fail the conversion and are skipped.
            // Zero is refused as well, because kill with id 0 addresses the caller's whole process
            // group.
            if (ok && pid > 0)
                pids.append(pid);
        }
        // The folder listing is sorted as text, which puts "10" before "9"; sorting the numbers
        // gives the promised process-id order.
        std::sort(pids.begin(), pids.end());
        entries->clear();
        for (quint32 pid : pids) {
            const QString base = m_root + QLatin1Char('/') + QString::number(pid);
            // A process can end between the folder listing and this look, so each one is checked
            // again before it is named.
            if (isGone(base))
                continue;
            const QString name = executableName(base);
            if (!name.isEmpty())
                entries->append({pid, name});
        }
        return true;
    }

    // SIGKILL cannot be caught or ignored, while SIGTERM below can be handled by the program. For
    // both, true means that the signal was accepted, not that the process has ended;
    // closeProcesses therefore polls status afterwards.
    bool terminate(quint32 pid) override { return ::kill(pid_t(pid), SIGKILL) == 0; }
    bool requestClose(quint32 pid) override { return ::kill(pid_t(pid), SIGTERM) == 0; }

    ProcessStatus status(quint32 pid) override
    {
        const QString base = m_root + QLatin1Char('/') + QString::number(pid);
        QFile stat(base + QStringLiteral("/stat"));
        // An unopenable stat file has two meanings: the process folder is still there but
        // unreadable (Unknown), or the process has disappeared (Gone).
        if (!stat.open(QIODevice::ReadOnly))
            return QFileInfo::exists(base) ? ProcessStatus::Unknown : ProcessStatus::Gone;
        const QByteArray text = stat.read(4096);
        // The executable name stands in parentheses and may itself contain ")" or spaces, so the
        // last ")" is the reliable mark. In "42 (a) b) S 1" it is at index 8, and the state letter
        // S follows at index 10.
        const int close = text.lastIndexOf(')');
        if (close < 0 || close + 2 >= text.size())
            return ProcessStatus::Unknown;
        const char state = text.at(close + 2);
        if (state != 'Z' && state != 'X')
            return ProcessStatus::Alive;
        // A killed program's threads end one by one; the main thread shows as a zombie first.
        const QStringList threads =
            QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The main thread's id equals the process id, so any other entry is a thread that has not
        // ended yet.
        for (const QString &thread : threads) {
            if (thread != QString::number(pid))
                return ProcessStatus::Exiting;
        }
        return ProcessStatus::Zombie;
    }

    QString stationRoot(quint32 pid) override
    {
        QFile environment(m_root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/environ"));
        if (!environment.open(QIODevice::ReadOnly))
            return QString();
        // The environment is a block of NAME=value texts, each ended by a zero byte; at most 1 MiB
        // of it is read.
        const QList<QByteArray> variables = environment.read(1 << 20).split('\0');
        QString root, home;
        for (const QByteArray &variable : variables) {
            // 21 is the length of the prefix including "=", as 5 is for "HOME=" below. If a name
            // occurs twice, the last one wins.
            if (variable.startsWith("VESPERA_STATION_ROOT="))
                root = QFile::decodeName(variable.mid(21));
            else if (variable.startsWith("HOME="))
                home = QFile::decodeName(variable.mid(5));
        }
        // The same rule as StationRoot::path(), applied to the other process's environment; a
        // relative root is relative to that process's working folder, not to ours.
        if (!root.isEmpty() && QDir::isRelativePath(root)) {
            const QString cwd =
                QFile::symLinkTarget(m_root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cwd"));
            // Without the working folder a relative root cannot be resolved, and an empty result
            // keeps the process out of every station instead of guessing one.
            return cwd.isEmpty() ? QString() : QDir::cleanPath(cwd + QLatin1Char('/') + root);
        }
        if (!root.isEmpty())
            return QDir::cleanPath(root);
        if (!home.isEmpty())
            return QDir::cleanPath(home) + QStringLiteral("/.local/share/vespera-station");
        return QString();
    }

private:
    // Zombies have ended already; only their exit status waits to be collected.
    static bool isGone(const QString &base)
    {
        QFile stat(base + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.read(4096);
        const int close = text.lastIndexOf(')');
        if (close < 0 || close + 2 >= text.size())
            return true;
        const char state = text.at(close + 2);
        return state == 'Z' || state == 'X';
    }

    static QString executableName(const QString &base)
    {
        QString target = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        // Linux appends this 10-character mark to the link target when the file was removed or
        // replaced while the program runs. Cutting it off keeps such a process findable by its
        // name.
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
        // Processes of other users hide their executable; their command line names it.
        QFile cmdline(base + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray argv0 = cmdline.read(4096).split('\0').value(0);
            if (!argv0.isEmpty())
                return QFileInfo(QFile::decodeName(argv0)).fileName();
        }
        // Last resort: the kernel limits this name to 15 characters, so a longer executable name
        // arrives cut and will not match in full.
        QFile comm(base + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            return QString::fromUtf8(comm.readAll()).trimmed();
        return QString();
    }

    QString m_root;
};

} // namespace

std::unique_ptr<ProcessTable> createProcessTable(const QString &procRoot)
{
    return std::make_unique<ProcTable>(procRoot);
}

bool executableNameMatches(const QString &executableName, const QString &wanted)
{
    if (executableName.compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    const QLatin1String exe(".exe");
    // For a wanted "rec_usgh.exe" the last 4 characters are dropped and "rec_usgh" is compared. It
    // works one way only: a wanted name without the ending does not match an executable that has
    // it.
    return wanted.endsWith(exe, Qt::CaseInsensitive) &&
           executableName.compare(wanted.left(wanted.size() - exe.size()), Qt::CaseInsensitive) == 0;
}

// The fallback for tables that offer only a snapshot; it cannot tell Zombie or Exiting apart from
// the other states.
ProcessStatus ProcessTable::status(quint32 pid)
{
    QList<ProcessEntry> entries;
    if (!snapshot(&entries))
        return ProcessStatus::Unknown;
    for (const ProcessEntry &entry : entries) {
        if (entry.pid == pid)
            return ProcessStatus::Alive;
    }
    return ProcessStatus::Gone;
}

QString ProcessTable::stationRoot(quint32)
{
    return QString();
}

bool ProcessTable::requestClose(quint32)
{
    return false;
}

QList<quint32> closeProcesses(ProcessTable &table, const QList<quint32> &pids, int closeMs, int endMs,
                              const std::function<void(int ms)> &wait)
{
    // Exiting does not count as ended, because remaining threads may still hold files or devices.
    // Unknown does not count either, so a process whose state cannot be read is waited for until
    // the deadline.
    const auto ended = [&table](quint32 pid) {
        const ProcessStatus s = table.status(pid);
        return s == ProcessStatus::Gone || s == ProcessStatus::Zombie;
    };
    // Takes its list by value and returns those still running. The first check comes before any
    // wait, so processes that have already ended cost no time, and a negative ms acts as 0.
    const auto waitForEnds = [&](QList<quint32> left, int ms) {
        const QDeadlineTimer deadline(qMax(0, ms));
        left.erase(std::remove_if(left.begin(), left.end(), ended), left.end());
        while (!left.isEmpty() && !deadline.hasExpired()) {
            // Looks are at most 20 ms apart and shorter near the deadline: with 7 ms remaining,
            // wait receives 7.
            wait(int(qMin<qint64>(20, deadline.remainingTime())));
            left.erase(std::remove_if(left.begin(), left.end(), ended), left.end());
        }
        return left;
    };
    QList<quint32> asked;
    // All are asked before any waiting starts, so they close side by side and share the one
    // closeMs period.
    for (quint32 pid : pids) {
        if (table.requestClose(pid))
            asked.append(pid);
    }
    // A process that could not be asked is not waited for.
    QList<quint32> hard = waitForEnds(asked, closeMs);
    // A refused request may just mean that the process is already gone, hence the look at its
    // status before it joins the hard list.
    for (quint32 pid : pids) {
        if (!asked.contains(pid) && !ended(pid))
            hard.append(pid);
    }
    QList<quint32> killed;
    for (quint32 pid : hard) {
        if (table.terminate(pid))
            killed.append(pid);
    }
    waitForEnds(killed, endMs);
    // The result is the list chosen for a hard end, whether or not terminate was accepted and
    // whatever the last wait found.
    return hard;
}

QList<quint32> findStationProcesses(ProcessTable &table, const QString &name, const QString &stationRoot)
{
    QList<quint32> pids;
    QList<ProcessEntry> entries;
    if (!table.snapshot(&entries))
        return pids;
    // A station reached by two names (a link and its target) is one station: roots are
    // compared as the file system resolves them.
    const auto real = [](const QString &root) {
        // canonicalFilePath is empty for a path that does not exist; the text is then compared as
        // it stands, so a station whose folder was removed can still match.
        const QString resolved = QFileInfo(root).canonicalFilePath();
        return resolved.isEmpty() ? root : resolved;
    };
    // A relative stationRoot is taken from this process's working folder, whereas the table
    // resolves other processes' roots from theirs.
    const QString wantedRoot = real(QDir::cleanPath(QDir::current().absoluteFilePath(stationRoot)));
    for (const ProcessEntry &entry : entries) {
        if (!executableNameMatches(entry.executableName, name))
            continue;
        // A process whose environment cannot be read belongs to no station we know.
        const QString root = table.stationRoot(entry.pid);
        if (!root.isEmpty() && real(root) == wantedRoot)
            pids.append(entry.pid);
    }
    return pids;
}

} // namespace winsys

bool findProcessByName(winsys::ProcessTable &table, const QString &name, quint32 &processId)
{
    QList<winsys::ProcessEntry> entries;
    if (!table.snapshot(&entries))
        return false;
    for (const winsys::ProcessEntry &entry : entries) {
        if (winsys::executableNameMatches(entry.executableName, name)) {
            // The first match in snapshot order wins, which for the proc table is the lowest
            // process id.
            processId = entry.pid;
            return true;
        }
    }
    return false;
}

bool findProcessByName(const QString &name, quint32 &processId)
{
    return findProcessByName(*winsys::createProcessTable(), name, processId);
}

void killProcessByName(winsys::ProcessTable &table, const QString &name)
{
    quint32 pid = 0;
    if (findProcessByName(table, name, pid))
        table.terminate(pid);
}

void killProcessByName(const QString &name)
{
    killProcessByName(*winsys::createProcessTable(), name);
}

bool findStationProcessByName(const QString &name, quint32 &processId)
{
    const QList<quint32> pids =
        winsys::findStationProcesses(*winsys::createProcessTable(), name, StationRoot::path());
    if (pids.isEmpty())
        return false;
    processId = pids.first();
    return true;
}

int killStationProcessesByName(const QString &name)
{
    auto table = winsys::createProcessTable();
    int ended = 0;
    const QList<quint32> pids = winsys::findStationProcesses(*table, name, StationRoot::path());
    // No waiting happens here: the count is of accepted signals, and the processes may still exist
    // for a moment after the return.
    for (quint32 pid : pids) {
        if (table->terminate(pid))
            ++ended;
    }
    return ended;
}
