#include "deletion/SerialWorker.h"

void SerialWorker::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_)
        return;
    // The last thread has left its loop (running_ is cleared there under the
    // lock) and only has to finish returning.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            if (jobs_.empty()) {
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
        finishing = std::move(thread_);
    }
    if (finishing.joinable())
        finishing.join();
}
