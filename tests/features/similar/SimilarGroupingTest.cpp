#include "features/similar/SimilarGrouping.h"
#include "modules/IgnoreLists.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <random>

namespace {

// A hash with the lowest `bits` bits set: that many bits away from 0.
quint64 bitsSet(int bits) { return bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1; }

PhotoNode photo(const QByteArray& path, qint64 size, std::optional<QDateTime> mtime = std::nullopt) {
    PhotoNode n;
    n.id = QUuid::createUuid();
    n.path = path;
    n.size = size;
    if (mtime)
        n.mtime = *mtime;
    return n;
}

std::vector<HashedPhoto> photos(const std::vector<quint64>& hashes, qint64 size = 100) {
    std::vector<HashedPhoto> out;
    for (size_t i = 0; i < hashes.size(); ++i)
        out.push_back({photo("/p/" + QByteArray::number(qulonglong(i)) + ".jpg", size), hashes[i]});
    return out;
}

}  // namespace

TEST(SimilarGrouping, LevelsAreTheirDistanceAndOnlyThose) {
    EXPECT_EQ(similarityLevelFromRaw(4), SimilarityLevel::near);
    EXPECT_EQ(similarityLevelFromRaw(8), SimilarityLevel::similar);
    EXPECT_EQ(similarityLevelFromRaw(13), SimilarityLevel::loose);
    for (int raw : {0, 5, 12, 14, -4})
        EXPECT_FALSE(similarityLevelFromRaw(raw)) << raw;
    EXPECT_EQ(similarityLevelLabel(SimilarityLevel::near), QStringLiteral("Almost identical"));
    EXPECT_EQ(similarityLevelLabel(SimilarityLevel::loose), QStringLiteral("Broad match"));
    PhotoGroup g{255, {photo("/a", 1), photo("/b", 1), photo("/c", 1)}};
    EXPECT_EQ(g.id(), QStringLiteral("255-3"));
}

TEST(SimilarGrouping, TwoPhotosJoinAtEveryLevelWhoseDistanceReachesTheirs) {
    struct Case {
        int bits;
        bool near, similar, loose;
    } cases[] = {{0, true, true, true},     {4, true, true, true},    {5, false, true, true},
                 {8, false, true, true},    {9, false, false, true},  {13, false, false, true},
                 {14, false, false, false}, {64, false, false, false}};
    for (const Case& c : cases) {
        const auto list = photos({0x0123456789abcdefULL, 0x0123456789abcdefULL ^ bitsSet(c.bits)});
        EXPECT_EQ(hammingDistance(list[0].hash, list[1].hash), c.bits);
        const bool expected[] = {c.near, c.similar, c.loose};
        for (int i = 0; i < 3; ++i) {
            const auto groups = groupsForLevel(list, allSimilarityLevels()[size_t(i)]);
            ASSERT_TRUE(groups);
            EXPECT_EQ(groups->size(), expected[i] ? 1u : 0u) << c.bits << " bits, level " << i;
        }
    }
}

TEST(SimilarGrouping, PhotosCompareWithCentresOnlyAndJoinTheOldest) {
    // B is 8 bits from A, C 8 bits from B but 9 from A: C opens its own bucket.
    const quint64 a = 0, b = bitsSet(8);
    const quint64 c2 = (bitsSet(8) << 1) | (quint64(1) << 20);  // bits 1..8 and 20: 9 from A, 3 from B
    ASSERT_EQ(hammingDistance(a, c2), 9);
    ASSERT_LE(hammingDistance(b, c2), 8);
    auto buckets = bucketsByFirstCentre({a, b, c2}, 8);
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 2u);
    EXPECT_EQ((*buckets)[0], (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ((*buckets)[1], (std::vector<std::uint32_t>{2}));

    // D is within 4 bits of both centres X (older) and Y: it joins X.
    const quint64 x = 0, y = bitsSet(6), d = bitsSet(3);
    buckets = bucketsByFirstCentre({x, y, d}, 4);
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 2u);
    EXPECT_EQ((*buckets)[0], (std::vector<std::uint32_t>{0, 2}));
}

// The index must find exactly the centre the walk over every centre finds,
// on spread and on clustered hashes, past the size where it starts probing,
// for the levels and for reaches where the chunk radii change (and past the
// widest it probes, where it walks).
TEST(SimilarGrouping, IndexedSearchEqualsTheWalkOverEveryCentre) {
    std::mt19937_64 rng(38);
    std::vector<quint64> spread, clustered;
    for (int i = 0; i < 3000; ++i)
        spread.push_back(rng());
    std::vector<quint64> seeds;
    for (int i = 0; i < 400; ++i)
        seeds.push_back(rng());
    for (int i = 0; i < 6000; ++i) {
        quint64 h = seeds[rng() % seeds.size()];
        const int flips = int(rng() % 16);
        for (int f = 0; f < flips; ++f)
            h ^= quint64(1) << (rng() % 64);
        clustered.push_back(h);
    }
    // Long buckets: many hashes share their low bits, some repeat exactly.
    std::vector<quint64> sharedBits;
    for (int i = 0; i < 2000; ++i) {
        const quint64 low = seeds[rng() % 3] & 0x3ffffffULL;
        sharedBits.push_back(i % 5 == 0 && i > 0 ? sharedBits[size_t(i) / 2] : (rng() & ~0x3ffffffULL) | low);
    }
    for (const auto* set : {&spread, &clustered, &sharedBits})
        for (int distance : {0, 1, 2, 4, 8, 13, 17, 19, 20, 24}) {
            const auto fast = bucketsByFirstCentre(*set, distance);
            const auto plain = bucketsByFirstCentreLinear(*set, distance);
            ASSERT_TRUE(fast && plain);
            EXPECT_EQ(*fast, *plain) << "distance " << distance;
        }
}

TEST(SimilarGrouping, GroupsAreLargestFirstAndEqualTotalsKeepCentreOrder) {
    std::vector<HashedPhoto> list;
    list.push_back({photo("/first/a.jpg", 100), 0});
    list.push_back({photo("/second/a.jpg", 100), ~quint64(0)});
    list.push_back({photo("/first/b.jpg", 100), 1});
    list.push_back({photo("/second/b.jpg", 100), ~quint64(1)});
    list.push_back({photo("/big/a.jpg", 900), 0x00ff00ff00ff00ffULL});
    list.push_back({photo("/big/b.jpg", 900), 0x00ff00ff00ff00feULL});
    list.push_back({photo("/alone.jpg", 5000), 0x0f0f0f0f0f0f0f0fULL});
    const auto groups = groupsForLevel(list, SimilarityLevel::near);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3u);  // a lone photo makes no group
    EXPECT_EQ((*groups)[0].items[0].path, QByteArray("/big/a.jpg"));
    EXPECT_EQ((*groups)[1].items[0].path, QByteArray("/first/a.jpg"));
    EXPECT_EQ((*groups)[1].items[1].path, QByteArray("/first/b.jpg"));
    EXPECT_EQ((*groups)[2].items[0].path, QByteArray("/second/a.jpg"));
    EXPECT_EQ((*groups)[1].center, 0u);
}

// Past a few hundred photos the groups come from the index, or from lists
// of neighbours found once for every level: still every bucket of two or more
// of the walk over all centres, members in photo order, sizes varied so the
// order by total is tested too.
TEST(SimilarGrouping, IndexedGroupsAreTheWalksBuckets) {
    std::mt19937_64 rng(7);
    std::vector<quint64> seeds(120), hashes;
    for (auto& s : seeds)
        s = rng();
    for (int i = 0; i < 1500; ++i) {
        quint64 h = seeds[rng() % seeds.size()];
        for (int f = int(rng() % 12); f > 0; --f)
            h ^= quint64(1) << (rng() % 64);
        hashes.push_back(i % 7 == 0 ? rng() : h);
    }
    std::vector<HashedPhoto> list = photos(hashes);
    for (size_t i = 0; i < list.size(); ++i)
        list[i].node.size = qint64(1 + rng() % 5000);
    const auto neighbours = neighboursWithin(hashes, int(SimilarityLevel::loose));
    ASSERT_TRUE(neighbours);
    for (const SimilarityLevel level : allSimilarityLevels()) {
        const auto buckets = bucketsByFirstCentreLinear(hashes, int(level));
        std::vector<PhotoGroup> expected;
        for (const auto& bucket : *buckets) {
            if (bucket.size() < 2)
                continue;
            PhotoGroup g;
            g.center = hashes[bucket.front()];
            for (const std::uint32_t i : bucket)
                g.items.push_back(list[i].node);
            expected.push_back(std::move(g));
        }
        sortGroupsBySizeDescending(expected);
        const auto groups = groupsForLevel(list, level);
        ASSERT_TRUE(groups);
        EXPECT_TRUE(*groups == expected) << int(level);
        const auto listed = groupsForLevel(list, level, nullptr, &*neighbours);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(*listed == expected) << int(level) << " through the neighbour lists";
    }
}

// Photos so alike that every one is near every other: no lists (they would
// grow with the square of the count); grouping searches the centres.
// A level's lists share one block: a group moved out of its level keeps
// the block alive, a copy is its own, and a list grown past the block goes
// on in ordinary memory.
TEST(SimilarGrouping, GroupListsOutliveTheirLevelAndGrowPastTheirBlock) {
    auto groups = groupsForLevel(photos({0, bitsSet(1), bitsSet(2), ~quint64(0)}), SimilarityLevel::near);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    const PhotoGroup copy = groups->front();
    PhotoGroup moved = std::move(groups->front());
    groups.reset();
    EXPECT_EQ(copy, moved);
    ASSERT_EQ(moved.items.size(), 3u);
    EXPECT_EQ(moved.items[2].path, QByteArray("/p/2.jpg"));
    // Far past the block's 2 MiB.
    const PhotoNode extra = photo("/p/\xc3\xa9t\xc3\xa9.jpg", 7);
    for (int i = 0; i < 20000; ++i)
        moved.items.push_back(extra);
    ASSERT_EQ(moved.items.size(), 20003u);
    EXPECT_EQ(moved.items[1].path, QByteArray("/p/1.jpg"));
    EXPECT_EQ(moved.items.back(), extra);
    EXPECT_EQ(copy.items.size(), 3u);
}

TEST(SimilarGrouping, NeighbourListsGiveWayToAlikePhotos) {
    std::vector<quint64> alike(3000, 0x0123456789abcdefULL);
    for (size_t i = 0; i < alike.size(); i += 3)
        alike[i] ^= quint64(1) << (i % 63);
    EXPECT_FALSE(neighboursWithin(alike, int(SimilarityLevel::loose)));
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(neighboursWithin({1, 2, 3}, 8, &cancel));
}

TEST(SimilarGrouping, ACancelledPassGivesNothing) {
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(bucketsByFirstCentre({1, 2, 3}, 8, &cancel));
    EXPECT_FALSE(groupsForLevel(photos({1, 2}), SimilarityLevel::loose, &cancel));
}

TEST(SimilarGrouping, SearchAndOrders) {
    const QDateTime older(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC), newer(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    PhotoGroup accented{1, {photo(QFile::encodeName(QStringLiteral("/h/Pictures/\u00c9T\u00c9 \u00e0 Nice.jpg")), 10, older),
                            photo("/h/Pictures/copy.jpg", 10, older)}};
    PhotoGroup holiday{2, {photo("/h/Holiday/IMG_1.jpg", 50), photo("/h/Holiday/IMG_2.jpg", 50)}};  // no dates
    PhotoGroup sameName{3, {photo("/h/x/IMG_1.jpg", 30, newer), photo("/h/x/b.jpg", 30)}};
    const std::vector<PhotoGroup> all{accented, holiday, sameName};
    auto paths = [](const std::vector<PhotoGroup>& list) {
        std::vector<quint64> c;
        for (const auto& g : list)
            c.push_back(g.center);
        return c;
    };
    // Blank queries show everything; the folder is searched; case and accents fold.
    EXPECT_EQ(paths(visiblePhotoGroups(all, QStringLiteral("   "), SortKey::size, false)),
              (std::vector<quint64>{2, 3, 1}));
    EXPECT_EQ(paths(visiblePhotoGroups(all, QStringLiteral("holiday"), SortKey::size, false)),
              (std::vector<quint64>{2}));
    PhotoFoldCache cache;
    EXPECT_EQ(paths(visiblePhotoGroups(all, QStringLiteral(" ete a nice "), SortKey::size, false, &cache)),
              (std::vector<quint64>{1}));
    EXPECT_EQ(paths(visiblePhotoGroups(all, QStringLiteral("nothing"), SortKey::size, false)), std::vector<quint64>{});
    // Equal first names keep their order either way; a group without dates is the oldest.
    EXPECT_EQ(paths(visiblePhotoGroups({holiday, sameName}, {}, SortKey::name, true)), (std::vector<quint64>{2, 3}));
    EXPECT_EQ(paths(visiblePhotoGroups({holiday, sameName}, {}, SortKey::name, false)), (std::vector<quint64>{2, 3}));
    EXPECT_EQ(paths(visiblePhotoGroups(all, {}, SortKey::date, true)), (std::vector<quint64>{2, 1, 3}));
    EXPECT_TRUE(photoItemOrder(photo("/a", 1, older), photo("/b", 1), SortKey::date, false));
}

TEST(SimilarGrouping, IgnoreEntriesCoverThemselvesAndWhatIsBelowOnly) {
    tw::test::FixtureTree tree;
    tree.folder(QStringLiteral("Fotos \u00e9t\u00e9/keep"));
    tree.symlink(QStringLiteral("link"), tree.path(QStringLiteral("Fotos \u00e9t\u00e9")));
    auto b = [&](const QString& rel) { return QFile::encodeName(tree.path(rel)); };
    const QList<QByteArray> entries = ignoreEntriesLongestFirst({
        QString(),  // as written, "" + "/" would cover every photo
        tree.path(QStringLiteral("Fotos \u00e9t\u00e9/keep")),
        // Through a link, and no longer there: resolved through its parent.
        tree.path(QStringLiteral("link/gone")),
    });
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], comparablePhotoPath(b(QStringLiteral("Fotos \u00e9t\u00e9/keep"))));
    EXPECT_EQ(entries[1], comparablePhotoPath(b(QStringLiteral("Fotos \u00e9t\u00e9"))) + "/gone");
    struct Case {
        QString rel;
        bool ignored;
    } cases[] = {{QStringLiteral("Fotos \u00e9t\u00e9/keep"), true},
                 {QStringLiteral("Fotos \u00e9t\u00e9/keep/a.jpg"), true},
                 {QStringLiteral("Fotos \u00e9t\u00e9/keepsake/a.jpg"), false},
                 {QStringLiteral("Fotos \u00e9t\u00e9/gone/b.jpg"), true},
                 {QStringLiteral("Fotos \u00e9t\u00e9/other.jpg"), false}};
    for (const Case& c : cases)
        EXPECT_EQ(ignorelists::coversPath(entries, comparablePhotoPath(b(c.rel))), c.ignored) << c.rel.toStdString();
    EXPECT_TRUE(ignorelists::coversPath({"/a/"}, "/a/b.jpg"));  // an entry ending in "/" is used as it is
}
