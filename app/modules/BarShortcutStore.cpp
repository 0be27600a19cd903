/*
 * Keeps the bar's list in memory as the working copy: it is read from the defaults at
 * construction, and each toggle changes it, signals this process, then writes it back and notifies
 * others.
 */
#include "app/modules/BarShortcutStore.h"

#include "platform/Defaults.h"
#include "platform/Notifications.h"

#include <QStringList>

BarShortcutStore& BarShortcutStore::shared() {
    static BarShortcutStore* instance = new BarShortcutStore;
    return *instance;
}

BarShortcutStore::BarShortcutStore(QObject* parent) : QObject(parent) {
    const auto stored = platform::Defaults::group().stringArray(QLatin1String(storageKey));
    if (!stored)
        return;
    for (const QString& raw : *stored) {
        const auto module = BarModule::initRawValue(raw);
        // A module stored twice keeps its first position, so removing one entry in toggle is
        // enough to clear it.
        if (module && !modules_.contains(*module))
            modules_.append(*module);
    }
}

void BarShortcutStore::toggle(BarModule module) {
    const qsizetype at = modules_.indexOf(module);
    if (at >= 0)
        modules_.removeAt(at);
    else
        modules_.append(module);
    emit modulesChanged();
    save();
}

void BarShortcutStore::save() {
    QVariantList raw;
    for (const BarModule& m : modules_)
        raw.append(m.rawValue());
    platform::Defaults::group().set(QLatin1String(storageKey), raw);
    platform::DistributedNotificationCenter::defaultCenter().post(QLatin1String(changedNotification));
}
