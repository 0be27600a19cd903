#include "platform/MemoryBudget.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::MemoryBudget;
using platform::MemoryReservation;

// A holder waits only while it holds nothing; one that holds some grows only
// into room that is free now and that nobody waits for, so that no two
// holders ever wait on each other. A cancelled wait leaves the line.
TEST(MemoryBudget, AHolderWaitsOnlyWhileItHoldsNothingAndGrowsOnlyIntoFreeRoom) {
    MemoryBudget budget(100);
    MemoryReservation a(&budget, {}), c(&budget, {});
    ASSERT_TRUE(a.hold(60));
    ASSERT_TRUE(c.hold(30));
    EXPECT_FALSE(a.hold(80)) << "20 more do not fit beside 90";
    EXPECT_EQ(a.held(), 60);
    EXPECT_EQ(budget.reserved(), 90);

    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        MemoryReservation d(&budget, {});
        granted = d.hold(50);
        d.release();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return budget.waiting() == 1; }, 10000));
    EXPECT_FALSE(c.hold(35)) << "5 more would fit, but one waits before";
    EXPECT_FALSE(granted.load());
    a.release();
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(budget.reserved(), 30);

    std::atomic<bool> stop{false}, wholeGranted{true};
    std::thread whole([&] {
        MemoryReservation e(&budget, [&] { return stop.load(); });
        wholeGranted = e.hold(1000);  // the whole budget at most
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return budget.waiting() == 1; }, 10000));
    stop = true;
    whole.join();
    EXPECT_FALSE(wholeGranted.load());
    EXPECT_EQ(budget.waiting(), 0);
    c.release();
    EXPECT_EQ(budget.reserved(), 0);
    MemoryReservation f(&budget, {});
    EXPECT_TRUE(f.hold(1000));
    EXPECT_EQ(budget.reserved(), 100);
}
