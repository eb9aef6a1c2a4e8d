#include "monitoring/myscheduler.h"

#include <QTimer>

#include <algorithm>

#include "monitoring/monitoringlog.h"

MyScheduler::MyScheduler(QObject *parent, Clock clock)
    : QObject(parent), m_timer(new QTimer(this)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    m_timer->setInterval(CheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &MyScheduler::checkEvents);
    m_timer->start();
}

MyScheduler::~MyScheduler() = default;

void MyScheduler::addEvent(const QDateTime &when, std::function<void()> action)
{
    if (!when.isValid()) {
        qCWarning(lcMonitoring) << "MyScheduler: invalid time ignored";
        return;
    }
    m_events.push_back(SchedulerEvent{when, std::move(action), false});
    qCDebug(lcMonitoring) << "MyScheduler: event added for" << when;
}

void MyScheduler::clear()
{
    m_events.clear();
    ++m_clearCount;
}

int MyScheduler::pendingEvents() const
{
    return int(m_events.size());
}

void MyScheduler::checkEvents()
{
    const QDateTime now = m_clock();
    const quint64 clearCount = m_clearCount;
    // Actions may append events: those wait for the next tick, so the walk stops at the count
    // taken now and reaches every event by index, as the list may reallocate while it grows.
    const size_t count = m_events.size();
    for (size_t i = 0; i < count; ++i) {
        if (m_clearCount != clearCount)
            return; // emptied by an action; nothing of this pass is left
        if (m_events[i].fired || m_events[i].when > now)
            continue;
        m_events[i].fired = true;
        qCDebug(lcMonitoring) << "MyScheduler: firing event at" << now;
        // A copy: the action may append events and move the list under it.
        const std::function<void()> action = m_events[i].action;
        if (action)
            action();
    }
    m_events.erase(
        std::remove_if(m_events.begin(), m_events.end(), [](const SchedulerEvent &e) { return e.fired; }),
        m_events.end());
}
