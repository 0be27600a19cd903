#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Lets at most six thumbnail generations run at once in the process. Callers
// that find every slot taken wait in arrival order; a released slot goes to
// the oldest waiter before any newcomer can take it.
class ThumbnailGate final {
public:
    static constexpr int maxConcurrent = 6;

    static ThumbnailGate& shared();

    ThumbnailGate() = default;
    ThumbnailGate(const ThumbnailGate&) = delete;
    ThumbnailGate& operator=(const ThumbnailGate&) = delete;

    // Runs granted once the caller holds a slot: at once (on this thread)
    // when one is free, else on the thread whose release() hands it over.
    // Safe from any thread.
    void acquire(std::function<void()> granted);
    // Gives a slot back; never takes running below 0.
    void release();

    int running() const;
    int waiting() const;

private:
    mutable std::mutex mutex_;
    int running_ = 0;
    std::deque<std::function<void()>> waiters_;
};
