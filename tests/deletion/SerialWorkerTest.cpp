#include "deletion/SerialWorker.h"

#include "platform/DetachedJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Quitting waits for the worker's jobs (platform::waitForDetachedJobs): one
// still in the queue counts as much as one running, or its thread would take
// it up while the process is taken down. One dropped unstarted counts no more.
TEST(SerialWorker, AQueuedJobHoldsTheQuitUntilItRunsOrIsDropped) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    std::atomic<int> ran{0};
    auto holdFirst = [&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        ++ran;
    };
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    auto waitStarted = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return started; });
    };

    {
        SerialWorker worker;
        worker.post(holdFirst);
        // Counted as it is posted, before its thread can have taken it up.
        EXPECT_FALSE(platform::waitForDetachedJobs(0));
        worker.post([&] { ++ran; });
        ASSERT_TRUE(waitStarted());
        release();
        // Both run, and the quit waits for the second too.
        ASSERT_TRUE(platform::waitForDetachedJobs(60));
        EXPECT_EQ(ran, 2);
    }

    started = released = false;
    ran = 0;
    {
        auto worker = std::make_unique<SerialWorker>();
        worker->post(holdFirst);
        worker->post([&] { ran += 10; });
        ASSERT_TRUE(waitStarted());
        // Only queued, the second job already holds the quit.
        EXPECT_FALSE(platform::waitForDetachedJobs(0.2));
        worker.reset();  // drops the second; the first runs on
        EXPECT_FALSE(platform::waitForDetachedJobs(0.2));
        release();
        ASSERT_TRUE(platform::waitForDetachedJobs(60));
        EXPECT_EQ(ran, 1);
    }
}

}  // namespace
