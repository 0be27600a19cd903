#pragma once

// A fixed machine for the pictures that show the Overview: its facts, storage,
// and readings as the page would have them, none of them this machine's.

#include "features/overview/OverviewViewModel.h"
#include "features/overview/StorageCategories.h"
#include "platform/VolumeCapacity.h"
#include "system/HardwareMonitor.h"
#include "system/SystemPollingController.h"
#include "tests/common/GalleryShots.h"

#include <QString>

#include <array>
#include <cmath>
#include <cstdint>

namespace tw::gallery {

inline OverviewState sampleOverviewState() {
    OverviewState s;
    s.productName = QStringLiteral("Latitude 7420");
    s.marketingName = QStringLiteral("Dell Inc. Latitude 7420");
    s.deviceSymbol = QStringLiteral("macbook");
    s.processorText = QStringLiteral("Processor 11th Gen Intel Core i7-1185G7 @ 3.00GHz (4-Core)");
    s.memoryText = QStringLiteral("Memory 16 GB");
    s.storageSummaryText = QStringLiteral("Storage SSD 494 GB");
    s.primaryVolumeName = QStringLiteral("Daten \u00e4");
    s.bootVolumeName = QStringLiteral("Daten \u00e4");
    s.totalBytes = 494'384'795'648;
    s.freeBytes = 245'300'000'000;
    s.purgeableBytes = 12'000'000'000;
    s.osMarketingName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    s.osVersion = QStringLiteral("12");
    s.uptime = QStringLiteral("3d 4h 12m");
    s.systemUpdateCount = 3;
    s.loadingStorage = false;
    const std::array<std::uint64_t, 8> sizes{38'000'000'000, 21'000'000'000, 9'400'000'000, 2'100'000'000,
                                             30'500'000'000, 12'700'000'000, 45'000'000'000, 6'300'000'000};
    s.categories = storage::categoriesFromSizes(sizes, s.totalBytes, s.freeBytes, s.purgeableBytes);
    s.cpuUsagePercent = 37;
    s.cpuUserUsagePercent = 24;
    s.cpuSystemUsagePercent = 13;
    for (int i = 0; i < 60; ++i)
        s.cpuUsageHistory.append(30 + 25 * std::sin(i / 5.0) + (i % 7) * 2);
    s.networkInterface = QStringLiteral("Wi-Fi");
    s.networkSSID = QStringLiteral("Heimnetz \u00e4");
    s.networkUploadMbps = 1.4;
    s.networkDownloadMbps = 38.2;
    s.batteryPercentage = 85;
    s.batteryCycleCount = 212;
    s.batteryHealthCapacity = 92;
    s.batteryTimeRemaining = QStringLiteral("4h 12m");
    return s;
}

// The sample machine's memory as the sampler would report it.
inline MemorySnapshot sampleMemorySnapshot() {
    MemorySnapshot m;
    m.totalBytes = 18LL << 30;
    m.usedBytes = 12LL << 30;
    m.cachedBytes = 3LL << 30;
    m.swapUsedBytes = 512LL << 20;
    m.appBytes = 8LL << 30;
    m.wiredBytes = 2LL << 30;
    m.compressedBytes = 1LL << 30;
    m.pressure01 = 0.6;
    return m;
}

// The sample machine's start-up volume, with its free and purgeable bytes.
inline platform::VolumeCapacity sampleStartupVolume() {
    const OverviewState s = sampleOverviewState();
    platform::VolumeCapacity c;
    c.totalSize = s.totalBytes;
    c.available = s.freeBytes;
    c.availableForImportantUsage = s.freeBytes + s.purgeableBytes;
    return c;
}

// The shared Overview of a whole window, loaded first and its sampler
// stopped (what the last sample sends let in), shows the sample machine
// instead of this one. Its count of system updates runs again a few seconds
// after the first and would land over the fixed one: its work is ended.
inline void showSampleMachineInTheOverview() {
    OverviewViewModel& overview = OverviewViewModel::shared();
    overview.loadIfNeeded();
    waitFor([&] { return overview.hasUpdateTimer() && !overview.state().loadingStorage; }, 30000);
    SystemPollingController::shared().setActivityOnMain(PollingControl::Activity::suspended);
    pump(4, HardwareMonitor::sampleWindowMs, /*drainMainThread=*/true);
    overview.cancelWork();
    overview.setStateForTesting(sampleOverviewState());
}

}  // namespace tw::gallery
