// Grouping of files with identical contents.
#include "platform/FileFacts.h"
#include "scan/FileHashes.h"
#include "scan/TWScanService.h"
#include "scan/UTIAllowChecker.h"

#include <QHash>

#include <set>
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
    if (const std::optional<platform::FileFacts> f = platform::FileFacts::read(n.path))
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

struct Confirmer {
    bool useFullHash;
    const TWScanService::ProgressCallback& progress;
    const TWScanService::FullHashFunction& fullHash;
    _Throttler throttler{50000000};
    qint64 counter = 0;

    void counted() {
        ++counter;
        if (progress && throttler.shouldFire())
            progress(ProgressInfo(counter, 0, 0, {}, 0.0));
    }

    std::optional<QByteArray> hashFile(const QByteArray& path) {
        return fullHash ? fullHash(path) : fullHashOfFile(path, 0x200000);
    }

    // Copies of the candidates, confirmed by full hash when asked.
    void confirm(const std::vector<std::vector<const Node*>>& candidates, std::vector<Group>& answer) {
        for (const auto& members : candidates) {
            if (!useFullHash) {
                Group g;
                for (const Node* n : members)
                    g.push_back(*n);
                answer.push_back(std::move(g));
                continue;
            }
            std::vector<Node> copies;
            copies.reserve(members.size());
            for (const Node* n : members) {
                copies.push_back(*n);
                Node& c = copies.back();
                if (!c.fullHash) {
                    c.fullHash = hashFile(c.path);
                    counted();
                }
            }
            // Members whose full hash could not be read are not confirmed.
            OrderedBuckets<QByteArray> byHash;
            for (const Node& c : copies) {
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
        progress(ProgressInfo(c.counter, 0, 0, {}, 0.0));
    if (completion)
        completion(std::move(answer));
}

// The duplicate search's own grouping: the walk left hashing to it (an empty
// quickHash marks a file that may be hashed), so only files whose size
// another file shares are read at all.
void groupDeferredDuplicates(const TWScanService::Result& result, bool useFullHash,
                             const TWScanService::GroupsCallback& completion,
                             const TWScanService::ProgressCallback& progress) {
    OrderedBuckets<qint64> bySize;
    for (const Node& n : result.nodes) {
        if (n.isDir || !n.quickHash)
            continue;
        bySize.add(n.size, &n);
    }
    const TWScanService::FullHashFunction none;
    Confirmer c{useFullHash, progress, none};
    std::vector<Node> hashed;  // stable storage for the copies that got their quick hash
    std::size_t total = 0;
    for (const auto& list : bySize.lists())
        total += list.size() >= 2 ? list.size() : 0;
    hashed.reserve(total);
    OrderedBuckets<SizeQuickKey> buckets;
    for (const auto& list : bySize.lists()) {
        if (list.size() < 2)
            continue;
        const std::vector<const Node*> members = withoutSameFile(list);
        if (members.size() < 2)
            continue;
        for (const Node* n : members) {
            hashed.push_back(*n);
            Node& copy = hashed.back();
            // A digest is never empty: empty is the walk's "to be hashed".
            if (copy.quickHash->isEmpty())
                copy.quickHash = quickHashOfFile(copy.path);
            c.counted();
            if (copy.quickHash)
                buckets.add(SizeQuickKey{copy.size, *copy.quickHash}, &copy);
        }
    }
    std::vector<std::vector<const Node*>> candidates;
    for (auto& list : buckets.lists()) {
        if (list.size() >= 2)
            candidates.push_back(std::move(list));
    }
    std::vector<TWScanService::Group> answer;
    c.confirm(candidates, answer);
    if (progress)
        progress(ProgressInfo(c.counter, 0, 0, {}, 0.0));
    if (completion)
        completion(std::move(answer));
}
