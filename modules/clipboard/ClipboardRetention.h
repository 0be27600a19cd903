#pragma once

#include "modules/clipboard/ClipboardRecord.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

namespace clipboard {

class ClipboardDiskStore;

// How long the clipboard history keeps records. The title is also the value
// stored in the defaults.
// "forever" is a Qt keyword macro, hence keepForever.
enum class ClipboardRetentionOption { last100, oneDay, oneWeek, oneMonth, oneYear, keepForever };

inline constexpr std::array<ClipboardRetentionOption, 6> allRetentionOptions = {
    ClipboardRetentionOption::last100, ClipboardRetentionOption::oneDay,   ClipboardRetentionOption::oneWeek,
    ClipboardRetentionOption::oneMonth, ClipboardRetentionOption::oneYear, ClipboardRetentionOption::keepForever};

QString retentionTitle(ClipboardRetentionOption option);
// Exact, case-sensitive match of a title; nothing for any other text.
std::optional<ClipboardRetentionOption> retentionFromTitle(const QString& title);
// The age limit in seconds; nothing for last100 and forever.
std::optional<qint64> retentionAgeLimit(ClipboardRetentionOption option);

// The ids an option removes from a list sorted newest first, at `now`.
// "Keep 100 items" keeps the newest 100 whatever they are, and favourites
// beyond them; the age options remove non-favourites strictly older than the
// cut-off. One rule for every caller (the recorder, the history store and
// the settings page's trim count).
std::vector<QUuid> recordsToRemove(const std::vector<ClipboardRecordMeta>& newestFirst,
                                   ClipboardRetentionOption option, const QSet<QUuid>& favorites,
                                   const QDateTime& now);

inline constexpr int keptByCount = 100;

// Pruning and clearing of the shared history; each call works on a new disk
// store of "ClipboardHistory" and the favourites read once at its start.
class ClipboardHistoryService final {
public:
    ClipboardHistoryService() = delete;

    // Removes every record that is not a favourite, and the stray record and
    // temporary files the index does not list.
    static void clearAllExceptFavorites();
    // Removes the non-favourite records the option does not keep; forever
    // does not even read the index.
    static void applyRetention(ClipboardRetentionOption option);
    // The same on a given store (the recorder keeps one).
    static void applyRetention(ClipboardDiskStore& disk, ClipboardRetentionOption option);
    // The same with the favourites and the time given (from any thread).
    static void applyRetention(ClipboardDiskStore& disk, ClipboardRetentionOption option,
                               const QSet<QUuid>& favorites, const QDateTime& now);

    // Tells the other application that the history changed on disk.
    static void postHistoryChanged();
};

namespace notifications {
inline const QString clipboardHistoryChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.history.changed");
inline const QString clipboardToggleChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.toggleChanged");
// The shared retention choice changed (GroupDefaults::saveRetentionOption).
inline const QString clipboardRetentionChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.retentionChanged");
}  // namespace notifications

}  // namespace clipboard
