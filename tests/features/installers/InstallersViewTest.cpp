/*
 * Drives the installers page through scanning, listing, selecting and removing, and checks what it
 * shows against its view model and, in some tests, against real files on disk. A Harness owns the
 * view model and the services behind it: most tests feed it a finished walk by hand, while others
 * plug in the standard scan over a fixture tree. Selected rows leave the page as deletion targets,
 * and the paths that were really removed come back through the finalize callback or
 * finishDeletion, which prunes the model. Scans, the ordering of long lists and deletions finish
 * later than the call that starts them, so the tests wait for a stage, a phase or a settled list
 * before reading results.
 */
#include "features/installers/InstallersView.h"

#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/installers/InstallersFixtures.h"
#include "ui/InUseMark.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include "scan/picker/TWRootPicker.h"
#include "ui/Popover.h"

#include <QDialog>
#include <QMap>
#include <QProgressBar>
#include <QTest>

using namespace tw::test::installers_;
using Screen = InstallersView::Screen;

namespace {

// Bundles a page with a harness and records what the page asks of its host. The view works on the
// harness's view model by raw pointer, so h is declared before view: members are destroyed in
// reverse order, and the view goes first.
struct Page {
    Harness h;
    int backs = 0;
    int sounds = 0;
    QList<InstallerDeletionTarget> handed;
    std::function<void(const QList<QByteArray>&)> finalize;
    std::unique_ptr<InstallersView> view;

    // The callbacks capture this, so a Page has to stay where it was built; a copied or moved one
    // would still count into the old object.
    Page() {
        InstallersView::Options o;
        o.onBack = [this] { ++backs; };
        o.playScanSound = [this] { ++sounds; };
        // Takes the place of the review sheet: nothing is deleted, the targets are kept for
        // inspection, and the callback is stored so that a test decides when, and how often, the
        // sheet reports back.
        o.presentDeletion = [this](InstallersView*, const QList<InstallerDeletionTarget>& items,
                                   std::function<void(const QList<QByteArray>&)> onFinalized, std::function<void()>) {
            handed = items;
            finalize = std::move(onFinalized);
        };
        view = std::make_unique<InstallersView>(h.vm.get(), o);
        view->resize(1000, 700);
    }
    // Turns the nodes into titles in sidebar order, so a test can compare both the set of nodes
    // and their sequence in one check.
    QStringList sidebarTitles() const {
        QStringList out;
        for (InstallerLeftNode n : view->sidebarNodes())
            out << title(n);
        return out;
    }
};

}  // namespace

// Walks one page through landing, scanning, empty and results. The view is never shown here, so
// visibility is asked relative to the view with isVisibleTo, which tells whether a child would
// appear if the view did; isVisible would be false throughout.
TEST(InstallersView, StagesAndWhatEachShows) {
    Page p;
    EXPECT_EQ(p.view->screen(), Screen::landing);
    EXPECT_FALSE(p.view->startOverButton()->isVisibleTo(p.view.get()));
    EXPECT_EQ(p.view->rootPicker()->persistenceID(), QStringLiteral("InstallersRoot"));

    // "Scan" with no usable root plays the cue and changes nothing else.
    p.h.root.reset();
    p.view->scan();
    EXPECT_EQ(p.sounds, 1);
    EXPECT_EQ(p.view->screen(), Screen::landing);

    // With a root set again the same call both plays the cue and starts the scan, so the count
    // goes from 1 to 2.
    p.h.root = QByteArray("/scan/root");
    p.view->scan();
    EXPECT_EQ(p.sounds, 2);
    EXPECT_EQ(p.view->screen(), Screen::scanning);
    // The walk may be requested only after scan() has returned, and scans.back() on an empty
    // container would be undefined, hence the wait before progress is reported.
    ASSERT_TRUE(waitUntil([&] { return !p.h.scans.empty(); }));
    p.h.scans.back().progress(TWScanService::ProgressInfo(3, 1, 10, "/scan/root/Downloads", 0.25));
    // The bar counts in thousandths: a reported fraction of 0.25 becomes 250.
    EXPECT_EQ(p.view->progressBar()->value(), 250);

    // A walk that finds nothing leads to the empty screen, not to a results screen without rows.
    p.h.finishWalk({});
    EXPECT_EQ(p.view->screen(), Screen::empty);
    // "Start Over" here goes back at once.
    p.h.vm->setStage(InstallersVM::Stage::landing);
    EXPECT_EQ(p.view->screen(), Screen::landing);

    // The same page scans again after its return to landing, this time with one package, which is
    // enough to bring up the results controls.
    p.h.startAndWaitForWalk();
    p.h.finishWalk({{"/r/Tool.pkg", false, 20, day(2)}});
    EXPECT_EQ(p.view->screen(), Screen::results);
    EXPECT_TRUE(p.view->startOverButton()->isVisibleTo(p.view.get()));
    EXPECT_TRUE(p.view->searchAndSort()->isVisibleTo(p.view.get()));
    EXPECT_TRUE(p.view->selectionBar()->isVisibleTo(p.view.get()));
}

// Separates two ways out of a running scan. Going back through the view cancels the walk, resets
// to landing and tells the host; cancelling through the view model resets to landing but leaves
// the host uncalled.
TEST(InstallersView, BackAndCancelDuringAScan) {
    Page p;
    p.h.startAndWaitForWalk();
    p.view->goBack();
    EXPECT_EQ(p.view->screen(), Screen::landing);
    EXPECT_EQ(p.h.cancelsPosted, 1);
    EXPECT_EQ(p.backs, 1);
    // A second scan on the same page shows that the first cancel left the model usable, and gives
    // the Cancel case a running walk of its own.
    p.h.startAndWaitForWalk();
    p.h.vm->cancelScanAndReset();  // the Cancel button: the card stays
    EXPECT_EQ(p.backs, 1);
    EXPECT_EQ(p.view->screen(), Screen::landing);
}

// Checks which sidebar nodes appear for a given set of results, and that the active node and the
// no-matches notice follow the view model.
TEST(InstallersView, SidebarShowsOnlyNodesWithBytes) {
    Page p;
    // The known app "editor" is what makes "Editor 1.0.dmg" count as already installed, so its 10
    // bytes feed the reason nodes as well as Disk Image.
    p.h.apps = {QStringLiteral("editor")};
    p.h.startAndWaitForWalk();
    p.h.finishWalk({{"/r/Editor 1.0.dmg", false, 10, day(1)},
                    {"/r/Zero Setup.zip", false, 0, day(1)},
                    {"/r/Tool.pkg", false, 20, day(2)}});
    // The zip has 0 bytes, so its kind adds no node. The disk image accounts for Unnecessary,
    // Already Installed and Disk Image, and the package for Package, which with All Installers
    // makes five.
    EXPECT_EQ(p.sidebarTitles(), (QStringList{QStringLiteral("All Installers"), QStringLiteral("Unnecessary"),
                                              QStringLiteral("Already Installed"), QStringLiteral("Disk Image"),
                                              QStringLiteral("Package")}));
    EXPECT_EQ(p.view->sidebar()->row(QStringLiteral("Package"))->trailingText(), QStringLiteral("20.0 B"));

    p.h.vm->setLeftSelection(InstallerLeftNode::reasonInstalled);
    EXPECT_TRUE(p.view->sidebar()->row(QStringLiteral("Already Installed"))->isActive());
    p.h.vm->setQuery(QStringLiteral("nothing like it"));
    EXPECT_TRUE(p.view->listShowsNoMatches());
    EXPECT_EQ(p.sidebarTitles().size(), 5);  // totals ignore the search
    p.h.vm->setQuery(QString());
    EXPECT_FALSE(p.view->listShowsNoMatches());
}

// Starting over from results goes through a confirmation: closing the sheet keeps the results,
// while confirming clears the items and returns to landing with the sort key at name.
TEST(InstallersView, StartOverAsksOnResults) {
    Page p;
    p.h.startAndWaitForWalk();
    p.h.finishWalk({{"/r/Tool.pkg", false, 20, day(2)}});
    p.view->show();
    p.view->askStartOver();
    ASSERT_TRUE(p.view->startOverSheet());
    p.view->startOverSheet()->close();  // cancelling changes nothing
    EXPECT_EQ(p.view->screen(), Screen::results);
    // The first sheet was dismissed, so the question is asked anew; confirmStartOver is then
    // called directly in place of a click in the dialog.
    p.view->askStartOver();
    p.view->confirmStartOver();
    EXPECT_EQ(p.view->screen(), Screen::landing);
    EXPECT_TRUE(p.h.vm->items().empty());
    EXPECT_EQ(p.h.vm->sortKey(), SortKey::name);
}

// Follows a selection that is partly hidden by the sidebar filter: the bar counts it whole, the
// sheet gets only the visible part, and the removed paths then leave the model.
TEST(InstallersView, HandsOnlyVisibleSelectionAndDropsWhatWasRemoved) {
    Page p;
    // The walk below reports -1, an unknown size, for b.dmg; this entry is what the harness
    // answers when that file is measured, so 8192 can only come from there.
    p.h.sizes.insert("/r/b.dmg", 8192);
    p.h.startAndWaitForWalk();
    p.h.finishWalk({{"/r/a.pkg", false, 10, day(1)}, {"/r/b.dmg", false, -1, day(2)}, {"/r/c.dmg", false, 30, day(3)}});
    for (const InstallerItem& i : p.h.vm->items())
        p.h.vm->setSelected(i.id, true);
    // Hides a.pkg without deselecting it, which is why the bar still says 3 while only 2 targets
    // are handed over.
    p.h.vm->setLeftSelection(InstallerLeftNode::typeDiskImage);
    // Fixes the order of the visible list, so that handed[0] is b.dmg and handed[1] is c.dmg.
    p.h.vm->setSortKey(SortKey::name);
    p.h.vm->setAscending(true);
    EXPECT_EQ(p.view->selectionBar()->selectedCount(), 3);
    p.view->openDeleteSheet();
    ASSERT_EQ(p.handed.size(), 2);
    EXPECT_EQ(p.handed[0].url, QByteArray("/r/b.dmg"));
    EXPECT_EQ(p.handed[0].size, 8192);  // unknown size measured on the spot
    EXPECT_EQ(p.handed[1].url, QByteArray("/r/c.dmg"));
    EXPECT_EQ(p.handed[1].path, QStringLiteral("/r/c.dmg"));

    // Both disk images went: the node is empty, so the list is all again.
    p.finalize({"/r/b.dmg", "/r/c.dmg"});
    // Repeating the same paths must change nothing: they are already gone, and a.pkg has to
    // survive both calls.
    p.finalize({"/r/b.dmg", "/r/c.dmg"});  // the sheet may report twice
    EXPECT_EQ(p.h.vm->items().size(), 1u);
    EXPECT_EQ(p.h.vm->leftSelection(), InstallerLeftNode::all);
    // Focus lands on the one item left, and a.pkg is still selected from the start, so the bar
    // drops from 3 to 1.
    EXPECT_EQ(p.h.vm->focusedID(), p.h.vm->items()[0].id);
    EXPECT_EQ(p.view->selectionBar()->selectedCount(), 1);

    // Only hidden items selected: the sheet opens with nothing.
    p.h.vm->setQuery(QStringLiteral("zzz"));
    p.view->openDeleteSheet();
    // handed still held two targets from the first opening, so finding it empty shows that the
    // sheet was presented again, with an empty list.
    EXPECT_TRUE(p.handed.isEmpty());
}

// Uses real files with a hand-fed walk: the page's targets go into a real sheet, and both the disk
// and the model are checked afterwards. The second image and the text file are there to show that
// nothing beside the chosen file is touched.
TEST(InstallersView, RealSheetDeletesOnlyTheHandedFiles) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("dl/Old Setup 1.0.dmg"), 100);
    tree.sizedFile(QStringLiteral("dl/Old Setup 2.0.dmg"), 100);
    tree.sizedFile(QStringLiteral("dl/keep.txt"), 100);
    const QByteArray dl = QFile::encodeName(tree.path(QStringLiteral("dl")));
    Harness h;
    InstallersView view(h.vm.get());
    h.startAndWaitForWalk();
    h.finishWalk({{dl + "/Old Setup 1.0.dmg", false, 100, day(1)}, {dl + "/Old Setup 2.0.dmg", false, 100, day(2)}});
    // Finds the item that the model gave a reason for being unnecessary; the checks below show it
    // to be version 1.0. The pointer leads into the model's own items, so it is used only before
    // finishDeletion prunes them.
    const InstallerItem* older = nullptr;
    for (const InstallerItem& i : h.vm->items())
        if (!i.reasons.isEmpty())
            older = &i;
    ASSERT_TRUE(older);
    h.vm->setSelected(older->id, true);

    std::shared_ptr<DeletionSheetViewModel> sheet;
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    for (const InstallerDeletionTarget& t : view.deletionTargets())
        inits.append({FileURL::fromPath(t.url), t.name, t.path, t.size});
    sheet = DeletionSheetViewModel::create(BarModule::installers, inits, true);
    sheet->startDeletion();
    // Deletion goes on after startDeletion returns, so doneItems is read only once the phase is
    // finished.
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    // Only paths the sheet reports as done go back to the page, so a file that could not be
    // removed would stay listed.
    QList<QByteArray> done;
    for (const auto& i : sheet->doneItems())
        done << i.url.path();
    view.finishDeletion(done);
    EXPECT_FALSE(tree.exists(QStringLiteral("dl/Old Setup 1.0.dmg")));
    EXPECT_TRUE(tree.exists(QStringLiteral("dl/Old Setup 2.0.dmg")));
    EXPECT_TRUE(tree.exists(QStringLiteral("dl/keep.txt")));
    ASSERT_EQ(h.vm->items().size(), 1u);
    EXPECT_EQ(h.vm->items()[0].name, QStringLiteral("Old Setup 2.0.dmg"));
}

// The empty placeholder of a download in progress and an installer another
// process writes to are marked with why and never selected: they count in
// no total and are never handed to the sheet.
TEST(InstallersView, InstallersStillInUseAreMarkedAndNeverSelected) {
    using Use = platform::FilesInUse::Use;
    tw::test::FixtureTree tree;
    // The partial file lies beside the empty "Setup 2.0.dmg" on disk but is not part of the walk
    // fed in below, so it influences the marks without being a row itself.
    tree.sizedFile(QStringLiteral("dl/Setup 2.0.Xy12ab.dmg.part"), 100);
    tree.file(QStringLiteral("dl/Setup 2.0.dmg"));
    const QString written = tree.sizedFile(QStringLiteral("dl/Werkzeug \u00e9t\u00e9.pkg"), 100);
    tree.sizedFile(QStringLiteral("dl/Old Setup 1.0.dmg"), 100);
    // Holds the package open for as long as this object lives, so it has to stay in scope until
    // the rows and the selection have been checked.
    const tw::test::HeldOpen writer(QFile::encodeName(written));
    ASSERT_TRUE(writer.holding());
    const QByteArray dl = QFile::encodeName(tree.path(QStringLiteral("dl")));
    // Keyed by name because the checks run in whatever order the list shows its rows.
    const QHash<QString, Use> expected{{QStringLiteral("Setup 2.0.dmg"), Use::downloading},
                                      {QStringLiteral("Werkzeug \u00e9t\u00e9.pkg"), Use::writing},
                                      {QStringLiteral("Old Setup 1.0.dmg"), Use::none}};
    Harness h;
    InstallersView view(h.vm.get());
    h.startAndWaitForWalk();
    h.finishWalk({{dl + "/Setup 2.0.dmg", false, 0, day(1)},
                  {QFile::encodeName(written), false, 100, day(2)},
                  {dl + "/Old Setup 1.0.dmg", false, 100, day(3)}});
    ui::results::ResultsListModel* rows = view.resultsList()->resultsModel();
    ASSERT_EQ(rows->rowCount(), 3);
    for (int row = 0; row < rows->rowCount(); ++row) {
        const ui::results::ResultRow r = rows->rowAt(row);
        // Stops at an unexpected name before the lookup, since value() would return a default for
        // a missing key and the following checks would compare against that.
        ASSERT_TRUE(expected.contains(r.name)) << r.name.toStdString();
        const Use use = expected.value(r.name);
        EXPECT_EQ(r.checkable, use == Use::none) << r.name.toStdString();
        ASSERT_EQ(r.badges.size(), use == Use::none ? 0 : 1) << r.name.toStdString();
        if (use != Use::none)
            EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(use));
    }
    // Selection is requested for all three items through the model, bypassing the checkboxes; a
    // count of 1 shows that the model itself turns down the two in use.
    for (const InstallerItem& i : h.vm->items())
        h.vm->setSelected(i.id, true);
    EXPECT_EQ(view.selectionBar()->selectedCount(), 1);
    const QList<InstallerDeletionTarget> targets = view.deletionTargets();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.front().url, dl + "/Old Setup 1.0.dmg");
}

// A running AppImage in ~/Applications (a program started from its file,
// still running) is listed as the disk image it is, marked with its reason
// and never ticked, by a click or Select All: the page hands only the
// AppImage that does not run to the review.
TEST(InstallersView, ARunningAppImageIsMarkedAndNeverSelected) {
    using Use = platform::FilesInUse::Use;
    tw::test::FixtureTree tree;
    const QString apps = tree.folder(QStringLiteral("home/zo\u00e9/Applications"));
    const tw::test::RunningCopy running(QFile::encodeName(apps + QStringLiteral("/Werkzeug-2.1-x86_64.AppImage")),
                                        false, true);
    ASSERT_TRUE(running.running());
    // The copy has the same contents but is not the file the program was started from, so the two
    // rows can differ only because of use, not because of what they contain.
    ASSERT_TRUE(QFile::copy(apps + QStringLiteral("/Werkzeug-2.1-x86_64.AppImage"),
                            apps + QStringLiteral("/Werkzeug-2.0-x86_64.AppImage")));
    // Makes the fixture's home folder the one in effect, for as long as roots is in scope.
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home/zo\u00e9")));
    // Only the scan is the standard one, so the kinds and marks checked below come from walking
    // real files; the other services remain the harness's.
    Harness h([](InstallersServices& s) { s.scan = InstallersServices::standard().scan; });
    h.root = QFile::encodeName(apps);
    InstallersView view(h.vm.get());
    h.vm->startScan();
    ASSERT_TRUE(waitUntil([&] { return h.vm->stage() == InstallersVM::Stage::results; }));
    ui::results::ResultsListView* list = view.resultsList();
    ASSERT_EQ(list->resultsModel()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        const bool runs = r.name == QStringLiteral("Werkzeug-2.1-x86_64.AppImage");
        EXPECT_EQ(r.checkable, !runs) << r.name.toStdString();
        ASSERT_EQ(r.badges.size(), runs ? 1 : 0) << r.name.toStdString();
        if (runs) {
            EXPECT_EQ(r.badges.front().toolTip, QStringLiteral("A running program is started from this file."));
            EXPECT_TRUE(r.subline.startsWith(ui::inUseMark(Use::running))) << r.subline.toStdString();
        }
        // Clicks the checkbox of each row, including the running one. The count is taken after
        // these clicks and the direct setSelected calls below, so either route ticking the running
        // file would make it 2.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
    }
    for (const InstallerItem& i : h.vm->items()) {
        EXPECT_EQ(i.kind, InstallerKind::diskImage) << i.name.toStdString();
        EXPECT_EQ(i.inUse, i.name.startsWith(QStringLiteral("Werkzeug-2.1")) ? Use::running : Use::none);
        h.vm->setSelected(i.id, true);
    }
    EXPECT_EQ(view.selectionBar()->selectedCount(), 1);
    const QList<InstallerDeletionTarget> targets = view.deletionTargets();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.front().url, QFile::encodeName(apps + QStringLiteral("/Werkzeug-2.0-x86_64.AppImage")));
    // The program has to be running still at the end, otherwise the marks checked above could have
    // described a file no longer in use.
    EXPECT_TRUE(running.alive());
}

// Between the scan and the sheet, the folder that holds the listed
// installers is swapped for a link to the person's documents, which hold
// files of the same names: the sheet removes none of them.
TEST(InstallersView, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    tw::test::FixtureTree tree;
    const QString dl = tree.folder(QStringLiteral("home/zo\u00e9/Downloads/\u00c4ltere Installer"));
    tree.sizedFile(QStringLiteral("home/zo\u00e9/Downloads/\u00c4ltere Installer/Werkzeug 1.0 \u00fc.dmg"), 100);
    tree.sizedFile(QStringLiteral("home/zo\u00e9/Downloads/\u00c4ltere Installer/Werkzeug 2.0 \u00fc.dmg"), 100);
    const QString docs = tree.folder(QStringLiteral("home/zo\u00e9/Dokumente"));
    // Same names and same size as the listed installers but filled with another byte, so a match
    // by name or size alone would accept them.
    tree.sizedFile(QStringLiteral("home/zo\u00e9/Dokumente/Werkzeug 1.0 \u00fc.dmg"), 100, 'p');
    tree.sizedFile(QStringLiteral("home/zo\u00e9/Dokumente/Werkzeug 2.0 \u00fc.dmg"), 100, 'p');
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home/zo\u00e9")));
    Harness h([](InstallersServices& s) { s.scan = InstallersServices::standard().scan; });
    h.root = QFile::encodeName(tree.path(QStringLiteral("home/zo\u00e9/Downloads")));
    h.vm->startScan();
    ASSERT_TRUE(waitUntil([&] { return h.vm->stage() == InstallersVM::Stage::results; }));
    ASSERT_EQ(h.vm->items().size(), 2u);
    for (const InstallerItem& i : h.vm->items())
        h.vm->setSelected(i.id, true);
    // Taken before the swap, so the targets describe the files as the scan listed them, while
    // their paths lead through the link by the time the sheet runs.
    const InstallerDeletionTargets targets(h.vm->selectionSnapshot());

    tw::test::swapForLink(dl, docs);
    // Recorded after the swap, so the exchange of the folder is not itself counted as a removal;
    // the comparison below covers the whole tree.
    const auto before = tw::test::snapshot(QFile::encodeName(tree.root()));
    const auto sheet = tw::test::removeThroughSheet(BarModule::installers, deletionItemInits(targets));
    // An untouched tree alone could also mean that the sheet did nothing, so each item is checked
    // to have been refused, and for the expected cause.
    tw::test::expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(QFile::encodeName(tree.root()))),
              std::set<QByteArray>());
}

// The sheet makes a long selection's targets later, on its worker: they are
// the targets of the page as it was when the sheet opened, whatever the page
// does meanwhile (names that are not text, newlines, Hangul; sizes unknown).
TEST(InstallersView, TargetsHandedAsASnapshotAreThoseOfThePageWhenTheSheetOpened) {
    Harness h;
    h.startAndWaitForWalk();
    std::vector<InstallerScanNode> nodes;
    const QByteArray names[] = {"한글 설치", "new\nline", "latin1-\xe9\xff", "Setup"};
    // Every third path is a package and every fifth has no known size. For i = 5 the name holds a
    // newline, the path ends in " 5.dmg", the walk reports -1 and measuring gives 4096 + 5 = 4101;
    // for i = 3 it is "/r/Setup 3.pkg" with size 3.
    for (int i = 0; i < 4000; ++i) {
        const QByteArray path = "/r/" + names[i % 4] + ' ' + QByteArray::number(i) + (i % 3 ? ".dmg" : ".pkg");
        nodes.push_back({path, false, i % 5 ? qint64(i) : -1, day(1 + i % 20)});
        if (i % 5 == 0)
            h.sizes.insert(path, 4096 + i);
    }
    h.finishWalk(nodes);
    ASSERT_TRUE(waitUntil([&] { return h.vm->isListSettled(); }));
    // Leaves out sizes with remainder 1, such as 1 and 8, so the selection has gaps and the
    // targets cannot simply be the whole visible list.
    for (const InstallerItem& i : h.vm->items())
        if (i.size % 7 != 1)
            h.vm->setSelected(i.id, true);
    h.vm->setSortKey(SortKey::name);
    // The new order is worked out in the background; reading visibleItems before it settles could
    // give the expected list another order than the sheet's.
    ASSERT_TRUE(waitUntil([&] { return h.vm->isListSettled(); }));

    std::optional<InstallerDeletionTargets> handed;
    std::function<void(const QList<QByteArray>&)> finalize;
    InstallersView::Options o;
    o.presentDeletion = [&](InstallersView*, const InstallerDeletionTargets& targets,
                            std::function<void(const QList<QByteArray>&)> onFinalized, std::function<void()>) {
        // Keeps a copy that outlives the call, because the targets are made from it only after the
        // page has changed.
        handed.emplace(targets);
        finalize = std::move(onFinalized);
    };
    InstallersView view(h.vm.get(), o);
    QList<InstallerDeletionTarget> expected;
    // Builds by hand what the page should hand over: selected items in visible order, with the raw
    // bytes as url and a decoded form as path. The bytes matter because names such as
    // "latin1-\xe9\xff" are not valid UTF-8 and may not survive decoding.
    for (const InstallerItem* item : h.vm->visibleItems())
        if (h.vm->isSelected(item->id))
            expected.append({item->url, item->name, QFile::decodeName(item->url), h.vm->effectiveSize(*item)});
    // Makes sure the selection is longer than the limit above which the sheet lists on its worker;
    // a shorter one would not stand for the case tested.
    ASSERT_GT(expected.size(), DeletionSheetViewModel::kListOnWorkerItems);
    view.openDeleteSheet();
    ASSERT_TRUE(handed);
    // Before the list is made, size() is only required not to be too small; the exact number is
    // checked on the finished list.
    EXPECT_GE(handed->size(), expected.size());

    // The page moves on: another order, a search, a selection change and
    // items pruned.
    h.vm->setSortKey(SortKey::size);
    h.vm->setQuery(QStringLiteral("한글"));
    h.vm->setSelected(h.vm->items().front().id, !h.vm->isSelected(h.vm->items().front().id));
    // Prunes the first two expected items from the page, yet the snapshot must still yield them,
    // so it cannot depend on the model's current items.
    finalize({expected.at(0).url, expected.at(1).url});
    ASSERT_TRUE(waitUntil([&] { return h.vm->isListSettled(); }));

    const QList<InstallerDeletionTarget> made = handed->list();
    // Made from the same snapshot a second time, in the sheet's own form, so both conversions have
    // to agree with the expected list.
    const QList<DeletionSheetViewModel::DeletionItemInit> inits = deletionItemInits(*handed);
    ASSERT_EQ(made.size(), expected.size());
    ASSERT_EQ(inits.size(), expected.size());
    // Assertions rather than expectations, so the first mismatch ends the test with its index
    // instead of repeating for every later row.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(made.at(i).url, expected.at(i).url) << i;
        ASSERT_EQ(made.at(i).name, expected.at(i).name) << i;
        ASSERT_EQ(made.at(i).path, expected.at(i).path) << i;
        ASSERT_EQ(made.at(i).size, expected.at(i).size) << i;
        ASSERT_EQ(inits.at(i).url.path(), expected.at(i).url) << i;
        ASSERT_EQ(inits.at(i).size, expected.at(i).size) << i;
        // Sizes the walk did not know are already filled in, so the sheet has none left to
        // measure.
        ASSERT_FALSE(inits.at(i).sizeToMeasure) << i;
    }
}

// A long list's rows stay in place while its next order is worked out, and
// a new order of the same rows is painted again rather than placed: what the
// list shows is always the model's visible list, through sorts, a search of
// as many rows and a search that changes them.
TEST(InstallersView, RowsOfALongListFollowEachOrderAndSearch) {
    Page p;
    // A threshold of 0 sends even these four rows down the path meant for long lists, without
    // needing thousands of items.
    p.h.vm->setWorkerListThresholdForTesting(0);
    p.h.vm->publishResults({item("b second.dmg", 5, day(3)), item("Ä first.dmg", 7, day(1)),
                            item("c third.pkg", 6, day(2), InstallerKind::package), item("a \xff.iso", 1, day(4))});
    ui::results::ResultsListModel* model = p.view->resultsList()->resultsModel();
    // Reads the names from the list's own rows, so that they can be compared with the view model's
    // visible list, which is kept separately.
    auto shownNames = [&] {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->rowAt(i).name;
        return out;
    };
    // An ASSERT inside a lambda returns from the lambda only, so a step that never settles is
    // reported by name and the test carries on with the next.
    auto expectShown = [&](const char* step) {
        ASSERT_TRUE(waitUntil([&] { return p.h.vm->isListSettled(); })) << step;
        EXPECT_EQ(shownNames(), visibleNames(*p.h.vm)) << step;
    };
    expectShown("results");
    // Each step sets order, direction and search together. The "." occurs in all four names, so
    // that search keeps every row; "dmg" keeps two, which by size downwards are "Ä first.dmg" (7)
    // and "b second.dmg" (5). Clearing it brings back all four, as 7, 6, 5, 1.
    const struct {
        const char* step;
        SortKey key;
        bool ascending;
        const char* query;
    } steps[] = {
        {"name", SortKey::name, true, ""},        {"name down", SortKey::name, false, ""},
        {"date", SortKey::date, false, ""},       {"search of as many", SortKey::date, false, "."},
        {"search of fewer", SortKey::date, false, "dmg"}, {"size", SortKey::size, false, "dmg"},
        {"cleared", SortKey::size, false, ""},
    };
    for (const auto& s : steps) {
        p.h.vm->setSortKey(s.key);
        p.h.vm->setAscending(s.ascending);
        p.h.vm->setQuery(QString::fromUtf8(s.query));
        // Until the list arrives the rows shown are those of the list before.
        EXPECT_EQ(model->rowCount(), int(p.h.vm->visibleItems().size())) << s.step;
        expectShown(s.step);
    }
}

// A Downloads folder of this desktop's installers, walked for real: each is
// listed under its kind and sized as the disk images and packages are, and
// the review sheet removes the chosen ones and nothing else. Files that only
// carry an installer's name, and a program's archive without an installer
// word, are not listed.
TEST(InstallersView, FindsThisDesktopsInstallersAndRemovesThemLikeTheOthers) {
    tw::test::FixtureTree tree;
    const QString dl = tree.folder(QStringLiteral("home/zo\u00e9/Downloads"));
    struct File {
        const char* name;
        QByteArray contents;
        const char* kind;  // empty: not listed
    };
    // The first eight entries are to be listed and the last five are not. Among those five,
    // "kein-paket.deb" holds plain text and "nur-elf.AppImage" only a bare ELF program, so the
    // ending alone must not be enough.
    const File files[] = {
        {"code_1.85.1-1_amd64.deb", debBytes(40000), "Package"},
        {"\u00dcbersicht_2.3-1_all.deb", debBytes(12000), "Package"},
        {"werkzeug-1.0-1.x86_64.rpm", rpmBytes(9000), "Package"},
        {"Spiel \u00f6.flatpak", QByteArray(7000, 'f'), "Package"},
        {"Kritzel-7.2.1-x86_64.AppImage", appImageBytes(30000), "Disk Image"},
        {"nvidia-installer-535 \u00e9.run", "#!/bin/sh\n" + QByteArray(5000, '#'), "Other"},
        {"org.example.Zeichnen.flatpakref", "[Flatpak Ref]\nName=org.example.Zeichnen\n", "Other"},
        {"Tool-setup.zip", QByteArray(3000, 'z'), "Archive"},
        {"kein-paket.deb", "Das ist eine Notiz.\n", ""},
        {"liesmich.run", "Hallo Welt!\n", ""},
        {"nur-elf.AppImage", elfBytes(8000), ""},
        {"app-2.0-linux-x86_64.tar.gz", QByteArray(6000, 't'), ""},
        {"notizen.txt", "x", ""},
    };
    for (const File& f : files)
        tree.file(QStringLiteral("home/zo\u00e9/Downloads/") + QString::fromUtf8(f.name), f.contents);
    // Carries an installer's ending but is a pipe. A plain open for reading would wait for a
    // writer that never comes, so a scan that looked inside it could fail to reach the results
    // stage.
    tree.fifo(QStringLiteral("home/zo\u00e9/Downloads/pipe.run"));
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home/zo\u00e9")), tree.path(QStringLiteral("sys")));

    // Scan and size measurement are the standard ones, so kinds and sizes come from the files on
    // disk, while path resolving is left empty and the rest stays with the harness.
    Harness h([](InstallersServices& s) {
        const InstallersServices standard = InstallersServices::standard();
        s.scan = standard.scan;
        s.allocatedSize = standard.allocatedSize;
        s.resolvePath = {};
    });
    h.root = QFile::encodeName(dl);
    InstallersView view(h.vm.get());
    view.resize(1000, 700);
    h.vm->startScan();
    ASSERT_TRUE(waitUntil([&] { return h.vm->stage() == InstallersVM::Stage::results; }));

    // Maps name to kind, so the comparison does not depend on list order and a failure shows
    // missing, extra and misfiled entries together.
    QMap<QString, QString> listed;
    for (const InstallerItem& i : h.vm->items()) {
        listed.insert(i.name, rawValue(i.kind));
        EXPECT_GT(h.vm->effectiveSize(i), 0) << i.name.toStdString();
    }
    QMap<QString, QString> expected;
    // Tests the first character of kind: an empty string starts with its terminator, which is 0,
    // so that file is left out of the expected map.
    for (const File& f : files)
        if (*f.kind)
            expected.insert(QString::fromUtf8(f.name), QString::fromUtf8(f.kind));
    EXPECT_EQ(listed, expected);
    for (const char* node : {"Package", "Disk Image", "Other"})
        EXPECT_TRUE(view.sidebarNodes().contains(*installerLeftNodeFromTitle(QString::fromUtf8(node)))) << node;

    // Every installer of this desktop chosen, the zip not.
    for (const InstallerItem& i : h.vm->items())
        h.vm->setSelected(i.id, i.kind != InstallerKind::archive);
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    for (const InstallerDeletionTarget& t : view.deletionTargets())
        inits.append({FileURL::fromPath(t.url), t.name, t.path, t.size});
    // Eight files are listed and the zip is not selected, which leaves seven.
    ASSERT_EQ(inits.size(), 7);
    const auto sheet = DeletionSheetViewModel::create(BarModule::installers, inits, true);
    sheet->startDeletion();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    QList<QByteArray> done;
    for (const auto& i : sheet->doneItems())
        done << i.url.path();
    // Checked before the page is told, so a removal that failed shows up here and not only as a
    // file left on disk.
    EXPECT_EQ(done.size(), 7);
    view.finishDeletion(done);
    for (const File& f : files) {
        const QString name = QString::fromUtf8(f.name);
        // The view compares characters; comparing the two char pointers with != would compare
        // addresses. Removed are the listed files other than the archive, so the zip and the five
        // unlisted files must still exist.
        const bool removed = *f.kind && QByteArrayView(f.kind) != "Archive";
        EXPECT_EQ(tree.exists(QStringLiteral("home/zo\u00e9/Downloads/") + name), !removed) << f.name;
    }
    EXPECT_TRUE(tree.exists(QStringLiteral("home/zo\u00e9/Downloads/pipe.run")));
    // The page agrees with the disk: of the eight listed items only the unselected zip is left.
    ASSERT_EQ(h.vm->items().size(), 1u);
    EXPECT_EQ(h.vm->items()[0].name, QStringLiteral("Tool-setup.zip"));
}
