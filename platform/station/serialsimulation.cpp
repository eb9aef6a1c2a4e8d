/*
 * Keeps a serial simulation process available to the station, with StationState as the meeting
 * point: the caller records its process id there as owner, and the simulation's own id is read
 * back from there. A recorded id counts only if /proc confirms it; otherwise a detached process is
 * started and polled for.
 */
#include "platform/station/serialsimulation.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "platform/winsys/childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace SerialSimulation {

namespace {

const QString programName = QStringLiteral("vespera_serial_sim");

// A process of that id runs the serial simulation.
bool simulationRuns(qint64 pid)
{
    // A missing or non-numeric entry converts to 0 and ends here.
    if (pid <= 0)
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    // Process ids are reused, so a live process is not enough: its command line must contain the
    // program name.
    return cmdline.readAll().contains(programName.toLocal8Bit());
}

} // namespace

bool ensureRunning(const QString &binDir, int waitMs)
{
    StationState state;
    // The simulation ends when its owner is gone: one it cannot learn would end it.
    if (!state.setValue(QStringLiteral("serialsim/owner"), QCoreApplication::applicationPid()))
        return false;
    if (simulationRuns(state.value(QStringLiteral("serialsim/pid")).toLongLong()))
        return true;

    ChildProcess process;
    process.setProgram(binDir + QLatin1Char('/') + programName);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_STATION_ROOT"), StationRoot::path());
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;
    // A waitMs of 0 expires at once, -1 never does.
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        // Comparing with the new pid keeps a stale entry from passing as success.
        if (state.value(QStringLiteral("serialsim/pid")).toLongLong() == pid)
            return true;
        QThread::msleep(50);
    }
    // The started process is left running after a timeout; a later call accepts it once its id is
    // recorded.
    return false;
}

} // namespace SerialSimulation
