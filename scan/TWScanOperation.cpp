#include "scan/TWScanOperation.h"

#include "platform/DirEntries.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "scan/FileHashes.h"
#include "scan/PackageSize.h"
#include "scan/ScanTables.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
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

constexpr qint64 kNodeBlock = 1024;
constexpr qint64 kFileBlock = 2048;
constexpr qint64 kDirBlock = 512;
constexpr qint64 kFullHashChunk = 0x200000;
constexpr std::size_t kListingBuffer = 64 * 1024;
// Folders a worker lists between two looks at whether it waits for the disk.
constexpr int kGrowthWindow = 32;
// Entries listed (by all workers) between two workers added as the walk starts.
constexpr qint64 kRampEntries = 1024;
constexpr unsigned kStatusMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_INO | STATX_BTIME;

std::atomic<int> gWorkerOverride{0};

std::mutex gHookLock;
std::function<void(const QByteArray&)> gStartHook;
std::function<void()> gConfirmChunkHook;
const platform::MountTable* gTestMounts = nullptr;

// What the listing and, where the rules ask for it, one status read tell of
// an entry.
struct EntryFacts {
    bool isDir = false;
    bool isSymlink = false;
    bool isRegular = false;
    bool hasStat = false;
    struct statx sx;
};

bool statAt(int dfd, const char* name, bool follow, struct statx& sx) {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
    return ::statx(dfd, name, flags, kStatusMask, &sx) == 0;
}

void takeStatus(EntryFacts& e) {
    e.hasStat = true;
    e.isRegular = S_ISREG(e.sx.stx_mode);
}

// Types one listed entry by the raw reader's rules. False: leave it out.
bool classify(int dfd, const char* name, std::uint8_t dt, bool followSymlink, bool isCloud, EntryFacts& e) {
    if (isCloud) {
        if (dt == DT_REG) {
            if (statAt(dfd, name, followSymlink, e.sx)) {
                takeStatus(e);
                e.isDir = S_ISDIR(e.sx.stx_mode);
                e.isSymlink = S_ISLNK(e.sx.stx_mode);
            } else {
                e.isRegular = true;  // typed by the listing
            }
            return true;
        }
        if (dt == DT_UNKNOWN) {
            if (!statAt(dfd, name, followSymlink, e.sx))
                return false;
            takeStatus(e);
            e.isDir = S_ISDIR(e.sx.stx_mode);
            e.isSymlink = S_ISLNK(e.sx.stx_mode);
            return true;
        }
        e.isDir = dt == DT_DIR;
        e.isSymlink = dt == DT_LNK;
        return true;
    }
    switch (dt) {
    case DT_LNK:
        if (followSymlink) {
            if (!statAt(dfd, name, true, e.sx))
                return false;
            takeStatus(e);
            e.isDir = S_ISDIR(e.sx.stx_mode);
            e.isSymlink = false;  // followed: it stands for its target
            return true;
        }
        e.isSymlink = true;
        return true;
    case DT_DIR:
        e.isDir = true;
        return true;
    case DT_REG:
        if (!statAt(dfd, name, false, e.sx))
            return false;
        takeStatus(e);
        // Replaced by something else since the listing: type from status.
        e.isDir = S_ISDIR(e.sx.stx_mode);
        e.isSymlink = S_ISLNK(e.sx.stx_mode);
        return true;
    default:
        if (!statAt(dfd, name, followSymlink, e.sx))
            return false;
        takeStatus(e);
        e.isDir = S_ISDIR(e.sx.stx_mode);
        e.isSymlink = S_ISLNK(e.sx.stx_mode);
        return true;
    }
}

std::optional<qint64> secondsOf(const struct statx_timestamp& t, bool present) {
    if (!present || t.tv_sec <= 0)
        return std::nullopt;
    return t.tv_sec;
}

// The extension of a name (after the last dot, not a leading one), lower
// case, into buf; empty when none or too long to be one.
QByteArrayView lowerExtension(const char* name, std::size_t length, char (&buf)[64]) {
    const char* dot = static_cast<const char*>(::memrchr(name, '.', length));
    if (!dot || dot == name)
        return {};
    const std::size_t n = length - static_cast<std::size_t>(dot + 1 - name);
    if (n == 0 || n >= sizeof buf)
        return {};
    for (std::size_t i = 0; i < n; ++i) {
        const char c = dot[1 + i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return QByteArrayView(buf, static_cast<qsizetype>(n));
}

QByteArray childPath(const QByteArray& dir, const char* name, std::size_t length) {
    QByteArray p;
    const bool slash = dir.endsWith('/');
    p.reserve(dir.size() + static_cast<qsizetype>(length) + (slash ? 0 : 1));
    p.append(dir);
    if (!slash)
        p.append('/');
    p.append(name, static_cast<qsizetype>(length));
    return p;
}

// Opens a regular file the listing has typed, relative to its folder, for
// reading without touching its access time where that is allowed; it must
// still be the file the status described. `size`, when given, gets its size
// as the open file has it.
int openListedFile(int dfd, const char* name, bool follow, std::uint64_t inode, dev_t device,
                   qint64* size = nullptr) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    int noatime = O_NOATIME;
    int fd = ::openat(dfd, name, flags | noatime);
    if (fd < 0 && errno == EPERM) {
        noatime = 0;
        fd = ::openat(dfd, name, flags);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != inode || st.st_dev != device) {
        ::close(fd);
        return -1;
    }
    // The status flags it was opened with, less O_NONBLOCK, set in one
    // call (F_SETFL changes only those; no need to ask for them first).
    ::fcntl(fd, F_SETFL, O_RDONLY | noatime);
    if (size)
        *size = st.st_size;
    return fd;
}

// Opens a folder below an open folder one name at a time, following no link
// on the way: a folder swapped for a link since it was listed is not entered
// (ELOOP). -1 with errno set.
int openFolderBelow(int top, QByteArrayView relative) {
    char name[NAME_MAX + 1];
    int dir = top;
    qsizetype pos = 0;
    while (pos < relative.size() && relative.at(pos) == '/')
        ++pos;
    while (pos < relative.size()) {
        qsizetype end = relative.indexOf('/', pos);
        if (end < 0)
            end = relative.size();
        const qsizetype length = end - pos;
        if (length > NAME_MAX) {
            if (dir != top)
                ::close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name, relative.data() + pos, static_cast<std::size_t>(length));
        name[length] = '\0';
        const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        const int error = errno;
        if (dir != top)
            ::close(dir);
        if (next < 0) {
            errno = error;
            return -1;
        }
        dir = next;
        pos = end;
        while (pos < relative.size() && relative.at(pos) == '/')
            ++pos;
    }
    return dir == top ? ::fcntl(top, F_DUPFD_CLOEXEC, 0) : dir;
}

}  // namespace

// A folder kept open while its sub-folders wait to be opened relative to it.
struct DirHandle {
    DirHandle(int fd, std::atomic<int>* count) : fd(fd), count(count) { count->fetch_add(1); }
    ~DirHandle() {
        ::close(fd);
        count->fetch_sub(1);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    int fd;
    std::atomic<int>* count;
};

// An image listed in a folder, its perceptual hash still to take. The
// decoding is the costly part of a scan for photos, so it is handed out in
// small pieces that every worker takes, rather than done by the one worker
// that lists the folder (a camera folder holds thousands).
struct TWScanOperation::ImageJob {
    std::string name;
    std::uint64_t inode = 0;
    dev_t device = 0;
    TWScanStore::NodeRecord* node = nullptr;  // records never move once made
    TWScanStore::SideRecord* side = nullptr;  // the node's, when the listing made one
};

struct TWScanOperation::Task {
    std::uint32_t folder = TWScanStore::kNone;
    QByteArray path;
    std::shared_ptr<DirHandle> parent;  // when set, the folder is opened relative to it
    qsizetype nameStart = 0;            // the folder's own name within path
    bool isRoot = false;
    // Not a folder to list: images of the folder `parent` to hash.
    std::vector<ImageJob> images;
};

// One folder while it is listed.
struct TWScanOperation::Folder {
    std::uint32_t id = TWScanStore::kNone;
    QByteArray path;
    int fd = -1;
    std::shared_ptr<DirHandle> handle;
    bool raw = false;
    bool isCloud = false;
    bool allChildrenExcluded = false;
    // Excluded prefixes that reach into this folder, as what a child's name
    // must begin with to be excluded.
    std::vector<QByteArrayView> childPrefixes;
    // Images not yet handed out to have their perceptual hash taken.
    std::vector<ImageJob> images;
};

struct TWScanOperation::Worker {
    explicit Worker(int index, TWScanStore& store) : index(index), store(store), buffer(kListingBuffer) {}
    int index;
    TWScanStore::Writer store;
    platform::ListingBuffer buffer;
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 dirs = 0;
    qint64 nodes = 0;
    qint64 lastReportedFiles = -1;
    // Growth: folders since the last look, voluntary switches then, and how
    // many of them were waits for work.
    int sinceCheck = 0;
    long lastSwitches = 0;
    long idleWaits = 0;
    // Per lower-case extension: its type, whether the allow list admits it,
    // whether it is an image.
    struct TypeMemo {
        std::uint16_t type = 0;
        bool known = false;
        bool allowed = true;
        bool image = false;
    };
    std::unordered_map<std::string, TypeMemo> types;
};

// ---------------------------------------------------------------- setup

int TWScanOperation::workerCount(bool rootIsCloud) {
    if (rootIsCloud)
        return 1;
    if (const int forced = gWorkerOverride.load(); forced > 0)
        return forced;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 64);
}

int TWScanOperation::maxWorkerCount(bool rootIsCloud) {
    if (rootIsCloud)
        return 1;
    if (const int forced = gWorkerOverride.load(); forced > 0)
        return forced;
    return std::clamp(4 * static_cast<int>(std::thread::hardware_concurrency()), 4, 64);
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
      completionCB_(std::move(completion)), progressThrottler_(160000000), pathThrottler_(120000000) {
    result_.root = root_;
    result_.startedAt = platform::Clock::current().wallNow();
    for (Result& r : reuseSubtrees) {
        // Only a whole result is taken over: its nodes' paths hang from its root.
        if (r.nodes.store() && r.nodes.store()->rootPath() == r.root)
            reuseMap_.emplace(r.root.toStdString(), std::move(r));
    }
    mobileDocumentsRoot_ = mobileDocumentsRootPath();
    cloudStorageRoot_ = cloudStorageRootPath();
    heavyLibraryFolders_ = heavyLibraryFolders();
    rootIsCloud_ = root_.startsWith(mobileDocumentsRoot_) || root_.startsWith(cloudStorageRoot_);
    wantOnDiskSize_ = wantOnDiskSizeFor(options_);
    progressTau_ = progressTauFor(root_);
    if (options_.allowedUTIs)
        allowListKey_ = UTIAllowChecker::allowListKey(*options_.allowedUTIs);
    needsType_ = options_.allowedUTIs.has_value() || options_.computePHash;
    hasAllowList_ = options_.allowedUTIs.has_value();
    wantsContent_ = needsType_ || options_.computeQuickHash || options_.computeFullHash;
    QByteArray given = root_;
    while (given.size() > 1 && given.endsWith('/'))
        given.chop(1);
    if (const QByteArray real = resolvedPath(given); real != given)
        resolvedRoot_ = real;
    // Folders kept open for their sub-folders: a share of the descriptors
    // this process may have.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        retainLimit_ = static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 4096));
    else
        retainLimit_ = 4096;
}

TWScanOperation::~TWScanOperation() = default;

void TWScanOperation::cancel() {
    cancelledFlag_.store(true);
    { std::lock_guard lock(idleLock_); }
    idleCv_.notify_all();
}

void TWScanOperation::main() {
    if (isCancelledNow())
        return;  // cancelled before it started: reports nothing
    hashInWalk_ = !deferHashes_ && (options_.computeQuickHash || options_.computeFullHash || options_.computePHash);
    // A cancel stops a whole-file hash between its pieces.
    if (const std::function<void()> hook = confirmChunkHookForTesting()) {
        betweenHashChunks_ = [this, hook] {
            hook();
            return isCancelledNow();
        };
    } else {
        betweenHashChunks_ = [this] { return isCancelledNow(); };
    }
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

// ---------------------------------------------------------------- progress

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

// The fraction follows 1 - e^(-work/tau), never falls and stays below 0.98
// until the walk ends. Callers hold resultLock_.
void TWScanOperation::raiseFractionLocked(double work) {
    globalProgress_.percentComplete =
        std::min(0.98, std::max(globalProgress_.percentComplete, 1.0 - std::exp(-work / progressTau_)));
}

void TWScanOperation::flushCounts(Worker& w, bool force) {
    if (w.nodes == 0 && w.bytes == 0 && w.files == 0 && w.dirs == 0)
        return;
    if (!force && w.nodes < kNodeBlock && w.files < kFileBlock && w.dirs < kDirBlock)
        return;
    ProgressInfo copy;
    {
        std::lock_guard lock(resultLock_);
        totalBytesAccum_ += w.bytes;
        globalProgress_.bytes += w.bytes;
        globalProgress_.scannedFiles += w.files;
        globalProgress_.scannedDirs += w.dirs;
        raiseFractionLocked(static_cast<double>(globalProgress_.scannedFiles + globalProgress_.scannedDirs));
        copy = globalProgress_;
    }
    w.nodes = w.bytes = w.files = w.dirs = 0;
    if (progressThrottler_.shouldFire())
        deliverProgress(copy);
}

void TWScanOperation::reportCurrentPath(const QByteArray& path) {
    if (!progressCB_)
        return;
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
        raiseFractionLocked(static_cast<double>(120 * heavyPulses_ + globalProgress_.scannedFiles +
                                                globalProgress_.scannedDirs));
        copy = globalProgress_;
    }
    deliverProgress(copy);
}

// ---------------------------------------------------------------- the walk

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
    {
        const QByteArray real = resolvedRoot_.isEmpty() ? root_ : resolvedRoot_;
        for (const QByteArray& p : mounts_->pointsBelow(real))
            mountPointsBelow_.insert(p.toStdString());
    }
    store_ = std::make_shared<TWScanStore>(root_);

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

    // Room for every worker the walk may grow to; it starts with fewer.
    const int most = maxWorkerCount(rootIsCloud_);
    for (int i = 0; i < most; ++i)
        queues_.push_back(std::make_unique<Queue>());
    {
        Task rootTask;
        rootTask.folder = TWScanStore::rootFolder();
        rootTask.path = root_;
        rootTask.isRoot = true;
        pending_.store(1);
        queued_.store(1);
        queues_[0]->tasks.push_back(std::move(rootTask));
    }
    // With the count fixed (tests, benchmarks) every worker starts now;
    // otherwise the walk starts with one and takes on more as it finds work.
    rampTarget_ = workerCount(rootIsCloud_);
    if (gWorkerOverride.load() > 0)
        addWorkers(rampTarget_ - 1);
    workerLoop(0);
    // Workers may still be added while others run; join until none is left.
    for (;;) {
        std::vector<std::thread> started;
        {
            std::lock_guard lock(workersLock_);
            if (threads_.empty()) {
                growthClosed_ = true;
                break;
            }
            started.swap(threads_);
        }
        for (std::thread& t : started)
            t.join();
    }
    // Folders a cancel left in the queues let go of their parents.
    for (auto& q : queues_)
        q->tasks.clear();
    store_->seal();
    if (rootFd_ >= 0) {
        ::close(rootFd_);
        rootFd_ = -1;
    }

    const bool cancelled = isCancelledNow();
    auto finishResult = [&] {
        result_.nodes = TWScanService::NodeList(store_);
        {
            std::lock_guard lock(resultLock_);
            result_.totalBytes = totalBytesAccum_;
        }
        result_.unreadableFolders = unreadableFolders_.load();
        {
            std::lock_guard unreadable(unreadableLock_);
            result_.unreadablePaths = unreadablePaths_;
        }
        auto leftOut = [&](ImageHashFailure why) { return imagesLeftOut_[std::size_t(why)].load(); };
        result_.imagesLeftOut.notDecoded = leftOut(ImageHashFailure::notDecoded);
        result_.imagesLeftOut.tooMuchMemory = leftOut(ImageHashFailure::tooMuchMemory);
        result_.imagesLeftOut.tooManyScans = leftOut(ImageHashFailure::tooManyScans);
        result_.imagesLeftOut.heifUnavailable = leftOut(ImageHashFailure::heifUnavailable);
        result_.imagesLeftOut.decoderUnavailable = leftOut(ImageHashFailure::decoderUnavailable);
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

void TWScanOperation::pushTask(Worker& w, Task&& task) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(queues_[w.index]->lock);
        queues_[w.index]->tasks.push_back(std::move(task));
    }
    queued_.fetch_add(1, std::memory_order_release);
    if (idle_.load(std::memory_order_acquire) > 0) {
        { std::lock_guard lock(idleLock_); }
        idleCv_.notify_one();
    }
}

void TWScanOperation::finishTask() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        { std::lock_guard lock(idleLock_); }
        idleCv_.notify_all();  // the walk is over
    }
}

// The worker's own newest folder first (depth first, its parent likely
// still open), else the oldest folder of another worker (the biggest
// subtrees wait there). Waits while others may still find folders.
bool TWScanOperation::takeTask(Worker& w, Task& out) {
    for (;;) {
        if (isCancelledNow())
            return false;
        if (queued_.load(std::memory_order_acquire) > 0) {
            {
                Queue& own = *queues_[w.index];
                std::lock_guard lock(own.lock);
                if (!own.tasks.empty()) {
                    out = std::move(own.tasks.back());
                    own.tasks.pop_back();
                    queued_.fetch_sub(1, std::memory_order_relaxed);
                    return true;
                }
            }
            const int n = workers_.load(std::memory_order_acquire);
            for (int k = 1; k < n; ++k) {
                Queue& other = *queues_[(w.index + k) % n];
                std::lock_guard lock(other.lock);
                if (!other.tasks.empty()) {
                    out = std::move(other.tasks.front());
                    other.tasks.pop_front();
                    queued_.fetch_sub(1, std::memory_order_relaxed);
                    return true;
                }
            }
        }
        std::unique_lock lock(idleLock_);
        ++w.idleWaits;
        idle_.fetch_add(1, std::memory_order_acq_rel);
        idleCv_.wait(lock, [&] {
            return queued_.load(std::memory_order_acquire) > 0 || pending_.load(std::memory_order_acquire) == 0 ||
                   isCancelledNow();
        });
        idle_.fetch_sub(1, std::memory_order_acq_rel);
        if (pending_.load(std::memory_order_acquire) == 0 || isCancelledNow())
            return false;
    }
}

// Starts up to count more workers, never beyond the most the walk may have.
void TWScanOperation::addWorkers(int count) {
    std::lock_guard lock(workersLock_);
    const int most = static_cast<int>(queues_.size());
    for (int i = 0; i < count && !growthClosed_; ++i) {
        const int index = workers_.load(std::memory_order_relaxed);
        if (index >= most)
            break;
        workers_.store(index + 1, std::memory_order_release);
        threads_.emplace_back([this, index] { workerLoop(index); });
    }
}

// One more worker, up to workerCount(), for every kRampEntries entries
// listed while folders wait in the queues. A small tree is walked by a few
// threads (each costs its start, stack and allocator arena, more than such a
// tree's entries take to list); a large one has every CPU at work within a
// few thousand entries.
void TWScanOperation::rampUp(qint64 entries) {
    if (entries <= 0 || rampTarget_ <= 1)
        return;
    // Every worker the walk takes on has started: no shared count to touch.
    if (workers_.load(std::memory_order_relaxed) >= rampTarget_)
        return;
    const qint64 before = listedEntries_.fetch_add(entries, std::memory_order_relaxed);
    if (before / kRampEntries == (before + entries) / kRampEntries)
        return;
    const int now = workers_.load(std::memory_order_acquire);
    if (now < rampTarget_ && queued_.load(std::memory_order_relaxed) > 0)
        addWorkers(1);
}

// A worker whose folders keep it waiting for the disk (it gives up the CPU
// for something other than lack of work) asks for more workers, so more
// folders are in flight; on a warm cache nothing waits and none are added.
// Blocking is told from the thread's own count of voluntary switches: no
// guess from the disk's rotational flag, which virtual disks report wrongly.
void TWScanOperation::considerGrowing(Worker& w) {
    if (++w.sinceCheck < kGrowthWindow)
        return;
    w.sinceCheck = 0;
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return;
    const long blocked = usage.ru_nvcsw - w.lastSwitches - w.idleWaits;
    w.lastSwitches = usage.ru_nvcsw;
    w.idleWaits = 0;
    const int now = workers_.load(std::memory_order_acquire);
    if (blocked >= kGrowthWindow / 4 && now < static_cast<int>(queues_.size()) &&
        queued_.load(std::memory_order_relaxed) > now)
        addWorkers(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2));
}

void TWScanOperation::workerLoop(int index) {
    Worker w(index, *store_);
    if (struct rusage usage {}; ::getrusage(RUSAGE_THREAD, &usage) == 0)
        w.lastSwitches = usage.ru_nvcsw;
    Task task;
    while (takeTask(w, task)) {
        if (!task.images.empty()) {
            hashImages(w, task);
            task = Task();
            finishTask();
            continue;
        }
        ++w.dirs;
        reportCurrentPath(task.path);
        auto reused = reuseMap_.empty() ? reuseMap_.end() : reuseMap_.find(task.path.toStdString());
        if (reused != reuseMap_.end())
            reuseSubtree(w, task, reused->second);
        else
            listFolder(w, task);
        task = Task();
        flushCounts(w, false);
        finishTask();
        if (!rootIsCloud_)
            considerGrowing(w);
    }
    w.store.finish();
    flushCounts(w, true);
}

void TWScanOperation::reuseSubtree(Worker& w, Task& task, const Result& reused) {
    const TWScanStore& from = *reused.nodes.store();
    std::unordered_map<std::uint32_t, std::uint32_t> folders;
    for (std::size_t i = 0; i < reused.nodes.size(); ++i)
        TWScanStore::importNode(w.store, from, reused.nodes.storeIndex(i), task.folder, folders);
    w.nodes += static_cast<qint64>(reused.nodes.size());
    w.bytes += reused.totalBytes;
}

void TWScanOperation::noteUnreadable(const QByteArray& path, bool raw, int error) {
    // Gone, or replaced by a file or a link since it was listed: nothing to
    // read. Anything else is a folder that could not be read.
    if (error != ENOENT && error != ENOTDIR && error != ELOOP)
        countUnreadable(path);
    if (raw) {
        std::printf("opendir failed: %s %d\n", path.constData(), error);
        std::fflush(stdout);
    }
}

void TWScanOperation::countUnreadable(const QByteArray& path) {
    unreadableFolders_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(unreadableLock_);
    if (unreadablePaths_.size() < Result::kUnreadableNamed)
        unreadablePaths_.append(path);
}

bool TWScanOperation::openFolder(Task& task, Folder& f) {
    // The root may be given through a link; below it nothing is followed
    // unless the options say so.
    const bool follow = options_.followSymlink || task.isRoot;
    if (task.parent) {
        const char* name = task.path.constData() + task.nameStart;
        f.fd = ::openat(task.parent->fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        task.parent.reset();
    } else if (!task.isRoot && !options_.followSymlink && rootFd_ >= 0) {
        // Without an open parent: from the root, name by name, so a folder
        // on the way that became a link since it was listed leads nowhere.
        f.fd = openFolderBelow(rootFd_, QByteArrayView(task.path).sliced(root_.size()));
    } else {
        // The root, or a walk that follows links anyway: by path, folder by
        // folder when it is longer than PATH_MAX.
        f.fd = platform::SafeFile::openFolder(task.path, follow);
    }
    if (f.fd < 0) {
        noteUnreadable(f.path, f.raw, errno);
        return false;
    }
    if (task.isRoot)
        rootFd_ = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    // The root, and with links followed any folder (a link can lead into a
    // pseudo file system that the mount table shows under another path).
    if (task.isRoot || options_.followSymlink) {
        struct statfs sfs;
        if (::fstatfs(f.fd, &sfs) == 0 && platform::MountTable::isPseudoMagic(static_cast<long>(sfs.f_type))) {
            ::close(f.fd);
            return false;
        }
    }
    if (options_.followSymlink) {
        // Link cycles end at a folder already entered.
        struct stat st;
        bool fresh = false;
        if (::fstat(f.fd, &st) == 0) {
            std::lock_guard lock(visitedLock_);
            fresh = visited_.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)).second;
        }
        if (!fresh) {
            ::close(f.fd);
            return false;
        }
    }
    return true;
}

void TWScanOperation::listFolder(Worker& w, Task& task) {
    if (isCancelledNow())
        return;
    Folder f;
    f.id = task.folder;
    f.path = task.path;
    if (task.isRoot && isExcluded(f.path))
        return;
    if (!enterDirectoryAllowed(f.path))
        return;
    f.isCloud = f.path.startsWith(mobileDocumentsRoot_) || f.path.startsWith(cloudStorageRoot_);
    f.raw = f.isCloud || isHeavyLibraryPath(f.path, heavyLibraryFolders_);
    if (!openFolder(task, f))
        return;

    // Which excluded prefixes can reach a child: a child's path is this
    // folder's path and "/" and its name.
    const QByteArray slashed = f.path.endsWith('/') ? f.path : f.path + '/';
    auto consider = [&](QByteArrayView prefix) {
        if (prefix.size() <= slashed.size()) {
            if (QByteArrayView(slashed).startsWith(prefix))
                f.allChildrenExcluded = true;
        } else if (prefix.startsWith(QByteArrayView(slashed))) {
            f.childPrefixes.push_back(prefix.sliced(slashed.size()));
        }
    };
    for (const QByteArray& prefix : options_.excludedPrefixes)
        consider(prefix);
    if (options_.skipVolumesMounts)
        consider("/Volumes/");

    qint64 entries = 0;
    const bool read = platform::forEachEntry(f.fd, w.buffer, [&](const char* name, std::size_t length, std::uint8_t type) {
        if (isCancelledNow())
            return false;
        if (!(options_.skipHidden && name[0] == '.'))
            processEntry(w, f, name, length, type);
        if (++entries == kRampEntries) {
            rampUp(entries);  // a large folder starts workers for what it found so far
            entries = 0;
        }
        return true;
    });
    rampUp(entries + 1);
    // A folder that fails half-way was not read whole.
    if (!read && errno != ENOENT)
        countUnreadable(f.path);
    queueImages(w, f);
    if (f.handle)
        f.handle.reset();  // sub-folders still waiting keep it open
    else
        ::close(f.fd);
}

// A folder's images go out in pieces of a few, each holding the folder open,
// as soon as a piece is full: the other workers decode while this one still
// lists (the oldest pieces are the ones they steal).
constexpr std::size_t kImagesPerPiece = 8;

void TWScanOperation::queueImages(Worker& w, Folder& f) {
    if (f.images.empty())
        return;
    if (isCancelledNow()) {
        f.images.clear();
        return;
    }
    for (std::size_t from = 0; from < f.images.size(); from += kImagesPerPiece) {
        Task task;
        task.path = f.path;
        task.parent = f.handle;
        const std::size_t to = std::min(f.images.size(), from + kImagesPerPiece);
        task.images.assign(std::make_move_iterator(f.images.begin() + static_cast<std::ptrdiff_t>(from)),
                           std::make_move_iterator(f.images.begin() + static_cast<std::ptrdiff_t>(to)));
        pushTask(w, std::move(task));
    }
    f.images.clear();
}

std::optional<std::uint64_t> TWScanOperation::hashImage(int fd, qint64 size) {
    if (size < 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        size = st.st_size;
    }
    const ImageHashOutcome outcome =
        perceptualHashOutcomeOfDescriptor(fd, size, [this] { return isCancelledNow(); });
    if (!outcome.hash && outcome.failure != ImageHashFailure::cancelled)
        imagesLeftOut_[std::size_t(outcome.failure)].fetch_add(1, std::memory_order_relaxed);
    return outcome.hash;
}

void TWScanOperation::hashImages(Worker& w, Task& task) {
    reportCurrentPath(task.path);
    for (ImageJob& job : task.images) {
        if (isCancelledNow())
            return;
        qint64 size = 0;
        const int fd =
            openListedFile(task.parent->fd, job.name.c_str(), options_.followSymlink, job.inode, job.device, &size);
        if (fd < 0)
            continue;
        const std::optional<std::uint64_t> p = hashImage(fd, size);
        ::close(fd);
        if (!p)
            continue;
        if (job.side) {
            job.side->pHash = *p;
            job.side->has |= TWScanStore::SideRecord::hasPHash;
        } else {
            TWScanStore::SideRecord s{};
            s.pHash = *p;
            s.has = TWScanStore::SideRecord::hasPHash;
            job.node->side = w.store.side.push(s);
        }
    }
}

void TWScanOperation::processEntry(Worker& w, Folder& f, const char* name, std::size_t length, std::uint8_t type) {
    if (length == 9 && std::memcmp(name, ".DS_Store", 9) == 0)
        return;
    if (f.allChildrenExcluded)
        return;
    for (QByteArrayView rest : f.childPrefixes) {
        if (QByteArrayView(name, static_cast<qsizetype>(length)).startsWith(rest))
            return;
    }
    EntryFacts e;
    if (!classify(f.fd, name, type, options_.followSymlink, f.isCloud, e))
        return;
    if (!f.raw && w.files % 128 == 0 && w.files != w.lastReportedFiles) {
        w.lastReportedFiles = w.files;
        reportCurrentPath(childPath(f.path, name, length));
    }
    if (e.isSymlink && !options_.followSymlink)
        return;
    if (e.isDir) {
        bool packageTest;
        if (f.raw) {
            char ext[64];
            const QByteArrayView lower = lowerExtension(name, length, ext);
            packageTest = !lower.isEmpty() &&
                          ScanTables::packageFolderExtensions().contains(QByteArray::fromRawData(lower.data(), lower.size()));
        } else {
            packageTest = platform::FileFacts::isPackageName(QByteArrayView(name, static_cast<qsizetype>(length)));
        }
        handleDirectory(w, f, name, length, e.hasStat ? &e.sx : nullptr, packageTest);
    } else {
        handleFile(w, f, name, length, e.hasStat ? &e.sx : nullptr);
    }
}

void TWScanOperation::handleDirectory(Worker& w, Folder& f, const char* name, std::size_t length,
                                      const struct statx* status, bool packageTest) {
    const qsizetype len = static_cast<qsizetype>(length);
    if (!options_.excludedDirNames.isEmpty() && options_.excludedDirNames.contains(QByteArray::fromRawData(name, len)))
        return;
    auto makeDirNode = [&](qint64 size, bool isPackage) {
        TWScanStore::NodeRecord r{};
        r.size = size;
        r.mtime = r.birth = TWScanStore::kNoDate;
        r.folder = f.id;
        r.name = w.store.bytes.add(name, length);
        r.nameLength = static_cast<std::uint16_t>(length);
        r.side = TWScanStore::kNone;
        r.flags = TWScanStore::isDir | (isPackage ? TWScanStore::isPackage : 0);
        // A folder listed by its type alone is read once here: a node handed
        // to a deletion names the very folder the walk met.
        struct statx own;
        const struct statx* read = status;
        if (!read && statAt(f.fd, name, false, own) && S_ISDIR(own.stx_mode))
            read = &own;
        if (read) {
            r.flags |= TWScanStore::hasDevInode;
            r.device = w.store.device(makedev(read->stx_dev_major, read->stx_dev_minor));
            r.inode = read->stx_ino;
        }
        ++w.nodes;
        w.bytes += size;
        return w.store.nodes.push(r);
    };
    if (packageTest && options_.recordPackages) {
        qint64 size = 0;
        if (options_.recordPackageSize) {
            const QByteArray path = childPath(f.path, name, length);
            reportHeavyPulse(path);
            size = packageSizeByEnumeration(path, options_, [this] { return isCancelledNow(); }, PackageSizeLimits(),
                                            mounts_.get());
        }
        makeDirNode(size, true);
        return;
    }
    const std::uint32_t node = options_.includeDirectories ? makeDirNode(0, packageTest) : TWScanStore::kNone;
    Task task;
    task.folder = w.store.folder(f.id, name, length, node);
    task.path = childPath(f.path, name, length);
    task.nameStart = task.path.size() - len;
    // Opened later relative to this folder, while few enough are kept open.
    if (!f.handle && retainedFolders_.load(std::memory_order_relaxed) < retainLimit_)
        f.handle = std::make_shared<DirHandle>(f.fd, &retainedFolders_);
    task.parent = f.handle;
    pushTask(w, std::move(task));
}

void TWScanOperation::handleFile(Worker& w, Folder& f, const char* name, std::size_t length,
                                 const struct statx* status) {
    const qsizetype len = static_cast<qsizetype>(length);
    if (!options_.excludedFileNames.isEmpty() && options_.excludedFileNames.contains(QByteArray::fromRawData(name, len)))
        return;
    char extBuf[64];
    QByteArrayView ext;
    if (needsType_ || !options_.excludedFileExtensions.isEmpty())
        ext = lowerExtension(name, length, extBuf);
    if (!options_.excludedFileExtensions.isEmpty() && !ext.isEmpty() &&
        options_.excludedFileExtensions.contains(QByteArray::fromRawData(ext.data(), ext.size())))
        return;

    const bool known = status != nullptr;
    const qint64 L = known ? std::max<qint64>(0, static_cast<qint64>(status->stx_size)) : 0;
    const qint64 A = known ? static_cast<qint64>(status->stx_blocks) * 512 : 0;

    if (known && options_.skipPlaceholders && A == 0 && L > 0) {
        if (f.raw || options_.heuristicPlaceholderOnly)
            return;
        // Confirm with a fresh read of the sizes.
        const QByteArray path = childPath(f.path, name, length);
        const std::optional<platform::FileFacts> again = platform::FileFacts::readAt(f.fd, name);
        if (!again) {
            if (options_.minFileSize > 0 && L < options_.minFileSize)
                return;
        } else {
            const qint64 F = again->logicalSize.value_or(0);
            const std::optional<std::int64_t> G = again->allocatedSize;
            if (F > 0 && G && *G == 0)
                return;
            if ((path.startsWith(mobileDocumentsRoot_) || path.startsWith(cloudStorageRoot_)) && (!G || *G == 0)) {
                char attrs[4096];
                const ssize_t total = ::llistxattr(path.constData(), attrs, sizeof attrs);
                for (ssize_t i = 0; i < total;) {
                    const char* attr = attrs + i;
                    const std::size_t n = ::strnlen(attr, static_cast<std::size_t>(total - i));
                    if (n >= 22 && std::strncmp(attr, "com.apple.fileprovider", 22) == 0)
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
        if (wantsContent_)
            return;
        content = false;
    } else if (A > 0) {
        content = true;
    } else if (wantsContent_) {
        if (L > 0)
            return;
        content = true;
    } else {
        content = L == 0;
    }
    // Only a regular file is ever opened: a FIFO, socket or device keeps its
    // node but gets no type and no hashes.
    const bool isRegular = known ? S_ISREG(status->stx_mode) : false;
    const bool readable = content && isRegular;

    Worker::TypeMemo memo;
    if (readable && needsType_) {
        auto it = w.types.find(std::string(ext.data(), static_cast<std::size_t>(ext.size())));
        if (it == w.types.end()) {
            const std::optional<QString> identifier = platform::TypeRegistry::identifierForExtension(ext);
            Worker::TypeMemo m;
            if (identifier) {
                m.known = true;
                m.type = w.store.owner->typeIndex(*identifier);
                m.image = platform::TypeRegistry::conforms(*identifier, QStringLiteral("public.image"));
            }
            if (hasAllowList_)
                m.allowed = UTIAllowChecker::isAllowed(identifier, *options_.allowedUTIs, allowListKey_);
            it = w.types.emplace(std::string(ext.data(), static_cast<std::size_t>(ext.size())), m).first;
        }
        memo = it->second;
    }
    if (hasAllowList_ && (!readable || !memo.allowed))
        return;  // an allow list refuses what has no type

    TWScanStore::NodeRecord r{};
    r.size = wantOnDiskSize_ ? (known ? A : 0) : L;
    r.totalSize = wantOnDiskSize_ ? L : 0;
    r.mtime = r.birth = TWScanStore::kNoDate;
    if (known && (f.raw || content)) {
        if (auto m = secondsOf(status->stx_mtime, status->stx_mask & STATX_MTIME))
            r.mtime = *m;
        if (auto b = secondsOf(status->stx_btime, status->stx_mask & STATX_BTIME))
            r.birth = *b;
    }
    r.folder = f.id;
    r.name = w.store.bytes.add(name, length);
    r.nameLength = static_cast<std::uint16_t>(length);
    r.side = TWScanStore::kNone;
    r.type = memo.known ? memo.type : 0;
    r.flags = readable ? TWScanStore::readable : 0;
    if (known) {
        r.flags |= TWScanStore::hasDevInode;
        r.device = w.store.device(makedev(status->stx_dev_major, status->stx_dev_minor));
        r.inode = status->stx_ino;
        if ((status->stx_mask & STATX_NLINK) && status->stx_nlink > 1)
            r.flags |= TWScanStore::hasOtherNames;
    }
    // An image's perceptual hash is taken by whichever worker takes its
    // piece, the folder held open meanwhile (or here, when too many folders
    // are held open already).
    bool imageLater = false;
    if (readable && hashInWalk_ && options_.computePHash && memo.image) {
        if (!f.handle && retainedFolders_.load(std::memory_order_relaxed) < retainLimit_)
            f.handle = std::make_shared<DirHandle>(f.fd, &retainedFolders_);
        imageLater = f.handle != nullptr;
    }
    if (readable && hashInWalk_) {
        TWScanStore::SideRecord s{};
        const bool other = options_.computeQuickHash || options_.computeFullHash;
        const int fd = other || !imageLater ? openListedFile(f.fd, name, options_.followSymlink, status->stx_ino,
                                                             makedev(status->stx_dev_major, status->stx_dev_minor))
                                            : -1;
        if (fd >= 0) {
            auto keep = [&](const std::optional<QByteArray>& digest, std::uint32_t& ref, std::uint16_t& length,
                            std::uint16_t bit) {
                if (!digest)
                    return;
                ref = w.store.bytes.add(digest->constData(), static_cast<std::size_t>(digest->size()));
                length = static_cast<std::uint16_t>(digest->size());
                s.has |= bit;
            };
            if (options_.computeQuickHash)
                keep(quickHashOfDescriptor(fd), s.quickHash, s.quickLength, TWScanStore::SideRecord::hasQuickHash);
            if (options_.computeFullHash) {
                ::lseek(fd, 0, SEEK_SET);
                keep(fullHashOfDescriptor(fd, kFullHashChunk, betweenHashChunks_), s.fullHash, s.fullLength,
                     TWScanStore::SideRecord::hasFullHash);
            }
            if (options_.computePHash && memo.image && !imageLater) {
                ::lseek(fd, 0, SEEK_SET);
                if (const std::optional<std::uint64_t> p = hashImage(fd, -1)) {
                    s.pHash = *p;
                    s.has |= TWScanStore::SideRecord::hasPHash;
                }
            }
            ::close(fd);
        }
        if (s.has)
            r.side = w.store.side.push(s);
    }
    if (imageLater) {
        ImageJob job;
        job.name.assign(name, length);
        job.inode = status->stx_ino;
        job.device = makedev(status->stx_dev_major, status->stx_dev_minor);
        if (r.side != TWScanStore::kNone)
            job.side = &w.store.side.at(r.side);
        job.node = &w.store.nodes.at(w.store.nodes.push(r));
        f.images.push_back(std::move(job));
        if (f.images.size() >= kImagesPerPiece)
            queueImages(w, f);
        ++w.nodes;
        w.bytes += r.size;
        ++w.files;
        return;
    }
    w.store.nodes.push(r);
    ++w.nodes;
    w.bytes += r.size;
    ++w.files;
    if (f.raw && w.files % 256 == 0)
        reportCurrentPath(childPath(f.path, name, length));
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
    const bool isRoot = given == root_;
    if (!isRoot && mountPointsBelow_.empty())
        return true;  // no mount point below the root: nothing to refuse
    // Below a root given through a link, the same folder by its real path.
    QByteArray path = given;
    if (!resolvedRoot_.isEmpty() && !isRoot) {
        const qsizetype cut = root_.endsWith('/') ? root_.size() - 1 : root_.size();
        const QByteArray rest = given.mid(cut);  // begins with "/"
        path = resolvedRoot_ == "/" ? rest : resolvedRoot_ + rest;
    }
    if (!isRoot && !mountPointsBelow_.count(std::string(path.constData(), static_cast<std::size_t>(path.size()))))
        return true;
    const platform::MountTable::Mount* m =
        isRoot ? mounts_->containing(resolvedRoot_.isEmpty() ? given : resolvedRoot_) : mounts_->at(path);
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
    std::vector<char> buffer(kListingBuffer);
    platform::forEachEntry(fd, buffer, [&](const char* name, std::size_t, std::uint8_t type) {
        if (isCancelled && isCancelled())
            return false;
        if (skipHidden && name[0] == '.')
            return true;
        EntryFacts facts;
        if (!classify(fd, name, type, followSymlink, isCloud, facts))
            return true;
        POSIXDirEntry e;
        e.name = QByteArray(name);
        e.dt = type;
        e.isDir = facts.isDir;
        e.isSymlink = facts.isSymlink;
        e.isRegular = facts.isRegular;
        e.hasStat = facts.hasStat;
        if (facts.hasStat) {
            e.size = static_cast<qint64>(facts.sx.stx_size);
            e.blocks = static_cast<qint64>(facts.sx.stx_blocks);
            e.dev = static_cast<qint64>(makedev(facts.sx.stx_dev_major, facts.sx.stx_dev_minor));
            e.inode = static_cast<qint64>(facts.sx.stx_ino);
            e.mtime = secondsOf(facts.sx.stx_mtime, facts.sx.stx_mask & STATX_MTIME);
            e.birth = secondsOf(facts.sx.stx_btime, facts.sx.stx_mask & STATX_BTIME);
        }
        onEntry(e);
        return true;
    });
    ::close(fd);
}
