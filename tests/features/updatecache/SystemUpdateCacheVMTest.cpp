// The page model: access, the scan driver with its tokens and watchdog (on
// the test clock), finalize, the visible list, sizes, selection, the
// hand-over to the sheet and the update after a deletion.
#include "deletion/ReviewSheet.h"
#include "features/updatecache/SystemUpdateCacheVM.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/updatecache/UpdateCacheFakes.h"
#include "tests/ui/KitTestSupport.h"

#include "ui/Helpers.h"

#include <QSignalSpy>
#include <QThread>

#include <chrono>

namespace {

using namespace tw::test::updatecache;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;
using Stage = SystemUpdateCacheVM::Stage;

// A model over the sample whose jobs the test runs by hand.
struct Harness {
    SampleSystem sample;
    ScopedRoots roots{sample.home, sample.system};
    JobQueue scans, sizes, handOvers;
    std::shared_ptr<QStringList> console = std::make_shared<QStringList>();
    SystemUpdateCacheServices services = sample.services(scans, sizes, handOvers, console);

    // Runs the queued scan to its end and delivers what it posted.
    void finishScan() {
        scans.runAll();
        settle();
    }
};

// Model with no disk behind it: only finalize feeds it.
SystemUpdateCacheVM* bareModel(JobQueue& scans, JobQueue& sizes, JobQueue& handOvers, QObject* parent) {
    SystemUpdateCacheServices s;
    s.ensureAccess = [](const QString& f) { return std::optional<QString>(f); };
    s.temporaryDirectory = [] { return QStringLiteral("/tmp"); };
    s.runScan = scans.executor();
    s.runSizeJob = sizes.executor();
    s.runHandOver = handOvers.executor();
    s.printLine = [](const QString&) {};
    auto* vm = new SystemUpdateCacheVM(s, parent);
    vm->beginScan();
    return vm;
}

TEST(SystemUpdateCacheVM, NewModelAndProgressFraction) {
    JobQueue a, b, c;
    SystemUpdateCacheServices s;
    s.runScan = a.executor();
    SystemUpdateCacheVM vm(s);
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_EQ(vm.progressTotal(), 1);
    EXPECT_EQ(vm.progressFraction(), 0.0);
    EXPECT_EQ(vm.sortKey(), SortKey::size);
    EXPECT_FALSE(vm.isAscending());
    EXPECT_NE(vm.scanToken(), vm.sizeToken());

    // More steps than roots stop at the total; a stale token moves nothing.
    vm.beginScan();
    const QUuid token = vm.scanToken();
    vm.setRootCount(token, 2);
    EXPECT_EQ(vm.progressTotal(), 2);
    for (int i = 0; i < 3; ++i)
        vm.advanceProgress(token, "/Library/Updates");
    EXPECT_EQ(vm.progressDone(), 2);
    EXPECT_EQ(vm.progressFraction(), 1.0);
    EXPECT_EQ(vm.currentPath(), "/Library/Updates");
    vm.advanceProgress(QUuid::createUuid(), "/stale");
    EXPECT_EQ(vm.currentPath(), "/Library/Updates");
    for (const auto& [roots, total] : {std::pair{0, 1}, {1, 1}, {5, 5}}) {
        vm.setRootCount(token, roots);
        EXPECT_EQ(vm.progressTotal(), total);
    }
}

TEST(SystemUpdateCacheVM, OnlyAGrantedAnswerStartsAScanAndARefusalIsAskedAgain) {
    Harness h;
    int asked = 0;
    bool grant = false;
    h.services.ensureAccess = [&](const QString& folder) -> std::optional<QString> {
        if (folder == h.sample.system)
            ++asked;
        return grant || folder != h.sample.system ? std::optional<QString>(folder) : std::nullopt;
    };
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_FALSE(vm.rootAuthorized());
    EXPECT_TRUE(h.scans.jobs.isEmpty());
    // The refresh button at the landing stage goes through the same request.
    vm.refresh();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(vm.stage(), Stage::landing);
    grant = true;
    vm.refresh();
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(vm.rootAuthorized());
    EXPECT_EQ(vm.stage(), Stage::scanning);
    EXPECT_EQ(vm.currentPath(), "Preparing\u2026");
    // Once granted, the model does not ask again.
    h.finishScan();
    vm.requestScan();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(vm.stage(), Stage::scanning);
}

TEST(SystemUpdateCacheVM, ScanOfTheSampleFinalizesSortedAndPreselected) {
    Harness h;
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    ASSERT_EQ(h.scans.jobs.size(), 1);
    h.finishScan();
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.progressTotal(), 5);  // five roots exist, the planted link among them
    EXPECT_EQ(vm.progressDone(), 5);
    EXPECT_EQ(vm.currentPath(), "");
    // Kinds by title in plain character order, then by path.
    EXPECT_EQ(fileNames(vm.items()),
              (QStringList{"manifest", "\u00dcn\u00efcode.pkg", "cached.pkg", "InstallESD.dmg", "Locked Files",
                           "041-12345", "index.plist", "update.log", "install.log", "install.log.0.gz",
                           "install.log.1.gz"}));
    EXPECT_EQ(vm.focusedID(), vm.items().front().id);
    // Everything is selected but the newest install log.
    const UpdateTarget* newest = nullptr;
    for (const UpdateTarget& t : vm.items())
        if (t.fileName() == "install.log")
            newest = &t;
    ASSERT_TRUE(newest);
    EXPECT_EQ(vm.newestInstallLogID(), newest->id);
    EXPECT_EQ(vm.selectedIDs().size(), vm.items().size() - 1);
    EXPECT_FALSE(vm.isSelected(newest->id));
    ASSERT_EQ(h.console->size(), 1);
    EXPECT_TRUE(h.console->front().startsWith("FINALIZE stage=scanning vm=0x"));
    EXPECT_TRUE(h.console->front().endsWith(" items=11"));
}

TEST(SystemUpdateCacheVM, FinalizeOfNothingAndNewestLogThatMatchesNothing) {
    JobQueue a, b, c;
    auto console = std::make_shared<QStringList>();
    SystemUpdateCacheServices s;
    s.ensureAccess = [](const QString& f) { return std::optional<QString>(f); };
    s.runScan = a.executor();
    s.printLine = [console](const QString& l) { console->append(l); };
    SystemUpdateCacheVM vm(s);
    vm.beginScan();
    vm.finalize(vm.scanToken(), {}, {}, std::nullopt);
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_FALSE(vm.focusedID());
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
    EXPECT_EQ(vm.currentPath(), "Done");
    EXPECT_TRUE(console->back().endsWith(" items=0"));

    vm.beginScan();
    const QList<UpdateTarget> found{target(SUDataKind::logs, "/var/log/install.log", false, "Install log")};
    vm.finalize(vm.scanToken(), found, {}, QByteArray("/var/log/other.log"));
    EXPECT_EQ(vm.selectedIDs().size(), 1);
    EXPECT_FALSE(vm.newestInstallLogID());
}

TEST(SystemUpdateCacheVM, ANewScanDropsEverythingOfTheOldOne) {
    Harness h;
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    const QUuid first = vm.scanToken();
    vm.requestScan();  // a second request, quickly
    ASSERT_EQ(h.scans.jobs.size(), 2);
    EXPECT_NE(vm.scanToken(), first);
    // The first pass was told to stop: it passes over everything, and what
    // it hands over (and its progress) is dropped.
    h.scans.runOne();
    settle();
    EXPECT_EQ(vm.stage(), Stage::scanning);
    EXPECT_EQ(vm.progressDone(), 0);
    EXPECT_EQ(h.console->size(), 0);
    h.scans.runOne();
    settle();
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.items().size(), 11);
    EXPECT_EQ(h.console->size(), 1);
    // A late finalize of the first scan changes nothing.
    const auto before = vm.items();
    vm.finalize(first, {}, {}, std::nullopt);
    EXPECT_EQ(vm.items(), before);
    EXPECT_EQ(vm.stage(), Stage::results);
}

TEST(SystemUpdateCacheVM, TheWatchdogMarksAStalledScanWithoutEndingIt) {
    ScopedTestClock clock;
    Harness h;
    SystemUpdateCacheVM vm(h.services);
    QSignalSpy stalled(&vm, &SystemUpdateCacheVM::stalledChanged);
    vm.requestScan();
    clock.clock.advance(24.9);
    EXPECT_FALSE(vm.isStalled());
    clock.clock.advance(0.2);
    EXPECT_TRUE(vm.isStalled());
    EXPECT_EQ(vm.stage(), Stage::scanning);  // never "Nothing to clean" for a scan that did not end
    EXPECT_EQ(stalled.count(), 1);

    // The stalled scan still ends: its own finish replaces the page's content.
    h.finishScan();
    EXPECT_FALSE(vm.isStalled());
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.items().size(), 11);
    // Its watchdog is spent: a later wake changes nothing.
    clock.clock.advance(60);
    EXPECT_EQ(vm.stage(), Stage::results);

    // A new scan clears the mark; the old watchdog cannot mark the new scan.
    vm.beginScan();
    const QUuid second = vm.scanToken();
    clock.clock.advance(26);
    EXPECT_TRUE(vm.isStalled());
    vm.beginScan();
    EXPECT_FALSE(vm.isStalled());
    vm.finishIfStalled(second);
    EXPECT_FALSE(vm.isStalled());
    EXPECT_EQ(clock.clock.pendingCount(), 1);  // only the newest scan's watchdog is waiting
}

TEST(SystemUpdateCacheVM, SearchSortAndTotals) {
    JobQueue scans, sizes, handOvers;
    QObject owner;
    SystemUpdateCacheVM& vm = *bareModel(scans, sizes, handOvers, &owner);
    const auto a = target(SUDataKind::systemUpdates, "/Library/Updates/b-caf\u00e9 update", true, "", 5000);
    const auto b = target(SUDataKind::appStoreUpdates, "/c/store/A.pkg", false, "", std::nullopt);
    const auto c = target(SUDataKind::installerResidue, "/macOS Install Data/z.dmg", false, "Leftover from installer", 9000);
    const auto d = target(SUDataKind::logs, "/var/log/install.log", false, "Install log", 1000);
    vm.finalize(vm.scanToken(), {a, b, c}, {d}, QByteArray("/var/log/install.log"));
    auto visibleNames = [&] { return fileNames(vm.visibleItems()); };

    // Blank queries filter nothing; capitals without accents find the accented
    // name; the note is searched only where there is one.
    vm.setQuery("   ");
    EXPECT_EQ(vm.visibleItems().size(), 4);
    vm.setQuery("CAFE");
    EXPECT_EQ(visibleNames(), QStringList{"b-caf\u00e9 update"});
    vm.setQuery("leftover");
    EXPECT_EQ(visibleNames(), QStringList{"z.dmg"});
    vm.setQuery("store");  // in a path only
    EXPECT_EQ(visibleNames(), QStringList{"A.pkg"});
    vm.setQuery("");

    // Size: unmeasured counts 0; equal sizes by path in plain character order
    // ("/Library" before "/c"), ascending in both directions.
    vm.setSortKey(SortKey::size);
    vm.setAscending(false);
    EXPECT_EQ(visibleNames(), (QStringList{"b-caf\u00e9 update", "A.pkg", "z.dmg", "install.log"}));
    vm.setAscending(true);
    EXPECT_EQ(visibleNames(), (QStringList{"b-caf\u00e9 update", "A.pkg", "z.dmg", "install.log"}));
    // Date: undated last in both directions.
    vm.setSortKey(SortKey::date);
    EXPECT_EQ(visibleNames(), (QStringList{"install.log", "b-caf\u00e9 update", "z.dmg", "A.pkg"}));
    vm.setAscending(false);
    EXPECT_EQ(visibleNames(), (QStringList{"z.dmg", "b-caf\u00e9 update", "install.log", "A.pkg"}));
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    EXPECT_EQ(visibleNames(), (QStringList{"A.pkg", "b-caf\u00e9 update", "install.log", "z.dmg"}));

    // Nodes and totals.
    vm.setLeftSelection(SUCLeftNode::kindLogs);
    EXPECT_EQ(visibleNames(), QStringList{"install.log"});
    EXPECT_EQ(vm.nodeItems(SUCLeftNode::byKind).size(), 4);
    EXPECT_EQ(vm.nodeSizeText(SUCLeftNode::kindLogs), std::nullopt);  // none, not a zero text
    EXPECT_EQ(vm.nodeSizeText(SUCLeftNode::all), std::nullopt);
}

TEST(SystemUpdateCacheVM, SelectionFocusAndBytes) {
    ScopedTestClock clock;  // no watchdog interferes
    Harness h;
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    h.finishScan();
    for (const UpdateTarget& t : vm.items())
        vm.ensureSize(t);
    h.sizes.runAll();
    settle();
    EXPECT_TRUE(vm.sizingSet().isEmpty());
    EXPECT_EQ(vm.sizeCache().size(), vm.items().size());
    // Largest first by default, smallest first ascending.
    auto sizesInOrder = [&] {
        QList<qint64> out;
        for (const UpdateTarget& t : vm.visibleItems())
            out << vm.sizeCache().value(t.id);
        return out;
    };
    QList<qint64> descending = sizesInOrder();
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    EXPECT_GT(descending.front(), descending.back());
    vm.setAscending(true);
    const QList<qint64> ascending = sizesInOrder();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    vm.setAscending(false);

    // A search hides all but one: the hidden selected items still count, and
    // bulk actions touch only what is visible.
    vm.setQuery("InstallESD");
    ASSERT_EQ(vm.visibleItems().size(), 1);
    const UpdateTarget shown = vm.visibleItems().front();
    vm.ensureFocus();
    EXPECT_EQ(vm.focusedID(), shown.id);
    const qsizetype before = vm.selectedIDs().size();
    vm.deselectAllVisible();
    EXPECT_EQ(vm.selectedIDs().size(), before - 1);
    qint64 expected = 0;
    for (const UpdateTarget& t : vm.items())
        if (vm.isSelected(t.id))
            expected += vm.sizeCache().value(t.id);
    EXPECT_EQ(vm.selectedBytes(), expected);
    EXPECT_GT(expected, 0);
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedIDs().size(), before);

    // Nothing visible: no focus, the stage stays at results while items exist.
    vm.setQuery("no such thing");
    vm.ensureFocus();
    EXPECT_FALSE(vm.focusedID());
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.nodeSizeText(SUCLeftNode::all), formatByteCount([&] {
                  qint64 sum = 0;
                  for (const UpdateTarget& t : vm.items())
                      sum += vm.sizeCache().value(t.id);
                  return sum;
              }()));
}

TEST(SystemUpdateCacheVM, SizesAreMeasuredOnceAndStaleJobsNeverRun) {
    Harness h;
    int duRuns = 0;
    std::vector<platform::CancelToken> duTokens;
    h.services.sizeWithDu = [&](const QByteArray&, const platform::CancelToken& cancel) {
        ++duRuns;
        duTokens.push_back(cancel);
        return std::optional<qint64>(4096);
    };
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    h.finishScan();
    const UpdateTarget* folder = nullptr;
    const UpdateTarget* file = nullptr;
    for (const UpdateTarget& t : vm.items()) {
        if (t.fileName() == "041-12345")
            folder = &t;
        if (t.fileName() == "InstallESD.dmg")
            file = &t;
    }
    ASSERT_TRUE(folder && file);
    const UpdateTarget folderItem = *folder, fileItem = *file;
    vm.ensureSize(folderItem);
    vm.ensureSize(folderItem);  // already being measured
    EXPECT_EQ(h.sizes.jobs.size(), 1);
    EXPECT_EQ(vm.sizeText(folderItem), "\u2026");
    h.sizes.runAll();
    settle();
    EXPECT_EQ(duRuns, 1);
    EXPECT_EQ(vm.sizeCache().value(folderItem.id), 4096);
    EXPECT_EQ(vm.sizeText(folderItem), "4.0 KB");
    vm.ensureSize(folderItem);  // measured for this scan
    EXPECT_TRUE(h.sizes.jobs.isEmpty());
    // A file is its own allocated size, never a disk-usage run.
    vm.ensureSize(fileItem);
    h.sizes.runAll();
    settle();
    EXPECT_EQ(duRuns, 1);
    EXPECT_GE(vm.sizeCache().value(fileItem.id), 90000);

    // Jobs queued before a new scan are dropped before they start, and the
    // token given to a running one is cancelled (which kills its du).
    vm.beginScan();
    h.finishScan();
    for (const UpdateTarget& t : vm.items())
        vm.ensureSize(t);
    const auto queued = h.sizes.jobs.size();
    ASSERT_GT(queued, 0);
    vm.beginScan();
    EXPECT_TRUE(duTokens.front().isCancelled());
    h.sizes.runAll();
    settle();
    EXPECT_EQ(duRuns, 1);
    EXPECT_TRUE(vm.sizeCache().isEmpty());
    EXPECT_TRUE(vm.sizingSet().isEmpty());
}

TEST(SystemUpdateCacheVM, HandOverMeasuresMissingSizesOffTheGuiThreadAndChecksTheScan) {
    Harness h;
    std::atomic<int> duRuns{0};
    h.services.sizeWithDu = [&](const QByteArray&, const platform::CancelToken&) {
        ++duRuns;
        return std::optional<qint64>(8192);
    };
    SystemUpdateCacheVM vm(h.services);
    QSignalSpy ready(&vm, &SystemUpdateCacheVM::deletionReady);
    vm.requestScan();
    h.finishScan();
    // Only the installer residue stays selected; one size is known already.
    vm.setLeftSelection(SUCLeftNode::all);
    vm.deselectAllVisible();
    vm.setLeftSelection(SUCLeftNode::kindInstallerResidue);
    vm.selectAllVisible();
    ASSERT_EQ(vm.visibleItems().size(), 2);
    const UpdateTarget dmg = vm.visibleItems()[0].fileName() == "InstallESD.dmg" ? vm.visibleItems()[0] : vm.visibleItems()[1];
    vm.ensureSize(dmg);
    h.sizes.runAll();
    settle();

    vm.prepareDeletion();
    EXPECT_TRUE(vm.isPreparingDeletion());
    EXPECT_EQ(ready.count(), 0);
    ASSERT_EQ(h.handOvers.jobs.size(), 1);
    h.handOvers.runAll();
    settle();
    EXPECT_FALSE(vm.isPreparingDeletion());
    ASSERT_EQ(ready.count(), 1);
    const auto items = ready.takeFirst().at(0).value<QList<UpdateDeletionItem>>();
    ASSERT_EQ(items.size(), 2);
    // In list order, the known size reused, the folder measured once.
    EXPECT_EQ(items[0].name, "InstallESD.dmg");
    EXPECT_EQ(items[0].size, vm.sizeCache().value(dmg.id));
    EXPECT_EQ(items[1].name, "Locked Files");
    EXPECT_EQ(items[1].size, 8192);
    EXPECT_EQ(items[1].url, h.sample.bytes("system/macOS Install Data/Locked Files"));
    EXPECT_EQ(items[1].path, h.sample.path("system/macOS Install Data/Locked Files"));
    EXPECT_EQ(duRuns.load(), 1);
    // A size measured for the sheet is not kept as the row's size.
    for (const UpdateTarget& t : vm.items())
        if (t.fileName() == "Locked Files")
            EXPECT_FALSE(vm.sizeCache().contains(t.id));

    // Cancel: no sheet. A new scan meanwhile: no sheet either.
    vm.prepareDeletion();
    vm.cancelPreparingDeletion();
    EXPECT_FALSE(vm.isPreparingDeletion());
    h.handOvers.runAll();
    settle();
    EXPECT_EQ(ready.count(), 0);
    vm.prepareDeletion();
    vm.beginScan();
    h.handOvers.runAll();
    settle();
    EXPECT_EQ(ready.count(), 0);

    // All sizes known: the sheet's items come at once.
    h.finishScan();
    vm.setLeftSelection(SUCLeftNode::all);
    vm.deselectAllVisible();
    vm.setSelected(vm.items().front().id, true);
    vm.ensureSize(vm.items().front());
    h.sizes.runAll();
    settle();
    vm.prepareDeletion();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(h.handOvers.jobs.isEmpty());
    // Nothing selected: nothing.
    vm.deselectAllVisible();
    vm.prepareDeletion();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_FALSE(vm.isPreparingDeletion());
}

// Between the scan and the sheet, the folder that holds the installer
// residue is swapped for a link to a folder holding items of the same names:
// the sheet removes none of them.
TEST(SystemUpdateCacheVM, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    Harness h;
    h.sample.tree.file("system/macOS Install Data/\u00dcberreste \u00fc.log", "r");
    const QString other = h.sample.tree.folder("system/Andere Daten");
    h.sample.tree.file("system/Andere Daten/InstallESD.dmg", "precious");
    h.sample.tree.file("system/Andere Daten/Locked Files/Steuern 2025.pdf", "precious");
    h.sample.tree.file("system/Andere Daten/\u00dcberreste \u00fc.log", "precious");
    SystemUpdateCacheVM vm(h.services);
    QSignalSpy ready(&vm, &SystemUpdateCacheVM::deletionReady);
    vm.requestScan();
    h.finishScan();
    vm.setLeftSelection(SUCLeftNode::all);
    vm.deselectAllVisible();
    vm.setLeftSelection(SUCLeftNode::kindInstallerResidue);
    vm.selectAllVisible();
    ASSERT_EQ(vm.visibleItems().size(), 3);
    vm.prepareDeletion();
    h.handOvers.runAll();
    settle();
    ASSERT_EQ(ready.count(), 1);
    const auto items = ready.first().first().value<QList<UpdateDeletionItem>>();

    tw::test::swapForLink(h.sample.tree.path("system/macOS Install Data"), other);
    const QByteArray root = QFile::encodeName(h.sample.tree.root());
    const auto before = tw::test::snapshot(root);
    const auto sheet = tw::test::removeThroughSheet(BarModule::systemUpdateCache, deletion::deletionItemInits(items));
    tw::test::expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(root)), std::set<QByteArray>());
}

TEST(SystemUpdateCacheVM, RemoveDeletedDropsRowsAndPicksTheNextNewestInstallLog) {
    JobQueue scans, sizes, handOvers;
    QObject owner;
    SystemUpdateCacheVM& vm = *bareModel(scans, sizes, handOvers, &owner);
    const auto log1 = target(SUDataKind::logs, "/var/log/install.log", false, "Install log", 3000);
    const auto log2 = target(SUDataKind::logs, "/var/log/install.log.0.gz", false, "Install log", 2000);
    const auto log3 = target(SUDataKind::logs, "/var/log/install.log.1.gz", false, "Install log", 1000);
    const auto other = target(SUDataKind::logs, "/Library/Logs/SoftwareUpdate/update.log", false, "", 9000);
    const auto pkg = target(SUDataKind::systemUpdates, "/Library/Updates/pkg", true);
    vm.finalize(vm.scanToken(), {pkg, other}, {log1, log2, log3}, QByteArray("/var/log/install.log"));
    ASSERT_EQ(vm.newestInstallLogID(), log1.id);
    vm.setSelected(log1.id, true);  // the person chose it after all
    QSignalSpy items(&vm, &SystemUpdateCacheVM::itemsChanged);

    vm.removeDeleted({});
    vm.removeDeleted({"/no/such/item"});
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(vm.items().size(), 5);

    // The newest log goes (given with a trailing slash): the next newest takes
    // its place and leaves the selection; "update.log" is no install log.
    vm.setFocusedID(log1.id);
    vm.removeDeleted({"/var/log/install.log/"});
    EXPECT_EQ(vm.items().size(), 4);
    EXPECT_EQ(vm.newestInstallLogID(), log2.id);
    EXPECT_FALSE(vm.isSelected(log2.id));
    EXPECT_TRUE(vm.isSelected(log3.id));
    EXPECT_TRUE(vm.focusedID().has_value());
    EXPECT_NE(*vm.focusedID(), log1.id);
    EXPECT_EQ(vm.stage(), Stage::results);

    vm.removeDeleted({"/var/log/install.log.0.gz", "/var/log/install.log.1.gz"});
    EXPECT_FALSE(vm.newestInstallLogID());
    vm.removeDeleted({"/Library/Logs/SoftwareUpdate/update.log", "/Library/Updates/pkg"});
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
    EXPECT_EQ(vm.stage(), Stage::empty);
}

TEST(SystemUpdateCacheVM, TheScanAndTheSizesRunOffTheGuiThread) {
    Harness h;
    // The standard workers: the scan's own thread and the folder sizing pool.
    h.services.runScan = {};
    h.services.runSizeJob = {};
    QThread* gui = QThread::currentThread();
    std::atomic<int> reads{0}, readsOnGui{0};
    h.services.listingHooks.now = [&] {
        ++reads;
        if (QThread::currentThread() == gui)
            ++readsOnGui;
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    SystemUpdateCacheVM vm(h.services);
    vm.requestScan();
    EXPECT_EQ(vm.stage(), Stage::scanning);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    EXPECT_EQ(vm.items().size(), 11);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readsOnGui.load(), 0);
    for (const UpdateTarget& t : vm.items())
        vm.ensureSize(t);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm.sizingSet().isEmpty(); }));
    EXPECT_EQ(vm.sizeCache().size(), 11);
    for (const UpdateTarget& t : vm.items())
        if (t.fileName() == "041-12345")
            EXPECT_GE(vm.sizeCache().value(t.id), 40000);  // the folder by disk usage
}

}  // namespace
