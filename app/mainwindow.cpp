// Construction and shut-down of the main window. The constructor runs its steps in a fixed order;
// a subsystem adds its block at its step. A step whose subsystem is not built yet is a comment.

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/slothandler.h"
#include "monitoring/myscheduler.h"
#include "platform/drives/drives.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationstate.h"
#include "platform/usb/usbdevices.h"
#include "reporting/infotabform.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMainWindow, "vespera.app.mainwindow")

namespace {

const QString greyStyle = QStringLiteral("QLabel {color: rgb(130, 130, 130);}");

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), diskSpaceSource(welcome::readDiskSpaces),
      panelClock([] { return QDateTime::currentDateTime(); }), threads(std::make_unique<WorkerThreads>())
{
    // 1. Members carry their initial values from the class definition.

    // 2. The main form. The pictures are compiled into the static app library; naming them here
    // makes the linker keep them in every program that builds a main window.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);

    // 3. Names: from here on the settings store and the application-data folder are this program's.
    setWindowTitle(QStringLiteral("Vespera"));
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setOrganizationDomain(QStringLiteral("noctivox.example"));
    QCoreApplication::setApplicationName(SettingsStore::application);
    setUpSettings();

    // 4. Tab forms: information, SMS, mail, Wi-Fi, portal, cellular, MQTT, post-processing,
    // weather sensor and battery tabs are added here by their subsystems.
    createInfoTab();
    createSmsTab();
    createMailTab();
    createWifiTab();
    createRoostTab();
    createCellularTab();
    createPostProcessForm();
    createBatteryTab();
    createMqttTabForm();

    // 5. Scheduler.
    scheduler = new MyScheduler(this);

    // 6-7. Old settings file, credential-store jobs and the password migration.
    migrateSettings();

    // 8. USSD future watchers (connectivity).
    createUssdWatchers();
    createSmsCommandExecutor();

    // 9. Program log writer.
    createLogWorker();

    // 10. Key filter of the whole application.
    qApp->installEventFilter(this);

    // 11. Device set and the active recorder configuration.
    detectDeviceSet();
    chooseStartupRecorderConfig();

    // 12. Repair of the recorder configuration files, the recorder program and its control
    // (monitoring control; steps 28 and 33 are part of it).
    setUpRecorderControl();

    // 13. MQTT worker (remote control), with the 60000 ms timer of slotMeteoroChanged.
    createMqttWorker();

    // 14. Status timers without members, then one disk-space pass.
    auto *discSpaceTimer = new QTimer(this);
    connect(discSpaceTimer, &QTimer::timeout, this, &MainWindow::slotDiscSpaceChanged);
    connect(discSpaceTimer, &QTimer::timeout, this, &MainWindow::slotBatteryChanged);
    discSpaceTimer->start(600000);
    slotDiscSpaceChanged();

    // 15. AI worker (AI call detector).
    createAiDetectorWorker();

    // 16. Weather-sensor worker.
    createWeatherSensorWorker();

    // 17. Start texts of the welcome page.
    setInitialWelcomeTexts();

    // 18. Network list manager and the modem's signal bridge (connectivity).
    mbnSlotHandler = new SlotHandler(this);
    initializeNetworkListManager();

    // 19. Native device-change events: the UltraSoundGate set here (monitoring control); the USB
    // drive events with recording bookkeeping.
    createUsbChangeMonitor();
    createUsbEventHandler();

    // 20-22. Windows Runtime, hotspot controller and WLAN notifications (connectivity).
    createHotspotController();

    // 23. Generation list and its handler.
    selectStoredGeneration();

    // 24. Sensor and recording state before the device workers report.
    vigilType = QStringLiteral("init");
    currentTemperature = qInf();
    currentPrecipitation = qInf();
    currentWmoCode = QStringLiteral("XX");
    filesSinceStart.clear();
    filesLast24h.clear();
    filesLastDate.clear();
    reflevelLastValue.clear();
    reflevelLastDate.clear();

    // 25. Wi-Fi line of the information tab (connectivity).
    infoTabForm->setWifiIp(QStringLiteral("Initializing WIFI adapter..."),
                           QStringLiteral("QLabel { color: rgb(130, 130, 130);}"));

    // 26. IO-Warrior worker, with the LED blink timers.
    createIoWarriorWorker();

    // 27. Portal error count and timers (portal link); cellular tab and the modem-reset hold
    // (connectivity).
    createRoostSchedule();
    cellularTabForm->setEnabled(false);
    QTimer::singleShot(5000, this, &MainWindow::resetResetModemMutex);

    // 28. Recorder program path and process (monitoring control).

    // 29. Validator of the station id.
    setUpIdValidator();

    // 30. Member timers: the periodic routine here; the recorder check, portal, LED, condition-save
    // and sensor-watch timers with their subsystems.
    createRoutineTimer();

    // 31. Condition mean: one step now, then every 30 s.
    conditionRingIndex = 0;
    precipitationRing.clear();
    temperatureRing.clear();
    conditionMeanValue();
    conditionMeanTimer = new QTimer(this);
    connect(conditionMeanTimer, &QTimer::timeout, this, &MainWindow::conditionMeanValue);
    conditionMeanTimer->start(30000);
    connect(conditionSaveTimer, &QTimer::timeout, this, &MainWindow::conditionSave);

    // 32. Backup worker (recording bookkeeping), file watcher, portal workers (portal link),
    // e-mail worker (status reporting).
    createBackupWorker();
    createFileWatcherWorker();
    createRoostWorkers();
    createEmailWorker();
    createStatusSmsSchedule();

    // 33. Recorder configuration paths.
    setUpRecorderConfigPaths();

    // 34. Calibration of the four channels.
    loadCalibration();

    // 35. Start-up keys of the recorder configurations (monitoring control).
    writeStartupRecorderKeys();

    // 36. Plots, view, recorder settings (monitoring control), settings, recording-time label
    // (monitoring control).
    initializePlots();
    setView();
    ui->groupBox_4->hide();
    ui->groupBox_5->hide();
    loadRecorderSettings();
    loadSettings();
    restoreBirdMonitoring();
    setRecordingTimeLabel();

    // 37. Network identity on the portal and information tabs (portal link, status reporting).
    showRoostIdentity();
    {
        const QString lanIp = ethernetIpAddress();
        infoTabForm->setLanIp(lanIp.isEmpty() ? QStringLiteral("Not available") : lanIp,
                              lanIp.isEmpty() ? QStringLiteral("QLabel { color : red;}")
                                              : QStringLiteral("QLabel { color : rgb(122,184,0);}"));
        infoTabForm->setMac(ethernetMacAddress(), QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    }

    // 38. Backup drive panel of the general page.
    const drives::Space backupDrive = drives::driveSpace(QLatin1Char('D'));
    const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
    const QString red = QStringLiteral("QLabel { color : red;}");
    if (backupDrive.present && backupDrive.available > 0) {
        ui->label_2->setText(QStringLiteral("Drive D:/ ready for backup"));
        ui->label_2->setStyleSheet(green);
        ui->label_73->setText(
            QString::number(drives::toGiB(backupDrive.available), 'f', 1) + QStringLiteral(" / ") +
            QString::number(drives::toGiB(backupDrive.total), 'f', 1) + QStringLiteral(" GB"));
        ui->pushButton->setEnabled(true);
        ui->pushButton_3->setEnabled(true);
    } else {
        ui->label_2->setText(backupDrive.present ? QStringLiteral("No free disc space on backup drive D:/")
                                                 : QStringLiteral("No backup drive D:/ detected"));
        ui->label_2->setStyleSheet(red);
        ui->label_73->clear();
        ui->pushButton->setEnabled(false);
        ui->pushButton_3->setEnabled(backupDrive.present);
    }

    // A follow-up backup promised before the program last ended (recording bookkeeping).
    resumeBackupFollowUp();
    // And a status SMS retry (status reporting).
    resumeStatusSmsRetry();

    // 39. Recording-time log worker (recording bookkeeping), with the abort marking of the last run.
    createRecTimeLogWorker();

    // 40. Weather-sensor tab.
    createWeatherSensorTab();

    // 41. No solar charger until one reports.
    batteryReconnectCount = -1;
    battery_disconnected();

    // 42. Solar-charger worker.
    createSolarChargerWorker();

    // 43. Cellular data at start-up (connectivity).
    connectWwanAtStartup();

    // 44-45. USB power off and back on after 5 s, and the IO-Warrior open request; the start
    // button after 12 s and the resume of monitoring after 15 s.
    startIoWarrior();
    QTimer::singleShot(12000, this, &MainWindow::enableMonitoringButton);
    QTimer::singleShot(15000, this, &MainWindow::startMonitoringSettings);

    // 46. Watchdog program.
    startWatchdog();

    // 47. Device set and active configuration.
    qCDebug(lcMainWindow) << "USG" << usgState << activeRecorderConfig;

    // 48. Windows Runtime (connectivity): nothing to set up on this platform.
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    shutDown();
    StationState::clearFailureReport(this);
    // 8. The generated form; 9. the children go with the QMainWindow base.
    delete ui;
}

void MainWindow::shutDown()
{
    // The recording under way is finished first, whatever the rest of the end takes.
    closeRecorderForProgramEnd();

    // 1-2. Hotspot, hotspot controller and USSD watchers (connectivity); the modem's events end.
    closeHotspotController();
    deleteUssdWatchers();
    stopModemEvents();

    // 3. Close requests: the weather-sensor worker's, then the IO-Warrior's.
    closeWeatherSensorWorker();
    closeIoWarriorWorker();

    // 4. Member timers, in this order; those of later subsystems join here.
    for (QTimer *timer :
         {thirtySecTimer, ledRunningOnTimer, ledRunningOffTimer, ledErrorBlueOnTimer, ledErrorBlueOffTimer,
          ledErrorRedOnTimer, ledErrorRedOffTimer, conditionMeanTimer, conditionSaveTimer, sensorDataTimer,
          batteryCheckTimer, testSignalLogTimer, roostRemoteTimer, roostStatusTimer}) {
        if (timer)
            timer->stop();
    }

    // 5. Pending scheduler events are dropped.
    scheduler->clear();

    // 6. The device threads: IO-Warrior, then weather sensor and charger.
    stopIoWarriorThread();
    stopSerialDeviceThreads();

    // 7. Watchdog program.
    stopWatchdog();

    // The other workers would end with the process; they are stopped too, each with a bounded
    // wait, so that none runs while the application object goes away. The log writer goes last.
    // A running backup is asked to end first; its unfinished copy is removed.
    stopBackupWorker();
    threads->stopAll();
    // Mails asked for by SMS that the requester never heard of: the remote log says why.
    tellUnansweredSmsMails();
}

void MainWindow::detectDeviceSet()
{
    usgState = detectUltraSoundGates();
    // Two to four single-channel devices or one four-channel device have a bird configuration.
    if (SettingsStore().value(settingkeys::birdMonitoring)) {
        switch (usgState) {
        case 2:
        case 3:
        case 4:
            usgState += 200;
            break;
        case 100:
            usgState = 210;
            break;
        default:
            break;
        }
    }
}

void MainWindow::setInitialWelcomeTexts()
{
    const auto grey = [](QLabel *label, const QString &text) {
        label->setText(text);
        label->setStyleSheet(greyStyle);
    };
    grey(ui->label_SimStatus, QStringLiteral("Initializing\nModem..."));
    ui->pushButton_simIcon->setIcon(QIcon(QStringLiteral(":/images/SIMEdit_gray.png")));
    grey(ui->label_13, QStringLiteral("Initializing\nTemperature Sensor..."));
    grey(ui->label_14, QStringLiteral("Initializing\nPrecipitation Sensor..."));
    grey(ui->label_10, QStringLiteral("Initializing\nUltraSoundGates..."));
    ui->label_usgIcon->setPixmap(QPixmap(QStringLiteral(":/images/USG_gray.png")));
    ui->toolButton_play->setEnabled(false);
    ui->toolButton_play->setToolTip(QStringLiteral("Please wait...Initializing UltraSoundGates"));
    ui->label_state->setText(QStringLiteral("Initializing UltraSoundGates..."));
    ui->label_state->setStyleSheet(QStringLiteral("QLabel {color : rgb(130,130,130);}"));
    batteryPanelState = 2;
    ui->pushButton_batteryIcon->setIcon(QIcon(QStringLiteral(":/images/BatteryEdit_big_notConnected.png")));
    grey(ui->label_batteryStatus, QStringLiteral("No Solar Battery\nCharger connected"));
    grey(ui->label_periods1, QStringLiteral("Initializing..."));
    grey(ui->label_periods2, QStringLiteral("Initializing..."));
    ui->label_sunriseIcon->hide();
    ui->label_sunsetIcon->hide();
    for (QLabel *label : {ui->label_refTime, ui->label_filesTime, ui->label_calibration1})
        grey(label, QStringLiteral("No Info"));
    for (QLabel *label :
         {ui->label_refValue_1, ui->label_refValue_2, ui->label_refValue_3, ui->label_refValue_4,
          ui->label_files_1, ui->label_files_2, ui->label_files_3, ui->label_files_4, ui->label_calibration2,
          ui->label_calibration3, ui->label_calibration4})
        label->clear();
    ui->toolButton_showRecorder->hide();
}
