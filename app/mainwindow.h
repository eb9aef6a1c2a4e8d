#pragma once

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

class CredentialStore;
class PeriodicRoutine;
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

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

signals:
    // ---- main form, pages and views ----

    // ---- settings, credential store, status bar, periodic routine ----
    void signalWriteLog(QString logText);

    // ---- monitoring control ----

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

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
};
