#include "app/runguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRunGuard, "vespera.app.runguard")

namespace {

// One folder per user below the station's folder: two users never share a segment, whose
// permissions would let only its creator attach.
QString userKeyFolder(const QString &scopeFolder)
{
    const QString folder = QDir(scopeFolder).absoluteFilePath(QStringLiteral(".instance/") + QString::number(getuid()));
    if (!QDir().mkpath(folder))
        return QString();
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace

RunGuard::FileLock::FileLock(const QString &path)
{
    if (!path.isEmpty())
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        qCWarning(lcRunGuard) << "Cannot open the instance lock" << path;
}

RunGuard::FileLock::~FileLock()
{
    if (fd >= 0)
        ::close(fd);
}

bool RunGuard::FileLock::acquire()
{
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void RunGuard::FileLock::release()
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

RunGuard::RunGuard(const QString &key, const QString &scopeFolder)
    : key(key)
    , keyFolder(userKeyFolder(scopeFolder))
    , memLockKey(makeKey(key, QStringLiteral("_memLockKey")))
    , sharedmemKey(makeKey(key, QStringLiteral("_sharedmemKey")))
    , memLock(keyFolder.isEmpty() ? QString() : keyFolder + QLatin1Char('/') + memLockKey)
{
    if (keyFolder.isEmpty()) {
        qCWarning(lcRunGuard) << "Cannot create the instance folder in" << scopeFolder;
        return;
    }
    sharedMem.setNativeKey(keyFolder + QLatin1Char('/') + sharedmemKey);
    if (!memLock.acquire())
        return;
    usable = true;
    // Attaching and detaching a temporary object frees a segment left behind by a process
    // that died without detaching (the last detach removes the segment).
    {
        QSharedMemory fix;
        fix.setNativeKey(sharedMem.nativeKey());
        fix.attach();
    }
    memLock.release();
}

RunGuard::~RunGuard()
{
    release();
}

QString RunGuard::makeKey(const QString &key, const QString &suffix)
{
    QByteArray data = key.toUtf8();
    data.append(suffix.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

bool RunGuard::isAnotherRunning()
{
    if (sharedMem.isAttached())
        return false;
    memLock.acquire();
    const bool isRunning = sharedMem.attach();
    if (isRunning)
        sharedMem.detach();
    memLock.release();
    return isRunning;
}

bool RunGuard::tryToRun()
{
    // Without its folder or lock the guard cannot tell, so it refuses rather than run twice.
    if (!usable || isAnotherRunning())
        return false;

    memLock.acquire();
    const bool created = sharedMem.create(sizeof(quint64));
    memLock.release();
    if (!created) {
        release();
        return false;
    }
    return true;
}

void RunGuard::release()
{
    if (!usable)
        return;
    memLock.acquire();
    if (sharedMem.isAttached())
        sharedMem.detach();
    memLock.release();
}
