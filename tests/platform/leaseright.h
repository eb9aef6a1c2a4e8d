#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes one capability (CAP_LEASE: leasing files of other users; CAP_CHOWN: giving files to other
// users) out of the calling thread's effective capabilities while it lives, so that a root test
// sees what an ordinary station user sees. Threads started meanwhile inherit the loss.
template <unsigned Capability>
class WithoutRight
{
public:
    WithoutRight() { m_active = set(false); }
    ~WithoutRight()
    {
        if (m_active)
            set(true);
    }
    WithoutRight(const WithoutRight &) = delete;
    WithoutRight &operator=(const WithoutRight &) = delete;

    bool active() const { return m_active; }

private:
    static bool set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << Capability;
        if (!(data[0].permitted & bit))
            return false;
        data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }
    bool m_active = false;
};

// No lease on a recording of another user.
using WithoutLeaseRight = WithoutRight<CAP_LEASE>;
// A rewrite as an ordinary station user does it: the owner cannot be kept.
using WithoutChownRight = WithoutRight<CAP_CHOWN>;
