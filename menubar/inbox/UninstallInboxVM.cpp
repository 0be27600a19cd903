/*
 * Keeps the inbox list sorted and reports changes through pendingChanged. Replacing the list also
 * posts the resize notification, while removing entries only emits the signal.
 */
#include "menubar/inbox/UninstallInboxVM.h"

#include "platform/Notifications.h"

#include <algorithm>

UninstallInboxVM& UninstallInboxVM::shared() {
    static auto* vm = new UninstallInboxVM;
    return *vm;
}

void UninstallInboxVM::setPending(const QList<PendingApp>& apps) {
    QList<PendingApp> sorted = apps;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PendingApp& a, const PendingApp& b) { return a.ts > b.ts; });
    pending_ = std::move(sorted);
    emit pendingChanged();
    platform::NotificationCenter::defaultCenter().post(panelNeedsResizeNotification);
}

void UninstallInboxVM::removeWhere(const std::function<bool(const PendingApp&)>& drop) {
    const qsizetype removed = pending_.removeIf(drop);
    // Silent when nothing matched, so views do not rebuild for an unchanged list.
    if (removed > 0)
        emit pendingChanged();
}

QString UninstallInboxVM::caption(const QString& name) {
    if (name.toLower().endsWith(QLatin1String(".app")))
        return name.left(name.size() - 4);
    return name;
}

int UninstallInboxVM::columnCount(qsizetype entries) {
    // An empty list still gives 1, so callers can divide by the result.
    return static_cast<int>(std::clamp<qsizetype>(entries, 1, 3));
}
