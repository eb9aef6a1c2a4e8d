/*
 * Owns one aligned heap block that reserve() replaces when it is too small and that moves hand
 * over without copying.
 */
#include "platform/tflite/buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tflrt {

namespace {
constexpr size_t HugePage = size_t(2) << 20;
}

Buffer::~Buffer() { std::free(m_data); }

Buffer::Buffer(Buffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_capacity(std::exchange(other.m_capacity, 0))
{
}

Buffer &Buffer::operator=(Buffer &&other) noexcept
{
    // After the swap, other holds the old block and frees it when destroyed.
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    return *this;
}

void Buffer::reserve(size_t bytes)
{
    if (bytes <= m_capacity)
        return;
    const bool large = bytes >= HugePage;
    const size_t alignment = large ? HugePage : 64;
    // Rounds up to a multiple of the alignment, as aligned_alloc requires: 100 bytes become 128, 3
    // MiB become 4 MiB.
    const size_t size = (bytes + alignment - 1) / alignment * alignment;
    void *p = std::aligned_alloc(alignment, size);
    if (!p)
        throw std::bad_alloc();
#ifdef __linux__
    if (large)
        madvise(p, size, MADV_HUGEPAGE); // advice only; fine when refused
#endif
    // Freed only once the new block exists, so a bad_alloc leaves the buffer as it was.
    std::free(m_data);
    m_data = p;
    m_capacity = size;
}

} // namespace tflrt
