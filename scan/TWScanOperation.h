#pragma once

#include "scan/TWScanService.h"
#include "scan/TWScanStore.h"
#include "scan/UTIAllowChecker.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class MountTable;
}

// One entry as the raw reader reports it.
struct POSIXDirEntry {
    QByteArray name;
    bool isDir = false;
    bool isSymlink = false;
    qint64 size = 0;    // logical length; 0 without status
    qint64 blocks = 0;  // allocated 512-byte blocks; 0 without status
    qint64 dev = 0;
    qint64 inode = 0;
    std::optional<qint64> mtime;  // whole seconds since the epoch
    std::optional<qint64> birth;
    bool hasStat = false;
    std::uint8_t dt = 0;  // DT_UNKNOWN, DT_DIR, DT_REG, DT_LNK...
    // Regular file by the listing's own status, so only these are ever opened.
    bool isRegular = false;
};

// Walks one root with several workers into one result.
//
// Each worker lists folders with getdents64 into a buffer of its own and
// opens every folder relative to its parent's descriptor (so trees deeper
// than PATH_MAX are walked whole), with no heap allocation per entry: nodes
// go straight into the worker's chunks of the result's compact store, and
// the finished store is the result. Found folders go to the worker's own
// queue (depth first); an idle worker steals the oldest folders of another.
class TWScanOperation final {
public:
    using Options = TWScanService::Options;
    using Node = TWScanService::Node;
    using Result = TWScanService::Result;
    using ProgressInfo = TWScanService::ProgressInfo;

    TWScanOperation(QByteArray root, Options options, std::vector<Result> reuseSubtrees,
                    TWScanService::ProgressCallback progress, TWScanService::CompletionCallback completion);
    ~TWScanOperation();
    TWScanOperation(const TWScanOperation&) = delete;
    TWScanOperation& operator=(const TWScanOperation&) = delete;

    // Runs the walk unless cancelled before it started (then reports nothing).
    void main();
    void cancel();
    bool isCancelledNow() const { return cancelledFlag_.load(std::memory_order_relaxed); }
    bool isExecuting() const { return started_.load(); }

    // Duplicate search: leave the hashes to grouping, which hashes only files
    // whose size another file shares; the walk marks the files it may read.
    // Set before main().
    void setDeferHashes(bool defer) { deferHashes_ = defer; }
    // Takes the finished result by move instead of the completion callback.
    // Set before main().
    void setResultSink(std::function<void(Result&&)> sink) { resultSink_ = std::move(sink); }

    // The synchronous walk: the progress and completion callbacks run on
    // the calling and worker threads. Used by the service and by benchmarks.
    static Result walk(const QByteArray& root, const Options& options,
                       TWScanService::ProgressCallback progress = {});

    // Workers a walk takes on as it finds folders to list: the CPUs (at
    // least 2), unless overridden; 1 in cloud storage. It starts with one and
    // adds one every thousand entries listed while folders wait. While its workers
    // wait for the disk the walk adds more, up to maxWorkerCount (four times
    // the CPUs, at most 64), so more folders are in flight; an override fixes
    // both, and every worker starts at once.
    static int workerCount(bool rootIsCloud);
    static int maxWorkerCount(bool rootIsCloud);
    static void setWorkerCountOverride(int workers);

    // Tests: runs on the operation's thread after the first report, before
    // any worker starts (holding a walk open to test joins and cancels).
    static void setStartHookForTesting(std::function<void(const QByteArray& root)> hook);
    // Tests: runs before each chunk read while a whole file is hashed (by a
    // walk or a duplicate search's confirmation), and once before the
    // search confirms files small enough that their sample was all of them,
    // on the reading thread (holding a scan in its hashing stage).
    static void setConfirmChunkHookForTesting(std::function<void()> hook);
    static std::function<void()> confirmChunkHookForTesting();
    // Tests: the mount table walks read instead of /proc/self/mountinfo
    // (nullptr puts the real one back).
    static void setMountTableForTesting(const platform::MountTable* table);

    const QByteArray& root() const { return root_; }
    const Options& options() const { return options_; }
    bool wantOnDiskSize() const { return wantOnDiskSize_; }
    bool rootIsCloud() const { return rootIsCloud_; }
    double progressTau() const { return progressTau_; }
    static bool wantOnDiskSizeFor(const Options& options);
    static double progressTauFor(const QByteArray& rootPath);

    // The raw reader. Lists dirPath once, in directory order, on the calling
    // thread. Logs "opendir failed:" when the folder cannot be opened.
    static void readDirectory(const QByteArray& dirPath, bool followSymlink, bool skipHidden, bool isCloud,
                              const std::function<bool()>& isCancelled,
                              const std::function<void(const POSIXDirEntry&)>& onEntry);

    bool isExcluded(const QByteArray& path) const;

    struct Worker;
    struct Task;
    struct Folder;
    struct ImageJob;

private:
    void run();
    void workerLoop(int index);
    void addWorkers(int count);
    void considerGrowing(Worker& w);
    void rampUp(qint64 entries);
    bool takeTask(Worker& w, Task& out);
    void pushTask(Worker& w, Task&& task);
    void finishTask();
    void listFolder(Worker& w, Task& task);
    void hashImages(Worker& w, Task& task);
    // The perceptual hash of an open image (size -1: not yet known), or
    // nothing with the reason counted.
    std::optional<std::uint64_t> hashImage(int fd, qint64 size);
    void queueImages(Worker& w, Folder& f);
    bool openFolder(Task& task, Folder& f);
    void processEntry(Worker& w, Folder& f, const char* name, std::size_t length, std::uint8_t type);
    void handleDirectory(Worker& w, Folder& f, const char* name, std::size_t length, const struct statx* status,
                         bool packageTest);
    void handleFile(Worker& w, Folder& f, const char* name, std::size_t length, const struct statx* status);
    void reuseSubtree(Worker& w, Task& task, const Result& reused);
    void flushCounts(Worker& w, bool force);
    void raiseFractionLocked(double work);
    void reportCurrentPath(const QByteArray& path);
    void reportHeavyPulse(const QByteArray& path);
    void deliverProgress(const ProgressInfo& info);
    bool enterDirectoryAllowed(const QByteArray& path) const;
    void noteUnreadable(const QByteArray& path, bool raw, int error);
    // Counts a folder that could not be read, and keeps its path among the
    // first few.
    void countUnreadable(const QByteArray& path);

    const QByteArray root_;
    const Options options_;
    std::unordered_map<std::string, Result> reuseMap_;
    TWScanService::ProgressCallback progressCB_;
    TWScanService::CompletionCallback completionCB_;
    std::function<void(Result&&)> resultSink_;
    bool wantOnDiskSize_ = false;
    bool rootIsCloud_ = false;
    int rootFd_ = -1;  // the root, open for the whole walk
    double progressTau_ = 35000;
    QByteArray mobileDocumentsRoot_;
    QByteArray cloudStorageRoot_;
    std::vector<QByteArray> heavyLibraryFolders_;
    std::unique_ptr<platform::MountTable> mounts_;
    // Mount points below the root, by their real paths: the only folders the
    // mount rules can refuse.
    std::unordered_set<std::string> mountPointsBelow_;
    // The root's resolved path when it differs from the root as given (a
    // root reached through a link): the mount table knows only real paths.
    QByteArray resolvedRoot_;
    QString allowListKey_;
    bool deferHashes_ = false;
    bool needsType_ = false;
    bool hasAllowList_ = false;
    bool wantsContent_ = false;
    bool hashInWalk_ = false;
    std::function<bool()> betweenHashChunks_;  // asked between the pieces of a whole-file hash

    std::atomic<bool> cancelledFlag_{false};
    std::atomic<bool> started_{false};
    std::atomic<qint64> unreadableFolders_{0};
    std::mutex unreadableLock_;
    QList<QByteArray> unreadablePaths_;
    // Images that got no perceptual hash, by ImageHashFailure.
    std::array<std::atomic<qint64>, 6> imagesLeftOut_{};

    // Reports leave in order: counts and fraction never fall for a client.
    std::mutex deliveryLock_;
    ProgressInfo lastDelivered_;

    mutable std::mutex resultLock_;
    qint64 heavyPulses_ = 0;
    qint64 totalBytesAccum_ = 0;
    Result result_;
    ProgressInfo globalProgress_;
    _Throttler progressThrottler_;
    _Throttler pathThrottler_;

    std::shared_ptr<TWScanStore> store_;

    // Per-worker queues of folders to list, with stealing.
    struct Queue {
        std::mutex lock;
        std::deque<Task> tasks;
    };
    std::vector<std::unique_ptr<Queue>> queues_;
    std::atomic<qint64> pending_{0};  // folders queued or being listed
    std::atomic<qint64> queued_{0};   // folders in the queues
    std::atomic<int> idle_{0};
    std::atomic<int> workers_{1};  // started so far, the operation's thread among them
    int rampTarget_ = 1;           // the workers the walk takes on as it finds folders
    std::atomic<qint64> listedEntries_{0};
    std::mutex workersLock_;
    std::vector<std::thread> threads_;
    bool growthClosed_ = false;
    std::mutex idleLock_;
    std::condition_variable idleCv_;
    // Folders kept open for their sub-folders to be opened relative to them.
    std::atomic<int> retainedFolders_{0};
    int retainLimit_ = 256;

    // Folders already entered, by (device, inode), when links are followed.
    std::mutex visitedLock_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};
