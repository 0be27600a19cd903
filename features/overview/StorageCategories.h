#pragma once

#include "platform/Process.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

// One slice of the start-up volume: a folder of the person's, other used
// space, purgeable space or free space.
struct StorageCategory {
    QUuid id = QUuid::createUuid();
    QString name;
    std::uint64_t bytes = 0;
    int colorIndex = 0;
};

// What the last measurement found, shared by both applications through the
// app-group defaults.
struct StorageOverviewCache {
    QDateTime date;
    QList<StorageCategory> categories;
};

namespace storage {

inline constexpr const char* cacheKey = "Tarnwick.StorageOverviewCache.v1";
inline constexpr double cacheLifetimeSeconds = 86400;

// The eight measured categories, in bar order, each with its folders.
struct Target {
    QString name;
    QStringList folders;
    int colorIndex;
};
// The system's own folders (/Applications under the system root, the rest
// under `home`) and the desktop's counterparts: the person's folders named
// in user-dirs.dirs (the videos folder is Movies), the desktop's cache
// folder, Flatpak's application folders (the system's and the person's) and
// "~/Applications".
QList<Target> targets(const QString& home);

// The bytes allocated below each target's folders, each byte counted once:
// a folder met again (inside another measured folder, or named twice) and a
// file met under another name (a hard link) count for the first target that
// reaches them. Walked by descriptor, hidden entries included; links are
// never followed below a folder (a folder named as a link is: the person
// named it), and no walk leaves its folder's device. Blocks its thread; a
// cancelled token ends the walk with what was counted.
std::array<std::uint64_t, 8> measureTargets(const QList<Target>& targets, const platform::CancelToken& cancel);

// The eleven categories of a finished measurement: the eight folders, then
// "Other", "Purgeable" and "Free".
QList<StorageCategory> categoriesFromSizes(const std::array<std::uint64_t, 8>& sizes, std::uint64_t totalBytes,
                                           std::uint64_t freeBytes, std::uint64_t purgeableBytes);
// The six stand-ins, summing to the total (1 when it is 0).
QList<StorageCategory> placeholderCategories(std::uint64_t totalBytes);

// The cache value: compact UTF-8 JSON, the date as seconds since
// 2001-01-01 00:00:00 UTC.
QByteArray encodeCache(const StorageOverviewCache& cache);
// Nothing when the value is no such object or lacks a field; the stored
// identifiers are not read back (each category gets a new one).
std::optional<StorageOverviewCache> decodeCache(const QByteArray& data);
// Less than a day old, or dated in the future.
bool isFresh(const StorageOverviewCache& cache, const QDateTime& now);

std::optional<StorageOverviewCache> loadCache();
void saveCache(const QList<StorageCategory>& categories, const QDateTime& now);

}  // namespace storage

QColor storageCategoryColor(int colorIndex);

// The legend: per category a coloured dot and its name in the secondary
// colour, three spaces between entries.
struct LegendRun {
    QString text;
    std::optional<QColor> color;  // none: the secondary colour
};
QList<LegendRun> storageLegendRuns(const QList<StorageCategory>& categories);
QString storageLegendText(const QList<StorageCategory>& categories, const QColor& secondary);
