#include "connectivity/connectionseventsink.h"
#include "connectivity/slothandler.h"

// Wired with remote control: the SMS command phrases replace this body. Until they exist every
// received text goes to the main window as it is, where it is only logged.
void ConnectionsEventSink::recognizeSmsCommand(const QString &message, const QString &senderNumber)
{
    if (slotHandler)
        slotHandler->emitRemoteSmsReceived(message.trimmed(), senderNumber);
}
