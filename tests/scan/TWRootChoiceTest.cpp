/*
 * Checks how the root of a scan is compared, stored per screen, reloaded, validated and turned
 * into a title and a path. A save writes a type word, plus a path for a volume or a bookmark for a
 * folder, into an in-memory defaults store, where the tests read the raw keys back. Loading
 * reverses that and can rewrite an outdated bookmark; validation is a separate step that replaces
 * a choice that is gone with home. The fixture installs and clears the defaults store, while a
 * test that swaps the mount sources has to restore them itself.
 */
#include "scan/TWRootChoice.h"

#include "platform/Defaults.h"
#include "platform/Volumes.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QSet>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

class RootChoice : public ::testing::Test {
protected:
    // Members are built in this order: roots needs tree to exist already, because its initializer
    // creates the home folder inside it.
    FixtureTree tree;
    ScopedRoots roots{tree.folder(QStringLiteral("home/ann"))};
    platform::MemoryDefaults defaults;
    const QString id = QStringLiteral("SpaceAnalyzerRoot");

    // The store is installed by address and belongs to the fixture, so TearDown has to clear the
    // pointer before the members are destroyed.
    void SetUp() override { platform::Defaults::setStandardForTesting(&defaults); }
    void TearDown() override { platform::Defaults::setStandardForTesting(nullptr); }
    // Reads the raw stored object, bypassing the loaders under test. The suffix starts with a dot,
    // so ".lastChoice.type" reads "Tarnwick.SpaceAnalyzerRoot.lastChoice.type"; an absent key
    // gives an invalid QVariant.
    QVariant value(const char* suffix) const { return defaults.storedObject(QStringLiteral("Tarnwick.SpaceAnalyzerRoot") + QLatin1String(suffix)); }
};

TEST_F(RootChoice, EqualityIsByCaseAndExactURL) {
    EXPECT_EQ(TWRootChoice::volume("/mnt/a"), TWRootChoice::volume("/mnt/a"));
    // Paths compare as plain text, so a trailing slash makes a different choice.
    EXPECT_NE(TWRootChoice::volume("/mnt/a"), TWRootChoice::volume("/mnt/a/"));
    EXPECT_NE(TWRootChoice::volume("/mnt/a"), TWRootChoice::folder("/mnt/a"));
    EXPECT_NE(TWRootChoice::home(), TWRootChoice::photosLibrary());
    // Four entries go in and three stay: the two homes collapse, while folder and volume with the
    // same path remain apart. Hash and equality have to agree for this to hold.
    const QSet<TWRootChoice> set{TWRootChoice::home(), TWRootChoice::home(), TWRootChoice::folder("/x"),
                                 TWRootChoice::volume("/x")};
    EXPECT_EQ(set.size(), 3);
}

TEST_F(RootChoice, SavesEachKindUnderTheScreensKeys) {
    const QString folder = tree.folder(QStringLiteral("home/ann/Projects"));

    TWRootChoice::saveLastChoice(TWRootChoice::volume(QStringLiteral("/run/media/ann/Disk")), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("volume"));
    EXPECT_EQ(value(".lastChoice.urlPath"), QStringLiteral("/run/media/ann/Disk"));
    EXPECT_FALSE(value(".lastChoice.bookmark").isValid());

    // Changing the kind must also remove the other kind's key. The urlPath left by the volume
    // above would otherwise sit beside the new bookmark.
    TWRootChoice::saveLastChoice(TWRootChoice::folder(folder), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("folder"));
    EXPECT_EQ(value(".lastChoice.bookmark").typeId(), QMetaType::QByteArray);
    EXPECT_FALSE(value(".lastChoice.urlPath").isValid());
    EXPECT_EQ(TWRootChoice::loadLastChoice(id), TWRootChoice::folder(folder));

    TWRootChoice::saveLastChoice(TWRootChoice::chooseFolderPlaceholder(), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("folder"));

    TWRootChoice::saveLastChoice(TWRootChoice::photosLibrary(), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("photos"));
    EXPECT_FALSE(value(".lastChoice.bookmark").isValid());
    EXPECT_EQ(TWRootChoice::loadLastChoice(id), TWRootChoice::photosLibrary());

    TWRootChoice::saveLastChoice(TWRootChoice::home(), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("home"));
    EXPECT_EQ(TWRootChoice::loadLastChoice(id), TWRootChoice::home());
    // Another screen's memory is its own.
    EXPECT_FALSE(TWRootChoice::loadLastChoice(QStringLiteral("DupFinderRoot")));
    // Home needs nothing but its type, so the paths and bookmarks of the earlier saves must be
    // gone. The load under the other id must not have created a key either.
    EXPECT_EQ(defaults.storedKeys(), QStringList{QStringLiteral("Tarnwick.SpaceAnalyzerRoot.lastChoice.type")});
}

TEST_F(RootChoice, AFolderWithoutABookmarkSavesNothingOfItself) {
    TWRootChoice::saveLastChoice(TWRootChoice::volume(QStringLiteral("/mnt/backup")), id);
    // No bookmark can be made for a folder that does not exist. The save then leaves the earlier
    // volume whole, type and path together, instead of a folder type with nothing to resolve.
    TWRootChoice::saveLastChoice(TWRootChoice::folder(tree.path(QStringLiteral("gone"))), id);
    EXPECT_EQ(value(".lastChoice.type"), QStringLiteral("volume"));
    EXPECT_EQ(value(".lastChoice.urlPath"), QStringLiteral("/mnt/backup"));
    TWRootChoice::saveRecentFolder(tree.path(QStringLiteral("gone")), id);
    EXPECT_FALSE(value(".recentFolderBookmark").isValid());
}

TEST_F(RootChoice, LoadingRefreshesAStaleBookmarkAndDropsWhatCannotBeRead) {
    const QString folder = tree.folder(QStringLiteral("home/ann/Photos"));
    TWRootChoice::saveLastChoice(TWRootChoice::folder(folder), id);
    TWRootChoice::saveRecentFolder(folder, id);
    // Kept as raw bytes, to show below that loading wrote a new bookmark over this one.
    const QByteArray before = value(".lastChoice.bookmark").toByteArray();

    // The folder replaced by a new one of the same name.
    tree.folder(QStringLiteral("home/ann/new"));
    // The replacement was made while the old folder still existed, so the two are distinct
    // directories with different inode numbers. Made after the rmdir, it could have been given the
    // old number again.
    ASSERT_TRUE(QDir().rmdir(folder));
    ASSERT_TRUE(QDir().rename(tree.path(QStringLiteral("home/ann/new")), folder));
    EXPECT_EQ(TWRootChoice::loadLastChoice(id), TWRootChoice::folder(folder));
    // Loading is not a pure read: it still finds the folder by its path and stores a fresh
    // bookmark for it.
    EXPECT_NE(value(".lastChoice.bookmark").toByteArray(), before);
    EXPECT_EQ(TWRootChoice::loadRecentFolder(id), folder);

    ASSERT_TRUE(QDir().rmdir(folder));
    EXPECT_FALSE(TWRootChoice::loadLastChoice(id));
    EXPECT_FALSE(TWRootChoice::loadRecentFolder(id));

    const struct {
        const char* type;
        bool hasURL;
    } unreadable[] = {{"volume", false}, {"disk", true}, {"", true}};
    // Writes the type by hand to reach states that the saves above do not produce: a volume
    // without its path, and type words the loader does not know. Such entries load as nothing.
    for (const auto& c : unreadable) {
        defaults.set(QStringLiteral("Tarnwick.SpaceAnalyzerRoot.lastChoice.type"), QString::fromUtf8(c.type));
        if (!c.hasURL)
            defaults.remove(QStringLiteral("Tarnwick.SpaceAnalyzerRoot.lastChoice.urlPath"));
        EXPECT_FALSE(TWRootChoice::loadLastChoice(id)) << c.type;
    }
    defaults.set(QStringLiteral("Tarnwick.SpaceAnalyzerRoot.lastChoice.type"), QStringLiteral("folder"));
    // The type is valid here but the bytes are no bookmark, so resolving fails and the load gives
    // nothing.
    defaults.set(QStringLiteral("Tarnwick.SpaceAnalyzerRoot.lastChoice.bookmark"), QByteArray("junk"));
    EXPECT_FALSE(TWRootChoice::loadLastChoice(id));
}

TEST_F(RootChoice, ValidationFallsBackToHomeForWhatIsGone) {
    const QString folder = tree.folder(QStringLiteral("data"));
    // The input is optional because a screen with no stored choice goes through the same
    // validation. A folder that exists comes back exactly as given, trailing slash included, which
    // matters since equality compares the text.
    const struct {
        std::optional<TWRootChoice> in;
        TWRootChoice out;
    } cases[] = {
        {std::nullopt, TWRootChoice::home()},
        {TWRootChoice::chooseFolderPlaceholder(), TWRootChoice::home()},
        // No Photos library under this home: the home.
        {TWRootChoice::photosLibrary(), TWRootChoice::home()},
        {TWRootChoice::volume(QStringLiteral("/")), TWRootChoice::volume(QStringLiteral("/"))},
        {TWRootChoice::volume(tree.path(QStringLiteral("unmounted"))), TWRootChoice::home()},
        // A mount point folder stays when its disk is unmounted: not a volume then.
        {TWRootChoice::volume(folder), TWRootChoice::home()},
        {TWRootChoice::folder(folder + QLatin1Char('/')), TWRootChoice::folder(folder + QLatin1Char('/'))},
        {TWRootChoice::folder(QString()), TWRootChoice::home()},
        {TWRootChoice::folder(tree.path(QStringLiteral("gone"))), TWRootChoice::home()},
    };
    // The payload is printed to tell which row failed; an absent input has none and prints
    // "absent".
    for (const auto& c : cases)
        EXPECT_EQ(TWRootChoice::validatedChoice(c.in), c.out) << (c.in ? c.in->payload().toStdString() : "absent");
    tree.folder(QStringLiteral("home/ann/Pictures/Photos Library.photoslibrary"));
    // The same input gave home in the table above; creating the library folder is the one thing
    // that changed.
    EXPECT_EQ(TWRootChoice::validatedChoice(TWRootChoice::photosLibrary()), TWRootChoice::photosLibrary());
}

TEST_F(RootChoice, TitlesAndURLs) {
    const QByteArray mounts = "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "31 27 8:17 / /mnt/disk rw - ext4 /dev/sdb1 rw\n"
                              "32 27 8:18 / /mnt/other rw - ext4 /dev/sdb2 rw\n";
    // The link's name is the disk label and its target the device. /mnt/disk is mounted from
    // /dev/sdb1, so it gets the title "Backups"; /dev/sdb2 has no link, so /mnt/other is titled by
    // its last path component.
    tree.symlink(QStringLiteral("labels/Backups"), QStringLiteral("/dev/sdb1"));
    const platform::Volumes::Sources sources{[&] { return mounts; }, tree.path(QStringLiteral("labels"))};
    // The sources are installed by address and their lambda refers to the local mounts, so they
    // must be reset before this test returns.
    platform::Volumes::setSourcesForTesting(&sources);
    EXPECT_EQ(TWRootChoice::volume(QStringLiteral("/mnt/disk")).displayTitle(), QStringLiteral("Backups"));
    EXPECT_EQ(TWRootChoice::volume(QStringLiteral("/mnt/other")).displayTitle(), QStringLiteral("other"));
    EXPECT_EQ(TWRootChoice::volume(QStringLiteral("/")).displayTitle(), QStringLiteral("File System"));
    platform::Volumes::setSourcesForTesting(nullptr);

    EXPECT_EQ(TWRootChoice::home().displayTitle(), QStringLiteral("Home"));
    EXPECT_EQ(TWRootChoice::photosLibrary().displayTitle(), QStringLiteral("System Photos Library"));
    EXPECT_EQ(TWRootChoice::chooseFolderPlaceholder().displayTitle(), QStringLiteral("Choose Folder…"));
    EXPECT_EQ(TWRootChoice::folder(QStringLiteral("/srv/Fotos ü")).displayTitle(), QStringLiteral("Fotos ü"));
    EXPECT_FALSE(TWRootChoice::home().iconImage().isNull());

    const QString home = tree.path(QStringLiteral("home/ann"));
    EXPECT_EQ(TWRootChoice::home().url(), home);
    EXPECT_EQ(TWRootChoice::photosLibrary().url(), home + QStringLiteral("/Pictures/Photos Library.photoslibrary"));
    // Asking for the path does not check that the folder exists; that is left to validation.
    EXPECT_EQ(TWRootChoice::folder(QStringLiteral("/no/such")).url(), QStringLiteral("/no/such"));
    EXPECT_FALSE(TWRootChoice::folder(QString()).url());
    EXPECT_FALSE(TWRootChoice::chooseFolderPlaceholder().url());
}

}  // namespace
