/*
 * Keeps the pinned modules in memory and mirrors them to the group defaults. User changes go
 * through toggle and move, which edit a copy, hand it to setModules and then save; load takes the
 * other direction and writes nothing back, so reading the list never triggers a notification.
 */
#include "modules/BarShortcutStore.h"

#include "platform/Defaults.h"
#include "platform/Notifications.h"

const QList<BarModule>& BarShortcutStore::defaultModules() {
    static const QList<BarModule> list{BarModule::spaceAnalyzer, BarModule::largeOldFiles, BarModule::duplicateFinder,
                                       BarModule::similarPhotos, BarModule::downloads,     BarModule::uninstallApps,
                                       BarModule::updater,       BarModule::trash,         BarModule::junkFiles};
    return list;
}

BarShortcutStore& BarShortcutStore::shared() {
    // Allocated once and never deleted, so the reference stays usable during static destruction.
    static BarShortcutStore* instance = new BarShortcutStore;
    return *instance;
}

// The defaults go in first because load returns early, leaving modules_ untouched, when nothing
// usable is stored.
BarShortcutStore::BarShortcutStore(QObject* parent) : QObject(parent), modules_(defaultModules()) { load(); }

void BarShortcutStore::setModules(QList<BarModule> modules) {
    modules_ = std::move(modules);
    emit modulesChanged();
}

void BarShortcutStore::load() {
    // Group() falls back to the standard defaults when the suite cannot be opened.
    const auto stored = platform::Defaults::group().stringArray(QLatin1String(defaultsKey));
    if (!stored)
        return;
    QList<BarModule> loaded;
    for (const QString& raw : *stored) {
        if (const auto module = BarModule::initRawValue(raw))
            loaded.append(*module);
    }
    if (loaded.isEmpty())
        return;
    setModules(std::move(loaded));
}

void BarShortcutStore::save() {
    QVariantList raw;
    for (const BarModule& m : modules_)
        raw.append(m.rawValue());
    platform::Defaults::group().set(QLatin1String(defaultsKey), raw);
    // Posted after the write, so that a listener reloading on this signal is not told before the
    // new value is set.
    platform::DistributedNotificationCenter::defaultCenter().post(QLatin1String(changedNotification));
}

void BarShortcutStore::toggle(BarModule module) {
    QList<BarModule> next = modules_;
    const qsizetype at = next.indexOf(module);
    if (at >= 0)
        next.removeAt(at);
    else
        next.append(module);
    setModules(std::move(next));
    save();
}

void BarShortcutStore::move(BarModule module, int target) {
    const qsizetype current = modules_.indexOf(module);
    if (target < 0 || current < 0)
        return;
    if (target == current || target >= modules_.size())
        return;
    QList<BarModule> next = modules_;
    // Removing first makes target the final index: moving A to 2 in [A, B, C] gives [B, C], then
    // [B, C, A]. The check against the full size keeps the insert in range.
    next.removeAt(current);
    next.insert(target, module);
    setModules(std::move(next));
    save();
}
