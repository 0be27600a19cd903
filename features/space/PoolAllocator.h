#pragma once

// The allocator of the size tree's large arrays (a million nodes make arrays
// of tens of megabytes). Such an array is placed on 2 MiB boundaries and
// marked for huge pages, so filling it takes one page fault per 2 MiB instead
// of one per 4 KiB: on a virtual machine those faults cost more than the work
// that fills the array. Small arrays come from the ordinary heap.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace space {

template <class T>
class PoolAllocator {
public:
    using value_type = T;

    PoolAllocator() noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLarge)
            return static_cast<T*>(::operator new(bytes));
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (!p)
            throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kLarge)
            ::operator delete(p);
        else
            std::free(p);
    }

    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }

    // Maps the pages of an array this allocator made for n items, as writing
    // would (contents unchanged), so a thread that fills it later takes no
    // page faults. Safe while another thread writes the array. Only large
    // arrays, which sit on page boundaries; nothing where the kernel cannot.
    static void prefaultForWrite(T* p, std::size_t n) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        const std::size_t bytes = n * sizeof(T);
        if (p && bytes >= kLarge)
            ::madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_POPULATE_WRITE);
#else
        (void)p;
        (void)n;
#endif
    }

private:
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr std::size_t kLarge = 2 * kHuge;
};

template <class T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

}  // namespace space
