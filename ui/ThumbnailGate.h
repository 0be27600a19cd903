#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MemoryBudget.h"

namespace platform {
class CancelToken;
}

// Lets at most six thumbnail generations run at once in the process. Callers
// that find every slot taken wait in arrival order; a released slot goes to
// the oldest waiter before any newcomer can take it.
//
// A film or PDF page decodes in a child that takes most of the memory
// budget and may run to its deadline, so only one holds a slot at a time:
// the others wait in a line of their own, and a picture that came after
// them takes a free slot at once rather than waiting behind them.
//
// What the generations that run may cost together is bounded too: each
// reserves the memory its decode can take at most before it decodes, and
// waits (in arrival order within its line) while the reservations of others
// leave too little of the budget. The shared gate's budget is the one every
// decode of the process shares (the scan's too); a gate made here has its
// own.
class ThumbnailGate final {
public:
    static constexpr int maxConcurrent = 6;
    static constexpr int maxChildren = 1;
    enum class Kind : std::uint8_t { picture, child };
    static constexpr std::int64_t memoryBudget = platform::MemoryBudget::decodingBytes;

    static ThumbnailGate& shared();

    ThumbnailGate();
    explicit ThumbnailGate(platform::MemoryBudget& memory) : memory_(&memory) {}
    ThumbnailGate(const ThumbnailGate&) = delete;
    ThumbnailGate& operator=(const ThumbnailGate&) = delete;

    // Runs granted once the caller holds a slot: at once (on this thread)
    // when one is free, else on the thread whose release() hands it over.
    // Safe from any thread.
    void acquire(std::function<void()> granted, Kind kind = Kind::picture);
    // Gives a slot of that kind back; never takes running below 0.
    void release(Kind kind = Kind::picture);

    int running() const;
    int waiting() const;

    // Blocks the calling worker until `bytes` (at most the whole budget) are
    // reserved, after every earlier reservation that waits, or until cancel
    // is raised: false then, with nothing reserved. Workers only.
    bool reserveMemory(std::int64_t bytes, const platform::CancelToken& cancel);
    void releaseMemory(std::int64_t bytes);
    std::int64_t reservedMemory() const { return memory_->reserved(); }
    int memoryWaiting() const { return memory_->waiting(); }
    platform::MemoryBudget& memory() { return *memory_; }

private:
    mutable std::mutex mutex_;
    int running_ = 0;
    int childrenRunning_ = 0;
    struct Waiter {
        std::function<void()> granted;
        Kind kind;
    };
    std::deque<Waiter> waiters_;
    std::unique_ptr<platform::MemoryBudget> ownMemory_;
    platform::MemoryBudget* memory_;
};
