#include "modules/clipboard/ClipboardDiskStore.h"

#include "modules/clipboard/ClipboardRetention.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDebug>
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

// A file of the folder as read: absent, there but not readable (a link, a
// folder, over the cap, a read error), or its bytes with the status of the
// descriptor they came from.
struct FileRead {
    enum class State { absent, unreadable, read } state = State::absent;
    QByteArray bytes;
    struct stat st {};
    int error = 0;
};

// A regular file of the folder, not through a link, up to the cap.
FileRead readFileAt(int dirFd, const char* name) {
    FileRead out;
    if (dirFd < 0) {
        out.state = FileRead::State::unreadable;
        out.error = EBADF;
        return out;
    }
    const int fd = platform::SafeFile::openRegularAt(dirFd, name, false);
    if (fd < 0) {
        out.error = errno;
        out.state = out.error == ENOENT ? FileRead::State::absent : FileRead::State::unreadable;
        return out;
    }
    out.state = FileRead::State::unreadable;
    const qint64 cap = ClipboardDiskStore::maxRecordBytes();
    if (::fstat(fd, &out.st) != 0) {
        out.error = errno;
    } else if (out.st.st_size > cap) {
        out.error = EFBIG;
    } else {
        // One byte past the cap tells a file that grew since fstat.
        std::optional<QByteArray> bytes = platform::SafeFile::readOpen(fd, cap + 1, true);
        if (!bytes) {
            out.error = EIO;
        } else if (bytes->size() > cap) {
            out.error = EFBIG;
        } else {
            out.bytes = std::move(*bytes);
            out.state = FileRead::State::read;
        }
    }
    ::close(fd);
    return out;
}

std::optional<QByteArray> readBytesAt(int dirFd, const char* name) {
    FileRead r = readFileAt(dirFd, name);
    if (r.state != FileRead::State::read)
        return std::nullopt;
    return std::move(r.bytes);
}

QString errorText(int err) { return QString::fromLocal8Bit(::strerror(err)); }

QByteArray recordName(const QUuid& id) { return QFile::encodeName(recordFileName(id)); }

constexpr char indexName[] = "index.plist";
constexpr char journalName[] = "index.journal";
// A record file's second name while its removal cannot be journalled.
constexpr char kRemovalMark[] = ".removing";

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

struct JournalRead {
    qint64 end = 0;  // after the last whole entry
    int entries = 0;
    // An entry was skipped, or the journal ends in one cut short: what it
    // held is known only to the record files.
    bool damaged = false;
};

std::optional<JournalOp> decodeJournalOp(const char* data, quint32 n) {
    auto v = platform::PropertyList::decode(QByteArray::fromRawData(data, n));
    if (!v || v->type() != platform::PlistValue::Type::Dictionary)
        return std::nullopt;
    JournalOp op;
    if (const platform::PlistValue* add = v->find(QStringLiteral("add"))) {
        op.add = codec::decodeMeta(*add);
        if (!op.add)
            return std::nullopt;
    } else if (const platform::PlistValue* removed = v->find(QStringLiteral("remove"))) {
        const auto id = parseIdText(removed->stringValue());
        if (!id)
            return std::nullopt;
        op.remove = *id;
    } else {
        return std::nullopt;
    }
    return op;
}

// Replays the entries from `offset`. An entry whose length is whole but
// whose content does not decode is passed over, never the end of the log:
// the length says where the next one starts. Reading stops at an entry cut
// short (a write that never finished, or a damaged length).
JournalRead readJournal(const QByteArray& bytes, qint64 offset, const std::function<void(JournalOp)>& apply) {
    JournalRead out;
    while (offset + 4 <= bytes.size()) {
        quint32 n = 0;
        std::memcpy(&n, bytes.constData() + offset, 4);
        if (qint64(n) > bytes.size() - offset - 4)
            break;
        if (auto op = decodeJournalOp(bytes.constData() + offset + 4, n)) {
            apply(std::move(*op));
            ++out.entries;
        } else {
            out.damaged = true;
        }
        offset += 4 + qint64(n);
    }
    out.end = offset;
    if (offset != bytes.size())
        out.damaged = true;
    return out;
}

// The ids the journal removes and does not add again after: records whose
// removal was under way or done. Entries that do not decode are passed over.
QSet<QUuid> removalsOf(const QByteArray& journal) {
    QSet<QUuid> out;
    readJournal(journal, 0, [&](JournalOp op) {
        if (op.add)
            out.remove(op.add->id);
        else
            out.insert(op.remove);
    });
    return out;
}

}  // namespace

qint64 ClipboardDiskStore::maxRecordBytes() { return platform::PropertyList::maxFileBytes; }

namespace {

// The identity of an entry of the folder now: size -1 when absent, -2 when
// it is not a regular file.
template <class Stamp>
Stamp stampOf(int dirFd, const char* name) {
    Stamp s;
    struct stat st {};
    if (dirFd >= 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        s.dev = quint64(st.st_dev);
        s.ino = quint64(st.st_ino);
        s.size = S_ISREG(st.st_mode) ? st.st_size : -2;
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
    std::optional<std::vector<ClipboardRecordMeta>> metas;
    if (auto snapshot = readBytesAt(dirFd_, indexName))
        metas = codec::decodeIndex(*snapshot);
    if (!metas) {
        out.needsRebuild = true;
        return out;
    }
    std::vector<ClipboardRecordMeta> added;  // in journal order
    QHash<QUuid, qsizetype> addedAt;
    QSet<QUuid> removed;
    FileRead journal = readFileAt(dirFd_, journalName);
    if (journal.state == FileRead::State::unreadable) {
        out.needsRebuild = true;
        out.journalError = journal.error;
    } else if (journal.state == FileRead::State::read) {
        const JournalRead read = readJournal(journal.bytes, 0, [&](JournalOp op) {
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
        });
        out.journalEnd = read.end;
        out.journalEntries = read.entries;
        out.needsRebuild = read.damaged;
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
        bool caughtUp = journalSize == journalEnd_;
        if (!caughtUp) {
            // The other application's changes since our last look.
            if (auto bytes = readBytesAt(dirFd_, journalName)) {
                const JournalRead read = readJournal(*bytes, journalEnd_, [&](JournalOp op) {
                    const QUuid id = op.add ? op.add->id : op.remove;
                    std::erase_if(summaries_, [&](const Summary& x) { return x.id == id; });
                    if (op.add) {
                        const Summary s{id, op.add->createdAt, fingerprintHash(op.add->fingerprint)};
                        auto at = std::find_if(summaries_.begin(), summaries_.end(),
                                               [&](const Summary& x) { return x.createdAt <= s.createdAt; });
                        summaries_.insert(at, s);
                    }
                });
                journalEnd_ = read.end;
                journalEntries_ += read.entries;
                caughtUp = !read.damaged;
            }
        }
        if (caughtUp) {
            journalStamp_ = journal;
            return true;
        }
        summariesValid_ = false;  // read whole below, and rebuilt
    }
    IndexFiles files = readIndexFiles();
    if (files.needsRebuild) {
        // Nothing is written over an index or a journal that could not be
        // read whole until every record file is listed again.
        rebuildIndexLocked(&files.metas);
        summariesRebuilt_ = true;
        files = readIndexFiles();
        if (files.needsRebuild) {
            if (problem_.isEmpty())
                problem_ = cannotUse(journalName, files.journalError ? files.journalError : EIO);
            return false;
        }
    }
    takeSummaries(files);
    return true;
}

QString ClipboardDiskStore::cannotUse(const char* name, int err) const {
    return QStringLiteral("\u201C%1/%2\u201D cannot be written (%3).")
        .arg(dir_, QString::fromLatin1(name), errorText(err));
}

bool ClipboardDiskStore::appendLocked(const QByteArray& entries) {
    if (dirFd_ < 0 || entries.isEmpty())
        return false;
    const int fd = ::openat(dirFd_, journalName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        problem_ = cannotUse(journalName, errno);
        return false;
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    // A change of ours cut short at the end is dropped before ours follows
    // it (anything else there was read whole under this lock).
    else if (st.st_size != journalEnd_ && ::ftruncate(fd, journalEnd_) != 0)
        err = errno;
    if (err == 0)
        err = stepError(Step::appendJournal, journalName);
    qsizetype done = 0;
    while (err == 0 && done < entries.size()) {
        const ssize_t n = ::pwrite(fd, entries.constData() + done, size_t(entries.size() - done), journalEnd_ + done);
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            err = n < 0 ? errno : EIO;
    }
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err != 0 && !halted_ && S_ISREG(st.st_mode)) {
        // Nothing half-written stays; where even this fails, the reader
        // skips an entry that does not decode.
        [[maybe_unused]] const int cut = ::ftruncate(fd, journalEnd_);
    }
    ::close(fd);
    if (err != 0) {
        problem_ = cannotUse(journalName, err);
        return false;
    }
    journalEnd_ += entries.size();
    journalStamp_ = stampOf<FileStamp>(dirFd_, journalName);
    return true;
}

bool ClipboardDiskStore::writeIndexLocked(const QByteArray& bytes) {
    if (dirFd_ < 0 || bytes.isEmpty())
        return false;
    int err = stepError(Step::writeIndex, indexName);
    if (err == 0)
        err = platform::AtomicFile::writeAt(dirFd_, indexName, bytes, 0600);
    if (err != 0) {
        problem_ = cannotUse(indexName, err);
        return false;  // the old index and its journal stay as they were
    }
    summariesValid_ = false;
    return true;
}

QSet<QUuid> ClipboardDiskStore::journalRemovalsLocked() {
    const auto bytes = readBytesAt(dirFd_, journalName);
    return bytes ? removalsOf(*bytes) : QSet<QUuid>();
}

bool ClipboardDiskStore::removeFilesLocked(const QSet<QUuid>& ids) {
    bool gone = true;
    for (const QUuid& id : ids) {
        const QByteArray name = recordName(id);
        struct stat st {};
        if (::fstatat(dirFd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int err = stepError(Step::removeRecord, name);
        if (err == 0 && ::unlinkat(dirFd_, name.constData(), 0) != 0 && errno != ENOENT)
            err = errno;
        gone = gone && err == 0;
    }
    return gone;
}

bool ClipboardDiskStore::dropJournalLocked() {
    if (stampOf<FileStamp>(dirFd_, journalName).size == -1)
        return true;
    // The journal is the one record of removals that outlives a damaged
    // index: it goes only after the files it removes.
    if (!removeFilesLocked(journalRemovalsLocked())) {
        summariesValid_ = false;
        return false;
    }
    int err = stepError(Step::removeJournal, journalName);
    if (err == 0 && ::unlinkat(dirFd_, journalName, 0) != 0 && errno != ENOENT)
        err = errno;
    summariesValid_ = false;
    if (err != 0) {
        problem_ = cannotUse(journalName, err);
        return false;
    }
    return true;
}

bool ClipboardDiskStore::warmUp() {
    Lock lock(dirFd_);
    if (!lock.held())
        return false;
    std::lock_guard guard(summariesMutex_);
    // A record file the index does not list is one whose removal or whose
    // save was cut short: left there, a later rebuild of the index would
    // list a deleted record again. Only an index read whole says which
    // files are unlisted; after a rebuild every file that loads is listed.
    summariesRebuilt_ = false;
    bool readWhole = refreshSummariesLocked() && !summariesRebuilt_;
    // A listed record whose file is gone (a removal cut short on a full
    // disk) is a row without data: it is dropped, and said so.
    QSet<QUuid> missing;
    if (readWhole) {
        for (const Summary& s : summaries_) {
            struct stat st {};
            if (::fstatat(dirFd_, recordName(s.id).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                missing.insert(s.id);
        }
    }
    if (!missing.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[Clipboard] %1 listed record(s) without a file in %2 are no longer listed.")
                                    .arg(missing.size())
                                    .arg(dir_);
        removeMatchingLocked([&](const ClipboardRecordMeta& m) { return missing.contains(m.id); }, nullptr);
        summariesRebuilt_ = false;
        readWhole = refreshSummariesLocked() && !summariesRebuilt_;
    }
    QSet<QUuid> listed;
    if (readWhole)
        for (const Summary& s : summaries_)
            listed.insert(s.id);
    // Under the lock every write of either application is finished: the
    // temporary files left now are those of writes that were killed.
    removeEntriesLocked([&](const QString& name) {
        if (isTemporaryName(name))
            return true;
        const auto id = readWhole ? recordIdOfName(name) : std::nullopt;
        return id && !listed.contains(*id);
    });
    return !missing.isEmpty();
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
    // the index's place only when neither file changed meanwhile. Replaying
    // the journal again over its own fold changes nothing, so a crash
    // between the new index and the journal's removal loses and revives
    // nothing.
    const IndexFiles files = readIndexFiles();
    if (files.needsRebuild)
        return;  // the next save rebuilds it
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
    if (writeIndexLocked(bytes))
        dropJournalLocked();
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
    // The index is replaced atomically and the journal only grows, so a read
    // needs no lock; a journal that ends in a change cut short (perhaps one
    // being appended now) is read again under the lock, and rebuilt then if
    // it still is.
    // A compaction between reading the index and its journal is seen by the
    // index's identity: read again.
    IndexFiles files;
    for (int attempt = 0; attempt < 3; ++attempt) {
        files = readIndexFiles();
        if (files.needsRebuild)
            break;  // or an append under way: seen again under the lock
        if (stampOf<FileStamp>(dirFd_, indexName) == files.indexStamp)
            return std::move(files.metas);
    }
    Lock lock(dirFd_);
    if (!lock.held())
        return std::move(files.metas);  // what could be read, rather than nothing
    std::lock_guard guard(summariesMutex_);
    return loadIndexLocked();
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::loadIndexLocked() {
    IndexFiles files = readIndexFiles();
    if (!files.needsRebuild)
        return std::move(files.metas);
    return rebuildIndexLocked(&files.metas);
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndex() {
    Lock lock(dirFd_);
    if (!lock.held())
        return {};
    std::lock_guard guard(summariesMutex_);
    return rebuildIndexLocked(nullptr);
}

std::vector<ClipboardRecordMeta> ClipboardDiskStore::rebuildIndexLocked(const std::vector<ClipboardRecordMeta>* order) {
    // A removal cut short left files the journal removes: they are not
    // listed again, whatever happened to the index since.
    const QSet<QUuid> removed = journalRemovalsLocked();
    std::vector<ClipboardRecordMeta> metas;
    std::vector<QByteArray> markedNames;  // removals cut short on a full disk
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
                // Only a second name of this very file marks it: a record
                // written again under its id since is not the removed one.
                struct stat marked {}, record {};
                if (::fstatat(::dirfd(dir), (name + kRemovalMark).constData(), &marked, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ::fstatat(::dirfd(dir), e->d_name, &record, AT_SYMLINK_NOFOLLOW) == 0 &&
                    marked.st_ino == record.st_ino && marked.st_dev == record.st_dev && S_ISREG(record.st_mode)) {
                    markedNames.push_back(name);
                    continue;
                }
                const auto bytes = readBytesAt(::dirfd(dir), e->d_name);
                if (!bytes)
                    continue;
                if (auto r = codec::decodeRecord(*bytes); r && !removed.contains(r->meta.id))
                    metas.push_back(std::move(r->meta));
            }
            ::closedir(dir);
        }
    }
    if (order && !order->empty()) {
        // Records of equal dates keep the order the readable part of the
        // index gave them; the folder's listing order means nothing.
        QHash<QUuid, qsizetype> place;
        for (qsizetype i = 0; i < qsizetype(order->size()); ++i)
            place.insert((*order)[size_t(i)].id, i);
        std::stable_sort(metas.begin(), metas.end(), [&](const ClipboardRecordMeta& a, const ClipboardRecordMeta& b) {
            return place.value(a.id, place.size()) < place.value(b.id, place.size());
        });
    }
    // Their removal finishes now.
    for (const QByteArray& name : markedNames) {
        if (stepError(Step::removeRecord, name) == 0)
            ::unlinkat(dirFd_, name.constData(), 0);
        if (stepError(Step::removeTemporary, name + kRemovalMark) == 0)
            ::unlinkat(dirFd_, (name + kRemovalMark).constData(), 0);
    }
    sortNewestFirst(metas);
    // Every change the journal held is in the record files and the removals
    // above: the journal goes only once their list is in place (a crash
    // between the two leaves it to be read, found damaged and rebuilt again),
    // and the files it removes before it (see dropJournalLocked).
    if (writeIndexLocked(codec::encodeIndex(metas)))
        dropJournalLocked();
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
    // A new index over a journal it does not follow would have the journal
    // replayed over it after a crash: the journal's changes first go into
    // the index (replaying them again then changes nothing), the journal
    // goes, and only then the new index.
    const IndexFiles files = readIndexFiles();
    if (files.needsRebuild)
        rebuildIndexLocked(&files.metas);
    else if (files.journalEntries > 0 && !writeIndexLocked(codec::encodeIndex(files.metas)))
        return;
    if (dropJournalLocked())
        writeIndexLocked(bytes);
}

ClipboardDiskStore::SaveResult ClipboardDiskStore::save(const ClipboardRecordFile& record) {
    SaveResult result;
    Lock lock(dirFd_);
    if (!lock.held()) {
        result.problem = dirFd_ < 0 ? folderProblem_
                                    : QStringLiteral("The other application held \u201C%1\u201D too long.").arg(dir_);
        return result;
    }
    std::lock_guard guard(summariesMutex_);
    problem_.clear();
    if (!refreshSummariesLocked()) {
        result.problem = problem_;
        return result;
    }
    const QByteArray name = recordName(record.meta.id);
    const QByteArray encoded = codec::encodeRecord(record);
    int err = encoded.isEmpty() ? EINVAL : stepError(Step::writeRecord, name);
    if (err == 0)
        err = platform::AtomicFile::writeAt(dirFd_, name, encoded, 0600);
    if (err != 0) {
        result.problem = QStringLiteral("A copy could not be written to \u201C%1\u201D (%2).").arg(dir_, errorText(err));
        return result;
    }
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    const quint64 fingerprint = fingerprintHash(record.meta.fingerprint);
    QByteArray entries;
    QSet<QUuid> gone;
    bool listed = false;
    result.fresh = true;
    for (const Summary& s : summaries_) {
        listed = listed || s.id == record.meta.id;
        if (s.id == record.meta.id || s.fingerprint != fingerprint)
            continue;
        result.fresh = false;
        if (favorites.contains(s.id))
            continue;
        // The same content again: the older copy goes with its file, so a
        // rebuild cannot bring it back.
        entries += removeEntry(s.id);
        gone.insert(s.id);
    }
    entries += addEntry(record.meta);
    if (!appendLocked(entries)) {
        // Not listed, so not kept: a record no row shows is no saved copy.
        if (!listed)
            removeFileLocked(record.meta.id);
        summariesValid_ = false;
        result.fresh = false;
        result.problem = problem_;
        return result;
    }
    for (const QUuid& id : gone)
        removeFileLocked(id);
    result.saved = true;
    journalEntries_ += int(gone.size()) + 1;
    std::erase_if(summaries_, [&](const Summary& s) { return s.id == record.meta.id || gone.contains(s.id); });
    const Summary added{record.meta.id, record.meta.createdAt, fingerprint};
    auto at = std::find_if(summaries_.begin(), summaries_.end(),
                           [&](const Summary& x) { return x.createdAt <= added.createdAt; });
    summaries_.insert(at, added);
    return result;
}

std::optional<ClipboardRecordFile> ClipboardDiskStore::loadRecord(const QUuid& id) {
    auto bytes = readBytesAt(dirFd_, recordName(id).constData());
    if (!bytes)
        return std::nullopt;
    return codec::decodeRecord(*bytes);
}

void ClipboardDiskStore::removeFileLocked(const QUuid& id) {
    if (dirFd_ >= 0 && stepError(Step::removeRecord, recordName(id)) == 0)
        ::unlinkat(dirFd_, recordName(id).constData(), 0);
}

void ClipboardDiskStore::removeRecord(const QUuid& id) {
    removeLocked([&](const ClipboardRecordMeta& m) { return m.id == id; }, nullptr);
}

void ClipboardDiskStore::removeRecords(const std::function<bool(const ClipboardRecordMeta&)>& matches) {
    removeLocked(matches, nullptr);
}

void ClipboardDiskStore::clearExcept(const QSet<QUuid>& keep) {
    removeLocked([&](const ClipboardRecordMeta& m) { return !keep.contains(m.id); }, &keep);
}

void ClipboardDiskStore::removeLocked(const std::function<bool(const ClipboardRecordMeta&)>& matches,
                                      const QSet<QUuid>* sweepKeeping) {
    Lock lock(dirFd_);
    if (!lock.held())
        return;
    std::lock_guard guard(summariesMutex_);
    removeMatchingLocked(matches, sweepKeeping);
}

void ClipboardDiskStore::removeMatchingLocked(const std::function<bool(const ClipboardRecordMeta&)>& matches,
                                              const QSet<QUuid>* sweepKeeping) {
    // Read whole (rebuilt first when it cannot be), so the removals are
    // appended to a journal that follows the index.
    const bool readable = refreshSummariesLocked();
    IndexFiles files = readIndexFiles();
    std::vector<ClipboardRecordMeta> metas =
        files.needsRebuild ? rebuildIndexLocked(&files.metas) : std::move(files.metas);
    std::vector<ClipboardRecordMeta> kept;
    QSet<QUuid> doomed;
    QByteArray entries;
    kept.reserve(metas.size());
    for (ClipboardRecordMeta& m : metas) {
        if (matches(m)) {
            doomed.insert(m.id);
            entries += removeEntry(m.id);
        } else {
            kept.push_back(std::move(m));
        }
    }
    // The removals are listed first: from then on no crash lists them again.
    // Their files go next, and last the index is rewritten without them;
    // the journal replayed over that index removes them once more.
    const bool listed = readable && (doomed.isEmpty() || appendLocked(entries));
    if (listed) {
        for (const QUuid& id : doomed)
            removeFileLocked(id);
        if (writeIndexLocked(codec::encodeIndex(kept)))
            dropJournalLocked();
        return sweepUnlistedLocked(kept, sweepKeeping);
    }
    // The journal would not take them (a full disk, or no journal that can
    // be read). Each file first gets a second name that marks its removal:
    // a link needs no room, and a rebuild of a damaged index lists no
    // record so marked, whatever step a crash stopped at.
    std::vector<QByteArray> marks;
    for (const QUuid& id : doomed) {
        const QByteArray name = recordName(id);
        const QByteArray mark = name + kRemovalMark;
        if (stepError(Step::markRemoval, mark) == 0 && ::linkat(dirFd_, name.constData(), dirFd_, mark.constData(), 0) == 0)
            marks.push_back(mark);
    }
    const auto removeMarks = [&] {
        for (const QByteArray& mark : marks)
            if (stepError(Step::removeTemporary, mark) == 0)
                ::unlinkat(dirFd_, mark.constData(), 0);
    };
    if (writeIndexLocked(codec::encodeIndex(kept))) {
        // The smaller index goes first, so no crash lists a record without
        // its file. The larger index's room is free now, and the removals
        // usually fit in it.
        if (readable && !doomed.isEmpty() && appendLocked(entries)) {
            for (const QUuid& id : doomed)
                removeFileLocked(id);
            removeMarks();
            dropJournalLocked();
        } else {
            // The journal goes before the files, as its additions would
            // list the removed records again.
            dropJournalLocked();
            for (const QUuid& id : doomed)
                removeFileLocked(id);
            removeMarks();
        }
    } else {
        // Not even the smaller index fits: the files go first to make room
        // (the person asked for the data to go), then the index. A crash
        // between the two leaves rows whose files are gone, which the next
        // start drops (see warmUp).
        for (const QUuid& id : doomed)
            removeFileLocked(id);
        removeMarks();
        saveIndexLocked(kept);
    }
    sweepUnlistedLocked(kept, sweepKeeping);
}

void ClipboardDiskStore::sweepUnlistedLocked(const std::vector<ClipboardRecordMeta>& kept,
                                             const QSet<QUuid>* sweepKeeping) {
    if (!sweepKeeping)
        return;
    QSet<QUuid> listedIds;
    for (const ClipboardRecordMeta& m : kept)
        listedIds.insert(m.id);
    // Record files the index does not list (undecodable ones too) and the
    // temporary files of our writes.
    removeEntriesLocked([&](const QString& name) {
        if (isTemporaryName(name))
            return true;
        const auto id = recordIdOfName(name);
        return id && !listedIds.contains(*id) && !sweepKeeping->contains(*id);
    });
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
    for (const QUuid& id : doomed)
        entries += removeEntry(id);
    // Unlisted first, then the files: no crash leaves a row without its data.
    if (!appendLocked(entries)) {
        summariesValid_ = false;
        return;
    }
    for (const QUuid& id : doomed)
        removeFileLocked(id);
    journalEntries_ += int(doomed.size());
    std::erase_if(summaries_, [&](const Summary& s) { return doomed.contains(s.id); });
}

std::optional<QUuid> ClipboardDiskStore::recordIdOfName(const QString& name) {
    static const QRegularExpression recordPattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist$"));
    if (!recordPattern.match(name).hasMatch())
        return std::nullopt;
    return parseIdText(name.left(36));
}

bool ClipboardDiskStore::isTemporaryName(const QString& name) {
    // The temporary files of an atomic write (the target's name and six
    // characters), and the second names of removals a crash cut short.
    static const QRegularExpression tempName(QStringLiteral(
        "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}|index)\\.plist\\.[A-Za-z0-9]{6}$|"
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist\\.removing$"));
    return tempName.match(name).hasMatch();
}

void ClipboardDiskStore::removeEntriesLocked(const std::function<bool(const QString&)>& doomed) {
    const int dfd = dirFd_ >= 0 ? ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dfd < 0)
        return;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    std::vector<QByteArray> names;
    while (dirent* e = ::readdir(dir)) {
        if (!doomed(QString::fromLatin1(e->d_name)))
            continue;
        // Regular files only: a link of that name is not ours to follow or judge.
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    for (const QByteArray& name : names)
        if (stepError(name.endsWith(".plist") ? Step::removeRecord : Step::removeTemporary, name) == 0)
            ::unlinkat(::dirfd(dir), name.constData(), 0);
    ::closedir(dir);
}

}  // namespace clipboard
