#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QObject;
class QThread;

// Owner of the main window's worker threads. A thread is quit and waited for with a time limit,
// never terminated: a worker stuck in a slot is logged and left behind, so that the program
// still ends.
class WorkerThreads
{
public:
    static constexpr int defaultWaitLimitMs = 3000;

    explicit WorkerThreads(int waitLimitMs = defaultWaitLimitMs);
    // Stops every thread still running, the last created first.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // A new thread without a parent, not started yet; name identifies it in the log.
    QThread *create(const QString &name);
    // Moves a worker without a parent into one of these threads; it is deleted when its thread ends.
    void move(QObject *worker, QThread *thread);

    // Quits the thread and waits up to the limit (the owner's unless given). False, with a
    // warning in the log, when it did not finish in time; such a thread is left running and
    // never deleted.
    bool stop(QThread *thread, int waitLimitMs = -1);
    void stopAll();

    struct Entry
    {
        QString name;
        QPointer<QThread> thread;
        QList<QPointer<QObject>> workers;
    };
    const QList<Entry> &entries() const { return m_entries; }
    int waitLimitMs() const { return m_waitLimitMs; }

private:
    Entry *entryOf(QThread *thread);

    int m_waitLimitMs;
    QList<Entry> m_entries;
};
