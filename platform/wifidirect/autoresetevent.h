#pragma once

#include <condition_variable>
#include <mutex>

// An auto-reset event: set() lets exactly one wait pass (now or later) and resets itself then;
// sets without a waiter in between count once. Safe to set from any thread.
class AutoResetEvent
{
public:
    void set();
    // True when the event was set (and is now reset), false after timeoutMs without a set.
    bool wait(int timeoutMs);
    // Consumes a pending set without waiting.
    bool tryTake() { return wait(0); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};
