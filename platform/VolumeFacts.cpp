/*
 * Asks the kernel what an item or folder is and what this process may do with it, keeping no state
 * between calls. item() describes the entry itself through statx and falls back to stat and an
 * ioctl for facts statx does not report, while folder() follows links. isDeletable() joins the
 * two: the entry's owner from item(), the rights and sticky bit of its parent from folder(). The
 * answers hold only for the moment of the call.
 */
#include "platform/VolumeFacts.h"

#include "platform/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Works on the text alone and resolves no links: "/a/b/" gives "/a", "/a" and "/" give "/", and a
// bare "b" gives ".".
QByteArray parentOf(const QByteArray& path) {
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return p.left(slash);
}

// A failed statvfs counts as not read-only.
bool readOnlyMount(const QByteArray& path) {
    struct statvfs vfs {};
    if (::statvfs(path.constData(), &vfs) != 0)
        return false;
    return (vfs.f_flag & ST_RDONLY) != 0;
}

// Flags through the ioctl for file systems whose statx does not report them.
// Only regular files and folders are opened, and their type is known before
// the open: opening a device can act on it.
void readFlagsByIoctl(const QByteArray& path, ItemFacts& facts) {
    const int fd = SafeFile::openFileOrFolder(path);
    if (fd < 0)
        return;
    int flags = 0;
    // If the open or this ioctl fails, both flags keep their default, so false can also mean that
    // the file system does not tell.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        facts.immutable = (flags & FS_IMMUTABLE_FL) != 0;
        facts.appendOnly = (flags & FS_APPEND_FL) != 0;
    }
    ::close(fd);
}

}  // namespace

std::optional<ItemFacts> VolumeFacts::item(const QByteArray& path) {
    if (path.isEmpty())
        return std::nullopt;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO, &sx) != 0)
        return std::nullopt;

    ItemFacts facts;
    facts.isLink = S_ISLNK(sx.stx_mode);
    facts.isDirectory = S_ISDIR(sx.stx_mode);
    facts.isRegular = S_ISREG(sx.stx_mode);
    facts.owner = sx.stx_uid;
    // Packs the two halves into a dev_t, the form folder() gets from stat, so the device numbers
    // of both can be compared.
    facts.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;

    // statvfs follows links; a link lives on its folder's volume.
    facts.volumeReadOnly = readOnlyMount(facts.isLink ? parentOf(path) : path);

    // For a link the mount-root, immutable and append-only facts stay false: stat and the open
    // below work on paths and are not asked about it.
    if (!facts.isLink) {
        // The mask says which attributes were reported at all. Without its bit, a clear attribute
        // means unknown rather than no, and the fallback is needed.
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
            facts.isVolumeRoot = isMountRoot(sx);
        } else if (facts.isDirectory) {
            // Older kernels: a folder on another device than its parent, or
            // its own parent ("/"), is a mount root.
            struct stat self {}, up {};
            const QByteArray dotdot = path + "/..";
            if (::stat(path.constData(), &self) == 0 && ::stat(dotdot.constData(), &up) == 0)
                facts.isVolumeRoot = self.st_dev != up.st_dev || self.st_ino == up.st_ino;
        }
        // Both bits must be reported; if either is missing, the ioctl supplies the two together.
        const bool flagsKnown = (sx.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) ==
                                (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
        if (flagsKnown) {
            facts.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
            facts.appendOnly = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
        } else {
            readFlagsByIoctl(path, facts);
        }
    }
    return facts;
}

bool VolumeFacts::isMountRoot(const struct statx& sx) {
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

std::optional<bool> VolumeFacts::isMountRootAt(int dirFd, const char* name) {
    struct statx sx {};
    // An empty name needs AT_EMPTY_PATH to mean dirFd itself. AT_STATX_DONT_SYNC accepts cached
    // attributes, which can spare a network file system a round trip.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_TYPE, &sx) != 0)
        return std::nullopt;
    return isMountRoot(sx);
}

std::optional<FolderFacts> VolumeFacts::folder(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    FolderFacts facts;
    facts.owner = st.st_uid;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.sticky = (st.st_mode & S_ISVTX) != 0;
    facts.volumeReadOnly = readOnlyMount(path);
    // The kernel's own answer: it knows about read-only mounts, immutable
    // folders and ACLs, which the mode bits alone do not tell.
    facts.writable = ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    return facts;
}

// Removing an entry changes its folder, so the entry's own permission bits are not consulted.
bool VolumeFacts::isDeletable(const QByteArray& path) {
    const std::optional<ItemFacts> item = VolumeFacts::item(path);
    if (!item)
        return false;
    const std::optional<FolderFacts> parent = folder(parentOf(path));
    if (!parent || !parent->writable)
        return false;
    // In a sticky folder owned by root, user 1000 may remove an entry of their own, but for one
    // owned by user 1001 none of the three exceptions applies and the answer is false.
    if (parent->sticky) {
        const uid_t me = ::geteuid();
        if (me != 0 && me != item->owner && me != parent->owner)
            return false;
    }
    return true;
}

bool VolumeFacts::isReadableFolder(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Reading gives the names, searching lets the entries be reached. AT_EACCESS judges by the
    // effective user rather than the real one.
    return ::faccessat(AT_FDCWD, path.constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace platform
