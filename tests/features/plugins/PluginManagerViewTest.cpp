/*
 * Drives the plug-ins page widget against a view model fed by FakeScans, so scan results, sizes
 * and timing are set by each test. The fixture's open() builds the view model and page without
 * starting a scan; the first show() starts it, and workers then report back while waitFor polls.
 * Page callbacks for back, rescan sound and deletion are recorded in fixture members. Tests act
 * through the page, its child widgets or the view model, then compare both sides. One fixture-free
 * test checks the dot rounding.
 */
#include "deletion/SelectionBar.h"
#include "features/plugins/PluginManagerView.h"
#include "tests/features/plugins/PluginVMFakes.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QGraphicsOpacityEffect>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace tw::test::plugins;
using Stage = PluginManagerVM::Stage;
using Screen = PluginManagerView::Screen;

namespace {

class PluginManagerViewTest : public ::testing::Test {
protected:
    PluginManagerViewTest() : fake(std::make_shared<FakeScans>()) { ui::setAnimationsEnabled(false); }
    ~PluginManagerViewTest() override {
        // The page was built with a raw pointer to the view model, so it has to go first.
        page.reset();
        vm.reset();
    }

    // Writes queued and sizes, so a test that wants a gated scan replaces queued after this call
    // and before show(). A sizeGate set beforehand survives. The single queued scan repeats for
    // any later rescan.
    PluginManagerView& open(std::vector<PluginItem> items, QHash<QByteArray, qint64> sizes = {}) {
        fake->queued = {{std::move(items), nullptr, true}};
        fake->sizes = std::move(sizes);
        vm = std::make_unique<PluginManagerVM>(fake->services(fake));
        PluginManagerView::Options options;
        options.onBack = [this] { ++backs; };
        options.playRescanSound = [this] { ++sounds; };
        // Stands in for the deletion sheet: it records what would be listed and keeps the
        // completion callback, so the test decides when the deletion ends and which paths it
        // removed. The fourth argument is ignored.
        options.presentDeletion = [this](PluginManagerView*, const PluginDeletionTargets& targets,
                                         std::function<void(const QList<QByteArray>&)> done, std::function<void()>) {
            presented = deletionItemInits(targets);
            finish = std::move(done);
        };
        page = std::make_unique<PluginManagerView>(vm.get(), options);
        page->resize(1000, 700);
        return *page;
    }

    void showAndSettle() {
        page->show();
        // Two waits are needed because rows arrive before their sizes. The second also accepts a
        // total of zero, since a page without plug-ins has nothing to size.
        EXPECT_TRUE(waitFor([&] { return vm->stage() != Stage::scanning && vm->stage() != Stage::landing; }));
        EXPECT_TRUE(waitFor([&] { return vm->allLazyFinished() || vm->lazyTotalItems() == 0; }));
        QCoreApplication::processEvents();
    }

    // The index is a position in the list as currently filtered and sorted, so look it up again
    // after changing node, query or contents. A name that isn't shown gives -1, which row() passes
    // on unchecked.
    int rowOf(const QString& name) const {
        const auto& shown = page->shownPlugins();
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown[i].name == name)
                return int(i);
        return -1;
    }

    ui::results::ResultRow row(const QString& name) const {
        return page->list()->resultsModel()->rowAt(rowOf(name));
    }

    void click(const QRect& rect) {
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, rect.center());
        QCoreApplication::processEvents();
    }

    // The collect, size and existence lambdas hold their own copies of this pointer, so the fake
    // outlives any worker still using it.
    std::shared_ptr<FakeScans> fake;
    std::unique_ptr<PluginManagerVM> vm;
    std::unique_ptr<PluginManagerView> page;
    int backs = 0;
    int sounds = 0;
    QList<DeletionSheetViewModel::DeletionItemInit> presented;
    // Empty until a deletion has been presented; calling it earlier throws std::bad_function_call.
    std::function<void(const QList<QByteArray>&)> finish;
};

}  // namespace

TEST(PluginDotsProgress, LitDotsAreTruncated) {
    // Progress is a percentage, clamped to 0–100, with NaN counting as 0. 33.4% of 30 is 10.02, so
    // 10 dots light. A third computed in floating point falls just short of 10 and gives 9, where
    // rounding would give 10.
    struct Case {
        double progress;
        int lit;
    } cases[] = {{150, 30}, {-5, 0}, {std::nan(""), 0}, {33.4, 10}, {1.0 / 3 * 100, 9}, {12.0 / 40 * 100, 9}, {100, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::TenDotProgressView::litDots(c.progress, 30), c.lit) << c.progress;
}

TEST_F(PluginManagerViewTest, TheFirstShowingScansOnceAndLaterOnesShowTheSameResults) {
    open({item("a"), item("b")});
    showAndSettle();
    EXPECT_EQ(page->screen(), Screen::results);
    EXPECT_EQ(fake->calls.load(), 1);
    vm->setQuery("a");
    // Hiding and showing again must neither scan a second time nor lose the query, so the call
    // count stays at 1 and the search field still reads "a".
    page->hide();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->calls.load(), 1);
    EXPECT_EQ(vm->query(), QStringLiteral("a"));
    EXPECT_EQ(page->searchBar()->text(), QStringLiteral("a"));
}

TEST_F(PluginManagerViewTest, BackWhileScanningCancelsAndReopeningOffersARescan) {
    auto gate = std::make_shared<Gate>();
    open({});
    // The first scan blocks on the gate and the second, used by the rescan, returns at once. This
    // replaces the list open() queued, which is still unused because nothing has been shown.
    fake->queued = {{{item("a")}, gate, true}, {{item("a")}, nullptr, true}};
    page->show();
    // Once the gate is entered the worker is inside collect, so the scanning screen can be checked
    // without racing the result.
    ASSERT_TRUE(waitFor([&] { return gate->entered(); }));
    EXPECT_EQ(page->screen(), Screen::scanning);
    EXPECT_FALSE(page->searchBar()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->selectionBar()->isVisibleTo(page.get()));
    // The gate is never opened: the fake scan ends only because its wait polls the cancel test,
    // which going back makes true.
    page->goBack();
    EXPECT_EQ(backs, 1);
    ASSERT_TRUE(waitFor([&] { return vm->stage() == Stage::cancelled; }));
    page->hide();
    page->show();
    EXPECT_EQ(page->screen(), Screen::cancelled);
    // Still one call: showing a cancelled page leaves it cancelled until rescan() is called.
    EXPECT_EQ(fake->calls.load(), 1);
    page->rescan();
    EXPECT_EQ(sounds, 1);
    ASSERT_TRUE(waitFor([&] { return vm->stage() == Stage::results; }));
    EXPECT_TRUE(page->searchBar()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->selectionBar()->isVisibleTo(page.get()));
    // Back in results leaves them alone.
    page->goBack();
    EXPECT_FALSE(vm->cancelRequested());
}

TEST_F(PluginManagerViewTest, DotsShowTheSizingAndFadeWhenItEnds) {
    std::vector<PluginItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(item(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'))));
    // Holds every size measurement, so the results stage is reached with sizing unfinished and the
    // dots still visible.
    auto sizing = std::make_shared<Gate>();
    fake->sizeGate = sizing;
    open(items);
    page->show();
    ASSERT_TRUE(waitFor([&] { return vm->stage() == Stage::results; }));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->dots()->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.3);
    sizing->open();
    ASSERT_TRUE(waitFor([&] { return vm->allLazyFinished(); }));
    // All 40 items are sized, so progress is 100% and all 30 dots are lit. Animations are off, so
    // the final opacity is read without waiting for a fade.
    EXPECT_EQ(page->dots()->litDots(), 30);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
}

TEST_F(PluginManagerViewTest, NodesChangeRowsAndTheThirdColumnButNotSelectionOrFocus) {
    const QDateTime when(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC);
    // item() turns the kind of an orphan into PluginKind::orphan, whatever kind is passed, which
    // is why "gone" later reads "Orphan Plug-in" rather than its App Support kind.
    open({item("look", PluginKind::quickLook, false, false, when), item("gone", PluginKind::appSupport, true),
          item("spot", PluginKind::spotlight)});
    showAndSettle();
    vm->toggleSelection(vm->plugins()[0].id);  // "gone" is the only removable one
    const auto selection = vm->selectedPluginIDs();
    const auto focus = vm->focusedPluginID();
    EXPECT_EQ(row("look").dateText, QStringLiteral("QuickLook"));
    EXPECT_EQ(row("gone").dateText, QStringLiteral("Orphan Plug-in"));
    // Emitting the sidebar's signal takes the place of a mouse click. Under a single kind the
    // third column switches from the kind, which would be the same in each row, to the
    // modification date.
    emit page->sidebar()->rowClicked(QStringLiteral("QuickLook"));
    EXPECT_TRUE(page->sidebar()->row(QStringLiteral("QuickLook"))->isActive());
    EXPECT_FALSE(page->sidebar()->row(QStringLiteral("All Plug-ins"))->isActive());
    ASSERT_EQ(page->shownPlugins().size(), 1);
    EXPECT_EQ(row("look").dateText, formatDate(when));
    // Sidebar counts cover the whole scan, not the filtered list: one row is shown here, yet the
    // total stays 3.
    EXPECT_EQ(page->sidebar()->row(QStringLiteral("Orphan Plug-ins"))->trailingText(), QStringLiteral("1"));
    EXPECT_EQ(page->sidebar()->row(QStringLiteral("All Plug-ins"))->trailingText(), QStringLiteral("3"));
    EXPECT_EQ(vm->selectedPluginIDs(), selection);
    EXPECT_EQ(vm->focusedPluginID(), focus);
    emit page->sidebar()->rowClicked(QStringLiteral("Orphan Plug-ins"));
    EXPECT_EQ(row("gone").dateText, QStringLiteral("Orphan Plug-in"));
}

TEST_F(PluginManagerViewTest, OnlyRemovableRowsHaveABoxAndCheckingUpdatesTheBar) {
    // Being an orphan is not enough for a checkbox: "apple" is one too, but its system flag rules
    // it out. Sizes are keyed by the path item() builds, and 2048 bytes shows as 2.0 KB, in units
    // of 1024.
    open({item("orphan", PluginKind::appSupport, true), item("hosted"), item("apple", PluginKind::appSupport, true, true)},
         {{"/plugins/orphan.plugin", 2048}});
    showAndSettle();
    EXPECT_TRUE(row("orphan").checkable);
    EXPECT_FALSE(row("hosted").checkable);
    EXPECT_FALSE(row("apple").checkable);
    // The columns line up whatever the box: the rows share one geometry.
    EXPECT_EQ(page->list()->checkboxRect(rowOf("orphan")).left(), page->list()->checkboxRect(rowOf("hosted")).left());

    click(page->list()->checkboxRect(rowOf("orphan")));
    EXPECT_EQ(page->selectionBar()->selectedCount(), 1);
    EXPECT_TRUE(page->selectionBar()->bytesText().endsWith(QStringLiteral("2.0 KB")));
    click(page->list()->checkboxRect(rowOf("orphan")));
    EXPECT_EQ(page->selectionBar()->selectedCount(), 0);
    EXPECT_TRUE(vm->selectedPluginIDs().isEmpty());
    // Where a box would be, a click on a system row only focuses it.
    click(page->list()->checkboxRect(rowOf("apple")));
    EXPECT_TRUE(vm->selectedPluginIDs().isEmpty());
    EXPECT_EQ(vm->focusedPluginID(), page->shownPlugins()[rowOf("apple")].id);
}

TEST_F(PluginManagerViewTest, RowsShowBadgesAndOpenTheirPopovers) {
    PluginItem hosted = item("apple", PluginKind::appSupport, false, true);
    hosted.hostAppName = QStringLiteral("Photos");
    hosted.hostBundleID = QStringLiteral("com.apple.Photos");
    hosted.modifiedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    open({item("orphan", PluginKind::appSupport, true), hosted});
    showAndSettle();
    const auto orphanRow = row("orphan");
    ASSERT_EQ(orphanRow.badges.size(), 1);
    EXPECT_EQ(orphanRow.badges[0].toolTip, QStringLiteral("Orphan plug-in \u2014 host application is missing."));
    // Without a host the line under the name is the containing folder; with one, as for "apple"
    // below, it is the host's name.
    EXPECT_EQ(orphanRow.subline, QStringLiteral("/plugins"));
    const auto appleRow = row("apple");
    ASSERT_EQ(appleRow.badges.size(), 1);
    EXPECT_TRUE(appleRow.badges[0].clickable);
    EXPECT_EQ(appleRow.subline, QStringLiteral("Photos"));

    // The shield opens the explanation, 300 wide from a row.
    click(page->list()->badgeRects(rowOf("apple")).front());
    ASSERT_TRUE(page->systemInfoPopover());
    EXPECT_EQ(page->systemInfoPopover()->content()->width(), 300);
    page->systemInfoPopover()->close();

    // A click on a row focuses it and opens its details.
    const QUuid appleId = page->shownPlugins()[rowOf("apple")].id;
    // Moving only the left edge by 200 shifts the click, which lands at the centre, 100 pixels to
    // the right.
    click(page->list()->visualRect(page->list()->resultsModel()->index(rowOf("apple"))).adjusted(200, 0, 0, 0));
    PluginDetailPopover* details = page->detailPopover();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->item().id, appleId);
    EXPECT_EQ(vm->focusedPluginID(), appleId);
    // The last two facts appear because this item has a host bundle ID and a modification date;
    // the orphan below has neither and lists only path and size.
    EXPECT_EQ(details->factLabels(), QStringList({"Path:", "Size:", "Host Bundle ID:", "Last Modified:"}));
    EXPECT_FALSE(details->showsOrphanNote());
    EXPECT_GE(details->width(), 520);
    ASSERT_TRUE(details->systemButton());
    details->openSystemInfo();
    ASSERT_TRUE(details->systemInfo());
    EXPECT_EQ(details->systemInfo()->content()->width(), 260);
    details->systemInfo()->close();

    page->clickRow(page->shownPlugins()[rowOf("orphan")].id);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->detailPopover());
    EXPECT_TRUE(page->detailPopover()->showsOrphanNote());
    EXPECT_EQ(page->detailPopover()->factLabels(), QStringList({"Path:", "Size:"}));
    EXPECT_TRUE(row("orphan").active);
    EXPECT_FALSE(row("apple").active);
}

TEST_F(PluginManagerViewTest, DeleteHandsTheCheckedOrphansToTheSheetAndDropsWhatItRemoved) {
    open({item("one", PluginKind::appSupport, true), item("two", PluginKind::appSupport, true), item("keep")});
    showAndSettle();
    page->deleteSelection();  // nothing checked: nothing happens
    EXPECT_TRUE(presented.isEmpty());
    // Every plug-in is toggled, but "keep" is no orphan and refuses the selection, so just two
    // reach the sheet.
    for (const PluginItem& p : vm->plugins())
        vm->toggleSelection(p.id);
    page->deleteSelection();
    ASSERT_EQ(presented.size(), 2);
    EXPECT_EQ(presented[0].name, QStringLiteral("one"));
    EXPECT_EQ(presented[1].name, QStringLiteral("two"));
    // Reports both paths as deleted, which must drop their rows and clear the selection without
    // another scan.
    finish({presented[0].url.path(), presented[1].url.path()});
    EXPECT_EQ(page->shownPlugins().size(), 1);
    EXPECT_EQ(page->selectionBar()->selectedCount(), 0);
    vm->removeDeleted({"/plugins/keep.plugin"});
    EXPECT_EQ(page->screen(), Screen::empty);
    EXPECT_FALSE(page->selectionBar()->isVisibleTo(page.get()));
    // The empty page says what it looks for, and where: a desktop full of
    // its own plug-ins shows none of them here.
    const auto* what = page->findChild<QLabel*>(QStringLiteral("whatIsListed"));
    ASSERT_TRUE(what);
    EXPECT_TRUE(what->isVisibleTo(page.get()));
    EXPECT_TRUE(what->text().startsWith(QStringLiteral("This page looks for plug-in bundles (.plugin,")))
        << what->text().toStdString();
    // U+2060 is the invisible word joiner, which prevents a line break. It is stripped first
    // because one inside the phrase would defeat the plain text search.
    EXPECT_TRUE(what->text().remove(QChar(0x2060)).contains(QStringLiteral("folders of ~/Library and /Library")));
    EXPECT_TRUE(what->text().endsWith(QStringLiteral("(GStreamer, LV2, desktop thumbnailers) are not listed here.")));
}

