#include "features/similar/SimilarPhotosVM.h"
#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/features/similar/SimilarFixtures.h"

#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include <unistd.h>

using simfix::away;
using simfix::FakeEngine;
using simfix::photo;
using Stage = SimilarPhotosVM::Stage;
using Pane = SimilarPhotosVM::Pane;
using L = SimilarityLevel;

namespace {

constexpr quint64 kB = 0xFFFF0000FFFF0000ULL;

// Family A spreads over the levels: near {a1,a2} {a3,a4}; similar {a1,a2,a3};
// loose {a1..a4}. Family B is one tight pair; c is alone; d has no hash. The
// paths sort in that order, the order grouping walks them in.
struct VMFixture {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    FakeEngine engine;
    SimilarPhotosVM vm{engine.services()};

    PhotoNode a1 = photo(p("home/Fotos \u00e9t\u00e9/a1.jpg"), 500, 0);
    PhotoNode a2 = photo(p("home/Fotos \u00e9t\u00e9/a2.jpg"), 400, away(0, 3));
    PhotoNode a3 = photo(p("home/Gallery/a3.jpg"), 300, away(0, 6));
    PhotoNode a4 = photo(p("home/Gallery/a4.jpg"), 200, away(0, 10));
    PhotoNode b1 = photo(p("home/Trip/b1.heic"), 100, kB);
    PhotoNode b2 = photo(p("home/Trip/b2.heic"), 100, away(kB, 2));
    PhotoNode c = photo(p("home/c.png"), 900, 0x0F0F0F0F0F0F0F0FULL);
    PhotoNode d = photo(p("home/d.png"), 900, std::nullopt);

    QString p(const QString& rel) const { return tree.path(rel); }
    std::vector<PhotoNode> all() const { return {a1, a2, a3, a4, b1, b2, c, d}; }
    void scanAll() { scanWith(all()); }
    void scanWith(const std::vector<PhotoNode>& nodes) {
        vm.startScan();
        ASSERT_EQ(vm.stage(), Stage::scanning);
        engine.complete(nodes);
    }
    std::vector<std::vector<QByteArray>> shape(L level) const {
        std::vector<std::vector<QByteArray>> out;
        for (const PhotoGroup& g : vm.prebuiltGroups().at(level)) {
            out.emplace_back();
            for (const PhotoNode& n : g.items)
                out.back().push_back(n.path);
        }
        return out;
    }
};

}  // namespace

TEST(SimilarPhotosVM, ScanBuildsEveryLevelAndShowsTheLargestGroupOfTheChosenOne) {
    VMFixture f;
    f.scanAll();
    ASSERT_EQ(f.engine.requests.size(), 1u);
    const auto& r = f.engine.requests[0];
    EXPECT_EQ(r.root, QByteArray("/fixture/home"));
    EXPECT_EQ(r.options.minFileSize, 40960);
    EXPECT_EQ(r.options.scanKey, QStringLiteral("similarPhotos"));
    EXPECT_TRUE(r.options.computePHash);

    EXPECT_EQ(f.vm.stage(), Stage::results);
    EXPECT_EQ(f.vm.level(), L::similar);
    EXPECT_EQ(f.vm.cachedImgs().size(), 7u);  // the photo without a hash takes no part
    EXPECT_EQ(f.shape(L::near), (std::vector<std::vector<QByteArray>>{{f.a1.path, f.a2.path}, {f.a3.path, f.a4.path},
                                                                      {f.b1.path, f.b2.path}}));
    EXPECT_EQ(f.shape(L::similar),
              (std::vector<std::vector<QByteArray>>{{f.a1.path, f.a2.path, f.a3.path}, {f.b1.path, f.b2.path}}));
    EXPECT_EQ(f.shape(L::loose).front().size(), 4u);
    EXPECT_EQ(f.vm.groups(), f.vm.prebuiltGroups().at(L::similar));  // the list shown is its level's
    ASSERT_TRUE(f.vm.current());
    EXPECT_EQ(f.vm.current()->items.size(), 3u);
    EXPECT_EQ(f.vm.focusedURL(), f.a1.path);
    EXPECT_EQ(f.vm.currentAnchorURL(), f.a1.path);
    EXPECT_FALSE(f.vm.isRebucketing());
    EXPECT_EQ(f.vm.rebucketProgress(), 1.0);
    EXPECT_FALSE(f.vm.hasScanTask());
    EXPECT_FALSE(f.vm.hasRebucketTask());

    // The setting is read by each scan as it starts; a new scan clears the old results.
    platform::Defaults::group().set(SimilarPhotosVM::minimumSizeKey(), 1024);
    f.vm.startScan();
    EXPECT_EQ(f.engine.requests.back().options.minFileSize, 1024);
    EXPECT_TRUE(f.vm.groups().empty());
    EXPECT_TRUE(f.vm.prebuiltGroups().empty());
}

// The scan hands its files over in the order its threads finish them. One
// folder must show the same groups in the same order at every scan: which
// photo opens a group, who joins it, and which of two groups of equal size
// comes first all follow the photos' paths.
TEST(SimilarPhotosVM, TheSameFolderGroupsAlikeWhateverOrderTheScanGivesItsFiles) {
    VMFixture f;
    // A second pair of the same total as family B, under a name that sorts
    // after every other.
    const PhotoNode e1 = photo(f.p(QStringLiteral("home/\u00c4rger/e1.jpg")), 100, 0x5555555555555555ULL);
    const PhotoNode e2 = photo(f.p(QStringLiteral("home/\u00c4rger/e2.jpg")), 100, away(0x5555555555555555ULL, 1));
    std::vector<PhotoNode> inPathOrder = f.all();
    inPathOrder.push_back(e1);
    inPathOrder.push_back(e2);
    f.scanWith(inPathOrder);
    ASSERT_EQ(f.shape(L::near), (std::vector<std::vector<QByteArray>>{{f.a1.path, f.a2.path}, {f.a3.path, f.a4.path},
                                                                      {f.b1.path, f.b2.path}, {e1.path, e2.path}}));
    std::map<L, std::vector<std::vector<QByteArray>>> expected;
    for (const L level : allSimilarityLevels())
        expected[level] = f.shape(level);

    auto reordered = [&](const std::function<size_t(size_t)>& at) {
        std::vector<PhotoNode> out;
        for (size_t i = 0; i < inPathOrder.size(); ++i)
            out.push_back(inPathOrder[at(i)]);
        return out;
    };
    const size_t n = inPathOrder.size();
    const struct {
        const char* name;
        std::vector<PhotoNode> nodes;
    } orders[] = {
        {"reversed", reordered([n](size_t i) { return n - 1 - i; })},
        {"rotated", reordered([n](size_t i) { return (i + 3) % n; })},
        {"odd first", reordered([n](size_t i) { return i < n / 2 ? 2 * i + 1 : 2 * (i - n / 2); })},
    };
    for (const auto& order : orders) {
        f.scanWith(order.nodes);
        for (const L level : allSimilarityLevels())
            EXPECT_EQ(f.shape(level), expected[level]) << order.name << ", level " << int(level);
        std::vector<QByteArray> walked;
        for (const HashedPhoto& h : f.vm.cachedImgs())
            walked.push_back(h.node.path);
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end())) << order.name;
        ASSERT_TRUE(f.vm.current()) << order.name;
        EXPECT_EQ(f.vm.current()->items.front().path, f.a1.path) << order.name;
    }
}

// More photos than one slice of the pass holds: the slices, each sorted on
// its own, merge into one path order whatever order the scan gave.
TEST(SimilarPhotosVM, ManyPhotosComeInPathOrderWhateverOrderTheScanGivesThem) {
    VMFixture f;
    std::vector<PhotoNode> nodes;
    for (int i = 0; i < 7000; ++i)
        nodes.push_back(photo(f.p(QStringLiteral("home/Viele Bilder/%1/bild-%2.jpg").arg(i % 7).arg(i % 3000)), 100,
                              (quint64(i / 3) * 0x9E3779B97F4A7C15ULL) >> 1));
    std::mt19937 rng(3);
    std::shuffle(nodes.begin(), nodes.end(), rng);
    f.scanWith(nodes);
    std::vector<QByteArray> walked, expected;
    for (const HashedPhoto& h : f.vm.cachedImgs())
        walked.push_back(h.node.path);
    for (const PhotoNode& n : nodes)
        expected.push_back(n.path);
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(walked == expected);
}

TEST(SimilarPhotosVM, NothingToGroupEndsEmpty) {
    for (const bool oneHashed : {true, false}) {
        VMFixture f;
        f.scanWith(oneHashed ? std::vector<PhotoNode>{f.a1, f.d} : std::vector<PhotoNode>{f.d});
        EXPECT_EQ(f.vm.stage(), Stage::empty);
        EXPECT_EQ(f.vm.rebucketProgress(), 1.0);
        EXPECT_FALSE(f.vm.isRebucketing());
        EXPECT_FALSE(f.vm.current());
    }
}

TEST(SimilarPhotosVM, LevelSwitchKeepsThePlaceAndTheSelection) {
    VMFixture f;
    f.scanAll();
    f.vm.setLevel(L::near);
    ASSERT_EQ(f.vm.groups().size(), 3u);
    EXPECT_EQ(f.vm.current()->items.front().path, f.a1.path);  // the anchor's group
    f.vm.setSelected(f.a4, true);
    EXPECT_EQ(f.vm.selectedBytes(), 200);

    // a4 is in no group at similar: counted in the selection, not in its bytes.
    f.vm.setLevel(L::similar);
    EXPECT_EQ(f.vm.sel().size(), 1);
    EXPECT_EQ(f.vm.selectedBytes(), 0);
    EXPECT_EQ(f.vm.deletionItems().size(), 1);

    QSignalSpy focus(&f.vm, &SimilarPhotosVM::focusChanged);
    f.vm.setLevel(L::similar);  // the same level: nothing re-found
    EXPECT_EQ(focus.count(), 0);
}

// Ruling: a scan another tool cancelled returns to the picker without a
// second cancel; a stale run's answers publish nothing.
TEST(SimilarPhotosVM, CancelledAndStaleRunsNeverPublishResults) {
    {
        VMFixture f;
        f.vm.startScan();
        f.engine.requests.back().done(FakeEngine::cancelled());
        platform::MainThread::drain();
        EXPECT_EQ(f.vm.stage(), Stage::landing);  // never "no similar photos"
        EXPECT_EQ(f.engine.cancelAllPosts, 0);
        EXPECT_FALSE(f.vm.hasScanTask());
    }
    {
        VMFixture f;
        f.vm.startScan();
        f.vm.reset();
        EXPECT_EQ(f.engine.cancelAllPosts, 1);
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        f.engine.requests.back().progress({5, 1, 10, "/x", 0.5});
        f.engine.complete(f.all());
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        EXPECT_EQ(f.vm.progress().scannedFiles, 0);
        EXPECT_TRUE(f.vm.prebuiltGroups().empty());
    }
    {  // a new scan replaces the older one; only its own answer counts
        VMFixture f;
        f.vm.startScan();
        f.vm.startScan();
        EXPECT_EQ(f.engine.cancelAllPosts, 0);
        f.engine.requests[1].done(FakeEngine::finished({f.b1, f.b2}));
        f.engine.requests[0].done(FakeEngine::finished(f.all()));
        platform::MainThread::drain();
        ASSERT_EQ(f.vm.groups().size(), 1u);
        EXPECT_EQ(f.vm.groups()[0].items[0].path, f.b1.path);
    }
    {  // a grouping pass whose run ended (reset) applies nothing
        VMFixture f;
        f.engine.deferPasses = true;
        f.vm.startScan();
        f.engine.requests.back().done(FakeEngine::finished(f.all()));
        ASSERT_EQ(f.engine.passes.size(), 1u);
        f.vm.reset();
        f.engine.passes[0]();
        platform::MainThread::drain();
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        EXPECT_TRUE(f.vm.groups().empty());
        EXPECT_FALSE(f.vm.isRebucketing());
        EXPECT_EQ(f.vm.rebucketProgress(), 0.0);
    }
}

// Ruling: quitting while a pass runs on the model's own worker never touches
// the destroyed model.
TEST(SimilarPhotosVM, DestroyedDuringAPassStaysQuiet) {
    tw::test::FixtureTree tree;
    FakeEngine engine;
    std::vector<PhotoNode> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(photo(tree.path(QStringLiteral("p/%1.jpg").arg(i)), 50000, quint64(i) * 0x9E3779B97F4A7C15ULL));
    SimilarPhotosServices services = engine.services();
    services.runInBackground = {};  // the model's own worker thread
    auto* vm = new SimilarPhotosVM(services);
    vm->startScan();
    engine.requests.back().done(FakeEngine::finished(many));
    EXPECT_TRUE(vm->hasRebucketTask());
    delete vm;
    platform::MainThread::drain();
    SUCCEED();
}

TEST(SimilarPhotosVM, IgnoreListLeavesPhotosOutAtScan) {
    VMFixture f;
    f.tree.folder(QStringLiteral("home/Gallery"));
    f.tree.folder(QStringLiteral("home/Gallery2"));
    PhotoNode sibling = photo(f.p("home/Gallery2/a3.jpg"), 300, away(0, 6));
    // An empty entry covers nothing (as written, "" + "/" would cover all).
    platform::Defaults::group().set(SimilarPhotosVM::ignoreKey(),
                                    QVariantList{QString(), f.p("home/Gallery"), f.p("home/Trip/b1.heic")});
    f.scanWith({f.a1, f.a2, f.a3, f.a4, f.b1, f.b2, sibling});
    EXPECT_EQ(f.vm.cachedImgs().size(), 4u);  // a1, a2, b2, the sibling folder's photo
    EXPECT_EQ(f.shape(L::similar), (std::vector<std::vector<QByteArray>>{{f.a1.path, f.a2.path, sibling.path}}));

    // A root holding only ignored photos is empty.
    f.scanWith({f.a3, f.a4});
    EXPECT_EQ(f.vm.stage(), Stage::empty);
}

TEST(SimilarPhotosVM, IgnoringAPhotoOrAGroupChangesEveryLevel) {
    {
        VMFixture f;
        f.scanAll();
        f.vm.setLevel(L::near);
        f.vm.setSelected(f.a2, true);
        f.vm.ignoreItem(f.a2);
        EXPECT_TRUE(f.vm.sel().isEmpty());
        EXPECT_EQ(ignorelists::loadIgnoreList(SimilarPhotosVM::ignoreKey()),
                  QStringList{QFile::decodeName(comparablePhotoPath(f.a2.path))});
        // The pair is gone where it was two; looser groups keep the rest.
        EXPECT_EQ(f.shape(L::near), (std::vector<std::vector<QByteArray>>{{f.a3.path, f.a4.path}, {f.b1.path, f.b2.path}}));
        EXPECT_EQ(f.shape(L::similar).front(), (std::vector<QByteArray>{f.a1.path, f.a3.path}));
        EXPECT_EQ(f.shape(L::loose).front(), (std::vector<QByteArray>{f.a1.path, f.a3.path, f.a4.path}));
        ASSERT_TRUE(f.vm.current());
        EXPECT_EQ(f.vm.stage(), Stage::results);
    }
    {
        VMFixture f;
        f.scanAll();
        f.vm.ignoreGroup(*f.vm.current());  // centre a1, at similar
        EXPECT_EQ(ignorelists::loadIgnoreList(SimilarPhotosVM::ignoreKey()).size(), 3);
        // Groups of that centre go at every level; others keep their photos.
        EXPECT_EQ(f.shape(L::near), (std::vector<std::vector<QByteArray>>{{f.a3.path, f.a4.path}, {f.b1.path, f.b2.path}}));
        EXPECT_EQ(f.shape(L::loose), (std::vector<std::vector<QByteArray>>{{f.b1.path, f.b2.path}}));
        EXPECT_EQ(f.vm.current()->items.front().path, f.b1.path);
        f.vm.ignoreGroup(*f.vm.current());
        EXPECT_EQ(f.vm.stage(), Stage::empty);
    }
}

TEST(SimilarPhotosVM, DeletionDropsPhotosEverywhereAndKeepsThePlace) {
    {  // one of a group of four: the group stays current with the focus
        VMFixture f;
        f.scanAll();
        f.vm.setLevel(L::loose);
        f.vm.setSelected(f.a2, true);
        f.vm.handleDeleted({f.a2.path});
        EXPECT_TRUE(f.vm.sel().isEmpty());
        EXPECT_EQ(f.vm.current()->items.size(), 3u);
        EXPECT_EQ(f.vm.focusedURL(), f.a1.path);
        EXPECT_EQ(f.shape(L::near), (std::vector<std::vector<QByteArray>>{{f.a3.path, f.a4.path}, {f.b1.path, f.b2.path}}));
        ASSERT_EQ(f.engine.marked.size(), 1u);
        // A second call with the same paths finds nothing more to remove.
        const auto before = f.vm.prebuiltGroups();
        f.vm.handleDeleted({f.a2.path});
        EXPECT_EQ(f.vm.prebuiltGroups(), before);
        EXPECT_EQ(f.vm.focusedURL(), f.a1.path);
        f.vm.handleDeleted({});  // nothing: no report to the engine
        EXPECT_EQ(f.engine.marked.size(), 2u);
    }
    {  // all but one of the current group: the first group takes over
        VMFixture f;
        f.scanAll();
        f.vm.handleDeleted({f.a1.path, f.a2.path});
        ASSERT_TRUE(f.vm.current());
        EXPECT_EQ(f.vm.current()->items.front().path, f.b1.path);
        EXPECT_EQ(f.vm.focusedURL(), f.b1.path);
        f.vm.handleDeleted({f.b1.path});
        EXPECT_EQ(f.vm.stage(), Stage::empty);
        EXPECT_FALSE(f.vm.focusedURL());
    }
}

// Ruling: a removed photo named through another path to its folder is found
// through its nearest existing parent.
TEST(SimilarPhotosVM, ADeletedPathThroughALinkStillMatches) {
    VMFixture f;
    f.tree.file(QStringLiteral("home/Bilder \u00fc/x.jpg"), "x");
    f.tree.file(QStringLiteral("home/Bilder \u00fc/y.jpg"), "y");
    f.tree.symlink(QStringLiteral("home/Alias"), f.p(QStringLiteral("home/Bilder \u00fc")));
    const PhotoNode x = photo(f.p("home/Bilder \u00fc/x.jpg"), 10, 5), y = photo(f.p("home/Bilder \u00fc/y.jpg"), 10, 5);
    f.scanWith({x, y, f.b1, f.b2});
    ASSERT_EQ(f.vm.groups().size(), 2u);
    ASSERT_EQ(::unlink(x.path.constData()), 0);
    f.vm.handleDeleted({QFile::encodeName(f.p("home/Alias/x.jpg"))});
    EXPECT_EQ(f.vm.groups().size(), 1u);
    EXPECT_TRUE(QFile::exists(f.p("home/Bilder \u00fc/y.jpg")));
}

TEST(SimilarPhotosVM, SearchFocusAndKeys) {
    VMFixture f;
    f.scanAll();
    // Down moves to the next group, not past the last; Up not before the first.
    EXPECT_FALSE(f.vm.groupStep(-1));
    EXPECT_TRUE(f.vm.groupStep(+1));
    EXPECT_EQ(f.vm.current()->items.front().path, f.b1.path);
    EXPECT_FALSE(f.vm.groupStep(+1));
    // Photos: order by size, largest first; Space checks, a second Space unchecks.
    EXPECT_TRUE(f.vm.groupStep(-1));
    EXPECT_FALSE(f.vm.photoStep(-1));
    EXPECT_TRUE(f.vm.photoStep(+1));
    EXPECT_EQ(f.vm.focusedURL(), f.a2.path);
    EXPECT_TRUE(f.vm.photoToggle());
    EXPECT_TRUE(f.vm.isSelected(f.a2));
    EXPECT_EQ(f.vm.previewURL(f.vm.current()), f.a2.path);
    f.vm.photoToggle();
    EXPECT_FALSE(f.vm.isSelected(f.a2));

    // A query hiding every group clears the place but stays in results.
    f.vm.setQuery(QStringLiteral("nothing like it"));
    f.vm.reconcileSelection();
    EXPECT_FALSE(f.vm.current());
    EXPECT_FALSE(f.vm.focusedURL());
    EXPECT_EQ(f.vm.stage(), Stage::results);
    EXPECT_FALSE(f.vm.leftKeysActive());
    // The folder is searched, without accents; the hidden group's index is 0.
    f.vm.setQuery(QStringLiteral("  FOTOS ETE "));
    f.vm.reconcileSelection();
    ASSERT_EQ(f.vm.visibleGroups().size(), 1u);
    f.vm.selectGroup(f.vm.groups()[1]);
    EXPECT_EQ(f.vm.groupIndex(), 0);

    // The preview: the focused photo, else the first checked, else the first.
    f.vm.setQuery({});
    f.vm.selectGroup(f.vm.groups()[0], 0);
    f.vm.setFocusedURL(f.b1.path);
    f.vm.setSelected(f.a3, true);
    EXPECT_EQ(f.vm.previewURL(f.vm.groups()[0]), f.a3.path);
    EXPECT_EQ(f.vm.previewURL(f.vm.groups()[1]), f.b1.path);
    EXPECT_FALSE(f.vm.previewURL(std::nullopt));
}

TEST(SimilarPhotosVM, ProgressAndStartOver) {
    VMFixture f;
    // The scan fills nine tenths of the bar, clamped to 0..1.
    struct Case {
        double scan, expected;
    } cases[] = {{0, 0}, {0.5, 0.45}, {1, 0.9}, {2, 0.9}, {-1, 0}, {std::nan(""), 0}};
    f.vm.startScan();
    for (const Case& c : cases) {
        f.engine.requests.back().progress({1, 1, 1, "/x", c.scan});
        EXPECT_NEAR(f.vm.overallProgress(), c.expected, 1e-9) << c.scan;
    }
    f.scanAll();
    EXPECT_NEAR(f.vm.overallProgress(), 0.1, 1e-9);  // the scan's 0 here, the pass's 1
    f.vm.setLevel(L::near);
    f.vm.setQuery(QStringLiteral("a"));
    f.vm.setSortKey(SortKey::name);
    f.vm.setSelected(f.a1, true);
    f.vm.startOverReset();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.vm.level(), L::near);
    EXPECT_TRUE(f.vm.rootChoice());
    EXPECT_TRUE(f.vm.query().isEmpty());
    EXPECT_EQ(f.vm.sortKey(), SortKey::size);
    EXPECT_FALSE(f.vm.isAscending());
    EXPECT_TRUE(f.vm.sel().isEmpty());
    EXPECT_EQ(f.engine.cancelAllPosts, 0);
}
