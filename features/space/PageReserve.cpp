#include "features/space/PageReserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace space {

namespace {

// A fresh range of size bytes on a chunk boundary, marked for huge pages.
char* mapAligned(std::size_t size) {
    void* raw = ::mmap(nullptr, size + PageReserve::kChunk, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + PageReserve::kChunk - 1) / PageReserve::kChunk * PageReserve::kChunk;
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + PageReserve::kChunk;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    char* base = reinterpret_cast<char*>(aligned);
#if defined(MADV_HUGEPAGE)
    ::madvise(base, size, MADV_HUGEPAGE);
#endif
    return base;
}

// Makes the pages of a range present and written, as a first write would.
void populate(char* base, std::size_t size) {
    if (::madvise(base, size, MADV_POPULATE_WRITE) == 0)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < size; at += page)
        *static_cast<volatile char*>(base + at) = 0;
}

}  // namespace

PageReserve::~PageReserve() { release(); }

PageReserve& PageReserve::shared() {
    // Never destroyed: trees freed at exit still give their arrays back.
    static PageReserve* reserve = new PageReserve;
    return *reserve;
}

bool PageReserve::want(std::size_t bytes) {
    std::lock_guard guard(lock_);
    wanted_ = std::max(wanted_, std::min(rounded(bytes), kCap));
    if (filling_ || chunks_.size() * kChunk >= wanted_)
        return false;
    filling_ = true;
    return true;
}

void PageReserve::fill() {
    // A few chunks per mapping: few ranges for the system to track, and the
    // wanted room checked often enough that a release stops the filling soon.
    constexpr std::size_t kBatch = 8;
    for (;;) {
        std::size_t missing;
        {
            std::lock_guard guard(lock_);
            const std::size_t held = chunks_.size() * kChunk;
            if (held >= wanted_) {
                filling_ = false;
                return;
            }
            missing = (wanted_ - held) / kChunk;
        }
        const std::size_t count = std::clamp<std::size_t>(missing, 1, kBatch);
        char* base = mapAligned(count * kChunk);
        if (!base) {
            std::lock_guard guard(lock_);
            filling_ = false;
            return;
        }
        populate(base, count * kChunk);
        // A release while the batch was faulted in wants none of it.
        std::size_t kept;
        {
            std::lock_guard guard(lock_);
            const std::size_t held = chunks_.size() * kChunk;
            kept = wanted_ > held ? std::min(count, (wanted_ - held) / kChunk) : 0;
            for (std::size_t k = 0; k < kept; ++k)
                chunks_.push_back(base + k * kChunk);
        }
        if (kept < count)
            ::munmap(base + kept * kChunk, (count - kept) * kChunk);
    }
}

void PageReserve::release() {
    std::vector<char*> chunks;
    {
        std::lock_guard guard(lock_);
        wanted_ = 0;
        chunks.swap(chunks_);
    }
    for (char* c : chunks)
        ::munmap(c, kChunk);
}

std::size_t PageReserve::heldBytes() const {
    std::lock_guard guard(lock_);
    return chunks_.size() * kChunk;
}

void* PageReserve::take(std::size_t bytes) {
    const std::size_t size = rounded(std::max<std::size_t>(bytes, 1));
    const std::size_t count = size / kChunk;
    std::vector<char*> mine;
    {
        std::lock_guard guard(lock_);
        const std::size_t n = std::min(count, chunks_.size());
        mine.assign(chunks_.end() - std::ptrdiff_t(n), chunks_.end());
        chunks_.resize(chunks_.size() - n);
    }
    if (count == 1 && mine.size() == 1)
        return mine.front();
    char* base = mapAligned(size);
    if (!base) {
        std::lock_guard guard(lock_);
        chunks_.insert(chunks_.end(), mine.begin(), mine.end());
        return nullptr;
    }
    // Each held chunk replaces a fresh one of the range. A move that fails
    // may have unmapped its place already: the place is mapped afresh.
    for (std::size_t k = 0; k < mine.size(); ++k) {
        char* to = base + k * kChunk;
        if (::mremap(mine[k], kChunk, kChunk, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED)
            continue;
        ::munmap(mine[k], kChunk);
        if (::mmap(to, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
                   0) == MAP_FAILED) {
            ::munmap(base, size);
            for (std::size_t rest = k + 1; rest < mine.size(); ++rest)
                ::munmap(mine[rest], kChunk);
            return nullptr;
        }
    }
    return base;
}

void PageReserve::give(void* p, std::size_t bytes) {
    if (!p)
        return;
    char* base = static_cast<char*>(p);
    const std::size_t count = rounded(std::max<std::size_t>(bytes, 1)) / kChunk;
    std::size_t kept = 0;
    {
        std::lock_guard guard(lock_);
        const std::size_t held = chunks_.size() * kChunk;
        kept = wanted_ > held ? std::min(count, (wanted_ - held) / kChunk) : 0;
        for (std::size_t k = 0; k < kept; ++k)
            chunks_.push_back(base + k * kChunk);
    }
    if (kept < count)
        ::munmap(base + kept * kChunk, (count - kept) * kChunk);
}

}  // namespace space
