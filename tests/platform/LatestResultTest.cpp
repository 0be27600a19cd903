#include "platform/LatestResult.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Results land in the order their work finishes; only the newest request's
// result is applied, and none once the owner is gone.
TEST(LatestResult, OnlyTheNewestResultLands) {
    std::vector<std::function<void()>> jobs;
    const platform::LatestResult::Runner runner = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    auto owner = std::make_unique<QObject>();
    platform::LatestResult latest;
    std::vector<int> applied;
    auto start = [&](int value) {
        latest.run<int>(owner.get(), latest.next(), runner, [value] { return value; },
                        [&](int v) { applied.push_back(v); });
    };
    start(1);
    start(2);
    EXPECT_EQ(latest.newest(), 2u);
    jobs[1]();  // the newest finishes first
    jobs[0]();
    platform::MainThread::drain();
    EXPECT_EQ(applied, std::vector<int>{2});

    start(3);
    latest.next();  // made stale before it finished, e.g. by a list written directly
    jobs[2]();
    platform::MainThread::drain();
    EXPECT_EQ(applied, std::vector<int>{2});

    start(4);
    owner.reset();
    jobs[3]();
    platform::MainThread::drain();
    EXPECT_EQ(applied, std::vector<int>{2});
}
