#pragma once

// From the files of a scan to the installers list: which files are
// installers, and why some of them are no longer needed. No widgets, no
// threads of its own: the view model runs it on a worker.

#include "features/installers/InstallerModel.h"

#include <QCollator>
#include <QSet>

#include <functional>
#include <vector>

namespace installers {

// One entry of a scan, as the analysis reads it. The scan service's nodes
// are turned into these by the adapter of the view model's services.
struct InstallerScanNode {
    QByteArray path;
    bool isDir = false;
    qint64 size = 0;  // the file's logical size
    std::optional<QDateTime> mtime;
};

struct InstallerAnalysisInput {
    // In the order the scan delivered them.
    std::vector<InstallerScanNode> nodes;
    // Normalized names of the installed applications.
    QSet<QString> installedAppNames;
    // Resolved paths of the attached disk images.
    QSet<QByteArray> attachedImagePaths;
    // The allocated size of one file (the duplicate pass); allocatedFileSize by default.
    std::function<qint64(const QByteArray&)> allocatedSize;
    // Resolves a path through its nearest existing parent; platform::Paths by default.
    std::function<QByteArray(const QByteArray&)> resolvePath;
};

// Items newest first within a product series: a higher version first; equal
// versions put the name that sorts last first; a versioned item goes before
// one without; two items without versions go by date, later first (equal
// dates: the name that sorts last first).
bool seriesOrder(const InstallerItem& a, const InstallerItem& b);
// Copies newest first by date; no tie-break (the stable sort keeps scan order).
bool duplicateOrder(const InstallerItem& a, const InstallerItem& b);

// The whole analysis: candidates (plain files of a known installer kind;
// archives only with an installer word; disk images that are attached are
// left out), one item each, the three reasons, ordered by name (localized,
// case-insensitive, stable). Paths whose names do not survive the trip to
// text are skipped. Returns nothing when `cancelled` turns true between
// passes.
std::vector<InstallerItem> analyzeInstallers(const InstallerAnalysisInput& input,
                                             const std::function<bool()>& cancelled = {});

// The localized case-insensitive order of names (-1, 0, 1). Letter case is
// folded before collating, whatever the collator of the locale does with it.
int compareNames(const QString& a, const QString& b);
// The same order as a key, for sorting many names (this thread's collator).
QCollatorSortKey nameSortKey(const QString& name);

}  // namespace installers
