#pragma once

#include "devices/vedirectframehandler.h"
#include "platform/serial/serialports.h"

#include <QList>
#include <QObject>
#include <QString>

class QSerialPort;
class QTimer;

// Link to the solar charger: finds the serial port on which VE.Direct frames with a valid
// checksum arrive (each candidate gets candidateMs), then reads the frames and reports the
// thirteen charger values per frame. It never writes to the charger. Created in the GUI
// thread, where it makes its first scan, then moved into a thread of its own.
class VeComThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultCandidateMs = 3000;

    // lister: the serial ports to scan (serialports::available when empty).
    explicit VeComThread(SerialPortLister lister = {}, int candidateMs = defaultCandidateMs);
    ~VeComThread() override;

public slots:
    void connectCom();
    void disconnectCom();
    bool isConnected();

signals:
    void chargerDataReceived(float V, float I, float VPV, float PPV, QString CS, QString OR, QString ERR,
                             QString LOAD, float IL, float MPT, float YT, float MPY, float YY);
    void connected();
    void disconnected();
    void disconnectFailed();
    // The open port failed (the charger unplugged); disconnected() follows.
    void portFailed();
    void comError(QString errorString);

private slots:
    void readData();
    void connectionTimerTimeout();
    void slotFrameEnded();

private:
    void openPort();
    void nextCandidate();

    SerialPortLister lister;
    int candidateMs;
    QSerialPort *port = nullptr;
    QTimer *connectionTimer = nullptr;
    bool frameReceived = false;
    QList<SerialPortEntry> portList;
    int portIndex = 0;
    VeDirectFrameHandler handler;
};
