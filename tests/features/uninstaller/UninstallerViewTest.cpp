/*
 * Runs the uninstaller page, its list, detail popover and review sheet against a generated tree of
 * bundles and Library files, and checks what follows from the view model's state. A test builds
 * its fixture first, then the model, then the view that points at it, so they are destroyed in the
 * reverse order. Scanning and sizing finish while the event loop turns, so tests wait for a stage
 * or flag before they read results. The access manager and the sound player are shared by the
 * whole process, and tests that replace their hooks put them back.
 */
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/uninstaller/UninstallAppList.h"
#include "features/uninstaller/UninstallDetailPopover.h"
#include "features/uninstaller/UninstallerView.h"
#include "platform/Workspace.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/catalog/CatalogFixture.h"
#include "ui/HoverButton.h"
#include "ui/Helpers.h"
#include "ui/PagePieces.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cmath>

using Screen = UninstallerView::Screen;
using Stage = UninstallerVM::Stage;
using tw::test::UninstallerFixture;

namespace {

// Turns the event loop until the condition holds, for at most 60 seconds. It returns false on
// timeout, so callers wrap it in ASSERT_TRUE to stop before they read results that never came.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 60000);
}

// Example owns three removable items: its bundle, a cache folder and a preferences file. The
// counts of 3 further down come from here. Blank has nothing but its bundle, and its version is
// present but empty.
struct Apps : UninstallerFixture {
    Apps() {
        app("sys/Applications/Example.app", "com.example.App", "Example");
        tree.folder("home/Library/Caches/com.example.App");
        tree.file("home/Library/Preferences/com.example.App.plist", "p");
        bundle("sys/Applications/Blank.app", {{"CFBundleIdentifier", "com.blank"}, {"CFBundleShortVersionString", ""}});
    }
};

// Answers each request for a folder as if the person had cancelled, so access stays refused.
class RefusingPrompter final : public FolderPrompter {
public:
    std::optional<QString> chooseFolder(const FolderPrompt&) override { return std::nullopt; }
};

using tw::test::RecordingPlayer;

}  // namespace

TEST(UninstallerView, EachStageShowsItsScreenAndHeader) {
    Apps fx;
    UninstallerVM vm;
    auto& access = DirectoryAccessManager::shared();
    access.setPrompter(std::make_shared<RefusingPrompter>());
    // With no path readable, access cannot count as already given, whatever the machine running
    // the test allows.
    access.setReadableCheckForTesting([](const QString&) { return false; });
    UninstallerView view(&vm, {});
    view.show();  // the screen's appearance asks for access: refused
    EXPECT_EQ(view.currentScreen(), Screen::accessPrompt);
    EXPECT_FALSE(view.refreshButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.searchBar()->isVisibleTo(&view));
    EXPECT_FALSE(view.footer()->isVisibleTo(&view));
    // Both overrides sit on the shared manager, so they are cleared before the scan below, which
    // would otherwise be refused as well.
    access.setReadableCheckForTesting({});
    access.setPrompter(nullptr);

    vm.refreshAccessAndScan(true);  // "Grant Root Access…"
    // Checked before the event loop runs again: the call itself must switch to the loading screen.
    EXPECT_EQ(view.currentScreen(), Screen::loading);
    EXPECT_TRUE(view.refreshButton()->isVisibleTo(&view));
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results; }));
    EXPECT_EQ(view.currentScreen(), Screen::results);
    EXPECT_TRUE(view.searchBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.sortMenu()->isVisibleTo(&view));
    EXPECT_TRUE(view.footer()->isVisibleTo(&view));
    EXPECT_EQ(view.list()->model()->rowCount(), 2);
    // Vendors no application comes from are not offered with a count of 0.
    for (const char* vendor : {"Apple", "Adobe", "Google", "Microsoft", "Quelvo"}) {
        auto* row = view.findChild<QAbstractButton*>(QStringLiteral("vendor:") + QLatin1String(vendor));
        // The row has to exist and be hidden; a missing row would fail here instead of passing as
        // not visible.
        ASSERT_TRUE(row) << vendor;
        EXPECT_FALSE(row->isVisibleTo(&view)) << vendor;
    }
    // Neither com.example.App nor com.blank belongs to a named vendor, so both count under Other.
    EXPECT_TRUE(view.findChild<QAbstractButton*>(QStringLiteral("vendor:Other"))->isVisibleTo(&view));
    // Shown once: lazy work is allowed, so the pass runs now.
    ASSERT_TRUE(waitFor([&] { return vm.allLazyFinished(); }));

    // With nothing selected the bar offers no deletion, and deleting opens no sheet.
    EXPECT_EQ(view.footer()->selectedCount(), 0);
    view.deleteSelection();
    EXPECT_FALSE(view.deletionSheet());

    // Ignoring an application takes it out of apps(), so the loop asks for the front again each
    // time instead of iterating over a list that changes.
    while (!vm.apps().empty())
        vm.ignoreApp(vm.apps().front());
    EXPECT_EQ(view.currentScreen(), Screen::empty);
    EXPECT_FALSE(view.refreshButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.footer()->isVisibleTo(&view));
}

TEST(UninstallerView, RescanOnTheEmptyScreenNeedsNoAccessCheck) {
    Apps fx;
    UninstallerVM vm;
    RecordingPlayer player;
    SoundPlayer::setCurrent(&player);
    UninstallerView view(&vm, {});
    // An empty result leads straight to the empty screen, without a scan and without asking for
    // access.
    vm.applyScanResult({});
    ASSERT_EQ(view.currentScreen(), Screen::empty);
    QAbstractButton* rescan = nullptr;
    for (auto* b : view.findChildren<QAbstractButton*>()) {
        if (b->text() == QStringLiteral("Rescan"))
            rescan = b;
    }
    ASSERT_TRUE(rescan);
    EXPECT_FALSE(vm.hasRootAccess());
    rescan->click();
    // The player lives on this test's stack, so the shared pointer to it is dropped once the click
    // has been recorded.
    SoundPlayer::setCurrent(nullptr);
    EXPECT_EQ(player.played, QStringList{QStringLiteral("Tink")});
    EXPECT_EQ(vm.stage(), Stage::scanning);
    EXPECT_FALSE(vm.hasRootAccess());  // no access check was made
    // Lets the scan finish while the model and the fixture's files still exist.
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results; }));
}

TEST(UninstallerView, RowsSelectOpenTheirPopoverAndHandRemovalsOver) {
    Apps fx;
    fx.tree.folder("home/Library/Messages");  // full disk access: sizes follow the scan
    fx.tree.file("home/Library/Caches/com.other.keep/k", "keep");  // not chosen: must stay
    UninstallerVM vm;
    UninstallerView view(&vm, {});
    view.resize(960, 600);
    view.show();
    ASSERT_TRUE(waitFor([&] { return vm.allLazyFinished(); }));
    UninstallAppListView* list = view.list();
    // The list has its own order, so the row is looked up by id and not taken from the index in
    // apps().
    const int row = list->appModel()->rowOf(vm.apps()[1].id);  // Example
    // A copy, so that later changes to the list cannot alter the item the checks compare with.
    const UninstallAppItem example = *list->appModel()->at(row);
    ASSERT_EQ(example.name, QStringLiteral("Example"));
    EXPECT_EQ(vm.sizeText(example), formatByteCount(vm.totalSize(example)));

    // A click on an unticked box selects everything; on a ticked one clears everything.
    list->toggleRow(row);
    EXPECT_EQ(vm.selectionState(example), true);
    // Bundle, cache folder and preferences file; com.other.keep is not among them.
    EXPECT_EQ(view.footer()->selectedCount(), 3);
    list->toggleRow(row);
    EXPECT_EQ(vm.selectionState(example), false);
    // Mixed: a click selects everything.
    vm.toggleRelatedFile(vm.relatedCache().value(example.id)[1].url);
    list->toggleRow(row);
    EXPECT_EQ(vm.selectionState(example), true);

    // A click on the row focuses it and opens its popover: bundle first.
    list->activateRow(row);
    EXPECT_EQ(vm.focusedAppID(), example.id);
    ASSERT_TRUE(list->detailPopover());
    auto* popover = qobject_cast<UninstallDetailPopover*>(list->detailPopover()->content());
    ASSERT_TRUE(popover);
    ASSERT_TRUE(waitFor([&] { return !popover->fileRows().isEmpty(); }));
    EXPECT_FALSE(popover->showsLoading());
    EXPECT_EQ(popover->fileRows().size(), 3);
    // A click on a file row toggles it, as its box does; twice restores it.
    QWidget* fileRow = popover->fileRows().at(1);
    // A fixed size makes sure the point (200, 30) lies within the row, at half its height.
    fileRow->resize(480, 60);
    const QPoint inside(200, 30);
    // The clicks are compared with this count: one less after the first, the same again after the
    // second.
    const qsizetype before = vm.selectedRelatedURLs().size();
    QTest::mouseClick(fileRow, Qt::LeftButton, {}, inside);
    EXPECT_EQ(vm.selectedRelatedURLs().size(), before - 1);
    QTest::mouseClick(fileRow, Qt::LeftButton, {}, inside);
    EXPECT_EQ(vm.selectedRelatedURLs().size(), before);
    list->detailPopover()->close();

    // The selection goes to the review sheet, which removes exactly it; what
    // it removed leaves the list.
    view.deleteSelection();
    const auto sheet = view.deletionSheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items().size(), 3);
    // The bundle leads the sheet's items, as it does in the popover.
    EXPECT_EQ(sheet->items().front().url, FileURL::fromPath(example.url));
    EXPECT_EQ(sheet->module(), BarModule::uninstallApps);
    EXPECT_TRUE(sheet->permanentlyDelete());
    // The deletion starts only after the review has been read, so this wait has to come before
    // startDeletion().
    ASSERT_TRUE(waitFor([&] { return sheet->isReviewRead(); }));
    sheet->startDeletion();
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_EQ(sheet->doneItems().size(), 3);
    // The view hands out the sheet's model; the widget with the Done button is found among the
    // window's children.
    auto sheets = view.window()->findChildren<DeletionSheetView*>();
    ASSERT_EQ(sheets.size(), 1);
    sheets.front()->closeFromButton();  // Done: finalized, then closed
    EXPECT_FALSE(view.deletionSheet());
    EXPECT_EQ(vm.apps().size(), 1u);
    EXPECT_EQ(list->model()->rowCount(), 1);
    // The three chosen items are gone, while the other application, the neighbouring cache and the
    // Caches folder itself remain.
    EXPECT_FALSE(fx.tree.exists("sys/Applications/Example.app"));
    EXPECT_FALSE(fx.tree.exists("home/Library/Caches/com.example.App"));
    EXPECT_FALSE(fx.tree.exists("home/Library/Preferences/com.example.App.plist"));
    EXPECT_TRUE(fx.tree.exists("sys/Applications/Blank.app/Contents/Info.plist"));
    EXPECT_TRUE(fx.tree.exists("home/Library/Caches/com.other.keep/k"));
    EXPECT_TRUE(fx.tree.exists("home/Library/Caches"));
}

TEST(UninstallerView, PopoverShowsLoadingAndItsHeader) {
    Apps fx;
    UninstallerVM vm;
    // The item is made directly from the bundle on disk and handed to the model, so no scan runs
    // before the popover opens.
    vm.applyScanResult({makeAppItem(fx.bytes(fx.sys("Applications/Blank.app")), InstalledAppsOptions())});
    const UninstallAppItem blank = vm.apps().front();
    UninstallDetailPopover popover(&vm, blank);
    popover.show();  // no full disk access and the screen never shown: nothing is computed
    EXPECT_TRUE(popover.showsLoading());
    QStringList texts;
    for (auto* l : popover.findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("v")));  // an empty version shows "v" alone
    EXPECT_TRUE(texts.contains(QStringLiteral("Blank")));
}

TEST(UninstallerView, TenDotsAndDateTexts) {
    // Pairs of a percentage and the dots lit out of 30. 50 gives 15, and 3.4 gives 1.02, hence 1,
    // so a started dot does not count. 101 and -5 are held to 30 and 0. NaN has to give 0, as
    // converting it to an integer is undefined.
    const std::pair<double, int> dots[] = {{50, 15}, {101, 30}, {-5, 0}, {3.4, 1}, {std::nan(""), 0}, {100, 30}};
    for (const auto& [progress, filled] : dots)
        EXPECT_EQ(ui::TenDotProgressView::litDots(progress, 30), filled) << progress;

    // Dates are added one at a time while the earlier ones stay set, so each check shows which
    // wins: last opened before modified, modified before created, and a dash when there is none.
    UninstallAppItem app;
    EXPECT_EQ(UninstallAppRowDelegate::lastOpenText(app), QStringLiteral("—"));
    app.createdAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(UninstallAppRowDelegate::lastOpenText(app), formatDate(app.createdAt));
    app.modifiedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(UninstallAppRowDelegate::lastOpenText(app), formatDate(app.modifiedAt));
    app.lastOpenedAt = QDateTime(QDate(2025, 9, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(UninstallAppRowDelegate::lastOpenText(app), formatDate(app.lastOpenedAt));
}

// On a desktop whose programs are all packages, the empty screen says which
// applications the page looks for, beside "No applications found".
TEST(UninstallerView, TheEmptyScreenSaysWhichApplicationsItLooksFor) {
    // The plain fixture, without the two bundles of Apps: the tree holds only desktop entries,
    // which must not be listed as applications.
    UninstallerFixture fx;
    fx.tree.file("sys/usr/share/applications/firefox-esr.desktop", "[Desktop Entry]\nName=Firefox ESR\nExec=firefox-esr\n");
    fx.tree.file("sys/usr/share/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium\n");
    UninstallerVM vm;
    UninstallerView view(&vm, {});
    view.resize(900, 600);
    view.show();
    vm.refreshAccessAndScan(true);
    ASSERT_TRUE(waitFor([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(view.currentScreen(), Screen::empty);
    QStringList shown;
    // Labels of hidden screens are children of the view too, so only visible ones with text are
    // collected.
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view) && !l->text().isEmpty())
            shown << l->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("No applications found"))) << shown.join(" | ").toStdString();
    // Points into shown, which is not changed after this.
    const QString* what = nullptr;
    for (const QString& t : shown)
        if (t.contains(QStringLiteral(".app")))
            what = &t;
    ASSERT_TRUE(what) << shown.join(" | ").toStdString();
    // All four words must stand in the same label, the one that mentions .app.
    for (const char* said : {"/Applications", "~/Applications", "packages", "Flatpak"})
        EXPECT_TRUE(what->contains(QLatin1String(said))) << said << ": " << what->toStdString();
}
