#include "ui/ThumbnailGate.h"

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
