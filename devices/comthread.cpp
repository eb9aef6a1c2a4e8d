/*
 * Owns the weather sensor's serial port: opens and closes it, writes what it is given and turns
 * received bytes into signals. readData passes each chunk on as raw text, feeds it to readBuffer
 * and reports every record that comes back, which also goes to the telegram log when a base
 * directory is set and saving is on. After closeSerialPortFinal the port object is gone, and
 * opening, closing and writing do nothing more.
 */
#include "devices/comthread.h"

#include "devices/devicelogging.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"

#include <QDateTime>
#include <QSerialPort>

ComThread::ComThread(SerialPortLister portLister)
    : lister(portLister ? std::move(portLister) : SerialPortLister(serialports::available))
{
    serial = new QSerialPort(this);
    connect(serial, &QSerialPort::readyRead, this, &ComThread::readData);
    // A port that fails while open (the sensor unplugged) would report the same read error for
    // ever: it is closed and reported, and reopening is left to the main window's supervision.
    connect(serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors while the port is closed, a failed open among them, are left to openSerialPort,
        // which reports them itself.
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !serial->isOpen())
            return;
        // Copied before the close, because closing and clearing the error replace the text.
        const QString reason = serial->errorString();
        qCWarning(lcDevices) << "Weather sensor port failed, closed:" << reason;
        closeSerialPort();
        serial->clearError();
        emit serialPortFailed(reason);
    });
}

ComThread::~ComThread()
{
    if (serial && serial->isOpen())
        serial->close();
}

void ComThread::openSerialPort(QString name)
{
    if (!serial)
        return;
    portName = name;
    if (serial->isOpen())
        return;
    // The lister is asked anew at each opening, so the name is looked up among the ports present
    // now.
    serial->setPortName(serialports::systemLocationOf(name, lister()));
    if (serial->open(QIODevice::ReadWrite)) {
        serial->setBaudRate(baudRate);
        serial->setDataBits(QSerialPort::Data8);
        serial->setParity(QSerialPort::NoParity);
        serial->setStopBits(QSerialPort::OneStop);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        m_portOpen = true;
        emit serialPortOpened();
    } else {
        emit serialPortError(serial->errorString());
        serial->clearError();
    }
}

void ComThread::closeSerialPort()
{
    if (serial && serial->isOpen())
        serial->close();
    m_portOpen = false;
    // Drops a half-received telegram, so that its start is not joined to the first bytes after the
    // next opening.
    readBuffer.clear();
}

void ComThread::closeSerialPortFinal()
{
    closeSerialPort();
    delete serial;
    // The other methods test for null, so a request that still arrives later does not reach the
    // deleted port.
    serial = nullptr;
    emit finished();
}

bool ComThread::isSerialPortOpen()
{
    return serial && serial->isOpen();
}

void ComThread::writeData(QByteArray data)
{
    if (serial && serial->isOpen())
        serial->write(data);
}

void ComThread::setBaseDirString(QString dir)
{
    baseDir = dir;
}

void ComThread::setBaseSaveLog(bool tempSaveLog)
{
    saveLog = tempSaveLog;
}

void ComThread::readData()
{
    const QByteArray bytes = serial->readAll();
    // The raw text goes out first, even when these bytes complete no record.
    emit serialPortReadRawData(QString::fromUtf8(bytes.constData(), bytes.size()));
    const QVector<weather::Record> records = readBuffer.feed(bytes);
    for (const weather::Record &record : records) {
        emit serialPortSensorData(record.temperature, record.precipitation, record.wmoCode);
        if (!baseDir.isEmpty() && saveLog) {
            const QString line =
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                QLatin1Char('\t') + record.telegramType + QLatin1Char('\t') + record.logText +
                QLatin1Char('\n');
            const QString rule(64, QLatin1Char('%'));
            // The last argument heads a new file; its column titles follow the order of the
            // tab-separated parts of the line, so both must change together.
            write2file(drives::localPath(baseDir) + QStringLiteral("comportlog.txt"), line,
                       rule + QStringLiteral("\nTelegram Log of COM port\n") + rule +
                           QStringLiteral("\ndatetime\ttelegram type\ttelegram\n"));
        }
        if (record.sws250)
            qCDebug(lcDevices).noquote()
                << "Datentelegramm SWS250: " + record.logText << record.precipitation;
    }
}

void ComThread::write2file(QString filename, QString data, QString initialFileText)
{
    // The checked append of every log: a line the disk refuses is taken back whole, and a new
    // file appears with its header or not at all.
    const bool written = appendTextFile(filename, data, initialFileText);
    // Returns while the outcome is the same as last time, so a full disk is reported once and not
    // for each telegram. With logFailing false, a first failure passes this test and is reported,
    // further failures return here, and the next success passes again.
    if (written == !logFailing)
        return;
    logFailing = !written;
    const QString text = written ? QStringLiteral("Telegram log written again: ") + filename
                                 : QStringLiteral("Telegram log could not be written: ") + filename;
    qCWarning(lcDevices).noquote() << text;
    emit problem(text);
}
