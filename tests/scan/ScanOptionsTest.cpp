/*
 * Checks how scan options compare, hash and turn into exclusion lists, and how the service builds
 * a request key from them. The option tests change one field at a time, because requests that
 * differ in any of these fields must not be taken for each other. The preset tests run under a
 * temporary home folder with a non-ASCII name and check list sizes and positions group by group.
 * The last test covers the optional types, where a present but empty value must stay distinct from
 * an absent one.
 */
#include "scan/ScanTables.h"
#include "scan/TWScanService.h"
#include "tests/common/TestSupport.h"
#include "tests/scan/ScanTestSupport.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

using Options = TWScanService::Options;
using Kind = Options::PresetKind;
using tw::test::bytes;

TEST(ScanOptions, EqualityAndHashAgreeField_by_field) {
    Options a, b;
    // The same three names in another order: these are sets, so insertion order must affect
    // neither equality nor the hash.
    a.excludedDirNames = {"node_modules", ".git", "build"};
    b.excludedDirNames = {"build", "node_modules", ".git"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    struct Case {
        const char* what;
        std::function<void(Options&)> change;
    };
    // Each row must move its field off the value in base, or the inequality checks below fail. The
    // two empty vs absent rows set a value that holds nothing, which has to count as a change from
    // no value at all.
    const std::vector<Case> cases = {
        {"skipHidden", [](Options& o) { o.skipHidden = false; }},
        {"skipPackages", [](Options& o) { o.skipPackages = false; }},
        {"followSymlink", [](Options& o) { o.followSymlink = true; }},
        {"allowedUTIs empty vs absent", [](Options& o) { o.allowedUTIs = QSet<QString>{}; }},
        {"scanKey empty vs absent", [](Options& o) { o.scanKey = QString(); }},
        {"prefix order", [](Options& o) { o.excludedPrefixes = {"/b", "/a"}; }},
        {"file names", [](Options& o) { o.excludedFileNames = {".localized"}; }},
        {"extensions", [](Options& o) { o.excludedFileExtensions = {"log"}; }},
        {"minFileSize", [](Options& o) { o.minFileSize = 1; }},
        {"skipVolumesMounts", [](Options& o) { o.skipVolumesMounts = true; }},
    };
    Options base;
    // Two entries are needed for the prefix order row, which sets the same paths reversed.
    // Prefixes are a list, so unlike the names above their order is part of the value.
    base.excludedPrefixes = {"/a", "/b"};
    for (const Case& c : cases) {
        Options changed = base;
        c.change(changed);
        EXPECT_NE(changed, base) << c.what;
        EXPECT_NE(changed.hash(), base.hash()) << c.what;
    }
    // Sets moved between fields do not collide.
    Options names1, names2;
    // The same one-name set sits in two different fields, so a hash that merely summed the
    // contents of the sets would give both the same number.
    names1.excludedFileNames = {"x"};
    names2.excludedDirNames = {"x"};
    EXPECT_NE(names1, names2);
    EXPECT_NE(names1.hash(), names2.hash());
}

TEST(ScanOptions, NodesAreIdentitiesAndAbsentDiffersFromEmpty) {
    TWScanService::Node a;
    a.id = QUuid::createUuid();
    a.path = "/x/photo.jpg";
    TWScanService::Node copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.hash(), a.hash());
    copy.quickHash = QByteArray("");
    EXPECT_NE(copy, a);  // absent vs empty bytes
    TWScanService::Node other = a;
    other.id = QUuid::createUuid();  // same path from another scan
    EXPECT_NE(other, a);
    EXPECT_EQ(a.name(), "photo.jpg");
    EXPECT_EQ(a.parentPath(), "/x");
    TWScanService::Node top;
    top.path = "/etc";
    EXPECT_EQ(top.parentPath(), "/");
}

// Members are initialised in declaration order: tree must exist before home is created in it, and
// home before roots is built from it. Destruction runs the other way, so roots goes before the
// folders do.
class ScanPresets : public ::testing::Test {
protected:
    tw::test::FixtureTree tree;
    QString home = tree.folder("Users/émile");
    tw::test::ScopedRoots roots{home};
};

TEST_F(ScanPresets, TablesPerKind) {
    const QByteArray root = bytes(home + "/Documents");
    tree.folder("Users/émile/Documents");

    const Options space = Options::preset(Kind::spaceAnalyzer, root);
    EXPECT_FALSE(space.skipHidden);
    EXPECT_TRUE(space.includeDirectories);
    EXPECT_TRUE(space.excludedPrefixes.empty());
    EXPECT_TRUE(space.excludedDirNames.isEmpty());
    EXPECT_EQ(space.scanKey, QString("spaceAnalyzer"));
    EXPECT_FALSE(space.skipVolumesMounts);

    const Options dup = Options::preset(Kind::duplicateFinder, root);
    EXPECT_TRUE(dup.skipHidden);
    EXPECT_FALSE(dup.includeDirectories);
    EXPECT_EQ(dup.excludedDirNames.size(), 27);
    EXPECT_EQ(dup.excludedPrefixes.size(), 24u);  // 7 system, 12 private, 4 containers, /Applications
    EXPECT_EQ(dup.excludedPrefixes.back(), "/Applications");
    // The groups follow one another: 0 to 6 system, 7 to 18 private, 19 to 22 containers, 23
    // /Applications. Index 7 is therefore the first private entry and 22 the last container.
    EXPECT_EQ(dup.excludedPrefixes[7], bytes(home) + "/Pictures/Photos Library.photoslibrary");
    EXPECT_EQ(dup.excludedPrefixes[22], bytes(home) + "/Library/Mobile Documents");

    const Options photos = Options::preset(Kind::similarPhotos, root);
    EXPECT_TRUE(photos.computePHash);
    EXPECT_EQ(photos.allowedUTIs, QSet<QString>{"public.image"});
    EXPECT_EQ(photos.excludedDirNames.size(), 62);
    EXPECT_TRUE(photos.excludedDirNames.contains("node_modules"));
    EXPECT_TRUE(photos.excludedDirNames.contains("Thumbnails"));
    EXPECT_FALSE(photos.excludedDirNames.contains("THUMBNAILS"));

    const Options remnants = Options::preset(Kind::appRemnants, root);
    EXPECT_EQ(remnants.excludedPrefixes, ScanTables::systemPrefixes());
    EXPECT_EQ(remnants.excludedDirNames, (QSet<QByteArray>{".git", ".svn", ".hg"}));

    for (Kind k : {Kind::largeOldFinder, Kind::installersFinder}) {
        const Options o = Options::preset(k, root);
        EXPECT_EQ(o.excludedPrefixes, dup.excludedPrefixes);
        EXPECT_EQ(o.scanKey, Options::scanKeyFor(k));
    }
}

TEST_F(ScanPresets, WholeDiskRoot) {
    const Options space = Options::preset(Kind::spaceAnalyzer, "/");
    EXPECT_EQ(space.excludedPrefixes, ScanTables::wholeDiskPrefixes());
    EXPECT_TRUE(space.skipVolumesMounts);

    // "/" is not inside the home folder: no home groups.
    const Options dup = Options::preset(Kind::duplicateFinder, "/");
    // 7 system entries, /Applications at index 7 and 4 more from index 8 on make 12. The size is
    // asserted first because the indexing below would be out of bounds on a shorter list.
    ASSERT_EQ(dup.excludedPrefixes.size(), 12u);
    EXPECT_EQ(dup.excludedPrefixes[7], "/Applications");
    EXPECT_EQ(dup.excludedPrefixes[8], "/System/Volumes/Data");
    EXPECT_TRUE(dup.skipVolumesMounts);
}

TEST_F(ScanPresets, HomeTestIsAPlainPrefixOnResolvedPaths) {
    // A sibling whose name begins with the home folder's name counts as inside.
    const QString sibling = tree.folder("Users/émile-old");
    // Mask 6 is 2 + 4, the groups of 12 and 4 entries, so 7 + 12 + 4 = 23. Outside the home folder
    // the same mask adds nothing and the 7 system entries remain.
    EXPECT_EQ(Options::exclusionPrefixes(bytes(sibling), 6).size(), 23u);
    const QString other = tree.folder("Users/zoe");
    EXPECT_EQ(Options::exclusionPrefixes(bytes(other), 6).size(), 7u);
    // A link to the home folder is the home folder.
    const QString link = tree.symlink("homelink", home);
    EXPECT_EQ(Options::exclusionPrefixes(bytes(link), 6).size(), 23u);
    EXPECT_EQ(Options::exclusionPrefixes(bytes(link), 0), ScanTables::systemPrefixes());
    // All four groups, in bit order.
    const auto all = Options::exclusionPrefixes(bytes(home), 15);
    EXPECT_EQ(all.size(), 7u + 6 + 12 + 4 + 9);
    // The system entries fill 0 to 6, so index 7 opens the 6 entries of bit value 1. The last of
    // all 38 belongs to bit value 8, which adds 9.
    EXPECT_EQ(all[7], bytes(home) + "/Desktop");
    EXPECT_EQ(all.back(), bytes(home) + "/Library/Application Support/Spotify");
}

TEST(ScanOptions, AppendExcludedPrefixKeepsOneOfEach) {
    std::vector<QByteArray> list{"/a"};
    Options::appendExcludedPrefix(list, "/a");
    Options::appendExcludedPrefix(list, "/b");
    EXPECT_EQ(list, (std::vector<QByteArray>{"/a", "/b"}));
}

TEST(ScanOptions, RequestKeys) {
    tw::test::FixtureTree tree;
    const QString real = tree.folder("real");
    const QString link = tree.symlink("link", real);
    TWScanService service;
    Options o;
    EXPECT_EQ(service.scanKey(bytes(link), o), service.scanKey(bytes(real), o));
    Options keyed = o;
    keyed.scanKey = QString();
    EXPECT_NE(service.scanKey(bytes(real), keyed), service.scanKey(bytes(real), o));

    // The root is written as a file URL; names that are not UTF-8 stay apart.
    EXPECT_TRUE(service.scanKey(bytes(real), o).startsWith(QUrl::fromLocalFile(real).toString() + "|"));
    // Neither byte is valid UTF-8. Decoding to QString would turn both into the same replacement
    // character and give two folders one key, so the paths are built and created as raw bytes.
    const QByteArray ff = bytes(tree.root()) + "/\xff", fe = bytes(tree.root()) + "/\xfe";
    ASSERT_EQ(::mkdir(ff.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(fe.constData(), 0755), 0);
    EXPECT_NE(service.scanKey(ff, o), service.scanKey(fe, o));
    ::rmdir(ff.constData());
    ::rmdir(fe.constData());
}

TEST(ScanOptions, CompactOptionalsKeepAbsentApartFromEmpty) {
    TWOptionalBytes bytesField;
    EXPECT_FALSE(bytesField.has_value());
    bytesField = QByteArray();  // a null byte array given as a value is a value
    ASSERT_TRUE(bytesField.has_value());
    EXPECT_TRUE(bytesField->isEmpty());
    EXPECT_NE(bytesField, TWOptionalBytes());
    EXPECT_EQ(bytesField, std::optional<QByteArray>(QByteArray("")));
    bytesField.reset();
    EXPECT_EQ(bytesField, std::nullopt);

    TWOptionalString text = std::optional<QString>(QString());
    EXPECT_TRUE(text.has_value());
    EXPECT_EQ(std::optional<QString>(text), std::optional<QString>(QString("")));

    TWOptionalInt64 number;
    EXPECT_EQ(number.value_or(7), 7);
    // Zero is a value like any other and must not read as absent.
    number = 0;
    EXPECT_TRUE(number.has_value());
    EXPECT_EQ(number, 0);
    EXPECT_THROW(TWOptionalInt().value(), std::bad_optional_access);
}
