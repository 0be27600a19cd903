// Renders the Overview page with and without a battery, while storage loads,
// with the Full Disk Access banner, light and dark, and the memory card with
// its top applications, and the network card.
#include "features/overview/MemoryOptimizeCard.h"
#include "features/overview/NetworkStatusCard.h"
#include "features/overview/OverviewView.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QVBoxLayout>

namespace {

OverviewState sampleState() {
    OverviewState s;
    s.productName = QStringLiteral("MacBook Pro");
    s.marketingName = QStringLiteral("MacBook Pro (14-inch, 2023)");
    s.processorText = QStringLiteral("Apple M3 Pro \u00b7 12 cores");
    s.memoryText = QStringLiteral("Memory 18 GB");
    s.storageSummaryText = QStringLiteral("Storage 494.4 GB SSD");
    s.primaryVolumeName = QStringLiteral("Macintosh HD");
    s.bootVolumeName = QStringLiteral("Macintosh HD");
    s.totalBytes = 494'384'795'648;
    s.freeBytes = 245'300'000'000;
    s.purgeableBytes = 12'000'000'000;
    s.osMarketingName = QStringLiteral("macOS Sonoma");
    s.osVersion = QStringLiteral("14.5");
    s.uptime = QStringLiteral("3 days, 4 hours");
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

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("overview-gallery"));
    const QString& out = program.out;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::FullDiskAccess::setProbeForTesting([] { return true; });
    const QFont baseFont = QApplication::font();

    OverviewServices services;
    services.constructionFacts = [](OverviewState&) {};
    struct Shot {
        QString name;
        std::function<void(OverviewState&)> change;
    };
    const Shot shots[] = {
        {QStringLiteral("overview-network"), [](OverviewState&) {}},
        {QStringLiteral("overview-battery"), [](OverviewState& s) { s.hasInternalBattery = true; }},
        {QStringLiteral("overview-loading"),
         [](OverviewState& s) {
             s.loadingStorage = true;
             s.systemUpdateCount.reset();
         }},
        {QStringLiteral("overview-no-full-disk-access"),
         [](OverviewState& s) {
             s.noFDA = true;
             s.categories = storage::placeholderCategories(s.totalBytes);
         }},
    };
    for (bool dark : {false, true}) {
        tw::gallery::applyLook(dark, 0, baseFont);
        for (const Shot& shot : shots) {
            OverviewViewModel vm(services);
            // Loaded first (its update count lands as none here), so the
            // pictures show the sample state, not this machine.
            vm.loadIfNeeded();
            tw::gallery::waitFor([&] { return vm.hasUpdateTimer(); }, 30000);
            QWidget* page = buildOverviewPage(vm);
            OverviewState s = sampleState();
            shot.change(s);
            vm.setStateForTesting(s);
            page->setPalette(tw::gallery::paletteFor(dark));
            for (const QSize size : {QSize(1000, 640), QSize(760, 500)}) {
                page->resize(size);
                page->show();
                tw::gallery::settle(page);
                tw::gallery::savePage(page, QStringLiteral("%1/%2%3-%4x%5.png")
                                                .arg(out, shot.name, dark ? QStringLiteral("-dark") : QString())
                                                .arg(size.width())
                                                .arg(size.height()));
            }
            delete page;
        }
    }

    // The memory card at the height the Optimize page gives it.
    tw::gallery::applyLook(false, 0, baseFont);
    QWidget holder;
    holder.setPalette(tw::gallery::paletteFor(false));
    auto* column = new QVBoxLayout(&holder);
    auto* card = new MemoryOptimizeCard(160);
    MemorySnapshot m;
    m.totalBytes = 18LL << 30;
    m.usedBytes = 12LL << 30;
    m.cachedBytes = 3LL << 30;
    m.swapUsedBytes = 512LL << 20;
    m.appBytes = 8LL << 30;
    m.wiredBytes = 2LL << 30;
    m.compressedBytes = 1LL << 30;
    m.pressure01 = 0.6;
    for (int i = 0; i < 6; ++i)
        card->vm().apply(m);
    column->addWidget(card);
    holder.resize(420, 190);
    holder.show();
    tw::gallery::settle(&holder);
    tw::gallery::savePage(&holder, out + QStringLiteral("/memory-card.png"));

    TopAppsPopover popover([] {
        return QList<TopAppRow>{TopAppRow{"a", QStringLiteral("Zeichner"), "a", 1'400'000'000, 10, "/x", 1},
                                TopAppRow{"b", QStringLiteral("Browser \u00e4"), "b", 900'000'000, 11, "/y", 1},
                                TopAppRow{"c", QStringLiteral("/usr/bin/dämon"), "c", 40'000'000, 12, "/z", 1}};
    });
    popover.setPalette(tw::gallery::paletteFor(false));
    popover.show();
    tw::gallery::settle(&popover);
    tw::gallery::savePage(&popover, out + QStringLiteral("/top-apps.png"));
    // The network card, light and dark, at a roomy and a tight height.
    for (bool dark : {false, true}) {
        tw::gallery::applyLook(dark, 0, baseFont);
        OverviewViewModel vm(services);
        vm.setStateForTesting(sampleState());
        for (const int height : {120, 100}) {
            QWidget frame;
            frame.setPalette(tw::gallery::paletteFor(dark));
            auto* rows = new QVBoxLayout(&frame);
            rows->addWidget(new NetworkStatusCard(height, &vm));
            frame.resize(420, height + 24);
            frame.show();
            tw::gallery::settle(&frame);
            tw::gallery::savePage(&frame, QStringLiteral("%1/network-card%2-%3.png")
                                              .arg(out, dark ? QStringLiteral("-dark") : QString())
                                              .arg(height));
        }
    }
    return 0;
}
