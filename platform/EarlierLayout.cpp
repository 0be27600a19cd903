#include "platform/EarlierLayout.h"

#include "platform/FileMoves.h"
#include "platform/Roots.h"
#include "platform/UniqueFd.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::function<int(EarlierLayout::Step, const QByteArray&)> gFault;

int fault(EarlierLayout::Step step, const QByteArray& name) { return gFault ? gFault(step, name) : 0; }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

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

// Opens the folder at path, making it (0700) and its missing parents first.
UniqueFd openOrMakeFolder(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (::mkdir(bytes.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(bytes.constData(), 0700);
    }
    return UniqueFd(::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A folder of the new layout, made only when something is moved into it, so
// a merge of folders that hold only skipped or aside entries makes nothing.
class Target final {
public:
    Target(const Target* parent, QByteArray name, QString path)
        : parent_(parent), name_(std::move(name)), path_(std::move(path)) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    int fd() const {
        if (!fd_.valid()) {
            if (!parent_) {
                fd_ = openOrMakeFolder(path_);
            } else if (const int parentFd = parent_->fd(); parentFd >= 0) {
                if (::mkdirat(parentFd, name_.constData(), 0700) != 0 && errno != EEXIST)
                    return -1;
                fd_.reset(::openat(parentFd, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        return fd_.get();
    }
    // The entry name inside this folder as it stands, without making the folder.
    std::optional<struct stat> entry(const QByteArray& name) const {
        struct stat st {};
        const QByteArray full = QFile::encodeName(path_) + '/' + name;
        if (fd_.valid() ? ::fstatat(fd_.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                        : ::lstat(full.constData(), &st) == 0)
            return st;
        return std::nullopt;
    }
    QString path() const { return path_; }

private:
    const Target* parent_;
    QByteArray name_;
    QString path_;
    mutable UniqueFd fd_;
};

class Mover final {
public:
    EarlierLayout::Outcome outcome;

    void movePlace(const EarlierLayout::Place& place) {
        const QByteArray from = QFile::encodeName(place.from);
        struct stat st {};
        if (::lstat(from.constData(), &st) != 0)
            return;
        const qsizetype slash = from.lastIndexOf('/');
        const UniqueFd fromParent(
            ::open(from.left(slash).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fromParent.valid())
            return problem(place.from, errno);
        const QByteArray name = from.mid(slash + 1);
        skip_ = place.skip;
        if (S_ISDIR(st.st_mode)) {
            // The place's own folder merges into `to`, which may exist.
            const UniqueFd fromFd(::openat(fromParent.get(), name.constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fromFd.valid())
                return problem(place.from, errno);
            struct stat there {};
            if (::lstat(QFile::encodeName(place.to).constData(), &there) == 0 && !S_ISDIR(there.st_mode))
                return keepAside(fromParent.get(), name, place.from);
            const Target to(nullptr, {}, place.to);
            merge(fromFd.get(), place.from, QString(), to, 0);
            ::unlinkat(fromParent.get(), name.constData(), AT_REMOVEDIR);
            return;
        }
        const QString toFolder = QFileInfo(place.to).absolutePath();
        const Target to(nullptr, {}, toFolder);
        moveEntry(fromParent.get(), name, place.from, QFile::encodeName(QFileInfo(place.to).fileName()), to, st,
                  QString(), 0);
    }

private:
    QStringList skip_;

    void problem(const QString& path, int err) {
        outcome.problems.append(QStringLiteral("%1: %2").arg(path, errnoText(err)));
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
        const int err = FileMoves::moveToFreeName(fromDir, name, fromDir, [&](int i) { return asideName(name, i); },
                                                  nullptr);
        if (err == 0)
            ++outcome.keptAside;
        else if (err != ENOENT)
            problem(path, err);
    }

    // Every entry of the folder fromFd (at fromPath, `relative` below the
    // place) into the folder `to`.
    void merge(int fromFd, const QString& fromPath, const QString& relative, const Target& to, int depth) {
        if (depth > kMaxDepth)
            return problem(fromPath, ELOOP);
        DIR* dir = ::fdopendir(::dup(fromFd));
        if (!dir)
            return problem(fromPath, errno);
        std::vector<QByteArray> names;
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(dir);
        for (const QByteArray& name : names) {
            const QString rel = relative.isEmpty() ? QFile::decodeName(name)
                                                   : relative + QLatin1Char('/') + QFile::decodeName(name);
            if (skipped(rel) || isAsideName(name))
                continue;
            struct stat st {};
            if (::fstatat(fromFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // the other application moved it meanwhile
            moveEntry(fromFd, name, fromPath + QLatin1Char('/') + QFile::decodeName(name), name, to, st, rel, depth);
        }
    }

    void moveEntry(int fromDir, const QByteArray& name, const QString& fromPath, const QByteArray& toName,
                   const Target& to, const struct stat& st, const QString& relative, int depth) {
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return;  // a FIFO or socket of ours carries nothing to keep
        const std::optional<struct stat> there = to.entry(toName);
        if (S_ISDIR(st.st_mode) && (holdsSkipped(relative) || (there && S_ISDIR(there->st_mode)))) {
            const UniqueFd sub(::openat(fromDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid())
                return problem(fromPath, errno);
            const Target inner(&to, toName, to.path() + QLatin1Char('/') + QFile::decodeName(toName));
            merge(sub.get(), fromPath, relative, inner, depth + 1);
            ::unlinkat(fromDir, name.constData(), AT_REMOVEDIR);
            return;
        }
        if (there)
            return keepAside(fromDir, name, fromPath);
        if (to.fd() < 0)
            return problem(to.path(), errno);
        int err = fault(EarlierLayout::Step::rename, name);
        if (err == 0)
            err = FileMoves::moveNoReplace(fromDir, name, to.fd(), toName);
        if (err == 0) {
            ++outcome.moved;
        } else if (err == EEXIST) {
            keepAside(fromDir, name, fromPath);
        } else if (err == EXDEV) {
            copyAcross(fromDir, name, fromPath, toName, to, st, relative, depth);
        } else if (err != ENOENT) {
            problem(fromPath, err);
        }
    }

    // The same move between file systems: the new entry is complete and on
    // disk before the earlier one goes.
    void copyAcross(int fromDir, const QByteArray& name, const QString& fromPath, const QByteArray& toName,
                    const Target& to, const struct stat& st, const QString& relative, int depth) {
        const int toFd = to.fd();
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(toFd, toName.constData(), 0700) != 0 && errno != EEXIST)
                return problem(fromPath, errno);
            const UniqueFd sub(::openat(fromDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid())
                return problem(fromPath, errno);
            const Target inner(&to, toName, to.path() + QLatin1Char('/') + QFile::decodeName(toName));
            merge(sub.get(), fromPath, relative, inner, depth + 1);
            ::fchmodat(toFd, toName.constData(), st.st_mode & 07777, 0);
            ::unlinkat(fromDir, name.constData(), AT_REMOVEDIR);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(st.st_size > 0 ? st.st_size + 1 : PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(fromDir, name.constData(), target.data(), target.size());
            if (n < 0 || n >= target.size())
                return problem(fromPath, n < 0 ? errno : ENAMETOOLONG);
            target.truncate(n);
            // symlinkat never replaces: EEXIST means the new place has the name.
            if (::symlinkat(target.constData(), toFd, toName.constData()) != 0)
                return errno == EEXIST ? keepAside(fromDir, name, fromPath) : problem(fromPath, errno);
            ::fsync(toFd);
            if (::unlinkat(fromDir, name.constData(), 0) == 0)
                ++outcome.moved;
            return;
        }
        const QByteArray temp = '.' + toName + ".moving-" + QByteArray::number(::getpid());
        const int err = copyVerified(fromDir, name, toFd, temp, st);
        if (err != 0) {
            ::unlinkat(toFd, temp.constData(), 0);
            return err == ENOENT ? void() : problem(fromPath, err);
        }
        // linkat claims the name without replacing what the other
        // application may have put there meanwhile.
        const bool claimed = ::linkat(toFd, temp.constData(), toFd, toName.constData(), 0) == 0;
        const int linkErr = errno;
        ::unlinkat(toFd, temp.constData(), 0);
        ::fsync(toFd);
        if (!claimed)
            return linkErr == EEXIST ? keepAside(fromDir, name, fromPath) : problem(fromPath, linkErr);
        if (::unlinkat(fromDir, name.constData(), 0) == 0)
            ++outcome.moved;
        else if (errno != ENOENT)
            problem(fromPath, errno);
    }

    // Copies the regular file fromDir/name to a new toDir/temp, syncs it and
    // reads both back to compare. 0 or an errno value.
    static int copyVerified(int fromDir, const QByteArray& name, int toDir, const QByteArray& temp,
                            const struct stat& st) {
        if (const int err = fault(EarlierLayout::Step::copy, name))
            return err;
        const UniqueFd in(::openat(fromDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat inSt {};
        if (!in.valid() || ::fstat(in.get(), &inSt) != 0)
            return errno;
        if (!S_ISREG(inSt.st_mode) || inSt.st_ino != st.st_ino || inSt.st_dev != st.st_dev)
            return ENOENT;  // replaced meanwhile: the next start looks again
        const UniqueFd out(
            ::openat(toDir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid())
            return errno;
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
                return ::read(out.get(), back, 1) == 0 ? 0 : EIO;
        }
    }
};

// Holds an flock on the lock file in the configuration folder.
class LayoutLock final {
public:
    LayoutLock() {
        const UniqueFd folder = openOrMakeFolder(Roots::ownConfigFolder());
        if (!folder.valid())
            return;
        fd_.reset(::openat(folder.get(), ".layout.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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

}  // namespace

QString EarlierLayout::groupContainer() {
    return Roots::homePath(QStringLiteral("Library/Group Containers/") + Roots::groupIdentifier());
}

std::vector<EarlierLayout::Place> EarlierLayout::places() {
    const QString library = Roots::homePath(QStringLiteral("Library"));
    const QString group = groupContainer();
    const QString config = Roots::ownConfigFolder();
    const QString preferences = library + QStringLiteral("/Preferences/");
    std::vector<Place> out;
    for (const char* id : {"com.quelvo.Tarnwick", "com.quelvo.Tarnwick.Menubar", "com.quelvo.Tarnwick.services"}) {
        const QString file = QLatin1String(id) + QStringLiteral(".plist");
        out.push_back({preferences + file, Roots::preferencesFolder() + QLatin1Char('/') + file, {}});
    }
    out.push_back({group + QStringLiteral("/Library/Preferences"), Roots::preferencesFolder(), {}});
    out.push_back({group + QStringLiteral("/Library/Application Support"), Roots::groupContainer(), {}});
    out.push_back({group, Roots::groupContainer(),
                   {QStringLiteral("Library/Preferences"), QStringLiteral("Library/Application Support")}});
    out.push_back({library + QStringLiteral("/Application Support/Quelvo/ResidueRules.json"),
                   config + QStringLiteral("/ResidueRules.json"), {}});
    out.push_back({library + QStringLiteral("/Caches/") + Roots::ownFolderName(), Roots::ownCacheFolder(), {}});
    return out;
}

void EarlierLayout::setFaultForTesting(std::function<int(Step, const QByteArray&)> fault) { gFault = std::move(fault); }

EarlierLayout::Outcome EarlierLayout::moveOwnFiles() {
    const std::vector<Place> all = places();
    bool any = false;
    for (const Place& p : all) {
        struct stat st {};
        any = any || ::lstat(QFile::encodeName(p.from).constData(), &st) == 0;
    }
    if (!any)
        return {};
    const LayoutLock lock;
    if (!lock.held())
        qWarning().noquote() << QStringLiteral("[Layout] Cannot take the lock in %1; moving our files anyway.")
                                    .arg(Roots::ownConfigFolder());
    Mover mover;
    for (const Place& p : all)
        mover.movePlace(p);
    // The folders only we kept there, once emptied.
    const QString group = groupContainer();
    for (const QString& folder : {group + QStringLiteral("/Library"), group,
                                  Roots::homePath(QStringLiteral("Library/Application Support/Quelvo"))})
        ::rmdir(QFile::encodeName(folder).constData());
    for (const QString& p : mover.outcome.problems)
        qWarning().noquote() << QStringLiteral("[Layout] Left in the earlier place: %1").arg(p);
    return mover.outcome;
}

}  // namespace platform
