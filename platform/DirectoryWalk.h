#pragma once

#include "platform/FileFacts.h"
#include "platform/Process.h"

#include <QByteArray>

#include <functional>
#include <vector>

namespace platform {

class MountTable;

// Listing and walking folders by descriptor: links are entries of their own and never followed, a walk stays on
// the device of its root and never enters "/proc", "/sys" or "/dev" (nor a
// root on any pseudo file system), and each folder is opened relative to its
// parent, so trees deeper than PATH_MAX are walked whole with a bounded number
// of open descriptors. A mount point below the root is known from the mount
// table before anything is asked of it: it is neither reported nor entered,
// so a dead network mount inside cannot hang the walk.
class DirectoryWalk final {
public:
    DirectoryWalk() = delete;

    struct Entry {
        QByteArray path;  // parent path + "/" + name (may exceed PATH_MAX)
        QByteArray name;
        FileFacts facts;  // lstat facts: a link is a link
        int depth = 0;              // 0 for the root's own entries
        // The open folder that holds it, during the visit only (-1: none);
        // reads relative to it look up one name, not the whole path.
        int folderFd = -1;
    };

    // What the visitor wants done with a folder entry.
    enum class Step { descend, skip, stop };

    struct Options {
        bool skipHidden = true;  // names starting with "."
        CancelToken cancel;
        bool followRoot = true;  // false: a root that is a link is not walked
        // An open folder walked in place of opening `root` again by its path
        // (which then only names it); the walk reads a copy of it.
        int rootFd = -1;
        // The mount table to know mount points by (read once per walk when absent).
        const MountTable* mounts = nullptr;
    };

    // The entries of one folder (a final link on `folder` is followed: the
    // folder is named by the caller), in listing order. Nothing when it
    // cannot be listed.
    static std::vector<Entry> list(const QByteArray& folder, bool skipHidden = true);

    // Calls visit for every entry below root, a folder's entries after the
    // folder itself. The visitor's answer for a folder decides whether the
    // walk enters it; for other entries only `stop` counts. False when the
    // root cannot be opened.
    static bool walk(const QByteArray& root, const Options& options, const std::function<Step(const Entry&)>& visit);

    // Whether a walk may enter this path at all ("/proc", "/sys", "/dev").
    static bool isPseudoFileSystemPath(QByteArrayView path);
};

}  // namespace platform
