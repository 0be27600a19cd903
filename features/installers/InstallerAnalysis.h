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
    std::optional<platform::FileIdentity> identity;  // device and inode, as the walk read them
};

struct InstallerAnalysisInput {
    // In the order the scan delivered them.
    std::vector<InstallerScanNode> nodes;
    // Normalized names of the installed applications.
    QSet<QString> installedAppNames;
    // Resolved paths of the attached disk images.
    QSet<QByteArray> attachedImagePaths;
    // The size of one file as the duplicate pass compares it, read when the
    // pass runs; by default its length (duplicateKeySize).
    std::function<qint64(const QByteArray&)> fileSize;
    // Resolves a path through its nearest existing parent; by default as
    // platform::Paths does, each folder read once for the pass.
    std::function<QByteArray(const QByteArray&)> resolvePath;
    // Whether a candidate holds what its extension says; by default
    // installerContentMatches.
    std::function<bool(const QByteArray& path, const QString& lowerExtension)> contentMatches;
};

// Items newest first within a product series: a higher version first; equal
// versions put the name that sorts last first; a versioned item goes before
// one without; two items without versions go by date, later first (equal
// dates: the name that sorts last first).
bool seriesOrder(const InstallerItem& a, const InstallerItem& b);
// Copies newest first by date; no tie-break (the stable sort keeps scan order).
bool duplicateOrder(const InstallerItem& a, const InstallerItem& b);

// The whole analysis: candidates (plain files of a known installer kind;
// archives only with an installer word; disk images that are attached and
// files whose content is not what their extension says are left out), one
// item each, the three reasons, ordered by name (localized,
// case-insensitive, stable). Paths whose names do not survive the trip to
// text are skipped. Returns nothing when `cancelled` turns true between
// passes.
std::vector<InstallerItem> analyzeInstallers(const InstallerAnalysisInput& input,
                                             const std::function<bool()>& cancelled = {});

// The size by which two same-named files in one folder count as copies:
// the file's length as the file system reports it now (a link is not
// followed), 0 when it cannot be read. Not the allocated size: ext4 counts
// the blocks of a fragmented file's extent index in it, so two copies of one
// file can differ by a block.
qint64 duplicateKeySize(const QByteArray& path);

// The localized case-insensitive order of names (-1, 0, 1). Letter case is
// folded before collating, whatever the collator of the locale does with it.
int compareNames(const QString& a, const QString& b);
// The same order as a key, for sorting many names (this thread's collator).
QCollatorSortKey nameSortKey(const QString& name);

}  // namespace installers
