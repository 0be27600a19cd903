#include "scan/TWScanService.h"

#include "platform/PathResolver.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "scan/ScanTables.h"
#include "scan/TWScanOperation.h"
#include "scan/TWScanStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Runs one operation at a time, in the order added.
class OperationQueue final {
public:
    OperationQueue() = default;
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;
    ~OperationQueue() { shutdown(); }

    // Cancels everything and waits for the running operation to end.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& op : queue_)
                op->cancel();
            if (running_)
                running_->cancel();
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void add(std::shared_ptr<TWScanOperation> op) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(op));
            if (!thread_.joinable())
                thread_ = std::thread([this] { loop(); });
        }
        cv_.notify_all();
    }

    void cancelQueued() {
        std::lock_guard lock(mutex_);
        for (auto& op : queue_)
            op->cancel();
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<TWScanOperation> op;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_ && queue_.empty())
                    return;
                op = std::move(queue_.front());
                queue_.pop_front();
                running_ = op;
            }
            op->main();
            std::lock_guard lock(mutex_);
            running_.reset();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<TWScanOperation>> queue_;
    std::shared_ptr<TWScanOperation> running_;
    bool stopping_ = false;
    std::thread thread_;
};

struct Waiter {
    TWScanService::ProgressCallback progress;
    TWScanService::CompletionCallback completion;
    QPointer<QObject> context;
    bool hasContext = false;
    // A duplicate search's waiter is answered with groups instead.
    TWScanService::DuplicatesCallback duplicates;
};

// Runs fn on the GUI thread unless the waiter's context, or else the service,
// is gone by then. The guards are only copied here and read there: a
// QPointer is never dereferenced off the GUI thread.
void postToWaiter(const Waiter& w, const QPointer<QObject>& owner, std::function<void()> fn) {
    platform::MainThread::post(nullptr, [ctx = w.context, hasContext = w.hasContext, owner, fn = std::move(fn)] {
        if (hasContext ? ctx.isNull() : owner.isNull())
            return;
        fn();
    });
}

void answerCancelled(const Waiter& w, const QPointer<QObject>& owner, const QByteArray& root) {
    if (w.duplicates) {
        postToWaiter(w, owner, [cb = w.duplicates] { cb({}, TWScanService::Outcome::cancelled); });
        return;
    }
    if (!w.completion)
        return;
    const QDateTime now = platform::Clock::current().wallNow();
    TWScanService::Result r;
    r.root = root;
    r.startedAt = now;
    r.finishedAt = now;
    r.outcome = TWScanService::Outcome::cancelled;
    postToWaiter(w, owner, [cb = w.completion, r] { cb(r); });
}

std::atomic<quint64> gNextOperationId{1};

}  // namespace

struct TWScanService::State {
    struct Inflight {
        quint64 operationId = 0;
        quint64 epoch = 0;  // deletionEpoch when the operation was created
        QByteArray root;
        std::vector<Waiter> waiters;
    };
    struct CacheEntry {
        std::shared_ptr<const Result> result;  // shared with the waiters it was delivered to
        quint64 epoch = 0;
        quint64 lastUse = 0;
    };

    std::mutex lock;  // the state queue: every field below
    QHash<QString, Inflight> inflight;
    QHash<QString, std::shared_ptr<TWScanOperation>> opsByKey;
    QHash<QByteArray, quint64> deletedPaths;  // path -> epoch of its latest mark
    // The same marks as the caller spelled them, where that differs from the
    // resolved path: a walk keeps its root as given, so under a root reached
    // through a link its nodes carry these paths. Never counted.
    QHash<QByteArray, quint64> deletedAliases;
    quint64 deletionEpoch = 0;
    QHash<QString, CacheEntry> cache;
    qint64 cacheNodeLimit = TWScanService::kDefaultCacheNodeLimit;
    qint64 cachedNodes = 0;
    quint64 useClock = 0;
    QPointer<QObject> owner;  // the service; read on the GUI thread only
    bool closed = false;      // the application is quitting: nothing new starts
    OperationQueue queue;  // last: joined first on destruction

    // Keeps a result, then drops the least recently used ones until the cache
    // holds no more nodes than its limit (a result larger than the limit is
    // not kept at all). Dropping an entry never touches a result a client
    // holds: each holds its own reference. Called under lock.
    void remember(const QString& key, const std::shared_ptr<const Result>& result, quint64 epoch) {
        forget(key);
        if (static_cast<qint64>(result->nodes.size()) > cacheNodeLimit)
            return;
        cache.insert(key, CacheEntry{result, epoch, ++useClock});
        cachedNodes += static_cast<qint64>(result->nodes.size());
        while (cachedNodes > cacheNodeLimit && !cache.isEmpty()) {
            auto oldest = cache.begin();
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                if (it->lastUse < oldest->lastUse)
                    oldest = it;
            }
            forget(oldest.key());
        }
    }
    void forget(const QString& key) {
        auto it = cache.find(key);
        if (it == cache.end())
            return;
        cachedNodes -= static_cast<qint64>(it->result->nodes.size());
        cache.erase(it);
    }

    // Nodes whose path, or a folder above it, was marked after the result's
    // operation was created are dropped. Called under lock.
    std::shared_ptr<const Result> filtered(const std::shared_ptr<const Result>& source, quint64 epoch) const {
        if (deletedPaths.isEmpty() || source->nodes.empty())
            return source;
        QHash<QByteArray, quint64> newer;
        for (const auto* marks : {&deletedPaths, &deletedAliases}) {
            for (auto it = marks->cbegin(); it != marks->cend(); ++it) {
                if (it.value() > epoch)
                    newer.insert(it.key(), it.value());
            }
        }
        // Nothing was removed after this walk began: no copy.
        if (newer.isEmpty())
            return source;
        const Result& r = *source;
        const TWScanStore& store = *r.nodes.store();
        // Each mark found in the store by its names, never by building a
        // path per node: a node goes when a marked folder holds it, however
        // deep, or when it is itself marked in its folder.
        const TWScanStore::Lookup lookup(store);
        std::vector<std::uint32_t> markedFolders;
        std::unordered_map<std::uint32_t, QSet<QByteArray>> markedNames;
        for (auto it = newer.cbegin(); it != newer.cend(); ++it) {
            if (const std::uint32_t f = lookup.folder(it.key()); f != TWScanStore::kNone)
                markedFolders.push_back(f);
            const auto [folder, name] = lookup.parentAndName(it.key());
            if (folder != TWScanStore::kNone)
                markedNames[folder].insert(name.toByteArray());
        }
        const std::vector<bool> gone = lookup.within(markedFolders);
        Result out;
        out.root = r.root;
        out.startedAt = r.startedAt;
        out.finishedAt = r.finishedAt;
        out.outcome = r.outcome;
        out.unreadableFolders = r.unreadableFolders;
        out.unreadablePaths = r.unreadablePaths;
        out.imagesLeftOut = r.imagesLeftOut;
        auto kept = std::make_shared<std::vector<std::uint32_t>>();
        kept->reserve(r.nodes.size());
        qint64 total = 0;
        for (std::size_t i = 0; i < r.nodes.size(); ++i) {
            const std::uint32_t index = r.nodes.storeIndex(i);
            const TWScanStore::NodeRecord& rec = store.node(index);
            if (gone[rec.folder])
                continue;
            if (auto names = markedNames.find(rec.folder);
                names != markedNames.end() && names->second.contains(store.name(index).toByteArray()))
                continue;
            kept->push_back(index);
            total += rec.size;
        }
        out.nodes = NodeList(r.nodes.store(), std::move(kept));
        out.totalBytes = total;
        return std::make_shared<const Result>(std::move(out));
    }
};

TWScanService& TWScanService::shared() {
    static TWScanService* service = [] {
        auto* s = new TWScanService;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            if (s->thread() != app->thread())
                s->moveToThread(app->thread());
            // The shared service lives for the process; its walk thread must
            // not outlive the application.
            QObject::connect(app, &QCoreApplication::aboutToQuit, s, [s] { s->shutdown(); });
        }
        return s;
    }();
    return *service;
}

TWScanService::TWScanService(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
    state_->owner = this;
    platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(TWScanServiceRequestCancel), this,
        [this](const QString&, const QVariantMap&) { cancelAll(); });
}

void TWScanService::shutdown() {
    {
        std::lock_guard lock(state_->lock);
        state_->closed = true;
    }
    cancelAll();
    state_->queue.shutdown();
}

TWScanService::~TWScanService() {
    cancelAll();
    // Joined here, on this thread: the last reference to the state must never
    // be dropped on the queue's own thread.
    state_->queue.shutdown();
    // The queue thread ends with the state; running operations hold the
    // state weakly, so their late reports are dropped.
    state_.reset();
}

QString TWScanService::scanKey(const QByteArray& root, const Options& options) const {
    // Encoded from the bytes: decoding to text first would give every name
    // that is not UTF-8 the same replacement characters, and so one key.
    const QByteArray encoded = resolvedPath(root).toPercentEncoding("/!$&'()*+,;=:@");
    return QLatin1String("file://") + QString::fromLatin1(encoded) + QLatin1Char('|') +
           options.scanKey.value_or(QString()) +
           QLatin1Char('|') + QString::number(static_cast<qint64>(options.hash()));
}

namespace {

// The request key of a duplicate search that leaves hashing to grouping; it
// never shares a walk with, or a cache entry of, a plain scan.
const QLatin1String kDeferredSuffix("|deferred-hashes");

}  // namespace

static void startScan(const std::shared_ptr<TWScanService::State>& state, const QString& key,
                      const QByteArray& root, const TWScanService::Options& options,
                      std::vector<TWScanService::Result> reuse, Waiter waiter, bool deferHashes);

bool groupDeferredDuplicates(const TWScanService::Result& result, bool useFullHash, bool followLinks,
                             const TWScanService::GroupsCallback& completion,
                             const TWScanService::ProgressCallback& progress, const std::function<bool()>& isCancelled);

void TWScanService::findDuplicates(const QByteArray& root, const Options& options, bool useFullHash,
                                   ProgressCallback progress, DuplicatesCallback completion, QObject* context) {
    Options o = options;
    o.computeQuickHash = true;
    o.computeFullHash = useFullHash;
    o.computePHash = false;
    Waiter w;
    w.progress = std::move(progress);
    w.context = context;
    w.hasContext = context != nullptr;
    // Never empty: it marks the waiter as a duplicate search's.
    w.duplicates = completion ? std::move(completion) : [](std::vector<Group>, Outcome) {};
    // The walk and the grouping run as one request: it stays in flight (an
    // identical search joins it, a cancel stops it) until the groups are made.
    startScan(state_, scanKey(root, o) + kDeferredSuffix, root, o, {}, std::move(w), true);
}

void TWScanService::scan(const QByteArray& root, const Options& options, std::vector<Result> reuseSubtrees,
                         ProgressCallback progress, CompletionCallback completion, QObject* context) {
    Waiter w;
    w.progress = std::move(progress);
    w.completion = std::move(completion);
    w.context = context;
    w.hasContext = context != nullptr;
    startScan(state_, scanKey(root, options), root, options, std::move(reuseSubtrees), std::move(w), false);
}

static void fanOutProgress(const std::shared_ptr<TWScanService::State>& s, const QString& key, quint64 opId,
                           const TWScanService::ProgressInfo& info) {
    std::vector<Waiter> waiters;
    QPointer<QObject> owner;
    {
        std::lock_guard lock(s->lock);
        auto it = s->inflight.constFind(key);
        // A cancelled operation's reports never reach a newer request.
        if (it == s->inflight.cend() || it->operationId != opId)
            return;
        waiters = it->waiters;
        owner = s->owner;
    }
    for (const Waiter& w : waiters) {
        if (!w.progress)
            continue;
        postToWaiter(w, owner, [cb = w.progress, info] { cb(info); });
    }
}

static void finishScan(const std::shared_ptr<TWScanService::State>& s, const QString& key, quint64 opId,
                       const std::shared_ptr<const TWScanService::Result>& resultPtr, bool cacheable) {
    const TWScanService::Result& result = *resultPtr;
    std::vector<Waiter> waiters;
    std::shared_ptr<const TWScanService::Result> delivered;
    QPointer<QObject> owner;
    {
        std::lock_guard lock(s->lock);
        auto it = s->inflight.find(key);
        // Cancelled (its waiters were already answered) or superseded: the
        // partial result is neither delivered nor cached.
        if (it == s->inflight.end() || it->operationId != opId)
            return;
        const quint64 epoch = it->epoch;
        waiters = std::move(it->waiters);
        s->inflight.erase(it);
        s->opsByKey.remove(key);
        if (result.isCancelled()) {
            TWScanService::Result cancelled;
            cancelled.root = result.root;
            cancelled.startedAt = result.startedAt;
            cancelled.finishedAt = result.finishedAt;
            cancelled.outcome = TWScanService::Outcome::cancelled;
            delivered = std::make_shared<const TWScanService::Result>(std::move(cancelled));
        } else {
            if (cacheable)
                s->remember(key, resultPtr, epoch);
            delivered = s->filtered(resultPtr, epoch);
        }
        owner = s->owner;
    }
    if (cacheable && !delivered->isCancelled()) {
        platform::MainThread::post(nullptr, [owner, key] {
            if (auto* service = qobject_cast<TWScanService*>(owner.data()))
                emit service->cacheChanged(key);
        });
    }
    for (const Waiter& w : waiters) {
        if (!w.completion)
            continue;
        postToWaiter(w, owner, [cb = w.completion, delivered] { cb(*delivered); });
    }
}

// Answers a duplicate search's waiters: groups, or one cancelled answer.
static void finishDuplicates(const std::shared_ptr<TWScanService::State>& s, const QString& key, quint64 opId,
                             std::shared_ptr<std::vector<TWScanService::Group>> groups) {
    std::vector<Waiter> waiters;
    QByteArray root;
    QPointer<QObject> owner;
    {
        std::lock_guard lock(s->lock);
        auto it = s->inflight.find(key);
        if (it == s->inflight.end() || it->operationId != opId)
            return;  // cancelled: its waiters were answered then
        waiters = std::move(it->waiters);
        root = it->root;
        s->inflight.erase(it);
        s->opsByKey.remove(key);
        owner = s->owner;
    }
    // One waiter (the usual case) takes the groups themselves; several each
    // get a copy.
    const bool alone = waiters.size() == 1;
    for (const Waiter& w : waiters) {
        if (!groups)
            answerCancelled(w, owner, root);
        else if (w.duplicates)
            postToWaiter(w, owner, [cb = w.duplicates, groups, alone] {
                if (alone)
                    cb(std::move(*groups), TWScanService::Outcome::finished);
                else
                    cb(*groups, TWScanService::Outcome::finished);
            });
    }
}

static void startScan(const std::shared_ptr<TWScanService::State>& state, const QString& key,
                      const QByteArray& root, const TWScanService::Options& options,
                      std::vector<TWScanService::Result> reuse, Waiter waiter, bool deferHashes) {
    quint64 opId = 0;
    {
        std::lock_guard lock(state->lock);
        if (state->closed) {
            answerCancelled(waiter, state->owner, root);
            return;
        }
        auto it = state->inflight.find(key);
        if (it != state->inflight.end()) {
            it->waiters.push_back(std::move(waiter));
            return;  // joined the walk in flight
        }
        opId = gNextOperationId.fetch_add(1);
        TWScanService::State::Inflight entry;
        entry.operationId = opId;
        entry.epoch = state->deletionEpoch;
        entry.root = root;
        entry.waiters.push_back(std::move(waiter));
        state->inflight.insert(key, std::move(entry));
    }
    std::weak_ptr<TWScanService::State> weak = state;
    auto op = std::make_shared<TWScanOperation>(
        root, options, std::move(reuse),
        [weak, key, opId, deferHashes](const TWScanService::ProgressInfo& info) {
            auto s = weak.lock();
            if (!s)
                return;
            if (!deferHashes) {
                fanOutProgress(s, key, opId, info);
                return;
            }
            // A duplicate search: the walk is its first half.
            TWScanService::ProgressInfo walkStage = info;
            walkStage.percentComplete = info.percentComplete * 0.5;
            fanOutProgress(s, key, opId, walkStage);
        },
        TWScanService::CompletionCallback());
    TWScanOperation* self = op.get();
    const bool useFullHash = options.computeFullHash;
    const bool follow = options.followSymlink;
    op->setResultSink([weak, key, opId, deferHashes, self, useFullHash, follow](TWScanService::Result&& result) {
        auto s = weak.lock();
        if (!s)
            return;
        if (!deferHashes) {
            finishScan(s, key, opId, std::make_shared<const TWScanService::Result>(std::move(result)), true);
            return;
        }
        // Grouping runs here, on the operation's thread, before the next
        // request starts; a cancel stops it between files and chunks, and a
        // partial walk is never grouped.
        std::shared_ptr<std::vector<TWScanService::Group>> groups;
        if (!result.isCancelled() && !self->isCancelledNow()) {
            groupDeferredDuplicates(
                result, useFullHash, follow,
                [&](std::vector<TWScanService::Group> g) {
                    groups = std::make_shared<std::vector<TWScanService::Group>>(std::move(g));
                },
                [&](const TWScanService::ProgressInfo& info) { fanOutProgress(s, key, opId, info); },
                [self] { return self->isCancelledNow(); });
        }
        finishDuplicates(s, key, opId, groups);
    });
    op->setDeferHashes(deferHashes);
    {
        std::lock_guard lock(state->lock);
        auto it = state->inflight.constFind(key);
        if (it == state->inflight.cend() || it->operationId != opId) {
            op->cancel();  // cancelled between registration and now
            return;
        }
        state->opsByKey.insert(key, op);
    }
    state->queue.add(std::move(op));
}

int TWScanService::markDeleted(const std::vector<QByteArray>& paths) {
    if (paths.empty())
        return 0;
    std::vector<QByteArray> resolved;
    std::vector<QByteArray> spelled;
    resolved.reserve(paths.size());
    // A deletion's items share their folders: each folder is resolved once.
    platform::PathResolver resolver;
    for (const QByteArray& p : paths) {
        QByteArray given = p.startsWith('/') ? p : QFile::encodeName(QDir::currentPath()) + '/' + p;
        resolved.push_back(p.isEmpty() ? p : resolver.normalized(given));
        while (given.size() > 1 && given.endsWith('/'))
            given.chop(1);
        if (given != resolved.back())
            spelled.push_back(std::move(given));
    }
    std::lock_guard lock(state_->lock);
    const quint64 epoch = ++state_->deletionEpoch;
    for (const QByteArray& p : spelled)
        state_->deletedAliases.insert(p, epoch);
    int added = 0;
    for (const QByteArray& p : resolved) {
        auto it = state_->deletedPaths.find(p);
        if (it == state_->deletedPaths.end()) {
            state_->deletedPaths.insert(p, epoch);
            ++added;
        } else {
            it.value() = epoch;
        }
    }
    return added;
}

quint64 TWScanService::deletionEpoch() const {
    std::lock_guard lock(state_->lock);
    return state_->deletionEpoch;
}

static void cancelKeys(const std::shared_ptr<TWScanService::State>& s, const std::optional<QSet<QString>>& only) {
    std::vector<std::shared_ptr<TWScanOperation>> ops;
    std::vector<std::pair<QByteArray, Waiter>> dropped;
    QPointer<QObject> owner;
    {
        std::lock_guard lock(s->lock);
        owner = s->owner;
        for (auto it = s->opsByKey.begin(); it != s->opsByKey.end();) {
            if (!only || only->contains(it.key())) {
                ops.push_back(it.value());
                it = s->opsByKey.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = s->inflight.begin(); it != s->inflight.end();) {
            if (!only || only->contains(it.key())) {
                for (Waiter& w : it->waiters)
                    dropped.emplace_back(it->root, std::move(w));
                it = s->inflight.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& op : ops)
        op->cancel();
    if (!only)
        s->queue.cancelQueued();
    // Every dropped waiter hears once that its request was cancelled.
    for (auto& [root, w] : dropped)
        answerCancelled(w, owner, root);
}

void TWScanService::cancelAll() {
    if (state_)
        cancelKeys(state_, std::nullopt);
}

void TWScanService::cancelScan(const QByteArray& root, const Options& options) {
    // The request itself, and a duplicate search started with these options.
    QSet<QString> keys{scanKey(root, options)};
    for (const bool full : {false, true}) {
        Options o = options;
        o.computeQuickHash = true;
        o.computeFullHash = full;
        o.computePHash = false;
        keys.insert(scanKey(root, o) + kDeferredSuffix);
    }
    cancelKeys(state_, keys);
}

std::optional<TWScanService::Result> TWScanService::cachedResult(const QByteArray& root, const Options& options) const {
    const QString key = scanKey(root, options);
    std::lock_guard lock(state_->lock);
    auto it = state_->cache.find(key);
    if (it == state_->cache.end())
        return std::nullopt;
    it->lastUse = ++state_->useClock;
    return *state_->filtered(it->result, it->epoch);
}

int TWScanService::cacheCount() const {
    std::lock_guard lock(state_->lock);
    return static_cast<int>(state_->cache.size());
}

qint64 TWScanService::cachedNodeCount() const {
    std::lock_guard lock(state_->lock);
    return state_->cachedNodes;
}

void TWScanService::setCacheNodeLimit(qint64 nodes) {
    std::lock_guard lock(state_->lock);
    state_->cacheNodeLimit = std::max<qint64>(0, nodes);
    while (state_->cachedNodes > state_->cacheNodeLimit && !state_->cache.isEmpty()) {
        auto oldest = state_->cache.begin();
        for (auto it = state_->cache.begin(); it != state_->cache.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        state_->forget(oldest.key());
    }
}

std::vector<TWScanService::Result> TWScanService::reusableSubtrees(const QByteArray& root, const Options& options) const {
    const QString wantedKey = options.scanKey.value_or(QString());
    const QByteArray rootPath = resolvedPath(root);
    const QByteArray rootSlash = rootPath.endsWith('/') ? rootPath : rootPath + '/';
    std::vector<std::pair<QByteArray, const State::CacheEntry*>> found;
    std::lock_guard lock(state_->lock);
    for (auto it = state_->cache.cbegin(); it != state_->cache.cend(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('|'));
        if (parts.size() < 3 || parts.at(parts.size() - 2) != wantedKey)
            continue;
        const QByteArray p = it->result->root;
        const QByteArray pSlash = p.endsWith('/') ? p : p + '/';
        if (pSlash.startsWith(rootSlash) && p != rootPath)
            found.emplace_back(p, &it.value());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    std::vector<QByteArray> kept;
    std::vector<Result> out;
    for (const auto& [p, entry] : found) {
        const QByteArray pSlash = p.endsWith('/') ? p : p + '/';
        bool inside = false;
        for (const QByteArray& k : kept) {
            if (pSlash.startsWith(k.endsWith('/') ? k : k + '/'))
                inside = true;
        }
        if (inside)
            continue;
        kept.push_back(p);
        out.push_back(*state_->filtered(entry->result, entry->epoch));
    }
    return out;
}

void TWScanService::scanUsingCache(const QByteArray& root, Options options, bool quickHash, bool fullHash, bool pHash,
                                   ProgressCallback progress, CompletionCallback completion, bool force,
                                   QObject* context) {
    options.computeQuickHash = quickHash;
    options.computeFullHash = fullHash;
    options.computePHash = pHash;
    if (force) {
        scan(root, options, {}, std::move(progress), std::move(completion), context);
        return;
    }
    if (std::optional<Result> cached = cachedResult(root, options)) {
        if (progress)
            progress(ProgressInfo(static_cast<qint64>(cached->nodes.size()), 0, cached->totalBytes, {}, 0.0));
        if (completion)
            completion(*cached);
        return;
    }
    scan(root, options, reusableSubtrees(root, options), std::move(progress), std::move(completion), context);
}

void TWScanService::scanWithCachePolicy(const QByteArray& root, const Options& options, bool useCache,
                                        std::optional<double> maxAgeSeconds, ProgressCallback progress,
                                        CompletionCallback completion, bool force, QObject* context) {
    if (useCache && !force) {
        if (std::optional<Result> cached = cachedResult(root, options)) {
            const bool stale = maxAgeSeconds && cached->finishedAt &&
                               cached->finishedAt->msecsTo(platform::Clock::current().wallNow()) / 1000.0 >
                                   *maxAgeSeconds;
            if (!stale) {
                if (progress)
                    progress(ProgressInfo(static_cast<qint64>(cached->nodes.size()), 0, cached->totalBytes, {}, 0.0));
                if (completion)
                    completion(*cached);
                return;
            }
        }
    }
    scan(root, options, force ? std::vector<Result>{} : reusableSubtrees(root, options), std::move(progress),
         std::move(completion), context);
}

TWScanService::Result TWScanService::subtreeResult(const Result& source, const QByteArray& folder) {
    Result out;
    out.root = folder;
    out.startedAt = platform::Clock::current().wallNow();
    out.finishedAt = source.finishedAt;
    out.outcome = source.outcome;
    // The folder's own node and everything its folder holds, however deep.
    const TWScanStore& store = *source.nodes.store();
    const TWScanStore::Lookup lookup(store);
    const std::uint32_t inside = lookup.folder(folder);
    const std::vector<bool> within =
        lookup.within(inside == TWScanStore::kNone ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{inside});
    const auto [holder, name] = lookup.parentAndName(folder);
    auto kept = std::make_shared<std::vector<std::uint32_t>>();
    for (std::size_t i = 0; i < source.nodes.size(); ++i) {
        const std::uint32_t index = source.nodes.storeIndex(i);
        const TWScanStore::NodeRecord& rec = store.node(index);
        if (within[rec.folder] || (rec.folder == holder && store.name(index) == name)) {
            kept->push_back(index);
            out.totalBytes += rec.size;
        }
    }
    out.nodes = NodeList(source.nodes.store(), std::move(kept));
    return out;
}

void TWScanService::setWorkerCountOverride(int workers) { TWScanOperation::setWorkerCountOverride(workers); }
