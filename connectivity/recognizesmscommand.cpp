#include "connectivity/connectionseventsink.h"
#include "connectivity/slothandler.h"
#include "remote/smscommands.h"

void ConnectionsEventSink::recognizeSmsCommand(const QString &message, const QString &senderNumber)
{
    // A start-monitoring text with unreadable periods yields nothing at all.
    const std::optional<QString> command = smscommands::recognize(message);
    if (command && slotHandler)
        slotHandler->emitRemoteSmsReceived(*command, senderNumber);
}
