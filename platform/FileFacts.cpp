/*
 * Turns statx answers into FileFacts records and into FileStamps that tell one inode from a later
 * user of its number. For both, a path is split by SafeFile::openParent, and the folder descriptor
 * and last name go to readAt, so a caller with an open folder can enter there directly. A stamp
 * takes one step more: the item is pinned by a descriptor, from which ofDescriptor gathers
 * everything. What the file system does not supply stays an empty optional instead of a made-up
 * zero, and a failed lookup gives nullopt.
 */
#include "platform/FileFacts.h"

#include "platform/SafeFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

FileFacts::Kind kindOf(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return FileFacts::Kind::regular;
    case S_IFDIR: return FileFacts::Kind::directory;
    case S_IFLNK: return FileFacts::Kind::symlink;
    case S_IFIFO: return FileFacts::Kind::fifo;
    case S_IFSOCK: return FileFacts::Kind::socket;
    case S_IFCHR: return FileFacts::Kind::charDevice;
    case S_IFBLK: return FileFacts::Kind::blockDevice;
    default: return FileFacts::Kind::other;
    }
}

// Trailing slashes are dropped first, so "a/b.app/" gives "b.app". A lone "/" is kept by the size
// test and then yields an empty name, which counts as neither hidden nor a package.
QByteArrayView lastComponent(QByteArrayView path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.sliced(slash + 1);
}

}  // namespace

std::optional<FileFacts> FileFacts::readAt(int dirFd, const char* name, bool followLinks) {
    struct statx sx;
    // AT_NO_AUTOMOUNT keeps a mere look at an automount point from mounting it.
    const int flags = (followLinks ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileFacts f;
    f.kind = kindOf(sx.stx_mode);
    if (f.kind != Kind::directory) {
        f.logicalSize = static_cast<std::int64_t>(sx.stx_size);
        // stx_blocks counts 512-byte units whatever the file system's block size: 8 blocks are
        // 4096 bytes. A sparse file can therefore have far less here than its logical size.
        f.allocatedSize = static_cast<std::int64_t>(sx.stx_blocks) * 512;
    }
    // The mask says which times were really filled in; without the test a missing one would read
    // as 1970. Nanoseconds are cut down to whole milliseconds: 5 s and 1,999,999 ns become 5001.
    if (sx.stx_mask & STATX_MTIME)
        f.modifiedMs = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
    if (sx.stx_mask & STATX_CTIME)
        f.changedMs = static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1000 + sx.stx_ctime.tv_nsec / 1000000;
    if (sx.stx_mask & STATX_BTIME)
        f.birthMs = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    f.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    f.inode = sx.stx_ino;
    f.linkCount = sx.stx_nlink;
    const QByteArrayView last = lastComponent(QByteArrayView(name));
    f.hidden = isHiddenName(last);
    f.package = f.kind == Kind::directory && isPackageName(last);
    return f;
}

std::optional<FileFacts> FileFacts::read(const QByteArray& path, bool followLinks) {
    if (path.isEmpty())
        return std::nullopt;
    // A path longer than PATH_MAX is read relative to its folder.
    const SafeFile::Parent parent = SafeFile::openParent(path);
    if (parent.name.isEmpty())
        return std::nullopt;
    // With followLinks false only the last name is kept from being followed; how links on the way
    // are treated is up to openParent.
    std::optional<FileFacts> facts = readAt(parent.fd, parent.name.constData(), followLinks);
    if (parent.ownsFd)
        ::close(parent.fd);
    return facts;
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd) {
    struct statx sx;
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so no path is looked up
    // again and a rename meanwhile changes nothing.
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                          STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    stamp.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        stamp.birthNs = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    const unsigned type = sx.stx_mode & S_IFMT;
    if (type == S_IFREG || type == S_IFDIR) {
        // An O_PATH descriptor answers no ioctl: reopen the very inode. A
        // device, FIFO or socket is never opened.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        // There is no O_NOFOLLOW here, since the /proc entry is itself a link that has to be
        // followed to reach the inode.
        const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (type == S_IFDIR ? O_DIRECTORY : 0);
        const int opened = ::open(self.constData(), flags);
        // A file that may not be read, or a file system without the ioctl, just leaves the
        // generation empty; the stamp is still returned.
        if (opened >= 0) {
            struct stat st {};
            int generation = 0;
            if (::fstat(opened, &st) == 0 && st.st_ino == sx.stx_ino &&
                ::ioctl(opened, FS_IOC_GETVERSION, &generation) == 0)
                stamp.generation = static_cast<std::uint32_t>(generation);
            ::close(opened);
        }
    }
    // The change time also moves on a chmod, a write or a rename, which would make an unchanged
    // choice look like another file. So it is used only when nothing steadier was found.
    if (!stamp.birthNs && !stamp.generation && (sx.stx_mask & STATX_CTIME))
        stamp.changedNs = static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
    return stamp;
}

std::optional<FileStamp> FileStamp::readAt(int dirFd, const char* name) {
    // O_PATH needs no read permission on the item, and together with O_NOFOLLOW it yields a
    // descriptor of a link itself instead of failing.
    const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // While the descriptor is open the inode cannot be freed, so its number cannot pass to another
    // file between the steps of the stamp.
    std::optional<FileStamp> stamp = ofDescriptor(fd);
    ::close(fd);
    return stamp;
}

std::optional<FileStamp> FileStamp::read(const QByteArray& path) {
    if (path.isEmpty())
        return std::nullopt;
    const SafeFile::Parent parent = SafeFile::openParent(path);
    if (parent.name.isEmpty())
        return std::nullopt;
    std::optional<FileStamp> stamp = readAt(parent.fd, parent.name.constData());
    if (parent.ownsFd)
        ::close(parent.fd);
    return stamp;
}

bool FileFacts::isHiddenName(QByteArrayView name) {
    return name.size() > 0 && name.front() == '.' && name != "." && name != "..";
}

// Only the last dot counts: "a.tar.GZ" gives "gz". A leading dot (".bashrc") or a final one
// ("name.") gives no extension.
QByteArray FileFacts::lowerExtension(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || dot + 1 >= name.size())
        return {};
    return name.sliced(dot + 1).toByteArray().toLower();
}

// Entries must be written in lower case, because isPackageName looks up an already lowered
// extension. The set is built once, at the first call.
const QSet<QByteArray>& FileFacts::packageExtensions() {
    // The package kinds a folder can be on this system: the well-known
    // bundle and document-package extensions.
    static const QSet<QByteArray> set = {
        "app", "framework", "plugin", "bundle", "kext", "prefpane", "xcarchive", "xcodeproj",
        "xcworkspace", "playground", "photoslibrary", "aplibrary", "fcpbundle", "fcpxml", "imovielibrary",
        "vmwarevm", "pvm", "utm", "vbox", "vboxvm", "vboxbundle", "logicx", "audiounit", "aiffbank",
        "garageband", "band", "audioproject", "pages", "numbers", "key", "sketch", "drawio", "mindnode",
        "obsidian", "pkgproj", "inkbundle", "photoalbum", "book", "booktemplate", "rtfd", "qlgenerator",
        "mdimporter", "saver", "wdgt", "appex", "xpc", "component", "mpkg", "pkg"};
    return set;
}

bool FileFacts::isPackageName(QByteArrayView name) {
    const QByteArray ext = lowerExtension(name);
    return !ext.isEmpty() && packageExtensions().contains(ext);
}

std::optional<QDateTime> dateFromMs(std::optional<std::int64_t> ms) {
    if (!ms)
        return std::nullopt;
    // The UTC spec keeps the result independent of the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

qint64 allocatedFileSize(const QByteArray& path) {
    const std::optional<FileFacts> facts = FileFacts::read(path, false);
    // Links are not followed, so a link never adds its target's size. A folder has no
    // allocatedSize and falls to 0.
    return facts ? facts->allocatedSize.value_or(0) : 0;
}

}  // namespace platform
