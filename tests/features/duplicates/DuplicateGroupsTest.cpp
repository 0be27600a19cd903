#include "features/duplicates/DuplicateGroups.h"
#include "tests/common/TestSupport.h"
#include "tests/features/duplicates/DuplicateFixtures.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using dupfix::node;
using dupfix::pathsOf;
using Raw = std::vector<TWScanService::Group>;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

std::vector<std::vector<QByteArray>> sortedPaths(const std::vector<DupGroup>& groups) {
    std::vector<std::vector<QByteArray>> out;
    for (const DupGroup& g : groups) {
        auto p = pathsOf(g);
        std::sort(p.begin(), p.end());
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Ignore entries hide their own path and everything below it: a near-named
// sibling stays, a trailing slash changes nothing, an entry spelled through a
// link matches the real folder, and a group left with one file is dropped.
TEST(DuplicateGroups, IgnoreEntriesHideThePathAndBelowOnly) {
    tw::test::FixtureTree tree;
    tree.folder(QStringLiteral("Photos/Trip"));
    tree.folder(QStringLiteral("Photos2"));
    tree.folder(QStringLiteral("Docs"));
    tree.symlink(QStringLiteral("Linked"), tree.path(QStringLiteral("Docs")));
    const QByteArray same("same bytes");
    auto n = [&](const QString& rel) { return node(tree.path(rel), 1000, same); };
    const TWScanService::Group g{n(QStringLiteral("Photos/a.jpg")), n(QStringLiteral("Photos/Trip/b.jpg")),
                                 n(QStringLiteral("Photos2/c.jpg")), n(QStringLiteral("Docs/d.jpg")),
                                 n(QStringLiteral("Docs/é.jpg"))};

    struct Case {
        const char* what;
        QStringList ignore;
        std::vector<QString> kept;
    };
    const std::vector<Case> cases{
        {"no entry", {}, {"Photos/a.jpg", "Photos/Trip/b.jpg", "Photos2/c.jpg", "Docs/d.jpg", "Docs/é.jpg"}},
        {"folder", {tree.path("Photos")}, {"Photos2/c.jpg", "Docs/d.jpg", "Docs/é.jpg"}},
        {"trailing slash", {tree.path("Photos") + "/"}, {"Photos2/c.jpg", "Docs/d.jpg", "Docs/é.jpg"}},
        {"one file", {tree.path("Docs/é.jpg")}, {"Photos/a.jpg", "Photos/Trip/b.jpg", "Photos2/c.jpg", "Docs/d.jpg"}},
        {"through a link", {tree.path("Linked")}, {"Photos/a.jpg", "Photos/Trip/b.jpg", "Photos2/c.jpg"}},
        {"relative entry ignored", {QStringLiteral("Photos")},
         {"Photos/a.jpg", "Photos/Trip/b.jpg", "Photos2/c.jpg", "Docs/d.jpg", "Docs/é.jpg"}},
        {"all but one", {tree.path("Photos"), tree.path("Docs")}, {}},
    };
    for (const Case& c : cases) {
        const auto built = buildDuplicateGroups(Raw{g}, c.ignore);
        ASSERT_TRUE(built) << c.what;
        std::vector<QByteArray> expected;
        for (const QString& rel : c.kept)
            expected.push_back(b(tree.path(rel)));
        std::sort(expected.begin(), expected.end());
        if (expected.empty()) {
            EXPECT_TRUE(built->groups.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(built->groups.size(), 1u) << c.what;
        auto got = pathsOf(built->groups[0]);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(built->groups[0].totalBytes, qint64(1000 * expected.size())) << c.what;
    }
}

// Raw groups of equal contents merge; a path listed twice counts once; files
// the engine could not confirm by a full hash never form or join a group, and
// files whose contents differ (a one-byte variant the samples could not tell
// apart) are never offered as copies of each other.
TEST(DuplicateGroups, OnlyConfirmedEqualContentsGroup) {
    const QByteArray a(500, 'a');
    QByteArray variant = a;
    variant[250] = 'b';
    const DupNode a1 = node("/h/a1", 500, a), a2 = node("/h/a2", 500, a), a3 = node("/h/a3", 500, a);
    const DupNode v1 = node("/h/v1", 500, variant);
    const DupNode n1 = node("/h/n1", 500, QByteArray()), n2 = node("/h/n2", 500, QByteArray());
    DupNode a1again = a1;
    a1again.id = QUuid::createUuid();  // the same path seen again

    const auto built = buildDuplicateGroups(Raw{{a1, a2}, {a3, a1again}, {n1, n2}, {v1, a3}, {n1, a2, n2}}, {});
    ASSERT_TRUE(built);
    ASSERT_EQ(built->groups.size(), 1u);
    const DupGroup& g = built->groups[0];
    EXPECT_EQ(sortedPaths(built->groups), (std::vector<std::vector<QByteArray>>{{"/h/a1", "/h/a2", "/h/a3"}}));
    EXPECT_EQ(g.totalBytes, 1500);
    EXPECT_EQ(g.key, QStringLiteral("500-F:") + QString::fromLatin1(a1.fullHash->toBase64()));
    EXPECT_FALSE(duplicateGroupKey(n1));

    // Hashless only, or a variant beside one copy: nothing at all.
    EXPECT_TRUE(buildDuplicateGroups(Raw{{n1, n2}, {v1, a1}}, {})->groups.empty());
}

// The files of each group keep the order they were met in, whether a raw
// group becomes a group whole or is merged or split: a whole group with a
// path twice, copies met again in a later mixed group, a folder beside two
// copies, equal hashes of different sizes and a hashless file beside a copy.
TEST(DuplicateGroups, FilesKeepTheirOrderWhenMovedOrMerged) {
    const DupNode a1 = node("/a/1", 100, "a"), a2 = node("/a/2", 100, "a"), a3 = node("/a/3", 100, "a"),
                  a4 = node("/a/4", 100, "a");
    const DupNode b1 = node("/b/1", 150, "b"), b2 = node("/b/2", 150, "b");
    const DupNode c1 = node("/c/1", 50, "c"), c2 = node("/c/2", 50, "c");
    const DupNode d1 = node("/d/1", 100, "d"), d2 = node("/d/2", 100, "d");
    DupNode folder = node("/d/sub", 100, "d");
    folder.isDir = true;
    const DupNode e1 = node("/e/1", 10, "e"), e2 = node("/e/2", 20, "e");
    const DupNode hashless = node("/n/1", 100, QByteArray());
    const Raw raw{{a1, a2}, {b1, b2, b1}, {a3, c1, c2, a1}, {d1, folder, d2}, {e1, e2}, {a4, hashless}};

    Raw moved = raw;
    const auto built = buildDuplicateGroups(std::move(moved), {});
    ASSERT_TRUE(built);
    std::vector<std::vector<QByteArray>> got;
    for (const DupGroup& g : built->groups) {
        got.push_back(pathsOf(g));
        EXPECT_EQ(g.key, duplicateGroupKey(g.files.front()));
    }
    EXPECT_EQ(got, (std::vector<std::vector<QByteArray>>{
                       {"/a/1", "/a/2", "/a/3", "/a/4"}, {"/b/1", "/b/2"}, {"/d/1", "/d/2"}, {"/c/1", "/c/2"}}));
    EXPECT_EQ(built->groups[0].totalBytes, 400);
    EXPECT_EQ(built->groups[1].totalBytes, 300);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(buildDuplicateGroups(raw, {})->groups, built->groups);
}

TEST(DuplicateGroups, LargestTotalFirstAndCancelPublishesNothing) {
    const DupNode s1 = node("/s1", 10, "s"), s2 = node("/s2", 10, "s");
    const DupNode l1 = node("/l1", 90, "l"), l2 = node("/l2", 90, "l");
    const DupNode m1 = node("/m1", 40, "m"), m2 = node("/m2", 40, "m"), m3 = node("/m3", 40, "m");
    const auto built = buildDuplicateGroups(Raw{{s1, s2}, {m1, m2, m3}, {l1, l2}}, {});
    ASSERT_TRUE(built);
    std::vector<qint64> totals;
    for (const DupGroup& g : built->groups)
        totals.push_back(g.totalBytes);
    EXPECT_EQ(totals, (std::vector<qint64>{180, 120, 20}));

    std::atomic<bool> cancel{true};
    EXPECT_FALSE(buildDuplicateGroups(Raw{{s1, s2}}, {}, &cancel));
}

// The orders of both panes and the search, as one table over three groups.
TEST(DuplicateGroups, OrdersAndSearch) {
    const QDateTime early(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC), late(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
    const DupGroup resume{"r", 300, {node("/u/Docs/Résumé.pdf", 150, "r", early), node("/u/Mail/cv.pdf", 150, "r", late)}};
    const DupGroup beta{"b", 900, {node("/u/Pics/beta.jpg", 450, "b", early), node("/u/Old/beta.jpg", 450, "b")}};
    const DupGroup alpha{"a", 100, {node("/u/Music/Alpha.mp3", 50, "a"), node("/u/Music/copy.mp3", 50, "a")}};
    const std::vector<DupGroup> groups{beta, resume, alpha};

    auto keys = [](const std::vector<DupGroup>& gs) {
        QStringList k;
        for (const DupGroup& g : gs)
            k << g.key;
        return k.join(QLatin1Char(','));
    };
    struct Case {
        QString query;
        SortKey key;
        bool ascending;
        QString expected;
    };
    const std::vector<Case> cases{
        {"", SortKey::size, false, "b,r,a"},
        {"", SortKey::size, true, "a,r,b"},
        {"", SortKey::name, true, "a,b,r"},  // first files: Alpha, beta, Résumé
        {"", SortKey::name, false, "r,b,a"},
        {"", SortKey::date, false, "r,b,a"},  // the group without dates goes last descending
        {"", SortKey::date, true, "a,b,r"},   // and first ascending
        {"   \n", SortKey::size, false, "b,r,a"},
        {"resume", SortKey::size, false, "r"},
        {"MUSIC", SortKey::size, false, "a"},  // matched on the path too
        {"nothing", SortKey::size, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys(visibleDuplicateGroups(groups, c.query, c.key, c.ascending)), c.expected)
            << c.query.toStdString() << " " << int(c.key) << c.ascending;

    // Files: by name ascending, by date descending (no date is the distant past).
    auto names = [](const std::vector<DupNode>& fs) {
        QStringList n;
        for (const DupNode& f : fs)
            n << QString::fromUtf8(f.path);
        return n.join(QLatin1Char(','));
    };
    EXPECT_EQ(names(sortedFiles(beta.files, SortKey::date, false)), "/u/Pics/beta.jpg,/u/Old/beta.jpg");
    EXPECT_EQ(names(sortedFiles(resume.files, SortKey::name, true)), "/u/Mail/cv.pdf,/u/Docs/Résumé.pdf");
}

TEST(DuplicateGroups, DeletionItemsCarryEachMarkedFileOnce) {
    QSet<DupNode> sel{node("/h/b.bin", 20, "x"), node("/h/a.bin", 20, "x")};
    DupNode odd = node(QString(), 20, "x");
    odd.path = QByteArray("/h/\xff\xfe.bin");  // not UTF-8: handed over as its bytes
    sel.insert(odd);
    const auto items = deletionItemsFromNodes(sel);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].url.path(), QByteArray("/h/a.bin"));
    EXPECT_EQ(items[0].name, QStringLiteral("a.bin"));
    EXPECT_EQ(items[0].size, 20);
    EXPECT_EQ(items[2].url.path(), odd.path);

    const QSet<DupNode> left = excludeDeletedNodes(sel, {QByteArray("/h/a.bin")});
    EXPECT_EQ(left.size(), 2);
}

// The comparable paths the build resolves folder by folder are those each
// path gets resolved on its own: Hangul, a newline and bytes that are not
// UTF-8 in names, a path through a link to a folder, a dangling link, a
// missing file, a hard link and a deep branch.
TEST(DuplicateGroups, ComparablePathsOfTheBuildEqualEachPathResolvedAlone) {
    tw::test::FixtureTree tree;
    const QByteArray same("same bytes");
    std::vector<QByteArray> paths;
    paths.push_back(b(tree.file(QStringLiteral("한글 폴더/사진.jpg"), same)));
    paths.push_back(b(tree.file(QStringLiteral("new\nline/a.bin"), same)));
    const QByteArray raw = b(tree.root()) + "/raw\xff\xfe";
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    const QByteArray rawFile = raw + "/b\xff.bin";
    const int fd = ::open(rawFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, same.constData(), size_t(same.size())), same.size());
    ::close(fd);
    paths.push_back(rawFile);
    tree.symlink(QStringLiteral("via"), tree.path(QStringLiteral("한글 폴더")));
    paths.push_back(b(tree.path(QStringLiteral("via/사진.jpg"))));
    tree.symlink(QStringLiteral("dangling.bin"), tree.path(QStringLiteral("nowhere.bin")));
    paths.push_back(b(tree.path(QStringLiteral("dangling.bin"))));
    paths.push_back(b(tree.path(QStringLiteral("gone/x.bin"))));
    paths.push_back(b(tree.hardlink(QStringLiteral("한글 폴더/hard.jpg"), QStringLiteral("한글 폴더/사진.jpg"))));
    const tw::test::DeepChain chain(tree.root(), 40, "deep.bin", same);
    paths.push_back(chain.bottom() + "/deep.bin");

    TWScanService::Group group;
    for (const QByteArray& p : paths)
        group.push_back(node(QFile::decodeName(p), same.size(), same));
    for (auto& n : group)
        n.path = paths[size_t(&n - group.data())];  // the bytes themselves, whatever decoding did
    const auto built = buildDuplicateGroups(Raw{group}, {});
    ASSERT_TRUE(built);
    for (const QByteArray& p : paths) {
        ASSERT_TRUE(built->comparable.contains(p)) << p.toStdString();
        EXPECT_EQ(built->comparable.value(p), comparablePath(p)) << p.toStdString();
    }
    // Groups published first, their look-ups made afterwards: the same
    // groups, and the same comparable paths and folds once added.
    const auto first = buildDuplicateGroups(Raw{group}, {}, nullptr, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->groups, built->groups);
    EXPECT_TRUE(first->comparable.isEmpty());
    EXPECT_TRUE(first->folded.isEmpty());
    std::vector<QByteArray> shown;
    for (const DupGroup& g : first->groups)
        for (const DupNode& f : g.files)
            shown.push_back(f.path);
    const auto lookups = duplicateFileLookups(shown, true);
    ASSERT_TRUE(lookups);
    EXPECT_EQ(lookups->comparable, built->comparable);
    ASSERT_EQ(lookups->folded.size(), built->folded.size());
    for (auto it = built->folded.cbegin(); it != built->folded.cend(); ++it) {
        ASSERT_TRUE(lookups->folded.contains(it.key())) << it.key().toStdString();
        EXPECT_EQ(lookups->folded.value(it.key()).name, it.value().name) << it.key().toStdString();
        EXPECT_EQ(lookups->folded.value(it.key()).path, it.value().path) << it.key().toStdString();
    }
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(duplicateFileLookups(shown, true, &stop));
    // Names that are not text are removed here, by their bytes.
    ::unlink(rawFile.constData());
    ::rmdir(raw.constData());
}

// The engine hands its groups and their files over in whatever order its
// threads and tables gave them. In path order first, the same copies build the
// same groups, each named by the same file, whatever that order was: equal
// totals, a group split over two of the engine's groups, non-ASCII names.
TEST(DuplicateGroups, CopiesInPathOrderBuildTheSameGroupsWhateverOrderTheEngineGave) {
    const DupNode beach = node("/h/Urlaub/Strand am Meer.png", 250, "p"),
                  img = node("/h/Downloads/IMG_2041.png", 250, "p");
    const DupNode apfel = node("/h/\xc3\x84pfel/liste.txt", 250, "t"), zeug = node("/h/Zeug/liste.txt", 250, "t");
    const DupNode m1 = node("/h/Musik/a.mp3", 90, "m"), m2 = node("/h/Musik/b.mp3", 90, "m"),
                  m3 = node("/h/Backup/a.mp3", 90, "m"), m4 = node("/h/Zeug/a.mp3", 90, "m");
    const Raw given{{beach, img}, {apfel, zeug}, {m1, m2}, {m4, m3}};
    auto reversedFiles = [](Raw raw) {
        for (auto& g : raw)
            std::reverse(g.begin(), g.end());
        return raw;
    };
    auto reversedGroups = [](Raw raw) {
        std::reverse(raw.begin(), raw.end());
        return raw;
    };
    const struct {
        const char* name;
        Raw raw;
    } orders[] = {{"as given", given},
                  {"files reversed", reversedFiles(given)},
                  {"groups reversed", reversedGroups(given)},
                  {"both reversed", reversedGroups(reversedFiles(given))}};
    std::vector<std::vector<QByteArray>> expected;
    for (const auto& order : orders) {
        Raw raw = order.raw;
        putRawGroupsInPathOrder(raw);
        const auto built = buildDuplicateGroups(std::move(raw), {});
        ASSERT_TRUE(built) << order.name;
        std::vector<std::vector<QByteArray>> got;
        for (const DupGroup& g : built->groups)
            got.push_back(pathsOf(g));
        if (expected.empty()) {
            expected = got;
            ASSERT_EQ(got, (std::vector<std::vector<QByteArray>>{
                               {img.path, beach.path},
                               {zeug.path, apfel.path},
                               {m3.path, m4.path, m1.path, m2.path}}));
        }
        EXPECT_EQ(got, expected) << order.name;
    }
}
