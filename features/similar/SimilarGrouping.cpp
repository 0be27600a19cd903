#include "features/similar/SimilarGrouping.h"

#include "platform/SafeFile.h"
#include "ui/Helpers.h"

#include <QCollator>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <bit>
#include <limits>

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

const QDateTime& distantPast() {
    static const QDateTime past = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    return past;
}

QDateTime dateOf(const PhotoNode& photo) { return photo.mtime ? *photo.mtime : distantPast(); }

QDateTime newestDate(const PhotoGroup& g) {
    std::optional<QDateTime> newest;
    for (const PhotoNode& p : g.items)
        if (p.mtime && (!newest || *p.mtime > *newest))
            newest = *p.mtime;
    return newest.value_or(distantPast());
}

QString nameOf(const PhotoNode& photo) { return QFile::decodeName(photo.name()); }

const QCollator& collator() {
    thread_local const QCollator c = sortNameCollator();
    return c;
}

// The centres of one level, indexed by five chunks of their hash (13, 13,
// 13, 13 and 12 bits). If every chunk of a centre differed from the photo's
// in more than t_i bits, the centre would differ in at least sum(t_i + 1)
// bits; with the radii chosen so that sum is maxDistance + 1, every centre
// within reach has some chunk within its radius, so probing those
// neighbours finds every candidate, and the oldest of them is the one a walk
// over all centres would stop at. Narrow chunks keep the probes few (92 per
// chunk at radius 2) and the buckets short. Ids are creation indexes, so
// each bucket is in increasing order.
class CentreIndex final {
public:
    explicit CentreIndex(int maxDistance) : maxDistance_(maxDistance) {
        centres_.reserve(64);
        // maxDistance + 1 units over the chunks, the wide ones first; a chunk
        // with no unit (radius -1) is not probed.
        const int units = maxDistance + 1;
        for (int c = 0; c < kChunks; ++c) {
            radius_[size_t(c)] = units / kChunks + (c < units % kChunks ? 1 : 0) - 1;
            if (radius_[size_t(c)] > kMaxRadius)
                indexed_ = false;
        }
    }

    std::optional<std::uint32_t> oldestWithin(quint64 hash) const {
        // Few centres, or a reach too wide to probe: comparing with each is
        // cheaper.
        if (centres_.size() < kLinearBelow || !indexed_) {
            for (std::uint32_t id = 0; id < centres_.size(); ++id)
                if (hammingDistance(centres_[id], hash) <= maxDistance_)
                    return id;
            return std::nullopt;
        }
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (int c = 0; c < kChunks; ++c) {
            if (radius_[size_t(c)] < 0)
                continue;
            const std::uint16_t part = chunkOf(hash, c);
            const auto& table = tables_[size_t(c)];
            const auto& occupied = occupied_[size_t(c)];
            for (const std::uint16_t mask : masks_[size_t(c)]) {
                const std::uint16_t key = part ^ mask;
                if (!(occupied[key >> 6] >> (key & 63) & 1))
                    continue;
                for (const Entry& e : table[key]) {
                    if (e.id >= best)
                        break;
                    if (hammingDistance(e.hash, hash) <= maxDistance_) {
                        best = e.id;
                        break;
                    }
                }
            }
        }
        if (best == std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return best;
    }

    std::uint32_t add(quint64 hash) {
        const auto id = std::uint32_t(centres_.size());
        centres_.push_back(hash);
        if (!indexed_)
            return id;
        // The index is built once there are enough centres to need it.
        if (centres_.size() == kLinearBelow) {
            for (int c = 0; c < kChunks; ++c) {
                const std::uint32_t keys = std::uint32_t(1) << kWidth[size_t(c)];
                for (std::uint32_t m = 0; m < keys; ++m)
                    if (std::popcount(m) <= radius_[size_t(c)])
                        masks_[size_t(c)].push_back(std::uint16_t(m));
                tables_[size_t(c)].resize(keys);
                occupied_[size_t(c)].assign(keys / 64, 0);
            }
            for (std::uint32_t c = 0; c < centres_.size(); ++c)
                index(c);
        } else if (centres_.size() > kLinearBelow) {
            index(id);
        }
        return id;
    }

private:
    static constexpr int kChunks = 5;
    static constexpr std::array<int, kChunks> kWidth{13, 13, 13, 13, 12};
    static constexpr std::array<int, kChunks> kShift{0, 13, 26, 39, 52};
    // Past radius 3 a chunk needs over a thousand probes.
    static constexpr int kMaxRadius = 3;
    static constexpr size_t kLinearBelow = 256;

    static std::uint16_t chunkOf(quint64 hash, int c) {
        return std::uint16_t((hash >> kShift[size_t(c)]) & ((quint64(1) << kWidth[size_t(c)]) - 1));
    }

    void index(std::uint32_t id) {
        for (int c = 0; c < kChunks; ++c) {
            const std::uint16_t key = chunkOf(centres_[id], c);
            tables_[size_t(c)][key].push_back({id, centres_[id]});
            occupied_[size_t(c)][key >> 6] |= quint64(1) << (key & 63);
        }
    }

    int maxDistance_;
    std::array<int, kChunks> radius_{};
    bool indexed_ = true;
    std::array<std::vector<std::uint16_t>, kChunks> masks_;
    std::vector<quint64> centres_;
    // The hash sits beside its id, so a probe reads one run of memory.
    struct Entry {
        std::uint32_t id;
        quint64 hash;
    };
    std::array<std::vector<std::vector<Entry>>, kChunks> tables_;
    std::array<std::vector<quint64>, kChunks> occupied_;
};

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

std::optional<std::vector<std::vector<std::uint32_t>>> bucketsByFirstCentre(const std::vector<quint64>& hashes,
                                                                            int maxDistance,
                                                                            const std::atomic<bool>* cancel) {
    if (maxDistance < 0)
        maxDistance = -1;
    CentreIndex index(std::max(0, maxDistance));
    std::vector<std::vector<std::uint32_t>> buckets;
    buckets.reserve(64);
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        if (cancelled(cancel))
            return std::nullopt;
        const std::optional<std::uint32_t> centre = maxDistance < 0 ? std::nullopt : index.oldestWithin(hashes[i]);
        if (centre) {
            buckets[*centre].push_back(i);
        } else {
            index.add(hashes[i]);
            buckets.push_back({i});
        }
    }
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
                                                      const std::atomic<bool>* cancel) {
    std::vector<quint64> hashes;
    hashes.reserve(photos.size());
    for (const HashedPhoto& p : photos)
        hashes.push_back(p.hash);
    auto buckets = bucketsByFirstCentre(hashes, int(level), cancel);
    if (!buckets)
        return std::nullopt;
    std::vector<PhotoGroup> groups;
    for (const auto& bucket : *buckets) {
        if (bucket.size() < 2)
            continue;
        if (cancelled(cancel))
            return std::nullopt;
        PhotoGroup g;
        g.center = hashes[bucket.front()];
        g.items.reserve(bucket.size());
        for (const std::uint32_t i : bucket)
            g.items.push_back(photos[i].node);
        groups.push_back(std::move(g));
    }
    sortGroupsBySizeDescending(groups);
    return groups;
}

bool photoGroupOrder(const PhotoGroup& a, const PhotoGroup& b, SortKey key, bool ascending) {
    switch (key) {
    case SortKey::name: {
        const QString na = a.items.empty() ? QString() : nameOf(a.items.front());
        const QString nb = b.items.empty() ? QString() : nameOf(b.items.front());
        const int order = collator().compare(na, nb);
        return ascending ? order < 0 : order > 0;
    }
    case SortKey::size: {
        const qint64 sa = a.totalBytes(), sb = b.totalBytes();
        return ascending ? sa < sb : sa > sb;
    }
    case SortKey::date: {
        const QDateTime da = newestDate(a), db = newestDate(b);
        return ascending ? da < db : da > db;
    }
    }
    return false;
}

bool photoItemOrder(const PhotoNode& a, const PhotoNode& b, SortKey key, bool ascending) {
    switch (key) {
    case SortKey::name: {
        const int order = collator().compare(nameOf(a), nameOf(b));
        return ascending ? order < 0 : order > 0;
    }
    case SortKey::size: return ascending ? a.size < b.size : a.size > b.size;
    case SortKey::date: {
        const QDateTime da = dateOf(a), db = dateOf(b);
        return ascending ? da < db : da > db;
    }
    }
    return false;
}

std::vector<PhotoGroup> visiblePhotoGroups(const std::vector<PhotoGroup>& groups, const QString& query, SortKey key,
                                           bool ascending, PhotoFoldCache* cache) {
    const QString folded = searchFolded(query.trimmed());
    std::vector<PhotoGroup> out;
    if (folded.isEmpty()) {
        out = groups;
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
        for (const PhotoGroup& g : groups) {
            const bool hit = std::any_of(g.items.begin(), g.items.end(), [&](const PhotoNode& p) {
                const FoldedPhoto f = foldedOf(p);
                return f.name.contains(folded) || f.path.contains(folded);
            });
            if (hit)
                out.push_back(g);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](const PhotoGroup& a, const PhotoGroup& b) { return photoGroupOrder(a, b, key, ascending); });
    return out;
}

QByteArray comparablePhotoPath(const QByteArray& path) {
    if (path.isEmpty())
        return path;
    return platform::Paths::normalized(path);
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

bool isIgnoredPhotoPath(const QByteArray& path, const QList<QByteArray>& entries) {
    for (const QByteArray& entry : entries) {
        if (entry.isEmpty())
            continue;
        if (path == entry)
            return true;
        if (entry.endsWith('/') ? path.startsWith(entry)
                                : (path.size() > entry.size() && path.startsWith(entry) && path[entry.size()] == '/'))
            return true;
    }
    return false;
}
