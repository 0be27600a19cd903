#include "features/similar/SimilarGrouping.h"

#include "platform/Prefault.h"
#include "platform/ParallelFor.h"
#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "ui/Helpers.h"
#include "ui/results/GroupOrder.h"

#include <QFile>

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

QString nameOf(const PhotoNode& photo) { return QFile::decodeName(photo.name()); }

// The centres of a pass, indexed by five chunks of their hash (13, 13, 13,
// 13 and 12 bits). If every chunk of a centre differed from the photo's in
// more than r_i bits, the centre would differ in at least sum(r_i + 1) bits;
// with the radii chosen so that sum is maxDistance + 1, every centre within
// reach has some chunk within its radius, so probing those neighbours finds
// every candidate, and the oldest of them is the one a walk over all centres
// would stop at. Narrow chunks keep the probes few (92 per chunk at radius
// 2). Only centres are indexed: photos that joined one are never candidates,
// and in a library of many alike photos they would fill the buckets the
// probes read. Centres are opened in photo order, so each bucket is in
// creation order and its first centre within reach is its oldest.
class CentreIndex final {
public:
    static constexpr int kChunks = 5;

    // The radii for a reach, or nothing when some chunk would need more
    // probes than walking the centres costs.
    static std::optional<std::array<int, kChunks>> radiiFor(int maxDistance) {
        // maxDistance + 1 units over the chunks, the wide ones first; a chunk
        // with no unit (radius -1) is not probed.
        std::array<int, kChunks> radius{};
        const int units = maxDistance + 1;
        for (int c = 0; c < kChunks; ++c) {
            radius[size_t(c)] = units / kChunks + (c < units % kChunks ? 1 : 0) - 1;
            if (radius[size_t(c)] > kMaxRadius)
                return std::nullopt;
        }
        return radius;
    }

    CentreIndex(int maxDistance, const std::array<int, kChunks>& radius) : maxDistance_(maxDistance), radius_(radius) {
        for (int c = 0; c < kChunks; ++c) {
            masks_[size_t(c)] = masksWithin(c, radius_[size_t(c)]);
            if (radius_[size_t(c)] >= 0)
                buckets_[size_t(c)].resize(std::size_t(1) << kWidth[size_t(c)]);
        }
        entries_.reserve(1024);
    }

    // The position of the oldest centre within reach.
    std::optional<std::uint32_t> oldestWithin(quint64 hash) const {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (int c = 0; c < kChunks; ++c) {
            if (radius_[size_t(c)] < 0)
                continue;
            const std::uint16_t part = chunkOf(hash, c);
            const std::vector<Bucket>& buckets = buckets_[size_t(c)];
            for (const std::uint16_t mask : masks_[size_t(c)]) {
                for (std::uint32_t e = buckets[part ^ mask].first; e != kEnd; e = entries_[e].next) {
                    const Entry& entry = entries_[e];
                    if (entry.position >= best)
                        break;
                    // Inline (not hammingDistance): the popcnt build counts in one instruction.
                    if (std::popcount(entry.hash ^ hash) <= maxDistance_) {
                        best = entry.position;
                        break;
                    }
                }
            }
        }
        if (best == std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return best;
    }

    void addCentre(quint64 hash, std::uint32_t position) {
        for (int c = 0; c < kChunks; ++c) {
            if (radius_[size_t(c)] < 0)
                continue;
            Bucket& bucket = buckets_[size_t(c)][chunkOf(hash, c)];
            const auto e = std::uint32_t(entries_.size());
            entries_.push_back({hash, position, kEnd});
            if (bucket.first == kEnd)
                bucket.first = e;
            else
                entries_[bucket.last].next = e;
            bucket.last = e;
        }
    }

    static constexpr std::array<int, kChunks> kWidth{13, 13, 13, 13, 12};
    static constexpr std::array<int, kChunks> kShift{0, 13, 26, 39, 52};

    static std::uint16_t chunkOf(quint64 hash, int c) {
        return std::uint16_t((hash >> kShift[size_t(c)]) & ((quint64(1) << kWidth[size_t(c)]) - 1));
    }
    // Every key within `radius` bits of 0 in chunk c's width.
    static std::vector<std::uint16_t> masksWithin(int c, int radius) {
        std::vector<std::uint16_t> out;
        for (std::uint32_t m = 0; m < (std::uint32_t(1) << kWidth[size_t(c)]); ++m)
            if (std::popcount(m) <= radius)
                out.push_back(std::uint16_t(m));
        return out;
    }

private:
    // Past radius 3 a chunk needs over a thousand probes.
    static constexpr int kMaxRadius = 3;

    // Every bucket is a chain through one pool of entries, oldest first, so
    // a pass makes a few large allocations rather than one per centre.
    static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
    struct Entry {
        quint64 hash;
        std::uint32_t position;
        std::uint32_t next;
    };
    struct Bucket {
        std::uint32_t first = kEnd, last = kEnd;
    };
    int maxDistance_;
    std::array<int, kChunks> radius_;
    std::array<std::vector<std::uint16_t>, kChunks> masks_;
    std::array<std::vector<Bucket>, kChunks> buckets_;
    std::vector<Entry> entries_;
};

// Below this many photos the walk over every centre is cheaper than
// building the index.
constexpr size_t kIndexFrom = 256;

}  // namespace

std::optional<SimilarityLevel> similarityLevelFromRaw(int raw) {
    switch (raw) {
    case 4: return SimilarityLevel::near;
    case 8: return SimilarityLevel::similar;
    case 13: return SimilarityLevel::loose;
    default: return std::nullopt;
    }
}

const std::array<SimilarityLevel, 3>& allSimilarityLevels() {
    static const std::array<SimilarityLevel, 3> levels{SimilarityLevel::near, SimilarityLevel::similar,
                                                       SimilarityLevel::loose};
    return levels;
}

QString similarityLevelLabel(SimilarityLevel level) {
    switch (level) {
    case SimilarityLevel::near: return QStringLiteral("Almost identical");
    case SimilarityLevel::similar: return QStringLiteral("Similar");
    case SimilarityLevel::loose: return QStringLiteral("Broad match");
    }
    return {};
}

QString PhotoGroup::id() const { return QString::number(center) + QLatin1Char('-') + QString::number(items.size()); }

bool PhotoGroup::contains(const QByteArray& url) const {
    return std::any_of(items.begin(), items.end(), [&](const PhotoNode& p) { return p.path == url; });
}

qint64 PhotoGroup::totalBytes() const {
    qint64 total = 0;
    for (const PhotoNode& p : items)
        total += p.size;
    return total;
}

int hammingDistance(quint64 a, quint64 b) { return std::popcount(a ^ b); }

namespace {

// The bucket of every photo (buckets numbered in the order their centres
// appear) and the number of buckets: the index's pass without a list per
// bucket. Built for processors with a population count instruction too,
// picked when the program starts.
struct BucketNumbers {
    std::vector<std::uint32_t> of;
    std::uint32_t count = 0;
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
std::optional<BucketNumbers> bucketNumbersByIndex(const std::vector<quint64>& hashes, int maxDistance,
                                                  const std::array<int, CentreIndex::kChunks>& radius,
                                                  const std::atomic<bool>* cancel) {
    CentreIndex index(maxDistance, radius);
    BucketNumbers out;
    out.of.resize(hashes.size());
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        if (cancelled(cancel))
            return std::nullopt;
        if (const std::optional<std::uint32_t> centre = index.oldestWithin(hashes[i])) {
            out.of[i] = out.of[*centre];
        } else {
            index.addCentre(hashes[i], i);
            out.of[i] = out.count++;
        }
    }
    return out;
}

std::optional<BucketNumbers> bucketNumbers(const std::vector<quint64>& hashes, int maxDistance,
                                           const std::atomic<bool>* cancel) {
    const auto radius = maxDistance < 0 ? std::nullopt : CentreIndex::radiiFor(maxDistance);
    if (radius && hashes.size() >= kIndexFrom) {
        if (cancelled(cancel))
            return std::nullopt;
        return bucketNumbersByIndex(hashes, maxDistance, *radius, cancel);
    }
    auto buckets = bucketsByFirstCentreLinear(hashes, maxDistance, cancel);
    if (!buckets)
        return std::nullopt;
    BucketNumbers out;
    out.of.resize(hashes.size());
    for (const auto& bucket : *buckets) {
        for (const std::uint32_t i : bucket)
            out.of[i] = out.count;
        ++out.count;
    }
    return out;
}

}  // namespace

namespace {

// The earlier photos within reach of photos [from, to), through a fixed
// index of every photo by chunk (the same chunks and radii as the centre
// index). A photo within reach is taken at the first chunk that finds it.
// False when the lists outgrow `budget` pairs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
bool neighboursOfRange(const std::vector<quint64>& hashes, int maxDistance,
                       const std::array<int, CentreIndex::kChunks>& radius,
                       const std::array<std::vector<std::uint16_t>, CentreIndex::kChunks>& masks,
                       const std::array<std::vector<std::uint32_t>, CentreIndex::kChunks>& starts,
                       const std::array<std::vector<std::uint32_t>, CentreIndex::kChunks>& members, std::uint32_t from,
                       std::uint32_t to, std::atomic<std::int64_t>& budget,
                       std::vector<std::pair<std::uint32_t, std::uint8_t>>& found, std::vector<std::uint32_t>& counts) {
    std::array<quint64, CentreIndex::kChunks> chunkMask{};
    for (int c = 0; c < CentreIndex::kChunks; ++c)
        chunkMask[size_t(c)] = ((quint64(1) << CentreIndex::kWidth[size_t(c)]) - 1) << CentreIndex::kShift[size_t(c)];
    for (std::uint32_t i = from; i < to; ++i) {
        const quint64 hash = hashes[i];
        const std::size_t before = found.size();
        for (int c = 0; c < CentreIndex::kChunks; ++c) {
            if (radius[size_t(c)] < 0)
                continue;
            const std::uint16_t part = CentreIndex::chunkOf(hash, c);
            for (const std::uint16_t mask : masks[size_t(c)]) {
                const std::uint32_t key = part ^ mask;
                for (std::uint32_t e = starts[size_t(c)][key]; e < starts[size_t(c)][key + 1]; ++e) {
                    const std::uint32_t j = members[size_t(c)][e];
                    if (j >= i)
                        break;
                    const quint64 diff = hashes[j] ^ hash;
                    const int d = std::popcount(diff);
                    if (d > maxDistance)
                        continue;
                    bool earlier = false;
                    for (int b = 0; b < c && !earlier; ++b)
                        earlier = radius[size_t(b)] >= 0 && std::popcount(diff & chunkMask[size_t(b)]) <= radius[size_t(b)];
                    if (!earlier)
                        found.emplace_back(j, std::uint8_t(d));
                }
            }
        }
        std::sort(found.begin() + std::ptrdiff_t(before), found.end());
        counts[i] = std::uint32_t(found.size() - before);
        if (budget.fetch_sub(std::int64_t(counts[i]), std::memory_order_relaxed) < std::int64_t(counts[i]))
            return false;
    }
    return true;
}

}  // namespace

std::optional<PhotoNeighbours> neighboursWithin(const std::vector<quint64>& hashes, int maxDistance,
                                                const std::atomic<bool>* cancel) {
    const auto radius = maxDistance < 0 ? std::nullopt : CentreIndex::radiiFor(maxDistance);
    if (!radius || hashes.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const auto n = std::uint32_t(hashes.size());
    // Every photo by chunk, in photo order within a key.
    std::array<std::vector<std::uint16_t>, CentreIndex::kChunks> masks;
    std::array<std::vector<std::uint32_t>, CentreIndex::kChunks> starts, members;
    for (int c = 0; c < CentreIndex::kChunks; ++c) {
        if ((*radius)[size_t(c)] < 0)
            continue;
        masks[size_t(c)] = CentreIndex::masksWithin(c, (*radius)[size_t(c)]);
        auto& start = starts[size_t(c)];
        start.assign((std::size_t(1) << CentreIndex::kWidth[size_t(c)]) + 1, 0);
        for (const quint64 h : hashes)
            ++start[std::size_t(CentreIndex::chunkOf(h, c)) + 1];
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        members[size_t(c)].resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            members[size_t(c)][fill[CentreIndex::chunkOf(hashes[i], c)]++] = i;
    }
    // A few dozen a photo at most: past that the photos are mostly alike,
    // and the centres' search costs less.
    std::atomic<std::int64_t> budget{std::int64_t(n) * 32 + 4096};
    constexpr std::uint32_t kPiece = 512;
    const std::uint32_t pieces = (n + kPiece - 1) / kPiece;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> found(pieces);
    std::vector<std::uint32_t> counts(n, 0);
    std::atomic<bool> stopped{false};
    platform::parallelFor(0, pieces, 1, [&](std::size_t lo, std::size_t hi, int) {
        for (std::size_t p = lo; p < hi; ++p) {
            if (stopped.load(std::memory_order_relaxed) || cancelled(cancel)) {
                stopped = true;
                return;
            }
            const auto from = std::uint32_t(p) * kPiece, to = std::min(n, from + kPiece);
            if (!neighboursOfRange(hashes, maxDistance, *radius, masks, starts, members, from, to, budget, found[p],
                                   counts))
                stopped = true;
        }
    });
    if (stopped || cancelled(cancel))
        return std::nullopt;
    PhotoNeighbours out;
    out.maxDistance = maxDistance;
    out.offsets.resize(std::size_t(n) + 1, 0);
    for (std::uint32_t i = 0; i < n; ++i)
        out.offsets[i + 1] = out.offsets[i] + counts[i];
    out.position.reserve(out.offsets[n]);
    out.distance.reserve(out.offsets[n]);
    for (const auto& piece : found)
        for (const auto& [j, d] : piece) {
            out.position.push_back(j);
            out.distance.push_back(d);
        }
    return out;
}

namespace {

// The oldest centre within `maxDistance` of each photo, from lists of its
// earlier neighbours: the same buckets as the search over centres.
std::optional<BucketNumbers> bucketNumbersFromNeighbours(const PhotoNeighbours& near, std::size_t count,
                                                         int maxDistance, const std::atomic<bool>* cancel) {
    BucketNumbers out;
    out.of.resize(count);
    std::vector<bool> centre(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((i & 1023) == 0 && cancelled(cancel))
            return std::nullopt;
        bool joined = false;
        for (std::uint32_t e = near.offsets[i]; e < near.offsets[i + 1]; ++e) {
            const std::uint32_t j = near.position[e];
            if (near.distance[e] <= maxDistance && centre[j]) {
                out.of[i] = out.of[j];
                joined = true;
                break;
            }
        }
        if (!joined) {
            centre[i] = true;
            out.of[i] = out.count++;
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::vector<std::uint32_t>>> bucketsByFirstCentre(const std::vector<quint64>& hashes,
                                                                            int maxDistance,
                                                                            const std::atomic<bool>* cancel) {
    const std::optional<BucketNumbers> numbers = bucketNumbers(hashes, maxDistance, cancel);
    if (!numbers)
        return std::nullopt;
    std::vector<std::vector<std::uint32_t>> buckets(numbers->count);
    for (std::uint32_t i = 0; i < hashes.size(); ++i)
        buckets[numbers->of[i]].push_back(i);
    return buckets;
}

std::optional<std::vector<std::vector<std::uint32_t>>> bucketsByFirstCentreLinear(const std::vector<quint64>& hashes,
                                                                                  int maxDistance,
                                                                                  const std::atomic<bool>* cancel) {
    std::vector<quint64> centres;
    std::vector<std::vector<std::uint32_t>> buckets;
    buckets.reserve(64);
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        if (cancelled(cancel))
            return std::nullopt;
        bool joined = false;
        for (size_t c = 0; c < centres.size(); ++c)
            if (hammingDistance(centres[c], hashes[i]) <= maxDistance) {
                buckets[c].push_back(i);
                joined = true;
                break;
            }
        if (!joined) {
            centres.push_back(hashes[i]);
            buckets.push_back({i});
        }
    }
    return buckets;
}

namespace {
constexpr std::size_t kLargePage = std::size_t(2) << 20;
}

PhotoArena::PhotoArena(std::size_t bytes) {
    // Whole large pages, aligned to them.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    if (rounded == 0)
        return;
    base_ = static_cast<char*>(std::aligned_alloc(kLargePage, rounded));
    if (!base_)
        return;
    size_ = rounded;
    platform::prefaultWritten(base_, std::min(bytes + 4096, rounded));
}

PhotoArena::~PhotoArena() { std::free(base_); }

void* PhotoArena::take(std::size_t bytes, std::size_t alignment) {
    if (!base_)
        return nullptr;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    std::size_t at = used_.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t from = (at + alignment - 1) / alignment * alignment;
        if (from > size_ || bytes > size_ - from)
            return nullptr;
        if (used_.compare_exchange_weak(at, from + bytes, std::memory_order_relaxed))
            return base_ + from;
    }
}

void sortGroupsBySizeDescending(std::vector<PhotoGroup>& groups) {
    std::vector<std::pair<qint64, size_t>> keyed;
    keyed.reserve(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
        keyed.emplace_back(groups[i].totalBytes(), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PhotoGroup> out;
    out.reserve(groups.size());
    for (const auto& k : keyed)
        out.push_back(std::move(groups[k.second]));
    groups = std::move(out);
}

std::optional<std::vector<PhotoGroup>> groupsForLevel(const std::vector<HashedPhoto>& photos, SimilarityLevel level,
                                                      const std::atomic<bool>* cancel,
                                                      const PhotoNeighbours* neighbours) {
    std::vector<quint64> hashes;
    hashes.reserve(photos.size());
    for (const HashedPhoto& p : photos)
        hashes.push_back(p.hash);
    const bool listed = neighbours && neighbours->maxDistance >= int(level)
        && neighbours->offsets.size() == photos.size() + 1;
    const std::optional<BucketNumbers> numbers =
        listed ? bucketNumbersFromNeighbours(*neighbours, photos.size(), int(level), cancel)
               : bucketNumbers(hashes, int(level), cancel);
    if (!numbers)
        return std::nullopt;
    // Buckets of two photos or more become groups, in bucket order; their
    // photos join in photo order, the centre (the first of its bucket) first.
    std::vector<std::uint32_t> members(numbers->count, 0);
    for (const std::uint32_t b : numbers->of)
        ++members[b];
    constexpr std::uint32_t kAlone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> groupOf(numbers->count, kAlone);
    std::vector<PhotoGroup> groups;
    // Every grouped photo's copy in one block of the level's own.
    std::size_t grouped = 0;
    for (const std::uint32_t m : members)
        grouped += m >= 2 ? m : 0;
    const auto arena = grouped ? std::make_shared<PhotoArena>(grouped * sizeof(PhotoNode)) : nullptr;
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        const std::uint32_t b = numbers->of[i];
        if (members[b] < 2)
            continue;
        if (groupOf[b] == kAlone) {
            if (cancelled(cancel))
                return std::nullopt;
            groupOf[b] = std::uint32_t(groups.size());
            PhotoGroup& g = groups.emplace_back();
            g.center = hashes[i];
            g.items = PhotoList(PhotoArenaAllocator<PhotoNode>(arena));
            g.items.reserve(members[b]);
        }
        groups[groupOf[b]].items.push_back(photos[i].node);
    }
    sortGroupsBySizeDescending(groups);
    return groups;
}

bool photoGroupOrder(const PhotoGroup& a, const PhotoGroup& b, SortKey key, bool ascending) {
    return grouprows::groupSortsBefore(
        a, b, key, ascending, [](const PhotoGroup& g) -> const PhotoList& { return g.items; },
        [](const PhotoGroup& g) { return g.totalBytes(); });
}

bool photoItemOrder(const PhotoNode& a, const PhotoNode& b, SortKey key, bool ascending) {
    return grouprows::fileSortsBefore(a, b, key, ascending);
}

std::vector<std::size_t> visiblePhotoGroupOrder(const std::vector<PhotoGroup>& groups, const QString& query,
                                                SortKey key, bool ascending, PhotoFoldCache* cache) {
    const QString folded = searchFolded(query.trimmed());
    std::vector<std::size_t> out;
    out.reserve(groups.size());
    if (folded.isEmpty()) {
        for (std::size_t i = 0; i < groups.size(); ++i)
            out.push_back(i);
    } else {
        auto foldedOf = [cache](const PhotoNode& p) {
            if (cache) {
                const auto it = cache->constFind(p.path);
                if (it != cache->cend())
                    return *it;
            }
            FoldedPhoto f{searchFolded(nameOf(p)), searchFolded(QFile::decodeName(p.path))};
            if (cache)
                cache->insert(p.path, f);
            return f;
        };
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const bool hit = std::any_of(groups[i].items.begin(), groups[i].items.end(), [&](const PhotoNode& p) {
                const FoldedPhoto f = foldedOf(p);
                return f.name.contains(folded) || f.path.contains(folded);
            });
            if (hit)
                out.push_back(i);
        }
    }
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
        return photoGroupOrder(groups[a], groups[b], key, ascending);
    });
    return out;
}

std::vector<PhotoGroup> visiblePhotoGroups(const std::vector<PhotoGroup>& groups, const QString& query, SortKey key,
                                           bool ascending, PhotoFoldCache* cache) {
    const std::vector<std::size_t> order = visiblePhotoGroupOrder(groups, query, key, ascending, cache);
    std::vector<PhotoGroup> out;
    out.reserve(order.size());
    for (const std::size_t i : order)
        out.push_back(groups[i]);
    return out;
}

QByteArray comparablePhotoPath(const QByteArray& path) {
    if (path.isEmpty())
        return path;
    return platform::Paths::normalized(path);
}

QByteArray comparablePhotoPath(const QByteArray& path, platform::PathResolver& resolver, std::optional<bool> isLink) {
    if (path.isEmpty())
        return path;
    return isLink ? resolver.normalized(path, *isLink) : resolver.normalized(path);
}

QList<QByteArray> ignoreEntriesLongestFirst(const QStringList& entries) {
    QList<QByteArray> out;
    for (const QString& e : entries) {
        if (e.isEmpty() || !e.startsWith(QLatin1Char('/')))
            continue;
        out << comparablePhotoPath(QFile::encodeName(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const QByteArray& a, const QByteArray& b) {
        return QFile::decodeName(a).size() > QFile::decodeName(b).size();
    });
    return out;
}
