#include "features/settings/ClipboardEngineHooks.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "platform/MainThread.h"
#include "platform/WorkPool.h"

#include <QThreadPool>

namespace settings {

bool retentionWouldRemoveRecords(RetentionOption option) {
    if (option == RetentionOption::keepForever)
        return false;
    clipboard::ClipboardDiskStore disk;
    std::vector<clipboard::ClipboardRecordMeta> metas = disk.loadIndex();
    clipboard::ClipboardDiskStore::sortNewestFirst(metas);
    const QSet<QUuid> favorites = clipboard::GroupDefaults::shared().loadFavoriteIDs();
    return !clipboard::recordsToRemove(metas, option, favorites, platform::Clock::current().wallNow())
                .empty();
}

ClipboardHooks engineClipboardHooks() {
    ClipboardHooks hooks;
    hooks.retentionWouldRemoveRecords = retentionWouldRemoveRecords;
    // Both may wait for the menu-bar application's lock on the history and
    // remove many files: a worker's job, which tells the menu bar when done.
    hooks.applyRetention = [](RetentionOption option) {
        platform::workPool()->start([option] { clipboard::ClipboardHistoryService::applyRetention(option); });
    };
    hooks.clearAllExceptFavorites = [] {
        platform::workPool()->start([] { clipboard::ClipboardHistoryService::clearAllExceptFavorites(); });
    };
    hooks.postsHistoryChanged = true;
    return hooks;
}

}  // namespace settings
