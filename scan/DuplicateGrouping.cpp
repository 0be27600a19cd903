// Grouping of files with identical contents.
#include "platform/FileFacts.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"
#include "scan/FileHashes.h"
#include "scan/TWScanOperation.h"
#include "scan/TWScanService.h"
#include "scan/TWScanStore.h"
#include "scan/UTIAllowChecker.h"

#include <QHash>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <utility>

namespace {

using Node = TWScanService::Node;
using Group = TWScanService::Group;
using ProgressInfo = TWScanService::ProgressInfo;

// The duplicate search reports one rising fraction over its stages: the
// walk's reports fill the first half, the reading of the files (samples and
// confirmation, by bytes) the rest.
constexpr double kReadStageStart = 0.5;
// Confirmation reads the members of a group side by side in pieces of this
// size, comparing their bytes. Every confirming thread holds two pieces and
// one more for each content that splits off, so the piece is kept small:
// from the page cache a 32 KiB read costs little more per byte than a larger
// one, and the search's peak memory stays near that of a one-file-at-a-time
// tool.
constexpr std::size_t kCompareChunk = 32 * 1024;

struct SizeQuickKey {
    qint64 size;
    QByteArray quick;
    bool operator==(const SizeQuickKey& o) const { return size == o.size && quick == o.quick; }
};

std::size_t qHash(const SizeQuickKey& k, std::size_t seed = 0) { return qHashMulti(seed, k.size, k.quick); }

// Hash maps that yield their lists in the order of first insertion.
template <typename Key, typename Value>
class OrderedBuckets {
public:
    void add(const Key& key, Value value) {
        auto it = index_.constFind(key);
        if (it == index_.cend()) {
            index_.insert(key, lists_.size());
            lists_.push_back({value});
        } else {
            lists_[*it].push_back(value);
        }
    }
    std::vector<std::vector<Value>>& lists() { return lists_; }

private:
    QHash<Key, std::size_t> index_;
    std::vector<std::vector<Value>> lists_;
};

using Identity = std::pair<quint64, quint64>;

// Threads of the hashing stages: three quarters of the CPUs, at least two.
// Every thread holds its own read buffers, stack and allocator arena, so
// each one costs memory: this many fit in what the search held with half the
// CPUs, now that the files' digests are kept in place and what the threads
// freed is given back before the groups are made; the digests (most of the
// work) keep them busy.
std::size_t hashingThreads() { return std::max(2u, std::thread::hardware_concurrency() * 3 / 4); }

// Runs job(i) for i in 0..n-1 on several threads, the calling thread among
// them; onDone runs on the calling thread only, after each of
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
    const std::size_t threads = std::min<std::size_t>(n, hashingThreads());
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back([&] { loop(false); });
    loop(true);
    for (std::thread& t : pool)
        t.join();
}

// --- confirmation by comparing bytes -------------------------------------------------

// One file of a group being confirmed. A file of a walk's result keeps its
// position only, and its path is made from the store's folders when the file
// is opened: thousands of candidates waiting for their turn hold no path
// text.
struct Candidate {
    QByteArray path;                                  // a node's own path, when it comes without a result
    const TWScanService::NodeList* nodes = nullptr;  // else the result and the position in it
    std::size_t position = 0;
    qint64 size = 0;
    std::optional<Identity> identity;  // as the walk saw it, when known
    std::optional<QByteArray> digest;  // out: its full SHA-256, when confirmed

    QByteArray pathNow() const { return nodes ? nodes->ref(position).path() : path; }
};

// Files a group may hold open at once, so several groups confirmed side by
// side stay well inside this process's descriptors.
std::size_t openFilesPerGroup() {
    static const std::size_t limit = [] {
        struct rlimit l {};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &l) == 0 ? l.rlim_cur : 1024;
        const rlim_t threads = static_cast<rlim_t>(hashingThreads());
        return static_cast<std::size_t>(std::clamp<rlim_t>(soft / (4 * threads), 4, 64));
    }();
    return limit;
}

// Reads exactly length bytes at offset; false on an error or a short read
// (the file shrank: it is not what it was).
bool readExactly(int fd, char* buffer, std::size_t length, qint64 offset) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, buffer + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens a candidate only while it is still the file the walk saw (the same
// device and inode, when known) at the size it had; -1 otherwise.
int openAsSeen(const Candidate& c, qint64 size, struct stat& atOpen, bool followLinks) {
    const int fd = platform::SafeFile::openRegular(c.pathNow(), followLinks, true);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &atOpen) != 0 || atOpen.st_size != size ||
        (c.identity && (atOpen.st_dev != c.identity->first || atOpen.st_ino != c.identity->second))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when nothing was written to the file since it was opened: what was
// read is what it holds.
bool unchangedSince(int fd, const struct stat& atOpen) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size == atOpen.st_size && now.st_mtim.tv_sec == atOpen.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == atOpen.st_mtim.tv_nsec;
}

// True when the candidate's name still stands for the file that was read: a
// name given to other bytes meanwhile (a save by rename) is not a duplicate
// of anything read here, and whoever deletes by name would delete those.
bool stillNamed(const Candidate& c, const struct stat& atOpen, bool followLinks) {
    const std::optional<platform::FileFacts> now = platform::FileFacts::read(c.pathNow(), followLinks);
    return now && now->device == static_cast<std::uint64_t>(atOpen.st_dev) &&
           now->inode == static_cast<std::uint64_t>(atOpen.st_ino);
}

// Both checks for a file whose whole content was read as its sample, the
// descriptor maybe closed since: the name still stands for the file read,
// and nothing was written to it meanwhile.
bool stillAsRead(const Candidate& c, const struct stat& atOpen, bool followLinks) {
    const QByteArray path = c.pathNow();
    struct stat now {};
    const int r = followLinks ? ::stat(path.constData(), &now) : ::lstat(path.constData(), &now);
    return r == 0 && now.st_dev == atOpen.st_dev && now.st_ino == atOpen.st_ino && now.st_size == atOpen.st_size &&
           now.st_mtim.tv_sec == atOpen.st_mtim.tv_sec && now.st_mtim.tv_nsec == atOpen.st_mtim.tv_nsec;
}

struct Member {
    Candidate* candidate;
    int fd;
    struct stat atOpen;
};

// A class of members whose bytes agreed so far, and the SHA-256 of those
// bytes, computed once for the whole class.
struct ContentClass {
    std::vector<Member*> members;
    std::unique_ptr<Sha256> sha;
};

// Read buffers of one size class, sized to its files (most are far smaller
// than a piece) and let go as soon as the class is settled.
struct CompareBuffers {
    explicit CompareBuffers(std::size_t length) : length(length), first(length), other(length) {}
    std::size_t length;
    std::vector<char> first;
    std::vector<char> other;
    std::vector<std::vector<char>> spare;  // content that split off
};

struct Lockstep {
    bool followLinks;
    const std::function<bool()>& isCancelled;
    std::atomic<qint64>& bytesDone;
    CompareBuffers& buffers;

    bool cancelled() const { return isCancelled && isCancelled(); }

    // Confirms up to openFilesPerGroup() files of one size: each gets the
    // digest of its content when another file of the batch has the same.
    // False when cancelled.
    bool confirmBatch(const std::vector<Candidate*>& batch, qint64 size) {
        std::vector<Member> members;
        members.reserve(batch.size());
        for (Candidate* c : batch) {
            Member m{c, -1, {}};
            m.fd = openAsSeen(*c, size, m.atOpen, followLinks);
            if (m.fd < 0)
                continue;
            members.push_back(m);
        }
        const bool ok = compareOpen(members, size);
        for (Member& m : members)
            ::close(m.fd);
        return ok;
    }

    // The comparison itself, on members already open (the caller closes
    // them). False when cancelled.
    bool compareOpen(std::vector<Member>& members, qint64 size) {
        for (Member& m : members)
            ::posix_fadvise(m.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::vector<ContentClass> classes;
        if (members.size() >= 2) {
            ContentClass all;
            for (Member& m : members)
                all.members.push_back(&m);
            all.sha = std::make_unique<Sha256>();
            classes.push_back(std::move(all));
        }
        bool ok = true;
        for (qint64 offset = 0; offset < size && !classes.empty(); offset += static_cast<qint64>(kCompareChunk)) {
            if (cancelled()) {
                ok = false;
                break;
            }
            const std::size_t length = static_cast<std::size_t>(std::min<qint64>(size - offset, kCompareChunk));
            std::vector<ContentClass> next;
            for (ContentClass& cls : classes)
                step(cls, offset, length, next);
            classes = std::move(next);
            bytesDone.fetch_add(static_cast<qint64>(length * members.size()));
        }
        if (ok) {
            for (ContentClass& cls : classes) {
                // A file written to while it was read is not what was compared.
                std::vector<Member*> steady;
                for (Member* m : cls.members) {
                    if (unchangedSince(m->fd, m->atOpen) && stillNamed(*m->candidate, m->atOpen, followLinks))
                        steady.push_back(m);
                }
                if (steady.size() < 2)
                    continue;
                const std::optional<QByteArray> digest = cls.sha->finish();
                for (Member* m : steady)
                    m->candidate->digest = digest;
            }
        }
        return ok;
    }

    // One piece of every member of a class: members that agree with the
    // first stay together; the others form classes of their own, which
    // take the SHA-256 state of the bytes before this piece.
    void step(ContentClass& cls, qint64 offset, std::size_t length, std::vector<ContentClass>& out) {
        struct Split {
            char* bytes;
            std::vector<Member*> members;
        };
        std::vector<Split> splits;
        std::size_t used = 0;
        auto bufferFor = [&]() -> char* {
            if (used >= buffers.spare.size())
                buffers.spare.emplace_back(buffers.length);
            return buffers.spare[used++].data();
        };
        for (Member* m : cls.members) {
            char* target = splits.empty() ? buffers.first.data() : buffers.other.data();
            if (!readExactly(m->fd, target, length, offset))
                continue;  // unreadable or shrunk: no longer a candidate
            bool placed = false;
            for (Split& s : splits) {
                if (std::memcmp(s.bytes, target, length) == 0) {
                    s.members.push_back(m);
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                char* keep = target;
                if (!splits.empty()) {
                    keep = bufferFor();
                    std::memcpy(keep, target, length);
                }
                splits.push_back({keep, {m}});
            }
        }
        for (std::size_t i = 0; i < splits.size(); ++i) {
            if (splits[i].members.size() < 2)
                continue;  // alone: nothing left to confirm it against
            ContentClass c;
            c.members = std::move(splits[i].members);
            if (splits.size() == 1) {
                c.sha = std::move(cls.sha);
            } else {
                c.sha = std::make_unique<Sha256>();
                c.sha->copyFrom(*cls.sha);
            }
            c.sha->update(splits[i].bytes, length);
            out.push_back(std::move(c));
        }
    }

    // All files of one size, in batches; batches meet again by digest.
    bool confirm(const std::vector<Candidate*>& candidates, qint64 size) {
        const std::size_t cap = openFilesPerGroup();
        if (candidates.size() <= cap)
            return confirmBatch(candidates, size);
        // More files than may be open at once: each batch is confirmed on its
        // own, then files whose digest another batch also found count too.
        std::vector<Candidate*> unconfirmed;
        for (std::size_t start = 0; start < candidates.size(); start += cap) {
            const std::vector<Candidate*> batch(candidates.begin() + static_cast<std::ptrdiff_t>(start),
                                                candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(candidates.size(), start + cap)));
            if (!confirmBatch(batch, size))
                return false;
            for (Candidate* c : batch) {
                if (!c->digest)
                    unconfirmed.push_back(c);
            }
        }
        // A file alone in its batch has no digest yet: hash those whose
        // content may match a confirmed digest or one another.
        for (Candidate* c : unconfirmed) {
            if (cancelled())
                return false;
            struct stat atOpen {};
            const platform::UniqueFd fd(openAsSeen(*c, size, atOpen, followLinks));
            if (fd.valid()) {
                const std::optional<QByteArray> digest = fullHashOfDescriptor(fd.get(), kCompareChunk, isCancelled);
                if (unchangedSince(fd.get(), atOpen) && stillNamed(*c, atOpen, followLinks))
                    c->digest = digest;
            }
            bytesDone.fetch_add(size);
        }
        return true;
    }
};

// Confirms groups of equal size (and quick hash) in parallel, the biggest
// first. Each candidate ends with its digest, or none when it could not be
// read whole or no other file shares its content. False when cancelled.
bool confirmInLockstep(std::vector<std::vector<Candidate*>>& groups, bool followLinks,
                       const std::function<bool()>& isCancelled, const std::function<void(double)>& onFraction,
                       std::atomic<qint64>& confirmedFiles) {
    double total = 0;
    for (const auto& g : groups)
        total += static_cast<double>(g.size()) * static_cast<double>(g.empty() ? 0 : g.front()->size);
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return static_cast<double>(a.size()) * static_cast<double>(a.front()->size) >
               static_cast<double>(b.size()) * static_cast<double>(b.front()->size);
    });
    std::atomic<qint64> bytesDone{0};
    std::atomic<bool> stopped{false};
    parallelFor(
        groups.size(),
        [&](std::size_t i) {
            const qint64 size = groups[i].front()->size;
            if (size == 0) {
                // Nothing to read: every empty file has the empty digest.
                Sha256 sha;
                const std::optional<QByteArray> empty = sha.finish();
                for (Candidate* c : groups[i])
                    c->digest = empty;
            } else {
                CompareBuffers buffers(static_cast<std::size_t>(std::min<qint64>(size, kCompareChunk)));
                Lockstep step{followLinks, isCancelled, bytesDone, buffers};
                if (!step.confirm(groups[i], size))
                    stopped.store(true);
            }
            // Settled: no path is read again.
            for (Candidate* c : groups[i])
                c->path = QByteArray();
            confirmedFiles.fetch_add(static_cast<qint64>(groups[i].size()));
        },
        [&](qint64) {
            if (onFraction)
                onFraction(total > 0 ? std::min(1.0, static_cast<double>(bytesDone.load()) / total) : 1.0);
        },
        isCancelled);
    return !stopped.load() && !(isCancelled && isCancelled());
}

// --- grouping ---------------------------------------------------------------------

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
std::vector<Node*> withoutSameFile(const std::vector<Node*>& members) {
    std::set<Identity> seen;
    std::vector<Node*> out;
    out.reserve(members.size());
    for (Node* n : members) {
        const std::optional<Identity> id = identityOf(*n);
        if (id && !seen.insert(*id).second)
            continue;
        out.push_back(n);
    }
    return out;
}

// Splits confirmed members by full hash into groups; members without one
// are left out.
void appendConfirmedGroups(const std::vector<Node*>& members, std::vector<Group>& answer) {
    OrderedBuckets<QByteArray, Node*> byHash;
    for (Node* n : members) {
        if (n->fullHash)
            byHash.add(*n->fullHash, n);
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

}  // namespace

void TWScanService::groupDuplicates(const Result& result, bool useFullHash, const GroupsCallback& completion,
                                    const ProgressCallback& progress, const FullHashFunction& fullHash) {
    // Copies of the hashed nodes; the input stays as it was.
    std::vector<Node> nodes;
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        if (result.nodes.ref(i).hasQuickHash())
            nodes.push_back(result.nodes[i]);
    }
    OrderedBuckets<SizeQuickKey, Node*> buckets;
    for (Node& n : nodes)
        buckets.add(SizeQuickKey{n.size, *n.quickHash}, &n);
    std::vector<std::vector<Node*>> candidates;
    for (const auto& list : buckets.lists()) {
        if (list.size() < 2)
            continue;
        std::vector<Node*> members = withoutSameFile(list);
        if (members.size() >= 2)
            candidates.push_back(std::move(members));
    }
    std::vector<Group> answer;
    if (!useFullHash) {
        for (const auto& members : candidates) {
            Group g;
            for (const Node* n : members)
                g.push_back(*n);
            answer.push_back(std::move(g));
        }
        if (completion)
            completion(std::move(answer));
        return;
    }
    // Members that carry a full hash are neither read nor counted.
    _Throttler throttler(50000000);
    qint64 counter = 0;
    auto report = [&](qint64 hashed) {
        if (progress && throttler.shouldFire())
            progress(ProgressInfo(hashed, 0, 0, {}, 0.0));
    };
    if (fullHash) {
        std::vector<Node*> missing;
        for (const auto& members : candidates) {
            for (Node* n : members) {
                if (!n->fullHash)
                    missing.push_back(n);
            }
        }
        parallelFor(
            missing.size(), [&](std::size_t i) { missing[i]->fullHash = fullHash(missing[i]->path); },
            [&](qint64 d) { report(d); });
        counter = static_cast<qint64>(missing.size());
    } else {
        std::vector<std::unique_ptr<Candidate>> owned;
        std::vector<std::vector<Candidate*>> groups;
        std::vector<std::pair<Candidate*, Node*>> links;
        for (const auto& members : candidates) {
            std::vector<Candidate*> group;
            for (Node* n : members) {
                if (n->fullHash)
                    continue;
                auto c = std::make_unique<Candidate>();
                c->path = n->path;
                c->size = n->size;
                group.push_back(c.get());
                links.emplace_back(c.get(), n);
                owned.push_back(std::move(c));
            }
            if (!group.empty())
                groups.push_back(std::move(group));
        }
        std::atomic<qint64> confirmed{0};
        confirmInLockstep(groups, true, {}, [&](double) { report(confirmed.load()); }, confirmed);
        for (auto& [c, n] : links)
            n->fullHash = c->digest;
        counter = static_cast<qint64>(links.size());
    }
    for (const auto& members : candidates)
        appendConfirmedGroups(members, answer);
    if (progress)
        progress(ProgressInfo(counter, 0, 0, {}, 0.0));  // the final count always goes out
    if (completion)
        completion(std::move(answer));
}

// The duplicate search's own grouping. The walk left hashing to it and
// marked the files it may read, with their device and inode: only files
// whose size another file shares are read at all. The files of one size are
// opened once each, sampled (the quick hash), and those whose samples agree
// are confirmed by comparing their bytes while they are still open; only a
// size shared by more files than may be open at once is sampled first and
// confirmed in batches afterwards.
bool groupDeferredDuplicates(const TWScanService::Result& result, bool useFullHash, bool followLinks,
                             const TWScanService::GroupsCallback& completion,
                             const TWScanService::ProgressCallback& progress, const std::function<bool()>& isCancelled) {
    const TWScanStore& store = *result.nodes.store();
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    _Throttler throttler(50000000);
    auto report = [&](qint64 files, double fraction) {
        if (progress && throttler.shouldFire())
            progress(ProgressInfo(files, 0, 0, {}, fraction));
    };

    // Files that share their size with another, in scan order within a size.
    struct Item {
        qint64 size;
        std::size_t position;
    };
    std::vector<Item> items;
    items.reserve(result.nodes.size());
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        const TWScanStore::NodeRecord& r = store.node(result.nodes.storeIndex(i));
        if ((r.flags & TWScanStore::readable) && !(r.flags & TWScanStore::isDir))
            items.push_back({r.size, i});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.size < b.size || (a.size == b.size && a.position < b.position); });
    if (cancelled())
        return false;
    // One entry per file read: its position, then what reading it found,
    // kept in place (thousands of files hold no digest of their own on the
    // heap; a group's nodes share one copy of each).
    struct Digest {
        std::array<char, 32> bytes;
        bool present = false;
        void set(const std::optional<QByteArray>& d) {
            present = d && d->size() == static_cast<qsizetype>(bytes.size());
            if (present)
                std::memcpy(bytes.data(), d->constData(), bytes.size());
        }
        QByteArray view() const { return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())); }
        QByteArray copy() const { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }
    };
    struct File {
        std::size_t position;
        Digest quick;
        Digest digest;  // confirmed: its full SHA-256
    };
    struct SizeGroup {
        qint64 size;
        std::size_t first;  // into files
        std::size_t count;
    };
    std::vector<File> files;
    std::vector<SizeGroup> sizes;
    for (std::size_t a = 0; a < items.size();) {
        std::size_t b = a;
        while (b < items.size() && items[b].size == items[a].size)
            ++b;
        if (b - a >= 2) {
            // All names of one file count once: the first in scan order.
            std::set<Identity> seen;
            const std::size_t first = files.size();
            for (std::size_t k = a; k < b; ++k) {
                const TWScanStore::NodeRecord& r = store.node(result.nodes.storeIndex(items[k].position));
                if ((r.flags & TWScanStore::hasDevInode) &&
                    !seen.insert(Identity(store.device(r.device), r.inode)).second)
                    continue;
                files.push_back({items[k].position, {}, {}});
            }
            if (files.size() - first >= 2)
                sizes.push_back({items[a].size, first, files.size() - first});
            else
                files.resize(first);
        }
        a = b;
    }
    std::vector<Item>().swap(items);

    // The hook of the tests runs before each piece read while confirming.
    std::function<bool()> betweenChunks = isCancelled;
    if (const std::function<void()> hook = TWScanOperation::confirmChunkHookForTesting()) {
        betweenChunks = [hook, isCancelled] {
            hook();
            return isCancelled && isCancelled();
        };
    }
    // The identity the walk saw, when it read one.
    auto identityAt = [&](std::size_t position) -> std::optional<Identity> {
        const TWScanStore::NodeRecord& r = store.node(result.nodes.storeIndex(position));
        if (r.flags & TWScanStore::hasDevInode)
            return Identity(store.device(r.device), r.inode);
        return std::nullopt;
    };
    // Opens a file only while it is the file the walk saw, at the size it had.
    auto openFile = [&](std::size_t position, qint64 size, struct stat& st) {
        const int fd = platform::SafeFile::openRegularForPread(result.nodes.ref(position).path(), followLinks, true, st);
        if (fd < 0)
            return -1;
        const std::optional<Identity> id = identityAt(position);
        if (st.st_size != size || (id && (st.st_dev != id->first || st.st_ino != id->second))) {
            ::close(fd);
            return -1;
        }
        return fd;
    };

    std::atomic<qint64> confirmedFiles{0};
    std::atomic<qint64> bytesDone{0};
    std::atomic<qint64> compared{0};  // the comparison's own count, unused here
    std::atomic<bool> stopped{false};
    double totalBytes = 0;
    for (const SizeGroup& g : sizes)
        totalBytes += static_cast<double>(g.size) * static_cast<double>(g.count);
    const std::size_t cap = openFilesPerGroup();

    // Buckets of equal samples within one size, in the order of their first
    // file; each bucket's members in scan order.
    auto bucketsOf = [&](const std::vector<std::size_t>& sampled) {
        OrderedBuckets<QByteArray, std::size_t> buckets;
        for (std::size_t f : sampled)
            buckets.add(files[f].quick.view(), f);
        return std::move(buckets.lists());
    };

    // Up to 1,024 bytes the sample is the whole file: the quick hash is its
    // full digest, kept for the files that are still as they were read.
    // `atOpen` gives each file's facts when its sample was read.
    auto confirmSmall = [&](const std::vector<std::size_t>& bucket, const auto& atOpen) {
        if (betweenChunks && betweenChunks()) {
            stopped.store(true);
            return;
        }
        std::vector<std::size_t> steady;
        for (std::size_t f : bucket) {
            Candidate c;
            c.nodes = &result.nodes;
            c.position = files[f].position;
            if (stillAsRead(c, atOpen(f), followLinks))
                steady.push_back(f);
        }
        if (steady.size() < 2)
            return;
        for (std::size_t f : steady)
            files[f].digest = files[f].quick;
    };

    auto confirmSize = [&](const SizeGroup& g) {
        if (g.count <= cap) {
            // Every file of this size open at once: sampled, then compared
            // as it is, without a second open.
            struct Open {
                std::size_t file;
                int fd;
                struct stat atOpen;
            };
            std::vector<Open> open;
            open.reserve(g.count);
            for (std::size_t f = g.first; f < g.first + g.count && !cancelled(); ++f) {
                struct stat st {};
                const int fd = openFile(files[f].position, g.size, st);
                if (fd < 0)
                    continue;
                files[f].quick.set(quickHashOfDescriptor(fd, g.size));
                if (!files[f].quick.present) {
                    ::close(fd);
                    continue;
                }
                open.push_back({f, fd, st});
            }
            std::vector<std::size_t> sampled;
            for (const Open& o : open)
                sampled.push_back(o.file);
            for (const std::vector<std::size_t>& bucket : bucketsOf(sampled)) {
                if (bucket.size() < 2 || !useFullHash || stopped.load())
                    continue;
                if (g.size <= 1024) {
                    confirmSmall(bucket, [&](std::size_t f) -> const struct stat& {
                        return std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.file == f; })->atOpen;
                    });
                    continue;
                }
                std::vector<Candidate> candidates(bucket.size());
                std::vector<Member> members;
                members.reserve(bucket.size());
                for (std::size_t k = 0; k < bucket.size(); ++k) {
                    const auto at = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.file == bucket[k]; });
                    candidates[k].nodes = &result.nodes;
                    candidates[k].position = files[bucket[k]].position;
                    members.push_back({&candidates[k], at->fd, at->atOpen});
                }
                CompareBuffers buffers(static_cast<std::size_t>(std::min<qint64>(g.size, kCompareChunk)));
                Lockstep step{followLinks, betweenChunks, compared, buffers};
                if (!step.compareOpen(members, g.size))
                    stopped.store(true);
                for (std::size_t k = 0; k < bucket.size(); ++k)
                    files[bucket[k]].digest.set(candidates[k].digest);
                confirmedFiles.fetch_add(static_cast<qint64>(bucket.size()));
            }
            for (const Open& o : open)
                ::close(o.fd);
            return;
        }
        // More files of this size than may be open at once: each is sampled
        // on its own, then the buckets are confirmed in batches.
        std::vector<std::size_t> sampled;
        // What each small file was when read: it is checked by name later.
        std::vector<struct stat> readAt(g.size <= 1024 ? g.count : 0);
        for (std::size_t f = g.first; f < g.first + g.count && !cancelled(); ++f) {
            struct stat st {};
            const platform::UniqueFd fd(openFile(files[f].position, g.size, st));
            if (!fd.valid())
                continue;
            files[f].quick.set(quickHashOfDescriptor(fd.get(), g.size));
            if (files[f].quick.present)
                sampled.push_back(f);
            if (!readAt.empty())
                readAt[f - g.first] = st;
        }
        for (const std::vector<std::size_t>& bucket : bucketsOf(sampled)) {
            if (bucket.size() < 2 || !useFullHash || stopped.load())
                continue;
            if (g.size <= 1024) {
                confirmSmall(bucket, [&](std::size_t f) -> const struct stat& { return readAt[f - g.first]; });
                continue;
            }
            std::vector<Candidate> candidates(bucket.size());
            std::vector<Candidate*> batch;
            for (std::size_t k = 0; k < bucket.size(); ++k) {
                candidates[k].nodes = &result.nodes;
                candidates[k].position = files[bucket[k]].position;
                candidates[k].size = g.size;
                candidates[k].identity = identityAt(files[bucket[k]].position);
                batch.push_back(&candidates[k]);
            }
            CompareBuffers buffers(static_cast<std::size_t>(std::min<qint64>(g.size, kCompareChunk)));
            Lockstep step{followLinks, betweenChunks, compared, buffers};
            if (!step.confirm(batch, g.size))
                stopped.store(true);
            for (std::size_t k = 0; k < bucket.size(); ++k)
                files[bucket[k]].digest.set(candidates[k].digest);
            confirmedFiles.fetch_add(static_cast<qint64>(bucket.size()));
        }
    };

    // The largest sizes first, so no thread is left with one at the end.
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return static_cast<double>(sizes[a].size) * static_cast<double>(sizes[a].count) >
               static_cast<double>(sizes[b].size) * static_cast<double>(sizes[b].count);
    });
    std::atomic<qint64> sampledFiles{0};
    parallelFor(
        order.size(),
        [&](std::size_t i) {
            const SizeGroup& g = sizes[order[i]];
            confirmSize(g);
            sampledFiles.fetch_add(static_cast<qint64>(g.count));
            bytesDone.fetch_add(g.size * static_cast<qint64>(g.count));
        },
        [&](qint64) {
            const double share = totalBytes > 0 ? std::min(1.0, static_cast<double>(bytesDone.load()) / totalBytes) : 1.0;
            report(sampledFiles.load() + confirmedFiles.load(), kReadStageStart + (1.0 - kReadStageStart) * share);
        },
        isCancelled);
    // What the reading threads freed goes back to the system before the
    // groups are made, so their memory and the groups' never add up.
    ::malloc_trim(0);
    if (stopped.load() || cancelled())
        return false;
    const qint64 counter = static_cast<qint64>(files.size()) + confirmedFiles.load();

    std::vector<TWScanService::Group> answer;
    for (const SizeGroup& g : sizes) {
        std::vector<std::size_t> sampled;
        for (std::size_t f = g.first; f < g.first + g.count; ++f) {
            if (files[f].quick.present)
                sampled.push_back(f);
        }
        for (const std::vector<std::size_t>& bucket : bucketsOf(sampled)) {
            if (bucket.size() < 2)
                continue;
            const QByteArray quick = files[bucket.front()].quick.copy();  // the same for the whole bucket
            if (!useFullHash) {
                Group group;
                for (std::size_t f : bucket) {
                    Node n = result.nodes[files[f].position];
                    n.quickHash = quick;
                    group.push_back(std::move(n));
                }
                answer.push_back(std::move(group));
                continue;
            }
            // Split by the confirmed digest; members without one are left out.
            OrderedBuckets<QByteArray, std::size_t> byDigest;
            for (std::size_t f : bucket) {
                if (files[f].digest.present)
                    byDigest.add(files[f].digest.view(), f);
            }
            for (const auto& sub : byDigest.lists()) {
                if (sub.size() < 2)
                    continue;
                const QByteArray digest = files[sub.front()].digest.copy();
                Group group;
                for (std::size_t f : sub) {
                    Node n = result.nodes[files[f].position];
                    n.quickHash = quick;
                    n.fullHash = digest;
                    group.push_back(std::move(n));
                }
                answer.push_back(std::move(group));
            }
        }
    }
    // The last report of the search, whatever the throttle says.
    if (progress)
        progress(ProgressInfo(counter, 0, 0, {}, 1.0));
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
