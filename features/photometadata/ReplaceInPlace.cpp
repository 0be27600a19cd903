#include "features/photometadata/ReplaceInPlace.h"

#include "platform/DirEntries.h"
#include "platform/FileMoves.h"
#include "platform/FilesInUse.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace photometa::detail {

namespace {

QMutex gHookMutex;
std::function<void(const QByteArray&)> gBeforeReplaceHook;

// The names this process's cleans are using right now, by their UUID: a
// scan of the folder meanwhile leaves them be (another process's reading of
// who holds what passes this one over).
QMutex gLiveMutex;
QSet<QString> gLiveNames;

const QString kTemporaryPrefix = QStringLiteral(".Tarnwick_tmp_");
// A photo taken aside while its cleaned copy takes its name: the UUID is
// its temporary's, the rest of the name the photo's own, so that what a
// killed clean left can be put back.
const QString kAsidePrefix = QStringLiteral(".Tarnwick_aside_");
constexpr qsizetype kUuidLength = 36;

// A UUID held for the life of one clean.
class LiveName final {
public:
    LiveName() : uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
        QMutexLocker lock(&gLiveMutex);
        gLiveNames.insert(uuid_);
    }
    ~LiveName() {
        QMutexLocker lock(&gLiveMutex);
        gLiveNames.remove(uuid_);
    }
    LiveName(const LiveName&) = delete;
    LiveName& operator=(const LiveName&) = delete;
    const QString& uuid() const { return uuid_; }

private:
    QString uuid_;
};

bool isLive(const QString& uuid) {
    QMutexLocker lock(&gLiveMutex);
    return gLiveNames.contains(uuid);
}

// The UUID of one of our names, and what follows it after its dot.
bool parseOwnName(const QByteArray& name, const QString& prefix, QString* uuid, QByteArray* rest) {
    const QByteArray p = prefix.toLatin1();
    if (!name.startsWith(p) || name.size() < p.size() + kUuidLength + 2 || name.at(p.size() + kUuidLength) != '.')
        return false;
    const QByteArray id = name.mid(p.size(), kUuidLength);
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char c = id.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    *uuid = QString::fromLatin1(id);
    *rest = name.mid(p.size() + kUuidLength + 1);
    return true;
}

// Extended attributes that say where a file came from, who made it or what
// it shows: metadata, gone with the rest. Every other one is kept.
bool metadataAttribute(QByteArrayView name) {
    for (const char* prefix : {"user.xdg.origin.", "user.xdg.referrer.", "user.xdg.comment", "user.xdg.publisher",
                               "user.xdg.creator", "user.dublincore."})
        if (name.startsWith(prefix))
            return true;
    return false;
}

std::optional<QByteArray> attribute(int fd, const char* name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

// Whether the held file still holds what was read from it: a program that
// saves into it where it stands (truncating it and writing, as `>` or `cp`
// over it do) keeps its inode, so only its size, times and links tell.
bool unchangedSince(int fd, const struct statx& read) {
    struct statx now {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &now) == 0 && now.stx_size == read.stx_size &&
           now.stx_mtime.tv_sec == read.stx_mtime.tv_sec && now.stx_mtime.tv_nsec == read.stx_mtime.tv_nsec &&
           now.stx_nlink == read.stx_nlink;
}

// A save of the same size whose modification time was put back (`touch -r`,
// `cp -p`, editors that keep times) shows only in the change time. A rename
// sets that too, and a photo merely renamed meanwhile has not changed: where
// the change time moved, the content is read again and compared.
bool sameChangeTime(int fd, const struct statx& read) {
    struct statx now {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &now) == 0 && now.stx_ctime.tv_sec == read.stx_ctime.tv_sec &&
           now.stx_ctime.tv_nsec == read.stx_ctime.tv_nsec;
}

// A digest of the whole file, read through its descriptor from the start.
std::optional<QByteArray> contentDigest(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.data(), n));
        at += n;
    }
}

bool sameFile(const struct stat& st, const struct statx& x) {
    return st.st_dev == makedev(x.stx_dev_major, x.stx_dev_minor) && st.st_ino == x.stx_ino;
}

// Removes `name` only while it holds the file open at fd: a name can hold
// another file by now, which stays.
void removeOwn(int dirFd, const QByteArray& name, int fd) {
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd, &mine) == 0 && ::fstatat(dirFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        ::unlinkat(dirFd, name.constData(), 0);
}

// Removes a probe: an empty file of ours under a name only we made. Some
// volumes (sshfs) give a file a new inode number with each name, so a
// probe renamed or linked is known by its name (made for this clean alone)
// and its emptiness, not by the number it was opened with.
void removeProbe(int dirFd, const QByteArray& name) {
    struct stat there {};
    if (::fstatat(dirFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
        there.st_size == 0)
        ::unlinkat(dirFd, name.constData(), 0);
}

// What a volume answers for a way of renaming it does not offer. FUSE
// volumes (exfat-fuse, rclone) answer EINVAL for both kinds of rename2 and
// EPERM or ENOSYS for a hard link.
bool notOffered(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

// How the cleaned copy can take the photo's name on this volume, best first.
enum class NameTaking {
    exchange,   // in one step, the original checked where the copy was
    aside,      // the original moved aside (rename without replacing, or link), then the copy placed
    renameOver  // the volume offers neither: a plain rename right after the last check
};

// Finds out what the folder's volume offers on two empty files of our own,
// before the person's file is moved at all. 0, or the errno of a volume
// that refused something it should not.
int findNameTaking(int dirFd, const QString& uuid, NameTaking* way) {
    const QString stem = kTemporaryPrefix + uuid + QLatin1Char('.');
    const QByteArray a = QFile::encodeName(stem + QStringLiteral("a.probe"));
    const QByteArray b = QFile::encodeName(stem + QStringLiteral("b.probe"));
    const platform::UniqueFd fa(::openat(dirFd, a.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fa.valid())
        return errno;
    const platform::UniqueFd fb(::openat(dirFd, b.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fb.valid()) {
        const int err = errno;
        removeProbe(dirFd, a);
        return err;
    }
    const QByteArray c = QFile::encodeName(stem + QStringLiteral("c.probe"));
    int err = 0;
    if (::renameat2(dirFd, a.constData(), dirFd, b.constData(), RENAME_EXCHANGE) == 0) {
        *way = NameTaking::exchange;
    } else if (!notOffered(errno)) {
        err = errno;
    } else if (::renameat2(dirFd, a.constData(), dirFd, c.constData(), RENAME_NOREPLACE) == 0) {
        *way = NameTaking::aside;
    } else if (!notOffered(errno)) {
        err = errno;
    } else if (::linkat(dirFd, a.constData(), dirFd, c.constData(), 0) == 0) {
        *way = NameTaking::aside;
    } else if (!notOffered(errno)) {
        err = errno;
    } else {
        *way = NameTaking::renameOver;
    }
    for (const QByteArray* name : {&a, &b, &c})
        removeProbe(dirFd, *name);
    return err;
}

}  // namespace

void setBeforeReplaceHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gBeforeReplaceHook = std::move(hook);
}

StripFailure systemFailure(int err, const QString& what) {
    return StripFailure{SystemError{err, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))}};
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

StripStatus replaceInPlace(const QByteArray& path, const QString& temporaryExtension,
                           const std::function<StripStatus(int, int)>& writer,
                           const std::function<StripStatus(int, int)>& keeps) {
    // Everything happens relative to the file's own folder, opened whatever
    // the length of its path, so the temporary is made beside the file (the
    // rename can never cross devices) and never in the current folder.
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    const QByteArray name = slash < 0 ? p : p.mid(slash + 1);
    if (name.isEmpty() || name == "/" || name == "." || name == "..")
        return systemFailure(ENOENT, QStringLiteral("Cannot open the folder"));
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : p.left(slash);
    const int dirFd = platform::SafeFile::openFolder(folder, true);
    if (dirFd < 0)
        return systemFailure(errno, QStringLiteral("Cannot open the folder"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeFolder{dirFd};

    struct stat before {};
    if (::fstatat(dirFd, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return systemFailure(errno, QStringLiteral("Cannot read the file"));
    if (!S_ISREG(before.st_mode))
        return systemFailure(S_ISLNK(before.st_mode) ? ELOOP : EINVAL,
                             QStringLiteral("Only a regular file is rewritten in place"));
    // The source stays open until its name is settled: a file's inode number
    // is free for the next file made the moment its last descriptor closes,
    // and a file saved anew under the name by another program would then
    // pass for it. Held, the number names the photo and nothing else.
    const platform::UniqueFd source(platform::SafeFile::openRegularAt(dirFd, name.constData(), false));
    if (!source.valid())
        return systemFailure(errno, QStringLiteral("Cannot open the file"));
    const int src = source.get();
    struct statx opened {};
    if (::statx(src, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &opened) != 0 || !sameFile(before, opened))
        return systemFailure(ESTALE, QStringLiteral("The file changed while it was opened"));
    // The rename gives the cleaned bytes a new inode: every other name of the
    // file would go on holding the location and the camera.
    if (opened.stx_nlink > 1) {
        return StripFailure{SystemError{
            EMLINK, QStringLiteral("The file has other hard links; cleaning it would leave the metadata under another name.")}};
    }
    // A file another program still writes (a download, a camera import) is
    // never replaced: the rest of its bytes would go into the file replaced.
    // Where its writers cannot be seen from here (a FUSE view whose other
    // side is out of sight), a file changed within the last minute is not
    // rewritten either.
    auto inUse = [&]() -> StripStatus {
        const platform::FilesInUse reading = platform::FilesInUse::read();
        const platform::FilesInUse::Use use = reading.useAt(dirFd, name, before);
        if (platform::FilesInUse::refusesChoice(use))
            return StripFailure{SystemError{ETXTBSY, platform::FilesInUse::reason(use)}};
        struct stat now {};
        if (::fstat(src, &now) == 0 && reading.mayBeWrittenUnseen(dirFd, name, now))
            return StripFailure{SystemError{ETXTBSY, platform::FilesInUse::unseenWriterReason()}};
        return std::nullopt;
    };
    if (StripStatus busy = inUse())
        return busy;
    const std::optional<QByteArray> digest = contentDigest(src);
    if (!digest)
        return systemFailure(errno, QStringLiteral("Cannot read the file"));
    const LiveName live;
    NameTaking way = NameTaking::exchange;
    if (const int err = findNameTaking(dirFd, live.uuid(), &way); err != 0)
        return systemFailure(err, QStringLiteral("Cannot replace the file"));
    // A photo taken aside carries its name in its own, so that a later scan
    // can give it back should this process be killed before its copy takes
    // the name; where that name would be too long, the copy takes the name
    // by a plain rename and the photo never leaves it.
    const QByteArray asideName = QFile::encodeName(kAsidePrefix + live.uuid() + QLatin1Char('.')) + name;
    if (way == NameTaking::aside && asideName.size() > NAME_MAX)
        way = NameTaking::renameOver;

    const QByteArray tmpName =
        QFile::encodeName(kTemporaryPrefix + live.uuid() + QLatin1Char('.') + temporaryExtension);
    const int tmp = ::openat(dirFd, tmpName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tmp < 0)
        return systemFailure(errno, QStringLiteral("Cannot create the temporary file"));
    auto fail = [&](StripFailure f) -> StripStatus {
        // Only the temporary itself goes, never what its name may hold instead.
        removeOwn(dirFd, tmpName, tmp);
        ::close(tmp);
        return f;
    };
    const StripFailure changed = systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned"));

    StripStatus written = writer(src, tmp);
    if (written)
        return fail(*written);
    // The replacement keeps the owner and mode of the file it replaces; one
    // that cannot keep them does not replace it.
    if ((opened.stx_uid != ::geteuid() || opened.stx_gid != ::getegid()) &&
        ::fchown(tmp, opened.stx_uid, opened.stx_gid) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot keep the file's owner")));
    if (::fchmod(tmp, opened.stx_mode & 07777) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot keep the file's permissions")));
    // Its access list, and every extended attribute that is not metadata.
    if (StripStatus lost = keepAttributes(src, tmp))
        return fail(*lost);
    if (::fsync(tmp) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot write the file")));
    // What must be kept is read back from the cleaned copy as it lies on the
    // volume, before it may take the name.
    if (keeps) {
        if (::lseek(src, 0, SEEK_SET) != 0 || ::lseek(tmp, 0, SEEK_SET) != 0)
            return fail(systemFailure(errno, QStringLiteral("Cannot read the file back")));
        if (StripStatus lost = keeps(src, tmp))
            return fail(*lost);
    }
    struct stat now {};
    if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, opened))
        return fail(changed);
    {
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&gHookMutex);
            hook = gBeforeReplaceHook;
        }
        if (hook)
            hook(path);
    }
    if (!unchangedSince(src, opened) || (!sameChangeTime(src, opened) && contentDigest(src) != digest))
        return fail(changed);
    if (StripStatus busy = inUse())
        return fail(*busy);
    if (way == NameTaking::exchange) {
        // The name may hold another file by now (another process can
        // exchange two names at any moment): the cleaned copy takes the name
        // by exchange, and what it took the place of is checked under the
        // temporary name before it goes, or given its name back.
        if (::renameat2(dirFd, tmpName.constData(), dirFd, name.constData(), RENAME_EXCHANGE) != 0)
            return fail(systemFailure(errno, QStringLiteral("Cannot replace the file")));
        struct stat taken {};
        if (::fstatat(dirFd, tmpName.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(taken, opened) ||
            !unchangedSince(src, opened)) {
            ::renameat2(dirFd, tmpName.constData(), dirFd, name.constData(), RENAME_EXCHANGE);
            struct stat mine {};
            struct stat back {};
            if (::fstat(tmp, &mine) == 0 && ::fstatat(dirFd, tmpName.constData(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                mine.st_dev == back.st_dev && mine.st_ino == back.st_ino)
                return fail(changed);
            // The names kept changing: what now holds the temporary name is
            // someone's file, and stays, where the person is told.
            ::close(tmp);
            return systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned, and what was moved "
                                                        "aside is now \u201c%1\u201d in the same folder")
                                             .arg(QFile::decodeName(tmpName)));
        }
        ::unlinkat(dirFd, tmpName.constData(), 0);
    } else if (way == NameTaking::aside) {
        // Without exchange, two renames still swap names: the file is first
        // taken aside under a name of its own and checked there, and the
        // cleaned copy then takes the freed name without replacing what may
        // have come into it.
        QByteArray aside;
        const int err = platform::FileMoves::takeAside(dirFd, name, [&] { return asideName; }, &aside);
        if (err != 0)
            return fail(systemFailure(err, QStringLiteral("Cannot replace the file")));
        struct stat taken {};
        const bool same = ::fstatat(dirFd, aside.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                          sameFile(taken, opened) && unchangedSince(src, opened);
        const int placed = same ? platform::FileMoves::moveNoReplace(dirFd, tmpName, dirFd, name) : ESTALE;
        if (placed != 0) {
            if (platform::FileMoves::moveNoReplace(dirFd, aside, dirFd, name) == 0)
                return fail(placed == ESTALE ? changed : systemFailure(placed, QStringLiteral("Cannot replace the file")));
            // The name was taken meanwhile: what was moved aside stays,
            // where the person is told.
            return fail(systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned, and what was moved "
                                                              "aside is now \u201c%1\u201d in the same folder")
                                                   .arg(QFile::decodeName(aside))));
        }
        ::unlinkat(dirFd, aside.constData(), 0);
    } else {
        // The volume can neither exchange names, nor rename without
        // replacing, nor link (exfat-fuse, rclone): moving the photo aside
        // could leave it under a name not its own. The cleaned copy takes its
        // name by one plain rename, straight after the last check that the
        // name holds the photo as it was read, so the name always holds the
        // photo or its cleaned copy.
        if (::renameat(dirFd, tmpName.constData(), dirFd, name.constData()) != 0)
            return fail(systemFailure(errno, QStringLiteral("Cannot replace the file")));
    }
    ::close(tmp);
    ::fsync(dirFd);
    return std::nullopt;
}

StripStatus keepAttributes(int sourceFd, int copyFd) {
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(sourceFd, nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS))
            return std::nullopt;  // a volume without them: nothing to keep
        if (size < 0)
            return systemFailure(errno, QStringLiteral("Cannot read the file's extended attributes"));
        names.resize(size_t(size));
        const ssize_t got = size == 0 ? 0 : ::flistxattr(sourceFd, names.data(), names.size());
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE || attempt == 3)
            return systemFailure(errno, QStringLiteral("Cannot read the file's extended attributes"));
    }
    for (std::size_t at = 0; at < names.size();) {
        const char* attr = names.data() + at;
        const std::size_t length = ::strnlen(attr, names.size() - at);
        at += length + 1;
        if (metadataAttribute(QByteArrayView(attr, qsizetype(length))))
            continue;
        const bool access = std::strcmp(attr, "system.posix_acl_access") == 0;
        const QString what = access ? QStringLiteral("Cannot keep the file's access list")
                                    : QStringLiteral("Cannot keep the file's extended attribute \u201c%1\u201d")
                                          .arg(QString::fromUtf8(attr));
        const std::optional<QByteArray> value = attribute(sourceFd, attr);
        if (!value)
            return systemFailure(errno, what);
        if (::fsetxattr(copyFd, attr, value->constData(), size_t(value->size()), 0) != 0)
            return systemFailure(errno, what);
        if (attribute(copyFd, attr) != value)
            return systemFailure(EIO, what);
    }
    return std::nullopt;
}

StripStatus keepRights(int sourceFd, int copyFd) {
    struct stat st {};
    if (::fstat(sourceFd, &st) != 0)
        return systemFailure(errno, QStringLiteral("Cannot read the file"));
    if (::fchmod(copyFd, st.st_mode & 0777) != 0)
        return systemFailure(errno, QStringLiteral("Cannot keep the file's permissions"));
    return keepAttributes(sourceFd, copyFd);
}

int removeLeftovers(int dirFd, const platform::FilesInUse& inUse) {
    QList<QByteArray> names;
    {
        const platform::UniqueFd listing(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing.valid())
            return 0;
        platform::ListingBuffer buffer(32 * 1024);
        platform::forEachEntry(listing.get(), buffer, [&](const char* entry, std::size_t length, unsigned char) {
            const QByteArrayView n(entry, qsizetype(length));
            if (n.startsWith(".Tarnwick_"))
                names.append(n.toByteArray());
            return true;
        });
    }
    const qint64 now = platform::Clock::current().wallNow().toSecsSinceEpoch();
    // Ours, a regular file, held by no process and left for a minute: a
    // clean still running (here or in another process) is never disturbed.
    auto left = [&](const QByteArray& name, struct stat* st) {
        return ::fstatat(dirFd, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode) &&
               st->st_ctim.tv_sec < now - platform::FilesInUse::kUnseenWriterSeconds &&
               !platform::FilesInUse::refusesChoice(inUse.useAt(dirFd, name, *st));
    };
    int removed = 0;
    // A photo taken aside first: its name back where that is free; gone
    // where its cleaned copy took the name (its temporary is gone); else it
    // stays, as does what took the name meanwhile.
    for (const QByteArray& name : names) {
        QString uuid;
        QByteArray photo;
        struct stat st {};
        if (!parseOwnName(name, kAsidePrefix, &uuid, &photo) || isLive(uuid) || photo.contains('/') || !left(name, &st))
            continue;
        const QByteArray temporary = QFile::encodeName(kTemporaryPrefix + uuid + QLatin1Char('.'));
        const bool copyLeft = std::any_of(names.cbegin(), names.cend(), [&](const QByteArray& n) {
            return n.startsWith(temporary) && !n.endsWith(".probe");
        });
        struct stat there {};
        if (::fstatat(dirFd, photo.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            if (platform::FileMoves::moveNoReplace(dirFd, name, dirFd, photo) == 0)
                ++removed;
        } else if (!copyLeft && ::unlinkat(dirFd, name.constData(), 0) == 0) {
            ++removed;
        }
    }
    for (const QByteArray& name : names) {
        QString uuid;
        QByteArray rest;
        struct stat st {};
        if (parseOwnName(name, kTemporaryPrefix, &uuid, &rest) && !isLive(uuid) && !rest.contains('/') &&
            left(name, &st) && ::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

StripStatus writeNewFile(const QByteArray& path, const std::function<StripStatus(int)>& writer) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return systemFailure(EISDIR, QStringLiteral("Cannot replace a folder"));
        ::unlink(path.constData());  // a failure shows at the exclusive create below
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemFailure(errno, QStringLiteral("Cannot create the file"));
    struct stat created {};
    ::fstat(fd, &created);
    StripStatus status = writer(fd);
    if (!status && ::fsync(fd) != 0)
        status = systemFailure(errno, QStringLiteral("Cannot write the file"));
    ::close(fd);
    if (status) {
        // Only the file this call made goes away.
        struct stat now {};
        if (::lstat(path.constData(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
            ::unlink(path.constData());
    }
    return status;
}

}  // namespace photometa::detail
