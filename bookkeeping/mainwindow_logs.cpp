// MainWindow: the recording-time log (writer, abort marking, the events of a monitoring run) and
// the condition log (ten-minute saves, monitoring markers, the serial sensor's silence rule).

#include "app/mainwindow.h"
#include "app/settings/periodicroutine.h"
#include "app/workerthreads.h"
#include "bookkeeping/conditionlog.h"
#include "bookkeeping/rectimeplan.h"
#include "bookkeeping/rectimeslogthread.h"
#include "calibration/mictest.h"
#include "monitoring/myscheduler.h"
#include "monitoring/recordercontrol.h"
#include "monitoring/suntimes.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

// Writes what happens during a monitoring run into two logs. Lines of the recording-time log are
// composed in the window's thread and passed by signal to a worker that writes the file, while the
// condition log is appended directly under logFileMutex. A "monitoring started" marker leads to
// the day's plan, whose events go to the scheduler and come back as calls that write lines; the
// stop clears them. recordingActive links these steps: the plan sets it, period events flip it,
// heartbeats and the stop read it. createRecTimeLogWorker has to run before the first marker,
// because start and stop both use the timer it creates.
Q_LOGGING_CATEGORY(lcLogEvents, "vespera.bookkeeping.logevents")

using rectimeplan::EventKind;

// Stamps and planned event times of both logs come from this one clock. When routineClock is set
// it replaces the system time, so a direct call of currentDateTime() in these methods could
// disagree with the events already planned.
QDateTime MainWindow::logClockNow() const
{
    return routineClock ? routineClock->now() : QDateTime::currentDateTime();
}

void MainWindow::createRecTimeLogWorker()
{
    QThread *thread = threads->create(QStringLiteral("recording-time log"));
    // Has no parent, because Qt refuses to move an object with a parent to another thread.
    auto *worker = new RecTimesLogThread;
    // The writer works on local folders: "C:/..." becomes the station root's folder, in its thread.
    connect(this, &MainWindow::signalRecTimeLogAppend, worker,
            [worker](QString baseDirectory, QString logText) {
                worker->appendToRecTimeLog(drives::localPath(baseDirectory), logText);
            });
    connect(this, &MainWindow::signalRecTimeLogReplaceLine, worker, [worker](QString baseDirectory) {
        worker->replaceLastLineInRecTimeLog(drives::localPath(baseDirectory));
    });
    connect(worker, &RecTimesLogThread::problem, this, &MainWindow::messageStatusBar);
    // The connections made before the move stay right: Qt chooses between direct and queued
    // delivery at each emission, by the thread the receiver lives in then.
    threads->move(worker, thread);
    thread->start();

    testSignalLogTimer = new QTimer(this);
    testSignalLogTimer->setObjectName(QStringLiteral("testSignalLogTimer"));
    // One monitoring start gives at most one test signal entry through this timer; the daily one
    // comes through the scheduler.
    testSignalLogTimer->setSingleShot(true);
    connect(testSignalLogTimer, &QTimer::timeout, this, &MainWindow::recTimeLogLogTestsignal);

    // The previous run ended without "monitoring stopped" when its last line says otherwise.
    if (!baseDirectory.isEmpty())
        emit signalRecTimeLogReplaceLine(baseDirectory);
}

void MainWindow::appendRecTimeLog(const QString &entry)
{
    // An entry that comes too early goes to the debug log and is not kept for later.
    if (baseDirectory.isEmpty()) {
        qCDebug(lcLogEvents).noquote() << "No base directory for the recording times log:" << entry;
        return;
    }
    // Returns before the line is on disk. The queue to the writer keeps the order of emission, so
    // callers can rely on the order of their lines.
    emit signalRecTimeLogAppend(baseDirectory, entry);
}

// The marker's exact text decides: "monitoring started" begins a run, and every other text is
// handled as a stop.
void MainWindow::markMonitoringInLogs(const QString &marker)
{
    const bool started = marker == QLatin1String("monitoring started");
    bool written = false;
    {
        // writeRemoteLogfile and conditionSave take the same mutex. The scope ends before
        // tellConditionLog, so its message is sent without the lock held.
        QMutexLocker lock(&logFileMutex);
        written = appendConditionMarker(baseDirectory, marker, logClockNow());
    }
    tellConditionLog(written);
    if (started) {
        // The means of a run hold only samples of that run.
        precipitationRing.clear();
        temperatureRing.clear();
        // Has to be reset together with the rings. conditionMeanValue advances the index while it
        // still appends, so from 0 it is back at 0 after 20 samples and the 21st replaces the
        // oldest. Left at 7, it would be 7 again after 20 samples and replace the eighth instead.
        conditionRingIndex = 0;
        recTimeLogMonitoringStart();
    } else {
        recTimeLogMonitoringStop();
    }
}

// ---- recording-time log ----

namespace {

// Reads the widgets afresh at each call, so a changed period reaches the log with the next
// planning, not through events already scheduled.
rectimeplan::Periods periodsOf(const Ui::MainWindow *ui)
{
    rectimeplan::Periods p;
    p.relative = ui->comboBox_2->currentIndex() == 1;
    p.period1 = ui->groupBox_12->isChecked();
    p.period2 = ui->groupBox_13->isChecked();
    p.start1 = ui->timeEdit_start0->time();
    p.stop1 = ui->timeEdit_stop0->time();
    p.start2 = ui->timeEdit_start1->time();
    p.stop2 = ui->timeEdit_stop1->time();
    p.startDelay = ui->spinBox_21->value();
    p.stopDelay = ui->spinBox_19->value();
    return p;
}

QString eventTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

void MainWindow::recTimeLogMonitoringStart()
{
    // A start without a stop before it replaces the events of the earlier start.
    testSignalLogTimer->stop();
    scheduler->clear();

    const QDateTime now = logClockNow();
    const QString s = rectimeplan::stamp(now);
    QVector<rectimeplan::ChannelCalibration> channels;
    // The values are matched to rectimeplan::ChannelCalibration by position, so two swapped
    // numbers of the same type would still compile.
    for (const ChannelCalibration &c : calibration)
        channels.append({c.testsigLevel, c.referenceSignalLevel, c.cableLength, c.cableType,
                         c.triggerLevelThreshold, c.corrected_testsigLevel});
    const QString info = rectimeplan::startInfo(usgState, channels, periodsOf(ui));
    appendRecTimeLog(s + QStringLiteral("\tmonitoring started\t") + info +
                     (info.isEmpty() ? QString() : QStringLiteral("\n")));
    // Without channels the run gets no period events, no test signal entry and no heartbeat.
    if (rectimeplan::channelCount(usgState) == 0)
        return;

    // Has to come before the check of recordingActive, which until here still holds the state of
    // an earlier run.
    recTimeLogSetAcousticRecordingTimers();
    if (recordingActive)
        appendRecTimeLog(s + QStringLiteral("\tacoustic recording started\n"));
    // The entry is tried 90 s after the start, and recTimeLogLogTestsignal writes it only if there
    // is a current measurement.
    if (ui->checkBox_2->isChecked())
        testSignalLogTimer->start(90000);
    const QDateTime heartbeat = rectimeplan::nextFullMinute(now);
    addRecTimeLogEvent(EventKind::Heartbeat, heartbeat);
    qCDebug(lcLogEvents).noquote() << "Added rectimelog heartbeat event at" << eventTime(heartbeat);
}

// Adds to the scheduler without clearing it. recTimeLogMonitoringStart clears it beforehand; when
// the first kind of event calls this again for a new day, the pending heartbeat has to survive.
void MainWindow::recTimeLogSetAcousticRecordingTimers()
{
    emit signalWriteLog(QStringLiteral("Recording Time Log - Set Timer"));
    const QDateTime now = logClockNow();
    rectimeplan::PlanInput input;
    input.periods = periodsOf(ui);
    input.dailyTest = ui->groupBox_17->isChecked();
    input.testTime = ui->timeEdit_testsignal->time();
    // Sunrise and sunset are worked out for today's date and the entered position, and stay unset
    // in the other mode.
    if (input.periods.relative) {
        const QDate today = now.date();
        const auto latitude = static_cast<float>(ui->doubleSpinBox_5->value());
        const auto longitude = static_cast<float>(ui->doubleSpinBox_6->value());
        input.sunrise = rectimeplan::sunTime(
            today, calcSunrise(today.year(), today.month(), today.day(), latitude, longitude));
        input.sunset = rectimeplan::sunTime(
            today, calcSunset(today.year(), today.month(), today.day(), latitude, longitude));
    }
    const rectimeplan::DayPlan plan = rectimeplan::planDay(input, now);
    // Where the station's other notices go: the program log is off as built.
    for (const QString &moved : plan.moved)
        messageEventHandler(moved);
    for (const rectimeplan::PlannedEvent &event : plan.events) {
        // Indexed by the event kind, with no text for Heartbeat, the last kind: a plan holding one
        // would read past the end. Heartbeats are therefore added directly, outside the plan.
        static const char *const added[] = {"Added rectimelog set timers event at",
                                            "Add Daily Testsignal log event at",
                                            "Add recording period 1 start log event at",
                                            "Add recording period 1 stop log event at",
                                            "Add recording period 2 start log event at",
                                            "Add recording period 2 stop log event at",
                                            "Add relativ recording period start log event at",
                                            "Add relativ recording period stop log event at"};
        qCDebug(lcLogEvents).noquote() << added[static_cast<int>(event.kind)] << eventTime(event.when);
        addRecTimeLogEvent(event.kind, event.when);
    }
    // Only the monitoring start writes a line for the state set here; a later planning changes the
    // flag without one.
    recordingActive = plan.recordingActive;
}

// Relative periods share the slots of period 1, since their lines in the log are the same.
void MainWindow::addRecTimeLogEvent(EventKind kind, const QDateTime &when)
{
    struct Action
    {
        const char *debugText;
        void (MainWindow::*slot)();
    };
    // In the order of rectimeplan::EventKind.
    static const Action actions[] = {
        {"Set new rectimelog events at midnight", &MainWindow::recTimeLogSetAcousticRecordingTimers},
        {"Daily Testsignal recorded. Write to Rectimelog.", &MainWindow::recTimeLogLogTestsignal},
        {"Recording period 1 started. Write to Rectimelog.", &MainWindow::recTimeLogStartTimer1Timeout},
        {"Recording period 1 stopped. Write to Rectimelog.", &MainWindow::recTimeLogStopTimer1Timeout},
        {"Recording period 2 started. Write to Rectimelog.", &MainWindow::recTimeLogStartTimer2Timeout},
        {"Recording period 2 stopped. Write to Rectimelog.", &MainWindow::recTimeLogStopTimer2Timeout},
        {"Relativ Recording period started. Write to Rectimelog.", &MainWindow::recTimeLogStartTimer1Timeout},
        {"Recording relativ period stopped. Write to Rectimelog.", &MainWindow::recTimeLogStopTimer1Timeout},
        {"Write heartbeat to rectimelog", &MainWindow::recTimeLogStatusTimeout}};
    // The index is not checked: a new EventKind needs its entry at the same position in this
    // table.
    const Action action = actions[static_cast<int>(kind)];
    // The action is captured by value, because this call has returned long before the event fires.
    scheduler->addEvent(when, [this, action] {
        qCDebug(lcLogEvents).noquote() << action.debugText;
        (this->*action.slot)();
    });
}

void MainWindow::recTimeLogStartTimer1Timeout()
{
    appendRecTimeLog(rectimeplan::stamp(rectimeplan::minuteOf(logClockNow())) +
                     QStringLiteral("\tacoustic recording started\n"));
    recordingActive = true;
}

void MainWindow::recTimeLogStartTimer2Timeout()
{
    recTimeLogStartTimer1Timeout();
}

void MainWindow::recTimeLogStopTimer1Timeout()
{
    emit signalWriteLog(QStringLiteral("Recording Time Log - Log Periode 1 Stop"));
    appendRecTimeLog(rectimeplan::stamp(rectimeplan::minuteOf(logClockNow())) +
                     QStringLiteral("\tacoustic recording stopped\n"));
    // From here on heartbeats report standby, and a monitoring stop adds no second "acoustic
    // recording stopped" line.
    recordingActive = false;
}

void MainWindow::recTimeLogStopTimer2Timeout()
{
    emit signalWriteLog(QStringLiteral("Recording Time Log - Log Periode 2 Stop"));
    appendRecTimeLog(rectimeplan::stamp(rectimeplan::minuteOf(logClockNow())) +
                     QStringLiteral("\tacoustic recording stopped\n"));
    recordingActive = false;
}

// Each heartbeat schedules the next one, so the chain runs until the scheduler is cleared.
void MainWindow::recTimeLogStatusTimeout()
{
    emit signalWriteLog(QStringLiteral("Recording Time Log - Log Status"));
    const QDateTime minute = rectimeplan::minuteOf(logClockNow());
    appendRecTimeLog(rectimeplan::stamp(minute) + (recordingActive
                                                       ? QStringLiteral("\tacoustic recording running\n")
                                                       : QStringLiteral("\tacoustic recording standby\n")));
    // Counted from the full minute and not from the current time, so delays do not add up: a
    // heartbeat run at 12:05:02 is stamped 12:05:00 and plans 12:06:00.
    const QDateTime next = minute.addSecs(60);
    addRecTimeLogEvent(EventKind::Heartbeat, next);
    qCDebug(lcLogEvents).noquote() << "Add rectimelog heartbeat event at" << eventTime(next);
}

void MainWindow::recTimeLogLogTestsignal()
{
    emit signalWriteLog(QStringLiteral("Recording Time Log - Log Testsignal"));
    QDateTime measured;
    // Reached from the 90 s timer and from the daily event. An outdated measurement leaves no
    // line, and a current one is logged under its own time, not that of this call.
    if (!rectimeplan::measurementCurrent(reflevelLastDate, logClockNow(), &measured))
        return;
    appendRecTimeLog(rectimeplan::stamp(measured) + QStringLiteral("\ttestsignal played\tmic sensitivity: ") +
                     mictest::logJudgements(reflevelLastValue, correctedTestsigLevels()) + QLatin1Char('\n'));
}

void MainWindow::recTimeLogMonitoringStop()
{
    testSignalLogTimer->stop();
    scheduler->clear();
    const QString s = rectimeplan::stamp(logClockNow());
    // The channel count is needed beside the flag: a start without channels plans nothing and
    // leaves recordingActive as the run before left it.
    if (rectimeplan::channelCount(usgState) > 0 && recordingActive)
        appendRecTimeLog(s + QStringLiteral("\tacoustic recording stopped\n"));
    // Has to stay the last line of a run, because the writer takes a different last line at the
    // next program start for a run that was broken off.
    appendRecTimeLog(s + QStringLiteral("\tmonitoring stopped\n"));
}

// ---- condition log ----

void MainWindow::tellConditionLog(bool written)
{
    // Only a change is told: three failed writes in a row give one message, and the next good one
    // gives one more.
    if (written == !conditionLogFailing)
        return;
    conditionLogFailing = !written;
    messageEventHandler(written ? QStringLiteral("Condition log written again")
                                : QStringLiteral("Condition log could not be written"));
}

void MainWindow::conditionSave()
{
    emit signalWriteLog(QStringLiteral("Condition save"));
    conditionSaveTimer->stop();
    const QString stamp = conditionlog::periodStamp(logClockNow());
    const float precipitation = conditionlog::usableMean(precipitationRing);
    const float temperature = conditionlog::usableMean(temperatureRing);
    const conditionlog::SaveLines lines = conditionlog::saveLines(stamp, temperature, precipitation, currentWmoCode);
    bool written = true;
    {
        QMutexLocker lock(&logFileMutex);
        if (lines.write) {
            const QString folder = drives::localPath(baseDirectory);
            // The append comes before "&& written" in the second file's expression, so the WMO
            // code line is tried even when the condition line failed. One failure of either counts
            // as a failed save.
            written = appendTextFile(folder + QStringLiteral("conditionlog.txt"), lines.conditionLine,
                                     conditionlog::conditionHeader());
            if (conditionLogMode == 3)
                written = appendTextFile(folder + QStringLiteral("wmocodelog.txt"), lines.wmoLine,
                                         conditionlog::wmoHeader()) &&
                          written;
        }
    }
    // A save with nothing to write says nothing about the file, so the failure state stays as it
    // was.
    if (lines.write)
        tellConditionLog(written);

    if (statisticsTabShown(4))
        refreshPlotTab(4);
    else if (statisticsTabShown(5))
        refreshPlotTab(5);
    // Sent also when both means are missing, so that a subscriber sees the station is alive.
    if (mqttConnected())
        emit sendMqttMessage(QStringLiteral("monitoring/new/meteoro"),
                             conditionlog::meteoroJson(stamp, temperature, precipitation, currentWmoCode));
    // The timer was stopped at the top, so every path has to reach this line; an early return
    // would end the periodic saves.
    startConditionSaveTimer();
}
