#pragma once

#include <QByteArray>
#include <QHash>

#include <mutex>
#include <optional>

namespace platform {

// Paths::normalized for many paths that share folders, as a scan's items do.
// Each folder is resolved once, from its parent's answer and one lstat of its
// own; an item then costs one lstat (a link is resolved in full, as it names
// its target; an item of a missing folder costs none), where resolving every path on
// its own reads each of its components again. A path with "." or ".." parts,
// empty parts or no leading "/" goes the long way. The answers are those of
// Paths::normalized as long as the folders do not change meanwhile, so one
// resolver serves one pass and is then dropped. Safe to use from any thread.
class PathResolver final {
public:
    PathResolver();
    PathResolver(const PathResolver&) = delete;
    PathResolver& operator=(const PathResolver&) = delete;

    QByteArray normalized(const QByteArray& path);
    // The same for an item whose type is known already (from a listing):
    // no lstat for it.
    QByteArray normalized(const QByteArray& path, bool isLink);

    struct Folder {
        QByteArray resolved;
        bool missing = false;  // nothing by this path: no item can be inside
    };
    // A folder's own answer, as normalized gives it for the folder.
    Folder folder(const QByteArray& path);
    // The folder part of normalized(path), with no look at the path's own
    // name; none when the path goes the long way.
    std::optional<Folder> folderOf(const QByteArray& path);

private:
    Folder resolveFolder(const QByteArray& path);
    QByteArray inFolder(const QByteArray& path, qsizetype slash, const Folder& f);

    // Bounded: a pass over a whole disk meets more folders than it needs kept.
    static constexpr qsizetype maxFolders = 65536;
    // Unique in the process: a thread's memory of its last folder is this
    // resolver's only.
    const quint64 id_;
    std::mutex mutex_;
    QHash<QByteArray, Folder> folders_;
};

}  // namespace platform
