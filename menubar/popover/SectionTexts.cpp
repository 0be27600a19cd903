/*
 * Works out the texts, category lists and bar geometry of the popover's sections from an
 * OverviewState, a memory snapshot or plain sample lists. Small helpers each settle one figure,
 * and the row functions join them into the icon, title, subtitle and optional trailing text of a
 * tile. The functions keep no state between calls; processorCoreCount is the one that asks the
 * host itself instead of working from its arguments. For storage the order matters: the list from
 * storageBarList is meant to be handed to storageRowList, which filters it.
 */
#include "menubar/popover/SectionTexts.h"

#include "features/overview/DashboardSections.h"
#include "platform/HostFacts.h"
#include "system/SystemInfo.h"
#include "ui/Helpers.h"

#include <algorithm>
#include <limits>

namespace popover {

// ---- processor -------------------------------------------------------------

QString loadText(std::optional<double> percent) { return dashboard::percentOrDash(percent); }

MenubarRow processorRow(const OverviewState& s) {
    return {QStringLiteral("cpu"), QStringLiteral("Processor"), QStringLiteral("Load: ") + loadText(s.cpuUsagePercent),
            std::nullopt};
}

// Order is preference: {0, 8, 16} gives 8. An empty list, or one with only zero or negative
// counts, gives 0.
std::int64_t firstPositiveCount(const QList<std::int64_t>& counts) {
    for (std::int64_t n : counts)
        if (n > 0)
            return n;
    return 0;
}

std::int64_t processorCoreCount() {
    // Read again at every build of the popover: processors can go on- and offline.
    const std::int64_t physical = platform::HostFacts::physicalCores();
    // The logical count matters only when the physical one is not above 0.
    return firstPositiveCount({physical, physical, platform::HostFacts::logicalCores()});
}

QPainterPath sparklinePath(const QList<double>& values, QSizeF size) { return CPUSparkline::path(values, size); }

// ---- battery ---------------------------------------------------------------

QString batterySymbol(const OverviewState& s) { return dashboard::batterySymbol(s); }

// The first match wins, so a time text hides the charging state, and "AC Power" appears only when
// the battery is not charging. An empty time text counts as none.
QString batteryStatusText(const OverviewState& s) {
    if (s.batteryTimeRemaining && !s.batteryTimeRemaining->isEmpty())
        return *s.batteryTimeRemaining;
    if (s.batteryIsCharging)
        return QStringLiteral("Charging");
    if (s.batteryOnACPower)
        return QStringLiteral("AC Power");
    return missing;
}

QString batteryPercentText(std::optional<std::int64_t> percent) {
    return percent ? QString::number(*percent) + QLatin1Char('%') : missing;
}

MenubarRow batteryRow(const OverviewState& s) {
    return {batterySymbol(s), QStringLiteral("Battery"), batteryStatusText(s), batteryPercentText(s.batteryPercentage)};
}

QString cycleCountText(std::optional<std::int64_t> cycles) { return cycles ? QString::number(*cycles) : missing; }

QString healthText(std::optional<std::int64_t> health) {
    return health ? QString::number(*health) + QLatin1Char('%') : missing;
}

// ---- storage ---------------------------------------------------------------

MenubarRow storageRow(const OverviewState& s) {
    return {QStringLiteral("externaldrive.fill"), s.primaryVolumeName,
            SystemInfo::formatBytes(s.freeBytes) + QStringLiteral(" available"), SystemInfo::formatBytes(s.totalBytes)};
}

QString storageHeaderText(const OverviewState& s) {
    // Said in words, as the Overview says it: "free / total" reads as used of total.
    return SystemInfo::formatBytes(s.freeBytes) + QStringLiteral(" available of ") +
           SystemInfo::formatBytes(s.totalBytes);
}

// The missing-access case is tested first, so it also wins while storage is still loading.
QList<StorageCategory> storageBarList(const OverviewState& s) {
    if (s.noFDA) {
        // Both figures are held to the largest signed 64-bit value before the subtraction, so
        // neither entry can exceed that range.
        constexpr std::uint64_t cap = std::numeric_limits<std::int64_t>::max();
        const std::uint64_t total = std::min(s.totalBytes, cap);
        const std::uint64_t free = std::min(s.freeBytes, cap);
        StorageCategory used;
        used.name = QStringLiteral("Used");
        // The subtraction is unsigned and would wrap to a huge number if free exceeded total.
        // Total 500 and free 200 give 300 used; total 100 and free 120 give 0.
        used.bytes = total > free ? total - free : 0;
        used.colorIndex = 8;
        StorageCategory freeEntry;
        freeEntry.name = QStringLiteral("Free");
        freeEntry.bytes = free;
        freeEntry.colorIndex = 9;
        return {used, freeEntry};
    }
    if (s.loadingStorage)
        return storage::placeholderCategories(s.totalBytes);
    return s.categories;
}

QList<StorageCategory> storageRowList(const OverviewState& s, const QList<StorageCategory>& barList) {
    QList<StorageCategory> rows;
    for (const StorageCategory& c : barList) {
        if (c.bytes == 0)
            continue;
        // The match is on the literal name, so a renamed free-space category would start to appear
        // in the list.
        if (!s.noFDA && c.name == QLatin1String("Free"))
            continue;
        rows << c;
    }
    return rows;
}

// ---- network ---------------------------------------------------------------

QString networkIconName(const OverviewState& s) { return dashboard::networkInterfaceSymbol(s.networkInterface); }

QString networkTitle(const OverviewState& s) {
    if (s.networkSSID && !s.networkSSID->isEmpty())
        return *s.networkSSID;
    if (!s.networkInterface.isEmpty())
        return s.networkInterface;
    return QStringLiteral("Network");
}

// Unlike networkTitle this has no last fallback: with neither a network name nor an interface the
// result is empty.
QString networkHeaderSubtitle(const OverviewState& s) {
    if (s.networkSSID && !s.networkSSID->isEmpty())
        return *s.networkSSID;
    return s.networkInterface;
}

QString formatThroughput(std::optional<double> mbps) { return dashboard::formatNetworkRate(mbps); }

QString networkStatus(const OverviewState& s) {
    return dashboard::networkStatusText(s.networkUploadMbps, s.networkDownloadMbps);
}

MenubarRow networkRow(const OverviewState& s) {
    return {networkIconName(s), networkTitle(s),
            QStringLiteral("\u2191 ") + formatThroughput(s.networkUploadMbps) + QStringLiteral("   \u2193 ") +
                formatThroughput(s.networkDownloadMbps),
            std::nullopt};
}

NetworkBarsLayout networkBarsLayout(const QList<double>& upload, const QList<double>& download, int samples,
                                    double width, double height) {
    NetworkBarsLayout out;
    // At least one bar, which also keeps the divisions by n below valid.
    const int n = samples <= 0 ? 1 : samples;
    // Only the newest n samples are kept, from the end of the list, so older ones no longer affect
    // the peak.
    const QList<double> up = upload.size() > n ? upload.mid(upload.size() - n) : upload;
    const QList<double> down = download.size() > n ? download.mid(download.size() - n) : download;
    // Both directions share one peak, so their bars compare directly. Starting at 1.0 avoids
    // dividing by zero and keeps tiny rates from filling the chart.
    double peak = 1.0;
    for (double v : up)
        peak = std::max(peak, v);
    for (double v : down)
        peak = std::max(peak, v);
    out.peak = peak;
    // n bars have n - 1 gaps. With 48 bars, width 240 gives (240 - 94) / 48, about 3.04; width 100
    // would give 0.125 and is raised to 1, so the bars then run past the given width.
    out.barWidth = std::max((width - networkBarSpacing * (n - 1)) / n, 1.0);
    out.half = height * 0.5;
    // Short histories are aligned to the right: 10 samples in 48 bars give offset 38, so sample 0
    // lands in bar 38 and the newest in bar 47. Each direction has its own offset, as their
    // lengths may differ.
    const qsizetype upOffset = std::max<qsizetype>(n - up.size(), 0);
    const qsizetype downOffset = std::max<qsizetype>(n - down.size(), 0);
    // The tallest bar stops 2 short of the edge. Height 40 leaves 18 for each half, so a rate of 3
    // at peak 6 is drawn 9 high.
    const double room = out.half - 2;
    out.bars.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        NetworkBar& bar = out.bars[static_cast<std::size_t>(i)];
        const qsizetype d = i - downOffset;
        if (d >= 0 && d < down.size()) {
            bar.hasDown = true;
            bar.downHeight = room * down[d] / peak;
        }
        const qsizetype u = i - upOffset;
        if (u >= 0 && u < up.size()) {
            bar.hasUp = true;
            bar.upHeight = room * up[u] / peak;
        }
    }
    return out;
}

// ---- memory ----------------------------------------------------------------

MenubarRow memoryRow(const OverviewState& s) {
    return {QStringLiteral("memorychip"), QStringLiteral("Memory"),
            QStringLiteral("Used: ") + formatByteCount(s.memoryUsedBytes), std::nullopt};
}

// Without a snapshot only the pressure becomes a dash; the byte figures are formatted from 0 and
// the total from 1.
MemoryFigures memoryFigures(const std::optional<MemorySnapshot>& snapshot) {
    // Takes a pointer to a member so one rule serves all five fields: negative readings are
    // formatted as 0.
    auto atLeastZero = [&](std::int64_t MemorySnapshot::*field) {
        return formatByteCount(snapshot ? std::max<std::int64_t>(*snapshot.*field, 0) : 0);
    };
    MemoryFigures f;
    // A total below 2, negative ones included, is formatted as 1.
    f.total = formatByteCount(snapshot && snapshot->totalBytes >= 2 ? snapshot->totalBytes : 1);
    f.pressure = snapshot ? snapshot->pressureText : missing;
    f.used = atLeastZero(&MemorySnapshot::usedBytes);
    f.cached = atLeastZero(&MemorySnapshot::cachedBytes);
    f.swap = atLeastZero(&MemorySnapshot::swapUsedBytes);
    f.app = atLeastZero(&MemorySnapshot::appBytes);
    f.compressed = atLeastZero(&MemorySnapshot::compressedBytes);
    return f;
}

}  // namespace popover
