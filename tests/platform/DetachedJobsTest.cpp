#include "platform/DetachedJobs.h"

#include "tests/common/Gate.h"

#include <gtest/gtest.h>

#include <atomic>

// Quitting waits for jobs on threads nobody joins, for a while and no longer.
TEST(DetachedJobs, QuittingWaitsForRunningJobsAndNoLongerThanItsGrace) {
    tw::test::Gate gate;
    std::atomic<bool> ended{false};
    platform::runDetached([&] {
        gate.wait();
        ended = true;
    });
    EXPECT_FALSE(platform::waitForDetachedJobs(0.05));  // held: the wait gives up
    gate.release();
    EXPECT_TRUE(platform::waitForDetachedJobs(10));
    EXPECT_TRUE(ended);

    {
        platform::DetachedJobScope counted;
        EXPECT_FALSE(platform::waitForDetachedJobs(0.01));
    }
    EXPECT_TRUE(platform::waitForDetachedJobs(0));
}
