#include "platform/winsys/childprocess.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

BoundChildProcess::BoundChildProcess(QObject *parent) : QProcess(parent), m_parentPid(::getpid()) {}

void BoundChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: async-signal-safe calls only. The signal follows
    // the death of the forking thread, which is the GUI thread that lives as long as the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
