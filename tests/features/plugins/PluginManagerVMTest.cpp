/*
 * Drives the plug-ins view model through whole scans against fake services, which hand out queued
 * item lists, sizes and missing paths. A Gate holds a fake worker back until the test opens it, so
 * that a test can act at a known point of a scan or a sizing pass. Results arrive while the event
 * loop runs: tests wait for a state with waitFor, or turn the loop a fixed number of times to show
 * that nothing more comes. The earlier tests cover stages, cancelling and rescans, the later ones
 * ordering, search, selection totals and pruning. Some repeat the list work on a worker and expect
 * the outcome of the direct way.
 */
#include "features/plugins/PluginManagerVM.h"
#include "tests/features/plugins/PluginVMFakes.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tw::test;
using namespace tw::test::plugins;
using Stage = PluginManagerVM::Stage;

namespace {

// A test fills the fake first and then makes the view model, by make() alone or through one of the
// helpers that also run a scan.
class PluginManagerVMTest : public ::testing::Test {
protected:
    // The test clock is set before any view model exists, so that one made later finds it in
    // place.
    PluginManagerVMTest() : fake(std::make_shared<FakeScans>()) { platform::Clock::setCurrent(&clock); }
    ~PluginManagerVMTest() override {
        // The view model has to go while the clock is still current. The clock is unset next,
        // because it is a member here and dies as soon as this body ends.
        vm.reset();
        platform::Clock::setCurrent(nullptr);
    }

    PluginManagerVM& make() {
        // A second call destroys the earlier view model, and references to it end there.
        vm = std::make_unique<PluginManagerVM>(fake->services(fake));
        return *vm;
    }

    // A finished scan with these items, every size measured.
    PluginManagerVM& scanned(std::vector<PluginItem> items, QHash<QByteArray, qint64> sizes = {}) {
        // One queue entry is one scan: its items, the gate that holds it (null for none) and
        // whether it heeds its cancel flag.
        fake->queued = {{std::move(items), nullptr, true}};
        fake->sizes = std::move(sizes);
        PluginManagerVM& m = make();
        m.startScan(false);
        // After an empty scan allLazyFinished() stays false, so the total of 0 has to end the wait
        // in that case.
        EXPECT_TRUE(waitFor([&] { return m.stage() != Stage::scanning && (m.allLazyFinished() || m.lazyTotalItems() == 0); }));
        return m;
    }

    // A scan of these items whose list is made on the worker; their sizes
    // wait at the gate returned until the test opens it.
    std::shared_ptr<Gate> listedOnWorker(std::vector<PluginItem> items, QHash<QByteArray, qint64> sizes) {
        fake->queued = {{std::move(items), nullptr, true}};
        fake->sizes = std::move(sizes);
        auto sizing = std::make_shared<Gate>();
        // The fake and the caller share the gate: the sizing pass waits at it, and the caller
        // opens it.
        fake->sizeGate = sizing;
        PluginManagerVM& m = make();
        // Has to come before startScan(), or the first list could still be made the direct way.
        m.setWorkerListThresholdForTesting(0);  // every list goes to the worker
        m.startScan(false);
        // An ASSERT needs a function that returns void, so a failure is only recorded here.
        // Callers ask HasFailure() before they go on.
        EXPECT_TRUE(waitFor([&] { return m.stage() == Stage::results && m.isListSettled(); }));
        return sizing;
    }

    static QStringList names(const QList<PluginItem>& items) {
        QStringList out;
        for (const PluginItem& p : items)
            out << p.name;
        return out;
    }

    // Declared before vm, so it outlives the view model even without the reset in the destructor.
    platform::TestClock clock;
    std::shared_ptr<FakeScans> fake;
    std::unique_ptr<PluginManagerVM> vm;
};

}  // namespace

TEST_F(PluginManagerVMTest, AScanPublishesByNameFocusesTheFirstRowAndSizesEveryItem) {
    // "beta" has no size of its own in the fake. It still counts as finished below, and sorts
    // after 300 and 100.
    PluginManagerVM& m = scanned({item("zeta"), item("Alpha"), item("beta")},
                                 {{"/plugins/zeta.plugin", 300}, {"/plugins/Alpha.plugin", 100}});
    EXPECT_EQ(m.stage(), Stage::results);
    EXPECT_EQ(names(m.plugins()), QStringList({"Alpha", "beta", "zeta"}));
    EXPECT_EQ(m.scanPercent(), 100);
    EXPECT_EQ(m.scannedCount(), 3);
    EXPECT_EQ(m.lazyTotalItems(), 3);
    EXPECT_EQ(m.lazyFinishedItems(), 3);
    EXPECT_TRUE(m.allLazyFinished());
    // Size order, largest first, once every size is in; the focus was set when
    // the list was still in name order.
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"zeta", "Alpha", "beta"}));
    EXPECT_EQ(m.focusedPluginID(), m.plugins().front().id);
    // Measured sizes are kept in the cache by id, while the item itself stays at -1. Code that
    // needs a size has to ask the cache.
    EXPECT_EQ(m.plugins().front().size, -1);
    EXPECT_EQ(m.sizeCache().value(m.plugins().front().id), 100);
}

TEST_F(PluginManagerVMTest, AnEmptyScanStartsNoSizing) {
    PluginManagerVM& m = scanned({});
    EXPECT_EQ(m.stage(), Stage::empty);
    EXPECT_EQ(m.scanPercent(), 100);
    EXPECT_EQ(m.lazyTotalItems(), 0);
    // Nothing to size is not the same as finished, so code that waits for allLazyFinished() has to
    // test for an empty list as well.
    EXPECT_FALSE(m.allLazyFinished());
    EXPECT_EQ(m.sizingPercent(), 0);
    EXPECT_EQ(fake->measured.load(), 0);
}

TEST_F(PluginManagerVMTest, AnUnforcedStartDuringAScanChangesNothing) {
    auto gate = std::make_shared<Gate>();
    fake->queued = {{{item("a")}, gate, true}};
    PluginManagerVM& m = make();
    m.startScan(false);
    // Once the worker stands at the gate, the second start is sure to fall inside a running scan.
    ASSERT_TRUE(waitFor([&] { return gate->entered(); }));
    m.startScan(false);
    gate->open();
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));
    EXPECT_EQ(fake->calls.load(), 1);
}

TEST_F(PluginManagerVMTest, CancellingEndsInTheCancelledStageAndARescanStartsAfresh) {
    auto gate = std::make_shared<Gate>();
    // The first gate is never opened, so only the cancel flag can end that scan.
    fake->queued = {{{item("a"), item("b")}, gate, true}, {{item("c")}, nullptr, true}};
    PluginManagerVM& m = make();
    m.startScan(false);
    // Found items are counted while the scan still runs, before its list is handed over.
    ASSERT_TRUE(waitFor([&] { return m.scannedCount() == 2; }));
    m.setCancelRequested(true);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::cancelled; }));
    EXPECT_TRUE(m.plugins().isEmpty());
    EXPECT_EQ(m.scanPercent(), 0);
    EXPECT_TRUE(m.currentPath().isEmpty());
    // Cancelling drops the rows but keeps the count of what was found; the next start sets it back
    // to 0.
    EXPECT_EQ(m.scannedCount(), 2);

    m.setLeftSelection(PluginLeftNode::kindSpotlight);
    m.startScan(true);
    // Checked without running the event loop: the start itself clears the flag and the count.
    EXPECT_FALSE(m.cancelRequested());
    EXPECT_EQ(m.scannedCount(), 0);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));
    EXPECT_EQ(names(m.plugins()), QStringList({"c"}));
    // The chosen node outlives a rescan, unlike the query and the sort order, which a forced start
    // resets.
    EXPECT_EQ(m.leftSelection(), PluginLeftNode::kindSpotlight);
}

TEST_F(PluginManagerVMTest, AForcedRescanSilencesTheScanItReplaces) {
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    // The first scan ignores its cancel flag until the test lets it go, then
    // ends as if it had finished normally.
    fake->queued = {{{item("old1"), item("old2")}, first, false}, {{item("new")}, second, true}};
    PluginManagerVM& m = make();
    m.startScan(false);
    ASSERT_TRUE(waitFor([&] { return first->entered() && m.scannedCount() == 2; }));
    m.setQuery("x");
    m.setSortKey(SortKey::name);
    m.startScan(true);
    EXPECT_TRUE(fake->cancelTests.at(0)());  // the replaced scan's own flag is set
    EXPECT_TRUE(m.query().isEmpty());
    EXPECT_EQ(m.sortKey(), SortKey::size);
    EXPECT_FALSE(m.isAscending());
    // Both scans are now held at once. The old one found two items, so a count of 1 can only come
    // from the new one.
    ASSERT_TRUE(waitFor([&] { return second->entered() && m.scannedCount() == 1; }));
    // There is no state to wait for when nothing should happen. Turning the loop a number of times
    // gives stray reports the chance to arrive.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(m.scannedCount(), 1);  // ticks of the old scan count for nothing
    first->open();
    ASSERT_TRUE(waitFor([&] { return m.stage() != Stage::scanning || fake->calls.load() == 2; }));
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(m.stage(), Stage::scanning);  // neither its results nor a cancelled ending
    // The page's cancel reaches the running scan, not the replaced one.
    m.setCancelRequested(true);
    EXPECT_TRUE(fake->cancelTests.at(1)());
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::cancelled; }));
}

TEST_F(PluginManagerVMTest, RowsStayInNameOrderUntilTheLastSizeArrives) {
    auto sizing = std::make_shared<Gate>();
    fake->sizeGate = sizing;
    fake->queued = {{{item("b"), item("a"), item("c")}, nullptr, true}};
    fake->sizes = {{"/plugins/a.plugin", 10}, {"/plugins/b.plugin", 30}, {"/plugins/c.plugin", 20}};
    PluginManagerVM& m = make();
    m.startScan(false);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));
    // The rows are already published while their sizes are still held back at the gate.
    EXPECT_TRUE(m.isSizing());
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"a", "b", "c"}));
    m.setAscending(true);  // the direction does not matter while sizing
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"a", "b", "c"}));
    // Back to largest first, so that the order after the last size is 30, 20, 10.
    m.setAscending(false);
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return m.allLazyFinished(); }));
    EXPECT_FALSE(m.isSizing());
    EXPECT_EQ(m.sizingPercent(), 100);
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"b", "c", "a"}));
}

TEST_F(PluginManagerVMTest, SizeReportsOfAnEarlierPassCountForNothing) {
    auto sizing = std::make_shared<Gate>();
    fake->sizeGate = sizing;
    fake->queued = {{{item("a"), item("b")}, nullptr, true}, {{item("c")}, nullptr, true}};
    PluginManagerVM& m = make();
    m.startScan(false);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));
    // The first pass is still held at the gate with its two items when this scan takes over.
    m.startScan(true);
    // The row count tells the new list from the old one, which had two rows.
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results && m.plugins().size() == 1; }));
    {
        // The fake is shared with its workers, so the gate is taken away under its mutex. The
        // local pointer keeps the gate alive to be opened below.
        std::lock_guard lock(fake->mutex);
        fake->sizeGate.reset();
    }
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return m.allLazyFinished(); }));
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    // The old pass had two items. Had its reports counted, more would be finished than the total
    // of 1, and the cache would hold foreign ids.
    EXPECT_EQ(m.lazyTotalItems(), 1);
    EXPECT_EQ(m.lazyFinishedItems(), 1);
    EXPECT_EQ(m.sizeCache().size(), 1);
}

TEST_F(PluginManagerVMTest, TheExistenceCheckRunsEveryFiveMinutesInResultsOnly) {
    PluginManagerVM& m = scanned({item("a"), item("b")});
    fake->missing = {"/plugins/a.plugin"};
    // One second short of the 300 that make up the interval; the step of 1 further down completes
    // it.
    clock.advance(299);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(m.plugins().size(), 2);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return m.plugins().size() == 1; }));
    EXPECT_EQ(m.stage(), Stage::results);

    // A tick during a scan leaves the scan alone.
    auto gate = std::make_shared<Gate>();
    fake->queued = {{{item("b")}, gate, true}};
    fake->calls = 0;
    m.startScan(true);
    // Taken after the scan has begun, so that a check made by the tick below would show as a
    // difference.
    const int checks = fake->existenceChecks.load();
    clock.advance(300);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(m.stage(), Stage::scanning);
    EXPECT_EQ(fake->existenceChecks.load(), checks);
    gate->open();
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));

    // The last row goes: the stage turns from results to empty, and no focus may be left on a
    // plug-in that is gone.
    fake->missing = {"/plugins/b.plugin"};
    clock.advance(300);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::empty; }));
    EXPECT_FALSE(m.focusedPluginID());
}

TEST_F(PluginManagerVMTest, GoingAwayStopsAndJoinsEveryWorker) {
    // One gate for the sizing and for the second scan, never opened. Both waits have to end
    // through cancelling alone, or the destructor would hang.
    auto never = std::make_shared<Gate>();
    fake->sizeGate = never;
    fake->queued = {{{item("a"), item("b"), item("c")}, nullptr, true}, {{item("d")}, never, true}};
    PluginManagerVM& m = make();
    m.startScan(false);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results && never->entered(); }));
    m.startScan(true);
    ASSERT_TRUE(waitFor([&] { return fake->calls.load() == 2; }));
    vm.reset();  // returns only once the scan and the sizing have stopped
    EXPECT_TRUE(fake->cancelTests.at(1)());
    // The workers left their wait without the gate being opened.
    EXPECT_FALSE(never->isOpen());
    // A call still queued for the destroyed view model would be run here.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// ---- the list ----------------------------------------------------------------

TEST_F(PluginManagerVMTest, SearchIsTrimmedFoldedAndLooksAtNamePathAndHost) {
    PluginItem hosted = item("Filter");
    // Accents and case are folded on both sides, so "PIXELMATOR" finds this host name.
    hosted.hostAppName = QStringLiteral("Pixelmätor");
    hosted.hostBundleID = QStringLiteral("com.unique.bundle");
    PluginItem resume = item("Résumé Helper");
    // Only the folder holds the searched word; the name "Other" does not, so a hit shows that the
    // path is searched.
    PluginItem pathOnly = item("Other", PluginKind::appPlugin, false, false, std::nullopt, "/opt/Sëcret");
    PluginManagerVM& m = scanned({hosted, resume, pathOnly});
    // A fixed order by name lets the expected rows be written as plain lists.
    m.setSortKey(SortKey::name);
    m.setAscending(true);
    struct Case {
        const char* query;
        QStringList expected;
    } cases[] = {
        {" \n\t ", {"Filter", "Other", "Résumé Helper"}},
        {"  resume  ", {"Résumé Helper"}},
        {"PIXELMATOR", {"Filter"}},
        {"secret", {"Other"}},
        {"com.unique", {}},     // the host identifier is not searched
        {"App Plug-in", {}},    // nor the kind text
    };
    for (const Case& c : cases) {
        m.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(names(m.visiblePlugins()), c.expected) << c.query;
    }
}

TEST_F(PluginManagerVMTest, OrdersAreStableWithUndatedLastAndTiesInNameOrder) {
    const QDateTime t(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    // "B" and "c" have no date, "c" and "d" no size, and "a" and "B" share the size 5. That gives
    // each order below both a tie and a gap.
    PluginManagerVM& m = scanned({item("a", PluginKind::appPlugin, false, false, t), item("B"),
                                  item("b", PluginKind::appPlugin, false, false, t.addDays(2)), item("c"),
                                  item("d", PluginKind::appPlugin, false, false, t.addDays(1))},
                                 {{"/plugins/a.plugin", 5}, {"/plugins/B.plugin", 5}, {"/plugins/b.plugin", 9}});
    m.setSortKey(SortKey::date);
    // Newest first: "b" is two days after "a", "d" one day. The undated "B" and "c" follow in name
    // order.
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"b", "d", "a", "B", "c"}));
    m.setAscending(true);
    // Only the dated rows turn round; the undated ones stay at the end.
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"a", "d", "b", "B", "c"}));
    m.setSortKey(SortKey::size);
    // The two without a size come first, then the tie at 5, then 9.
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"c", "d", "a", "B", "b"}));
    m.setAscending(false);
    // Not the ascending list read backwards: "a" stays before "B", and "c" before "d", because
    // ties keep name order in both directions.
    EXPECT_EQ(names(m.visiblePlugins()), QStringList({"b", "a", "B", "c", "d"}));
    // Names that differ only in case keep their order both ways.
    m.setSortKey(SortKey::name);
    const QStringList down = names(m.visiblePlugins());
    m.setAscending(true);
    const QStringList up = names(m.visiblePlugins());
    EXPECT_LT(up.indexOf("a"), up.indexOf("B"));
    EXPECT_LT(down.indexOf("B"), down.indexOf("b"));
}

TEST_F(PluginManagerVMTest, NodesCountAndSelectByKindOrOrphanFlag) {
    PluginManagerVM& m = scanned({item("q", PluginKind::quickLook), item("o", PluginKind::quickLook, true),
                                  item("s", PluginKind::sandboxPlugin), item("sys", PluginKind::quickLook, false, true)});
    EXPECT_EQ(m.count(PluginLeftNode::all), 4);
    EXPECT_EQ(m.count(PluginLeftNode::groupsKinds), 4);
    EXPECT_EQ(m.count(PluginLeftNode::orphan), 1);
    // "o" was made with this kind too, but as an orphan it counts under the orphan node instead.
    // "sys" does count here, so system items are not left out.
    EXPECT_EQ(m.count(PluginLeftNode::kindQuickLook), 2);
    EXPECT_EQ(m.count(PluginLeftNode::kindSandbox), 1);
    m.setLeftSelection(PluginLeftNode::groupsKinds);
    // The heading above the kinds is a node of its own, which shows the same rows as the node for
    // all.
    const QStringList heading = names(m.visiblePlugins());
    m.setLeftSelection(PluginLeftNode::all);
    EXPECT_EQ(names(m.visiblePlugins()), heading);
}

TEST_F(PluginManagerVMTest, SelectionTotalsCountRemovablePluginsInListOrderWhateverIsShown) {
    PluginManagerVM& m = scanned({item("orphanA", PluginKind::appSupport, true), item("orphanB", PluginKind::appSupport, true),
                                  item("sysOrphan", PluginKind::appSupport, true, true), item("kept")},
                                 {{"/plugins/orphanA.plugin", 1000}, {"/plugins/orphanB.plugin", 24}});
    EXPECT_TRUE(m.deletionItems().isEmpty());
    QHash<QString, QUuid> id;
    for (const PluginItem& p : m.plugins())
        id.insert(p.name, p.id);
    // "orphanB" is ticked and unticked again, which leaves "orphanA" alone in the selection.
    m.toggleSelection(id["orphanA"]);
    m.toggleSelection(id["orphanB"]);
    m.toggleSelection(id["orphanB"]);
    m.toggleSelection(id["sysOrphan"]);  // system items cannot be checked
    m.toggleSelection(id["kept"]);       // nor items with a host
    EXPECT_EQ(m.selectedPluginIDs(), QSet<QUuid>({id["orphanA"]}));
    m.toggleSelection(id["orphanB"]);
    // A selected id of a plug-in that is not removable counts nowhere.
    m.setSelectedPluginIDs(m.selectedPluginIDs() + QSet<QUuid>{id["sysOrphan"], id["kept"]});
    m.setQuery("orphanB");  // hides orphanA
    m.setSortKey(SortKey::name);
    m.setAscending(false);
    // 1000 + 24 bytes. The hidden "orphanA" still counts, and the descending sort does not reach
    // the deletion list, which stays in name order.
    EXPECT_EQ(m.selectedRemovableCount(), 2);
    EXPECT_EQ(m.selectedRemovableBytes(), 1024);
    const auto items = m.deletionItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, QStringLiteral("orphanA"));
    EXPECT_EQ(items[0].url.path(), QByteArray("/plugins/orphanA.plugin"));
    EXPECT_EQ(items[0].size, 1000);
    EXPECT_EQ(items[1].name, QStringLiteral("orphanB"));
}

TEST_F(PluginManagerVMTest, APluginInsideAnotherSelectedOneGoesWithItAndIsNotCountedTwice) {
    // An orphan bundle and a plug-in nested in it (both found by the walk),
    // and a sibling whose name only begins like the bundle's.
    PluginItem outer = item("Outer", PluginKind::appSupport, true, false, std::nullopt, "/s/Owner");
    // Listed at "/s/Owner/Outer.plugin/Contents/PlugIns/Inner.plugin", which is inside the outer
    // bundle's folder.
    PluginItem inner = item("Inner", PluginKind::appSupport, true, false, std::nullopt, outer.url + "/Contents/PlugIns");
    // Its path begins with the text "/s/Owner/Outer.plugin" but goes on with "-alike", so a
    // comparison of leading text alone would wrongly put it inside the bundle.
    PluginItem look = item("Outer.plugin-alike", PluginKind::appSupport, true, false, std::nullopt, "/s/Owner");
    PluginManagerVM& m = scanned({outer, inner, look}, {{outer.url, 1000}, {inner.url, 400}, {look.url, 7}});
    QHash<QString, QUuid> id;
    for (const PluginItem& p : m.plugins())
        id.insert(p.name, p.id);
    m.setSelectedPluginIDs({id["Outer"], id["Inner"], id["Outer.plugin-alike"]});
    // The outer bundle and the look-alike, 1000 + 7 bytes. The inner plug-in's 400 are taken as
    // part of the outer bundle's 1000.
    EXPECT_EQ(m.selectedRemovableCount(), 2);
    EXPECT_EQ(m.selectedRemovableBytes(), 1007);
    QList<QByteArray> urls;
    for (const auto& i : m.deletionItems())
        urls << i.url.path();
    // Sorted because only the set of paths matters in this place, not their order.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (QList<QByteArray>{"/s/Owner/Outer.plugin", "/s/Owner/Outer.plugin-alike.plugin"}));
    // Alone, the nested plug-in is an item of its own.
    m.setSelectedPluginIDs({id["Inner"]});
    EXPECT_EQ(m.selectedRemovableBytes(), 400);
    ASSERT_EQ(m.deletionItems().size(), 1);
    EXPECT_EQ(m.deletionItems()[0].url.path(), inner.url);
    // The outer bundle removed, the nested one leaves the list with it.
    m.removeDeleted({outer.url});
    // The inner plug-in goes although only the outer path was given; the look-alike stays.
    EXPECT_EQ(names(m.plugins()), QStringList{"Outer.plugin-alike"});
}

TEST_F(PluginManagerVMTest, RemovedPluginsAreMatchedByThePathsTheScanResolvedNotByTheDiskNow) {
    // The scan found "p" and "q" as folders, and "l" as a link to "q".
    FixtureTree tree;
    const QByteArray p = bytes(tree.folder("p")), q = bytes(tree.folder("q"));
    const QByteArray l = bytes(tree.root()) + "/l";
    PluginItem inP = item("a", PluginKind::quickLook, true, false, std::nullopt, p);
    PluginItem inQ = item("a", PluginKind::spotlight, true, false, std::nullopt, q);
    PluginItem viaL = item("inner", PluginKind::spotlight, true, false, std::nullopt, l + "/a.plugin/Contents/PlugIns");
    // The resolved paths are set by hand, standing for what the scan found. The link "l" is never
    // made on disk, so a match through it can only come from the stored path.
    inP.resolvedPath = inP.url;
    inQ.resolvedPath = inQ.url;
    viaL.resolvedPath = q + "/a.plugin/Contents/PlugIns/inner.plugin";
    PluginManagerVM& m = scanned({inP, inQ, viaL});
    // Since then "p" has become a link to "q": resolved now, "p/a.plugin"
    // would read as the removed "q/a.plugin".
    ASSERT_TRUE(QDir(tree.root()).rename(QStringLiteral("p"), QStringLiteral("p-old")));
    tree.symlink(QStringLiteral("p"), tree.path(QStringLiteral("q")));
    // Removes "q/a.plugin". The third item's resolved path lies inside it, though its listed path
    // runs through "l". The first item's resolved path is still "p/a.plugin" and must not match.
    m.removeDeleted({inQ.url});
    // The plug-in inside the removed one, listed through the link, went too.
    QStringList left;
    for (const PluginItem& i : m.plugins())
        left << QFile::decodeName(i.url);
    EXPECT_EQ(left, QStringList{QFile::decodeName(inP.url)});
}

TEST_F(PluginManagerVMTest, RemovingDeletedPluginsMovesTheFocus) {
    FixtureTree tree;
    const QByteArray dir = bytes(tree.folder("p"));
    PluginItem a = item("a", PluginKind::quickLook, true, false, std::nullopt, dir);
    PluginItem b = item("b", PluginKind::quickLook, true, false, std::nullopt, dir);
    PluginItem c = item("c", PluginKind::spotlight, true, false, std::nullopt, dir);
    PluginItem d = item("d", PluginKind::spotlight, false, false, std::nullopt, dir);
    PluginManagerVM& m = scanned({a, b, c, d}, {{a.url, 1}, {b.url, 2}, {c.url, 3}, {d.url, 4}});
    // An empty list of paths changes nothing.
    m.removeDeleted({});
    EXPECT_EQ(m.plugins().size(), 4);
    m.setSortKey(SortKey::name);
    m.setAscending(true);
    // The list is in name order, so places 0 to 2 are "a", "b" and "c".
    m.setSelectedPluginIDs({a.id = m.plugins()[0].id, b.id = m.plugins()[1].id, c.id = m.plugins()[2].id});
    m.setFocusedPluginID(m.plugins()[1].id);
    // "a" was removed; "b" failed.
    m.removeDeleted({a.url});
    EXPECT_EQ(names(m.plugins()), QStringList({"b", "c", "d"}));
    EXPECT_FALSE(m.selectedPluginIDs().contains(a.id));
    EXPECT_TRUE(m.selectedPluginIDs().contains(b.id));
    EXPECT_FALSE(m.sizeCache().contains(a.id));
    EXPECT_EQ(m.focusedPluginID(), b.id);  // the first visible row, whatever was focused
    // Every visible row of the node goes: the focus falls back to the list's first.
    m.setLeftSelection(PluginLeftNode::kindSpotlight);
    // "c" is an orphan and does not show under this kind, so removing "d" leaves the node without
    // rows. The path that is not listed is passed over.
    m.removeDeleted({d.url, QByteArray("/not/listed.plugin")});
    EXPECT_EQ(m.focusedPluginID(), m.plugins().front().id);
    m.removeDeleted({b.url, c.url});
    EXPECT_EQ(m.stage(), Stage::empty);
    EXPECT_FALSE(m.focusedPluginID());
    EXPECT_FALSE(m.isSizing());
}

TEST_F(PluginManagerVMTest, ALongListIsOrderedAndPrunedOnAWorkerAsAShortOneIsAtOnce) {
    FixtureTree tree;
    const QByteArray dir = bytes(tree.folder(QStringLiteral("플러그인")));
    std::vector<PluginItem> items;
    QHash<QByteArray, qint64> sizes;
    // Accents, Korean text, a line break and two names that differ only in case, so that sorting
    // and searching on the worker meet more than plain ASCII.
    const QStringList titles{"zeta", "Émile", "한글 도구", "alpha", "new\nline", "Beta", "ökonom", "Alpha"};
    for (qsizetype i = 0; i < titles.size(); ++i) {
        items.push_back(item(titles[i], i % 2 ? PluginKind::quickLook : PluginKind::spotlight, i % 3 == 0, false,
                             std::nullopt, dir));
        // The sizes run 0, 2, 4, 1, 3, 0, 2, 4, so three pairs tie and have to fall back on the
        // name order.
        sizes.insert(items.back().url, (i * 37) % 5);  // ties keep name order
    }
    fake->queued = {{items, nullptr, true}};
    fake->sizes = sizes;
    // Sizes wait until the worker's first rows arrived, so that they come in
    // name order whatever the machine's load.
    auto sizing = std::make_shared<Gate>();
    fake->sizeGate = sizing;
    PluginManagerVM& m = make();
    m.setWorkerListThresholdForTesting(0);  // every list goes to the worker
    m.startScan(false);
    // Settled rows alone are not enough, as the focus is checked next; the wait therefore includes
    // it.
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results && m.isListSettled() && m.focusedPluginID(); }));
    // Focused while the rows were still in name order, as a short list is.
    EXPECT_FALSE(m.allLazyFinished());
    EXPECT_EQ(m.focusedPluginID(), m.plugins().front().id);
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return m.allLazyFinished() && m.isListSettled(); }));
    // Rows ordered on the worker have to equal the ones visiblePlugins() gives for the same state.
    EXPECT_EQ(m.shownPlugins(), m.visiblePlugins());
    EXPECT_EQ(m.focusedPluginID(), m.plugins().front().id);
    for (const auto& [key, ascending, query] : {std::tuple{SortKey::name, true, QString()},
                                                {SortKey::name, false, QStringLiteral("  EMILE ")},
                                                {SortKey::size, true, QString()},
                                                {SortKey::date, false, QStringLiteral("한글")}}) {
        m.setSortKey(key);
        m.setAscending(ascending);
        m.setQuery(query);
        // Each change sends the list to the worker again, so the rows may be compared only once it
        // has settled.
        ASSERT_TRUE(waitFor([&] { return m.isListSettled(); }));
        EXPECT_EQ(names(m.shownPlugins()), names(m.visiblePlugins()));
        // shownRow() has to lead back from an id to the very row it is shown in; a stale index
        // would show here after a new order.
        for (qsizetype row = 0; row < m.shownPlugins().size(); ++row)
            EXPECT_EQ(m.shownRow(m.shownPlugins()[row].id), row);
    }
    // The deletion's pruning, compared on the worker: what was removed and
    // what lay inside it go, nothing else.
    m.setQuery(QString());
    const QByteArray removed = m.plugins()[2].url;
    const QList<PluginItem> before = m.plugins();
    m.removeDeleted({removed, dir + "/not-listed.plugin"});
    // The call returns before the pruned list is in place. Code that reads the rows straight
    // afterwards has to ask isListSettled() first.
    EXPECT_FALSE(m.isListSettled());
    ASSERT_TRUE(waitFor([&] { return m.isListSettled(); }));
    QList<PluginItem> expected = before;
    // No other item lies inside the removed one, so exactly one row goes and the rest keep their
    // order.
    expected.removeAt(2);
    EXPECT_EQ(m.plugins(), expected);
    EXPECT_EQ(m.shownPlugins(), m.visiblePlugins());
    // The focus moves to the first row shown, as it does when a short list is pruned at once.
    EXPECT_EQ(m.focusedPluginID(), m.shownPlugins().front().id);
}

namespace {

// The selection's count and bytes worked out afresh from the list.
std::pair<int, qint64> freshTotals(const PluginManagerVM& m) {
    // deletionItems() already leaves out nested and unremovable plug-ins, so a plain sum over it
    // is enough.
    qint64 bytes = 0;
    const auto items = m.deletionItems();
    for (const auto& i : items)
        bytes += i.size;
    return {int(items.size()), bytes};
}

// The totals the view model reports while ticks and sizes come in, as a pair that can be compared
// with freshTotals().
std::pair<int, qint64> runningTotals(const PluginManagerVM& m) {
    return {m.selectedRemovableCount(), m.selectedRemovableBytes()};
}

}  // namespace

TEST_F(PluginManagerVMTest, RunningSelectionTotalsMatchAFreshCountThroughTicksSizesAndNesting) {
    // Two levels of bundles inside one another, a look-alike sibling, a
    // system orphan and a kept plug-in; sizes land only once ticks are made.
    PluginItem outer = item("Outer", PluginKind::appSupport, true, false, std::nullopt, "/s/Owner");
    PluginItem inner = item("Inner", PluginKind::appSupport, true, false, std::nullopt, outer.url + "/Contents/PlugIns");
    PluginItem deepest = item("Deepest 한글", PluginKind::appSupport, true, false, std::nullopt,
                              inner.url + "/Contents/PlugIns");
    PluginItem look = item("Outer.plugin-alike", PluginKind::appSupport, true, false, std::nullopt, "/s/Owner");
    // A system item inside the outer bundle: neither ticking it nor nesting may bring its 5 bytes
    // into the totals.
    PluginItem sys = item("sys", PluginKind::appSupport, true, true, std::nullopt, outer.url + "/Contents");
    PluginItem kept = item("kept");
    fake->queued = {{{outer, inner, deepest, look, sys, kept}, nullptr, true}};
    fake->sizes = {{outer.url, 1000}, {inner.url, 400}, {deepest.url, 30}, {look.url, 7}, {sys.url, 5}, {kept.url, 2}};
    auto sizing = std::make_shared<Gate>();
    fake->sizeGate = sizing;
    PluginManagerVM& m = make();
    m.startScan(false);
    ASSERT_TRUE(waitFor([&] { return m.stage() == Stage::results; }));
    QHash<QString, QUuid> id;
    for (const PluginItem& p : m.plugins())
        id.insert(p.name, p.id);

    // The steps build on one another, so their order matters. Each leaves a selection that the
    // next one changes.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"tick the deepest", [&] { m.toggleSelection(id["Deepest 한글"]); }},
        {"tick the outer, which takes in the deepest", [&] { m.toggleSelection(id["Outer"]); }},
        {"tick the middle one under a ticked outer", [&] { m.toggleSelection(id["Inner"]); }},
        {"untick the outer: the middle one counts again", [&] { m.toggleSelection(id["Outer"]); }},
        {"tick the look-alike", [&] { m.toggleSelection(id["Outer.plugin-alike"]); }},
        {"set a selection with ids that never count",
         [&] { m.setSelectedPluginIDs({id["Outer"], id["Deepest 한글"], id["sys"], id["kept"], QUuid::createUuid()}); }},
        {"sizes land", [&] {
             // The outer bundle and the deepest one are selected at this point, so the bytes have
             // to rise to 1000 without a tick. A failed ASSERT leaves only this lambda; the loop
             // goes on.
             sizing->open();
             ASSERT_TRUE(waitFor([&] { return m.allLazyFinished(); }));
         }},
        {"untick the outer after its size landed", [&] { m.toggleSelection(id["Outer"]); }},
        {"select nothing", [&] { m.setSelectedPluginIDs({}); }},
        {"select everything", [&] { m.setSelectedPluginIDs(QSet<QUuid>(id.cbegin(), id.cend())); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        // Compared after each step, so a wrong change shows at the step that made it and cannot be
        // evened out by a later one.
        EXPECT_EQ(runningTotals(m), freshTotals(m)) << what;
    }
    // With everything selected, the outer bundle and the look-alike count, 1000 + 7. The two
    // nested orphans go with the outer one, and the system and kept items never count.
    EXPECT_EQ(runningTotals(m), (std::pair<int, qint64>{2, 1007}));
}

TEST_F(PluginManagerVMTest, APruneOnTheWorkerKeepsTicksAndSizesThatCameMeanwhile) {
    FixtureTree tree;
    const QByteArray dir = bytes(tree.folder(QStringLiteral("Erweiterungen ü")));
    std::vector<PluginItem> items;
    QHash<QByteArray, qint64> sizes;
    for (int i = 0; i < 8; ++i) {
        items.push_back(item(QStringLiteral("p%1").arg(i), PluginKind::appSupport, true, false, std::nullopt, dir));
        // "p0" to "p7" get 10 to 17 bytes, so a single size tells which plug-in it belongs to.
        sizes.insert(items.back().url, 10 + i);
    }
    // One nested in p0: it goes with it.
    items.push_back(item("nested", PluginKind::appSupport, true, false, std::nullopt, items[0].url + "/Contents"));
    sizes.insert(items.back().url, 100);
    const std::shared_ptr<Gate> sizing = listedOnWorker(items, sizes);
    // The helper can record a failure but cannot end this test, so that is done here.
    ASSERT_FALSE(HasFailure());
    PluginManagerVM& m = *vm;
    QHash<QString, QUuid> id;
    for (const PluginItem& p : m.plugins())
        id.insert(p.name, p.id);
    m.setSelectedPluginIDs({id["p0"], id["nested"], id["p1"], id["p2"]});

    // Takes "p0" and "p1" by path, and "nested" along with "p0": three of the nine rows.
    m.removeDeleted({items[0].url, items[1].url});
    // While the worker prunes: a tick, and the sizes start landing.
    m.toggleSelection(id["p2"]);
    // After this the selection should be "p5" alone: "p2" was just unticked, and the others are
    // being removed. A worker that put back the selection it started with would undo both ticks.
    m.toggleSelection(id["p5"]);
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return m.isListSettled() && m.allLazyFinished(); }));

    EXPECT_EQ(names(m.plugins()), QStringList({"p2", "p3", "p4", "p5", "p6", "p7"}));
    EXPECT_EQ(m.selectedPluginIDs(), QSet<QUuid>{id["p5"]});
    // Removed rows must leave both counts alike, or sizing would seem never to end.
    EXPECT_EQ(m.lazyFinishedItems(), m.lazyTotalItems());
    // The sizes were reported while the list was being pruned, so each row that is left has to
    // have kept its own.
    for (const PluginItem& p : m.plugins())
        EXPECT_EQ(m.sizeCache().value(p.id, -1), sizes.value(p.url)) << p.name.toStdString();
    for (const char* gone : {"p0", "p1", "nested"})
        EXPECT_FALSE(m.sizeCache().contains(id[gone])) << gone;
    // Only "p5" is selected, with 10 + 5 bytes.
    EXPECT_EQ(runningTotals(m), (std::pair<int, qint64>{1, 15}));
    EXPECT_EQ(m.count(PluginLeftNode::orphan), 6);
    EXPECT_EQ(m.shownPlugins(), m.visiblePlugins());

    // The existence check prunes on the worker too, and leaves the focus be.
    m.setFocusedPluginID(id["p6"]);
    // Item 3 is "p3", so the focused "p6" is not touched by the removal.
    fake->missing = {items[3].url};
    clock.advance(PluginManagerVM::kExistenceInterval);
    // Waits for the check, the shorter list and the settled rows together, since each can come
    // true before the others.
    ASSERT_TRUE(waitFor([&] { return fake->existenceChecks.load() > 0 && m.plugins().size() == 5 && m.isListSettled(); }));
    EXPECT_EQ(names(m.plugins()), QStringList({"p2", "p4", "p5", "p6", "p7"}));
    // Unlike removeDeleted(), which moves the focus to the first row, the check leaves it where
    // the user put it.
    EXPECT_EQ(m.focusedPluginID(), id["p6"]);
    EXPECT_EQ(m.count(PluginLeftNode::all), 5);
    EXPECT_EQ(runningTotals(m), freshTotals(m));
}

TEST_F(PluginManagerVMTest, ALongSelectionCountedOnTheWorkerKeepsTicksAndSizesThatCameMeanwhile) {
    std::vector<PluginItem> items;
    QHash<QByteArray, qint64> sizes;
    for (int i = 0; i < 6; ++i) {
        items.push_back(item(QStringLiteral("Ökonom %1").arg(i), PluginKind::appSupport, true));
        // 1, 2, 4, 8, 16 and 32 bytes: powers of two, so a wrong sum shows which plug-in was
        // counted or left out.
        sizes.insert(items.back().url, 1 << i);
    }
    // Lies in the first bundle, so its 1000 bytes count only while that bundle is not selected.
    items.push_back(item("inside", PluginKind::appSupport, true, false, std::nullopt, items[0].url + "/Contents"));
    sizes.insert(items.back().url, 1000);
    const std::shared_ptr<Gate> sizing = listedOnWorker(items, sizes);
    ASSERT_FALSE(HasFailure());
    PluginManagerVM& m = *vm;
    QSet<QUuid> all;
    for (const PluginItem& p : m.plugins())
        all.insert(p.id);
    m.setSelectedPluginIDs(all);
    // The count is still with the worker, so the ticks that follow meet totals that are not final.
    EXPECT_FALSE(m.areTotalsSettled());
    // Ticks and sizes while the worker counts: the outer bundle unticked
    // lets the plug-in inside it count.
    m.toggleSelection(items[0].id);
    // Takes the 32 bytes of the last plain plug-in out again.
    m.toggleSelection(items[5].id);
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return m.isListSettled() && m.allLazyFinished(); }));
    EXPECT_EQ(runningTotals(m), freshTotals(m));
    // The unticked 1 and 32 are missing, and the nested 1000 has come in: five plug-ins with 1030
    // bytes.
    EXPECT_EQ(runningTotals(m), (std::pair<int, qint64>{5, 2 + 4 + 8 + 16 + 1000}));
}
