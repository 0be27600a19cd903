#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw::test {

// Holds a worker (a listing, a measurement) until the test releases it; the
// test can first wait until the worker has arrived.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void wait() {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
    }
};

}  // namespace tw::test
