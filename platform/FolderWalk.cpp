/*
 * Walks a tree with an explicit stack of frames, one for each folder from the root to the current
 * one. A folder is listed whole as soon as it is opened: list() hands its entries to the callback
 * and saves the names of its sub-folders, which the main loop then opens one at a time, relative
 * to the parent's descriptor. The stack, the listing buffer and the running path are shared by
 * these steps, so one listing must end before the next folder is entered.
 */
#include "platform/FolderWalk.h"

#include "platform/DirEntries.h"
#include "platform/Mounts.h"
#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// Folders kept open at once; shallower ones are closed and found again
// through ".." on the way back up.
constexpr std::size_t kOpenFolders = 16;
constexpr unsigned kStatusMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_INO;

// The identity in dev and ino outlives fd, which is -1 while the folder is closed; pathLength is
// where the shared path is cut back to on return.
struct Frame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
    std::size_t pathLength = 0;
};

// The folder's path as the kernel knows it, for comparing with mount points.
std::optional<std::string> realPathOf(int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::string out(65536, '\0');
    const ssize_t n = ::readlink(proc, out.data(), out.size());
    // A result that fills the buffer may be cut off, so it counts as unknown; the walk then goes
    // without mount paths and relies on the checks made on each entry's status.
    if (n <= 0 || static_cast<std::size_t>(n) >= out.size() || out[0] != '/')
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

bool FolderWalk::walk(const QByteArray& folder, const Options& options,
                      const std::function<bool(const Entry&)>& onEntry) {
    const int rootFd = SafeFile::openFolder(folder, options.followRoot);
    if (rootFd < 0)
        return false;
    struct statfs sfs {};
    struct stat rootStatus {};
    if (::fstat(rootFd, &rootStatus) != 0 ||
        (::fstatfs(rootFd, &sfs) == 0 && MountTable::isPseudoMagic(static_cast<long>(sfs.f_type)))) {
        ::close(rootFd);
        return false;
    }
    const dev_t device = rootStatus.st_dev;

    // Mount points below the folder are known by path before the walk gets
    // there: nothing, not even a status, is asked of them.
    std::unordered_set<std::string> mountPoints;
    std::string path;
    if (const std::optional<std::string> real = realPathOf(rootFd)) {
        std::optional<MountTable> own;
        if (!options.mounts)
            own = MountTable::read();
        const MountTable& table = options.mounts ? *options.mounts : *own;
        for (const QByteArray& p : table.pointsBelow(QByteArray::fromStdString(*real)))
            mountPoints.insert(p.toStdString());
        // For "/" the path starts empty, so that its entry "mnt" becomes "/mnt" and not "//mnt",
        // which would match no mount point.
        if (!mountPoints.empty())
            path = *real == "/" ? std::string() : *real;
    }
    const bool trackPath = !mountPoints.empty();

    std::vector<char> buffer(64 * 1024);
    std::vector<Frame> stack;

    // Lists one folder: reports every entry, keeps its sub-folders for later.
    auto list = [&](Frame& frame, int depth) {
        bool go = true;
        forEachEntry(frame.fd, buffer, [&](const char* name, std::size_t, std::uint8_t) {
            if (options.skipHidden && name[0] == '.')
                return true;
            if (trackPath) {
                const std::size_t keep = path.size();
                path.append(1, '/').append(name);
                const bool isMountPoint = mountPoints.count(path) > 0;
                path.resize(keep);
                if (isMountPoint)
                    return true;
            }
            struct statx sx {};
            // Cached attributes only: a network file system is never asked.
            if (::statx(frame.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kStatusMask,
                        &sx) != 0)
                return true;
            // A bind mount of the same file system can have the folder's own device number, so the
            // attribute is tested too; the mask says whether the kernel reports it at all.
            const bool mountRoot =
                (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
            if (mountRoot || makedev(sx.stx_dev_major, sx.stx_dev_minor) != device)
                return true;
            // The entry borrows the descriptor, name and status, so the callback must not keep
            // them. A folder is saved for entering only after the callback accepted it.
            if (!onEntry(Entry{frame.fd, name, sx, depth})) {
                go = false;
                return false;
            }
            if (S_ISDIR(sx.stx_mode))
                frame.subfolders.emplace_back(name);
            return true;
        });
        return go;
    };
    auto closeAll = [&] {
        for (Frame& f : stack) {
            if (f.fd >= 0)
                ::close(f.fd);
        }
        stack.clear();
    };

    stack.push_back(Frame{rootFd, rootStatus.st_dev, rootStatus.st_ino, {}, 0, path.size()});
    if (!list(stack.back(), 1)) {
        closeAll();
        return true;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.subfolders.size()) {
            // Done with this folder: back up to its parent, reopened through
            // ".." when it was closed, and only if it is still the same one.
            const int doneFd = top.fd;
            stack.pop_back();
            if (!stack.empty() && stack.back().fd < 0) {
                // Only the identity proves the parent: a folder moved during the walk has another
                // "..", and the saved names would be looked up in the wrong place.
                Frame& parent = stack.back();
                const int up = ::openat(doneFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
                struct stat st {};
                if (up >= 0 && ::fstat(up, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
                    parent.fd = up;
                } else {
                    if (up >= 0)
                        ::close(up);
                    closeAll();  // the tree moved under the walk: stop here
                }
            }
            ::close(doneFd);
            if (!stack.empty())
                path.resize(stack.back().pathLength);
            continue;
        }
        const std::string name = top.subfolders[top.next++];
        // O_NOFOLLOW refuses a link put in the folder's place since the listing. A folder that
        // cannot be opened has been reported already, but its contents are skipped.
        const int child = ::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child < 0)
            continue;
        struct stat st {};
        if (::fstat(child, &st) != 0 || st.st_dev != device) {
            ::close(child);
            continue;
        }
        // With 16 frames on the stack, stack[0] is closed before the seventeenth is added; with
        // 17, stack[1]. The child's own descriptor stays open, so ".." can lead back.
        if (stack.size() >= kOpenFolders) {
            Frame& old = stack[stack.size() - kOpenFolders];
            if (old.fd >= 0) {
                ::close(old.fd);
                old.fd = -1;
            }
        }
        if (trackPath)
            path.append(1, '/').append(name);
        stack.push_back(Frame{child, st.st_dev, st.st_ino, {}, 0, path.size()});
        // The stack's size is the depth: 2 for the entries of a folder directly below the root.
        if (!list(stack.back(), static_cast<int>(stack.size()))) {
            closeAll();
            return true;
        }
    }
    return true;
}

}  // namespace platform
