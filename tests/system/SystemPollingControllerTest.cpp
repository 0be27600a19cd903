/*
 * Checks how the polling controller chooses its pace, runs its ticks and publishes its readings. A
 * Rig joins a controller to a test clock, fixture files and a timer driven by that clock, so
 * advancing the clock fires ticks on the test's thread; Rig::tick takes one directly, without the
 * timer. A tick reads the groups chosen with setOptions and posts the results to the main thread's
 * queue, which must be drained before getters and signals show them. Two tests at the end use
 * other timers, one with a real polling thread and one that only counts starts.
 */
#include "HostFixture.h"
#include "platform/DeviceEvents.h"
#include "platform/MainThread.h"
#include "system/SystemPollingController.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Ticks on the test clock: the first firstDelayMs after start, then one
// every intervalMs, each on the test's thread.
class ClockPollTimer final : public PollTimer {
public:
    struct Start {
        int firstDelayMs, intervalMs, leewayMs;
    };
    std::vector<Start> starts;
    int stops = 0;
    // Counts callbacks that passed the generation check, so those dropped after a stop or restart
    // are not included.
    int ticks = 0;

    void start(int firstDelayMs, int intervalMs, int leewayMs, std::function<void()> tick) override {
        starts.push_back({firstDelayMs, intervalMs, leewayMs});
        schedule(firstDelayMs, intervalMs, std::move(tick));
    }
    // The callback already waiting on the clock is not cancelled there. Raising the generation
    // makes it stale, and it returns without ticking when its time comes.
    void stop() override {
        ++stops;
        ++generation_;
    }

private:
    // Each call takes a new generation, whether it comes from start or from the previous tick, so
    // only the callback scheduled last is current. A start while another schedule runs thereby
    // replaces it without a stop.
    void schedule(int delayMs, int intervalMs, std::function<void()> tick) {
        const int gen = ++generation_;
        platform::Clock::current().schedule(delayMs / 1000.0, [this, gen, intervalMs, tick] {
            if (gen != generation_)
                return;
            ++ticks;
            tick();
            schedule(intervalMs, intervalMs, tick);
        }, platform::Cancellable());
    }
    int generation_ = 0;
};

// The members are built in the order they are declared, and later ones take earlier ones: temps
// takes smc, and monitor takes temps and smart. Moving a member above one it is built from would
// hand over an object that does not exist yet.
struct Rig {
    platform::TestClock clock;
    HostFixture host;
    SMCMonitor smc{nullptr};
    TemperatureCenter temps{smc};
    // The second argument receives work to run and drops it, so the cache never runs work handed
    // over this way.
    SmartStatusCache smart{nullptr, [](std::function<void()>) {}};
    HardwareMonitor monitor{temps, smart, [](int) {}, [](const QString&) { return std::optional<QString>(); }};
    // The controller's unique_ptr takes ownership in the constructor below. This plain pointer
    // stays only for reading the counters and must not be used once the controller is gone.
    ClockPollTimer* timer = new ClockPollTimer;
    std::unique_ptr<SystemPollingController> controller;

    explicit Rig(double background = 5.0, double realtime = 0.8) {
        // The test clock is set before the controller exists, so the controller cannot meet the
        // real one.
        platform::Clock::setCurrent(&clock);
        controller = std::make_unique<SystemPollingController>(background, realtime, monitor,
                                                               std::unique_ptr<PollTimer>(timer));
    }
    ~Rig() {
        // The order matters: the controller goes while the monitor it uses is still alive, calls
        // still queued on the main thread are then run off, and the current clock is cleared
        // before the clock member is destroyed.
        controller.reset();
        platform::MainThread::drain();
        platform::Clock::setCurrent(nullptr);
    }
    // Works while the controller is suspended, as no timer is involved. The drain delivers what
    // the tick posted, so callers can check the results at once.
    void tick() {
        controller->tick();
        platform::MainThread::drain();
    }
    // The values not passed in are fixed so that the sums are easy to follow: Unevictable,
    // SUnreclaim, KernelStack and PageTables add up to 10000 kB. Mind the order: %1 takes
    // availableKB, the second parameter, and %2 takes anonKB.
    void memInfo(std::int64_t anonKB, std::int64_t availableKB) {
        host.proc("meminfo", QStringLiteral("MemTotal: 1000000 kB\nMemFree: 100000 kB\nMemAvailable: %1 kB\n"
                                            "Active(anon): %2 kB\nInactive(anon): 0 kB\nActive(file): 200000 kB\n"
                                            "Inactive(file): 100000 kB\nUnevictable: 1000 kB\nSUnreclaim: 2000 kB\n"
                                            "KernelStack: 3000 kB\nPageTables: 4000 kB\nZswap: 5000 kB\n"
                                            "SwapTotal: 500000 kB\nSwapFree: 400000 kB\n")
                                 .arg(availableKB)
                                 .arg(anonKB)
                                 .toLatin1());
    }
};

}  // namespace

TEST(PollingTimer, IntervalsAreClampedTruncatedAndFloored) {
    {
        // Both values lie below their floors, 0.5 s for background and 0.2 s for realtime, and are
        // raised to them. The leeway belongs to the pace and not to the interval: it stays 800 ms
        // even though the interval is only 500 ms.
        Rig rig(0.1, 0.05);
        EXPECT_EQ(rig.controller->backgroundInterval(), 0.5);
        EXPECT_EQ(rig.controller->realtimeInterval(), 0.2);
        rig.controller->setActivity(PollingControl::Activity::background);
        EXPECT_EQ(rig.controller->currentIntervalMS(), 500);
        EXPECT_EQ(rig.controller->currentLeewayMS(), 800);
        rig.controller->setActivity(PollingControl::Activity::realtime);
        EXPECT_EQ(rig.controller->currentIntervalMS(), 200);
        EXPECT_EQ(rig.controller->currentLeewayMS(), 120);
    }
    {
        // NaN compares false with everything, so a clamp made of plain comparisons could let it
        // through; it must end at the floor. 0.2001 s is 200.1 ms, of which 200 remain.
        Rig rig(NAN, 0.2001);
        EXPECT_EQ(rig.controller->backgroundInterval(), 0.5);
        rig.controller->setActivity(PollingControl::Activity::realtime);
        EXPECT_EQ(rig.controller->currentIntervalMS(), 200) << "truncated, then the floor";
    }
}

TEST(PollingTimer, ActivityRules) {
    Rig rig;
    EXPECT_FALSE(rig.controller->isRunning());
    EXPECT_EQ(rig.controller->activity(), PollingControl::Activity::suspended);

    rig.controller->setActivity(PollingControl::Activity::realtime);
    rig.controller->setActivity(PollingControl::Activity::realtime);
    ASSERT_EQ(rig.timer->starts.size(), 1u) << "asking again changes nothing";
    EXPECT_EQ(rig.timer->starts[0].firstDelayMs, 100);
    EXPECT_EQ(rig.timer->starts[0].intervalMs, 800);

    // Changing the interval from 800 to 5000 ms needs a new start of the timer, hence the second
    // entry.
    rig.controller->setActivity(PollingControl::Activity::background);
    ASSERT_EQ(rig.timer->starts.size(), 2u);
    EXPECT_EQ(rig.timer->starts[1].intervalMs, 5000);
    EXPECT_EQ(rig.timer->starts[1].leewayMs, 800);

    rig.controller->setActivity(PollingControl::Activity::suspended);
    EXPECT_FALSE(rig.controller->isRunning());
    EXPECT_EQ(rig.controller->currentIntervalMS(), 0);

    // Equal intervals: moving between the two paces keeps the running timer.
    Rig same(0.5, 0.5);
    // Both paces come to 500 ms here. Only a different interval restarts the timer, so the
    // realtime leeway of 120 ms is not taken up.
    same.controller->setActivity(PollingControl::Activity::background);
    same.controller->setActivity(PollingControl::Activity::realtime);
    EXPECT_EQ(same.timer->starts.size(), 1u);
    EXPECT_EQ(same.controller->currentLeewayMS(), 800) << "the earlier pace's leeway stays";
}

TEST(PollingTimer, TicksComeOnTheClockAndStopWithTheTimer) {
    Rig rig;
    // With options 0 a tick samples nothing, but the timer still runs and its ticks can be
    // counted.
    rig.controller->setOptions(0);
    rig.controller->setActivity(PollingControl::Activity::realtime);
    rig.clock.advance(0.099);
    EXPECT_EQ(rig.timer->ticks, 0);
    rig.clock.advance(0.001);
    EXPECT_EQ(rig.timer->ticks, 1) << "the first tick 0.1 s after the start";
    // The first tick came at 0.1 s, so 2.4 s more bring those at 0.9, 1.7 and 2.5 s. They all fire
    // within one advance, since each tick schedules the next.
    rig.clock.advance(0.8 * 3);
    EXPECT_EQ(rig.timer->ticks, 4);
    rig.controller->setActivity(PollingControl::Activity::suspended);
    rig.clock.advance(10);
    EXPECT_EQ(rig.timer->ticks, 4);
}

TEST(PollingTimer, NoTickWhileNoReaderIsShownAndTheActivityHolds) {
    Rig rig;
    rig.controller->setOptions(0);
    // The timer runs only when readers are shown and the activity is not suspended. Hiding the
    // readers stops the timer but leaves the activity as it was asked for, which is why showing
    // them again needs no second request.
    rig.controller->setReadersShown(false);
    rig.controller->setActivity(PollingControl::Activity::realtime);
    EXPECT_FALSE(rig.controller->isRunning()) << "nothing on screen reads the figures";
    rig.clock.advance(30);
    EXPECT_EQ(rig.timer->ticks, 0);
    EXPECT_EQ(rig.controller->activity(), PollingControl::Activity::realtime);

    rig.controller->setReadersShown(true);
    EXPECT_TRUE(rig.controller->isRunning());
    EXPECT_EQ(rig.controller->currentIntervalMS(), 800) << "the held activity's pace";
    rig.clock.advance(1);
    EXPECT_EQ(rig.timer->ticks, 2) << "0.1 s after the start, then 0.8 s later";

    // Hidden again, then a change of activity while hidden: still no tick,
    // and the new pace applies once shown.
    rig.controller->setReadersShown(false);
    rig.controller->setActivity(PollingControl::Activity::background);
    rig.clock.advance(60);
    EXPECT_EQ(rig.timer->ticks, 2);
    EXPECT_FALSE(rig.controller->isRunning());
    rig.controller->setReadersShown(true);
    EXPECT_EQ(rig.controller->currentIntervalMS(), 5000);

    // Shown while suspended starts nothing.
    rig.controller->setActivity(PollingControl::Activity::suspended);
    rig.controller->setReadersShown(false);
    rig.controller->setReadersShown(true);
    EXPECT_FALSE(rig.controller->isRunning());
}

TEST(PollingTimer, OwnersAskThroughTheGuiThread) {
    Rig rig;
    // These calls only post their change: the mode is still off until the queue is drained. The
    // posted changes then run one by one in the order they were made, so background starts the
    // timer first and realtime starts it again, giving two starts and not one merged change.
    rig.controller->setMemoryModeOnMain(PollingControl::MemoryMode::full);
    rig.controller->setActivityOnMain(PollingControl::Activity::background);
    rig.controller->setActivityOnMain(PollingControl::Activity::realtime);
    EXPECT_EQ(rig.controller->memoryMode(), PollingControl::MemoryMode::off);
    platform::MainThread::drain();
    EXPECT_EQ(rig.controller->memoryMode(), PollingControl::MemoryMode::full);
    EXPECT_EQ(rig.controller->activity(), PollingControl::Activity::realtime);
    EXPECT_EQ(rig.timer->starts.size(), 2u);
}

TEST(PollingTick, PublishesTheSampledGroupsInOneTurnInOrder) {
    Rig rig;
    rig.host.proc("stat", "cpu  1 0 1 10 0 0 0 0\n");
    std::vector<std::string> order;
    for (auto [signal, name] : {std::pair{&SystemPollingController::cpuChanged, "cpu"},
                                std::pair{&SystemPollingController::networkChanged, "network"},
                                std::pair{&SystemPollingController::diskChanged, "disk"},
                                std::pair{&SystemPollingController::batteryChanged, "battery"},
                                std::pair{&SystemPollingController::memoryChanged, "memory"}}) {
        // The init capture copies the name, because the loop's binding ends with each turn while
        // the connection lives on.
        QObject::connect(rig.controller.get(), signal, [&order, name = name] { order.push_back(name); });
    }
    rig.controller->setOptions(0);
    rig.tick();
    EXPECT_TRUE(order.empty()) << "options 0 sample and publish nothing";

    // Network and memory are left out, so their signals must be missing from the order and the
    // network keeps its initial dash.
    rig.controller->setOptions(PollingControl::processor | PollingControl::disk | PollingControl::battery);
    rig.controller->tick();
    EXPECT_TRUE(order.empty()) << "readings reach the GUI thread in a posted turn";
    platform::MainThread::drain();
    EXPECT_EQ(order, (std::vector<std::string>{"cpu", "disk", "battery"}));
    EXPECT_EQ(rig.controller->cpu().coreCount, 0) << "present whenever sampled";
    EXPECT_FALSE(rig.controller->cpu().usagePercent) << "counters that did not move, no earlier reading";
    EXPECT_FALSE(rig.controller->battery().hasBattery) << "a machine without a battery";
    EXPECT_FALSE(rig.controller->battery().percentage);
    EXPECT_EQ(rig.controller->disk().name, QStringLiteral("/"));
    EXPECT_GT(rig.controller->disk().totalBytes, 0u);
    EXPECT_EQ(rig.controller->network().interface, QStringLiteral("\u2014"));

    // Removing a group leaves its last value; the battery is published again.
    const auto total = rig.controller->disk().totalBytes;
    order.clear();
    rig.controller->setOptions(PollingControl::battery);
    rig.tick();
    EXPECT_EQ(order, (std::vector<std::string>{"battery"}));
    EXPECT_EQ(rig.controller->disk().totalBytes, total);
}

TEST(PollingTick, ReadsTheBatteryEveryTickButListsSuppliesOnlyAfterAnEvent) {
    Rig rig;
    platform::FakeDeviceEvents events;
    // The controller already exists at this point, so it has to look up the shared events when it
    // begins to watch and not in its constructor.
    platform::DeviceEvents::setSharedForTesting(&events);
    rig.host.sys("class/power_supply/BAT0/type", "Battery\n");
    rig.host.sys("class/power_supply/BAT0/status", "Discharging\n");
    rig.host.sys("class/power_supply/BAT0/capacity", "80\n");
    rig.controller->setOptions(PollingControl::battery);
    rig.tick();
    EXPECT_EQ(rig.controller->battery().percentage, 80);
    EXPECT_FALSE(rig.controller->battery().onACPower);

    // Two changes are made before one tick: a new value in a known supply's folder and a whole new
    // supply. Only the first shows, because the tick reads the supplies it already knows and does
    // not list the folder.
    rig.host.sys("class/power_supply/BAT0/capacity", "79\n");
    rig.host.sys("class/power_supply/ADP1/type", "Mains\n");
    rig.host.sys("class/power_supply/ADP1/online", "1\n");
    rig.tick();
    EXPECT_EQ(rig.controller->battery().percentage, 79) << "values are read on every tick";
    EXPECT_FALSE(rig.controller->battery().onACPower) << "the supplies' folder is not listed on every tick";

    events.deliver("add", "power_supply");
    rig.tick();
    EXPECT_TRUE(rig.controller->battery().onACPower) << "listed again after the kernel told of a new supply";

    // Hidden, the events are not taken; a supply that went meanwhile is
    // missed by no listing once the readers are back.
    rig.controller->setReadersShown(false);
    EXPECT_FALSE(events.watching());
    // The folder vanishes without an event. Only the new listing made after the readers return can
    // notice it; otherwise the controller would go on with a supply that is gone.
    QDir(rig.host.sysFolder("class/power_supply/ADP1")).removeRecursively();
    rig.controller->setReadersShown(true);
    EXPECT_TRUE(events.watching());
    rig.tick();
    EXPECT_FALSE(rig.controller->battery().onACPower) << "listed again after readers were shown";
    // events was declared after rig and is destroyed before it, so the shared pointer is cleared
    // while the object still exists.
    platform::DeviceEvents::setSharedForTesting(nullptr);
}

TEST(PollingMemory, ModesAndTheLightRefresh) {
    Rig rig;
    rig.memInfo(300000, 500000);
    rig.host.proc("pressure/memory", "some avg10=50.00 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    QSignalSpy spy(rig.controller.get(), &SystemPollingController::memoryChanged);

    rig.controller->setOptions(PollingControl::memory);
    rig.tick();
    EXPECT_EQ(spy.count(), 0) << "memory with mode off is never sampled";

    // Light mode refreshes only the pressure of an existing snapshot, so with none yet it has to
    // take a full one, which includes appBytes.
    rig.controller->setMemoryMode(PollingControl::MemoryMode::light);
    rig.tick();
    ASSERT_TRUE(rig.controller->memory()) << "light before any snapshot takes a full one";
    const auto first = *rig.controller->memory();
    EXPECT_EQ(first.appBytes, 300000LL * 1024);
    EXPECT_EQ(first.pressureText, QStringLiteral("High"));

    // Light ticks change only the pressure.
    rig.memInfo(900000, 50000);
    rig.host.proc("pressure/memory", "some avg10=20.00 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    // The meminfo figures were changed along with the stall file, so an unchanged appBytes proves
    // that a light tick does not take them over.
    rig.tick();
    const auto light = *rig.controller->memory();
    EXPECT_EQ(light.appBytes, first.appBytes);
    EXPECT_EQ(light.pressureText, QStringLiteral("Medium"));
    // The medium band starts at 0.6 and is 0.2 wide. A stall of 20 % lies a fifth of the way into
    // it: 0.6 + 0.2 × 0.2 = 0.64.
    EXPECT_DOUBLE_EQ(light.pressure01, 0.6 + 0.2 * 0.2);

    // A stall figure outside 0...100: light publishes nothing, full estimates.
    rig.host.proc("pressure/memory", "some avg10=101.00 avg60=0 avg300=0 total=1\n");
    // Counting from here shows that the light tick with the unusable figure sends no signal and
    // the full one sends exactly one. The full tick also reads meminfo again, so appBytes finally
    // moves to 900000 kB.
    const int before = spy.count();
    rig.tick();
    EXPECT_EQ(spy.count(), before);
    rig.controller->setMemoryMode(PollingControl::MemoryMode::full);
    rig.tick();
    EXPECT_EQ(spy.count(), before + 1);
    EXPECT_EQ(rig.controller->memory()->appBytes, 900000LL * 1024);
    EXPECT_EQ(rig.controller->memory()->pressureText, QStringLiteral("High")) << "some avg10 ≥ 50";
}

TEST(PollingMemory, FullSnapshotFromMeminfo) {
    Rig rig;
    rig.memInfo(300000, 340000);
    const auto m = SystemPollingController::fullMemorySnapshot();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->totalBytes, 1000000LL * 1024);
    EXPECT_EQ(m->appBytes, 300000LL * 1024);
    // Wired memory is the sum 1000 + 2000 + 3000 + 4000 kB of the four kernel and unevictable
    // entries. Used is then 300000 + 10000 + 5000 = 315000 kB, and cached is the two file entries,
    // 200000 + 100000 kB.
    EXPECT_EQ(m->wiredBytes, 10000LL * 1024);
    EXPECT_EQ(m->compressedBytes, 5000LL * 1024);
    EXPECT_EQ(m->usedBytes, 315000LL * 1024);
    EXPECT_EQ(m->cachedBytes, 300000LL * 1024);
    EXPECT_EQ(m->swapUsedBytes, 100000LL * 1024);
    // No stall file: the estimate (34 % available, 10 % swapped), level low.
    const double raw = SystemPollingController::estimatedPressure(m->totalBytes, 340000LL * 1024, m->compressedBytes,
                                                                  m->swapUsedBytes);
    EXPECT_GT(raw, 0.03);
    // The low band runs from 0.08 to 0.60, and the raw estimate of 0 to 1 is the position within
    // it.
    EXPECT_DOUBLE_EQ(m->pressure01, 0.08 + 0.52 * raw);
    EXPECT_EQ(m->pressureText, QStringLiteral("Low"));
    EXPECT_FALSE(SystemPollingController::kernelPressure());

    // A total of zero is raised to 1 byte, so that shares of it can be computed without dividing
    // by zero. The 5 kB of application memory would exceed that total, and the used figure is cut
    // back to it.
    rig.host.proc("meminfo", "MemTotal: 0 kB\nActive(anon): 5 kB\n");
    EXPECT_EQ(SystemPollingController::fullMemorySnapshot()->totalBytes, 1);
    EXPECT_EQ(SystemPollingController::fullMemorySnapshot()->usedBytes, 1) << "limited to the total";
}

TEST(PollingMemory, PressureBandsAndEstimate) {
    using C = SystemPollingController;
    // The second argument is the position within the level's band: halfway through medium, 0.6 to
    // 0.8, is 0.7. It is limited to 0 to 1 first, so 1.3 ends at the top of the high band and −2
    // at the bottom of the low one.
    EXPECT_DOUBLE_EQ(C::pressureBand(C::PressureLevel::medium, 0.5), 0.7);
    EXPECT_DOUBLE_EQ(C::pressureBand(C::PressureLevel::high, 1.3), 1.0);
    EXPECT_DOUBLE_EQ(C::pressureBand(C::PressureLevel::low, 0.5), 0.34);
    EXPECT_DOUBLE_EQ(C::pressureBand(C::PressureLevel::low, 0), 0.08);
    EXPECT_DOUBLE_EQ(C::pressureBand(C::PressureLevel::low, -2), 0.08);
    // More available memory means less pressure: 12 of 100 gives 1 and 23 gives 0.5. A straight
    // line through these two points reaches 0 at 34, and 40 already lies beyond it.
    EXPECT_DOUBLE_EQ(C::estimatedPressure(100, 40, 0, 0), 0);
    EXPECT_DOUBLE_EQ(C::estimatedPressure(100, 12, 0, 0), 1);
    EXPECT_DOUBLE_EQ(C::estimatedPressure(100, 23, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(C::estimatedPressure(0, 5, 0, 0), 0) << "an unknown total counts as 1 byte, all available";
    EXPECT_DOUBLE_EQ(C::estimatedPressure(100, 50, 46, 15), 0.1) << "compression and swap add their shares";
}

TEST(PollingThread, TicksRunOnThePollingThreadUntilStopped) {
    // The ticks run on the polling thread while the test reads these values, hence the atomics.
    // All the variables up to threadReleased are declared outside the block that holds the timer:
    // the lambdas keep references to them, and the thread is joined when that block ends.
    std::atomic<int> ticks{0};
    std::atomic<bool> onPollingThread{false};
    std::atomic<bool> stoppedScheduleTicked{false};
    std::atomic<bool> laterScheduleTicked{false};
    std::mutex mutex;
    std::condition_variable changed;
    // These two are plain bools because they are read and written only with the mutex held.
    bool threadHeld = false;
    bool threadReleased = false;
    {
        ThreadPollTimer timer;
        timer.start(1, 1, 0, [&] {
            onPollingThread =
                QThread::currentThread()->objectName() == QLatin1String("com.quelvo.Tarnwick.systemPolling");
            // The count goes up on each tick of the first schedule, but only the third goes on to
            // the wait.
            if (++ticks != 3)
                return;
            // The third tick keeps the polling thread busy until the test has
            // started and stopped another schedule.
            std::unique_lock lock(mutex);
            threadHeld = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test lock it to set threadReleased. The
            // condition also covers a wake-up without cause and a release that came before the
            // wait began.
            changed.wait(lock, [&] { return threadReleased; });
        });
        {
            std::unique_lock lock(mutex);
            // The limit turns a polling thread that never ticks into a failed test instead of a
            // hang.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return threadHeld; }));
        }
        EXPECT_TRUE(onPollingThread);
        // The thread is inside a tick, so it cannot take up this schedule
        // before it is stopped; a schedule stopped so never ticks.
        timer.start(1, 1, 0, [&] { stoppedScheduleTicked = true; });
        timer.stop();
        timer.start(1, 1, 0, [&] { laterScheduleTicked = true; });
        {
            // The flag is set under the lock so that the waiting thread cannot miss the change
            // between checking its condition and going to sleep.
            std::lock_guard lock(mutex);
            threadReleased = true;
        }
        changed.notify_all();
        // The thread takes up its work in order: once the later schedule has
        // ticked, the stopped one has been taken up and dropped.
        ASSERT_TRUE(tw::test::pumpUntil([&] { return laterScheduleTicked.load(); }, 60000));
        EXPECT_FALSE(stoppedScheduleTicked);
    }  // joins the polling thread
    // Read after the join, so no tick can still be under way. At one tick per millisecond, a first
    // schedule that had survived would have passed 3 while the later one was awaited.
    EXPECT_EQ(ticks.load(), 3) << "the first schedule ends when another starts";
}

// The shared controller is shut down as the application object goes: after
// that nothing starts polling again, whatever asks for it, and the timer
// (with the polling thread it owns) is gone.
TEST(PollingThread, AfterShutdownNothingStartsAgain) {
    // The test keeps its own copies of both shared pointers, so it can look at them after the
    // timer is gone. The use count of alive tells whether the timer exists: 2 while it holds its
    // copy, 1 once it is destroyed.
    struct CountingTimer final : PollTimer {
        std::shared_ptr<int> starts, alive;
        void start(int, int, int, std::function<void()>) override { ++*starts; }
        void stop() override {}
    };
    Rig rig;
    auto starts = std::make_shared<int>(0);
    auto alive = std::make_shared<int>(0);
    auto* timer = new CountingTimer;
    timer->starts = starts;
    timer->alive = alive;
    // A second controller beside the rig's, sharing its monitor but owning the counting timer. It
    // is declared after rig and so is destroyed before the monitor.
    SystemPollingController controller(5.0, 0.8, rig.monitor, std::unique_ptr<PollTimer>(timer));
    controller.setActivity(PollingControl::Activity::realtime);
    ASSERT_EQ(*starts, 1);
    ASSERT_EQ(alive.use_count(), 2);
    controller.shutdown();
    // Checked while the controller still exists: shutdown itself must destroy the timer, without
    // waiting for the controller's destructor.
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_FALSE(controller.isRunning());
    // Two different activities are asked for, so the rule that a repeated request changes nothing
    // cannot be what keeps the count at 1. The calls must also cope with the timer being gone.
    controller.setActivity(PollingControl::Activity::background);
    controller.setActivity(PollingControl::Activity::realtime);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_EQ(*starts, 1);
}
