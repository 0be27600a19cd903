#include "ui/ThumbnailGate.h"

#include <algorithm>
#include <chrono>

#include "platform/Process.h"

ThumbnailGate& ThumbnailGate::shared() {
    static ThumbnailGate gate;
    return gate;
}

void ThumbnailGate::acquire(std::function<void()> granted) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= maxConcurrent) {
            waiters_.push_back(std::move(granted));
            return;
        }
        ++running_;
    }
    granted();
}

void ThumbnailGate::release() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        running_ = std::max(0, running_ - 1);
        if (waiters_.empty())
            return;
        next = std::move(waiters_.front());
        waiters_.pop_front();
        ++running_;  // the slot passes straight to the oldest waiter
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
    bytes = std::clamp<std::int64_t>(bytes, 0, memoryBudget);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    memoryWaiters_.push_back(ticket);
    for (;;) {
        if (cancel.isCancelled()) {
            memoryWaiters_.erase(std::find(memoryWaiters_.begin(), memoryWaiters_.end(), ticket));
            lock.unlock();
            memoryFreed_.notify_all();  // the next in line may fit now
            return false;
        }
        if (memoryWaiters_.front() == ticket && reserved_ + bytes <= memoryBudget)
            break;
        // The token cannot wake this wait: a cancel is seen within a tick.
        memoryFreed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    memoryWaiters_.pop_front();
    reserved_ += bytes;
    lock.unlock();
    memoryFreed_.notify_all();
    return true;
}

void ThumbnailGate::releaseMemory(std::int64_t bytes) {
    bytes = std::clamp<std::int64_t>(bytes, 0, memoryBudget);
    {
        std::lock_guard lock(mutex_);
        reserved_ = std::max<std::int64_t>(0, reserved_ - bytes);
    }
    memoryFreed_.notify_all();
}

std::int64_t ThumbnailGate::reservedMemory() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

int ThumbnailGate::memoryWaiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(memoryWaiters_.size());
}
