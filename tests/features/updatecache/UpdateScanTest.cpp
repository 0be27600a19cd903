// The scan pass on a fixture system root: what each kind root, the install
// logs and the temporary folders give, the roots it passes over (a planted
// link above all), the entry limits, and cancellation.
#include "features/updatecache/UpdateScan.h"
#include "tests/features/updatecache/UpdateCacheFakes.h"
#include "tests/ui/KitTestSupport.h"

namespace {

using namespace tw::test::updatecache;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

// Runs scanUpdateTargets on trees built for each test and checks the two lists it returns: found,
// from the roots of each kind, and extra, from the install logs and then the per-user temporary
// folders. A ScopedRoots must be alive before the input is built, because the root and log paths
// are worked out from it at that moment. The scan itself takes that input, a question that can
// cancel it and a callback that reports progress by root. Items are reduced to Made records, so
// whole results can be compared as tables.
UpdateScanInput inputFor(const SampleSystem& s) {
    UpdateScanInput in;
    in.roots = systemUpdateRoots(QFile::encodeName(s.home));
    in.logFolder = systemLogFolder();
    in.temporaryRoot = perUserTemporaryRoot(s.temporaryDirectory);
    return in;
}

// What the tables compare of an item. Path and date are left out and checked separately where they
// matter.
struct Made {
    QString name;
    SUDataKind kind;
    bool isDirectory;
    QString note;
};

QList<Made> made(const QList<UpdateTarget>& items) {
    QList<Made> out;
    for (const UpdateTarget& t : items)
        out.append({t.fileName(), t.kind, t.isDirectory, t.note});
    return out;
}

void expectMade(const QList<UpdateTarget>& items, const QList<Made>& expected, bool sortWithinRoots) {
    QList<Made> got = made(items);
    if (sortWithinRoots) {
        // Children come in listing order, which the file system decides:
        // compare each kind's run as a set.
        auto key = [](const Made& m) { return std::make_pair(int(m.kind), m.name); };
        // Sorts by the number of the kind, then by name in code unit order, so an expected table
        // must be written that way: "manifest" comes before "Ünïcode.pkg" because m is 6D and Ü is
        // DC.
        std::stable_sort(got.begin(), got.end(), [&](const Made& a, const Made& b) { return key(a) < key(b); });
    }
    // Stops before the loop could index past the shorter list. The assertion leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name) << i;
        EXPECT_EQ(got[i].kind, expected[i].kind) << got[i].name.toStdString();
        EXPECT_EQ(got[i].isDirectory, expected[i].isDirectory) << got[i].name.toStdString();
        EXPECT_EQ(got[i].note, expected[i].note) << got[i].name.toStdString();
    }
}

TEST(UpdateScan, EveryKindOfTheSampleAndNothingBehindThePlantedLink) {
    SampleSystem s;
    ScopedRoots roots(s.home, s.system);
    // Must follow the ScopedRoots above, or the paths would not point into the sample.
    const UpdateScanInput in = inputFor(s);
    QList<QByteArray> advanced;
    // An empty function in the second place means that the scan is never cancelled.
    const UpdateScanOutput out = scanUpdateTargets(in, {}, [&](const QByteArray& r) { advanced << r; });

    using K = SUDataKind;
    const QString residue = "Leftover from installer";
    // Only direct children become items: Update.pkg inside 041-12345 is not listed, and neither is
    // the hidden .DS_Store. Each item from the installer folder carries the residue note.
    expectMade(out.found,
               {{"041-12345", K::systemUpdates, true, ""},
                {"index.plist", K::systemUpdates, false, ""},
                {"manifest", K::appStoreUpdates, false, ""},
                {"\u00dcn\u00efcode.pkg", K::appStoreUpdates, false, ""},
                {"InstallESD.dmg", K::installerResidue, false, residue},
                {"Locked Files", K::installerResidue, true, residue},
                {"update.log", K::logs, false, ""}},
               true);
    // The link planted at the home's cache folder is a root of its own in the
    // count, but the scan passes over it: no document is ever offered.
    EXPECT_EQ(in.roots[0].size(), 2);
    for (const UpdateTarget& t : out.found + out.extra)
        EXPECT_FALSE(t.path.contains("Documents")) << t.path.constData();
    // Five roots go in and four are reported, in the order of the kinds. The install logs and the
    // temporary folder don't report.
    EXPECT_EQ(advanced, (QList<QByteArray>{s.bytes("system/Library/Updates"),
                                           s.bytes("home/Library/Caches/com.apple.appstore"),
                                           s.bytes("system/macOS Install Data"),
                                           s.bytes("system/Library/Logs/SoftwareUpdate")}));

    // Install logs newest first, then the temporary App Store folder.
    expectMade(out.extra,
               {{"install.log", K::logs, false, "Install log"},
                {"install.log.0.gz", K::logs, false, "Install log"},
                {"install.log.1.gz", K::logs, false, "Install log"},
                {"cached.pkg", K::appStoreUpdates, false, ""}},
               false);
    // install.log is dated 3000, the two archives 2000 and 1000, so it is the newest and also
    // leads the list.
    EXPECT_EQ(out.newestInstallLog, s.bytes("system/var/log/install.log"));
    // Paths are the listed folder with the name appended; items carry their own dates.
    EXPECT_EQ(out.extra[0].path, s.bytes("system/var/log/install.log"));
    // Dates are set in seconds but kept in milliseconds, so 3000 becomes 3000000.
    EXPECT_EQ(out.extra[0].modifiedMs, 3000 * 1000);
}

TEST(UpdateScan, RootsThatAreFilesLinksOrUnopenablePassOver) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    // Anything that exists counts as a root, so this file reaches the scan, which then has to
    // notice that it is no folder.
    t.file("system/Library/Updates", "a file in a folder's place");
    t.file("home/Documents/Important.docx");
    t.symlink("home/Library/Caches/com.apple.appstore", home + "/Documents");
    // A link among the children is an item of its own, never a folder.
    t.folder("system/macOS Install Data");
    // Points to a folder, yet must come out with isDirectory false: the type is that of the link,
    // not of its target.
    t.symlink("system/macOS Install Data/Linked", home + "/Documents");
    UpdateScanInput in;
    in.roots = systemUpdateRoots(QFile::encodeName(home));
    in.logFolder = systemLogFolder();
    int advanced = 0;
    const UpdateScanOutput out = scanUpdateTargets(in, {}, [&](const QByteArray&) { ++advanced; });
    // Three roots go in, but the file and the linked folder are passed over without a report.
    EXPECT_EQ(advanced, 1);
    ASSERT_EQ(out.found.size(), 1);
    EXPECT_EQ(out.found[0].fileName(), "Linked");
    EXPECT_FALSE(out.found[0].isDirectory);
    EXPECT_TRUE(out.extra.isEmpty());
    // No var/log exists in this tree and no temporary root was given. Both cases give nothing and
    // no failure.
    EXPECT_FALSE(out.newestInstallLog.has_value());
}

TEST(UpdateScan, InstallLogsKeepTheEightNewestWithTiesInListingOrder) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    // Dates run from 1000 for number 0 to 1090 for number 9. The eight newest are 1090 down to
    // 1020, so numbers 1 and 0 drop out.
    for (int i = 0; i < 10; ++i)
        setModified(t.file(QString("system/var/log/install.log.%1.gz").arg(i)), 1000 + i * 10);
    UpdateScanInput in;
    in.logFolder = systemLogFolder();
    UpdateScanOutput out = scanUpdateTargets(in, {}, {});
    EXPECT_EQ(fileNames(out.extra), (QStringList{"install.log.9.gz", "install.log.8.gz", "install.log.7.gz",
                                                 "install.log.6.gz", "install.log.5.gz", "install.log.4.gz",
                                                 "install.log.3.gz", "install.log.2.gz"}));
    EXPECT_EQ(out.newestInstallLog, QFile::encodeName(t.path("system/var/log/install.log.9.gz")));

    // Equal dates keep the listing order.
    FixtureTree u;
    const QString home2 = u.folder("home"), system2 = u.folder("system");
    ScopedRoots roots2(home2, system2);
    setModified(u.file("system/var/log/install.log.a"), 500);
    setModified(u.file("system/var/log/install.log.b"), 500);
    setModified(u.file("system/var/log/install.log"), 900);
    // The input holds a finished path, so it must be worked out again after the roots change; the
    // old one still points into the first tree.
    in.logFolder = systemLogFolder();
    // The order of a and b is up to the file system. The test reads it with the same listing
    // function and expects the scan to keep it, which holds as long as the folder is not changed
    // in between.
    const QList<QByteArray> listing = listChildren(in.logFolder, true, 100, 10);
    out = scanUpdateTargets(in, {}, {});
    ASSERT_EQ(out.extra.size(), 3);
    // Dated 900 against 500 for the other two, so it leads wherever it was listed.
    EXPECT_EQ(out.extra[0].fileName(), "install.log");
    const qsizetype aAt = listing.indexOf(QFile::encodeName(u.path("system/var/log/install.log.a")));
    const qsizetype bAt = listing.indexOf(QFile::encodeName(u.path("system/var/log/install.log.b")));
    EXPECT_EQ(out.extra[1].fileName(), aAt < bAt ? "install.log.a" : "install.log.b");
    for (const UpdateTarget& l : out.extra)
        EXPECT_FALSE(l.isDirectory);
}

TEST(UpdateScan, TemporaryFoldersAndTheirShapes) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    const QString base = "system/private/var/folders/ab/cd/";
    t.folder(base + "T");
    t.folder(base + "com.apple.SoftwareUpdate/041-0001");
    t.file(base + "com.apple.SoftwareUpdate/.hidden");
    t.file(base + "com.apple.appstore/store.pkg");
    UpdateScanInput in;
    in.logFolder = systemLogFolder();
    // The input names T, but the scan looks beside it, in the folder above: that is where the two
    // cache folders lie.
    in.temporaryRoot = perUserTemporaryRoot(t.path(base + "T"));
    UpdateScanOutput out = scanUpdateTargets(in, {}, {});
    // The hidden file and T itself are not offered. The system update folder is read before the
    // App Store one.
    ASSERT_EQ(out.extra.size(), 2);
    EXPECT_EQ(out.extra[0].fileName(), "041-0001");
    EXPECT_EQ(out.extra[0].kind, SUDataKind::systemUpdates);
    EXPECT_TRUE(out.extra[0].isDirectory);
    EXPECT_EQ(out.extra[1].kind, SUDataKind::appStoreUpdates);

    // A subfolder that is a link is passed over; the other still counts.
    QDir(t.path(base + "com.apple.SoftwareUpdate")).removeRecursively();
    t.file("home/Documents/Private.txt");
    t.symlink(base + "com.apple.SoftwareUpdate", home + "/Documents");
    // The same input serves again, since it holds only paths and the scan reads the disk anew.
    out = scanUpdateTargets(in, {}, {});
    EXPECT_EQ(fileNames(out.extra), QStringList{"store.pkg"});

    // A temporary root that is itself a link gives nothing.
    FixtureTree u;
    const QString home2 = u.folder("home"), system2 = u.folder("system");
    ScopedRoots roots2(home2, system2);
    u.file("elsewhere/com.apple.appstore/x.pkg");
    u.folder("system/private/var/folders/ab");
    // The target does hold an App Store folder with a package, so following this link would
    // produce an item and fail the check.
    u.symlink("system/private/var/folders/ab/cd", u.path("elsewhere"));
    in.temporaryRoot = perUserTemporaryRoot("/var/folders/ab/cd/T");
    EXPECT_TRUE(scanUpdateTargets(in, {}, {}).extra.isEmpty());
}

// Each kind gets 100 files more than its limit: 4100 against 4000 and 1300 against 1200. The
// second kind still gets its full share after the first has been cut, so the limits don't draw on
// one common total.
TEST(UpdateScan, EntryLimitsPerKind) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    for (int i = 0; i < 4100; ++i)
        t.file(QString("system/Library/Updates/u%1").arg(i));
    for (int i = 0; i < 1300; ++i)
        t.file(QString("home/Library/Caches/com.apple.appstore/a%1").arg(i));
    UpdateScanInput in;
    in.roots = systemUpdateRoots(QFile::encodeName(home));
    in.logFolder = systemLogFolder();
    // A clock that never moves and pauses that take no time: only the limits cut.
    in.hooks.now = [] { return 0.0; };
    in.hooks.sleep = [](int) {};
    const UpdateScanOutput out = scanUpdateTargets(in, {}, {});
    qsizetype system_ = 0, store = 0;
    // Only two kinds have a root in this tree, so whatever is not a system update counts as App
    // Store.
    for (const UpdateTarget& u : out.found)
        (u.kind == SUDataKind::systemUpdates ? system_ : store) += 1;
    EXPECT_EQ(system_, 4000);
    EXPECT_EQ(store, 1200);
}

TEST(UpdateScan, CancelStopsAtTheNextChildAndSkipsTheLaterSteps) {
    SampleSystem s;
    ScopedRoots roots(s.home, s.system);
    const UpdateScanInput in = inputFor(s);
    // Counts the questions: the first two are answered no, the third and later ones yes.
    int asked = 0;
    int advanced = 0;
    // Cancelled from the second question on: the first root's first child
    // is made, everything after it is passed over.
    const UpdateScanOutput out = scanUpdateTargets(in, [&] { return ++asked > 2; }, [&](const QByteArray&) { ++advanced; });
    // The root that was cut short still reports its progress; the roots after it don't.
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(out.found.size(), 1);
    // Which child comes first depends on the file system, so only its kind is checked.
    EXPECT_EQ(out.found[0].kind, SUDataKind::systemUpdates);
    // The sample has install logs and a cached package, so an empty list shows that both later
    // steps were skipped.
    EXPECT_TRUE(out.extra.isEmpty());
    EXPECT_FALSE(out.newestInstallLog.has_value());
}

}  // namespace
