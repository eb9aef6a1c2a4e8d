// Ends a bound child that outlives its starter for too long. The starter gives it the child's
// process id and the grace in milliseconds, the read end of a pipe whose write end only the
// starter holds (descriptor 3) and, where the kernel has them, a process descriptor of the child
// (descriptor 4). The starter's end closes the pipe; the child has had its close request from
// the kernel (the parent-death signal) and gets the grace to finish its files; then it is killed.
// The guard ends as soon as the child has.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int lifeFd = 3;
constexpr int childFd = 4;
// Without a process descriptor the guard looks for the child this often.
constexpr int lookMs = 200;

long long nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool childGone(pid_t pid, bool haveDescriptor, int timeoutMs)
{
    if (haveDescriptor) {
        pollfd p{childFd, POLLIN, 0};
        const int n = ::poll(&p, 1, timeoutMs);
        return n > 0;
    }
    if (timeoutMs > 0)
        ::poll(nullptr, 0, timeoutMs);
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void killChild(pid_t pid, bool haveDescriptor)
{
#ifdef SYS_pidfd_send_signal
    if (haveDescriptor && ::syscall(SYS_pidfd_send_signal, childFd, SIGKILL, nullptr, 0) == 0)
        return;
#endif
    ::kill(pid, SIGKILL);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const pid_t pid = pid_t(std::strtol(argv[1], nullptr, 10));
    const int graceMs = int(std::strtol(argv[2], nullptr, 10));
    if (pid <= 0 || graceMs < 0 || ::fcntl(lifeFd, F_GETFD) < 0)
        return 2;
    const bool haveDescriptor = ::fcntl(childFd, F_GETFD) >= 0;
    // The starter's terminal and group are no business of the guard's.
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);

    // Until the starter ends, or the child does.
    for (;;) {
        pollfd fds[2] = {{lifeFd, POLLIN, 0}, {childFd, POLLIN, 0}};
        const int n = ::poll(fds, haveDescriptor ? 2 : 1, haveDescriptor ? -1 : lookMs);
        if (n < 0 && errno != EINTR)
            return 1;
        if (haveDescriptor ? (n > 0 && fds[1].revents != 0) : childGone(pid, false, 0))
            return 0;
        if (n > 0 && fds[0].revents != 0) {
            char b;
            if (::read(lifeFd, &b, 1) <= 0)
                break;
        }
    }
    // The starter is gone: the grace, then the end.
    const long long deadline = nowMs() + graceMs;
    for (long long left = graceMs; left > 0; left = deadline - nowMs()) {
        if (childGone(pid, haveDescriptor, int(haveDescriptor ? left : (left < lookMs ? left : lookMs))))
            return 0;
    }
    if (!childGone(pid, haveDescriptor, 0))
        killChild(pid, haveDescriptor);
    return 0;
}
