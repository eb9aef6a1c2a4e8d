#pragma once

#include <QObject>
#include <QString>

// The bridge from the modem's and the hotspot's callbacks (threads of the system) to the main
// window: plain signals, connected with the automatic type, so that a call from another thread
// is queued into the GUI thread. The emit operations copy their arguments.
class SlotHandler : public QObject
{
    Q_OBJECT

public:
    explicit SlotHandler(QObject *parent = nullptr);

    // Writes the text as a debug line, then emits showMessage.
    void logMessage(const QString &text);
    void emitSignalStrengthChanged(int signalStrength);
    void emitRegistrationChanged(const QString &provider, const QString &dataClass);
    void emitConnectionClose(const QString &reason);
    void emitConnectionInitialized();
    void emitConnectionComplete(bool connected);
    void emitSubscriberInformationChanged(const QString &telefonNummer);
    // Note the order: the signal carries the sender first.
    void emitRemoteSmsReceived(const QString &command, const QString &senderNumber);
    void emitConnectivityChanged(bool online);
    void emitWlanStarted();
    void emitWlanStopped();
    void emitWlanAdvertisementAborted();

signals:
    void showMessage(QString message);
    void signalSignalStrengthChanged(int signalStrength);
    void signalRegistrationChanged(QString provider, QString dataClass);
    void signalConnectionClose(QString reason);
    void signalConnectionInitialized();
    void signalConnectionComplete(bool connected);
    void signalSubscriberInformationChanged(QString telefonNummer);
    void signalRemoteSMSReceived(QString senderNumber, QString command);
    void signalConnectivityChanged(bool online);
    void signalWlanStarted();
    void signalWlanStopped();
    void signalWlanAdvertisementAborted();
};
