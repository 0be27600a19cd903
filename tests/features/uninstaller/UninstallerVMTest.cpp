/*
 * Checks the uninstaller's model on a made-up home and system tree: the scan, the measuring pass
 * after it, and selection, search, ignoring and pruning on top. A test builds the tree, runs the
 * scan to its end and, where sizes or related files matter, waits for the pass too, since an
 * application's related files come from being measured. Full disk access, a shown screen or a
 * direct switch has to allow that pass. Measuring, and ordering of long lists, run on workers, so
 * tests wait on the model's state and use semaphores or a threshold of 0 to fix what runs when.
 */
#include "features/uninstaller/UninstallerVM.h"
#include "modules/IgnoreLists.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/catalog/CatalogFixture.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "ui/Helpers.h"

#include <gtest/gtest.h>

#include <QMutex>

#include <atomic>
#include <QSemaphore>
#include <QTest>
#include <QWaitCondition>

using Stage = UninstallerVM::Stage;
using tw::test::UninstallerFixture;

namespace {

// Keeps the event loop running, which is how results from workers get delivered, and gives up
// after 60,000 ms with false; the callers assert on it.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 60000);
}

QList<FileURL> urls(std::initializer_list<QByteArray> paths) {
    QList<FileURL> out;
    for (const QByteArray& p : paths)
        out.append(FileURL::fromPath(p));
    return out;
}

QStringList names(const std::vector<UninstallAppItem>& apps) {
    QStringList out;
    for (const auto& a : apps)
        out << a.name;
    return out;
}

// Applications with files the quick rules find.
struct Apps : UninstallerFixture {
    Apps() {
        app("sys/Applications/Example.app", "com.example.App", "Example");
        tree.sizedFile("sys/Applications/Example.app/Contents/MacOS/big", 300000);
        tree.sizedFile("home/Library/Caches/com.example.App/c", 200000);
        tree.file("home/Library/Preferences/com.example.App.plist", "p");
        app("sys/Applications/Café.app", "com.quelvo.cafe", "Café");
        tree.folder("home/Library/Caches/Shared");
        app("sys/Applications/Shared.app", "org.one.shared", "Shared");  // Caches/Shared by its name
        app("sys/Applications/Other.app", "Shared", "Other");             // ... and by its identifier
        app("sys/Applications/Store.app", "com.apple.store", "Store");
        // The receipt folder is what makes Store count as an App Store application.
        tree.folder("sys/Applications/Store.app/Contents/_MASReceipt");
    }
    // A Messages folder in the test home counts as full disk access, which lets the measuring pass
    // follow a scan without the screen being shown.
    void grantFullDiskAccess() { tree.folder("home/Library/Messages"); }
};

class UninstallerVMTest : public ::testing::Test {
protected:
    // Also ends on an empty result, so a tree without applications does not wait out the limit. A
    // failed ASSERT leaves only this helper; the test goes on after it.
    void scan(UninstallerVM& vm) {
        vm.refreshAccessAndScan(true);
        ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results || vm.stage() == Stage::empty; }));
    }
    // Needs a pass with at least one application: an empty pass never counts as finished, so this
    // would wait until the limit.
    void size(UninstallerVM& vm) {
        ASSERT_TRUE(waitFor([&] { return vm.allLazyFinished(); }));
    }
    // The result points into the model's list, so a test that goes on to scan, ignore or prune
    // takes a copy.
    const UninstallAppItem& named(const UninstallerVM& vm, const QString& name) {
        for (const auto& a : vm.apps()) {
            if (a.name == name)
                return a;
        }
        // Static, so the reference stays valid after the return when no application has the name;
        // the test is marked as failed and goes on with a blank one.
        static UninstallAppItem none;
        ADD_FAILURE() << "no " << name.toStdString();
        return none;
    }
};

}  // namespace

TEST_F(UninstallerVMTest, ScanListsAppsAndSizesThemOnceTheScreenIsShown) {
    Apps fx;
    UninstallerVM vm;
    EXPECT_EQ(vm.stage(), Stage::landing);
    vm.screenShown();  // from landing: access, then the scan; lazy work allowed from now on
    EXPECT_TRUE(vm.hasRootAccess());
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results; }));
    EXPECT_EQ(names(vm.apps()), (QStringList{"Café", "Example", "Other", "Shared", "Store"}));
    EXPECT_EQ(vm.scanPercent(), 100);
    EXPECT_EQ(vm.scannedCount(), 5);
    EXPECT_EQ(vm.focusedAppID(), vm.visibleApps().front().id);
    // Size order while sizing runs is the name order; the rows show the bundle size or "…".
    EXPECT_EQ(vm.sortKey(), SortKey::size);
    EXPECT_FALSE(vm.isAscending());
    size(vm);
    EXPECT_EQ(vm.lazyPercent(), 100);
    EXPECT_FALSE(vm.isLazySizing());

    const auto& example = named(vm, "Example");
    const auto& related = vm.relatedCache().value(example.id);
    // The bundle itself, its cache folder and its preferences file. The bundle comes first, which
    // tests below count on when they pick files by index.
    ASSERT_EQ(related.size(), 3u);
    EXPECT_EQ(related.front().reason, QStringLiteral("Application Bundle"));
    EXPECT_EQ(related.front().url, example.url);
    EXPECT_GE(vm.bundleSize(example), 300000);
    EXPECT_GE(vm.totalSize(example), vm.bundleSize(example) + 200000);
    EXPECT_EQ(vm.sizeText(example), formatByteCount(vm.totalSize(example)));
    // Sized: largest first.
    EXPECT_EQ(vm.visibleApps().front().name, QStringLiteral("Example"));
    EXPECT_EQ(vm.usedAppStoreCount() + vm.unusedAppStoreCount(), 1);
    EXPECT_EQ(vm.usedOtherCount() + vm.unusedOtherCount(), 4);
}

TEST_F(UninstallerVMTest, WithoutFullDiskAccessNothingIsSizedUntilTheScreenShows) {
    Apps fx;
    UninstallerVM vm;
    scan(vm);
    // The scan alone starts no pass here: there is no Messages folder, and the screen was not
    // shown.
    EXPECT_EQ(vm.lazyTotalApps(), 0);
    EXPECT_TRUE(vm.sizeCache().isEmpty());
    EXPECT_EQ(vm.sizeText(vm.apps().front()), QStringLiteral("…"));
    vm.loadDetails(vm.apps().front());  // refused as well
    vm.screenShown();
    EXPECT_EQ(vm.lazyTotalApps(), 5);
    size(vm);

    // With full disk access the pass follows the scan at once.
    fx.grantFullDiskAccess();
    UninstallerVM second;
    scan(second);
    EXPECT_EQ(second.lazyTotalApps(), 5);
    size(second);
}

TEST_F(UninstallerVMTest, RefreshOnlyRescansWhenForcedAndNewScansResetTheList) {
    Apps fx;
    fx.grantFullDiskAccess();
    UninstallerVM vm;
    scan(vm);
    size(vm);
    // Each scan gives new ids, so an unchanged first id proves that no scan ran, and a different
    // one that it did.
    const QUuid before = vm.apps().front().id;
    vm.setLeftSelection(UninstallLeftNode::vendorQuelvo);
    vm.setQuery(QStringLiteral("x"));
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    vm.setAppSelected(vm.apps().front(), true);

    vm.refreshAccessAndScan(false);
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.apps().front().id, before);

    vm.refreshAccessAndScan(true);
    // The stage changes within the call, before any worker result, so the checks up to the wait
    // see the reset itself.
    EXPECT_EQ(vm.stage(), Stage::scanning);
    vm.startScan();  // refused while scanning
    EXPECT_TRUE(vm.query().isEmpty());
    EXPECT_TRUE(vm.selectedAppIDs().isEmpty());
    EXPECT_EQ(vm.sortKey(), SortKey::size);
    EXPECT_FALSE(vm.isAscending());
    // Of the settings made above, the chosen node is the one a new scan keeps; search, ticks and
    // order go back to their defaults.
    EXPECT_EQ(vm.leftSelection(), UninstallLeftNode::vendorQuelvo);
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results; }));
    EXPECT_NE(vm.apps().front().id, before);
    size(vm);
}

TEST_F(UninstallerVMTest, RefusedRootAccessKeepsTheAccessPrompt) {
    Apps fx;
    struct Refuse final : FolderPrompter {
        int asked = 0;
        std::optional<QString> chooseFolder(const FolderPrompt&) override {
            ++asked;
            return std::nullopt;
        }
    };
    auto prompter = std::make_shared<Refuse>();
    auto& access = DirectoryAccessManager::shared();
    access.setPrompter(prompter);
    // With the folder reported as unreadable, the model has to ask the prompter, which declines.
    access.setReadableCheckForTesting([](const QString&) { return false; });
    UninstallerVM vm;
    vm.refreshAccessAndScan(true);
    vm.refreshAccessAndScan(true);
    // The manager is shared by the whole process, so both hooks are taken out again before the
    // checks, or later tests would meet them.
    access.setReadableCheckForTesting({});
    access.setPrompter(nullptr);
    EXPECT_FALSE(vm.hasRootAccess());
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_EQ(prompter->asked, 2);  // asked again each time
}

TEST_F(UninstallerVMTest, SelectionIsTriStateOverTheAppAndItsRelatedFiles) {
    Apps fx;
    fx.grantFullDiskAccess();
    QSemaphore gate;
    UninstallerVM vm;
    // Workers stop here before measuring, so the tick below comes for certain before the related
    // files are known.
    vm.setBeforeMeasureForTesting([&](const UninstallAppItem&) { gate.acquire(); });
    scan(vm);
    const UninstallAppItem example = named(vm, "Example");
    // Ticked before its files are known: true; once they arrive, every file but
    // the bundle entry is ticked, so it shows mixed.
    vm.setAppSelected(example, true);
    EXPECT_EQ(vm.selectionState(example), true);
    // More than the five applications need, so no later measuring can block.
    gate.release(100);
    size(vm);
    EXPECT_EQ(vm.selectionState(example), std::nullopt);
    // The empty state above stands for mixed, and a mixed application still counts as selected.
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 1);

    // A click on a mixed box selects everything; on a checked one clears everything.
    vm.setAppSelected(example, true);
    EXPECT_EQ(vm.selectionState(example), true);
    vm.setAppSelected(example, false);
    EXPECT_EQ(vm.selectionState(example), false);
    EXPECT_TRUE(vm.selectedRelatedURLs().isEmpty());

    // value() returns a copy, which stays the same while the ticks change; index 0 is the bundle
    // entry and index 1 the first related file.
    const auto& files = vm.relatedCache().value(example.id);
    // Ticking a file never ticks its application.
    vm.toggleRelatedFile(files[1].url);
    EXPECT_EQ(vm.selectionState(example), std::nullopt);
    EXPECT_FALSE(vm.selectedAppIDs().contains(example.id));
    vm.toggleRelatedFile(files[1].url);
    EXPECT_EQ(vm.selectionState(example), false);
    // Unticking the last ticked file of a ticked application unticks it.
    vm.setAppSelected(example, true);
    // The click before ticked the application and its files, so each toggle here unticks one, the
    // bundle entry included.
    for (const auto& f : files)
        vm.toggleRelatedFile(f.url);
    EXPECT_FALSE(vm.selectedAppIDs().contains(example.id));
    EXPECT_EQ(vm.selectionState(example), false);

    // One folder found for two applications is counted and handed over once.
    vm.setAppSelected(named(vm, "Shared"), true);
    vm.setAppSelected(named(vm, "Other"), true);
    // Two bundles and one folder make 3, not 4: Caches/Shared belongs to both applications but is
    // listed and summed up once.
    const auto targets = vm.deletionTargets();
    EXPECT_EQ(vm.selectedItemCount(), 3);
    ASSERT_EQ(targets.size(), 3);
    EXPECT_EQ(targets[0].name, QStringLiteral("Other"));  // applications first, in list order
    EXPECT_EQ(targets[1].name, QStringLiteral("Shared"));
    EXPECT_TRUE(targets[2].path.endsWith(QStringLiteral("Library/Caches/Shared")));
    EXPECT_EQ(vm.selectedTotalBytes(),
              vm.bundleSize(named(vm, "Shared")) + vm.bundleSize(named(vm, "Other")) + targets[2].size);
}

TEST_F(UninstallerVMTest, NodesSearchAndIgnore) {
    Apps fx;
    UninstallerVM vm;
    scan(vm);
    // The vendor nodes split the five applications without overlap, 1 + 1 + 3, while the store
    // node counts Store a second time.
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::vendorQuelvo), 1);
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::vendorApple), 1);
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::vendorOther), 3);
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::storesAppStore), 1);
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allUnsupported), 0);

    vm.setQuery(QStringLiteral("  \n"));
    EXPECT_EQ(vm.visibleApps().size(), 5u);
    // Matching ignores case and accents, so CAFE finds Café.
    vm.setQuery(QStringLiteral("CAFE"));
    EXPECT_EQ(names(vm.visibleApps()), QStringList{"Café"});
    vm.setQuery(QStringLiteral("quelvo"));  // the vendor text
    EXPECT_EQ(names(vm.visibleApps()), QStringList{"Café"});
    vm.setQuery(QStringLiteral("Other.app"));  // the path
    EXPECT_EQ(names(vm.visibleApps()), QStringList{"Other"});
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::all), 5);  // counts ignore the search
    vm.setLeftSelection(UninstallLeftNode::vendorApple);
    vm.setQuery(QString());
    EXPECT_EQ(names(vm.visibleApps()), QStringList{"Store"});
    vm.setLeftSelection(UninstallLeftNode::all);

    // A copy, because ignoring removes the item from the list and its path is still compared
    // afterwards.
    const UninstallAppItem other = named(vm, "Other");
    vm.ignoreApp(other);
    EXPECT_EQ(ignorelists::loadIgnoreList(UninstallerVM::ignoreKey()), QStringList{other.path()});
    EXPECT_EQ(vm.apps().size(), 4u);
    EXPECT_EQ(vm.stage(), Stage::results);
    // The saved list, not just the one in memory, keeps it out: a full scan finds the application
    // on disk and leaves it off.
    scan(vm);
    EXPECT_FALSE(names(vm.apps()).contains("Other"));
    while (!vm.apps().empty())
        vm.ignoreApp(vm.apps().front());
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_FALSE(vm.focusedAppID());
}

TEST_F(UninstallerVMTest, LazyPassCountsOneResultPerAppAndDropsOlderPasses) {
    Apps fx;
    // Declared before the model, so they are destroyed after it: the hook below refers to them
    // from the workers.
    QMutex mutex;
    QWaitCondition released;
    bool open = false;
    QSemaphore started;
    UninstallerVM vm;
    scan(vm);
    vm.setAllowLazyCompute(true);
    // Hold every worker until the test lets them go, except Café's.
    vm.setBeforeMeasureForTesting([&](const UninstallAppItem& app) {
        started.release();
        if (app.name == QStringLiteral("Café"))
            return;
        QMutexLocker lock(&mutex);
        // A loop and not a single wait, because a wait condition may wake without the flag having
        // been set.
        while (!open)
            released.wait(&mutex);
    });
    const auto apps = vm.apps();
    vm.startLazySizing(apps);
    ASSERT_TRUE(started.tryAcquire(2, 60000));
    // Café's worker ends at once and a third starts; with two held, no fourth does.
    ASSERT_TRUE(started.tryAcquire(1, 60000));
    // A token within 200 ms would mean that a third worker runs at once; the short limit is spent
    // in full when the test passes.
    EXPECT_FALSE(started.tryAcquire(1, 200));
    // A new pass replaces the first; results of the first are dropped.
    vm.setBeforeMeasureForTesting({});
    // Started while two workers of the first pass are still held, so their results are sure to
    // come after the new pass began.
    vm.startLazySizing({apps[0], apps[1], apps[2], apps[3]});
    {
        QMutexLocker lock(&mutex);
        // Set under the mutex the workers check it with, so none can test the flag and then miss
        // the wake.
        open = true;
        released.wakeAll();
    }
    size(vm);
    QTest::qWait(50);  // let any stale result arrive
    EXPECT_EQ(vm.lazyTotalApps(), 4);
    // Had results of the first pass counted too, there would be more than 4. Store is in the first
    // pass alone, so a size for it could only come from there.
    EXPECT_EQ(vm.lazyFinishedApps(), 4);
    EXPECT_EQ(vm.sizeCache().size(), 4);
    EXPECT_FALSE(vm.sizeCache().contains(apps[4].id));

    // An empty pass never finishes and shows no progress.
    vm.startLazySizing({});
    EXPECT_EQ(vm.lazyPercent(), 0);
    EXPECT_FALSE(vm.isLazySizing());
    EXPECT_FALSE(vm.allLazyFinished());
}

TEST_F(UninstallerVMTest, LazyProgressCountsAppliedResults) {
    Apps fx;
    QSemaphore gate;
    UninstallerVM vm;
    scan(vm);
    vm.setAllowLazyCompute(true);
    const auto apps = vm.apps();
    vm.setBeforeMeasureForTesting([&](const UninstallAppItem& app) {
        // Shared, fourth in name order, is held alone, so the other three finish and the pass
        // stands at 3 of 4, or 75 percent.
        if (app.id == apps[3].id)
            gate.acquire();
    });
    vm.startLazySizing({apps[0], apps[1], apps[2], apps[3]});
    ASSERT_TRUE(waitFor([&] { return vm.lazyFinishedApps() == 3; }));
    EXPECT_EQ(vm.lazyPercent(), 75);
    EXPECT_TRUE(vm.isLazySizing());
    const UninstallAppItem& example = apps[1];
    ASSERT_EQ(example.name, QStringLiteral("Example"));
    EXPECT_GT(vm.totalSize(example), vm.bundleSize(example));
    EXPECT_EQ(vm.sizeText(example), formatByteCount(vm.bundleSize(example)));  // the bundle alone until the end
    gate.release();
    size(vm);
    EXPECT_EQ(vm.sizeText(example), formatByteCount(vm.totalSize(example)));
}

TEST_F(UninstallerVMTest, DetailsAreComputedOnlyWhenNotCached) {
    Apps fx;
    std::atomic<int> measured{0};
    UninstallerVM vm;
    vm.setBeforeMeasureForTesting([&](const UninstallAppItem&) { ++measured; });
    scan(vm);
    vm.setAllowLazyCompute(true);
    const UninstallAppItem example = named(vm, "Example");
    vm.loadDetails(example);  // before any pass: computed once on demand
    ASSERT_TRUE(waitFor([&] { return vm.relatedCache().contains(example.id); }));
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(vm.lazyTotalApps(), 0);  // the pass counters are not touched
    vm.loadDetails(example);           // cached: no work
    vm.startLazySizing(vm.apps());
    size(vm);
    // Remembered rather than fixed, because the check is only that a cached application adds no
    // further measurement to it.
    const int afterPass = measured;
    vm.loadDetails(example);
    QTest::qWait(50);
    EXPECT_EQ(measured, afterPass);
}

// The same removals pruned at once (a short list) and on the worker (every
// list counts as long): the same applications, caches and selection.
TEST_F(UninstallerVMTest, RemovalPrunesTheListSelectionAndCaches) {
    // The model's own limit leaves five applications on the short path; 0 sends them through the
    // worker, and each round builds its tree and model anew.
    for (const size_t threshold : {UninstallerVM::kWorkerListThreshold, size_t(0)}) {
        SCOPED_TRACE(threshold);
        Apps fx;
        fx.grantFullDiskAccess();
        UninstallerVM vm;
        vm.setWorkerListThresholdForTesting(threshold);
        scan(vm);
        size(vm);
        auto prune = [&](const QList<FileURL>& gone) {
            vm.applyDeletedURLs(gone);
            ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
        };
        // Copies, because pruning removes some of these from the list while their ids and urls are
        // still needed.
        const UninstallAppItem example = named(vm, "Example");
        const UninstallAppItem shared = named(vm, "Shared");
        const UninstallAppItem other = named(vm, "Other");
        const UninstallAppItem cafe = named(vm, "Café");
        vm.setAppSelected(example, true);
        vm.setAppSelected(shared, true);
        vm.setAppSelected(other, true);
        vm.setAppSelected(cafe, true);
        // Shared has only its bundle and this folder, which Other lists as well, so removing it
        // must reach both.
        const QByteArray sharedCache = vm.relatedCache().value(shared.id)[1].url;
        // Index 2 is one of Example's two related files; the other is not handed over, yet goes
        // from the cache with its application.
        const QByteArray exampleFile = vm.relatedCache().value(example.id)[2].url;

        // Example and Shared went with the shared cache; Café's bundle failed.
        prune(urls({example.url, shared.url, sharedCache, exampleFile}));
        EXPECT_EQ(names(vm.apps()), (QStringList{"Café", "Other", "Store"}));
        EXPECT_FALSE(vm.selectedAppIDs().contains(example.id));
        EXPECT_FALSE(vm.sizeCache().contains(shared.id));
        EXPECT_FALSE(vm.relatedCache().contains(example.id));
        EXPECT_FALSE(vm.selectedRelatedURLs().contains(sharedCache));
        EXPECT_EQ(vm.relatedCache().value(other.id).size(), 1u);  // only its bundle left
        EXPECT_TRUE(vm.selectedAppIDs().contains(cafe.id));       // still ticked and listed
        EXPECT_TRUE(vm.selectedAppIDs().contains(other.id));
        EXPECT_EQ(vm.focusedAppID(), vm.visibleApps().front().id);
        EXPECT_EQ(vm.stage(), Stage::results);
        // Each application left is found by its id at its own place (a long
        // list's index comes with it from the worker), a removed one not.
        for (const UninstallAppItem& a : vm.apps())
            EXPECT_EQ(vm.app(a.id), &a) << a.name.toStdString();
        EXPECT_EQ(vm.app(example.id), nullptr);
        // A second hand-over of the same URLs changes nothing.
        prune(urls({example.url, shared.url, sharedCache}));
        EXPECT_EQ(vm.apps().size(), 3u);

        QList<FileURL> rest;
        for (const auto& a : vm.apps())
            rest.append(FileURL::fromPath(a.url));
        prune(rest);
        EXPECT_EQ(vm.stage(), Stage::empty);
        EXPECT_FALSE(vm.focusedAppID());
    }
}

// Between the listing and the sheet, the folders that hold the application
// and its files are swapped for links to folders that hold items of the same
// names: the sheet removes none of them.
TEST_F(UninstallerVMTest, FoldersSwappedForLinksAfterTheListingLeadTheSheetNowhere) {
    UninstallerFixture fx;
    fx.app("sys/Applications/\u00c4ltes Spiel.app", "com.example.spiel", "\u00c4ltes Spiel");
    fx.tree.file("home/Library/Caches/com.example.spiel/Spielst\u00e4nde.db", "c");
    fx.tree.file("home/Library/Preferences/com.example.spiel.plist", "p");
    fx.tree.folder("home/Library/Messages");
    const QString other = fx.tree.folder("sys/Andere Programme");
    // Has the same file name as the listed application, so once the folder is swapped the listed
    // path leads to it. The two items under Dokumente below do the same for the cache and the
    // preferences.
    fx.app("sys/Andere Programme/\u00c4ltes Spiel.app", "com.example.spiel", "\u00c4ltes Spiel");
    const QString docs = fx.tree.folder("home/Dokumente");
    fx.tree.file("home/Dokumente/com.example.spiel/Diplomarbeit.tex", "precious");
    fx.tree.file("home/Dokumente/com.example.spiel.plist", "precious");
    UninstallerVM vm;
    scan(vm);
    size(vm);
    vm.setAppSelected(named(vm, QStringLiteral("\u00c4ltes Spiel")), true);
    // Taken before the swap, so the sheet gets the paths as the listing knew them: the bundle, the
    // cache folder and the preferences file.
    const QList<DeletionSheetViewModel::DeletionItemInit> inits = vm.deletionTargets();
    ASSERT_EQ(inits.size(), 3);

    tw::test::swapForLink(fx.sys("Applications"), other);
    tw::test::swapForLink(fx.home("Library/Caches"), docs);
    tw::test::swapForLink(fx.home("Library/Preferences"), docs);
    // Made after the swaps, so what they moved does not count as removed by the sheet.
    const auto before = tw::test::snapshot(fx.bytes(fx.tree.root()));
    const auto sheet = tw::test::removeThroughSheet(BarModule::uninstallApps, inits);
    tw::test::expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(fx.bytes(fx.tree.root()))), std::set<QByteArray>());
}

// A prune made on the worker lands after a tick given meanwhile: the tick
// stays, the removed application goes.
TEST_F(UninstallerVMTest, APruneOnTheWorkerKeepsATickGivenWhileItRan) {
    Apps fx;
    fx.grantFullDiskAccess();
    UninstallerVM vm;
    vm.setWorkerListThresholdForTesting(0);
    scan(vm);
    size(vm);
    const UninstallAppItem example = named(vm, "Example");
    const UninstallAppItem cafe = named(vm, "Café");
    vm.applyDeletedURLs(urls({example.url}));
    // Given without waiting in between, so the tick falls between the start of the prune and its
    // delivery, which needs the event loop.
    vm.setAppSelected(cafe, true);
    ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
    EXPECT_EQ(vm.apps().size(), 4u);
    EXPECT_EQ(vm.app(example.id), nullptr);
    EXPECT_EQ(vm.selectionState(cafe), std::optional<bool>(true));
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 1);
}

TEST_F(UninstallerVMTest, ALongListIsOrderedOnAWorkerAsAShortOneIsAtOnceAndSelectAllTicksEverything) {
    Apps fx;
    // Names with another script, a line break and an accent, and one in a subfolder, so that the
    // two ways of ordering are compared on more than plain letters.
    fx.app("sys/Applications/한글 편집기.app", "com.hangul.editor", "한글 편집기");
    fx.app("home/Applications/new\nline.app", "com.odd.newline", "new\nline");
    fx.app("sys/Applications/Suite/Émile.app", "com.adobe.emile", "Émile");
    fx.grantFullDiskAccess();
    UninstallerVM vm;
    vm.setWorkerListThresholdForTesting(0);  // every list goes to the worker
    vm.screenShown();
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results && vm.allLazyFinished() && vm.isListSettled(); }));
    ASSERT_EQ(vm.apps().size(), 8u);
    // shownApps holds what the worker delivered and visibleApps works the list out at once, so
    // equal names mean that both order alike.
    EXPECT_EQ(names(vm.shownApps()), names(vm.visibleApps()));
    for (const auto& [node, key, ascending, query] :
         {std::tuple{UninstallLeftNode::all, SortKey::name, true, QString()},
          {UninstallLeftNode::all, SortKey::size, false, QString()},
          {UninstallLeftNode::all, SortKey::name, false, QStringLiteral(" EMILE")},
          {UninstallLeftNode::vendorOther, SortKey::name, true, QString()},
          {UninstallLeftNode::vendorAdobe, SortKey::size, true, QString()}}) {
        vm.setLeftSelection(node);
        vm.setSortKey(key);
        vm.setAscending(ascending);
        vm.setQuery(query);
        // One wait after four setters: the list counts as settled only when the last of them is
        // worked in.
        ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
        EXPECT_EQ(names(vm.shownApps()), names(vm.visibleApps())) << query.toStdString();
        // Without this, two empty lists would pass as equal.
        EXPECT_FALSE(vm.shownApps().empty()) << query.toStdString();
    }
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::vendorAdobe), 1);
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 0);
    // Select all: every application and every related file; the counts and
    // totals follow, worked out on the worker.
    vm.setLeftSelection(UninstallLeftNode::all);
    vm.selectAll();
    ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
    for (const UninstallAppItem& a : vm.apps())
        EXPECT_EQ(vm.selectionState(a), std::optional<bool>(true)) << a.name.toStdString();
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 8);
    qint64 bytes = 0;
    for (const UninstallAppItem& a : vm.apps())
        bytes += vm.bundleSize(a);
    for (const UninstallRelatedFile& f : vm.selectedRelatedFiles())
        bytes += f.size;
    EXPECT_EQ(vm.selectedItemCount(), int(vm.apps().size() + vm.selectedRelatedFiles().size()));
    EXPECT_EQ(vm.selectedTotalBytes(), bytes);
    vm.setAppSelected(named(vm, "Example"), false);
    ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
    // One of eight is unticked, leaving 7; its related files go too, so the item count is 7
    // bundles plus the files still ticked.
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 7);
    EXPECT_EQ(vm.selectedItemCount(), 7 + int(vm.selectedRelatedFiles().size()));
    // A tick given right after select all stays, whatever the worker does.
    vm.selectAll();
    vm.setAppSelected(named(vm, "Example"), false);
    ASSERT_TRUE(waitFor([&] { return vm.isListSettled(); }));
    // False and not the mixed state, so the related files that select all had ticked went with it.
    EXPECT_EQ(vm.selectionState(named(vm, "Example")), std::optional<bool>(false));
    EXPECT_EQ(vm.nodeCount(UninstallLeftNode::allSelected), 7);
}
