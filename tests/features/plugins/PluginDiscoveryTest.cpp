/*
 * Runs the plug-in scanners over a made folder tree with a user home and a system root, and checks
 * what they find, skip and count. A test enters a PluginScanGroup, hands it with a context to a
 * scanner, then reads the items and keys that the scanner left in the shared state. The scanner
 * itself leaves the group, so enter must come before the call, and left() tells how many have
 * finished. Later tests run the whole scan through collectPlugins, offer single paths by hand, and
 * carry scan results on into the removal sheet.
 */
#include "features/plugins/PluginDiscovery.h"
#include "features/plugins/PluginManagerVM.h"
#include "platform/SafeFile.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/plugins/PluginFixtures.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

using namespace tw::test;
using namespace tw::test::plugins;

namespace {

// Holds one tree, one shared scan state and one tick list for a test. Results pile up over several
// scans in the same test, so a later scan is checked with find() or with a state of its own.
class PluginDiscoveryTest : public ::testing::Test {
protected:
    // The members build on each other in the order they are declared: the tree makes the two
    // folders, and the roots take their paths. Moving roots above home or system would hand it
    // strings not yet constructed.
    PluginDiscoveryTest() : home(tree.folder("home/ann")), system(tree.folder("sys")), roots(home, system) {}

    // A context whose cancel test answers yes from the (limit+1)th question on.
    PluginScanContext context(int limit = -1) {
        // The count lives behind a shared pointer so that copies of the cancel test go on counting
        // together, and it is atomic so that questions from several threads are not lost. With
        // limit 0 the first question already gets yes; with 7 the eighth does; with -1 the count
        // is not touched and the answer stays no.
        auto asked = std::make_shared<std::atomic<int>>(0);
        PluginScanContext c;
        c.env = PluginBuildEnv::make(bytes(home), [asked, limit] { return limit >= 0 && ++*asked > limit; });
        c.shared = &shared;
        // The tick list is a plain QList, so the lock keeps ticks from different threads apart.
        // The callback holds this, so the context must not outlive the fixture.
        c.onBuilt = [this](const QByteArray& url) {
            std::lock_guard lock(ticksMutex);
            ticks.append(url);
        };
        return c;
    }

    // Sorted, because the order in which folders are listed is not fixed. It reads the results
    // without a lock, so call it once the scanner has returned.
    QStringList names() const {
        QStringList out;
        for (const PluginItem& p : shared.results)
            out << p.name;
        out.sort();
        return out;
    }

    // Gives the first item of that name, or null. The pointer leads into the shared results, so
    // use it before another scan adds to them.
    const PluginItem* find(const QString& name) const {
        for (const PluginItem& p : shared.results)
            if (p.name == name)
                return &p;
        return nullptr;
    }

    FixtureTree tree;
    QString home;
    QString system;
    ScopedRoots roots;
    PluginScanShared shared;
    std::mutex ticksMutex;
    QList<QByteArray> ticks;
};

}  // namespace

// Five user entries, two hits: Mixed matches although its extension is in another case, and Flat
// although it is a plain file. The dot name, the item one folder further down and the importer are
// passed over. With System from the system place that makes three names and three ticks.
TEST_F(PluginDiscoveryTest, ListingScannersLookOneLevelDeepAtVisibleEntries) {
    tree.folder("home/ann/Library/QuickLook/Mixed.QLGenerator");
    tree.file("home/ann/Library/QuickLook/Flat.qlgenerator", "x");
    tree.folder("home/ann/Library/QuickLook/.Hidden.qlgenerator");
    tree.folder("home/ann/Library/QuickLook/Sub/Deep.qlgenerator");
    tree.folder("home/ann/Library/QuickLook/Other.mdimporter");
    tree.folder("sys/Library/QuickLook/System.qlgenerator");
    PluginScanGroup group;
    group.enter();
    scanQuickLookGenerators(group, context());
    EXPECT_EQ(group.left(), 1);
    EXPECT_EQ(names(), QStringList({"Flat", "Mixed", "System"}));
    EXPECT_EQ(ticks.size(), 3);
    EXPECT_EQ(find("Mixed")->kind, PluginKind::quickLook);

    // "/Library/Spotlight" is missing: the user place alone, silently.
    tree.folder("home/ann/Library/Spotlight/Index.mdimporter");
    // A new group starts its count afresh, while the shared results still hold the three
    // generators.
    PluginScanGroup spotlight;
    spotlight.enter();
    scanSpotlightImporters(spotlight, context());
    EXPECT_EQ(spotlight.left(), 1);
    ASSERT_TRUE(find("Index"));
    EXPECT_EQ(find("Index")->kind, PluginKind::spotlight);
}

// Helper is found inside an application and Inner inside another plug-in, so a match does not end
// the descent. The Synth.vst3 under Application Support is not matched by that walk; the one Synth
// listed comes from the audio folder, as the check of its path shows.
TEST_F(PluginDiscoveryTest, WalksDescendIntoBundlesAndMatchByTheirOwnExtensions) {
    tree.folder("home/ann/Library/Application Support/Suite/Suite.app/Contents/PlugIns/Helper.bundle");
    tree.folder("home/ann/Library/Application Support/Suite/Outer.plugin/Contents/PlugIns/Inner.component");
    tree.file("home/ann/Library/Application Support/Suite/Synth.vst3", "x");
    tree.file("sys/Library/Audio/Plug-Ins/VST3/Synth.vst3", "x");
    tree.folder("home/ann/Library/Audio/Plug-Ins/Components/.Hidden.component");
    PluginScanGroup group;
    const PluginScanContext c = context();
    group.enter();
    scanApplicationSupportRoot(group, c, bytes(home + "/Library/Application Support"));
    group.enter();
    scanAudioPlugIns(group, c);
    // Both scanners used the same group, one enter each, so two leaves are due.
    EXPECT_EQ(group.left(), 2);
    EXPECT_EQ(names(), QStringList({"Helper", "Inner", "Outer", "Synth"}));
    EXPECT_EQ(find("Synth")->kind, PluginKind::appSupport);
    EXPECT_TRUE(find("Synth")->url.endsWith("/Library/Audio/Plug-Ins/VST3/Synth.vst3"));
}

// Loop points back to a folder above itself, so a walk that entered links would go round in it.
// Door leads to a plug-in that would be a second result if it were entered. Alias is offered, but
// resolves to the same key as Real.
TEST_F(PluginDiscoveryTest, LinksAreCandidatesButNeverEnteredSoCyclesEnd) {
    const QString real = tree.folder("home/ann/Library/Application Support/Vendor/Real.plugin");
    tree.symlink("home/ann/Library/Application Support/Vendor/Alias.plugin", real);
    tree.symlink("home/ann/Library/Application Support/Vendor/Loop", tree.path("home/ann/Library/Application Support"));
    tree.folder("sys/Elsewhere/Hidden.plugin");
    tree.symlink("home/ann/Library/Application Support/Vendor/Door", tree.path("sys/Elsewhere"));
    PluginScanGroup group;
    group.enter();
    scanApplicationSupportRoot(group, context(), bytes(home + "/Library/Application Support"));
    EXPECT_EQ(group.left(), 1);
    ASSERT_EQ(shared.results.size(), 1u);  // the alias and the real one are one plug-in
    EXPECT_EQ(ticks.size(), 1);
}

// A dead link has no target to resolve to, so its own path is the key and two dead links stay two
// items.
TEST_F(PluginDiscoveryTest, DanglingLinksKeepTheirOwnKeysAndNonTextNamesAreSkipped) {
    tree.symlink("home/ann/Library/Application Support/V/Dead1.plugin", tree.path("gone/one"));
    tree.symlink("home/ann/Library/Application Support/V/Dead2.plugin", tree.path("gone/two"));
    // A lone byte e9 is not valid UTF-8 and would not survive a QString, so these folders are made
    // with mkdir on raw bytes.
    const QByteArray odd = bytes(home) + "/Library/Application Support/V/Caf\xe9.plugin";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    // Fine.plugin has a readable name, but its path runs through an unreadable folder, so it is
    // skipped as well.
    const QByteArray oddFolder = bytes(home) + "/Library/Application Support/\xff\xfe";
    ASSERT_EQ(::mkdir(oddFolder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((oddFolder + "/Fine.plugin").constData(), 0755), 0);
    PluginScanGroup group;
    group.enter();
    scanApplicationSupportRoot(group, context(), bytes(home + "/Library/Application Support"));
    EXPECT_EQ(names(), QStringList({"Dead1", "Dead2"}));
    // The skipped paths leave no key behind either.
    EXPECT_EQ(shared.seenPaths.size(), 2);
    for (const QByteArray& key : shared.seenPaths)
        EXPECT_TRUE(key.endsWith("/V/Dead1.plugin") || key.endsWith("/V/Dead2.plugin")) << key.constData();
}

// Seven containers hold one plug-in each, and arg fills both places, so number 3 holds P3.plugin.
// The loose file beside the containers, the container without plug-ins and the linked one, whose
// target does hold Far.plugin, add nothing to the seven.
TEST_F(PluginDiscoveryTest, ContainersWalkOnlyRealFoldersWithTheirOwnPool) {
    tree.file("home/ann/Library/Containers/stray.plugin", "x");
    for (int i = 0; i < 7; ++i)
        tree.folder(QStringLiteral("home/ann/Library/Containers/com.example.App%1/Data/Library/P%1.plugin").arg(i));
    tree.folder("home/ann/Library/Containers/com.example.Empty/Data/Library/Nothing");
    tree.folder("sys/Elsewhere/Data/Far.plugin");
    tree.symlink("home/ann/Library/Containers/com.example.Linked", tree.path("sys/Elsewhere"));
    PluginScanGroup group;
    group.enter();
    scanSandboxContainers(group, context());
    EXPECT_EQ(group.left(), 1);
    EXPECT_EQ(shared.results.size(), 7u);
    for (const PluginItem& p : shared.results)
        EXPECT_EQ(p.kind, PluginKind::sandboxPlugin);
}

// Every scanner leaves its group exactly once, whenever the scan is cancelled.
TEST_F(PluginDiscoveryTest, EveryRunLeavesItsGroupOnceOnEveryPath) {
    for (int i = 0; i < 5; ++i) {
        tree.folder(QStringLiteral("home/ann/Library/QuickLook/Q%1.qlgenerator").arg(i));
        tree.folder(QStringLiteral("sys/Library/QuickLook/S%1.qlgenerator").arg(i));
        tree.folder(QStringLiteral("home/ann/Library/PreferencePanes/P%1.prefPane").arg(i));
        tree.folder(QStringLiteral("home/ann/Library/Application Support/V/A%1.plugin").arg(i));
        tree.folder(QStringLiteral("home/ann/Library/Containers/c%1/Data/C.plugin").arg(i));
        tree.folder(QStringLiteral("sys/Library/Audio/Plug-Ins/Components/U%1.component").arg(i));
    }
    using Run = std::function<void(PluginScanGroup&, const PluginScanContext&)>;
    const QByteArray support = bytes(home + "/Library/Application Support");
    const std::vector<std::pair<const char*, Run>> runs{
        {"quicklook", scanQuickLookGenerators},
        {"spotlight", scanSpotlightImporters},
        {"panes", scanPreferencePanes},
        {"support", [support](PluginScanGroup& g, const PluginScanContext& c) { scanApplicationSupportRoot(g, c, support); }},
        {"missing", [](PluginScanGroup& g, const PluginScanContext& c) { scanApplicationSupportRoot(g, c, "/nowhere/at/all"); }},
        {"containers", scanSandboxContainers},
        {"audio", scanAudioPlugIns},
    };
    for (const auto& [name, run] : runs) {
        // 0 cancels at the first question, 1, 3 and 7 after that many noes, and -1 lets the run
        // finish.
        for (int limit : {0, 1, 3, 7, -1}) {
            // A fresh state for each run: with the fixture's, items of earlier runs would still be
            // there and the check for an empty result at limit 0 would mean nothing. The context
            // points at the fixture's state until it is redirected below.
            PluginScanShared fresh;
            PluginScanContext c = context(limit);
            c.shared = &fresh;
            PluginScanGroup group;
            group.enter();
            run(group, c);
            EXPECT_EQ(group.left(), 1) << name << " cancelled after " << limit;
            if (limit == 0)
                EXPECT_TRUE(fresh.results.empty()) << name;
        }
    }
}

TEST_F(PluginDiscoveryTest, ACancelDuringTheUserPlaceStillListsTheSystemPlaceButOffersNothing) {
    for (int i = 0; i < 4; ++i) {
        tree.folder(QStringLiteral("home/ann/Library/QuickLook/Q%1.qlgenerator").arg(i));
        tree.folder(QStringLiteral("sys/Library/QuickLook/S%1.qlgenerator").arg(i));
    }
    PluginScanGroup group;
    group.enter();
    // One question to start, three per entry (two by the scanner, one by the
    // host search): yes from the eighth on lets two user entries through.
    scanQuickLookGenerators(group, context(7));
    EXPECT_EQ(group.left(), 1);
    // 1 + 3 + 3 uses up the seven noes, so two of the four user entries are built and the next
    // question is met with yes. No system item may appear after that.
    EXPECT_EQ(shared.results.size(), 2u);
    for (const PluginItem& p : shared.results)
        EXPECT_TRUE(p.url.contains("/home/ann/"));
}

// Painter is installed, so Brushes in the folder of that name is an ordinary support plug-in,
// while Left, under a name no application here has, is an orphan. The audio link to Brushes must
// not bring a second one.
TEST_F(PluginDiscoveryTest, AWholeScanFindsEveryKindWithoutTheGlobalPool) {
    bundle(tree, "sys/Applications/Painter.app", "com.example.painter", "Painter");
    tree.folder("home/ann/Library/QuickLook/Preview.qlgenerator");
    tree.folder("home/ann/Library/Spotlight/Index.mdimporter");
    tree.folder("sys/Library/PreferencePanes/Pane.prefPane");
    tree.folder("home/ann/Library/Application Support/Painter/Brushes.plugin");
    tree.folder("home/ann/Library/Application Support/Vanished/Left.plugin");
    tree.folder("sys/Library/Application Support/Vendor/Shared.bundle");
    tree.folder("home/ann/Library/Containers/com.example.Notes/Data/Library/Ink.plugin");
    tree.file("home/ann/Library/Audio/Plug-Ins/VST3/Synth.vst3", "x");
    tree.symlink("home/ann/Library/Audio/Plug-Ins/Components/Brushes.component",
                 tree.path("home/ann/Library/Application Support/Painter/Brushes.plugin"));

    // Every thread of the global pool is held: the scan must not need one.
    QThreadPool* global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    std::latch started(threads), release(1);
    for (int i = 0; i < threads; ++i)
        global->start([&] {
            started.count_down();
            release.wait();
        });
    // Waits until the tasks are really running; one merely queued would leave a thread free for
    // the scan and prove nothing.
    started.wait();
    std::atomic<int> built{0};
    // The scan gets a thread of its own, so that this one can give up waiting and let the pool go.
    auto scan = std::async(std::launch::async, [&] {
        return collectPlugins(bytes(home), [] { return false; }, [&](const QByteArray&) { ++built; });
    });
    const bool finished = scan.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Release comes before the assertion. Returning first would leave the pool's tasks waiting on
    // latches that are being destroyed, and the future of std::async waits in its destructor for a
    // scan that may itself need the pool.
    release.count_down();
    global->waitForDone();
    ASSERT_TRUE(finished);
    const std::vector<PluginItem> items = scan.get();
    QStringList found;
    for (const PluginItem& p : items)
        found << p.name + ':' + rawValue(p.kind);
    found.sort();
    EXPECT_EQ(found, QStringList({"Brushes:App Support Plug-in", "Index:Spotlight", "Ink:Sandbox Plug-in",
                                  "Left:Orphan Plug-in", "Pane:Preference Pane", "Preview:QuickLook",
                                  "Shared:App Support Plug-in", "Synth:App Support Plug-in"}));
    // Eight items and eight ticks: the second way to Brushes is not counted as built.
    EXPECT_EQ(built.load(), 8);
    EXPECT_TRUE(collectPlugins(bytes(home), [] { return true; }).empty());
}

// Candidates are resolved through the scan's shared resolver (each folder
// once); the keys must be those of each path resolved on its own.
TEST_F(PluginDiscoveryTest, KeysThroughTheSharedResolverEqualEachPathResolvedAlone) {
    const QString base = home + "/Library/Application Support";
    const QString real = tree.folder("home/ann/Library/Application Support/한글 폴더/Real.plugin");
    tree.folder("home/ann/Library/Application Support/한글 폴더/Zweite.plugin");
    tree.folder("home/ann/Library/Application Support/new\nline/Odd\nName.plugin");
    tree.symlink("home/ann/Library/Application Support/Alias.plugin", real);
    tree.symlink("home/ann/Library/Application Support/Dead.plugin", tree.path("gone/nowhere"));
    // A folder link: its items resolve to the target's folder.
    tree.symlink("home/ann/Library/Application Support/Door", tree.folder("sys/Elsewhere"));
    tree.folder("sys/Elsewhere/Behind.plugin");
    // Forty nested folders, so that the key of Bottom.plugin depends on a long chain of parents.
    QString deep = "home/ann/Library/Application Support/deep";
    for (int i = 0; i < 40; ++i)
        deep += QStringLiteral("/tiefe %1").arg(i);
    tree.folder(deep + "/Bottom.plugin");
    const QList<QByteArray> urls{
        bytes(real),
        bytes(base + "/한글 폴더/Zweite.plugin"),
        bytes(base + "/new\nline/Odd\nName.plugin"),
        bytes(base + "/Alias.plugin"),
        bytes(base + "/Dead.plugin"),
        bytes(base + "/Door/Behind.plugin"),
        bytes(tree.path(deep + "/Bottom.plugin")),
        bytes(base) + "/Caf\xe9.plugin",  // not text: never offered
    };
    // One context serves all the offers, so later paths meet the folders that earlier ones have
    // already resolved.
    const PluginScanContext c = context();
    QSet<QByteArray> expected;
    for (const QByteArray& url : urls) {
        offerPluginCandidate(c, url, std::nullopt);
        if (platform::Paths::survivesText(url))
            expected.insert(platform::Paths::normalized(url));
    }
    EXPECT_EQ(shared.seenPaths, expected);
    // Eight paths are offered: the unreadable one drops out and Alias falls together with Real,
    // which leaves six.
    EXPECT_EQ(shared.seenPaths.size(), 6);  // the alias and its target are one
    EXPECT_TRUE(expected.contains(platform::Paths::normalized(bytes(tree.path("sys/Elsewhere"))) + "/Behind.plugin"));
}

// Between the scan and the sheet, the folders that hold the listed plug-ins
// of vanished applications (a bundle and a single file) are swapped for links to the person's
// documents, which hold items of the same names: the sheet removes none of
// them.
TEST_F(PluginDiscoveryTest, FoldersSwappedForLinksAfterTheScanLeadTheSheetNowhere) {
    // The names are chosen to match those in Dokumente: once the parent folder is a link, the
    // listed path to Pinsel ü.plugin reaches the person's folder of that name, and likewise for
    // Rest ü.bundle.
    tree.file("home/ann/Library/Application Support/M\u00e4ler/Pinsel \u00fc.plugin/Contents/Pinsel", "x");
    tree.file("home/ann/Library/Application Support/Verschwunden/Rest \u00fc.bundle", "x");
    const QString docs = tree.folder("home/ann/Dokumente");
    tree.file("home/ann/Dokumente/Pinsel \u00fc.plugin/Contents/Entwurf.txt", "precious");
    tree.file("home/ann/Dokumente/Rest \u00fc.bundle", "precious");
    const std::vector<PluginItem> found = collectPlugins(bytes(home), [] { return false; });
    ASSERT_EQ(found.size(), 2u);
    QSet<QUuid> selected;
    for (const PluginItem& p : found)
        selected.insert(p.id);
    // The targets are made from the scan before the swap, so they carry the paths as they were
    // listed.
    const PluginDeletionTargets targets(QList<PluginItem>(found.begin(), found.end()), selected, {});

    swapForLink(home + "/Library/Application Support/M\u00e4ler", docs);
    swapForLink(home + "/Library/Application Support/Verschwunden", docs);
    // Taken after the swap, so that the swap's own changes do not count as removals. It covers the
    // whole tree, the documents included.
    const auto before = snapshot(bytes(tree.root()));
    const auto sheet = removeThroughSheet(BarModule::pluginManager, deletionItemInits(targets));
    expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(removedEntries(before, snapshot(bytes(tree.root()))), std::set<QByteArray>());
}
