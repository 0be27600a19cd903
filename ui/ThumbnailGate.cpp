#include "ui/ThumbnailGate.h"

#include <algorithm>

#include "platform/Process.h"

ThumbnailGate& ThumbnailGate::shared() {
    static ThumbnailGate gate(platform::MemoryBudget::decoding());
    return gate;
}

ThumbnailGate::ThumbnailGate()
    : ownMemory_(std::make_unique<platform::MemoryBudget>(memoryBudget)), memory_(ownMemory_.get()) {}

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
    return memory_->reserve(bytes, [cancel] { return cancel.isCancelled(); });
}

void ThumbnailGate::releaseMemory(std::int64_t bytes) { memory_->release(bytes); }
