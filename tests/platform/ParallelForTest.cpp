#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryIndexOnceOnWorkersInRange) {
    struct Case {
        std::size_t begin, end, grain;
    };
    // Nothing, one index, pieces that do and do not divide the range, more
    // pieces than threads, and a grain of 0 (taken as 1).
    const Case cases[] = {{0, 0, 1}, {7, 3, 1}, {5, 6, 1}, {0, 100000, 4096}, {3, 1000, 7}, {10, 50, 0}, {0, 9, 100}};
    for (const Case& c : cases) {
        const std::size_t size = c.end > c.begin ? c.end : c.begin;
        std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[size + 1]());
        std::atomic<bool> badWorker{false}, badPiece{false};
        platform::parallelFor(c.begin, c.end, c.grain, [&](std::size_t lo, std::size_t hi, int worker) {
            if (worker < 0 || worker >= platform::parallelForWorkers())
                badWorker = true;
            if (lo >= hi || hi - lo > std::max<std::size_t>(c.grain, 1))
                badPiece = true;
            for (std::size_t i = lo; i < hi; ++i)
                ++runs[i];
        });
        EXPECT_FALSE(badWorker) << c.begin << ".." << c.end;
        EXPECT_FALSE(badPiece) << c.begin << ".." << c.end;
        for (std::size_t i = 0; i <= size; ++i)
            ASSERT_EQ(runs[i].load(), i >= c.begin && i < c.end ? 1 : 0) << i << " of " << c.begin << ".." << c.end;
    }
}

// Called from jobs that take every thread of the pool, no helper can start
// until they end: each call must still finish, on its own thread.
TEST(ParallelFor, FinishesWhenThePoolHasNoThreadToSpare) {
    QThreadPool* pool = platform::workPool();
    const int jobs = pool->maxThreadCount();
    std::atomic<long long> total{0};
    std::atomic<int> done{0};
    for (int j = 0; j < jobs; ++j)
        pool->start([&] {
            platform::parallelFor(0, 1000, 10, [&](std::size_t lo, std::size_t hi, int) {
                for (std::size_t i = lo; i < hi; ++i)
                    total += static_cast<long long>(i);
            });
            ++done;
        });
    ASSERT_TRUE(pool->waitForDone(60000));
    EXPECT_EQ(done.load(), jobs);
    EXPECT_EQ(total.load(), 499500LL * jobs);
}

}  // namespace
