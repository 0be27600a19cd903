#include "features/space/SpaceScanBackend.h"
#include "scan/TWScanStore.h"
#include "tests/common/TestSupport.h"
#include "tests/features/space/SpaceFakes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tw::test::space;
using space::stableNodeID;

TEST(SizeTree, StableIDsFollowTheRelativePath) {
    EXPECT_EQ(stableNodeID("abc").toString(QUuid::WithoutBraces).toUpper(),
              QStringLiteral("9BD0030C-5C88-E009-E142-E0C85FE4145E"));
    // Continued ids equal ids of the whole key, below the root and deeper.
    EXPECT_EQ(space::stableChildID(stableNodeID("/"), true, "a"), stableNodeID("a"));
    EXPECT_EQ(space::stableChildID(stableNodeID("a/b"), false, "c"), stableNodeID("a/b/c"));

    // Two scans of the same folder give every node the same id.
    const std::vector<FileSpec> files{{"/r/a/x", 10}, {"/r/a/y", 20}, {"/r/b", 5}};
    auto first = buildTree("/r", files);
    auto second = buildTree("/r", files);
    ASSERT_EQ(first->count(), second->count());
    for (std::uint32_t i = 0; i < first->count(); ++i) {
        EXPECT_EQ(first->id(i), second->id(i));
        EXPECT_EQ(first->indexOf(first->id(i)), i);
    }
    EXPECT_EQ(first->id(SizeTree::root()), stableNodeID("/"));
    EXPECT_EQ(first->indexOf(QUuid::createUuid()), space::kNoNode);
}

TEST(SizeTree, BuildsFoldersFromTheEntriesBelowThem) {
    auto tree = buildTree("/r", {{"/r/a", 4096, true}, {"/r/a/x", 10}, {"/r/a/y", 20}});
    const std::uint32_t root = SizeTree::root();
    EXPECT_EQ(tree->size(root), 30);
    EXPECT_EQ(tree->name(root), QStringLiteral("r"));
    EXPECT_TRUE(tree->relPath(root).isEmpty());
    ASSERT_EQ(tree->childCount(root), 1u);
    const std::uint32_t a = tree->child(root, 0);
    EXPECT_EQ(tree->name(a), QStringLiteral("a"));
    EXPECT_EQ(tree->size(a), 30);  // the folder's own 4096 bytes count for nothing
    EXPECT_FALSE(tree->isFile(a));
    ASSERT_EQ(tree->childCount(a), 2u);
    EXPECT_EQ(tree->relPath(tree->child(a, 0)), "a/y");
    EXPECT_EQ(tree->relPath(tree->child(a, 1)), "a/x");
    EXPECT_EQ(tree->indexInParent(tree->child(a, 1)), 1);
    EXPECT_EQ(tree->indexInParent(root), -1);
    EXPECT_EQ(tree->parent(a), root);
}

TEST(SizeTree, EdgeCasesOfPathsAndOrder) {
    // Equal sizes: the greater name first.
    auto tree = buildTree("/r", {{"/r/apple", 7}, {"/r/pear", 7}, {"/r/fig", 9}});
    EXPECT_EQ(tree->name(tree->child(0, 0)), QStringLiteral("fig"));
    EXPECT_EQ(tree->name(tree->child(0, 1)), QStringLiteral("pear"));
    EXPECT_EQ(tree->name(tree->child(0, 2)), QStringLiteral("apple"));

    // An entry outside the root goes under the root by all its components;
    // an entry at the root's own path becomes a child named after it.
    tree = buildTree("/r", {{"/elsewhere/f", 3}, {"/r", 2}});
    EXPECT_EQ(tree->size(0), 5);
    EXPECT_NE(at(*tree, "elsewhere/f"), space::kNoNode);
    const std::uint32_t self = at(*tree, "r");
    ASSERT_NE(self, space::kNoNode);
    EXPECT_TRUE(tree->isFile(self));

    // Nothing but folders: an empty root that counts as a file.
    tree = buildTree("/r", {{"/r/d", 4096, true}});
    EXPECT_EQ(tree->childCount(0), 0u);
    EXPECT_EQ(tree->size(0), 0);
    EXPECT_TRUE(tree->isFile(0));

    // Names that are not UTF-8 stay bytes from the path to the identifier.
    const QByteArray odd("/r/caf\xe9/\xff\xfe");
    auto source = std::make_shared<VectorEntrySource>(
        "/r", std::vector<SizeEntrySource::Entry>{{odd, 11, false, false}, {"/r/Con 자백", 5, false, false}});
    tree = buildTree(*source);
    const std::uint32_t leaf = tree->indexOf(stableNodeID("caf\xe9/\xff\xfe"));
    ASSERT_NE(leaf, space::kNoNode);
    EXPECT_EQ(tree->relPath(leaf), QByteArray("caf\xe9/\xff\xfe"));
    EXPECT_EQ(tree->nameBytes(leaf), QByteArrayView("\xff\xfe"));
    EXPECT_NE(at(*tree, "Con 자백"), space::kNoNode);

    // The root's name: its last component, or the whole path.
    EXPECT_EQ(SizeTree::rootNameOf("/"), "/");
    EXPECT_EQ(SizeTree::rootNameOf("/home/me/"), "me");
}

TEST(SizeTree, Hues) {
    struct Case {
        int depth;
        double parent;
        std::size_t i, n;
        double hue;
    } cases[] = {
        {0, 0, 0, 9, 0.0833}, {0, 0, 7, 9, 0.0833},  // the eighth child of the root wraps round
        {0, 0, 4, 9, 0.5},    {2, 0.3, 0, 1, 0.3},   // an only child keeps its parent's hue
        {1, 0.5, 0, 3, 0.461}, {1, 0.5, 1, 3, 0.5}, {1, 0.5, 2, 3, 0.539},
        {1, 0.0, 0, 2, 0.961}, {1, 0.0, 1, 2, 0.039},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(space::childHue(c.depth, c.parent, c.i, c.n), c.hue, 0.0005)
            << c.depth << " " << c.parent << " " << c.i << "/" << c.n;

    auto tree = buildTree("/r", {{"/r/a/x", 30}, {"/r/a/y", 20}, {"/r/a/z", 10}, {"/r/b", 5}});
    EXPECT_FALSE(tree->hue(0).has_value());
    EXPECT_NEAR(*tree->hue(at(*tree, "a")), 0.0833, 1e-9);
    EXPECT_NEAR(*tree->hue(at(*tree, "b")), 0.0, 1e-9);
    EXPECT_NEAR(*tree->hue(at(*tree, "a/y")), 0.0833, 1e-9);  // the middle one of three keeps the hue
}

TEST(SizeTree, CancelledBuildYieldsNothing) {
    auto source = entries("/r", {{"/r/a", 1}, {"/r/b", 2}});
    EXPECT_EQ(SizeTree::makeIntermediate(*source, [] { return true; }), nullptr);
    auto tb = SizeTree::makeIntermediate(*source);
    EXPECT_EQ(SizeTree::makeTree(*tb, "r", [] { return true; }), nullptr);
}

namespace {

// Every fact of every node, so two trees compare whole.
void expectSameTree(const SizeTree& a, const SizeTree& b) {
    ASSERT_EQ(a.count(), b.count());
    for (std::uint32_t i = 0; i < a.count(); ++i) {
        SCOPED_TRACE(a.relPath(i).toStdString());
        EXPECT_EQ(a.nameBytes(i), b.nameBytes(i));
        EXPECT_EQ(a.size(i), b.size(i));
        EXPECT_EQ(a.parent(i), b.parent(i));
        EXPECT_EQ(a.childCount(i), b.childCount(i));
        EXPECT_EQ(a.isFile(i), b.isFile(i));
        EXPECT_EQ(a.height(i), b.height(i));
        EXPECT_EQ(a.id(i), b.id(i));
        EXPECT_EQ(a.hue(i), b.hue(i));
    }
}

}  // namespace

// A real scan's tree read from the store's folders and names is the tree the
// entries' path texts give: odd names (not UTF-8, newline, spaces, Hangul),
// links to files and folders, hard links (counted once), a package, empty
// folders and a branch deeper than PATH_MAX.
TEST(SizeTree, TreeFromTheScanStoreEqualsTheTreeFromPaths) {
    tw::test::FixtureTree fixture;
    fixture.sizedFile(QStringLiteral("Con 자백/노래 1.m4a"), 9000);
    fixture.sizedFile(QStringLiteral("Con 자백/line\nbreak.txt"), 300);
    fixture.sizedFile(QStringLiteral("a/b/c/d/e/f/g/deep.bin"), 5000);
    fixture.sizedFile(QStringLiteral("a/b/same-size-1"), 700);
    fixture.sizedFile(QStringLiteral("a/b/same-size-2"), 700);
    fixture.sizedFile(QStringLiteral("Tool.app/Contents/MacOS/Tool"), 12000);
    fixture.hardlink(QStringLiteral("a/linked-twice"), QStringLiteral("a/b/same-size-1"));
    fixture.symlink(QStringLiteral("link-to-folder"), QStringLiteral("a/b"));
    fixture.symlink(QStringLiteral("a/dangling"), QStringLiteral("nowhere"));
    fixture.folder(QStringLiteral("empty/inside"));
    const QByteArray root = QFile::encodeName(fixture.root());
    // Removed here: the fixture's own clean-up goes through QString, which
    // cannot name it.
    const QByteArray odd = root + "/Con \xff\xfe latin1 \xe9.dat";
    const std::shared_ptr<void> removeOdd(nullptr, [odd](void*) { ::unlink(odd.constData()); });
    {
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);
    }
    tw::test::DeepChain deep(fixture.root(), 2100, "bottom.txt", QByteArray(333, 'z'));

    TWScanService service;
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
    std::optional<TWScanService::Result> result;
    service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) { result = r; });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); }, 60000));
    ASSERT_FALSE(result->isCancelled());

    const auto source = space::SpaceScanBackend::entriesOf(*result);
    ASSERT_NE(source->nodeList(), nullptr);
    ASSERT_EQ(source->nodeList()->store()->rootPath(), root);  // so the store's own route is the one taken
    auto fromStore = SizeTree::makeTree(*SizeTree::makeIntermediate(*source), SizeTree::rootNameOf(root));
    auto fromPaths = SizeTree::makeTree(*SizeTree::makeIntermediateFromPaths(*source), SizeTree::rootNameOf(root));
    fromStore->assignHues();
    fromPaths->assignHues();
    expectSameTree(*fromStore, *fromPaths);
    // The page's route: the finished tree in one pass over the store.
    ASSERT_TRUE(SizeTree::readsStoreDirectly(*source));
    auto direct = SizeTree::build(*source, SizeTree::rootNameOf(root));
    ASSERT_NE(direct, nullptr);
    expectSameTree(*direct, *fromPaths);
    EXPECT_EQ(SizeTree::build(*source, "r", [] { return true; }), nullptr);

    // The fixture's facts, so the comparison is not of two empty trees.
    EXPECT_NE(at(*fromStore, "Con 자백/노래 1.m4a"), space::kNoNode);
    EXPECT_NE(at(*fromStore, "Con \xff\xfe latin1 \xe9.dat"), space::kNoNode);
    const std::uint32_t b = at(*fromStore, "a/b");
    const std::uint32_t linked = at(*fromStore, "a/linked-twice");
    ASSERT_NE(b, space::kNoNode);
    ASSERT_NE(linked, space::kNoNode);
    EXPECT_EQ(fromStore->size(linked) + fromStore->size(at(*fromStore, "a/b/same-size-1")),
              fromStore->size(at(*fromStore, "a/b/same-size-2")));
    EXPECT_EQ(fromStore->height(at(*fromStore, "")), 255);  // the deep chain, held at 255
    EXPECT_EQ(at(*fromStore, "empty"), space::kNoNode);
}

// A list long enough to be read by several threads in blocks, with a level
// wide enough to be placed by several threads at once, gives the same tree
// as the path route: 14,000 folders side by side, each holding one file of
// one of a few sizes (so names break most ties), some of them empty, some a
// package; files with a second name in a folder of their own, so the name
// that counts the bytes (the first in the list) may lie in another block.
TEST(SizeTree, ALongListBuiltByThreadsEqualsTheTreeFromPaths) {
    tw::test::FixtureTree fixture{tw::test::FixtureTree::InMemory{}};
    for (int i = 0; i < 14000; ++i) {
        const QString folder = QStringLiteral("폴더 %1").arg(i);
        if (i % 5 == 0) {
            fixture.folder(folder);
            continue;
        }
        const QString file = folder + QStringLiteral("/노래 %1.m4a").arg(i % 11);
        fixture.sizedFile(file, (i % 3) * 5000);
        if (i % 700 == 1)
            fixture.hardlink(QStringLiteral("links/%1").arg(i), file);
        if (i % 3000 == 2)
            fixture.sizedFile(folder + QStringLiteral("/Tool %1.app/Contents/MacOS/Tool").arg(i), 12000 + i);
    }
    const QByteArray root = QFile::encodeName(fixture.root());
    TWScanService service;
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
    std::optional<TWScanService::Result> result;
    service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) { result = r; });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); }, 120000));
    const auto source = space::SpaceScanBackend::entriesOf(*result);
    ASSERT_TRUE(SizeTree::readsStoreDirectly(*source));
    ASSERT_GT(source->count(), 16384u);  // more than one block of the list
    auto direct = SizeTree::build(*source, SizeTree::rootNameOf(root));
    auto fromPaths = SizeTree::makeTree(*SizeTree::makeIntermediateFromPaths(*source), SizeTree::rootNameOf(root));
    fromPaths->assignHues();
    ASSERT_EQ(direct->childCount(SizeTree::root()), 11200u + 1u);
    expectSameTree(*direct, *fromPaths);
    for (std::uint32_t i = 0; i < direct->count(); ++i)
        ASSERT_EQ(direct->indexOf(direct->id(i)), i);
    // Each linked file counts its bytes under one of its two names only.
    const std::uint32_t links = at(*direct, "links");
    ASSERT_NE(links, space::kNoNode);
    for (int i = 1; i < 14000; i += 700) {
        const std::uint32_t a = at(*direct, QStringLiteral("폴더 %1/노래 %2.m4a").arg(i).arg(i % 11).toUtf8());
        const std::uint32_t b = at(*direct, QByteArray("links/") + QByteArray::number(i));
        ASSERT_NE(a, space::kNoNode);
        ASSERT_NE(b, space::kNoNode);
        EXPECT_EQ(std::min(direct->size(a), direct->size(b)), 0) << i;
        EXPECT_EQ(std::max(direct->size(a), direct->size(b)) > 0, i % 3 != 0) << i;
    }
}

// The tree read from a store names its nodes from the store's pool, which it
// keeps: the names stay readable after the scan's result is gone.
TEST(SizeTree, NamesOutliveTheScanResult) {
    tw::test::FixtureTree fixture{tw::test::FixtureTree::InMemory{}};
    fixture.sizedFile(QStringLiteral("폴더/노래.m4a"), 4000);
    fixture.sizedFile(QStringLiteral("line\nbreak.txt"), 100);
    const QByteArray root = QFile::encodeName(fixture.root());
    std::shared_ptr<SizeTree> tree;
    {
        TWScanService service;
        const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
        std::optional<TWScanService::Result> result;
        service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) { result = r; });
        ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); }, 60000));
        auto source = space::SpaceScanBackend::entriesOf(*result);
        ASSERT_TRUE(SizeTree::readsStoreDirectly(*source));
        tree = SizeTree::build(*source, SizeTree::rootNameOf(root));
    }
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->relPath(at(*tree, "폴더/노래.m4a")), QByteArray("폴더/노래.m4a"));
    EXPECT_EQ(tree->nameBytes(at(*tree, "line\nbreak.txt")), QByteArrayView("line\nbreak.txt"));
}
