#pragma once

#include <QByteArray>

#include <functional>

#include <sys/stat.h>

namespace platform {

class MountTable;

// Visits every entry below one folder, depth first, by descriptor: the
// folder's own entries, each folder before its contents. It never recurses
// on the stack and keeps a bounded number of descriptors open whatever the
// depth, so trees deeper than PATH_MAX are visited whole.
//
// It stays on the folder's file system: a mount point inside is neither
// reported nor entered (it is recognised from the mount table before anything
// is asked of it, so a dead network mount cannot hang the walk), nor is a
// folder of another device; a folder on a pseudo file system gives nothing.
// Links are items of their own, never followed below the folder.
class FolderWalk final {
public:
    FolderWalk() = delete;

    struct Entry {
        int dirFd;                    // the folder that holds the entry
        const char* name;
        const struct statx& status;   // of the entry itself, links not followed
        int depth;                    // 1 for the folder's own entries
    };
    struct Options {
        bool followRoot = false;  // a link given as the folder is followed
        bool skipHidden = true;   // dot names are neither reported nor entered
        // The mount table to recognise mount points by (read when absent).
        const MountTable* mounts = nullptr;
    };

    // onEntry returns false to end the walk. False when the folder could not
    // be opened (or lies on a pseudo file system).
    static bool walk(const QByteArray& folder, const Options& options,
                     const std::function<bool(const Entry&)>& onEntry);
};

}  // namespace platform
