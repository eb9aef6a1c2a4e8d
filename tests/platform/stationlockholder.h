#pragma once

// A writer stopped while it holds a station's lock (the station_lock_holder program beside the
// tests), for the writes that must not wait for it without bound. It is ended at the latest
// after limitMs, so that a write that waits for it all the same comes back to be judged.

#include <QProcess>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

class StationLockHolder
{
public:
    StationLockHolder(const QString &root, int limitMs)
    {
        m_process.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/station_lock_holder"), {root});
        if (!m_process.waitForStarted(30000))
            return;
        m_pid = m_process.processId();
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(1000);
        m_held = m_process.readLine() == "held\n";
        m_watch = std::thread([this, limitMs] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_ended.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_ending; })) {
                m_endedByLimit = true;
                ::kill(pid_t(m_pid), SIGKILL);
            }
        });
    }
    ~StationLockHolder() { end(); }
    StationLockHolder(const StationLockHolder &) = delete;
    StationLockHolder &operator=(const StationLockHolder &) = delete;

    bool held() const { return m_held; }
    qint64 pid() const { return m_pid; }
    // Ends it (its lock is then stale); false when its time limit ended it before.
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_ended.notify_all();
        if (m_watch.joinable())
            m_watch.join();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
        return !m_endedByLimit;
    }
    bool endedByLimit() const { return m_endedByLimit; }

private:
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_held = false;
    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_ending = false;
    std::atomic<bool> m_endedByLimit{false};
};
