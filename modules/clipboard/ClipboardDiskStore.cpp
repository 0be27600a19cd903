#include "modules/clipboard/ClipboardDiskStore.h"

#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipboard {

// ---- GroupDefaults -----------------------------------------------------

GroupDefaults& GroupDefaults::shared() {
    static GroupDefaults instance;
    return instance;
}

platform::Defaults& GroupDefaults::ud() const { return platform::Defaults::group(); }

QSet<QUuid> GroupDefaults::loadFavoriteIDs() const {
    QSet<QUuid> out;
    const auto list = ud().stringArray(favoritesKey());
    if (!list)
        return out;
    for (const QString& s : *list)
        if (auto id = parseIdText(s))
            out.insert(*id);
    return out;
}

void GroupDefaults::saveFavoriteIDs(const QSet<QUuid>& ids) const {
    QVariantList list;
    for (const QUuid& id : ids)
        list.append(canonicalIdText(id));
    ud().set(favoritesKey(), list);
}

// ---- the lock ----------------------------------------------------------

// An exclusive lock on the folder's ".lock" for one read-modify-write. A
// lock held by the other application is waited for a bounded time; the
// critical sections are short (one index rewrite).
class ClipboardDiskStore::Lock final {
public:
    explicit Lock(const QString& path) {
        const QByteArray p = QFile::encodeName(path);
        fd_ = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            // A folder we cannot write to: nothing will be written anyway.
            held_ = errno != ELOOP;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        if ((st.st_mode & 07777) != 0600)
            ::fchmod(fd_, 0600);
        QElapsedTimer waited;
        waited.start();
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > lockWaitMs) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        held_ = true;
    }
    ~Lock() {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// ---- the store ---------------------------------------------------------

namespace {

// The container's "Library/Application Support" is the container itself
// here: the data folder is this desktop's Application Support already.
QString applicationSupportFolder() {
    const QString container = platform::Roots::groupContainer();
    if (QDir().mkpath(container))
        return container;
    return platform::Roots::dataHome();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;  // an encoding failure; the previous file stays
    platform::AtomicFile::write(QFile::encodeName(path), bytes, 0600);
}

std::optional<QByteArray> readFile(const QString& path) {
    return platform::SafeFile::read(QFile::encodeName(path), ClipboardDiskStore::maxRecordBytes(), false, false);
}

}  // namespace

qint64 ClipboardDiskStore::maxRecordBytes() { return platform::PropertyList::maxFileBytes; }

ClipboardDiskStore::ClipboardDiskStore(const QString& folderName) {
    const QString parent = applicationSupportFolder();
    QDir().mkpath(parent);
    dir_ = parent + u'/' + folderName;
    ensureFolder();
}

void ClipboardDiskStore::ensureFolder() {
    const QByteArray p = QFile::encodeName(dir_);
    if (::mkdir(p.constData(), 0700) == 0)
        return;
    // An existing folder (maybe made by an older build with the default
    // mode): tightened to its owner, never through a link.
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
}

void ClipboardDiskStore::sortNewestFirst(std::vector<ClipboardRecordMeta>& metas) {
    std::stable_sort(metas.begin(), metas.end(),
                     [](const ClipboardRecordMeta& a, const ClipboardRecordMeta& b) { return a.createdAt > b.createdAt; });
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::loadIndex() {
    // The index is replaced atomically, so a read needs no lock; only a
    // rebuild (which writes) takes it.
    if (auto bytes = readFile(indexPath()))
        if (auto metas = codec::decodeIndex(*bytes)) {
            sortNewestFirst(*metas);
            return std::move(*metas);
        }
    Lock lock(lockPath());
    if (!lock.held())
        return {};
    return loadIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::loadIndexLocked() {
    if (auto bytes = readFile(indexPath()))
        if (auto metas = codec::decodeIndex(*bytes)) {
            sortNewestFirst(*metas);
            return std::move(*metas);
        }
    return rebuildIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndex() {
    Lock lock(lockPath());
    if (!lock.held())
        return {};
    return rebuildIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndexLocked() {
    std::vector<ClipboardRecordMeta> metas;
    const int dfd = platform::SafeFile::openFolder(QFile::encodeName(dir_), false);
    if (dfd >= 0) {
        DIR* dir = ::fdopendir(dfd);
        if (!dir) {
            ::close(dfd);
        } else {
            while (dirent* e = ::readdir(dir)) {
                const QByteArray name(e->d_name);
                // Hidden files (the lock among them) and anything not ".plist".
                if (name.startsWith('.') || !name.endsWith(".plist") || name == "index.plist")
                    continue;
                const int fd = platform::SafeFile::openRegularAt(::dirfd(dir), e->d_name, false);
                if (fd < 0)
                    continue;
                struct stat st {};
                QByteArray bytes;
                if (::fstat(fd, &st) == 0 && st.st_size <= maxRecordBytes()) {
                    QFile f;
                    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                        bytes = f.read(maxRecordBytes() + 1);
                }
                ::close(fd);
                if (auto r = codec::decodeRecord(bytes))
                    metas.push_back(std::move(r->meta));
            }
            ::closedir(dir);
        }
    }
    saveIndexLocked(metas);
    sortNewestFirst(metas);
    return metas;
}

void ClipboardDiskStore::saveIndex(std::vector<ClipboardRecordMeta> metas) {
    Lock lock(lockPath());
    if (lock.held())
        saveIndexLocked(std::move(metas));
}

void ClipboardDiskStore::saveIndexLocked(std::vector<ClipboardRecordMeta> metas) {
    sortNewestFirst(metas);
    writeFile(indexPath(), codec::encodeIndex(metas));
}

bool ClipboardDiskStore::save(const ClipboardRecordFile& record) {
    Lock lock(lockPath());
    if (!lock.held())
        return false;
    writeFile(recordPath(record.meta.id), codec::encodeRecord(record));
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    std::vector<ClipboardRecordMeta> kept;
    kept.reserve(metas.size() + 1);
    kept.push_back(record.meta);
    bool fresh = true;
    for (ClipboardRecordMeta& m : metas) {
        if (m.id == record.meta.id)
            continue;
        if (m.fingerprint == record.meta.fingerprint) {
            fresh = false;
            if (!favorites.contains(m.id)) {
                // The same content again: the older copy goes with its file,
                // so a rebuild cannot bring it back.
                removeFileLocked(m.id);
                continue;
            }
        }
        kept.push_back(std::move(m));
    }
    saveIndexLocked(std::move(kept));
    return fresh;
}

std::optional<ClipboardRecordFile> ClipboardDiskStore::loadRecord(const QUuid& id) {
    auto bytes = readFile(recordPath(id));
    if (!bytes)
        return std::nullopt;
    return codec::decodeRecord(*bytes);
}

void ClipboardDiskStore::removeFileLocked(const QUuid& id) {
    ::unlink(QFile::encodeName(recordPath(id)).constData());
}

void ClipboardDiskStore::removeRecord(const QUuid& id) {
    Lock lock(lockPath());
    if (!lock.held())
        return;
    removeFileLocked(id);
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    std::erase_if(metas, [&](const ClipboardRecordMeta& m) { return m.id == id; });
    saveIndexLocked(std::move(metas));
}

void ClipboardDiskStore::removeRecords(const std::function<bool(const ClipboardRecordMeta&)>& matches) {
    Lock lock(lockPath());
    if (!lock.held())
        return;
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    std::vector<ClipboardRecordMeta> kept;
    kept.reserve(metas.size());
    for (ClipboardRecordMeta& m : metas) {
        if (matches(m))
            removeFileLocked(m.id);
        else
            kept.push_back(std::move(m));
    }
    saveIndexLocked(std::move(kept));
}

void ClipboardDiskStore::prune(
    const std::function<std::vector<QUuid>(const std::vector<ClipboardRecordMeta>&)>& choose) {
    Lock lock(lockPath());
    if (!lock.held())
        return;
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    const std::vector<QUuid> ids = choose(metas);
    if (ids.empty())
        return;
    const QSet<QUuid> doomed(ids.begin(), ids.end());
    std::vector<ClipboardRecordMeta> kept;
    kept.reserve(metas.size());
    for (ClipboardRecordMeta& m : metas) {
        if (doomed.contains(m.id))
            removeFileLocked(m.id);
        else
            kept.push_back(std::move(m));
    }
    saveIndexLocked(std::move(kept));
}

void ClipboardDiskStore::clearExcept(const QSet<QUuid>& keep) {
    Lock lock(lockPath());
    if (!lock.held())
        return;
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    std::vector<ClipboardRecordMeta> kept;
    for (ClipboardRecordMeta& m : metas) {
        if (keep.contains(m.id))
            kept.push_back(std::move(m));
        else
            removeFileLocked(m.id);
    }
    saveIndexLocked(kept);
    sweepLocked(kept, keep);
}

void ClipboardDiskStore::sweepLocked(const std::vector<ClipboardRecordMeta>& indexed, const QSet<QUuid>& keep) {
    static const QRegularExpression recordName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist$"));
    // The temporary files of an atomic write: the target's name and six characters.
    static const QRegularExpression tempName(QStringLiteral(
        "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}|index)\\.plist\\.[A-Za-z0-9]{6}$"));
    QSet<QUuid> listed;
    for (const ClipboardRecordMeta& m : indexed)
        listed.insert(m.id);
    const int dfd = platform::SafeFile::openFolder(QFile::encodeName(dir_), false);
    if (dfd < 0)
        return;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    std::vector<QByteArray> doomed;
    while (dirent* e = ::readdir(dir)) {
        const QString name = QString::fromLatin1(e->d_name);
        bool remove = false;
        if (recordName.match(name).hasMatch()) {
            const auto id = parseIdText(name.left(36));
            remove = id && !listed.contains(*id) && !keep.contains(*id);
        } else if (tempName.match(name).hasMatch()) {
            remove = true;
        }
        if (!remove)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            doomed.emplace_back(e->d_name);
    }
    for (const QByteArray& name : doomed)
        ::unlinkat(::dirfd(dir), name.constData(), 0);
    ::closedir(dir);
}

}  // namespace clipboard
