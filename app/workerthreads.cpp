/*
 * Creates threads, hands workers to them and shuts them down within a time limit. Entries stay in
 * the list after a stop; their thread pointer is then null, which marks them as done.
 */
#include "app/workerthreads.h"

#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcThreads, "vespera.app.threads")

WorkerThreads::WorkerThreads(int waitLimitMs) : m_waitLimitMs(waitLimitMs) {}

WorkerThreads::~WorkerThreads()
{
    stopAll();
}

QThread *WorkerThreads::create(const QString &name)
{
    auto *thread = new QThread;
    thread->setObjectName(name);
    m_entries.append(Entry{name, thread, {}});
    return thread;
}

// The pointer leads into m_entries, so don't keep it across a create(), which appends to that
// list.
WorkerThreads::Entry *WorkerThreads::entryOf(QThread *thread)
{
    for (Entry &e : m_entries) {
        if (e.thread == thread)
            return &e;
    }
    return nullptr;
}

void WorkerThreads::move(QObject *worker, QThread *thread)
{
    if (Entry *e = entryOf(thread))
        e->workers.append(worker);
    // Qt refuses to move an object that has a parent.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
}

bool WorkerThreads::stop(QThread *thread, int waitLimitMs)
{
    const int limit = waitLimitMs < 0 ? m_waitLimitMs : waitLimitMs;
    Entry *e = entryOf(thread);
    // A thread that is unknown or was already given up or deleted counts as stopped.
    if (!e || !e->thread)
        return true;
    QThread *t = e->thread;
    t->quit();
    if (!t->wait(limit)) {
        qCWarning(lcThreads).noquote()
            << "Thread" << e->name << "did not finish within" << limit << "ms; shut-down goes on without it";
        // Deleting a running thread would end the program; it stays until the process ends.
        e->thread.clear();
        return false;
    }
    // Deleting the thread also nulls the entry's QPointer.
    delete t;
    return true;
}

void WorkerThreads::stopAll()
{
    // Each thread gets its own limit, so two stuck threads at 3000 ms hold the caller for about 6
    // seconds.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries[i].thread)
            stop(m_entries[i].thread);
    }
}
