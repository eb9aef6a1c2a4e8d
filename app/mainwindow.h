#pragma once

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class CredentialStore;
class PeriodicRoutine;
class RecorderConfigFiles;
class RecorderControl;
struct ChannelLevels;
namespace recordersettings {
struct KeptSettings;
}
class QTimer;
class RepeatLocks;
class RoutineClock;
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

    // ---- settings, credential store, status bar, periodic routine ----
    // Fills the tabs and the members from the settings store and starts the password reads.
    void loadSettings();

    // ---- system functions ----
public slots:
    // Kept as slots so that a remote command can answer first and act by a single shot.
    void rebootSystemWithSystemFunctions();
    void shutdownSystemWithSystemFunctions();
    // Raises the program's window and saves a picture of its screen; a failure is not reported.
    void captureScreenshot(const QString &path);
    // Saves a picture of the screen without raising any window; false when none was saved.
    bool shootScreen(const QString &path);

public:

    // ---- monitoring control ----
    // recorder configuration and control
    // "OK" or the reason why monitoring cannot start.
    QString checkMonitoringStart() const;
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
    void loadQCSRemote();
    // Remote restarts with the periods in remoteHfrom00 ... remoteMto01.
    void restartMonitoring0();
    void restartMonitoring1();
    void restartMonitoring2();
    void restartRelativMonitoring();
public:

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

signals:
    // ---- main form, pages and views ----

    // ---- settings, credential store, status bar, periodic routine ----
    void signalWriteLog(QString logText);

    // ---- monitoring control ----
    // recorder configuration and control (received by the recordings worker)
    void setFilenumberThread(QString basedirectory, QString name0, QString name1, QString name2, QString name3,
                             int usgState);
    void activateFileWatchers();
    void deactivateFileWatchers();
    void loadReference();
    void loadFileNumbers();

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

private slots:
    // ---- main form, pages and views ----
    void on_comboBox_view_currentIndexChanged(int index);
    void on_pushButton_5_clicked();

    // ---- settings, credential store, status bar, periodic routine ----
    void messageStatusBar(QString text);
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

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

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

    // ---- settings, credential store, status bar, periodic routine ----
    friend class MainWindowRoutineHost;

    // Organisation and application names, migration, credential store, routine timer, settings load.
    void setUpSettingsAndRoutine();
    void migrateSettings();
    void onSmtpPasswordRead(const PasswordReadResult &result);
    void onHotspotPasswordRead(const PasswordReadResult &result);
    void onRoostPasswordRead(const PasswordReadResult &result);
    void onMqttPasswordRead(const PasswordReadResult &result);
    void reportPasswordReadFailure(const PasswordReadResult &result);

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
    // recorder configuration and control
    // Creates the file set, repairs it, writes the start-up keys and makes the recorder control.
    void setUpRecorderControl();
    // Calibration levels as the recorder keys need them: stored or cable-corrected.
    std::array<ChannelLevels, 4> recorderCalibrationLevels(bool corrected) const;
    // The recorder program is at least minimumRecorderVersion.
    bool recorderIsCurrent() const;
    // Widgets that may not change while monitoring runs.
    void setMonitoringLockedWidgetsEnabled(bool enabled);
    void mirrorPlayButton(bool checked);
    // The UltraSoundGates' USB power (IO-Warrior output 10).
    void recorderUsbPower(bool on);
    // Shared part of the two default reloads after the files have been replaced.
    void writeBackAfterDefaultReload(const recordersettings::KeptSettings &kept);
    // Finish of the remote restarts: label, log line and the start.
    void finishRemoteRestart();
    bool remoteRequestAccepted(int request);

    std::shared_ptr<RecorderConfigFiles> recorderConfigSet;
    RecorderControl *recorderControl = nullptr;
    QString activeRecorderConfig;
    QString recorderPath;
    QStringList recorderConfigFilesNormal, recorderConfigFilesBird, recorderConfigFiles;
    QString minimumRecorderVersion = QStringLiteral("4.3.2.0");
    int testWindowHalfWidth = 3;
    bool usgInitialising = true;
    bool startupPhase = true;
    bool defaultConfigLoading = false;
    QTimer *conditionSaveTimer = nullptr;
    int remoteHfrom00 = 0, remoteMfrom00 = 0, remoteHto00 = 0, remoteMto00 = 0;
    int remoteHfrom01 = 0, remoteMfrom01 = 0, remoteHto01 = 0, remoteMto01 = 0;
    // Station state that the main window's construction also declares; one copy goes when both meet.
    int usgState = 0;
    QString baseDirectory = QStringLiteral("C:/Vigil/");
    QString name0 = QStringLiteral("ch1"), name1 = QStringLiteral("ch2"), name2 = QStringLiteral("ch3"),
            name3 = QStringLiteral("ch4");
    QString vigilType = QStringLiteral("init");
    struct ChannelCalibration
    {
        int integratedRef = 1;
        double testsigLevel = -100;
        double testsigLevelCorrected = -100;
        double triggerLevelThreshold = 37;
        double referenceSignalLevel = -1;
        double referenceSignalLevelCorrected = -1;
        int cableLength = 2;
        int cableType = 0;
    };
    ChannelCalibration calibration[4];
    QString filesLast24h;
    QString reflevelLastValue, reflevelLastDate, reflevelSecondLastValue, reflevelSecondLastDate;

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
};
