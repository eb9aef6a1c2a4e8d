#pragma once

#include "app/welcomepanels.h"
#include "calibration/calibrationvalues.h"
#include "devices/chargervalues.h"
#include "devices/stationoutputs.h"
#include "monitoring/recorderchecks.h"
#include "monitoring/recordercontrol.h"
#include "portal/roostrecord.h"
#include "reporting/mailorigin.h"

#include <QDateTime>
#include <QHash>
#include <QMultiHash>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

namespace usb {
class ChangeMonitor;
}
class BatteryTabForm;
class CellularTabForm;
class ConnectionsEventSink;
class SlotHandler;
class SmsTabForm;
struct SmsSendOutcome;
class ComSettingsTabForm;
class ComThread;
class CalibrationDialog;
class MyUsbEventHandler;
class QUrl;
class VolumeMonitor;
class runBackupThread;
class MqttTabForm;
class MqttThread;
namespace mqttcommands {
struct Decision;
struct StationFacts;
struct Texts;
} // namespace mqttcommands
class RoostSchedule;
class RoostScheduleHost;
class RoostTabForm;
class ActivityPlotForm;
class FilesBarChartPlotForm;
class PrecipitationPlotForm;
class ReferencePlotForm;
class TemperaturePlotForm;
namespace winsys {
class MainWindowHeartbeat;
}
class CredentialStore;
struct PasswordForTab;
class MailTabForm;
class MainWindowMailHost;
class StatusMailSchedule;
struct CreditRequest;
class InfoTabForm;
class MainWindowSmsHost;
class QMessageBox;
class StatusSmsSchedule;
namespace statusmail {
struct StationState;
}
template <typename T>
class QFutureWatcher;
class MyScheduler;
class PostProcessForm;
class SpectrogramPlotForm;
class PeriodicRoutine;
class QProcess;
class QTabWidget;
class QThread;
class QTimeEdit;
class RecorderConfigFiles;
class StagedConfigDefaults;
class RecorderControl;
namespace recordersettings {
struct KeptSettings;
}
namespace rectimeplan {
enum class EventKind : int;
}
class QTimer;
class RepeatLocks;
class RoutineClock;
class SlotHandler;
class WifiTabForm;
class WlanExecuter;
namespace wlan {
class Client;
}
class WorkerThreads;
struct PasswordReadResult;

namespace Ui {
class MainWindow;
}

// The hub of the program: owns every form, worker, thread and timer and wires them together.
// Each subsystem keeps its members and slots in its own block below (and its slot bodies in
// its own source file), so that adding a subsystem means adding its block.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // ---- main form, pages and views ----
    // Applies the stored view (desktop or tablet) to the form and the plot forms.
    void setView();
    // Application-wide key filter: Escape leaves the tablet view, other keys go to the spectrogram viewer.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Shows the texts kept for the window's appearance (messageWhenShown).
    void showEvent(QShowEvent *event) override;

    // ---- welcome page panels ----
    // Where the disk-space panel reads the drives and the panels read the time; replaceable so
    // that the panels can be judged against given figures.
    void setDiskSpaceSource(std::function<welcome::DiskSpaces()> source);
    void setPanelClock(std::function<QDateTime()> clock);

    // ---- worker threads ----
    // The worker threads started during construction, in their order.
    const WorkerThreads &workerThreads() const { return *threads; }

    // ---- settings, credential store, status bar, periodic routine ----
    // Fills the tabs and the members from the settings store and starts the password reads.
    void loadSettings();

    // ---- system functions ----
public slots:
    // Kept as slots so that a remote command can answer first and act by a single shot.
    void rebootSystemWithSystemFunctions();
    void shutdownSystemWithSystemFunctions();
    // Raises the program's window and saves a picture of its screen; a failure is not reported.
    // False when no picture could be saved at path.
    bool captureScreenshot(const QString &path);
    // Saves a picture of the screen without raising any window; false when none was saved.
    bool shootScreen(const QString &path);

public:
    // ---- monitoring control ----
    // recorder configuration and control
    // "OK" or the reason why monitoring cannot start.
    QString checkMonitoringStart() const;
    // Stores a remote period request for the restart slots (remoteHfrom00 ... remoteMto01).
    void setRemotePeriods(int hfrom00, int mfrom00, int hto00, int mto00, int hfrom01 = 0, int mfrom01 = 0,
                          int hto01 = 0, int mto01 = 0);
    // The entry of a remote restart request (request: recorderchecks::RemoteRequest) with the
    // periods stored above: checks the periods and the start before anything is stopped, then
    // stops a running monitoring and restarts it after delayMs (at once when stopped). The
    // periods are made as the user's edits would be; a start whose periods the store or a
    // configuration file refuses starts nothing and leaves the old periods. Empty when accepted,
    // else the refusal for the requester; a refusal that comes with the delayed restart goes to
    // lateRefusal, the requester's own answer.
    QString requestRemoteRestart(int request, int delayMs,
                                 const std::function<void(const QString &refusal)> &lateRefusal = {});
    // A remote start with its own periods (request: recorderchecks::RemoteRequest), as the
    // recorder control decides it from the phase; told gets what becomes of it later. Every
    // remote road asks this and only words the outcome.
    RecorderControl::Result requestRemoteStart(int request, const recorderchecks::RemotePeriods &periods,
                                               int delayMs, bool needsMicrophones,
                                               const RecorderControl::Told &told);
    // After the refusal of periods: when monitoring runs, the remote log and the status bar say
    // that it goes on with the periods it has.
    void tellPeriodsKept(const RecorderControl::Result &refusal);
public slots:
    void startMonitoring();
    void startMonitoringSettings();
    void enableMonitoringButton();
    void setStartButton();
    void setUSGConnectionLabel();
    void startConditionSaveTimer();
    void disableButtonsOnUSGReset();
    void enableButtonsAfterUSGReset();
    void slotDisableMonitoringChecksChanged(bool enable);
    void recorder_finished(int code);
    void restartMonitoringError();
    void recConfigFileBackup();
    void loadRecorderSettings();
    // Empty once the defaults are in place with the station's own keys written back, else the
    // reason for the requester. One that cannot be staged leaves the files and the recorder as
    // they were.
    QString loadQCSRemote();
    // Remote restarts with the periods in remoteHfrom00 ... remoteMto01.
    void restartMonitoring0();
    void restartMonitoring1();
    void restartMonitoring2();
    void restartRelativMonitoring();
public:

    // ---- sensors and power ----
    // Station outputs: logical pins 8-14 and 16-19, on drives the line high.
    void setIOWarriorPinOn(int pin);
    void setIOWarriorPinOff(int pin);
    // Why the outputs cannot be switched now ("IO-Warrior not connected"); empty when they can.
    // Every road that switches them for a request asks this first.
    QString outputsUnavailable() const;
    void setUsbPowerOff();
    void setUsbPowerOn();
    void setUSGLeds();
    void startMonRunningLedBlinken();
    void startMonErrorLedBlinken();
    void stopMonRunningLedBlinken();
    void stopMonErrorLedBlinken();
    // What follows a fatal hardware error box; quits the application unless replaced.
    void setFatalErrorQuitHandler(std::function<void()> handler);

    // ---- sensors: solar charger, weather sensor, condition panels ----
public slots:
    void slotSensorComPortOpened();
    void slotSensorComPortError(QString errorString);
    void slotSensorComPortReadRawData(QString rawData);
    void slotSensorComPortReadSensorData(double temperatur, double precipitation, QString wmo_code);
    void slotOpenComPort(QString name);
    void slotCloseComPort();
    void slotWriteDataComPort(QByteArray data);
    void slotConditionLogModeChanged(int mode);
    void slotReceiveADCData(double temp, double prec);
    void comPortSensorDataNotUpdated();
    void battery_dataReceived(float V, float I, float VPV, float PPV, QString CS, QString OR, QString ERR,
                              QString LOAD, float IL, float MPT, float YT, float MPY, float YY);
    void battery_disconnected();
    void battery_disconnectFailed();
    void battery_disconnectByUser();
    void batteryCheckTimeout();
    void slotBatteryComError(QString error);
public:

    // ---- sensors: solar charger, weather sensor, condition panels ----
    // The latest readings, as the condition log and the status reports read them.
    struct ConditionValues
    {
        double temperature;
        double precipitation;
        QString wmoCode;
    };
    ConditionValues conditionValues() const { return {currentTemperature, currentPrecipitation, currentWmoCode}; }
    ChargerValues lastChargerValues() const { return chargerValues; }

    // ---- recording bookkeeping ----
    // Appends one line to "remotelog.txt" of the monitoring base directory.
    void writeRemoteLogfile(QString action);

    // ---- AI call detector ----
public slots:
    // Opens "aicalldetectorlog.txt" of the base directory with the desktop's program.
    void openAiCallDetectorLogFile();
public:

signals:
    // ---- main form, pages and views ----

    // ---- main form, pages and views ----
    void spectroStopFileHeaderLoading();

    // ---- settings, credential store, status bar, periodic routine ----
    void signalWriteLog(QString logText);

    // ---- monitoring control ----

    // ---- sensors and power ----
    void signalOpenIOWarrior();
    void signalCloseIOWarrior();
    void signalSetIOWarriorPorts(int value);
    void signalSetIOWarriorVigilGeneration(QString generation);
    void signalGetIOWADCData();
    void signalStartWifiButtonCheck();

    // ---- sensors: solar charger, weather sensor, condition panels ----
    void signalOpenSensorComPort(QString name);
    void signalCloseSensorComPort();
    void signalCloseSensorComPortFinal();
    void signalWriteDataSensorComPort(QByteArray data);
    void signalRawDataComPort(QString rawData);
    void signalOpenedSensorComPort();
    void signalErrorSensorComPort(QString errorString);
    // Queued calls of ComThread::setBaseDirString and ComThread::setBaseSaveLog.
    void signalSensorBaseDirectory(QString baseDir);
    void signalSensorSaveLog(bool saveLog);
    void signalConnectVeCom();
    void signalDisconnectVeCom();
    void signalBatteryComError(QString error);

    // ---- recording bookkeeping ----
    void setFilenumberThread(QString basedirectory, QString name0, QString name1, QString name2,
                             QString name3, int channelNumber);
    void activateFileWatchers();
    void deactivateFileWatchers();
    void loadReference();
    void loadFileNumbers();
    // To the recording-time log writer in its own thread.
    void signalRecTimeLogAppend(QString baseDirectory, QString logText);
    void signalRecTimeLogReplaceLine(QString baseDirectory);

    // ---- AI call detector ----
    void signalPostProcessFile(QString baseDirectory, QString filename, int channel, bool runAi,
                               float detectionThreshold, int minCallDist, int step);
    // Recordings that waited for the detector: analysed after every new one.
    void signalPostProcessLater(QString baseDirectory, QStringList filenames, QList<int> channels, bool runAi,
                                float detectionThreshold, int minCallDist, int step);

    // ---- remote control ----
    void sendMqttMessage(QString topic, QString message);
    void sendMqttFile(QString topic, QString filename);

private slots:
    // ---- main form, pages and views ----
    void on_comboBox_view_currentIndexChanged(int index);
    void on_pushButton_5_clicked();
    void on_pushButton_editId_clicked();
    void on_pushButton_diskEdit_clicked();
    void on_pushButton_temperature_clicked();
    void on_pushButton_precipitation_clicked();
    void on_pushButton_tempIcon_clicked();
    void on_pushButton_rainIcon_clicked();
    void on_pushButton_battery_clicked();
    void on_pushButton_batteryIcon_clicked();
    void on_pushButton_editPeriods_clicked();
    void on_pushButton_micEdit_clicked();
    void on_pushButton_editCalibration_clicked();
    void on_pushButton_simIcon_clicked();
    void on_pushButton_openBaseDirectory_clicked();
    void on_stackedWidget_currentChanged(int index);
    void on_tabWidget_currentChanged(int index);
    void openSpectrogramTab();

    // ---- welcome page panels ----
    void slotDiscSpaceChanged();
    void slotNewFileInfos(QString filesSinceStart, QString filesLast24h, QString filesLastDate);
    void slotNewReferenceLevel(QString reflevelLastValue, QString reflevelLastDate,
                               QString reflevelSecondLastValue, QString reflevelSecondLastDate);

    // ---- settings, credential store, status bar, periodic routine ----
    void messageStatusBar(QString text);
    // After what the status bar shows now, not in its place (program log too): what became of an
    // action whose own text must stay readable.
    void showBesideStatus(const QString &text);
    // A text that must be read: in the status bar and a warning box once the window is up (at
    // once when it is), where construction's later texts cannot replace it unseen. Texts given
    // before, all in one.
    void messageWhenShown(const QString &text);
    void messageEventHandler(QString text);
    void setGeneralStateIndicator();
    void slotWritePassword(QString key, QString password);
    void thirtySecRoutine();
    void updateRecordingTimeLabel();
    void sperrSMS();
    void sperrMail();
    void sperrDailyRoost();
    void sperrBackup();
    void sperrRecConfigFileBackup();
    void sperrRecorderError();
    void sperrRestartFileWatcher();
    void sperrRestartHotSpot();
    void sperrMessages();

    // ---- monitoring control ----
    // recorder configuration and control
    void on_toolButton_play_toggled(bool checked);
    void on_toolButton_showRecorder_clicked();
    void on_pushButton_17_clicked();
    void on_pushButton_22_clicked();
    // Recording periods and the microphone test: each writes into all ten configuration files.
    void on_comboBox_2_currentIndexChanged(int index);
    void on_groupBox_12_clicked(bool checked);
    void on_groupBox_13_clicked(bool checked);
    void on_timeEdit_start0_userTimeChanged(const QTime &time);
    void on_timeEdit_stop0_userTimeChanged(const QTime &time);
    void on_timeEdit_start1_userTimeChanged(const QTime &time);
    void on_timeEdit_stop1_userTimeChanged(const QTime &time);
    void on_spinBox_21_valueChanged(int value);
    void on_spinBox_19_valueChanged(int value);
    void on_groupBox_17_clicked(bool checked);
    void on_timeEdit_testsignal_userTimeChanged(const QTime &time);
    void on_checkBox_2_stateChanged(int state);
    void on_checkBox_birdMonitoring_stateChanged(int state);
    // Channel names, detector id and base directory.
    void on_lineEdit_ch1_editingFinished();
    void on_lineEdit_ch2_editingFinished();
    void on_lineEdit_ch3_editingFinished();
    void on_lineEdit_ch4_editingFinished();
    void on_lineEdit_id_textEdited(const QString &text);
    void on_pushButton_setBaseDirectory_clicked();
    // Station location and sun times.
    void on_doubleSpinBox_5_valueChanged(double value);
    void on_doubleSpinBox_6_valueChanged(double value);
    void latitudeEdited(double latitude);
    void longitudeEdited(double longitude);
    void slotTimeInfoChanged();
    void setRecordingTimeLabel();
    // Edition and generation.
    void onVigilTypeChanged(const QString &type);
    void on_comboBox_vigilType_currentIndexChanged(int index);
    // Every change of the USB devices, and the bird-monitoring switch.
    void onUsbDevChanged();

    // ---- sensors and power ----
    void slotIOWarriorOpened(int type, int ioType);
    void slotIOWarriorReconnected(int ioType);
    void slotGetADCData();
    void slotReceiveErrorMessageAdc(QString message);
    void slotMonRunningBlueLEDon();
    void slotMonRunningBlueLEDoff();
    void slotMonErrorBlueLEDon();
    void slotMonErrorBlueLEDoff();
    void slotMonErrorRedLEDon();
    void slotMonErrorRedLEDoff();

    // ---- recording bookkeeping ----
    void slotNewFileWriting(QString filename, int channel);
    void slotNewFileWritten(QString filename, int channel);
    void conditionMeanValue();
    void conditionSave();
    // Recording-time log events.
    void recTimeLogMonitoringStart();
    void recTimeLogMonitoringStop();
    void recTimeLogSetAcousticRecordingTimers();
    void recTimeLogStartTimer1Timeout();
    void recTimeLogStartTimer2Timeout();
    void recTimeLogStopTimer1Timeout();
    void recTimeLogStopTimer2Timeout();
    void recTimeLogStatusTimeout();
    void recTimeLogLogTestsignal();

    // ---- AI call detector ----
    void sendFileInfo(QString filename, int channel, QDateTime date, int sampleRate, int bitsPerSample,
                      float length, QString species);
    // The species of the channel's latest analysed recording, in the welcome page's counts.
    void showRecordingSpecies(QString filename, int channel, QDateTime date, int sampleRate, int bitsPerSample,
                              float length, QString species);

private:
    Ui::MainWindow *ui;

    // ---- main form, pages and views ----
    int versionMajor = 4;
    int versionMinor = 2;
    int versionPatch = 0;
    QString buildDate = QStringLiteral("29.06.2026");
    // Voltage of the solar battery; NaN until a charger has reported. It decides the width
    // of the battery button of the top strip.
    float batteryVoltage = qQNaN();
    // Whether the recorder window can be brought forward (recorder process running and no
    // stop of monitoring under way); the tablet view shows the show-recorder button only then.
    bool recorderWindowAvailable() const;
    void setInitialWelcomeTexts();
    void initializePlots();
    // Shows a page of the navigation list and a tab of that page.
    void navigateTo(int row, QTabWidget *tabs, int tab);
    // Refreshes the plot of a statistics tab.
    void refreshPlotTab(int index);
    bool statisticsTabShown(int tab) const;

    // ---- welcome page panels ----
    std::function<welcome::DiskSpaces()> diskSpaceSource;
    std::function<QDateTime()> panelClock;
    // The latest counts and reference levels, for the status messages and the portal.
    QString filesSinceStart, filesLast24h, filesLastDate;
    QString reflevelLastValue, reflevelLastDate, reflevelSecondLastValue, reflevelSecondLastDate;

    // ---- worker threads ----
    std::unique_ptr<WorkerThreads> threads;
    // Stops the timers and the worker threads in shut-down order.
    void shutDown();

    // ---- settings, credential store, status bar, periodic routine ----
    friend class MainWindowRoutineHost;

    // Installation password and serial-port lister; the migration with the credential store; the routine
    // timer.
    void setUpSettings();
    void migrateSettings();
    void createRoutineTimer();
    void onSmtpPasswordRead(const PasswordReadResult &result);
    void onHotspotPasswordRead(const PasswordReadResult &result);
    void onRoostPasswordRead(const PasswordReadResult &result);
    void onMqttPasswordRead(const PasswordReadResult &result);
    void reportPasswordReadFailures(const QVector<PasswordReadResult> &results);
    // The reads that failed, as long as their entries run on the default.
    std::shared_ptr<QVector<PasswordReadResult>> passwordsNotRead;
    // An entry's password is in force after all (read late, or the user's own stored): the lasting
    // line no longer names it, and goes once it names none.
    void passwordNoLongerDefault(const QString &key);
    // A read asked again after its bound ended locked: the line names the entry with that reason.
    void passwordStillNotRead(const PasswordReadResult &result);
    // Failed reads of entries whose typed password was being stored when the reads ended: they are
    // not on their default unless the store refuses that password.
    std::shared_ptr<QVector<PasswordReadResult>> passwordsNotReadWhileTyped;
    // The store refused the typed password of such an entry: the line names it from now on.
    void passwordBackOnDefault(const PasswordReadResult &notRead);
    void showPasswordsNotReadLine(const QString &text);
    // A tab's password in force: the one read at the start or the last one whose write held. A
    // field whose writes failed is set back to it once the last of them has answered.
    struct TabPassword
    {
        QString inForce;
        bool known = false;
        int pending = 0;
        bool failed = false;
    };
    QHash<QString, TabPassword> tabPasswords;
    // Writes a tab's password; done (when given) is told the outcome instead of the status bar.
    void writeTabPassword(const QString &key, const QString &password,
                          std::function<void(bool ok, const QString &error)> done = {});
    // Removes a tab's password from the credential store, waited for as a write is; done is told
    // the outcome, and the caller sets the password in force.
    void removeTabPassword(const QString &key, std::function<void(bool ok, const QString &error)> done);
    // The tab's start waits for a password write still under way: it starts with what is stored.
    bool hotspotStartAfterWrite = false;
    // That start, once the last write or removal of the hotspot password has answered.
    void startHotspotAfterLastWrite(const QString &key);
    void passwordInForce(const QString &key, const PasswordForTab &p);
    // Takes a read's outcome as the password in force; whether the tab's field is to show it: not
    // when the user has typed into it (typed) before the outcome came.
    bool readPasswordShown(const QString &key, const PasswordForTab &p, bool typed);
    void showTabPassword(const QString &key, const TabPassword &password);

    // Supplied with the station's installation (VESPERA_DEFAULT_PASSWORD, eight digits); empty when
    // none was supplied. Never built into the program.
    QString defaultPassword;
    CredentialStore *credentialStore = nullptr;
    // Shared pointers: their deleters are fixed where they are made, so this header needs no definitions.
    std::shared_ptr<RoutineClock> routineClock;
    // Time-of-day actions of every subsystem take their lock here (tryTake) and skip when it is set.
    RepeatLocks *repeatLocks = nullptr;
    std::shared_ptr<PeriodicRoutine> periodicRoutine;
    QTimer *thirtySecTimer = nullptr;
    // Lists the serial ports present; replaceable so that a test can stand in for the ports.
    std::function<QStringList()> listSerialPorts;
    // Failed settings saves told so far (SettingsStore::failedSyncCount): an action that tells
    // its own failure is not told over by the window's general notice.
    quint64 settingsFailuresTold = 0;

    // The nine welcome-page panels (PanelState); each owner writes its own and then calls
    // setGeneralStateIndicator().
    int diskPanelState = 3;
    int recordingTimePanelState = 3;
    int filesPanelState = 3;
    int micTestPanelState = 3;
    int cellularPanelState = 3;
    int calibrationPanelState = 3;
    int batteryPanelState = 3;
    int monitoringPanelState = 3;
    int usgPanelState = 3;

    // Filled by loadSettings; changed later only by their subsystems' slots, which store them too.
    bool monitoringIsRunning = false;
    bool disableMonitoringChecks = false;
    int conditionLogMode = 0;
    QString comPortName;
    int roostDatabase = 2;

    // ---- system functions ----

    // ---- monitoring control ----
    MyScheduler *scheduler = nullptr;
    // Device set value (UsgState) of the UltraSoundGates.
    int usgState = 0;
    // Monitoring base directory (ending in "/") and the four channel folder names.
    QString baseDirectory;
    QString name0, name1, name2, name3;
    void detectDeviceSet();
    // Construction steps: active configuration, USB change events, generation, id validator,
    // configuration file set, the stored bird-monitoring switch.
    void chooseStartupRecorderConfig();
    void createUsbChangeMonitor();
    void selectStoredGeneration();
    void setUpIdValidator();
    void setUpRecorderConfigPaths();
    void restoreBirdMonitoring();
    bool absoluteModeShown() const;
    // The groups of the mode that comboBox_2 shows.
    void showPeriodMode();
    // The edits of the recording-period controls: each puts its control to the value, writes the
    // store and the configuration files, and on a refusal sets the control back to what both
    // hold. Each returns its refusal, untold; empty when the edit held.
    QString periodModeEdit(int index);
    QString periodSwitchEdit(int period, bool on);
    QString periodTimeEdit(int period, bool start, const QTime &time);
    QString periodOffsetEdit(bool start, int minutes);
    void channelNameEdited(int channel);
    void applyBaseDirectory(const QString &chosenPath);
    void showSunTimes(double latitude, double longitude);
    void applyEditionTexts(const QString &type, bool colourSensorTexts);
    void showRefusal(const QString &text);

    QString activeRecorderConfig;
    QString runningRecorderConfig;
    QStringList recorderConfigFilesNormal;
    QStringList recorderConfigFilesBird;
    QStringList recorderConfigFiles;
    bool startupPhase = true;
    const int testWindowHalfWidth = 3;
    usb::ChangeMonitor *usbChangeMonitor = nullptr;
    // Opens the folder dialog; replaceable so that a test can stand in for the user's choice.
    std::function<QString(const QString &startFolder)> chooseFolder;

    // recorder configuration and control
    // Creates the file set, repairs it and makes the recorder control; the start-up keys follow
    // once the calibration is loaded.
    void setUpRecorderControl();
    // The end of the program lets the recorder finish its file before anything else ends.
    void closeRecorderForProgramEnd();
    void writeStartupRecorderKeys();
    bool recorderDefaultsCopied = false;
    // The stored calibration's recorder keys into the ten files, as calibrate() writes them.
    void writeStoredCalibrationKeys(bool recorderIsCurrent);
    // The recorder program is at least minimumRecorderVersion.
    bool recorderIsCurrent() const;
    // Widgets that may not change while monitoring runs.
    void setMonitoringLockedWidgetsEnabled(bool enabled);
    void mirrorPlayButton(bool checked);
    // Shared part of the two default reloads: the staged defaults, with the station's kept keys and
    // calibration in them, in place of the files; empty, or why not (then no file changed).
    QString commitDefaultsKeeping(StagedConfigDefaults &staged, const recordersettings::KeptSettings &kept,
                                  const QString &keptBaseDirectory, const std::array<QString, 4> &keptNames,
                                  bool current);
    // Makes the periods of a remote request (recorderchecks::RemoteRequest) through the edits
    // above; the first refusal takes back the edits made before it. Returns that refusal.
    QString applyRemotePeriods(int request);
    QString applyRemotePeriods(int request, const recorderchecks::RemotePeriods &periods);
    // A restart slot's run without a requester: the periods, then the start; a refusal is told.
    void restartWithRemotePeriods(int request);
    // Ends a period edit: the label follows an edit that held, a refusal is told.
    void periodEdited(const QString &refusal);
    // Finish of the remote restarts: label, log line and the start.
    void finishRemoteRestart();
    bool remoteRequestAccepted(int request);

    std::shared_ptr<RecorderConfigFiles> recorderConfigSet;
    // Holds the recorder process and the flags of a run (stopping, reinitialising, start checks).
    RecorderControl *recorderControl = nullptr;
    QString recorderPath;
    QString minimumRecorderVersion = QStringLiteral("4.3.2.0");
    bool usgInitialising = true;
    bool defaultConfigLoading = false;
    QTimer *conditionSaveTimer = nullptr;
    int remoteHfrom00 = 0, remoteMfrom00 = 0, remoteHto00 = 0, remoteMto00 = 0;
    int remoteHfrom01 = 0, remoteMfrom01 = 0, remoteHto01 = 0, remoteMto01 = 0;

    // ---- sensors and power ----
    void createIoWarriorWorker();
    // USB power off, its return after 5 s, and the open request to the worker.
    void startIoWarrior();
    // The close request (the device is closed when it returns), then the end of the thread.
    void closeIoWarriorWorker();
    void stopIoWarriorThread();
    void setFrontLeds(bool blueOn, bool redOn, bool line14On);
    void showFatalHardwareError(const QString &text, const QString &code);
    // Hand-overs to the edition switch and the calibration of their own blocks.
    void ioRunEditionSwitch(const QString &type);
    bool ioChannelCalibrated(int channel) const;

    QPointer<QThread> ioWarriorWorkerThread;
    bool ioWarriorOpened = false;
    // Unplugged since it was opened; cleared when the worker finds it again.
    bool ioWarriorLost = false;
    int ioWarriorModel = 0;
    StationOutputs::PinOff ioPinOff{};
    QTimer *ledRunningOnTimer = nullptr;
    QTimer *ledRunningOffTimer = nullptr;
    QTimer *ledErrorBlueOnTimer = nullptr;
    QTimer *ledErrorBlueOffTimer = nullptr;
    QTimer *ledErrorRedOnTimer = nullptr;
    QTimer *ledErrorRedOffTimer = nullptr;
    std::function<void()> fatalErrorQuit;
    // Read here, kept by the monitoring block (generation); declared here until that block
    // holds it. The start-up hold usgInitialising is the monitoring block's.
    QString generationCode;
    QString vigilType = QStringLiteral("init");
    double currentTemperature = qInf();
    double currentPrecipitation = qInf();
    QString currentWmoCode = QStringLiteral("XX");

    // ---- sensors: solar charger, weather sensor, condition panels ----
    enum class PanelLook { Analog, Serial, None, Unavailable, Initialising };
    void createBatteryTab();
    void createWeatherSensorWorker();
    void createWeatherSensorTab();
    void createSolarChargerWorker();
    // The weather sensor's close request at shut-down, then the end of both serial threads.
    void closeWeatherSensorWorker();
    void stopSerialDeviceThreads();
    // Whether the weather sensor's port is open; readable from the GUI thread at any time.
    bool sensorPortOpen() const;
    // The sensor tab and the telegram log follow the monitoring state.
    void setSensorMonitoringLock(bool monitoringRuns);
    void setSensorTabEnabled(bool enabled);
    void refreshSensorDependents();
    void setTemperatureLook(PanelLook look);
    void setPrecipitationLook(PanelLook look);
    void showConditionEditionFallback();
    void showBatteryNotConnected();
    // A device plugged in may be the charger that was lost: tries to reconnect it once more.
    void reconnectLostCharger();
    // A weather port that failed while open: its values go, and it is tried again until it opens.
    void sensorPortFailed();
    // The open weather port is no longer listed (its sensor unplugged): closed, as a failure.
    void sensorPortUnplugged();
    void clearSerialConditionValues();
    void retryFailedSensorPort();

    BatteryTabForm *batteryTabForm = nullptr;
    ComSettingsTabForm *comSettingsTabForm = nullptr;
    // Lives in its own thread; only its open flag is read here.
    QPointer<ComThread> comThread;
    QPointer<QThread> sensorThread;
    QPointer<QThread> chargerThread;
    QTimer *sensorDataTimer = nullptr;
    QTimer *batteryCheckTimer = nullptr;
    // Runs while a failed weather port is tried again.
    QTimer *sensorRetryTimer = nullptr;
    // -1: no reconnection wanted; 0 to 5: attempts made so far.
    int batteryReconnectCount = -1;
    // A device change came while a try was running; a failed last try then starts another round.
    bool chargerChangedDuringTry = false;
    // The user disconnected the charger: no device change reconnects it.
    bool chargerDisconnectedByUser = false;
    ChargerValues chargerValues;

    // ---- calibration and microphone tests ----
public:
    // The remote start of a microphone test: refused (false) while one runs; an accepted start
    // holds the lock for 65 s and, for an SMS request (smsRequester not empty), answers by SMS.
    bool acceptRemoteMicTest(const QString &smsRequester);
    // calibrate() for the four channels' values in one array (the remote commands' road).
    QString calibrateChannels(const CalibrationValues (&c)[4]);
public slots:
    // Applies a whole calibration; empty when it took, else the failure text already reported
    // (and then recorder files, settings and panels keep the calibration in use).
    QString calibrate(int integratedRef, double testsigLevel, double referenceSignalLevel, double triggerLevelThreshold,
                   int cableLength, int cableType, int integratedRef1, double testsigLevel1,
                   double referenceSignalLevel1, double triggerLevelThreshold1, int cableLength1, int cableType1,
                   int integratedRef2, double testsigLevel2, double referenceSignalLevel2,
                   double triggerLevelThreshold2, int cableLength2, int cableType2, int integratedRef3,
                   double testsigLevel3, double referenceSignalLevel3, double triggerLevelThreshold3,
                   int cableLength3, int cableType3);
    void setCalibrationLabel();
    void sperrMicrophoneTest();
signals:
    void sigCalibInit(bool newCalibration, int channelNumber, int integratedRef, double testsigLevel,
                      double referenceSignalLevel, double triggerLevelThreshold, int cableLength, int cableType,
                      int integratedRef1, double testsigLevel1, double referenceSignalLevel1,
                      double triggerLevelThreshold1, int cableLength1, int cableType1, int integratedRef2,
                      double testsigLevel2, double referenceSignalLevel2, double triggerLevelThreshold2,
                      int cableLength2, int cableType2, int integratedRef3, double testsigLevel3,
                      double referenceSignalLevel3, double triggerLevelThreshold3, int cableLength3,
                      int cableType3);
    // The SMS answer of a remote microphone test, for SMS sending to pass on to
    // sendSms(number, text, SmsTabForm::smsc()).
    void micTestSmsReply(QString number, QString text);
private slots:
    void on_pushButton_31_clicked();
private:
    // Reports a calibration that did not take (program log, status bar, open dialog).
    QString calibrationFailed(const QString &reason);
    using ChannelCalibration = CalibrationValues;
    ChannelCalibration calibration[4];
    // The open calibration dialog; null while none is open.
    CalibrationDialog *calibrationDialog = nullptr;
    bool micTestLock = false;
    QString micTestSmsRequester;
    // The remote test's lock time; VESPERA_MICTEST_LOCK_MS shortens it.
    int micTestLockMs = 65000;
    void loadCalibration();
    void emitCalibInit();
    std::array<double, 4> correctedTestsigLevels() const;

    // ---- recording bookkeeping ----
    void createLogWorker();
    void createFileWatcherWorker();
    void showDeletionWarning(const QString &path);
    // Whether the detector runs on the recording at path (a local path): the decision of
    // newrecording::madeWhileOn on the switch and spells the store keeps, the same for its
    // hand-on, its publication and its deletion.
    bool detectorRunsOn(const QString &path) const;
    // Held while a line is appended to the remote log or the condition log.
    QMutex logFileMutex;
    // The last append to the remote log, or to the condition log, failed: each is told once when
    // it starts failing and once when it works again.
    bool remoteLogFailing = false;
    // The remote log's change of state, not yet told in the status bar: told after the text that
    // the action which wrote the line shows (messageStatusBar), else on its own.
    QString remoteLogNotice;
    // How long a status-bar message stays.
    static constexpr int statusMessageMs = 5000;
    bool conditionLogFailing = false;
    void tellConditionLog(bool written);
    QVector<float> precipitationRing, temperatureRing;
    int conditionRingIndex = 0;
    QTimer *conditionMeanTimer = nullptr;
    // The recording-time log writer, the abort marking of the previous run and the test-signal timer.
    void createRecTimeLogWorker();
    // Condition-log marker of a monitoring start or stop, then the recording-time log's events.
    void markMonitoringInLogs(const QString &marker);
    void addRecTimeLogEvent(rectimeplan::EventKind kind, const QDateTime &when);
    void appendRecTimeLog(const QString &entry);
    QDateTime logClockNow() const;
    // Inside a recording period, as the recording-time log sees it.
    bool recordingActive = false;
    QTimer *testSignalLogTimer = nullptr;

    // ---- backup, drive events, opening logs and folders (recording bookkeeping) ----
public:
    // The time that the daily backup compares with its set time; the system clock unless replaced.
    void setBackupClock(std::function<QDateTime()> clock);
    // How the desktop is asked to open a file or folder (winsys::openWithDesktop); replaceable for
    // tests.
    void setDesktopOpener(std::function<bool(const QUrl &)> opener);
public slots:
    void backup();
    // left: recordings the run passed over because they are still being written.
    void slotBackupFinished(bool success, int left);
    void slotBackupChanged();
    void onUsbDevInserted(QString driveletter);
    void onUsbDevRemoved(QString driveletter);
    void openRemoteLog();
signals:
    void signalRunBackup(QString baseDirectory, QString backupDirectory);
private slots:
    void on_pushButton_clicked();
    void on_groupBox_backup_clicked(bool checked);
    void on_timeEdit_backup_userTimeChanged(const QTime &time);
    void on_pushButton_3_clicked();
    void on_pushButton_20_clicked();
    void on_pushButton_24_clicked();
    void on_pushButton_36_clicked();
    void on_pushButton_6_clicked();
    void on_pushButton_7_clicked();
    void on_pushButton_9_clicked();
    void on_pushButton_37_clicked();
private:
    void createBackupWorker();
    void stopBackupWorker();
    void createUsbEventHandler();
    // Free space of drive D: in GiB, 0 when there is no drive.
    double backupDriveFree() const;
    // Who asked for a backup run: the MQTT reply topic and correlation data, an empty topic for
    // the other starts; followUp: the number of this run among the follow-ups of that request (0
    // for the run asked for).
    struct BackupRequester
    {
        QString topic;
        QByteArray correlationData;
        int followUp = 0;
        // A follow-up: its due time as the settings keep it (UTC, ISO with ms).
        QString due;
        // A follow-up taken over from before a restart of the program: its requester is gone,
        // so what came of it goes to the remote log.
        bool toRemoteLog = false;
    };
    void runBackupNow(const BackupRequester &by);
    // Recordings left because they were still being written are copied by follow-up runs of the
    // same request, this long after (VESPERA_BACKUP_FOLLOWUP_MS shortens it), at most this often:
    // a file held open for good waits for the next backup.
    int backupFollowUpMs = 180000;
    static constexpr int backupFollowUpsMax = 5;
    void showBackupSpace(const welcome::DiskSpaces &d);
    bool openWithDesktop(const QString &localPath);
    // Opens a file or folder given in drive form; a box says why when that fails.
    void openLogTarget(const QString &prefix, const QString &path);
    // End of the last successful backup of this run; null before.
    QDateTime lastBackupTime;
    std::function<QDateTime()> backupClock;
    std::function<bool(const QUrl &)> openDesktopUrl;
    // Lives in its own thread until shut-down.
    runBackupThread *backupWorker = nullptr;
    MyUsbEventHandler *usbEventHandler = nullptr;
    VolumeMonitor *volumeMonitor = nullptr;

    // ---- remote control ----
public slots:
    // State publishers: each sends its topic while the MQTT connection is up, else nothing.
    void slotRecordingStateChanged();
    void slotCalibrationChanged();
    void slotFilenumbersChanged();
    void slotMicTestChanged();
    void slotReferenceChanged();
    void slotIdChanged();
    void slotMeteoroChanged();
    void slotBatteryChanged();
    // state: WwanState.
    void slotCellularChanged(int state, QString provider, QString dataClass, int signalStrength, QString error);
    void mqttServerConnected(QString hostname);
    void mqttServerDisconnected();
    // The MQTT command interpreter: every request is answered on responseTopic (else "response")
    // with its correlationData. A request that was not valid UTF-8 is refused.
    void mqttCommandReceived(QString message, QString responseTopic, QByteArray correlationData,
                             bool validText = true);

signals:
    void sendMqttResponse(QString topic, QString message, QByteArray correlationData);
    void sendMqttResponseFile(QString topic, QString filename, QByteArray correlationData);

private:
    void createMqttTabForm();
    void createMqttWorker();
    // The MQTT client is connected (the MQTT tab's state is 2).
    bool mqttConnected() const;
    bool mqttSendWavsEnabled() const;
    // Sends "0" for every channel left triggering when monitoring ends.
    void clearMqttTriggering();
    // Runs removal once the MQTT worker has finished with the file (read or given up).
    void holdRemovalForMqtt(const QString &filename, std::function<void()> removal);
    QMultiHash<QString, std::function<void()>> mqttHeldRemovals;
    MqttTabForm *mqttTabForm = nullptr;
    QPointer<MqttThread> mqttThread;
    std::array<bool, 4> mqttTriggering{};
    // Channels whose triggering state has been published (or was due) since the start: every new
    // connection publishes their state again, since a link that died silently may have lost it.
    std::array<bool, 4> mqttTriggeringKnown{};
    // The loss of the broker is in the remote log: the reconnect attempts of an outage are not
    // told again, the return is.
    bool mqttLossTold = false;

    // MQTT command interpreter (mainwindow_mqttcommands.cpp)
    void createMqttCommandInterpreter();
    void gatherMqttFacts(mqttcommands::StationFacts &facts) const;
    // The recorder's end is being handled, or monitoring waits for its restart: what every remote
    // road that needs a running recorder tells instead of "stopped".
    bool monitoringRestarting() const;
    // Remote log, status bar and (when it has one) the reply of one request.
    void reportMqtt(const mqttcommands::Texts &texts, const QString &topic, const QByteArray &correlationData);
    void executeMqttCommand(const mqttcommands::Decision &d, const QString &topic,
                            const QByteArray &correlationData);
    void executeMqttConfiguration(const mqttcommands::Decision &d, const QString &topic,
                                  const QByteArray &correlationData);
    // wifi_start: a running hotspot is stopped first, and the request's SSID and password are
    // stored only once the platform took that stop; a start the platform refuses at once takes
    // them back. A refused request leaves SSID, password and hotspot as they were.
    void startHotspotByMqtt(const mqttcommands::Decision &d, const QString &topic,
                            const QByteArray &correlationData);
    struct HotspotRequest;
    // Stores a given password, then a given SSID; done is told why they are not stored (empty when
    // they are), and then nothing of them is.
    void storeHotspotRequest(const std::shared_ptr<HotspotRequest> &r,
                             std::function<void(const QString &why)> done);
    // Sets what the request stored back as it was before it: the password only to what the
    // request read from the credential store.
    void takeBackHotspotRequest(const std::shared_ptr<HotspotRequest> &r, std::function<void()> done);
    void setHotspotPasswordBack(const std::shared_ptr<HotspotRequest> &r, std::function<void()> done);
    // The refusal's answer, and beside it what could not be set back.
    void refuseHotspotRequest(const std::shared_ptr<HotspotRequest> &r, const QString &why);
    // A refused wifi_start that could not leave everything as it was: remote log and status bar.
    void tellHotspotNotSetBack(const QString &what);
    // Starts the hotspot with the SSID and password in force, after a refused wifi_start stopped it.
    void restartHotspotAsBefore();
    // Empty when every recorder configuration file can be replaced, else the first that cannot.
    QString unwritableRecorderConfig() const;
    // A backup copy is under way (from any start until the worker reports its end).
    bool backupCopying = false;
    // Who asked for each backup run not yet finished, oldest first (the worker runs them in
    // order).
    QList<BackupRequester> backupRequesters;
    // Tells the MQTT requester of a finished run (none for the other starts) what came of it.
    void reportBackupToRequester(const BackupRequester &by, bool success, const QString &leftText);
    // A run that nobody may be watching (the daily time, a follow-up): a drive without room is
    // told in the remote log too.
    void startUnattendedBackup(const BackupRequester &by);
    // The follow-up promised last is kept in the settings, so that a restart of the program does
    // not lose it: false when it could not be written (then it is not promised).
    bool keepBackupFollowUp(const BackupRequester &next);
    // A follow-up that ran (or was refused) gives up the kept one, unless a later promise took
    // its place.
    void dropBackupFollowUp(const BackupRequester &by);
    // At start-up: the kept follow-up runs now when it came due while the program was down,
    // else at its due time.
    void resumeBackupFollowUp();

    // ---- AI call detector ----
    void createPostProcessForm();
    void createAiDetectorWorker();
    void loadAiSettings();
    PostProcessForm *postProcessForm = nullptr;
    // The switch-on time ("ai/onSince") this run gave the detector itself, found on without a
    // time of its own (-1: none): it is no switch, and recordings begun before it were not made
    // with the detector off.
    qint64 aiOnSinceGivenMs = -1;
    // The species line of each channel's last analysed recording: the counts panel rewrites the
    // channel's tooltip with every count and appends it again.
    QString lastSpeciesLine[4];

    // ---- USSD future watchers (connectivity) ----
    // The requests run on the USSD pool (sendUssdRequestForStatus); each watcher hands
    // the answer of the newest request of its kind to its slot. Each credit query of the status
    // mail and SMS has a watcher of its own (startCreditQuery, status reporting). No parent:
    // shutDown() deletes them.
    void createUssdWatchers();
    void deleteUssdWatchers();
    QFutureWatcher<QString> *smsUssdWatcher = nullptr;
    QFutureWatcher<QString> *smsUssdWatcher2 = nullptr;

    // ---- SMS remote commands (remote/mainwindow_smscommands.cpp) ----
public slots:
    // The answers of "send credit" and "send ussd"; each reads the watcher that called it.
    void slotSmsUssdFinished();
    void slotSmsUssdFinished2();
private:
    void createSmsCommandExecutor();
    void executeSmsCommand(const QString &sender, const QString &command);
    // One remote-log line: text, the number and ")".
    void smsLog(const QString &text, const QString &senderNumber);
    // always false: only with feedback on. A reply that carries a failure keeps its delivery report
    // off the status bar, so that the failure stays readable there.
    void smsReply(const QString &senderNumber, const QString &text, bool always, bool carriesFailure = false);
    // The outcome of a mail asked for by SMS: the reply and the remote log.
    void smsMailAnswered(const MailOrigin &origin, const MailOutcome &outcome);
    // Mails asked for by SMS whose requester has not been answered yet; at the end of the program
    // the remote log tells what became of each (tellUnansweredSmsMails).
    QVector<MailOrigin> smsMailsPending;
    // The outcomes of mails asked for by SMS as the worker finishes them (in its thread), so that
    // one still queued for the window when the program ends is not told as unsent.
    // Shared with the worker's connection, which may outlive the window.
    struct FinishedSmsMails
    {
        QMutex mutex;
        QVector<QPair<MailOrigin, MailOutcome>> outcomes;
    };
    std::shared_ptr<FinishedSmsMails> finishedSmsMails = std::make_shared<FinishedSmsMails>();
    void tellUnansweredSmsMails();
    void startSmsUssdQuery(QFutureWatcher<QString> *watcher, void (MainWindow::*slot)(), const QString &code,
                           const QString &senderNumber);
    void answerSmsUssd(QFutureWatcher<QString> *watcher, const QString &errorPrefix, const QString &logPrefix,
                       const QString &statusPrefix);
    void smsWifi(const QString &sender, bool start, bool rEdition);
    void smsSetCalibration(const QString &sender, const QString &command);
    void smsStartMonitoring(const QString &sender, const QString &command);
    void smsMicTest(const QString &sender);
    // The refusal of "reset modem", at the request or when its delayed reset finds it.
    void smsModemResetRefused(const QString &sender, const QString &why);
    void smsSendMail(const QString &sender, const QString &command);
    // Reboot, shut-down and modem reset after the reply (VESPERA_SMS_ACTION_DELAY_MS), and the
    // restart after a running monitoring was stopped (VESPERA_SMS_RESTART_DELAY_MS).
    int smsActionDelayMs = 10000;
    int smsRestartDelayMs = 30000;

    // ---- spectrogram viewer (plots tab 1) ----
    SpectrogramPlotForm *spectrogramPlotForm = nullptr;

    // ---- status reporting ----
public slots:
    // Composes one status mail to adress (receivers separated by ";") and hands it to the e-mail
    // worker; its outcome is told to the origin.
    void sendStatusMail(QString adress, QString zusatz, QString credit, MailOrigin origin = MailOrigin());
    // The daily trigger (periodic routine), the five-minute retry and the test mail of the mail tab.
    void statusMail();
    void resendStatusMail();
    void sendTestStatusMail();
    // The end of a status mail's credit query, and the mail composed 15 s later for its request.
    void slotStatusMailUssdFinished(const CreditRequest &request, const QString &reply);
    void slotStatusMailUssdFinishedDelayed(const CreditRequest &request, const QString &reply);
signals:
    void signalSendEmail(QString id, QString server, QString user, QString password, QString sender,
                         int connectionType, int port, QStringList receivers, QString mailText,
                         QStringList attachments, MailOrigin origin);
private:
    friend class MainWindowMailHost;
    // The worker's outcome, told where the origin reads it.
    void tellMailOutcome(const MailOrigin &origin, const MailOutcome &outcome);
    void createMailTab();
    void createEmailWorker();
    void loadMailSettings();
    void showTimedWarning(const QString &text);
    MailTabForm *mailTabForm = nullptr;
    std::shared_ptr<MainWindowMailHost> mailHost;
    std::shared_ptr<StatusMailSchedule> statusMailSchedule;
    // Starts a SIM credit query in the pool; the request travels with the query, and its answer
    // goes to slotStatusMailUssdFinished or slotStatusSmsUssdFinished by the request's kind.
    void startCreditQuery(const QString &code, const CreditRequest &request);
    // Password of the default mail account, from the credential store.
    QString defaultSmtpPassword;
    // Taken up after the start's read ended: the store answered it late, or on a later try.
    bool defaultSmtpPasswordTakenUp = false;
    void onDefaultSmtpPasswordReadLate(const PasswordReadResult &result);

    // ---- portal link ----
public:
    // What the portal's status worker last knew of the portal tables.
    const PortalSyncCache &roostSyncCache() const { return roostCache; }
public slots:
    void roostRemoteTimeout();
    void roostStatusTimeout();
    void slotRoostModeChanged(int mode);
    void slotRoostStatusUpdateSuccessful();
    void slotRoostCommandUpdateSuccessful();
    void slotReceiveErrorMessageRoost(QString message);
    // Executes a command word the portal left in the station's command cell.
    void slotRoostCommand(QString command);
signals:
    void signalRoostStatus(RoostStatusRecord record);
    void signalRoostCommand(int database);
    void signalRoostDbPasswords(QString primary, QString fallback);
private:
    friend class MainWindowRoostHost;
    void createRoostTab();
    void createRoostSchedule();
    void createRoostWorkers();
    void showRoostIdentity();
    RoostStatusRecord collectRoostStatusRecord();
    // Collects the record and hands it to the status worker under the log-file mutex.
    void sendRoostStatus();
    RoostTabForm *roostTabForm = nullptr;
    // Counts -1 and sums 0 until the status worker has read the tables.
    PortalSyncCache roostCache;
    std::shared_ptr<RoostScheduleHost> roostHost;
    std::shared_ptr<RoutineClock> roostClock;
    RoostSchedule *roostSchedule = nullptr;
    QTimer *roostRemoteTimer = nullptr;
    QTimer *roostStatusTimer = nullptr;
    // The database accounts' passwords the workers have: read at the start, or taken up later.
    QString roostPrimaryDbPassword, roostFallbackDbPassword;
    // Accounts whose password was taken up after the start: answered late, or stored during the
    // run. A stored one is newer than anything a read of the start answers.
    QSet<QString> roostDbPasswordsTakenUp, roostDbPasswordsStored;
    void onRoostDbPasswordReadLate(const PasswordReadResult &result);
    void onRoostDbPasswordStored(const QString &key, const QString &password);
    void roostDbPasswordInForce(const QString &key, const QString &password);

    // ---- status reporting: status SMS and information tab ----
public slots:
    // Composes the status SMS of this moment and sends it to one receiver.
    // The texts of the parts no modem took (empty: all handed over).
    QStringList sendStatusSMS(QString number, QString credit);
    // The daily trigger (periodic routine), the five-minute retry, the test SMS of the SMS tab and
    // the end of the credit query.
    void statusSMS();
    void resendStatusSMS();
    void sendTestStatusSms();
    void slotStatusSmsUssdFinished(const CreditRequest &request, const QString &reply);
private:
    friend class MainWindowSmsHost;
    void createInfoTab();
    void createStatusSmsSchedule();
    // At start-up: the status SMS retry kept by an earlier run goes at its due time, or at once
    // when that came while the program was down.
    void resumeStatusSmsRetry();
    // The station's state as the status mail and the status SMS report it.
    statusmail::StationState reportedState() const;
    InfoTabForm *infoTabForm = nullptr;
    std::shared_ptr<MainWindowSmsHost> smsHost;
    std::shared_ptr<StatusSmsSchedule> statusSmsSchedule;
    // The warning box shown for each text; the next of the same text replaces it.
    QHash<QString, QPointer<QMessageBox>> warningBoxes;

    // ---- connectivity: modem, SMS and cellular tabs ----
public:
    // Welcome-page modem state that the status reports and remote commands read.
    bool isInternetOnline() const { return internetOnline; }
    int lastCellularSignalStrength() const { return cellularSignalStrength; }
    QString lastCellularDataClass() const { return cellularDataClass; }
public slots:
    void slotConnectWWAN();
    void slotDisconnectWWAN();
    void slotConnectionClose(QString reason);
    void slotConnectionComplete(bool connected);
    void slotConnectionInitialized();
    void slotConnectivityChanged(bool online);
    void slotRegistrationChanged(QString provider, QString dataClass);
    void slotSignalStrengthChanged(int signalStrength);
    void slotSubscriberInformationChanged(QString telefonNummer);
    void checkWWANConnectingDisconnectingButton();
    // Modem power reset: button, night and MQTT (60 s lock) and the SMS command (30 min lock).
    void resetModemSlot2();
    void resetModemSlot();
    void restartModem();
    void resetResetModemMutex();
    // A command found in a received SMS.
    void slotSMSCheck(QString senderNumber, QString command);
private:
    void createSmsTab();
    void createCellularTab();
    void loadSmsSettings();
    void initializeMbn();
    void initializeNetworkListManager();
    void connectWwanAtStartup();
    // The modem's present state, read after construction and again, ever less often, while the
    // modem is missing or does not answer; the start-up connect follows the first good read.
    void readModemFirstState();
    void connectWwanIfWished();
    // Each SMS part no modem took, with its receiver, into the remote log.
    void logUnsentSms(const SmsSendOutcome &outcome);
    // The modem's messages (delivery reports among them) for the status bar and the remote log.
    void showModemMessage(const QString &text);
    // Parts of SMS replies carrying a failure whose delivery reports are still to come.
    int quietSmsDeliveries = 0;
    // Texts, icon and panel state of one modem and SIM state; registered takes the provider.
    void showModemRow(int row, const QString &provider = QString(), const QString &dataClass = QString());
    // Signal picture, data class and signal strength of a modem that cannot be used.
    void clearModemSignal(const QString &tooltip);
    void setMobileNumberLabels(const QString &text, const QString &styleSheet);
    // The network list is asked again after the modem's first good read and on every change of
    // the modem's state: its own event comes only when the whole state changes, and a look that
    // timed out is repeated by nobody else. Asked from a zero timer, never inside a modem slot.
    void askInternetState();
    void showInternetState(bool online);
    QTimer *internetStateTimer = nullptr;
    bool askingInternetState = false;
    bool internetStateAgain = false;
    // False, with the reason in the status bar, when the outputs cannot be switched: then no
    // lock is taken.
    bool startModemReset(int lockMs);
    bool modemSlotsIgnored() const { return vigilType == QLatin1String("Q"); }

    SmsTabForm *smsTabForm = nullptr;
    CellularTabForm *cellularTabForm = nullptr;
    SlotHandler *mbnSlotHandler = nullptr;
    // The receiver of the modem's events, given back at shut-down.
    std::shared_ptr<ConnectionsEventSink> mbnEventSink;
    void stopModemEvents();
    // Exists from construction on, so that a connect request without a modem set-up can start it.
    QTimer *wwanButtonCheckTimer = nullptr;
    bool mbnInitialized = false;
    QTimer *modemFirstReadTimer = nullptr;
    int modemFirstReadAttempts = 0;
    bool modemFirstReadDone = false;
    bool wwanStartupConnectPending = false;
    // First pause before the modem is read again; it doubles up to 5 min
    // (VESPERA_MODEM_RETRY_MS sets the first).
    int modemRetryMs = 5000;
    // Refused connects since the last connection or registration.
    int failedConnectsInRow = 0;
    bool internetOnline = false;
    QString modemModel;
    QString modemManufacturer;
    int cellularSignalStrength = 0;
    QString cellularDataClass;
    QString wwanConnected = QStringLiteral("true");
    // No reset during start-up: cleared 5 s after construction.
    bool resetModemMutex = true;
    // Reset locks; VESPERA_MODEM_RESET_LOCK_MS and VESPERA_MODEM_SMS_RESET_LOCK_MS shorten them.
    int modemResetLockMs = 60000;
    int modemSmsResetLockMs = 1800000;

    // ---- Wi-Fi hotspot (connectivity) ----
public:
    // Start and stop of the access point; each does nothing while the hotspot runs (starts) or
    // does not (stops). Remote commands call them too. The start returns why the platform refused
    // it at once (told in the status bar already), empty when it goes on or had nothing to do.
    QString startWLAN(QString ssid, QString password);
    // The hotspot password in force: the one the credential store holds (or the installation's
    // default when none could be read), not what the tab's field shows while it is typed.
    QString hotspotPassword() const;
    // Where the nightly restart reads the time (the routine's clock unless replaced), and how long
    // the access point stays down when it restarts (10 s; VESPERA_HOTSPOT_RESTART_MS shortens it).
    void setHotspotClock(std::function<QDateTime()> clock);
public slots:
    void startWLAN2();
    // Returns why the platform refused the stop at once (told in the status bar and on the tab
    // already; the hotspot runs on), empty when it goes on or had nothing to stop.
    QString stopWLAN();
    void stopWLANonError();
    void restartHotSpot();
    void slotStartWlan();
    void slotStopWlan();
    void slotWiFiButtonPressed();
    void slotWlanStarted();
    void slotWlanStopped();
    void slotWlanAdvertisementAborted();
    void slotWifiChanged(int state, QString ssid, QString password, QString error);
private:
    void createWifiTab();
    void createHotspotController();
    void closeHotspotController();
    // The edition switch's hotspot step for edition R+: start as the user left it, or show it stopped.
    void restoreHotspotForEdition();
    // Report, stop, and start again with the tab's values after hotspotRestartDelayMs.
    void restartHotSpotSteps();
    // Starts with the password in force; a password just typed once the credential store holds it.
    void startHotspotWithStoredPassword();
    void setInfoWifiIp(const QString &text, const QString &style);
    WifiTabForm *wifiTabForm = nullptr;
    SlotHandler *wlanSlotHandler = nullptr;
    WlanExecuter *wlanExecuter = nullptr;
    std::shared_ptr<wlan::Client> wlanClient;
    quintptr wlanClientHandle = 0;
    bool wlanClientOpen = false;
    // The hotspot ended or will end because of an error; read and cleared by slotWlanStopped.
    bool hotspotError = false;
    // The edition asked for the hotspot before its password was read from the credential store.
    bool hotspotPasswordRead = false;
    bool hotspotStartPending = false;
    std::function<QDateTime()> hotspotClock;
    int hotspotRestartDelayMs = 10000;
    // ---- plots: reference level, files per day, activity, temperature, precipitation ----
    void createReferencePlot();
    void createHistoryPlots();
    // The refresh of the form of plot tab index with the current values (the spectrogram's is its
    // opening).
    void refreshOwnPlot(int index);
    void setOwnPlotViews(bool desktop);
    // The activity plot's location boxes follow the main form's and are locked while monitoring runs.
    void setPlotLatitude(double latitude);
    void setPlotLongitude(double longitude);
    void setPlotCenterNight(bool checked);
    void setPlotLocationEnabled(bool enabled);
    // A finished recording goes straight into the activity plot.
    void addRecordingToPlots(const QString &filename, int channel);
    ReferencePlotForm *referencePlotForm = nullptr;
    FilesBarChartPlotForm *filesBarChartPlotForm = nullptr;
    ActivityPlotForm *activityPlotForm = nullptr;
    TemperaturePlotForm *temperaturePlotForm = nullptr;
    PrecipitationPlotForm *precipitationPlotForm = nullptr;

    // ---- watchdog program ----
    // Starts the watchdog program unless one of this station runs, and answers its checks.
    void startWatchdog();
    // Ends the watchdog program of this station, which would otherwise start the program again.
    void stopWatchdog();
    QProcess *watchdogProcess = nullptr;
    winsys::MainWindowHeartbeat *watchdogHeartbeat = nullptr;
    // Texts for the status bar once the window is up (messageWhenShown).
    QStringList messagesWhenShown;
    void showMessagesWhenShown();
};
