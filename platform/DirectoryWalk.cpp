/*
 * Lists single folders and walks whole trees with a stack of frames instead of recursion. Each
 * folder is read to its end, with the visitor called for its entries, before the first of its
 * subfolders is opened, so siblings are reported ahead of what lies inside them. The read queues
 * the subfolders to enter, and the main loop takes them one by one, pushing a frame for each and
 * popping it once its queue is used up. Descriptors are plain ints closed by hand, so every early
 * exit has to close what it holds.
 */
#include "platform/DirectoryWalk.h"

#include "platform/Mounts.h"
#include "platform/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

namespace platform {

namespace {

// Folders kept open at once; deeper ancestors are closed and found again
// through ".." (checked by device and inode) when the walk climbs back.
constexpr size_t kOpenFrames = 32;

// One folder on the way from the root to the current place. A negative fd means it was closed to
// save descriptors; device and inode then prove that a reopened folder is the same one. It has no
// destructor that closes fd, so moving a frame never closes it twice.
struct Frame {
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QByteArray path;
    int depth = 0;
    struct Sub {
        QByteArray name;
        std::uint64_t inode;
    };
    std::vector<Sub> subdirs;
    size_t next = 0;
};

// The folder's path as the kernel knows it, for comparing with mount points.
std::optional<QByteArray> realPathOf(int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    QByteArray out(65536, Qt::Uninitialized);
    const ssize_t n = ::readlink(proc, out.data(), static_cast<size_t>(out.size()));
    // readlink cuts a long target without an error, so a result that fills the buffer is refused
    // as possibly incomplete.
    if (n <= 0 || n >= out.size() || out.at(0) != '/')
        return std::nullopt;
    out.truncate(n);
    return out;
}

}  // namespace

bool DirectoryWalk::isPseudoFileSystemPath(QByteArrayView path) {
    for (const char* p : {"/proc", "/sys", "/dev"}) {
        const QByteArrayView v(p);
        // Matches whole path components: "/proc" and "/proc/1" count, "/process" does not.
        if (path == v || (path.startsWith(v) && path.size() > v.size() && path.at(v.size()) == '/'))
            return true;
    }
    return false;
}

std::vector<DirectoryWalk::Entry> DirectoryWalk::list(const QByteArray& folder, bool skipHidden) {
    std::vector<Entry> out;
    // open() would stop at an embedded NUL and list a different folder than the one named.
    if (folder.isEmpty() || folder.contains('\0'))
        return out;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || (skipHidden && name.startsWith('.')))
            continue;
        const auto facts = FileFacts::readAt(::dirfd(dir), e->d_name, /*followLinks=*/false);
        if (!facts)
            continue;
        // folderFd keeps its default of -1, since the folder is closed before the caller sees the
        // entry.
        out.push_back(Entry{Paths::appending(folder, name), name, *facts, 0});
    }
    ::closedir(dir);
    return out;
}

bool DirectoryWalk::walk(const QByteArray& root, const Options& options, const std::function<Step(const Entry&)>& visit) {
    if (root.isEmpty() || root.contains('\0') || isPseudoFileSystemPath(root))
        return false;
    // A root of any length; a pseudo file system reached another way (a link,
    // another mount point) is refused as well.
    const int rootFd = options.rootFd >= 0 ? ::fcntl(options.rootFd, F_DUPFD_CLOEXEC, 0)
                                           : SafeFile::openFolder(root, options.followRoot);
    if (rootFd < 0)
        return false;
    struct stat rootStat {};
    struct statfs rootFs {};
    // Only a recognised pseudo file system refuses the root here; a failing fstatfs alone does
    // not.
    if (::fstat(rootFd, &rootStat) != 0 ||
        (::fstatfs(rootFd, &rootFs) == 0 && MountTable::isPseudoMagic(static_cast<long>(rootFs.f_type)))) {
        ::close(rootFd);
        return false;
    }
    const std::uint64_t device = rootStat.st_dev;
    bool stopped = false;

    // Trailing slashes go, so that cutting this prefix off an entry's path leaves a rest that
    // starts with "/". A root of "/" stays as it is.
    QByteArray rootPath = root;
    while (rootPath.size() > 1 && rootPath.endsWith('/'))
        rootPath.chop(1);
    // Mount points below the root, by their real paths; an entry is mapped
    // to its real path (the root's real path and the rest) only when any.
    std::unordered_set<std::string> mountPoints;
    QByteArray realRoot;
    if (const std::optional<QByteArray> real = realPathOf(rootFd)) {
        std::optional<MountTable> own;
        if (!options.mounts)
            own = MountTable::read();
        for (const QByteArray& p : (options.mounts ? *options.mounts : *own).pointsBelow(*real))
            mountPoints.insert(p.toStdString());
        realRoot = *real == "/" ? QByteArray() : *real;
    }
    auto isMountPoint = [&](const QByteArray& path) {
        if (mountPoints.empty())
            return false;
        // With root "/data" leading to "/srv/d", the entry "/data/x" has the rest "/x" and is
        // looked up as "/srv/d/x".
        const QByteArray rest = path.mid(rootPath == "/" ? 0 : rootPath.size());
        return mountPoints.count((realRoot + rest).toStdString()) > 0;
    };

    std::vector<Frame> stack;
    auto readFrame = [&](Frame& frame) {
        // closedir() closes the descriptor it was given, so it gets a duplicate; frame.fd must
        // stay open for opening the subfolders.
        const int copy = ::dup(frame.fd);
        if (copy < 0)
            return;
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            ::close(copy);
            return;
        }
        while (const dirent* e = ::readdir(dir)) {
            if (options.cancel.isCancelled()) {
                stopped = true;
                break;
            }
            const QByteArray name(e->d_name);
            if (name == "." || name == ".." || (options.skipHidden && name.startsWith('.')))
                continue;
            const QByteArray path = Paths::appending(frame.path, name);
            if (isMountPoint(path))
                continue;  // not even a status: a dead network mount would hang it
            const auto facts = FileFacts::readAt(::dirfd(dir), e->d_name, /*followLinks=*/false);
            if (!facts)
                continue;
            Entry entry{path, name, *facts, frame.depth, ::dirfd(dir)};
            const Step step = visit(entry);
            if (step == Step::stop) {
                stopped = true;
                break;
            }
            if (step == Step::descend && facts->isDirectory() && facts->device == device &&
                !isPseudoFileSystemPath(entry.path))
                frame.subdirs.push_back({name, facts->inode});
        }
        ::closedir(dir);
    };

    stack.push_back(Frame{rootFd, device, static_cast<std::uint64_t>(rootStat.st_ino), rootPath, 0, {}, 0});
    readFrame(stack.back());

    while (!stack.empty() && !stopped && !options.cancel.isCancelled()) {
        Frame& top = stack.back();
        if (top.fd >= 0 && top.next < top.subdirs.size()) {
            // Copied, and next advanced before the open, so a subfolder that fails to open is
            // passed over rather than tried again.
            const Frame::Sub sub = top.subdirs[top.next++];
            const int fd = ::openat(top.fd, sub.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat st {};
            // Swapped for another folder (or another device) since it was listed: leave it.
            if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device ||
                static_cast<std::uint64_t>(st.st_ino) != sub.inode) {
                ::close(fd);
                continue;
            }
            // Built before push_back, which may move the frames in memory and leave `top`
            // dangling.
            Frame child{fd, device, sub.inode, Paths::appending(top.path, sub.name), top.depth + 1, {}, 0};
            stack.push_back(std::move(child));
            if (stack.size() > kOpenFrames) {
                // At 33 frames this is index 0, the root; at 34 it is index 1. One close per push
                // is enough, and the frame may be closed already when a sibling is entered at the
                // same depth.
                Frame& old = stack[stack.size() - 1 - kOpenFrames];
                if (old.fd >= 0) {
                    ::close(old.fd);
                    old.fd = -1;
                }
            }
            readFrame(stack.back());
            continue;
        }
        // The finished folder's descriptor outlives its frame, because a closed parent can be
        // reached only through its "..".
        Frame done = std::move(stack.back());
        stack.pop_back();
        if (!stack.empty() && stack.back().fd < 0) {
            Frame& parent = stack.back();
            int fd = done.fd >= 0 ? ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK) : -1;
            struct stat st {};
            if (fd >= 0 && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != parent.device ||
                            static_cast<std::uint64_t>(st.st_ino) != parent.inode)) {
                ::close(fd);
                fd = -1;
            }
            if (fd >= 0)
                parent.fd = fd;
            else
                parent.next = parent.subdirs.size();  // moved away meanwhile: the rest of it is left
        }
        if (done.fd >= 0)
            ::close(done.fd);
    }
    // Frames are left here only after a stop or a cancel.
    for (Frame& f : stack) {
        if (f.fd >= 0)
            ::close(f.fd);
    }
    // Also true for a walk that was stopped or cancelled, so the result does not tell whether
    // everything was visited.
    return true;
}

}  // namespace platform
