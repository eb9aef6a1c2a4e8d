/*
 * Runs a set of programs against one private station root and ends them again, found by that root
 * rather than by parentage. The constructor fixes the root and the environment, and each start
 * copies that environment, so later changes reach only programs started afterwards. Output of the
 * test's own watchdog gathers in one buffer while events are processed, and the check counter
 * reads that buffer. Clean-up has two routes: endAll in this process, and a separate shell script
 * that waits on a pipe held open here.
 */
#include "tests/watchdog/stationprograms.h"

#include "platform/winsys/heartbeat.h"
#include "platform/winsys/processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Executable names that endAll searches for under the station root. A script started through
// startScript is not among them and is ended through children instead.
const QStringList stationPrograms = {QStringLiteral("Vespera"), QStringLiteral("VesperaWatchdog"),
                                     QStringLiteral("rec_usgh"), QStringLiteral("vespera_childguard")};

// Starts the station's reaper as the grandchild of a child that ends at once, so that it is no
// descendant of the test (CTest kills a timed-out test's whole process tree). Returns the
// write end of its input, which only this process holds; -1 when it could not be started.
int startReaper(const QString &root, const QString &folder)
{
    int fds[2];
    // Close-on-exec keeps the write end out of the programs the test starts; a copy held by one of
    // them would keep the pipe open after the test's end. dup2 clears the flag on descriptor 0, so
    // the reaper keeps its input.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // Everything that allocates is done before the fork, and these arrays must outlive argv, which
    // only points into them. The script sees the root as $1 and the folder as $2.
    const QByteArray script = QByteArrayLiteral(VESPERA_TEST_SOURCE_DIR "/tests/watchdog/station-reaper");
    const QByteArray rootName = QFile::encodeName(root);
    const QByteArray folderName = QFile::encodeName(folder);
    const char *const argv[] = {"sh", script.constData(), rootName.constData(), folderName.constData(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what is safe after a fork of a threaded process, up to the exec.
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(fds[0], 0);
            // Not the test's output: CTest would wait for the reaper to let it go.
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv("/bin/sh", const_cast<char *const *>(argv));
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    if (child < 0) {
        ::close(fds[1]);
        return -1;
    }
    ::waitpid(child, nullptr, 0);
    // The waitpid above collected only the short-lived child, so it returns quickly and leaves no
    // zombie.
    return fds[1];
}

} // namespace

StationPrograms::StationPrograms(int checkIntervalMs, int hungTimeoutMs, const QString &rootName)
{
    // "station" becomes a folder inside the temporary one, while an absolute root may lie outside
    // it; hence the reaper is given both paths.
    root = QDir::isAbsolutePath(rootName) ? rootName : dir.filePath(rootName);
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESPERA_STATION_ROOT"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("VESPERA_WATCHDOG"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VESPERA_WATCHDOG_INTERVAL_MS"), QString::number(checkIntervalMs));
    environment.insert(QStringLiteral("VESPERA_WATCHDOG_HUNG_MS"), QString::number(hungTimeoutMs));
    environment.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vespera.watchdog.debug=true"));
    reaperInput = startReaper(root, dir.path());
}

StationPrograms::~StationPrograms()
{
    // Processes go before the folder: dir removes it when the members are destroyed, after this
    // body.
    endAll();
    if (reaperInput >= 0)
        ::close(reaperInput);
}

QString StationPrograms::logPath() const
{
    return root + QStringLiteral("/VesperaWatchdog.log");
}

QString StationPrograms::configFolder() const
{
    return dir.filePath(QStringLiteral("config"));
}

QString StationPrograms::settingsFile() const
{
    return configFolder() + QStringLiteral("/Noctivox/Vespera.conf");
}

bool StationPrograms::storeSettings(const QVariantMap &values) const
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Forces the write now, so that status() also covers a failure to reach the file. A key such
    // as calibration/testsigLevel lands as testsigLevel in the group calibration.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The returned process belongs to children and is valid until endAll. It is not waited for, so a
// failed start shows only when the caller checks.
QProcess *StationPrograms::start(const QString &program, const QString &path, const QStringList &arguments)
{
    children.push_back(std::make_unique<QProcess>());
    QProcess *process = children.back().get();
    QProcessEnvironment env = environment;
    // Applied last, so a program's own variables win over the station's. With no entry for the
    // program, nothing changes.
    const QProcessEnvironment own = ownEnvironment.value(program);
    for (const QString &name : own.keys())
        env.insert(name, own.value(name));
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setWorkingDirectory(workingDirectory);
    process->start(path.isEmpty() ? QStringLiteral(VESPERA_TEST_BIN_DIR "/") + program : path, arguments);
    return process;
}

QProcess *StationPrograms::startVespera()
{
    // Its error output stays readable: it tells why a start failed.
    return start(QStringLiteral("Vespera"));
}

QProcess *StationPrograms::startScript(const QString &path, const QStringList &arguments)
{
    // The bare file name, such as run-station, is the key under which setEnvironmentOf can give
    // the script variables.
    return start(QFileInfo(path).fileName(), path, arguments);
}

QProcess *StationPrograms::startRecorder()
{
    return start(QStringLiteral("rec_usgh"));
}

QProcess *StationPrograms::startWatchdog()
{
    ownWatchdog = start(QStringLiteral("VesperaWatchdog"));
    // The signal arrives only while events are processed or the process is waited on. The buffer
    // is not cleared on a new start, so counts run on across watchdogs.
    QObject::connect(ownWatchdog, &QProcess::readyReadStandardError, ownWatchdog,
                     [this] { watchdogOutput += ownWatchdog->readAllStandardError(); });
    return ownWatchdog;
}

QList<quint32> StationPrograms::pids(const QString &name) const
{
    return winsys::findStationProcesses(*winsys::createProcessTable(), name, root);
}

bool StationPrograms::answers(quint32 pid) const
{
    // The answer itself is waited for: a busy window on a loaded machine takes its time, and
    // a window that has gone or is another's answers at once anyway.
    return winsys::probeMainWindow(pid, root, answerWaitMs) == winsys::WindowResponse::Responding;
}

QStringList StationPrograms::logMessages(int from) const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList messages;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Drops the text up to the first tab and keeps later ones: "t\tA\tB" gives "A\tB". Blank lines
    // are not counted in from, and a from past the end gives an empty list.
    for (int i = from; i < lines.size(); ++i)
        messages.append(lines.at(i).section(QLatin1Char('\t'), 1));
    return messages;
}

int StationPrograms::checksBegun()
{
    QCoreApplication::processEvents();
    return watchdogOutput.count("Run Check");
}

QByteArray StationPrograms::watchdogDebugOutput()
{
    QCoreApplication::processEvents();
    // Reading empties the process's buffer, so nothing is added twice beside the signal handler.
    if (ownWatchdog)
        watchdogOutput += ownWatchdog->readAllStandardError();
    return watchdogOutput;
}

bool StationPrograms::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0. A slow condition can overrun the limit: one that calls answers() may itself block for up
    // to answerWaitMs.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

void StationPrograms::endAll()
{
    // A stopped process ends on SIGKILL too. Rounds, because a watchdog may start a program
    // while the others are being ended.
    auto table = winsys::createProcessTable();
    // Ends early once a whole round finds nothing to kill; otherwise the pauses add up to 50 x 20
    // ms, about a second, plus the searches.
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (const QString &name : stationPrograms) {
            const QList<quint32> found = winsys::findStationProcesses(*table, name, root);
            for (quint32 pid : found) {
                // The test itself may match a name and the root, and must not kill itself.
                if (pid != quint32(QCoreApplication::applicationPid())) {
                    ::kill(pid_t(pid), SIGKILL);
                    any = true;
                }
            }
        }
        if (!any)
            break;
        QThread::msleep(20);
    }
    for (auto &child : children) {
        child->kill();
        child->waitForFinished(5000);
    }
    children.clear();
    // Reset only now, because waitForFinished can still run the output handler, which uses this
    // pointer.
    ownWatchdog = nullptr;
}

qint64 parentOf(quint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces or brackets, so the split starts after the last ")".
    // From "12 (a b) S 7 ..." the fields are "S", "7", ..., and the parent is the second, 7.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}
