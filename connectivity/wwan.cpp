/*
 * Starts, ends and reads the data connection of the one modem interface. Each of the three calls
 * stands alone: it fetches the interfaces anew through singleInterface, acts on the only one and
 * keeps nothing for the next call. Failures go to the log category below, not to the caller, who
 * at most sees a state of 0.
 */
#include "connectivity/wwan.h"

#include "platform/mbn/mbn.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWwan, "vespera.connectivity.wwan")

namespace {

// The single modem interface, or false after the given warning.
bool singleInterface(mbn::InterfaceHandle *&out, QList<mbn::InterfaceHandle> &interfaces, const char *createError,
                     const char *listError, const char *countWarning)
{
    auto manager = mbn::InterfaceManager::create();
    if (!manager) {
        qCWarning(lcWwan) << createError;
        return false;
    }
    const mbn::Hr hr = manager->getInterfaces(interfaces);
    if (!mbn::succeeded(hr)) {
        qCWarning(lcWwan) << listError << mbn::hrText(hr);
        return false;
    }
    // An empty list ends here too, so first() below has exactly one element to refer to.
    if (interfaces.size() != 1) {
        qCWarning(lcWwan) << countWarning;
        return false;
    }
    // The pointer leads into the caller's list, not to a copy: the list must outlive it and stay
    // unchanged while it is used.
    out = &interfaces.first();
    return true;
}

} // namespace

void connectWWAN()
{
    QList<mbn::InterfaceHandle> interfaces;
    mbn::InterfaceHandle *iface = nullptr;
    if (!singleInterface(iface, interfaces, "*** ERROR: Failed to create MbnInterfaceManager",
                         "*** ERROR: GetInterfaces failed", "⚠️ Expected a single interface but got multiple."))
        return;
    QStringList profiles;
    const mbn::Hr hr = iface->getConnectionProfiles(profiles);
    if (!mbn::succeeded(hr)) {
        qCWarning(lcWwan) << "*** ERROR: GetConnectionProfiles failed" << mbn::hrText(hr);
        return;
    }
    bool requested = false;
    for (const QString &xml : qAsConst(profiles)) {
        // This is a plain text search, not XML parsing: a blank between the IsDefault tag and
        // "true" would already make the profile not count.
        if (!xml.contains(QLatin1String("<IsDefault>true")) || !xml.contains(QLatin1String("<AccessString>")))
            continue;
        if (requested) {
            // One connection at a time: a second default profile would only compete with the first.
            qCInfo(lcWwan) << "Further default profile not used";
            continue;
        }
        // Set before the result is known: if this connect fails, later default profiles are still
        // passed over and no second attempt is made.
        requested = true;
        quint32 requestId = 0;
        const mbn::Hr connected = iface->connect(xml, requestId);
        if (mbn::succeeded(connected))
            qCDebug(lcWwan) << "Connection initiated, Request ID:" << requestId;
        else
            qCWarning(lcWwan) << "Connection failed" << mbn::hrText(connected);
    }
}

void disconnectWWAN()
{
    QList<mbn::InterfaceHandle> interfaces;
    mbn::InterfaceHandle *iface = nullptr;
    if (!singleInterface(iface, interfaces, "*** ERROR: Failed to create MbnInterfaceManager",
                         "*** ERROR: Failed to retrieve MBN interfaces", "⚠️ Expected one MBN interface, but found multiple."))
        return;
    quint32 requestId = 0;
    const mbn::Hr hr = iface->disconnect(requestId);
    if (mbn::succeeded(hr))
        qCDebug(lcWwan) << "Disconnect requested. Request ID:" << requestId;
    else
        qCWarning(lcWwan) << "Disconnect failed" << mbn::hrText(hr);
}

int wwanConnectionState()
{
    QList<mbn::InterfaceHandle> interfaces;
    mbn::InterfaceHandle *iface = nullptr;
    if (!singleInterface(iface, interfaces, "*** ERROR: Failed to create MbnInterfaceManager",
                         "*** ERROR: Failed to get MBN interfaces", "⚠️ Expected one interface, found multiple"))
        return 0;
    quint32 state = 0;
    QString profile;
    const mbn::Hr hr = iface->getConnectionState(state, profile);
    // A failed read is logged at debug level only and gives the same 0 as a modem without a
    // connection.
    if (!mbn::succeeded(hr)) {
        qCDebug(lcWwan) << "... Not connected." << mbn::hrText(hr);
        return 0;
    }
    return int(state);
}
