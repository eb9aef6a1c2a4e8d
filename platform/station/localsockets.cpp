#include "platform/station/localsockets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <pwd.h>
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

// A folder in which only this user (and the system) can create anything: the user's own, not a
// link, and writable by nobody else.
bool privateBase(const QString &folder)
{
    struct stat info;
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's home as the system knows it; no environment variable moves it.
QString homeFolder()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

bool fits(const QString &socketPath)
{
    return QFile::encodeName(socketPath).size() <= maxPathBytes;
}

} // namespace

QString path(const QString &stationRoot, const QString &name)
{
    const QString root = realRoot(stationRoot);
    // The folder the single-instance lock of the station uses as well.
    const QString inRoot = root + QStringLiteral("/.instance/") + userPart() + QLatin1Char('/') + name;
    if (fits(inRoot))
        return inRoot;
    // Too long for a socket address: a short folder of the station in a place where nobody but
    // this user can create it first, the user's runtime folder or else the home. Neither TMPDIR
    // nor XDG_RUNTIME_DIR: each program of the station must find the same place, whatever
    // environment it was started with.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(userPart().toUtf8() + '\0' + root.toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(20));
    const QString home = homeFolder();
    const QStringList candidates{
        QStringLiteral("/run/user/") + userPart() + QStringLiteral("/vespera-") + hash,
        home + QStringLiteral("/.vespera-sockets-") + hash,
        // Something of the user's own took the usual name: a second one, as private.
        home + QStringLiteral("/.vespera-sockets-") + hash + QStringLiteral("-2"),
    };
    QString lastPrivate;
    for (const QString &folder : candidates) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!privateBase(QFileInfo(folder).absolutePath()) || !fits(candidate))
            continue;
        if (existingFolderProblem(folder).isEmpty())
            return candidate;
        lastPrivate = candidate;
    }
    // Every private name taken: the last one, which prepareFolder refuses with the reason.
    if (!lastPrivate.isEmpty())
        return lastPrivate;
    // No private place: a folder in /tmp, which prepareFolder refuses when someone took it.
    return tmpPrefix + userPart() + QLatin1Char('-') + hash + QLatin1Char('/') + name;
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
    if (folder.startsWith(realRoot(stationRoot) + QLatin1Char('/')) ||
        !existingFolderProblem(folder).isEmpty())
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
