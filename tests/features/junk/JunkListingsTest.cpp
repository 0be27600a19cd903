/*
 * Builds small folder trees on disk, runs the listing and measuring functions on them and compares
 * the results with exact names, counts and byte totals. The functions take paths as raw bytes, so
 * bytes() converts the fixture paths first. Several take an AtomicBool that ends the work once it
 * is set; the tests do not clear it again, so the cancelled case comes after the checks that need
 * a live flag, or a second flag is used. The ignore-list test works on the settings group of its
 * JunkHome instead of on a tree.
 */
#include "features/junk/JunkListings.h"
#include "tests/features/junk/JunkFixture.h"

#include <atomic>

using namespace junk;

using namespace junktest;

namespace {

// Keeps the order of the entries, so comparing the result with a QStringList checks the sorting as
// well as the content.
QStringList names(const std::vector<JunkDetailEntry>& entries) {
    QStringList out;
    for (const JunkDetailEntry& e : entries)
        out << e.name;
    return out;
}

// A clock that moves on by `step` seconds every time it is read, so a time
// budget runs out after a known number of entries.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    // The step is added before the value is returned, so with a step of 0.1 the first read gives
    // 0.1 and the second 0.2.
    double now() const override { return t_ += step_; }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    // Drops the function it is given: nothing scheduled runs while this clock is the current one.
    void schedule(double, std::function<void()>, platform::Cancellable) override {}

private:
    double step_;
    // Mutable because now() is const and still has to advance the time.
    mutable double t_ = 0;
};

}  // namespace

// 2990 files and 10 folders make 3000 entries, more than the bound of 2400. The cut listing then
// holds the folders alone, although there would be room for files too. The folders are made from
// Dir9 down to Dir0, so the order in which they were made cannot pass for the sorted one.
TEST(JunkListings, BoundedListingPrefersFoldersAndSortsByName) {
    tw::test::FixtureTree tree;
    for (int i = 0; i < 2990; ++i)
        tree.file(QStringLiteral("big/f%1").arg(i));
    for (int i = 9; i >= 0; --i)
        tree.folder(QStringLiteral("big/Dir%1").arg(i));
    AtomicBool cancel;
    const std::vector<JunkDetailEntry> big = listChildrenBounded(bytes(tree.path(QStringLiteral("big"))), 2400, true, cancel);
    EXPECT_EQ(names(big), (QStringList{"Dir0", "Dir1", "Dir2", "Dir3", "Dir4", "Dir5", "Dir6", "Dir7", "Dir8", "Dir9"}));

    // Without folders to prefer, the same bound is filled with files: 2400 of the 3000. Which ones
    // are kept is left open; the checks cover the count and the order.
    for (int i = 0; i < 3000; ++i)
        tree.file(QStringLiteral("files/f%1").arg(i, 4, 10, QLatin1Char('0')));
    const std::vector<JunkDetailEntry> files =
        listChildrenBounded(bytes(tree.path(QStringLiteral("files"))), 2400, true, cancel);
    EXPECT_EQ(files.size(), 2400u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(JunkListings, SmallListingTypesEntriesWithoutFollowingLinks) {
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("docs/secret.txt"));
    tree.file(QStringLiteral("c/readme"));
    // Differs from the file before it by case alone, so the count of five below needs a file
    // system that tells upper from lower case.
    tree.file(QStringLiteral("c/README"));
    tree.folder(QStringLiteral("c/Folder"));
    tree.folder(QStringLiteral("c/Thing.app"));
    tree.file(QStringLiteral("c/.hidden"));
    tree.symlink(QStringLiteral("c/Link"), tree.path(QStringLiteral("docs")));
    AtomicBool cancel;
    const std::vector<JunkDetailEntry> entries = listChildrenBounded(bytes(tree.path(QStringLiteral("c"))), 2400, true, cancel);
    // readme, README, Folder, Thing.app and Link make five; .hidden is left out of the listing.
    ASSERT_EQ(entries.size(), 5u);
    QHash<QString, JunkItemKind> kinds;
    for (const JunkDetailEntry& e : entries)
        kinds.insert(e.name, e.kind);
    EXPECT_EQ(kinds.value(QStringLiteral("Folder")), JunkItemKind::folder);
    EXPECT_EQ(kinds.value(QStringLiteral("Thing.app")), JunkItemKind::file);  // a package shows as a file
    EXPECT_EQ(kinds.value(QStringLiteral("Link")), JunkItemKind::file);       // a link is an item of its own

    // A link given as the folder is not listed into; nor a file or a missing path.
    EXPECT_TRUE(listChildrenBounded(bytes(tree.path(QStringLiteral("c/Link"))), 2400, true, cancel).empty());
    EXPECT_TRUE(listChildrenBounded(bytes(tree.path(QStringLiteral("c/readme"))), 2400, true, cancel).empty());
    EXPECT_TRUE(listChildrenBounded(bytes(tree.path(QStringLiteral("nothing"))), 2400, true, cancel).empty());
    // The same folder gave five entries above, so the empty list now comes from the flag. This has
    // to stay last, because the flag remains set.
    cancel.set(true);
    EXPECT_TRUE(listChildrenBounded(bytes(tree.path(QStringLiteral("c"))), 2400, true, cancel).empty());
}

TEST(JunkListings, BoundedWalkCountsWithinItsLimitsAndNeverFollowsLinks) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("w/a"), 4096);
    tree.sizedFile(QStringLiteral("w/Pkg.app/Contents/b"), 4096);   // packages are walked
    tree.sizedFile(QStringLiteral("w/.hidden/c"), 4096);            // hidden folders are not
    tree.sizedFile(QStringLiteral("w/.d"), 4096);
    // At 1 MiB this is far bigger than the other files, so a walk that followed the link to it
    // would show at once in the totals.
    tree.sizedFile(QStringLiteral("outside/big"), 1 << 20);
    tree.symlink(QStringLiteral("w/link"), tree.path(QStringLiteral("outside")));
    const QByteArray w = bytes(tree.path(QStringLiteral("w")));
    AtomicBool cancel;

    // 8192 bytes are w/a and the file inside the package. The files .d and .hidden/c and the link
    // add nothing. Counting both files takes at least four entries (a, Pkg.app, Contents, b), so a
    // limit of 2 has to fall short whatever order the folder is read in.
    EXPECT_EQ(boundedFolderSize(w, 1000, StopTest()), 2 * 4096);
    // Folders count against the limit: a, Pkg.app, Contents, b, link = 5 entries.
    EXPECT_LT(boundedFolderSize(w, 2, StopTest()), 2 * 4096);
    EXPECT_EQ(boundedFolderSize(bytes(tree.path(QStringLiteral("missing"))), 1000, StopTest()), 0);
    // A link given as the starting folder measures 0, just as a missing path does, although it
    // leads to a folder with 1 MiB in it.
    EXPECT_EQ(boundedFolderSize(bytes(tree.path(QStringLiteral("w/link"))), 1000, StopTest()), 0);
    cancel.set(true);
    EXPECT_EQ(boundedFolderSize(w, 1000, cancel, StopTest()), 0);

    // A time budget ends the walk: every entry reads the clock once.
    AtomicBool clear;
    // The call to clock.now() below passes 0.1 as the start. The next read gives 0.2, which is 0.1
    // later and past the budget of 0.05, so the walk ends before a file is counted.
    SteppingClock clock(0.1);
    platform::Clock::setCurrent(&clock);
    const qint64 timed = boundedFolderSize(w, 1000, clear, clock.now(), 0.05);
    // The clock is a local variable, so the global pointer to it has to be withdrawn before the
    // test returns.
    platform::Clock::setCurrent(nullptr);
    EXPECT_EQ(timed, 0);
}

TEST(JunkListings, MemoizedTotalsMeasureEachFolderOnce) {
    tw::test::FixtureTree tree;
    const QByteArray folder = bytes(tree.folder(QStringLiteral("f")));
    tree.sizedFile(QStringLiteral("f/x"), 8192);
    const QByteArray file = bytes(tree.sizedFile(QStringLiteral("file"), 4096));
    std::atomic<int> calls{0};
    // Answers 100000 whatever the folder holds, while the real content is 8192 bytes, so the total
    // shows which of the two measures was used.
    const FolderSizer du = [&](const QByteArray&, const platform::CancelToken&) -> std::optional<qint64> {
        ++calls;
        return 100000;
    };
    SizeMemo memo;
    AtomicBool cancel;
    // The folder is given twice and counts twice, but the second time its size comes from the
    // memo, so the sizer runs once. The plain file adds its own 4096 bytes without a call to the
    // sizer.
    EXPECT_EQ(memoizedTotalSize({folder, folder, file}, memo, cancel, 0.15, du), 200000 + 4096);
    EXPECT_EQ(calls, 1);

    // The disk-usage tool gives nothing: the bounded walk stands in and is kept.
    SizeMemo memo2;
    // Needs a fresh memo: the first one already holds 100000 for this folder and would answer
    // before the sizer is asked.
    const FolderSizer broken = [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(); };
    EXPECT_EQ(memoizedTotalSize({folder}, memo2, cancel, 5, broken), 8192);
    EXPECT_EQ(memo2.get(folder), 8192);
}

// Devices without a usable name are called "Simulator" and the first eight characters of their
// folder name: CCCC1234567 has no plist and becomes "Simulator CCCC1234", while DDDD has a number
// as its name and is short enough to appear whole. The loose file plain.txt is no device. iPhone
// comes before Simulator, so the order ignores case, and of the two iPhones AAAA0000-1 comes first
// although it was made second.
TEST(JunkListings, SimulatorDevices) {
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("core/Devices/ZZZZ9999-1/device.plist"),
              plist({{QStringLiteral("name"), QStringLiteral("iPhone")},
                     {QStringLiteral("runtime"), QStringLiteral("com.apple.CoreSimulator.SimRuntime.iOS-17")}}));
    tree.file(QStringLiteral("core/Devices/AAAA0000-1/device.plist"), plist({{QStringLiteral("name"), QStringLiteral("iPhone")}}));
    tree.file(QStringLiteral("core/Devices/CCCC1234567/data"));
    tree.file(QStringLiteral("core/Devices/DDDD/device.plist"), plist({{QStringLiteral("name"), 7}}));
    tree.file(QStringLiteral("core/Devices/plain.txt"));
    AtomicBool cancel;
    const std::vector<SimDeviceEntry> devices = listSimulatorDevices(bytes(tree.path(QStringLiteral("core"))), cancel);
    QStringList got;
    for (const SimDeviceEntry& d : devices)
        got << d.name + QLatin1Char('/') + d.uuid + QLatin1Char('/') + d.runtime;
    EXPECT_EQ(got, (QStringList{"iPhone/AAAA0000-1/", "iPhone/ZZZZ9999-1/com.apple.CoreSimulator.SimRuntime.iOS-17",
                                "Simulator CCCC1234/CCCC1234567/", "Simulator DDDD/DDDD/"}));
}

// For a person who uses pt-BR the folders pt, pt-BR and pt-PT are left out, as are Base and EN.
// pt_PT, written with an underscore, stays under the key pt_pt. An application one folder deeper
// (fr) or reached through a link (it) is not looked into, so neither code appears.
TEST(JunkListings, LanguageFoldersLeaveOutThePersonsOwnLanguage) {
    tw::test::FixtureTree tree;
    for (const char* lang : {"pt", "pt-BR", "pt-PT", "pt_PT", "Base", "EN", "de", "English"})
        tree.folder(QStringLiteral("Apps/Zed.app/Contents/Resources/%1.lproj").arg(QLatin1String(lang)));
    tree.folder(QStringLiteral("Apps/alpha.app/Contents/Resources/de.lproj"));
    tree.folder(QStringLiteral("Apps/Nested/Deep.app/Contents/Resources/fr.lproj"));
    tree.folder(QStringLiteral("elsewhere/Linked.app/Contents/Resources/it.lproj"));
    tree.symlink(QStringLiteral("Apps/Linked.app"), tree.path(QStringLiteral("elsewhere/Linked.app")));
    AtomicBool cancel;
    const auto groups = listLanguageApps(cancel, QStringLiteral("pt-BR"), bytes(tree.path(QStringLiteral("Apps"))));
    QStringList codes = groups.keys();
    // Sorted here so that the check does not depend on the order in which the map gives its keys.
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"de", "english", "pt_pt"}));
    // Must hold before the two entries are indexed. alpha comes before Zed, which a comparison by
    // character value would turn round.
    ASSERT_EQ(groups.value(QStringLiteral("de")).size(), 2u);
    EXPECT_EQ(groups.value(QStringLiteral("de"))[0].appName, QStringLiteral("alpha"));
    EXPECT_EQ(groups.value(QStringLiteral("de"))[1].appName, QStringLiteral("Zed"));
}

// The key comes from what the item has: a language code in lower case, the Devices folder below
// the simulator root, or, with neither a URL nor a payload, the name it is shown under.
TEST(JunkListings, IgnoreKeysAndLists) {
    JunkHome fx;
    JunkItem lang;
    lang.category = JunkCategory::languages;
    lang.payload = JunkPayload::languages(QStringLiteral("PT_pt"));
    EXPECT_EQ(junkIgnoreKey(lang), QStringLiteral("pt_pt"));
    JunkItem sim;
    sim.payload = JunkPayload::xcodeSimulators("/h/Library/Developer/CoreSimulator");
    EXPECT_EQ(junkIgnoreKey(sim), QStringLiteral("/h/Library/Developer/CoreSimulator/Devices"));
    JunkItem plain;
    plain.displayName = QStringLiteral("Name");
    EXPECT_EQ(junkIgnoreKey(plain), QStringLiteral("Name"));

    addJunkIgnoredPath(QStringLiteral("/b"), JunkCategory::userCache);
    addJunkIgnoredPath(QStringLiteral("/B"), JunkCategory::userCache);
    addJunkIgnoredPath(QStringLiteral("/b"), JunkCategory::userCache);
    // Paths that differ in case are separate entries, a repeated one is stored once, and the list
    // is kept sorted: /b was added first and still comes second.
    EXPECT_EQ(fx.group.stringArray(QStringLiteral("settings.ignore.junk.userCache")), (QStringList{"/B", "/b"}));
    // A value that is not a list at all reads as an empty ignore list.
    fx.group.set(QStringLiteral("settings.ignore.junk.userLogs"), 12);
    EXPECT_TRUE(junkIgnoredPaths(JunkCategory::userLogs).isEmpty());
    // One number among the strings drops only itself: the ignored items stay ignored.
    fx.group.set(QStringLiteral("settings.ignore.junk.userCache"), QVariantList{"/B", 7, "/b"});
    EXPECT_EQ(junkIgnoredPaths(JunkCategory::userCache), (QSet<QString>{"/B", "/b"}));
    EXPECT_TRUE(loadJunkIgnoreLists().value(JunkCategory::userCache).contains(QStringLiteral("/b")));
}
