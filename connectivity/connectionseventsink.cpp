/*
 * Turns events of the modem service and the network list into signals of the SlotHandler. Where an
 * event brings only the interface, its handler queries that interface for the current values.
 * Stored SMS go round a chain of events: a new message or a completed send requests a read, the
 * finished read hands the texts on and requests their deletion, and the finished deletion releases
 * the storage index. The last two steps share handedOn and deleteRequests under handedOnMutex.
 * Until startSmsHandling has been called, no read is requested and a batch that arrives stays in
 * the modem.
 */
#include "connectivity/connectionseventsink.h"

#include "connectivity/modemstate.h"
#include "connectivity/pdu.h"
#include "connectivity/slothandler.h"

#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcModemEvents, "vespera.connectivity.events")

ConnectionsEventSink::ConnectionsEventSink(SlotHandler *handler) : slotHandler(handler) {}

void ConnectionsEventSink::connectivityChanged(quint32 connectivityMask)
{
    // Internet access over either IP version is enough; a mask with neither bit, such as one for a
    // purely local network, counts as offline.
    const bool online = connectivityMask & (mbn::ConnectivityIpv4Internet | mbn::ConnectivityIpv6Internet);
    // The QPointer reads as null once the handler is destroyed, as well as when none was given, so
    // each use is preceded by this test.
    if (slotHandler)
        slotHandler->emitConnectivityChanged(online);
    qCDebug(lcModemEvents) << "*****Received ConnectivityChanged Event";
}

void ConnectionsEventSink::connectComplete(mbn::Interface *, quint32 requestId, mbn::Hr status)
{
    qCDebug(lcModemEvents) << "*****Received OnConnectComplete Event" << requestId << mbn::hrText(status);
    // The outcome is the one the event carries: a refused connect is no connection.
    if (slotHandler)
        slotHandler->emitConnectionComplete(mbn::succeeded(status));
}

void ConnectionsEventSink::disconnectComplete(mbn::Interface *, quint32 requestId, mbn::Hr)
{
    qCDebug(lcModemEvents) << "*****Received OnDisconnectComplete Event" << requestId;
    // Shares its signal with connectComplete: false reaches the receiver after a disconnect just
    // as after a refused connect.
    if (slotHandler)
        slotHandler->emitConnectionComplete(false);
}

void ConnectionsEventSink::connectStateChange(mbn::Interface *)
{
    qCDebug(lcModemEvents) << "*****Received OnConnectStateChange Event";
}

void ConnectionsEventSink::interfaceArrival(mbn::Interface *)
{
    qCDebug(lcModemEvents) << "*****Received OnInterfaceArrival Event";
}

void ConnectionsEventSink::interfaceRemoval(mbn::Interface *)
{
    qCDebug(lcModemEvents) << "*****Received OnInterfaceRemoval Event";
    if (slotHandler)
        slotHandler->emitConnectionClose(QStringLiteral("Modem not available"));
}

namespace {

// Serves the debug log only; decisions are made on the mbn constants in closeReason. States 6 and
// 7 share one name, and a value from 8 up gets the default one.
const char *readyStateName(quint32 state)
{
    switch (state) {
    case 0:
        return "MBN_READY_STATE_OFF";
    case 1:
        return "MBN_READY_STATE_INITIALIZED";
    case 2:
        return "MBN_READY_STATE_SIM_NOT_INSERTED";
    case 3:
        return "MBN_READY_STATE_BAD_SIM";
    case 4:
        return "MBN_READY_STATE_FAILURE";
    case 5:
        return "MBN_READY_STATE_NOT_ACTIVATED";
    case 6:
    case 7:
        return "MBN_READY_STATE_DEVICE_LOCKED";
    default:
        return "MBN_READY_STATE_NO_ESIM_PROFILE";
    }
}

// Why the connection is closed in a ready state, or an empty text where it is not.
QString closeReason(quint32 state)
{
    // Off, bad SIM and failure take the default branch too, so the callers close nothing for them.
    // The empty text is what callers test, so a new closing state needs a non-empty reason here.
    switch (state) {
    case mbn::ReadySimNotInserted:
        return QStringLiteral("No SIM inserted");
    case mbn::ReadyNotActivated:
        return QStringLiteral("SIM account not active");
    case mbn::ReadyDeviceLocked:
    case mbn::ReadyDeviceBlocked:
        return QStringLiteral("SIM locked");
    default:
        return QString();
    }
}

// The debug name of a ready state that closes nothing.
const char *simStateText(quint32 state)
{
    // Reached only when closeReason gave an empty text, which is why the closing states have no
    // case of their own.
    switch (state) {
    case mbn::ReadyOff:
        return "OFF";
    case mbn::ReadyInitialized:
        return "INITIALIZED";
    case mbn::ReadyBadSim:
        return "BAD SIM";
    case mbn::ReadyFailure:
        return "FAILURE";
    default:
        return "Unknown/No ESIM profile";
    }
}

} // namespace

void ConnectionsEventSink::readyStateChange(mbn::Interface *iface)
{
    // The event does not carry the new state, so it is read from the interface; if that fails,
    // nothing is sent.
    quint32 state = 0;
    if (!iface || !mbn::succeeded(mbn::handleFor(iface).getReadyState(state)))
        return;
    qCDebug(lcModemEvents) << "*****Received OnReadyStateChange Event" << readyStateName(state);
    if (!slotHandler)
        return;
    // ReadyInitialized has no close reason, so the two branches below cannot compete. A state that
    // is neither initialized nor closing, such as a bad SIM, ends with the debug line alone.
    const QString reason = closeReason(state);
    if (state == mbn::ReadyInitialized)
        slotHandler->emitConnectionInitialized();
    else if (!reason.isEmpty())
        slotHandler->emitConnectionClose(reason);
}

void ConnectionsEventSink::subscriberInformationChange(mbn::Interface *iface)
{
    if (!iface)
        return;
    QStringList numbers;
    const mbn::Hr hr = mbn::handleFor(iface).getSubscriberNumbers(numbers);
    // A failed query sends nothing, whereas a successful one with an empty list sends an empty
    // number below.
    if (!mbn::succeeded(hr)) {
        qCWarning(lcModemEvents) << "*** ERROR: Failed to get subscriber information!" << mbn::hrText(hr);
        return;
    }
    // With several numbers the last one counts: of two, the second is sent. The test for an empty
    // list must stay, because last() may not be called on one.
    const QString number = numbers.isEmpty() ? QString() : numbers.last();
    qCDebug(lcModemEvents) << "***** Received OnSubscriberInformationChange Event";
    if (slotHandler)
        slotHandler->emitSubscriberInformationChanged(number);
}

void ConnectionsEventSink::radioStateChange(mbn::Interface *)
{
    qCDebug(lcModemEvents) << "*****Received OnRadioStateChange Event";
}

void ConnectionsEventSink::signalStateChange(mbn::Interface *iface)
{
    if (!iface)
        return;
    quint32 value = 0;
    const mbn::Hr hr = mbn::handleFor(iface).getSignalStrength(value);
    // Stays 0 when the query fails or the modem reports an unknown strength, and that 0 is still
    // sent, so an old reading does not linger at the receiver.
    int strength = 0;
    // The unknown marker has to be sorted out before the conversion, since it is no measurement to
    // turn into a percentage.
    if (!mbn::succeeded(hr) || value == mbn::SignalUnknown)
        qCDebug(lcModemEvents) << "... Signal Strength: UNKNOWN";
    else
        strength = modemstate::signalPercent(value);
    qCDebug(lcModemEvents) << "***Received OnSignalStateChange Event";
    if (slotHandler)
        slotHandler->emitSignalStrengthChanged(strength);
}

void ConnectionsEventSink::registerStateChange(mbn::Interface *iface)
{
    if (!iface)
        return;
    qCDebug(lcModemEvents) << "[WWAN] OnRegisterStateChange event triggered.";
    auto handle = mbn::handleFor(iface);
    // Provider and data class are both fetched before the first signal goes out, so a failure of
    // either query sends nothing rather than half a registration.
    QString provider;
    mbn::Hr hr = handle.getProviderName(provider);
    if (!mbn::succeeded(hr)) {
        qCWarning(lcModemEvents) << "*** ERROR: Failed to GetProviderName!" << mbn::hrText(hr);
        return;
    }
    quint32 dataClass = 0;
    hr = handle.getCurrentDataClass(dataClass);
    if (!mbn::succeeded(hr)) {
        qCWarning(lcModemEvents) << "*** ERROR: Failed to GetCurrentDataClass!" << mbn::hrText(hr);
        return;
    }
    const QString dataClassName = modemstate::dataClassName(dataClass);
    if (!slotHandler)
        return;
    // An empty provider name is a valid answer, not an error: it selects the branch that clears
    // the strength and looks for the cause in the ready state.
    if (!provider.isEmpty()) {
        quint32 value = 0;
        // Remains 0 for a failed query and for SignalUnknown; only the failed query leaves a debug
        // line.
        int strength = 0;
        if (!mbn::succeeded(handle.getSignalStrength(value)))
            qCDebug(lcModemEvents) << "Signal Strength: UNKNOWN";
        else if (value != mbn::SignalUnknown)
            strength = modemstate::signalPercent(value);
        // Strength first, then registration: the other branch keeps the same order, so a receiver
        // can rely on it in both cases.
        slotHandler->emitSignalStrengthChanged(strength);
        slotHandler->emitRegistrationChanged(provider, dataClassName);
    } else {
        slotHandler->emitSignalStrengthChanged(0);
        slotHandler->emitRegistrationChanged(provider, dataClassName);
        // A failure here comes after both signals have gone out, so the receiver already knows of
        // the missing provider and lacks only the cause.
        quint32 ready = 0;
        hr = handle.getReadyState(ready);
        if (!mbn::succeeded(hr)) {
            qCWarning(lcModemEvents) << "*** ERROR: Failed to retrieve ReadyState." << mbn::hrText(hr);
            return;
        }
        // Without a SIM, the sequence is strength 0, an empty provider, then a close with "No SIM
        // inserted". For ReadyInitialized the reason is empty, so the initialized signal is sent
        // and the state is logged as well.
        const QString reason = closeReason(ready);
        if (ready == mbn::ReadyInitialized)
            slotHandler->emitConnectionInitialized();
        if (!reason.isEmpty())
            slotHandler->emitConnectionClose(reason);
        else
            qCDebug(lcModemEvents).noquote() << "SIM State:" << simStateText(ready);
    }
    qCDebug(lcModemEvents) << "[WWAN] Finished handling OnRegisterStateChange.";
}

void ConnectionsEventSink::packetServiceStateChange(mbn::Interface *iface)
{
    qCDebug(lcModemEvents) << "***Received OnPacketServiceStateChange Event";
    // Reads provider, data class and strength afresh, so a packet service event yields the same
    // signals as a registration event.
    registerStateChange(iface);
}

QString ConnectionsEventSink::smsSendResultText(mbn::Hr status)
{
    // Device not available and timed out share one text, and a status without a case of its own
    // falls to "Unknown error", so the result is never empty.
    switch (status) {
    case mbn::Ok:
        return QStringLiteral("SMS successfully sent");
    case mbn::SmsBadSim:
        return QStringLiteral("SMS could not be sent - Bad SIM");
    case mbn::SmsServiceNotActive:
        return QStringLiteral("SMS could not be sent - Cellular service not active");
    case mbn::SmsSimNotInserted:
        return QStringLiteral("SMS could not be sent - SIM not inserted");
    case mbn::SmsNotRegistered:
        return QStringLiteral("SMS could not be sent - Device not registered");
    case mbn::SmsPinRequired:
        return QStringLiteral("SMS could not be sent - PIN required");
    case mbn::SmsGenericFailure:
        return QStringLiteral("SMS could not be sent - Generic failure (Check account balance)");
    case mbn::SmsMemoryFailure:
        return QStringLiteral("SMS could not be sent - SMS memory failure");
    case mbn::SmsNetworkTimeout:
        return QStringLiteral("SMS could not be sent - Network timeout");
    case mbn::SmsUnknownSmsc:
        return QStringLiteral("SMS could not be sent - Unknown SMSC address");
    case mbn::SmsNotAllowed:
        return QStringLiteral("SMS could not be sent - Operation not allowed");
    case mbn::SmsMemoryFull:
        return QStringLiteral("SMS could not be sent - SMS memory full");
    case mbn::DeviceNotAvailable:
    case mbn::TimedOut:
        return QStringLiteral("SMS could not be sent - Modem not available");
    default:
        return QStringLiteral("SMS could not be sent - Unknown error");
    }
}

void ConnectionsEventSink::smsSendComplete(mbn::Interface *iface, quint32, mbn::Hr status)
{
    // Success and failure are both logged, and the read that follows depends neither on the status
    // nor on the handler.
    if (slotHandler)
        slotHandler->logMessage(smsSendResultText(status));
    // Every completed send makes the modem report its stored messages.
    requestStoredMessages(iface);
}

void ConnectionsEventSink::requestStoredMessages(mbn::Interface *iface)
{
    // The flag is atomic, so it can be set on one thread while events arrive on another.
    // smsReadComplete tests it again for batches that come in regardless of this gate.
    if (!iface || !smsHandling)
        return;
    quint32 requestId = 0;
    // Success means only that the request was accepted; the messages follow in smsReadComplete.
    const mbn::Hr hr = mbn::handleFor(iface).smsRead(requestId);
    if (mbn::succeeded(hr))
        qCDebug(lcModemEvents) << "SmsRead triggered successfully:" << requestId;
    else
        qCWarning(lcModemEvents) << "*** ERROR: SmsRead failed" << mbn::hrText(hr);
}

namespace {

// The stored text as the decoder and the log see it: anything but a printable ASCII character
// (binary junk in the store) becomes '?', so that it fails to decode and logs as one clean line.
QByteArray printableHex(const QString &pdu)
{
    QByteArray hex = pdu.trimmed().toLatin1();
    for (char &c : hex) {
        // The cast makes the comparison independent of whether char is signed. A tab inside the
        // text (0x09) and a byte 0xE4 both become '?', while 'A' (0x41) stays; the length does not
        // change.
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            c = '?';
    }
    return hex;
}

} // namespace

void ConnectionsEventSink::smsReadComplete(mbn::Interface *iface, const QList<mbn::StoredMessage> &messages, bool,
                                           quint32 requestId, mbn::Hr)
{
    qCDebug(lcModemEvents) << "***** OnSmsReadComplete:" << requestId;
    if (!iface) {
        qCWarning(lcModemEvents) << "*** ERROR: Invalid arguments";
        return;
    }
    qCDebug(lcModemEvents) << "Message count:" << messages.size();
    if (!smsHandling) {
        // They stay stored for the first read of the modem handling.
        qCDebug(lcModemEvents) << "Stored messages left for the start of the modem handling";
        return;
    }
    // Collects what this batch has to delete. Deletion waits until the whole batch has been handed
    // on, and entries skipped as already handed on are not requested a second time.
    QList<quint32> indices;
    for (const mbn::StoredMessage &msg : messages) {
        {
            // The inner block releases the mutex before decoding and command recognition, so
            // neither runs under the lock and smsDeleteComplete is not held up by them.
            QMutexLocker lock(&handedOnMutex);
            if (handedOn.contains(msg.index))
                continue;
        }
        // Noted before the content is examined, so empty and undecodable messages leave the modem
        // too instead of returning with each read.
        indices.append(msg.index);
        if (msg.pduData.trimmed().isEmpty()) {
            // It leaves the modem below like any other: say so.
            if (slotHandler)
                slotHandler->logMessage(QStringLiteral("SMS could not be read (empty PDU), deleted"));
            continue;
        }
        // A named local, so that the pointer given to the PDU stays valid for as long as the PDU
        // exists.
        const QByteArray hex = printableHex(msg.pduData);
        PDU pdu(hex.constData());
        if (pdu.decode()) {
            const QString sender = QString::fromLatin1(pdu.number);
            const QString text = pdu.text();
            qCDebug(lcModemEvents) << "SMS Index:" << msg.index;
            qCDebug(lcModemEvents) << "Sender:" << sender;
            qCDebug(lcModemEvents) << "Message:" << text;
            recognizeSmsCommand(text, sender);
        } else {
            // The log keeps at most 400 characters of the PDU, which is 200 octets in hex. Both
            // values go into one arg() call, so a '%' sequence in the error text is not mistaken
            // for the second placeholder.
            qCWarning(lcModemEvents) << "PDU parse error:" << pdu.errorText;
            // The message leaves the modem below: keep what arrived in the remote log.
            if (slotHandler)
                slotHandler->logMessage(QStringLiteral("SMS could not be read (%1), PDU kept: %2")
                                            .arg(QString::fromLatin1(pdu.errorText).trimmed(),
                                                 QString::fromLatin1(hex.left(400))));
        }
    }
    auto handle = mbn::handleFor(iface);
    for (quint32 index : qAsConst(indices)) {
        quint32 deleteRequest = 0;
        // The request id obtained here is the only link to the later completion event, which names
        // no storage index.
        if (mbn::succeeded(handle.smsDelete(index, deleteRequest))) {
            qCDebug(lcModemEvents) << "Delete requested for SMS:" << index;
            // Both containers change under one lock, so smsDeleteComplete never sees one entry
            // without the other. The lock ends with this block, before the pause.
            QMutexLocker lock(&handedOnMutex);
            handedOn.insert(index);
            deleteRequests.insert(deleteRequest, index);
        } else {
            // A refused request leaves the index out of handedOn, so the next read takes the
            // message up again.
            qCWarning(lcModemEvents) << "*** ERROR deleting SMS:" << index;
        }
        // Blocks the calling thread, after refused requests too: ten messages at 30 ms hold it for
        // at least 300 ms.
        QThread::msleep(ulong(deletePauseMs));
    }
}

void ConnectionsEventSink::smsDeleteComplete(mbn::Interface *, quint32 requestId, mbn::Hr)
{
    qCDebug(lcModemEvents) << "*****Received OnSmsDeleteComplete Event" << requestId;
    // Done either way: a message still stored after a failed delete is offered by the next read.
    QMutexLocker lock(&handedOnMutex);
    // An id that was not recorded is ignored. For a known one the index is taken from the iterator
    // before erase() invalidates it.
    const auto it = deleteRequests.find(requestId);
    if (it != deleteRequests.end()) {
        handedOn.remove(it.value());
        deleteRequests.erase(it);
    }
}

void ConnectionsEventSink::smsStatusChange(mbn::Interface *iface)
{
    qCDebug(lcModemEvents) << "*****Received OnSmsStatusChange Event";
    // A new message in the store: read it now rather than at the next SMS sent.
    requestStoredMessages(iface);
}
