#include "platform/station/localsockets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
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
    // Too long for a socket address: a short folder of the station and user in /tmp itself.
    // Neither TMPDIR nor XDG_RUNTIME_DIR: each program of the station must find the same place,
    // whatever environment it was started with.
    const QByteArray hash =
        QCryptographicHash::hash(userPart().toUtf8() + '\0' + root.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("/tmp/vespera-") + userPart() + QLatin1Char('-') + QString::fromLatin1(hash.left(20)) +
           QLatin1Char('/') + name;
}

bool prepareFolder(const QString &socketPath)
{
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // In a folder others may write to, a name can be taken first: only a real folder of our
    // own is used, and nobody else may enter it.
    struct stat info;
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return ::chmod(native.constData(), S_IRWXU) == 0;
}

} // namespace StationSockets
