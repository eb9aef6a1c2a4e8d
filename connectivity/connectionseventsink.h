#pragma once

#include "platform/mbn/mbn.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>

class SlotHandler;

// Receives every event of the modem service and of the network list. It touches no widget:
// what matters to the program goes out through the signals of its SlotHandler. It also decodes
// the stored SMS of every read batch, hands each text to the command recogniser, deletes the
// messages from the modem, and reports the outcome of every SMS sent (then reads the store).
class ConnectionsEventSink : public mbn::EventSink
{
public:
    // slotHandler may be null; it is not owned.
    explicit ConnectionsEventSink(SlotHandler *slotHandler);

    // Stored messages are read, handed on and deleted only from here on: before the modem
    // handling is started, nothing receives the commands, and a message read then would be lost.
    void startSmsHandling() { smsHandling = true; }

    // Searches a received text for a command and hands it to the bridge.
    void recognizeSmsCommand(const QString &message, const QString &senderNumber);

    void connectivityChanged(quint32 connectivityMask) override;
    void connectComplete(mbn::Interface *iface, quint32 requestId, mbn::Hr status) override;
    void disconnectComplete(mbn::Interface *iface, quint32 requestId, mbn::Hr status) override;
    void connectStateChange(mbn::Interface *iface) override;
    void interfaceArrival(mbn::Interface *iface) override;
    void interfaceRemoval(mbn::Interface *iface) override;
    void readyStateChange(mbn::Interface *iface) override;
    void subscriberInformationChange(mbn::Interface *iface) override;
    void radioStateChange(mbn::Interface *iface) override;
    void signalStateChange(mbn::Interface *iface) override;
    void registerStateChange(mbn::Interface *iface) override;
    void packetServiceStateChange(mbn::Interface *iface) override;
    void smsSendComplete(mbn::Interface *iface, quint32 requestId, mbn::Hr status) override;
    void smsReadComplete(mbn::Interface *iface, const QList<mbn::StoredMessage> &messages, bool moreMessages,
                         quint32 requestId, mbn::Hr status) override;
    void smsDeleteComplete(mbn::Interface *iface, quint32 requestId, mbn::Hr status) override;
    void smsStatusChange(mbn::Interface *iface) override;

    // Outcome text of a completed send.
    static QString smsSendResultText(mbn::Hr status);

    // Pause after each delete request of a read batch (30 ms).
    int deletePauseMs = 30;

private:
    // Asks the modem for its stored messages; they arrive in smsReadComplete.
    void requestStoredMessages(mbn::Interface *iface);

    QPointer<SlotHandler> slotHandler;
    std::atomic_bool smsHandling{false};
    // Messages handed on whose deletion has not completed yet: a read that overlaps another
    // (a new message and a completed send at once) must not run a command twice.
    QMutex handedOnMutex;
    QSet<quint32> handedOn;
    QHash<quint32, quint32> deleteRequests; // request id -> storage index
};
