#include "monitoring/recordercontrol.h"

#include "monitoring/recorderconfig.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "platform/system/waiting.h"
#include "platform/winsys/childprocess.h"
#include "platform/winsys/processes.h"
#include "remote/outsidetext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextCodec>
#include <QTimer>

#include <utility>

Q_LOGGING_CATEGORY(lcRecorderControl, "vespera.monitoring.recorder")

using namespace recorderchecks;

namespace {

const QString restartText = QStringLiteral("Restart Monitoring due to detected RECORDER error");
const QString conditionsHeader = QString(64, QLatin1Char('%')) + QStringLiteral("\nConditions log\n") +
                                 QString(64, QLatin1Char('%')) +
                                 QStringLiteral("\ndatetime\ttemperature[C]\tprecipitation[mm/min]\n");
constexpr int repeatLockMs = 120000;
// What the user is shown of the recorder's reason, and what is kept of each line for it.
constexpr int reasonChars = 200;
constexpr int reasonCharsKept = 256;
const QString notAnswering = QStringLiteral("did not answer");

} // namespace

// The recorder's error output as it comes, in pieces of any size (a character may be split
// between them): of each line its first characters, how many it has in all and whether it is
// UTF-8 text. Bounded whatever the recorder writes; its last line that is not blank is its reason.
class RecorderControl::ErrorLines
{
public:
    void clear()
    {
        current = std::make_unique<Line>();
        last.reset();
    }

    void add(const QByteArray &bytes)
    {
        int from = 0;
        while (from < bytes.size()) {
            const int newline = bytes.indexOf('\n', from);
            const int end = newline < 0 ? bytes.size() : newline;
            current->add(bytes.constData() + from, end - from);
            if (newline < 0)
                break;
            current->finish();
            if (!current->blank())
                last = std::move(current);
            current = std::make_unique<Line>();
            from = newline + 1;
        }
    }

    QString reason() const
    {
        const Line *line = !current->blank() ? current.get() : last.get();
        if (!line)
            return QString();
        if (line->invalid || line->state.remainingChars > 0)
            return QStringLiteral("(its message is not UTF-8 text)");
        const qint64 total = line->chars - line->trailingBlanks;
        const QString text = line->head.left(int(qMin<qint64>(total, line->head.size())));
        if (total <= reasonChars)
            return outsidetext::quoted(text, reasonChars);
        return outsidetext::quoted(outsidetext::head(text, reasonChars), reasonChars) +
               outsidetext::cutMarker(total, QStringLiteral("characters"));
    }

private:
    struct Line
    {
        Line() { state.flags |= QTextCodec::IgnoreHeader; }

        void add(const char *bytes, int size)
        {
            if (size <= 0)
                return;
            const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes, size, &state);
            invalid = invalid || state.invalidChars > 0;
            for (const QChar c : text) {
                const bool space = c.isSpace();
                if (chars == 0 && space)
                    continue; // leading blanks are no part of the reason
                if (head.size() < reasonCharsKept)
                    head += c;
                ++chars;
                trailingBlanks = space ? trailingBlanks + 1 : 0;
            }
        }
        void finish()
        {
            // A character cut off at the end of the line is no text either.
            invalid = invalid || state.remainingChars > 0;
        }
        bool blank() const { return chars == 0 && !invalid && state.remainingChars == 0; }

        QTextCodec::ConverterState state;
        QString head;
        qint64 chars = 0;
        qint64 trailingBlanks = 0;
        bool invalid = false;
    };

    std::unique_ptr<Line> current = std::make_unique<Line>();
    std::unique_ptr<Line> last;
};

QString recorderProgramPath(const QString &installLocation)
{
    if (installLocation.isEmpty())
        return QStringLiteral("C:/Program Files (x86)/Avisoft Bioacoustics/RECORDER USGH/rec_usgh.exe");
    QString folder = installLocation;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("rec_usgh.exe");
}

QString recorderExecutable(const QString &recorderPath)
{
    const QString local = drives::localPath(recorderPath);
    if (!QFileInfo::exists(local) && local.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        const QString bare = local.left(local.size() - 4);
        if (QFileInfo::exists(bare))
            return bare;
    }
    return local;
}

bool appendConditionMarker(const QString &baseDirectory, const QString &marker, const QDateTime &now)
{
    return appendTextFile(drives::localPath(baseDirectory) + QStringLiteral("conditionlog.txt"),
                   now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss\t")) + marker + QLatin1Char('\n'),
                   conditionsHeader);
}

RecorderControl::RecorderControl(RecorderConfigFiles *files, const QString &recorderPath, Hooks hooks,
                                 Timing timing, QObject *parent)
    : QObject(parent), m_files(files), m_recorderPath(recorderPath), m_hooks(std::move(hooks)),
      m_timing(timing), m_probeTimer(new QTimer(this)), m_closeTimer(new QTimer(this)),
      m_restartTimer(new QTimer(this)), m_recorderErrors(new ErrorLines)
{
    auto *bound = new BoundChildProcess(this);
    bound->setDeathGraceMs(m_timing.programEndCloseMs);
    m_process = bound;
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // The recorder says on its error output why it ends: read all of it (a full pipe would
    // stop it), keep what tells its last line.
    connect(m_process, &QProcess::readyReadStandardError, this,
            [this] { m_recorderErrors->add(m_process->readAllStandardError()); });
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &RecorderControl::onProcessFinished);
    m_restartTimer->setSingleShot(true);
    // A restart is due no earlier than the devices of its power cycle are back.
    m_restartTimer->setTimerType(Qt::PreciseTimer);
    connect(m_restartTimer, &QTimer::timeout, this, &RecorderControl::restartMonitoringError);
    m_remoteRestartTimer = new QTimer(this);
    m_remoteRestartTimer->setSingleShot(true);
    connect(m_remoteRestartTimer, &QTimer::timeout, this, &RecorderControl::remoteRestartDue);
    m_probeTimer->setInterval(m_timing.probeIntervalMs);
    connect(m_probeTimer, &QTimer::timeout, this, &RecorderControl::checkRecorder);
    m_probeTimer->start();
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        if (m_process->state() == QProcess::NotRunning)
            return;
        if (m_closeForPowerCycle)
            tellFailure(QStringLiteral("Recorder did not close within %1 s - ending it")
                            .arg(m_timing.programEndCloseMs / 1000));
        else
            log(QStringLiteral("Recorder did not end on the close request - ending it"));
        // A recorder that took no command and then not even the close request has failed.
        const bool failed = m_closeAfterFailedStart && !m_recorderStopping;
        killRecorder();
        m_endedUnanswered = failed;
    });
}

RecorderControl::~RecorderControl()
{
    // The recorder outlives nothing of ours: a program that ends leaves no recorder behind.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool RecorderControl::closeForProgramEnd()
{
    m_programEnding = true;
    // Nothing acts on this end: it is the program's, not monitoring's.
    for (QTimer *timer : {m_probeTimer, m_closeTimer, m_restartTimer, m_remoteRestartTimer})
        timer->stop();
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning)
        return true;
    // Told on the debug output: the window's own signals are no longer for listeners now.
    qCInfo(lcRecorderControl) << "Program ends - asking the recorder to close";
    m_process->terminate();
    if (m_process->waitForFinished(m_timing.programEndCloseMs)) {
        qCInfo(lcRecorderControl) << "Recorder closed";
        return true;
    }
    qCWarning(lcRecorderControl).noquote()
        << QStringLiteral("Recorder did not close within %1 s - ending it").arg(m_timing.programEndCloseMs / 1000);
    m_process->kill();
    m_process->waitForFinished(3000);
    return false;
}

QString RecorderControl::recorderFailure() const
{
    // Over once a restarted recorder has run steadily.
    if (recorderRunning() && m_processRun.isValid() && m_processRun.elapsed() >= m_timing.steadyRunMs)
        return QString();
    return m_failure;
}

bool RecorderControl::recorderRunning() const
{
    return m_process->state() == QProcess::Running;
}

QString RecorderControl::channel1LogPath() const
{
    const QString name = m_hooks.channel1Name ? m_hooks.channel1Name() : QStringLiteral("ch1");
    return drives::localPath(m_hooks.baseDirectory()) + name + QLatin1Char('/') + name +
           QStringLiteral(".LOG");
}

void RecorderControl::log(const QString &line) const
{
    if (m_hooks.writeLog)
        m_hooks.writeLog(line);
}

void RecorderControl::tellFailure(const QString &line) const
{
    if (m_hooks.tellFailure)
        m_hooks.tellFailure(line);
    else
        log(line);
}

void RecorderControl::conditionMarker(const QString &marker) const
{
    if (m_hooks.conditionMarker)
        m_hooks.conditionMarker(marker);
    else
        appendConditionMarker(m_hooks.baseDirectory(), marker, now());
}

void RecorderControl::status(const QString &text) const
{
    if (m_hooks.statusMessage)
        m_hooks.statusMessage(text);
}

bool RecorderControl::send(const QString &command) const
{
    return m_hooks.sendCommand(command);
}

QDateTime RecorderControl::now() const
{
    return m_hooks.now ? m_hooks.now() : QDateTime::currentDateTime();
}

void RecorderControl::singleShot(int ms, std::function<void()> action)
{
    QTimer::singleShot(ms, this, std::move(action));
}

void RecorderControl::setPlay(bool checked)
{
    log(QStringLiteral("Button Play toggled"));
    if (!checked) {
        requestStop();
        return;
    }
    const Result r = requestStart({});
    if (r.outcome == Outcome::Refused)
        startRefused(r.reason);
}

void RecorderControl::startWithThePeriodsItHas(const Told &told)
{
    const Result r = requestStart({nullptr, false, 0, false, told});
    if (r.outcome != Outcome::Refused)
        return;
    if (!told) {
        startRefused(r.reason);
        return;
    }
    // No longer meant to run: the button and the persisted flag say so, the requester the why.
    emit playButtonChecked(false);
    emit monitoringFlagChanged(false);
    emit stateChanged();
    told(r);
}

void RecorderControl::startRefused(const QString &reason)
{
    // The button's and the restart slots' words: the status bar and the button.
    status(QStringLiteral("Monitoring cannot be started - ") + reason);
    emit playButtonChecked(false);
    emit monitoringFlagChanged(false);
    emit stateChanged();
}

QString RecorderControl::withoutMicrophonesRefusal()
{
    return QStringLiteral("No Recording Periods allowed for Monitoring without connected Microphones");
}

QString RecorderControl::recorderNotFoundReason()
{
    return QStringLiteral("Recorder Software not found");
}

bool RecorderControl::startAllowedNow(QString *reason, bool needsMicrophones) const
{
    *reason = m_hooks.checkMonitoringStart();
    const bool withoutMicrophones = m_hooks.withoutMicrophonesAllowed && m_hooks.withoutMicrophonesAllowed();
    if (!startAllowed(*reason, withoutMicrophones))
        return false;
    if (needsMicrophones && *reason != QLatin1String("OK")) {
        *reason = withoutMicrophonesRefusal();
        return false;
    }
    return true;
}

RecorderControl::Result RecorderControl::requestStart(StartRequest request)
{
    const Phase p = phase();
    if (p == Phase::Starting)
        return {Outcome::Starting, QString(), false};
    if (p == Phase::Running && !request.periods)
        return {Outcome::AlreadyRunning, QString(), true};
    // Devices off for the station's own power cycle are not missing: they are checked once back.
    const bool waits = p == Phase::Ending || p == Phase::RestartPause || p == Phase::DevicesOff ||
                       (p == Phase::RemoteRestart && ownPowerCycle());
    // A start after the stop under way is checked when it runs.
    if (!waits && p != Phase::Stopping) {
        QString reason;
        if (!startAllowedNow(&reason, request.needsMicrophones))
            return {Outcome::Refused, reason, false};
    }
    // Tried before anything is stopped: periods that cannot be stored leave monitoring as it is.
    if (request.periods) {
        const QString refusal = request.periods();
        if (!refusal.isEmpty())
            return {Outcome::PeriodsRefused, refusal, p == Phase::Running};
    }
    replacePendingRestart();
    const Told told = request.told;
    switch (p) {
    case Phase::Starting:
    case Phase::Running: {
        // The recorder takes the new periods at its next start.
        m_remoteRestartTimer->start(qMax(0, request.restartDelayMs));
        m_pendingRestart = std::move(request);
        stopRequest();
        return {Outcome::Restarts, QString(), false};
    }
    case Phase::Stopped:
    case Phase::RemoteRestart:
        if (waits)
            break;
        if (request.answerFirst) {
            // A start from now on: no second request may start another meanwhile. It is stored
            // before its requester hears of it, so that a program ended meanwhile resumes it.
            m_starting = true;
            emit monitoringMeantChanged();
            singleShot(0, [this, told] {
                m_starting = false;
                startSequence(told);
            });
        } else {
            startSequence(told);
        }
        return {Outcome::Started, QString(), false};
    case Phase::Stopping:
        m_startWhenStopped = true;
        m_startWhenStoppedTold = told;
        emit monitoringMeantChanged();
        return {Outcome::Started, QString(), false};
    case Phase::Ending:
        // The restart follows as soon as the end is over and the devices are back.
        m_startWhenStopped = true;
        m_startWhenStoppedTold = told;
        return {Outcome::WaitsForDevices, QString(), false};
    case Phase::RestartPause:
        if (m_powerCycleOver.hasExpired()) {
            m_restartTimer->stop();
            m_usgReinitialising = false;
            m_devicesWaitOver = QDeadlineTimer();
            startSequence(told);
            return {Outcome::Started, QString(), false};
        }
        // A start asked for during the pause is that restart: as soon as the UltraSoundGates
        // are back.
        startWhenDevicesBack(QStringLiteral("restarted"), told);
        return {Outcome::WaitsForDevices, QString(), false};
    case Phase::DevicesOff:
        break;
    }
    // The devices are not missing: the station's own power cycle brings them back.
    startWhenDevicesBack(QStringLiteral("started"), told);
    return {Outcome::WaitsForDevices, QString(), false};
}

RecorderControl::Result RecorderControl::requestStop()
{
    const Phase p = phase();
    if (p == Phase::Starting)
        return {Outcome::Starting, QString(), false};
    const bool remotePending = m_remoteRestartTimer->isActive();
    m_remoteRestartTimer->stop();
    tellCalledOff(std::exchange(m_pendingRestart, StartRequest()).told);
    switch (p) {
    case Phase::Starting:
    case Phase::Stopped:
    case Phase::DevicesOff:
        return {Outcome::NotRunning, QString(), false};
    case Phase::RemoteRestart:
        log(QStringLiteral("Restart of monitoring called off by a stop"));
        emit playButtonChecked(false);
        emit monitoringFlagChanged(false);
        emit stateChanged();
        status(QStringLiteral("Monitoring stopped"));
        return {Outcome::RestartCalledOff, QString(), false};
    case Phase::Running:
        stopRequest();
        return {Outcome::Stopping, QString(), false};
    case Phase::Stopping:
        // The end under way finishes as a stop, and no start follows it.
        m_startWhenStopped = false;
        emit monitoringMeantChanged();
        tellCalledOff(std::exchange(m_startWhenStoppedTold, nullptr));
        return {remotePending ? Outcome::RestartCalledOff : Outcome::Stopping, QString(), false};
    case Phase::Ending:
        tellCalledOff(std::exchange(m_startWhenStoppedTold, nullptr));
        if (!m_recorderStopping) {
            // The error chain's kill is under way: a stop as while running.
            stopRequest();
            return {Outcome::Stopping, QString(), false};
        }
        // The recorder has ended and its end is still being handled: the stop calls off the
        // restart that would follow, and the end finishes as a stop.
        callOffRestart();
        m_startWhenStopped = false;
        emit monitoringMeantChanged();
        log(QStringLiteral("Restart of monitoring called off by a stop"));
        emit stoppingUi();
        return {Outcome::RestartCalledOff, QString(), false};
    case Phase::RestartPause:
        endRestartPause();
        return {Outcome::RestartCalledOff, QString(), false};
    }
    return {Outcome::NotRunning, QString(), false};
}

void RecorderControl::replacePendingRestart()
{
    m_startWhenStopped = false;
    if (Told earlier = std::exchange(m_startWhenStoppedTold, nullptr))
        earlier({Outcome::Replaced, QString(), false});
    // The later start is the one that follows once the devices are back.
    for (const Told &earlier : std::exchange(m_devicesWaiters, {}))
        earlier({Outcome::Replaced, QString(), false});
    if (!m_remoteRestartTimer->isActive())
        return;
    m_remoteRestartTimer->stop();
    const Told earlier = std::exchange(m_pendingRestart, StartRequest()).told;
    log(QStringLiteral("Pending restart of monitoring replaced by a later request"));
    if (earlier)
        earlier({Outcome::Replaced, QString(), false});
}

void RecorderControl::remoteRestartDue()
{
    StartRequest request = std::exchange(m_pendingRestart, StartRequest());
    const Told told = request.told;
    if (request.periods) {
        // The end may have brought the old files back (a recorder that crashed on its way out):
        // the periods go in again. When they cannot, monitoring starts with those it has.
        const QString refusal = request.periods();
        if (!refusal.isEmpty() && told)
            told({Outcome::PeriodsRefused, refusal, true});
    }
    startWithThePeriodsItHas(told);
}

void RecorderControl::startWhenDevicesBack(const QString &what, const Told &told)
{
    const qint64 left = m_powerCycleOver.remainingTime();
    m_usgReinitialising = true;
    scheduleRestart(
        int(m_restartTimer->isActive() ? qMin<qint64>(left, m_restartTimer->remainingTime()) : left));
    // Devices of a slow reset come later: the start waits for them a while past the cycle.
    m_devicesWaitOver = QDeadlineTimer(qMax<qint64>(0, left) + m_timing.devicesBackMs);
    if (told)
        m_devicesWaiters.push_back(told);
    const QString text = QStringLiteral("Monitoring will be %1 in %2 s - Reinitializing UltraSoundGate(s)")
                             .arg(what)
                             .arg((m_restartTimer->remainingTime() + 999) / 1000);
    log(text);
    emit playButtonChecked(true);
    // Meant to run from now on: the persisted flag says so.
    emit monitoringFlagChanged(false);
    emit stateChanged();
    status(text);
}

void RecorderControl::callOffRestart()
{
    // The power cycle goes on: the UltraSoundGates get their power back.
    m_restartTimer->stop();
    m_usgReinitialising = false;
    m_devicesWaitOver = QDeadlineTimer();
    for (const Told &waiter : std::exchange(m_devicesWaiters, {}))
        tellCalledOff(waiter);
    m_ownEnds = 0;
    m_failureTold = false;
    m_failure.clear();
}

void RecorderControl::tellCalledOff(const Told &told)
{
    if (!told)
        return;
    // After the stop's own texts, which would cover the requester's outcome.
    singleShot(0, [told] { told({Outcome::CalledOff, QString(), false}); });
}

void RecorderControl::endRestartPause()
{
    callOffRestart();
    log(QStringLiteral("Restart of monitoring called off by a stop"));
    emit playButtonChecked(false);
    emit monitoringFlagChanged(false);
    emit stateChanged();
    status(QStringLiteral("Monitoring stopped"));
}

void RecorderControl::scheduleRestart(int ms)
{
    m_restartTimer->start(qMax(0, ms));
}

void RecorderControl::beginPowerCycle(int ms)
{
    m_usgReinitialising = true;
    m_powerCycleOver = QDeadlineTimer(qMax(0, ms));
    scheduleRestart(ms);
}

RecorderControl::Phase RecorderControl::phase() const
{
    const bool restartDue = m_usgReinitialising && m_restartTimer->isActive();
    if (m_recorderStopping)
        return restartDue ? Phase::Ending : Phase::Stopping;
    if (restartDue)
        return m_monitoringIsRunning || m_starting ? Phase::Ending : Phase::RestartPause;
    if (m_monitoringIsRunning)
        return Phase::Running;
    if (m_starting)
        return Phase::Starting;
    if (m_remoteRestartTimer->isActive())
        return Phase::RemoteRestart;
    return ownPowerCycle() ? Phase::DevicesOff : Phase::Stopped;
}

QString RecorderControl::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Stopped:
        return QStringLiteral("stopped");
    case Phase::Starting:
        return QStringLiteral("starting");
    case Phase::Running:
        return QStringLiteral("running");
    case Phase::Stopping:
        return QStringLiteral("stopping");
    case Phase::Ending:
        return QStringLiteral("ending");
    case Phase::RestartPause:
        return QStringLiteral("restart pause");
    case Phase::DevicesOff:
        return QStringLiteral("devices off");
    case Phase::RemoteRestart:
        return QStringLiteral("remote restart");
    }
    return QString();
}

bool RecorderControl::supervising() const
{
    return phase() == Phase::Running && !m_starting;
}

bool RecorderControl::restartComing() const
{
    const Phase p = phase();
    return p == Phase::Ending || p == Phase::RestartPause;
}

bool RecorderControl::startWaitsForDevices() const
{
    return restartComing() || phase() == Phase::DevicesOff;
}

bool RecorderControl::ownPowerCycle() const
{
    return m_usgReinitialising || !m_powerCycleOver.hasExpired();
}

bool RecorderControl::deviceChangeRestarts() const
{
    return phase() == Phase::Running && !ownPowerCycle();
}

bool RecorderControl::monitoringMeant() const
{
    const Phase p = phase();
    if (p == Phase::Stopping)
        // A stop whose start follows: a remote restart with new periods, or a start asked for.
        return m_remoteRestartTimer->isActive() || m_startWhenStopped;
    return p == Phase::Starting || p == Phase::Running || p == Phase::Ending || p == Phase::RestartPause ||
           p == Phase::RemoteRestart;
}

void RecorderControl::endLeftoverRecorders()
{
    const QString name = QFileInfo(recorderExecutable(m_recorderPath)).fileName();
    auto table = winsys::createProcessTable();
    QList<quint32> leftovers = winsys::findStationProcesses(*table, name, StationRoot::path());
    leftovers.removeAll(quint32(QCoreApplication::applicationPid()));
    if (m_process->state() != QProcess::NotRunning)
        leftovers.removeAll(quint32(m_process->processId()));
    if (leftovers.isEmpty())
        return;
    for (quint32 pid : leftovers)
        log(QStringLiteral("Recorder of an earlier run still running - ending it (process %1)").arg(pid));
    // It may still write a recording: asked to close first, as a stop asks. Its DDE name is free
    // once it has ended.
    const QList<quint32> hard =
        winsys::closeProcesses(*table, leftovers, m_timing.programEndCloseMs, 5000, [](int ms) { delay(ms); });
    for (quint32 pid : hard)
        tellFailure(QStringLiteral("Recorder of an earlier run did not close within %1 s - ended hard (process %2)")
                        .arg(m_timing.programEndCloseMs / 1000)
                        .arg(pid));
}

bool RecorderControl::startProcess()
{
    endLeftoverRecorders();
    // A timer or flag of an earlier process must not act on this one.
    m_closeTimer->stop();
    m_killRequested = false;
    m_closeAfterFailedStart = false;
    m_closeForPowerCycle = false;
    m_endedUnanswered = false;
    m_tellAtEnd.clear();
    m_recorderErrors->clear();
    m_process->setProgram(recorderExecutable(m_recorderPath));
    // Wait for the start with the event loop running: the GUI stays responsive.
    QEventLoop loop;
    bool failedToStart = false;
    const auto started = connect(m_process, &QProcess::started, &loop, &QEventLoop::quit);
    const auto failed = connect(m_process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            failedToStart = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    m_process->start(QIODevice::ReadWrite);
    if (m_process->state() == QProcess::Starting)
        loop.exec();
    disconnect(started);
    disconnect(failed);
    if (failedToStart ||
        (m_process->state() == QProcess::NotRunning && m_process->error() == QProcess::FailedToStart)) {
        qCDebug(lcRecorderControl) << m_process->errorString();
        return false;
    }
    m_processRun.start();
    return true;
}

bool RecorderControl::programEnds() const
{
    return m_programEnding || (m_hooks.programEnding && m_hooks.programEnding());
}

bool RecorderControl::wait(int ms)
{
    const QDeadlineTimer deadline(qMax(0, ms), Qt::PreciseTimer);
    while (!programEnds() && !deadline.hasExpired())
        delay(int(qMin<qint64>(deadline.remainingTime(), 50)));
    return !programEnds();
}

void RecorderControl::recorderNotStarted(const Told &told)
{
    m_starting = false;
    m_withRecorder = false;
    m_monitoringIsRunning = false;
    emit monitoringFlagChanged(false);
    emit playButtonChecked(false);
    emit stateChanged();
    if (told)
        told({Outcome::Refused, recorderNotFoundReason(), false});
    else
        tellFailure(QStringLiteral("Monitoring cannot be started - ") + recorderNotFoundReason());
}

bool RecorderControl::stillRunning(quint64 run) const
{
    return run == m_processEnds && m_process->state() == QProcess::Running;
}

void RecorderControl::requestClose()
{
    m_closeForPowerCycle = false;
    m_process->terminate();
    m_closeTimer->start(m_timing.closeWaitMs);
}

void RecorderControl::killRecorder()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_killRequested = true;
    m_process->kill();
}

void RecorderControl::startSequence(const Told &told)
{
    // The end of the program would undo whatever the start commands; the flag stored for it
    // stays, so that the next start resumes.
    if (programEnds())
        return;
    QString reason;
    if (!startAllowedNow(&reason, false)) {
        // A restart that cannot happen ends the episode of own ends: the next start counts anew.
        m_ownEnds = 0;
        m_failureTold = false;
        m_failure.clear();
        status(QStringLiteral("Monitoring cannot be started - ") + reason);
        emit playButtonChecked(false);
        // Also the end of a restart pause: monitoring is no longer meant to run.
        emit monitoringFlagChanged(false);
        emit stateChanged();
        if (told)
            told({Outcome::Refused, reason, false});
        return;
    }
    m_starting = true;
    // Stored as it begins: a program ended during the start's waits resumes it.
    emit monitoringMeantChanged();
    // Whatever road asked: the button shows the start.
    emit playButtonChecked(true);
    emit startingUi();
    if (!wait(m_timing.startingDelayMs))
        return;
    QDir().mkpath(drives::localPath(m_hooks.baseDirectory()));

    const bool microphones = reason == QLatin1String("OK");
    const QString active = m_hooks.activeConfig();
    quint64 run = m_processEnds;
    if (microphones) {
        m_files->makeRecorderConfigSnapshot(active);
        if (!startProcess()) {
            m_files->removeActiveRecorderConfigSnapshot(active);
            recorderNotStarted(told);
            emit recorderNotFound();
            return;
        }
        run = m_processEnds;
        if (!wait(m_timing.processStartMs))
            return;
        // A recorder that ended during the wait has been dealt with by its end (the error
        // chain or a reported stop); nothing of this start may follow.
        if (!stillRunning(run))
            return;
    }
    emit monitoringBegun();
    conditionMarker(QStringLiteral("monitoring started"));
    m_monitoringIsRunning = true;
    m_withRecorder = microphones;
    emit monitoringFlagChanged(true);

    if (microphones) {
        if (!commandRecorder(false, run)) {
            // The end of the recorder finishes the start (recorderFinished); the end of the
            // program closes it itself.
            if (stillRunning(run) && !programEnds()) {
                requestClose();
                m_closeAfterFailedStart = true;
            }
            return;
        }
        afterSuccessfulCommand();
    }
    m_runningConfig = active;
    m_starting = false;
    emit startCompleted();
    status(QStringLiteral("Monitoring started"));
}

bool RecorderControl::commandRecorder(bool withRetries, quint64 run)
{
    auto sendWithRetry = [&](const QString &command) {
        if (send(command))
            return true;
        if (!withRetries || !stillRunning(run))
            return false;
        return wait(m_timing.resumeRetryMs) && stillRunning(run) && send(command);
    };
    if (!sendWithRetry(QStringLiteral("stop ")))
        return false;
    if (!wait(m_timing.afterStopMs) || !stillRunning(run))
        return false;
    QString config = QStringLiteral("config ") + m_hooks.activeConfig();
    config.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (withRetries)
        qCDebug(lcRecorderControl).noquote() << config;
    if (!sendWithRetry(config))
        return false;
    if (!wait(m_timing.afterConfigMs))
        return false;
    // The recorder may have died on any command: success is reported only for a live one.
    return stillRunning(run) && send(QStringLiteral("start")) && stillRunning(run);
}

void RecorderControl::afterSuccessfulCommand()
{
    m_monitoringStartDateTime = monitoringStartTime(now());
    const quint64 run = m_processEnds;
    singleShot(m_timing.startCheckMs, [this, run] {
        if (run == m_processEnds)
            checkForRecorderStartError();
    });
    emit recorderCommanded();
}

void RecorderControl::resume()
{
    // A start made before the resume came due (the play button is enabled earlier) has the
    // recorder running already.
    if (m_starting || m_process->state() != QProcess::NotRunning) {
        log(QStringLiteral("Resume of monitoring skipped - monitoring started already"));
        return;
    }
    if (programEnds())
        return;
    const QString reason = m_hooks.checkMonitoringStart();
    const bool withoutMicrophones = m_hooks.withoutMicrophonesAllowed && m_hooks.withoutMicrophonesAllowed();
    if (!startAllowed(reason, withoutMicrophones)) {
        status(QStringLiteral("Monitoring cannot be started - ") + reason);
        m_monitoringIsRunning = false;
        emit monitoringFlagChanged(false);
        emit resumeRefused();
        return;
    }
    QDir().mkpath(drives::localPath(m_hooks.baseDirectory()));
    const bool microphones = reason == QLatin1String("OK");
    const QString active = m_hooks.activeConfig();
    if (microphones)
        m_files->makeRecorderConfigSnapshot(active);
    m_monitoringIsRunning = true;
    m_withRecorder = microphones;
    m_starting = true;
    emit playButtonChecked(true);
    if (microphones && !startProcess()) {
        m_files->removeActiveRecorderConfigSnapshot(active);
        recorderNotStarted({});
        emit resumeRefused();
        emit recorderNotFound();
        return;
    }
    const quint64 run = m_processEnds;
    emit monitoringBegun();
    conditionMarker(QStringLiteral("monitoring started"));
    if (microphones) {
        if (!wait(m_timing.processStartMs))
            return;
        if (!commandRecorder(true, run)) {
            if (stillRunning(run) && !programEnds()) {
                requestClose();
                m_closeAfterFailedStart = true;
            }
            return;
        }
        afterSuccessfulCommand();
    }
    m_runningConfig = active;
    m_starting = false;
    emit resumeCompleted();
    status(QStringLiteral("Monitoring started"));
}

void RecorderControl::stopRequest()
{
    emit stoppingUi();
    status(QStringLiteral("Please wait Monitoring will be stopped"));
    m_recorderStopping = true;
    // A stop asked for ends an episode of own ends, and calls off the restart of an error chain
    // under way: the next start counts anew.
    callOffRestart();
    m_closeAfterFailedStart = false;
    // The recorder may take its time to close: a program killed meanwhile must not resume a
    // monitoring that was stopped.
    emit monitoringMeantChanged();
    if (m_process->state() != QProcess::NotRunning)
        requestClose();
    else
        recorderFinished(0);
}

void RecorderControl::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_closeTimer->stop();
    ++m_processEnds;
    m_recorderErrors->add(m_process->readAllStandardError());
    const int code = exitStatus == QProcess::CrashExit ? qMax(1, exitCode) : exitCode;
    // A crash during a start or a resume is a recorder error as much as one while recording;
    // only an end that was asked for (stop, kill, error chain) is not, and a recorder ended
    // because it answered nothing is no stop.
    const bool unanswered = m_endedUnanswered;
    const bool expected = (m_recorderStopping || m_usgReinitialising || m_killRequested) && !unanswered;
    const bool unexpected = (m_monitoringIsRunning || m_starting) && !expected && code != 0;
    m_killRequested = false;
    m_endedUnanswered = false;
    m_closeAfterFailedStart = false;
    m_closeForPowerCycle = false;
    // A recorder ended for not answering has been counted when it was ended.
    QString tell = std::exchange(m_tellAtEnd, QString());
    if (unexpected) {
        // A crash while monitoring is a recorder error: the same repair as for a silent recorder.
        log(QStringLiteral("Recorder ended unexpectedly"));
        status(restartText);
        QString cause = notAnswering;
        if (!unanswered) {
            cause = exitStatus == QProcess::CrashExit ? QStringLiteral("exit code %1, crashed").arg(code)
                                                      : QStringLiteral("exit code %1").arg(code);
            const QString reason = recorderReason();
            if (!reason.isEmpty())
                cause += QStringLiteral(": ") + reason;
        }
        fireErrorChain(restartPauseAfterOwnEnd(cause, &tell));
    }
    recorderFinished(code);
    // After the end's routine texts, so that it stays readable; a stop during the end has called
    // the restart off and ended the episode, and then nothing restarts.
    if (!tell.isEmpty() && !m_failure.isEmpty() && m_hooks.recorderFailing)
        m_hooks.recorderFailing(tell);
}

int RecorderControl::restartPauseAfterOwnEnd(const QString &why, QString *tell)
{
    // A recorder that recorded a good while before its end is restarted as the first time.
    if (m_processRun.isValid() && m_processRun.elapsed() >= m_timing.steadyRunMs) {
        m_ownEnds = 0;
        m_failureTold = false;
        m_failure.clear();
    }
    ++m_ownEnds;
    qint64 pause = m_timing.restartMs;
    for (int i = 1; i < m_ownEnds && pause < m_timing.restartPauseMaxMs; ++i)
        pause *= 2;
    pause = qMin<qint64>(pause, qMax(m_timing.restartMs, m_timing.restartPauseMaxMs));
    m_lastRestartPauseMs = int(pause);
    log(QStringLiteral("Recorder ended on its own %1 times in a row (%2) - restart in %3 s")
            .arg(m_ownEnds)
            .arg(why)
            .arg(pause / 1000));
    if (m_ownEnds >= 2) {
        m_failure = QStringLiteral("RECORDER keeps ending (%1)").arg(why);
        if (!m_failureTold) {
            m_failureTold = true;
            *tell = m_failure + QStringLiteral(" - restarting it with growing pauses");
        }
    }
    return int(pause);
}

QString RecorderControl::recorderReason() const
{
    return m_recorderErrors->reason();
}

void RecorderControl::recorderFinished(int code)
{
    log(QStringLiteral("Recorder finished"));
    emit monitoringEnding();
    status(QStringLiteral("Please wait Monitoring will be stopped"));
    m_recorderStopping = true;
    qCDebug(lcRecorderControl) << "Recorder Exit code" << code;
    if (code != 0) {
        m_files->restoreRecorderConfigsFromSnapshots();
        if (m_remoteRestartTimer->isActive() && m_pendingRestart.periods) {
            // The snapshots hold the periods of the last start, not those of the remote restart
            // that follows: they go in again at once, so that a program restarted during the
            // delay resumes with them. A refusal is told when the restart is due and tries again.
            emit configsRestored();
            m_pendingRestart.periods();
        }
        delay(m_timing.restoreWaitMs);
    }
    conditionMarker(QStringLiteral("monitoring stopped"));
    emit monitoringEnded(code);
    status(QStringLiteral("Monitoring stopped"));
    m_monitoringIsRunning = false;
    emit monitoringFlagChanged(false);
    emit playButtonChecked(false);
    m_files->removeRecorderConfigSnapshots();
    m_recorderStopping = false;
    m_starting = false;
    m_withRecorder = false;
    emit settledAfterEnd();
    if (restartPending()) {
        // Monitoring is meant to run and waits for its restart: the button can stop it.
        emit playButtonChecked(true);
        emit stateChanged();
    }
    if (m_startWhenStopped) {
        m_startWhenStopped = false;
        const Told told = std::exchange(m_startWhenStoppedTold, nullptr);
        emit playButtonChecked(true);
        startWithThePeriodsItHas(told);
    }
}

void RecorderControl::startWhenStopped()
{
    const Result r = requestStart({});
    if (r.outcome == Outcome::Refused)
        startRefused(r.reason);
}

void RecorderControl::endRecorderForPowerCycle()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_killRequested = true;
    m_closeForPowerCycle = true;
    m_process->terminate();
    // The close timer ends it hard.
    m_closeTimer->start(m_timing.programEndCloseMs);
}

void RecorderControl::endRecorderForReset()
{
    m_files->removeRecorderConfigSnapshots();
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Asked for: its end is no recorder error, however it ends.
    m_killRequested = true;
    m_closeTimer->stop();
    const quint64 run = m_processEnds;
    m_process->terminate();
    const QDeadlineTimer deadline(m_timing.programEndCloseMs);
    while (run == m_processEnds && !deadline.hasExpired())
        delay(20);
    if (run != m_processEnds)
        return;
    tellFailure(QStringLiteral("Recorder did not close within %1 s - ending it").arg(m_timing.programEndCloseMs / 1000));
    killRecorder();
    m_process->waitForFinished(3000);
}

void RecorderControl::checkRecorder()
{
    if (!supervising())
        return;
    if (!recorderRunning()) {
        // Monitoring that shows running with no recorder behind it records nothing: repair it.
        if (m_monitoringIsRunning && m_withRecorder && m_process->state() == QProcess::NotRunning) {
            log(QStringLiteral("Recorder not running"));
            status(restartText);
            fireErrorChain();
            recorderFinished(1);
        }
        return;
    }
    if (!send(QStringLiteral("button2 off"))) {
        const quint64 run = m_processEnds;
        singleShot(m_timing.reprobeMs, [this, run] {
            if (run == m_processEnds)
                recorderError();
        });
    }
    checkForRecorderErrorsAtMidday();
}

void RecorderControl::recorderError()
{
    log(QStringLiteral("Recorder Error"));
    if (!recorderRunning() || !supervising())
        return;
    if (send(QStringLiteral("button2 off")))
        return;
    replaceUnanswering();
}

void RecorderControl::replaceUnanswering()
{
    // Not an end asked for: the same back-off as for a recorder that ends on its own.
    fireErrorChain(restartPauseAfterOwnEnd(notAnswering, &m_tellAtEnd));
}

void RecorderControl::checkForRecorderErrorsAtMidday()
{
    const QTime time = now().time();
    if (time.hour() != 12 || time.minute() != 13)
        return;
    if (m_hooks.takeNoonCheckLock) {
        if (!m_hooks.takeNoonCheckLock())
            return;
    } else {
        if (m_recorderErrorLock)
            return;
        m_recorderErrorLock = true;
        singleShot(repeatLockMs, [this] { m_recorderErrorLock = false; });
    }
    log(QStringLiteral("Check for recorder errors at midday"));

    if (m_hooks.testSignalInput && testSignalErrorDetected(m_hooks.testSignalInput())) {
        log(QStringLiteral("Recorder Testsignal Error"));
        status(restartText);
        fireErrorChain();
        return;
    }
    bool opened = false;
    const QList<LogEvent> events = readChannelLog(channel1LogPath(), &opened);
    if (!opened) {
        qCDebug(lcRecorderControl).noquote() << channel1LogPath() + QStringLiteral(": File failed to open");
        return;
    }
    if (startStopErrorDetected(events)) {
        log(QStringLiteral("Recorder Start-Stop-Error"));
        status(restartText);
        fireErrorChain();
    }
}

void RecorderControl::checkForRecorderStartError()
{
    if (m_startCheckCount >= 4) {
        m_startCheckCount = 0;
        return;
    }
    if (!m_monitoringStartDateTime.isValid()) {
        log(QStringLiteral("Recorder start check: MonitoringStartDateTime is invalid"));
        return;
    }
    bool opened = false;
    const QString path = channel1LogPath();
    const QDateTime started = lastMonitoringStart(readChannelLog(path, &opened));
    if (!opened)
        log(QStringLiteral("Recorder start check: Cannot open ") + path);
    if (started.isValid() && started >= m_monitoringStartDateTime) {
        log(QStringLiteral("Recorder start check: Recorder Started Correct") +
            QString::number(m_startCheckCount));
        m_startCheckCount = 0;
        return;
    }
    if (started.isValid())
        log(QStringLiteral("Recorder start check: Recorder Start Error detected") +
            QString::number(m_startCheckCount) + started.toString(Qt::TextDate) +
            m_monitoringStartDateTime.toString(Qt::TextDate));
    else
        log(QStringLiteral("Recorder start check: startDateTime is invalid"));
    if (!recorderRunning() || !supervising())
        return;
    ++m_startCheckCount;
    log(QStringLiteral("Recorder start check: Recorder Start Error detected - do restart ") +
        QString::number(m_startCheckCount));
    if (!send(QStringLiteral("start"))) {
        log(QStringLiteral("Recorder Start-Stop-Error"));
        status(restartText);
        replaceUnanswering();
        return;
    }
    const quint64 run = m_processEnds;
    singleShot(m_timing.startCheckMs, [this, run] {
        if (run == m_processEnds)
            checkForRecorderStartError();
    });
}

void RecorderControl::fireErrorChain(int restartMs)
{
    // The end of the killed recorder may fire another chain (it runs into the power cycle);
    // the one under way brings monitoring back.
    if (m_usgReinitialising && m_restartTimer->isActive()) {
        killRecorder();
        return;
    }
    m_usgReinitialising = true;
    const int restart = restartMs < 0 ? m_timing.restartMs : restartMs;
    // The devices are back at the end of the shortest pause.
    m_powerCycleOver = QDeadlineTimer(qMin(restart, m_timing.restartMs));
    killRecorder();
    singleShot(m_timing.powerOffMs, [this] {
        if (m_hooks.usbPowerOff)
            m_hooks.usbPowerOff();
    });
    singleShot(m_timing.powerOnMs, [this] {
        if (m_hooks.usbPowerOn)
            m_hooks.usbPowerOn();
    });
    scheduleRestart(restart);
    // Once the restart is due: what the window shows then is the restart that comes.
    emit errorChainFired();
}

void RecorderControl::restartMonitoringError()
{
    // The end of the killed recorder may still be in progress (its restore wait): restart once
    // it is over, or the chain would leave the station stopped.
    if (m_recorderStopping && m_usgReinitialising) {
        scheduleRestart(qMax(10, m_timing.restoreWaitMs));
        return;
    }
    // A stop called the restart off.
    if (m_monitoringIsRunning || !m_usgReinitialising)
        return;
    const bool back = m_hooks.restartAllowed && m_hooks.restartAllowed();
    if (!back && !m_devicesWaitOver.hasExpired()) {
        // A start was asked for: it waits for the devices of a slow reset.
        scheduleRestart(int(qMin<qint64>(m_timing.devicesPollMs, m_devicesWaitOver.remainingTime())));
        return;
    }
    m_usgReinitialising = false;
    // The restart comes when the devices of its power cycle are back.
    m_powerCycleOver = QDeadlineTimer();
    m_devicesWaitOver = QDeadlineTimer();
    std::vector<Told> waiters = std::exchange(m_devicesWaiters, {});
    if (back) {
        emit playButtonChecked(true);
        const Told told = waiters.empty() ? Told() : waiters.back();
        startSequence(told);
    } else {
        // The devices are not back: monitoring stays stopped, and everything says so. The next
        // start counts the recorder's own ends anew.
        m_ownEnds = 0;
        m_failureTold = false;
        m_failure.clear();
        const QString reason = m_hooks.checkMonitoringStart();
        log(QStringLiteral("Restart of monitoring not possible - ") + reason);
        emit playButtonChecked(false);
        emit monitoringFlagChanged(false);
        status(QStringLiteral("Monitoring cannot be started - ") + reason);
        for (const Told &told : waiters)
            told({Outcome::DevicesNotBack, reason, false});
    }
    emit stateChanged();
}
