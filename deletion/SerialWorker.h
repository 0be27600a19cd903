#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs jobs one after another, in the order they were posted, on a thread of
// its own that exists only while there is work (and half a second after).
// The destructor drops what has not started and waits for the job that runs.
class SerialWorker final {
public:
    SerialWorker() = default;
    ~SerialWorker() { stopAfterCurrent(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Drops the jobs that have not started and waits for the running one.
    // Jobs posted afterwards run again as usual.
    void stopAfterCurrent();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    bool running_ = false;
    bool stopping_ = false;
};
