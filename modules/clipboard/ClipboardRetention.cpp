/*
 * Works out which history records a retention choice drops, and has the disk store drop them.
 * recordsToRemove decides from its arguments alone; the applyRetention overloads lead to it, each
 * filling in what its caller left out: first a store, then the favourites and the time. The
 * overload that makes its own store and clearAllExceptFavorites also post the change to the other
 * application, while the overloads given a store post nothing and leave that to their caller.
 */
#include "modules/clipboard/ClipboardRetention.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"

namespace clipboard {

QString retentionTitle(ClipboardRetentionOption option) {
    switch (option) {
    case ClipboardRetentionOption::last100: return QStringLiteral("Keep 100 items");
    case ClipboardRetentionOption::oneDay: return QStringLiteral("Keep 1 day");
    case ClipboardRetentionOption::oneWeek: return QStringLiteral("Keep 1 week");
    case ClipboardRetentionOption::oneMonth: return QStringLiteral("Keep 1 month");
    case ClipboardRetentionOption::oneYear: return QStringLiteral("Keep 1 year");
    case ClipboardRetentionOption::keepForever: return QStringLiteral("Keep forever");
    }
    // Reached only by a value outside the enumerators. With no default label above, the compiler
    // can warn when a new option lacks its case.
    return {};
}

// Searches through retentionTitle, so both directions share one set of texts. Rewording a title
// there makes a choice stored under the old text come back as nullopt.
std::optional<ClipboardRetentionOption> retentionFromTitle(const QString& title) {
    for (auto o : allRetentionOptions)
        if (retentionTitle(o) == title)
            return o;
    return std::nullopt;
}

// A month counts as 30 days (30 * 86400 = 2592000) and a year as 365, whatever the calendar says.
std::optional<qint64> retentionAgeLimit(ClipboardRetentionOption option) {
    switch (option) {
    case ClipboardRetentionOption::oneDay: return 86400;
    case ClipboardRetentionOption::oneWeek: return 604800;
    case ClipboardRetentionOption::oneMonth: return 2592000;
    case ClipboardRetentionOption::oneYear: return 31536000;
    case ClipboardRetentionOption::last100:
    case ClipboardRetentionOption::keepForever: return std::nullopt;
    }
    return std::nullopt;
}

std::vector<QUuid> recordsToRemove(const std::vector<ClipboardRecordMeta>& newestFirst,
                                   ClipboardRetentionOption option, const QSet<QUuid>& favorites,
                                   const QDateTime& now) {
    std::vector<QUuid> out;
    if (option == ClipboardRetentionOption::keepForever)
        return out;
    // With 103 records the loop visits indexes 102, 101 and 100; with 100 or fewer its test fails
    // at once. Favourites among the newest 100 take up places like any other record.
    if (option == ClipboardRetentionOption::last100) {
        // Oldest first, as the removals run.
        for (size_t i = newestFirst.size(); i-- > static_cast<size_t>(keptByCount);)
            if (!favorites.contains(newestFirst[i].id))
                out.push_back(newestFirst[i].id);
        return out;
    }
    // The dereference relies on the two options without an age limit having returned above; a new
    // one must do so too. For oneDay, a record exactly 86400 seconds old equals the cut-off and
    // stays.
    const double cutoff = toReferenceSeconds(now) - static_cast<double>(*retentionAgeLimit(option));
    for (const ClipboardRecordMeta& m : newestFirst)
        if (m.createdAt < cutoff && !favorites.contains(m.id))
            out.push_back(m.id);
    return out;
}

void ClipboardHistoryService::clearAllExceptFavorites() {
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    ClipboardDiskStore disk;
    disk.clearExcept(favorites);
    postHistoryChanged();
}

void ClipboardHistoryService::applyRetention(ClipboardRetentionOption option) {
    ClipboardDiskStore disk;
    applyRetention(disk, option);
    postHistoryChanged();
}

void ClipboardHistoryService::applyRetention(ClipboardDiskStore& disk, ClipboardRetentionOption option) {
    if (option == ClipboardRetentionOption::keepForever)
        return;
    applyRetention(disk, option, GroupDefaults::shared().loadFavoriteIDs(), platform::Clock::current().wallNow());
}

// Reads neither the defaults nor the clock, so the recorder can collect both on the GUI thread and
// run this on its worker.
void ClipboardHistoryService::applyRetention(ClipboardDiskStore& disk, ClipboardRetentionOption option,
                                             const QSet<QUuid>& favorites, const QDateTime& now) {
    if (option == ClipboardRetentionOption::keepForever)
        return;
    // Decided under the store's lock on the index as it is then, so a record
    // saved meanwhile by the other application is judged too.
    disk.prune([&](const std::vector<ClipboardRecordMeta>& newestFirst) {
        return recordsToRemove(newestFirst, option, favorites, now);
    });
}

void ClipboardHistoryService::postHistoryChanged() {
    platform::DistributedNotificationCenter::defaultCenter().post(notifications::clipboardHistoryChanged);
}

}  // namespace clipboard
