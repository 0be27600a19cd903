#pragma once

#include "platform/BundleFacts.h"
#include "platform/FileFacts.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// Where an installed application came from.
enum class UninstallStoreKind { appStore, other };
QString rawValue(UninstallStoreKind kind);  // "appStore", "other"
std::optional<UninstallStoreKind> uninstallStoreKindFromRawValue(const QString& raw);

// Why the uninstaller cannot handle an application (no operation adds any).
struct UnsupportedInfo {
    QStringList reasons;
    bool isUnsupported() const { return !reasons.isEmpty(); }
    friend bool operator==(const UnsupportedInfo&, const UnsupportedInfo&) = default;
};

// One installed application as the uninstaller lists it. Never changed after
// the enumeration made it; sizes and related files live in the view model.
struct UninstallAppItem {
    QUuid id;
    QByteArray url;           // the bundle as the walk met it, as bytes
    QString name;
    QString bundleID;         // empty when the bundle has none or cannot be opened
    QString version;          // "—" when the bundle names none
    QString vendor;
    QImage icon;              // decoded off the GUI thread; null when the bundle has none
    qint64 size = -1;         // not measured
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    std::optional<QDateTime> lastOpenedAt;
    UninstallStoreKind store = UninstallStoreKind::other;
    bool isUnused = false;
    UnsupportedInfo unsupported;
    QByteArray resolvedPath;  // url with links resolved, found off the GUI thread
    // The bundle itself (device and inode, lstat) as the walk met it; none:
    // not read. The review sheet removes that very object or nothing.
    std::optional<platform::FileIdentity> identity;

    QString path() const;  // url as text, for display and search

    // lastOpenedAt, else modifiedAt, else createdAt.
    std::optional<QDateTime> activityDate() const;
};

// The sidebar nodes of the uninstaller.
enum class UninstallLeftNode {
    all,
    allUnused,
    allUnsupported,
    allSelected,
    stores,
    storesAppStore,
    storesOther,
    vendors,
    vendorApple,
    vendorAdobe,
    vendorGoogle,
    vendorMicrosoft,
    vendorQuelvo,
    vendorOther,
};
QString title(UninstallLeftNode node);

namespace UninstallerCore {
// When the application was last used. There is no Spotlight here: the access
// time of its main executable ("Contents/MacOS/" + CFBundleExecutable), which
// nothing of ours reads, stands in; without one, the newer of the bundle's
// modification and birth times. Never the access time of a folder or of a
// file the app itself reads: measuring the bundle would make every app look
// just used.
std::optional<QDateTime> lastUsedDate(const QByteArray& bundlePath, const std::optional<platform::BundleFacts>& facts);

// Unused: no activity date, or one strictly older than 90 days before now.
bool isUnused(const std::optional<QDateTime>& activity, const QDateTime& now);
inline constexpr qint64 kUnusedSeconds = 7776000;
}  // namespace UninstallerCore

// "CFBundleDisplayName", then "CFBundleName" (localized first, each the first
// non-empty string), else the file name without its extension.
QString appDisplayName(const std::optional<platform::BundleFacts>& bundle, const QByteArray& url);
// The vendor text shown under a name ("Apple", "Adobe", ... or the
// identifier's second-to-last part). That part is shown as the bundle writes
// it where one of `writings` (its name, its copyright line) has it as a word
// or as words run together, in any case ("pixelforge" in "Pixel Forge" gives
// "Pixel Forge"); otherwise as the identifier writes it, with its first
// letter raised when the part is all lower case, as reverse domain names
// are.
QString vendorForBundleID(const QString& bundleID, const QStringList& writings = {});
// The vendor key of the sidebar's vendor nodes (lower-cased identifier).
QString vendorKeyForBundleID(const QString& bundleID);

struct InstalledAppsOptions {
    QStringList ignoredPaths;
    // Read for every bundle found, as the setting may change meanwhile.
    std::function<bool()> ignoreSystemApps;
    // Called (on the walking thread) for every accepted bundle.
    std::function<void(const QByteArray& bundlePath)> progress;
    platform::CancelToken cancel;
    int iconEdge = 112;  // the largest drawn: 56 points at twice the pixels
    QDateTime now = QDateTime::currentDateTimeUtc();
};

// The installed applications under "/Applications", "/System/Applications",
// "/Applications/Utilities" (under the system root) and the home's
// "Applications", in name order. Each bundle once: a bundle that two roots
// reach is listed under the first. The home's folder is left out when the
// home cannot be read. Never enters a bundle; never follows links.
std::vector<UninstallAppItem> enumerateInstalledApps(const InstalledAppsOptions& options);

// One bundle's item (the walk's work per bundle; also for tests).
UninstallAppItem makeAppItem(const QByteArray& bundlePath, const InstalledAppsOptions& options);

// Stable sort by name, localized and case-insensitive.
void sortAppsByName(std::vector<UninstallAppItem>& apps, bool ascending = true);
