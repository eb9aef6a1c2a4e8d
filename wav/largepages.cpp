#include "wav/largepages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void adviseLargePages(const void *data, size_t bytes)
{
#if defined(__linux__)
    // Only the whole large pages inside the buffer; its edges may share pages with others.
    constexpr uintptr_t largePage = uintptr_t(2) << 20;
    if (!data || bytes < 2 * largePage)
        return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + largePage - 1) & ~(largePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(largePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), size_t(end - begin), MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}
