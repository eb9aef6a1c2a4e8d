/*
 * Runs the time-of-day actions on one pass through run() and keeps the locks that stop them from
 * repeating. An action with a lock starts when hour and minute match and the lock is free; setting
 * the lock also starts the single shot on the same clock that frees it. Backup, status and
 * configuration backup calls go to the host on every pass, with no time check here.
 */
#include "app/settings/periodicroutine.h"

#include <QTimer>

RoutineClock::~RoutineClock() = default;
RoutineHost::~RoutineHost() = default;

QDateTime SystemRoutineClock::now() const
{
    return QDateTime::currentDateTime();
}

void SystemRoutineClock::singleShot(int ms, QObject *context, std::function<void()> f)
{
    // Precise: a coarse timer of more than two seconds may fire up to 5 % early, and a retry or a
    // lock's end is promised for its time.
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(f));
}

RepeatLocks::RepeatLocks(RoutineClock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // Lets released() carry a RepeatLock through queued connections, which need the type
    // registered.
    qRegisterMetaType<RepeatLock>();
}

int RepeatLocks::holdMs(RepeatLock lock)
{
    switch (lock) {
    case RepeatLock::microphoneTestLock:
        return 65000;
    case RepeatLock::messagesLock:
        return 0;
    // Longer than the matched minute: a lock set at 11:15:10 is held until 11:17:10, when
    // isNow(11, 15) is false again.
    default:
        return 120000;
    }
}

bool RepeatLocks::isSet(RepeatLock lock) const
{
    return m_set[static_cast<size_t>(lock)];
}

void RepeatLocks::set(RepeatLock lock)
{
    m_set[static_cast<size_t>(lock)] = true;
    const int ms = holdMs(lock);
    // With this as context the shot is dropped when the locks are destroyed, so release() does not
    // run on a dead object.
    if (ms > 0)
        m_clock.singleShot(ms, this, [this, lock] { release(lock); });
}

bool RepeatLocks::tryTake(RepeatLock lock)
{
    if (isSet(lock))
        return false;
    set(lock);
    return true;
}

void RepeatLocks::release(RepeatLock lock)
{
    m_set[static_cast<size_t>(lock)] = false;
    emit released(lock);
}

PeriodicRoutine::PeriodicRoutine(RoutineClock &clock, RepeatLocks &locks)
    : m_clock(clock)
    , m_locks(locks)
{
}

bool PeriodicRoutine::isNow(int hour, int minute) const
{
    const QTime t = m_clock.now().time();
    return t.hour() == hour && t.minute() == minute;
}

void PeriodicRoutine::run(RoutineHost &host)
{
    if (host.roostMode() == 2) {
        const QTime daily = host.roostTime();
        if (isNow(daily.hour(), daily.minute()) && !m_locks.isSet(RepeatLock::dailyRoostLock)) {
            host.writeLog(QStringLiteral("Daily Roost Status"));
            // Set before the action, so a pass entered while the action still runs skips it.
            m_locks.set(RepeatLock::dailyRoostLock);
            host.roostStatusTimeout();
        }
    }

    // No lock: the modem reset ignores repeats within 60 s by itself.
    if (isNow(1, 15)) {
        host.writeLog(QStringLiteral("Reset Modem in Night"));
        host.resetModemSlot2();
    }

    host.backup();

    host.writeLog(QStringLiteral("Update Recording time Label"));
    if (isNow(0, 1))
        host.setRecordingTimeLabel();

    host.statusSMS();
    host.statusMail();

    if (host.wifiState() == 4 && isNow(1, 5) && !m_locks.isSet(RepeatLock::restartHotSpotLock)) {
        host.writeLog(QStringLiteral("Restart Hotspot"));
        m_locks.set(RepeatLock::restartHotSpotLock);
        host.restartHotSpot();
    }

    if (host.monitoringIsRunning() && isNow(11, 15) && !m_locks.isSet(RepeatLock::restartFileWatcherLock)) {
        host.writeLog(QStringLiteral("Restart File Watcher"));
        m_locks.set(RepeatLock::restartFileWatcherLock);
        host.restartFileWatcher();
    }

    host.recConfigFileBackup();
}
