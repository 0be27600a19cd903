#pragma once

#include "features/overview/OverviewViewModel.h"

#include <QList>
#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The figures of the panel's live sections, worked out from the readings.
// A missing figure is always "—", never 0 or an empty text.
namespace popover {

inline const QString missing = QStringLiteral("\u2014");

// The face of a tile: a symbol, a title line with an optional trailing text,
// and one subtitle line.
struct MenubarRow {
    QString icon;
    QString title;
    QString subtitle;
    std::optional<QString> trailing;
    friend bool operator==(const MenubarRow&, const MenubarRow&) = default;
};

// The popover widths of the five sections.
inline constexpr int processorPopoverWidth = 280;
inline constexpr int memoryPopoverWidth = 300;
inline constexpr int storagePopoverWidth = 300;
inline constexpr int networkPopoverWidth = 280;
inline constexpr int batteryPopoverWidth = 260;
inline constexpr int networkSamples = 48;

// Processor.
QString loadText(std::optional<double> percent);  // "%.0f%%"
MenubarRow processorRow(const OverviewState& s);
// The first of the counts that is above 0, else 0 (physical cores of the
// whole package, then of the online processors, then logical processors).
std::int64_t firstPositiveCount(const QList<std::int64_t>& counts);
std::int64_t processorCoreCount();
// The last 60 loads scaled to the largest of them (at least 1); x steps by
// width / 59, y grows downwards. Empty for no values.
QPainterPath sparklinePath(const QList<double>& values, QSizeF size);

// Battery.
QString batterySymbol(const OverviewState& s);
QString batteryStatusText(const OverviewState& s);
QString batteryPercentText(std::optional<std::int64_t> percent);
MenubarRow batteryRow(const OverviewState& s);
QString cycleCountText(std::optional<std::int64_t> cycles);
QString healthText(std::optional<std::int64_t> health);

// Storage.
MenubarRow storageRow(const OverviewState& s);
QString storageHeaderText(const OverviewState& s);
// What the bar shows: "Used" and "Free" without Full Disk Access, the
// stand-ins while measuring, else the measured categories.
QList<StorageCategory> storageBarList(const OverviewState& s);
// What the list under the bar shows: no empty entry, and "Free" only
// without Full Disk Access.
QList<StorageCategory> storageRowList(const OverviewState& s, const QList<StorageCategory>& barList);

// Network.
QString networkIconName(const OverviewState& s);
QString networkTitle(const OverviewState& s);
QString networkHeaderSubtitle(const OverviewState& s);
QString formatThroughput(std::optional<double> mbps);
QString networkStatus(const OverviewState& s);
MenubarRow networkRow(const OverviewState& s);

// The mirrored bar chart: download above the centre line, upload below.
struct NetworkBar {
    double downHeight = 0;  // 0 also when there is no sample for the bar
    double upHeight = 0;
    bool hasDown = false;
    bool hasUp = false;
};
struct NetworkBarsLayout {
    double barWidth = 1;
    double half = 0;
    double peak = 1;
    std::vector<NetworkBar> bars;  // oldest first; the newest sample is the last bar
};
NetworkBarsLayout networkBarsLayout(const QList<double>& upload, const QList<double>& download, int samples,
                                    double width, double height);
inline constexpr double networkBarSpacing = 2;

// Memory.
MenubarRow memoryRow(const OverviewState& s);
struct MemoryFigures {
    QString total;
    QString pressure;
    QString used, cached, swap;
    QString app, compressed;
};
MemoryFigures memoryFigures(const std::optional<MemorySnapshot>& snapshot);

}  // namespace popover
