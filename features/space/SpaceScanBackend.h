#pragma once

// What the space analyzer asks of the rest of the system, behind one narrow
// interface so that its view model runs headless in tests: folder access,
// the scan, the cancel notification, deleted paths, the deletability guard,
// volume facts and the file manager.

#include "features/space/SizeTree.h"
#include "scan/TWScanService.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace space {

class SpaceScanBackend {
public:
    using Progress = TWScanService::ProgressInfo;
    // How one scan ended: its entries, or cancelled (no entries).
    struct Completion {
        QByteArray root;
        std::shared_ptr<const SizeEntrySource> entries;
        bool cancelled = false;
        // Folders the walk could not read, left out of the entries: how
        // many, and the first of them.
        qint64 unreadable = 0;
        QList<QByteArray> unreadablePaths;
    };

    virtual ~SpaceScanBackend() = default;

    // The folder the person's home lies in ("/Users" on the system's own
    // platform): every run checks access to it first.
    virtual QString usersRoot() = 0;
    // Whether the folder may be read, asking the person when needed. The
    // answer arrives on the GUI thread on a later turn, unless context is gone.
    virtual void ensureAccess(const QString& folder, QObject* context, std::function<void(bool granted)> done) = 0;
    // Progress and completion arrive on the GUI thread, unless context is gone.
    virtual void scan(const QByteArray& root, QObject* context, std::function<void(const Progress&)> progress,
                      std::function<void(Completion)> done) = 0;
    // Posts "TWScanServiceRequestCancel".
    virtual void requestCancel() = 0;
    virtual void markDeleted(const std::vector<QByteArray>& paths) = 0;
    virtual bool canDeleteItem(const QByteArray& path) = 0;
    // (total - available) / total of the volume holding path; nothing when
    // the capacities cannot be read or the total is below 1.
    virtual std::optional<double> volumeUsedFraction(const QByteArray& path) = 0;
    // The label of the volume mounted at path; empty when it has none.
    virtual QString volumeName(const QByteArray& path) = 0;
    // Shows the item in the file manager (the containing folder when no file
    // manager answers; the item itself is never opened).
    virtual void reveal(const QByteArray& path) = 0;

    // The real services: DirectoryAccessManager, TWScanService::shared(),
    // the default notification centre, DeletabilityGuard, platform::Workspace.
    static std::shared_ptr<SpaceScanBackend> standard();

    // The entries of a scan result, as the size tree reads them.
    static std::shared_ptr<const SizeEntrySource> entriesOf(const TWScanService::Result& result);
};

// Fraction used of a volume from its capacities (the rule above).
std::optional<double> usedFractionOf(std::optional<qint64> total, std::optional<qint64> available);

}  // namespace space
