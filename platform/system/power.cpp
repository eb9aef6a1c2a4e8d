/*
 * Passes a restart or switch-off request to one of two back ends: a systemctl child process, or a
 * log file in the station root. The free functions at the end take a back end from the caller or
 * build one for that single request, so a change of the simulation setting counts from the next
 * request on. The outcome comes back as a bool. The systemctl way runs a nested event loop, so
 * other slots can run before a request returns.
 */
#include "platform/system/power.h"

#include "platform/station/stationroot.h"
#include "platform/winsys/childprocess.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPlatformSystem, "vespera.system")

namespace power {

namespace {

class SystemdPower : public PowerControl
{
public:
    SystemdPower(const QString &program, int timeoutMs) : m_program(program), m_timeoutMs(timeoutMs) {}

    bool reboot() override { return request(QStringLiteral("reboot")); }
    bool shutdown() override { return request(QStringLiteral("poweroff")); }

private:
    // Runs the program with verb as its only argument. True needs a normal exit with code 0 within
    // m_timeoutMs.
    bool request(const QString &verb)
    {
        ChildProcess process;
        // Waits with the event loop running: the caller is the GUI thread, which must not
        // freeze for the seconds systemd may take.
        QEventLoop loop;
        QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        // A process that fails to start emits no finished signal, so without this the loop would
        // run until the timeout. An error that leaves the process running does not end the wait.
        QObject::connect(&process, &QProcess::errorOccurred, &loop,
                         [&loop, &process](QProcess::ProcessError) {
                             if (process.state() == QProcess::NotRunning)
                                 loop.quit();
                         });
        QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
        process.start(m_program, {verb});
        // The start may have failed already, and a quit() that comes before exec() is lost: the
        // loop would then wait out the whole timeout.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        // Still running here means that the loop ended before the process did, as when the timer
        // fires first.
        if (process.state() != QProcess::NotRunning || process.error() == QProcess::FailedToStart) {
            qCWarning(lcPlatformSystem) << "systemctl" << verb << "did not answer:" << process.errorString();
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qCWarning(lcPlatformSystem).noquote()
                << "systemctl" << verb
                << "refused:" << QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        return true;
    }

    QString m_program;
    int m_timeoutMs;
};

class SimulatedPower : public PowerControl
{
public:
    explicit SimulatedPower(const QString &root) : m_root(root) {}

    bool reboot() override { return record("reboot"); }
    bool shutdown() override { return record("shutdown"); }

private:
    bool record(const QByteArray &what)
    {
        QFile log(m_root + QStringLiteral("/power-requests.log"));
        // Append keeps the earlier requests. The file is created when missing but its directory is
        // not, so a missing root gives false.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray line =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8() + '\t' +
            what + '\n';
        // QFile buffers what is written, so only the flush brings a failed write to the disk into
        // the result.
        return log.write(line) == line.size() && log.flush();
    }

    QString m_root;
};

} // namespace

std::unique_ptr<PowerControl> createSystemdPowerControl(const QString &program, int timeoutMs)
{
    return std::make_unique<SystemdPower>(program, timeoutMs);
}

std::unique_ptr<PowerControl> createSimulatedPowerControl(const QString &stationRoot)
{
    return std::make_unique<SimulatedPower>(stationRoot.isEmpty() ? StationRoot::path() : stationRoot);
}

std::unique_ptr<PowerControl> createPowerControl()
{
    if (StationRoot::simulationEnabled())
        return createSimulatedPowerControl();
    return createSystemdPowerControl();
}

} // namespace power

bool rebootSystem(power::PowerControl &control)
{
    qCDebug(lcPlatformSystem) << "Reboot";
    return control.reboot();
}

bool rebootSystem()
{
    // The temporary back end lives until the end of this full expression, hence through the whole
    // request.
    return rebootSystem(*power::createPowerControl());
}

bool shutdownSystem(power::PowerControl &control)
{
    qCDebug(lcPlatformSystem) << "Shutdown";
    return control.shutdown();
}

bool shutdownSystem()
{
    return shutdownSystem(*power::createPowerControl());
}
