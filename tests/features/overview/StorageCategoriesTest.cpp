/*
 * Checks how storage figures become categories, how the category list is cached as JSON, and how
 * the folders behind it are found and measured. Most tests feed fixed numbers to pure functions
 * and compare whole lists of names and sizes. The target tests build a throwaway Linux home on
 * disk instead, ask for its target folders and, in one test, pass them on to be measured. The
 * eight measured sizes travel as an array whose positions match the first eight categories, so
 * that order is fixed throughout. Two pieces of process-wide state are replaced on the way: the
 * defaults suite and an environment variable.
 */
#include "features/overview/StorageCategories.h"
#include "platform/Defaults.h"
#include "platform/FileFacts.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Decimal gigabyte, 10^9 bytes. The ull suffix keeps the products in the case table, such as 100 *
// GB, in 64 bits.
constexpr std::uint64_t GB = 1000ull * 1000 * 1000;

// Lists are compared column by column, here and in namesOf, because a decoded category gets a new
// identifier and would not match the one it came from.
QList<std::uint64_t> sizesOf(const QList<StorageCategory>& list) {
    QList<std::uint64_t> out;
    for (const StorageCategory& c : list)
        out.append(c.bytes);
    return out;
}

QStringList namesOf(const QList<StorageCategory>& list) {
    QStringList out;
    for (const StorageCategory& c : list)
        out.append(c.name);
    return out;
}

// Five categories get a tenth each and Free gets the rest: 1000 gives 100 five times and 500. A
// total of 0 still gives Free one byte, so the shares never sum to zero. 1234567 does not divide
// by ten, which shows that rounding loses no byte.
TEST(StoragePlaceholders, SplitTheTotalAndNeverAddToZero) {
    EXPECT_EQ(namesOf(storage::placeholderCategories(1000)),
              (QStringList{"Applications", "Documents", "Downloads", "Pictures", "Other", "Free"}));
    EXPECT_EQ(sizesOf(storage::placeholderCategories(1000)), (QList<std::uint64_t>{100, 100, 100, 100, 100, 500}));
    EXPECT_EQ(sizesOf(storage::placeholderCategories(0)), (QList<std::uint64_t>{0, 0, 0, 0, 0, 1}));
    std::uint64_t sum = 0;
    for (std::uint64_t b : sizesOf(storage::placeholderCategories(1234567)))
        sum += b;
    EXPECT_EQ(sum, 1234567u);
}

TEST(StorageMeasurement, OtherPurgeableAndFreeFromTheRemainder) {
    struct Case {
        const char* what;
        std::array<std::uint64_t, 8> sizes;
        std::uint64_t total, free, purgeable;
        std::uint64_t other, purgeableShare, freeShown;
    };
    // Used space is total minus free, and what the folders leave of it is split between Purgeable
    // and Other. First case: 1000 - 400 = 600 used, less 36 in folders leaves 564, of which 100 is
    // purgeable and 464 other. Second: folders hold 600 of 500 used, so both are 0 rather than
    // wrapping around. Third: only 10 GB is used, so 25 GB purgeable is cut to 10 GB. Fourth: free
    // exceeds the total, so nothing counts as used, yet free is shown as given.
    const Case cases[] = {
        {"remainder split", {1, 2, 3, 4, 5, 6, 7, 8}, 1000, 400, 100, 464, 100, 400},
        {"folders exceed used space", {300, 300, 0, 0, 0, 0, 0, 0}, 1000, 500, 50, 0, 0, 500},
        {"purgeable capped by the remainder", {0, 0, 0, 0, 0, 0, 0, 0}, 100 * GB, 90 * GB, 25 * GB, 0, 10 * GB, 90 * GB},
        {"free above total", {5, 0, 0, 0, 0, 0, 0, 0}, 100, 200, 50, 0, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<StorageCategory> list = storage::categoriesFromSizes(c.sizes, c.total, c.free, c.purgeable);
        // An assertion rather than an expectation, since the lines below index up to position 10.
        ASSERT_EQ(list.size(), 11);
        EXPECT_EQ(namesOf(list).mid(8), (QStringList{"Other", "Purgeable", "Free"}));
        EXPECT_EQ(list[8].bytes, c.other);
        EXPECT_EQ(list[9].bytes, c.purgeableShare);
        EXPECT_EQ(list[10].bytes, c.freeShown);
        // The colour index is not the list position: Purgeable stands before Free in the list but
        // carries 10, while Free carries 9.
        EXPECT_EQ(list[8].colorIndex, 8);
        EXPECT_EQ(list[9].colorIndex, 10);
        EXPECT_EQ(list[10].colorIndex, 9);
        // Measured sizes pass through unchanged, even when together they exceed the used space as
        // in the second case.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(list[i].bytes, c.sizes[i]);
    }
    // Categories of zero bytes are still listed, and their order here is the order of the sizes
    // array.
    EXPECT_EQ(namesOf(storage::categoriesFromSizes({}, 0, 0, 0)).mid(0, 8),
              (QStringList{"Applications", "Documents", "Downloads", "Desktop", "Pictures", "Music", "Movies", "Caches"}));
}

TEST(StorageCache, EncodesTheSharedFormatExactly) {
    StorageOverviewCache cache;
    // Dates are stored as seconds since the start of 2001 in UTC: one day is 86400, and 1.5
    // seconds more gives the 86401.5 expected below.
    cache.date = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), QTimeZone::utc());
    // The name holds three characters that encoders treat differently: the umlaut must stay raw
    // UTF-8, the quote must be escaped and the slash must not be. The identifier goes in lower
    // case with braces and must come out in upper case without them.
    cache.categories = {{QUuid("{0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d}"), QStringLiteral("Dokumente \u00e4\"/"), 123456789012ull, 1}};
    EXPECT_EQ(storage::encodeCache(cache),
              QByteArray("{\"date\":86401.5,\"categories\":[{\"id\":\"0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D\","
                         "\"name\":\"Dokumente \xc3\xa4\\\"/\",\"bytes\":123456789012,\"colorIndex\":1}]}"));
}

TEST(StorageCache, RoundTripsAndReadsAnyKeyOrderWithoutIdentifiers) {
    StorageOverviewCache cache;
    cache.date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    // The last size is 2^53 + 1, which a double cannot hold. If byte counts passed through a
    // double on either way, it would come back as 9007199254740992.
    cache.categories = storage::categoriesFromSizes({1, 2, 3, 4, 5, 6, 7, 9007199254740993ull}, 10, 5, 1);
    const std::optional<StorageOverviewCache> back = storage::decodeCache(storage::encodeCache(cache));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date, cache.date);
    EXPECT_EQ(namesOf(back->categories), namesOf(cache.categories));
    EXPECT_EQ(sizesOf(back->categories), sizesOf(cache.categories));
    EXPECT_NE(back->categories[0].id, cache.categories[0].id);  // identifiers are made anew

    // The first entry has no identifier and the second a colour index of -1; neither makes the
    // cache unreadable. Date 0 is the start of 2001 itself.
    const auto reordered = storage::decodeCache(
        R"({"categories":[{"colorIndex":3,"bytes":7,"name":"Desktop"},{"id":"0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d","name":"x","bytes":0,"colorIndex":-1}],"date":0})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->date, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    ASSERT_EQ(reordered->categories.size(), 2);
    EXPECT_EQ(reordered->categories[0].colorIndex, 3);
    // An entry without an identifier is given one instead of a null one.
    EXPECT_FALSE(reordered->categories[0].id.isNull());
}

TEST(StorageCache, AnythingIncompleteCountsAsNoCache) {
    // Each text breaks one requirement: an object at the top, a numeric date, a category list, and
    // in each entry a name, a byte count and a colour index. 18446744073709551616 is 2^64, one
    // more than the byte count can hold. A malformed entry rejects the whole cache; it is not
    // skipped to leave a shorter list.
    for (const char* json : {
             "", "[]", "{\"categories\":[]}", "{\"date\":1}", "{\"date\":\"x\",\"categories\":[]}",
             "{\"date\":1,\"categories\":[{\"bytes\":1,\"colorIndex\":1}]}",
             "{\"date\":1,\"categories\":[{\"name\":\"a\",\"colorIndex\":1}]}",
             "{\"date\":1,\"categories\":[{\"name\":\"a\",\"bytes\":1}]}",
             "{\"date\":1,\"categories\":[{\"name\":\"a\",\"bytes\":-1,\"colorIndex\":1}]}",
             "{\"date\":1,\"categories\":[{\"name\":\"a\",\"bytes\":1e30,\"colorIndex\":1}]}",
             "{\"date\":1,\"categories\":[{\"name\":\"a\",\"bytes\":18446744073709551616,\"colorIndex\":1}]}",
             "{\"date\":1,\"categories\":[7]}",
         }) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(storage::decodeCache(json));
    }
}

TEST(StorageCache, FreshForLessThanADayAndWhenDatedAhead) {
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_TRUE(storage::isFresh({now.addSecs(-23 * 3600), {}}, now));
    EXPECT_FALSE(storage::isFresh({now.addSecs(-25 * 3600), {}}, now));
    // Exactly 24 hours is already stale, so the limit itself is excluded.
    EXPECT_FALSE(storage::isFresh({now.addSecs(-86400), {}}, now));
    EXPECT_TRUE(storage::isFresh({now.addSecs(3600), {}}, now));
}

TEST(StorageCache, LivesInTheAppGroupSuite) {
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    // saveCache and loadCache take no store as an argument, so the in-memory one has to be
    // installed before either is called.
    platform::Defaults::setGroupSuiteForTesting(&group);
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    storage::saveCache(storage::placeholderCategories(1000), now);
    // Read straight from the store, so that a changed key is noticed; saving and loading alone
    // would still agree with each other.
    const std::optional<QByteArray> stored = group.dataValue(QStringLiteral("Tarnwick.StorageOverviewCache.v1"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(QJsonDocument::fromJson(*stored).object().contains(QStringLiteral("categories")));
    ASSERT_TRUE(storage::loadCache());
    EXPECT_EQ(storage::loadCache()->date, now);
    platform::Defaults::resetForTesting();
}

TEST(StorageLegend, ColoursAndRuns) {
    // Indexes outside the known range, above or below, fall back to the colour at 9, the one Free
    // uses.
    EXPECT_EQ(storageCategoryColor(9), storageCategoryColor(42));
    EXPECT_EQ(storageCategoryColor(9), storageCategoryColor(-1));
    EXPECT_NE(storageCategoryColor(8), storageCategoryColor(9));
    EXPECT_NEAR(storageCategoryColor(10).alphaF(), 0.32, 0.01);
    EXPECT_NEAR(storageCategoryColor(0).alphaF(), 0.82, 0.01);

    // Each category contributes one coloured run, and the three-space gap stands only between
    // entries, not after the last.
    const QList<LegendRun> runs = storageLegendRuns(storage::placeholderCategories(10).mid(0, 3));
    QString text;
    int coloured = 0;
    for (const LegendRun& r : runs) {
        text += r.text;
        coloured += r.color ? 1 : 0;
    }
    EXPECT_EQ(text, QStringLiteral("\u25CF Applications   \u25CF Documents   \u25CF Downloads"));
    EXPECT_EQ(coloured, 3);
    EXPECT_TRUE(storageLegendRuns({}).isEmpty());
}

// A Linux home: the desktop's folders named in user-dirs.dirs (some German,
// one inside another, the desktop switched off), a cache, a Flatpak app, a
// hard link and a link to a folder.
class LinuxHome {
public:
    LinuxHome() {
        tree.folder(QStringLiteral("sys"));
        home = tree.folder(QStringLiteral("Zuhause ö"));
        tree.file(QStringLiteral("Zuhause ö/.config/user-dirs.dirs"),
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Dokumente/Eingang\"\n"
                  "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
        roots = std::make_unique<tw::test::ScopedRoots>(home, tree.path(QStringLiteral("sys")));
    }
    QString file(const QString& relative, qint64 bytes) {
        return tree.sizedFile(QStringLiteral("Zuhause ö/") + relative, bytes);
    }
    // Expected figures are the space the file system allocated, not the length asked for, because
    // the two differ by block rounding. The file must already exist.
    static std::uint64_t allocated(const QString& path) {
        return std::uint64_t(platform::FileFacts::read(QFile::encodeName(path))->allocatedSize.value_or(0));
    }

    // Members are destroyed in reverse order, so roots, which refers to paths inside this tree,
    // goes before the tree does.
    tw::test::FixtureTree tree;
    QString home;
    std::unique_ptr<tw::test::ScopedRoots> roots;
};

TEST(StorageTargets, TheDesktopsOwnFoldersJoinTheirCategories) {
    LinuxHome h;
    const QList<storage::Target> targets = storage::targets(h.home);
    ASSERT_EQ(targets.size(), 8);
    QHash<QString, QStringList> folders;
    for (const storage::Target& t : targets)
        folders.insert(t.name, t.folders);
    // The fixed folder name comes first and the one from user-dirs.dirs after it; the comparison
    // covers that order too.
    EXPECT_EQ(folders.value("Movies"), (QStringList{h.home + "/Movies", h.home + "/Videos"}));
    EXPECT_EQ(folders.value("Documents"), (QStringList{h.home + "/Documents", h.home + "/Dokumente"}));
    EXPECT_EQ(folders.value("Downloads"), (QStringList{h.home + "/Downloads", h.home + "/Dokumente/Eingang"}));
    // The desktop's entry is the home itself. Were it taken as a folder, measuring Desktop would
    // walk everything the person owns.
    EXPECT_EQ(folders.value("Desktop"), QStringList{h.home + "/Desktop"}) << "a folder switched off is not the home";
    EXPECT_EQ(folders.value("Caches"), (QStringList{h.home + "/Library/Caches", h.home + "/.cache"}));
    EXPECT_EQ(folders.value("Applications"),
              (QStringList{h.tree.path("sys/Applications"), h.tree.path("sys/var/lib/flatpak/app"),
                           h.home + "/.local/share/flatpak/app", h.home + "/Applications"}));
}

// Flatpak's own override of the person's installation: its applications
// count as Applications too, and so do those still in the default folder.
TEST(StorageTargets, FlatpakUserDirJoinsTheApplications) {
    LinuxHome h;
    const QString moved = h.tree.folder(QStringLiteral("anderswo/flatpak ü"));
    // The value ends in a slash, yet the path expected below has a single one before app. The
    // variable must be set before targets is called.
    const tw::test::ScopedEnv env("FLATPAK_USER_DIR", QFile::encodeName(moved + QStringLiteral("/")));
    QStringList applications;
    for (const storage::Target& t : storage::targets(h.home))
        if (t.name == QLatin1String("Applications"))
            applications = t.folders;
    EXPECT_EQ(applications, (QStringList{h.tree.path("sys/Applications"), h.tree.path("sys/var/lib/flatpak/app"),
                                         moved + "/app", h.home + "/.local/share/flatpak/app", h.home + "/Applications"}))
        << applications.join(' ').toStdString();
}

TEST(StorageTargets, EveryByteIsCountedOnce) {
    LinuxHome h;
    // The sizes asked for all differ, so a file credited to the wrong category shows up in the
    // figures.
    const std::uint64_t film = LinuxHome::allocated(h.file("Videos/Urlaub ü.mkv", 64 * 1024));
    const std::uint64_t letter = LinuxHome::allocated(h.file("Dokumente/Brief.txt", 8 * 1024));
    const std::uint64_t parcel = LinuxHome::allocated(h.file("Dokumente/Eingang/Paket.bin", 16 * 1024));
    const std::uint64_t thumb = LinuxHome::allocated(h.file(".cache/thumbnails/large/a.png", 4 * 1024));
    const std::uint64_t app =
        LinuxHome::allocated(h.file(".local/share/flatpak/app/org.example.Spiel/files/bin/spiel", 12 * 1024));
    const std::uint64_t song = LinuxHome::allocated(h.file("Music/Lied.flac", 32 * 1024));
    h.tree.hardlink(QStringLiteral("Zuhause ö/Pictures/Lied (Kopie).flac"), QStringLiteral("Zuhause ö/Music/Lied.flac"));
    // Music is measured before Movies, so following this link would credit the film to Music.
    h.tree.symlink(QStringLiteral("Zuhause ö/Music/Filme"), h.home + QStringLiteral("/Videos"));
    // The cache also named through a second path: walked once.
    h.tree.symlink(QStringLiteral("Zuhause ö/Library/Caches"), h.home + QStringLiteral("/.cache"));

    // Targets are measured in list order and the first to reach a file keeps it. Documents at 1
    // therefore takes the parcel before Downloads at 2, and Pictures at 4 takes the song before
    // Music at 5.
    const std::array<std::uint64_t, 8> sizes = storage::measureTargets(storage::targets(h.home), {});
    EXPECT_EQ(sizes[0], app);
    EXPECT_EQ(sizes[1], letter + parcel) << "the downloads folder lies inside the documents";
    EXPECT_EQ(sizes[2], 0u) << "and is not counted a second time";
    EXPECT_EQ(sizes[4], song) << "a hard link counts for the first category that reaches it";
    EXPECT_EQ(sizes[5], 0u) << "nor again in Music, and a link to a folder is not followed";
    EXPECT_EQ(sizes[6], film);
    EXPECT_EQ(sizes[7], thumb);
    std::uint64_t sum = 0;
    for (std::uint64_t s : sizes)
        sum += s;
    // The total catches what the single checks might miss, such as bytes appearing under Desktop,
    // which has no check of its own.
    EXPECT_EQ(sum, film + letter + parcel + thumb + app + song);

    platform::CancelToken cancelled;
    cancelled.cancel();
    // A token cancelled beforehand yields eight zeros, though the same folders gave real sizes
    // above.
    EXPECT_EQ(storage::measureTargets(storage::targets(h.home), cancelled), (std::array<std::uint64_t, 8>{}));
}

}  // namespace
