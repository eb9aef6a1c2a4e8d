#pragma once

#include "devices/stationoutputs.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace usb {
class ChangeMonitor;
}
class CredentialStore;
class PeriodicRoutine;
class QThread;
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

    // ---- sensors and power ----
    // Station outputs: logical pins 8-14 and 16-19, on drives the line high.
    void setIOWarriorPinOn(int pin);
    void setIOWarriorPinOff(int pin);
    void setUsbPowerOff();
    void setUsbPowerOn();
    void setUSGLeds();
    void startMonRunningLedBlinken();
    void startMonErrorLedBlinken();
    void stopMonRunningLedBlinken();
    void stopMonErrorLedBlinken();
    // What follows a fatal hardware error box; quits the application unless replaced.
    void setFatalErrorQuitHandler(std::function<void()> handler);

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

signals:
    // ---- main form, pages and views ----

    // ---- settings, credential store, status bar, periodic routine ----
    void signalWriteLog(QString logText);

    // ---- monitoring control ----
    // To the file-watcher worker: new folders and device set, recount, reread reference levels.
    void setFilenumberThread(QString basedirectory, QString name0, QString name1, QString name2, QString name3,
                             int channelNumber);
    void loadFileNumbers();
    void loadReference();

    // ---- sensors and power ----
    void signalOpenIOWarrior();
    void signalCloseIOWarrior();
    void signalSetIOWarriorPorts(int value);
    void signalSetIOWarriorVigilGeneration(QString generation);
    void signalGetIOWADCData();
    void signalStartWifiButtonCheck();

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
    // Device set, configuration file set, edition texts, USB change events and the form's
    // validators; run by the constructor.
    void setUpMonitoringControl();
    bool absoluteModeShown() const;
    void channelNameEdited(int channel);
    void applyBaseDirectory(const QString &chosenPath);
    void showSunTimes(double latitude, double longitude);
    void applyEditionTexts(const QString &type, bool colourSensorTexts);
    void showRefusal(const QString &text);

    int usgState = 0;
    QString activeRecorderConfig;
    QString runningRecorderConfig;
    QStringList recorderConfigFilesNormal;
    QStringList recorderConfigFilesBird;
    QStringList recorderConfigFiles;
    bool startupPhase = true;
    bool usgReinitialising = false;
    const int testWindowHalfWidth = 3;
    QString baseDirectory;
    QString name0;
    QString name1;
    QString name2;
    QString name3;
    QString generationCode;
    usb::ChangeMonitor *usbChangeMonitor = nullptr;
    // Opens the folder dialog; replaceable so that a test can stand in for the user's choice.
    std::function<QString(const QString &startFolder)> chooseFolder;

    // ---- sensors and power ----
    void createIoWarriorWorker();
    void closeIoWarriorWorker();
    void setFrontLeds(bool blueOn, bool redOn, bool line14On);
    void showFatalHardwareError(const QString &text, const QString &code);
    // Hand-overs to the edition switch and the calibration of their own blocks.
    void ioRunEditionSwitch(const QString &type);
    bool ioChannelCalibrated(int channel) const;

    QPointer<QThread> ioWarriorWorkerThread;
    bool ioWarriorOpened = false;
    int ioWarriorModel = 0;
    QString vigilType = QStringLiteral("init");
    StationOutputs::PinOff ioPinOff{};
    QTimer *ledRunningOnTimer = nullptr;
    QTimer *ledRunningOffTimer = nullptr;
    QTimer *ledErrorBlueOnTimer = nullptr;
    QTimer *ledErrorBlueOffTimer = nullptr;
    QTimer *ledErrorRedOnTimer = nullptr;
    QTimer *ledErrorRedOffTimer = nullptr;
    std::function<void()> fatalErrorQuit;
    // Read here, kept by the monitoring block (start-up hold); declared here until that block
    // holds it.
    bool usgInitialising = true;

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
};
