#include "platform/winsys/childprocess.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcChildProcess, "vespera.platform.childprocess")

extern char **environ;

namespace {

// Descriptors handed on to a detached program are moved here first, above those they replace.
constexpr int passOnBase = 64;
constexpr size_t maxPassedOn = 4;

// In a child between fork and exec, async-signal-safe: nothing of ours beyond the standard
// streams reaches the program. Marked, not closed: the pipe that tells the parent of a failed
// exec must stay open until then.
void inheritOnlyStandardStreams()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel before 5.11 has no such flag: one descriptor after the other.
    rlimit limit{};
    const rlim_t end =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < end; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

bool writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The bytes read until the end of the pipe, at most size.
ssize_t readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

void closeBoth(int ends[2])
{
    ::close(ends[0]);
    ::close(ends[1]);
}

// Starts the program in a session of its own as the grandchild of a child that ends at once, so
// that it is nobody's child of ours. error is the errno of a failed start.
// passOn: descriptors the program gets as 3, 4, ... (-1: none there).
bool startDetachedProgram(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, const QProcessEnvironment &environment,
                          qint64 *pid, int &error, const std::vector<int> &passOn = {})
{
    error = 0;
    if (passOn.size() > maxPassedOn) {
        error = EINVAL;
        return false;
    }
    const size_t passedOn = passOn.size();
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        error = ENOENT;
        return false;
    }
    const QByteArray file = QFile::encodeName(path);
    QList<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &a : arguments)
        argumentBytes << a.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (!environment.isEmpty()) {
        for (const QString &entry : environment.toStringList())
            environmentBytes << entry.toLocal8Bit();
        for (QByteArray &e : environmentBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char *const *envTable = envp.empty() ? environ : envp.data();
    const QByteArray directory = QFile::encodeName(workingDirectory);

    // The exec's outcome (an errno, or nothing when it went), and the grandchild's id.
    int status[2];
    int ids[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    if (::pipe2(ids, O_CLOEXEC) != 0) {
        error = errno;
        closeBoth(status);
        return false;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        error = errno;
        closeBoth(status);
        closeBoth(ids);
        return false;
    }
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Qt's programs ignore SIGPIPE; an ignored signal would stay ignored across exec.
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);
            // Out of the way of the numbers handed on: the pipe of a failed exec among them.
            const int statusOut = ::fcntl(status[1], F_DUPFD_CLOEXEC, passOnBase);
            int moved[maxPassedOn];
            for (size_t i = 0; i < passedOn; ++i)
                moved[i] = passOn[i] < 0 ? -1 : ::fcntl(passOn[i], F_DUPFD_CLOEXEC, passOnBase);
            inheritOnlyStandardStreams();
            bool handedOn = statusOut >= 0;
            for (size_t i = 0; i < passedOn && handedOn; ++i) {
                // dup2 leaves the new number open across the exec.
                if (passOn[i] >= 0)
                    handedOn = moved[i] >= 0 && ::dup2(moved[i], int(3 + i)) == int(3 + i);
            }
            if (handedOn && (directory.isEmpty() || ::chdir(directory.constData()) == 0))
                ::execve(file.constData(), argv.data(), envTable);
            const int e = handedOn ? errno : EBADF;
            writeAll(statusOut >= 0 ? statusOut : status[1], &e, sizeof e);
            ::_exit(127);
        }
        const qint64 id = grandchild;
        if (grandchild < 0) {
            const int e = errno;
            writeAll(status[1], &e, sizeof e);
        }
        writeAll(ids[1], &id, sizeof id);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(status[1]);
    ::close(ids[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    qint64 id = -1;
    const bool gotId = readAll(ids[0], &id, sizeof id) == ssize_t(sizeof id);
    ::close(ids[0]);
    // The end of the pipe comes with the exec (close-on-exec) or with the end of the grandchild.
    int e = 0;
    const ssize_t n = readAll(status[0], &e, sizeof e);
    ::close(status[0]);
    if (n != 0 || !gotId || id <= 0) {
        error = n == ssize_t(sizeof e) ? e : ECHILD;
        return false;
    }
    if (pid)
        *pid = id;
    return true;
}

} // namespace

ChildProcess::ChildProcess(QObject *parent) : QProcess(parent) {}

void ChildProcess::setupChildProcess()
{
    inheritOnlyStandardStreams();
}

bool ChildProcess::startDetached(qint64 *pid)
{
    int error = 0;
    if (startDetachedProgram(program(), arguments(), workingDirectory(), processEnvironment(), pid, error))
        return true;
    setErrorString(qt_error_string(error));
    return false;
}

bool ChildProcess::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory, qint64 *pid)
{
    int error = 0;
    return startDetachedProgram(program, arguments, workingDirectory, QProcessEnvironment(), pid, error);
}

BoundChildProcess::BoundChildProcess(QObject *parent) : ChildProcess(parent), m_parentPid(::getpid())
{
    connect(this, &QProcess::started, this, &BoundChildProcess::startGuard);
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &BoundChildProcess::releaseGuard);
}

BoundChildProcess::~BoundChildProcess()
{
    // A child still running goes with QProcess's destructor; the guard then ends with it.
    releaseGuard();
}

QString BoundChildProcess::guardProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vespera_childguard");
}

void BoundChildProcess::startGuard()
{
    releaseGuard();
    const qint64 child = processId();
    if (child <= 0)
        return;
    const QString guard = guardProgram();
    if (!QFileInfo(guard).isExecutable()) {
        qCWarning(lcChildProcess) << "No guard for the child" << program() << "- missing" << guard;
        return;
    }
    int life[2];
    if (::pipe2(life, O_CLOEXEC) != 0) {
        qCWarning(lcChildProcess) << "No guard for the child" << program() << ":" << qt_error_string(errno);
        return;
    }
    // Taken while the child is still ours to reap, so that it cannot name another process.
    int childDescriptor = -1;
#ifdef SYS_pidfd_open
    childDescriptor = int(::syscall(SYS_pidfd_open, pid_t(child), 0));
#endif
    int error = 0;
    const bool started =
        startDetachedProgram(guard, {QString::number(child), QString::number(m_deathGraceMs)}, QString(),
                             QProcessEnvironment(), nullptr, error, {life[0], childDescriptor});
    ::close(life[0]);
    if (childDescriptor >= 0)
        ::close(childDescriptor);
    if (!started) {
        ::close(life[1]);
        qCWarning(lcChildProcess) << "No guard for the child" << program() << ":" << qt_error_string(error);
        return;
    }
    m_guardLife = life[1];
}

void BoundChildProcess::releaseGuard()
{
    if (m_guardLife >= 0)
        ::close(std::exchange(m_guardLife, -1));
}

void BoundChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: async-signal-safe calls only. The signal follows
    // the death of the forking thread, which is the GUI thread that lives as long as the program.
    // It is the close request, so that a child writing a file finishes it; the guard ends a
    // child that is still there after the grace.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A group of its own, as a Windows child has no group to share: the kernel hangs up and
    // continues the stopped members of a group that becomes orphaned, which would end or revive a
    // hung recorder because some other process of ours ended. Our death still ends it (above).
    ::setpgid(0, 0);
    ChildProcess::setupChildProcess();
    if (::getppid() != m_parentPid)
        ::_exit(127);
}

namespace winsys {

bool openWithDesktop(const QUrl &url)
{
    // Without a desktop (offscreen, minimal) Qt opens nothing and says so.
    static const QStringList noDesktop{QStringLiteral("offscreen"), QStringLiteral("minimal"),
                                       QStringLiteral("minimalegl")};
    if (noDesktop.contains(QGuiApplication::platformName()))
        return QDesktopServices::openUrl(url);
    // Qt's desktop services start the freedesktop opener detached, but not through the door.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCWarning(lcChildProcess) << "No desktop opener (xdg-open) for" << url.toString();
        return false;
    }
    return ChildProcess::startDetached(opener, {QString::fromUtf8(url.toEncoded())});
}

} // namespace winsys
