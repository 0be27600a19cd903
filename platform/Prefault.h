#pragma once

#include "platform/ParallelFor.h"

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace platform {

// Makes the whole pages of a fresh block present and written to, on the work
// pool's threads, so the one thread that fills it next does not pay a fault
// a page. Large pages where the block holds them: on a virtual machine each
// small page can cost a second fault in the host even once present. A page
// made present is not yet one a thread's writes reach cheaply there either,
// so each is written once here. The block must hold no objects yet: its
// contents are not kept. Blocks of 16 pages or fewer are left as they are.
inline void prefaultWritten(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end <= begin + 16 * kPage)
        return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    parallelFor(0, (end - begin) / kPage, 512, [&](std::size_t from, std::size_t to, int) {
        ::madvise(reinterpret_cast<void*>(begin + from * kPage), (to - from) * kPage, MADV_POPULATE_WRITE);
        for (std::size_t page = from; page < to; ++page)
            *reinterpret_cast<volatile char*>(begin + page * kPage) = 0;
    });
#else
    (void)start;
    (void)bytes;
#endif
}

// Makes the whole pages of a fresh block present on this thread, in one call
// where a first write of each would fault once a page. For blocks that one
// thread fills while the work pool is busy elsewhere. Four pages or fewer
// are left as they are: the call costs about what their faults do.
inline void makePresent(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end > begin + 4 * kPage)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

}  // namespace platform
