/*
 * Drives the installers view model through a Harness whose services are fakes: a walk is recorded
 * and answered by the test, sizes come from a table, and cancels and deletions are logged. Work
 * done on worker threads comes back through the event loop, so the tests pump it with waitUntil
 * before they look at such results. Several list tests run two view models side by side, one
 * forced onto its worker route, and demand equal state after each step. The probe tests run real
 * listing tools on fixture archives, and the last test replaces the fake walk with the standard
 * scan service.
 */
#include "tests/features/installers/InstallersFixtures.h"

#include <QSignalSpy>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tw::test::installers_;
using Stage = InstallersVM::Stage;

// ---- the list ------------------------------------------------------------------

TEST(InstallersList, SearchIsTrimmedFoldedAndMatchesFolders) {
    Harness h;
    // With the change handlers attached, the focus follows the search, as checked below.
    InstallersChangeHandlers handlers(h.vm.get());
    h.vm->publishResults({item("Résumé Installer.dmg", 1), item("Tool.dmg", 2, {}, InstallerKind::diskImage, "/Work/Projects"),
                          item("Other.pkg", 3, {}, InstallerKind::package)});
    // A query of blanks is trimmed to nothing and therefore filters nothing.
    h.vm->setQuery(QStringLiteral(" \n\t"));
    EXPECT_EQ(h.vm->visibleItems().size(), 3u);
    // Case and accents are folded on both sides, so "resume" finds "Résumé".
    h.vm->setQuery(QStringLiteral(" resume "));
    EXPECT_EQ(visibleNames(*h.vm), QStringList{QStringLiteral("Résumé Installer.dmg")});
    // The word stands in the folder /Work/Projects and not in the file name.
    h.vm->setQuery(QStringLiteral("projects"));
    EXPECT_EQ(visibleNames(*h.vm), QStringList{QStringLiteral("Tool.dmg")});
    // Focus follows every change of the search; no match clears it.
    EXPECT_EQ(h.vm->focusedID(), h.vm->visibleItems()[0]->id);
    h.vm->setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(h.vm->focusedID(), std::nullopt);
    // The index reads 0 even without a focus, so focusedID is what tells whether a row is focused.
    EXPECT_EQ(h.vm->focusedIndex(), 0);
    // Totals ignore the search.
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::all), 6);
}

TEST(InstallersList, OrdersAreStableAndUndatedGoLast) {
    Harness h;
    // Published name-ascending, as the analysis does.
    h.vm->publishResults({item("alpha.dmg", 5, day(3)), item("ALPHA.dmg", 7), item("beta.dmg", 5, day(1)),
                          item("gamma.dmg", -1, day(2))});
    h.sizes.insert("/d/gamma.dmg", 0);  // a file that is gone measures 0
    h.vm->setSortKey(SortKey::name);
    h.vm->setAscending(true);
    // The two names are equal when case is ignored, so they keep the order in which they were
    // published.
    EXPECT_EQ(visibleNames(*h.vm).mid(0, 2), (QStringList{QStringLiteral("alpha.dmg"), QStringLiteral("ALPHA.dmg")}));
    h.vm->setAscending(false);
    // Descending order is not the ascending list reversed: equal names keep their published order
    // here too, now at places 2 and 3 behind gamma and beta.
    EXPECT_EQ(visibleNames(*h.vm).mid(2, 2), (QStringList{QStringLiteral("alpha.dmg"), QStringLiteral("ALPHA.dmg")}));

    h.vm->setSortKey(SortKey::size);
    h.vm->setAscending(true);
    // The listed size of gamma is -1, unknown, and it sorts by its measured 0. Then come the two
    // files of 5 bytes in published order, and ALPHA with 7.
    EXPECT_EQ(visibleNames(*h.vm), (QStringList{QStringLiteral("gamma.dmg"), QStringLiteral("alpha.dmg"),
                                                QStringLiteral("beta.dmg"), QStringLiteral("ALPHA.dmg")}));
    h.vm->setAscending(false);
    EXPECT_EQ(visibleNames(*h.vm), (QStringList{QStringLiteral("ALPHA.dmg"), QStringLiteral("alpha.dmg"),
                                                QStringLiteral("beta.dmg"), QStringLiteral("gamma.dmg")}));

    h.vm->setSortKey(SortKey::date);
    // The order is still descending here, and the undated file is last. It stays last after the
    // switch to ascending, so a missing date is not treated as a very old or a very new one.
    EXPECT_EQ(visibleNames(*h.vm).last(), QStringLiteral("ALPHA.dmg"));
    h.vm->setAscending(true);
    EXPECT_EQ(visibleNames(*h.vm), (QStringList{QStringLiteral("beta.dmg"), QStringLiteral("gamma.dmg"),
                                                QStringLiteral("alpha.dmg"), QStringLiteral("ALPHA.dmg")}));
}

TEST(InstallersList, NodesTotalsAndFallback) {
    Harness h;
    InstallersChangeHandlers handlers(h.vm.get());
    InstallerItem both = item("Editor 1.0.dmg", 10);
    both.reasons.insert(NotNeededReason::installedAppPresent);
    both.reasons.insert(NotNeededReason::olderDuplicate);
    InstallerItem zero = item("Zero Setup.zip", 0, {}, InstallerKind::archive);
    h.vm->publishResults({both, zero, item("Tool.pkg", 5, {}, InstallerKind::package)});
    // The item has two reasons but counts once under the common node, 10 bytes.
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::notNeeded), 10);
    // Each reason node counts the item in full, 10 + 10 = 20. The sums of the reason nodes must
    // therefore not be added up to a total.
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::reasonInstalled) + h.vm->bytesFor(InstallerLeftNode::reasonOlderDup), 20);
    // Each item has one kind, so here the types do add up to the whole.
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::byType), h.vm->bytesFor(InstallerLeftNode::all));
    h.vm->setLeftSelection(InstallerLeftNode::byReason);
    // The group node shows the whole list, including the two items that have no reason.
    EXPECT_EQ(h.vm->visibleItems().size(), 3u);
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::typeArchive), 0);  // counts as empty

    // Selecting the node of the one package sets up the removal below, which empties it.
    h.vm->setLeftSelection(InstallerLeftNode::typePackage);
    EXPECT_EQ(visibleNames(*h.vm), QStringList{QStringLiteral("Tool.pkg")});
    // The package goes: its node is empty now, so the list returns to all.
    h.vm->removeItem(h.vm->visibleItems()[0]->id);
    EXPECT_EQ(h.vm->leftSelection(), InstallerLeftNode::all);
    EXPECT_EQ(h.vm->focusedID(), h.vm->visibleItems()[0]->id);
}

// The worker route for long lists gives the rows the direct route gives,
// through the orders, the search, the nodes and a deletion's pruning.
TEST(InstallersList, ALongListOrderedOnAWorkerEqualsTheDirectList) {
    Harness direct;
    Harness worker;
    // A threshold of 0 sends even these seven items through the route meant for long lists.
    worker.vm->setWorkerListThresholdForTesting(0);  // every list goes to the worker
    InstallersChangeHandlers directRules(direct.vm.get());
    InstallersChangeHandlers workerRules(worker.vm.get());
    // The rows are chosen for ties and odd names: three files of 5 bytes, two pairs with the same
    // day, two names differing only in case, an undated file, a line break and a byte that is not
    // UTF-8. A worker that sorted or converted differently would show it here.
    std::vector<InstallerItem> items{item("zeta.dmg", 5, day(3)),
                                     item("Émile Setup.pkg", 7, {}, InstallerKind::package),
                                     item("한글 설치.dmg", 5, day(1), InstallerKind::diskImage, "/d/폴더"),
                                     item("new\nline.dmg", -1, day(2)),
                                     item("bad \xff name.iso", 3, day(2), InstallerKind::diskImage),
                                     item("alpha.dmg", 5, day(4)),
                                     item("ALPHA.dmg", 0, day(4))};
    items[1].reasons.insert(NotNeededReason::installedAppPresent);
    // The fourth item has no listed size, so both fakes must measure the same 9 bytes for the
    // orders by size to agree.
    direct.sizes.insert(items[3].url, 9);
    worker.sizes.insert(items[3].url, 9);
    direct.vm->publishResults(items);
    worker.vm->publishResults(items);
    // Publishing returns before the worker's rows are taken in, so the list is unsettled until the
    // event loop has run.
    EXPECT_FALSE(worker.vm->isListSettled());
    ASSERT_TRUE(waitUntil([&] { return worker.vm->isListSettled(); }));
    // Compares the two only after the worker list has settled; before that it may still show the
    // previous rows.
    auto same = [&] {
        ASSERT_TRUE(waitUntil([&] { return worker.vm->isListSettled(); }));
        EXPECT_EQ(visibleNames(*worker.vm), visibleNames(*direct.vm));
        EXPECT_EQ(worker.vm->focusedID(), direct.vm->focusedID());
        // The lookup from id to row is kept beside the rows, so it is compared as well.
        for (const InstallerItem* row : worker.vm->visibleItems())
            EXPECT_EQ(worker.vm->visibleIndexOf(row->id), direct.vm->visibleIndexOf(row->id));
    };
    same();
    // Each step sets key, direction, search and node in one go. "  EMILE " has to find "Émile"
    // after trimming and folding, and "폴더" stands in a folder name alone.
    for (const auto& [key, ascending, query, node] :
         {std::tuple{SortKey::name, true, QString(), InstallerLeftNode::all},
          {SortKey::name, false, QStringLiteral("  EMILE "), InstallerLeftNode::all},
          {SortKey::size, true, QString(), InstallerLeftNode::all},
          {SortKey::size, false, QStringLiteral("폴더"), InstallerLeftNode::all},
          {SortKey::date, true, QString(), InstallerLeftNode::all},
          {SortKey::date, false, QString(), InstallerLeftNode::notNeeded}}) {
        for (InstallersVM* vm : {direct.vm.get(), worker.vm.get()}) {
            vm->setSortKey(key);
            vm->setAscending(ascending);
            vm->setQuery(query);
            vm->setLeftSelection(node);
        }
        same();
    }
    // The latest of several quick changes wins.
    for (InstallersVM* vm : {direct.vm.get(), worker.vm.get()}) {
        vm->setLeftSelection(InstallerLeftNode::all);
        // This search would leave two rows. It is replaced before the event loop runs, so its
        // result must not be shown when it arrives late.
        vm->setQuery(QStringLiteral("alpha"));
        vm->setSortKey(SortKey::name);
        vm->setQuery(QString());
    }
    same();
    // A deletion prunes the same items; the rows shown meanwhile stay valid.
    const QList<QByteArray> removed{items[0].url, items[2].url, "/d/not-listed.dmg"};
    direct.vm->removeDeletedItems(removed);
    worker.vm->removeDeletedItems(removed);
    // The event loop has not run since the call, so the worker model still shows its seven rows.
    EXPECT_EQ(worker.vm->visibleItems().size(), items.size());
    same();
    // Seven items less the two that were listed.
    EXPECT_EQ(visibleNames(*worker.vm).size(), 5);
}

// A long list is pruned on a worker after a deletion: the same items, rows,
// sidebar totals, selection and selected bytes as the direct prune, also when
// the selection changes, a size arrives and a second removal comes while the
// first is on its way.
// Odd names, an item listed through a folder link (removed under its resolved
// spelling) and one in a deep branch.
TEST(InstallersList, APruneOnAWorkerEqualsTheDirectPrune) {
    Harness direct;
    Harness worker;
    worker.vm->setWorkerListThresholdForTesting(0);
    InstallersChangeHandlers directRules(direct.vm.get());
    InstallersChangeHandlers workerRules(worker.vm.get());
    // Forty nested folders with a name outside ASCII give a long path for the match against the
    // removed paths.
    QByteArray deep = "/d";
    for (int i = 0; i < 40; ++i)
        deep += "/폴더";
    std::vector<InstallerItem> items{item("zeta.dmg", 5, day(3)),
                                     item("Émile Setup.pkg", 7, {}, InstallerKind::package),
                                     item("한글 설치.dmg", 5, day(1), InstallerKind::diskImage, "/d/폴더"),
                                     item("new\nline.dmg", -1, day(2)),
                                     item("bad \xff name.iso", 3, day(2), InstallerKind::diskImage),
                                     item("linked.zip", 11, day(5), InstallerKind::archive, "/d/link"),
                                     item("deep.pkg", 13, day(6), InstallerKind::package, deep),
                                     item("alpha.dmg", 5, day(4))};
    items[1].reasons.insert(NotNeededReason::installedAppPresent);
    items[6].reasons.insert(NotNeededReason::olderDuplicate);
    // The item is listed under /d/link, while the removal below names the resolved path, so both
    // spellings have to be matched.
    items[5].resolvedPath = "/d/real/linked.zip";
    for (Harness* h : {&direct, &worker}) {
        h->sizes.insert(items[3].url, 9);
        h->vm->publishResults(items);
        // The selection mixes items that will go with items that stay, so the selected bytes have
        // to change with the prune.
        for (int i : {0, 3, 5, 6, 7})
            h->vm->setSelected(items[i].id, true);
    }
    // Compares the whole visible state. The step name is printed on failure, because the same
    // checks run several times.
    auto same = [&](const char* step) {
        ASSERT_TRUE(waitUntil([&] { return worker.vm->isListSettled(); })) << step;
        EXPECT_EQ(visibleNames(*worker.vm), visibleNames(*direct.vm)) << step;
        EXPECT_EQ(worker.vm->items(), direct.vm->items()) << step;
        for (InstallerLeftNode node : allInstallerLeftNodes)
            EXPECT_EQ(worker.vm->bytesFor(node), direct.vm->bytesFor(node)) << step << " " << title(node).toStdString();
        EXPECT_EQ(worker.vm->selectedIDs(), direct.vm->selectedIDs()) << step;
        EXPECT_EQ(worker.vm->selectedBytes(), direct.vm->selectedBytes()) << step;
        EXPECT_EQ(worker.vm->focusedID(), direct.vm->focusedID()) << step;
        EXPECT_EQ(worker.vm->leftSelection(), direct.vm->leftSelection()) << step;
    };
    same("published");
    // This node holds two packages, and the removal below takes both, which forces the fallback to
    // the full list.
    for (Harness* h : {&direct, &worker})
        h->vm->setLeftSelection(InstallerLeftNode::typePackage);
    same("packages");
    // The link's item goes under its resolved spelling; the package node
    // empties after the deep one goes, and the list returns to all.
    for (Harness* h : {&direct, &worker})
        h->vm->removeDeletedItems({"/d/real/linked.zip", items[1].url, deep + "/deep.pkg", "/d/not-listed.dmg"});
    EXPECT_EQ(worker.vm->items().size(), items.size());  // still on its way
    // The selection changes meanwhile: one that stays and one that goes.
    for (Harness* h : {&direct, &worker}) {
        // The prune was started with the old selection. When it arrives it must not select the
        // fourth item again, nor trip over the sixth, which is deselected and on its way out.
        h->vm->setSelected(items[3].id, false);
        h->vm->setSelected(items[5].id, false);
    }
    // A size arriving and a second removal while the first is on its way.
    worker.vm->requestSize(items[7]);
    worker.vm->removeDeletedItems({items[0].url});
    direct.vm->requestSize(items[7]);
    // The direct model takes the size in before its second removal, while the worker model has
    // both under way at once. The end state must not depend on that order.
    ASSERT_TRUE(waitUntil([&] { return direct.vm->sizeCache().contains(items[7].id); }));
    direct.vm->removeDeletedItems({items[0].url});
    ASSERT_TRUE(waitUntil([&] { return worker.vm->sizeCache().contains(items[7].id); }));
    same("pruned");
    // Eight items, less three in the first removal and one in the second.
    EXPECT_EQ(visibleNames(*worker.vm).size(), 4);
    EXPECT_EQ(worker.vm->leftSelection(), InstallerLeftNode::all);
}

// Archives found to hold no installer leave a long list through a copy made
// on a worker: the same items, rows, totals, selection and focus as the
// direct removal, also when several come in a row, one while a deletion's
// prune is on its way, and one of an item already gone.
TEST(InstallersList, ArchivesRemovedOnAWorkerEqualTheDirectRemoval) {
    Harness direct;
    Harness worker;
    worker.vm->setWorkerListThresholdForTesting(0);
    InstallersChangeHandlers directRules(direct.vm.get());
    InstallersChangeHandlers workerRules(worker.vm.get());
    std::vector<InstallerItem> items{item("zeta.zip", 5, day(3), InstallerKind::archive),
                                     item("Émile Setup.pkg", 7, {}, InstallerKind::package),
                                     item("한글 압축.zip", 5, day(1), InstallerKind::archive, "/d/폴더"),
                                     item("new\nline.tar.gz", -1, day(2), InstallerKind::archive),
                                     item("bad \xff name.zip", 3, day(2), InstallerKind::archive),
                                     item("linked.zip", 11, day(5), InstallerKind::archive, "/d/link"),
                                     item("alpha.dmg", 5, day(4))};
    // Gives the linked item the spelling under which the later deletion names it.
    items[5].resolvedPath = "/d/real/linked.zip";
    items[2].reasons.insert(NotNeededReason::olderDuplicate);
    for (Harness* h : {&direct, &worker}) {
        h->sizes.insert(items[3].url, 9);
        h->vm->publishResults(items);
        h->vm->requestSize(items[3]);
        // The size is taken in before the removals start, so the totals begin with the measured 9
        // bytes for the item listed with -1.
        ASSERT_TRUE(waitUntil([&] { return h->vm->sizeCache().contains(items[3].id); }));
        for (int i : {0, 2, 3, 6})
            h->vm->setSelected(items[i].id, true);
        h->vm->setSortKey(SortKey::name);
        // The node holds just the one item that has this reason, so removing that item empties it.
        h->vm->setLeftSelection(InstallerLeftNode::reasonOlderDup);
    }
    auto same = [&](const char* step) {
        ASSERT_TRUE(waitUntil([&] { return worker.vm->isListSettled(); })) << step;
        EXPECT_EQ(visibleNames(*worker.vm), visibleNames(*direct.vm)) << step;
        EXPECT_EQ(worker.vm->items(), direct.vm->items()) << step;
        for (InstallerLeftNode node : allInstallerLeftNodes)
            EXPECT_EQ(worker.vm->bytesFor(node), direct.vm->bytesFor(node)) << step << " " << title(node).toStdString();
        EXPECT_EQ(worker.vm->selectedIDs(), direct.vm->selectedIDs()) << step;
        EXPECT_EQ(worker.vm->selectedBytes(), direct.vm->selectedBytes()) << step;
        EXPECT_EQ(worker.vm->focusedID(), direct.vm->focusedID()) << step;
        EXPECT_EQ(worker.vm->leftSelection(), direct.vm->leftSelection()) << step;
    };
    same("published");
    // Three in a row, the rows staying until the copy arrives; the Hangul
    // one empties its reason node and the list returns to all.
    for (Harness* h : {&direct, &worker})
        for (int i : {3, 2, 4})
            h->vm->removeItem(items[i].id);
    // The loop has not been pumped since the three calls, so all seven items are still there.
    EXPECT_EQ(worker.vm->items().size(), items.size());
    same("three archives");
    EXPECT_EQ(worker.vm->items().size(), items.size() - 3);
    // One while a deletion's prune is on its way, and one already gone.
    for (Harness* h : {&direct, &worker}) {
        // The linked item is named by its resolved path and the package by its listed one.
        h->vm->removeDeletedItems({"/d/real/linked.zip", items[1].url});
        h->vm->removeItem(items[0].id);
        // This item left in the step before, so the call must change nothing and must not keep the
        // list from settling.
        h->vm->removeItem(items[3].id);
    }
    same("during a prune");
    // The four that were left lose two to the deletion and one to the archive removal.
    EXPECT_EQ(visibleNames(*worker.vm), QStringList{QStringLiteral("alpha.dmg")});
}

TEST(InstallersList, SelectionTotalsOnlyWhatIsVisible) {
    Harness h;
    const std::vector<InstallerItem> items{item("a.dmg", 1), item("b.dmg", 10), item("c.dmg", 100)};
    h.vm->publishResults(items);
    for (const InstallerItem& i : items)
        h.vm->setSelected(i.id, true);
    h.vm->setQuery(QStringLiteral("b"));
    // The search hides two items but does not deselect them; only the sum is limited to the
    // visible row, 10 bytes.
    EXPECT_EQ(h.vm->selectedIDs().size(), 3);
    EXPECT_EQ(h.vm->selectedBytes(), 10);
    h.vm->setQuery(QString());
    // 1 + 10 + 100, since the hidden items were still selected.
    EXPECT_EQ(h.vm->selectedBytes(), 111);
    h.vm->setSelected(items[0].id, false);
    // Repeating the call must not take the byte off a second time: 111 - 1 = 110.
    h.vm->setSelected(items[0].id, false);
    EXPECT_EQ(h.vm->selectedBytes(), 110);
}

TEST(InstallersList, FocusMovesStayInsideTheList) {
    Harness h;
    // The order is fixed by name, so that "first" and "second" below are a.dmg and b.dmg.
    h.vm->setSortKey(SortKey::name);
    h.vm->setAscending(true);
    h.vm->toggleFocusedSelection();  // nothing to toggle
    EXPECT_TRUE(h.vm->selectedIDs().isEmpty());
    h.vm->publishResults({item("a.dmg", 1), item("b.dmg", 2)});
    const QUuid first = h.vm->visibleItems()[0]->id, second = h.vm->visibleItems()[1]->id;
    // Space right after the results toggles the first row.
    h.vm->toggleFocusedSelection();
    EXPECT_TRUE(h.vm->isSelected(first));
    // At the first row the move up stays where it is and does not wrap to the end.
    h.vm->moveFocusUp();
    EXPECT_EQ(h.vm->focusedID(), first);
    h.vm->moveFocusDown();
    // The second move down starts on the last row and has to stay there.
    h.vm->moveFocusDown();
    EXPECT_EQ(h.vm->focusedID(), second);
    EXPECT_EQ(h.vm->focusedIndex(), 1);
    // Two toggles cancel out, so the row ends as it began, unselected.
    h.vm->toggleFocusedSelection();
    h.vm->toggleFocusedSelection();
    EXPECT_FALSE(h.vm->isSelected(second));
}

TEST(InstallersList, SizeTextAndLazySizes) {
    Harness h;
    InstallerItem unknown = item("Tool.dmg", -1);
    h.sizes.insert(unknown.url, 4096);
    h.vm->publishResults({unknown});
    // A size of -1 means not yet known, and an ellipsis stands in for it.
    EXPECT_EQ(h.vm->sizeText(unknown), QStringLiteral("\u2026"));
    h.vm->requestSize(unknown);
    h.vm->requestSize(unknown);  // already under way
    ASSERT_TRUE(waitUntil([&] { return h.vm->sizeCache().contains(unknown.id); }));
    // 4096 / 1024 = 4.0, so the units count in steps of 1024.
    EXPECT_EQ(h.vm->sizeText(unknown), QStringLiteral("4.0 KB"));
    // The id must leave the set of running measurements, or the row would count as being measured
    // for good.
    EXPECT_TRUE(h.vm->sizingSet().isEmpty());
    const int queries = h.sizeQueries;
    h.vm->requestSize(unknown);  // cached
    // Waiting for the workers first makes sure that a needless query would have been counted
    // before the comparison.
    h.vm->waitForWorkers();
    EXPECT_EQ(h.sizeQueries, queries);
}

// Sizes measured together are taken in together: one change for them all,
// with the totals, the selected bytes and the order by size as a recount
// gives them (an unknown size, one smaller and one larger than listed).
TEST(InstallersList, SizesMeasuredTogetherAreTakenInAtOnce) {
    Harness h;
    const std::vector<InstallerItem> items{item("Ünknown.dmg", -1), item("smaller.pkg", 10, {}, InstallerKind::package),
                                           item("larger.dmg", 5), item("kept.dmg", 7)};
    h.sizes.insert(items[0].url, 20);
    h.sizes.insert(items[1].url, 3);
    h.sizes.insert(items[2].url, 50);
    h.vm->publishResults(items);
    h.vm->setSelected(items[0].id, true);
    h.vm->setSelected(items[2].id, true);
    // The unknown size is measured for the sum: 20 from the table plus the listed 5 of larger.dmg.
    // The cache has no entry yet.
    EXPECT_EQ(h.vm->selectedBytes(), 25);
    // The spy is attached after the selection calls, so it counts only what the measurements
    // cause.
    QSignalSpy changes(h.vm.get(), &InstallersVM::sizesChanged);
    for (int i : {0, 1, 2})
        h.vm->requestSize(items[i]);
    // The three measurements finish while the event loop stands still, so their results are
    // waiting together when it runs again. Without this wait they could arrive one by one and
    // raise several signals.
    h.vm->waitForWorkers();
    ASSERT_TRUE(waitUntil([&] { return h.vm->sizingSet().isEmpty(); }));
    EXPECT_EQ(changes.count(), 1);
    // 20 + 3 + 50 + 7, with the measured sizes replacing the listed ones.
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::all), 80);
    EXPECT_EQ(h.vm->bytesFor(InstallerLeftNode::typePackage), 3);
    // The selected files now count 20 + 50.
    EXPECT_EQ(h.vm->selectedBytes(), 70);
    // The test sets no order, so this is the one already in force, by size from large to small,
    // redone with the new sizes: 50, 20, 7, 3.
    EXPECT_EQ(visibleNames(*h.vm), (QStringList{QStringLiteral("larger.dmg"), QStringLiteral("Ünknown.dmg"),
                                                QStringLiteral("kept.dmg"), QStringLiteral("smaller.pkg")}));
}

// ---- the scan ------------------------------------------------------------------

TEST(InstallersScan, StartNeedsARootAndResetsTheList) {
    Harness h;
    // Neither a missing root nor the entry that merely asks for a folder may start a run; the run
    // number still being 0 proves that none was opened.
    h.vm->setRootChoice(std::nullopt);
    h.vm->startScan();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    h.vm->setRootChoice(TWRootChoice::chooseFolderPlaceholder());
    h.vm->startScan();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.vm->runNumber(), 0u);

    h.vm->setRootChoice(TWRootChoice::home());
    // The index holds normalized names. "Editor 2.0.dmg" normalizes to "editor" too, which gives
    // the item its reason below.
    h.apps = {QStringLiteral("editor")};
    h.startAndWaitForWalk();
    EXPECT_EQ(h.scans.back().root, QByteArray("/scan/root"));
    // A second start during a scan is ignored, which the count of one walk confirms below.
    h.vm->startScan();  // already scanning
    h.finishWalk({{"/r/Editor 2.0.dmg", false, 10, day(1)}, {"/r/Tool.pkg", false, 20, day(2)}});
    ASSERT_EQ(h.vm->stage(), Stage::results);
    EXPECT_EQ(h.scans.size(), 1u);
    // The first item is the Editor image, which matches the entry in the application index.
    EXPECT_TRUE(h.vm->items()[0].reasons.contains(NotNeededReason::installedAppPresent));
    EXPECT_EQ(h.vm->focusedID(), h.vm->visibleItems()[0]->id);

    // These settings are changed so that the next start has something to reset.
    h.vm->setLeftSelection(InstallerLeftNode::typePackage);
    h.vm->setSelected(h.vm->items()[0].id, true);
    h.vm->setQuery(QStringLiteral("x"));
    h.vm->setSortKey(SortKey::name);
    h.vm->setStage(Stage::landing);
    h.startAndWaitForWalk();
    EXPECT_TRUE(h.vm->items().empty());
    EXPECT_TRUE(h.vm->selectedIDs().isEmpty());
    EXPECT_TRUE(h.vm->query().isEmpty());
    // A new scan goes back to size, largest first, and drops search and selection, but keeps the
    // chosen node in the sidebar.
    EXPECT_EQ(h.vm->sortKey(), SortKey::size);
    EXPECT_FALSE(h.vm->isAscending());
    EXPECT_EQ(h.vm->leftSelection(), InstallerLeftNode::typePackage);
    // A walk without files ends in its own stage and not in an empty result list.
    h.finishWalk({});
    EXPECT_EQ(h.vm->stage(), Stage::empty);
    EXPECT_EQ(h.vm->focusedID(), std::nullopt);
}

TEST(InstallersScan, CancelDuringPreparationNeverStartsAWalk) {
    Harness h;
    // The semaphore starts at zero, so the worker stays inside the application index until the
    // test releases it, and the cancel is certain to hit the preparation.
    h.gate = std::make_shared<QSemaphore>(0);
    h.vm->startScan();
    EXPECT_EQ(h.vm->stage(), Stage::scanning);
    EXPECT_TRUE(h.vm->isPreparing());
    const quint64 run = h.vm->runNumber();
    h.vm->cancelScanAndReset();
    // Cancelling moves the run number on, so what the blocked preparation delivers later belongs
    // to an outdated run.
    EXPECT_GT(h.vm->runNumber(), run);
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    // The cancel is posted even though no walk has been asked for yet.
    EXPECT_EQ(h.cancelsPosted, 1);
    // The preparation may now end normally; its late result is what the rest of the test is about.
    h.gate->release();
    h.vm->waitForWorkers();
    // The condition is never met, so this simply pumps the event loop for 100 ms and gives a late
    // start the chance to show itself.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(h.scans.empty());
    EXPECT_EQ(h.vm->stage(), Stage::landing);
}

TEST(InstallersScan, OnlyTheCurrentRunIsApplied) {
    Harness h;
    h.startAndWaitForWalk();
    // The request is kept, so that the test can go on calling its callbacks after the cancel, as a
    // slow walk would.
    ScanRequest first = h.scans.back();
    first.progress(TWScanService::ProgressInfo(1, 1, 1, "/scan/root/a", 0.5));
    EXPECT_DOUBLE_EQ(h.vm->progress().percentComplete, 0.5);
    h.vm->cancelScanAndReset();
    EXPECT_EQ(h.cancelsPosted, 1);
    // Cancelling also clears the progress, so that the next scan does not begin with an old path
    // or percentage.
    EXPECT_EQ(h.vm->progress().currentPath, QByteArray());
    // The cancelled walk's late reports and results change nothing.
    first.progress(TWScanService::ProgressInfo(2, 2, 2, "/scan/root/b", 0.9));
    InstallerScanOutcome late;
    // The late result holds a file that would be listed if it were accepted; an empty answer would
    // prove nothing.
    late.nodes = [] { return std::vector<InstallerScanNode>{{"/r/Tool.dmg", false, 1, {}}}; };
    first.done(late);
    h.vm->waitForWorkers();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_TRUE(h.vm->items().empty());
    EXPECT_DOUBLE_EQ(h.vm->progress().percentComplete, 0.0);

    // Another tool's cancel: the current walk answers "cancelled".
    h.startAndWaitForWalk();
    h.scans.back().progress(TWScanService::ProgressInfo(1, 1, 1, "/x", 0.4));
    InstallerScanOutcome cancelled;
    cancelled.cancelled = true;
    // The stage is checked right after this call, so a cancelled outcome is handled directly and
    // needs no worker.
    h.scans.back().done(cancelled);
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_DOUBLE_EQ(h.vm->progress().percentComplete, 0.0);
    EXPECT_EQ(h.cancelsPosted, 1);  // nothing of ours ran any more: no cancel posted
    // Back on the landing stage there is nothing to stop, so a further cancel posts nothing.
    h.vm->cancelScanAndReset();
    EXPECT_EQ(h.cancelsPosted, 1);
}

TEST(InstallersScan, ResultsAndStartOverPostNoCancel) {
    Harness h;
    InstallersChangeHandlers handlers(h.vm.get());
    h.startAndWaitForWalk();
    h.finishWalk({{"/r/Tool.pkg", false, 20, day(2)}});
    h.vm->setLeftSelection(InstallerLeftNode::typePackage);
    h.vm->setSelected(h.vm->items()[0].id, true);
    h.vm->setQuery(QStringLiteral("to"));
    // With the walk finished, this only leads back to the landing stage. Posting a cancel here
    // could stop a scan that belongs to another tool.
    h.vm->cancelScanAndReset();
    EXPECT_EQ(h.cancelsPosted, 0);
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.vm->items().size(), 1u);  // cancel keeps the list

    // Starting over clears what the cancel kept and also resets the node. It leaves the order at
    // name ascending, whereas a new scan sets size descending.
    h.vm->confirmStartOver();
    EXPECT_TRUE(h.vm->items().empty());
    EXPECT_TRUE(h.vm->selectedIDs().isEmpty());
    EXPECT_TRUE(h.vm->query().isEmpty());
    EXPECT_EQ(h.vm->sortKey(), SortKey::name);
    EXPECT_TRUE(h.vm->isAscending());
    EXPECT_EQ(h.vm->leftSelection(), InstallerLeftNode::all);
}

// ---- removal after the review ----------------------------------------------------------

TEST(InstallersRemoval, RemovesByThePathsTheAnalysisStoredWithoutResolvingAgain) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("dl/Tool 1.0.dmg"), 10);
    tree.sizedFile(QStringLiteral("dl/Tool 2.0.dmg"), 10);
    tree.sizedFile(QStringLiteral("dl/Viewer.pkg"), 10);
    tree.symlink(QStringLiteral("link"), tree.path(QStringLiteral("dl")));
    // The counter is shared and atomic because the service may be called from a worker thread.
    auto resolved = std::make_shared<std::atomic<int>>(0);
    Harness h([resolved](InstallersServices& s) {
        s.resolvePath = [resolved](const QByteArray& p) {
            ++*resolved;
            return platform::Paths::normalized(p);
        };
    });
    InstallersChangeHandlers handlers(h.vm.get());
    const QByteArray dl = QFile::encodeName(tree.path(QStringLiteral("dl")));
    const QByteArray viaLink = QFile::encodeName(tree.path(QStringLiteral("link/Tool 1.0.dmg")));
    h.startAndWaitForWalk();
    // The first is listed through the link.
    h.finishWalk({{viaLink, false, 10, day(1)},
                  {dl + "/Tool 2.0.dmg", false, 10, day(2)},
                  {dl + "/Viewer.pkg", false, 10, day(3)}});
    ASSERT_EQ(h.vm->items().size(), 3u);
    for (const InstallerItem& i : h.vm->items())
        h.vm->setSelected(i.id, true);
    // Remembered so that the empty removal below can be shown to leave the focus alone.
    const QUuid focus = *h.vm->focusedID();
    // From here on nothing is resolved: the link now leads elsewhere, and a
    // lookup would find the removed files' folder gone.
    const int before = resolved->load();
    // This removes the link itself and not the file it leads to. The new link points to an empty
    // folder, so resolving the listed path again would no longer reach the removed file.
    QFile::remove(tree.path(QStringLiteral("link")));
    tree.symlink(QStringLiteral("link"), tree.folder(QStringLiteral("elsewhere")));

    // An empty removal is no change: list and focus stay, and the deletion service is not called.
    h.vm->removeDeletedItems({});
    EXPECT_EQ(h.vm->items().size(), 3u);
    EXPECT_EQ(h.vm->focusedID(), focus);
    EXPECT_TRUE(h.marked.empty());

    // The newest of the series goes: the older one keeps its reason.
    h.vm->removeDeletedItems({dl + "/Tool 2.0.dmg"});
    ASSERT_EQ(h.vm->items().size(), 2u);
    // The removed item leaves the selection along with the list; the other two stay selected.
    EXPECT_EQ(h.vm->selectedIDs().size(), 2);
    for (const InstallerItem& i : h.vm->items())
        if (i.name == QStringLiteral("Tool 1.0.dmg"))
            EXPECT_TRUE(i.reasons.contains(NotNeededReason::olderDuplicate));
    // One call per removal, carrying the removed path.
    ASSERT_EQ(h.marked.size(), 1u);
    EXPECT_EQ(h.marked[0], std::vector<QByteArray>{dl + "/Tool 2.0.dmg"});

    // The item listed through the link goes when its file is removed under
    // the spelling the analysis resolved it to.
    h.vm->removeDeletedItems({dl + "/Tool 1.0.dmg", dl + "/Viewer.pkg"});
    EXPECT_TRUE(h.vm->items().empty());
    EXPECT_TRUE(h.vm->selectedIDs().isEmpty());
    // Removing the last item leads to the same stage as a scan that found nothing.
    EXPECT_EQ(h.vm->stage(), Stage::empty);
    // No lookup has taken place since the count was read, so the removals worked from stored paths
    // alone.
    EXPECT_EQ(resolved->load(), before);
}

// ---- the archive probe ----------------------------------------------------------------

TEST(InstallersProbe, AnswersAtOnceWithoutATool) {
    Harness h([](InstallersServices& s) {
        // A tool run would answer "keep": no tool may run in this test.
        s.unzip = {"/nonexistent/unzip", {}};
        s.tar = {"/nonexistent/tar", {}};
    });
    // The optional tells "not answered yet" from "answered no", which a plain bool could not.
    std::optional<bool> answer;
    auto record = [&](bool keep) { answer = keep; };
    h.vm->probeArchive(item("Tool.dmg", 1), record);
    // Checked without pumping the event loop, so for a disk image the answer must come within the
    // call itself.
    EXPECT_EQ(answer, true);
    answer.reset();
    h.vm->probeArchive(item("Tool.pkg", 1, {}, InstallerKind::package), record);
    EXPECT_EQ(answer, true);
    answer.reset();
    InstallerItem huge = item("tools.zip", 1, {}, InstallerKind::archive);
    // The item is listed with 1 byte, so it is the measured size that rules the archive out as too
    // large to list.
    h.sizes.insert(huge.url, 3'000'000'000);
    h.vm->probeArchive(huge, record);
    EXPECT_EQ(answer, false);
    // This refusal comes from the size and not from a listing, and it is not stored under the
    // archive's key.
    EXPECT_FALSE(h.vm->cachedProbeAnswer(archiveProbeKey(huge.url)));
    answer.reset();
    h.vm->probeArchive(item("data.rar", 1, {}, InstallerKind::archive), record);
    // This answer arrives through the event loop. It is "no", whereas a tool that cannot start
    // would have given "keep", so none was tried for this format.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
}

TEST(InstallersProbe, QueuedCachedAndProbedAgainWhenChanged) {
    tw::test::FixtureTree tree;
    const QString copy = tree.path(QStringLiteral("tools.zip"));
    ASSERT_TRUE(QFile::copy(fixtureFile("plain-files.zip"), copy));
    Harness h;
    InstallerItem tools = item("tools.zip", 1, {}, InstallerKind::archive, QFile::encodeName(tree.root()));
    int answers = 0;
    std::optional<bool> answer;
    auto record = [&](bool keep) {
        ++answers;
        answer = keep;
    };
    h.vm->probeArchive(tools, record);
    // The id is in the set as soon as the call returns, which is how the second call below
    // recognises a probe under way.
    EXPECT_TRUE(h.vm->probingIDs().contains(tools.id));
    h.vm->probeArchive(tools, record);  // under way: no answer for this call
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(h.vm->probingIDs().isEmpty());
    // Leaves time for a second answer; the count staying at 1 shows that the callback of the
    // dropped call is not made up for later.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(answers, 1);

    // A new item of the same unchanged file (a new scan) is answered from the cache.
    InstallerItem again = tools;
    // The cache goes by path, time and size and not by the item's id, which is new after each
    // scan.
    again.id = QUuid::createUuid();
    h.vm->probeArchive(again, record);
    // The count has risen without the event loop running, so the answer came straight from the
    // cache.
    EXPECT_EQ(answers, 2);

    // A changed file is listed anew.
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    // Setting another modification time changes the key although the contents are the same.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
    h.vm->probeArchive(again, record);
    // Not answered within the call, so the old entry was not used and a new listing is on its way.
    EXPECT_EQ(answers, 2);
    ASSERT_TRUE(waitUntil([&] { return answers == 3; }));
}

TEST(InstallersProbe, RowsDropArchivesWithoutInstallersAndKeepOnToolFailure) {
    tw::test::FixtureTree tree;
    ASSERT_TRUE(QFile::copy(fixtureFile("plain-files.zip"), tree.path(QStringLiteral("tools.zip"))));
    ASSERT_TRUE(QFile::copy(fixtureFile("marker-line-201.tar.gz"), tree.path(QStringLiteral("bundle.tar.gz"))));
    ASSERT_TRUE(QFile::copy(fixtureFile("plain-files.zip"), tree.path(QStringLiteral("other.zip"))));
    const QByteArray root = QFile::encodeName(tree.root());
    Harness h;
    InstallersChangeHandlers handlers(h.vm.get());
    InstallerItem tools = item("tools.zip", 1, {}, InstallerKind::archive, root);
    InstallerItem bundle = item("bundle.tar.gz", 1, {}, InstallerKind::archive, root);
    // Both rows start out in the list; the probe decides afterwards whether they stay.
    h.vm->publishResults({bundle, tools});
    h.vm->rowAppeared(tools.id);
    h.vm->rowAppeared(bundle.id);
    // Both conditions are needed: the list could shrink to one while the other archive is still
    // being listed.
    ASSERT_TRUE(waitUntil([&] { return h.vm->items().size() == 1 && h.vm->probingIDs().isEmpty(); }));
    EXPECT_EQ(h.vm->items()[0].name, QStringLiteral("bundle.tar.gz"));
    // Sizing runs beside the probe and may answer after it.
    EXPECT_TRUE(waitUntil([&] { return h.vm->sizeCache().contains(bundle.id); }));

    // A listing tool that cannot start keeps the row and remembers nothing.
    Harness broken([](InstallersServices& s) { s.unzip = {"/nonexistent/unzip", {}}; });
    InstallerItem other = item("other.zip", 1, {}, InstallerKind::archive, root);
    broken.vm->publishResults({other});
    broken.vm->rowAppeared(other.id);
    ASSERT_TRUE(waitUntil([&] { return broken.vm->probingIDs().isEmpty(); }));
    broken.vm->waitForWorkers();
    // A removal that came late would need the event loop, so it gets 50 ms before the row is
    // counted.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(broken.vm->items().size(), 1u);
    // The failure left no entry under the file's key, so it is not mistaken for a real answer
    // later.
    EXPECT_FALSE(broken.vm->cachedProbeAnswer(archiveProbeKey(other.url)));
}

TEST(InstallersScan, HidingTheCardStopsAScanButKeepsResults) {
    Harness h;
    // The call goes through the base type, the way a caller that knows nothing of installers would
    // make it.
    HideResetHubTarget* target = h.vm.get();
    h.startAndWaitForWalk();
    // During a scan this acts as a cancel does: back to the landing stage, with one cancel posted.
    target->stopUnlessShowingResults();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.cancelsPosted, 1);
    h.startAndWaitForWalk();
    h.finishWalk({{"/r/Tool.pkg", false, 20, day(2)}});
    // With results on screen the same call does nothing, and the count stays at the one cancel
    // from before.
    target->stopUnlessShowingResults();
    EXPECT_EQ(h.vm->stage(), Stage::results);
    EXPECT_EQ(h.cancelsPosted, 1);
}

// ---- the scan service's result ---------------------------------------------------------

TEST(InstallersScanAdapter, RealWalkGivesInstallerFilesOnly) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("Downloads/Tool 2.0.dmg"), 3000);
    tree.sizedFile(QStringLiteral("Downloads/notes.txt"), 10);
    // The .pkg here is a folder. Neither it nor the archive inside it may be reported.
    tree.sizedFile(QStringLiteral("Downloads/Bundle.pkg/Contents/Archive.pax.gz"), 10);
    tree.sizedFile(QStringLiteral("Downloads/Deep/er/Setup.zip"), 20);
    // The name has an installer extension, so it is missing from the result because it is hidden.
    tree.sizedFile(QStringLiteral("Downloads/.hidden.dmg"), 20);
    tw::test::ScopedRoots roots(tree.root());
    InstallersServices services = InstallersServices::standard();
    std::optional<InstallerScanOutcome> outcome;
    // The context is declared outside the wait, so it outlives the scan whose callback it belongs
    // to.
    QObject context;
    // The progress callback is empty; the scan has to work without one.
    services.scan(QFile::encodeName(tree.root()), {}, [&](InstallerScanOutcome o) { outcome = std::move(o); },
                  &context);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->cancelled);
    QStringList names;
    // The nodes come from a function held in the outcome, so the list is asked for here and not
    // delivered ready-made.
    for (const InstallerScanNode& n : outcome->nodes()) {
        names << QFile::decodeName(n.path.mid(n.path.lastIndexOf('/') + 1));
        EXPECT_FALSE(n.isDir);
        if (n.path.endsWith("Tool 2.0.dmg")) {
            // This is the length of the file, 3000 bytes, and not the space it takes on disk,
            // which would be a whole number of blocks.
            EXPECT_EQ(n.size, 3000);
            EXPECT_TRUE(n.mtime.has_value());
        }
    }
    // Sorted so that the comparison does not depend on the order in which the walk met the files.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Setup.zip"), QStringLiteral("Tool 2.0.dmg")}));
}
