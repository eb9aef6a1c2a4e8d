// Main window: the recorder's configuration files, the start, supervision and end of
// monitoring, the start button and the remote restarts. The logic lives in RecorderControl and
// the recorder libraries; these slots connect it with the form.
#include "app/mainwindow.h"

#include "app/settings/periodicroutine.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "devices/comsettingstabform.h"
#include "monitoring/configpaths.h"
#include "monitoring/recorderchecks.h"
#include "monitoring/recorderconfig.h"
#include "monitoring/recordercontrol.h"
#include "monitoring/recordersettings.h"
#include "monitoring/stationnames.h"
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/ini/privateprofile.h"
#include "platform/system/waiting.h"
#include "platform/winsys/installedprograms.h"
#include "platform/winsys/versions.h"
#include "platform/winsys/windows.h"
#include "remote/outsidetext.h"

#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

// Ties the recorder control to the main window's form. setUpRecorderControl() builds the control
// with callbacks that read the window's state, and the control's signals come back to set the
// start button, the labels, the locked widgets and the stored monitoring flag. Starts from the
// button, from the program start and from remote requests are handed to the control, and the form
// follows what it reports. The settings pass through loadRecorderSettings(), which reads one file
// into the form and writes the checked values back to the set. Several slots use recorderControl
// without a null test, so the setup has to come first.
Q_LOGGING_CATEGORY(lcMainRecorder, "vespera.monitoring.mainwindow")

namespace {

const QString greyLabel = QStringLiteral("QLabel {color : rgb(130,130,130);}");

// A free function without captured state, so it can be assigned directly as the control's
// sendCommand hook. The two fixed texts name the DDE partner; only the command varies.
bool sendToRecorder(const QString &command)
{
    return sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), command);
}

} // namespace

// The order matters: the configuration set is made and repaired first, then the control gets it
// together with the hooks, then the loaded state is handed over, and only then are the signals
// connected.
void MainWindow::setUpRecorderControl()
{
    const QString folder = recorderConfigFolder();
    QDir().mkpath(folder);
    // The control gets this object as a bare pointer, so the set has to stay the same object for
    // as long as the control uses it.
    recorderConfigSet =
        std::make_shared<RecorderConfigFiles>(folder, QCoreApplication::applicationDirPath());
    // Set before the repair on the next line, so that anything the repair logs reaches the
    // window's log.
    recorderConfigSet->writeLog = [this](const QString &line) { emit signalWriteLog(line); };
    // Remembered for writeStartupRecorderKeys(), which writes the stored calibration only into
    // files that were recreated here.
    recorderDefaultsCopied = recorderConfigSet->repairRecorderConfigs();

    recorderPath = recorderProgramPath(findInstalledProgram(QStringLiteral("RECORDER USGH")));
    // The lambdas capture the window and read its members when they are called. The control
    // therefore sees the values of that moment, not those of the setup.
    RecorderControl::Hooks hooks;
    hooks.checkMonitoringStart = [this] { return checkMonitoringStart(); };
    hooks.withoutMicrophonesAllowed = [this] {
        return vigilType == QLatin1String("R+") && disableMonitoringChecks;
    };
    // The states 0, -1 and -2 are the exceptions. State 3, for instance, allows a restart at once;
    // state 0 allows it only in the edition R+ with the checks disabled; -1 and -2 refuse it even
    // then.
    hooks.restartAllowed = [this] {
        if (usgState != 0 && usgState != -1 && usgState != -2)
            return true;
        return usgState == 0 && vigilType == QLatin1String("R+") && disableMonitoringChecks;
    };
    hooks.usbPowerOff = [this] { setUsbPowerOff(); };
    hooks.usbPowerOn = [this] { setUsbPowerOn(); };
    hooks.writeLog = [this](const QString &line) { emit signalWriteLog(line); };
    hooks.statusMessage = [this](const QString &text) { messageStatusBar(text); };
    hooks.sendCommand = sendToRecorder;
    hooks.testSignalInput = [this] {
        recorderchecks::TestSignalInput in;
        in.micTestEnabled = ui->groupBox_17->isChecked();
        in.lastValue = reflevelLastValue;
        in.lastDate = reflevelLastDate;
        in.secondLastValue = reflevelSecondLastValue;
        in.secondLastDate = reflevelSecondLastDate;
        in.filesLast24h = filesLast24h;
        return in;
    };
    hooks.takeNoonCheckLock = [this] { return repeatLocks->tryTake(RepeatLock::recorderErrorLock); };
    // The system time stands in as long as routineClock is not set, so the control can ask for the
    // time at any point after its setup.
    hooks.now = [this] { return routineClock ? routineClock->now() : QDateTime::currentDateTime(); };
    hooks.activeConfig = [this] { return activeRecorderConfig; };
    hooks.baseDirectory = [this] { return baseDirectory; };
    hooks.channel1Name = [this] { return name0; };
    hooks.conditionMarker = [this](const QString &marker) { markMonitoringInLogs(marker); };
    hooks.programEnding = programEndRequested;
    // Differs from tellFailure below in that the recording state is announced as well: here the
    // recorder itself is in trouble, there only a text is to be shown.
    hooks.recorderFailing = [this](const QString &text) {
        messageEventHandler(text);
        slotRecordingStateChanged();
    };
    hooks.tellFailure = [this](const QString &text) { messageEventHandler(text); };
    recorderControl =
        new RecorderControl(recorderConfigSet.get(), recorderPath, hooks, RecorderControl::Timing(), this);
    // Handed over before the connections below exist, so that taking over the loaded flag can
    // neither write the settings nor touch the form.
    recorderControl->setMonitoringIsRunning(monitoringIsRunning);
    recorderControl->setRunningRecorderConfig(runningRecorderConfig);

    connect(recorderControl, &RecorderControl::playButtonChecked, this, &MainWindow::mirrorPlayButton);
    // A restart pause keeps the flag: a program started during it resumes monitoring. A stop
    // under way clears it: a program started before the recorder has closed does not.
    const auto storeMeant = [this] {
        SettingsStore().setValue(settingkeys::monitoringIsRunning, recorderControl->monitoringMeant());
    };
    // The member follows what runs now, the stored key what is meant to run. The two can differ,
    // so the key is written from monitoringMeant() and not from the signal's argument.
    connect(recorderControl, &RecorderControl::monitoringFlagChanged, this, [this, storeMeant](bool running) {
        monitoringIsRunning = running;
        storeMeant();
    });
    // What is meant can change while the running flag stays the same, so this signal stores the
    // key too.
    connect(recorderControl, &RecorderControl::monitoringMeantChanged, this, storeMeant);
    // The button stays disabled until mirrorPlayButton(true) or setStartButton() enables it again,
    // so no second click can come in during the start.
    connect(recorderControl, &RecorderControl::startingUi, this, [this] {
        ui->toolButton_play->setEnabled(false);
        ui->label_state->setText(QStringLiteral("Starting Monitoring..."));
        ui->label_state->setStyleSheet(greyLabel);
        monitoringPanelState = 3;
        ui->toolButton_play->setToolTip(QStringLiteral("Please wait...Starting Monitoring"));
    });
    connect(recorderControl, &RecorderControl::recorderNotFound, this, [this] {
        QMessageBox::critical(this, tr("Error"), QStringLiteral("Recorder Software not found"),
                              QMessageBox::Ok);
    });
    connect(recorderControl, &RecorderControl::monitoringBegun, this, [this] { startConditionSaveTimer(); });
    // The folder and the channel names go out first, so that the loads requested after them can
    // work with the current ones.
    connect(recorderControl, &RecorderControl::recorderCommanded, this, [this] {
        emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
        emit activateFileWatchers();
        emit loadReference();
        emit loadFileNumbers();
        if (ui->comboBox_view->currentIndex() == 1)
            ui->toolButton_showRecorder->setVisible(true);
    });
    // loadRecorderSettings() reads the file whose path is kept in runningRecorderConfig, so the
    // window's copy has to follow the control's after a start, and after a resume in the same way.
    connect(recorderControl, &RecorderControl::startCompleted, this, [this] {
        runningRecorderConfig = recorderControl->runningRecorderConfig();
        startMonRunningLedBlinken();
        setMonitoringLockedWidgetsEnabled(false);
        setStartButton();
        slotRecordingStateChanged();
    });
    // The start button showed "running" from the loaded flag; after a refused resume it must
    // tell what is true now.
    connect(recorderControl, &RecorderControl::resumeRefused, this, [this] { setStartButton(); });
    connect(recorderControl, &RecorderControl::resumeCompleted, this, [this] {
        runningRecorderConfig = recorderControl->runningRecorderConfig();
        startMonRunningLedBlinken();
        setMonitoringLockedWidgetsEnabled(false);
        ui->toolButton_play->setToolTip(QStringLiteral("Stop monitoring"));
        slotRecordingStateChanged();
    });
    connect(recorderControl, &RecorderControl::stoppingUi, this, [this] {
        ui->toolButton_play->setEnabled(false);
        ui->label_state->setText(QStringLiteral("Stopping Monitoring..."));
        ui->label_state->setStyleSheet(greyLabel);
        monitoringPanelState = 3;
    });
    // An end into a restart keeps the button: a click stops as a remote stop does.
    connect(recorderControl, &RecorderControl::monitoringEnding, this,
            [this] { ui->toolButton_play->setEnabled(recorderControl->restartComing()); });
    // Unlocks the settings and shows the stopped state, but leaves the play button's enabled state
    // alone. settledAfterEnd enables it, together with the reload of the form.
    connect(recorderControl, &RecorderControl::monitoringEnded, this, [this] {
        if (conditionSaveTimer)
            conditionSaveTimer->stop();
        emit deactivateFileWatchers();
        ui->toolButton_showRecorder->hide();
        setMonitoringLockedWidgetsEnabled(true);
        ui->label_state->setText(QStringLiteral("Monitoring stopped"));
        ui->label_state->setStyleSheet(QStringLiteral("QLabel {color : red;}"));
        monitoringPanelState = 2;
        ui->toolButton_play->setToolTip(QStringLiteral("Start Monitoring"));
        stopMonRunningLedBlinken();
    });
    // setStartButton() comes last because it has the final word: it can disable the button again
    // when the device state does not allow a start.
    connect(recorderControl, &RecorderControl::settledAfterEnd, this, [this] {
        ui->toolButton_play->setEnabled(true);
        loadRecorderSettings();
        setStartButton();
    });
    // The files are the snapshots again: the form follows before a remote restart's periods go in.
    connect(recorderControl, &RecorderControl::configsRestored, this, &MainWindow::loadRecorderSettings);
    connect(recorderControl, &RecorderControl::stateChanged, this, [this] {
        setStartButton();
        slotRecordingStateChanged();
    });
    connect(recorderControl, &RecorderControl::errorChainFired, this, &MainWindow::setStartButton);

    // startConditionSaveTimer() uses this pointer without a test, so the timer has to exist before
    // the control reports that monitoring has begun. The handler for the end does test it.
    conditionSaveTimer = new QTimer(this);
    conditionSaveTimer->setSingleShot(true);
    // The periodic condition writer restarts the timer after each write.
}

// The program can end before setUpRecorderControl() has made the control; then there is nothing to
// close.
void MainWindow::closeRecorderForProgramEnd()
{
    if (recorderControl)
        recorderControl->closeForProgramEnd();
}

void MainWindow::writeStartupRecorderKeys()
{
    // The batch lasts until the end of the method, so the startup keys and the calibration keys
    // both fall into it. The leading :: on the next line is needed because this method hides the
    // free function of the same name.
    const IniWriteBatch batch;
    ::writeStartupRecorderKeys(*recorderConfigSet, false, {}, recorderIsCurrent());
    // Recreated files get the stored calibration with calibrate()'s arithmetic (cable included).
    if (recorderDefaultsCopied)
        writeStoredCalibrationKeys(recorderIsCurrent());
}

void MainWindow::writeStoredCalibrationKeys(bool current)
{
    ChannelCalibrations stored;
    // Copies as many elements as the window's array has, so ChannelCalibrations must hold at least
    // that many; otherwise the copy would write past its end.
    std::copy(std::begin(calibration), std::end(calibration), stored.begin());
    // Before :: the compiler looks up only namespaces and types, so this names the namespace
    // calibration and not the window's array of the same name.
    calibration::writeRecorderCalibrationKeys(*recorderConfigSet, stored, current);
}

// Compares the product version of the recorder's program file with minimumRecorderVersion; an
// equal version counts as current. The result decides how the startup and calibration keys are
// written.
bool MainWindow::recorderIsCurrent() const
{
    return isVersionAtLeast(fileProductVersion(drives::localPath(recorderPath)), minimumRecorderVersion);
}

void MainWindow::mirrorPlayButton(bool checked)
{
    // The button only shows the state here: the control has acted already.
    const QSignalBlocker block(ui->toolButton_play);
    // With signals on, this change would reach on_toolButton_play_toggled() and ask the control a
    // second time for the start or stop it has just reported.
    ui->toolButton_play->setChecked(checked);
    // Checked means that monitoring can be stopped, so the button must be usable. An unchecked
    // button keeps its enabled state, which depends on the end of the recorder and on the start
    // checks.
    if (checked)
        ui->toolButton_play->setEnabled(true);
}

// The widgets listed here may change only while monitoring is not running: the start and the
// resume call this with false, the end and a program start without monitoring with true. A new
// control that changes the recorder's files belongs in the list.
void MainWindow::setMonitoringLockedWidgetsEnabled(bool enabled)
{
    const QList<QWidget *> widgets{ui->comboBox_2,
                                   ui->groupBox_12,
                                   ui->groupBox_13,
                                   ui->groupBox_4,
                                   ui->groupBox_5,
                                   ui->lineEdit_id,
                                   ui->lineEdit_ch1,
                                   ui->lineEdit_ch2,
                                   ui->lineEdit_ch3,
                                   ui->lineEdit_ch4,
                                   ui->pushButton_setBaseDirectory,
                                   ui->pushButton_22,
                                   ui->pushButton_17,
                                   ui->pushButton_31,
                                   ui->groupBox_17,
                                   ui->tab_birdMonitoring};
    for (QWidget *w : widgets)
        w->setEnabled(enabled);
    // The sensor lock counts the other way round: true means locked.
    setSensorMonitoringLock(!enabled);
    setPlotLocationEnabled(enabled);
    // Sensor settings only for the edition R+.
    const bool sensors = enabled && vigilType == QLatin1String("R+");
    ui->pushButton_temperature->setEnabled(sensors);
    ui->pushButton_precipitation->setEnabled(sensors);
}

// ---- start and stop ----

void MainWindow::on_toolButton_play_toggled(bool checked)
{
    // Reached when the checked state changes with signals on, as by a click. The changes made by
    // mirrorPlayButton() do not come here.
    recorderControl->setPlay(checked);
}

// Asks the control directly instead of checking the button: a button that is checked already emits
// no toggled signal, and the request would be lost.
void MainWindow::startMonitoring()
{
    emit signalWriteLog(QStringLiteral("Start Monitoring"));
    // As the button's check: the phase decides.
    recorderControl->setPlay(true);
}

// Ends the startup phase. If monitoring was not running, only the settings are unlocked. Otherwise
// the control resumes it, and resumeCompleted locks the settings or resumeRefused corrects the
// start button.
void MainWindow::startMonitoringSettings()
{
    startupPhase = false;
    if (!monitoringIsRunning) {
        setMonitoringLockedWidgetsEnabled(true);
        return;
    }
    // Handed over again, so that the control resumes with the flag as it is now and not as it was
    // during the setup.
    recorderControl->setMonitoringIsRunning(true);
    recorderControl->resume();
}

void MainWindow::on_toolButton_showRecorder_clicked()
{
    // The running test also guards process() on the next line, whose result is dereferenced. A
    // recorder that is already stopping is not brought to the front.
    if (recorderControl->recorderRunning() && !recorderControl->recorderStopping())
        raiseProcessWindow(static_cast<quint32>(recorderControl->process()->processId()));
}

void MainWindow::startConditionSaveTimer()
{
    emit signalWriteLog(QStringLiteral("Start Condition Save Timer"));
    // The interval is computed anew from the present time at each start. QTimer takes milliseconds
    // as int, so the result must stay below about 24.8 days. The method needs routineClock to be
    // set.
    conditionSaveTimer->start(static_cast<int>(recorderchecks::conditionSaveIntervalMs(routineClock->now())));
}

void MainWindow::recorder_finished(int code)
{
    recorderControl->recorderFinished(code);
}

void MainWindow::restartMonitoringError()
{
    recorderControl->restartMonitoringError();
}

// ---- start check, start button, UltraSoundGate label ----

QString MainWindow::checkMonitoringStart() const
{
    // The same method serves the control as its start check hook. The input holds copies of the
    // window's values, including the levels of the four channels, so the check itself does not
    // depend on the window.
    recorderchecks::StartCheckInput in;
    in.usgInitialising = usgInitialising;
    in.usgState = usgState;
    for (size_t i = 0; i < 4; ++i) {
        in.testsigLevel[i] = calibration[i].testsigLevel;
        in.referenceSignalLevel[i] = calibration[i].referenceSignalLevel;
    }
    return recorderchecks::checkMonitoringStart(in);
}

void MainWindow::setStartButton()
{
    emit signalWriteLog(QStringLiteral("Set Start Button"));
    recorderchecks::StartButtonInput in;
    in.usgInitialising = usgInitialising;
    in.defaultConfigLoading = defaultConfigLoading;
    // Can run before the control exists, as from the device slots; without a control neither a
    // reinitialisation nor a restart counts as pending.
    in.usgReinitialising = recorderControl && recorderControl->usgReinitialising();
    in.restartPending = recorderControl && recorderControl->restartComing();
    in.monitoringIsRunning = monitoringIsRunning;
    in.disableMonitoringChecks = disableMonitoringChecks;
    in.editionRPlus = vigilType == QLatin1String("R+");
    in.check.usgState = usgState;
    for (size_t i = 0; i < 4; ++i) {
        in.check.testsigLevel[i] = calibration[i].testsigLevel;
        in.check.referenceSignalLevel[i] = calibration[i].referenceSignalLevel;
    }
    // During these two phases the button keeps the waiting text set elsewhere, and the general
    // indicator is left alone as well. Callers that end a phase must therefore clear its flag
    // before they call this method.
    if (in.usgInitialising || in.defaultConfigLoading)
        return;
    const recorderchecks::StartButtonState s = recorderchecks::startButtonState(in);
    // Without a change the button, the label and the panel state all stay as they are, so a text
    // set by another slot survives this call.
    if (s.change) {
        ui->toolButton_play->setEnabled(s.enabled);
        ui->toolButton_play->setToolTip(s.toolTip);
        ui->label_state->setText(s.label);
        ui->label_state->setStyleSheet(s.styleSheet);
        monitoringPanelState = s.panelState;
    }
    setGeneralStateIndicator();
}

void MainWindow::setUSGConnectionLabel()
{
    emit signalWriteLog(QStringLiteral("Set connection label"));
    // Stays 0 while the devices are initialised. Afterwards the panel state is taken from the
    // result even when the label itself needs no change.
    usgPanelState = 0;
    if (!usgInitialising) {
        const recorderchecks::UsgLabelState s =
            recorderchecks::usgConnectionLabel(usgState, disableMonitoringChecks);
        if (s.change) {
            ui->label_10->setText(s.text);
            ui->label_10->setStyleSheet(s.styleSheet);
            ui->label_usgIcon->setPixmap(QPixmap(s.pixmap));
        }
        usgPanelState = s.panelState;
    }
    setGeneralStateIndicator();
}

void MainWindow::slotDisableMonitoringChecksChanged(bool enable)
{
    // The checks in force are the stored ones: a choice the store refuses is set back in the tab
    // before the start checks, the labels or MQTT see it.
    if (!settingedit::store(
            settingkeys::disableMonitoringChecks, enable, {comSettingsTabForm},
            [this](bool stored) { comSettingsTabForm->setDisableMonitoringChecks(stored); })) {
        messageStatusBar(SettingsStore::notWrittenText);
        return;
    }
    // Set before the calls below, because the connection label and the start button are computed
    // from this member.
    disableMonitoringChecks = enable;
    setUSGConnectionLabel();
    setUSGLeds();
    setStartButton();
    slotRecordingStateChanged();
    slotMeteoroChanged();
}

void MainWindow::disableButtonsOnUSGReset()
{
    ui->toolButton_play->setEnabled(false);
    ui->toolButton_play->setToolTip(QStringLiteral("Please wait...Reset UltraSoundGate(s)"));
    ui->pushButton_22->setEnabled(false);
}

// Counterpart of disableButtonsOnUSGReset(). Whether the play button comes back is left to
// setStartButton(), since the device state may still forbid a start after the reset.
void MainWindow::enableButtonsAfterUSGReset()
{
    setStartButton();
    ui->pushButton_22->setEnabled(true);
    ui->toolButton_play->setToolTip(QStringLiteral("Start Monitoring"));
    messageStatusBar(QStringLiteral("UltraSoundGate reset"));
}

void MainWindow::enableMonitoringButton()
{
    // Cleared first: setUSGConnectionLabel() and setStartButton() both skip their work while this
    // flag is set.
    usgInitialising = false;
    setUSGConnectionLabel();
    setUSGLeds();
    setStartButton();
}

void MainWindow::on_pushButton_22_clicked()
{
    // Without the IO-Warrior the power stays on: the buttons stay as they are.
    if (const QString why = outputsUnavailable(); !why.isEmpty()) {
        messageStatusBar(QStringLiteral("Cannot reset UltraSoundGate - ") + why);
        return;
    }
    disableButtonsOnUSGReset();
    setUsbPowerOff();
    messageStatusBar(QStringLiteral("Resetting UtraSoundGate..."));
    // Both times count from the click: the power returns after 5 s and the buttons after 10 s,
    // which leaves the devices 5 s with power. The slot itself returns at once. With the window as
    // context, the timers do not fire once it is destroyed.
    QTimer::singleShot(5000, this, &MainWindow::setUsbPowerOn);
    QTimer::singleShot(10000, this, &MainWindow::enableButtonsAfterUSGReset);
}

// ---- configuration files ----

void MainWindow::recConfigFileBackup()
{
    emit signalWriteLog(QStringLiteral("RecConfigFile Backup"));
    const QTime now = routineClock->now().time();
    // The backup runs only in the minute from 02:05:00 to 02:05:59, so this has to be called at
    // least once within it. The lock is tried last: a call turned away by the time or by the
    // recorder's state does not use it up.
    if (!recorderControl || !recorderControl->recorderRunning() || recorderControl->recorderStopping() ||
        now.hour() != 2 || now.minute() != 5 || !repeatLocks->tryTake(RepeatLock::recConfigFileBackupLock))
        return;
    recorderConfigSet->backupFromSnapshots();
}

// Brings the form, the window's members and all files of the set to one state. The source is the
// file at runningRecorderConfig. It is called again whenever files were replaced or restored, as
// after an end or a load of the defaults.
void MainWindow::loadRecorderSettings()
{
    using namespace recordersettings;
    const QString path = runningRecorderConfig;
    emit signalWriteLog(QStringLiteral("Load Settings Recorder"));
    // The controls' handlers and the write-back below are one change of the files.
    const IniWriteBatch batch;
    qCDebug(lcMainRecorder) << "lastSettings" << path;
    // Read once, before a control is touched. The controls' handlers may write to the files while
    // the form is being filled, but s keeps what the file held before.
    FileSettings s = readFileSettings(path);
    // A file edited by hand gets the check of the name fields: a name they would refuse gives
    // way to the channel's default name, which the write-back below puts into every file. The
    // recording folder (and the portal's table) changes name with it: every refusal is told, in
    // one message, once the window is up.
    QStringList refusals;
    for (int ch = 0; ch < 4; ++ch) {
        QString &name = s.channelNames[static_cast<size_t>(ch)];
        const QString problem = stationnames::channelNameProblem(name);
        if (problem.isEmpty())
            continue;
        const QString fallback = QStringLiteral("ch%1").arg(ch + 1);
        // The channel number is filled in first, the three texts together in one call. That way a
        // refused name which itself contains %3 is shown as it is and not taken for a place to
        // fill.
        const QString message = QStringLiteral("Channel name %1 %2 of the recorder configuration refused: %3 "
                                               "\"%4\" is used instead.")
                                    .arg(ch + 1)
                                    .arg(outsidetext::quoted(name, 64), problem, fallback);
        refusals << message;
        // Corrected in s itself, so the name fields, name0 to name3, the file number thread and
        // the write-back all get the same name: the first channel falls back to "ch1", the fourth
        // to "ch4".
        name = fallback;
    }
    if (!refusals.isEmpty())
        messageWhenShown(refusals.join(QLatin1Char(' ')));

    ui->timeEdit_testsignal->setTime(QTime(s.testHour, s.testMinute));
    ui->groupBox_17->setChecked(s.refSignalLevel != 0);
    // Autorun counts only together with a reference level: with autorun 1 and level 0 the box is
    // unchecked and disabled.
    ui->checkBox_2->setChecked(s.refSignalLevel != 0 && s.autorun != 0);
    ui->checkBox_2->setEnabled(s.refSignalLevel != 0);

    SettingsStore store;
    // Needed for the relative mode only. There period 00 of the file holds the encoded delays, so
    // the absolute times can come only from the settings store.
    const QTime start0 = store.time(settingkeys::hfrom00Absolute, settingkeys::mfrom00Absolute);
    const QTime stop0 = store.time(settingkeys::hto00Absolute, settingkeys::mto00Absolute);
    const QTime start1 = store.time(settingkeys::hfrom01Absolute, settingkeys::mfrom01Absolute);
    const QTime stop1 = store.time(settingkeys::hto01Absolute, settingkeys::mto01Absolute);
    // The mode switch writes the timer table from the controls it finds, and the delay fields
    // write period 00 in the biased form: in the relative mode the delay fields come last, in the
    // absolute mode the periods are in place before the switch. The write-back below is the last
    // writer of everything else.
    if (s.relative()) {
        ui->timeEdit_start0->setTime(start0);
        ui->timeEdit_stop0->setTime(stop0);
        ui->groupBox_12->setChecked(store.value(settingkeys::enable00Absolute));
        ui->timeEdit_start1->setTime(start1);
        ui->timeEdit_stop1->setTime(stop1);
        ui->groupBox_13->setChecked(store.value(settingkeys::enable01Absolute));
        ui->comboBox_2->setCurrentIndex(1);
        ui->spinBox_21->setValue(decodeRelativeDelay(s.periods[0].hfrom, s.periods[0].mfrom));
        ui->spinBox_19->setValue(decodeRelativeDelay(s.periods[0].hto, s.periods[0].mto));
    } else {
        // The reverse case: the file holds the absolute times, so the delays come from the store.
        // They go in first, and whatever their handlers write to period 00 is replaced by the
        // file's times below.
        ui->spinBox_21->setValue(store.value(settingkeys::startDelayRelativ));
        ui->spinBox_19->setValue(store.value(settingkeys::stopDelayRelativ));
        ui->timeEdit_start0->setTime(QTime(s.periods[0].hfrom, s.periods[0].mfrom));
        ui->timeEdit_stop0->setTime(QTime(s.periods[0].hto, s.periods[0].mto));
        ui->groupBox_12->setChecked(s.periods[0].enable != 0);
        ui->timeEdit_start1->setTime(QTime(s.periods[1].hfrom, s.periods[1].mfrom));
        ui->timeEdit_stop1->setTime(QTime(s.periods[1].hto, s.periods[1].mto));
        ui->groupBox_13->setChecked(s.periods[1].enable != 0);
        ui->comboBox_2->setCurrentIndex(0);
    }

    baseDirectory = s.baseDirectory;
    ui->label_baseDirectory_2->setText(baseDirectory);
    emit signalSensorBaseDirectory(baseDirectory);
    name0 = s.channelNames[0];
    name1 = s.channelNames[1];
    name2 = s.channelNames[2];
    name3 = s.channelNames[3];
    QLineEdit *const nameFields[4] = {ui->lineEdit_ch1, ui->lineEdit_ch2, ui->lineEdit_ch3, ui->lineEdit_ch4};
    for (int i = 0; i < 4; ++i) {
        // Keeps a field's handler from running while the other fields still show the old names.
        const QSignalBlocker block(nameFields[i]);
        nameFields[i]->setText(s.channelNames[static_cast<size_t>(i)]);
    }

    const QString id = stationIdFromPrefix(s.prefix);
    ui->lineEdit_id->setText(id);
    setWindowTitle(QStringLiteral("Vespera - ") + id);
    ui->label_id->setText(QStringLiteral("ID: ") + id);
    ui->doubleSpinBox_5->setValue(s.latitude);
    ui->doubleSpinBox_6->setValue(s.longitude);

    // Writes s and not the contents of the form. A spin box rounds to its number of decimals, and
    // a latitude rounded in the form must not find its way back into the files.
    writeFileSettings(*recorderConfigSet, s, testWindowHalfWidth);

    emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
    emit loadFileNumbers();
    emit loadReference();
    qCDebug(lcMainRecorder) << "recorderSettings loaded";
}

// ---- default reload ----

QString MainWindow::commitDefaultsKeeping(StagedConfigDefaults &staged, const recordersettings::KeptSettings &kept,
                                         const QString &keptBaseDirectory,
                                         const std::array<QString, 4> &keptNames, bool current)
{
    // The station's own keys go into the defaults before any of them replaces a file.
    return staged.commit([&] {
        // The callback captures by reference, so it may run only while commit() does. The kept
        // values come in as parameters because the window's own members may have been reloaded by
        // now. An empty return value means success.
        recordersettings::writeKeptSettings(*recorderConfigSet, kept, keptBaseDirectory, keptNames);
        writeStoredCalibrationKeys(current);
    });
}

namespace {

const QString configNotWritten = QStringLiteral("Recorder configuration cannot be written");
const QString defaultsNotRead = QStringLiteral("Default recorder configuration cannot be read");

// Tells the two failures apart by the start of the detail text alone: a text beginning with
// "default" concerns reading, everything else writing. Changing the wording of the staged errors
// therefore changes the reason reported.
QString reasonOf(const QString &detail)
{
    return detail.startsWith(QLatin1String("default")) ? defaultsNotRead : configNotWritten;
}

} // namespace

// Returns an empty string on success, otherwise a short reason for the remote side; the full
// detail goes only to the log. The steps must keep their order: stage, remember the station's
// values, end the recorder, commit, reload the form.
QString MainWindow::loadQCSRemote()
{
    emit signalWriteLog(QStringLiteral("Load QCS remote"));
    // Staged before the recorder is ended: a default that cannot take the place of its file
    // leaves the files and monitoring as they were.
    StagedConfigDefaults staged(*recorderConfigSet);
    if (!staged.error().isEmpty()) {
        emit signalWriteLog(QStringLiteral("Default RECORDER settings not loaded - ") + staged.error());
        return reasonOf(staged.error());
    }
    // Taken before the recorder ends: its end reloads the form from the files, which are the
    // fresh defaults by then.
    const QString keptBaseDirectory = baseDirectory;
    const std::array<QString, 4> keptNames{name0, name1, name2, name3};
    // The recorder ends now; its end must not copy the old snapshots over the fresh defaults.
    recorderControl->endRecorderForReset();
    // Must come before the commit, which replaces the file these settings are read from.
    const recordersettings::KeptSettings kept =
        recordersettings::readKeptSettings(recorderConfigSet->mainPath(0));
    const QString replaced = commitDefaultsKeeping(staged, kept, keptBaseDirectory, keptNames, recorderIsCurrent());
    delay(3000);
    // The form follows the files, which hold the station's keys already.
    loadRecorderSettings();
    // Tested only after the reload, so that after a failed commit, too, the form shows what the
    // files really hold.
    if (!replaced.isEmpty()) {
        emit signalWriteLog(QStringLiteral("Default RECORDER settings not loaded - ") + replaced);
        return configNotWritten;
    }
    messageStatusBar(QStringLiteral("Loaded default RECORDER settings"));
    return QString();
}

// The local counterpart of loadQCSRemote(), with a question first. It does not end the recorder:
// the button is among the widgets that are locked while monitoring runs.
void MainWindow::on_pushButton_17_clicked()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Do you really want to load default QCS configuration for RECORDER USGH?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (ui->comboBox_view->currentIndex() == 1)
        box.setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 16));
    // Taken before the question is shown. box.exec() runs an event loop in which other slots can
    // change the window's members, so what goes into the defaults is fixed here.
    const recordersettings::KeptSettings kept =
        recordersettings::readKeptSettings(recorderConfigSet->mainPath(0));
    const QString keptBaseDirectory = baseDirectory;
    const std::array<QString, 4> keptNames{name0, name1, name2, name3};
    const bool current = recorderIsCurrent();
    if (box.exec() != QMessageBox::Yes)
        return;
    // Makes setStartButton() return early, so that signals and the reload below cannot replace the
    // waiting text or enable the button too soon.
    defaultConfigLoading = true;
    ui->toolButton_play->setEnabled(false);
    ui->toolButton_play->setToolTip(QStringLiteral("Please wait...Loading QCS RECORDER Settings"));
    StagedConfigDefaults staged(*recorderConfigSet);
    QString failure = staged.error();
    // When staging has failed, no file was replaced, so there is nothing to commit or reload.
    if (failure.isEmpty()) {
        failure = commitDefaultsKeeping(staged, kept, keptBaseDirectory, keptNames, current);
        delay(1500);
        loadRecorderSettings();
    }
    if (failure.isEmpty()) {
        messageStatusBar(QStringLiteral("Loaded default RECORDER settings"));
    } else {
        emit signalWriteLog(QStringLiteral("Default RECORDER settings not loaded - ") + failure);
        messageStatusBar(QStringLiteral("Default RECORDER settings not loaded - ") + reasonOf(failure));
    }
    // Has to be cleared before setStartButton(), which would otherwise return at once and leave
    // the button disabled.
    defaultConfigLoading = false;
    setStartButton();
}

// ---- remote restarts ----

void MainWindow::setRemotePeriods(int hfrom00, int mfrom00, int hto00, int mto00, int hfrom01, int mfrom01,
                                  int hto01, int mto01)
{
    // The values are only stored here. They are checked when a request uses them, because the
    // check also depends on the kind of request.
    remoteHfrom00 = hfrom00;
    remoteMfrom00 = mfrom00;
    remoteHto00 = hto00;
    remoteMto00 = mto00;
    remoteHfrom01 = hfrom01;
    remoteMfrom01 = mfrom01;
    remoteHto01 = hto01;
    remoteMto01 = mto01;
}

// The number must be the value of a RemoteRequest enumerator, as the cast below does not check it.
// A refusal is shown in the status bar, and the caller must then stop.
bool MainWindow::remoteRequestAccepted(int request)
{
    const recorderchecks::RemotePeriods p{remoteHfrom00, remoteMfrom00, remoteHto00, remoteMto00,
                                          remoteHfrom01, remoteMfrom01, remoteHto01, remoteMto01};
    const QString problem =
        recorderchecks::remoteRequestProblem(static_cast<recorderchecks::RemoteRequest>(request), p);
    if (problem.isEmpty())
        return true;
    // Nothing of a request with a bad value is applied.
    messageStatusBar(problem);
    return false;
}

void MainWindow::finishRemoteRestart()
{
    setRecordingTimeLabel();
    emit signalWriteLog(QStringLiteral("Start Monitoring"));
    // A recorder still ending from the stop starts again as soon as it has ended.
    recorderControl->startWhenStopped();
}

// For monitoring that has been told to stop already: nothing here stops it. The periods are
// checked, then applied, and only if both succeed is the start requested; a refusal at either step
// leaves monitoring without a new start.
void MainWindow::restartWithRemotePeriods(int request)
{
    if (!remoteRequestAccepted(request))
        return;
    const QString refusal = applyRemotePeriods(request);
    if (!refusal.isEmpty()) {
        messageStatusBar(refusal);
        return;
    }
    finishRemoteRestart();
}

// This slot and the three below differ only in the kind of request. Their times come from
// setRemotePeriods(), which has to be called first.
void MainWindow::restartMonitoring0()
{
    restartWithRemotePeriods(static_cast<int>(recorderchecks::RemoteRequest::Ungated));
}

void MainWindow::restartMonitoring1()
{
    restartWithRemotePeriods(static_cast<int>(recorderchecks::RemoteRequest::OnePeriod));
}

void MainWindow::restartMonitoring2()
{
    restartWithRemotePeriods(static_cast<int>(recorderchecks::RemoteRequest::TwoPeriods));
}

void MainWindow::restartRelativMonitoring()
{
    restartWithRemotePeriods(static_cast<int>(recorderchecks::RemoteRequest::Relative));
}

// Unlike restartWithRemotePeriods(), this leaves the stop, the pause and the start to the control
// as one request. The result tells what is known now; what turns out later goes to told. The
// periods are applied through the callback, when the control calls it.
RecorderControl::Result MainWindow::requestRemoteStart(int request, const recorderchecks::RemotePeriods &periods,
                                                    int delayMs, bool needsMicrophones,
                                                    const RecorderControl::Told &told)
{
    using Outcome = RecorderControl::Outcome;
    // Checked before anything is stopped: a refused request leaves monitoring as it was.
    const QString problem =
        recorderchecks::remoteRequestProblem(static_cast<recorderchecks::RemoteRequest>(request), periods);
    if (!problem.isEmpty())
        return {Outcome::Refused, problem, false};
    RecorderControl::StartRequest start;
    // The request's own periods, to its own start: a later request does not change them.
    start.periods = [this, request, periods] { return applyRemotePeriods(request, periods); };
    start.needsMicrophones = needsMicrophones;
    start.restartDelayMs = delayMs;
    start.answerFirst = true;
    start.told = told;
    const RecorderControl::Result r = recorderControl->requestStart(start);
    // Logged only when a start or a restart is really under way, not for refusals or other
    // outcomes.
    if (r.outcome == Outcome::Started || r.outcome == Outcome::Restarts)
        emit signalWriteLog(QStringLiteral("Start Monitoring"));
    return r;
}

void MainWindow::tellPeriodsKept(const RecorderControl::Result &refusal)
{
    // The message is true only if the new periods were refused while monitoring is still running;
    // in other cases nothing is told.
    if (refusal.outcome != RecorderControl::Outcome::PeriodsRefused || !refusal.running)
        return;
    const QString text = QStringLiteral("Monitoring goes on with the recording periods it has");
    writeRemoteLogfile(text);
    messageStatusBar(text);
}

// Returns the refusal text, or an empty string when the request was taken. A refusal that comes
// after the return goes to lateRefusal, or to the status bar if none was given.
QString MainWindow::requestRemoteRestart(int request, int delayMs,
                                         const std::function<void(const QString &)> &lateRefusal)
{
    using Outcome = RecorderControl::Outcome;
    const auto refusal = [](const RecorderControl::Result &r) {
        switch (r.outcome) {
        case Outcome::Refused:
        case Outcome::DevicesNotBack:
            // A reason that carries the error prefix already is passed on unchanged, so that the
            // prefix stays at the front: "ERROR - x" remains as it is, while "x" becomes
            // "Monitoring cannot be started - x".
            return r.reason.startsWith(QLatin1String("ERROR - "))
                       ? r.reason
                       : QStringLiteral("Monitoring cannot be started - ") + r.reason;
        case Outcome::PeriodsRefused:
            return r.reason;
        case Outcome::Starting:
            return QStringLiteral("Monitoring cannot be started - Monitoring is starting");
        case Outcome::Replaced:
            return QStringLiteral("Monitoring cannot be started - Replaced by a later start request");
        case Outcome::CalledOff:
            return QStringLiteral("Monitoring cannot be started - Called off by a stop");
        // The outcomes not listed above are no refusals; callers recognise them by the empty text.
        default:
            return QString();
        }
    };
    // A copy of the periods as they are now, so a later setRemotePeriods() does not change a
    // request that is still waiting.
    const recorderchecks::RemotePeriods p{remoteHfrom00, remoteMfrom00, remoteHto00, remoteMto00,
                                          remoteHfrom01, remoteMfrom01, remoteHto01, remoteMto01};
    // The callback can run after this method has returned, so it captures refusal and lateRefusal
    // by value; references to them would dangle.
    const RecorderControl::Result r =
        requestRemoteStart(request, p, delayMs, false, [this, lateRefusal, refusal](const RecorderControl::Result &later) {
            const QString text = refusal(later);
            if (text.isEmpty())
                return;
            // Calling an empty std::function throws, so a caller without a handler is served
            // through the status bar.
            if (lateRefusal)
                lateRefusal(text);
            else
                messageStatusBar(text);
        });
    return refusal(r);
}
