#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Bytes that work reserves before it allocates them, handed out in arrival
// order: a large reservation that waits is not passed by smaller ones. The
// decodes of files from outside in a process (thumbnails, the scan's
// perceptual hashes) share decoding(), so that all they hold at once stays
// within it, however many run.
class MemoryBudget final {
public:
    explicit MemoryBudget(std::int64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // What every decode of a picture, film or page from outside shares.
    static constexpr std::int64_t decodingBytes = 256LL * 1024 * 1024;
    static MemoryBudget& decoding();

    std::int64_t total() const { return total_; }

    // Blocks until `bytes` (at most the whole budget) are reserved, after
    // every earlier reservation that waits, or until cancelled() answers
    // true (asked every tenth of a second): false then, nothing reserved.
    bool reserve(std::int64_t bytes, const std::function<bool()>& cancelled = {});
    // Reserves `bytes` only if they fit now and nobody waits; never blocks.
    bool tryReserve(std::int64_t bytes);
    void release(std::int64_t bytes);

    std::int64_t reserved() const;
    int waiting() const;

private:
    std::int64_t clamped(std::int64_t bytes) const;

    const std::int64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t reserved_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> waiters_;
};

// One holder's share of a budget, given back when it goes (and a large
// share's freed memory given back to the system first). It may grow:
// while it holds nothing it waits for what it asks; while it holds some, it
// takes more only if that fits at once, so that no two holders ever wait on
// each other. A holder that cannot grow gives back what it holds (and
// whatever it read with it) and asks for the whole again.
class MemoryReservation final {
public:
    // No budget: every request is granted.
    MemoryReservation(MemoryBudget* budget, std::function<bool()> cancelled)
        : budget_(budget), cancelled_(std::move(cancelled)) {}
    ~MemoryReservation() { release(); }
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    // Holds `bytes` in all (nothing changes when it holds as much already).
    // Waits only when it holds nothing; false when cancelled, or when it
    // holds some and the rest does not fit now.
    bool hold(std::int64_t bytes);
    void release();
    std::int64_t held() const { return held_; }

private:
    static constexpr std::int64_t kGiveBackAbove = 16LL * 1024 * 1024;

    MemoryBudget* budget_;
    std::function<bool()> cancelled_;
    std::int64_t held_ = 0;
};

}  // namespace platform
