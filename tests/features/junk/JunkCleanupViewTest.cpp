#include "features/junk/JunkCleanupView.h"
#include "features/junk/JunkPopoverContent.h"
#include "features/junk/JunkRows.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "platform/Workspace.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/HeldOpen.h"
#include "tests/features/junk/JunkFixture.h"
#include "ui/BulkSelectMenu.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QFileInfo>
#include <QMouseEvent>

using namespace junk;

using namespace junktest;
using Shown = JunkCleanupView::Shown;

namespace {

struct RefusingPrompter final : FolderPrompter {
    int asked = 0;
    std::optional<QString> chooseFolder(const FolderPrompt&) override {
        ++asked;
        return std::nullopt;
    }
};

// A page on the fixture home, shown off screen, with a quick folder sizer.
struct PageFixture {
    JunkHome fx;
    std::shared_ptr<RefusingPrompter> prompter = std::make_shared<RefusingPrompter>();
    bool readable = true;
    JunkCleanupView page;
    JunkCleanupVM& vm = *page.vm();

    explicit PageFixture(bool fill = true) {
        if (fill)
            fx.fillEveryCategory();
        DirectoryAccessManager::shared().setPrompter(prompter);
        DirectoryAccessManager::shared().setReadableCheckForTesting([this](const QString&) { return readable; });
        fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(2048); });
        page.resize(1000, 700);
        page.setAttribute(Qt::WA_DontShowOnScreen);
    }
    ~PageFixture() {
        DirectoryAccessManager::shared().setPrompter(nullptr);
        DirectoryAccessManager::shared().setReadableCheckForTesting({});
    }
    bool showAndSettle() {
        page.show();
        return waitUntil([&] { return vm.stage() != JunkCleanupVM::Stage::landing && vm.stage() != JunkCleanupVM::Stage::scanning && vm.isIdle(); });
    }
    const JunkItem& item(JunkCategory c, const char* name) {
        const JunkItem* i = findItem(vm, c, QString::fromUtf8(name));
        EXPECT_TRUE(i) << name;
        return *i;
    }
};

}  // namespace

TEST(DotProgress20, LightsDotsByRoundingHalvesUp) {
    const std::pair<double, int> cases[] = {{0, 0},     {0.024, 0}, {-0.3, 0},  {0.025, 1}, {0.125, 3},
                                            {0.5, 10},  {0.98, 20}, {1.0, 20},  {1.4, 20}};
    for (const auto& [fraction, lit] : cases)
        EXPECT_EQ(DotProgress20::litCount(fraction), lit) << fraction;
}

TEST(JunkCleanupView, WithoutAccessTheCardStaysAndAsksAgain) {
    PageFixture f;
    f.readable = false;
    f.page.show();
    ASSERT_TRUE(waitUntil([&] { return f.prompter->asked > 0; }));
    const int firstRound = f.prompter->asked;
    EXPECT_EQ(f.page.shown(), Shown::accessCard);
    f.vm.onAppear();  // "Start Authorization…"
    EXPECT_EQ(f.prompter->asked, 2 * firstRound);
    EXPECT_EQ(f.page.shown(), Shown::accessCard);

    // Refresh scans anyway; the card stays until the results arrive.
    f.page.rescan();
    EXPECT_EQ(f.vm.stage(), JunkCleanupVM::Stage::scanning);
    EXPECT_EQ(f.page.shown(), Shown::accessCard);
    EXPECT_FALSE(f.vm.rootAuthorized());
    ASSERT_TRUE(waitUntil([&] { return f.vm.stage() == JunkCleanupVM::Stage::results; }));
    EXPECT_EQ(f.page.shown(), Shown::results);
}

// A home where none of the places exists asks for nothing: the page says
// it found nothing and where it looked.
TEST(JunkCleanupView, AHomeWithoutThePlacesSaysWhereItLookedInsteadOfAskingForAccess) {
    PageFixture f(false);
    ASSERT_TRUE(f.showAndSettle());
    EXPECT_EQ(f.prompter->asked, 0);
    EXPECT_TRUE(f.vm.rootAuthorized());
    EXPECT_EQ(f.page.shown(), Shown::nothingFound);
    const QLabel* where = nullptr;
    for (const QLabel* label : f.page.findChildren<QLabel*>())
        if (label->isVisibleTo(&f.page) && label->text() ==
            QStringLiteral("Looked in ~/Library/Caches, ~/Library/Logs, /Library/Caches, /Library/Logs, "
                           "/private/var/log, ~/Library/Developer and ~/.cache."))
            where = label;
    ASSERT_NE(where, nullptr);
    // The whole list shows, wrapped, not its first line cut off.
    EXPECT_GE(where->height(), where->heightForWidth(where->width()));
    EXPECT_GT(where->height(), where->fontMetrics().lineSpacing() * 3 / 2);
}

TEST(JunkCleanupView, ScanningShowsProgressAndOnlyThenCancels) {
    PageFixture f;
    f.page.show();
    f.vm.onAppear();
    ASSERT_EQ(f.vm.stage(), JunkCleanupVM::Stage::scanning);
    EXPECT_EQ(f.page.shown(), Shown::scanning);
    EXPECT_FALSE(f.page.refreshButton()->isEnabled());
    EXPECT_FALSE(f.page.searchBar()->isVisibleTo(&f.page));
    EXPECT_FALSE(f.page.sortMenu()->isVisibleTo(&f.page));
    EXPECT_FALSE(f.page.dots()->isVisibleTo(&f.page));
    EXPECT_FALSE(f.page.bottomBar()->isVisibleTo(&f.page));
    f.page.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return f.vm.stage() == JunkCleanupVM::Stage::landing && f.vm.isIdle(); }));
    // After a cancel the progress view stays (access is granted); coming on
    // screen again in landing scans again.
    EXPECT_EQ(f.page.shown(), Shown::scanning);
    f.page.hide();
    ASSERT_TRUE(f.showAndSettle());
    EXPECT_EQ(f.page.shown(), Shown::results);
    const quint64 generation = f.vm.generation();
    f.page.cancelScan();  // not scanning: nothing
    f.page.hide();
    f.page.show();
    waitUntil([&] { return false; }, 50);
    EXPECT_EQ(f.vm.generation(), generation);  // shown again in results: no new scan
    EXPECT_TRUE(f.page.refreshButton()->isEnabled());
    EXPECT_TRUE(f.page.searchBar()->isVisibleTo(&f.page));
}

TEST(JunkCleanupView, SidebarHeaderAndRowsFollowTheViewModel) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    f.page.flushRefresh();
    EXPECT_EQ(f.page.sidebarTitles(),
              (QStringList{"All Items", "Xcode Junk", "User Cache", "User Logs", "System Cache", "System Logs",
                           "Languages", "Browser Cache", "iOS Backups"}));
    EXPECT_EQ(f.page.sidebarTotal(JunkLeftNode::all()), formatByteCount(f.vm.nodeTotalBytes(JunkLeftNode::all())));
    EXPECT_TRUE(f.page.bottomBar()->isVisibleTo(&f.page));

    // Header: some selected -> partial; all -> all; hidden by the search -> none.
    EXPECT_EQ(f.page.selectMenu()->state(), SelectMenuCheckbox::VisualState::partial);
    f.vm.selectAllVisible();
    EXPECT_EQ(f.page.selectMenu()->state(), SelectMenuCheckbox::VisualState::all);
    f.vm.setLeftSelection(JunkLeftNode::cat(JunkCategory::systemLogs));
    f.vm.deselectAllVisible();
    EXPECT_EQ(f.page.selectMenu()->state(), SelectMenuCheckbox::VisualState::none);
    EXPECT_EQ(JunkCleanupView::adviceText(f.vm.leftSelection()).left(18), QStringLiteral("Not recommended un"));

    // A search with no match: "No items" and no bottom bar; the selection stays.
    f.vm.setQuery(QStringLiteral("no such junk"));
    EXPECT_TRUE(f.page.showsNoItems());
    EXPECT_FALSE(f.page.bottomBar()->isVisibleTo(&f.page));
    EXPECT_GT(f.vm.selectedCount(), 0);
    f.vm.setQuery(QString());
    EXPECT_FALSE(f.page.showsNoItems());

    // A mixed checkbox clicked turns the whole item on.
    f.vm.setLeftSelection(JunkLeftNode::cat(JunkCategory::xcodeJunk));
    const JunkItem derived = f.item(JunkCategory::xcodeJunk, "Derived Data");
    f.vm.setTargetSelected(derived, f.vm.popoverTargets().value(derived.id).first(), false);
    ASSERT_EQ(f.vm.selectionState(derived), JunkCleanupVM::SelectionState::mixed);
    const int row = f.page.itemModel()->rowOf(derived.id);
    emit f.page.itemList()->checkboxClicked(row);
    EXPECT_EQ(f.vm.selectionState(derived), JunkCleanupVM::SelectionState::on);
    emit f.page.itemList()->checkboxClicked(row);
    EXPECT_EQ(f.vm.selectionState(derived), JunkCleanupVM::SelectionState::off);
}

TEST(JunkCleanupView, RowTapsOpenThePopoverOnlyForGroups) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    const JunkItem cache = f.item(JunkCategory::userCache, "note.cache");
    const JunkItem derived = f.item(JunkCategory::xcodeJunk, "Derived Data");
    const JunkItem chrome = f.item(JunkCategory::browserCache, "Chrome");

    f.page.handleRowTap(derived);
    EXPECT_EQ(f.vm.focusedID(), derived.id);
    EXPECT_EQ(f.page.popoverItemID(), derived.id);
    EXPECT_EQ(f.page.popoverTitle(), QStringLiteral("Derived Data"));
    ASSERT_TRUE(f.page.popoverContent());
    EXPECT_EQ(f.page.popVM()->entries().size(), 2u);
    EXPECT_EQ(f.page.popoverContent()->rows()->rowCount(), 2);

    f.page.handleRowTap(cache);
    EXPECT_EQ(f.vm.focusedID(), cache.id);
    EXPECT_FALSE(f.page.popoverItemID());
    EXPECT_TRUE(f.page.popVM()->entries().empty());

    // A browser group lists its rows again when its popover opens.
    f.page.handleRowTap(chrome);
    ASSERT_TRUE(waitUntil([&] { return f.vm.isIdle() && f.vm.detailReady().contains(chrome.id); }));
    EXPECT_EQ(f.page.popoverContent()->rows()->rowCount(), 2);

    // Changing the sidebar node closes the popover and empties its rows.
    f.vm.setLeftSelection(JunkLeftNode::cat(JunkCategory::userLogs));
    EXPECT_FALSE(f.page.popoverItemID());
    EXPECT_FALSE(f.page.popover());
    EXPECT_TRUE(f.page.popVM()->entries().empty());
}

TEST(JunkCleanupView, PopoverRegistersItsRowsAndSelectsPartOfAnItem) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    const JunkItem logs = f.item(JunkCategory::xcodeJunk, "Xcode Logs");
    JunkDetailVM detail;
    // Before its rows are there: "Preparing details…" and no Select All.
    JunkItem bare = logs;
    bare.id = QUuid::createUuid();
    JunkPopoverContent waiting(QStringLiteral("Xcode Logs"), bare, &f.vm, &detail);
    EXPECT_EQ(waiting.message(), QStringLiteral("Preparing details\u2026"));
    EXPECT_FALSE(waiting.offersSelectAll());

    JunkPopoverContent content(QStringLiteral("Xcode Logs"), logs, &f.vm, &detail);
    content.setAttribute(Qt::WA_DontShowOnScreen);
    content.resize(720, 560);
    content.show();
    EXPECT_TRUE(content.message().isEmpty());
    EXPECT_TRUE(content.offersSelectAll());
    EXPECT_TRUE(f.vm.detailReady().contains(logs.id));
    ASSERT_EQ(content.rows()->rowCount(), 2);

    emit content.list()->checkboxClicked(0);  // the item was fully selected: one row off
    EXPECT_EQ(f.vm.selectionState(logs), JunkCleanupVM::SelectionState::mixed);
    content.selectAllButton()->click();
    EXPECT_EQ(f.vm.selectionState(logs), JunkCleanupVM::SelectionState::on);
    content.clearButton()->click();
    EXPECT_EQ(f.vm.selectionState(logs), JunkCleanupVM::SelectionState::off);

    // Rows measure their sizes when drawn, once per path.
    content.grab();
    ASSERT_TRUE(waitUntil([&] { return f.vm.isIdle(); }));
    for (const JunkDetailRow& r : content.rows()->rows())
        EXPECT_NE(f.vm.detailSizeText(JunkDetailListModel::targetURL(r)), QStringLiteral("\u2026"));

    // Messages of the other kinds.
    JunkItem noPayload = f.item(JunkCategory::userCache, "note.cache");
    EXPECT_EQ(JunkPopoverContent(QString(), noPayload, &f.vm, &detail).message(), QStringLiteral("No details."));
    JunkItem sims = f.item(JunkCategory::xcodeJunk, "Simulators (by device)");
    sims.id = QUuid::createUuid();
    EXPECT_EQ(JunkPopoverContent(QString(), sims, &f.vm, &detail).message(), QStringLiteral("No simulators found."));
    JunkItem lang = f.item(JunkCategory::languages, "German (de)");
    lang.payload = JunkPayload::languages(QStringLiteral("xx"));
    EXPECT_EQ(JunkPopoverContent(QString(), lang, &f.vm, &detail).message(), QStringLiteral("No apps found."));
}

TEST(JunkCleanupView, LanguageRowsRevealTheApplication) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    platform::FakeWorkspace workspace;
    platform::Workspace::setSharedForTesting(&workspace);
    const JunkItem german = f.item(JunkCategory::languages, "German (de)");
    JunkDetailVM detail;
    JunkPopoverContent content(german.displayName, german, &f.vm, &detail);
    content.setAttribute(Qt::WA_DontShowOnScreen);
    content.resize(720, 560);
    content.show();
    ASSERT_EQ(content.rows()->rowCount(), 2);
    // Hover the first row and press its reveal button.
    JunkHoverListView* list = content.list();
    const QRect r = list->visualRect(list->model()->index(0, 0));
    QMouseEvent move(QEvent::MouseMove, QPointF(r.center()), list->viewport()->mapToGlobal(QPointF(r.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &move);
    auto* reveal = list->viewport()->findChild<RevealButton*>();
    ASSERT_TRUE(reveal);
    reveal->click();
    platform::Workspace::setSharedForTesting(nullptr);
    ASSERT_EQ(workspace.revealedPaths.size(), 1);
    EXPECT_TRUE(workspace.revealedPaths.first().endsWith(QStringLiteral(".app")));
}

TEST(JunkCleanupView, IgnoringItemsUntilNothingIsLeft) {
    PageFixture f(false);
    f.fx.hf(QStringLiteral("Library/Caches/a.cache"));
    f.fx.hf(QStringLiteral("Library/Caches/b.cache"));
    ASSERT_TRUE(f.showAndSettle());
    const JunkItem a = f.item(JunkCategory::userCache, "a.cache");
    const JunkItem b = f.item(JunkCategory::userCache, "b.cache");
    f.vm.setFocusedID(a.id);
    f.page.ignoreItem(a);
    EXPECT_EQ(f.fx.group.stringArray(QStringLiteral("settings.ignore.junk.userCache")),
              QStringList{f.fx.h("Library/Caches/a.cache")});
    EXPECT_FALSE(f.vm.item(a.id));
    EXPECT_EQ(f.vm.focusedID(), b.id);
    f.page.ignoreItem(b);
    EXPECT_EQ(f.vm.stage(), JunkCleanupVM::Stage::empty);
    EXPECT_EQ(f.page.shown(), Shown::nothingFound);
    // Ignored items stay away at the next scan.
    f.page.rescan();
    ASSERT_TRUE(waitUntil([&] { return f.vm.stage() != JunkCleanupVM::Stage::scanning && f.vm.isIdle(); }));
    EXPECT_EQ(f.vm.stage(), JunkCleanupVM::Stage::empty);
}

TEST(JunkCleanupView, DeleteWithoutTargetsOpensNothingAndBackNeedsAnAction) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    // Only an empty group selected: nothing to review.
    f.vm.deselectAllVisible();
    f.vm.selectItemFully(f.item(JunkCategory::xcodeJunk, "Documentation Cache"));
    f.page.openDeletionSheet();
    EXPECT_FALSE(f.page.deleteVM());
    EXPECT_FALSE(f.page.deletionSheet());

    auto* back = f.page.findChild<BackButton*>();
    ASSERT_TRUE(back);
    back->click();  // no close action: nothing
    int closed = 0;
    JunkCleanupView withBack([&] { ++closed; });
    withBack.findChild<BackButton*>()->click();
    EXPECT_EQ(closed, 1);
}

// The whole way: the default selection reviewed in the shared sheet, removed
// for good, the lists pruned without a new scan, one history record, and
// nothing touched outside what was handed over: the link in the caches goes,
// the documents it points at stay.
TEST(JunkCleanupView, RemovesTheDefaultSelectionThroughTheSheet) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    const std::set<QByteArray> before = tw::test::snapshot(bytes(f.fx.tree.root()));
    const quint64 generation = f.vm.generation();

    f.page.openDeletionSheet();
    ASSERT_TRUE(f.page.deleteVM());
    ASSERT_TRUE(f.page.deletionSheet());
    std::shared_ptr<DeletionSheetViewModel> sheet = f.page.deleteVM();
    EXPECT_EQ(sheet->module(), BarModule::junkFiles);
    EXPECT_TRUE(sheet->permanentlyDelete());
    QList<QByteArray> handed;
    for (const DeletionSheetViewModel::Item& i : sheet->items())
        handed << i.url.path();
    EXPECT_EQ(handed.size(), f.vm.selectedCount());
    for (const QByteArray& p : handed)
        for (const QByteArray& q : handed)
            EXPECT_TRUE(p == q || !isSameOrInside(p, q)) << p.constData() << " in " << q.constData();

    sheet->startDeletion();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_FALSE(sheet->hasFailedItems());
    auto* view = f.page.deletionSheet()->findChild<DeletionSheetView*>();
    ASSERT_TRUE(view);
    view->triggerActionButton();  // Done: the page prunes its lists
    ASSERT_TRUE(waitUntil([&] { return !f.page.deletionSheet(); }));

    // What is gone lies inside what was handed over; the documents stay.
    const QByteArray root = bytes(f.fx.tree.root());
    const std::set<QByteArray> after = tw::test::snapshot(root);
    for (const QByteArray& gone : tw::test::removedEntries(before, after)) {
        const QByteArray full = root + '/' + gone;
        EXPECT_TRUE(std::any_of(handed.begin(), handed.end(), [&](const QByteArray& h) { return isSameOrInside(full, h); }))
            << gone.constData();
    }
    EXPECT_TRUE(QFileInfo::exists(f.fx.h("Documents/Notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(f.fx.h("Documents/Project/plan.txt")));
    EXPECT_FALSE(QFileInfo(f.fx.h("Library/Caches/Docs")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(f.fx.h("Library/Caches/note.cache")));
    EXPECT_TRUE(QFileInfo::exists(f.fx.h("Library/Developer/Xcode/Archives/2026-01-01")));  // not selected

    // The lists lost exactly what was removed, without a scan.
    EXPECT_EQ(f.vm.generation(), generation);
    EXPECT_FALSE(findItem(f.vm, JunkCategory::userCache, QStringLiteral("note.cache")));
    EXPECT_FALSE(findItem(f.vm, JunkCategory::userLogs, QStringLiteral("Xcode")));
    EXPECT_TRUE(findItem(f.vm, JunkCategory::xcodeJunk, QStringLiteral("Archives")));
    EXPECT_EQ(f.vm.selectedCount(), 0);

    DeletionHistoryVM::shared().reload();
    ASSERT_FALSE(DeletionHistoryVM::shared().records().isEmpty());
    EXPECT_EQ(DeletionHistoryVM::shared().records().first().module, BarModule::junkFiles);
}

// openbox's cache folder, whose log openbox still writes, chosen by the
// person after all: the review removes the rest of it and keeps the log,
// the failure says so and that the log is in use, and the row then shows
// what remains.
TEST(JunkCleanupView, AFolderCleanedPartOfTheWayShowsWhatRemains) {
    PageFixture f(false);
    f.fx.setUp(f.vm);  // measured for real
    f.vm.setEnvironmentProvider([&f](const QByteArray&) {
        JunkScanEnvironment env = f.fx.environment();
        env.cacheHome = bytes(f.fx.h(QStringLiteral(".cache")));
        return env;
    });
    const QString log = f.fx.tree.file(QStringLiteral("home/.cache/openbox/openbox.log"), "started");
    const QString old = f.fx.hf(QStringLiteral(".cache/openbox/alt/sitzung \u00fc.log"), 4 << 20);
    const tw::test::HeldOpen openbox(bytes(log));
    ASSERT_TRUE(openbox.holding());
    ASSERT_TRUE(f.showAndSettle());
    const JunkItem& box = f.item(JunkCategory::userCache, "openbox");
    EXPECT_EQ(box.inUse, platform::FilesInUse::Use::writingInside);
    ASSERT_TRUE(waitUntil([&] { return f.vm.sizeCache().value(box.id) >= (4 << 20); }));
    f.vm.setItemSelected(box, true);

    f.page.openDeletionSheet();
    std::shared_ptr<DeletionSheetViewModel> sheet = f.page.deleteVM();
    ASSERT_TRUE(sheet && f.page.deletionSheet());
    sheet->startDeletion();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    ASSERT_EQ(sheet->items().size(), 1);
    EXPECT_TRUE(sheet->items().at(0).failedInUse);
    auto* view = f.page.deletionSheet()->findChild<DeletionSheetView*>();
    ASSERT_TRUE(view);
    view->triggerActionButton();  // Done
    ASSERT_TRUE(waitUntil([&] { return !f.page.deletionSheet(); }));
    EXPECT_TRUE(QFileInfo::exists(log));
    EXPECT_FALSE(QFileInfo::exists(old));
    const QUuid id = box.id;
    ASSERT_TRUE(findItem(f.vm, JunkCategory::userCache, QStringLiteral("openbox")));
    EXPECT_TRUE(waitUntil([&] { return f.vm.sizeCache().value(id) < (1 << 20); })) << f.vm.sizeCache().value(id);
}

// Between the scan and the sheet, the folders that hold what it listed are
// swapped for links to folders holding items of the same names: the items
// of a root, a group's rows, the simulators and the language folders. The
// sheet the page opens removes none of them.
TEST(JunkCleanupView, FoldersSwappedForLinksAfterTheScanLeadTheSheetNowhere) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    f.vm.deselectAllVisible();
    f.vm.selectItemFully(f.item(JunkCategory::userCache, "Caf\u00e9 Files"));
    f.vm.selectItemFully(f.item(JunkCategory::userCache, "note.cache"));
    f.vm.selectItemFully(f.item(JunkCategory::xcodeJunk, "Derived Data"));
    f.vm.selectItemFully(f.item(JunkCategory::xcodeJunk, "Simulators (by device)"));
    f.vm.selectItemFully(f.item(JunkCategory::languages, "German (de)"));
    struct Swap {
        QString folder;
        QString outside;
        QStringList same;  // entries of the outside folder named as listed ones
    };
    const std::vector<Swap> swaps{
        {"home/Library/Caches", "home/Dokumente \u00fc", {"Caf\u00e9 Files/Brief.txt", "note.cache"}},
        {"home/Library/Developer/Xcode/DerivedData", "home/Projekte \u00e4", {"ProjA-abc/main.c", "ProjB-def/x"}},
        {"home/Library/Developer/CoreSimulator/Devices", "home/Ger\u00e4te", {"AAAA1111-2222/x", "BBBB3333-4444/x"}},
        {"system/Applications/Editor.app/Contents/Resources", "home/\u00dcbersetzungen", {"de.lproj/Mine.strings"}},
        {"system/Applications/Other.app/Contents/Resources", "home/\u00dcbersetzungen", {}},
    };
    for (const Swap& s : swaps) {
        f.fx.tree.folder(s.outside);
        for (const QString& entry : s.same)
            f.fx.tree.file(s.outside + '/' + entry, "precious");
    }
    for (const Swap& s : swaps)
        tw::test::swapForLink(f.fx.tree.path(s.folder), f.fx.tree.path(s.outside));
    const QByteArray root = bytes(f.fx.tree.root());
    const std::set<QByteArray> before = tw::test::snapshot(root);

    f.page.openDeletionSheet();
    std::shared_ptr<DeletionSheetViewModel> sheet = f.page.deleteVM();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->items().size(), 8);
    tw::test::expectTheSheetRemovesNothing(*sheet, root, before);
}

// A group handed over as its rows, none of them measured by a popover: the
// sheet measures them, the page takes those sizes, and the page, the sheet
// and the history agree on what was selected and what was freed.
TEST(JunkCleanupView, TheSheetAndThePageCountTheSameBytesAndTheHistoryWhatWasRemoved) {
    PageFixture f;
    ASSERT_TRUE(f.showAndSettle());
    f.vm.deselectAllVisible();
    f.vm.selectItemFully(f.item(JunkCategory::xcodeJunk, "Derived Data"));
    f.vm.selectItemFully(f.item(JunkCategory::userCache, "note.cache"));
    const QList<JunkDeletionTarget> targets = f.vm.deletionItems();
    ASSERT_EQ(targets.size(), 3);
    int unknown = 0;
    for (const JunkDeletionTarget& t : targets)
        unknown += t.size ? 0 : 1;
    EXPECT_EQ(unknown, 2);  // the two project folders: no row was measured

    f.page.openDeletionSheet();
    std::shared_ptr<DeletionSheetViewModel> sheet = f.page.deleteVM();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->areSizesKnown(); }));
    // Measured as the pages measure: the project with an 8 KB object is not 0.
    for (const DeletionSheetViewModel::Item& i : sheet->items())
        EXPECT_GE(i.size, 4096) << i.url.path().constData();
    const qint64 reviewed = sheet->countedTotals().second;
    ASSERT_TRUE(waitUntil([&] { return f.vm.selectedBytes() == reviewed; }));
    EXPECT_EQ(sheet->summaryText(), QStringLiteral("3 selected | ") + formatByteCount(f.vm.selectedBytes()));

    sheet->startDeletion();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_FALSE(sheet->hasFailedItems());
    EXPECT_EQ(sheet->summaryText(), QStringLiteral("3 permanently deleted | ") + formatByteCount(reviewed));
    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.front().totalDoneBytes, reviewed);
}

TEST(JunkCleanupView, AScannedPathWithLineBreaksShowsOnOneLine) {
    PageFixture f(false);
    // Not shown: on this empty home a shown page would scan and finish at once.
    f.vm.reportScanProgress(QByteArray("/Users/ann/Library/Caches/odd\nname\r\u2028.cache"));
    QApplication::processEvents();
    bool shown = false;
    for (const QLabel* label : f.page.findChildren<QLabel*>())
        if (label->text().contains(QLatin1String("odd"))) {
            shown = true;
            EXPECT_FALSE(label->text().contains(QLatin1Char('\n')) || label->text().contains(QLatin1Char('\r')) ||
                         label->text().contains(QChar(0x2028)))
                << label->text().toStdString();
        }
    EXPECT_TRUE(shown);
}

// Tab round the results as a person at the keyboard: every stop shows where
// the focus is, in both palettes, and is a shown control; with the review
// open, Tab keeps to the sheet.
TEST(JunkCleanupViewKeyboard, EveryTabStopIsVisibleAndTheSheetKeepsTheFocus) {
    ui::setAnimationsEnabled(false);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        PageFixture f;
        f.page.setAttribute(Qt::WA_DontShowOnScreen, false);
        f.page.setPalette(tw::gallery::paletteFor(dark));
        ASSERT_TRUE(f.showAndSettle());
        QApplication::setActiveWindow(&f.page);
        const auto walk = tw::focuswalk::walk(&f.page, 30);
        const std::string chain = tw::focuswalk::report(walk);
        EXPECT_TRUE(walk.cycled) << chain;
        EXPECT_GE(walk.stops.size(), 7u) << chain;
        for (const auto& s : walk.stops) {
            EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
            EXPECT_GE(s.changed, 100) << s.name.toStdString() << "\n" << chain;
        }

        f.page.openDeletionSheet();
        QDialog* sheet = f.page.deletionSheet();
        ASSERT_TRUE(sheet);
        for (bool back : {false, true}) {
            const auto inSheet = tw::focuswalk::walk(&f.page, 12, back);
            const std::string sheetChain = tw::focuswalk::report(inSheet);
            // Round the sheet's controls and back to the first, never behind.
            EXPECT_TRUE(inSheet.cycled) << sheetChain;
            EXPECT_GE(inSheet.stops.size(), 2u) << sheetChain;
            for (const auto& s : inSheet.stops) {
                EXPECT_TRUE(s.widget && sheet->isAncestorOf(s.widget)) << s.name.toStdString() << "\n" << sheetChain;
                EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << sheetChain;
            }
        }
        delete sheet;
    }
}
