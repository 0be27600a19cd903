// The page: stages and the header, the stalled scan, the sidebar, the list
// pane and bottom bar, bulk selection, and the review hand-over with a sheet
// that removes what it was given on a fixture tree.
#include "deletion/DeletionSheetView.h"
#include "features/updatecache/SystemUpdateCacheView.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/features/updatecache/UpdateCacheFakes.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/BulkSelectMenu.h"
#include "ui/HoverButton.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QLabel>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tw::test::updatecache;
using tw::test::ScopedRoots;
using Stage = SystemUpdateCacheVM::Stage;

struct PageHarness {
    SampleSystem sample;
    ScopedRoots roots{sample.home, sample.system};
    JobQueue scans, sizes, handOvers;
    SystemUpdateCacheServices services = sample.services(scans, sizes, handOvers);
    int sounds = 0;
    // What the fake sheet was given, and its two actions.
    QList<UpdateDeletionItem> sheetItems;
    std::function<void(const QList<QByteArray>&)> sheetFinalized;
    std::function<void()> sheetClosed;

    std::unique_ptr<SystemUpdateCacheView> page() {
        SystemUpdateCacheView::Options o;
        o.playScanSound = [this] { ++sounds; };
        o.presentDeletion = [this](QWidget*, const QList<UpdateDeletionItem>& items,
                                   std::function<void(const QList<QByteArray>&)> onFinalized,
                                   std::function<void()> onClose) {
            sheetItems = items;
            sheetFinalized = std::move(onFinalized);
            sheetClosed = std::move(onClose);
        };
        auto v = std::make_unique<SystemUpdateCacheView>(o, services);
        v->resize(1000, 700);
        return v;
    }
    void finishScan() {
        scans.runAll();
        settle();
    }
    void measureAll() {
        sizes.runAll();
        settle();
    }
};

const UpdateTarget* named(SystemUpdateCacheVM* vm, const QString& name) {
    for (const UpdateTarget& t : vm->items())
        if (t.fileName() == name)
            return &t;
    return nullptr;
}

TEST(SystemUpdateCacheView, StagesHeaderAndRefresh) {
    PageHarness h;
    bool grant = false;
    h.services.ensureAccess = [&](const QString& f) -> std::optional<QString> {
        return grant || f != h.sample.system ? std::optional<QString>(f) : std::nullopt;
    };
    auto v = h.page();
    v->show();
    settle();
    // Refused: the access card stays; the refresh button asks again.
    EXPECT_EQ(v->currentStageView(), v->accessCard());
    EXPECT_TRUE(v->refreshButton()->isEnabled());
    EXPECT_FALSE(v->searchAndSort()->isVisibleTo(v.get()));
    EXPECT_FALSE(v->bottomBarShown());
    EXPECT_EQ(h.sounds, 0);  // the first request on appearance plays nothing
    grant = true;
    v->refreshButton()->click();
    EXPECT_EQ(h.sounds, 1);
    EXPECT_EQ(v->currentStageView(), v->scanningView());
    EXPECT_FALSE(v->refreshButton()->isEnabled());
    EXPECT_EQ(v->scanningTitle()->text(), "Finding system update files\u2026");
    EXPECT_EQ(v->scanningPathText(), "Preparing\u2026");

    h.finishScan();
    settle();
    EXPECT_EQ(v->currentStageView(), v->resultsView());
    EXPECT_TRUE(v->refreshButton()->isEnabled());
    EXPECT_TRUE(v->searchAndSort()->isVisibleTo(v.get()));
    EXPECT_TRUE(v->bottomBarShown());
    EXPECT_EQ(v->resultsList()->model()->rowCount(), 11);

    // Refresh at results: the list empties and the progress shows.
    v->refreshButton()->click();
    settle();
    EXPECT_EQ(v->currentStageView(), v->scanningView());
    EXPECT_TRUE(v->vm()->items().isEmpty());
    EXPECT_FALSE(v->searchAndSort()->isVisibleTo(v.get()));

    // Nothing found: "Nothing to clean" with Start Over; no search or sort.
    h.scans.jobs.clear();
    v->vm()->finalize(v->vm()->scanToken(), {}, {}, std::nullopt);
    settle();
    EXPECT_EQ(v->currentStageView(), v->emptyView());
    EXPECT_TRUE(v->refreshButton()->isEnabled());
    EXPECT_FALSE(v->searchAndSort()->isVisibleTo(v.get()));
    EXPECT_FALSE(v->bottomBarShown());
    v->startOver();
    EXPECT_EQ(v->currentStageView(), v->scanningView());
    EXPECT_EQ(h.scans.jobs.size(), 1);
}

TEST(SystemUpdateCacheView, AStalledScanSaysSoAndCanBeReplaced) {
    ScopedTestClock clock;
    PageHarness h;
    auto v = h.page();
    v->show();
    settle();
    ASSERT_EQ(v->currentStageView(), v->scanningView());
    clock.clock.advance(SystemUpdateCacheVM::watchdogSeconds + 0.1);
    EXPECT_EQ(v->currentStageView(), v->scanningView());
    EXPECT_EQ(v->scanningTitle()->text(), "Still scanning\u2026");
    EXPECT_TRUE(v->refreshButton()->isEnabled());
    v->refreshButton()->click();
    EXPECT_EQ(v->scanningTitle()->text(), "Finding system update files\u2026");
    EXPECT_FALSE(v->refreshButton()->isEnabled());
    // The replaced scan's late finish shows nothing; the new one's shows its items.
    h.scans.runOne();
    settle();
    EXPECT_EQ(v->currentStageView(), v->scanningView());
    h.finishScan();
    EXPECT_EQ(v->currentStageView(), v->resultsView());
}

TEST(SystemUpdateCacheView, SidebarRowsFollowMeasuredSizes) {
    PageHarness h;
    auto v = h.page();
    v->show();
    h.finishScan();
    auto* sidebar = v->sidebar();
    // Before any size: "All Items" without a size, no kind rows.
    ASSERT_EQ(sidebar->rows().size(), 1);
    EXPECT_EQ(sidebar->rows()[0]->id(), "All Items");
    EXPECT_FALSE(sidebar->rows()[0]->trailingText());
    EXPECT_TRUE(sidebar->row("All Items")->isActive());
    // The page asked for the size of every visible item when the results showed.
    EXPECT_EQ(h.sizes.jobs.size(), 11);
    const UpdateTarget* dmg = named(v->vm(), "InstallESD.dmg");
    ASSERT_TRUE(dmg);
    const int row = v->resultsList()->resultsModel()->indexOfKey(dmg->id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(v->resultsList()->resultsModel()->rowAt(row).sizeText, "\u2026");

    h.measureAll();
    QStringList ids;
    for (auto* r : sidebar->rows())
        ids << r->id();
    EXPECT_EQ(ids, (QStringList{"All Items", "System Update Cache", "App Store Update Cache", "Installer Residue",
                                "Update / Install Logs"}));
    EXPECT_TRUE(sidebar->row("All Items")->trailingText().has_value());
    const int after = v->resultsList()->resultsModel()->indexOfKey(dmg->id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(v->resultsList()->resultsModel()->rowAt(after).sizeText, v->vm()->sizeText(*dmg));
    EXPECT_NE(v->vm()->sizeText(*dmg), "\u2026");

    emit sidebar->rowClicked("Installer Residue");
    // Until the list hears of the change it still shows all rows, and every
    // one of them still reads as an item (the model's own list is shorter now).
    auto* model = v->resultsList()->resultsModel();
    ASSERT_EQ(model->rowCount(), 11);
    EXPECT_TRUE(v->vm()->item(QUuid::fromString(model->rowAt(10).key)));
    settle();
    EXPECT_EQ(v->vm()->leftSelection(), SUCLeftNode::kindInstallerResidue);
    EXPECT_TRUE(sidebar->row("Installer Residue")->isActive());
    EXPECT_EQ(v->resultsList()->model()->rowCount(), 2);
}

TEST(SystemUpdateCacheView, SearchSelectMenuAndTheSelectionBar) {
    PageHarness h;
    auto v = h.page();
    v->show();
    h.finishScan();
    h.measureAll();
    SystemUpdateCacheVM* vm = v->vm();
    auto* menu = v->resultsHeader()->menu();

    // Three logs visible, one of them (the newest install log) not selected.
    vm->setQuery("install.log");
    settle();
    ASSERT_EQ(vm->visibleItems().size(), 3);
    EXPECT_EQ(menu->state(), SelectMenuCheckbox::VisualState::partial);
    vm->selectAllVisible();
    settle();
    EXPECT_EQ(menu->state(), SelectMenuCheckbox::VisualState::all);
    // The bar counts every selected item, of every kind.
    EXPECT_TRUE(v->selectionSummary().startsWith("11 selected | "));
    vm->deselectAllVisible();
    settle();
    EXPECT_EQ(menu->state(), SelectMenuCheckbox::VisualState::none);
    EXPECT_TRUE(v->selectionSummary().startsWith("8 selected | "));

    // A search that matches nothing: "No items", no bar; the selection stays.
    vm->setQuery("zzz-nothing");
    settle();
    EXPECT_TRUE(v->listShowsNoItems());
    EXPECT_FALSE(v->bottomBarShown());
    EXPECT_EQ(vm->selectedIDs().size(), 8);
    EXPECT_EQ(vm->stage(), Stage::results);
    vm->setQuery("");
    settle();
    EXPECT_FALSE(v->listShowsNoItems());
    EXPECT_TRUE(v->bottomBarShown());
    EXPECT_EQ(vm->focusedID(), vm->visibleItems().front().id);
}

TEST(SystemUpdateCacheView, ReviewRemovesOnlyWhatWasChosenAndDropsThoseRows) {
    PageHarness h;
    auto v = h.page();
    v->show();
    h.finishScan();
    SystemUpdateCacheVM* vm = v->vm();
    // Choose the App Store cache items only.
    vm->deselectAllVisible();
    vm->setLeftSelection(SUCLeftNode::kindAppStoreUpdates);
    vm->selectAllVisible();
    vm->setLeftSelection(SUCLeftNode::all);
    ASSERT_EQ(vm->selectedIDs().size(), 3);
    // Sizes not known: the page is busy while they are measured, then the sheet opens.
    v->deleteSelection();
    EXPECT_TRUE(v->preparingRow()->isVisibleTo(v.get()));
    EXPECT_FALSE(v->selectionBar()->isVisibleTo(v.get()));
    h.handOvers.runAll();
    settle();
    EXPECT_FALSE(v->preparingRow()->isVisibleTo(v.get()));
    ASSERT_EQ(h.sheetItems.size(), 3);
    EXPECT_TRUE(v->isDeletionSheetOpen());

    // The sheet removes two of the three items and reports them (twice, as it may).
    QList<QByteArray> removed;
    for (const UpdateDeletionItem& i : h.sheetItems.mid(0, 2)) {
        ASSERT_EQ(::unlink(i.url.constData()), 0) << i.url.constData();
        removed << i.url;
    }
    h.sheetFinalized(removed);
    h.sheetFinalized(removed);
    h.sheetClosed();
    settle();
    EXPECT_FALSE(v->isDeletionSheetOpen());
    EXPECT_EQ(vm->items().size(), 9);
    EXPECT_EQ(v->resultsList()->model()->rowCount(), 9);
    for (const QByteArray& r : removed)
        for (const UpdateTarget& t : vm->items())
            EXPECT_NE(t.path, r);
    // Nothing else on disk was touched: the third item, the other kinds, and
    // the documents behind the planted link.
    EXPECT_TRUE(QFile::exists(QFile::decodeName(h.sheetItems[2].url)));
    for (const char* kept : {"home/Documents/Taxes 2025.pdf", "home/Documents/Letters/Brief.txt",
                             "system/Library/Updates/index.plist", "system/var/log/install.log",
                             "system/macOS Install Data/InstallESD.dmg"})
        EXPECT_TRUE(h.sample.tree.exists(kept)) << kept;

    // Cancel while measuring: no sheet.
    h.sheetItems.clear();
    vm->setSelected(named(vm, "Locked Files")->id, true);
    v->deleteSelection();
    ASSERT_TRUE(vm->isPreparingDeletion());
    vm->cancelPreparingDeletion();
    h.handOvers.runAll();
    settle();
    EXPECT_TRUE(h.sheetItems.isEmpty());
    EXPECT_FALSE(v->preparingRow()->isVisibleTo(v.get()));
}

TEST(SystemUpdateCacheView, TheReviewSheetRemovesTheChosenItemsAndTheRowsGo) {
    tw::test::HistoryEnvironment history;  // the sheet's record goes to a suite in memory
    tw::test::RecordingPlayer player;
    SoundPlayer::setCurrent(&player);
    PageHarness h;
    SystemUpdateCacheView::Options o;  // the real sheet
    auto v = std::make_unique<SystemUpdateCacheView>(o, h.services);
    v->resize(1000, 700);
    v->show();
    h.finishScan();
    SystemUpdateCacheVM* vm = v->vm();
    // The installer residue only: a file and a folder with something inside.
    h.sample.tree.file("system/macOS Install Data/Locked Files/InstallInfo.plist", "p");
    vm->deselectAllVisible();
    vm->setLeftSelection(SUCLeftNode::kindInstallerResidue);
    vm->selectAllVisible();
    vm->setLeftSelection(SUCLeftNode::all);
    v->deleteSelection();
    h.handOvers.runAll();
    settle();
    QPointer<QDialog> dialog = v->deletionSheet();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(v->isDeletionSheetOpen());
    auto* sheet = dialog->findChild<DeletionSheetView*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->viewModel().module(), BarModule::systemUpdateCache);
    EXPECT_TRUE(sheet->viewModel().permanentlyDelete());
    ASSERT_EQ(sheet->viewModel().items().size(), 2);
    sheet->triggerActionButton();  // Delete
    ASSERT_TRUE(tw::test::pumpUntil(
        [&] { return sheet->viewModel().phase() == DeletionSheetViewModel::Phase::finished; }));
    sheet->triggerActionButton();  // Done
    settle();
    EXPECT_FALSE(v->isDeletionSheetOpen());

    EXPECT_FALSE(h.sample.tree.exists("system/macOS Install Data/InstallESD.dmg"));
    EXPECT_FALSE(h.sample.tree.exists("system/macOS Install Data/Locked Files"));
    EXPECT_TRUE(h.sample.tree.exists("system/macOS Install Data"));
    EXPECT_EQ(vm->items().size(), 9);
    EXPECT_FALSE(named(vm, "InstallESD.dmg"));
    for (const char* kept : {"home/Documents/Taxes 2025.pdf", "home/Library/Caches/com.apple.SoftwareUpdate",
                             "system/Library/Updates/index.plist", "system/var/log/install.log",
                             "home/Library/Caches/com.apple.appstore/manifest"})
        EXPECT_TRUE(h.sample.tree.exists(kept)) << kept;
    v.reset();
    SoundPlayer::setCurrent(nullptr);
}

}  // namespace
