#pragma once

// The allocator of the size tree's large arrays (a million nodes make arrays
// of tens of megabytes). Such an array is placed on 2 MiB boundaries and
// marked for huge pages, so filling it takes one page fault per 2 MiB instead
// of one per 4 KiB: on a virtual machine those faults cost more than the work
// that fills the array. Small arrays come from the ordinary heap.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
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

private:
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr std::size_t kLarge = kHuge;
};

template <class T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

// The same for arrays of plain records that are sized first and then
// written in full, often by several threads at once: sizing one leaves its
// new items unwritten (the memory as allocated) instead of having one thread
// write every item first. Only for records with no invariant of their own
// (their copy and destruction trivial), each item written before it is read.
template <class T>
class RawPoolAllocator : public PoolAllocator<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    template <class U>
    struct rebind {
        using other = RawPoolAllocator<U>;
    };
    RawPoolAllocator() noexcept = default;
    template <class U>
    RawPoolAllocator(const RawPoolAllocator<U>&) noexcept {}

    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using RawPoolVector = std::vector<T, RawPoolAllocator<T>>;

}  // namespace space
