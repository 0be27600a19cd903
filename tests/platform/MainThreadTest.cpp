/*
 * Checks that delayed and posted steps run in due order, on the GUI thread, and not after the
 * object they are tied to has gone. The timer tests install a TestClock and move its time by hand,
 * then set the current clock back to null before that local clock dies. The posting tests queue
 * from a worker thread, join it and then drain the queue themselves, so the outcome is settled
 * before the checks.
 */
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
    // Queued against their due times (0.5 before 0.25), so {1, 2} can come only from sorting by
    // time.
    MainThread::after(0.5, &ctx, [&] { order.push_back(2); });
    MainThread::after(0.25, &ctx, [&] { order.push_back(1); });
    auto cancelled = MainThread::after(0.3, &ctx, [&] { order.push_back(99); });
    cancelled.cancel();
    clock.advance(0.2);
    EXPECT_TRUE(order.empty());
    // 0.2 + 0.3 lands exactly on 0.5, so a step due at the new time has to fire too.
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

// A worker posts through the guard it holds: the step runs while the object
// lives, and neither when it was gone before the post (an empty guard is not
// the application) nor when it goes before the step's turn.
TEST(MainThread, PostThroughAGuardRunsOnlyWhileItsObjectLives) {
    std::vector<const char*> ran;
    auto alive = std::make_unique<QObject>();
    auto goneBefore = std::make_unique<QObject>();
    auto goneAfter = std::make_unique<QObject>();
    const QPointer<QObject> aliveGuard(alive.get()), goneBeforeGuard(goneBefore.get()), goneAfterGuard(goneAfter.get());
    goneBefore.reset();
    QThread* worker = QThread::create([&] {
        MainThread::post(aliveGuard, [&] { ran.push_back("alive"); });
        MainThread::post(goneBeforeGuard, [&] { ran.push_back("gone before"); });
        MainThread::post(goneAfterGuard, [&] { ran.push_back("gone after"); });
    });
    worker->start();
    worker->wait();
    delete worker;
    goneAfter.reset();
    // The worker has been joined, so its posts are already made, and goneAfter died between its
    // post and this drain.
    MainThread::drain();
    EXPECT_EQ(ran, (std::vector<const char*>{"alive"}));
}
