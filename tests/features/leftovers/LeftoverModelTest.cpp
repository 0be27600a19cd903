/*
 * Checks how groupLeftoverItems turns a flat list of files into groups, using made-up paths that
 * need not exist on disk. Each group is compared by key, bundle identifier, shown name and items,
 * and leftoverGroupKey must work out the same key from the finished group.
 */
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
    // Names ending in .plist, .helper and .savedState all reduce to one key, and the group keeps
    // its items in input order.
    EXPECT_EQ(groups[0].items, (QList<LeftoverItem>{items[0], items[2], items[3], items[6]}));
    EXPECT_EQ(groups[1].key, QStringLiteral("editor"));
    // The plain folder "Editor" has no vendor key, so it stays apart from the vendor group
    // although both concern an "Editor".
    EXPECT_FALSE(groups[1].bundleID.has_value());
    // ".app" goes from a name key in any case, as the hand-over file's keys do.
    EXPECT_EQ(groups[2].key, QStringLiteral("tool"));
    EXPECT_EQ(groups[2].appName, QStringLiteral(" tool "));  // the last item names the group
    // "Tool.APP" and " tool " meet here because the key is trimmed and lower-cased.
    EXPECT_EQ(groups[2].items.size(), 2);
    for (const LeftoverGroup& g : groups) {
        EXPECT_FALSE(g.id.isNull());
        EXPECT_EQ(leftoverGroupKey(g), g.key);
    }
    EXPECT_TRUE(groupLeftoverItems({}).isEmpty());
}
