/*
 * Holds the shared settings' default values in four tables and writes them into the group's
 * settings store. The merged map is first registered as the fallback, then walked key by key to
 * store what has no stored value, and synchronized last. The four table functions hand out
 * references to lists that live until the process ends, while the merged map is built anew on each
 * call.
 */
#include "app/shell/SettingsDefaults.h"

#include "platform/Defaults.h"

#include <QVariantList>

namespace {
QVariant boolean(bool v) { return QVariant(v); }
// The qint64 parameter fixes the stored type, so a plain int literal such as 0 still ends up as a
// 64-bit value.
QVariant integer(qint64 v) { return QVariant(v); }
// An empty list, not an invalid QVariant: the key then has a value of the list type.
QVariant emptyStrings() { return QVariant(QVariantList{}); }
}  // namespace

const SettingsDefaultsList& generalSettingsDefaults() {
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const SettingsDefaultsList table{
        {QStringLiteral("settings.general.playSounds"), boolean(true)},
        {QStringLiteral("settings.general.showLeftoversAfterUninstall"), boolean(true)},
    };
    return table;
}

const SettingsDefaultsList& menuSettingsDefaults() {
    static const SettingsDefaultsList table{
        {QStringLiteral("settings.menu.launchAtLogin"), boolean(true)},
        {QStringLiteral("settings.menu.retentionOption"), integer(0)},
    };
    return table;
}

const SettingsDefaultsList& scanningSizeDefaults() {
    // The products are worked out as int before integer() widens them: 50 * 1024 * 1024 is
    // 52428800 and fits, but 2 GiB or more would need a 64-bit factor.
    static const SettingsDefaultsList table{
        {QStringLiteral("settings.scanning.duplicate.minSizeBytes"), integer(200 * 1024)},
        {QStringLiteral("settings.scanning.largeOld.minSizeBytes"), integer(50 * 1024 * 1024)},
        {QStringLiteral("settings.scanning.similar.minSizeBytes"), integer(40 * 1024)},
    };
    return table;
}

const SettingsDefaultsList& ignoreListDefaults() {
    // The last entry is a bool among lists, so code that walks this table must not take each value
    // for a list.
    static const SettingsDefaultsList table{
        {QStringLiteral("settings.ignore.mailAttachments"), emptyStrings()},
        {QStringLiteral("settings.ignore.uninstaller"), emptyStrings()},
        {QStringLiteral("settings.ignore.leftovers"), emptyStrings()},
        {QStringLiteral("settings.ignore.largeOld"), emptyStrings()},
        {QStringLiteral("settings.ignore.duplicates"), emptyStrings()},
        {QStringLiteral("settings.ignore.similarPhotos"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.xcodeJunk"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.userCache"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.userLogs"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.systemCache"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.systemLogs"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.languages"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.browserCache"), emptyStrings()},
        {QStringLiteral("settings.ignore.junk.iosBackups"), emptyStrings()},
        {QStringLiteral("settings.ignore.uninstaller.ignoreSystemApps"), boolean(true)},
    };
    return table;
}

QVariantMap settingsDefaultsTable() {
    QVariantMap merged;
    for (const SettingsDefaultsList* table :
         {&generalSettingsDefaults(), &menuSettingsDefaults(), &scanningSizeDefaults(), &ignoreListDefaults()}) {
        for (const auto& [key, value] : *table)
            merged.insert(key, value);
    }
    return merged;
}

void registerSettingsDefaults() {
    platform::Defaults& defaults = platform::Defaults::group();
    defaults.registerDefaults(settingsDefaultsTable());
    const QVariantMap table = settingsDefaultsTable();
    // A value the person changed is already stored and therefore survives later starts.
    for (auto it = table.begin(); it != table.end(); ++it) {
        // Only a stored value counts; the registration just made does not.
        if (!defaults.hasStoredValue(it.key()))
            defaults.set(it.key(), it.value());
    }
    defaults.synchronize();
}
