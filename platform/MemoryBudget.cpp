#include "platform/MemoryBudget.h"

#include <algorithm>
#include <chrono>

#include <malloc.h>

namespace platform {

MemoryBudget& MemoryBudget::decoding() {
    // Never destroyed: a worker may still give back its share while the
    // process's statics go.
    static auto* budget = new MemoryBudget(decodingBytes);
    return *budget;
}

std::int64_t MemoryBudget::clamped(std::int64_t bytes) const { return std::clamp<std::int64_t>(bytes, 0, total_); }

bool MemoryBudget::firstOfLine(std::uint64_t ticket, Line line) const {
    for (const Waiter& w : waiters_)
        if (w.line == line)
            return w.ticket == ticket;
    return false;
}

bool MemoryBudget::anyOfLine(Line line) const {
    return std::any_of(waiters_.begin(), waiters_.end(), [line](const Waiter& w) { return w.line == line; });
}

bool MemoryBudget::reserve(std::int64_t bytes, const std::function<bool()>& cancelled, Line line) {
    bytes = clamped(bytes);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    waiters_.push_back({ticket, line});
    auto leave = [&] {
        waiters_.erase(std::find_if(waiters_.begin(), waiters_.end(),
                                    [ticket](const Waiter& w) { return w.ticket == ticket; }));
    };
    for (;;) {
        if (cancelled && cancelled()) {
            leave();
            lock.unlock();
            freed_.notify_all();  // the next in line may fit now
            return false;
        }
        if (firstOfLine(ticket, line) && reserved_ + bytes <= total_)
            break;
        // A cancel cannot wake this wait: it is seen within a tick.
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    leave();
    reserved_ += bytes;
    lock.unlock();
    freed_.notify_all();
    return true;
}

bool MemoryBudget::tryReserve(std::int64_t bytes, Line line) {
    bytes = clamped(bytes);
    std::lock_guard lock(mutex_);
    if (anyOfLine(line) || reserved_ + bytes > total_)
        return false;
    reserved_ += bytes;
    return true;
}

void MemoryBudget::release(std::int64_t bytes) {
    bytes = clamped(bytes);
    {
        std::lock_guard lock(mutex_);
        reserved_ = std::max<std::int64_t>(0, reserved_ - bytes);
    }
    freed_.notify_all();
}

std::int64_t MemoryBudget::reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

int MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiters_.size());
}

bool MemoryReservation::hold(std::int64_t bytes) {
    if (!budget_) {
        held_ = std::max(held_, bytes);
        return true;
    }
    bytes = std::min(bytes, budget_->total());
    if (bytes <= held_)
        return true;
    if (held_ == 0) {
        if (!budget_->reserve(bytes, cancelled_, line_))
            return false;
    } else if (!budget_->tryReserve(bytes - held_, line_)) {
        return false;
    }
    held_ = bytes;
    return true;
}

void MemoryReservation::release() {
    if (!budget_ || held_ <= 0) {
        held_ = 0;
        return;
    }
    // What a large decode freed stays in its thread's heap, which the C
    // library hands back to the system only in part: eight workers that
    // each decoded a large photo once held half a gigabyte between them. It
    // goes back before the share does, so the next decode does not stand on
    // top of it.
    if (held_ >= kGiveBackAbove)
        ::malloc_trim(0);
    budget_->release(held_);
    held_ = 0;
}

}  // namespace platform
