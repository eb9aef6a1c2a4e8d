#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>
#include <vector>

class QTimer;

// One planned action.
struct SchedulerEvent
{
    QDateTime when;
    std::function<void()> action;
    bool fired = false;
};

// Runs one-shot actions at given moments of calendar time. Looks at its list every 10 s and
// fires what has become due, in the order the events were added. GUI thread only.
class MyScheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr int CheckIntervalMs = 10000;

    // clock: the current moment; the system clock when empty.
    explicit MyScheduler(QObject *parent = nullptr, Clock clock = Clock());
    ~MyScheduler() override;

    // Appends an event; an invalid moment is refused with a warning. A moment in the past
    // becomes due at the next tick.
    void addEvent(const QDateTime &when, std::function<void()> action);
    // Removes every event without running it.
    void clear();

    int pendingEvents() const;

public slots:
    void checkEvents();

private:
    std::vector<SchedulerEvent> m_events;
    QTimer *m_timer;
    Clock m_clock;
    quint64 m_clearCount = 0;
};
