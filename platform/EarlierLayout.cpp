#include "platform/EarlierLayout.h"

#include "platform/AtomicFile.h"
#include "platform/FileMoves.h"
#include "platform/Roots.h"
#include "platform/UniqueFd.h"

#include <QDebug>
#include <QFile>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Our trees are a few levels deep (a vault's image is the deepest); a deeper
// one stays where it is rather than recursing without end.
constexpr int kMaxDepth = 32;
// Both applications start at once only at login; the first one's move takes
// well under this.
constexpr int kLockWaitMs = 10000;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

const QString kLinkReason = QStringLiteral("it is a link, left where it is");
const QString kForeignReason = QStringLiteral("it belongs to another user, left where it is");
const QString kHoldsForeignReason = QStringLiteral("it holds another user's files, left where it is");

std::function<int(EarlierLayout::Step, const QByteArray&)> gFault;

int fault(EarlierLayout::Step step, const QByteArray& name) { return gFault ? gFault(step, name) : 0; }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool isAsideName(const QByteArray& name) {
    // "<name>.old" and "<name>.old-<n>": what an earlier move kept aside.
    const qsizetype at = name.lastIndexOf(".old");
    if (at <= 0)
        return false;
    const QByteArray tail = name.mid(at + 4);
    if (tail.isEmpty())
        return true;
    if (tail.size() < 2 || tail.at(0) != '-')
        return false;
    for (qsizetype i = 1; i < tail.size(); ++i) {
        if (tail.at(i) < '0' || tail.at(i) > '9')
            return false;
    }
    return true;
}

QByteArray asideName(const QByteArray& name, int number) {
    return number == 0 ? name + ".old" : name + ".old-" + QByteArray::number(number + 1);
}

// The earlier copy of a store that was moved across file systems, renamed
// before it is removed so that a crash while removing it never leaves a
// half store under the store's name.
QByteArray movedName(const QByteArray& name) { return '.' + name + ".moved"; }

std::vector<QByteArray> entriesOf(int dirFd) {
    std::vector<QByteArray> names;
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir)
        return names;
    // The duplicate shares the folder's read position: from the start, so
    // the same folder can be listed again.
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(dir);
    return names;
}

// ".<name>.moving-<pid>": an entry's copy beside its new place until it
// takes the name.
QByteArray copyName(const QByteArray& name) { return '.' + name + ".moving-" + QByteArray::number(::getpid()); }

bool isCopyName(const QByteArray& name) {
    const qsizetype at = name.lastIndexOf(".moving-");
    if (at < 2 || name.at(0) != '.' || at + 8 >= name.size())
        return false;
    for (qsizetype i = at + 8; i < name.size(); ++i) {
        if (name.at(i) < '0' || name.at(i) > '9')
            return false;
    }
    return true;
}

// Makes a copy's new file or folder and locks it for as long as the copy is
// under way: a later start of either application tells a copy that a run
// which ended left behind (nobody holds its lock, whatever its pid, which
// may be reused) from one still being made.
UniqueFd makeLockedCopy(int toDir, const QByteArray& name, bool folder) {
    UniqueFd fd;
    if (folder) {
        if (::mkdirat(toDir, name.constData(), 0700) != 0)
            return fd;
        fd.reset(::openat(toDir, name.constData(), kOpenFolder));
    } else {
        fd.reset(::openat(toDir, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another start took it for a leftover in the instant between.
        fd.reset();
        errno = EBUSY;
    }
    return fd;
}

// Whether the regular files hold the same bytes.
bool sameBytes(int aDir, const QByteArray& a, int bDir, const QByteArray& b) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const UniqueFd fa(::openat(aDir, a.constData(), flags));
    const UniqueFd fb(::openat(bDir, b.constData(), flags));
    struct stat sa {}, sb {};
    if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fa.get(), bufferA.data(), bufferA.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        ssize_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fb.get(), bufferB.data() + got, size_t(n - got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += r;
        }
        if (std::memcmp(bufferA.data(), bufferB.data(), size_t(n)) != 0)
            return false;
        if (n == 0)
            return ::read(fb.get(), bufferB.data(), 1) == 0;
    }
}

// Whether the earlier entry aDir/a and the new place's bDir/b hold the same:
// files of the same bytes, links of the same target, folders of the same
// tree. A move killed after the new place took an entry and before the
// earlier one went leaves both.
bool sameEntry(int aDir, const QByteArray& a, int bDir, const QByteArray& b, int depth) {
    struct stat sa {}, sb {};
    if (::fstatat(aDir, a.constData(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(bDir, b.constData(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISREG(sa.st_mode))
        return sameBytes(aDir, a, bDir, b);
    if (S_ISLNK(sa.st_mode)) {
        char ta[PATH_MAX], tb[PATH_MAX];
        const ssize_t na = ::readlinkat(aDir, a.constData(), ta, sizeof ta);
        const ssize_t nb = ::readlinkat(bDir, b.constData(), tb, sizeof tb);
        return na >= 0 && na == nb && std::memcmp(ta, tb, size_t(na)) == 0;
    }
    if (!S_ISDIR(sa.st_mode) || depth > kMaxDepth)
        return false;
    const UniqueFd fa(::openat(aDir, a.constData(), kOpenFolder));
    const UniqueFd fb(::openat(bDir, b.constData(), kOpenFolder));
    if (!fa.valid() || !fb.valid())
        return false;
    std::vector<QByteArray> na = entriesOf(fa.get()), nb = entriesOf(fb.get());
    std::sort(na.begin(), na.end());
    std::sort(nb.begin(), nb.end());
    if (na != nb)
        return false;
    for (const QByteArray& n : na) {
        if (!sameEntry(fa.get(), n, fb.get(), n, depth + 1))
            return false;
    }
    return true;
}

// Makes the folder at path and its missing parents: 0 or an errno value (the
// one that stopped it, so a read-only place says so).
int makeFolders(const QByteArray& path, int depth = 0) {
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT || depth > PATH_MAX / 2)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return ENOENT;
    if (const int err = makeFolders(path.left(slash), depth + 1))
        return err;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// Why a folder of the earlier layout could not be entered.
enum class Refusal { none, absent, link, foreign, error };

// Opens the folder `relative` below the folder homeFd one step at a time,
// never through a link and only through folders of the running user. On
// refusal *why says what stopped it, at *where (a path below the home), with
// errno in *err for `error`.
UniqueFd openBelow(int homeFd, const QByteArray& relative, Refusal* why, QByteArray* where, int* err) {
    UniqueFd fd(::dup(homeFd));
    QByteArray done;
    for (const QByteArray& step : relative.split('/')) {
        if (step.isEmpty())
            continue;
        done = done.isEmpty() ? step : done + '/' + step;
        *where = done;
        UniqueFd next(::openat(fd.get(), step.constData(), kOpenFolder));
        if (!next.valid()) {
            const int e = errno;
            struct stat st {};
            if (e == ENOENT)
                *why = Refusal::absent;
            else if (::fstatat(fd.get(), step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                *why = Refusal::link;
            else if (e == ENOTDIR)
                *why = Refusal::absent;  // a file where our folder was: no place of ours
            else
                *why = Refusal::error, *err = e;
            return UniqueFd();
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) {
            *why = Refusal::error, *err = errno;
            return UniqueFd();
        }
        if (!ours(st)) {
            *why = Refusal::foreign;
            return UniqueFd();
        }
        fd = std::move(next);
    }
    *why = Refusal::none;
    return fd;
}

// Our folder in one of the desktop's base folders, as the move writes it.
struct OwnFolder {
    QString path;
    UniqueFd fd;
    QString refusal;  // why nothing may move into it

    // Opens (making when missing) the folder, a real folder of the running
    // user that can be written. The base folder is the session's and may be
    // reached through a link, but it must belong to the user too.
    bool prepare(const QString& base, const QString& name) {
        path = base + QLatin1Char('/') + name;
        const QByteArray baseBytes = QFile::encodeName(base);
        if (const int err = makeFolders(baseBytes))
            return refuse(base, errnoText(err));
        const UniqueFd baseFd(::open(baseBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!baseFd.valid() || ::fstat(baseFd.get(), &st) != 0)
            return refuse(base, errnoText(errno));
        if (!ours(st))
            return refuse(base, QStringLiteral("it belongs to another user"));
        const QByteArray n = QFile::encodeName(name);
        if (::mkdirat(baseFd.get(), n.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(path, errnoText(errno));
        fd.reset(::openat(baseFd.get(), n.constData(), kOpenFolder));
        if (!fd.valid()) {
            const int err = errno;
            if (::fstatat(baseFd.get(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return refuse(path, QStringLiteral("it is a link"));
            return refuse(path, err == ENOTDIR ? QStringLiteral("it is not a folder") : errnoText(err));
        }
        if (::fstat(fd.get(), &st) != 0)
            return refuse(path, errnoText(errno));
        if (!ours(st))
            return refuse(path, QStringLiteral("it belongs to another user"));
        // A folder mounted read-only, or one the user may not write.
        if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return refuse(path, errnoText(errno));
        return true;
    }

private:
    bool refuse(const QString& at, const QString& why) {
        fd.reset();
        refusal = QStringLiteral("%1: %2, so nothing was moved").arg(at, why);
        return false;
    }
};

// A folder of the new layout: our own folder, or one below it made only when
// something is moved into it, so a merge of folders that hold only skipped
// or aside entries makes nothing. Never entered through a link, and never a
// folder of another user.
class Target final {
public:
    Target(int rootFd, QString path) : rootFd_(rootFd), path_(std::move(path)) {}
    Target(const Target* parent, QByteArray name, QString path)
        : parent_(parent), name_(std::move(name)), path_(std::move(path)) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // The folder's descriptor, -1 when it does not exist (or cannot be
    // made, with the reason in err()).
    int fd(bool make = true) const {
        if (rootFd_ >= 0)
            return rootFd_;
        if (fd_.valid())
            return fd_.get();
        const int parentFd = parent_->fd(make);
        if (parentFd < 0) {
            err_ = parent_->err();
            return -1;
        }
        UniqueFd f(::openat(parentFd, name_.constData(), kOpenFolder));
        if (!f.valid() && errno == ENOENT && make) {
            if (::mkdirat(parentFd, name_.constData(), 0700) != 0 && errno != EEXIST) {
                err_ = errno;
                return -1;
            }
            f.reset(::openat(parentFd, name_.constData(), kOpenFolder));
        }
        if (!f.valid()) {
            err_ = errno;
            return -1;
        }
        struct stat st {};
        if (::fstat(f.get(), &st) != 0 || !ours(st)) {
            err_ = EPERM;
            return -1;
        }
        fd_ = std::move(f);
        return fd_.get();
    }
    int err() const { return err_; }
    // The entry name inside this folder as it stands, without making the folder.
    std::optional<struct stat> entry(const QByteArray& name) const {
        struct stat st {};
        const int f = fd(false);
        if (f >= 0 && ::fstatat(f, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return st;
        return std::nullopt;
    }
    QString path() const { return path_; }

private:
    int rootFd_ = -1;
    const Target* parent_ = nullptr;
    QByteArray name_;
    QString path_;
    mutable UniqueFd fd_;
    mutable int err_ = 0;
};

enum class Own { config, data, cache };

// An earlier file or folder and its place now. A folder's entries merge
// into the folder `to`; `skip` names paths below `from` that another place
// carries elsewhere, `stores` the folders below it that move whole.
struct Place {
    QString from;  // below the home
    Own own;
    QString to;    // below our folder; empty: the folder itself
    QStringList skip;
    QStringList stores;
};

// The lock file beside a settings file, which every writer takes.
QByteArray settingsLockName(const QByteArray& name) { return '.' + name + ".lock"; }

QString groupBelowHome() { return QStringLiteral("Library/Group Containers/") + Roots::groupIdentifier(); }
const QString kClipboardParent = QStringLiteral("/Library/Application Support");
const QString kClipboardStore = QStringLiteral("ClipboardHistory");
const QString kVaultsStore = QStringLiteral("Vaults");

std::vector<Place> places() {
    const QString group = groupBelowHome();
    std::vector<Place> out;
    for (const char* id : {"com.quelvo.Tarnwick", "com.quelvo.Tarnwick.Menubar", "com.quelvo.Tarnwick.services"}) {
        const QString file = QLatin1String(id) + QStringLiteral(".plist");
        out.push_back({QStringLiteral("Library/Preferences/") + file, Own::config, file, {}, {}});
    }
    out.push_back({group + QStringLiteral("/Library/Preferences"), Own::config, {}, {}, {}});
    out.push_back({group + kClipboardParent, Own::data, {}, {}, {kClipboardStore}});
    out.push_back({group, Own::data, {},
                   {QStringLiteral("Library/Preferences"), QStringLiteral("Library/Application Support")},
                   {kVaultsStore}});
    out.push_back({QStringLiteral("Library/Application Support/Quelvo/ResidueRules.json"), Own::config,
                   QStringLiteral("ResidueRules.json"), {}, {}});
    out.push_back({QStringLiteral("Library/Caches/") + Roots::ownFolderName(), Own::cache, {}, {}, {}});
    return out;
}

// The folders of the earlier layout that a move may empty, deepest first;
// each is removed only when the move took something from below it.
QStringList emptiedFolders() {
    const QString group = groupBelowHome();
    return {group + QStringLiteral("/Library"),
            group,
            QStringLiteral("Library/Application Support/Quelvo"),
            QStringLiteral("Library/Preferences"),
            QStringLiteral("Library/Caches"),
            QStringLiteral("Library/Application Support"),
            QStringLiteral("Library/Group Containers"),
            QStringLiteral("Library")};
}

// The folders a move may empty, written in our configuration folder before
// anything moves and removed once they are: a move that was killed leaves
// it, and a later start removes those folders when they are empty, even when
// nothing is left to move. Only names of emptiedFolders() are taken from it.
constexpr char kEmptyingRecord[] = ".layout.emptying";

QSet<QString> readEmptyingRecord(int configFd) {
    QSet<QString> out;
    const UniqueFd fd(::openat(configFd, kEmptyingRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    QByteArray bytes(4096, '\0');
    const ssize_t n = ::read(fd.get(), bytes.data(), size_t(bytes.size()));
    if (n <= 0)
        return out;
    bytes.truncate(n);
    const QStringList known = emptiedFolders();
    for (const QByteArray& line : bytes.split('\n')) {
        const QString folder = QString::fromUtf8(line);
        if (known.contains(folder))
            out.insert(folder);
    }
    return out;
}

class Mover final {
public:
    Mover(int homeFd, QString home) : homeFd_(homeFd), home_(std::move(home)) {}

    EarlierLayout::Outcome outcome;
    QSet<QString> touched;  // folders below the home something was taken from

    void movePlace(const Place& place, int toRootFd, const QString& toRootPath) {
        const QByteArray from = QFile::encodeName(place.from);
        const qsizetype slash = from.lastIndexOf('/');
        const UniqueFd fromParent = enter(from.left(slash));
        if (!fromParent.valid())
            return;
        const QByteArray name = from.mid(slash + 1);
        const QString path = home_ + QLatin1Char('/') + place.from;
        if (name.endsWith(".plist") && removeSettingsLeftovers(fromParent.get(), name))
            touch(place.from);
        struct stat st {};
        if (::fstatat(fromParent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                problem(path, errnoText(errno));
            return;
        }
        if (S_ISLNK(st.st_mode))
            return problem(path, kLinkReason);
        if (!ours(st))
            return problem(path, kForeignReason);
        touch(place.from);
        skip_ = place.skip;
        stores_ = place.stores;
        const Target root(toRootFd, toRootPath);
        if (S_ISDIR(st.st_mode)) {
            // The place's own folder merges into our folder.
            const UniqueFd fromFd(::openat(fromParent.get(), name.constData(), kOpenFolder));
            if (!fromFd.valid())
                return problem(path, errnoText(errno));
            merge(fromFd.get(), path, QString(), root, 0);
            ::unlinkat(fromParent.get(), name.constData(), AT_REMOVEDIR);
            return;
        }
        moveEntry(fromParent.get(), name, path, QFile::encodeName(place.to), root, st, QString(), 0);
    }

    // Removes the folder below the home when it is empty, from its parent.
    void removeIfEmpty(const QString& relative) {
        const QByteArray bytes = QFile::encodeName(relative);
        const qsizetype slash = bytes.lastIndexOf('/');
        const UniqueFd parent = slash < 0 ? UniqueFd(::dup(homeFd_)) : enter(bytes.left(slash));
        if (parent.valid() && fault(EarlierLayout::Step::removeFolder, bytes) == 0)
            ::unlinkat(parent.get(), bytes.mid(slash + 1).constData(), AT_REMOVEDIR);
    }

private:
    int homeFd_;
    QString home_;

    void touch(const QString& from) {
        for (qsizetype at = from.indexOf(QLatin1Char('/')); at > 0; at = from.indexOf(QLatin1Char('/'), at + 1))
            touched.insert(from.left(at));
    }

    // What the earlier version's writes of the settings file dir/name left
    // beside it: the lock file every writer took, and the temporary files of
    // writes that were killed. Removed while holding that lock, so no write
    // of a version still running is under way; a lock held now stays, and so
    // does all it guards. True when the lock file went.
    static bool removeSettingsLeftovers(int dir, const QByteArray& name) {
        const QByteArray lockName = settingsLockName(name);
        const UniqueFd lock(::openat(dir, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!lock.valid() && errno != ENOENT)
            return false;  // a link, or not ours to open
        if (lock.valid() && (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ours(st) ||
                             ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0))
            return false;
        AtomicFile::removeKilledWritesAt(dir, '.' + name);
        return lock.valid() && ::unlinkat(dir, lockName.constData(), 0) == 0;
    }
    QStringList skip_;
    QStringList stores_;
    QSet<QString> said_;

    void problem(const QString& path, const QString& why) {
        const QString line = QStringLiteral("%1: %2").arg(path, why);
        if (!said_.contains(line)) {
            said_.insert(line);
            outcome.problems.append(line);
        }
    }

    UniqueFd enter(const QByteArray& relative) {
        Refusal why = Refusal::none;
        QByteArray where;
        int err = 0;
        UniqueFd fd = openBelow(homeFd_, relative, &why, &where, &err);
        const QString path = home_ + QLatin1Char('/') + QFile::decodeName(where);
        if (why == Refusal::link)
            problem(path, kLinkReason);
        else if (why == Refusal::foreign)
            problem(path, kForeignReason);
        else if (why == Refusal::error)
            problem(path, errnoText(err));
        return fd;
    }

    bool skipped(const QString& relative) const { return skip_.contains(relative); }
    bool holdsSkipped(const QString& relative) const {
        for (const QString& s : skip_) {
            if (s.startsWith(relative + QLatin1Char('/')))
                return true;
        }
        return false;
    }

    void keepAside(int fromDir, const QByteArray& name, const QString& path) {
        QByteArray chosen;
        const int err = FileMoves::moveToFreeName(fromDir, name, fromDir, [&](int i) { return asideName(name, i); },
                                                  &chosen);
        if (err == 0) {
            ++outcome.keptAside;
            qWarning().noquote() << QStringLiteral("[Layout] Kept %1 aside as “%2”: the new place has that name already.")
                                     .arg(path, QFile::decodeName(chosen));
        } else if (err != ENOENT) {
            problem(path, errnoText(err));
        }
    }

    // The new place has the name already. Where it holds the same as the
    // earlier entry (a move killed between the two steps), the earlier copy
    // goes: it is ours and moved. Anything else is kept aside.
    void settle(int fromDir, const QByteArray& name, const QString& path, int toDir, const QByteArray& toName) {
        if (toDir < 0 || !sameEntry(fromDir, name, toDir, toName, 0))
            return keepAside(fromDir, name, path);
        struct stat st {};
        if (::fstatat(fromDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            removeEarlierStore(fromDir, name);
        } else if (::unlinkat(fromDir, name.constData(), 0) != 0) {
            if (errno != ENOENT)
                problem(path, errnoText(errno));
            return;
        }
        ++outcome.moved;
    }

    // A store whose copy has its new place: renamed first, so that a crash
    // while removing it never leaves a half store under the store's name.
    static void removeEarlierStore(int fromDir, const QByteArray& name) {
        const QByteArray gone = movedName(name);
        removeTree(fromDir, gone, 0);
        if (::renameat(fromDir, name.constData(), fromDir, gone.constData()) == 0)
            removeTree(fromDir, gone, 0);
    }

public:
    // Removes the copies that runs which ended left in the folder `to`
    // (killed before their copy took its name). A copy still locked is
    // being made by another start right now and stays.
    static void removeEndedCopies(const Target& to) {
        const int dir = to.fd(false);
        if (dir < 0)
            return;
        for (const QByteArray& name : entriesOf(dir)) {
            struct stat st {};
            if (!isCopyName(name) || ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ours(st) ||
                !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
                continue;  // we make only files and folders of that name
            const UniqueFd copy(::openat(dir, name.constData(),
                                         S_ISDIR(st.st_mode) ? kOpenFolder : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat now {};
            if (!copy.valid() || ::fstat(copy.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
                continue;
            if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            removeTree(dir, name, 0);
        }
    }

    // The same in the folder dir and every folder below it: a killed run's
    // copies of files inside a folder it was merging, whatever is left of
    // the earlier place now. Never through a link, nor into another file
    // system or another user's folder.
    static void removeEndedCopiesBelow(int dir, int depth) {
        removeEndedCopies(Target(dir, QString()));
        struct stat top {};
        if (depth >= kMaxDepth || ::fstat(dir, &top) != 0)
            return;
        for (const QByteArray& name : entriesOf(dir)) {
            struct stat st {};
            if (isCopyName(name) || ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode) || !ours(st) || st.st_dev != top.st_dev)
                continue;
            const UniqueFd sub(::openat(dir, name.constData(), kOpenFolder));
            if (sub.valid())
                removeEndedCopiesBelow(sub.get(), depth + 1);
        }
    }

private:
    // Whether anything below the folder fromDir/name belongs to another user
    // (or cannot be looked at), so it may not move in one piece.
    static bool holdsForeign(int fromDir, const QByteArray& name, int depth) {
        if (depth > kMaxDepth)
            return true;
        const UniqueFd fd(::openat(fromDir, name.constData(), kOpenFolder));
        if (!fd.valid())
            return true;
        for (const QByteArray& n : entriesOf(fd.get())) {
            struct stat st {};
            if (::fstatat(fd.get(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!ours(st) || (S_ISDIR(st.st_mode) && holdsForeign(fd.get(), n, depth + 1)))
                return true;
        }
        return false;
    }

    // Removes the tree dirFd/name, which is ours: links are unlinked, never followed.
    static void removeTree(int dirFd, const QByteArray& name, int depth) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name.constData(), 0);
            return;
        }
        if (depth <= kMaxDepth) {
            const UniqueFd fd(::openat(dirFd, name.constData(), kOpenFolder));
            if (fd.valid()) {
                for (const QByteArray& n : entriesOf(fd.get()))
                    removeTree(fd.get(), n, depth + 1);
            }
        }
        ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
    }

    // Every entry of the folder fromFd (at fromPath, `relative` below the
    // place) into the folder `to`.
    void merge(int fromFd, const QString& fromPath, const QString& relative, const Target& to, int depth) {
        if (depth > kMaxDepth)
            return problem(fromPath, errnoText(ELOOP));
        removeEndedCopies(to);
        for (const QByteArray& name : entriesOf(fromFd)) {
            const QString rel = relative.isEmpty() ? QFile::decodeName(name)
                                                   : relative + QLatin1Char('/') + QFile::decodeName(name);
            if (skipped(rel) || isAsideName(name))
                continue;
            const QString path = fromPath + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st {};
            if (::fstatat(fromFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // the other application moved it meanwhile
            if (!ours(st)) {
                problem(path, kForeignReason);
                continue;
            }
            if (relative.isEmpty() && name.startsWith('.') && name.endsWith(".moved") &&
                stores_.contains(QFile::decodeName(name.mid(1, name.size() - 7)))) {
                // A store's earlier copy whose removal a crash cut short: the
                // store is whole in the new place.
                removeTree(fromFd, name, 0);
                continue;
            }
            if (stores_.contains(rel))
                moveStore(fromFd, name, path, to, st);
            else
                moveEntry(fromFd, name, path, name, to, st, rel, depth);
        }
    }

    void moveEntry(int fromDir, const QByteArray& name, const QString& fromPath, const QByteArray& toName,
                   const Target& to, const struct stat& st, const QString& relative, int depth) {
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return;  // a FIFO or socket of ours carries nothing to keep
        const std::optional<struct stat> there = to.entry(toName);
        // A folder holding another user's files is taken apart, so theirs stay.
        if (S_ISDIR(st.st_mode) && (holdsSkipped(relative) || (there && S_ISDIR(there->st_mode)) ||
                                    (!there && holdsForeign(fromDir, name, 0)))) {
            const UniqueFd sub(::openat(fromDir, name.constData(), kOpenFolder));
            if (!sub.valid())
                return problem(fromPath, errnoText(errno));
            const Target inner(&to, toName, to.path() + QLatin1Char('/') + QFile::decodeName(toName));
            merge(sub.get(), fromPath, relative, inner, depth + 1);
            ::unlinkat(fromDir, name.constData(), AT_REMOVEDIR);
            return;
        }
        if (there)
            return settle(fromDir, name, fromPath, to.fd(false), toName);
        if (to.fd() < 0)
            return problem(to.path(), errnoText(to.err()));
        int err = fault(EarlierLayout::Step::rename, name);
        if (err == 0)
            err = FileMoves::moveNoReplace(fromDir, name, to.fd(), toName);
        if (err == 0) {
            ++outcome.moved;
        } else if (err == EEXIST) {
            settle(fromDir, name, fromPath, to.fd(), toName);
        } else if (err == EXDEV) {
            copyAcross(fromDir, name, fromPath, toName, to, st, relative, depth);
        } else if (err != ENOENT) {
            problem(fromPath, errnoText(err));
        }
    }

    // A store: in one piece or not at all, so its index never misses records
    // that sit beside it, nor lists records left behind.
    void moveStore(int fromDir, const QByteArray& name, const QString& fromPath, const Target& to,
                   const struct stat& st) {
        if (S_ISLNK(st.st_mode))
            return problem(fromPath, kLinkReason);
        if (!S_ISDIR(st.st_mode))
            return moveEntry(fromDir, name, fromPath, name, to, st, QFile::decodeName(name), 0);
        if (holdsForeign(fromDir, name, 0))
            return problem(fromPath, kHoldsForeignReason);
        if (to.entry(name))
            return settle(fromDir, name, fromPath, to.fd(false), name);
        const int toFd = to.fd();
        if (toFd < 0)
            return problem(to.path(), errnoText(to.err()));
        int err = fault(EarlierLayout::Step::rename, name);
        if (err == 0)
            err = FileMoves::moveNoReplace(fromDir, name, toFd, name);
        if (err == EXDEV)
            err = copyStore(fromDir, name, toFd, st);
        if (err == 0)
            ++outcome.moved;
        else if (err == EEXIST)
            settle(fromDir, name, fromPath, toFd, name);
        else if (err != ENOENT)
            problem(fromPath, errnoText(err));
    }

    // The store copied whole beside its new place, then named in one step
    // that replaces nothing; only then does the earlier copy go.
    int copyStore(int fromDir, const QByteArray& name, int toFd, const struct stat& st) {
        const QByteArray temp = copyName(name);
        UniqueFd copy = makeLockedCopy(toFd, temp, true);
        if (!copy.valid())
            return errno;
        const UniqueFd from(::openat(fromDir, name.constData(), kOpenFolder));
        int err = from.valid() ? copyEntries(from.get(), copy.get(), st, 0) : errno;
        if (err == 0 && ::fsync(toFd) != 0)
            err = errno;
        if (err == 0)
            err = FileMoves::moveNoReplace(toFd, temp, toFd, name);
        if (err != 0) {
            removeTree(toFd, temp, 0);
            return err;
        }
        copy.reset();
        ::fsync(toFd);
        if (fault(EarlierLayout::Step::removeEarlier, name) != 0)
            return 0;
        removeEarlierStore(fromDir, name);
        return 0;
    }

    // Copies fromDir/name (a file, link or folder of ours) to a new
    // toDir/toName: 0 or an errno value.
    int copyTree(int fromDir, const QByteArray& name, int toDir, const QByteArray& toName, const struct stat& st,
                 int depth) {
        if (depth > kMaxDepth)
            return ELOOP;
        if (S_ISREG(st.st_mode))
            return copyVerified(fromDir, name, toDir, toName, st);
        if (S_ISLNK(st.st_mode))
            return copyLink(fromDir, name, toDir, toName, st);
        if (!S_ISDIR(st.st_mode))
            return 0;
        if (::mkdirat(toDir, toName.constData(), 0700) != 0)
            return errno;
        const UniqueFd from(::openat(fromDir, name.constData(), kOpenFolder));
        const UniqueFd into(::openat(toDir, toName.constData(), kOpenFolder));
        if (!from.valid() || !into.valid())
            return errno;
        return copyEntries(from.get(), into.get(), st, depth);
    }

    // Copies every entry of the folder fromFd (whose facts are st) into the
    // new folder intoFd: 0 or an errno value.
    int copyEntries(int fromFd, int intoFd, const struct stat& st, int depth) {
        for (const QByteArray& n : entriesOf(fromFd)) {
            struct stat entry {};
            if (::fstatat(fromFd, n.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                return errno;
            if (const int err = copyTree(fromFd, n, intoFd, n, entry, depth + 1))
                return err;
        }
        ::fchmod(intoFd, st.st_mode & 07777);
        return ::fsync(intoFd) == 0 ? 0 : errno;
    }

    static int copyLink(int fromDir, const QByteArray& name, int toDir, const QByteArray& toName,
                        const struct stat& st) {
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(fromDir, name.constData(), target.data(), target.size());
        if (n < 0 || n >= target.size())
            return n < 0 ? errno : ENAMETOOLONG;
        target.truncate(n);
        // symlinkat never replaces: EEXIST means the new place has the name.
        return ::symlinkat(target.constData(), toDir, toName.constData()) == 0 ? 0 : errno;
    }

    // The same move between file systems: the new entry is complete and on
    // disk before the earlier one goes.
    void copyAcross(int fromDir, const QByteArray& name, const QString& fromPath, const QByteArray& toName,
                    const Target& to, const struct stat& st, const QString& relative, int depth) {
        const int toFd = to.fd();
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(toFd, toName.constData(), 0700) != 0 && errno != EEXIST)
                return problem(fromPath, errnoText(errno));
            const UniqueFd sub(::openat(fromDir, name.constData(), kOpenFolder));
            if (!sub.valid())
                return problem(fromPath, errnoText(errno));
            const Target inner(&to, toName, to.path() + QLatin1Char('/') + QFile::decodeName(toName));
            merge(sub.get(), fromPath, relative, inner, depth + 1);
            // Its mode comes across where it can; what it holds has moved
            // whatever it is.
            [[maybe_unused]] const int modeKept = ::fchmodat(toFd, toName.constData(), st.st_mode & 07777, 0);
            ::unlinkat(fromDir, name.constData(), AT_REMOVEDIR);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            const int err = copyLink(fromDir, name, toFd, toName, st);
            if (err != 0)
                return err == EEXIST ? settle(fromDir, name, fromPath, toFd, toName) : problem(fromPath, errnoText(err));
            ::fsync(toFd);
            if (const int e = fault(EarlierLayout::Step::removeEarlier, name))
                return problem(fromPath, errnoText(e));
            if (::unlinkat(fromDir, name.constData(), 0) == 0)
                ++outcome.moved;
            return;
        }
        const QByteArray temp = copyName(toName);
        UniqueFd copy;
        const int err = copyVerified(fromDir, name, toFd, temp, st, &copy);
        if (err != 0) {
            if (err != EBUSY)
                ::unlinkat(toFd, temp.constData(), 0);
            return err == ENOENT ? void() : problem(fromPath, errnoText(err));
        }
        // linkat claims the name without replacing what the other
        // application may have put there meanwhile.
        const bool claimed = ::linkat(toFd, temp.constData(), toFd, toName.constData(), 0) == 0;
        const int linkErr = errno;
        if (claimed) {
            if (const int e = fault(EarlierLayout::Step::removeEarlier, name))
                return problem(fromPath, errnoText(e));
        }
        ::unlinkat(toFd, temp.constData(), 0);
        copy.reset();
        ::fsync(toFd);
        if (!claimed)
            return linkErr == EEXIST ? settle(fromDir, name, fromPath, toFd, toName)
                                     : problem(fromPath, errnoText(linkErr));
        if (::unlinkat(fromDir, name.constData(), 0) == 0)
            ++outcome.moved;
        else if (errno != ENOENT)
            problem(fromPath, errnoText(errno));
    }

    // Copies the regular file fromDir/name to a new toDir/temp, syncs it and
    // reads both back to compare. 0 or an errno value. With `held`, the new
    // file stays open there, and locked as a copy under way.
    static int copyVerified(int fromDir, const QByteArray& name, int toDir, const QByteArray& temp,
                            const struct stat& st, UniqueFd* held = nullptr) {
        const UniqueFd in(::openat(fromDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat inSt {};
        if (!in.valid() || ::fstat(in.get(), &inSt) != 0)
            return errno;
        if (!S_ISREG(inSt.st_mode) || inSt.st_ino != st.st_ino || inSt.st_dev != st.st_dev)
            return ENOENT;  // replaced meanwhile: the next start looks again
        UniqueFd out = makeLockedCopy(toDir, temp, false);
        if (!out.valid())
            return errno;
        if (const int err = fault(EarlierLayout::Step::copy, name))
            return err;
        char buffer[1 << 16];
        qint64 copied = 0;
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buffer + done, n - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return errno;
                done += w;
            }
            copied += n;
        }
        if (copied != inSt.st_size)
            return EIO;
        ::fchmod(out.get(), inSt.st_mode & 07777);
        const struct timespec times[2] = {inSt.st_atim, inSt.st_mtim};
        ::futimens(out.get(), times);
        if (::fsync(out.get()) != 0)
            return errno;
        // What reached the disk is what was read.
        if (::lseek(in.get(), 0, SEEK_SET) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0)
            return errno;
        char back[1 << 16];
        for (;;) {
            const ssize_t a = ::read(in.get(), buffer, sizeof buffer);
            if (a < 0)
                return errno;
            ssize_t b = 0;
            while (b < a) {
                const ssize_t r = ::read(out.get(), back + b, a - b);
                if (r <= 0)
                    return r < 0 ? errno : EIO;
                b += r;
            }
            if (std::memcmp(buffer, back, a) != 0)
                return EIO;
            if (a == 0)
                break;
        }
        if (::read(out.get(), back, 1) != 0)
            return EIO;
        if (held)
            *held = std::move(out);
        return 0;
    }
};

// Holds an flock on the lock file in our configuration folder.
class LayoutLock final {
public:
    explicit LayoutLock(int folderFd) {
        fd_.reset(::openat(folderFd, ".layout.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Start-up, before the event loop: nothing is on screen yet, and the
        // other application holds the lock only for its own move.
        for (int waited = 0; fd_.valid(); waited += 20) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK || waited >= kLockWaitMs)
                return;
            QThread::msleep(20);
        }
    }
    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

// The entries "<name>.old" and "<name>.old-<n>" of the folder `relative`
// below the home, as full paths.
QStringList keptAsideIn(const QString& relative, const QString& name) {
    const QString home = Roots::home();
    const UniqueFd homeFd(::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd.valid())
        return {};
    Refusal why = Refusal::none;
    QByteArray where;
    int err = 0;
    const UniqueFd folder = openBelow(homeFd.get(), QFile::encodeName(relative), &why, &where, &err);
    if (!folder.valid())
        return {};
    const QByteArray prefix = QFile::encodeName(name) + ".old";
    QStringList out;
    for (const QByteArray& n : entriesOf(folder.get())) {
        if (n.startsWith(prefix) && isAsideName(n) && n.lastIndexOf(".old") == prefix.size() - 4)
            out.append(home + QLatin1Char('/') + relative + QLatin1Char('/') + QFile::decodeName(n));
    }
    out.sort();
    return out;
}

}  // namespace

QString EarlierLayout::groupContainer() { return Roots::homePath(groupBelowHome()); }

QStringList EarlierLayout::keptAsideClipboardHistory() {
    return keptAsideIn(groupBelowHome() + kClipboardParent, kClipboardStore);
}

QStringList EarlierLayout::keptAsideVaults() { return keptAsideIn(groupBelowHome(), kVaultsStore); }

QString EarlierLayout::keptAsideNote(const QString& what, const QStringList& kept) {
    if (kept.isEmpty())
        return {};
    QStringList names;
    for (const QString& path : kept)
        names.append(QStringLiteral("“%1”").arg(path.section(QLatin1Char('/'), -1)));
    const QString folder = kept.first().section(QLatin1Char('/'), 0, -2);
    return QStringLiteral("%1 of an earlier version was kept aside as %2 in “%3”, because this version had made its own "
                          "already.")
        .arg(what, names.join(QStringLiteral(", ")), folder);
}

void EarlierLayout::setFaultForTesting(std::function<int(Step, const QByteArray&)> fault) { gFault = std::move(fault); }

EarlierLayout::Outcome EarlierLayout::moveOwnFiles() {
    const QString home = Roots::home();
    const std::vector<Place> all = places();
    const QStringList emptied = emptiedFolders();
    bool config = false, data = false, cache = false;
    QSet<QString> mayEmpty;  // the folders above the places there are
    for (const Place& p : all) {
        // Only whether to look further: the move itself never passes a link.
        struct stat st {};
        const QByteArray from = QFile::encodeName(home + QLatin1Char('/') + p.from);
        const qsizetype slash = from.lastIndexOf('/');
        if (::lstat(from.constData(), &st) == 0 ||
            (from.endsWith(".plist") &&
             ::lstat((from.left(slash + 1) + settingsLockName(from.mid(slash + 1))).constData(), &st) == 0)) {
            config = config || p.own == Own::config;
            data = data || p.own == Own::data;
            cache = cache || p.own == Own::cache;
            for (qsizetype at = p.from.indexOf(QLatin1Char('/')); at > 0; at = p.from.indexOf(QLatin1Char('/'), at + 1)) {
                if (emptied.contains(p.from.left(at)))
                    mayEmpty.insert(p.from.left(at));
            }
        }
    }
    struct stat record {};
    const bool interrupted =
        ::lstat(QFile::encodeName(Roots::ownConfigFolder() + QLatin1Char('/') + QLatin1String(kEmptyingRecord)).constData(),
                &record) == 0;
    if (!config && !data && !cache && !interrupted)
        return {};
    // A killed run may have left copies in our folders, whatever is left of
    // the earlier places now.
    const auto present = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    };
    data = data || (interrupted && present(Roots::ownDataFolder()));
    cache = cache || (interrupted && present(Roots::ownCacheFolder()));
    Outcome outcome;
    const UniqueFd homeFd(::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd.valid()) {
        outcome.problems.append(QStringLiteral("%1: %2").arg(home, errnoText(errno)));
    } else {
        // Our folders are checked before anything moves: a move that could
        // only go half way is not started. The lock lives in the first.
        OwnFolder folders[3];
        const QString name = Roots::ownFolderName();
        if (!folders[0].prepare(Roots::configHome(), name))
            outcome.problems.append(folders[0].refusal);
        if (data && !folders[1].prepare(Roots::dataHome(), name))
            outcome.problems.append(folders[1].refusal);
        if (cache && !folders[2].prepare(Roots::cacheHome(), name))
            outcome.problems.append(folders[2].refusal);
        if (outcome.problems.isEmpty()) {
            const LayoutLock lock(folders[0].fd.get());
            if (!lock.held())
                qWarning().noquote() << QStringLiteral("[Layout] Cannot take the lock in %1; moving our files anyway.")
                                            .arg(folders[0].path);
            const int configFd = folders[0].fd.get();
            // What a run killed while writing the note left.
            if (lock.held())
                AtomicFile::removeKilledWritesAt(configFd, kEmptyingRecord);
            const QSet<QString> earlierRun = readEmptyingRecord(configFd);
            if (!mayEmpty.isEmpty() && !earlierRun.contains(mayEmpty)) {
                const QSet<QString> both = earlierRun | mayEmpty;
                QStringList lines(both.begin(), both.end());
                lines.sort();
                AtomicFile::writeAt(configFd, kEmptyingRecord, lines.join(QLatin1Char('\n')).toUtf8(), 0600);
            }
            // After a killed run, in every folder of ours: the earlier folder
            // it was merging may be gone now.
            for (const OwnFolder& folder : folders) {
                if (!folder.fd.valid())
                    continue;
                if (interrupted)
                    Mover::removeEndedCopiesBelow(folder.fd.get(), 0);
                else
                    Mover::removeEndedCopies(Target(folder.fd.get(), folder.path));
            }
            Mover mover(homeFd.get(), home);
            for (const Place& p : all) {
                const OwnFolder& to = folders[static_cast<int>(p.own)];
                if (to.fd.valid())
                    mover.movePlace(p, to.fd.get(), to.path);
            }
            for (const QString& folder : emptied) {
                if (mover.touched.contains(folder) || earlierRun.contains(folder))
                    mover.removeIfEmpty(folder);
            }
            ::unlinkat(configFd, kEmptyingRecord, 0);
            outcome = mover.outcome;
        }
    }
    for (const QString& p : outcome.problems)
        qWarning().noquote() << QStringLiteral("[Layout] Left in the earlier place: %1").arg(p);
    return outcome;
}

}  // namespace platform
