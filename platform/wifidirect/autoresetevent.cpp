/*
 * Keeps the signal as a flag under the mutex, so a set() before the wait() is not lost; a negative
 * timeout counts as zero.
 */
#include "platform/wifidirect/autoresetevent.h"

#include <chrono>

void AutoResetEvent::set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_one();
}

bool AutoResetEvent::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                       [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}
