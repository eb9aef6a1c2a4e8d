#include "platform/winsys/childprocess.h"

#include <csignal>

#include <linux/close_range.h>
#include <sys/prctl.h>
#include <unistd.h>

BoundChildProcess::BoundChildProcess(QObject *parent) : QProcess(parent), m_parentPid(::getpid()) {}

void BoundChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: async-signal-safe calls only. The signal follows
    // the death of the forking thread, which is the GUI thread that lives as long as the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A group of its own, as a Windows child has no group to share: the kernel hangs up and
    // continues the stopped members of a group that becomes orphaned, which would end or revive a
    // hung recorder because some other process of ours ended. Our death still ends it (above).
    ::setpgid(0, 0);
    // Nothing of ours beyond the standard streams reaches the program, also not a descriptor
    // that another thread opened a moment ago and has not yet marked close-on-exec. Marked, not
    // closed: QProcess learns of a failed exec through a pipe that must stay open until then.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
