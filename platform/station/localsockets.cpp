#include "platform/station/localsockets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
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

// The root as the file system knows it: links resolved where it exists.
QString realRoot(const QString &stationRoot)
{
    const QString absolute = QDir::cleanPath(QDir(stationRoot).absolutePath());
    const QString real = QFileInfo(absolute).canonicalFilePath();
    return real.isEmpty() ? absolute : real;
}

const QString tmpPrefix = QStringLiteral("/tmp/vespera-");

// Why folder cannot be the user's own private folder; empty when it can or does not exist.
QString existingFolderProblem(const QString &folder)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT ? QString() : folder + QStringLiteral(" cannot be read: ") + QString::fromLocal8Bit(strerror(errno));
    if (S_ISLNK(info.st_mode))
        return folder + QStringLiteral(" is a link, not a folder of this user's own");
    if (!S_ISDIR(info.st_mode))
        return folder + QStringLiteral(" is not a folder");
    if (info.st_uid != ::getuid())
        return folder + QStringLiteral(" belongs to user %1, not to this user (%2)").arg(info.st_uid).arg(::getuid());
    return QString();
}

} // namespace

QString path(const QString &stationRoot, const QString &name)
{
    const QString root = realRoot(stationRoot);
    // The folder the single-instance lock of the station uses as well.
    const QString inRoot = root + QStringLiteral("/.instance/") + userPart() + QLatin1Char('/') + name;
    if (QFile::encodeName(inRoot).size() <= maxPathBytes)
        return inRoot;
    // Too long for a socket address: a short folder of the station and user in /tmp itself.
    // Neither TMPDIR nor XDG_RUNTIME_DIR: each program of the station must find the same place,
    // whatever environment it was started with.
    const QByteArray hash =
        QCryptographicHash::hash(userPart().toUtf8() + '\0' + root.toUtf8(), QCryptographicHash::Sha1).toHex();
    return tmpPrefix + userPart() + QLatin1Char('-') + QString::fromLatin1(hash.left(20)) + QLatin1Char('/') + name;
}

QString folderProblem(const QString &socketPath)
{
    return existingFolderProblem(QFileInfo(socketPath).absolutePath());
}

bool prepareFolder(const QString &socketPath, QString *problem)
{
    const QString folder = QFileInfo(socketPath).absolutePath();
    const auto refuse = [problem](const QString &text) {
        if (problem)
            *problem = text;
        return false;
    };
    // In a folder others may write to, a name can be taken first: only a real folder of our
    // own is used, and nobody else may enter it.
    QString taken = existingFolderProblem(folder);
    if (!taken.isEmpty())
        return refuse(taken);
    if (!QDir().mkpath(folder))
        return refuse(folder + QStringLiteral(" cannot be created"));
    taken = existingFolderProblem(folder);
    if (!taken.isEmpty())
        return refuse(taken);
    if (::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0)
        return refuse(folder + QStringLiteral(" cannot be made private: ") + QString::fromLocal8Bit(strerror(errno)));
    return true;
}

void releaseFolder(const QString &stationRoot)
{
    const QString folder = QFileInfo(path(stationRoot, QStringLiteral("x"))).absolutePath();
    if (!folder.startsWith(tmpPrefix) || !existingFolderProblem(folder).isEmpty())
        return;
    const QByteArray native = QFile::encodeName(folder);
    QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray file = QFile::encodeName(dir.filePath(entry));
        struct stat info;
        if (::lstat(file.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            file.size() >= int(sizeof(sockaddr_un::sun_path)))
            continue;
        // A socket whose program has gone refuses the connection.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const bool answers = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        const bool gone = !answers && errno == ECONNREFUSED;
        ::close(fd);
        if (gone)
            ::unlink(file.constData());
    }
    ::rmdir(native.constData());
}

} // namespace StationSockets
