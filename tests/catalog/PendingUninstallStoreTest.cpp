/*
 * Checks the keys by which pending uninstall records are matched and the life of the file that
 * holds them. The key functions are tested on plain strings; the other tests build an
 * UninstallerFixture first, because the store's file path lies under its root. The store is called
 * without an object, so one call hands its result to the next through that file: save writes it,
 * read returns the batch or nothing, retainItems rewrites or removes it, and clear deletes it.
 * Several tests look at the raw bytes or the mode as well, since read alone would not show them.
 */
#include "catalog/PendingUninstallStore.h"
#include "tests/catalog/CatalogFixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

using Item = PendingUninstallStore::Item;

namespace {

// The name is used twice, as it stands: "My App " gives the reference path "/Applications/My App "
// with its trailing space.
Item item(std::optional<QString> bundleID, const QString& name, std::optional<QString> trash = {}) {
    return Item{std::move(bundleID), name, std::move(trash), QStringLiteral("/Applications/") + name};
}

// A missing file and an empty one both give an empty array, so equality with non-empty bytes also
// proves that the file is still there.
QByteArray fileBytes() {
    QFile f(PendingUninstallStore::filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(NormalizeBundleKey, ReducesIdentifiersToTheirVendorKey) {
    // A key is trimmed, lowercased, has no empty parts and holds at most three of them. Five parts
    // can lose some at both ends: "jp.co.example.tool.beta" becomes "co.example.tool".
    const std::pair<const char*, const char*> cases[] = {
        {"com.apple.Safari", "com.apple.safari"},
        {"com.google.Chrome.helper", "com.google.chrome"},
        {"jp.co.example.tool.beta", "co.example.tool"},
        {"com", "com"},
        {"MyTool", "mytool"},
        {"com..acme", "com.acme"},
        {"x.y.z", "x.y.z"},
        {"", ""},
        {"  com.Vendor.App.Helper \n", "com.vendor.app"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeBundleKey(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(PendingUninstallStore, RoundTripsAndPrunesByKey) {
    tw::test::UninstallerFixture fx;
    const QList<Item> items{item(QStringLiteral(" com.Vendor.App.Helper "), "Helper", QStringLiteral("/t/H.app")),
                                  item(std::nullopt, "My App "), item(QStringLiteral("   "), "Tool.app"),
                                  item(QStringLiteral("org.other.X"), "X")};
    PendingUninstallStore::save(items, 1234.5);
    const auto read = PendingUninstallStore::read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ts, 1234.5);
    // The strings come back untrimmed and in their own case; only key() normalizes them.
    EXPECT_EQ(read->items, items);
    // Absent optionals are left out of the file.
    EXPECT_EQ(fileBytes().count("trashPath"), 1);
    // Three, not two: the identifier of blanks is present and is stored, and only the nullopt one
    // is left out.
    EXPECT_EQ(fileBytes().count("bundleID"), 3);

    // The identifier decides the key when it has one to give; a missing or blank one falls back to
    // the name.
    EXPECT_EQ(PendingUninstallStore::key(items[0]), QStringLiteral("com.vendor.app"));
    EXPECT_EQ(PendingUninstallStore::key(items[1]), QStringLiteral("my app"));
    // A name key drops ".app" in any letter case, as the menu-bar inbox does.
    EXPECT_EQ(PendingUninstallStore::key(items[2]), QStringLiteral("tool"));
    EXPECT_EQ(normalizeNameKey(QStringLiteral(" Editor.APP ")), QStringLiteral("editor"));
    // Only one ".app" is dropped, and "Appy" below keeps its letters because there is no dot.
    EXPECT_EQ(normalizeNameKey(QStringLiteral("Editor.app.app")), QStringLiteral("editor.app"));
    EXPECT_EQ(normalizeNameKey(QStringLiteral("Appy")), QStringLiteral("appy"));

    // Everything survives: the same ts and items are written back.
    PendingUninstallStore::retainItems(QSet<QString>{"com.vendor.app", "my app", "tool", "org.other.x"});
    EXPECT_EQ(PendingUninstallStore::read()->items, items);
    PendingUninstallStore::retainItems(QSet<QString>{"com.vendor.app", "tool"});
    const auto pruned = PendingUninstallStore::read();
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->ts, 1234.5);
    EXPECT_EQ(pruned->items, (QList<Item>{items[0], items[2]}));
    // Nothing left: the file goes.
    PendingUninstallStore::retainItems(QSet<QString>{});
    EXPECT_FALSE(QFile::exists(PendingUninstallStore::filePath()));
    PendingUninstallStore::clear();  // a missing file is no error
}

TEST(PendingUninstallStore, MalformedFilesAreNoBatchAndAreNeverPruned) {
    tw::test::UninstallerFixture fx;
    // In order: ts of the wrong type, an item without referencePath, an identifier that is a
    // number, no ts, and no object at the top. One bad item voids the whole batch.
    const QByteArray malformed[] = {
        R"({"ts":"now","items":[]})",
        R"({"ts":1,"items":[{"name":"A"}]})",
        R"({"ts":1,"items":[{"name":"A","referencePath":"/A.app","bundleID":5}]})",
        R"({"items":[]})",
        "[]",
    };
    for (const QByteArray& bytes : malformed) {
        QFile f(PendingUninstallStore::filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_FALSE(PendingUninstallStore::read()) << bytes.toStdString();
        // An empty set would delete a readable batch, so unchanged bytes show that an unreadable
        // one is left alone.
        PendingUninstallStore::retainItems(QSet<QString>{});
        EXPECT_EQ(fileBytes(), bytes);
    }
    // A FIFO in its place is never opened (no writer: a blocking read would hang).
    PendingUninstallStore::clear();
    // The fixture takes a path relative to its root, so the root and the slash after it are cut
    // off. The clear() above frees the path for the FIFO.
    fx.tree.fifo(PendingUninstallStore::filePath().mid(fx.tree.root().size() + 1));
    EXPECT_FALSE(PendingUninstallStore::read());
    PendingUninstallStore::retainItems(QSet<QString>{});
}

TEST(PendingUninstallStore, RewritingKeepsTheFilesMode) {
    tw::test::UninstallerFixture fx;
    PendingUninstallStore::save({item(QStringLiteral("com.a.b"), "B")}, 1);
    const QByteArray path = QFile::encodeName(PendingUninstallStore::filePath());
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    PendingUninstallStore::save({item(QStringLiteral("com.a.c"), "C")}, 2);
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The new ts proves that the second save did write, so the mode was not kept by skipping it.
    EXPECT_EQ(PendingUninstallStore::read()->ts, 2);
}
