/*
 * Builds the socket path that client and server both use, lowering service and topic so that
 * "Recorder" and "recorder" meet at one socket.
 */
#include "platform/dde/ddechannel.h"

#include "platform/station/localsockets.h"
#include "platform/station/stationroot.h"

Q_LOGGING_CATEGORY(lcDde, "vespera.dde")

namespace DdeChannel {

QString socketName(const QString &service, const QString &topic)
{
    return StationSockets::path(StationRoot::path(),
                                QStringLiteral("dde-%1-%2").arg(service.toLower(), topic.toLower()));
}

} // namespace DdeChannel
