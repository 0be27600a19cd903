#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <memory>
#include <vector>

using platform::Clock;
using platform::MainThread;
using platform::TestClock;

TEST(MainThread, TestClockFiresInDueOrderAndHonoursCancel) {
    TestClock clock;
    Clock::setCurrent(&clock);
    std::vector<int> order;
    QObject ctx;
    MainThread::after(0.5, &ctx, [&] { order.push_back(2); });
    MainThread::after(0.25, &ctx, [&] { order.push_back(1); });
    auto cancelled = MainThread::after(0.3, &ctx, [&] { order.push_back(99); });
    cancelled.cancel();
    clock.advance(0.2);
    EXPECT_TRUE(order.empty());
    clock.advance(0.3);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(clock.now(), 0.5);
    Clock::setCurrent(nullptr);
}

TEST(MainThread, StepIsDroppedWhenContextIsGone) {
    TestClock clock;
    Clock::setCurrent(&clock);
    bool ran = false;
    auto ctx = std::make_unique<QObject>();
    MainThread::after(1, ctx.get(), [&] { ran = true; });
    ctx.reset();
    clock.advance(2);
    EXPECT_FALSE(ran);
    Clock::setCurrent(nullptr);
}

TEST(MainThread, PostFromWorkerRunsOnGuiThread) {
    bool onGui = false;
    QObject ctx;
    QThread* worker = QThread::create([&] { MainThread::post(&ctx, [&] { onGui = MainThread::isCurrent(); }); });
    worker->start();
    worker->wait();
    delete worker;
    MainThread::drain();
    EXPECT_TRUE(onGui);
}
