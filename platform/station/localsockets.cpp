#include "platform/station/localsockets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/un.h>
#include <unistd.h>

namespace StationSockets {

namespace {

// Room of a Unix socket address, less its terminating NUL.
constexpr int maxPathBytes = int(sizeof(sockaddr_un::sun_path)) - 1;

QString userPart()
{
    return QString::number(::getuid());
}

} // namespace

QString path(const QString &stationRoot, const QString &name)
{
    const QString root = QDir::cleanPath(QDir(stationRoot).absolutePath());
    // The folder the single-instance lock of the station uses as well.
    const QString inRoot = root + QStringLiteral("/.instance/") + userPart() + QLatin1Char('/') + name;
    if (QFile::encodeName(inRoot).size() <= maxPathBytes)
        return inRoot;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                             ? runtime
                             : QStringLiteral("/run/user/") + userPart();
    const QByteArray hash = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir::cleanPath(base) + QStringLiteral("/vespera-") + QString::fromLatin1(hash.left(20)) +
           QLatin1Char('/') + name;
}

bool prepareFolder(const QString &socketPath)
{
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace StationSockets
