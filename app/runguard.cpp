#include "app/runguard.h"

#include <QCryptographicHash>

RunGuard::RunGuard(const QString &key)
    : key(key), memLockKey(makeKey(key, QStringLiteral("_memLockKey"))),
      sharedmemKey(makeKey(key, QStringLiteral("_sharedmemKey"))), sharedMem(sharedmemKey),
      memLock(memLockKey, 1, QSystemSemaphore::Open)
{
    memLock.acquire();
    freeAbandonedSegment();
    memLock.release();
}

void RunGuard::freeAbandonedSegment()
{
    QSharedMemory fix(sharedmemKey);
    fix.attach();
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
    freeAbandonedSegment();
    const bool isRunning = sharedMem.attach();
    if (isRunning)
        sharedMem.detach();
    memLock.release();
    return isRunning;
}

bool RunGuard::tryToRun()
{
    if (isAnotherRunning())
        return false;

    memLock.acquire();
    bool created = sharedMem.create(sizeof(quint64));
    // The creation has made the key file again: a segment that blocked it under that key can
    // be one left behind, which only now can be found and freed.
    if (!created && sharedMem.error() == QSharedMemory::AlreadyExists) {
        freeAbandonedSegment();
        created = sharedMem.create(sizeof(quint64));
    }
    memLock.release();
    if (!created) {
        release();
        return false;
    }
    return true;
}

void RunGuard::release()
{
    memLock.acquire();
    if (sharedMem.isAttached())
        sharedMem.detach();
    memLock.release();
}
