#pragma once

#include "wav/largepages.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

// An allocator for the large sample and row buffers of the analysis. Growing a vector leaves the
// new values undefined instead of zeroing them (every user writes what it reads), and a buffer of
// megabytes starts on a large page and asks for large pages: a 64 MiB buffer touched for the first
// time otherwise takes 16,000 page faults, which cost more than the transform that fills it.
template <typename T>
class BulkAllocator
{
public:
    using value_type = T;

    BulkAllocator() noexcept = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U> &) noexcept
    {
    }

    T *allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        std::size_t bytes = n * sizeof(T);
        const bool huge = bytes >= 2 * largePage;
        const std::size_t alignment = huge ? largePage : 64;
        bytes = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
        void *p = std::aligned_alloc(alignment, bytes);
        if (!p)
            throw std::bad_alloc();
        if (huge)
            adviseLargePages(p, bytes);
        return static_cast<T *>(p);
    }

    void deallocate(T *p, std::size_t) noexcept { std::free(p); }

    // Value-initialisation (what resize() asks for) leaves the value as it is.
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const BulkAllocator &, const BulkAllocator &) noexcept { return true; }
    friend bool operator!=(const BulkAllocator &, const BulkAllocator &) noexcept { return false; }

private:
    static constexpr std::size_t largePage = std::size_t(2) << 20;
};
