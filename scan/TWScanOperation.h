#pragma once

#include "scan/TWScanService.h"
#include "scan/UTIAllowChecker.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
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

// Directories waiting to be read, shared by the workers of one walk.
class DirPool final {
public:
    explicit DirPool(QByteArray root);
    DirPool(const DirPool&) = delete;
    DirPool& operator=(const DirPool&) = delete;

    // Up to max directories from the front; they count as in flight.
    std::vector<QByteArray> take(std::size_t max);
    void add(std::vector<QByteArray>& dirs);  // moves them to the back and empties dirs
    void finishOne();
    // Blocks until work may be there; false when the walk is over.
    bool waitForWork(const std::function<bool()>& isCancelled);
    void wakeAll();
    bool hasIdleWorkers() const { return idle_.load(std::memory_order_relaxed) > 0; }
    std::size_t queued() const;
    std::size_t inflight() const;

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<QByteArray> q_;
    std::size_t inflight_ = 0;
    std::atomic<int> idle_{0};
};

// Walks one root with several workers into one result.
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
    bool isCancelledNow() const;
    bool isExecuting() const { return started_.load(); }

    // Duplicate search: leave the hashes to grouping, which hashes only files
    // whose size another file shares. Such a file carries an empty quickHash
    // as the mark "to be hashed". Set before main().
    void setDeferHashes(bool defer) { deferHashes_ = defer; }
    // Takes the finished result by move instead of the completion callback
    // (a whole-disk result is too large to copy). Set before main().
    void setResultSink(std::function<void(Result&&)> sink) { resultSink_ = std::move(sink); }

    // The synchronous walk: the progress and completion callbacks run on
    // the calling and worker threads. Used by the service and by benchmarks.
    static Result walk(const QByteArray& root, const Options& options,
                       TWScanService::ProgressCallback progress = {});

    // CPUs clamped to 2..8 unless overridden (benchmarks); 1 in cloud storage.
    static int workerCount(bool rootIsCloud);
    static void setWorkerCountOverride(int workers);

    // Tests: runs on the operation's thread after the first report, before
    // any worker starts (holding a walk open to test joins and cancels).
    static void setStartHookForTesting(std::function<void(const QByteArray& root)> hook);
    // Tests: runs on the grouping thread of a duplicate search before each
    // chunk it reads while confirming (holding a search in its hashing stage).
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

private:
    void run();
    void raiseFractionLocked(double work);
    void workerLoop();
    void makeNodes(const QByteArray& dir, Worker& w);
    void processEntry(const POSIXDirEntry& entry, const QByteArray& dir, Worker& w, bool raw, bool isCloud,
                      bool needsType, bool hasAllowList);
    void handleDirectory(const POSIXDirEntry& entry, QByteArray&& path, Worker& w, bool packageTest,
                         bool raw);
    void handleFile(const POSIXDirEntry& entry, QByteArray&& path, Worker& w, bool raw, bool needsType,
                    bool hasAllowList);
    void flushPendingDirectories(Worker& w, bool force);
    void flushNodes(Worker& w, bool force);
    void reportCurrentPath(const QByteArray& path);
    void reportHeavyPulse(const QByteArray& path);
    void deliverProgress(const ProgressInfo& info);
    bool enterDirectoryAllowed(const QByteArray& path) const;

    const QByteArray root_;
    const Options options_;
    std::unordered_map<std::string, Result> reuseMap_;
    TWScanService::ProgressCallback progressCB_;
    TWScanService::CompletionCallback completionCB_;
    std::function<void(Result&&)> resultSink_;
    bool wantOnDiskSize_ = false;
    bool rootIsCloud_ = false;
    double progressTau_ = 35000;
    QByteArray mobileDocumentsRoot_;
    QByteArray cloudStorageRoot_;
    std::vector<QByteArray> heavyLibraryFolders_;
    std::unique_ptr<platform::MountTable> mounts_;
    // The root's resolved path when it differs from the root as given (a
    // root reached through a link): the mount table knows only real paths.
    QByteArray resolvedRoot_;
    QString allowListKey_;
    bool deferHashes_ = false;

    std::atomic<bool> cancelledFlag_{false};
    std::atomic<qint64> unreadableFolders_{0};
    std::atomic<bool> started_{false};

    // Reports leave in order: counts and fraction never fall for a client.
    std::mutex deliveryLock_;
    ProgressInfo lastDelivered_;

    mutable std::mutex resultLock_;
    qint64 heavyPulses_ = 0;
    std::vector<std::vector<Node>> blocks_;  // handed over by the workers, in order
    qint64 totalBytesAccum_ = 0;
    Result result_;
    ProgressInfo globalProgress_;
    _Throttler progressThrottler_;
    _Throttler pathThrottler_;
    DirPool pool_;

    // Directories already entered, by (device, inode), when links are followed.
    std::mutex visitedLock_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};
