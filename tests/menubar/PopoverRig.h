/*
 * Fills the global slots for clock, defaults, notification centre and workspace with test objects,
 * and builds popover roots on top of them. PanelRig's constructor installs these objects before it
 * creates the polling controller, model, launcher and shortcut store, and its destructor clears
 * the slots again. A test usually sets a state on the model, calls makeRoot, acts on the root and
 * then reads the rig's counters and recorders. Only one rig can be in use at a time, because each
 * claims the same slots.
 */
#pragma once

// The shared objects of the panel over fixtures: a model whose readings the
// test sets, a sampler that never ticks on its own, defaults in memory,
// notification centres of this process only, a recording workspace and a
// launcher on the test clock.
#include "pages/DockedSidebarController.h"
#include "features/overview/OverviewViewModel.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/popover/MenubarPopoverRoot.h"
#include "modules/BarShortcutStore.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "system/SMCMonitor.h"
#include "system/SmartStatusCache.h"
#include "system/SystemPollingController.h"
#include "system/TemperatureCenter.h"
#include "tests/common/TestSupport.h"
#include "tests/features/vaults/VaultsVMFakes.h"

#include <memory>

namespace popover::test {

class LocalDistributedCenter final : public platform::DistributedNotificationCenter {
public:
    LocalDistributedCenter() = default;
};

// start drops the callback it is handed, so no tick ever reaches the polling controller.
struct NoTimer final : PollTimer {
    void start(int, int, int, std::function<void()>) override {}
    void stop() override {}
};

// Each hook answers at once with empty data, so a model built on it asks nothing of the machine or
// the disk through them. The polling pointer is not owned and has to outlive the model.
inline OverviewServices quietServices(SystemPollingController* polling) {
    OverviewServices s;
    s.polling = polling;
    s.gatherFacts = [] { return OverviewFacts(); };
    s.homeAccess = [] { return std::optional<QString>(); };
    s.measureTargets = [](const QList<storage::Target>&, const platform::CancelToken&) { return std::array<std::uint64_t, 8>{}; };
    s.constructionFacts = [](OverviewState&) {};
    return s;
}

// A machine as the panel shows it.
inline OverviewState sampleState(bool battery) {
    OverviewState s;
    s.productName = QStringLiteral("MacBook Pro");
    s.osMarketingName = QStringLiteral("macOS Sonoma");
    s.primaryVolumeName = QStringLiteral("Macintosh HD");
    s.totalBytes = 494'400'000'000;
    s.freeBytes = 245'100'000'000;
    s.loadingStorage = false;
    // The figures add up: 60 + 90 + 40 + 59.3 GB used is 249.3 GB, and with 245.1 GB free that
    // makes the total of 494.4 GB.
    s.categories = {StorageCategory{QUuid::createUuid(), QStringLiteral("Applications"), 60'000'000'000, 0},
                    StorageCategory{QUuid::createUuid(), QStringLiteral("Documents"), 90'000'000'000, 1},
                    StorageCategory{QUuid::createUuid(), QStringLiteral("Photos ✓"), 40'000'000'000, 4},
                    StorageCategory{QUuid::createUuid(), QStringLiteral("Other"), 59'300'000'000, 8},
                    StorageCategory{QUuid::createUuid(), QStringLiteral("Free"), 245'100'000'000, 9}};
    s.hasInternalBattery = battery;
    // Without a battery these fields keep their defaults, which lets one function describe both a
    // laptop and a desktop.
    if (battery) {
        s.batteryPercentage = 82;
        s.batteryCycleCount = 312;
        s.batteryHealthCapacity = 87;
        s.batteryTimeRemaining = QStringLiteral("4:12 remaining");
    }
    // The total is the sum of its parts: 15.1 user + 8.3 system = 23.4.
    s.cpuUsagePercent = 23.4;
    s.cpuUserUsagePercent = 15.1;
    s.cpuSystemUsagePercent = 8.3;
    for (int i = 0; i < 60; ++i) {
        // The wave plus the small sawtooth stays between 5 and 31, so it is always a valid
        // percentage; the first value is 15.
        s.cpuUsageHistory << 15 + 10 * std::sin(i / 5.0) + (i % 7);
        // The absolute value keeps the transfer rates from going below zero.
        s.networkDownloadHistory << std::abs(20 * std::sin(i / 4.0));
        s.networkUploadHistory << std::abs(6 * std::cos(i / 6.0));
    }
    s.networkInterface = QStringLiteral("Wi-Fi");
    s.networkSSID = QStringLiteral("Café Netz");
    s.networkUploadMbps = 2.4;
    s.networkDownloadMbps = 18.6;
    // Exactly 11 GiB, that is 11 × 1024³ bytes.
    s.memoryUsedBytes = 11'811'160'064;
    return s;
}

// Member order carries the lifetimes: temps refers to smc, monitor refers to temps and smart, and
// the polling controller is built on monitor. The pointers are filled in the constructor body
// because what they hold may look up the globals set just before.
struct PanelRig {
    platform::TestClock clock;
    SMCMonitor smc{nullptr};
    TemperatureCenter temps{smc};
    // The runner discards each job it is given, so no background work starts from here.
    SmartStatusCache smart{nullptr, [](std::function<void()>) {}};
    HardwareMonitor monitor{temps, smart, [](int) {}, [](const QString&) { return std::optional<QString>(); }};
    std::unique_ptr<SystemPollingController> polling;
    std::unique_ptr<OverviewViewModel> vm;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    LocalDistributedCenter distributed;
    platform::NotificationCenter local;
    platform::FakeWorkspace workspace;
    std::unique_ptr<MainAppLauncher> launcher;
    std::unique_ptr<BarShortcutStore> shortcuts;
    DockedSidebarOverlayState overlay;
    PanelRouter router;
    vaults::test::FakeRig vaultRig;
    QList<vaults::VaultRecord> registry;
    int closes = 0;
    int terminations = 0;

    PanelRig() {
        platform::Clock::setCurrent(&clock);
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::DistributedNotificationCenter::setDefaultForTesting(&distributed);
        platform::Workspace::setSharedForTesting(&workspace);
        polling = std::make_unique<SystemPollingController>(5, 0.8, monitor, std::make_unique<NoTimer>());
        vm = std::make_unique<OverviewViewModel>(quietServices(polling.get()));
        launcher = std::make_unique<MainAppLauncher>(&workspace, &distributed);
        shortcuts = std::make_unique<BarShortcutStore>();
    }
    // Queued calls run first, while the objects they may use still exist. The model then goes
    // before the polling controller, to which it holds a plain pointer, and the globals are
    // cleared last.
    ~PanelRig() {
        platform::MainThread::drain();
        vm.reset();
        polling.reset();
        platform::Workspace::setSharedForTesting(nullptr);
        platform::DistributedNotificationCenter::setDefaultForTesting(nullptr);
        platform::Defaults::resetForTesting();
        platform::Clock::setCurrent(nullptr);
    }

    // Everything here points into the rig, so a root built from it must be destroyed before the
    // rig. The registry is read when the root asks for it, so a test fills it in before calling
    // makeRoot.
    PopoverEnvironment environment() {
        PopoverEnvironment e;
        e.vm = vm.get();
        e.router = &router;
        e.launcher = launcher.get();
        e.polling = polling.get();
        e.shortcuts = shortcuts.get();
        e.overlay = &overlay;
        e.defaults = &group;
        e.distributed = &distributed;
        e.local = &local;
        e.workspace = &workspace;
        e.vaultOptions = vaultRig.options();
        e.readVaultRegistry = [this] { return registry; };
        e.terminate = [this] { ++terminations; };
        return e;
    }

    // Closing is only counted: the root stays as it is, and a test can compare closes with what it
    // expects.
    std::unique_ptr<MenubarPopoverRoot> makeRoot(PopoverParts parts = {}) {
        return std::make_unique<MenubarPopoverRoot>([this] { ++closes; }, environment(), std::move(parts));
    }
};

}  // namespace popover::test
