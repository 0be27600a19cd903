#include "scan/TWScanOperation.h"

#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "scan/FileHashes.h"
#include "scan/PackageSize.h"
#include "scan/ScanTables.h"

#include <QRandomGenerator>
#include <QElapsedTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr std::size_t kBatch = 64;
constexpr std::size_t kHeldBack = 512;
constexpr std::size_t kNodeBlock = 1024;
// Room for a worker's nodes, reserved up front: untouched pages cost
// nothing, and growing a vector of nodes means moving every one of them.
constexpr std::size_t kWorkerStore = 1 << 16;

// Node storage is large and written once: huge pages spare most of the
// page faults, which dominate the cost of building a big result.
void adviseHugePages(const void* p, std::size_t bytes) {
    constexpr std::uintptr_t huge = 2u << 20;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (a + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (a + bytes) & ~(huge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

template <typename T>
void reserveHuge(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}
constexpr qint64 kFileBlock = 2048;
constexpr qint64 kDirBlock = 512;
constexpr qint64 kFullHashChunk = 0x200000;

std::atomic<int> gWorkerOverride{0};

std::mutex gHookLock;
std::function<void(const QByteArray&)> gStartHook;
std::function<void()> gConfirmChunkHook;
const platform::MountTable* gTestMounts = nullptr;

// Fast per-worker source of version 4 identifiers (xoshiro256**, seeded
// from the system generator): a system call per node would cost more than
// the node's listing.
struct UuidSource {
    std::uint64_t s[4];
    UuidSource() {
        QRandomGenerator* sys = QRandomGenerator::system();
        for (auto& v : s)
            v = sys->generate64();
        if (!(s[0] | s[1] | s[2] | s[3]))
            s[0] = 1;
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    QUuid uuid() {
        const std::uint64_t a = next(), b = next();
        return QUuid(static_cast<uint>(a >> 32), static_cast<ushort>(a >> 16),
                     static_cast<ushort>((a & 0x0fff) | 0x4000), static_cast<uchar>(((b >> 56) & 0x3f) | 0x80),
                     static_cast<uchar>(b >> 48), static_cast<uchar>(b >> 40), static_cast<uchar>(b >> 32),
                     static_cast<uchar>(b >> 24), static_cast<uchar>(b >> 16), static_cast<uchar>(b >> 8),
                     static_cast<uchar>(b));
    }
};

std::optional<QDateTime> dateFromSeconds(const std::optional<qint64>& secs) {
    if (!secs)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*secs, Qt::UTC);
}

void fillStatus(POSIXDirEntry& e, const struct statx& sx) {
    e.size = static_cast<qint64>(sx.stx_size);
    e.blocks = static_cast<qint64>(sx.stx_blocks);
    e.dev = static_cast<qint64>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    e.inode = static_cast<qint64>(sx.stx_ino);
    if ((sx.stx_mask & STATX_MTIME) && sx.stx_mtime.tv_sec > 0)
        e.mtime = sx.stx_mtime.tv_sec;
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0)
        e.birth = sx.stx_btime.tv_sec;
    e.hasStat = true;
    e.isRegular = S_ISREG(sx.stx_mode);
}

bool statAt(int dfd, const char* name, bool follow, struct statx& sx) {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
    return ::statx(dfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

// Types one listed entry by the raw reader's rules. False: leave it out.
bool classify(int dfd, const char* name, std::uint8_t dt, bool followSymlink, bool isCloud, POSIXDirEntry& e) {
    struct statx sx;
    e.dt = dt;
    if (isCloud) {
        if (dt == DT_REG) {
            if (statAt(dfd, name, followSymlink, sx))
                fillStatus(e, sx);
            else
                e.isRegular = true;  // typed by the listing
            e.isDir = false;
            e.isSymlink = false;
            if (e.hasStat && (S_ISDIR(sx.stx_mode) || S_ISLNK(sx.stx_mode))) {
                e.isDir = S_ISDIR(sx.stx_mode);
                e.isSymlink = S_ISLNK(sx.stx_mode);
            }
            return true;
        }
        if (dt == DT_UNKNOWN) {
            if (!statAt(dfd, name, followSymlink, sx))
                return false;
            fillStatus(e, sx);
            e.isDir = S_ISDIR(sx.stx_mode);
            e.isSymlink = S_ISLNK(sx.stx_mode);
            return true;
        }
        e.isDir = dt == DT_DIR;
        e.isSymlink = dt == DT_LNK;
        return true;
    }
    switch (dt) {
    case DT_LNK:
        if (followSymlink) {
            if (!statAt(dfd, name, true, sx))
                return false;
            fillStatus(e, sx);
            e.isDir = S_ISDIR(sx.stx_mode);
            e.isSymlink = false;  // followed: it stands for its target
            return true;
        }
        e.isSymlink = true;
        return true;
    case DT_DIR:
        e.isDir = true;
        return true;
    case DT_REG:
        if (!statAt(dfd, name, false, sx))
            return false;
        fillStatus(e, sx);
        // Replaced by something else since the listing: type from status.
        e.isDir = S_ISDIR(sx.stx_mode);
        e.isSymlink = S_ISLNK(sx.stx_mode);
        return true;
    default:
        if (!statAt(dfd, name, followSymlink, sx))
            return false;
        fillStatus(e, sx);
        e.isDir = S_ISDIR(sx.stx_mode);
        e.isSymlink = S_ISLNK(sx.stx_mode);
        return true;
    }
}

// Lists an open directory; takes ownership of fd.
template <typename OnEntry>
void listFd(int fd, bool followSymlink, bool skipHidden, bool isCloud, const std::function<bool()>& isCancelled,
            OnEntry&& onEntry) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int dfd = ::dirfd(dir);
    POSIXDirEntry e;
    for (;;) {
        const dirent* d = ::readdir(dir);
        if (!d)
            break;
        if (isCancelled && isCancelled())
            break;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (skipHidden && name[0] == '.')
            continue;
        e = POSIXDirEntry();
        if (!classify(dfd, name, d->d_type, followSymlink, isCloud, e))
            continue;
        e.name = QByteArray(name);
        onEntry(e);
    }
    ::closedir(dir);
}

QByteArray childPath(const QByteArray& dir, const QByteArray& name) {
    QByteArray p;
    const bool slash = dir.endsWith('/');
    p.reserve(dir.size() + name.size() + (slash ? 0 : 1));
    p.append(dir);
    if (!slash)
        p.append('/');
    p.append(name);
    return p;
}

QByteArrayView extensionOf(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || dot + 1 >= name.size())
        return {};
    return QByteArrayView(name).sliced(dot + 1);
}

QByteArray lowerCopy(QByteArrayView v) { return v.toByteArray().toLower(); }

}  // namespace

// ---------------------------------------------------------------- DirPool

DirPool::DirPool(QByteArray root) { q_.push_back(std::move(root)); }

std::vector<QByteArray> DirPool::take(std::size_t max) {
    std::vector<QByteArray> out;
    std::lock_guard lock(lock_);
    const std::size_t n = std::min(q_.size(), max);
    if (n == 0)
        return out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(q_.front()));
        q_.pop_front();
    }
    inflight_ += n;
    return out;
}

void DirPool::add(std::vector<QByteArray>& dirs) {
    if (dirs.empty())
        return;
    {
        std::lock_guard lock(lock_);
        for (QByteArray& d : dirs)
            q_.push_back(std::move(d));
    }
    dirs.clear();
    cv_.notify_all();
}

void DirPool::finishOne() {
    bool done;
    {
        std::lock_guard lock(lock_);
        --inflight_;
        done = inflight_ == 0 && q_.empty();
    }
    if (done)
        cv_.notify_all();
}

bool DirPool::waitForWork(const std::function<bool()>& isCancelled) {
    std::unique_lock lock(lock_);
    idle_.fetch_add(1, std::memory_order_relaxed);
    // Waits on a condition rather than polling; cancel() wakes everyone.
    cv_.wait(lock, [&] { return !q_.empty() || inflight_ == 0 || isCancelled(); });
    idle_.fetch_sub(1, std::memory_order_relaxed);
    return !q_.empty() && !isCancelled();
}

void DirPool::wakeAll() {
    { std::lock_guard lock(lock_); }
    cv_.notify_all();
}

std::size_t DirPool::queued() const {
    std::lock_guard lock(lock_);
    return q_.size();
}

std::size_t DirPool::inflight() const {
    std::lock_guard lock(lock_);
    return inflight_;
}

// ---------------------------------------------------------- TWScanOperation

struct TWScanOperation::Worker {
    std::vector<QByteArray> batch;
    std::vector<QByteArray> held;
    std::vector<Node> nodes;
    std::size_t handedOver = 0;
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 dirs = 0;
    UuidSource ids;

    // Small walks stay small; a big one moves to a large huge-page store
    // once, instead of regrowing (and moving every node) again and again.
    void add(Node&& n) {
        if (nodes.size() == nodes.capacity()) {
            std::vector<Node> bigger;
            reserveHuge(bigger, std::max(kWorkerStore, nodes.capacity() * 2));
            std::move(nodes.begin(), nodes.end(), std::back_inserter(bigger));
            nodes.swap(bigger);
        }
        nodes.push_back(std::move(n));
    }
};

int TWScanOperation::workerCount(bool rootIsCloud) {
    if (rootIsCloud)
        return 1;
    if (const int forced = gWorkerOverride.load(); forced > 0)
        return forced;
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus, 2, 8);
}

void TWScanOperation::setWorkerCountOverride(int workers) { gWorkerOverride.store(std::max(0, workers)); }

bool TWScanOperation::wantOnDiskSizeFor(const Options& options) {
    const QString key = options.scanKey.value_or(QString()).toLower();
    return key == QLatin1String("space") || key == QLatin1String("spaceanalyzer");
}

double TWScanOperation::progressTauFor(const QByteArray& rootPath) {
    if (rootPath == "/")
        return 140000;
    if (rootPath.startsWith("/System/") || rootPath.startsWith("/Library/"))
        return 90000;
    return 35000;
}

TWScanOperation::TWScanOperation(QByteArray root, Options options, std::vector<Result> reuseSubtrees,
                                 TWScanService::ProgressCallback progress,
                                 TWScanService::CompletionCallback completion)
    : root_(std::move(root)), options_(std::move(options)), progressCB_(std::move(progress)),
      completionCB_(std::move(completion)), progressThrottler_(160000000), pathThrottler_(120000000), pool_(root_) {
    result_.root = root_;
    result_.startedAt = platform::Clock::current().wallNow();
    for (Result& r : reuseSubtrees)
        reuseMap_.emplace(r.root.toStdString(), std::move(r));
    mobileDocumentsRoot_ = mobileDocumentsRootPath();
    cloudStorageRoot_ = cloudStorageRootPath();
    heavyLibraryFolders_ = heavyLibraryFolders();
    rootIsCloud_ = root_.startsWith(mobileDocumentsRoot_) || root_.startsWith(cloudStorageRoot_);
    wantOnDiskSize_ = wantOnDiskSizeFor(options_);
    progressTau_ = progressTauFor(root_);
    if (options_.allowedUTIs)
        allowListKey_ = UTIAllowChecker::allowListKey(*options_.allowedUTIs);
    QByteArray given = root_;
    while (given.size() > 1 && given.endsWith('/'))
        given.chop(1);
    if (const QByteArray real = resolvedPath(given); real != given)
        resolvedRoot_ = real;
}

TWScanOperation::~TWScanOperation() = default;

void TWScanOperation::cancel() {
    cancelledFlag_.store(true);
    pool_.wakeAll();
}

bool TWScanOperation::isCancelledNow() const { return cancelledFlag_.load(std::memory_order_relaxed); }

void TWScanOperation::main() {
    if (isCancelledNow())
        return;  // cancelled before it started: reports nothing
    started_.store(true);
    run();
}

TWScanService::Result TWScanOperation::walk(const QByteArray& root, const Options& options,
                                            TWScanService::ProgressCallback progress) {
    Result out;
    TWScanOperation op(root, options, {}, std::move(progress), {});
    op.setResultSink([&out](Result&& r) { out = std::move(r); });
    op.main();
    return out;
}

void TWScanOperation::setStartHookForTesting(std::function<void(const QByteArray&)> hook) {
    std::lock_guard lock(gHookLock);
    gStartHook = std::move(hook);
}

void TWScanOperation::setConfirmChunkHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(gHookLock);
    gConfirmChunkHook = std::move(hook);
}

std::function<void()> TWScanOperation::confirmChunkHookForTesting() {
    std::lock_guard lock(gHookLock);
    return gConfirmChunkHook;
}

void TWScanOperation::setMountTableForTesting(const platform::MountTable* table) {
    std::lock_guard lock(gHookLock);
    gTestMounts = table;
}

void TWScanOperation::deliverProgress(const ProgressInfo& info) {
    if (!progressCB_)
        return;
    // Copies made by different workers can reach here out of order; the
    // client sees counts and the fraction only grow.
    std::lock_guard lock(deliveryLock_);
    ProgressInfo out = info;
    out.scannedFiles = std::max(out.scannedFiles, lastDelivered_.scannedFiles);
    out.scannedDirs = std::max(out.scannedDirs, lastDelivered_.scannedDirs);
    out.bytes = std::max(out.bytes, lastDelivered_.bytes);
    out.percentComplete = std::max(out.percentComplete, lastDelivered_.percentComplete);
    lastDelivered_ = out;
    progressCB_(out);
}

void TWScanOperation::run() {
    // The mount table once per scan: pseudo file systems are never read and,
    // on a whole-disk scan, removable and network mounts are left out.
    {
        std::lock_guard lock(gHookLock);
        if (gTestMounts)
            mounts_ = std::make_unique<platform::MountTable>(*gTestMounts);
    }
    if (!mounts_)
        mounts_ = std::make_unique<platform::MountTable>(platform::MountTable::read());
    ProgressInfo first;
    {
        std::lock_guard lock(resultLock_);
        globalProgress_.currentPath = root_;
        globalProgress_.percentComplete = 0;
        first = globalProgress_;
    }
    deliverProgress(first);
    {
        std::function<void(const QByteArray&)> hook;
        {
            std::lock_guard lock(gHookLock);
            hook = gStartHook;
        }
        if (hook)
            hook(root_);
    }

    const int n = workerCount(rootIsCloud_);
    std::vector<std::thread> threads;
    threads.reserve(n - 1);
    for (int i = 1; i < n; ++i)
        threads.emplace_back([this] { workerLoop(); });
    workerLoop();
    for (std::thread& t : threads)
        t.join();

    std::vector<Node> nodes;
    {
        std::lock_guard lock(resultLock_);
        std::size_t total = 0;
        for (const auto& block : blocks_)
            total += block.size();
        // A store much larger than its nodes would keep idle room (and, with
        // huge pages, real memory) alive in the result.
        if (blocks_.size() == 1 && blocks_.front().capacity() <= 2 * total) {
            nodes = std::move(blocks_.front());
        } else {
            reserveHuge(nodes, total);
            for (auto& block : blocks_)
                std::move(block.begin(), block.end(), std::back_inserter(nodes));
        }
        blocks_.clear();
    }
    const bool cancelled = isCancelledNow();
    auto finishResult = [&] {
        result_.nodes = std::move(nodes);
        result_.totalBytes = totalBytesAccum_;
        result_.unreadableFolders = unreadableFolders_.load();
        result_.finishedAt = platform::Clock::current().wallNow();
        result_.outcome = cancelled ? TWScanService::Outcome::cancelled : TWScanService::Outcome::finished;
    };
    auto finalProgress = [&] {
        ProgressInfo last;
        {
            std::lock_guard lock(resultLock_);
            globalProgress_.percentComplete = 1.0;
            last = globalProgress_;
        }
        deliverProgress(last);
    };
    if (cancelled) {
        finalProgress();
        finishResult();
    } else {
        finishResult();
        finalProgress();
    }
    if (resultSink_)
        resultSink_(std::move(result_));
    else if (completionCB_)
        completionCB_(result_);
}

void TWScanOperation::workerLoop() {
    Worker w;
    w.batch.reserve(kBatch);
    w.held.reserve(kHeldBack);
    w.nodes.reserve(kNodeBlock);
    const std::function<bool()> cancelled = [this] { return isCancelledNow(); };
    const int workers = workerCount(rootIsCloud_);
    for (;;) {
        if (isCancelledNow())
            break;
        if (w.batch.empty()) {
            if (w.held.size() >= kHeldBack)
                flushPendingDirectories(w, false);
            // Share the queue among the workers rather than letting the
            // first one take everything.
            const std::size_t queued = pool_.queued();
            const std::size_t fair = std::max<std::size_t>(1, (queued + workers - 1) / workers);
            w.batch = pool_.take(std::min(kBatch, fair));
            if (!w.batch.empty()) {
                // Read from the last to the first (pop_back below).
            } else if (!w.held.empty()) {
                flushPendingDirectories(w, true);
                continue;
            } else {
                if (!pool_.waitForWork(cancelled))
                    break;
                continue;
            }
        }
        QByteArray dir = std::move(w.batch.back());
        w.batch.pop_back();
        ++w.dirs;
        reportCurrentPath(dir);
        if (!reuseMap_.empty()) {
            auto it = reuseMap_.find(dir.toStdString());
            if (it != reuseMap_.end()) {
                for (const Node& n : it->second.nodes)
                    w.add(Node(n));
                w.bytes += it->second.totalBytes;
            } else {
                makeNodes(dir, w);
            }
        } else {
            makeNodes(dir, w);
        }
        // Found folders go to the pool before this one counts as done, and
        // at once when other workers are idle, so the walk never ends early
        // and never runs on one worker while others wait.
        if (w.batch.empty() || pool_.hasIdleWorkers())
            flushPendingDirectories(w, true);
        else
            flushPendingDirectories(w, false);
        flushNodes(w, false);
        pool_.finishOne();
    }
    flushPendingDirectories(w, true);
    flushNodes(w, true);
}

void TWScanOperation::flushPendingDirectories(Worker& w, bool force) {
    if (w.held.empty())
        return;
    if (w.held.size() < kHeldBack && !force)
        return;
    pool_.add(w.held);
}

void TWScanOperation::flushNodes(Worker& w, bool force) {
    const std::size_t fresh = w.nodes.size() - w.handedOver;
    if (fresh == 0 && w.bytes == 0 && w.files == 0 && w.dirs == 0 && !force)
        return;
    if (!force && fresh < kNodeBlock && w.files < kFileBlock && w.dirs < kDirBlock)
        return;
    // The nodes stay in the worker's store until it ends (one move into
    // the result instead of one per hand-over); the counts go now.
    w.handedOver = w.nodes.size();
    std::vector<Node> block;
    if (force)
        block.swap(w.nodes);
    const qint64 bytes = w.bytes, files = w.files, dirs = w.dirs;
    w.bytes = w.files = w.dirs = 0;
    ProgressInfo copy;
    {
        std::lock_guard lock(resultLock_);
        if (!block.empty())
            blocks_.push_back(std::move(block));
        totalBytesAccum_ += bytes;
        globalProgress_.bytes += bytes;
        globalProgress_.scannedFiles += files;
        globalProgress_.scannedDirs += dirs;
        const double f = static_cast<double>(globalProgress_.scannedFiles + globalProgress_.scannedDirs);
        raiseFractionLocked(f);
        copy = globalProgress_;
    }
    if (progressThrottler_.shouldFire())
        deliverProgress(copy);
}

// The fraction follows 1 - e^(-work/tau), never falls and stays below 0.98
// until the walk ends. Callers hold resultLock_.
void TWScanOperation::raiseFractionLocked(double work) {
    globalProgress_.percentComplete =
        std::min(0.98, std::max(globalProgress_.percentComplete, 1.0 - std::exp(-work / progressTau_)));
}

void TWScanOperation::reportCurrentPath(const QByteArray& path) {
    ProgressInfo copy;
    {
        std::lock_guard lock(resultLock_);
        globalProgress_.currentPath = path;
        copy = globalProgress_;
    }
    if (pathThrottler_.shouldFire())
        deliverProgress(copy);
}

void TWScanOperation::reportHeavyPulse(const QByteArray& path) {
    ProgressInfo copy;
    {
        std::lock_guard lock(resultLock_);
        ++heavyPulses_;
        globalProgress_.currentPath = path;
        const double f = static_cast<double>(120 * heavyPulses_ + globalProgress_.scannedFiles +
                                             globalProgress_.scannedDirs);
        raiseFractionLocked(f);
        copy = globalProgress_;
    }
    deliverProgress(copy);
}

bool TWScanOperation::isExcluded(const QByteArray& path) const {
    if (options_.skipVolumesMounts && path.startsWith("/Volumes/") && path != root_)
        return true;
    for (const QByteArray& prefix : options_.excludedPrefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    if (path.endsWith("/.DS_Store") || path == ".DS_Store")
        return true;
    return false;
}

bool TWScanOperation::enterDirectoryAllowed(const QByteArray& given) const {
    if (!mounts_ || mounts_->isEmpty())
        return true;
    // Below a root given through a link, the same folder by its real path.
    QByteArray path = given;
    if (!resolvedRoot_.isEmpty() && given != root_) {
        const qsizetype cut = root_.endsWith('/') ? root_.size() - 1 : root_.size();
        const QByteArray rest = given.mid(cut);  // begins with "/"
        path = resolvedRoot_ == "/" ? rest : resolvedRoot_ + rest;
    }
    const platform::MountTable::Mount* m =
        given == root_ ? mounts_->containing(resolvedRoot_.isEmpty() ? given : resolvedRoot_) : mounts_->at(path);
    if (!m)
        return true;
    if (platform::MountTable::isPseudoType(m->type))
        return false;
    if (options_.skipVolumesMounts && path != root_ && path != "/" &&
        platform::MountTable::isRemovableOrNetworkMount(path, *m))
        return false;
    return true;
}

void TWScanOperation::readDirectory(const QByteArray& dirPath, bool followSymlink, bool skipHidden, bool isCloud,
                                    const std::function<bool()>& isCancelled,
                                    const std::function<void(const POSIXDirEntry&)>& onEntry) {
    const int fd = platform::SafeFile::openFolder(dirPath, true);
    if (fd < 0) {
        std::printf("opendir failed: %s %d\n", dirPath.constData(), errno);
        std::fflush(stdout);
        return;
    }
    listFd(fd, followSymlink, skipHidden, isCloud, isCancelled, onEntry);
}

void TWScanOperation::makeNodes(const QByteArray& dir, Worker& w) {
    if (isCancelledNow())
        return;
    if (isExcluded(dir))
        return;
    if (!enterDirectoryAllowed(dir))
        return;
    const bool needsType = options_.allowedUTIs.has_value() || options_.computePHash;
    const bool hasAllowList = options_.allowedUTIs.has_value();
    const bool isCloud = dir.startsWith(mobileDocumentsRoot_) || dir.startsWith(cloudStorageRoot_);
    const bool raw = isCloud || isHeavyLibraryPath(dir, heavyLibraryFolders_);

    // The root may be given through a link; below it nothing is followed
    // unless the options say so.
    const bool followDir = options_.followSymlink || dir == root_;
    // Any depth: a path longer than PATH_MAX is opened folder by folder.
    const int fd = platform::SafeFile::openFolder(dir, followDir);
    if (fd < 0) {
        // Gone, or replaced by a file or a link since it was listed: nothing
        // to read. Anything else is a folder that could not be read.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            unreadableFolders_.fetch_add(1, std::memory_order_relaxed);
        if (raw) {
            std::printf("opendir failed: %s %d\n", dir.constData(), errno);
            std::fflush(stdout);
        }
        return;
    }
    // The root, and with links followed any folder (a link can lead into a
    // pseudo file system that the mount table shows under another path).
    if (dir == root_ || options_.followSymlink) {
        struct statfs sfs;
        if (::fstatfs(fd, &sfs) == 0 && platform::MountTable::isPseudoMagic(static_cast<long>(sfs.f_type))) {
            ::close(fd);
            return;
        }
    }
    if (options_.followSymlink) {
        // Link cycles end at a folder already entered.
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return;
        }
        std::lock_guard lock(visitedLock_);
        if (!visited_.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)).second) {
            ::close(fd);
            return;
        }
    }
    const std::function<bool()> cancelled = [this] { return isCancelledNow(); };
    listFd(fd, options_.followSymlink, options_.skipHidden, isCloud, cancelled, [&](const POSIXDirEntry& e) {
        processEntry(e, dir, w, raw, isCloud, needsType, hasAllowList);
    });
}

void TWScanOperation::processEntry(const POSIXDirEntry& entry, const QByteArray& dir, Worker& w, bool raw,
                                   bool /*isCloud*/, bool needsType, bool hasAllowList) {
    if (isCancelledNow())
        return;
    QByteArray path = childPath(dir, entry.name);
    if (isExcluded(path))
        return;
    if (!raw && w.files % 128 == 0)
        reportCurrentPath(path);
    if (entry.isSymlink && !options_.followSymlink)
        return;
    if (entry.isDir) {
        const bool packageTest = raw ? ScanTables::packageFolderExtensions().contains(lowerCopy(extensionOf(entry.name)))
                                     : platform::FileFacts::isPackageName(entry.name);
        handleDirectory(entry, std::move(path), w, packageTest, raw);
    } else {
        handleFile(entry, std::move(path), w, raw, needsType, hasAllowList);
    }
}

void TWScanOperation::handleDirectory(const POSIXDirEntry& entry, QByteArray&& path, Worker& w, bool packageTest,
                                      bool raw) {
    if (options_.excludedDirNames.contains(entry.name))
        return;
    auto makeDirNode = [&](qint64 size, bool isPackage) {
        Node n;
        n.id = w.ids.uuid();
        n.path = path;
        n.isDir = true;
        n.isPackage = isPackage;
        n.size = size;
        if (raw && entry.hasStat) {
            n.dev = entry.dev;
            n.inode = entry.inode;
        }
        w.add(std::move(n));
        w.bytes += size;
    };
    if (packageTest && options_.recordPackages) {
        qint64 size = 0;
        if (options_.recordPackageSize) {
            reportHeavyPulse(path);
            size = packageSizeByEnumeration(path, options_, [this] { return isCancelledNow(); }, PackageSizeLimits(),
                                            mounts_.get());
        }
        makeDirNode(size, true);
        return;
    }
    if (options_.includeDirectories)
        makeDirNode(0, packageTest);
    w.held.push_back(std::move(path));
}

void TWScanOperation::handleFile(const POSIXDirEntry& entry, QByteArray&& path, Worker& w, bool raw, bool needsType,
                                 bool hasAllowList) {
    const QByteArray& name = entry.name;
    if (!options_.excludedFileNames.isEmpty() && options_.excludedFileNames.contains(name))
        return;
    const QByteArrayView extView = extensionOf(name);
    if (!options_.excludedFileExtensions.isEmpty() && !extView.isEmpty() &&
        options_.excludedFileExtensions.contains(lowerCopy(extView)))
        return;

    const bool wantsContent = needsType || options_.computeQuickHash || options_.computeFullHash;
    const bool known = entry.hasStat;  // the file-system layer always has the status here
    const qint64 L = known ? std::max<qint64>(0, entry.size) : 0;
    const qint64 A = known ? entry.blocks * 512 : 0;

    if (known && options_.skipPlaceholders && A == 0 && L > 0) {
        if (raw || options_.heuristicPlaceholderOnly)
            return;
        // Confirm with a fresh read of the sizes.
        const std::optional<platform::FileFacts> again = platform::FileFacts::read(path);
        if (!again) {
            if (options_.minFileSize > 0 && L < options_.minFileSize)
                return;
        } else {
            const qint64 F = again->logicalSize.value_or(0);
            const std::optional<std::int64_t> G = again->allocatedSize;
            if (F > 0 && G && *G == 0)
                return;
            if ((path.startsWith(mobileDocumentsRoot_) || path.startsWith(cloudStorageRoot_)) && (!G || *G == 0)) {
                char buf[4096];
                const ssize_t len = ::llistxattr(path.constData(), buf, sizeof buf);
                for (ssize_t i = 0; i < len;) {
                    const char* attr = buf + i;
                    const std::size_t n = ::strnlen(attr, static_cast<std::size_t>(len - i));
                    if (std::strncmp(attr, "com.apple.fileprovider", 22) == 0 && n >= 22)
                        return;
                    i += static_cast<ssize_t>(n) + 1;
                }
            }
        }
    }
    if (options_.minFileSize > 0 && (!known || L < options_.minFileSize))
        return;

    bool content;
    if (!known) {
        if (wantsContent)
            return;
        content = false;
    } else if (A > 0) {
        content = true;
    } else if (wantsContent) {
        if (L > 0)
            return;
        content = true;
    } else {
        content = L == 0;
    }
    // Only a regular file is ever opened: a FIFO, socket or device keeps its
    // node but gets no type and no hashes.
    const bool readable = content && entry.isRegular;

    Node n;
    n.id = w.ids.uuid();
    if (raw) {
        n.mtime = dateFromSeconds(entry.mtime);
        n.birth = dateFromSeconds(entry.birth);
    } else if (content) {
        n.mtime = dateFromSeconds(entry.mtime);
        n.birth = dateFromSeconds(entry.birth);
    }
    std::optional<QString> identifier;
    if (readable && needsType)
        identifier = platform::TypeRegistry::identifierForExtension(extView);
    if (hasAllowList && !UTIAllowChecker::isAllowed(identifier, *options_.allowedUTIs, allowListKey_))
        return;
    n.path = std::move(path);
    n.size = wantOnDiskSize_ ? (known ? A : 0) : L;
    n.totalSize = wantOnDiskSize_ ? L : 0;
    if (raw && known) {
        n.dev = entry.dev;
        n.inode = entry.inode;
    }
    if (identifier) {
        n.uti = identifier;
        n.fileType = identifier;
    }
    if (readable && !deferHashes_) {
        const bool follow = options_.followSymlink;
        if (options_.computeQuickHash)
            n.quickHash = quickHashOfFile(n.path, follow);
        if (options_.computeFullHash)
            n.fullHash = fullHashOfFile(n.path, kFullHashChunk, follow);
        if (options_.computePHash) {
            const std::optional<QString> type = platform::TypeRegistry::identifierForExtension(extView);
            if (type && platform::TypeRegistry::conforms(*type, QStringLiteral("public.image")))
                n.pHash64 = perceptualHash64OfImage(n.path, follow);
        }
    } else if (readable && deferHashes_ && (options_.computeQuickHash || options_.computeFullHash)) {
        // Duplicate search: the grouping step hashes only files whose size
        // another file shares. An empty digest marks "to be hashed".
        n.quickHash = QByteArray();
    }
    const qint64 size = n.size;
    w.add(std::move(n));
    w.bytes += size;
    ++w.files;
    if (raw && w.files % 256 == 0)
        reportCurrentPath(w.nodes.back().path);
}
