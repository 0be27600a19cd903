#include "deletion/SerialWorker.h"

#include <chrono>

namespace {
// A run posts one job at a time; the thread waits this long for the next one
// before it leaves, so a run does not start a thread per item.
constexpr auto kIdleLinger = std::chrono::milliseconds(500);
}  // namespace

void SerialWorker::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) {
        wake_.notify_one();
        return;
    }
    // The last thread has left its loop (running_ is cleared there under the
    // lock) and only has to finish returning.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kIdleLinger, [this] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty() || stopping_) {
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void SerialWorker::stopAfterCurrent() {
    std::thread finishing;
    {
        std::unique_lock lock(mutex_);
        jobs_.clear();
        stopping_ = true;
        finishing = std::move(thread_);
        wake_.notify_all();
    }
    if (finishing.joinable())
        finishing.join();
    std::unique_lock lock(mutex_);
    stopping_ = false;
}
