#include "scan/TWScanStore.h"
#include "tests/common/TestSupport.h"
#include "tests/scan/ScanTestSupport.h"

#include <QCryptographicHash>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

using Options = TWScanService::Options;
using Node = TWScanService::Node;
using NodeList = TWScanService::NodeList;
using Result = TWScanService::Result;
using tw::test::bytes;

namespace {

struct stat lstatOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

// By bytes: QFile cannot open a name that is not UTF-8.
QByteArray contentsOf(const QByteArray& path) {
    QByteArray out;
    if (FILE* f = std::fopen(path.constData(), "rb")) {
        char buf[8192];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, static_cast<qsizetype>(n));
        std::fclose(f);
    }
    return out;
}

// A tree with the names that trip path handling up: not UTF-8, not ASCII,
// blanks, a package, a hidden file, nested folders.
struct Fixture {
    tw::test::FixtureTree tree;
    QByteArray root;
    Fixture() : root(bytes(tree.root())) {
        tree.file("Con 자백/a.txt", "aaa");
        tree.file("Con 자백/deeper/b b.txt", "bb");
        tree.file("Thing.app/Contents/x", QByteArray(10, 'x'));
        tree.file(".hidden", "h");
        tree.file("top.bin", QByteArray(5000, 't'));
        const QByteArray odd = root + "/caf\xe9";
        ::mkdir(odd.constData(), 0755);
        FILE* f = std::fopen((odd + "/r\xe9sum\xe9.txt").constData(), "w");
        std::fputs("odd", f);
        std::fclose(f);
    }
    ~Fixture() {
        // QTemporaryDir cannot remove names it cannot decode.
        ::unlink((root + "/caf\xe9/r\xe9sum\xe9.txt").constData());
        ::rmdir((root + "/caf\xe9").constData());
    }
};

}  // namespace

// Every node a walk hands out carries what the file system says of it, by
// the engine's rules, and its path is rebuilt exactly from folder and name.
TEST(ScanStore, NodesHandedOutMatchTheFileSystem) {
    Fixture fx;
    Options o;
    o.includeDirectories = true;
    o.skipHidden = false;
    o.computeQuickHash = true;
    const Result r = TWScanOperation::walk(fx.root, o);

    std::map<QByteArray, Node> byPath;
    QSet<QUuid> ids;
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
        const Node n = r.nodes[i];
        const TWScanService::NodeRef ref = r.nodes.ref(i);
        // The light handle and the full value agree.
        EXPECT_EQ(ref.path(), n.path);
        EXPECT_EQ(ref.name().toByteArray(), n.name());
        EXPECT_EQ(ref.parentPath(), n.parentPath());
        EXPECT_EQ(ref.size(), n.size);
        EXPECT_EQ(ref.isDir(), n.isDir);
        EXPECT_EQ(ref.id(), n.id);
        EXPECT_EQ(ref.inode(), std::optional<qint64>(n.inode));
        EXPECT_EQ(ref.hasQuickHash(), n.quickHash.has_value());
        // Made again, the same value: a node equals its copy.
        EXPECT_EQ(r.nodes[i], n);
        ids.insert(n.id);
        byPath.emplace(n.path, n);
    }
    EXPECT_EQ(ids.size(), static_cast<qsizetype>(r.nodes.size()));  // identities are unique

    const std::vector<QByteArray> files = {fx.root + "/Con 자백/a.txt", fx.root + "/Con 자백/deeper/b b.txt",
                                           fx.root + "/.hidden", fx.root + "/top.bin",
                                           fx.root + "/caf\xe9/r\xe9sum\xe9.txt"};
    for (const QByteArray& path : files) {
        ASSERT_TRUE(byPath.count(path)) << path.toStdString();
        const Node& n = byPath.at(path);
        const struct stat st = lstatOf(path);
        EXPECT_FALSE(n.isDir);
        EXPECT_EQ(n.size, st.st_size);
        EXPECT_EQ(n.totalSize, 0);
        ASSERT_TRUE(n.mtime) << path.toStdString();
        EXPECT_EQ(n.mtime->toSecsSinceEpoch(), st.st_mtim.tv_sec);
        EXPECT_EQ(n.dev, static_cast<qint64>(st.st_dev));
        EXPECT_EQ(n.inode, static_cast<qint64>(st.st_ino));
        const QByteArray content = contentsOf(path);
        if (content.size() <= 1024)  // the sample is the whole file
            EXPECT_EQ(n.quickHash, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        EXPECT_FALSE(n.fullHash);
        EXPECT_FALSE(n.uti);
    }
    for (const QByteArray& folder : {fx.root + "/Con 자백", fx.root + "/Con 자백/deeper", fx.root + "/caf\xe9"}) {
        ASSERT_TRUE(byPath.count(folder)) << folder.toStdString();
        EXPECT_TRUE(byPath.at(folder).isDir);
        EXPECT_EQ(byPath.at(folder).size, 0);
        EXPECT_FALSE(byPath.at(folder).mtime);
    }
    const Node& app = byPath.at(fx.root + "/Thing.app");
    EXPECT_TRUE(app.isPackage);
    EXPECT_EQ(app.size, 10);
    EXPECT_FALSE(byPath.count(fx.root + "/Thing.app/Contents"));  // a package is not entered
    EXPECT_EQ(byPath.size(), files.size() + 4);
    EXPECT_EQ(r.totalBytes, 3 + 2 + 1 + 5000 + 3 + 10);

    // A root given with a trailing "/" gives the same paths and parents.
    const Result slashed = TWScanOperation::walk(fx.root + "/", o);
    std::set<QByteArray> slashedPaths;
    for (std::size_t i = 0; i < slashed.nodes.size(); ++i) {
        slashedPaths.insert(slashed.nodes.ref(i).path());
        EXPECT_EQ(slashed.nodes.ref(i).parentPath(), slashed.nodes[i].parentPath());
    }
    std::set<QByteArray> plainPaths;
    for (const auto& [path, node] : byPath)
        plainPaths.insert(path);
    EXPECT_EQ(slashedPaths, plainPaths);

    // Parents: each node's folder node, by position in the list.
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
        const std::optional<std::size_t> parent = r.nodes.parentOf(i);
        const QByteArray parentPath = r.nodes.ref(i).parentPath();
        if (parentPath == fx.root)
            EXPECT_FALSE(parent) << r.nodes.ref(i).path().toStdString();  // the root has no node
        else
            ASSERT_TRUE(parent && r.nodes.ref(*parent).path() == parentPath) << r.nodes.ref(i).path().toStdString();
    }
}

TEST(ScanStore, ListsBuiltFromNodesKeepEveryField) {
    std::vector<Node> nodes;
    auto add = [&](const QByteArray& path) -> Node& {
        Node n;
        n.id = QUuid::createUuid();
        n.path = path;
        nodes.push_back(n);
        return nodes.back();
    };
    add("/");
    add("relative");
    add("/top");
    Node& full = add("/a/b/caf\xe9");
    full.size = 12;
    full.totalSize = 4096;
    full.mtime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    full.birth = QDateTime::fromSecsSinceEpoch(-5, Qt::UTC);
    full.uti = QStringLiteral("public.jpeg");
    full.fileType = QStringLiteral("public.image");  // may differ from uti
    full.dev = 7;
    full.inode = 1234567890123;
    full.quickHash = QByteArray("q");
    full.fullHash = QByteArray("");  // empty is not absent
    full.pHash64 = 0x7fffffffffffffffULL;
    full.width = 4000;
    full.height = 3000;
    Node& dir = add("/a/b");
    dir.isDir = true;
    dir.isPackage = true;
    add("/a/b/");  // a trailing slash comes back as given

    const NodeList list(nodes);
    ASSERT_EQ(list.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(list[i], nodes[i]) << nodes[i].path.toStdString();
    EXPECT_EQ(list.toVector(), nodes);

    // Copies share the store; an empty list is empty.
    const NodeList copy = list;
    EXPECT_EQ(copy.store(), list.store());
    EXPECT_TRUE(NodeList().empty());
}

// Past its first few megabytes a store takes its memory in large aligned
// regions: records and names written there read back as written, across
// chunk and region boundaries.
TEST(ScanStore, LargeStoresKeepEveryNodeAcrossTheirRegions) {
    std::vector<Node> nodes;
    constexpr int kCount = 60000;  // several MiB of records, names and side records
    nodes.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        Node n;
        n.id = QUuid::createUuid();
        n.path = "/d" + QByteArray::number(i % 97) + "/f\xc3\xa9-" + QByteArray::number(i) + QByteArray(i % 40, 'x');
        n.size = i * 4099LL;
        n.mtime = QDateTime::fromSecsSinceEpoch(1600000000 + i, Qt::UTC);
        n.inode = 1000000 + i;
        n.dev = 42;
        if (i % 3 == 0)
            n.fullHash = QByteArray::number(i).repeated(5);
        nodes.push_back(std::move(n));
    }
    const NodeList list(nodes);
    ASSERT_EQ(list.size(), nodes.size());
    EXPECT_GT(list.store()->memoryBytes(), std::size_t(4) << 20);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        ASSERT_EQ(list[i], nodes[i]) << i;
}

TEST(ScanStore, DeletedAndCutResultsAreViewsOfTheSameStore) {
    Fixture fx;
    TWScanService service;
    Options o;
    o.includeDirectories = true;
    tw::test::WalkGate gate;
    std::optional<Result> r;
    service.scan(fx.root, o, {}, {}, [&](const Result& result) { r = result; });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return gate.arrived() == 1; }));
    service.markDeleted({fx.root + "/Con 자백/deeper", fx.root + "/top.bin"});
    gate.release();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return r.has_value(); }));
    std::vector<QByteArray> paths;
    for (std::size_t i = 0; i < r->nodes.size(); ++i)
        paths.push_back(r->nodes.ref(i).path());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<QByteArray>{fx.root + "/Con 자백", fx.root + "/Con 자백/a.txt", fx.root + "/Thing.app",
                                              fx.root + "/caf\xe9", fx.root + "/caf\xe9/r\xe9sum\xe9.txt"}));
    EXPECT_EQ(r->totalBytes, 3 + 10 + 3);
    // A parent is found within the view.
    for (std::size_t i = 0; i < r->nodes.size(); ++i) {
        if (r->nodes.ref(i).name() == "a.txt")
            EXPECT_EQ(r->nodes.ref(*r->nodes.parentOf(i)).name().toByteArray(), QByteArray("Con 자백"));
    }
    const Result cut = TWScanService::subtreeResult(*r, fx.root + "/caf\xe9");
    ASSERT_EQ(cut.nodes.size(), 2u);
    EXPECT_EQ(cut.nodes.store(), r->nodes.store());
    EXPECT_EQ(cut.totalBytes, 3);
}

// Marks and cuts are found by name in the store, so a tree deeper than
// PATH_MAX costs one look at each folder, not a path per node.
TEST(ScanStore, DeepResultsAreFilteredAndCutByFolder) {
    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory()};
    tree.file("top.txt", "t");
    const tw::test::DeepChain chain(tree.root(), 6000, "bottom.txt", "b");
    QByteArray level10 = bytes(tree.root());
    for (int i = 0; i < 10; ++i)
        level10 += "/d";
    Options o;
    o.includeDirectories = true;
    TWScanService service;
    tw::test::WalkGate gate;
    std::optional<Result> r;
    service.scan(bytes(tree.root()), o, {}, {}, [&](const Result& result) { r = result; });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return gate.arrived() == 1; }));
    service.markDeleted({level10});
    gate.release();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return r.has_value(); }, 60000));
    // The nine folders above the mark and top.txt remain.
    ASSERT_EQ(r->nodes.size(), 10u);
    EXPECT_EQ(r->totalBytes, 1);

    const Result whole = TWScanOperation::walk(bytes(tree.root()), o);
    ASSERT_EQ(whole.nodes.size(), 6002u);
    const Result cut = TWScanService::subtreeResult(whole, level10);
    EXPECT_EQ(cut.nodes.size(), 6000u - 10 + 1 + 1);  // the folder, the folders below it, the file
    EXPECT_EQ(cut.totalBytes, 1);
}
