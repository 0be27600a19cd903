#include "features/shredder/FileShredder.h"

#include "deletion/ItemRemoval.h"
#include "platform/FileMoves.h"
#include "platform/FilesInUse.h"
#include "platform/Roots.h"
#include "platform/UniqueFd.h"
#include "platform/VolumeFacts.h"

#include <QFile>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

using platform::UniqueFd;

using Identity = std::pair<dev_t, ino_t>;
Identity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The chosen item, when one was recorded, is the one behind the descriptor:
// a file made later under the same name may carry the freed inode number.
bool isChosen(int fd, const std::optional<platform::FileStamp>& expected) {
    if (!expected)
        return true;
    const std::optional<platform::FileStamp> now = platform::FileStamp::ofDescriptor(fd);
    return now && *now == *expected;
}

bool isGoneErrno(int e) { return e == ENOENT || e == ENOTDIR; }

// The parent folder and the last name, taken as the bytes stand: trailing
// slashes are dropped, so a link is always judged as itself.
bool splitPath(QByteArray path, QByteArray* parent, QByteArray* name) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (!path.startsWith('/') || path == "/" || path.contains('\0'))
        return false;
    const qsizetype slash = path.lastIndexOf('/');
    *parent = slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
    return *name != "." && *name != "..";
}

QByteArray hiddenRandomName() {
    QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    id.replace("-", "");
    return "." + id;
}

// Takes the entry `name`, which must be the object open at `held`, aside
// under a name of its own in the same folder and checks it there: another
// process that can write the folder may exchange what a name holds at any
// moment, so only the name taken here is acted on. What turns out to be
// another object is given its name back. `hidden` takes the random hidden
// name of "rename before delete"; otherwise the private name keeps the
// item's own. What the file system cannot rename (anything on some FUSE
// back-ends, a folder an overlay keeps in a lower layer) no one can
// exchange either: the item then keeps its name.
ShredOutcome takeAside(int dirFd, const QByteArray& name, int held, bool hidden, QByteArray* taken) {
    struct stat want {};
    if (::fstat(held, &want) != 0)
        return ShredOutcome::posix(errno);
    const int err = platform::FileMoves::takeAside(
        dirFd, name, [&] { return hidden ? hiddenRandomName() : ItemRemoval::privateName(name); }, taken);
    if (err == ENOSYS || err == EOPNOTSUPP || err == EXDEV) {
        struct stat now {};
        if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !(identityOf(now) == identityOf(want)))
            return ShredOutcome::fail(ShredError::Kind::replaced);
        *taken = name;
        return {};
    }
    if (err != 0)
        return isGoneErrno(err) ? ShredOutcome::fail(ShredError::Kind::replaced) : ShredOutcome::posix(err);
    struct stat now {};
    if (::fstatat(dirFd, taken->constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(now) == identityOf(want))
        return {};
    platform::FileMoves::moveNoReplace(dirFd, *taken, dirFd, name);
    return ShredOutcome::fail(ShredError::Kind::replaced);
}

struct Walk {
    const FileShredder::Request& request;
    const AtomicFlag& cancel;
    const std::function<void(qint64)>& progress;
    qint64 chunkSize;
    const RandomSource& random;
    const platform::FilesInUse& inUse;
};

// Overwriting a download in progress breaks it, a writer keeps writing into
// what it holds open, and any process that holds the file open or maps it
// (a program run from it, a machine reading its disk, a viewer) reads the
// random bytes written in place. The failure names that process's program.
std::optional<ShredOutcome> refuseInUse(const platform::FilesInUse& inUse, platform::FilesInUse::Use use,
                                        const struct stat& st) {
    if (use == platform::FilesInUse::Use::downloading)
        return ShredOutcome::fail(ShredError::Kind::downloading);
    const std::optional<QString> holder =
        inUse.holderOf(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
    ShredError::Kind kind = ShredError::Kind::held;
    switch (use) {
    case platform::FilesInUse::Use::writing:
    case platform::FilesInUse::Use::writingInside:
    case platform::FilesInUse::Use::running:
    case platform::FilesInUse::Use::diskInUse: kind = ShredError::Kind::writing; break;
    case platform::FilesInUse::Use::downloading:
    case platform::FilesInUse::Use::unfinished:
    case platform::FilesInUse::Use::none:
        if (!holder)
            return std::nullopt;
        break;
    }
    ShredOutcome refused = ShredOutcome::fail(kind);
    refused.error.program = holder.value_or(QString());
    return refused;
}

bool writeAll(int fd, const unsigned char* data, qint64 length, off_t offset, int* error) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(length), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = EIO;
            return false;
        }
        data += n;
        length -= n;
        offset += n;
    }
    return true;
}

// The ranges of the file that hold data: holes of a sparse file are left
// alone, so overwriting never allocates blocks the file did not have.
std::vector<std::pair<off_t, off_t>> dataExtents(int fd, off_t size) {
    std::vector<std::pair<off_t, off_t>> extents;
    off_t pos = 0;
    while (pos < size) {
        const off_t start = ::lseek(fd, pos, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO)
                break;  // only a hole is left
            extents.assign(1, {0, size});  // the file system cannot tell: all of it
            return extents;
        }
        if (start >= size)
            break;
        off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < 0 || end > size)
            end = size;
        extents.emplace_back(start, end);
        pos = end;
    }
    return extents;
}

// Destroys the regular file `name` in the open folder, which lstat found as
// `seen`.
ShredOutcome shredRegularAt(int dirFd, const QByteArray& name, const struct stat& seen, const Walk& w,
                            const std::optional<platform::FileStamp>& expected) {
    UniqueFd path(::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path.valid())
        return isGoneErrno(errno) ? ShredOutcome{ShredOutcome::Kind::alreadyGone, {}, 0} : ShredOutcome::posix(errno);
    struct stat st {};
    if (::fstat(path.get(), &st) != 0)
        return ShredOutcome::posix(errno);
    if (!(identityOf(st) == identityOf(seen)) || !S_ISREG(st.st_mode) || !isChosen(path.get(), expected))
        return ShredOutcome::fail(ShredError::Kind::replaced);
    // Overwriting a file that has other names would destroy what they name too.
    if (st.st_nlink > 1)
        return ShredOutcome::fail(ShredError::Kind::hardLinked);
    if (const auto refused = refuseInUse(w.inUse, w.inUse.useAt(dirFd, name, st), st))
        return *refused;

    // Reopening through the descriptor reaches the very inode checked above.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(path.get());
    int raw = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0 && (errno == EACCES || errno == EPERM) && !(st.st_mode & S_IWUSR)) {
        // A read-only file of the person: add the owner's write bit first.
        if (::chmod(self.constData(), (st.st_mode & 07777) | S_IWUSR) == 0)
            raw = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (raw < 0)
        return ShredOutcome::posix(errno);
    UniqueFd file(raw);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
        return ShredOutcome::posix(errno);
    if (!(identityOf(opened) == identityOf(st)))
        return ShredOutcome::fail(ShredError::Kind::replaced);

    const auto extents = dataExtents(file.get(), opened.st_size);
    const int passes = int(w.request.passes);
    std::vector<unsigned char> buffer;
    for (int pass = 1; pass <= passes; ++pass) {
        for (const auto& [start, end] : extents) {
            for (off_t offset = start; offset < end;) {
                if (w.cancel.value())
                    return ShredOutcome::fail(ShredError::Kind::cancelled);
                const qint64 n = std::min<qint64>(end - offset, w.chunkSize);
                buffer.resize(size_t(n));
                // Fresh bytes for every chunk of every pass.
                if (const int status = w.random(buffer.data(), size_t(n)); status != 0)
                    return ShredOutcome::fail(ShredError::Kind::random, status);
                int error = 0;
                if (!writeAll(file.get(), buffer.data(), n, offset, &error))
                    return ShredOutcome::posix(error);
                if (w.progress)
                    w.progress(n);
                offset += n;
            }
        }
        if (::fsync(file.get()) != 0)
            return ShredOutcome::posix(errno);
    }

    // The hidden name, when asked for, is taken before the truncation; a
    // file that cannot take it keeps its name, as does a file not to be
    // renamed, until it is taken aside to be removed.
    QByteArray current;
    if (w.request.renameBeforeDelete) {
        const ShredOutcome aside = takeAside(dirFd, name, file.get(), true, &current);
        if (!aside.ok() && aside.error.kind == ShredError::Kind::replaced)
            return aside;
    }
    const bool hidden = !current.isEmpty() && current != name;
    if (::ftruncate(file.get(), 0) == 0)
        ::fsync(file.get());
    FileShredder::stripExtendedAttributes(file.get());
    if (current.isEmpty()) {
        if (ShredOutcome aside = takeAside(dirFd, name, file.get(), false, &current); !aside.ok())
            return aside;
    }
    if (::unlinkat(dirFd, current.constData(), 0) != 0) {
        const int err = errno;
        // Only the hidden name is meant to outlast a failed removal.
        if (!hidden && current != name)
            platform::FileMoves::moveNoReplace(dirFd, current, dirFd, name);
        return ShredOutcome::posix(err);
    }
    // Its only name went (one with others is refused above): its blocks as
    // they were before it was overwritten are what the volume got back.
    ShredOutcome done;
    done.freedBytes = static_cast<qint64>(opened.st_blocks) * 512;
    return done;
}

ShredOutcome shredEntryAt(int dirFd, const QByteArray& name, const struct stat& seen, const Walk& w, dev_t device,
                          const std::optional<platform::FileStamp>& expected = std::nullopt, bool outermost = false);

// The names in the open folder; 0, or the errno of the listing.
int listNames(int dirFd, std::vector<QByteArray>* names) {
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return errno;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int e = errno;
        ::close(copy);
        return e;
    }
    // A duplicate shares the offset of the descriptor, which an earlier
    // listing left at the end.
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray n(entry->d_name);
        if (n != "." && n != "..")
            names->push_back(n);
    }
    ::closedir(dir);
    return 0;
}

// Looks through the whole open package before anything in it is
// overwritten: a mount anywhere inside (another file system, or a bind
// mount of this one, which shares its device number) refuses the package,
// since what it leads to was never chosen; so does a file in it that a
// person is still using.
ShredOutcome refuseInside(int dirFd, dev_t device, const AtomicFlag& cancel, const platform::FilesInUse& inUse) {
    std::vector<QByteArray> names;
    if (const int err = listNames(dirFd, &names); err != 0)
        return ShredOutcome::posix(err);
    platform::FilesInUse::Folder downloads = inUse.folderAt(dirFd);
    for (const QByteArray& name : names)
        inUse.note(dirFd, name, downloads);
    for (const QByteArray& name : names) {
        if (cancel.value())
            return ShredOutcome::fail(ShredError::Kind::cancelled);
        struct statx sx {};
        if (::statx(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_INO, &sx) != 0) {
            if (isGoneErrno(errno))
                continue;
            return ShredOutcome::posix(errno);
        }
        if (platform::VolumeFacts::isMountRoot(sx) || makedev(sx.stx_dev_major, sx.stx_dev_minor) != device)
            return ShredOutcome::fail(ShredError::Kind::mountInside);
        if (S_ISREG(sx.stx_mode)) {
            struct stat st {};
            if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (isGoneErrno(errno))
                    continue;
                return ShredOutcome::posix(errno);
            }
            if (const auto refused = refuseInUse(inUse, inUse.useOf(dirFd, name, st, downloads), st))
                return *refused;
        }
        if (!S_ISDIR(sx.stx_mode))
            continue;
        UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!sub.valid()) {
            if (isGoneErrno(errno) || errno == ELOOP)
                continue;  // gone or no longer a folder: the shred meets it as it is then
            return ShredOutcome::posix(errno);
        }
        struct stat st {};
        if (::fstat(sub.get(), &st) != 0)
            return ShredOutcome::posix(errno);
        if (st.st_dev != device || st.st_ino != sx.stx_ino)
            return ShredOutcome::fail(ShredError::Kind::replaced);
        if (ShredOutcome inner = refuseInside(sub.get(), device, cancel, inUse); !inner.ok())
            return inner;
    }
    return {};
}

// Destroys every entry of the open package folder, staying on its device;
// shredded, it says what the entries freed.
ShredOutcome shredTree(int dirFd, const Walk& w, dev_t device) {
    qint64 freed = 0;
    std::vector<QByteArray> names;
    if (const int err = listNames(dirFd, &names); err != 0)
        return ShredOutcome::posix(err);
    for (const QByteArray& name : names) {
        if (w.cancel.value())
            return ShredOutcome::fail(ShredError::Kind::cancelled);
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (isGoneErrno(errno))
                continue;
            return ShredOutcome::posix(errno);
        }
        const ShredOutcome outcome = shredEntryAt(dirFd, name, st, w, device);
        if (!outcome.ok())
            return outcome;
        freed += outcome.freedBytes;
    }
    ShredOutcome done;
    done.freedBytes = freed;
    return done;
}

ShredOutcome shredEntryAt(int dirFd, const QByteArray& name, const struct stat& seen, const Walk& w, dev_t device,
                          const std::optional<platform::FileStamp>& expected, bool outermost) {
    if (seen.st_dev != device)
        return ShredOutcome::fail(ShredError::Kind::otherDevice);
    // A mount point leads to what was not chosen, and overwriting it
    // destroys that (a bind-mounted file or folder shares the device).
    const std::optional<bool> mounted = platform::VolumeFacts::isMountRootAt(dirFd, name.constData());
    if (!mounted)
        return isGoneErrno(errno) ? ShredOutcome::fail(ShredError::Kind::replaced) : ShredOutcome::posix(errno);
    if (*mounted)
        return ShredOutcome::fail(outermost ? ShredError::Kind::mountPoint : ShredError::Kind::mountInside);
    if (S_ISDIR(seen.st_mode)) {
        UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid())
            return ShredOutcome::posix(errno);
        struct stat st {};
        if (::fstat(sub.get(), &st) != 0)
            return ShredOutcome::posix(errno);
        if (!(identityOf(st) == identityOf(seen)) || !isChosen(sub.get(), expected))
            return ShredOutcome::fail(ShredError::Kind::replaced);
        if (outermost) {
            if (ShredOutcome held = refuseInside(sub.get(), device, w.cancel, w.inUse); !held.ok())
                return held;
        }
        ShredOutcome inner = shredTree(sub.get(), w, device);
        if (!inner.ok())
            return inner;
        QByteArray taken;
        if (ShredOutcome aside = takeAside(dirFd, name, sub.get(), false, &taken); !aside.ok())
            return aside;
        if (::unlinkat(dirFd, taken.constData(), AT_REMOVEDIR) != 0) {
            const int err = errno;
            platform::FileMoves::moveNoReplace(dirFd, taken, dirFd, name);
            return err == ENOTEMPTY || err == EEXIST ? ShredOutcome::fail(ShredError::Kind::leftBehind)
                                                     : ShredOutcome::posix(err);
        }
        inner.freedBytes += static_cast<qint64>(st.st_blocks) * 512;
        return inner;
    }
    if (S_ISREG(seen.st_mode))
        return shredRegularAt(dirFd, name, seen, w, expected);
    // A link, FIFO, socket or device holds no data of its own to overwrite,
    // and opening it could follow it, block or act on the device: a
    // descriptor of the entry itself (O_PATH) holds it while it is checked.
    UniqueFd entry(::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid())
        return isGoneErrno(errno) ? ShredOutcome::fail(ShredError::Kind::replaced) : ShredOutcome::posix(errno);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0)
        return ShredOutcome::posix(errno);
    if (!(identityOf(st) == identityOf(seen)) || !isChosen(entry.get(), expected))
        return ShredOutcome::fail(ShredError::Kind::replaced);
    QByteArray taken;
    if (ShredOutcome aside = takeAside(dirFd, name, entry.get(), false, &taken); !aside.ok())
        return aside;
    if (::unlinkat(dirFd, taken.constData(), 0) != 0) {
        const int err = errno;
        platform::FileMoves::moveNoReplace(dirFd, taken, dirFd, name);
        return ShredOutcome::posix(err);
    }
    ShredOutcome done;
    done.freedBytes = st.st_nlink <= 1 ? static_cast<qint64>(st.st_blocks) * 512 : 0;
    return done;
}

}  // namespace

std::optional<ShredPasses> shredPassesFromRaw(int raw) {
    switch (raw) {
    case 1: return ShredPasses::one;
    case 3: return ShredPasses::three;
    case 7: return ShredPasses::seven;
    default: return std::nullopt;
    }
}

QString shredErrorMessage(const ShredError& error) {
    switch (error.kind) {
    case ShredError::Kind::cancelled: return QStringLiteral("Cancelled");
    case ShredError::Kind::random: return QStringLiteral("overwrite error");
    case ShredError::Kind::hardLinked: return QStringLiteral("file in use");
    case ShredError::Kind::replaced: return QStringLiteral("not found");
    case ShredError::Kind::otherDevice:
    case ShredError::Kind::mountInside: return QStringLiteral("holds a mounted volume");
    case ShredError::Kind::mountPoint: return QStringLiteral("mount point");
    case ShredError::Kind::leftBehind: return QStringLiteral("unknown error");
    case ShredError::Kind::downloading: return QStringLiteral("still being downloaded");
    case ShredError::Kind::writing:
    case ShredError::Kind::held:
        return error.program.isEmpty() ? QStringLiteral("in use by another program")
                                       : QStringLiteral("in use by ") + error.program;
    case ShredError::Kind::posix:
        switch (error.code) {
        case ENOENT: return QStringLiteral("not found");
        case EACCES:
        case EPERM: return QStringLiteral("no permission");
        case EBUSY:
        case ETXTBSY:
        case EEXIST: return QStringLiteral("file in use");
        case EROFS: return QStringLiteral("read-only volume");
        default: break;
        }
        break;
    }
    return QStringLiteral("unknown error");
}

int kernelRandomBytes(unsigned char* buffer, size_t length) {
    // The kernel may hand out fewer bytes than asked: read until full.
    while (length > 0) {
        const ssize_t n = ::getrandom(buffer, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno ? errno : -1;
        }
        buffer += n;
        length -= size_t(n);
    }
    return 0;
}

FileShredder::FileShredder(qint64 chunkSize, RandomSource random)
    : chunkSize_(std::max<qint64>(chunkSize, 1)), random_(std::move(random)) {}

ShredOutcome FileShredder::shred(const Request& request, const AtomicFlag& cancel,
                                 const std::function<void(qint64)>& progress) const {
    if (cancel.value())
        return ShredOutcome::fail(ShredError::Kind::cancelled);
    QByteArray parent, name;
    if (!splitPath(request.path, &parent, &name))
        return ShredOutcome::posix(EINVAL);
    UniqueFd dir(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return isGoneErrno(errno) ? ShredOutcome{ShredOutcome::Kind::alreadyGone, {}, 0} : ShredOutcome::posix(errno);
    struct stat st {};
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return isGoneErrno(errno) ? ShredOutcome{ShredOutcome::Kind::alreadyGone, {}, 0} : ShredOutcome::posix(errno);
    // Links and special files are removed without a descriptor of their own:
    // judge them here; a file or folder is judged again on its descriptor.
    if (request.expected) {
        const std::optional<platform::FileStamp> now = platform::FileStamp::readAt(dir.get(), name.constData());
        if (!now || !(*now == *request.expected))
            return ShredOutcome::fail(ShredError::Kind::replaced);
    }
    // Who writes to what is read once for the item, before anything of it
    // is overwritten.
    const platform::FilesInUse inUse =
        S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? platform::FilesInUse::read() : platform::FilesInUse();
    const Walk w{request, cancel, progress, chunkSize_, random_, inUse};
    return shredEntryAt(dir.get(), name, st, w, st.st_dev, request.expected, true);
}

void FileShredder::stripExtendedAttributes(int fd) {
    const ssize_t length = ::flistxattr(fd, nullptr, 0);
    if (length <= 0)
        return;
    std::vector<char> names(size_t(length) + 1, '\0');
    const ssize_t n = ::flistxattr(fd, names.data(), size_t(length));
    for (ssize_t offset = 0; offset < n;) {
        const char* attribute = names.data() + offset;
        ::fremovexattr(fd, attribute);
        offset += ssize_t(qstrlen(attribute)) + 1;
    }
}

bool storageMayKeepCopies(const QByteArray& path) {
    QByteArray parent = path, name;
    if (!splitPath(path, &parent, &name))
        parent = path;
    struct statfs fs {};
    if (::statfs(parent.constData(), &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case BTRFS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
        case 0x65735546UL:  // fuse
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case 0x2FC12FC1UL:  // zfs
        case 0xCA451A4EUL:  // bcachefs
        case 0x00C36400UL:  // ceph
        case V9FS_MAGIC:
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC: return true;
        default: break;
        }
    }
    struct stat st {};
    if (::stat(parent.constData(), &st) != 0)
        return false;
    // A partition has no queue of its own: its disk's is one folder up.
    const QString device = platform::Roots::sys(QStringLiteral("dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)));
    for (const QString& candidate : {device + QStringLiteral("/queue/rotational"), device + QStringLiteral("/../queue/rotational")}) {
        QFile f(candidate);
        if (f.open(QIODevice::ReadOnly))
            return f.read(8).trimmed() == "0";
    }
    return false;
}
