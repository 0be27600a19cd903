#pragma once

// The similar photos finder's groups: the three similarity levels, grouping
// of perceptual hashes around centres, the orders and search of the group
// list, and the ignore-list match. Plain functions without widgets; the
// grouping runs on a worker.

#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using PhotoNode = TWScanService::Node;

namespace platform {
class PathResolver;
}

// The raw value is the largest Hamming distance, in bits, at which a photo
// still joins a centre.
enum class SimilarityLevel : int { near = 4, similar = 8, loose = 13 };

// Exactly 4, 8 and 13 make a level.
std::optional<SimilarityLevel> similarityLevelFromRaw(int raw);
// near, similar, loose: the order the grouping walks them.
const std::array<SimilarityLevel, 3>& allSimilarityLevels();
// "Almost identical", "Similar", "Broad match".
QString similarityLevelLabel(SimilarityLevel level);

// One block for the photos of a level's groups, made present at once, taken
// from front to back (by any thread) and freed whole when the last list
// that uses it goes.
class PhotoArena final {
public:
    explicit PhotoArena(std::size_t bytes);
    ~PhotoArena();
    PhotoArena(const PhotoArena&) = delete;
    PhotoArena& operator=(const PhotoArena&) = delete;

    // Nothing when the block is full.
    void* take(std::size_t bytes, std::size_t alignment);
    bool holds(const void* p) const { return p >= base_ && p < base_ + size_; }

private:
    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<std::size_t> used_{0};
};

// A group's list takes its room from its level's arena, which it keeps
// alive; a copy of a list is a list of its own on the heap, and a list with
// no arena (or whose arena is full) uses the heap too.
template <class T>
class PhotoArenaAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    PhotoArenaAllocator() noexcept = default;
    explicit PhotoArenaAllocator(std::shared_ptr<PhotoArena> arena) noexcept : arena_(std::move(arena)) {}
    template <class U>
    PhotoArenaAllocator(const PhotoArenaAllocator<U>& other) noexcept : arena_(other.arena_) {}

    PhotoArenaAllocator select_on_container_copy_construction() const { return {}; }

    T* allocate(std::size_t n) {
        if (arena_)
            if (void* p = arena_->take(n * sizeof(T), alignof(T)))
                return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ && arena_->holds(p))
            return;  // freed with the arena
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const PhotoArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena_;
    }

private:
    template <class U>
    friend class PhotoArenaAllocator;
    std::shared_ptr<PhotoArena> arena_;
};

using PhotoList = std::vector<PhotoNode, PhotoArenaAllocator<PhotoNode>>;

// Photos whose hashes lie within a level's distance of the hash of the photo
// that opened the group (its centre). Items: the centre first, then the
// others in the order they joined.
struct PhotoGroup {
    quint64 center = 0;
    PhotoList items;

    // "<center>-<number of items>": two groups of one centre and one count
    // are the same group to the page.
    QString id() const;
    bool contains(const QByteArray& url) const;
    qint64 totalBytes() const;

    bool operator==(const PhotoGroup& other) const = default;
};

using LevelGroups = std::map<SimilarityLevel, std::vector<PhotoGroup>>;

// One photo that takes part in grouping, with its hash.
struct HashedPhoto {
    PhotoNode node;
    quint64 hash = 0;
};

int hammingDistance(quint64 a, quint64 b);

// The order grouping walks the photos in, by their paths' bytes (a stable
// sort keeps equal paths in place). The scan hands its files over in
// whatever order its threads finish them; grouping walks the photos in order
// (which one becomes a centre, who joins whom, which of two groups of equal
// size comes first), so without a fixed order one folder would show other
// groups, or the same in another order, at each scan.
inline bool photoPathBefore(const HashedPhoto& a, const HashedPhoto& b) { return a.node.path < b.node.path; }

// Every hash in order either joins the oldest centre (lowest creation index)
// within maxDistance or becomes a new centre. The answer holds, per centre in
// creation order, the positions of its members in join order (the centre
// first). Nothing when cancel is raised (read before every hash).
//
// The centres are found through indexes of five chunks of their hash: a
// centre within d bits has some chunk within a small radius of the photo's
// chunk (the radii add up to d + 1 units), so probing those neighbours finds
// every candidate, and the oldest of them is the one a walk over all centres
// would stop at. Only centres are indexed, so many alike photos cost no more
// than spread ones.
std::optional<std::vector<std::vector<std::uint32_t>>> bucketsByFirstCentre(
    const std::vector<quint64>& hashes, int maxDistance, const std::atomic<bool>* cancel = nullptr);
// The same by comparing each hash with every centre in creation order (the
// reference the index must agree with; tests and the benchmark).
std::optional<std::vector<std::vector<std::uint32_t>>> bucketsByFirstCentreLinear(
    const std::vector<quint64>& hashes, int maxDistance, const std::atomic<bool>* cancel = nullptr);

// For every photo, the earlier photos within a distance, with their
// distances, found once on every core: a pass over them then groups at that
// distance or any shorter one without a search of its own.
struct PhotoNeighbours {
    int maxDistance = 0;
    std::vector<std::uint32_t> offsets;   // photo i's neighbours: [offsets[i], offsets[i + 1])
    std::vector<std::uint32_t> position;  // ascending within a photo
    std::vector<std::uint8_t> distance;
};
// Nothing when cancelled, or when the photos are so alike that the lists
// would grow past a few dozen a photo (grouping then searches each level's
// centres instead).
std::optional<PhotoNeighbours> neighboursWithin(const std::vector<quint64>& hashes, int maxDistance,
                                                const std::atomic<bool>* cancel = nullptr);

// A level's groups: buckets of at least two photos, largest total size first
// (equal totals keep the order their centres appeared in). `neighbours`,
// when given, must be of these photos and reach at least the level.
std::optional<std::vector<PhotoGroup>> groupsForLevel(const std::vector<HashedPhoto>& photos, SimilarityLevel level,
                                                      const std::atomic<bool>* cancel = nullptr,
                                                      const PhotoNeighbours* neighbours = nullptr);

// Stable, largest total size first.
void sortGroupsBySizeDescending(std::vector<PhotoGroup>& groups);

// The group list's orders (first photo's name, total size, newest date; a
// group or photo without a date counts as the distant past).
bool photoGroupOrder(const PhotoGroup& a, const PhotoGroup& b, SortKey key, bool ascending);
bool photoItemOrder(const PhotoNode& a, const PhotoNode& b, SortKey key, bool ascending);

// The folded name and path of a photo, as the search compares them.
struct FoldedPhoto {
    QString name;
    QString path;
};
using PhotoFoldCache = QHash<QByteArray, FoldedPhoto>;  // by photo path

// The groups a search shows, sorted: the query is trimmed and folded (case
// and accents); a group shows when one of its photos has it in its name or
// its path. A blank query shows every group. Folds are kept in the cache.
std::vector<PhotoGroup> visiblePhotoGroups(const std::vector<PhotoGroup>& groups, const QString& query, SortKey key,
                                           bool ascending, PhotoFoldCache* cache = nullptr);
// The same as positions in `groups`, nothing copied.
std::vector<std::size_t> visiblePhotoGroupOrder(const std::vector<PhotoGroup>& groups, const QString& query,
                                                SortKey key, bool ascending, PhotoFoldCache* cache = nullptr);

// A path as the ignore list and deletions compare it: absolute, standardized,
// links resolved; a path that no longer exists is resolved through its
// nearest existing parent, so a removed photo still compares equal to the
// path it had.
QByteArray comparablePhotoPath(const QByteArray& path);
// The same for many photos, their folders resolved once each; `isLink` when
// the listing already told whether the photo itself is a link (no look at it
// then).
QByteArray comparablePhotoPath(const QByteArray& path, platform::PathResolver& resolver,
                               std::optional<bool> isLink = std::nullopt);

// The ignore list as matching uses it: every entry comparable, longest
// first; an empty entry is dropped (with the "/" added for matching it would
// cover every photo). A photo's comparable path is matched against it with
// ignorelists::coversPath.
QList<QByteArray> ignoreEntriesLongestFirst(const QStringList& entries);
