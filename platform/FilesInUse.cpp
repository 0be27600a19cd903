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

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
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
    // Files held only for reading whose first bytes were read: whether each
    // is a disk image.
    QHash<std::pair<quint64, quint64>, bool> disks;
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

// A name the kernel gives a file that was removed or replaced while held.
constexpr QByteArrayView kDeletedMark = " (deleted)";

// The hexadecimal or decimal number at the start of `text`, and what follows.
bool takeNumber(QByteArrayView& text, int base, quint64& out) {
    qsizetype n = 0;
    quint64 value = 0;
    for (; n < text.size(); ++n) {
        const char c = text.at(n);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            break;
        value = value * quint64(base) + quint64(digit);
    }
    if (n == 0)
        return false;
    out = value;
    text = text.sliced(n);
    return true;
}

// What a process maps, as "maps" was last read for it, and the stamp it was
// read at: the process's start time (a pid used again is another process),
// the size of its address space and its page faults. A new mapping grows the
// address space, or, put where another of the same size was, faults in the
// pages read from it: while the stamp stands still, the mappings are those
// read before. Reading "maps" is the costly part of the pass (the kernel
// writes out every mapping with its path), and most processes of a desktop
// map nothing new from one pass to the next.
struct MappedFile {
    std::pair<quint64, quint64> file;
    std::uint8_t how = 0;
    QByteArray path;  // of a mapping that may be executed
};
struct ProcessMaps {
    std::array<quint64, 4> stamp{};
    QList<MappedFile> files;
    quint64 pass = 0;  // the last pass that saw the process
};
struct MapsCache {
    QMutex mutex;
    QByteArray root;  // the processes' folder they were read from
    quint64 passes = 0;
    QHash<int, ProcessMaps> byPid;
};

MapsCache& mapsCache() {
    static auto* cache = new MapsCache;  // never destroyed: a reading may run at exit
    return *cache;
}

// The stamp of a process from its "stat": start time, address space size,
// minor and major faults. Fields count from the last ')' (the name may hold
// any byte).
std::optional<std::array<quint64, 4>> stampOf(int pidFd) {
    const UniqueFd fd(::openat(pidFd, "stat", O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text) : -1;
    if (n <= 0)
        return std::nullopt;
    QByteArrayView rest(text, n);
    const qsizetype close = rest.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    rest = rest.sliced(close + 1);
    // After the name: state is field 0, minflt 7, majflt 9, starttime 19,
    // vsize 20.
    std::array<quint64, 4> stamp{};
    int field = -1;
    while (!rest.isEmpty() && field < 20) {
        rest = rest.trimmed();
        const qsizetype space = rest.indexOf(' ');
        const QByteArrayView word = space < 0 ? rest : rest.first(space);
        rest = space < 0 ? QByteArrayView() : rest.sliced(space);
        ++field;
        const int slot = field == 19 ? 0 : field == 20 ? 1 : field == 7 ? 2 : field == 9 ? 3 : -1;
        if (slot < 0)
            continue;
        QByteArrayView digits = word;
        if (!takeNumber(digits, 10, stamp[std::size_t(slot)]) || !digits.isEmpty())
            return std::nullopt;
    }
    if (field < 20)
        return std::nullopt;
    return stamp;
}

}  // namespace

// One process read in the pass over /proc: what it holds goes into the
// reading, its program's name where it holds anything.
struct ProcessReading {
    explicit ProcessReading(FilesInUse& reading) : out(reading) {}
    FilesInUse& out;
    int pid = 0;
    int pidFd = -1;
    QByteArray program;  // its program's path, as the kernel names it
    bool named = false;
    QByteArray buffer;   // the maps text, reused from process to process

    void hold(std::pair<quint64, quint64> file, std::uint8_t how, QByteArrayView path = {}) {
        FilesInUse::Held& held = out.held_[file];
        const std::uint8_t before = held.how;
        if (before == 0)
            held.pid = pid;
        held.how |= how;
        if (!named) {
            named = true;
            if (!program.isEmpty())
                out.programs_.insert(pid, QFile::decodeName(program.sliced(program.lastIndexOf('/') + 1)));
        }
        // Each running file's place is kept once, for the folders that hold one.
        if ((how & FilesInUse::holdExecute) && !(before & FilesInUse::holdExecute) && path.startsWith('/') &&
            !path.endsWith(kDeletedMark))
            out.runningPaths_.append(path.toByteArray());
        // So is the place of each file first seen held only for reading: a
        // folder that holds a running machine's disk is told by it.
        else if (before == 0 && !(how & (FilesInUse::holdExecute | FilesInUse::holdWrite)) && path.startsWith('/') &&
                 !path.endsWith(kDeletedMark))
            out.readPaths_.append(path.toByteArray());
    }

    // A descriptor open only for reading; its place is read the first time
    // its file is seen.
    void holdForReading(int fdsFd, const char* name, std::pair<quint64, quint64> file) {
        if (out.held_.contains(file)) {
            hold(file, FilesInUse::holdOpen);
            return;
        }
        char target[4096];
        const ssize_t length = ::readlinkat(fdsFd, name, target, sizeof target);
        hold(file, FilesInUse::holdOpen,
             length > 0 && length < static_cast<ssize_t>(sizeof target) ? QByteArrayView(target, length)
                                                                         : QByteArrayView());
    }

    void readProgram() {
        char target[4096];
        const ssize_t length = ::readlinkat(pidFd, "exe", target, sizeof target);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
            return;
        program = QByteArray(target, length);
        if (program.endsWith(kDeletedMark))
            program.chop(kDeletedMark.size());
        // The program's own file, through the link (never what its path
        // names now), with cached facts: a hung network volume holds nothing up.
        struct statx sx {};
        if (::statx(pidFd, "exe", AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &sx) == 0 &&
            S_ISREG(sx.stx_mode))
            hold({static_cast<quint64>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), static_cast<quint64>(sx.stx_ino)},
                 FilesInUse::holdExecute, QByteArrayView(target, length));
    }

    // Every regular file it holds a descriptor of, in any mode.
    void readDescriptors() {
        const UniqueFd fds(::openat(pidFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds.valid())
            return;
        char listingBuffer[8192];
        struct Listing {
            char* p;
            std::size_t n;
            char* data() { return p; }
            std::size_t size() const { return n; }
        } listing{listingBuffer, sizeof listingBuffer};
        forEachEntry(fds.get(), listing, [&](const char* name, std::size_t, unsigned char) {
            // Asked of the file the descriptor holds, without a round trip
            // to a network server (a dead one would hang here).
            struct statx sx {};
            if (::statx(fds.get(), name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &sx) != 0 ||
                !S_ISREG(sx.stx_mode))
                return true;
            const std::pair<quint64, quint64> file(static_cast<quint64>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                                                   static_cast<quint64>(sx.stx_ino));
            // The link itself carries the descriptor's access mode in its
            // permission bits: only one open for writing is looked at further.
            struct stat link {};
            if (::fstatat(fds.get(), name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !(link.st_mode & S_IWUSR)) {
                holdForReading(fds.get(), name, file);
                return true;
            }
            const QByteArray info = QByteArrayLiteral("fdinfo/") + name;
            const UniqueFd infoFd(::openat(pidFd, info.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            char text[1024];
            const ssize_t n = infoFd.valid() ? ::read(infoFd.get(), text, sizeof text) : -1;
            const int mode = n > 0 ? accessModeOf(QByteArrayView(text, n)) : -1;
            if (mode != O_WRONLY && mode != O_RDWR) {
                holdForReading(fds.get(), name, file);
                return true;
            }
            hold(file, FilesInUse::holdOpen | FilesInUse::holdWrite);
            char target[4096];
            const ssize_t length = ::readlinkat(fds.get(), name, target, sizeof target);
            if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/')
                out.writerPaths_.append(QByteArray(target, length));
            return true;
        });
    }

    // Every file it maps ("maps": "start-end perms offset major:minor inode
    // path"), executable or not. Most lines are of memory of its own (inode
    // 0) and are passed over at once.
    void readMappings(quint64 pass) {
        MapsCache& cache = mapsCache();
        const std::optional<std::array<quint64, 4>> stamp = stampOf(pidFd);
        if (stamp) {
            QMutexLocker lock(&cache.mutex);
            const auto known = cache.byPid.find(pid);
            if (known != cache.byPid.end() && known->stamp == *stamp) {
                known->pass = pass;
                const QList<MappedFile> files = known->files;
                lock.unlock();
                for (const MappedFile& f : files)
                    hold(f.file, f.how, f.path);
                return;
            }
        }
        const UniqueFd maps(::openat(pidFd, "maps", O_RDONLY | O_CLOEXEC));
        if (!maps.valid())
            return;
        mapped.clear();
        lastMapped = {};
        lastHow = 0;
        readMapsText(maps.get());
        if (!stamp)
            return;
        QMutexLocker lock(&cache.mutex);
        cache.byPid.insert(pid, ProcessMaps{*stamp, mapped, pass});
    }

    void readMapsText(int fd) {
        qsizetype filled = 0;
        for (;;) {
            if (buffer.size() - filled < 65536)
                buffer.resize(std::max<qsizetype>(buffer.size() * 2, 256 * 1024));
            const ssize_t n = ::read(fd, buffer.data() + filled, static_cast<size_t>(buffer.size() - filled));
            if (n <= 0)
                break;
            filled += n;
            // Whole lines are read now; a last line cut off waits for the rest.
            const qsizetype end = QByteArrayView(buffer.constData(), filled).lastIndexOf('\n');
            if (end < 0)
                continue;
            readMapLines(QByteArrayView(buffer.constData(), end + 1));
            const qsizetype rest = filled - (end + 1);
            std::memmove(buffer.data(), buffer.constData() + end + 1, static_cast<size_t>(rest));
            filled = rest;
        }
    }

    void readMapLines(QByteArrayView text) {
        while (!text.isEmpty()) {
            qsizetype end = text.indexOf('\n');
            if (end < 0)
                end = text.size();
            readMapLine(text.first(end));
            text = text.sliced(std::min(end + 1, text.size()));
        }
    }

    void readMapLine(QByteArrayView line) {
        // The first three fields: the range, the permissions, the offset.
        QByteArrayView rest = line;
        QByteArrayView perms;
        for (int field = 0; field < 3; ++field) {
            const qsizetype space = rest.indexOf(' ');
            if (space < 0)
                return;
            if (field == 1)
                perms = rest.first(space);
            rest = rest.sliced(space + 1);
        }
        quint64 major = 0, minor = 0, inode = 0;
        if (!takeNumber(rest, 16, major) || !rest.startsWith(':'))
            return;
        rest = rest.sliced(1);
        if (!takeNumber(rest, 16, minor) || !rest.startsWith(' '))
            return;
        rest = rest.sliced(1);
        if (!takeNumber(rest, 10, inode) || inode == 0)
            return;
        const bool executes = perms.size() >= 3 && perms.at(2) == 'x';
        const std::pair<quint64, quint64> file(
            static_cast<quint64>(makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor))), inode);
        const std::uint8_t how = executes ? FilesInUse::holdMap | FilesInUse::holdExecute : FilesInUse::holdMap;
        // A file's mappings follow each other (its segments): one is enough.
        if (file != lastMapped) {
            lastMapped = file;
            lastHow = 0;
        }
        if ((lastHow & how) == how)
            return;
        lastHow |= how;
        MappedFile one{file, how, {}};
        if (executes) {
            const qsizetype slash = rest.indexOf('/');
            if (slash >= 0)
                one.path = rest.sliced(slash).toByteArray();
        }
        hold(one.file, one.how, one.path);
        mapped.append(std::move(one));
    }

    QList<MappedFile> mapped;  // what the process maps, as read now
    std::pair<quint64, quint64> lastMapped;  // the file of the last mapping read, and how
    std::uint8_t lastHow = 0;
};

namespace {

bool startsWith(QByteArrayView data, qsizetype at, QByteArrayView magic) {
    return data.size() >= at + magic.size() && data.sliced(at, magic.size()) == magic;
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
    ProcessReading reading(out);
    MapsCache& cache = mapsCache();
    quint64 pass = 0;
    {
        QMutexLocker lock(&cache.mutex);
        if (cache.root != root) {
            cache.byPid.clear();
            cache.root = root;
        }
        pass = ++cache.passes;
    }
    forEachEntry(proc.get(), listing, [&](const char* name, std::size_t, unsigned char) {
        if (!isNumber(name) || self == name)
            return true;
        const UniqueFd pid(::openat(proc.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!pid.valid())
            return true;
        reading.pid = std::atoi(name);
        reading.pidFd = pid.get();
        reading.program.clear();
        reading.named = false;
        reading.readProgram();
        reading.readDescriptors();
        reading.readMappings(pass);
        return true;
    });
    {
        // Processes gone since: a later pass (another thread's) keeps its own.
        QMutexLocker lock(&cache.mutex);
        cache.byPid.removeIf([pass](const QHash<int, ProcessMaps>::iterator it) { return it->pass < pass; });
    }
    std::sort(out.writerPaths_.begin(), out.writerPaths_.end());
    std::sort(out.runningPaths_.begin(), out.runningPaths_.end());
    std::sort(out.readPaths_.begin(), out.readPaths_.end());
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


std::optional<QString> FilesInUse::holderOf(quint64 device, quint64 inode) const {
    const auto held = held_.constFind({device, inode});
    if (held == held_.cend() || held->how == 0)
        return std::nullopt;
    return programs_.value(held->pid);
}

namespace {

// The paths are sorted: those inside a folder follow its name and a slash.
bool anyInside(const QList<QByteArray>& paths, QByteArrayView folder) {
    if (folder.isEmpty())
        return false;
    const QByteArray prefix = folder == "/" ? QByteArray("/") : folder.toByteArray() + '/';
    const auto first = std::lower_bound(paths.cbegin(), paths.cend(), prefix);
    return first != paths.cend() && first->size() > prefix.size() && first->startsWith(prefix);
}

}  // namespace

bool FilesInUse::holdsWriterInside(QByteArrayView folder) const { return anyInside(writerPaths_, folder); }

bool FilesInUse::holdsRunningInside(QByteArrayView folder) const { return anyInside(runningPaths_, folder); }

bool FilesInUse::holdsDiskInside(QByteArrayView folder) const {
    if (folder.isEmpty())
        return false;
    const QByteArray prefix = folder == "/" ? QByteArray("/") : folder.toByteArray() + '/';
    for (auto it = std::lower_bound(readPaths_.cbegin(), readPaths_.cend(), prefix);
         it != readPaths_.cend() && it->startsWith(prefix); ++it)
        if (it->size() > prefix.size() && useOf(*it) == Use::diskInUse)
            return true;
    return false;
}

bool FilesInUse::holdsInUseInside(QByteArrayView folder) const {
    return anyInside(writerPaths_, folder) || anyInside(runningPaths_, folder) || holdsDiskInside(folder);
}

bool FilesInUse::isDiskImageContent(QByteArrayView head, QByteArrayView tail) {
    // Images of virtual machines, each by the mark at its start.
    for (const QByteArrayView magic : {QByteArrayView("QFI\xfb"), QByteArrayView("KDMV"), QByteArrayView("COWD"),
                                       QByteArrayView("# Disk DescriptorFile"), QByteArrayView("vhdxfile"),
                                       QByteArrayView("conectix"), QByteArrayView("<<< "), QByteArrayView("QED\0", 4)})
        if (startsWith(head, 0, magic) && (magic != "<<< " || startsWith(head, 0x40, "\x7f\x10\xda\xbe")))
            return true;
    // A fixed VHD and a disk image of macOS carry their mark in the last
    // sector.
    if (startsWith(tail, 0, "conectix") || startsWith(tail, 0, "koly"))
        return true;
    // An optical disc's volume descriptors (ISO 9660, UDF).
    for (const qsizetype at : {0x8001, 0x8801, 0x9001})
        if (startsWith(head, at, "CD001") || startsWith(head, at, "BEA01") || startsWith(head, at, "NSR0"))
            return true;
    // A raw disk: a partition table (GPT, or the boot sector's mark) or a
    // file system at its start (ext2/3/4, XFS, Btrfs, LUKS, swap).
    return startsWith(head, 512, "EFI PART") || startsWith(head, 510, "\x55\xaa") ||
           startsWith(head, 0x438, "\x53\xef") || startsWith(head, 0, "XFSB") ||
           startsWith(head, 0x10040, "_BHRfS_M") || startsWith(head, 0, "LUKS\xba\xbe") ||
           startsWith(head, 4086, "SWAPSPACE2");
}

bool FilesInUse::isDiskImageName(QByteArrayView name) {
    const QByteArrayView extension = extensionOf(name);
    for (const char* known : {"img", "raw", "qcow", "qcow2", "qed", "vmdk", "vdi", "vhd", "vhdx", "hdd", "iso", "dmg"})
        if (extension.compare(QByteArrayView(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool FilesInUse::isDiskImageAt(int dirFd, QByteArrayView name, const struct stat& st) const {
    const std::pair<quint64, quint64> key(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
    if (listed_) {
        QMutexLocker lock(&listed_->mutex);
        if (const auto known = listed_->disks.constFind(key); known != listed_->disks.cend())
            return *known;
    }
    bool disk = isDiskImageName(name);
    if (!disk && dirFd >= 0) {
        // Opened as a file from outside is: never a FIFO's hang, never a
        // terminal taken, checked to be the file judged.
        const QByteArray entry = name.toByteArray();
        const UniqueFd fd(::openat(dirFd, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (fd.valid() && ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
            opened.st_ino == st.st_ino) {
            QByteArray head(kDiskImageHeadBytes, Qt::Uninitialized);
            const ssize_t n = ::pread(fd.get(), head.data(), static_cast<size_t>(head.size()), 0);
            head.truncate(std::max<ssize_t>(n, 0));
            QByteArray tail(512, Qt::Uninitialized);
            const ssize_t t = opened.st_size >= 1024 ? ::pread(fd.get(), tail.data(), 512, opened.st_size - 512) : -1;
            tail.truncate(std::max<ssize_t>(t, 0));
            disk = isDiskImageContent(head, tail);
        }
    }
    if (listed_) {
        QMutexLocker lock(&listed_->mutex);
        listed_->disks.insert(key, disk);
    }
    return disk;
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
    if (useBy(name, st, folder, [] { return false; }) == Use::downloading)
        folder.running.append(entry);
}

template <typename IsDisk>
FilesInUse::Use FilesInUse::useBy(QByteArrayView name, const struct stat& st, const Folder& folder,
                                  IsDisk isDisk) const {
    if (!S_ISREG(st.st_mode))
        return Use::none;
    const std::uint8_t how = holdOf(static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino));
    if (isDownloadName(name)) {
        // A browser holds its running download open; by its name alone, one
        // is running only while it was written lately and has not been
        // thrown away.
        if ((how & holdWrite) || (!folder.inTrash && st.st_mtim.tv_sec >= now_ - kRecentDownloadSeconds))
            return Use::downloading;
        return Use::unfinished;
    }
    if (st.st_size == 0) {
        for (const QByteArray& part : folder.running)
            if (mayBePlaceholder(name, part))
                return Use::downloading;
    }
    if (how & holdExecute)
        return Use::running;
    if (how & holdWrite)
        return Use::writing;
    // A virtual machine reads its base image, and a disc's image, without
    // writing: held in any mode, such a file is its running disk.
    if ((how & (holdOpen | holdMap)) && isDisk())
        return Use::diskInUse;
    return Use::none;
}

FilesInUse::Use FilesInUse::useOf(int dirFd, QByteArrayView name, const struct stat& st, const Folder& folder) const {
    return useBy(name, st, folder, [&] { return isDiskImageAt(dirFd, name, st); });
}

FilesInUse::Use FilesInUse::useAt(int dirFd, const QByteArray& name, const struct stat& st) const {
    if (!S_ISREG(st.st_mode))
        return Use::none;
    // On a view, a writer through the real path holds the backing file.
    if (const FuseView* view = held_.isEmpty() ? nullptr : fuseViewOf(static_cast<quint64>(st.st_dev)))
        if (const auto backing = backingOf(*view, dirFd, name); backing && holdOf(backing->first, backing->second) != 0) {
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
        return useOf(dirFd, name, st, folder);
    }
    struct stat folderSt {};
    if (::fstat(dirFd, &folderSt) != 0)
        return useOf(dirFd, name, st, Folder());
    const std::pair<quint64, quint64> key(static_cast<quint64>(folderSt.st_dev), static_cast<quint64>(folderSt.st_ino));
    if (listed_) {
        QMutexLocker lock(&listed_->mutex);
        if (const auto known = listed_->folders.constFind(key); known != listed_->folders.cend())
            return useOf(dirFd, name, st, *known);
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
    return useOf(dirFd, name, st, folder);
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
    if (size != 0 && held_.isEmpty())
        return Use::none;
    if (size == 0 || !identity || fuseViewOf(identity->first))
        return useOf(path);
    const std::uint8_t how = holdOf(identity->first, identity->second);
    if (how & holdExecute)
        return Use::running;
    if (how & holdWrite)
        return Use::writing;
    // Held only for reading: its bytes tell whether it is a disk image.
    return how != 0 ? useOf(path) : Use::none;
}

FilesInUse::Use FilesInUse::useOfFolder(const QByteArray& path) const {
    if ((writerPaths_.isEmpty() && runningPaths_.isEmpty() && readPaths_.isEmpty()) || path.contains('\0'))
        return Use::none;
    const UniqueFd folder(SafeFile::openFolder(path, false));
    if (!folder.valid())
        return Use::none;
    return holdsInUseInside(realPathOf(folder.get())) ? Use::writingInside : Use::none;
}

QString FilesInUse::reason(Use use) {
    switch (use) {
    case Use::downloading:
        return QStringLiteral("This file is still being downloaded.");
    case Use::writing:
        return QStringLiteral("Another program is still writing to this file.");
    case Use::writingInside:
        return QStringLiteral("A file in this folder is still in use by another program: that file stays when the "
                              "folder is cleaned.");
    case Use::running:
        return QStringLiteral("A running program is started from this file.");
    case Use::diskInUse:
        return QStringLiteral("A running program uses this file as its disk.");
    case Use::unfinished:
        return QStringLiteral("This download was never finished, and no program is writing it any more.");
    case Use::none:
        break;
    }
    return QString();
}

}  // namespace platform
