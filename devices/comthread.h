#pragma once

#include "devices/weathertelegrams.h"
#include "platform/serial/serialports.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

class QSerialPort;

// The serial weather sensor: opens its port on request, decodes Thies telegrams and SWS-250
// lines into temperature, precipitation and WMO code, forwards every received chunk as raw
// text, writes console bytes to the sensor and, while monitoring runs, logs every telegram to
// "comportlog.txt" in the monitoring base directory. Lives in a thread of its own.
class ComThread : public QObject
{
    Q_OBJECT

public:
    // lister: the serial ports by which a name is found (serialports::available when empty).
    explicit ComThread(SerialPortLister lister = {});
    ~ComThread() override;

    // Safe from any thread: the worker keeps it current.
    bool portOpen() const { return m_portOpen.load(); }

signals:
    void serialPortOpened();
    void serialPortError(QString errorString);
    // The open port failed and is closed.
    void serialPortFailed(QString errorString);
    void serialPortReadRawData(QString dataString);
    void serialPortSensorData(double temperature, double precipitation, QString wmo_code);
    // The telegram log could not be written, or is written again after that; for the status bar.
    void problem(QString text);
    void finished();

public slots:
    void openSerialPort(QString name);
    void closeSerialPort();
    void closeSerialPortFinal();
    bool isSerialPortOpen();
    void writeData(QByteArray data);
    void setBaseDirString(QString baseDir);
    void setBaseSaveLog(bool tempSaveLog);

private slots:
    void readData();
    void write2file(QString filename, QString data, QString initialFileText);

private:
    QSerialPort *serial = nullptr;
    weather::TelegramBuffer readBuffer;
    QString portName;
    int baudRate = 9600;
    SerialPortLister lister;
    QString baseDir;
    bool saveLog = false;
    bool logFailing = false; // told once when the telegram log fails, once when it works again
    std::atomic<bool> m_portOpen{false};
};
