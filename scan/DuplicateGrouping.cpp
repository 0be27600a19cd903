// Grouping of files with identical contents.
#include "platform/FileFacts.h"
#include "scan/FileHashes.h"
#include "scan/TWScanOperation.h"
#include "scan/TWScanService.h"
#include "scan/UTIAllowChecker.h"

#include <QHash>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

namespace {

using Node = TWScanService::Node;
using Group = TWScanService::Group;
using ProgressInfo = TWScanService::ProgressInfo;

struct SizeQuickKey {
    qint64 size;
    QByteArray quick;
    bool operator==(const SizeQuickKey& o) const { return size == o.size && quick == o.quick; }
};

std::size_t qHash(const SizeQuickKey& k, std::size_t seed = 0) { return qHashMulti(seed, k.size, k.quick); }

// Hash maps that yield their lists in the order of first insertion.
template <typename Key>
class OrderedBuckets {
public:
    void add(const Key& key, const Node* node) {
        auto it = index_.constFind(key);
        if (it == index_.cend()) {
            index_.insert(key, lists_.size());
            lists_.push_back({node});
        } else {
            lists_[*it].push_back(node);
        }
    }
    std::vector<std::vector<const Node*>>& lists() { return lists_; }

private:
    QHash<Key, std::size_t> index_;
    std::vector<std::vector<const Node*>> lists_;
};

using Identity = std::pair<quint64, quint64>;

std::optional<Identity> identityOf(const Node& n) {
    if (n.dev && n.inode)
        return Identity(static_cast<quint64>(*n.dev), static_cast<quint64>(*n.inode));
    // Followed: a node that is a link (a walk that follows links) is the
    // file it points to; for any other node following changes nothing.
    if (const std::optional<platform::FileFacts> f = platform::FileFacts::read(n.path, true))
        return Identity(f->device, f->inode);
    return std::nullopt;
}

// A file is never its own duplicate: of the nodes that share one (device,
// inode), the first in scan order stays.
std::vector<const Node*> withoutSameFile(const std::vector<const Node*>& members) {
    std::set<Identity> seen;
    std::vector<const Node*> out;
    out.reserve(members.size());
    for (const Node* n : members) {
        const std::optional<Identity> id = identityOf(*n);
        if (id && !seen.insert(*id).second)
            continue;
        out.push_back(n);
    }
    return out;
}

// Runs job(i) for i in 0..n-1 on the walk's number of threads, the calling
// thread among them; onDone runs on the calling thread only, after each of
// its own jobs, with the number of jobs finished by all threads so far.
template <typename Job>
void parallelFor(std::size_t n, const Job& job, const std::function<void(qint64)>& onDone,
                 const std::function<bool()>& isCancelled = {}) {
    std::atomic<std::size_t> next{0};
    std::atomic<qint64> done{0};
    auto loop = [&](bool caller) {
        for (;;) {
            if (isCancelled && isCancelled())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= n)
                return;
            job(i);
            const qint64 d = done.fetch_add(1) + 1;
            if (caller && onDone)
                onDone(d);
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(n, static_cast<std::size_t>(TWScanOperation::workerCount(false)));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back([&] { loop(false); });
    loop(true);
    for (std::thread& t : pool)
        t.join();
}

// The duplicate search reports one rising fraction over its stages: the
// walk's reports fill the first half, the quick hashes the next tenth, the
// confirmation the rest.
constexpr double kQuickStageStart = 0.5;
constexpr double kFullStageStart = 0.6;

struct Confirmer {
    bool useFullHash;
    const TWScanService::ProgressCallback& progress;
    const TWScanService::FullHashFunction& fullHash;
    bool followLinks = true;
    std::function<bool()> isCancelled = {};
    bool stagedFraction = false;  // false: every report carries 0.0
    _Throttler throttler{50000000};
    qint64 counter = 0;

    bool cancelled() const { return isCancelled && isCancelled(); }

    void report(qint64 hashed, double fraction = 0.0) {
        if (progress && throttler.shouldFire())
            progress(ProgressInfo(hashed, 0, 0, {}, stagedFraction ? fraction : 0.0));
    }

    std::optional<QByteArray> hashFile(const QByteArray& path) const {
        return fullHash ? fullHash(path) : fullHashOfFile(path, 0x200000, followLinks, isCancelled);
    }

    // Copies of the candidates, confirmed by full hash when asked. Files are
    // read by several threads; the answer does not depend on their order.
    void confirm(const std::vector<std::vector<const Node*>>& candidates, std::vector<Group>& answer) {
        if (!useFullHash) {
            for (const auto& members : candidates) {
                Group g;
                for (const Node* n : members)
                    g.push_back(*n);
                answer.push_back(std::move(g));
            }
            return;
        }
        std::vector<std::vector<Node>> copies(candidates.size());
        std::vector<Node*> missing;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            copies[i].reserve(candidates[i].size());
            for (const Node* n : candidates[i])
                copies[i].push_back(*n);
        }
        for (auto& group : copies) {
            for (Node& c : group) {
                if (!c.fullHash)  // members that carry one are neither read nor counted
                    missing.push_back(&c);
            }
        }
        const qint64 base = counter;
        double totalBytes = 0;
        for (const Node* n : missing)
            totalBytes += static_cast<double>(std::max<qint64>(n->size, 1));
        std::atomic<qint64> bytesDone{0};
        parallelFor(
            missing.size(),
            [&](std::size_t i) {
                missing[i]->fullHash = hashFile(missing[i]->path);
                bytesDone.fetch_add(std::max<qint64>(missing[i]->size, 1));
            },
            [&](qint64 d) {
                const double share = totalBytes > 0 ? static_cast<double>(bytesDone.load()) / totalBytes : 1.0;
                report(base + d, kFullStageStart + (1.0 - kFullStageStart) * std::min(1.0, share));
            },
            isCancelled);
        counter += static_cast<qint64>(missing.size());
        if (cancelled())
            return;
        for (const auto& group : copies) {
            // Members whose full hash could not be read are not confirmed.
            OrderedBuckets<QByteArray> byHash;
            for (const Node& c : group) {
                if (c.fullHash)
                    byHash.add(*c.fullHash, &c);
            }
            for (const auto& sub : byHash.lists()) {
                if (sub.size() < 2)
                    continue;
                Group g;
                for (const Node* n : sub)
                    g.push_back(*n);
                answer.push_back(std::move(g));
            }
        }
    }
};

}  // namespace

void TWScanService::groupDuplicates(const Result& result, bool useFullHash, const GroupsCallback& completion,
                                    const ProgressCallback& progress, const FullHashFunction& fullHash) {
    OrderedBuckets<SizeQuickKey> buckets;
    for (const Node& n : result.nodes) {
        if (!n.quickHash)
            continue;
        buckets.add(SizeQuickKey{n.size, *n.quickHash}, &n);
    }
    std::vector<std::vector<const Node*>> candidates;
    for (const auto& list : buckets.lists()) {
        if (list.size() < 2)
            continue;
        std::vector<const Node*> members = withoutSameFile(list);
        if (members.size() >= 2)
            candidates.push_back(std::move(members));
    }
    std::vector<Group> answer;
    Confirmer c{useFullHash, progress, fullHash};
    c.confirm(candidates, answer);
    if (useFullHash && progress)
        progress(ProgressInfo(c.counter, 0, 0, {}, 0.0));  // the final count always goes out
    if (completion)
        completion(std::move(answer));
}

// The duplicate search's own grouping: the walk left hashing to it (an empty
// quickHash marks a file that may be hashed), so only files whose size
// another file shares are read at all.
bool groupDeferredDuplicates(const TWScanService::Result& result, bool useFullHash, bool followLinks,
                             const TWScanService::GroupsCallback& completion,
                             const TWScanService::ProgressCallback& progress, const std::function<bool()>& isCancelled) {
    OrderedBuckets<qint64> bySize;
    for (const Node& n : result.nodes) {
        if (n.isDir || !n.quickHash)
            continue;
        bySize.add(n.size, &n);
    }
    const TWScanService::FullHashFunction none;
    std::function<bool()> betweenChunks = isCancelled;
    if (const std::function<void()> hook = TWScanOperation::confirmChunkHookForTesting()) {
        betweenChunks = [hook, isCancelled] {
            hook();
            return isCancelled && isCancelled();
        };
    }
    Confirmer c{useFullHash, progress, none, followLinks, betweenChunks, true};
    std::vector<Node> hashed;  // stable storage for the copies that got their quick hash
    std::size_t total = 0;
    for (const auto& list : bySize.lists())
        total += list.size() >= 2 ? list.size() : 0;
    hashed.reserve(total);
    for (const auto& list : bySize.lists()) {
        if (c.cancelled())
            return false;
        if (list.size() < 2)
            continue;
        const std::vector<const Node*> members = withoutSameFile(list);
        if (members.size() < 2)
            continue;  // all names of one file: nothing to compare
        for (const Node* n : members)
            hashed.push_back(*n);
    }
    // A digest is never empty: empty is the walk's "to be hashed".
    const double quickShare = kFullStageStart - kQuickStageStart;
    parallelFor(
        hashed.size(),
        [&](std::size_t i) {
            if (hashed[i].quickHash->isEmpty())
                hashed[i].quickHash = quickHashOfFile(hashed[i].path, followLinks);
        },
        [&](qint64 d) {
            c.report(d, kQuickStageStart + quickShare * static_cast<double>(d) / static_cast<double>(hashed.size()));
        },
        isCancelled);
    if (c.cancelled())
        return false;
    c.counter = static_cast<qint64>(hashed.size());
    OrderedBuckets<SizeQuickKey> buckets;
    for (const Node& n : hashed) {
        if (n.quickHash)
            buckets.add(SizeQuickKey{n.size, *n.quickHash}, &n);
    }
    std::vector<std::vector<const Node*>> candidates;
    for (auto& list : buckets.lists()) {
        if (list.size() >= 2)
            candidates.push_back(std::move(list));
    }
    std::vector<TWScanService::Group> answer;
    c.confirm(candidates, answer);
    if (c.cancelled())
        return false;
    // The last report of the search, whatever the throttle says.
    if (progress)
        progress(ProgressInfo(c.counter, 0, 0, {}, 1.0));
    if (completion)
        completion(std::move(answer));
    return true;
}

std::vector<TWScanService::Group> TWScanService::findDuplicatesNow(const QByteArray& root, const Options& options,
                                                                  bool useFullHash) {
    Options o = options;
    o.computeQuickHash = true;
    o.computeFullHash = useFullHash;
    o.computePHash = false;
    Result result;
    TWScanOperation op(root, o, {}, {}, {});
    op.setDeferHashes(true);
    op.setResultSink([&result](Result&& r) { result = std::move(r); });
    op.main();
    std::vector<Group> groups;
    groupDeferredDuplicates(result, useFullHash, o.followSymlink, [&](std::vector<Group> g) { groups = std::move(g); },
                            {}, {});
    return groups;
}
