/*
 * Lets one instance per user, key and station folder run by holding an exclusive flock on a file.
 * The constructor only works out the path; tryToRun takes the lock and keeps it through fd until
 * release or the destructor gives it up. A non-negative fd means that this object holds the lock.
 */
#include "app/runguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRunGuard, "vespera.app.runguard")

namespace {

// One folder per user below the station's folder: each user's instance is guarded on its own.
QString userKeyFolder(const QString &scopeFolder)
{
    const QString folder = QDir(scopeFolder).absoluteFilePath(QStringLiteral(".instance/") + QString::number(getuid()));
    if (!QDir().mkpath(folder)) {
        qCWarning(lcRunGuard) << "Cannot create the instance folder" << folder;
        // The empty path makes tryToRun refuse.
        return QString();
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace

RunGuard::RunGuard(const QString &key, const QString &scopeFolder)
    : key(key)
    , lockPath([&] {
        const QString folder = userKeyFolder(scopeFolder);
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + makeKey(key, QStringLiteral("_sharedmemKey"));
    }())
{
}

RunGuard::~RunGuard()
{
    release();
}

QString RunGuard::makeKey(const QString &key, const QString &suffix)
{
    // Hashing gives a fixed-length hexadecimal file name, whatever characters the key contains.
    QByteArray data = key.toUtf8();
    data.append(suffix.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

bool RunGuard::tryToRun()
{
    if (fd >= 0)
        return true;
    // Without its lock file the guard cannot tell, so it refuses rather than run twice.
    if (lockPath.isEmpty())
        return false;
    const int f = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f < 0) {
        qCWarning(lcRunGuard) << "Cannot open the instance lock" << lockPath << ::strerror(errno);
        return false;
    }
    int rc;
    do {
        // LOCK_NB returns at once if another instance holds the lock; only an interrupted call is
        // repeated.
        rc = ::flock(f, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(f);
        return false;
    }
    fd = f;
    return true;
}

void RunGuard::release()
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // Marks the lock as given up, so a second release does nothing. The file itself stays for the
    // next start.
    fd = -1;
}
