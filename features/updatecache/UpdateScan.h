#pragma once

// One pass of the system update cache scan: the immediate children of each
// kind root, the eight newest install logs of "/var/log" and the children of
// the two update folders in the per-user temporary area. It looks at names,
// types (lstat: a link is an item of its own and never a folder) and, for
// install logs, modification dates; it never descends and measures nothing.
// Blocking: it runs on the scan's worker thread.

#include "features/updatecache/UpdateRoots.h"
#include "features/updatecache/UpdateTarget.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <functional>
#include <optional>

// How much of each folder a pass reads.
struct ListingBound {
    int limit;
    double budgetSeconds;
};
inline constexpr ListingBound kSystemUpdateRootBound{4000, 1.0};
inline constexpr ListingBound kAppStoreRootBound{1200, 0.6};
inline constexpr ListingBound kInstallerResidueRootBound{2000, 0.8};
inline constexpr ListingBound kLogRootBound{2000, 0.8};
inline constexpr ListingBound kInstallLogFolderBound{12000, 1.2};
inline constexpr ListingBound kTemporaryFolderBound{2400, 0.8};
inline constexpr int kMaxInstallLogs = 8;

struct UpdateScanInput {
    // Kind roots in kind order (systemUpdateRoots).
    std::array<QList<QByteArray>, 4> roots;
    QByteArray logFolder;                       // "/var/log"
    std::optional<QByteArray> temporaryRoot;    // perUserTemporaryRoot
    ListingHooks hooks;
};

struct UpdateScanOutput {
    QList<UpdateTarget> found;   // from the kind roots: kind order, roots in order, children in listing order
    QList<UpdateTarget> extra;   // install logs (newest first), then the temporary folders' children
    std::optional<QByteArray> newestInstallLog;
};

// Runs the pass. `cancelled` is asked before each root, before each child of
// a kind root, and before the install-log and temporary-folder steps; a
// cancelled pass returns what it made so far. `advance` is called with each
// kind root that is a folder (not a link) and can be opened, before it is listed.
UpdateScanOutput scanUpdateTargets(const UpdateScanInput& input, const std::function<bool()>& cancelled,
                                   const std::function<void(const QByteArray& root)>& advance);

// The note of an installer residue item, and of an install log.
QString installerResidueNote();
QString installLogNote();
