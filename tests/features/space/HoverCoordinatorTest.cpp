/*
 * Drives the hover delay on a test clock and checks which pairs of id and epoch come out, and
 * when. The fixture installs the clock, then builds the coordinator, whose handler appends each
 * delivery to a list that the tests compare. Time moves only through advance, which steps the
 * clock and then lets the pending work run.
 */
#include "features/space/HoverCoordinator.h"
#include "tests/features/space/SpaceFakes.h"

#include <gtest/gtest.h>

using space::HoverCoordinator;

namespace {

struct Delivery {
    std::optional<QUuid> id;
    quint64 epoch;
    bool operator==(const Delivery&) const = default;
};

struct CoordinatorFixture : ::testing::Test {
    platform::TestClock clock;
    std::unique_ptr<HoverCoordinator> co;
    std::vector<Delivery> got;
    QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        co = std::make_unique<HoverCoordinator>(0.12);
        co->setOnStableHandler([this](std::optional<QUuid> id, quint64 e) { got.push_back({id, e}); });
    }
    // The coordinator goes first, and pending work runs while the clock is still installed.
    void TearDown() override {
        co.reset();
        tw::test::space::settle();
        platform::Clock::setCurrent(nullptr);
    }
    void advance(double s) {
        clock.advance(s);
        tw::test::space::settle();
    }
};

}  // namespace

TEST_F(CoordinatorFixture, DeliversTheNewestOncePerPeriod) {
    EXPECT_EQ(co->delayNs(), 120000000u);
    co->enqueue(a, 5);
    advance(0.05);
    co->enqueue(b, 5);
    // This makes 0.119 s. The wait counts from the first enqueue: b comes by 0.121 s, not at 0.17
    // s.
    advance(0.069);
    EXPECT_TRUE(got.empty());
    advance(0.002);
    ASSERT_EQ(got, (std::vector<Delivery>{{b, 5}}));
    // It keeps running, delivering nothing with the epoch, until cancelled.
    advance(0.12);
    advance(0.12);
    EXPECT_EQ(got, (std::vector<Delivery>{{b, 5}, {std::nullopt, 5}, {std::nullopt, 5}}));
    co->cancel();
    tw::test::space::settle();
    // Counted after settling, so anything the cancel itself delivers is not mistaken for a later
    // period.
    const std::size_t n = got.size();
    advance(1.0);
    EXPECT_EQ(got.size(), n);
    EXPECT_FALSE(co->isRunning());
}

TEST_F(CoordinatorFixture, EpochZeroEndsTheWorker) {
    co->enqueue(a, 0);
    advance(0.12);
    advance(0.5);
    EXPECT_EQ(got, (std::vector<Delivery>{{a, 0}}));
    EXPECT_FALSE(co->isRunning());
}

TEST_F(CoordinatorFixture, CancelDuringTheWaitDeliversTheSnapshotOnceAndANewEnqueueStartsAgain) {
    co->enqueue(a, 7);
    advance(0.05);
    co->cancel();
    EXPECT_EQ(co->lastEpoch(), 8u);
    // Queued before the early delivery has been seen, yet that one still carries a with epoch 7.
    co->enqueue(b, 9);
    tw::test::space::settle();
    EXPECT_EQ(got, (std::vector<Delivery>{{a, 7}}));
    advance(0.12);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], (Delivery{b, 9}));
}
