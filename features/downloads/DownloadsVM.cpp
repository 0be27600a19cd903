#include "features/downloads/DownloadsVM.h"

#include "features/downloads/SlotPermutation.h"

#include "platform/DirEntries.h"
#include "platform/DirectoryWalk.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/PathResolver.h"
#include "platform/Prefault.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCollator>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using platform::FileFacts;
using platform::MainThread;

namespace {

qint64 effective(const DownloadItem& item, const QHash<QUuid, qint64>& sizes) {
    return ui::measuredOr(sizes, item.id, item.size);
}

// Sizing that no one waits for yields to everything else on a busy machine.
// The scan itself runs at normal priority: the page waits for it, and a
// lowered scan is starved by any other load.
void lowerThreadPriority() {
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);
}



// Asks for large pages over the whole large pages of a block: on this kind
// of virtual machine a small page costs 10-35 us at its first write. With
// the kernel's defragmenting on request a first fault can wait for memory
// to be compacted (0.25 s was seen once for a list), which runs of the
// scan beside small pages did not show; they took a tenth less time.
void askLargePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// A worker's small blocks (each item's path and name) come from its
// thread's own heap, which the allocator extends by a page at a time, each
// page at the cost of a call to the kernel and a fault at its first write
// (12-16 us on this kind of virtual machine). The worker keeps its heap a
// stretch ahead of them instead: a block taken, made present in one call
// and given straight back, so the next small blocks are cut from memory
// that is there already. Only a block malloc handed out is touched, and
// the stretch stays well below the size at which a heap's free top is
// given back to the system; should the allocator map the block on its own
// or trim it, a stretch costs a little time and changes nothing.
class HeapAhead {
public:
    // `bytes` more about to be taken in small blocks.
    void taking(std::size_t bytes) {
        taken_ += bytes;
        if (taken_ < kStretch / 2)
            return;
        taken_ = 0;
        if (void* block = std::malloc(kStretch)) {
            platform::makePresent(block, kStretch);
            std::free(block);
        }
    }

private:
    static constexpr std::size_t kStretch = std::size_t(64) << 10;
    std::size_t taken_ = kStretch;  // the first stretch before the first block
};

// An allocator whose fresh blocks are made present in one call: a list
// that grows by doubling writes every page of its new block at once.
template <class T>
struct PresentAllocator {
    using value_type = T;
    PresentAllocator() = default;
    template <class U>
    PresentAllocator(const PresentAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        platform::makePresent(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    friend bool operator==(const PresentAllocator&, const PresentAllocator&) { return true; }
};

int workerCount(int asked) {
    if (asked > 0)
        return asked;
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

}  // namespace

// ---- enumeration and description ----------------------------------------------

std::optional<QList<DownloadEntry>> enumerateDownloads(const QByteArray& folder, const std::atomic<bool>& cancel) {
    // The Downloads folder itself may be a link (to another disk, say): it is
    // followed. Below it the walk is the shared one: links are entries, it
    // stays on the folder's device and holds few descriptors however deep.
    using platform::DirectoryWalk;
    QList<DownloadEntry> out;
    quint64 seen = 0;
    bool stopped = false;
    const QByteArray root = folder.endsWith('/') && folder.size() > 1 ? folder.chopped(1) : folder;
    const bool walked = DirectoryWalk::walk(root, {}, [&](const DirectoryWalk::Entry& e) {
        if (++seen % DownloadsVM::batchSize == 0 && cancel.load()) {
            stopped = true;
            return DirectoryWalk::Step::stop;
        }
        if (!platform::Paths::survivesText(e.name))
            return DirectoryWalk::Step::skip;
        if (e.facts.isDirectory() && !e.facts.package)
            return DirectoryWalk::Step::descend;
        out.append({e.path, e.facts, -1, {}});
        return DirectoryWalk::Step::skip;
    });
    if (!walked)
        return std::nullopt;
    if (stopped || cancel.load())
        return QList<DownloadEntry>();
    return out;
}

namespace {

// Where the walk's entries really lie. Below the Downloads folder the walk
// enters only folders that are no links, so an entry that is no link
// resolves to the folder's real path followed by the rest of its own path:
// no lstat of its folders, as a resolver would need.
struct WalkRoot {
    QByteArray path;      // the Downloads folder as walked
    QByteArray resolved;  // its real path (it may itself be a link)

    // `inside` is the folder itself or lies below it.
    QByteArray resolvedOf(const QByteArray& inside) const {
        if (resolved.constData() == path.constData() || resolved == path)
            return inside;  // shared, not copied
        return resolved + inside.sliced(path.size());
    }
};

// The walk's choice for an entry: collected (files, links, packages) or
// entered (plain folders); names that are not text are neither.
enum class DownloadsStep { collect, enter, leave };

bool isAscii(QByteArrayView name) {
    return std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; });
}

// Most names are ASCII, which always survive: no round trip through text.
bool nameSurvives(QByteArrayView name) {
    return isAscii(name) || platform::Paths::survivesText(name.toByteArray());
}

DownloadsStep downloadsStep(QByteArrayView name, const FileFacts& facts) {
    if (!nameSurvives(name))
        return DownloadsStep::leave;
    return facts.isDirectory() && !facts.package ? DownloadsStep::enter : DownloadsStep::collect;
}

DownloadsStep downloadsStep(const platform::DirectoryWalk::Entry& e) { return downloadsStep(e.name, e.facts); }

// A folder the listing calls a folder is entered without a status read of
// its own: it is opened without following a link and checked through the
// descriptor, as a walk by descriptor does. A package is an entry, so it is
// read like a file.
bool listedAsPlainFolder(QByteArrayView name, std::uint8_t type) {
    return type == DT_DIR && !FileFacts::isPackageName(name);
}

// Opens the folder `name` listed in the open folder `parent` for a walk:
// never through a link, and only while it is still the folder listed (same
// device and inode) on the walk's device. -1 otherwise.
int openListedFolder(int parent, const char* name, quint64 device, quint64 listedInode) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && quint64(st.st_dev) == device;
    if (same && quint64(st.st_ino) != listedInode) {
        // Some file systems (overlays) list other inode numbers than a status
        // gives: the name is asked again, and must still be this folder.
        struct statx sx {};
        same = ::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &sx) == 0 &&
               sx.stx_ino == quint64(st.st_ino) && makedev(sx.stx_dev_major, sx.stx_dev_minor) == st.st_dev;
    }
    if (!same) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A part of the walk of the Downloads folder: names listed in a folder the
// scan holds open, read by the worker that takes the part, or a folder in
// it whose whole tree a worker walks. The parts in order give the entries
// in the order of one walk over the folder.
struct DownloadWalkPart {
    int fd = -1;          // the open folder the names were listed in
    QByteArray path;      // names: that folder's path; a subtree: its own path
    std::string names;    // names: each ended by a zero byte
    bool subtree = false;
    quint64 inode = 0;    // a subtree's folder as it was listed
    // Where its entries go among the others' when their dates tie: the
    // parts' order in one walk, whatever order they were handed out in.
    std::uint32_t rank = 0;
};

struct EntriesAhead;

// What one worker's walks share: a listing buffer used again for every
// folder, and the mount points below the Downloads folder by the paths the
// walk gives them (an entry that is one is not even looked at: a dead
// network mount would hang the look).
struct SubtreeWalk {
    const platform::MountTable* mounts = nullptr;
    const QSet<QByteArray>* mountPoints = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    platform::ListingBuffer* listing = nullptr;
    quint64 device = 0;  // the Downloads folder's: the walk stays on it
    EntriesAhead* ahead = nullptr;  // the worker's; none while planning
};

QByteArray childPath(const QByteArray& folder, const char* name, std::size_t length) {
    const bool root = folder.size() == 1 && folder.front() == '/';
    QByteArray path(folder.size() + (root ? 0 : 1) + qsizetype(length), Qt::Uninitialized);
    char* out = path.data();
    std::memcpy(out, folder.constData(), std::size_t(folder.size()));
    if (!root)
        out[folder.size()] = '/';
    std::memcpy(out + path.size() - qsizetype(length), name, length);
    return path;
}

// The plan of a walk: its parts, handed to the workers as they are
// published (a worker that reaches a part not yet published waits for it,
// or for the end of the plan), and the folders it opened, which stay open
// until the workers are done with them.
struct WalkPlan {
    std::deque<DownloadWalkPart> parts;  // a part published never moves
    std::vector<int> fds;
    quint64 device = 0;
    WalkPlan() = default;
    WalkPlan(const WalkPlan&) = delete;
    WalkPlan& operator=(const WalkPlan&) = delete;
    ~WalkPlan() {
        for (int fd : fds)
            ::close(fd);
    }
    void publish(DownloadWalkPart part) {
        const std::lock_guard lock(mutex_);
        parts.push_back(std::move(part));
        if (waiting_ > 0)
            published_.notify_all();
    }
    // No more parts; `complete`: false when the listing failed or was
    // cancelled, and the walk gives nothing, as a plan that lists nothing.
    void close(bool complete) {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        failed_ = !complete;
        published_.notify_all();
    }
    bool failed() const {
        const std::lock_guard lock(mutex_);
        return failed_;
    }
    std::size_t published() const {
        const std::lock_guard lock(mutex_);
        return parts.size();
    }
    // The part `k`, once published; none past the last.
    const DownloadWalkPart* take(std::size_t k) {
        std::unique_lock lock(mutex_);
        while (k >= parts.size() && !closed_) {
            ++waiting_;
            published_.wait(lock);
            --waiting_;
        }
        return k < parts.size() ? &parts[k] : nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable published_;
    int waiting_ = 0;
    bool closed_ = false;
    bool failed_ = false;
};

// What one listed name of a level is to the plan.
enum class Listed { skip, file, folder };

// Sorts an entry listed in the open folder `fd`, named `path`: hidden, no
// text, a mount point, or gone are skipped; a folder to walk gets its path
// and inode.
Listed sortListed(int fd, const QByteArray& path, const SubtreeWalk& w, const char* name, std::size_t length,
                  std::uint8_t type, std::uint64_t inode, QByteArray& subPath, quint64& subInode) {
    const QByteArrayView view(name, qsizetype(length));
    if (name[0] == '.' || !nameSurvives(view))
        return Listed::skip;  // hidden, or no text
    if (!w.mountPoints->isEmpty() && w.mountPoints->contains(childPath(path, name, length)))
        return Listed::skip;
    if (type == DT_UNKNOWN) {
        // No type in the listing (some file systems): the status tells.
        const std::optional<FileFacts> facts = FileFacts::readAt(fd, name, /*followLinks=*/false);
        if (!facts)
            return Listed::skip;
        if (facts->isDirectory() && !facts->package) {
            if (facts->device != w.device)
                return Listed::skip;
            subPath = childPath(path, name, length);
            subInode = facts->inode;
            return Listed::folder;
        }
    } else if (listedAsPlainFolder(view, type)) {
        subPath = childPath(path, name, length);
        subInode = inode;
        return Listed::folder;
    }
    return Listed::file;
}

// Lists the open folder `fd` without going below it or reading anything
// but its listing: its names in parts of a batch, then the folders a walk
// would enter, in listing order. False when it cannot be listed.
template <class Parts>
bool listDownloadsLevel(int fd, const QByteArray& path, const SubtreeWalk& w, Parts& out) {
    struct Sub {
        QByteArray path;
        quint64 inode = 0;
    };
    std::vector<Sub> subs;
    std::vector<DownloadWalkPart> batches;
    int inBatch = 0;
    quint64 seen = 0;
    const bool listed = platform::forEachEntry(
        fd, *w.listing, [&](const char* name, std::size_t length, std::uint8_t type, std::uint64_t inode) {
            if (++seen % DownloadsVM::batchSize == 0 && w.cancel->load())
                return false;
            Sub sub;
            switch (sortListed(fd, path, w, name, length, type, inode, sub.path, sub.inode)) {
            case Listed::skip: return true;
            case Listed::folder: subs.push_back(std::move(sub)); return true;
            case Listed::file: break;
            }
            if (inBatch == 0)
                batches.push_back({fd, path, {}, false, 0});
            batches.back().names.append(name, length + 1);
            inBatch = (inBatch + 1) % DownloadsVM::batchSize;
            return true;
        });
    if (!listed || w.cancel->load())
        return false;
    for (DownloadWalkPart& b : batches)
        out.push_back(std::move(b));
    for (Sub& sub : subs)
        if (!platform::DirectoryWalk::isPseudoFileSystemPath(sub.path))
            out.push_back({fd, std::move(sub.path), {}, true, sub.inode});
    return true;
}

// The Downloads folder's own level, listed a buffer at a time: once it has
// given enough folders for every worker, they are published while the
// rest is listed and the walk starts. Its own files' batches come first in
// a walk's order, so they are published last, ranked before the folders.
class RootListing {
public:
    // A folder's rank: after every batch.
    static constexpr std::uint32_t kFolderRanks = std::uint32_t(1) << 31;

    RootListing(int fd, const QByteArray& path, const SubtreeWalk& w) : fd_(fd), path_(path), w_(w) {}

    enum class Ended { enough, listed, cancelled, failed };
    // Lists on until `enough` folders are published (more may follow), the
    // listing ends, or it fails or is cancelled.
    Ended list(WalkPlan& plan, std::size_t enough) {
        for (;;) {
            while (at_ < filled_) {
                const auto* d = reinterpret_cast<const platform::DirentRecord*>(w_.listing->data() + at_);
                at_ += d->d_reclen;
                const char* name = d->d_name;
                if (platform::isDotOrDotDot(name))
                    continue;
                if (++seen_ % DownloadsVM::batchSize == 0 && w_.cancel->load())
                    return Ended::cancelled;
                take(plan, name, std::strlen(name), d->d_type, d->d_ino);
                if (folders_ >= enough)
                    return Ended::enough;
            }
            // The first read small: the folders it gives start the walk sooner.
            const std::size_t ask = reads_++ == 0 ? std::min(kFirstRead, w_.listing->size()) : w_.listing->size();
            const long n = ::syscall(SYS_getdents64, fd_, w_.listing->data(), ask);
            if (n < 0)
                return Ended::failed;
            if (n == 0)
                return w_.cancel->load() ? Ended::cancelled : Ended::listed;
            filled_ = std::size_t(n);
            at_ = 0;
        }
    }
    // The batches of the folder's own files, once it is listed: ranked
    // first, in listing order.
    std::vector<DownloadWalkPart>& batches() { return batches_; }

private:
    void take(WalkPlan& plan, const char* name, std::size_t length, std::uint8_t type, std::uint64_t inode) {
        QByteArray subPath;
        quint64 subInode = 0;
        switch (sortListed(fd_, path_, w_, name, length, type, inode, subPath, subInode)) {
        case Listed::skip: return;
        case Listed::folder:
            if (platform::DirectoryWalk::isPseudoFileSystemPath(subPath))
                return;
            plan.publish({fd_, std::move(subPath), {}, true, subInode, kFolderRanks + std::uint32_t(folders_++)});
            return;
        case Listed::file: break;
        }
        if (inBatch_ == 0)
            batches_.push_back({fd_, path_, {}, false, 0, std::uint32_t(batches_.size())});
        batches_.back().names.append(name, length + 1);
        inBatch_ = (inBatch_ + 1) % DownloadsVM::batchSize;
    }

    static constexpr std::size_t kFirstRead = 4096;
    const int fd_;
    const QByteArray path_;
    const SubtreeWalk w_;
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    int reads_ = 0;
    quint64 seen_ = 0;
    std::size_t folders_ = 0;
    std::vector<DownloadWalkPart> batches_;
    int inBatch_ = 0;
};

// The parts of the walk below the open Downloads folder: its own level
// listed, and the folders below it listed a level further while they are
// too few to keep every worker busy. Only listings are read here: every
// status and record is read by the workers. With folders enough at its own
// level, they are published as soon as there are: true, and `root` lists
// the rest once the workers are started (`finishDownloadsPlan`). False: the
// plan is whole and closed.
bool planDownloadsWalk(WalkPlan& plan, RootListing& root, int workers, const SubtreeWalk& w) {
    const std::size_t enough = 4 * std::size_t(workers);
    switch (root.list(plan, enough)) {
    case RootListing::Ended::enough: return true;
    case RootListing::Ended::cancelled:
    case RootListing::Ended::failed:
        plan.parts.clear();
        plan.close(false);
        return false;
    case RootListing::Ended::listed: break;
    }
    // Nobody takes parts yet: the folder's own files go first.
    plan.parts.insert(plan.parts.begin(), std::make_move_iterator(root.batches().begin()),
                      std::make_move_iterator(root.batches().end()));
    for (int round = 0; round < 3; ++round) {
        const auto trees = std::count_if(plan.parts.begin(), plan.parts.end(), [](const auto& p) { return p.subtree; });
        if (trees == 0 || trees >= std::ptrdiff_t(enough) || w.cancel->load())
            break;
        std::deque<DownloadWalkPart> next;
        for (DownloadWalkPart& p : plan.parts) {
            if (!p.subtree) {
                next.push_back(std::move(p));
                continue;
            }
            const qsizetype slash = p.path.lastIndexOf('/');
            const int fd = openListedFolder(p.fd, p.path.constData() + slash + 1, w.device, p.inode);
            if (fd < 0)
                continue;  // gone or swapped since: left out, as the walk does
            plan.fds.push_back(fd);
            listDownloadsLevel(fd, p.path, w, next);
        }
        plan.parts = std::move(next);
    }
    for (std::size_t k = 0; k < plan.parts.size(); ++k)
        plan.parts[k].rank = std::uint32_t(k);
    plan.close(true);
    return false;
}

// The rest of a plan published early: the folders listed after the first
// ones, then the folder's own files.
void finishDownloadsPlan(WalkPlan& plan, RootListing& root) {
    switch (root.list(plan, std::numeric_limits<std::size_t>::max())) {
    case RootListing::Ended::failed:
        plan.close(false);
        return;
    case RootListing::Ended::cancelled:
        // The walk has begun: a cancelled scan keeps what it described.
        plan.close(true);
        return;
    default: break;
    }
    for (DownloadWalkPart& batch : root.batches())
        plan.publish(std::move(batch));
    plan.close(true);
}

// Entries of one open folder whose status and quarantine record were read
// ahead of their description: the calls to the kernel for a run of entries
// come one after the other, and so does the work of describing them, which
// then finds the pages it touches still mapped (on this kind of virtual
// machine every call costs the work after it a fresh look-up of each page
// it touches, a few times the work itself).
struct EntriesAhead {
    static constexpr std::size_t kRun = 64;
    struct Entry {
        std::size_t nameAt = 0;
        std::size_t length = 0;
        FileFacts facts;
        std::optional<OriginRead> record;
        std::size_t valueAt = 0;
    };
    std::vector<Entry> entries;
    std::string names;   // each ended by a zero byte
    std::string values;  // the records read

    bool full() const { return entries.size() >= kRun; }
    void clear() {
        entries.clear();
        names.clear();
        values.clear();
    }
    // `name` (ended by a zero byte) in the open folder `fd`, with its status.
    void add(int fd, const char* name, std::size_t length, const FileFacts& facts) {
        Entry& e = entries.emplace_back();
        e.nameAt = names.size();
        e.length = length;
        e.facts = facts;
        names.append(name, length + 1);
        char value[kOriginReadBytes];
        e.record = readOriginAttributeAt(fd, name, kQuarantineAttribute, value);
        if (e.record && e.record->got > 0) {
            e.valueAt = values.size();
            values.append(value, std::size_t(e.record->got));
        }
    }
};

// Hands the entries read ahead in the open folder `fd`, named `folder`, to
// `take` in their order, each with its record's answer at hand. False once
// cancelled.
template <class Take>
bool describeAhead(EntriesAhead& ahead, int fd, const QByteArray& folder, const SubtreeWalk& w, Take& take) {
    bool going = true;
    for (const EntriesAhead::Entry& e : ahead.entries) {
        if (w.cancel->load(std::memory_order_relaxed)) {
            going = false;
            break;
        }
        QByteArray path = childPath(folder, ahead.names.data() + e.nameAt, e.length);
        std::optional<OriginReadAhead> record;
        if (e.record)
            record.emplace(path, kQuarantineAttribute, *e.record, ahead.values.data() + e.valueAt);
        take(DownloadEntry{std::move(path), e.facts, fd, {}});
    }
    ahead.clear();
    return going;
}

// Levels below a part's folder held open at once; deeper folders are walked
// by the shared walk, which holds few descriptors however deep.
constexpr int kHeldLevels = 16;

// The subtree below the open folder `fd`, named `path`, by the shared walk
// (links are entries, it stays on the folder's device). False once cancelled.
template <class Take>
bool walkDownloadsBelow(int fd, const QByteArray& path, const SubtreeWalk& w, Take& take) {
    using platform::DirectoryWalk;
    bool stopped = false;
    DirectoryWalk::Options options;
    // From the folder held, not by its path again: a folder above it swapped
    // for a link meanwhile would lead the walk elsewhere.
    options.rootFd = fd;
    options.mounts = w.mounts;
    DirectoryWalk::walk(path, options, [&](const DirectoryWalk::Entry& e) {
        if (w.cancel->load()) {
            stopped = true;
            return DirectoryWalk::Step::stop;
        }
        switch (downloadsStep(e)) {
        case DownloadsStep::leave: return DirectoryWalk::Step::skip;
        case DownloadsStep::enter: return DirectoryWalk::Step::descend;
        case DownloadsStep::collect: break;
        }
        take(DownloadEntry{e.path, e.facts, e.folderFd, {}});
        return DirectoryWalk::Step::skip;
    });
    return !stopped;
}

// One open folder's entries and then, in listing order, the folders below
// it, as the shared walk gives them, but listed into the worker's buffer and
// read relative to the folder: the only allocation an entry costs is its
// path, and a folder costs no status read. False once cancelled.
template <class Take>
bool walkDownloadsFolder(int fd, const QByteArray& path, int level, const SubtreeWalk& w, Take& take) {
    struct Sub {
        QByteArray path;
        qsizetype nameAt = 0;
        quint64 inode = 0;
    };
    std::vector<Sub> subs;
    bool stopped = false;
    platform::forEachEntry(fd, *w.listing, [&](const char* name, std::size_t length, std::uint8_t type,
                                               std::uint64_t inode) {
        if (w.cancel->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        if (name[0] == '.')
            return true;  // hidden
        const QByteArrayView view(name, qsizetype(length));
        if (!w.mountPoints->isEmpty() && w.mountPoints->contains(childPath(path, name, length)))
            return true;
        if (listedAsPlainFolder(view, type)) {
            if (nameSurvives(view)) {
                QByteArray entryPath = childPath(path, name, length);
                if (!platform::DirectoryWalk::isPseudoFileSystemPath(entryPath))
                    subs.push_back({std::move(entryPath), path.size() + 1, inode});
            }
            return true;
        }
        const std::optional<FileFacts> facts = FileFacts::readAt(fd, name, /*followLinks=*/false);
        if (!facts)
            return true;  // gone since the listing
        switch (downloadsStep(view, *facts)) {
        case DownloadsStep::leave: return true;
        case DownloadsStep::enter:
            // Listed as something else, a folder now: entered only when the
            // listing gave no type.
            if (type == DT_UNKNOWN && facts->device == w.device) {
                QByteArray entryPath = childPath(path, name, length);
                if (!platform::DirectoryWalk::isPseudoFileSystemPath(entryPath))
                    subs.push_back({std::move(entryPath), path.size() + 1, facts->inode});
            }
            return true;
        case DownloadsStep::collect: break;
        }
        w.ahead->add(fd, name, length, *facts);
        if (w.ahead->full() && !describeAhead(*w.ahead, fd, path, w, take)) {
            stopped = true;
            return false;
        }
        return true;
    });
    if (stopped)
        w.ahead->clear();
    else if (!describeAhead(*w.ahead, fd, path, w, take))
        stopped = true;
    for (const Sub& sub : subs) {
        if (stopped || w.cancel->load())
            return false;
        const int child = openListedFolder(fd, sub.path.constData() + sub.nameAt, w.device, sub.inode);
        if (child < 0)
            continue;  // gone, or swapped for another folder (or a link) since it was listed
        stopped = level + 1 >= kHeldLevels ? !walkDownloadsBelow(child, sub.path, w, take)
                                           : !walkDownloadsFolder(child, sub.path, level + 1, w, take);
        ::close(child);
    }
    return !stopped;
}

// Hands each entry of a part to `take`, in walk order; the cancel flag is
// read before every entry.
template <class Take>
void walkDownloadsPart(const DownloadWalkPart& part, const WalkRoot& root, const SubtreeWalk& w, Take take) {
    auto known = [&root, &take](DownloadEntry entry) {
        if (entry.facts.kind != FileFacts::Kind::symlink)
            entry.resolvedPath = root.resolvedOf(entry.path);
        take(entry);
    };
    if (!part.subtree) {
        for (std::size_t at = 0; at < part.names.size();) {
            if (w.cancel->load(std::memory_order_relaxed)) {
                w.ahead->clear();
                return;
            }
            const char* name = part.names.data() + at;
            const std::size_t length = std::strlen(name);
            at += length + 1;
            const std::optional<FileFacts> facts = FileFacts::readAt(part.fd, name, /*followLinks=*/false);
            // Gone since the listing, or a folder now where the listing
            // saw something else: left.
            if (!facts || downloadsStep(QByteArrayView(name, qsizetype(length)), *facts) != DownloadsStep::collect)
                continue;
            w.ahead->add(part.fd, name, length, *facts);
            if (w.ahead->full() && !describeAhead(*w.ahead, part.fd, part.path, w, known))
                return;
        }
        describeAhead(*w.ahead, part.fd, part.path, w, known);
        return;
    }
    const qsizetype slash = part.path.lastIndexOf('/');
    const int fd = openListedFolder(part.fd, part.path.constData() + slash + 1, w.device, part.inode);
    if (fd < 0)
        return;
    walkDownloadsFolder(fd, part.path, 0, w, known);
    ::close(fd);
}

// Where the workers make the scan's items, shared by them: a block reserved
// for as many items as a very large folder holds, of which only the slots
// items are placed in are ever touched. Workers take slots from it a
// block at a time; the finished items are relocated into the list in
// their order.
struct ItemSlab {
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 20;
    const std::size_t capacity;
    // Slots a worker takes at once (a quarter megabyte), made present in one
    // call: a fault per page costs far more.
    const std::size_t block;
    QTypedArrayData<DownloadItem>* header = nullptr;
    DownloadItem* items = nullptr;
    std::atomic<std::size_t> next{0};

    explicit ItemSlab(std::size_t reserved)
        : capacity(reserved > 0 ? reserved : kDefaultCapacity),
          block(std::clamp<std::size_t>(capacity / 64, 1, (std::size_t(256) << 10) / sizeof(DownloadItem))) {
        const auto [h, data] = QTypedArrayData<DownloadItem>::allocate(qsizetype(capacity));
        header = h;
        items = h ? data : nullptr;
        // The slots taken in large pages: the items are 25 MB for 100,000 entries.
        if (items)
            askLargePages(items, capacity * sizeof(DownloadItem));
    }
    ItemSlab(const ItemSlab&) = delete;
    ItemSlab& operator=(const ItemSlab&) = delete;
    // Its items are relocated (or destroyed) by then.
    ~ItemSlab() {
        if (header)
            QTypedArrayData<DownloadItem>::deallocate(header);
    }
    // `block` free slots, or none when it is full (or could not be reserved).
    DownloadItem* claim() {
        if (!items)
            return nullptr;
        const std::size_t at = next.fetch_add(block, std::memory_order_relaxed);
        if (at + block > capacity)
            return nullptr;
        platform::makePresent(items + at, block * sizeof(DownloadItem));
        return items + at;
    }
    // The slots ever handed out.
    std::size_t claimed() const { return std::min(next.load(), capacity); }
    bool holds(const DownloadItem* item) const { return items && item >= items && item < items + capacity; }
};

// Where one worker keeps the items it makes: blocks of the shared slab,
// and once that is full large chunks of its own that never move (a growing
// list moves its items at every growth) and are made present in one call
// each, where small blocks per part cost the allocator a heap extension and
// a fault for every few items.
struct DescribeArena {
    // One large page each.
    static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
    static constexpr std::size_t kChunk = kChunkBytes / sizeof(DownloadItem);
    struct Chunk {
        DownloadItem* items = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;
        bool owned = false;  // false: slots of the slab
    };
    std::vector<Chunk> chunks;
    ItemSlab* slab = nullptr;

    explicit DescribeArena(ItemSlab* slab = nullptr) : slab(slab) {}
    DescribeArena(const DescribeArena&) = delete;
    DescribeArena& operator=(const DescribeArena&) = delete;
    DescribeArena(DescribeArena&& other) noexcept : chunks(std::move(other.chunks)), slab(other.slab) {
        other.chunks.clear();
    }
    ~DescribeArena() {
        for (const Chunk& c : chunks) {
            std::destroy_n(c.items, c.used);
            if (c.owned)
                std::free(c.items);
        }
    }
    // The items were put elsewhere (or destroyed): only the memory is freed.
    void forget() {
        for (Chunk& c : chunks)
            c.used = 0;
    }
    // The item `make` returns, made in its slot (not moved there).
    template <class Make>
    DownloadItem* emplace(const Make& make) {
        if (chunks.empty() || chunks.back().used == chunks.back().capacity) {
            if (DownloadItem* block = slab ? slab->claim() : nullptr) {
                chunks.push_back({block, 0, slab->block, false});
            } else {
                void* own = std::aligned_alloc(kChunkBytes, kChunkBytes);
                if (!own)
                    throw std::bad_alloc();
                platform::makePresent(own, kChunkBytes);
                chunks.push_back({static_cast<DownloadItem*>(own), 0, kChunk, true});
            }
        }
        Chunk& c = chunks.back();
        DownloadItem* item = new (c.items + c.used) DownloadItem(make());
        ++c.used;
        return item;
    }
};

// An item the walk gave, with what places it in the list: newest first
// (key: the date's milliseconds negated; none: last), ties in the order of
// the walk (the part, then the item's place in it).
struct PlacedItem {
    qint64 key = 0;
    std::uint32_t part = 0;
    std::uint32_t seq = 0;
    DownloadItem* item = nullptr;
    friend bool operator<(const PlacedItem& a, const PlacedItem& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.part != b.part ? a.part < b.part : a.seq < b.seq;
    }
};

// The scan's threads once their walk is done: they serve the steps after
// it (settling, merging, summing, moving) until the scan closes the crew.
class ScanCrew final {
public:
    ScanCrew() = default;
    ScanCrew(const ScanCrew&) = delete;
    ScanCrew& operator=(const ScanCrew&) = delete;

    // A worker's loop once its walk is done.
    void serve() {
        std::unique_lock lock(mutex_);
        ++serving_;
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || next_ < jobs_.size(); });
            if (next_ >= jobs_.size())
                return;
            runOne(lock);
        }
    }
    // Until `count` workers serve (their walks are done).
    void waitServing(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return serving_ >= count; });
    }
    // Runs the jobs on the crew and on this thread; returns once all are
    // done, those they add included.
    void run(std::vector<std::function<void()>> jobs) {
        std::unique_lock lock(mutex_);
        jobs_ = std::move(jobs);
        next_ = finished_ = 0;
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock, [&] { return next_ < jobs_.size() || finished_ == jobs_.size(); });
            if (next_ == jobs_.size())
                break;
            runOne(lock);
        }
        jobs_.clear();
        next_ = finished_ = 0;
    }
    // From a job of a run: one more job, after those already there.
    void add(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    void runOne(std::unique_lock<std::mutex>& lock) {
        const std::function<void()> job = std::move(jobs_[next_++]);
        lock.unlock();
        job();
        lock.lock();
        if (++finished_ == jobs_.size())
            changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> jobs_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    int serving_ = 0;
    bool closed_ = false;
};

// Where `c` lies last in `bytes`, -1 when it is not there.
qsizetype lastPlaceOf(QByteArrayView bytes, char c) {
    const void* at = bytes.isEmpty() ? nullptr : ::memrchr(bytes.data(), c, std::size_t(bytes.size()));
    return at ? static_cast<const char*>(at) - bytes.data() : -1;
}

// The next word of a xoshiro256** generator.
quint64 nextRandom(std::array<quint64, 4>& s) {
    const auto rotl = [](quint64 x, int k) { return (x << k) | (x >> (64 - k)); };
    const quint64 result = rotl(s[1] * 5, 7) * 9;
    const quint64 t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// A random (version 4) id, as QUuid::createUuid makes it.
QUuid randomUuid(DownloadDescribeMemo& memo) {
    std::array<quint64, 4>& s = memo.ids;
    while (s == std::array<quint64, 4>{})
        QRandomGenerator::system()->fillRange(s.data(), s.size());
    const std::array<quint64, 2> words{nextRandom(s), nextRandom(s)};
    QUuid id;
    std::memcpy(static_cast<void*>(&id), words.data(), sizeof words);
    id.data4[0] = uchar((id.data4[0] & 0x3F) | 0x80);  // the DCE variant
    id.data3 = ushort((id.data3 & 0x0FFF) | 0x4000);    // random
    return id;
}

}  // namespace

DownloadItem describeDownload(const DownloadEntry& entry, ChromeDownloadProfiler* profiler,
                              const std::function<DetectedSource(const QByteArray&, ChromeDownloadProfiler*)>& detect,
                              platform::PathResolver* resolver, DownloadDescribeMemo* memo) {
    using Kind = FileFacts::Kind;
    const FileFacts& f = entry.facts;
    const qsizetype slash = lastPlaceOf(entry.path, '/');
    const QByteArrayView name = QByteArrayView(entry.path).sliced(slash + 1);

    DownloadItem item;
    item.id = memo ? randomUuid(*memo) : QUuid::createUuid();
    item.url = entry.path;
    if (!entry.resolvedPath.isEmpty())
        item.resolvedPath = entry.resolvedPath;
    else
        item.resolvedPath = resolver ? resolver->normalized(entry.path, f.kind == Kind::symlink)
                                     : platform::Paths::normalized(entry.path);
    if (item.resolvedPath.constData() != entry.path.constData() && item.resolvedPath == entry.path)
        item.resolvedPath = entry.path;  // one copy of the bytes
    // ASCII (most names) is the same text in Latin-1, which is decoded faster.
    item.name = std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; })
                    ? QString::fromLatin1(name)
                    : QString::fromLocal8Bit(name);
    const bool package = f.isDirectory() && f.package;
    item.size = package ? -1 : f.allocatedSize.value_or(-1);
    item.modifiedAt = platform::dateFromMs(f.modifiedMs);
    item.createdAt = platform::dateFromMs(f.birthMs);
    // The profiler looks the path up by what was just resolved, and the
    // origin records are read through the folder the walk holds open.
    const ChromeDownloadProfiler::KnownPath resolvedNow(entry.path, item.resolvedPath);
    const ListedInFolder listed(entry.path, entry.folderFd);
    DetectedSource detected = detect ? detect(entry.path, profiler) : downloadSource(entry.path, profiler);
    if (memo)
        memo->pending = detected.pending;
    item.source = std::move(detected.source);
    item.sourceDisplay = std::move(detected.display);
    const QByteArrayView folderBytes = slash > 0 ? QByteArrayView(entry.path).first(slash) : QByteArrayView("/");
    if (!memo) {
        item.dirPath = QFile::decodeName(folderBytes.toByteArray());
    } else {
        // One text shared by the items of a folder.
        if (memo->folderText.isNull() || memo->folder != folderBytes) {
            memo->folder = folderBytes.toByteArray();
            memo->folderText = QFile::decodeName(memo->folder);
        }
        item.dirPath = memo->folderText;
        // Sources repeat: their texts are kept once. A text shared already
        // lies where one met lately lies (held here, so no other text can).
        for (QString* text : {&item.sourceDisplay, item.source.text ? &*item.source.text : nullptr}) {
            if (!text || text->isNull())
                continue;
            if (std::any_of(memo->recentTexts.cbegin(), memo->recentTexts.cend(), [text](const QString& recent) {
                    return recent.constData() == text->constData() && recent.size() == text->size();
                }))
                continue;
            if (const auto known = memo->texts.constFind(*text); known != memo->texts.constEnd())
                *text = *known;
            else
                memo->texts.insert(*text);
            memo->recentTexts[memo->nextRecentText++ % memo->recentTexts.size()] = *text;
        }
    }
    if (f.isRegular())
        item.identity = std::pair<quint64, quint64>(f.device, f.inode);
    else
        item.listedObject = std::pair<quint64, quint64>(f.device, f.inode);

    std::optional<QString> type;
    switch (f.kind) {
    case Kind::directory:
        // A package is the kind its extension names (".app", ".bundle", ".pages").
        type = platform::TypeRegistry::identifierForExtension(FileFacts::lowerExtension(name))
                   .value_or(QStringLiteral("com.apple.package"));
        break;
    case Kind::regular:
        break;  // the extension's type, else plain data
    case Kind::symlink:
        type = QStringLiteral("public.symlink");
        break;
    default:
        type = QStringLiteral("public.item");
        break;
    }
    if (!memo) {
        item.category = classifyDownload(entry.path, type);
        return item;
    }
    // The category depends on the type and the extension alone; a regular
    // file's on its extension alone.
    if (f.kind == Kind::regular) {
        DownloadDescribeMemo::Extension ext;
        const qsizetype dot = lastPlaceOf(name, '.');
        // As lowerExtension gives it: none without a dot past the first byte or after it.
        const QByteArrayView raw = dot <= 0 || dot + 1 >= name.size() ? QByteArrayView() : name.sliced(dot + 1);
        if (raw.size() < qsizetype(sizeof ext.packed)) {
            char bytes[sizeof ext.packed] = {};
            std::transform(raw.begin(), raw.end(), bytes,
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
            bytes[sizeof bytes - 1] = char(raw.size());
            std::memcpy(ext.packed.data(), bytes, sizeof bytes);
            const auto same = [&ext](const DownloadDescribeMemo::Extension& e) { return e.packed == ext.packed; };
            const auto known = std::find_if(memo->extensions.cbegin(), memo->extensions.cend(), same);
            if (known != memo->extensions.cend()) {
                item.category = known->category;
                return item;
            }
            ext.category = classifyDownload(entry.path, std::nullopt);
            if (memo->extensions.size() < 64)
                memo->extensions.push_back(ext);
            item.category = ext.category;
            return item;
        }
    }
    std::pair<QString, QByteArray> key(type ? QLatin1Char('+') + *type : QString(), FileFacts::lowerExtension(name));
    auto known = memo->categories.constFind(key);
    if (known == memo->categories.constEnd())
        known = memo->categories.insert(std::move(key), classifyDownload(entry.path, type));
    item.category = *known;
    return item;
}

// ---- summary and visible list -------------------------------------------------

QList<DownloadLeftNode> downloadNodesOf(const DownloadSource& s) {
    using K = DownloadSource::Kind;
    QList<DownloadLeftNode> nodes{DownloadLeftNode::all()};
    switch (s.kind) {
    case K::chrome:
        nodes.append(DownloadLeftNode::chromeAll());
        if (s.text)
            nodes.append(DownloadLeftNode::chromeProfile(*s.text));
        break;
    case K::safari: nodes.append(DownloadLeftNode::safari()); break;
    case K::browser: nodes.append(DownloadLeftNode::browser(s.text.value_or(QString()))); break;
    case K::slack: nodes.append(DownloadLeftNode::slack()); break;
    case K::messenger: nodes.append(DownloadLeftNode::messenger(s.text.value_or(QString()))); break;
    case K::otherApp:
        nodes.append(DownloadLeftNode::otherApps());
        nodes.append(DownloadLeftNode::otherAppName(s.text.value_or(QString())));
        break;
    case K::unknown: nodes.append(DownloadLeftNode::unknown()); break;
    }
    return nodes;
}

namespace {

using Identity = std::pair<quint64, quint64>;

// The bucket of `count` an identity goes to: every item of one file (its
// hard links) goes to the same one.
std::size_t bucketOf(const Identity& identity, std::size_t count) {
    const quint64 mixed = (identity.second ^ (identity.first << 32 | identity.first >> 32)) * 0x9E3779B97F4A7C15ULL;
    return std::size_t(mixed >> 32) % count;
}

// The sidebar's sums of some items of a list (a part), made apart from the
// other parts' and joined with them after. Items are grouped by source (a
// handful of groups), so each node's figures come from the groups under it.
// Items of files that may have other names (hard links) wait in buckets by
// their identity: whether a file has several items among all the parts is
// found bucket by bucket, and only those files are counted per node (once,
// the first in the list with its size).
struct SummaryPart {
    struct Group {
        qint64 bytes = 0;  // items of one name, then those met once
        int count = 0;
    };
    struct Linked {
        Identity identity;
        qint64 size = 0;
        const DownloadItem* item = nullptr;
        std::uint32_t group = 0;
    };
    std::vector<std::pair<DownloadSource, Group>> groups;
    std::array<int, allFileCategories.size()> categories{};
    qsizetype count = 0;
    std::vector<std::vector<Linked>> buckets;

    explicit SummaryPart(std::size_t bucketCount = 1) : buckets(bucketCount) {}
    // Each bucket in the order of identities, as sumBucket takes them.
    void sortBuckets() {
        for (std::vector<Linked>& bucket : buckets)
            std::sort(bucket.begin(), bucket.end(),
                      [](const Linked& a, const Linked& b) { return a.identity < b.identity; });
    }
    // `named` when the item's file may have other names: a scan knows the
    // files that have one name alone, and spares them the buckets.
    void add(const DownloadItem& item, qint64 size, bool named = true) {
        const std::size_t group = groupFor(item.source);
        Group& g = groups[group].second;
        ++g.count;
        if (item.identity && named) {
            std::vector<Linked>& bucket = buckets[buckets.size() == 1 ? 0 : bucketOf(*item.identity, buckets.size())];
            if (bucket.size() == bucket.capacity()) {
                bucket.reserve(std::max<std::size_t>(1024, bucket.capacity() * 2));
                platform::makePresent(bucket.data() + bucket.size(),
                                      (bucket.capacity() - bucket.size()) * sizeof(Linked));
            }
            bucket.push_back({*item.identity, size, &item, std::uint32_t(group)});
        } else {
            g.bytes += size;
        }
        ++categories[std::size_t(item.category)];
        ++count;
    }

private:
    std::size_t groupFor(const DownloadSource& source) {
        // The scan shares each source text among many items: a text met
        // before finds its group by where it lies, with no hash of its
        // characters.
        // Items of a folder mostly share theirs: the last one is kept at hand.
        const TextKey shared({int(source.kind), source.text ? source.text->size() : -1},
                             source.text ? source.text->constData() : nullptr);
        if (shared == lastText_)
            return lastGroup_;
        lastText_ = shared;
        if (const auto it = groupByText_.constFind(shared); it != groupByText_.constEnd())
            return lastGroup_ = *it;
        auto it = groupOf_.constFind(source);
        if (it == groupOf_.constEnd()) {
            it = groupOf_.insert(source, groups.size());
            groups.emplace_back(source, Group());
        }
        groupByText_.insert(shared, *it);
        return lastGroup_ = *it;
    }
    using TextKey = std::pair<std::pair<int, qsizetype>, const void*>;
    QHash<DownloadSource, std::size_t> groupOf_;
    QHash<TextKey, std::size_t> groupByText_;
    TextKey lastText_{{-1, -1}, nullptr};
    std::size_t lastGroup_ = 0;
};

// What one bucket of every part adds: the bytes of the files met once there,
// by part and group, and the items of files met more than once (with their
// parts).
struct BucketSums {
    std::vector<std::vector<qint64>> bytes;
    std::vector<std::pair<std::uint32_t, const SummaryPart::Linked*>> shared;
};

// Files met more than once are found by sorting the identities (a table of
// every file's identity costs far more, and hard links are rare): each
// part's bucket sorted, then merged with the others'.
BucketSums sumBucket(const std::vector<SummaryPart>& parts, std::size_t bucket) {
    using Linked = SummaryPart::Linked;
    BucketSums out;
    out.bytes.resize(parts.size());
    struct Head {
        const Linked* at;
        const Linked* end;
        std::uint32_t part;
    };
    std::vector<Head> heads;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        out.bytes[p].assign(parts[p].groups.size(), 0);
        const std::vector<Linked>& linked = parts[p].buckets[bucket];
        if (!linked.empty())
            heads.push_back({linked.data(), linked.data() + linked.size(), std::uint32_t(p)});
    }
    const auto later = [](const Head& a, const Head& b) { return b.at->identity < a.at->identity; };
    std::make_heap(heads.begin(), heads.end(), later);
    // The items of one file, as the merge meets them.
    std::vector<std::pair<std::uint32_t, const Linked*>> file;
    const auto close = [&] {
        if (file.size() == 1)
            out.bytes[file[0].first][file[0].second->group] += file[0].second->size;
        else
            out.shared.insert(out.shared.end(), file.begin(), file.end());
        file.clear();
    };
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& h = heads.back();
        if (!file.empty() && file.back().second->identity != h.at->identity)
            close();
        file.emplace_back(h.part, h.at);
        if (++h.at == h.end)
            heads.pop_back();
        else
            std::push_heap(heads.begin(), heads.end(), later);
    }
    if (!file.empty())
        close();
    return out;
}

// The summary of a list from its parts' sums and their buckets'; `placeOf`
// gives an item's place in the list (asked for hard links only).
template <class PlaceOf>
DownloadsSummary joinSummary(const std::vector<SummaryPart>& parts, const std::vector<BucketSums>& buckets,
                             const PlaceOf& placeOf) {
    using K = DownloadSource::Kind;
    using Group = SummaryPart::Group;
    DownloadsSummary s;
    std::vector<std::pair<DownloadSource, Group>> groups;
    QHash<DownloadSource, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> joined(parts.size());
    std::array<int, allFileCategories.size()> categories{};
    qsizetype count = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const SummaryPart& part = parts[p];
        for (const auto& [source, g] : part.groups) {
            auto it = groupOf.constFind(source);
            if (it == groupOf.constEnd()) {
                it = groupOf.insert(source, groups.size());
                groups.emplace_back(source, Group());
            }
            groups[*it].second.bytes += g.bytes;
            groups[*it].second.count += g.count;
            joined[p].push_back(*it);
        }
        for (std::size_t c = 0; c < categories.size(); ++c)
            categories[c] += part.categories[c];
        count += part.count;
    }
    // Links shared by several items, in the list's order.
    std::vector<std::tuple<qsizetype, std::size_t, const SummaryPart::Linked*>> shared;
    for (const BucketSums& bucket : buckets) {
        for (std::size_t p = 0; p < bucket.bytes.size(); ++p)
            for (std::size_t g = 0; g < bucket.bytes[p].size(); ++g)
                groups[joined[p][g]].second.bytes += bucket.bytes[p][g];
        for (const auto& [p, l] : bucket.shared)
            shared.emplace_back(qsizetype(placeOf(l->item)), joined[p][l->group], l);
    }
    std::sort(shared.begin(), shared.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (std::size_t c = 0; c < categories.size(); ++c)
        if (categories[c] > 0)
            s.categoryCounts.insert(FileCategory(c), categories[c]);
    std::vector<QList<DownloadLeftNode>> nodesOf;
    nodesOf.reserve(groups.size());
    QSet<QString> chrome, browsers, messengers;
    QHash<QString, int> others;
    for (auto& [source, g] : groups) {
        const QList<DownloadLeftNode>& nodes = nodesOf.emplace_back(downloadNodesOf(source));
        for (const DownloadLeftNode& node : nodes)
            s.totals[node] += g.bytes;
        const QString text = source.text.value_or(QString());
        switch (source.kind) {
        case K::chrome:
            if (source.text)
                chrome.insert(text);
            break;
        case K::browser: browsers.insert(text); break;
        case K::messenger: messengers.insert(text); break;
        case K::otherApp: others[text] += g.count; break;
        default: break;
        }
    }
    QHash<DownloadLeftNode, platform::CountedOnce> countedData;
    for (const auto& [place, group, l] : shared)
        for (const DownloadLeftNode& node : nodesOf[group])
            if (countedData[node].first(l->identity))
                s.totals[node] += l->size;
    if (count > 0)
        s.categoryCounts[FileCategory::all] = int(count);
    auto sorted = [](const QSet<QString>& set) {
        QStringList list(set.begin(), set.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    s.chromeProfileDirs = sorted(chrome);
    s.browserNames = sorted(browsers);
    s.messengerNames = sorted(messengers);
    QList<std::pair<QString, int>> counted;
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        counted.append({it.key(), it.value()});
    std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (qsizetype i = 0; i < counted.size() && i < 3; ++i)
        s.topOtherApps.append(counted.at(i).first);
    return s;
}

}  // namespace

DownloadsSummary summarizeDownloads(const QList<DownloadItem>& items, const QHash<QUuid, qint64>& sizeCache) {
    std::vector<SummaryPart> parts(1);
    for (const DownloadItem& item : items)
        parts[0].add(item, effective(item, sizeCache));
    parts[0].sortBuckets();
    return joinSummary(parts, {sumBucket(parts, 0)},
                       [&items](const DownloadItem* item) { return item - items.constData(); });
}

QList<DownloadItem> computeDownloadsVisible(const DownloadsVisibleInput& s) {
    QList<const DownloadItem*> kept;
    kept.reserve(s.items.size());
    for (const DownloadItem& item : s.items)
        if (s.left.contains(item.source))
            kept.append(&item);

    const QString trimmed = s.query.trimmed();
    if (!trimmed.isEmpty()) {
        const QString needle = searchFolded(trimmed);
        QList<const DownloadItem*> matched;
        for (const DownloadItem* item : std::as_const(kept))
            if (searchFinds(needle, {item->name, item->path()}))
                matched.append(item);
        kept.swap(matched);
    }

    if (s.category != FileCategory::all) {
        QList<const DownloadItem*> only;
        for (const DownloadItem* item : std::as_const(kept))
            if (item->category == s.category)
                only.append(item);
        kept.swap(only);
    }

    // The scan hands its items newest first: a list already in date order
    // (the page's first one) is not sorted again.
    const auto dateOrder = [&](const DownloadItem* a, const DownloadItem* b) {
        const std::optional<QDateTime>& da = a->modifiedAt ? a->modifiedAt : a->createdAt;
        const std::optional<QDateTime>& db = b->modifiedAt ? b->modifiedAt : b->createdAt;
        return compareOptionalDates(da, db, s.ascending);
    };
    if (s.sortKey != SortKey::date || !std::is_sorted(kept.cbegin(), kept.cend(), dateOrder))
        stableSortRows(
            kept, s.sortKey, s.ascending, [](const DownloadItem& i) -> const QString& { return i.name; },
            [&](const DownloadItem& i) { return effective(i, s.sizeCache); },
            [](const DownloadItem& i) { return i.date(); });

    // Every item in its place (the scan's own order): the list is shared, not copied.
    if (kept.size() == s.items.size()) {
        qsizetype i = 0;
        while (i < kept.size() && kept.at(i) == &s.items.at(i))
            ++i;
        if (i == kept.size())
            return s.items;
    }
    QList<DownloadItem> out;
    out.reserve(kept.size());
    for (const DownloadItem* item : std::as_const(kept))
        out.append(*item);
    return out;
}

// ---- services -------------------------------------------------------------------

DownloadsServices DownloadsServices::standard() {
    DownloadsServices s;
    s.realHome = [] { return DirectoryAccessManager::shared().realHomeURL(); };
    s.configHome = [] { return platform::Roots::configHome(); };
    s.detect = [](const QByteArray& path, ChromeDownloadProfiler* profiler) { return downloadSource(path, profiler); };
    s.sizeWithDu = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel);
    };
    s.sizeByEnumeration = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeByEnumeration(path, &cancel);
    };
    return s;
}

// ---- the model --------------------------------------------------------------------

DownloadsVM::DownloadsVM(DownloadsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    const DownloadsServices standard = DownloadsServices::standard();
    if (!services_.realHome)
        services_.realHome = standard.realHome;
    if (!services_.configHome)
        services_.configHome = standard.configHome;
    if (!services_.detect)
        services_.detect = standard.detect;
    if (!services_.sizeWithDu)
        services_.sizeWithDu = standard.sizeWithDu;
    if (!services_.sizeByEnumeration)
        services_.sizeByEnumeration = standard.sizeByEnumeration;
    visiblePool_.setMaxThreadCount(1);
    sizingPool_.setMaxThreadCount(maxConcurrentSizings);
    // History copies a crash left behind go at the first start.
    const QByteArray copies =
        services_.history.copyFolder.isEmpty() ? defaultHistoryCopyFolder() : services_.history.copyFolder;
    // A scan's copies go into the same folder: it reads no history before this is done.
    auto gone = std::make_shared<std::promise<void>>();
    leftoversGone_ = gone->get_future().share();
    sizingPool_.start([copies, gone] {
        removeHistoryCopyLeftovers(copies);
        gone->set_value();
    });
}

DownloadsVM::~DownloadsVM() {
    cancelFlag_->store(true);
    indexStop_->store(true);
    sizes_.cancelRunning();
    joinScanThread();
    visiblePool_.waitForDone();
    sizingPool_.waitForDone();
}

void DownloadsVM::joinScanThread() {
    if (scanThread_.joinable())
        scanThread_.join();
}

// ---- published writes -------------------------------------------------------------

void DownloadsVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &DownloadsVM::stageChanged);
}

void DownloadsVM::setProgress(double progress, const QString& path) {
    if (progress_ == progress && currentPath_ == path)
        return;
    progress_ = progress;
    currentPath_ = path;
    emit progressChanged();
}

void DownloadsVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &DownloadsVM::queryChanged);
}

void DownloadsVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &DownloadsVM::sortKeyChanged);
}

void DownloadsVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &DownloadsVM::ascendingChanged);
}

void DownloadsVM::setLeftSelection(const DownloadLeftNode& node) {
    setAndNotify(leftSelection_, node, this, &DownloadsVM::leftSelectionChanged);
}

void DownloadsVM::setFileCategory(FileCategory category) {
    setAndNotify(fileCategory_, category, this, &DownloadsVM::fileCategoryChanged);
}

void DownloadsVM::setFocus(std::optional<QUuid> id, int index) {
    if (focusedID_ == id && focusedIndex_ == index)
        return;
    focusedID_ = id;
    focusedIndex_ = index;
    emit focusChanged();
}

void DownloadsVM::setPreviewURL(std::optional<QByteArray> url) {
    setAndNotify(previewURL_, std::move(url), this, &DownloadsVM::previewChanged);
}

void DownloadsVM::setVisibleDirectly(QList<DownloadItem> items, const QHash<QUuid, int>* index) {
    // A computation still running or queued must not overwrite this list.
    visible_.next();
    pendingRequest_ = 0;
    visibleItems_ = std::move(items);
    if (index) {
        visibleIndex_ = *index;
    } else {
        visibleIndex_.clear();
        for (qsizetype i = 0; i < visibleItems_.size(); ++i)
            visibleIndex_.insert(visibleItems_.at(i).id, int(i));
    }
    emit visibleItemsChanged();
}

// ---- scanning -----------------------------------------------------------------------

void DownloadsVM::startScan() {
    if (stage_ == Stage::scanning)
        return;
    // The previous scan posted its end and may still index its list: told
    // to stop, its thread is ending.
    indexStop_->store(true);
    joinScanThread();
    const QString home = services_.realHome();
    const QString configHome = services_.configHome();
    const QByteArray folder = QFile::encodeName(home + QStringLiteral("/Downloads"));
    struct stat st {};
    // The previous scan's lists are freed on the pool, not here: a large
    // one takes the GUI thread tens of milliseconds. Dropped, not cleared:
    // a scan's list keeps its large reservation through a clear, and a
    // shared one would be copied at that size.
    visiblePool_.start([items = std::exchange(items_, {}), index = std::exchange(itemIndex_, {}),
                        visible = std::exchange(visibleItems_, {}), visibleIndex = std::exchange(visibleIndex_, {})] {});
    if (stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        summary_ = DownloadsSummary();
        setVisibleDirectly({});
        setProgress(0, QString());
        isCancelled_ = false;
        setStage(Stage::empty);
        emit itemsChanged();
        emit summaryChanged();
        return;
    }

    const quint64 scan = ++scanNumber_;
    setStage(Stage::scanning);
    summary_ = DownloadsSummary();
    setVisibleDirectly({});
    selectedIDs_.clear();
    focusedID_.reset();
    focusedIndex_ = 0;
    sizes_.reset();
    setQuery(QString());
    setSortKey(SortKey::date);
    setAscending(false);
    setProgress(0, QString());
    isCancelled_ = false;
    cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    indexStop_ = std::make_shared<std::atomic<bool>>(false);
    emit itemsChanged();
    emit summaryChanged();
    emit selectionChanged();
    emit focusChanged();
    emit sizesChanged();

    const QPointer<DownloadsVM> self(this);
    auto post = [self, scan](std::function<void(DownloadsVM&)> fn) {
        MainThread::post(nullptr, [self, scan, fn = std::move(fn)] {
            if (self && self->scanNumber_ == scan)
                fn(*self);
        });
    };
    const auto cancel = cancelFlag_;
    const auto indexStop = indexStop_;
    HistoryReadOptions history = services_.history;
    const auto detect = services_.detect;
    const int workers = workerCount(services_.workers);
    const std::size_t listSlots = services_.listSlots;
    const auto stepDone = services_.stepDone;

    const std::shared_future<void> leftoversGone = leftoversGone_;
    scanThread_ = std::thread([post, cancel, history, detect, workers, listSlots, stepDone, indexStop, home, configHome,
                               folder, scan, leftoversGone]() mutable {
        auto step = [&stepDone](const char* name) {
            if (stepDone)
                stepDone(name);
        };
        auto finish = [&](QList<DownloadItem> items) {
            DownloadsSummary summary = summarizeDownloads(items, {});
            QHash<QUuid, int> index;
            index.reserve(items.size());
            for (qsizetype i = 0; i < items.size(); ++i)
                index.insert(items.at(i).id, int(i));
            post([scan, items = std::move(items), summary = std::move(summary),
                  index = std::move(index)](DownloadsVM& vm) mutable {
                vm.finishScan(scan, std::move(items), std::move(summary), std::move(index));
            });
        };
        const ChromeProfiles profiles = ChromeProfiles::load(home, configHome);
        post([profiles](DownloadsVM& vm) { vm.chromeProfiles_ = profiles; });
        history.cancel = cancel.get();
        platform::PathResolver resolver;
        ChromeDownloadProfiler profiler(profiles, home, history);
        // The histories are read while the folder is listed; the items that
        // wait for them are settled once both are done.
        WalkRoot walkRoot;
        // As the walk names it: without trailing slashes.
        walkRoot.path = folder;
        while (walkRoot.path.size() > 1 && walkRoot.path.endsWith('/'))
            walkRoot.path.chop(1);
        walkRoot.resolved = platform::Paths::normalized(walkRoot.path);
        if (walkRoot.resolved == walkRoot.path)
            walkRoot.resolved = walkRoot.path;  // one copy: known the same without a comparison an entry
        profiler.deferLookups(&resolver, walkRoot.path, walkRoot.resolved);
        // The histories' thread takes parts of the walk once they are read
        // (the walk starts with one worker fewer, so the histories never
        // wait for a core and are read before the walk ends).
        struct HistoryThread {
            std::promise<std::function<void()>> help;
            bool offered = false;
            std::thread thread;
            void offer(std::function<void()> work) {
                if (!offered) {
                    offered = true;
                    help.set_value(std::move(work));
                }
            }
            void join() {
                offer(nullptr);
                if (thread.joinable())
                    thread.join();
            }
            ~HistoryThread() { join(); }
        } historyRows;
        historyRows.thread = std::thread([&profiler, &leftoversGone, helping = historyRows.help.get_future()]() mutable {
            leftoversGone.wait();
            profiler.readRows();
            if (const std::function<void()> work = helping.get())
                work();
        });

        // The walk is cut into parts that workers walk and describe at
        // once; the parts in order hold the entries in the order of one walk.
        const platform::MountTable mounts = platform::MountTable::read();
        // The mount points below the folder, by the paths the walk gives.
        QSet<QByteArray> mountPoints;
        for (const QByteArray& point : mounts.pointsBelow(walkRoot.resolved)) {
            if (!point.startsWith(walkRoot.resolved))
                continue;
            const QByteArray rest = point.sliced(walkRoot.resolved == "/" ? 0 : walkRoot.resolved.size());
            mountPoints.insert(walkRoot.path == "/" ? rest : walkRoot.path + rest);
        }
        // The Downloads folder itself may be a link (to another disk, say):
        // it is followed. Below it nothing is, and the walk stays on its
        // device; a folder on a pseudo file system is not walked.
        WalkPlan plan;
        // The plan's listing buffer, and the root's listing while it goes on.
        platform::ListingBuffer planListing(64 * 1024);
        std::optional<RootListing> rootListing;
        bool planGoesOn = false;
        if (!platform::DirectoryWalk::isPseudoFileSystemPath(walkRoot.path)) {
            const int rootFd = platform::SafeFile::openFolder(walkRoot.path, /*followLast=*/true);
            struct stat rootStat {};
            struct statfs rootFs {};
            if (rootFd >= 0)
                plan.fds.push_back(rootFd);
            if (rootFd >= 0 && ::fstat(rootFd, &rootStat) == 0 &&
                !(::fstatfs(rootFd, &rootFs) == 0 && platform::MountTable::isPseudoMagic(long(rootFs.f_type)))) {
                plan.device = quint64(rootStat.st_dev);
                const SubtreeWalk planning{&mounts, &mountPoints, cancel.get(), &planListing, plan.device};
                rootListing.emplace(rootFd, walkRoot.path, planning);
                planGoesOn = planDownloadsWalk(plan, *rootListing, workers, planning);
            }
        }
        if (!planGoesOn)
            plan.close(!plan.parts.empty());
        step("planned");
        if (plan.parts.empty() || cancel->load())
            return finish({});

        // A plan that goes on has more parts than workers already.
        const int threads = int(std::min<std::size_t>(std::size_t(workers), plan.parts.size()));
        ItemSlab slab(listSlots);
        std::vector<DescribeArena> arenas;
        arenas.reserve(std::size_t(threads));
        for (int t = 0; t < threads; ++t)
            arenas.emplace_back(&slab);
        // What each worker met: its items with their places in the list's
        // order, and what settling the Chrome profiles needs (the items
        // that wait for one, the folders it listed and the links).
        struct Met {
            std::vector<PlacedItem, PresentAllocator<PlacedItem>> placed;
            std::vector<std::pair<DownloadItem*, ProfileLookup>, PresentAllocator<std::pair<DownloadItem*, ProfileLookup>>>
                pending;
            std::vector<QByteArray> folders;
            std::vector<const DownloadItem*> links;
        };
        std::vector<Met> met(static_cast<std::size_t>(threads));
        // The sidebar's sums of the items whose sources the walk settles, a
        // part per worker; the others' are made once the profiles are.
        const std::size_t buckets = std::size_t(std::max(1, threads));
        std::vector<SummaryPart> sumParts(static_cast<std::size_t>(threads), SummaryPart(buckets));
        // The items waiting for a profile whose files have other names.
        std::vector<QSet<const DownloadItem*>> namedPending(static_cast<std::size_t>(threads));
        auto sumSettled = [&](int t, const DownloadItem& item, ProfileLookup pending, const FileFacts& facts) {
            const bool named = facts.linkCount > 1;
            if (pending == ProfileLookup::none)
                sumParts[std::size_t(t)].add(item, effective(item, {}), named);
            else if (named)
                namedPending[std::size_t(t)].insert(&item);
        };
        std::atomic<std::size_t> nextPart{0};
        // Parts done, and the hundredths of the bar posted: each worker
        // posts the progress it makes, with no hand-over to this thread.
        std::atomic<std::size_t> partsDone{0};
        std::atomic<std::size_t> postedStep{0};
        auto walkParts = [&](int t) {
            DescribeArena& arena = arenas[std::size_t(t)];
            Met& mine = met[std::size_t(t)];
            DownloadDescribeMemo memo;
            HeapAhead heap;
            heap.taking(0);
            platform::ListingBuffer listing(64 * 1024);
            EntriesAhead ahead;
            const SubtreeWalk walk{&mounts, &mountPoints, cancel.get(), &listing, plan.device, &ahead};
            for (;;) {
                const std::size_t k = nextPart.fetch_add(1, std::memory_order_relaxed);
                const DownloadWalkPart* part = cancel->load() ? nullptr : plan.take(k);
                if (!part)
                    break;
                std::uint32_t seq = 0;
                const DownloadItem* last = nullptr;
                auto describe = [&](const DownloadEntry& entry) {
                    DownloadItem* item =
                        arena.emplace([&] { return describeDownload(entry, &profiler, detect, &resolver, &memo); });
                    last = item;
                    // Newest first, items without a date last, ties in the
                    // order of the walk: the key is read while the item is
                    // at hand.
                    const std::optional<QDateTime>& date = item->modifiedAt ? item->modifiedAt : item->createdAt;
                    mine.placed.push_back({date ? -date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max(),
                                           part->rank, seq++, item});
                    if (memo.pending != ProfileLookup::none)
                        mine.pending.emplace_back(item, memo.pending);
                    sumSettled(t, *item, memo.pending, entry.facts);
                    // The memo holds the entry's folder, in bytes of their own
                    // from the first entry of a folder on: those held last
                    // are another folder's when they lie elsewhere.
                    if (mine.folders.empty() || mine.folders.back().constData() != memo.folder.constData())
                        mine.folders.push_back(memo.folder);
                    if (entry.facts.kind == FileFacts::Kind::symlink)
                        mine.links.push_back(item);
                    // The next entry's path and name, about as large as these.
                    heap.taking(std::size_t(item->url.size() + item->resolvedPath.size() + 2 * item->name.size()) + 96);
                };
                walkDownloadsPart(*part, walkRoot, walk, describe);
                // A folder of many small folders ends thousands of parts: the
                // bar moves by a hundredth at least, not a turn of the GUI
                // thread per part.
                const std::size_t doneNow = partsDone.fetch_add(1, std::memory_order_relaxed) + 1;
                const std::size_t partsNow = plan.published();
                const std::size_t step = doneNow * 100 / partsNow;
                std::size_t posted = postedStep.load(std::memory_order_relaxed);
                if ((step > posted && postedStep.compare_exchange_strong(posted, step)) || doneNow == 1) {
                    const QString lastPath = last ? last->path() : QString();
                    const double fraction = double(doneNow) / double(partsNow);
                    post([fraction, lastPath](DownloadsVM& vm) {
                        if (fraction > vm.progress_)
                            vm.setProgress(fraction, lastPath.isEmpty() ? vm.currentPath_ : lastPath);
                    });
                }
            }
            // The worker's own items in the list's order, while others still walk.
            std::sort(mine.placed.begin(), mine.placed.end());
        };
        // The walkers stay for the steps after the walk: a thread costs
        // milliseconds to start on a busy machine, more than most steps.
        ScanCrew crew;
        const int walkers = threads > 1 ? threads - 1 : threads;
        const bool historyWalks = walkers < threads;
        // Closed and joined (the histories' thread too) before the crew goes.
        struct Pool {
            ScanCrew& crew;
            HistoryThread& history;
            std::vector<std::thread> threads;
            ~Pool() {
                crew.close();
                for (std::thread& t : threads)
                    t.join();
                history.join();
            }
        } pool{crew, historyRows, {}};
        for (int t = 1; t < walkers; ++t)
            pool.threads.emplace_back([&walkParts, &crew, t] {
                walkParts(t);
                crew.serve();
            });
        if (historyWalks)
            historyRows.offer([&walkParts, &crew, walkers] {
                walkParts(walkers);
                crew.serve();
            });
        // This thread lists the rest of the plan, then is a worker too.
        if (planGoesOn)
            finishDownloadsPlan(plan, *rootListing);
        walkParts(0);
        // Workers see the flag before their next part; a cancelled scan
        // keeps what they described. The histories' thread, when it walks,
        // has read them by the time it joins the others.
        crew.waitServing(threads - 1);
        if (!historyWalks)
            historyRows.join();
        step("walked");
        // The plan's listing failed after the walk began: nothing, as when
        // it fails before.
        if (plan.failed())
            return finish({});

        // The list's order: the workers' sorted items merged (their dates
        // and places alone), in ranges that threads of the crew merge at
        // once: the items between two splitters (taken from samples of
        // every worker's) go after those before the first.
        std::size_t count = 0;
        for (const Met& m : met)
            count += m.placed.size();
        const std::unique_ptr<const PlacedItem*[]> order(new const PlacedItem*[std::max<std::size_t>(count, 1)]);
        // And each place's slot in the slab, when every item lies there.
        const std::unique_ptr<std::uint32_t[]> slotOf(new std::uint32_t[std::max<std::size_t>(count, 1)]);
        std::atomic<bool> outsideSlab{false};
        const std::size_t ranges = std::size_t(std::max(1, threads));
        std::vector<PlacedItem> splitters;
        {
            const std::size_t every = std::max<std::size_t>(1, count / (ranges * 64));
            std::vector<PlacedItem> samples;
            for (const Met& m : met)
                for (std::size_t i = every / 2; i < m.placed.size(); i += every)
                    samples.push_back(m.placed[i]);
            std::sort(samples.begin(), samples.end());
            for (std::size_t r = 1; r < ranges && !samples.empty(); ++r)
                splitters.push_back(samples[samples.size() * r / ranges]);
        }
        auto merging = [&](std::size_t r) {
            std::vector<std::pair<const PlacedItem*, const PlacedItem*>> heads;
            std::size_t at = 0;
            for (const Met& m : met) {
                const PlacedItem* begin = m.placed.data();
                const PlacedItem* end = begin + m.placed.size();
                const PlacedItem* from = r == 0 ? begin : std::lower_bound(begin, end, splitters[r - 1]);
                const PlacedItem* upTo = r >= splitters.size() ? end : std::lower_bound(begin, end, splitters[r]);
                at += std::size_t(from - begin);
                if (from != upTo)
                    heads.emplace_back(from, upTo);
            }
            while (!heads.empty()) {
                std::size_t best = 0;
                for (std::size_t h = 1; h < heads.size(); ++h)
                    if (*heads[h].first < *heads[best].first)
                        best = h;
                const DownloadItem* item = heads[best].first->item;
                if (slab.holds(item))
                    slotOf[at] = std::uint32_t(item - slab.items);
                else
                    outsideSlab.store(true, std::memory_order_relaxed);
                order[at++] = heads[best].first++;
                if (heads[best].first == heads[best].second) {
                    heads[best] = heads.back();
                    heads.pop_back();
                }
            }
            step("merged");
        };

        // The items move into their order within the slab, which becomes
        // the list: fresh memory costs this kind of virtual machine far
        // more than the moves (its first writes 10-40 ms for a list, its
        // large pages as long or longer while memory is compacted). When
        // some lie elsewhere, a list of their own is made.
        std::unique_ptr<SlotPermutation> inPlace;
        QTypedArrayData<DownloadItem>* header = nullptr;
        DownloadItem* to = nullptr;
        // The steps after the walk run on the crew as soon as what each
        // needs is done: the profiles' settling, then the answers of the
        // items waiting for one (in pieces, each summed in a part of its
        // own); once all are answered, the hard links among all parts are
        // found bucket by bucket, and once the order is merged and the
        // moves listed too, the items move in stretches. Longest first at
        // each turn.
        struct After {
            std::atomic<int> left;
            std::function<void()> then;
            void done() {
                if (left.fetch_sub(1) == 1)
                    then();
            }
        };
        const std::size_t stretches = std::size_t(std::max(1, threads));
        After movable{2, [&] {
                          if (inPlace)
                              inPlace->prepare(slab.items, stretches);
                          for (std::size_t s = 0; s < stretches && (inPlace || to); ++s)
                              crew.add([&, s] {
                                  if (inPlace) {
                                      inPlace->move(slab.items, s);
                                  } else {
                                      const std::size_t from = count * s / stretches, end = count * (s + 1) / stretches;
                                      for (std::size_t i = from; i < end; ++i)
                                          std::memcpy(static_cast<void*>(to + i),
                                                      static_cast<const void*>(order[i]->item), sizeof(DownloadItem));
                                  }
                                  step("moved");
                              });
                      }};
        // The moves listed once the order is merged (or the list's own
        // memory made present, by one thread a large page at a time: threads
        // faulting large pages of one block at once wait for each other).
        auto placing = [&] {
            if (count > 0 && !outsideSlab.load())
                inPlace = SlotPermutation::list(slotOf.get(), count, slab.claimed());
            if (!inPlace && count > 0) {
                std::tie(header, to) = QTypedArrayData<DownloadItem>::allocate(qsizetype(count));
                if (!header)
                    throw std::bad_alloc();
                askLargePages(to, count * sizeof(DownloadItem));
                constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
                const auto begin = reinterpret_cast<std::uintptr_t>(to);
                const std::uintptr_t end = begin + count * sizeof(DownloadItem);
                for (std::uintptr_t at = begin; at < end;) {
                    const std::uintptr_t next = std::min(end, (at & ~(kLarge - 1)) + kLarge);
                    platform::makePresent(reinterpret_cast<void*>(at), next - at);
                    at = next;
                }
            }
            movable.done();
        };
        After merged{int(ranges), [&] { crew.add(placing); }};
        // Pieces of a worker's waiting items: a few thousand each, so the
        // threads end together.
        constexpr std::size_t kPiece = 2048;
        std::vector<std::pair<const Met*, std::pair<std::size_t, std::size_t>>> pieces;
        for (const Met& m : met)
            for (std::size_t from = 0; from < m.pending.size(); from += kPiece)
                pieces.push_back({&m, {from, std::min(m.pending.size(), from + kPiece)}});
        const std::size_t firstAnswerPart = sumParts.size();
        for (std::size_t i = 0; i < pieces.size(); ++i)
            sumParts.emplace_back(buckets);
        std::vector<BucketSums> bucketSums(buckets);
        // Once every part is whole and sorted (the walk's parts each and
        // the answers' all).
        After summable{int(firstAnswerPart) + 1, [&] {
                           for (std::size_t b = 0; b < buckets; ++b)
                               crew.add([&, b] {
                                   bucketSums[b] = sumBucket(sumParts, b);
                                   step("summed");
                               });
                       }};
        auto answered = [&] {
            step("settled");
            summable.done();
            movable.done();
        };
        After answering{int(pieces.size()), answered};
        auto answer = [&](std::size_t piece) {
            // Few profiles: each answer is made once a piece, with texts
            // of its own (texts shared by threads cost a contended count
            // at every copy).
            struct Answer {
                ProfileLookup lookup;
                const QString* dir;
                DetectedSource detected;
            };
            std::vector<Answer> answers;
            SummaryPart& part = sumParts[firstAnswerPart + piece];
            const auto& [m, range] = pieces[piece];
            const QSet<const DownloadItem*>& named = namedPending[std::size_t(m - met.data())];
            for (std::size_t i = range.first; i < range.second; ++i) {
                const auto& [item, lookup] = m->pending[i];
                const QString* dir = profiler.settledProfileDir(item->resolvedPath);
                auto known = std::find_if(answers.begin(), answers.end(),
                                          [&](const Answer& a) { return a.lookup == lookup && a.dir == dir; });
                if (known == answers.end()) {
                    DetectedSource detected =
                        settledChromeSource(lookup, dir ? std::optional<QString>(*dir) : std::nullopt, profiles);
                    for (QString* text : {&detected.display, detected.source.text ? &*detected.source.text : nullptr})
                        if (text && !text->isEmpty())
                            *text = QString(text->constData(), text->size());
                    answers.push_back({lookup, dir, std::move(detected)});
                    known = answers.end() - 1;
                }
                item->source = known->detected.source;
                item->sourceDisplay = known->detected.display;
                part.add(*item, effective(*item, {}), !named.isEmpty() && named.contains(item));
            }
            part.sortBuckets();
            answering.done();
        };
        auto profiling = [&] {
            ChromeDownloadProfiler::Walked walked;
            std::size_t folders = 0;
            for (const Met& m : met)
                folders += m.folders.size();
            walked.folders.reserve(qsizetype(folders));
            if (!cancel->load())
                for (const Met& m : met) {
                    for (const QByteArray& folder : m.folders)
                        walked.folders.insert(walkRoot.resolvedOf(folder));
                    for (const DownloadItem* link : m.links) {
                        const qsizetype slash = link->url.lastIndexOf('/');
                        walked.links.emplace_back(
                            platform::Paths::appending(walkRoot.resolvedOf(link->url.left(slash)),
                                                       link->url.mid(slash + 1)),
                            link->resolvedPath);
                    }
                }
            profiler.settle(walked);
            step("profiled");
            for (std::size_t piece = 0; piece < pieces.size(); ++piece)
                crew.add([&answer, piece] { answer(piece); });
            if (pieces.empty())
                answered();
        };
        std::vector<std::function<void()>> first{profiling};
        for (std::size_t r = 0; r < ranges; ++r)
            first.emplace_back([&, r] {
                merging(r);
                merged.done();
            });
        // The walk's parts sorted meanwhile (each answer's part by its job).
        for (std::size_t t = 0; t < firstAnswerPart; ++t)
            first.emplace_back([&sumParts, &summable, t] {
                sumParts[t].sortBuckets();
                summable.done();
            });
        crew.run(std::move(first));
        // The sums read no item after the answers: the moves overwrite
        // them. The list holds the slab from now on.
        QList<DownloadItem> sorted;
        if (inPlace) {
            sorted = QList<DownloadItem>(QArrayDataPointer<DownloadItem>(slab.header, slab.items, qsizetype(count)));
            slab.header = nullptr;
        } else if (header) {
            sorted = QList<DownloadItem>(QArrayDataPointer<DownloadItem>(header, to, qsizetype(count)));
        }
        // The places of hard links alone are looked up.
        QHash<const DownloadItem*, qsizetype> places;
        for (const BucketSums& bucket : bucketSums)
            for (const auto& [p, l] : bucket.shared)
                places.insert(l->item, -1);
        for (std::size_t i = 0; i < count && !places.isEmpty(); ++i)
            if (const auto it = places.find(order[i]->item); it != places.end())
                *it = qsizetype(i);
        DownloadsSummary summary =
            joinSummary(sumParts, bucketSums, [&places](const DownloadItem* item) { return places.value(item); });
        // What the person is still using, as the folder is now.
        markDownloadsInUse(sorted, platform::FilesInUse::read());
        // Every item the arenas hold is in the list now.
        for (DescribeArena& arena : arenas)
            arena.forget();
        step("listed");
        // The list goes out without its index; this thread then indexes it
        // (read only: the page's copy shares its items) unless a new scan or
        // the model's end stops it. A cancelled scan's list is indexed too.
        const QList<DownloadItem> published = sorted;
        post([scan, items = std::move(sorted), summary = std::move(summary)](DownloadsVM& vm) mutable {
            vm.finishScan(scan, std::move(items), std::move(summary), {});
        });
        QHash<QUuid, int> index;
        index.reserve(published.size());
        for (qsizetype i = 0; i < published.size(); ++i) {
            if ((i & 1023) == 0 && indexStop->load())
                return;
            index.insert(published.at(i).id, int(i));
        }
        post([index = std::move(index)](DownloadsVM& vm) mutable { vm.adoptItemIndex(std::move(index)); });
        step("indexed");
    });
}

void DownloadsVM::cancelScan() {
    if (stage_ != Stage::scanning)
        return;
    isCancelled_ = true;
    cancelFlag_->store(true);
}

void DownloadsVM::finishScan(quint64 scan, QList<DownloadItem> items, DownloadsSummary summary,
                             QHash<QUuid, int> index) {
    if (scan != scanNumber_)
        return;
    items_ = std::move(items);
    itemIndex_ = std::move(index);
    summary_ = std::move(summary);
    setProgress(1, QString());
    isCancelled_ = false;
    if (items_.isEmpty()) {
        setVisibleDirectly({});
        setStage(Stage::empty);
    } else {
        // The scan hands its items newest first, the order the page opens
        // with: under the unfiltered date sort they are the list at once.
        // The computation still runs and gives the same list.
        if (leftSelection_ == DownloadLeftNode::all() && fileCategory_ == FileCategory::all &&
            query_.trimmed().isEmpty() && sortKey_ == SortKey::date && !isAscending_)
            setVisibleDirectly(items_, &itemIndex_);
        setStage(Stage::results);
        recomputeVisible();
        if (!visibleItems_.isEmpty()) {
            focusedIndex_ = 0;
            focusedID_ = visibleItems_.constFirst().id;
            emit focusChanged();
        }
    }
    emit itemsChanged();
    emit summaryChanged();
}

void DownloadsVM::adoptItemIndex(QHash<QUuid, int> index) {
    // Within one scan the items change only by a deletion, which indexes
    // them at once: an index already whole is theirs.
    if (itemIndex_.size() == items_.size() || index.size() != items_.size()) {
        visiblePool_.start([dropped = std::move(index)] {});
        return;
    }
    itemIndex_ = std::move(index);
    if (visibleItems_.isSharedWith(items_))
        visibleIndex_ = itemIndex_;
}

int DownloadsVM::rowOf(const QList<DownloadItem>& list, const QHash<QUuid, int>& index, const QUuid& id) {
    if (index.size() == list.size())
        return index.value(id, -1);
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return int(i);
    return -1;
}

// ---- the visible list -------------------------------------------------------------

void DownloadsVM::recomputeVisible() {
    // Requests of one turn of the event loop share one computation, made from
    // the state at the end of that turn.
    pendingRequest_ = visible_.next();
    if (launchQueued_)
        return;
    launchQueued_ = true;
    MainThread::post(this, [this] {
        launchQueued_ = false;
        launchVisible();
    });
}

void DownloadsVM::launchVisible() {
    // A direct write of the list since the request replaced it.
    if (pendingRequest_ == 0)
        return;
    const quint64 generation = pendingRequest_;
    pendingRequest_ = 0;
    DownloadsVisibleInput snapshot{items_, leftSelection_, query_, sortKey_, isAscending_, sizes_.sizes(), fileCategory_};
    using Visible = std::pair<QList<DownloadItem>, QHash<QUuid, int>>;
    // The items' own index serves a list that is the items themselves (once
    // it is made: see applyVisible).
    QHash<QUuid, int> itemIndex = itemIndex_;
    const platform::LatestResult::Runner runner =
        services_.runVisibleTask ? services_.runVisibleTask
                                 : platform::LatestResult::Runner([this](std::function<void()> task) {
                                       visiblePool_.start(std::move(task));
                                   });
    visible_.run<Visible>(
        this, generation, runner,
        [snapshot = std::move(snapshot), itemIndex = std::move(itemIndex)] {
            QList<DownloadItem> visible = computeDownloadsVisible(snapshot);
            if (visible.isSharedWith(snapshot.items))
                return Visible(std::move(visible), itemIndex);
            QHash<QUuid, int> index;
            index.reserve(visible.size());
            for (qsizetype i = 0; i < visible.size(); ++i)
                index.insert(visible.at(i).id, int(i));
            return Visible(std::move(visible), std::move(index));
        },
        [this](Visible result) { applyVisible(std::move(result.first), std::move(result.second)); });
}

void DownloadsVM::applyVisible(QList<DownloadItem> visible, QHash<QUuid, int> index) {
    // A list that is the items takes their index as it is now: the scan's
    // may have come since the computation started.
    if (visible.isSharedWith(items_))
        index = itemIndex_;
    // The old list goes on the pool: freeing a large one is not the GUI's work.
    visiblePool_.start([old = std::exchange(visibleItems_, std::move(visible)),
                        oldIndex = std::exchange(visibleIndex_, std::move(index))] {});
    emit visibleItemsChanged();
    focusedIndex_ = 0;
    focusedID_ = visibleItems_.isEmpty() ? std::nullopt : std::optional(visibleItems_.constFirst().id);
    emit focusChanged();
}

// ---- queries --------------------------------------------------------------------------

QList<DownloadItem> DownloadsVM::itemsForNode(const DownloadLeftNode& node) const {
    QList<DownloadItem> out;
    for (const DownloadItem& item : items_)
        if (node.contains(item.source))
            out.append(item);
    return out;
}

qint64 DownloadsVM::totalSizeForNode(const DownloadLeftNode& node) const { return summary_.totals.value(node, 0); }

QString DownloadsVM::chromeProfileName(const QString& dir) const {
    return chromeProfiles_ ? chromeProfiles_->displayName(dir) : dir;
}

QString DownloadsVM::leftNodeTitle(const DownloadLeftNode& node) const {
    using K = DownloadLeftNode::Kind;
    switch (node.kind) {
    case K::all: return QStringLiteral("All Downloads");
    case K::chromeAll: return QStringLiteral("Google Chrome");
    case K::chromeProfile: return chromeProfileName(node.payload);
    case K::safari: return QStringLiteral("Safari");
    case K::slack: return QStringLiteral("Slack");
    case K::otherApps: return QStringLiteral("Other Apps");
    case K::unknown: return QStringLiteral("Unknown");
    case K::browser:
    case K::messenger:
    case K::otherAppName: return node.payload;
    }
    return {};
}

qint64 DownloadsVM::effectiveSize(const DownloadItem& item) const { return effective(item, sizes_.sizes()); }

QString DownloadsVM::sizeText(const DownloadItem& item) const {
    return ui::measuredOrText(sizes_.sizes(), item.id, item.size);
}

QString DownloadsVM::sourceLine(const DownloadItem& item) {
    if (item.source.kind == DownloadSource::Kind::unknown)
        return QStringLiteral("From Unknown Source");
    return QStringLiteral("From ") + item.sourceDisplay;
}

FileToolStage DownloadsVM::fileToolStage() const { return fileToolStageOf(stage_); }

void markDownloadsInUse(QList<DownloadItem>& items, const platform::FilesInUse& inUse) {
    DownloadItem* const begin = items.data();
    for (DownloadItem* item = begin; item != begin + items.size(); ++item) {
        if (item->identity)  // only a regular file is in use
            item->inUse = inUse.useOfListed(item->url, std::max<qint64>(item->size, 0), item->identity);
    }
}

// ---- preview, selection, sizes ----------------------------------------------------------

void DownloadsVM::showPreview(const DownloadItem& item) {
    // What the row shows comes from the scan: nothing is read here, so a
    // file on a mount that stopped answering cannot hold the GUI thread. The
    // preview reads the file on its own threads and says so if it is gone.
    setPreviewURL(item.isPreviewable() ? std::optional(item.url) : std::nullopt);
}

void DownloadsVM::setSelected(const QUuid& id, bool on) {
    if (on) {
        const int i = rowOf(items_, itemIndex_, id);
        if (i >= 0 && platform::FilesInUse::refusesChoice(items_.at(i).inUse))
            return;
    }
    if (setMember(selectedIDs_, id, on))
        emit selectionChanged();
}

qint64 DownloadsVM::selectedTotalSize() const {
    qint64 sum = 0;
    platform::CountedOnce counted;  // hard links: their data once
    for (const QUuid& id : selectedIDs_) {
        const int i = rowOf(visibleItems_, visibleIndex_, id);
        if (i >= 0 && counted.first(visibleItems_.at(i).identity))
            sum += effectiveSize(visibleItems_.at(i));
    }
    return sum;
}

void DownloadsVM::ensureSize(const DownloadItem& item) {
    const QByteArray path = item.url;
    auto du = services_.sizeWithDu;
    auto walk = services_.sizeByEnumeration;
    sizes_.request(
        this, item.id, [this](std::function<void()> work) { sizingPool_.start(std::move(work)); },
        [path, du, walk](const platform::CancelToken& cancel) -> std::optional<qint64> {
            // The sizing pool runs nothing else.
            lowerThreadPriority();
            const auto facts = FileFacts::read(path, false);
            if (facts && facts->isDirectory() && facts->package) {
                std::optional<qint64> measured = du(path, cancel);
                return measured ? *measured : walk(path, cancel);
            }
            return facts && facts->allocatedSize ? *facts->allocatedSize : 0;
        },
        [this](const QUuid& id, qint64 bytes) { applySize(id, bytes); });
}

void DownloadsVM::applySize(const QUuid& id, qint64 bytes) {
    const int i = rowOf(items_, itemIndex_, id);
    if (i >= 0) {
        // The sidebar totals move by the difference alone: until now the item
        // counted its listed size.
        const DownloadItem& item = items_.at(i);
        const qint64 delta = bytes - effective(item, {});
        for (const DownloadLeftNode& node : downloadNodesOf(item.source))
            summary_.totals[node] += delta;
    }
    emit sizesChanged();
    if (i >= 0)
        emit summaryChanged();
}

// ---- deletion ---------------------------------------------------------------------------

QList<DownloadDeletionTarget> DownloadsVM::deletionTargets() const {
    QList<DownloadDeletionTarget> out;
    for (const DownloadItem& item : visibleItems_) {
        if (!selectedIDs_.contains(item.id) || platform::FilesInUse::refusesChoice(item.inUse))
            continue;
        // A file is held to its time too; a package's time moves with what
        // is put in it.
        std::optional<ItemRemoval::Seen> seen;
        if (item.identity) {
            seen.emplace();
            seen->identity = item.identity;
            if (item.modifiedAt)
                seen->mtimeSeconds = item.modifiedAt->toSecsSinceEpoch();
        } else if (item.listedObject) {
            seen = ItemRemoval::Seen{item.listedObject, std::nullopt, std::nullopt};
        }
        out.append({item.url, item.name, item.path(), effectiveSize(item), seen});
    }
    return out;
}

void DownloadsVM::handleDeletionFinished(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    // Compared by the paths the workers stored: no disk access here.
    ui::DeletedPaths gone(urls);
    QHash<QByteArray, QByteArray> resolvedOf;
    for (const DownloadItem& item : std::as_const(items_)) {
        gone.learn(item.url, item.resolvedPath);
        resolvedOf.insert(item.url, item.resolvedPath);
    }
    auto removed = [&](const DownloadItem& item) { return gone.contains(item.url, item.resolvedPath); };
    if (previewURL_ && gone.contains(*previewURL_, resolvedOf.value(*previewURL_)))
        setPreviewURL(std::nullopt);

    QList<DownloadItem> kept;
    kept.reserve(items_.size());
    QSet<QUuid> removedIDs;
    for (const DownloadItem& item : std::as_const(items_)) {
        if (removed(item))
            removedIDs.insert(item.id);
        else
            kept.append(item);
    }
    // The sheet may report the same run twice.
    if (removedIDs.isEmpty())
        return;
    items_ = std::move(kept);
    itemIndex_.clear();
    for (qsizetype i = 0; i < items_.size(); ++i)
        itemIndex_.insert(items_.at(i).id, int(i));
    QSet<QUuid> selected;
    for (const QUuid& id : std::as_const(selectedIDs_))
        if (itemIndex_.contains(id) && !removedIDs.contains(id))
            selected.insert(id);
    selectedIDs_ = std::move(selected);
    summary_ = summarizeDownloads(items_, sizes_.sizes());
    emit itemsChanged();
    emit summaryChanged();
    emit selectionChanged();
    if (!items_.isEmpty()) {
        setFocus(std::nullopt, 0);
        recomputeVisible();
    } else {
        setStage(Stage::empty);
        setVisibleDirectly({});
        setFocus(std::nullopt, 0);
    }
}

// ---- change handlers ----------------------------------------------------------------------

DownloadsChangeHandlers::DownloadsChangeHandlers(DownloadsVM* vm, QObject* parent) : QObject(parent) {
    const QPointer<DownloadsVM> model(vm);
    auto recompute = [model] {
        if (model)
            model->recomputeVisible();
    };
    for (auto signal : {&DownloadsVM::queryChanged, &DownloadsVM::sortKeyChanged, &DownloadsVM::ascendingChanged,
                        &DownloadsVM::leftSelectionChanged, &DownloadsVM::fileCategoryChanged})
        connect(vm, signal, this, recompute);
    connect(vm, &DownloadsVM::itemsChanged, this, [model] {
        // The list emptied for a new scan: its end brings the next change.
        if (!model || model->stage() == DownloadsVM::Stage::scanning)
            return;
        const DownloadLeftNode node = model->leftSelection();
        if (!(node == DownloadLeftNode::all()) && model->totalSizeForNode(node) == 0)
            model->setLeftSelection(DownloadLeftNode::all());
        model->recomputeVisible();
    });
}
