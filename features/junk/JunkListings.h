#pragma once

// Reading the file system behind the junk lists and sizes, and the
// per-category ignore lists.
//
// Every entry is typed without following links (lstat): a link is an item of
// its own, never listed into, walked through or sized as its target. Hidden
// entries (dot names) are skipped everywhere. The listings and walks run on
// any thread and return what they gathered when told to stop.

#include "features/junk/JunkModel.h"

#include "platform/FileFacts.h"

#include <QSet>

#include <functional>
#include <vector>

// ---- file attributes ----------------------------------------------------------
namespace junk {

std::optional<QDateTime> modificationDateOf(const QByteArray& path);
// A real folder (a link to one is not).
bool isDirectoryURL(const QByteArray& path);
bool directoryExists(const QByteArray& path);
// A real folder reached from `base` through real folders only: no component
// below `base` may be a link. False when `path` does not lie below `base`.
bool directoryExistsBelow(const QByteArray& base, const QByteArray& path);

// One child of a plain listing.
struct ListedChild {
    QByteArray path;
    QByteArray name;
    std::optional<platform::FileFacts> facts;  // none when unreadable

    bool isDirectory() const { return facts && facts->isDirectory(); }
    std::optional<platform::FileIdentity> identity() const {
        if (!facts)
            return std::nullopt;
        return platform::FileIdentity(facts->device, facts->inode);
    }
    bool isPackage() const { return isDirectory() && facts->package; }
    std::optional<QDateTime> modified() const;
};

// The folder's visible children in the order the system lists them. A link
// given as the folder is not followed; an unreadable folder lists nothing.
std::vector<ListedChild> listFolder(const QByteArray& folder);

// The person's first preferred language ("en-US").
QString preferredLanguage();

}  // namespace junk

// ---- bounded listings and walks -------------------------------------------------

// One level of the folder, at most `limit` entries (only the folders when
// there are more children and `preferDirectories`), sorted by name.
std::vector<JunkDetailEntry> listChildrenBounded(const QByteArray& folder, int limit, bool preferDirectories,
                                                 const AtomicBool& cancel);

using StopTest = std::function<bool()>;
// The allocated bytes of the files below the folder, looking at no more than
// maxEntries entries (folders count) and ending early when `stop` holds.
// Stays on the folder's file system; never follows a link.
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const StopTest& stop);
// The three stop rules: the cancel flag and a time budget (seconds of
// platform::Clock from `start`); a stop test and a time budget; the cancel
// flag and a stop test.
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const AtomicBool& cancel, double start,
                         double budget);
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const StopTest& stop, double start,
                         double budget);
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const AtomicBool& cancel, const StopTest& stop);

inline constexpr qint64 kItemWalkEntryLimit = 220000;
inline constexpr qint64 kDetailWalkEntryLimit = 120000;
inline constexpr int kDetailListingLimit = 2400;

// A folder's size by the disk-usage tool; nothing when it gives none.
using FolderSizer = std::function<std::optional<qint64>(const QByteArray& folder, const platform::CancelToken& cancel)>;
FolderSizer diskUsageFolderSizer();

// The total of the URLs' sizes, each measured once per memo: a folder by the
// sizer, else by a walk within `budget` seconds; anything else by its
// allocated size.
qint64 memoizedTotalSize(const QList<QByteArray>& urls, SizeMemo& memo, const AtomicBool& cancel, double budget,
                         const FolderSizer& sizer);

// ---- simulators and languages ------------------------------------------------

// The device folders of "<coreRoot>/Devices", by name (then folder name).
std::vector<SimDeviceEntry> listSimulatorDevices(const QByteArray& coreRoot, const AtomicBool& cancel);

// The language folders of the applications directly in `applicationsFolder`,
// by lower-case language code, each list by application name. English,
// "Base" and the person's own language (`preferredLanguage`, e.g. "pt-BR")
// are left out.
QHash<QString, std::vector<LangAppEntry>> listLanguageApps(const AtomicBool& cancel, const QString& preferredLanguage,
                                                           const QByteArray& applicationsFolder);
// ---- ignore lists -------------------------------------------------------------

// "settings.ignore.junk.<category>"
QString junkIgnoreListKey(JunkCategory category);
QString junkIgnoreKey(const JunkItem& item);
QSet<QString> junkIgnoredPaths(JunkCategory category);
void addJunkIgnoredPath(const QString& key, JunkCategory category);
using JunkIgnoreSets = QHash<JunkCategory, QSet<QString>>;
JunkIgnoreSets loadJunkIgnoreLists();
