#include "platform/dde/ddechannel.h"

Q_LOGGING_CATEGORY(lcDde, "vespera.dde")

namespace DdeChannel {

QString socketName(const QString &service, const QString &topic)
{
    return QStringLiteral("vespera-dde-%1-%2").arg(service.toLower(), topic.toLower());
}

} // namespace DdeChannel
