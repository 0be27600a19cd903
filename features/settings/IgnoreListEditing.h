#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Reading and editing the ignore lists as the Ignore List page shows them:
// entries exactly as stored (no standardizing, sorting or de-duplicating),
// in the app-group suite (the standard defaults when it cannot be opened).
namespace settings {

// The string members of the array under key, in stored order; nothing when
// the key is absent or holds no array.
QStringList readIgnoreEntries(const QString& key);
// Replaces the whole value under key.
void writeIgnoreEntries(const QStringList& entries, const QString& key);

// Removes the first entry equal to `entry`; false when there is none.
bool removeFirstEntry(QStringList& entries, const QString& entry);

struct IgnoreModule {
    QString title;  // also the identity
    QString symbol;
    QString storeKey;  // empty for Junk Files, whose lists are the junk ones
    bool isJunk = false;
    bool hasSystemAppsSwitch = false;
};
// The seven modules in page order, Junk Files first.
const std::vector<IgnoreModule>& ignoreModules();
std::optional<IgnoreModule> ignoreModuleNamed(const QString& title);

struct JunkSubcategory {
    QString title;  // also the identity
    QString key;
};
// The eight junk lists in section order.
const std::vector<JunkSubcategory>& junkSubcategories();
std::optional<JunkSubcategory> junkSubcategoryNamed(const QString& title);

inline const QString ignoreSystemAppsKey = QStringLiteral("settings.ignore.uninstaller.ignoreSystemApps");
// Absent reads as on.
bool ignoreSystemApps();
void setIgnoreSystemApps(bool on);

// "French (fr)" for "fr"; the trimmed identifier alone when the locale cannot
// name it or names it the same apart from case.
QString ignoredLanguageLabel(const QString& entry, const QLocale& locale = QLocale());

// What the icon of an entry shows: the file at a path, the application with
// a bundle identifier, else the generic document symbol.
struct EntryIconSource {
    enum class Kind { file, application, generic } kind = Kind::generic;
    QString value;  // the trimmed path, or the bundle identifier
};
EntryIconSource entryIconSource(const QString& entry);

}  // namespace settings
