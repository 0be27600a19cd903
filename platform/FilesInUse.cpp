#include "platform/FilesInUse.h"

#include "platform/DirEntries.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

struct FilesInUse::Listed {
    static constexpr int kFolders = 64;
    QMutex mutex;
    QHash<std::pair<quint64, quint64>, Folder> folders;
};

namespace {

bool endsWithNoCase(QByteArrayView name, QByteArrayView suffix) {
    return name.size() > suffix.size() && name.last(suffix.size()).compare(suffix, Qt::CaseInsensitive) == 0;
}

// The extension of a name, without its dot; empty for none. A dot at the
// start is part of a hidden name, not a separator.
QByteArrayView extensionOf(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 ? name.sliced(dot + 1) : QByteArrayView();
}

bool isUnder(QByteArrayView path, QByteArrayView folder) {
    return !folder.isEmpty() && path.size() > folder.size() && path.startsWith(folder) &&
           (path.at(folder.size()) == '/' || folder == "/");
}

bool isDigits(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The real path of an open folder, as the kernel names it; empty when it
// cannot be read.
QByteArray realPathOf(int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    QByteArray out(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t n = ::readlink(proc, out.data(), static_cast<size_t>(out.size()));
    if (n <= 0 || n >= out.size() || out.at(0) != '/')
        return QByteArray();
    out.truncate(n);
    return out;
}

bool isNumber(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// The access mode an fdinfo file gives ("flags:\t0100002"), or -1.
int accessModeOf(QByteArrayView fdinfo) {
    const qsizetype at = fdinfo.indexOf("flags:");
    if (at < 0)
        return -1;
    QByteArrayView rest = fdinfo.sliced(at + 6).trimmed();
    const qsizetype end = rest.indexOf('\n');
    if (end >= 0)
        rest = rest.first(end);
    bool ok = false;
    const qulonglong flags = rest.trimmed().toULongLong(&ok, 8);
    return ok ? static_cast<int>(flags & O_ACCMODE) : -1;
}

// The regular files one process holds open for writing.
void readProcess(int pidFd, QSet<std::pair<quint64, quint64>>& writing, QList<QByteArray>& paths) {
    const UniqueFd fds(::openat(pidFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds.valid())
        return;
    char buffer[8192];
    struct Listing {
        char* p;
        std::size_t n;
        char* data() { return p; }
        std::size_t size() const { return n; }
    } listing{buffer, sizeof buffer};
    forEachEntry(fds.get(), listing, [&](const char* name, std::size_t, unsigned char) {
        // The link itself carries the descriptor's access mode in its
        // permission bits: only one open for writing is looked at further.
        struct stat link {};
        if (::fstatat(fds.get(), name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !(link.st_mode & S_IWUSR))
            return true;
        // Asked of the file the descriptor holds, without a round trip to a
        // network server (a dead one would hang here).
        struct statx sx {};
        if (::statx(fds.get(), name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &sx) != 0 ||
            !S_ISREG(sx.stx_mode))
            return true;
        const QByteArray info = QByteArrayLiteral("fdinfo/") + name;
        const UniqueFd infoFd(::openat(pidFd, info.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!infoFd.valid())
            return true;
        char text[1024];
        const ssize_t n = ::read(infoFd.get(), text, sizeof text);
        const int mode = n > 0 ? accessModeOf(QByteArrayView(text, n)) : -1;
        if (mode != O_WRONLY && mode != O_RDWR)
            return true;
        writing.insert({static_cast<quint64>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                        static_cast<quint64>(sx.stx_ino)});
        char target[4096];
        const ssize_t length = ::readlinkat(fds.get(), name, target, sizeof target);
        if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/')
            paths.append(QByteArray(target, length));
        return true;
    });
}

}  // namespace

FilesInUse::FilesInUse() : now_(Clock::current().wallNow().toSecsSinceEpoch()) {
    for (const QByteArray& trash : {HomeTrash::folder(), DesktopTrash::homeFolder()}) {
        trashes_.append(trash);
        char real[PATH_MAX];
        if (::realpath(trash.constData(), real) && trash != real)
            trashes_.append(QByteArray(real));
    }
}

FilesInUse FilesInUse::read() {
    FilesInUse out;
    out.listed_ = std::make_shared<Listed>();
    const QByteArray root = QFile::encodeName(Roots::procRoot());
    const UniqueFd proc(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return out;
    const QByteArray self = QByteArray::number(::getpid());
    ListingBuffer listing(32 * 1024);
    forEachEntry(proc.get(), listing, [&](const char* name, std::size_t, unsigned char) {
        if (!isNumber(name) || self == name)
            return true;
        const UniqueFd pid(::openat(proc.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (pid.valid())
            readProcess(pid.get(), out.writing_, out.writerPaths_);
        return true;
    });
    out.fuseViews_ = readFuseViews();
    return out;
}

// The FUSE volumes whose files a writer may hold under other numbers: the
// views of a folder here (bindfs names its source folder as the mount's
// source) and those whose other side is out of sight (sshfs's "host:path").
// A FUSE file system over a device or an image (exfat-fuse) is the volume
// itself: its writers write through it.
QList<FilesInUse::FuseView> FilesInUse::readFuseViews() {
    QList<FilesInUse::FuseView> views;
    for (const auto& [point, mount] : MountTable::read().mounts()) {
        if (mount.type != "fuse" && mount.type.rfind("fuse.", 0) != 0)
            continue;
        FilesInUse::FuseView view;
        const qsizetype colon = QByteArray::fromStdString(mount.device).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray device = QByteArray::fromStdString(mount.device);
        view.device = static_cast<quint64>(makedev(device.left(colon).toUInt(), device.mid(colon + 1).toUInt()));
        view.mountPoint = QByteArray::fromStdString(point);
        if (!mount.source.empty() && mount.source[0] == '/') {
            struct stat st {};
            if (::stat(mount.source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;  // a device or an image: the volume itself
            view.source = QByteArray::fromStdString(mount.source);
        }
        views.append(view);
    }
    // bindfs names its source only where the path is plain ASCII without
    // spaces; else its program's command line, "... <source> <mount point>",
    // as its own folder resolves them, says it.
    bool unknown = false;
    for (const FuseView& view : views)
        unknown = unknown || view.source.isEmpty();
    if (!unknown)
        return views;
    const QByteArray root = QFile::encodeName(Roots::procRoot());
    const UniqueFd proc(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return views;
    ListingBuffer listing(32 * 1024);
    forEachEntry(proc.get(), listing, [&](const char* pid, std::size_t, unsigned char) {
        if (!isNumber(pid))
            return true;
        const QByteArray base = root + '/' + pid;
        const auto line = SafeFile::readPseudo(QFile::decodeName(base + "/cmdline"), 64 * 1024);
        if (!line || line->isEmpty())
            return true;
        QList<QByteArray> args = line->split('\0');
        if (args.last().isEmpty())
            args.removeLast();
        if (args.size() < 3)
            return true;
        char cwd[PATH_MAX];
        const ssize_t n = ::readlink((base + "/cwd").constData(), cwd, sizeof cwd - 1);
        const QByteArray folder = n > 0 ? QByteArray(cwd, n) : QByteArray();
        auto absolute = [&](const QByteArray& arg) -> QByteArray {
            QByteArray path = arg.startsWith('/') ? arg : folder.isEmpty() ? QByteArray() : folder + '/' + arg;
            while (path.size() > 1 && path.endsWith('/'))
                path.chop(1);
            return path;
        };
        auto resolved = [&](const QByteArray& arg) -> QByteArray {
            const QByteArray path = absolute(arg);
            char real[PATH_MAX];
            return !path.isEmpty() && ::realpath(path.constData(), real) ? QByteArray(real) : QByteArray();
        };
        // The mount point is compared as text: resolving it would ask the
        // FUSE program itself, which may not answer.
        const QByteArray point = absolute(args.last());
        for (FuseView& view : views) {
            if (!view.source.isEmpty() || point.isEmpty() || point != view.mountPoint)
                continue;
            const QByteArray source = resolved(args.at(args.size() - 2));
            struct stat st {};
            if (!source.isEmpty() && source != point && ::stat(source.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                view.source = source;
        }
        return true;
    });
    return views;
}

const FilesInUse::FuseView* FilesInUse::fuseViewOf(quint64 device) const {
    for (const FuseView& view : fuseViews_)
        if (view.device == device)
            return &view;
    return nullptr;
}

std::optional<std::pair<quint64, quint64>> FilesInUse::backingOf(const FuseView& view, int dirFd,
                                                                 const QByteArray& name) const {
    if (view.source.isEmpty())
        return std::nullopt;
    const QByteArray folder = realPathOf(dirFd);
    if (folder != view.mountPoint && !isUnder(folder, view.mountPoint))
        return std::nullopt;
    const QByteArray backing = view.source + folder.sliced(view.mountPoint == "/" ? 0 : view.mountPoint.size()) + '/' + name;
    struct stat st {};
    if (::lstat(backing.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::pair(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
}

bool FilesInUse::mayBeWrittenUnseen(int dirFd, const QByteArray& name, const struct stat& st) const {
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec < now_ - kUnseenWriterSeconds)
        return false;
    const FuseView* view = fuseViewOf(static_cast<quint64>(st.st_dev));
    return view && !backingOf(*view, dirFd, name);
}

QString FilesInUse::unseenWriterReason() {
    return QStringLiteral("Whether another program is still writing this file cannot be told on this volume, and it "
                          "changed less than a minute ago.");
}

bool FilesInUse::holdsWriterInside(QByteArrayView folder) const {
    if (folder.isEmpty())
        return false;
    const QByteArrayView prefix = folder == "/" ? QByteArrayView() : folder;
    for (const QByteArray& path : writerPaths_) {
        if (path.size() > prefix.size() + 1 && path.startsWith(prefix) && path.at(prefix.size()) == '/')
            return true;
    }
    return false;
}

bool FilesInUse::isDownloadName(QByteArrayView name) {
    return endsWithNoCase(name, ".part") || endsWithNoCase(name, ".crdownload");
}

bool FilesInUse::isInTrash(QByteArrayView folder) const {
    for (const QByteArray& trash : trashes_)
        if (folder == trash || isUnder(folder, trash))
            return true;
    // A volume's: "$topdir/.Trash-$uid" or "$topdir/.Trash/$uid".
    QByteArrayView previous;
    for (qsizetype at = 0; at < folder.size();) {
        qsizetype end = folder.indexOf('/', at);
        if (end < 0)
            end = folder.size();
        const QByteArrayView part = folder.sliced(at, end - at);
        if ((part.startsWith(".Trash-") && isDigits(part.sliced(7))) || (previous == ".Trash" && isDigits(part)))
            return true;
        previous = part;
        at = end + 1;
    }
    return false;
}

QList<QByteArray> FilesInUse::placeholderNames(QByteArrayView partName) {
    if (!endsWithNoCase(partName, ".part"))
        return {};
    const QByteArray stem = partName.chopped(5).toByteArray();
    QList<QByteArray> out{stem};
    // Firefox puts a random part before the extension ("a.Xy12.zip.part"),
    // or at the end of a name without one ("a.Xy12.part"). A dot at the
    // start is part of a hidden name, not a separator.
    const qsizetype last = stem.lastIndexOf('.');
    if (last > 0) {
        out.append(stem.first(last));
        const qsizetype before = stem.lastIndexOf('.', last - 1);
        if (before > 0)
            out.append(stem.first(before) + stem.sliced(last));
    }
    return out;
}

bool FilesInUse::mayBePlaceholder(QByteArrayView name, QByteArrayView partName) {
    if (!endsWithNoCase(partName, ".part") || isDownloadName(name))
        return false;
    const QByteArrayView extension = extensionOf(name);
    if (extension.isEmpty())
        return true;
    if (extension.compare(extensionOf(partName.chopped(5)), Qt::CaseInsensitive) == 0)
        return true;
    return placeholderNames(partName).contains(name.toByteArray());
}

FilesInUse::Folder FilesInUse::folderAt(int dirFd) const {
    Folder folder;
    folder.inTrash = isInTrash(realPathOf(dirFd));
    return folder;
}

void FilesInUse::note(int dirFd, QByteArrayView name, Folder& folder) const {
    if (!endsWithNoCase(name, ".part"))
        return;
    const QByteArray entry = name.toByteArray();
    struct stat st {};
    if (::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (useOf(name, st, folder) == Use::downloading)
        folder.running.append(entry);
}

FilesInUse::Use FilesInUse::useOf(QByteArrayView name, const struct stat& st, const Folder& folder) const {
    if (!S_ISREG(st.st_mode))
        return Use::none;
    const bool held = isHeldForWriting(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
    if (isDownloadName(name)) {
        // A browser holds its running download open; by its name alone, one
        // is running only while it was written lately and has not been
        // thrown away.
        if (held || (!folder.inTrash && st.st_mtim.tv_sec >= now_ - kRecentDownloadSeconds))
            return Use::downloading;
        return Use::unfinished;
    }
    if (st.st_size == 0) {
        for (const QByteArray& part : folder.running)
            if (mayBePlaceholder(name, part))
                return Use::downloading;
    }
    return held ? Use::writing : Use::none;
}

FilesInUse::Use FilesInUse::useAt(int dirFd, const QByteArray& name, const struct stat& st) const {
    if (!S_ISREG(st.st_mode))
        return Use::none;
    // On a view, a writer through the real path holds the backing file.
    if (const FuseView* view = writing_.isEmpty() ? nullptr : fuseViewOf(static_cast<quint64>(st.st_dev)))
        if (const auto backing = backingOf(*view, dirFd, name); backing && writing_.contains(*backing)) {
            struct stat held = st;
            held.st_dev = static_cast<dev_t>(backing->first);
            held.st_ino = static_cast<ino_t>(backing->second);
            return useAt(dirFd, name, held);
        }
    if (st.st_size != 0 || isDownloadName(name)) {
        Folder folder;
        // Where it lies matters only to a download's name nobody holds.
        if (isDownloadName(name) && !isHeldForWriting(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)))
            folder = folderAt(dirFd);
        return useOf(name, st, folder);
    }
    struct stat folderSt {};
    if (::fstat(dirFd, &folderSt) != 0)
        return useOf(name, st, Folder());
    const std::pair<quint64, quint64> key(static_cast<quint64>(folderSt.st_dev), static_cast<quint64>(folderSt.st_ino));
    if (listed_) {
        QMutexLocker lock(&listed_->mutex);
        if (const auto known = listed_->folders.constFind(key); known != listed_->folders.cend())
            return useOf(name, st, *known);
    }
    // Listed through a descriptor of its own: the caller's keeps its place.
    Folder folder = folderAt(dirFd);
    const UniqueFd listing(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ListingBuffer buffer(32 * 1024);
    if (listing.valid())
        forEachEntry(listing.get(), buffer, [&](const char* entry, std::size_t length, unsigned char type) {
            if (type == DT_REG || type == DT_UNKNOWN)
                note(listing.get(), QByteArrayView(entry, static_cast<qsizetype>(length)), folder);
            return true;
        });
    if (listed_) {
        QMutexLocker lock(&listed_->mutex);
        if (listed_->folders.size() >= Listed::kFolders)
            listed_->folders.clear();
        listed_->folders.insert(key, folder);
    }
    return useOf(name, st, folder);
}

FilesInUse::Use FilesInUse::useOf(const QByteArray& path) const {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash == path.size() - 1 || path.contains('\0'))
        return Use::none;
    const UniqueFd folder(SafeFile::openFolder(slash == 0 ? QByteArrayLiteral("/") : path.first(slash), true));
    const QByteArray name = path.sliced(slash + 1);
    struct stat st {};
    if (!folder.valid() || ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Use::none;
    return useAt(folder.get(), name, st);
}

FilesInUse::Use FilesInUse::useOfListed(const QByteArray& path, qint64 size,
                                        const std::optional<std::pair<quint64, quint64>>& identity) const {
    if (isDownloadName(QByteArrayView(path).sliced(path.lastIndexOf('/') + 1)))
        return useOf(path);
    if (size != 0 && writing_.isEmpty())
        return Use::none;
    if (size == 0 || !identity || fuseViewOf(identity->first))
        return useOf(path);
    return isHeldForWriting(identity->first, identity->second) ? Use::writing : Use::none;
}

FilesInUse::Use FilesInUse::useOfFolder(const QByteArray& path) const {
    if (writerPaths_.isEmpty() || path.contains('\0'))
        return Use::none;
    const UniqueFd folder(SafeFile::openFolder(path, false));
    if (!folder.valid())
        return Use::none;
    return holdsWriterInside(realPathOf(folder.get())) ? Use::writingInside : Use::none;
}

QString FilesInUse::reason(Use use) {
    switch (use) {
    case Use::downloading:
        return QStringLiteral("This file is still being downloaded.");
    case Use::writing:
        return QStringLiteral("Another program is still writing to this file.");
    case Use::writingInside:
        return QStringLiteral("Another program is still writing to a file in this folder: that file stays when the "
                              "folder is cleaned.");
    case Use::unfinished:
        return QStringLiteral("This download was never finished, and no program is writing it any more.");
    case Use::none:
        break;
    }
    return QString();
}

}  // namespace platform
