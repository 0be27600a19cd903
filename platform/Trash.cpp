/*
 * Moves files and folders into a Trash on their own device, and reads and removes the records that
 * a desktop Trash keeps about its items. An item is handled as a name inside an open parent
 * folder, which the path overloads of moveToTrash open first. HomeTrash then picks the plain
 * ".Trash" in the home folder, or a desktop Trash with its "files" and "info" folders in the data
 * folder or on the item's volume. There the record is created before the item is renamed, and
 * taken back if the rename fails. DesktopTrash supplies the names and the record text, and does
 * the reading and forgetting.
 */
#include "platform/Trash.h"

#include "platform/FileMoves.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Null means the built-in HomeTrash. The pointer is atomic but not owned, so a Trash set here must
// outlive every use of the reference that current() gave out.
std::atomic<Trash*> installed{nullptr};

constexpr QByteArrayView kInfoSuffix = ".trashinfo";

TrashResult failure(int code, const QString& message) {
    TrashResult r;
    r.errorCode = code;
    r.error = message;
    return r;
}

// The code is kept beside the text, so callers can still tell the cases apart. Codes without a
// sentence here use the system's text, closed with a full stop if it lacks one.
TrashResult failureFromErrno(int code) {
    switch (code) {
    case ENOENT:
        return failure(code, QStringLiteral("The item no longer exists."));
    case EACCES:
    case EPERM:
        return failure(code, QStringLiteral("Permission denied."));
    case EXDEV:
        return failure(code, QStringLiteral("The item is on another volume and cannot be moved to the Trash."));
    case EBUSY:
        return failure(code, QStringLiteral("The item is in use and cannot be moved to the Trash."));
    case EROFS:
        return failure(code, QStringLiteral("The item is on a read-only volume."));
    case EINVAL:
        return failure(code, QStringLiteral("This item cannot be moved to the Trash."));
    default: {
        QString text = qt_error_string(code);
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        return failure(code, text);
    }
    }
}

TrashResult done(const QByteArray& path) {
    TrashResult r;
    r.trashedPath = path;
    return r;
}

// Inode numbers repeat from one device to the next, so only the pair identifies an object.
bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens (creating it 0700 when missing) the folder `name` inside dirFd,
// never through a link. -1 with errno set.
int openOrMakeFolder(int dirFd, const char* name) {
    // EEXIST only says that the name is taken. If a file or a link holds it, the open below
    // refuses it.
    if (::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A desktop Trash opened for a move: the Trash folder and its two parts.
struct OpenDesktopTrash {
    UniqueFd trash;
    UniqueFd files;
    UniqueFd info;
    QByteArray path;     // of the Trash folder
    // Also decides the form of the recorded path: absolute when this is empty, relative to the
    // volume otherwise.
    QByteArray topdir;   // the volume's top folder; empty for the home Trash
};

// Both descriptors stay open for the whole move, so the record and the item land in these two
// folders even if the Trash folder is renamed meanwhile.
bool openParts(OpenDesktopTrash& t) {
    t.files = UniqueFd(openOrMakeFolder(t.trash.get(), "files"));
    if (!t.files.valid())
        return false;
    t.info = UniqueFd(openOrMakeFolder(t.trash.get(), "info"));
    return t.info.valid();
}

// The folder is this user's own and no one else may write it.
bool ownedPrivateFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// "$topdir/.Trash/$uid" when ".Trash" is a real folder with the sticky bit
// (so others cannot take the user's folder from it), else "$topdir/.Trash-$uid".
int openVolumeTrash(int topFd, bool create, QByteArray* relative) {
    const QByteArray uid = QByteArray::number(::getuid());
    struct stat shared {};
    if (::fstatat(topFd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        // The name may have been given to another folder since fstatat looked at it, so the opened
        // folder is compared with the one checked, and its sticky bit is read again.
        UniqueFd sharedFd(::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat again {};
        if (sharedFd.valid() && ::fstat(sharedFd.get(), &again) == 0 && sameObject(shared, again) &&
            (again.st_mode & S_ISVTX)) {
            const int fd = create ? openOrMakeFolder(sharedFd.get(), uid.constData())
                                  : ::openat(sharedFd.get(), uid.constData(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && ownedPrivateFolder(fd)) {
                *relative = ".Trash/" + uid;
                return fd;
            }
            if (fd >= 0)
                ::close(fd);
        }
    }
    // Reached also when ".Trash" exists but the user's folder in it cannot be used. For uid 1000
    // the name is ".Trash-1000".
    const QByteArray own = ".Trash-" + uid;
    const int fd = create ? openOrMakeFolder(topFd, own.constData())
                          : ::openat(topFd, own.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ownedPrivateFolder(fd)) {
        *relative = own;
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
        // The folder did open, so errno says nothing about the refusal; the caller reports errno
        // and needs a fitting value.
        errno = EACCES;
    }
    return -1;
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) { return Paths::appending(folder, name); }

// The name for the numbered copy with the info file's suffix still fitting.
QByteArray desktopCandidate(const QByteArray& name, int number, bool isFolder) {
    // The suffix takes 10 of the 255 bytes, so a name of up to 245 bytes is kept as it is. A name
    // of 250 bytes without an extension is cut to 243 and gets ".1" even on the first try: 245
    // again.
    return number == 1 && name.size() + kInfoSuffix.size() <= NAME_MAX
               ? name
               : DesktopTrash::numberedName(name, number, isFolder);
}

QByteArray shortened(QByteArray base, qsizetype room) {
    // The room is counted in bytes, not characters. "aé" is 61 C3 A9: with room for 2, the cut
    // falls on the continuation byte A9, moves back to C3 and leaves "a".
    if (base.size() > room) {
        qsizetype cut = std::max<qsizetype>(room, 0);
        // Back off to the start of a UTF-8 sequence so no character is split.
        while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    return base;
}

// Base and extension joined give the name again. "a.tar.gz" splits into "a.tar" and ".gz";
// ".profile" and "notes." have no extension. A folder "v1.2" stays whole, so its number goes at
// the end.
void splitExtension(const QByteArray& name, bool isFolder, QByteArray* base, QByteArray* ext) {
    *base = name;
    ext->clear();
    if (isFolder)
        return;
    const qsizetype dot = name.lastIndexOf('.');
    // Position 0 is a dot-file's leading dot, and a final dot has nothing after it.
    if (dot > 0 && dot < name.size() - 1) {
        *base = name.left(dot);
        *ext = name.mid(dot);
    }
}

// One write may take only part of the data, so the loop goes on from where it stopped. After a
// failure errno is still that of the write, and the caller reads it.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + off, static_cast<size_t>(data.size() - off));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += n;
    }
    return true;
}

// Moves the item into an open desktop Trash: the info file is created
// exclusively first (it claims the name), then the item is renamed under
// that name; a name whose info file or item is taken gets the next number.
TrashResult moveIntoDesktopTrash(int parentFd, const QByteArray& name, const QByteArray& originalName,
                                 const QByteArray& parentPath, bool isFolder, OpenDesktopTrash& t) {
    // With the volume at "/media/usb", "/media/usb/docs/a.txt" is recorded as "docs/a.txt". The
    // slash added to the comparison keeps "/media/usb2" from matching. For the top folder "/" only
    // the leading slash goes, and the home Trash keeps the absolute path.
    QByteArray recorded = joined(parentPath, originalName);
    if (!t.topdir.isEmpty() && t.topdir != "/" && recorded.startsWith(t.topdir + '/'))
        recorded = recorded.mid(t.topdir.size() + 1);  // relative to the volume, which may move
    else if (!t.topdir.isEmpty() && t.topdir == "/")
        recorded = recorded.mid(1);
    // Made once, so the date stays the same however many names have to be tried.
    const QByteArray text = DesktopTrash::infoText(recorded, Clock::current().wallNow());
    for (int number = 1; number < 100000; ++number) {
        const QByteArray candidate = desktopCandidate(originalName, number, isFolder);
        const QByteArray infoName = candidate + kInfoSuffix.toByteArray();
        // O_EXCL lets just one of two programs create a given record; the other sees EEXIST and
        // goes on to the next number.
        UniqueFd info(::openat(t.info.get(), infoName.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info.valid()) {
            if (errno == EEXIST)
                continue;
            return failure(errno, QStringLiteral("The Trash folder cannot be used."));
        }
        if (!writeAll(info.get(), text)) {
            // Saved first, because unlinkat may overwrite errno. The partial record has to go, or
            // it would hold the name without an item.
            const int err = errno;
            ::unlinkat(t.info.get(), infoName.constData(), 0);
            return failureFromErrno(err);
        }
        info.reset();
        // The record is complete before the item shows up in "files". A stop between the two steps
        // leaves a record without an item, not an item whose origin is lost.
        const int err = FileMoves::moveNoReplace(parentFd, name, t.files.get(), candidate);
        if (err == 0)
            return done(joined(t.path, "files/" + candidate));
        ::unlinkat(t.info.get(), infoName.constData(), 0);
        if (err == EEXIST)
            continue;  // an item without its info file holds the name
        return failureFromErrno(err);
    }
    // Reached only after all 99999 names were taken.
    return failureFromErrno(EEXIST);
}

// "<trash>/info", reached from the Trash folder's own descriptor: neither may
// be a link, or a record would be read from (and removed in) another folder.
// -1 with errno set.
int openInfoAt(int trashFd) {
    return ::openat(trashFd, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The real path of an open folder, for the by-path entry point.
QByteArray folderPath(int fd, const QByteArray& fallback) {
    char buf[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // The kernel answers with links resolved, and that matters: this path is what gets recorded,
    // and it is also used to find the item's volume. readlink adds no terminator, so the length is
    // passed on. Without an absolute answer the given path is used.
    const ssize_t n = ::readlink(link.constData(), buf, PATH_MAX);
    if (n > 0 && buf[0] == '/')
        return QByteArray(buf, n);
    return Paths::normalized(fallback);
}

}  // namespace

TrashResult Trash::moveToTrash(const QString& path) { return moveToTrash(QFile::encodeName(path)); }

TrashResult Trash::moveToTrash(const QByteArray& input) {
    QByteArray path = input;
    // "link/" would make rename follow the link; the item is the link itself.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    // "a.txt" has the parent ".", "/a" has "/", and "/x/a" has "/x". For "/" itself the name stays
    // empty and is refused below, as is a NUL, which would cut the path short in the system calls.
    const QByteArray parent = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
    if (name.isEmpty() || name == "." || name == ".." || path.contains('\0'))
        return failureFromErrno(EINVAL);
    const UniqueFd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // ENOTDIR means that a part of the parent path is not a folder, so the item cannot exist and
    // the message should say that.
    if (!parentFd.valid())
        return failureFromErrno(errno == ENOTDIR ? ENOENT : errno);
    return moveToTrashAt(parentFd.get(), name, folderPath(parentFd.get(), parent));
}

Trash& Trash::current() {
    static HomeTrash home;
    Trash* t = installed.load();
    return t ? *t : home;
}

void Trash::setCurrent(Trash* trash) { installed.store(trash); }

QByteArray HomeTrash::folder() { return QFile::encodeName(Roots::home()) + "/.Trash"; }

// Anything at all called ".Trash" in the home folder rules the desktop Trash out; otherwise an
// existing data folder decides. With neither, the first move of an item on the home device creates
// ".Trash", and the answer stays false while that exists.
bool HomeTrash::usesDesktopTrash() {
    struct stat st {};
    if (::lstat(folder().constData(), &st) == 0)
        return false;  // the system's Trash is in use here (a link there is refused, not bypassed)
    const QByteArray data = QFile::encodeName(Roots::dataHome());
    return ::stat(data.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray HomeTrash::numberedName(const QByteArray& name, int number, bool isFolder) {
    const QByteArray suffix = ' ' + QByteArray::number(number);
    QByteArray base;
    QByteArray ext;
    splitExtension(name, isFolder, &base, &ext);
    // "report.pdf" with number 2 becomes "report 2.pdf". If the extension and the number would
    // leave no byte for the base, the whole name counts as base and is cut instead, so the result
    // fits in NAME_MAX.
    if (ext.size() + suffix.size() >= NAME_MAX) {
        base = name;
        ext.clear();
    }
    return shortened(base, NAME_MAX - suffix.size() - ext.size()) + suffix + ext;
}

TrashResult HomeTrash::moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath,
                                     const QByteArray& originalName) {
    // Both must be single names: a slash or ".." would reach outside the open parent, or outside
    // the Trash folder. The item is found by name and stored under originalName.
    for (const QByteArray& n : {name, originalName}) {
        if (n.isEmpty() || n == "." || n == ".." || n.contains('/') || n.contains('\0'))
            return failureFromErrno(EINVAL);
    }
    struct stat item {};
    // Not following links makes the device and type those of the link itself. A link to a folder
    // therefore does not count as a folder.
    if (::fstatat(parentFd, name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return failureFromErrno(errno);
    struct stat parentSt {};
    if (::fstat(parentFd, &parentSt) != 0)
        return failureFromErrno(errno);
    const bool isFolder = S_ISDIR(item.st_mode);

    const QByteArray home = QFile::encodeName(Roots::home());
    const UniqueFd homeFd(::open(home.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd.valid())
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    struct stat homeSt {};
    if (::fstat(homeFd.get(), &homeSt) != 0)
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));

    // An item on another device than the home folder takes the desktop route even where ".Trash"
    // is in use, because a rename cannot cross devices.
    if (!usesDesktopTrash() && item.st_dev == homeSt.st_dev) {
        if (::mkdirat(homeFd.get(), ".Trash", 0700) != 0 && errno != EEXIST)
            return failure(errno, QStringLiteral("The Trash folder cannot be created."));
        // O_NOFOLLOW: a link planted as ".Trash" must not send items elsewhere.
        const UniqueFd trashFd(::openat(homeFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat trash {};
        if (!trashFd.valid() || ::fstat(trashFd.get(), &trash) != 0)
            return failure(errno, QStringLiteral("The Trash folder cannot be used."));
        // The home folder's device does not settle this: ".Trash" may itself be a mount point.
        if (item.st_dev != trash.st_dev)
            return failureFromErrno(EXDEV);
        // The item already lies directly in the Trash. Without this, "a.txt" would collide with
        // itself and come out as "a 2.txt".
        if (sameObject(parentSt, trash))
            return done(folder() + '/' + name);
        QByteArray chosen;
        // The index counts from 0 and the numbers from 2: index 0 is the plain name "a.txt", index
        // 1 is "a 2.txt".
        const int err = FileMoves::moveToFreeName(
            parentFd, name, trashFd.get(),
            [&](int i) { return i == 0 ? originalName : numberedName(originalName, i + 1, isFolder); }, &chosen);
        if (err != 0)
            return failureFromErrno(err);
        return done(folder() + '/' + chosen);
    }

    OpenDesktopTrash t;
    const QByteArray data = QFile::encodeName(Roots::dataHome());
    struct stat dataSt {};
    // stat follows links, so a data folder linked to another disk is judged by the disk it ends
    // on. A missing data folder sends the item to its volume's Trash.
    const bool homeDevice = ::stat(data.constData(), &dataSt) == 0 && item.st_dev == dataSt.st_dev;
    if (homeDevice) {
        const UniqueFd dataFd(SafeFile::openFolder(data));
        if (!dataFd.valid())
            return failure(errno, QStringLiteral("The Trash folder cannot be used."));
        t.trash = UniqueFd(openOrMakeFolder(dataFd.get(), "Trash"));
        t.path = joined(data, "Trash");
    } else {
        // The volume that holds the item: its top folder must be on the
        // item's device, or nothing there can take it without a copy.
        const MountTable mounts = MountTable::read();
        const MountTable::Mount* mount = mounts.containing(parentPath);
        if (!mount)
            return failureFromErrno(EXDEV);
        // Set on this branch only; this is what makes the record's path relative to the volume.
        t.topdir = QByteArray::fromStdString(mount->mountPoint);
        const UniqueFd topFd(::open(t.topdir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat topSt {};
        if (!topFd.valid() || ::fstat(topFd.get(), &topSt) != 0 || topSt.st_dev != item.st_dev)
            return failureFromErrno(EXDEV);
        QByteArray relative;
        t.trash = UniqueFd(openVolumeTrash(topFd.get(), true, &relative));
        if (!t.trash.valid())
            return failure(errno, QStringLiteral("The volume's Trash folder cannot be used."));
        t.path = joined(t.topdir, relative);
    }
    if (!t.trash.valid() || !openParts(t))
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    struct stat filesSt {};
    if (::fstat(t.files.get(), &filesSt) != 0)
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    // "files" may be on another device than its Trash folder. Checking now refuses the item before
    // a record has been written for it.
    if (filesSt.st_dev != item.st_dev)
        return failureFromErrno(EXDEV);
    // An item already in "files" stays where it is, under its name, and no second record is
    // written.
    if (sameObject(parentSt, filesSt))
        return done(joined(t.path, "files/" + name));
    return moveIntoDesktopTrash(parentFd, name, originalName, parentPath, isFolder, t);
}

QByteArray DesktopTrash::homeFolder() { return QFile::encodeName(Roots::dataHome()) + "/Trash"; }

// Creates nothing, unlike a move. For uid 1000 and "/media/usb" the candidates are
// "/media/usb/.Trash/1000" and "/media/usb/.Trash-1000". Links and folders of other users are left
// out, and a top folder that cannot be opened gives an empty list.
QList<QByteArray> DesktopTrash::volumeFolders(const QByteArray& topdir) {
    QList<QByteArray> out;
    const UniqueFd topFd(::open(topdir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!topFd.valid())
        return out;
    const QByteArray uid = QByteArray::number(::getuid());
    QByteArray relative;
    // Both may exist (one made by another program); each is listed.
    struct stat shared {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        struct stat own {};
        const QByteArray sub = ".Trash/" + uid;
        if (::fstatat(topFd.get(), sub.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode) &&
            own.st_uid == ::getuid())
            out.append(joined(topdir, sub));
    }
    struct stat own {};
    const QByteArray single = ".Trash-" + uid;
    if (::fstatat(topFd.get(), single.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode) &&
        own.st_uid == ::getuid())
        out.append(joined(topdir, single));
    return out;
}

// "report.pdf" with number 2 becomes "report.2.pdf". The limit is 245 bytes, not 255, because the
// record's name is this one plus ".trashinfo" and has to fit as well.
QByteArray DesktopTrash::numberedName(const QByteArray& name, int number, bool isFolder) {
    const QByteArray suffix = '.' + QByteArray::number(number);
    const qsizetype limit = NAME_MAX - kInfoSuffix.size();
    QByteArray base;
    QByteArray ext;
    splitExtension(name, isFolder, &base, &ext);
    if (ext.size() + suffix.size() >= limit) {
        base = name;
        ext.clear();
    }
    return shortened(base, limit - suffix.size() - ext.size()) + suffix + ext;
}

// Slashes stay readable and other special bytes are escaped: "/home/a b%" becomes
// "/home/a%20b%25". A line break in a file name turns into "%0A" and so cannot start a line of its
// own. The date is local time, written without an offset.
QByteArray DesktopTrash::infoText(const QByteArray& path, const QDateTime& deletedAt) {
    return "[Trash Info]\nPath=" + path.toPercentEncoding("/") +
           "\nDeletionDate=" + deletedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
           "\n";
}

// The path is required and the date is not. The first Path line counts, and so does the first date
// that can be read; keys outside the "[Trash Info]" group are ignored.
std::optional<TrashInfo> DesktopTrash::parseInfo(const QByteArray& text) {
    bool inGroup = false;
    std::optional<QByteArray> path;
    std::optional<QDateTime> when;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Trash Info]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Covers both a line without "=" and one with nothing before it. Only the first "="
        // splits, so a value may contain more.
        if (!inGroup || eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Path" && !path) {
            path = QByteArray::fromPercentEncoding(value);
        } else if (key == "DeletionDate" && !when) {
            const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
            if (parsed.isValid())
                when = parsed;
        }
    }
    // "%00" decodes to a NUL, at which a system call would end the path, so such a record is
    // rejected whole.
    if (!path || path->isEmpty() || path->contains('\0'))
        return std::nullopt;
    return TrashInfo{*path, when};
}

// A folder that cannot be opened needs no check of its own: readInfoAt turns a negative descriptor
// into no record.
std::optional<TrashInfo> DesktopTrash::readInfo(const QByteArray& trashFolder, const QByteArray& name) {
    const UniqueFd infoFd(openInfoFolder(trashFolder));
    return readInfoAt(infoFd.get(), name);
}

// The descriptor belongs to the caller, who closes it. Holding it lets many records be read with
// readInfoAt after opening the folder once.
int DesktopTrash::openInfoFolder(const QByteArray& trashFolder) {
    const UniqueFd trashFd(SafeFile::openFolder(trashFolder, false));
    return trashFd.valid() ? openInfoAt(trashFd.get()) : -1;
}

std::optional<TrashInfo> DesktopTrash::readInfoAt(int infoFd, const QByteArray& name) {
    if (infoFd < 0)
        return std::nullopt;
    const QByteArray infoName = name + kInfoSuffix.toByteArray();
    const UniqueFd fd(SafeFile::openRegularAt(infoFd, infoName.constData(), false));
    constexpr qint64 kCap = 64 * 1024;
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size > kCap)
        return std::nullopt;
    QFile in;
    // The descriptor stays with fd, which closes it at the end; if QFile closed it too, the same
    // number would be closed twice.
    if (!in.open(fd.get(), QIODevice::ReadOnly, QFile::DontCloseHandle))
        return std::nullopt;
    // The file may have grown since fstat, so one byte more than the cap is asked for: 65536 bytes
    // are accepted, 65537 show that it is too long.
    const QByteArray text = in.read(kCap + 1);
    if (text.size() > kCap)
        return std::nullopt;
    return parseInfo(text);
}

// Meant for after the item has left "files": while something still has that name, nothing is
// removed and EEXIST comes back. Otherwise the result is 0 or the errno of removing the record.
// The size cache is updated as far as possible, and trouble with it does not change the result.
int DesktopTrash::forget(const QByteArray& trashFolder, const QByteArray& name) {
    const UniqueFd trashFd(SafeFile::openFolder(trashFolder, false));
    if (!trashFd.valid())
        return errno;
    // The name holds an item again (the desktop put a newer one in the
    // Trash meanwhile): what is kept under it is that item's.
    const UniqueFd filesFd(::openat(trashFd.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat item {};
    if (filesFd.valid() && ::fstatat(filesFd.get(), name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    int result = 0;
    // The record goes whatever it is (a link as itself), never through a
    // linked "info" folder.
    const UniqueFd infoFd(openInfoAt(trashFd.get()));
    const QByteArray infoName = name + kInfoSuffix.toByteArray();
    // A missing "info" folder or record counts as done, so forgetting the same name twice gives 0
    // both times.
    if (!infoFd.valid())
        result = errno == ENOENT ? 0 : errno;
    else if (::unlinkat(infoFd.get(), infoName.constData(), 0) != 0 && errno != ENOENT)
        result = errno;

    // "directorysizes": one line per trashed folder, "<size> <mtime> <encoded name>".
    const UniqueFd cacheFd(SafeFile::openRegularAt(trashFd.get(), "directorysizes", false));
    if (!cacheFd.valid())
        return result;
    struct stat cacheSt {};
    // The cache is read into memory whole, so one above 16 MiB is left as it is.
    if (::fstat(cacheFd.get(), &cacheSt) != 0 || cacheSt.st_size > 16 * 1024 * 1024)
        return result;
    QFile in;
    if (!in.open(cacheFd.get(), QIODevice::ReadOnly, QFile::DontCloseHandle))
        return result;
    const QByteArray old = in.readAll();
    in.close();
    QByteArray kept;
    bool dropped = false;
    for (const QByteArray& line : old.split('\n')) {
        if (line.isEmpty())
            continue;
        // Spaces in names are encoded, so a proper line has exactly three parts: "4096 1000
        // My%20Folder" is dropped for the name "My Folder". Lines of another shape are kept as
        // they are.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && QByteArray::fromPercentEncoding(parts[2]) == name) {
            dropped = true;
            continue;
        }
        kept += line + '\n';
    }
    // Without a line for this name the cache need not be written again.
    if (!dropped)
        return result;
    // Replaced whole: a reader never sees half a cache.
    for (int i = 0; i < 100; ++i) {
        // The temporary file is in the same folder, so the rename can swap it in as one step. The
        // counter steps past leftovers of an earlier process with the same id.
        const QByteArray tmp = "directorysizes." + QByteArray::number(::getpid()) + '.' + QByteArray::number(i);
        UniqueFd out(::openat(trashFd.get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600));
        if (!out.valid()) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // The file was created with mode 0600; fchmod gives it the old cache's permissions before
        // it takes that name.
        const bool ok = writeAll(out.get(), kept) && ::fchmod(out.get(), cacheSt.st_mode & 07777) == 0;
        out.reset();
        // If the new text or the swap fails, the old cache stays in place and only the temporary
        // file is removed.
        if (!ok || ::renameat(trashFd.get(), tmp.constData(), trashFd.get(), "directorysizes") != 0)
            ::unlinkat(trashFd.get(), tmp.constData(), 0);
        break;
    }
    return result;
}

}  // namespace platform
