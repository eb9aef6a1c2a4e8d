#include "devices/vecomthread.h"

#include "app/settings/settingsstore.h"
#include "devices/chargervalues.h"
#include "devices/devicelogging.h"

#include <QSerialPort>
#include <QTimer>

namespace {

const QString noCharger = QStringLiteral("No Battery Charger detected");

} // namespace

VeComThread::VeComThread(SerialPortLister portLister, int candidateIntervalMs)
    : lister(portLister ? std::move(portLister) : SerialPortLister(serialports::available)),
      candidateMs(candidateIntervalMs)
{
    port = new QSerialPort(this);
    connectionTimer = new QTimer(this);
    connectionTimer->setSingleShot(true);
    connect(port, &QSerialPort::readyRead, this, &VeComThread::readData);
    // A port that fails while open (the charger unplugged) would report the same read error for
    // ever: it is closed and reported like any disconnection, so that its values go and the main
    // window's supervision reconnects it.
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port->isOpen())
            return;
        qCWarning(lcDevices) << "Charger port failed, closed:" << port->errorString();
        port->close();
        port->clearError();
        // A candidate that fails during the scan is simply not the charger: the scan's timer
        // moves on to the next one.
        if (connectionTimer->isActive())
            return;
        emit portFailed();
        emit disconnected();
    });
    connect(&handler, &VeDirectFrameHandler::frameEnded, this, &VeComThread::slotFrameEnded);
    connect(connectionTimer, &QTimer::timeout, this, &VeComThread::connectionTimerTimeout);
    connectCom();
}

VeComThread::~VeComThread()
{
    if (port->isOpen())
        port->close();
}

void VeComThread::connectCom()
{
    if (port->isOpen())
        return;
    // The weather sensor's port is left out while a serial weather sensor is in use.
    // Read through the store: a plain handle on the same file would save what the store could not
    // with Qt's own saver, which can leave the file empty on a full disk.
    const SettingsStore settings;
    const int mode = settings.value(settingkeys::conditionLogMode);
    const QString sensorPort = settings.value(settingkeys::conditionLogComPortName);
    portList = lister();
    if (mode != 0) {
        for (int i = portList.size() - 1; i >= 0; --i) {
            if (portList.at(i).portName == sensorPort)
                portList.removeAt(i);
        }
    }
    portIndex = 0;
    if (portList.isEmpty()) {
        emit comError(noCharger);
        return;
    }
    openPort();
}

void VeComThread::openPort()
{
    while (portIndex < portList.size()) {
        const SerialPortEntry &candidate = portList.at(portIndex);
        port->setPortName(candidate.systemLocation.isEmpty() ? candidate.portName : candidate.systemLocation);
        if (port->open(QIODevice::ReadOnly)) {
            port->setBaudRate(QSerialPort::Baud19200);
            port->setDataBits(QSerialPort::Data8);
            port->setParity(QSerialPort::NoParity);
            port->setStopBits(QSerialPort::OneStop);
            port->setFlowControl(QSerialPort::NoFlowControl);
            qCDebug(lcDevices) << "Looking for the charger on" << candidate.portName;
            frameReceived = false;
            connectionTimer->start(candidateMs);
            return;
        }
        port->clearError();
        ++portIndex;
    }
    emit comError(noCharger);
}

void VeComThread::nextCandidate()
{
    port->close();
    ++portIndex;
    openPort();
}

void VeComThread::connectionTimerTimeout()
{
    connectionTimer->stop();
    if (frameReceived) {
        qCDebug(lcDevices) << "Charger found on" << portList.value(portIndex).portName;
        emit connected();
        return;
    }
    nextCandidate();
}

void VeComThread::disconnectCom()
{
    connectionTimer->stop();
    if (port->isOpen()) {
        port->close();
        if (!port->isOpen()) {
            emit disconnected();
            return;
        }
    }
    emit disconnectFailed();
}

bool VeComThread::isConnected()
{
    return port->isOpen();
}

void VeComThread::readData()
{
    handler.rxData(port->readAll());
}

void VeComThread::slotFrameEnded()
{
    // Only a frame with a valid checksum shows that a charger is on the line.
    if (handler.lastFrameAccepted())
        frameReceived = true;
    const ChargerValues v = vedirect::valuesFrom(handler);
    emit chargerDataReceived(v.V, v.I, v.VPV, v.PPV, v.CS, v.OR, v.ERR, v.LOAD, v.IL, v.MPT, v.YT, v.MPY,
                             v.YY);
}
