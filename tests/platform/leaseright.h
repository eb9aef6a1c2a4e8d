#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes the right to lease files of other users (CAP_LEASE) out of the calling thread's effective
// capabilities while it lives, so that a root test sees what an ordinary station user sees: no
// lease on a recording of another user. Threads started meanwhile inherit the loss.
class WithoutLeaseRight
{
public:
    WithoutLeaseRight() { m_active = set(false); }
    ~WithoutLeaseRight()
    {
        if (m_active)
            set(true);
    }
    WithoutLeaseRight(const WithoutLeaseRight &) = delete;
    WithoutLeaseRight &operator=(const WithoutLeaseRight &) = delete;

    bool active() const { return m_active; }

private:
    static bool set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << CAP_LEASE;
        if (!(data[0].permitted & bit))
            return false;
        data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }
    bool m_active = false;
};

// The same for the right to give files to other users (CAP_CHOWN): a root test then rewrites as
// an ordinary station user does.
class WithoutChownRight
{
public:
    WithoutChownRight() { m_active = set(false); }
    ~WithoutChownRight()
    {
        if (m_active)
            set(true);
    }
    WithoutChownRight(const WithoutChownRight &) = delete;
    WithoutChownRight &operator=(const WithoutChownRight &) = delete;

    bool active() const { return m_active; }

private:
    static bool set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << CAP_CHOWN;
        if (!(data[0].permitted & bit))
            return false;
        data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }
    bool m_active = false;
};
