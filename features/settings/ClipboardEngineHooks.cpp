#include "features/settings/ClipboardEngineHooks.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "platform/MainThread.h"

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
    hooks.applyRetention = [](RetentionOption option) {
        clipboard::ClipboardHistoryService::applyRetention(option);
    };
    hooks.clearAllExceptFavorites = [] { clipboard::ClipboardHistoryService::clearAllExceptFavorites(); };
    hooks.postsHistoryChanged = true;
    return hooks;
}

}  // namespace settings
