#pragma once

#include "platform/iowkit/iowkit.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <boost/circular_buffer.hpp>

#include <memory>

// The one object that talks to the station's IO-Warrior: opens it, detects the edition,
// reads the temperature and precipitation inputs, writes the port word that the main window
// composes and polls the Wi-Fi button of the model 28. It lives in its own thread and is
// reached through queued slot calls only, except slotCloseIOWarrior, which the main window
// calls directly at shut-down; a mutex keeps that close from overlapping a running slot.
// Failures become texts on sendADCErrorMessage or NaN readings; nothing is thrown.
class QTimer;

class IOADCThread : public QObject
{
    Q_OBJECT

public:
    // Pauses of the device protocol; tests shorten them.
    struct Timing
    {
        int openRetryMs = 1000;
        int foreignProductPauseMs = 1000;
        int failurePauseMs = 500;
        int reopenRetryMs = 10000;
        int portWritePauseMs = 50;
        int wifiPollMs = 50;
        int wifiLockMs = 2000;
        // How often an open device is checked for presence, and a lost one looked for
        // (0: never; then an unplug shows only when a reading fails).
        int presenceCheckMs = 2000;
    };

    // backend: the IO-Warrior library; null takes the one iowkit::createBackend() chooses.
    explicit IOADCThread(QString generation, std::unique_ptr<iowkit::Backend> backend = nullptr);
    ~IOADCThread() override;

    void setTiming(const Timing &timing);

public slots:
    void slotOpenIOWarrior();
    void slotCloseIOWarrior();
    void getADCData();
    void slotSetIoPorts(int value);
    void slotSetVigilGeneration(QString generation);
    void wifiButtonCheck();

signals:
    void signalIOWarriorOpened(int type, int ioType);
    void signalIOWarriorReconnected(int ioType);
    // The device went away (unplugged); signalIOWarriorReconnected follows when it is back.
    void signalIOWarriorLost();
    void sendADCData(double temperature, double precipitation);
    void sendADCErrorMessage(QString message);
    void sendWiFiButtonPressed();
    void finished();

private slots:
    double readTemperature();
    double readRain();
    QList<bool> getPinStatus(QList<int> pinNumbers);
    float getMean(boost::circular_buffer<float> buffer);
    void reOpenIOWarrior();
    void resetSperrVariableWifiButton();

private:
    struct Exchange
    {
        int check = 0;
        quint32 raw = 0;
    };

    int model();
    bool openIOWarrior();
    int determineVigilType();
    Exchange converterExchange(quint8 writeAddress);
    bool writeSpecial(const QByteArray &report, int size);
    void writePortWord(int model, quint32 word);
    void writeIoPorts(int value);
    void writeAdcSetupReport(quint8 a, quint8 b, quint8 c);
    QVector<quint16> readIow28Adc(quint8 request);
    QVector<quint16> readIow28AdcSamples();
    QVector<quint16> readIow28AdcChannel();
    double converterVolts(quint32 raw, bool signExtended) const;
    void failAndReopen(const QString &message, bool emitMessage);
    void scheduleReopenRetry();
    void startPresenceCheck();
    void checkPresence();
    void deviceLost();
    void pause(int ms) const;
    bool stopRequested() const;

    std::unique_ptr<iowkit::Backend> m_backend;
    Timing m_timing;
    QMutex m_mutex;

    IOWKIT_HANDLE handle = nullptr;
    QString generation;
    int temperatureErrorCount = 0;
    int precipitationErrorCount = 0;
    bool wifiButtonLock = false;
    boost::circular_buffer<float> temperatureBuffer;

    bool m_closedForGood = false;
    bool m_reopenPending = false;
    bool m_wifiPollWanted = false;
    bool m_wifiPolling = false;
    QTimer *m_presenceTimer = nullptr;
    bool m_lostReported = false;
};
