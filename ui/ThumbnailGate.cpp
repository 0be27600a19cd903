/*
 * Hands out decode slots by running callbacks, and passes memory reservations on to a budget. The
 * counters and the queue change only under mutex_, while callbacks run outside it. Each granted
 * slot needs one release of the same kind, or the counts drift.
 */
#include "ui/ThumbnailGate.h"

#include <algorithm>

#include "platform/Process.h"

ThumbnailGate& ThumbnailGate::shared() {
    static ThumbnailGate gate(platform::MemoryBudget::decoding());
    return gate;
}

ThumbnailGate::ThumbnailGate()
    : ownMemory_(std::make_unique<platform::MemoryBudget>(memoryBudget)), memory_(ownMemory_.get()) {}

void ThumbnailGate::acquire(std::function<void()> granted, Kind kind) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= maxConcurrent || (kind == Kind::child && childrenRunning_ >= maxChildren)) {
            waiters_.push_back({std::move(granted), kind});
            return;
        }
        ++running_;
        childrenRunning_ += kind == Kind::child ? 1 : 0;
    }
    // Called with the mutex free, since the callback may itself call acquire or release.
    granted();
}

void ThumbnailGate::release(Kind kind) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        running_ = std::max(0, running_ - 1);
        if (kind == Kind::child)
            childrenRunning_ = std::max(0, childrenRunning_ - 1);
        // The slot passes straight to the oldest waiter that may run.
        const auto it = std::find_if(waiters_.begin(), waiters_.end(), [this](const Waiter& w) {
            // With a child running and child, picture queued, a picture's release skips the child
            // and starts the picture. A child's release has already lowered childrenRunning_, so
            // the queued child goes first.
            return w.kind == Kind::picture || childrenRunning_ < maxChildren;
        });
        if (it == waiters_.end())
            return;
        next = std::move(it->granted);
        // Retaken under the same lock that freed it, so no newcomer gets in between.
        ++running_;
        childrenRunning_ += it->kind == Kind::child ? 1 : 0;
        waiters_.erase(it);
    }
    next();
}

int ThumbnailGate::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int ThumbnailGate::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiters_.size());
}

bool ThumbnailGate::reserveMemory(std::int64_t bytes, const platform::CancelToken& cancel) {
    return memory_->reserve(bytes, [cancel] { return cancel.isCancelled(); });
}

void ThumbnailGate::releaseMemory(std::int64_t bytes) { memory_->release(bytes); }
