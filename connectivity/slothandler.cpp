/*
 * Turns plain method calls about the modem connection, incoming SMS commands and the WLAN into Qt
 * signals, so callers need not know who listens. Apart from logMessage, which also writes to the
 * debug log, each method only emits its signal and keeps no state. An event emitted before a
 * receiver is connected is therefore not delivered to it later.
 */
#include "connectivity/slothandler.h"

#include <QDebug>

SlotHandler::SlotHandler(QObject *parent) : QObject(parent) {}

void SlotHandler::logMessage(const QString &text)
{
    const QString copy = text;
    qDebug().noquote() << copy;
    emit showMessage(copy);
}

void SlotHandler::emitSignalStrengthChanged(int signalStrength)
{
    emit signalSignalStrengthChanged(signalStrength);
}

void SlotHandler::emitRegistrationChanged(const QString &provider, const QString &dataClass)
{
    emit signalRegistrationChanged(QString(provider), QString(dataClass));
}

void SlotHandler::emitConnectionClose(const QString &reason)
{
    emit signalConnectionClose(QString(reason));
}

void SlotHandler::emitConnectionInitialized()
{
    emit signalConnectionInitialized();
}

void SlotHandler::emitConnectionComplete(bool connected)
{
    emit signalConnectionComplete(connected);
}

void SlotHandler::emitSubscriberInformationChanged(const QString &telefonNummer)
{
    emit signalSubscriberInformationChanged(QString(telefonNummer));
}

void SlotHandler::emitRemoteSmsReceived(const QString &command, const QString &senderNumber)
{
    // The signal takes the sender first and the command second, the reverse of this method's
    // parameters. Both are strings, so the compiler would not notice a mix-up.
    emit signalRemoteSMSReceived(QString(senderNumber), QString(command));
}

void SlotHandler::emitConnectivityChanged(bool online)
{
    emit signalConnectivityChanged(online);
}

void SlotHandler::emitWlanStarted()
{
    emit signalWlanStarted();
}

void SlotHandler::emitWlanStopped()
{
    emit signalWlanStopped();
}

void SlotHandler::emitWlanAdvertisementAborted()
{
    emit signalWlanAdvertisementAborted();
}
