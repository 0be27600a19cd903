#include "modules/clipboard/ClipboardDiskStore.h"

#include "modules/clipboard/ClipboardRetention.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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

ClipboardRetentionOption GroupDefaults::loadRetentionOption() const {
    platform::Defaults& d = ud();
    d.synchronize();  // the other application may have just changed it
    if (d.hasStoredValue(retentionKey()))
        return retentionFromTitle(d.stringValue(retentionKey()).value_or(QString()))
            .value_or(ClipboardRetentionOption::last100);
    if (const auto legacy = retentionFromTitle(d.stringValue(legacyRetentionKey()).value_or(QString()))) {
        d.set(retentionKey(), retentionTitle(*legacy));
        return *legacy;
    }
    return ClipboardRetentionOption::last100;
}

void GroupDefaults::saveRetentionOption(ClipboardRetentionOption option) const {
    ud().set(retentionKey(), retentionTitle(option));
    ud().synchronize();  // on disk before the other application reads it
    platform::DistributedNotificationCenter::defaultCenter().post(notifications::clipboardRetentionChanged);
}

// ---- the lock ----------------------------------------------------------

// An exclusive lock on the folder's ".lock" for one read-modify-write. A
// lock held by the other application is waited for a bounded time; the
// critical sections are short (one index rewrite).
class ClipboardDiskStore::Lock final {
public:
    explicit Lock(int dirFd) {
        if (dirFd < 0)
            return;  // an unusable folder: nothing is done in it
        fd_ = ::openat(dirFd, ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

// A regular file of the folder, not through a link, up to the cap.
std::optional<QByteArray> readFileAt(int dirFd, const char* name) {
    if (dirFd < 0)
        return std::nullopt;
    const int fd = platform::SafeFile::openRegularAt(dirFd, name, false);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size <= ClipboardDiskStore::maxRecordBytes()) {
        QFile f;
        if (f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            QByteArray bytes = f.read(ClipboardDiskStore::maxRecordBytes() + 1);
            if (bytes.size() <= ClipboardDiskStore::maxRecordBytes() && f.error() == QFileDevice::NoError)
                out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

QByteArray recordName(const QUuid& id) { return QFile::encodeName(recordFileName(id)); }

constexpr char indexName[] = "index.plist";
constexpr char journalName[] = "index.journal";

quint64 fingerprintHash(const QString& fingerprint) {
    return qHashBits(fingerprint.constData(), size_t(fingerprint.size()) * sizeof(QChar), 0x7477636c6970ULL);
}

QByteArray journalEntry(const platform::PlistValue& op) {
    const QByteArray body = platform::PropertyList::encode(op, platform::PropertyList::Format::Binary);
    if (body.isEmpty())
        return {};
    const quint32 n = quint32(body.size());
    QByteArray out(4, Qt::Uninitialized);
    std::memcpy(out.data(), &n, 4);
    return out + body;
}

QByteArray addEntry(const ClipboardRecordMeta& meta) {
    platform::PlistValue op = platform::PlistValue::dictionary();
    op.insert(QStringLiteral("add"), codec::encodeMeta(meta));
    return journalEntry(op);
}

QByteArray removeEntry(const QUuid& id) {
    platform::PlistValue op = platform::PlistValue::dictionary();
    op.insert(QStringLiteral("remove"), platform::PlistValue::string(canonicalIdText(id)));
    return journalEntry(op);
}

// One change of the journal: an added summary, or an id removed.
struct JournalOp {
    std::optional<ClipboardRecordMeta> add;
    QUuid remove;
};

// Replays the entries from `offset` until the end or the first entry that
// is cut short (a write that never finished); returns the end of the last
// whole entry.
qint64 readJournal(const QByteArray& bytes, qint64 offset, const std::function<void(JournalOp)>& apply, int* count) {
    while (offset + 4 <= bytes.size()) {
        quint32 n = 0;
        std::memcpy(&n, bytes.constData() + offset, 4);
        if (qint64(n) > bytes.size() - offset - 4)
            break;
        auto v = platform::PropertyList::decode(QByteArray::fromRawData(bytes.constData() + offset + 4, n));
        if (!v || v->type() != platform::PlistValue::Type::Dictionary)
            break;
        JournalOp op;
        if (const platform::PlistValue* add = v->find(QStringLiteral("add"))) {
            op.add = codec::decodeMeta(*add);
            if (!op.add)
                break;
        } else if (const platform::PlistValue* removed = v->find(QStringLiteral("remove"))) {
            const auto id = parseIdText(removed->stringValue());
            if (!id)
                break;
            op.remove = *id;
        } else {
            break;
        }
        apply(std::move(op));
        if (count)
            ++*count;
        offset += 4 + qint64(n);
    }
    return offset;
}

}  // namespace

qint64 ClipboardDiskStore::maxRecordBytes() { return platform::PropertyList::maxFileBytes; }

namespace {

// The identity of a file of the folder now (size -1 when absent).
template <class Stamp>
Stamp stampOf(int dirFd, const char* name) {
    Stamp s;
    struct stat st {};
    if (dirFd >= 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        s.dev = quint64(st.st_dev);
        s.ino = quint64(st.st_ino);
        s.size = st.st_size;
        s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return s;
}

}  // namespace

ClipboardDiskStore::IndexFiles ClipboardDiskStore::readIndexFiles() {
    IndexFiles out;
    // Stamped before reading: a change made meanwhile makes the next check
    // read again rather than miss it.
    out.indexStamp = stampOf<FileStamp>(dirFd_, indexName);
    out.journalStamp = stampOf<FileStamp>(dirFd_, journalName);
    auto snapshot = readFileAt(dirFd_, indexName);
    std::optional<std::vector<ClipboardRecordMeta>> metas;
    if (snapshot)
        metas = codec::decodeIndex(*snapshot);
    if (!metas)
        return out;
    out.snapshotReadable = true;
    std::vector<ClipboardRecordMeta> added;  // in journal order
    QHash<QUuid, qsizetype> addedAt;
    QSet<QUuid> removed;
    if (auto journal = readFileAt(dirFd_, journalName)) {
        out.journalEnd = readJournal(
            *journal, 0,
            [&](JournalOp op) {
                if (op.add) {
                    const QUuid id = op.add->id;
                    removed.remove(id);
                    if (auto it = addedAt.find(id); it != addedAt.end())
                        added[*it].id = QUuid();  // superseded
                    addedAt.insert(id, added.size());
                    added.push_back(std::move(*op.add));
                } else {
                    removed.insert(op.remove);
                    if (auto it = addedAt.find(op.remove); it != addedAt.end()) {
                        added[*it].id = QUuid();
                        addedAt.erase(it);
                    }
                }
            },
            &out.journalEntries);
    }
    // As the saves put them: each added summary first, the latest first,
    // then the stable sort by date.
    std::vector<ClipboardRecordMeta>& result = out.metas;
    result.reserve(added.size() + metas->size());
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        if (!it->id.isNull())
            result.push_back(std::move(*it));
    for (ClipboardRecordMeta& m : *metas)
        if (!removed.contains(m.id) && !addedAt.contains(m.id))
            result.push_back(std::move(m));
    sortNewestFirst(result);
    return out;
}

void ClipboardDiskStore::takeSummaries(const IndexFiles& files) {
    summaries_.clear();
    summaries_.reserve(files.metas.size());
    for (const ClipboardRecordMeta& m : files.metas)
        summaries_.push_back({m.id, m.createdAt, fingerprintHash(m.fingerprint)});
    indexStamp_ = files.indexStamp;
    journalStamp_ = files.journalStamp;
    journalEnd_ = files.journalEnd;
    journalEntries_ = files.journalEntries;
    summariesValid_ = true;
}

bool ClipboardDiskStore::refreshSummariesLocked() {
    const FileStamp index = stampOf<FileStamp>(dirFd_, indexName);
    const FileStamp journal = stampOf<FileStamp>(dirFd_, journalName);
    // An absent journal (size -1) is an empty one.
    const qint64 journalSize = std::max<qint64>(journal.size, 0);
    const bool sameJournal =
        journal.ino == journalStamp_.ino && journal.dev == journalStamp_.dev && journalSize >= journalEnd_;
    if (summariesValid_ && index == indexStamp_ && sameJournal) {
        if (journalSize > journalEnd_) {
            // The other application's changes since our last look.
            if (auto bytes = readFileAt(dirFd_, journalName)) {
                journalEnd_ = readJournal(
                    *bytes, journalEnd_,
                    [&](JournalOp op) {
                        const QUuid id = op.add ? op.add->id : op.remove;
                        std::erase_if(summaries_, [&](const Summary& x) { return x.id == id; });
                        if (op.add) {
                            const Summary s{id, op.add->createdAt, fingerprintHash(op.add->fingerprint)};
                            auto at = std::find_if(summaries_.begin(), summaries_.end(),
                                                   [&](const Summary& x) { return x.createdAt <= s.createdAt; });
                            summaries_.insert(at, s);
                        }
                    },
                    &journalEntries_);
            }
        }
        journalStamp_ = journal;
        return true;
    }
    IndexFiles files = readIndexFiles();
    if (!files.snapshotReadable) {
        rebuildIndexLocked();
        files = readIndexFiles();
        if (!files.snapshotReadable)
            return false;
    }
    takeSummaries(files);
    return true;
}

bool ClipboardDiskStore::appendLocked(const QByteArray& entries) {
    if (dirFd_ < 0 || entries.isEmpty())
        return false;
    const int fd = ::openat(dirFd_, journalName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A change cut short at the end is dropped before ours follows it.
    if (ok && st.st_size != journalEnd_)
        ok = ::ftruncate(fd, journalEnd_) == 0;
    if (ok && stepError(Step::appendJournal, journalName) != 0)
        ok = false;
    qsizetype done = 0;
    while (ok && done < entries.size()) {
        const ssize_t n = ::pwrite(fd, entries.constData() + done, size_t(entries.size() - done), journalEnd_ + done);
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    if (ok)
        ok = ::fdatasync(fd) == 0;
    if (!ok && !halted_)
        ::ftruncate(fd, journalEnd_);  // nothing half-written stays
    ::close(fd);
    if (!ok)
        return false;
    journalEnd_ += entries.size();
    journalStamp_ = stampOf<FileStamp>(dirFd_, journalName);
    return true;
}

void ClipboardDiskStore::warmUp() {
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    refreshSummariesLocked();
}

void ClipboardDiskStore::compactIfNeeded() {
    {
        Lock lock(dirFd_);
        if (!lock.held())
            return;
        std::lock_guard guard(summariesMutex_);
        if (refreshSummariesLocked() && journalEntries_ < compactAfterEntries)
            return;
    }
    compact();
}

void ClipboardDiskStore::compact() {
    // The long part, reading and encoding the whole index, runs without the
    // lock, so no save of either application waits for it; the result takes
    // the index's place only when neither file changed meanwhile.
    const IndexFiles files = readIndexFiles();
    if (!files.snapshotReadable)
        return;
    const QByteArray bytes = codec::encodeIndex(files.metas);
    if (bytes.isEmpty())
        return;
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    if (stampOf<FileStamp>(dirFd_, indexName) != files.indexStamp ||
        stampOf<FileStamp>(dirFd_, journalName) != files.journalStamp)
        return;  // the next capture folds it
    if (stepError(Step::writeIndex, indexName) != 0 ||
        platform::AtomicFile::writeAt(dirFd_, indexName, bytes, 0600) != 0)
        return;
    if (stepError(Step::removeJournal, journalName) == 0)
        ::unlinkat(dirFd_, journalName, 0);
    summariesValid_ = false;
}

ClipboardDiskStore::ClipboardDiskStore(const QString& folderName) {
    const QString parent = applicationSupportFolder();
    QDir().mkpath(parent);
    dir_ = parent + u'/' + folderName;
    openFolder(parent, folderName);
}

ClipboardDiskStore::~ClipboardDiskStore() {
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

void ClipboardDiskStore::openFolder(const QString& parent, const QString& folderName) {
    // Opened once, without following a link, and checked: every later
    // operation is relative to this descriptor, so a link or another user's
    // folder put in its place afterwards is never written to either.
    const int parentFd = platform::SafeFile::openFolder(QFile::encodeName(parent), true);
    if (parentFd < 0) {
        folderProblem_ = QStringLiteral("Clipboard history is off: its folder \u201C%1\u201D cannot be opened (%2).")
                             .arg(dir_, QString::fromLocal8Bit(::strerror(errno)));
        return;
    }
    const QByteArray name = QFile::encodeName(folderName);
    ::mkdirat(parentFd, name.constData(), 0700);
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(parentFd);
    struct stat st {};
    if (fd < 0) {
        struct stat link {};
        const bool isLink = openError == ELOOP ||
                            (::lstat(QFile::encodeName(dir_).constData(), &link) == 0 && S_ISLNK(link.st_mode));
        folderProblem_ = isLink ? QStringLiteral("Clipboard history is off: \u201C%1\u201D is a link, not a folder.").arg(dir_)
                                : QStringLiteral("Clipboard history is off: its folder \u201C%1\u201D cannot be opened (%2).")
                                      .arg(dir_, QString::fromLocal8Bit(::strerror(openError)));
        return;
    }
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        folderProblem_ = QStringLiteral("Clipboard history is off: its folder \u201C%1\u201D belongs to another user.").arg(dir_);
        return;
    }
    // A folder made by an older build with the default mode is tightened.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int err = errno;
        ::close(fd);
        folderProblem_ = QStringLiteral("Clipboard history is off: its folder \u201C%1\u201D cannot be made private (%2).")
                             .arg(dir_, QString::fromLocal8Bit(::strerror(err)));
        return;
    }
    dirFd_ = fd;
}

int ClipboardDiskStore::stepError(Step step, const QByteArray& name) {
    if (halted_)
        return ECANCELED;
    const int err = faultHook ? faultHook(step, name) : 0;
    if (err == crashNow)
        halted_ = true;
    return err == crashNow ? ECANCELED : err;
}

void ClipboardDiskStore::sortNewestFirst(std::vector<ClipboardRecordMeta>& metas) {
    std::stable_sort(metas.begin(), metas.end(),
                     [](const ClipboardRecordMeta& a, const ClipboardRecordMeta& b) { return a.createdAt > b.createdAt; });
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::loadIndex() {
    // The index is replaced atomically and the journal only grows (a change
    // cut short at its end is left out), so a read needs no lock; only a
    // rebuild (which writes) takes it.
    // A compaction between reading the index and its journal is seen by the
    // index's identity: read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        IndexFiles files = readIndexFiles();
        if (!files.snapshotReadable)
            break;
        if (stampOf<FileStamp>(dirFd_, indexName) == files.indexStamp)
            return std::move(files.metas);
    }
    Lock lock(dirFd_);
    if (!lock.held())
        return {};
    std::lock_guard guard(summariesMutex_);
    return loadIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::loadIndexLocked() {
    if (IndexFiles files = readIndexFiles(); files.snapshotReadable)
        return std::move(files.metas);
    return rebuildIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndex() {
    Lock lock(dirFd_);
    if (!lock.held())
        return {};
    std::lock_guard guard(summariesMutex_);
    return rebuildIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndexLocked() {
    std::vector<ClipboardRecordMeta> metas;
    const int dfd = dirFd_ >= 0 ? ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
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
                const auto bytes = readFileAt(::dirfd(dir), e->d_name);
                if (!bytes)
                    continue;
                if (auto r = codec::decodeRecord(*bytes))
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
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    saveIndexLocked(std::move(metas));
}

void ClipboardDiskStore::saveIndexLocked(std::vector<ClipboardRecordMeta> metas) {
    sortNewestFirst(metas);
    const QByteArray bytes = codec::encodeIndex(metas);
    if (bytes.isEmpty() || dirFd_ < 0)
        return;
    if (stepError(Step::writeIndex, indexName) != 0 ||
        platform::AtomicFile::writeAt(dirFd_, indexName, bytes, 0600) != 0)
        return;  // the old index and its journal stay as they were
    // The journal's changes are in the index now.
    if (stepError(Step::removeJournal, journalName) == 0)
        ::unlinkat(dirFd_, journalName, 0);
    summariesValid_ = false;
}

bool ClipboardDiskStore::save(const ClipboardRecordFile& record) {
    Lock lock(dirFd_);
    if (!lock.held())
        return false;
    std::lock_guard guard(summariesMutex_);
    const QByteArray encoded = codec::encodeRecord(record);
    if (!encoded.isEmpty() && stepError(Step::writeRecord, recordName(record.meta.id)) == 0)
        platform::AtomicFile::writeAt(dirFd_, recordName(record.meta.id), encoded, 0600);
    if (!refreshSummariesLocked())
        return true;
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    const quint64 fingerprint = fingerprintHash(record.meta.fingerprint);
    QByteArray entries;
    QSet<QUuid> gone;
    bool fresh = true;
    for (const Summary& s : summaries_) {
        if (s.id == record.meta.id || s.fingerprint != fingerprint)
            continue;
        fresh = false;
        if (favorites.contains(s.id))
            continue;
        // The same content again: the older copy goes with its file, so a
        // rebuild cannot bring it back.
        removeFileLocked(s.id);
        entries += removeEntry(s.id);
        gone.insert(s.id);
    }
    entries += addEntry(record.meta);
    if (!appendLocked(entries)) {
        summariesValid_ = false;
        return fresh;
    }
    journalEntries_ += int(gone.size()) + 1;
    std::erase_if(summaries_, [&](const Summary& s) { return s.id == record.meta.id || gone.contains(s.id); });
    const Summary added{record.meta.id, record.meta.createdAt, fingerprint};
    auto at = std::find_if(summaries_.begin(), summaries_.end(),
                           [&](const Summary& x) { return x.createdAt <= added.createdAt; });
    summaries_.insert(at, added);
    return fresh;
}

std::optional<ClipboardRecordFile> ClipboardDiskStore::loadRecord(const QUuid& id) {
    auto bytes = readFileAt(dirFd_, recordName(id).constData());
    if (!bytes)
        return std::nullopt;
    return codec::decodeRecord(*bytes);
}

void ClipboardDiskStore::removeFileLocked(const QUuid& id) {
    if (dirFd_ >= 0 && stepError(Step::removeRecord, recordName(id)) == 0)
        ::unlinkat(dirFd_, recordName(id).constData(), 0);
}

void ClipboardDiskStore::removeRecord(const QUuid& id) {
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    removeFileLocked(id);
    std::vector<ClipboardRecordMeta> metas = loadIndexLocked();
    std::erase_if(metas, [&](const ClipboardRecordMeta& m) { return m.id == id; });
    saveIndexLocked(std::move(metas));
}

void ClipboardDiskStore::removeRecords(const std::function<bool(const ClipboardRecordMeta&)>& matches) {
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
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
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    if (!refreshSummariesLocked())
        return;
    // The rule reads ids and dates only.
    std::vector<ClipboardRecordMeta> metas(summaries_.size());
    for (size_t i = 0; i < summaries_.size(); ++i) {
        metas[i].id = summaries_[i].id;
        metas[i].createdAt = summaries_[i].createdAt;
    }
    const std::vector<QUuid> ids = choose(metas);
    if (ids.empty())
        return;
    const QSet<QUuid> doomed(ids.begin(), ids.end());
    QByteArray entries;
    for (const QUuid& id : doomed) {
        removeFileLocked(id);
        entries += removeEntry(id);
    }
    if (!appendLocked(entries)) {
        summariesValid_ = false;
        return;
    }
    journalEntries_ += int(doomed.size());
    std::erase_if(summaries_, [&](const Summary& s) { return doomed.contains(s.id); });
}

void ClipboardDiskStore::clearExcept(const QSet<QUuid>& keep) {
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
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
    const int dfd = dirFd_ >= 0 ? ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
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
        if (stepError(name.endsWith(".plist") ? Step::removeRecord : Step::removeTemporary, name) == 0)
            ::unlinkat(::dirfd(dir), name.constData(), 0);
    ::closedir(dir);
}

}  // namespace clipboard
