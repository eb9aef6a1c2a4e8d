#pragma once

#include <QDateTime>
#include <QObject>
#include <QTime>

#include <array>
#include <functional>

// Where the routine and the locks get the time from and how they wait; tests drive both.
class RoutineClock
{
public:
    virtual ~RoutineClock();
    virtual QDateTime now() const = 0;
    // Calls f once after ms milliseconds, unless context is gone by then.
    virtual void singleShot(int ms, QObject *context, std::function<void()> f) = 0;
};

class SystemRoutineClock : public RoutineClock
{
public:
    QDateTime now() const override;
    void singleShot(int ms, QObject *context, std::function<void()> f) override;
};

// The repeat locks of the time-of-day actions. A lock is set when its action runs and released by
// a single shot later, so an action chosen by hour and minute runs once although the routine sees
// that minute several times.
enum class RepeatLock {
    smsLock,
    mailLock,
    dailyRoostLock,
    backupLock,
    recConfigFileBackupLock,
    recorderErrorLock,
    restartFileWatcherLock,
    restartHotSpotLock,
    microphoneTestLock,
    messagesLock,
};
Q_DECLARE_METATYPE(RepeatLock)

class RepeatLocks : public QObject
{
    Q_OBJECT

public:
    static constexpr int lockCount = 10;

    explicit RepeatLocks(RoutineClock &clock, QObject *parent = nullptr);

    // 120000 ms; 65000 ms for the microphone test; 0 (never released by itself) for messagesLock.
    static int holdMs(RepeatLock lock);

    bool isSet(RepeatLock lock) const;
    // Sets the lock and starts the single shot that releases it.
    void set(RepeatLock lock);
    // Sets the lock when it is free; false when it was set already (the caller skips its action).
    bool tryTake(RepeatLock lock);
    void release(RepeatLock lock);

signals:
    void released(RepeatLock lock);

private:
    RoutineClock &m_clock;
    std::array<bool, lockCount> m_set{};
};

// What the routine reads and calls. The main window implements it; tests record the calls.
class RoutineHost
{
public:
    virtual ~RoutineHost();

    virtual int roostMode() const = 0;  // 0 off, 1 continuous, 2 daily
    virtual QTime roostTime() const = 0;
    virtual int wifiState() const = 0;  // 4 started
    virtual bool monitoringIsRunning() const = 0;

    virtual void writeLog(const QString &text) = 0;
    virtual void roostStatusTimeout() = 0;
    virtual void resetModemSlot2() = 0;
    virtual void backup() = 0;
    virtual void setRecordingTimeLabel() = 0;
    virtual void statusSMS() = 0;
    virtual void statusMail() = 0;
    virtual void restartHotSpot() = 0;     // report, stop, start again 10 s later
    virtual void restartFileWatcher() = 0; // re-activate the channel watchers
    virtual void recConfigFileBackup() = 0;
};

// The 16 s routine: the time-of-day actions in their fixed order. Each step reads the clock afresh
// and compares hour and minute only.
class PeriodicRoutine
{
public:
    static constexpr int intervalMs = 16000;

    PeriodicRoutine(RoutineClock &clock, RepeatLocks &locks);

    void run(RoutineHost &host);

private:
    bool isNow(int hour, int minute) const;

    RoutineClock &m_clock;
    RepeatLocks &m_locks;
};
