#pragma once

#include "monitoring/recorderchecks.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class RecorderConfigFiles;

// The recorder program's path from its install location (empty: the usual install folder).
// A location without a closing separator gets one.
QString recorderProgramPath(const QString &installLocation);
// The file to run for a recorder path: the station's drives mapped, and a stand-in without the
// ".exe" ending taken when only that exists.
QString recorderExecutable(const QString &recorderPath);

// Condition-log marker ("monitoring started" / "monitoring stopped") with the header of the
// monitoring control's writer for a new file; false when it could not be written.
bool appendConditionMarker(const QString &baseDirectory, const QString &marker, const QDateTime &now);

// Starts, commands, watches, restarts and stops the outside recorder program. It holds the
// monitoring flags and the recorder process; the main window supplies the station's state
// through hooks and mirrors the outcome in its form through the signals. Every wait keeps the
// event loop running, and every delay is in Timing so that tests can run on a short clock.
class RecorderControl : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int startingDelayMs = 500;
        int processStartMs = 2000;
        int afterStopMs = 500;
        int afterConfigMs = 1000;
        int resumeRetryMs = 200;
        int startCheckMs = 5000;
        int probeIntervalMs = 60000;
        int reprobeMs = 40000;
        int restoreWaitMs = 2000;
        int powerOffMs = 1000;
        int powerOnMs = 7000;
        int restartMs = 13000;
        // A recorder that ignores the close request this long is ended hard.
        int closeWaitMs = 30000;
        // At every end of the recorder outside a stop (the end of the program, a reset, a
        // recorder left by an earlier run) it is asked to close and gets this long to finish its
        // file before it is ended hard; after a death of the program, through the guard of its
        // process.
        int programEndCloseMs = 10000;
        // A recorder that keeps ending on its own is restarted after pauses that double from
        // restartMs up to this; one that ran this long before its end starts the count anew.
        int restartPauseMaxMs = 300000;
        int steadyRunMs = 600000;
        // A start asked for while the station's own power cycle has the UltraSoundGates off
        // waits this long past the cycle for them to come back (a slow USB reset fits in), and
        // looks for them every devicesPollMs.
        int devicesBackMs = 30000;
        int devicesPollMs = 500;
    };

    struct Hooks
    {
        std::function<QString()> checkMonitoringStart;
        // Edition R+ with the monitoring checks disabled: monitoring may run without microphones.
        std::function<bool()> withoutMicrophonesAllowed;
        // The device set allows the error restart (a usable set, or no set where the line above holds).
        std::function<bool()> restartAllowed;
        std::function<void()> usbPowerOff;
        std::function<void()> usbPowerOn;
        std::function<void(const QString &)> writeLog;
        std::function<void(const QString &)> statusMessage;
        // One command to the recorder's DDE service; true when the conversation was opened.
        std::function<bool(const QString &)> sendCommand;
        std::function<QDateTime()> now;
        std::function<recorderchecks::TestSignalInput()> testSignalInput;
        std::function<QString()> activeConfig;
        std::function<QString()> baseDirectory; // local or drive path ending in "/"
        std::function<QString()> channel1Name;
        // Takes the once-a-day lock of the noon check (false: taken already); when unset the
        // control keeps its own lock for two minutes.
        std::function<bool()> takeNoonCheckLock;
        // Appends a condition-log marker; when unset the marker is written here directly.
        std::function<void(const QString &marker)> conditionMarker;
        // Told once per episode of a recorder that keeps ending on its own: status bar and
        // remote log.
        std::function<void(const QString &)> recorderFailing;
        // A failure that no requester is told of (a recorder ended hard after its bound, a start
        // without a requester whose recorder program is missing): status bar and remote log.
        // Unset: the log.
        std::function<void(const QString &)> tellFailure;
        // The program has been asked to end: a start goes no further, as the end would undo it.
        std::function<bool()> programEnding;
    };

    RecorderControl(RecorderConfigFiles *files, const QString &recorderPath, Hooks hooks, Timing timing,
                    QObject *parent = nullptr);
    ~RecorderControl() override;

    // Where monitoring is. Every request (a stop or a start by any road, a recorder end, a
    // device change, a program restart) is decided by this one value.
    enum class Phase
    {
        Stopped,
        // A start sequence runs and has not yet set the monitoring flag: it takes no stop.
        Starting,
        // Monitoring runs (a resume, or a start past its flag, may still be commanding the recorder).
        Running,
        // A stop was asked for, or the recorder ended with no restart to follow: its end is handled.
        Stopping,
        // The recorder ends into the error chain, or its end is still being handled; the restart
        // follows.
        Ending,
        // Monitoring waits for its restart (or for a start that waits for the devices).
        RestartPause,
        // Stopped, while the station's own power cycle still has the UltraSoundGates off.
        DevicesOff,
        // Stopped for a remote start with new periods, which follows after its delay.
        RemoteRestart,
    };
    Phase phase() const;
    static QString phaseName(Phase phase);

    // What a start or stop request came to. Every road (the button, MQTT, SMS, the portal) asks
    // requestStart or requestStop and only words the outcome in its own texts.
    enum class Outcome
    {
        // A stop: the recorder is being stopped (or was, having none).
        Stopping,
        // A stop: the restart that was to follow is called off.
        RestartCalledOff,
        // A stop with nothing running or meant to run.
        NotRunning,
        // A start sequence runs: it takes no stop and no second start until it has ended.
        Starting,
        // A start: it runs now, or once the end under way is over.
        Started,
        // A start without periods while monitoring runs: nothing to do.
        AlreadyRunning,
        // The start check refuses the start (reason).
        Refused,
        // The start follows once the UltraSoundGates of the station's own power cycle are back.
        WaitsForDevices,
        // A start with periods while monitoring runs: stopped now, started after its delay.
        Restarts,
        // The periods could not be stored (reason); monitoring goes on as it was (running tells
        // whether it records).
        PeriodsRefused,
        // Told later: a later request took the place of this one, still pending.
        Replaced,
        // Told later: the UltraSoundGates did not come back in time (reason).
        DevicesNotBack,
        // Told later: a stop called off this request, still pending.
        CalledOff,
    };
    struct Result
    {
        Outcome outcome = Outcome::NotRunning;
        QString reason;
        bool running = false;
    };
    using Told = std::function<void(const Result &)>;
    struct StartRequest
    {
        // Writes the request's recording periods; returns the refusal, empty when written.
        // Unset: a start with the periods the station has.
        std::function<QString()> periods;
        // Periods need microphones: a start that would run without them is refused.
        bool needsMicrophones = false;
        // A running monitoring is stopped now and started again after this.
        int restartDelayMs = 0;
        // The requester is answered before the start sequence runs.
        bool answerFirst = false;
        // What becomes of the request later (a late refusal, devices that did not come back, a
        // later request that took its place, a stop that called it off); unset for a requester
        // that is not told.
        Told told;
    };
    Result requestStart(StartRequest request);
    Result requestStop();
    static QString withoutMicrophonesRefusal();
    // Why a start whose recorder program could not be started failed.
    static QString recorderNotFoundReason();

    bool monitoringIsRunning() const { return m_monitoringIsRunning; }
    // A stop is under way, or the recorder's end is being handled.
    bool recorderStopping() const { return m_recorderStopping; }
    // An error chain's or a device change's restart is due (the button and MQTT show
    // "Reinitializing UltraSoundGate(s)").
    bool usgReinitialising() const { return restartComing(); }
    // A start sequence runs: monitoring is not running yet, and a stop now would be dropped.
    bool startUnderWay() const { return phase() == Phase::Starting; }
    // A start or a resume has not yet got its recorder to take the commands.
    bool starting() const { return m_starting; }
    // Monitoring waits for its error restart: a stop ends the wait.
    bool restartPending() const { return phase() == Phase::RestartPause; }
    // An error chain's restart will follow: the recorder's end is still being handled, or
    // monitoring waits in the pause. A start now is that restart, and a stop calls it off.
    bool restartComing() const;
    // A start now waits for the UltraSoundGates of the station's own power cycle instead of
    // checking them: a restart is coming, or the power cycle of a stopped one is not over.
    bool startWaitsForDevices() const;
    // The station's own power cycle of the UltraSoundGates is under way, whether or not its
    // restart was called off: the devices it takes away and brings back are no change.
    bool ownPowerCycle() const;
    // A changed device set restarts monitoring now: it runs, and no stop, end or own power
    // cycle is under way.
    bool deviceChangeRestarts() const;
    // Monitoring runs, is starting, or waits for its restart (an error restart, or the start of
    // a remote request with new periods or of a start asked for during a stop): what the
    // persisted flag says, so that a program started meanwhile resumes it.
    bool monitoringMeant() const;
    // While the recorder keeps ending on its own: what the user is told, with the last exit
    // code; empty otherwise.
    QString recorderFailure() const;
    // The pause before the error restart after the recorder's last own end.
    int lastRestartPauseMs() const { return m_lastRestartPauseMs; }
    int startCheckCount() const { return m_startCheckCount; }
    QDateTime monitoringStartDateTime() const { return m_monitoringStartDateTime; }
    QString runningRecorderConfig() const { return m_runningConfig; }
    QString recorderPath() const { return m_recorderPath; }
    bool recorderRunning() const;
    QProcess *process() const { return m_process; }
    QString channel1LogPath() const;

    // The end of the program: the recorder is asked to close, as a stop asks, and waited for
    // up to programEndCloseMs, then ended hard. Nothing of monitoring's end follows (no marker,
    // no restart, no change of the persisted flag), so the next start resumes as it would have.
    // False when the recorder had to be ended hard.
    bool closeForProgramEnd();

    // The persisted flag, as loaded at start-up.
    void setMonitoringIsRunning(bool running) { m_monitoringIsRunning = running; }
    void setRunningRecorderConfig(const QString &path) { m_runningConfig = path; }
    // The error restart after ms; replaces a restart that was pending. Every restart of
    // monitoring after an end goes through this one schedule.
    void scheduleRestart(int ms);
    // A power cycle of the UltraSoundGates not caused by the recorder (a changed device set):
    // monitoring restarts after ms, when the devices are back.
    void beginPowerCycle(int ms);

public slots:
    // The play button was toggled, or a remote start or stop: what it does depends on the phase.
    void setPlay(bool checked);
    // The resume of a monitoring that ran when the program ended.
    void resume();
    void checkRecorder();
    void recorderError();
    void checkForRecorderErrorsAtMidday();
    void checkForRecorderStartError();
    void restartMonitoringError();
    // Kill, USB power off, on, restart after restartMs. A chain under way takes no second one:
    // its power cycle is running, and its restart comes.
    void fireErrorChain(int restartMs = -1);
    // Ends the recorder on purpose (its end is no recorder error).
    void killRecorder();
    // Ends the recorder for the power cycle of a device change (its end is no recorder error):
    // asked to close first, so that it finishes its file, and ended hard after programEndCloseMs.
    void endRecorderForPowerCycle();
    void recorderFinished(int code);
    // The default reload ends the recorder itself: the end is expected and must not bring the
    // old snapshots back over the fresh defaults. The recorder is asked to close and waited for
    // up to programEndCloseMs, so that it finishes its file; then it is ended hard. Its end has
    // been handled when this returns.
    void endRecorderForReset();
    // A start with the periods the station has: now when stopped, else as soon as the
    // recorder has ended (requestStart without a requester).
    void startWhenStopped();

signals:
    void playButtonChecked(bool checked);
    void startingUi();
    void stoppingUi();
    void recorderNotFound();
    void monitoringFlagChanged(bool running);
    // monitoringMeant() changed while the monitoring flag did not (a start taken on, a stop
    // begun, or a start that is to follow a stop asked for or called off): the persisted flag
    // follows it.
    void monitoringMeantChanged();
    // Telegram log, condition-save timer, condition marker and recording-time log of a start.
    void monitoringBegun();
    void recorderCommanded();
    void startCompleted();
    void resumeRefused();
    void resumeCompleted();
    void monitoringEnding();
    void monitoringEnded(int code);
    void settledAfterEnd();
    // The end brought the snapshots of the configuration files back: the form is to show what
    // the files hold.
    void configsRestored();
    void stateChanged();
    void errorChainFired();

private:
    // told: a start that was asked for and is refused when it runs.
    void startSequence(const Told &told = {});
    void stopRequest();
    // A start without a requester refused: the status bar and the button say so.
    void startRefused(const QString &reason);
    // A start with the periods the station has, after an end or a remote restart's delay; a
    // refusal goes to its requester, or to the status bar and the button without one.
    void startWithThePeriodsItHas(const Told &told);
    // The start check as the start sequence makes it; false with the reason when it refuses.
    bool startAllowedNow(QString *reason, bool needsMicrophones) const;
    // The starts still pending (a remote start, a start after the end under way, starts waiting
    // for the devices) give way to a later request, and their requesters are told.
    void replacePendingRestart();
    // A requester whose start a stop called off is told so, after the stop's own texts.
    void tellCalledOff(const Told &told);
    void remoteRestartDue();
    bool startProcess();
    // The start's own waits: false, at once, when the program is asked to end meanwhile.
    bool programEnds() const;
    bool wait(int ms);
    // A start whose recorder could not be started: nothing is meant to run any more, and that is
    // stored and told (to its requester, or else as a failure) before the box (recorderNotFound),
    // which waits for a person.
    void recorderNotStarted(const Told &told);
    // Ends recorders of this station that no process of ours started (left by a killed
    // program): they hold the recorder's DDE name and would take this start's commands.
    void endLeftoverRecorders();
    // Counts an own end of the recorder (cause: how it ended) and returns the pause before its
    // restart; tell gets what the user is to be told, once per episode.
    int restartPauseAfterOwnEnd(const QString &cause, QString *tell);
    // The recorder does not answer: it is ended, and the end counts as one of its own.
    void replaceUnanswering();
    // Monitoring runs with its recorder commanded: the probe and the checks watch it.
    bool supervising() const;
    // The process of this start still runs and no end has overtaken the sequence.
    bool stillRunning(quint64 run) const;
    // Asks the recorder to close (a crash on the way is still a recorder error) and ends it
    // hard when it ignores the request.
    void requestClose();
    // A stop while monitoring waits for its error restart: the restart is called off.
    void endRestartPause();
    // Stops the pending restart of an error chain and ends its episode of own ends; the starts
    // waiting for it are told that they were called off.
    void callOffRestart();
    // A start asked for while the devices are off for the station's own power cycle (a pending
    // restart, or a stopped one's): it follows once they are back.
    void startWhenDevicesBack(const QString &what, const Told &told = {});
    // The recorder's last words on its error output, cleaned for the user; empty when none.
    QString recorderReason() const;
    bool commandRecorder(bool withRetries, quint64 run);
    void afterSuccessfulCommand();
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void log(const QString &line) const;
    void tellFailure(const QString &line) const;
    void conditionMarker(const QString &marker) const;
    void status(const QString &text) const;
    bool send(const QString &command) const;
    QDateTime now() const;
    void singleShot(int ms, std::function<void()> action);

    RecorderConfigFiles *m_files;
    QString m_recorderPath;
    Hooks m_hooks;
    Timing m_timing;
    QProcess *m_process = nullptr;
    QTimer *m_probeTimer = nullptr;
    QTimer *m_closeTimer = nullptr;
    QTimer *m_restartTimer = nullptr;
    // The current recorder's error output, line by line (bounded).
    class ErrorLines;
    std::unique_ptr<ErrorLines> m_recorderErrors;
    // What the end of a recorder ended for not answering is to tell, after its routine texts.
    QString m_tellAtEnd;
    // When the UltraSoundGates of the running power cycle are back.
    QDeadlineTimer m_powerCycleOver;
    // A start asked for during the power cycle waits for the devices until then, and its
    // requesters are told when they do not come.
    QDeadlineTimer m_devicesWaitOver;
    std::vector<Told> m_devicesWaiters;
    // The remote start with new periods that follows a stop, with its requester.
    QTimer *m_remoteRestartTimer = nullptr;
    StartRequest m_pendingRestart;
    // The requester of a start that follows the end under way.
    Told m_startWhenStoppedTold;

    bool m_programEnding = false;
    bool m_monitoringIsRunning = false;
    bool m_recorderStopping = false;
    bool m_usgReinitialising = false;
    bool m_starting = false;
    // The current process was killed on purpose (its crash exit is no recorder error); reset
    // for every new process. A close request expects a normal end, so a crash on the way
    // still counts.
    bool m_killRequested = false;
    // The close request was the start's, for a recorder that did not take its commands: a hard
    // end after it is a failed recorder, not a stop.
    bool m_closeAfterFailedStart = false;
    // The close request was the power cycle's: a hard end after it is told.
    bool m_closeForPowerCycle = false;
    bool m_endedUnanswered = false;
    // Monitoring runs with a recorder process (not without microphones).
    bool m_withRecorder = false;
    // Counts the ends of recorder processes, so a sequence that waited can tell whether its
    // process ended meanwhile.
    quint64 m_processEnds = 0;
    bool m_startWhenStopped = false;
    bool m_recorderErrorLock = false;
    // Own ends of the recorder in a row, and whether the user has been told of them.
    int m_ownEnds = 0;
    bool m_failureTold = false;
    QString m_failure;
    int m_lastRestartPauseMs = 0;
    QElapsedTimer m_processRun;
    int m_startCheckCount = 0;
    QDateTime m_monitoringStartDateTime;
    QString m_runningConfig;
};
