#pragma once

#include <cstddef>

namespace tflrt {

// Tensor memory: aligned for vector loads, left uninitialised, and for large blocks backed by
// huge pages where the system offers them, because first-touch page faults of a batch's
// intermediate tensors (about 100 MB for 500 images) cost more than the computation.
class Buffer
{
public:
    Buffer() = default;
    ~Buffer();
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Grows to at least `bytes`; the contents are not kept. Throws std::bad_alloc.
    void reserve(size_t bytes);
    void *data() const { return m_data; }
    size_t capacity() const { return m_capacity; }

private:
    void *m_data = nullptr;
    size_t m_capacity = 0;
};

} // namespace tflrt
