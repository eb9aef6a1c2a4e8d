#pragma once

#include "devices/stationoutputs.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QThread;
class QTimer;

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

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- system functions ----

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

    // ---- monitoring control ----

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

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- monitoring control ----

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

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- system functions ----

    // ---- monitoring control ----

    // ---- sensors and power ----
    void createIoWarriorWorker();
    void closeIoWarriorWorker();
    void setFrontLeds(bool blueOn, bool redOn, bool line14On);
    void showFatalHardwareError(const QString &text, const QString &code);
    // Hand-overs to the common report, the edition switch and the calibration of their own
    // blocks.
    void ioWriteLog(const QString &text);
    void ioMessageStatusBar(const QString &text, int timeoutMs = 5000);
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
    // Read here, kept by the monitoring block (device set, start-up hold, checks switch,
    // generation); declared here until that block holds them.
    int usgState = 0;
    bool usgInitialising = true;
    bool disableMonitoringChecks = false;
    QString generationCode;

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
};
