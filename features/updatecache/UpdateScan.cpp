/*
 * Builds the list of deletable items in three steps: the children of each kind root, then the
 * install logs, then the children of the update folders in the temporary area. The first step
 * fills the output's found list and the other two fill its extra list. Each folder is checked to
 * open before listChildren reads it within a fixed bound, and each entry kept becomes an
 * UpdateTarget carrying the facts read at that moment. Cancellation is polled rather than
 * signalled, so the callback has to keep answering true once it has done so.
 */
#include "features/updatecache/UpdateScan.h"

#include "platform/FileFacts.h"

#include <algorithm>

using platform::FileFacts;

namespace {

// A folder of its own at that path: not a link to one.
bool isRealFolder(const QByteArray& path) {
    const std::optional<FileFacts> facts = FileFacts::read(path, false);
    return facts && facts->isDirectory();
}

// The view points into path's bytes, so path must outlive it. Without a slash, lastIndexOf gives
// -1 and the whole path is returned.
QByteArrayView lastComponent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return QByteArrayView(path).sliced(slash + 1);
}

// Children of a folder that still exist, typed without following links.
void appendChildren(const QList<QByteArray>& children, SUDataKind kind, const QString& note,
                    const std::function<bool()>& cancelled, QList<UpdateTarget>& out) {
    for (const QByteArray& child : children) {
        if (cancelled && cancelled())
            return;
        const std::optional<FileFacts> facts = FileFacts::read(child, false);
        if (!facts)
            continue;  // gone since the listing
        // The id is new on every pass, so it cannot match an item to the same file in an earlier
        // scan; the path, or the device and inode pair, can.
        out.append(UpdateTarget{QUuid::createUuid(), kind, child, facts->isDirectory(), note, facts->modifiedMs,
                                platform::FileIdentity(facts->device, facts->inode)});
    }
}

ListingBound boundOf(SUDataKind kind) {
    switch (kind) {
    case SUDataKind::systemUpdates: return kSystemUpdateRootBound;
    case SUDataKind::appStoreUpdates: return kAppStoreRootBound;
    case SUDataKind::installerResidue: return kInstallerResidueRootBound;
    case SUDataKind::logs: return kLogRootBound;
    }
    // Reached only for a value outside the enum; the switch has no default, so a compiler can warn
    // when a new kind lacks a bound.
    return kLogRootBound;
}

void collectInstallLogs(const UpdateScanInput& in, UpdateScanOutput& out) {
    if (!canOpenFolder(in.logFolder))
        return;
    // The name filter and the sort run after this listing, so "newest" means newest among the
    // names read before the limit or the time budget ended it.
    const QList<QByteArray> candidates =
        listChildren(in.logFolder, true, kInstallLogFolderBound.limit, kInstallLogFolderBound.budgetSeconds, in.hooks);
    struct Log {
        QByteArray path;
        std::optional<qint64> modifiedMs;
        std::optional<platform::FileIdentity> identity;
    };
    std::vector<Log> logs;
    for (const QByteArray& c : candidates)
        if (isInstallLogName(lastComponent(c))) {
            // Unlike appendChildren, a log whose facts cannot be read is kept, without date or
            // identity. It sorts last and is dropped only if eight others come before it.
            const std::optional<FileFacts> facts = FileFacts::read(c, false);
            std::optional<platform::FileIdentity> identity;
            if (facts)
                identity = platform::FileIdentity(facts->device, facts->inode);
            logs.push_back({c, facts ? facts->modifiedMs : std::nullopt, identity});
        }
    // Newest first; an unreadable date counts as the distant past; ties keep the listing order.
    std::stable_sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
        return a.modifiedMs.value_or(std::numeric_limits<qint64>::min()) >
               b.modifiedMs.value_or(std::numeric_limits<qint64>::min());
    });
    // Must follow the sort, since it cuts from the end: of 11 logs the 3 oldest go.
    if (logs.size() > size_t(kMaxInstallLogs))
        logs.resize(kMaxInstallLogs);
    // After the sort the front is the newest; if no log has a date, it is the first one listed.
    if (!logs.empty())
        out.newestInstallLog = logs.front().path;
    for (const Log& l : logs)
        out.extra.append(
            UpdateTarget{QUuid::createUuid(), SUDataKind::logs, l.path, false, installLogNote(), l.modifiedMs, l.identity});
}

void collectTemporaryUpdateItems(const UpdateScanInput& in, UpdateScanOutput& out) {
    if (!in.temporaryRoot)
        return;
    const QByteArray root = *in.temporaryRoot;
    // Both checks are repeated for each subfolder below, because a real root can still contain a
    // link under one of the expected names.
    if (!isRealFolder(root) || !canOpenFolder(root))
        return;
    const std::pair<const char*, SUDataKind> folders[] = {{"com.apple.SoftwareUpdate", SUDataKind::systemUpdates},
                                                          {"com.apple.appstore", SUDataKind::appStoreUpdates}};
    for (const auto& [name, kind] : folders) {
        const QByteArray folder = root + '/' + name;
        if (!isRealFolder(folder) || !canOpenFolder(folder))
            continue;
        const QList<QByteArray> children =
            listChildren(folder, true, kTemporaryFolderBound.limit, kTemporaryFolderBound.budgetSeconds, in.hooks);
        // An empty function is passed for cancellation, so this step runs to its end once started;
        // the bounds on the listing limit how long that takes.
        appendChildren(children, kind, QString(), {}, out.extra);
    }
}

}  // namespace

QString installerResidueNote() { return QStringLiteral("Leftover from installer"); }
QString installLogNote() { return QStringLiteral("Install log"); }

UpdateScanOutput scanUpdateTargets(const UpdateScanInput& in, const std::function<bool()>& cancelled,
                                   const std::function<void(const QByteArray& root)>& advance) {
    UpdateScanOutput out;
    auto isCancelled = [&] { return cancelled && cancelled(); };
    for (SUDataKind kind : allSUDataKinds) {
        const QString note = kind == SUDataKind::installerResidue ? installerResidueNote() : QString();
        const ListingBound bound = boundOf(kind);
        for (const QByteArray& root : in.roots[size_t(kind)]) {
            // Leaves only the loop over this kind's roots. The remaining kinds are still visited,
            // but each stops at this same check before touching the disk.
            if (isCancelled())
                break;
            // A root that is a link is passed over: a link planted at a cache
            // folder's place must not offer the folder it points to.
            if (!isRealFolder(root) || !canOpenFolder(root))
                continue;
            if (advance)
                advance(root);
            const QList<QByteArray> children = listChildren(root, true, bound.limit, bound.budgetSeconds, in.hooks);
            appendChildren(children, kind, note, cancelled, out.found);
        }
    }
    if (!isCancelled())
        collectInstallLogs(in, out);
    if (!isCancelled())
        collectTemporaryUpdateItems(in, out);
    return out;
}
