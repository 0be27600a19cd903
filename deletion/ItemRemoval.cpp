#include "deletion/ItemRemoval.h"

#include "platform/FileMoves.h"
#include "platform/FilesInUse.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "platform/VolumeFacts.h"
#include "ui/Helpers.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
    bool inUse = false;  // the message says a file is still in use
    void set(int errorCode, const QString& text = QString()) {
        if (!message.isEmpty())
            return;
        code = errorCode;
        message = text.isEmpty() ? textFor(errorCode) : text;
    }
    void setInUse(const QString& text) {
        if (message.isEmpty())
            inUse = true;
        set(0, text);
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
const QString kNotSetAside =
    QStringLiteral("The item could not be set aside to be removed safely, so it was left in place.");
const QString kTooFullForTrash =
    QStringLiteral("The disk is too full to move the item to the Trash. Remove it permanently, or free space first.");
const QString kPrivatePrefix = QStringLiteral(".tarnwick-removing.");
const QString kStopped = QStringLiteral("The removal was stopped before the folder was emptied.");
const QString kInUseInside = QStringLiteral(
    "A file inside is still being downloaded, written to or run by another program and was left in place.");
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
    qint64 keptElsewhere = 0;  // entries whose data another name still holds
    void add(const struct stat& st) {
        ++entries;
        if (S_ISDIR(st.st_mode) || st.st_nlink <= 1)
            bytes += static_cast<qint64>(st.st_blocks) * 512;
        else
            ++keptElsewhere;
    }
};

// An entry of a removed folder that a person is still using stays: a
// download in progress, or a file another program writes to.
bool leftInUse(const platform::FilesInUse& inUse, int folderFd, const QByteArray& name, const struct stat& st,
               const platform::FilesInUse::Folder& downloads, Failure& failure) {
    if (!platform::FilesInUse::refusesChoice(inUse.useOf(folderFd, name, st, downloads)))
        return false;
    failure.setInUse(kInUseInside);
    return true;
}

bool unlinkEntry(int folderFd, const QByteArray& name, Failure& failure, Removed& removed,
                 const platform::FilesInUse& inUse, const platform::FilesInUse::Folder& downloads) {
    struct stat st {};
    const bool known = ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && leftInUse(inUse, folderFd, name, st, downloads, failure))
        return false;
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
    platform::FilesInUse::Folder downloads;  // running among the entries, for their placeholders
    std::size_t next = 0;
    bool failed = false;
};

platform::FilesInUse::Folder downloadsAmong(const platform::FilesInUse& inUse, int fd,
                                            const std::vector<Entry>& entries) {
    platform::FilesInUse::Folder out = inUse.folderAt(fd);
    for (const Entry& e : entries)
        inUse.note(fd, e.name, out);
    return out;
}

// Removes everything inside the folder open at itemFd, staying on its file
// system, and counts what went. True when the folder is left empty.
bool emptyFolder(platform::UniqueFd itemFd, Failure& failure, const std::atomic<bool>* stop, Removed& removed,
                 const platform::FilesInUse& inUse) {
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
    stack.back().downloads = downloadsAmong(inUse, stack.back().fd.get(), stack.back().entries);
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
            if (known && leftInUse(inUse, top.fd.get(), entry.name, st, top.downloads, failure)) {
                top.failed = true;
                continue;
            }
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
            if (!unlinkEntry(top.fd.get(), entry.name, failure, removed, inUse, top.downloads))
                top.failed = true;
            continue;
        }
        if (platform::VolumeFacts::isMountRoot(sx) || makedev(sx.stx_dev_major, sx.stx_dev_minor) != device) {
            failure.set(0, kMountInside);
            top.failed = true;
            continue;
        }
        platform::UniqueFd child(::openat(top.fd.get(), entry.name.constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!child.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // Swapped for a link or a file since the check: removed as that.
                if (!unlinkEntry(top.fd.get(), entry.name, failure, removed, inUse, top.downloads))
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
        frame.downloads = downloadsAmong(inUse, frame.fd.get(), frame.entries);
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

// --- Claims: where an item was set aside, for a removal cut short ----------
//
// One small file per take-aside in "<own data>/Removals", written before the
// rename and locked (flock) by its process until the act is over, then
// removed. The lock goes with the process: a claim that can be locked is one
// whose removal was cut short. A claim that cannot be written (a full disk)
// does not stop the removal: freeing space matters more, and the next
// removal in that folder or the Trash page still find what a cut left.

QByteArray claimsFolder() { return QFile::encodeName(platform::Roots::ownDataFolder()) + "/Removals"; }

constexpr qsizetype kTagLength = 16;

// The random tag of a private name (".tarnwick-removing.<tag>.<name>"):
// sixteen hexadecimal digits; empty for any other name.
QByteArray tagOf(const QByteArray& taken) {
    static const QByteArray prefix = kPrivatePrefix.toLatin1();
    if (!taken.startsWith(prefix) || taken.size() < prefix.size() + kTagLength + 2 ||
        taken.at(prefix.size() + kTagLength) != '.')
        return {};
    const QByteArray tag = taken.mid(prefix.size(), kTagLength);
    for (const char c : tag) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return tag;
}

// A name one entry of a folder can be given: not "." or "..", and nothing
// that would lead elsewhere or split a line of a message.
bool isPlainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\n') &&
           !name.contains('\0') && name.size() <= NAME_MAX;
}

// Whether `taken` is a private name given to `name`: the tag, then the
// name, or its start where the whole was shortened to fit.
bool isPrivateNameOf(const QByteArray& taken, const QByteArray& name) {
    if (tagOf(taken).isEmpty())
        return false;
    const QByteArray kept = taken.mid(kPrivatePrefix.size() + kTagLength + 1);
    return kept == name || (taken.size() >= NAME_MAX - 3 && name.startsWith(kept));
}

struct ClaimRecord {
    QByteArray folder;  // the real path of the folder that holds the item
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    QByteArray taken;  // its private name
    QByteArray name;   // its own name
};

QByteArray encodeClaim(const ClaimRecord& r) {
    return "1 " + r.folder.toHex() + ' ' + QByteArray::number(r.folderDevice) + ' ' +
           QByteArray::number(r.folderInode) + ' ' + r.taken.toHex() + ' ' + r.name.toHex() + '\n';
}

// A claim as written by a take-aside of ours: it is named after the tag of
// the private name it notes ("<tag>.claim"), and that private name is the
// one made for the plain name it gives back. A hand-written one that names
// anything else (another entry, ".", "..", a name with a newline) is none.
std::optional<ClaimRecord> decodeClaim(const QByteArray& data, const QByteArray& fileName) {
    const QList<QByteArray> parts = data.trimmed().split(' ');
    if (parts.size() != 6 || parts[0] != "1")
        return std::nullopt;
    ClaimRecord r;
    bool okDevice = false;
    bool okInode = false;
    r.folder = QByteArray::fromHex(parts[1]);
    r.folderDevice = parts[2].toULongLong(&okDevice);
    r.folderInode = parts[3].toULongLong(&okInode);
    r.taken = QByteArray::fromHex(parts[4]);
    r.name = QByteArray::fromHex(parts[5]);
    if (!okDevice || !okInode || !r.folder.startsWith('/') || r.folder.contains('\0') || r.folder.contains('\n') ||
        !isPlainName(r.name) || !isPlainName(r.taken) || !isPrivateNameOf(r.taken, r.name) ||
        fileName != tagOf(r.taken) + ".claim")
        return std::nullopt;
    return r;
}

// The claim of one take-aside, for as long as its removal runs.
class ClaimNote final {
public:
    ClaimNote(int dirFd, const QByteArray& folder, const QByteArray& name) {
        struct stat st {};
        if (::fstat(dirFd, &st) == 0)
            record_ = {folder, static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino), {}, name};
    }
    ~ClaimNote() {
        if (fd_.valid())
            ::unlinkat(folderFd_.get(), fileName_.constData(), 0);
    }
    ClaimNote(const ClaimNote&) = delete;
    ClaimNote& operator=(const ClaimNote&) = delete;

    // Notes the private name about to be taken. The claim is named after
    // its tag, so a reader matches the two.
    void note(const QByteArray& taken) {
        record_.taken = taken;
        const QByteArray data = encodeClaim(record_);
        if (fd_.valid()) {
            const QByteArray renamed = tagOf(taken) + ".claim";
            if (::pwrite(fd_.get(), data.constData(), data.size(), 0) != data.size() ||
                ::ftruncate(fd_.get(), data.size()) != 0 ||
                ::renameat(folderFd_.get(), fileName_.constData(), folderFd_.get(), renamed.constData()) != 0) {
                drop();
                return;
            }
            fileName_ = renamed;
            return;
        }
        if (tried_)
            return;
        tried_ = true;
        folderFd_ = platform::UniqueFd(platform::SafeFile::openFolder(claimsFolder(), false));
        if (!folderFd_.valid() && errno == ENOENT) {
            // Made inside the data folder only where it exists: making that
            // would decide which Trash layout this home uses.
            const platform::UniqueFd data(
                platform::SafeFile::openFolder(QFile::encodeName(platform::Roots::dataHome()), true));
            const QByteArray own = QFile::encodeName(platform::Roots::ownFolderName());
            if (data.valid() && (::mkdirat(data.get(), own.constData(), 0700) == 0 || errno == EEXIST)) {
                const platform::UniqueFd ownFd(::openat(data.get(), own.constData(),
                                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (ownFd.valid() && (::mkdirat(ownFd.get(), "Removals", 0700) == 0 || errno == EEXIST))
                    folderFd_ = platform::UniqueFd(
                        ::openat(ownFd.get(), "Removals", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        if (!folderFd_.valid())
            return;
        // Written under a name no reader looks at, locked, and only then
        // given its name: a reader never meets a claim that is not whole
        // or not yet locked.
        const QByteArray tag = tagOf(taken);
        const QByteArray draft = '.' + tag + ".new";
        fileName_ = tag + ".claim";
        platform::UniqueFd fd(::openat(folderFd_.get(), draft.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            return;
        if (::flock(fd.get(), LOCK_EX) != 0 || ::write(fd.get(), data.constData(), data.size()) != data.size() ||
            ::renameat(folderFd_.get(), draft.constData(), folderFd_.get(), fileName_.constData()) != 0) {
            ::unlinkat(folderFd_.get(), draft.constData(), 0);
            return;
        }
        fd_ = std::move(fd);
    }

private:
    void drop() {
        ::unlinkat(folderFd_.get(), fileName_.constData(), 0);
        fd_.reset();
    }

    ClaimRecord record_;
    platform::UniqueFd folderFd_;
    platform::UniqueFd fd_;
    QByteArray fileName_;
    bool tried_ = false;
};

// Gives an item set aside under `taken` in the folder its name back.
ItemRemoval::Recovery giveNameBack(int folderFd, const QByteArray& taken, const QByteArray& name) {
    const int err = platform::FileMoves::moveNoReplace(folderFd, taken, folderFd, name);
    if (err == 0) {
        qInfo().noquote() << QStringLiteral("[ItemRemoval] gave \u201c%1\u201d its name back after a removal cut short")
                                 .arg(QFile::decodeName(name));
        return ItemRemoval::Recovery::restored;
    }
    return err == ENOENT ? ItemRemoval::Recovery::none : ItemRemoval::Recovery::stillAside;
}

// A claim file of the claims folder, opened without following a link and
// read whole, its descriptor held. With `lock`, its lock is taken first, and
// nothing comes of a claim whose removal is running.
struct ClaimFile {
    platform::UniqueFd fd;
    std::optional<ClaimRecord> record;  // none where it does not decode
};
std::optional<ClaimFile> openClaim(int folderFd, const QByteArray& name, bool lock) {
    ClaimFile claim{platform::UniqueFd(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)),
                    std::nullopt};
    struct stat st {};
    if (!claim.fd.valid() || ::fstat(claim.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 16384)
        return std::nullopt;
    if (lock && ::flock(claim.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
    if (::pread(claim.fd.get(), data.data(), data.size(), 0) == data.size())
        claim.record = decodeClaim(data, name);
    return claim;
}

// The claims of removals cut short: each is read and its item given its name
// back. `inFolder` keeps to the claims of one folder (device, inode). A
// claim whose item keeps its private name stays for the next start, unless
// `told` takes it (it is then told and dropped).
void recoverClaims(const std::optional<std::pair<quint64, quint64>>& inFolder, QList<ItemRemoval::SetAside>* told) {
    const platform::UniqueFd folderFd(platform::SafeFile::openFolder(claimsFolder(), false));
    if (!folderFd.valid())
        return;
    std::vector<Entry> entries;
    Failure ignored;
    if (!listFolder(folderFd.get(), entries, ignored))
        return;
    for (const Entry& e : entries) {
        if (!e.name.endsWith(".claim"))
            continue;
        const std::optional<ClaimFile> claim = openClaim(folderFd.get(), e.name, true);
        if (!claim)
            continue;  // not a claim file, or its removal is running
        const std::optional<ClaimRecord>& r = claim->record;
        if (!r) {
            ::unlinkat(folderFd.get(), e.name.constData(), 0);
            continue;
        }
        if (inFolder && (inFolder->first != r->folderDevice || inFolder->second != r->folderInode))
            continue;
        ItemRemoval::Recovery result = ItemRemoval::Recovery::stillAside;
        const platform::UniqueFd itemFolder(platform::SafeFile::openFolder(r->folder, false));
        struct stat folderSt {};
        const bool folderRead = itemFolder.valid() && ::fstat(itemFolder.get(), &folderSt) == 0;
        if (folderRead && static_cast<quint64>(folderSt.st_dev) == r->folderDevice &&
            static_cast<quint64>(folderSt.st_ino) == r->folderInode) {
            struct stat itemSt {};
            result = ::fstatat(itemFolder.get(), r->taken.constData(), &itemSt, AT_SYMLINK_NOFOLLOW) != 0
                         ? ItemRemoval::Recovery::none
                         : giveNameBack(itemFolder.get(), r->taken, r->name);
        } else if (!itemFolder.valid() && errno == ENOENT) {
            // The folder itself went since: so did what it held.
            result = ItemRemoval::Recovery::none;
        }
        if (result == ItemRemoval::Recovery::stillAside) {
            if (!told)
                continue;
            const QByteArray folder = r->folder == "/" ? QByteArray() : r->folder;
            // A folder found at the path is another one: the item is in the
            // folder that was there, wherever that went, not in this one.
            told->append({folder + '/' + r->taken, folder + '/' + r->name, folderRead});
        }
        ::unlinkat(folderFd.get(), e.name.constData(), 0);
    }
}

// The private names that running removals hold in a folder now.
QSet<QByteArray> claimedNow(quint64 device, quint64 inode) {
    QSet<QByteArray> out;
    const platform::UniqueFd folderFd(platform::SafeFile::openFolder(claimsFolder(), false));
    std::vector<Entry> entries;
    Failure ignored;
    if (!folderFd.valid() || !listFolder(folderFd.get(), entries, ignored))
        return out;
    for (const Entry& e : entries) {
        if (!e.name.endsWith(".claim"))
            continue;
        if (const std::optional<ClaimFile> claim = openClaim(folderFd.get(), e.name, false);
            claim && claim->record && claim->record->folderDevice == device && claim->record->folderInode == inode)
            out.insert(claim->record->taken);
    }
    return out;
}

// The checked item moved to a private name, or why not. A name that held
// another object by then has had it put back.
struct Claim {
    QByteArray name;  // empty when the item was not taken
    int error = 0;
    QString message;
    // Noted while the item is under its private name; dropped once the act
    // is over, whatever its outcome.
    std::unique_ptr<ClaimNote> note;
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
    c.note = std::make_unique<ClaimNote>(dirFd, folder, name);
    const auto fresh = [&] {
        const QByteArray taken = ItemRemoval::privateName(name);
        c.note->note(taken);
        return taken;
    };
    if ((c.error = platform::FileMoves::takeAside(dirFd, name, fresh, &c.name)) != 0) {
        c.note.reset();
        // A folder an overlay takes from a lower layer cannot be renamed,
        // so the Trash cannot take it either.
        if (c.error == EXDEV && forTrash) {
            c.message = QStringLiteral("This item cannot be moved to the Trash.");
            return c;
        }
        const bool full = c.error == ENOSPC || c.error == EDQUOT;
        if (full && forTrash) {
            c.message = kTooFullForTrash;
            return c;
        }
        // What the file system cannot rename (anything on some FUSE
        // back-ends; a folder an overlay takes from a lower layer) no one
        // can exchange for another either: the item is acted on by the name
        // just checked, while it still holds it. So is an item whose folder
        // has no room left for a longer name on a full disk, as `rm` does:
        // that is when space must be freed.
        if (c.error == ENOSYS || c.error == EOPNOTSUPP || c.error == EXDEV || full) {
            c.error = 0;
            if (!isHeld(name)) {
                c.message = kChanged;
                return c;
            }
            c.name = name;
            return c;
        }
        // Every private name tried was taken meanwhile.
        if (c.error == EEXIST || c.error == ENOTEMPTY)
            c.message = kNotSetAside;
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
    c.note.reset();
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
                                         const std::atomic<bool>* stop, const platform::FilesInUse* inUse) {
    const Kind reviewedKind = reviewed.kind;
    Outcome out;
    Failure failure;
    Removed removed;  // of a folder that fails part of the way
    auto failed = [&](int code, const QString& message = QString()) {
        failure.set(code, message);
        out.error = failure.message;
        out.errorCode = failure.code;
        out.inUse = failure.inUse;
        if (removed.entries > 0) {
            out.error = partlyRemoved(removed) + QLatin1Char(' ') + out.error;
            out.removedEntries = removed.entries;
            out.freedBytes = removed.bytes;
        }
        return out;
    };

    // Missing, it may be what a removal cut short left under a private name
    // in its folder: that gets its name back first.
    struct stat seen {};
    if (path.startsWith('/') && !path.contains('\0') && ::lstat(path.constData(), &seen) != 0 && errno == ENOENT) {
        const platform::UniqueFd holder(platform::SafeFile::openFolder(DeletabilityGuard::realParent(path), true));
        struct stat holderSt {};
        if (holder.valid() && ::fstat(holder.get(), &holderSt) == 0)
            recoverClaims(std::pair<quint64, quint64>(static_cast<quint64>(holderSt.st_dev),
                                                      static_cast<quint64>(holderSt.st_ino)),
                          nullptr);
    }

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
        // A read-only volume is told as such: nothing on it is protected
        // by us, and the person can remount it or copy elsewhere.
        struct statvfs vfs {};
        const QByteArray holder = DeletabilityGuard::realParent(path);
        if (!holder.isEmpty() && ::statvfs(holder.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
            return failed(EROFS);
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
    // What a person is still using stays: a download in progress, a file
    // another program writes to, and (moved whole) a folder that holds one.
    std::optional<platform::FilesInUse> readNow;
    if (!inUse && (S_ISREG(itemSt.st_mode) || S_ISDIR(itemSt.st_mode)))
        inUse = &readNow.emplace(platform::FilesInUse::read());
    if (S_ISREG(itemSt.st_mode)) {
        switch (inUse->useAt(parent.get(), j.name, itemSt)) {
        case platform::FilesInUse::Use::downloading:
            failure.setInUse(QStringLiteral("The file is still being downloaded, so it was not removed."));
            return failed(0);
        case platform::FilesInUse::Use::writing:
        case platform::FilesInUse::Use::writingInside:
            failure.setInUse(QStringLiteral("Another program is still writing to the file, so it was not removed."));
            return failed(0);
        case platform::FilesInUse::Use::running:
            failure.setInUse(QStringLiteral("A running program is started from this file, so it was not removed."));
            return failed(0);
        case platform::FilesInUse::Use::diskInUse:
            failure.setInUse(QStringLiteral("A running program uses this file as its disk, so it was not removed."));
            return failed(0);
        case platform::FilesInUse::Use::unfinished:
        case platform::FilesInUse::Use::none:
            break;
        }
    } else if (S_ISDIR(itemSt.st_mode) && !permanently && inUse->holdsInUseInside(j.path)) {
        failure.setInUse(inUse->holdsWriterInside(j.path)
                             ? QStringLiteral("Another program is still writing to a file in this folder, so it was "
                                              "not moved to the Trash.")
                         : inUse->holdsRunningInside(j.path)
                             ? QStringLiteral("A running program is started from a file in this folder, so it was "
                                              "not moved to the Trash.")
                             : QStringLiteral("A running program uses a file in this folder as its disk, so it was "
                                              "not moved to the Trash."));
        return failed(0);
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
    // A removal cut short here before left an item under a private name:
    // it gets its name back first.
    recoverClaims(std::pair<quint64, quint64>(static_cast<quint64>(parentSt.st_dev),
                                              static_cast<quint64>(parentSt.st_ino)),
                  nullptr);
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
        if (!emptyFolder(std::move(item), failure, stop, removed, *inUse))
            return failed(failure.code, failure.message);
        const Claim claimed = claimItem(dirFd, j.name, itemSt, born, j.parent, false, emptied.get());
        if (claimed.name.isEmpty())
            return failed(claimed.error, claimed.message);
        struct stat top {};
        const bool known = ::fstat(emptied.get(), &top) == 0;
        if (::unlinkat(dirFd, claimed.name.constData(), AT_REMOVEDIR) != 0) {
            const int err = errno;
            return failed(err, putBack(dirFd, claimed.name, j.name, Failure::textFor(err)));
        }
        if (known)
            removed.add(top);
    } else {
        const Claim claimed = claimItem(dirFd, j.name, itemSt, born, j.parent, false);
        if (claimed.name.isEmpty())
            return failed(claimed.error, claimed.message);
        // Read just before it goes: its count of names says whether
        // removing this one gives its blocks back.
        struct stat last {};
        const bool known = ::fstatat(dirFd, claimed.name.constData(), &last, AT_SYMLINK_NOFOLLOW) == 0;
        if (::unlinkat(dirFd, claimed.name.constData(), 0) != 0) {
            const int err = errno;
            return failed(err, putBack(dirFd, claimed.name, j.name, Failure::textFor(err)));
        }
        if (known)
            removed.add(last);
    }
    out.done = true;
    if (permanently) {
        out.freedBytes = removed.bytes;
        out.keptElsewhere = removed.keptElsewhere > 0;
    }
    return out;
}

QList<ItemRemoval::SetAside> ItemRemoval::recoverSetAside() {
    QList<SetAside> told;
    recoverClaims(std::nullopt, &told);
    return told;
}

ItemRemoval::Recovery ItemRemoval::recoverSetAsideAt(const QByteArray& ownPath, QByteArray* where) {
    const qsizetype slash = ownPath.lastIndexOf('/');
    if (!ownPath.startsWith('/') || slash < 0 || slash == ownPath.size() - 1 || ownPath.contains('\0'))
        return Recovery::none;
    const QByteArray folder = slash == 0 ? QByteArray("/") : ownPath.left(slash);
    const QByteArray name = ownPath.mid(slash + 1);
    const platform::UniqueFd folderFd(platform::SafeFile::openFolder(folder, true));
    struct stat folderSt {};
    if (!folderFd.valid() || ::fstat(folderFd.get(), &folderSt) != 0)
        return Recovery::none;
    const std::pair<quint64, quint64> identity(static_cast<quint64>(folderSt.st_dev),
                                               static_cast<quint64>(folderSt.st_ino));
    // What a claim names goes back first; what is left is found by its name.
    recoverClaims(identity, nullptr);
    std::vector<Entry> entries;
    Failure ignored;
    if (!listFolder(folderFd.get(), entries, ignored))
        return Recovery::none;
    std::optional<QSet<QByteArray>> running;
    Recovery result = Recovery::none;
    for (const Entry& e : entries) {
        if (!isPrivateNameOf(e.name, name))
            continue;
        if (!running)
            running = claimedNow(identity.first, identity.second);
        if (running->contains(e.name))
            continue;  // its removal is running
        const Recovery r = giveNameBack(folderFd.get(), e.name, name);
        if (r == Recovery::restored)
            return r;
        if (r == Recovery::stillAside) {
            result = r;
            if (where)
                *where = (folder == "/" ? QByteArray() : folder) + '/' + e.name;
        }
    }
    return result;
}

TrashURLsResult trashURLs(const QList<FileURL>& urls) {
    TrashURLsResult result;
    // What a person is still using stays, as with every removal: a file in
    // use, or a folder that holds one.
    const platform::FilesInUse inUse = urls.isEmpty() ? platform::FilesInUse() : platform::FilesInUse::read();
    auto stays = [&inUse](const QByteArray& path) {
        struct stat st {};
        if (path.contains('\0') || ::lstat(path.constData(), &st) != 0)
            return false;
        if (S_ISREG(st.st_mode))
            return platform::FilesInUse::refusesChoice(inUse.useOf(path));
        return S_ISDIR(st.st_mode) && inUse.useOfFolder(path) != platform::FilesInUse::Use::none;
    };
    for (const FileURL& url : urls) {
        if (stays(url.path())) {
            result.failed.append(url);
            continue;
        }
        if (platform::Trash::current().moveToTrash(url.path()).ok())
            result.moved.append(url);
        else
            result.failed.append(url);
    }
    return result;
}
