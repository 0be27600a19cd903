/*
 * Checks the model behind the overview page against scripted tools, a fixture home and a clock
 * that moves only when told. The first tests call the model's static helpers directly; the later
 * ones build a ModelRig, change its flags or files, call make() and then load. Once the first load
 * has ended, readings reach the model through the sampler's signals, which the tests emit
 * themselves or trigger with tick(). The order matters: whatever the load reads must be in place
 * before loadIfNeeded(), and the live tests wait for loaded() before they send anything.
 */
#include "features/overview/OverviewViewModel.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/system/HostFixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::ScopedToolOverride;

// A pending-updates tool made of a shell script.
QByteArray tool(tw::test::FixtureTree& tree, const QString& name, const QByteArray& body) {
    // The folder name has a space and an umlaut, so a path that was split at blanks or wrongly
    // encoded would not start the tool.
    const QString path = tree.file(QStringLiteral("Werkzeug ü/") + name, "#!/bin/sh\n" + body);
    // The file is written without regard to its mode, so the execute bit has to be added before
    // the script can be run directly.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFile::encodeName(path);
}

TEST(PendingUpdates, CountsLabelLines) {
    struct Case {
        const char* what;
        QByteArray output;
        std::optional<int> count;
    };
    // In the first case a bare \r ends a line as \n does, so B and C count separately and the
    // tab-indented title adds nothing: 3. The last case breaks its lines with U+2028 and U+0085,
    // again 3. Bytes that are not valid UTF-8 give no count even though a label precedes them.
    const Case cases[] = {
        {"three labels", "Software Update found:\n* Label: A\n\tTitle\n* Label: B\r* Label: C\n", 3},
        {"none is none, not 0", "No new software available.\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "* Label: \xff\xfe\n", std::nullopt},
        {"case-sensitive", "* label: a\n", std::nullopt},
        {"unicode line breaks", QByteArray("Label: a\xe2\x80\xa8Label: b\xc2\x85Label: c"), 3},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share one EXPECT line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OverviewViewModel::countLabelLines(c.output), c.count);
    }
}

TEST(PendingUpdates, RunsTheToolAndDrainsItsOutputWhileItRuns) {
    tw::test::FixtureTree tree;
    // The second label goes to stderr and the third has no asterisk, so 3 is reached only if both
    // streams are read and "Label:" alone is enough.
    const QByteArray tool3 = tool(tree, "drei", "echo '* Label: A'; echo '* Label: B' >&2; echo 'Label: C'\n");
    {
        ScopedToolOverride o(OverviewViewModel::softwareUpdateTool, tool3);
        EXPECT_EQ(OverviewViewModel::countPendingSystemUpdates(25, {}), 3);
    }
    // Far more than a pipe holds before the labels: a tool left undrained
    // until it exits would block on the full pipe until the deadline.
    const QByteArray chatty =
        tool(tree, "viel", "i=0; while [ $i -lt 4000 ]; do echo 'Finding available software ........................'; "
                           "i=$((i+1)); done; echo '* Label: Big-1'; echo '* Label: Big-2'\n");
    {
        // 4000 lines of about 50 bytes come to some 200 KB, while a Linux pipe holds 64 KB by
        // default. The limit of 600 s gives a slow machine time to finish, so a missing count
        // points to a blocked pipe and not to the load on the machine.
        ScopedToolOverride o(OverviewViewModel::softwareUpdateTool, chatty);
        EXPECT_EQ(OverviewViewModel::countPendingSystemUpdates(600, {}), 2);
    }
    // A tool that never ends is terminated at the deadline: no count.
    const QByteArray hangs = tool(tree, "haengt", "echo '* Label: A'; exec sleep 1000\n");
    {
        // The script's exec puts sleep in the shell's place, so the process that is ended is the
        // one holding the pipe, with no child left behind it.
        ScopedToolOverride o(OverviewViewModel::softwareUpdateTool, hangs);
        // One label was printed before the deadline, yet the result is no count and not 1: partial
        // output is not reported.
        EXPECT_EQ(OverviewViewModel::countPendingSystemUpdates(0.5, {}), std::nullopt);
    }
    {
        // Nothing exists at this path. A tool that cannot be started gives the same empty result
        // as one that times out.
        ScopedToolOverride o(OverviewViewModel::softwareUpdateTool, QFile::encodeName(tree.path("fehlt")));
        EXPECT_EQ(OverviewViewModel::countPendingSystemUpdates(25, {}), std::nullopt);
    }
}

TEST(OverviewHistories, ClampTrimAndRound) {
    EXPECT_EQ(OverviewViewModel::clampUsage(130.0), 100);
    EXPECT_EQ(OverviewViewModel::clampUsage(-5.0), 0);
    // NaN fails every ordinary comparison, so limits alone would not reliably catch it; it has to
    // end up as 0 like a missing reading.
    EXPECT_EQ(OverviewViewModel::clampUsage(std::nan("")), 0);
    EXPECT_EQ(OverviewViewModel::clampUsage(std::nullopt), 0);
    EXPECT_EQ(OverviewViewModel::clampRate(std::nullopt), 0);
    EXPECT_EQ(OverviewViewModel::clampRate(-1.0), 0);
    // Rates have a floor of 0 but are not held to the 100 of a percentage.
    EXPECT_EQ(OverviewViewModel::clampRate(3000.0), 3000);
    // Samples 0 to 60 are 61 values for a history of 60, so the oldest, 0, is dropped from the
    // front and 1 becomes the first.
    QList<double> h;
    for (int i = 0; i < 61; ++i)
        OverviewViewModel::appendSample(h, i);
    EXPECT_EQ(h.size(), 60);
    EXPECT_EQ(h.first(), 1);
    EXPECT_EQ(h.last(), 60);
    // 12.5 becomes 13, so halves round up here; rounding to the nearest even number would give 12.
    // Likewise 99.4 stays at 99 and 99.5 becomes 100.
    EXPECT_EQ(OverviewViewModel::percentText(0.125), QStringLiteral("13%"));
    EXPECT_EQ(OverviewViewModel::percentText(0.994), QStringLiteral("99%"));
    EXPECT_EQ(OverviewViewModel::percentText(0.995), QStringLiteral("100%"));
}

// A model over a fixture machine: a sampler that ticks only when told, a
// fixture home and defaults in memory.
struct ModelRig {
    // Members are built in the order they are declared and destroyed in reverse. The clock comes
    // first and the model last, so what the model uses outlives it.
    platform::TestClock clock;
    HostFixture host;
    tw::test::FixtureTree home;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    // These four lines must keep their order: temps refers to smc, and monitor refers to temps and
    // smart.
    SMCMonitor smc{nullptr};
    TemperatureCenter temps{smc};
    // The runner drops the function it is handed, so work passed to it is never carried out.
    SmartStatusCache smart{nullptr, [](std::function<void()>) {}};
    HardwareMonitor monitor{temps, smart, [](int) {}, [](const QString&) { return std::optional<QString>(); }};
    std::unique_ptr<SystemPollingController> polling;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    // Atomic, so the callbacks may count on another thread while the test reads the totals.
    std::atomic<int> gathers{0};
    std::atomic<int> measures{0};
    // Both flags are read when the callbacks run, not when the rig is built. A test sets them
    // before make() so that construction and load see the same answer.
    bool homeGranted = true;
    bool fdaGranted = true;

    // Ignores start(), so the sampler never ticks by itself and a reading arrives only when a test
    // calls tick() or emits a signal.
    struct NoTimer final : PollTimer {
        void start(int, int, int, std::function<void()>) override {}
        void stop() override {}
    };

    // Puts the global hooks in place before the sampler is created. The model is left to make(),
    // which gives a test room to change flags, write files or save a cache first.
    ModelRig() {
        platform::Clock::setCurrent(&clock);
        // Only the home is replaced; the system root already in force is passed through unchanged.
        roots = std::make_unique<tw::test::ScopedRoots>(home.folder(QStringLiteral("Zuhause ö")),
                                                        platform::Roots::systemRoot());
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::FullDiskAccess::setProbeForTesting([this] { return fdaGranted; });
        polling = std::make_unique<SystemPollingController>(5, 0.8, monitor, std::make_unique<NoTimer>());
        // The fixture system has no updates tool until a test writes one: counts are none.
    }
    // The model goes first because its services hold a plain pointer to the sampler. Posted work
    // is then drained while the probe, the defaults and the clock still exist. The hooks are
    // cleared last, before the members they point to are destroyed; otherwise the next test would
    // inherit dangling pointers.
    ~ModelRig() {
        model.reset();
        polling.reset();
        platform::MainThread::drain();
        platform::FullDiskAccess::setProbeForTesting({});
        platform::Defaults::resetForTesting();
        platform::Clock::setCurrent(nullptr);
    }

    // The callbacks capture the rig itself, so the rig must outlive every model made from these
    // services.
    OverviewServices services() {
        OverviewServices s;
        s.polling = polling.get();
        s.gatherFacts = [this] {
            ++gathers;
            OverviewFacts f;
            f.productName = QStringLiteral("MacBook Pro");
            // The values here are chosen to force the fallbacks: a capacity of 0 against a volume
            // of 1000, a usage above 100 and a missing file system type.
            f.storageCapacity = 0;
            // With 1000 in total and 400 free, 600 are used, and 100 of them count as purgeable.
            f.volume = {QStringLiteral("Macintosh HD"), 1000, 400, 100};
            f.coreCount = 8;
            f.cpu.usage = 130;
            f.disk.fileSystemType = std::nullopt;
            return f;
        };
        // No value stands for a home that may not be read; the load then has nothing to measure.
        s.homeAccess = [this]() -> std::optional<QString> {
            if (!homeGranted)
                return std::nullopt;
            return platform::Roots::home();
        };
        s.measureTargets = [this](const QList<storage::Target>& targets, const platform::CancelToken&) {
            ++measures;
            std::array<std::uint64_t, 8> sizes{};
            // The first target gets 0, Music 50 and the others 10, so a size that lands on the
            // wrong category shows up. Over eight targets that is 0 + 50 + 6 * 10 = 110.
            for (qsizetype i = 0; i < targets.size(); ++i)
                sizes[std::size_t(i)] = targets[i].name == QLatin1String("Music") ? 50 : i == 0 ? 0 : 10;
            return sizes;
        };
        // Leaves the state as it is at construction, so nothing from the real machine gets in
        // before the load.
        s.constructionFacts = [](OverviewState&) {};
        s.systemUpdates = updates;
        return s;
    }

    // The reference is good until the model is reset or make() is called again, which replaces the
    // model.
    OverviewViewModel& make() {
        model = std::make_unique<OverviewViewModel>(services());
        return *model;
    }
    // Waits for the storage result and for the binding to the sampler. A signal emitted before the
    // binding would not reach the model.
    bool loaded() {
        return tw::test::pumpUntil([this] { return !model->state().loadingStorage && model->didBindPolling(); });
    }

    std::unique_ptr<OverviewViewModel> model;
    // Read by services(), so a test that supplies a counter must set it before make().
    platform::SystemUpdateCounter* updates = nullptr;
};

TEST(OverviewLoad, FactsOnceAndTheScanOfTheEightFolders) {
    ModelRig rig;
    for (const char* f : {"Documents", "Downloads", "Desktop", "Pictures", "Music", "Movies", "Library/Caches"})
        rig.home.folder(QStringLiteral("Zuhause ö/") + f);
    OverviewViewModel& vm = rig.make();
    // The flag is already set before any load is asked for, so the page can start out in its
    // loading state.
    EXPECT_TRUE(vm.state().loadingStorage);
    vm.loadIfNeeded();
    // The second call comes while the first load may still be under way and must not start
    // another; the gather count of 1 below proves it.
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    EXPECT_EQ(rig.gathers.load(), 1);
    const OverviewState& s = vm.state();
    EXPECT_EQ(s.totalBytes, 1000u);  // the volume's capacity stands in for a summary of 0
    // The usage of 130 is limited to 100 and becomes the first point of the history.
    EXPECT_EQ(s.cpuUsageHistory, QList<double>{100});
    EXPECT_EQ(s.networkUploadHistory, QList<double>{0});
    EXPECT_EQ(s.diskFileSystemType, QStringLiteral("\u2014"));
    EXPECT_EQ(s.cpuCoreCount, 8);
    ASSERT_EQ(s.categories.size(), 11);
    EXPECT_EQ(s.categories[0].bytes, 0u);
    // This is Music, the one folder measured at 50. The entry for the rest then comes to 600 - 110
    // - 100 = 390.
    EXPECT_EQ(s.categories[5].bytes, 50u);
    EXPECT_EQ(s.categories[8].bytes, 600 - 110 - 100u);  // Other: used minus folders minus purgeable
    EXPECT_EQ(rig.measures.load(), 1) << "one walk over every category";
    // The result is kept for the next launch.
    const std::optional<StorageOverviewCache> cache = storage::loadCache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->categories.size(), 11);
}

TEST(OverviewLoad, AFreshCacheIsShownAndNothingIsMeasured) {
    ModelRig rig;
    // Together with the next test this brackets the age limit: 23 hours still counts as fresh, 25
    // does not. The age is taken from the test clock, so no real time passes.
    storage::saveCache(storage::placeholderCategories(77), rig.clock.wallNow().addSecs(-23 * 3600));
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    // The saved placeholders have six entries and a measurement has eleven, so the size alone
    // tells which of the two is shown.
    EXPECT_EQ(vm.state().categories.size(), 6);
    EXPECT_EQ(rig.measures.load(), 0);
}

TEST(OverviewLoad, AStaleCacheIsMeasuredAgain) {
    ModelRig rig;
    storage::saveCache(storage::placeholderCategories(77), rig.clock.wallNow().addSecs(-25 * 3600));
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    EXPECT_EQ(vm.state().categories.size(), 11);
}

TEST(OverviewLoad, NoAccessGivesPlaceholdersWithoutTouchingTheCache) {
    for (bool fda : {false, true}) {
        // A new rig each round gives empty defaults, so the check for a missing cache cannot see
        // what the other round left.
        ModelRig rig;
        rig.fdaGranted = fda;
        rig.homeGranted = !fda;  // one of the two is missing each time
        OverviewViewModel& vm = rig.make();
        // The flag follows the disk access probe alone: in the second round the home is refused
        // but noFDA stays false.
        EXPECT_EQ(vm.state().noFDA, !fda);
        vm.loadIfNeeded();
        ASSERT_TRUE(rig.loaded());
        EXPECT_EQ(vm.state().categories.size(), 6);
        // For a capacity of 1000 the last placeholder takes half, 500, and the five before it
        // share the rest.
        EXPECT_EQ(vm.state().categories.last().bytes, 500u);
        EXPECT_EQ(rig.measures.load(), 0);
        // Saving the placeholders would make them pass for a fresh measurement at the next launch,
        // and real figures would be held back for a day.
        EXPECT_FALSE(storage::loadCache());
    }
}

TEST(OverviewLive, AGroupIsCopiedOnlyOnceTheSamplerHasReadIt) {
    ModelRig rig;
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    // Nothing sampled yet: the sampler's start values ("—", 0 bytes) must
    // not replace what the first load found.
    EXPECT_EQ(vm.state().totalBytes, 1000u);
    EXPECT_EQ(vm.state().cpuUsageHistory, QList<double>{100});

    rig.polling->setOptions(PollingControl::disk | PollingControl::processor);
    // One tick by hand takes the place of the timer, which never fires in this rig.
    rig.polling->tick();
    // The reading may be delivered through the event loop, so the test waits for the disk bit
    // before it compares.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return rig.polling->sampledGroups() & PollingControl::disk; }));
    // Compared with the sampler's own values, because they now come from the sampled host and no
    // longer from gatherFacts.
    EXPECT_EQ(vm.state().totalBytes, rig.polling->disk().totalBytes);
    EXPECT_EQ(vm.state().primaryVolumeName, rig.polling->disk().name);
}

// Calls the apply methods directly, with no load and no signal, so each one is checked for the
// fields it writes.
TEST(OverviewLive, SnapshotsWriteTheirFields) {
    ModelRig rig;
    OverviewViewModel& vm = rig.make();
    DiskSnapshot disk;
    disk.name = QStringLiteral("Daten");
    vm.applyDisk(disk);
    EXPECT_EQ(vm.state().diskFileSystemType, QStringLiteral("\u2014"));
    EXPECT_EQ(vm.state().primaryVolumeName, QStringLiteral("Daten"));
    // A missing snapshot is written as 0% and does not leave the text empty.
    vm.applyMemory(std::nullopt);
    EXPECT_EQ(vm.state().memoryPressureValueText, QStringLiteral("0%"));
    MemorySnapshot m;
    m.pressure01 = 0.125;
    m.usedBytes = 42;
    vm.applyMemory(m);
    EXPECT_EQ(vm.state().memoryPressureValueText, QStringLiteral("13%"));
    EXPECT_EQ(vm.state().memoryUsedBytes, 42);
}

TEST(OverviewLive, HistoriesTakeOneSampleASecondTheLatestKept) {
    ModelRig rig;
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    rig.polling->setOptions(PollingControl::processor | PollingControl::network);
    auto cpuAt = [&](std::optional<double> usage) {
        // Drive the sampler's signal with a chosen reading.
        CPUSnapshot c;
        c.usagePercent = usage;
        // Writes into the sampler's own snapshot through the reference that cpu() returns, because
        // the signal carries no value and the model has to read it back from there.
        const_cast<CPUSnapshot&>(rig.polling->cpu()) = c;
        emit rig.polling->cpuChanged();
    };
    cpuAt(10);   // first of the second: taken at once
    cpuAt(-5);
    cpuAt(130);  // latest of the second: taken when the second ends
    // The leading 100 comes from the load. The 10 was taken at once; -5 and then 130 only wait,
    // the later one replacing the earlier.
    EXPECT_EQ(vm.state().cpuUsageHistory, (QList<double>{100, 10}));
    rig.clock.advance(1.0);
    // The second is over, so the waiting 130 is taken and limited to 100. The -5 never appears.
    EXPECT_EQ(vm.state().cpuUsageHistory, (QList<double>{100, 10, 100}));
    cpuAt(std::nullopt);  // no usage: no sample
    rig.clock.advance(1.0);
    rig.clock.advance(1.0);
    EXPECT_EQ(vm.state().cpuUsageHistory.size(), 3);
    // After quiet seconds nothing is waiting, so this reading is again taken at once, and -5 is
    // raised to 0.
    cpuAt(-5);
    EXPECT_EQ(vm.state().cpuUsageHistory.last(), 0);

    NetworkSnapshot n;
    const_cast<NetworkSnapshot&>(rig.polling->network()) = n;
    // The clock has not moved since the last processor sample, yet this one is taken at once: each
    // history has its own one-second window. The 0 before it is from the load.
    emit rig.polling->networkChanged();
    EXPECT_EQ(vm.state().networkUploadHistory, (QList<double>{0, 0}));
    EXPECT_EQ(vm.state().networkDownloadHistory, (QList<double>{0, 0}));
}

// The uptime moves on with the clock, on the sampler's deliveries only.
TEST(OverviewLive, TheUptimeFollowsTheClockAtTheSamplersPace) {
    ModelRig rig;
    // 1325.4 s are 22 min and 5 s. With 840 s more it is 2165 s, or 36 min, and another 3600 s
    // make it 1 h 36 min. The file must be there before the load reads it.
    rig.host.proc(QStringLiteral("uptime"), "1325.40 2000.00\n");
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(rig.loaded());
    EXPECT_EQ(vm.state().uptime, QStringLiteral("22m"));
    rig.clock.advance(14 * 60);
    // Moving the clock does not change the text by itself; a delivery from the sampler is needed
    // to refresh it.
    emit rig.polling->cpuChanged();
    EXPECT_EQ(vm.state().uptime, QStringLiteral("36m"));
    rig.clock.advance(3600);
    emit rig.polling->memoryChanged();  // a delivery with no memory figures still moves it
    EXPECT_EQ(vm.state().uptime, QStringLiteral("1h 36m"));
}

TEST(OverviewUpdates, CountedAfterLoadThenFiveSecondsLaterThenEveryFiveMinutes) {
    ModelRig rig;
    tw::test::FixtureTree tree;
    const QString marker = tree.path(QStringLiteral("läufe"));
    // Each run adds one line to the marker file, so its line count is the number of runs. The two
    // labels printed are what the model should report.
    const QString script = rig.host.root(QStringLiteral("usr/sbin/softwareupdate"),
                                         "#!/bin/sh\necho x >> '" + QFile::encodeName(marker) +
                                             "'; echo 'Label: a'; echo 'Label: b'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto countRuns = [&] {
        QFile f(marker);
        // The marker does not exist until the script has run once, so a file that cannot be opened
        // means 0 runs.
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    // Waits for the timer as well as the count: if the clock were advanced before the timer is
    // set, the step would not count towards the wait.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm.state().systemUpdateCount.has_value() && vm.hasUpdateTimer(); }));
    EXPECT_EQ(vm.state().systemUpdateCount, 2);
    EXPECT_EQ(countRuns(), 1);
    rig.clock.advance(4.5);
    // The condition never holds, so this just lets events and processes run for 50 ms of real
    // time. A count started too early would get the chance to show.
    tw::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(countRuns(), 1);
    // 4.5 + 0.5 reaches the 5 s. The script runs in real time, so the next line waits for its
    // marker.
    rig.clock.advance(0.5);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return countRuns() == 2; }));
    rig.clock.advance(299);
    tw::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(countRuns(), 2);
    // 299 + 1 makes the 300 s between later counts; one second earlier nothing had run.
    rig.clock.advance(1);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return countRuns() == 3; }));
    // Once the model is gone no count runs.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return true; }));
    rig.model.reset();
    // Two full periods pass without a model, so a timer left behind would have fired.
    rig.clock.advance(600);
    tw::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(countRuns(), 3);
}

TEST(OverviewUpdates, TheCountRestsWhileTheFiguresAreOffScreenAndCatchesUpOnReturn) {
    ModelRig rig;
    tw::test::FixtureTree tree;
    const QString marker = tree.path(QStringLiteral("läufe"));
    const QString script = rig.host.root(QStringLiteral("usr/sbin/softwareupdate"),
                                         "#!/bin/sh\necho x >> '" + QFile::encodeName(marker) + "'; echo 'Label: a'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto countRuns = [&] {
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    OverviewViewModel& vm = rig.make();
    vm.loadIfNeeded();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return countRuns() == 1 && vm.hasUpdateTimer(); }));

    // Hidden 2 s into the 5 s wait: nothing runs, however long it stays away.
    rig.clock.advance(2);
    vm.setShown(false);
    // Hiding removes the timer itself, so the 1000 s below find nothing to fire.
    EXPECT_FALSE(vm.hasUpdateTimer());
    rig.clock.advance(1000);
    tw::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(countRuns(), 1);

    // Back after the count was due: it runs at once, then every 300 s.
    vm.setShown(true);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return countRuns() == 2; }));
    EXPECT_TRUE(vm.hasUpdateTimer());

    // Hidden and back before the next is due: the wait goes on where it was.
    rig.clock.advance(100);
    vm.setShown(false);
    rig.clock.advance(50);
    vm.setShown(true);
    // The time spent hidden counts too: 100 shown, 50 hidden and 149 shown make 299 s, one short
    // of the next count. A wait that was restarted on return would need another 151 s after this.
    rig.clock.advance(149);
    tw::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(countRuns(), 2);
    rig.clock.advance(1);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return countRuns() == 3; }));
}

// Without the update tool the package manager counts; when it cannot, no
// count is shown rather than a zero.
TEST(OverviewUpdates, WithoutTheToolThePackageManagerCounts) {
    struct Counter final : platform::SystemUpdateCounter {
        std::optional<int> answer;
        int asked = 0;
        void count(QObject* context, double timeoutSeconds, std::function<void(std::optional<int>)> done) override {
            ++asked;
            EXPECT_EQ(timeoutSeconds, 25);
            // Answers through the event loop, so done runs after count() has returned, as with a
            // real service. The posted function uses this counter, which therefore has to live
            // until it has run.
            platform::MainThread::post(context, [this, done] { done(answer); });
        }
    };
    for (const std::optional<int> answer : {std::optional<int>(4), std::optional<int>()}) {
        // Declared before the rig, so it is destroyed after the model that holds a pointer to it.
        Counter counter;
        counter.answer = answer;
        ModelRig rig;
        rig.updates = &counter;
        OverviewViewModel& vm = rig.make();
        vm.loadIfNeeded();
        // Waits for the timer and not for a count, because in the second round there never is one.
        ASSERT_TRUE(tw::test::pumpUntil([&] { return vm.hasUpdateTimer(); }));
        EXPECT_EQ(counter.asked, 1);
        EXPECT_EQ(vm.state().systemUpdateCount, answer);
        rig.clock.advance(5);
        // The repeat after 5 s comes in both rounds: a count that gave no answer does not stop the
        // schedule.
        ASSERT_TRUE(tw::test::pumpUntil([&] { return counter.asked == 2; }));
    }
}

}  // namespace
