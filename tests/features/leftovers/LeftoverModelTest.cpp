#include "features/leftovers/engine/LeftoverModel.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

LeftoverItem item(const QString& path, qint64 size = 1) {
    return {QUuid::createUuid(), FileURL::fromLocalFile(path), size, QStringLiteral("r"), QStringLiteral("user")};
}

FileURL u(const QString& path) { return FileURL::fromLocalFile(path); }

}  // namespace

TEST(GroupLeftoverItems, GroupsByVendorKeyOrNameKey) {
    const QList<LeftoverItem> items{
        item("/h/Library/Preferences/com.vendor.Editor.plist"),
        item("/h/Library/Application Support/Editor"),
        item("/h/Library/Caches/com.vendor.Editor.helper"),
        item("/h/Library/Saved Application State/com.vendor.Editor.savedState"),
        item("/h/Library/Application Support/Tool.APP"),
        item("/h/Library/Caches/ tool "),
        item("/h/Library/Preferences/com.vendor.Editor.plist"),  // the same file twice stays twice
    };
    const QList<LeftoverGroup> groups = groupLeftoverItems(items);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].key, QStringLiteral("com.vendor.editor"));
    EXPECT_EQ(groups[0].bundleID, QStringLiteral("com.vendor.editor"));
    EXPECT_EQ(groups[0].appName, QStringLiteral("Editor"));
    EXPECT_EQ(groups[0].items, (QList<LeftoverItem>{items[0], items[2], items[3], items[6]}));
    EXPECT_EQ(groups[1].key, QStringLiteral("editor"));
    EXPECT_FALSE(groups[1].bundleID.has_value());
    // ".app" goes from a name key in any case, as the hand-over file's keys do.
    EXPECT_EQ(groups[2].key, QStringLiteral("tool"));
    EXPECT_EQ(groups[2].appName, QStringLiteral(" tool "));  // the last item names the group
    EXPECT_EQ(groups[2].items.size(), 2);
    for (const LeftoverGroup& g : groups) {
        EXPECT_FALSE(g.id.isNull());
        EXPECT_EQ(leftoverGroupKey(g), g.key);
    }
    EXPECT_TRUE(groupLeftoverItems({}).isEmpty());
}

TEST(RemoveDeletedURLs, ComparesNormalizedPathsOfMembersOnly) {
    tw::test::FixtureTree tree;
    tree.file("Library/Caches/x", "1");
    tree.file("Library/Caches/y", "1");
    tree.folder("Library/Caches/dir/child");
    tree.symlink("link", tree.path("Library/Caches"));
    const QString r = tree.root();
    const FileURL viaDots = u(r + "/Library/../Library/Caches/x");
    const FileURL viaLink = u(r + "/link/y");
    const FileURL child = u(r + "/Library/Caches/dir/child");
    const FileURL untouched = u(r + "/Library/Caches/keep");
    const QSet<FileURL> members{viaDots, viaLink, child, untouched};

    // The files are gone before the pruning runs, as after a real deletion.
    QFile::remove(tree.path("Library/Caches/x"));
    QFile::remove(tree.path("Library/Caches/y"));
    const QSet<FileURL> deleted{normalizedFileURL(u(r + "/Library/Caches/x")), normalizedFileURL(u(r + "/Library/Caches/y")),
                                normalizedFileURL(u(r + "/Library/Caches/dir"))};
    EXPECT_EQ(removeDeletedURLs(members, deleted), (QSet<FileURL>{child, untouched}));
    const QHash<FileURL, qint64> sizes{{viaDots, 1}, {child, 2}, {untouched, 3}};
    EXPECT_EQ(removeDeletedURLKeys(sizes, deleted), (QHash<FileURL, qint64>{{child, 2}, {untouched, 3}}));

    // A deleted URL that is not normalized removes nothing that normalizes elsewhere.
    EXPECT_EQ(removeDeletedURLs(members, {u(r + "/link/y")}), members);
    EXPECT_EQ(removeDeletedURLs(members, {}), members);
    EXPECT_TRUE(removeDeletedURLs({}, deleted).isEmpty());
    EXPECT_TRUE(removeDeletedURLKeys({}, deleted).isEmpty());
}

TEST(NormalizedFileURL, KeepsTheMissingTailSoDeletedItemsStayApart) {
    tw::test::FixtureTree tree;
    tree.folder("a");
    tree.symlink("l", tree.path("a"));
    const QString r = normalizedFileURL(u(tree.root())).displayPath();
    EXPECT_EQ(normalizedFileURL(u(tree.root() + "/l/gone/one")).displayPath(), r + "/a/gone/one");
    EXPECT_EQ(normalizedFileURL(u(tree.root() + "/l/gone/./two/../three")).displayPath(), r + "/a/gone/three");
    EXPECT_NE(normalizedFileURL(u(tree.root() + "/l/x")), normalizedFileURL(u(tree.root() + "/l/y")));
    // Bytes that are not UTF-8 pass through untouched.
    const QByteArray odd = QFile::encodeName(tree.root()) + "/a/caf\xe9";
    EXPECT_TRUE(normalizedFileURL(FileURL::fromPath(odd)).path().endsWith("/a/caf\xe9"));
}
