#include "deletion/ItemRemoval.h"

#include "platform/FileMoves.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "ui/Helpers.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QMutex gHookMutex;
std::function<void(const QByteArray&)> gListedHook;
std::function<void(const QByteArray&)> gReviewHook;
std::function<void(const QByteArray&)> gBeforeActHook;
std::function<void(const QByteArray&)> gClaimedHook;
std::atomic<int> gOpenFolderLimit{64};

// Why a removal failed: the first error met is the one told.
struct Failure {
    int code = 0;
    QString message;
    void set(int errorCode, const QString& text = QString()) {
        if (!message.isEmpty())
            return;
        code = errorCode;
        message = text.isEmpty() ? textFor(errorCode) : text;
    }
    bool any() const { return !message.isEmpty(); }

    static QString textFor(int code) {
        switch (code) {
        case ENOENT:
            return QStringLiteral("The item no longer exists.");
        case ENAMETOOLONG:
            return QStringLiteral("The item's path is too long to be removed.");
        case EACCES:
        case EPERM:
            return QStringLiteral("Permission denied.");
        case EROFS:
            return QStringLiteral("The item is on a read-only volume.");
        case EBUSY:
            return QStringLiteral("The item is in use.");
        case ENOTEMPTY:
        case EEXIST:
            return QStringLiteral("The folder could not be emptied: something was added to it meanwhile.");
        default: {
            QString text = qt_error_string(code);
            if (!text.endsWith(QLatin1Char('.')))
                text += QLatin1Char('.');
            return text;
        }
        }
    }
};

const QString kChanged = QStringLiteral("The item changed after it was checked and was not removed.");
const QString kStopped = QStringLiteral("The removal was stopped before the folder was emptied.");
const QString kMountInside =
    QStringLiteral("The folder contains a mounted volume, which was left in place with the folders that lead to it.");

struct Entry {
    QByteArray name;
    unsigned char type;
};

bool listFolder(int fd, std::vector<Entry>& out, Failure& failure) {
    const int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) {
        failure.set(errno);
        return false;
    }
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        failure.set(errno);
        ::close(dupFd);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        out.push_back({QByteArray(e->d_name), e->d_type});
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        failure.set(err);
        return false;
    }
    return true;
}

// What a walk removed: entries, and the blocks that freed (an entry with
// another name keeps its blocks).
struct Removed {
    qint64 entries = 0;
    qint64 bytes = 0;
    void add(const struct stat& st) {
        ++entries;
        if (S_ISDIR(st.st_mode) || st.st_nlink <= 1)
            bytes += static_cast<qint64>(st.st_blocks) * 512;
    }
};

bool unlinkEntry(int folderFd, const QByteArray& name, Failure& failure, Removed& removed) {
    struct stat st {};
    const bool known = ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (::unlinkat(folderFd, name.constData(), 0) == 0) {
        if (known)
            removed.add(st);
        return true;
    }
    if (errno == ENOENT)
        return true;
    failure.set(errno);
    return false;
}

// One folder of the walk. Folders far above the current one give their
// descriptor back (fd -1) and are opened again through ".." of their child
// on the way up, checked by device and inode.
struct Frame {
    platform::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray name;          // in its parent
    QByteArray relativePath;  // from the removed item
    struct stat st {};        // as opened, for what its removal frees
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool failed = false;
};

// Removes everything inside the folder open at itemFd, staying on its file
// system, and counts what went. True when the folder is left empty.
bool emptyFolder(platform::UniqueFd itemFd, Failure& failure, const std::atomic<bool>* stop, Removed& removed) {
    struct stat rootSt {};
    if (::fstat(itemFd.get(), &rootSt) != 0) {
        failure.set(errno);
        return false;
    }
    const dev_t device = rootSt.st_dev;
    std::function<void(const QByteArray&)> hook;
    {
        QMutexLocker lock(&gHookMutex);
        hook = gListedHook;
    }
    const std::size_t openLimit = static_cast<std::size_t>(std::max(2, gOpenFolderLimit.load()));

    std::vector<Frame> stack;
    stack.emplace_back();
    stack.back().fd = std::move(itemFd);
    stack.back().device = device;
    stack.back().inode = rootSt.st_ino;
    if (!listFolder(stack.back().fd.get(), stack.back().entries, failure))
        return false;
    if (hook)
        hook(QByteArray());

    while (!stack.empty()) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            failure.set(ECANCELED, kStopped);
            return false;
        }
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            Frame done = std::move(stack.back());
            stack.pop_back();
            if (stack.empty())
                return !done.failed;
            Frame& parent = stack.back();
            if (!parent.fd.valid()) {
                platform::UniqueFd up(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                struct stat st {};
                if (!up.valid() || ::fstat(up.get(), &st) != 0 || st.st_dev != parent.device ||
                    st.st_ino != parent.inode) {
                    // The tree was moved meanwhile: stop before touching anything else.
                    failure.set(0, kChanged);
                    return false;
                }
                parent.fd = std::move(up);
            }
            done.fd.reset();
            if (done.failed) {
                parent.failed = true;
            } else if (::unlinkat(parent.fd.get(), done.name.constData(), AT_REMOVEDIR) == 0) {
                removed.add(done.st);
            } else if (errno != ENOENT) {
                failure.set(errno);
                parent.failed = true;
            }
            continue;
        }

        const Entry entry = top.entries[top.next++];
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(top.fd.get(), entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    failure.set(errno);
                    top.failed = true;
                }
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) {
            struct stat st {};
            const bool known = ::fstatat(top.fd.get(), entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (::unlinkat(top.fd.get(), entry.name.constData(), 0) == 0) {
                if (known)
                    removed.add(st);
                continue;
            }
            if (errno == ENOENT)
                continue;
            if (errno != EISDIR) {
                failure.set(errno);
                top.failed = true;
                continue;
            }
            // It became a folder since the listing.
        }

        // A folder: never entered when it is now something else, and never
        // when it is a mount or on another file system.
        struct statx sx {};
        if (::statx(top.fd.get(), entry.name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_INO, &sx) != 0) {
            if (errno != ENOENT) {
                failure.set(errno);
                top.failed = true;
            }
            continue;
        }
        if (!S_ISDIR(sx.stx_mode)) {
            if (!unlinkEntry(top.fd.get(), entry.name, failure, removed))
                top.failed = true;
            continue;
        }
        const bool mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        if (mountRoot || makedev(sx.stx_dev_major, sx.stx_dev_minor) != device) {
            failure.set(0, kMountInside);
            top.failed = true;
            continue;
        }
        platform::UniqueFd child(::openat(top.fd.get(), entry.name.constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!child.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // Swapped for a link or a file since the check: removed as that.
                if (!unlinkEntry(top.fd.get(), entry.name, failure, removed))
                    top.failed = true;
            } else if (errno != ENOENT) {
                failure.set(errno);
                top.failed = true;
            }
            continue;
        }
        struct stat st {};
        if (::fstat(child.get(), &st) != 0 || st.st_dev != device || st.st_ino != sx.stx_ino) {
            failure.set(0, kChanged);
            top.failed = true;
            continue;
        }
        Frame frame;
        frame.fd = std::move(child);
        frame.device = st.st_dev;
        frame.inode = st.st_ino;
        frame.st = st;
        frame.name = entry.name;
        frame.relativePath = top.relativePath.isEmpty() ? entry.name : top.relativePath + '/' + entry.name;
        if (!listFolder(frame.fd.get(), frame.entries, failure)) {
            top.failed = true;
            continue;
        }
        if (hook)
            hook(frame.relativePath);
        stack.push_back(std::move(frame));
        // Deep trees: keep only the newest folders open.
        if (stack.size() > openLimit)
            stack[stack.size() - openLimit - 1].fd.reset();
    }
    return true;
}

// Gives what sits under the private name its name back and returns the
// reason to tell, with where it is when it could not go back.
QString putBack(int dirFd, const QByteArray& taken, const QByteArray& name, const QString& reason) {
    if (taken == name)
        return reason;
    const int err = platform::FileMoves::moveNoReplace(dirFd, taken, dirFd, name);
    if (err == 0 || err == ENOENT)
        return reason;
    return reason + QStringLiteral(" What was moved aside could not be given its name back and is now \u201c%1\u201d in "
                                   "the same folder.")
                        .arg(QFile::decodeName(taken));
}

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One object over time: device and inode, and the birth time and generation
// where both readings have them (birth times may be as coarse as the
// kernel's tick, so a file made again at once can share one; the generation
// tells them apart). A rename or a write changes the change time of the
// very same object, so it is left out.
bool sameBorn(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && (!a.birthNs || !b.birthNs || *a.birthNs == *b.birthNs) &&
           (!a.generation || !b.generation || *a.generation == *b.generation);
}

// The checked item moved to a private name, or why not. A name that held
// another object by then has had it put back.
struct Claim {
    QByteArray name;  // empty when the item was not taken
    int error = 0;
    QString message;
};

// `checkedFd`, when given, is a descriptor of the checked object itself
// (a folder just emptied through it); otherwise the object under the name
// is held here and must still be the one checked.
Claim claimItem(int dirFd, const QByteArray& name, const struct stat& checked,
                const std::optional<platform::FileStamp>& born, const QByteArray& folder, bool forTrash,
                int checkedFd = -1) {
    Claim c;
    // The checked object is held first and compared with itself once taken
    // aside: renaming a file an overlay keeps in a lower layer copies it up,
    // which gives it another birth (and, across file systems, another inode)
    // that the object held shows too; so does emptying such a folder.
    platform::UniqueFd held(checkedFd >= 0 ? ::fcntl(checkedFd, F_DUPFD_CLOEXEC, 0)
                                           : ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat heldSt {};
    if (!held.valid() || ::fstat(held.get(), &heldSt) != 0 || (checkedFd < 0 && !sameObject(heldSt, checked))) {
        c.message = kChanged;
        return c;
    }
    if (born && checkedFd < 0) {
        const std::optional<platform::FileStamp> stamp = platform::FileStamp::ofDescriptor(held.get());
        if (!stamp || !sameBorn(*stamp, *born)) {
            c.message = kChanged;
            return c;
        }
    }
    // The object held is the one under `at` now, birth included.
    auto isHeld = [&](const QByteArray& at) {
        struct stat st {};
        if (::fstat(held.get(), &heldSt) != 0 || ::fstatat(dirFd, at.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameObject(st, heldSt))
            return false;
        if (!born)
            return true;
        const std::optional<platform::FileStamp> was = platform::FileStamp::ofDescriptor(held.get());
        const std::optional<platform::FileStamp> now = platform::FileStamp::readAt(dirFd, at.constData());
        return was && now && sameBorn(*now, *was);
    };
    if ((c.error = platform::FileMoves::takeAside(dirFd, name, [&] { return ItemRemoval::privateName(name); }, &c.name)) != 0) {
        // A folder an overlay takes from a lower layer cannot be renamed,
        // so the Trash cannot take it either.
        if (c.error == EXDEV && forTrash) {
            c.message = QStringLiteral("This item cannot be moved to the Trash.");
            return c;
        }
        // What the file system cannot rename (anything on some FUSE
        // back-ends; a folder an overlay takes from a lower layer) no one
        // can exchange for another either: the item is acted on by the name
        // just checked, while it still holds it.
        if (c.error == ENOSYS || c.error == EOPNOTSUPP || c.error == EXDEV) {
            c.error = 0;
            if (!isHeld(name)) {
                c.message = kChanged;
                return c;
            }
            c.name = name;
        }
        return c;
    }
    if (isHeld(c.name)) {
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&gHookMutex);
            hook = gClaimedHook;
        }
        if (hook)
            hook(folder + '/' + c.name);
        return c;
    }
    c.message = putBack(dirFd, c.name, name, kChanged);
    c.name.clear();
    return c;
}

// Whether the folder `item` is the folder at `path` or one above it (the
// path as the Trash opens it, links followed).
bool isOrHolds(const struct stat& item, const QByteArray& path) {
    platform::UniqueFd fd(platform::SafeFile::openFolder(path));
    struct stat st {};
    while (fd.valid() && ::fstat(fd.get(), &st) == 0) {
        if (sameObject(st, item))
            return true;
        platform::UniqueFd up(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upSt {};
        if (!up.valid() || ::fstat(up.get(), &upSt) != 0 || sameObject(upSt, st))
            return false;
        fd = std::move(up);
    }
    return false;
}

// Whether a folder is a Trash this item could be moved to, or holds one:
// the home's (the desktop's and the system's layout, and the data folder
// that decides between them) and, on another volume, that volume's.
bool isOrHoldsATrash(const struct stat& item, const QByteArray& folder) {
    if (!S_ISDIR(item.st_mode))
        return false;
    QList<QByteArray> trashes{platform::DesktopTrash::homeFolder(), QFile::encodeName(platform::Roots::dataHome()),
                              platform::HomeTrash::folder()};
    struct stat home {};
    if (::stat(QFile::encodeName(platform::Roots::home()).constData(), &home) != 0 || home.st_dev != item.st_dev) {
        const platform::MountTable mounts = platform::MountTable::read();
        if (const platform::MountTable::Mount* mount = mounts.containing(folder)) {
            const QByteArray top = QByteArray::fromStdString(mount->mountPoint);
            trashes << platform::DesktopTrash::volumeFolders(top)
                    << platform::Paths::appending(top, ".Trash");
        }
    }
    return std::any_of(trashes.cbegin(), trashes.cend(), [&](const QByteArray& t) { return isOrHolds(item, t); });
}

QString partlyRemoved(const Removed& removed) {
    const QString entries = removed.entries == 1 ? QStringLiteral("1 item")
                                                 : QStringLiteral("%1 items").arg(removed.entries);
    return QStringLiteral("Partly removed: %1 inside it went, %2 freed.").arg(entries, formatByteCount(removed.bytes));
}

}  // namespace

QByteArray ItemRemoval::privateName(const QByteArray& name) {
    static constexpr QByteArrayView prefix = ".tarnwick-removing.";
    const QByteArray tag = QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    const QByteArray head = prefix.toByteArray() + tag + '.';
    QByteArray kept = name;
    // Shortened at a character boundary so the whole fits the file system.
    const qsizetype room = NAME_MAX - head.size();
    if (kept.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (static_cast<unsigned char>(kept.at(cut)) & 0xC0) == 0x80)
            --cut;
        kept.truncate(cut);
    }
    return head + kept;
}

ItemRemoval::Kind ItemRemoval::kindOf(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || path.contains('\0') || ::lstat(path.constData(), &st) != 0)
        return Kind::missing;
    if (S_ISLNK(st.st_mode))
        return Kind::link;
    if (S_ISDIR(st.st_mode))
        return Kind::folder;
    if (S_ISREG(st.st_mode))
        return Kind::file;
    return Kind::other;
}

QString ItemRemoval::kindName(Kind kind) {
    switch (kind) {
    case Kind::missing:
        return QStringLiteral("missing");
    case Kind::file:
        return QStringLiteral("a file");
    case Kind::folder:
        return QStringLiteral("a folder");
    case Kind::link:
        return QStringLiteral("a link");
    case Kind::other:
        return QStringLiteral("a special file");
    }
    return QString();
}

void ItemRemoval::setListedHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gListedHook = std::move(hook);
}

void ItemRemoval::setBeforeActHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gBeforeActHook = std::move(hook);
}

void ItemRemoval::setClaimedHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gClaimedHook = std::move(hook);
}

void ItemRemoval::setOpenFolderLimitForTesting(int limit) { gOpenFolderLimit.store(limit > 0 ? limit : 64); }

void ItemRemoval::setReviewHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gReviewHook = std::move(hook);
}

ItemRemoval::Reviewed ItemRemoval::review(const QByteArray& path) {
    std::function<void(const QByteArray&)> hook;
    {
        QMutexLocker lock(&gHookMutex);
        hook = gReviewHook;
    }
    if (hook)
        hook(path);
    Reviewed reviewed{kindOf(path), DeletabilityGuard::realParent(path), std::nullopt, std::nullopt, std::nullopt};
    struct stat st {};
    if (reviewed.kind != Kind::missing && ::lstat(path.constData(), &st) == 0) {
        reviewed.identity = std::pair<quint64, quint64>(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
        // Kept only when it is of the object just seen.
        const std::optional<platform::FileStamp> stamp = platform::FileStamp::read(path);
        if (stamp && stamp->device == static_cast<std::uint64_t>(st.st_dev) &&
            stamp->inode == static_cast<std::uint64_t>(st.st_ino))
            reviewed.stamp = stamp;
    }
    return reviewed;
}

ItemRemoval::Outcome ItemRemoval::remove(const QByteArray& path, Kind reviewedKind, bool permanently) {
    return remove(path, Reviewed{reviewedKind, {}, std::nullopt, std::nullopt, std::nullopt}, permanently);
}

ItemRemoval::Outcome ItemRemoval::remove(const QByteArray& path, const Reviewed& reviewed, bool permanently,
                                         const std::atomic<bool>* stop) {
    const Kind reviewedKind = reviewed.kind;
    Outcome out;
    Failure failure;
    Removed removed;  // of a folder that fails part of the way
    auto failed = [&](int code, const QString& message = QString()) {
        failure.set(code, message);
        out.error = failure.message;
        out.errorCode = failure.code;
        if (removed.entries > 0) {
            out.error = partlyRemoved(removed) + QLatin1Char(' ') + out.error;
            out.removedEntries = removed.entries;
            out.freedBytes = removed.bytes;
        }
        return out;
    };

    const DeletabilityGuard::Judgement j = DeletabilityGuard::judge(path);
    if (!j.deletable) {
        if (!path.startsWith('/'))
            return failed(EINVAL, QStringLiteral("The item's path is not absolute."));
        // Only a missing item is said to be gone: a path the kernel cannot
        // read whole (longer than PATH_MAX), or a folder on the way that
        // cannot be searched, leaves the item in place for another reason.
        struct stat st {};
        if (!path.contains('\0') && ::lstat(path.constData(), &st) != 0)
            return failed(errno == ENOTDIR ? ENOENT : errno);
        return failed(EPERM, QStringLiteral("This item is protected and cannot be removed."));
    }
    if (j.kind != reviewedKind)
        return failed(0, QStringLiteral("The item changed after it was reviewed: it is now %1.").arg(kindName(j.kind)));
    // The same name in another folder is another item: a folder on the way
    // was moved or replaced by a link since the review.
    if (!reviewed.parent.isEmpty() && j.parent != reviewed.parent)
        return failed(0, QStringLiteral("The folder that holds the item changed after it was reviewed."));

    // The folder and the item must still be the ones judged.
    platform::UniqueFd parent(::open(j.parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentSt {};
    if (!parent.valid() || ::fstat(parent.get(), &parentSt) != 0)
        return failed(errno);
    if (parentSt.st_dev != j.parentDevice || parentSt.st_ino != j.parentInode)
        return failed(0, kChanged);
    struct stat itemSt {};
    if (::fstatat(parent.get(), j.name.constData(), &itemSt, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    if (itemSt.st_dev != j.device || itemSt.st_ino != j.inode)
        return failed(0, kChanged);
    // Checked before either way of removal: the Trash must not take a
    // replacement either.
    if (reviewed.identity && (reviewed.identity->first != static_cast<quint64>(itemSt.st_dev) ||
                              reviewed.identity->second != static_cast<quint64>(itemSt.st_ino)))
        return failed(0, QStringLiteral("The item changed after it was reviewed."));
    // The same number may be a newer object by now.
    std::optional<platform::FileStamp> born;
    if (reviewed.stamp) {
        born = platform::FileStamp::readAt(parent.get(), j.name.constData());
        if (!born || born->device != static_cast<std::uint64_t>(itemSt.st_dev) ||
            born->inode != static_cast<std::uint64_t>(itemSt.st_ino) || !sameBorn(*born, *reviewed.stamp))
            return failed(0, QStringLiteral("The item changed after it was reviewed."));
    }
    if (reviewed.seen) {
        const Seen& seen = *reviewed.seen;
        const bool sameFile = !seen.identity || (seen.identity->first == static_cast<quint64>(itemSt.st_dev) &&
                                                 seen.identity->second == static_cast<quint64>(itemSt.st_ino));
        const bool sameSize = !seen.size || *seen.size == static_cast<qint64>(itemSt.st_size);
        const bool sameTime = !seen.mtimeSeconds || *seen.mtimeSeconds == static_cast<qint64>(itemSt.st_mtim.tv_sec);
        if (!sameFile || !sameSize || !sameTime)
            return failed(0, S_ISDIR(itemSt.st_mode)
                                 ? QStringLiteral("The folder changed after it was found and was not removed.")
                                 : QStringLiteral("The file changed after it was found and was not removed."));
    }

    {
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&gHookMutex);
            hook = gBeforeActHook;
        }
        if (hook)
            hook(j.path);
    }
    out.actedPath = j.path;
    const int dirFd = parent.get();
    if (!permanently) {
        // Taken aside, the Trash would be missing for a moment, and a new
        // one would be made to take it.
        if (isOrHoldsATrash(itemSt, j.parent))
            return failed(0, QStringLiteral("This folder is or holds the Trash, so it cannot be moved to the Trash."));
        const Claim claimed = claimItem(dirFd, j.name, itemSt, born, j.parent, true);
        if (claimed.name.isEmpty())
            return failed(claimed.error, claimed.message);
        // From the folder just checked, never its path again: a folder on
        // the way swapped for a link since the check must not lead elsewhere.
        // The Trash names and records the item by its own name.
        const platform::TrashResult moved =
            platform::Trash::current().moveToTrashAt(dirFd, claimed.name, j.parent, j.name);
        if (!moved.ok())
            return failed(moved.errorCode, putBack(dirFd, claimed.name, j.name, moved.error));
        struct stat after {};
        if (::fstatat(dirFd, claimed.name.constData(), &after, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(after, itemSt))
            return failed(0, putBack(dirFd, claimed.name, j.name, QStringLiteral("The item is already in the Trash.")));
    } else if (j.kind == Kind::folder) {
        // Emptied through the descriptor checked here, whatever the name
        // holds meanwhile; only the empty folder itself goes by name.
        platform::UniqueFd item(::openat(dirFd, j.name.constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!item.valid()) {
            const int err = errno;
            return err == ELOOP || err == ENOTDIR ? failed(0, kChanged) : failed(err);
        }
        if (::fstat(item.get(), &st) != 0 || !sameObject(st, itemSt))
            return failed(0, kChanged);
        if (born) {
            const std::optional<platform::FileStamp> opened = platform::FileStamp::ofDescriptor(item.get());
            if (!opened || !sameBorn(*opened, *born))
                return failed(0, kChanged);
        }
        const platform::UniqueFd emptied(::fcntl(item.get(), F_DUPFD_CLOEXEC, 0));
        if (!emptied.valid())
            return failed(errno);
        if (!emptyFolder(std::move(item), failure, stop, removed))
            return failed(failure.code, failure.message);
        const Claim claimed = claimItem(dirFd, j.name, itemSt, born, j.parent, false, emptied.get());
        if (claimed.name.isEmpty())
            return failed(claimed.error, claimed.message);
        if (::unlinkat(dirFd, claimed.name.constData(), AT_REMOVEDIR) != 0) {
            const int err = errno;
            return failed(err, putBack(dirFd, claimed.name, j.name, Failure::textFor(err)));
        }
    } else {
        const Claim claimed = claimItem(dirFd, j.name, itemSt, born, j.parent, false);
        if (claimed.name.isEmpty())
            return failed(claimed.error, claimed.message);
        if (::unlinkat(dirFd, claimed.name.constData(), 0) != 0) {
            const int err = errno;
            return failed(err, putBack(dirFd, claimed.name, j.name, Failure::textFor(err)));
        }
    }
    out.done = true;
    return out;
}

TrashURLsResult trashURLs(const QList<FileURL>& urls) {
    TrashURLsResult result;
    for (const FileURL& url : urls) {
        if (platform::Trash::current().moveToTrash(url.path()).ok())
            result.moved.append(url);
        else
            result.failed.append(url);
    }
    return result;
}
