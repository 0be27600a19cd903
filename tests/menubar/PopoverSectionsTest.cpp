/*
 * Checks the popover's display logic as plain functions, with no widget created: state goes in,
 * and row texts, icon names, storage lists, chart paths and bar sizes come out. Most tests fill an
 * OverviewState, pass it to a section's functions and compare the exact strings. The chart tests
 * pass sample lists and a size and read back coordinates. Some tests change one state object step
 * by step, so a later expectation depends on the fields set before it. Missing values, range
 * limits and fallbacks get as much attention as ordinary figures.
 */
#include "menubar/popover/SectionTexts.h"

#include <gtest/gtest.h>

#include <limits>

using namespace popover;

namespace {
// Expected text where a figure is missing. The network test also uses it as an interface name,
// which must give the "wifi.slash" icon.
const QString dash = QStringLiteral("\u2014");
}

TEST(PopoverProcessor, RowAndLoadTexts) {
    OverviewState s;
    EXPECT_EQ(processorRow(s), (MenubarRow{"cpu", "Processor", "Load: " + dash, std::nullopt}));
    struct Case {
        std::optional<double> load;
        const char* text;
    };
    // Loads are rounded to the nearest whole percent, not cut off: 12.6 becomes 13, while 0.4
    // becomes 0.
    for (const Case& c : {Case{12.6, "13%"}, Case{0.4, "0%"}, Case{100, "100%"}})
        EXPECT_EQ(loadText(c.load), QString::fromUtf8(c.text));
    // The order of the candidates decides, not their size: zero and negative counts are skipped,
    // so {0, -1, 6} gives 6 but {4, 8, 8} gives 4. With no positive entry the result is 0.
    EXPECT_EQ(firstPositiveCount({0, -1, 6}), 6);
    EXPECT_EQ(firstPositiveCount({4, 8, 8}), 4);
    EXPECT_EQ(firstPositiveCount({0, 0, 0}), 0);
}

TEST(PopoverProcessor, SparklineScalesToTheLargestOfTheLastSixty) {
    // Sixty samples have 59 gaps, so a width of 59 makes one step exactly 1 and a point's x equals
    // its index. The step stays the same for shorter histories, which start at the left edge.
    const QSizeF size(59, 100);
    EXPECT_TRUE(sparklinePath({}, size).isEmpty());
    // A single sample is only the starting point.
    const QPainterPath one = sparklinePath({50}, size);
    EXPECT_EQ(one.elementCount(), 1);

    // Everything below 1 is scaled against 1.
    QPainterPath low = sparklinePath({0.2, 0.8}, size);
    // y grows downwards, so the value is subtracted from the height: 100 - 0.2 * 100 = 80. Scaled
    // to its own maximum of 0.8, this sample would land at 75 instead.
    EXPECT_DOUBLE_EQ(low.elementAt(0).y, 80);
    EXPECT_DOUBLE_EQ(low.elementAt(1).y, 20);
    EXPECT_DOUBLE_EQ(low.elementAt(1).x, 1);

    QPainterPath p = sparklinePath({5, 10, 20}, size);
    EXPECT_DOUBLE_EQ(p.elementAt(0).y, 75);  // a quarter of the height from the bottom
    EXPECT_DOUBLE_EQ(p.elementAt(2).y, 0);   // the peak touches the top

    QList<double> many;
    // Of 70 samples, indices 10 to 69 remain. If the 1000 at index 5 still counted towards the
    // peak, the first point would lie at 99 and not at 0.
    for (int i = 0; i < 70; ++i)
        many << (i == 5 ? 1000 : 10);  // the spike falls out of the window
    QPainterPath last = sparklinePath(many, size);
    EXPECT_EQ(last.elementCount(), 60);
    EXPECT_DOUBLE_EQ(last.elementAt(59).x, 59);
    EXPECT_DOUBLE_EQ(last.elementAt(0).y, 0);
}

TEST(PopoverBattery, SymbolStatusAndFigures) {
    struct Case {
        const char* what;
        bool charging, onAC;
        std::optional<std::int64_t> percent;
        std::optional<QString> remaining;
        const char* symbol;
        QString status;
    };
    // The cases fix an order of precedence: charging, then adapter, then level. The level pairs
    // sit on both sides of each threshold (75/74, 50/49, 25/24, 1/0), and 101 matches no band and
    // falls through to "battery.0". For the status, a non-empty remaining time wins over
    // "Charging" and "AC Power".
    const Case cases[] = {
        {"charging wins over the level", true, true, 40, std::nullopt, "battery.100percent.bolt", "Charging"},
        {"charging with a time", true, false, 40, QStringLiteral("1:20 until full"), "battery.100percent.bolt",
         "1:20 until full"},
        {"on the adapter", false, true, 100, std::nullopt, "powerplug", "AC Power"},
        {"empty time is no time", false, true, 100, QString(), "powerplug", "AC Power"},
        {"75", false, false, 75, QStringLiteral("3:10 remaining"), "battery.100", "3:10 remaining"},
        {"74", false, false, 74, std::nullopt, "battery.75", dash},
        {"50", false, false, 50, std::nullopt, "battery.75", dash},
        {"49", false, false, 49, std::nullopt, "battery.50", dash},
        {"25", false, false, 25, std::nullopt, "battery.50", dash},
        {"24", false, false, 24, std::nullopt, "battery.25", dash},
        {"1", false, false, 1, std::nullopt, "battery.25", dash},
        {"0", false, false, 0, std::nullopt, "battery.0", dash},
        {"above 100", false, false, 101, std::nullopt, "battery.0", dash},
        {"no figure", false, false, std::nullopt, std::nullopt, "battery.0", dash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverviewState s;
        s.batteryIsCharging = c.charging;
        s.batteryOnACPower = c.onAC;
        s.batteryPercentage = c.percent;
        s.batteryTimeRemaining = c.remaining;
        const MenubarRow row = batteryRow(s);
        EXPECT_EQ(row.icon, QString::fromUtf8(c.symbol));
        EXPECT_EQ(row.title, "Battery");
        EXPECT_EQ(row.subtitle, c.status);
        // The figure is printed unclamped: the 101 case shows "101%" beside the "battery.0"
        // symbol.
        EXPECT_EQ(row.trailing, c.percent ? QString::number(*c.percent) + "%" : dash);
    }
    EXPECT_EQ(cycleCountText(312), "312");
    EXPECT_EQ(cycleCountText(std::nullopt), dash);
    EXPECT_EQ(healthText(87), "87%");
    EXPECT_EQ(healthText(std::nullopt), dash);
}

TEST(PopoverStorage, RowHeaderBarAndList) {
    OverviewState s;
    s.primaryVolumeName = QStringLiteral("Macintosh HD");
    // Storage sizes use decimal units, so 494,400,000,000 bytes read as 494.4 GB. The memory
    // figures further down divide by 1024 instead.
    s.totalBytes = 494'400'000'000;
    s.freeBytes = 245'100'000'000;
    EXPECT_EQ(storageRow(s),
              (MenubarRow{"externaldrive.fill", "Macintosh HD", "245.1 GB available", QStringLiteral("494.4 GB")}));
    EXPECT_EQ(storageHeaderText(s), "245.1 GB available of 494.4 GB");

    // Without Full Disk Access: used and free.
    s.noFDA = true;
    QList<StorageCategory> bar = storageBarList(s);
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0].name, "Used");
    // Used is capacity minus free space: 494.4 GB - 245.1 GB = 249.3 GB.
    EXPECT_EQ(bar[0].bytes, 249'300'000'000u);
    EXPECT_EQ(bar[0].colorIndex, 8);
    EXPECT_EQ(bar[1].name, "Free");
    EXPECT_EQ(bar[1].colorIndex, 9);
    // In this mode the list keeps "Free", unlike the measured case at the end of this test.
    EXPECT_EQ(storageRowList(s, bar).size(), 2);
    // A full volume lists only "Used"; free space above the capacity makes
    // "Used" 0, and so missing from the list.
    s.freeBytes = 0;
    bar = storageBarList(s);
    ASSERT_EQ(storageRowList(s, bar).size(), 1);
    EXPECT_EQ(storageRowList(s, bar)[0].name, "Used");
    s.freeBytes = s.totalBytes + 5;
    bar = storageBarList(s);
    // The subtraction stops at 0; unsigned arithmetic would otherwise wrap round to a huge size.
    // The bar keeps the zero entry and only the list drops it.
    EXPECT_EQ(bar[0].bytes, 0u);
    ASSERT_EQ(storageRowList(s, bar).size(), 1);
    EXPECT_EQ(storageRowList(s, bar)[0].name, "Free");
    // Sizes past the signed range are capped before subtracting.
    s.totalBytes = std::numeric_limits<std::uint64_t>::max();
    s.freeBytes = 1;
    EXPECT_EQ(storageBarList(s)[0].bytes, std::uint64_t(std::numeric_limits<std::int64_t>::max()) - 1);

    // Measuring: the stand-ins from the capacity.
    s = OverviewState();
    // The fresh state discards noFDA and the sizes set above; otherwise the two-part used/free bar
    // would be expected here. Applications gets a tenth of the capacity, 100 of 1000.
    s.totalBytes = 1000;
    s.loadingStorage = true;
    bar = storageBarList(s);
    ASSERT_EQ(bar.size(), 6);
    EXPECT_EQ(bar[0].name, "Applications");
    EXPECT_EQ(bar[0].bytes, 100u);
    EXPECT_EQ(bar[5].name, "Free");

    // Measured: the bar has everything, the list drops "Free" and empty ones.
    s.loadingStorage = false;
    // "Music" is dropped from the list for having 0 bytes, "Free" for its name although it holds
    // 90. Only "Apps" passes both rules.
    s.categories = {StorageCategory{QUuid::createUuid(), "Apps", 10, 0}, StorageCategory{QUuid::createUuid(), "Music", 0, 1},
                    StorageCategory{QUuid::createUuid(), "Free", 90, 9}};
    bar = storageBarList(s);
    EXPECT_EQ(bar.size(), 3);
    const QList<StorageCategory> rows = storageRowList(s, bar);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "Apps");
}

TEST(PopoverNetwork, SymbolTitleRatesAndStatus) {
    struct Case {
        QString interface;
        std::optional<QString> ssid;
        const char* symbol;
        QString title;
    };
    // A non-empty SSID replaces the title "Wi-Fi"; an empty one counts as absent. The match on
    // "en" is case-sensitive, so "en5" is wired but "En5" gets the globe. An empty interface name
    // falls back to the title "Network".
    const Case cases[] = {
        {"Wi-Fi", std::nullopt, "wifi", "Wi-Fi"},
        {"Wi-Fi", QStringLiteral("Café Netz"), "wifi", "Café Netz"},
        {"Wi-Fi", QString(), "wifi", "Wi-Fi"},
        {"Ethernet", std::nullopt, "ethernet", "Ethernet"},
        {"en5", std::nullopt, "ethernet", "en5"},
        {"En5", std::nullopt, "globe", "En5"},
        {"bridge0", std::nullopt, "globe", "bridge0"},
        {dash, std::nullopt, "wifi.slash", dash},
        {"Offline", std::nullopt, "wifi.slash", "Offline"},
        {"", std::nullopt, "globe", "Network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface.toStdString());
        OverviewState s;
        s.networkInterface = c.interface;
        s.networkSSID = c.ssid;
        EXPECT_EQ(networkIconName(s), QString::fromUtf8(c.symbol));
        EXPECT_EQ(networkTitle(s), c.title);
    }
    OverviewState empty;
    empty.networkInterface.clear();
    EXPECT_EQ(networkHeaderSubtitle(empty), "");  // no "Network" fallback in the popover

    struct Rate {
        std::optional<double> mbps;
        const char* text;
    };
    // Megabits become KB with a factor of 125, and larger units then step by 1024. So 8 gives 1000
    // KB/s, still below the step, 8.192 gives 1024 KB/s = 1.0 MB/s, and 10000 gives 1,250,000
    // KB/s, about 1.19 GB/s.
    for (const Rate& r : {Rate{std::nullopt, "\u2014"}, Rate{0, "0 KB/s"}, Rate{8, "1000 KB/s"}, Rate{8.192, "1.0 MB/s"},
                          Rate{10000, "1.19 GB/s"}})
        EXPECT_EQ(formatThroughput(r.mbps), QString::fromUtf8(r.text));

    OverviewState s;
    s.networkUploadMbps = 8;
    s.networkDownloadMbps = 0;
    EXPECT_EQ(networkRow(s).subtitle, QStringLiteral("\u2191 1000 KB/s   \u2193 0 KB/s"));
    // One positive rate in either direction is enough for "Online"; zero or missing in both is
    // not.
    EXPECT_EQ(networkStatus(s), "Online");
    s.networkUploadMbps = 0;
    EXPECT_EQ(networkStatus(s), dash);
    s.networkUploadMbps = 0.01;
    s.networkDownloadMbps.reset();
    EXPECT_EQ(networkStatus(s), "Online");
}

TEST(PopoverNetwork, BarsPutTheNewestSampleRightAndScaleToThePeak) {
    NetworkBarsLayout l = networkBarsLayout({1, 2}, {4}, 48, 280, 56);
    ASSERT_EQ(l.bars.size(), 48u);
    // 48 bars leave 47 gaps of 2 points, 94 in total, so each bar is 186 / 48 = 3.875 wide.
    EXPECT_DOUBLE_EQ(l.barWidth, (280 - 94) / 48.0);
    EXPECT_DOUBLE_EQ(l.half, 28);
    EXPECT_DOUBLE_EQ(l.peak, 4);
    // Both histories are aligned to the right: the two upload samples fill slots 46 and 47, the
    // single download sample only slot 47.
    EXPECT_FALSE(l.bars[0].hasUp);
    EXPECT_FALSE(l.bars[46].hasDown);
    EXPECT_TRUE(l.bars[46].hasUp);
    EXPECT_DOUBLE_EQ(l.bars[47].downHeight, 26);  // a sample at the peak fills its half
    // Both directions share the peak of 4, so an upload of 2 reaches half of the 26 points
    // available: 13.
    EXPECT_DOUBLE_EQ(l.bars[47].upHeight, 26 * 2 / 4.0);

    // All zero: flat bars against a peak of 1.
    l = networkBarsLayout({0, 0}, {0, 0}, 48, 280, 56);
    // The floor of 1 keeps the division by the peak defined when there is no traffic.
    EXPECT_DOUBLE_EQ(l.peak, 1);
    EXPECT_DOUBLE_EQ(l.bars[47].downHeight, 0);

    // Only the last n samples count, and narrow charts keep 1-point bars.
    QList<double> longHistory;
    // The first 12 of 60 samples lie outside the 48-bar window, so their 1000 must not raise the
    // peak. At width 50 the gaps alone need 94 points, which would make the bar width negative
    // without the minimum.
    for (int i = 0; i < 60; ++i)
        longHistory << (i < 12 ? 1000 : 1);
    l = networkBarsLayout(longHistory, {}, 48, 50, 56);
    EXPECT_DOUBLE_EQ(l.peak, 1);
    EXPECT_DOUBLE_EQ(l.barWidth, 1);
    // No samples asked for still draws one bar.
    EXPECT_EQ(networkBarsLayout({3}, {}, 0, 100, 56).bars.size(), 1u);
}

TEST(PopoverMemory, FiguresFromTheSnapshot) {
    MemoryFigures none = memoryFigures(std::nullopt);
    // The total never drops below one byte, whether the snapshot is missing or reports 0; the
    // other sizes may be zero.
    EXPECT_EQ(none.total, "1.0 B");
    EXPECT_EQ(none.pressure, dash);
    for (const QString& v : {none.used, none.cached, none.swap, none.app, none.compressed})
        EXPECT_EQ(v, "0.0 B");

    MemorySnapshot m;
    // 16 * 1024^3 bytes, hence exactly "16.0 GB" in binary steps.
    m.totalBytes = 17179869184;
    // Negative sizes are shown as zero.
    m.usedBytes = -5;
    m.cachedBytes = 1536;
    m.pressureText = QStringLiteral("Medium");
    MemoryFigures f = memoryFigures(m);
    EXPECT_EQ(f.total, "16.0 GB");
    EXPECT_EQ(f.used, "0.0 B");
    EXPECT_EQ(f.cached, "1.5 KB");
    EXPECT_EQ(f.pressure, "Medium");
    m.totalBytes = 1;
    EXPECT_EQ(memoryFigures(m).total, "1.0 B");
    m.totalBytes = 0;
    EXPECT_EQ(memoryFigures(m).total, "1.0 B");

    // The row formats the view model's figure as it stands.
    OverviewState s;
    s.memoryUsedBytes = 1536;
    EXPECT_EQ(memoryRow(s), (MenubarRow{"memorychip", "Memory", "Used: 1.5 KB", std::nullopt}));
}
