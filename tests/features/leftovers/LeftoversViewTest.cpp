/*
 * Drives a LeftoversView over a fixture tree on disk and checks its screens, the view model's
 * stage and what reaches the deletion sheet. The tests lay down files before the scan that should
 * find them, make a LeftoversVM, then a view over it, and show the view, because appearing is what
 * may start a scan. Scans end later, so waitDone runs the event loop until the stage leaves
 * scanning and only then are results read. The view gets a bare pointer to the view model, which
 * must outlive it.
 */
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/leftovers/LeftoverPanes.h"
#include "features/leftovers/LeftoversView.h"
#include "tests/features/leftovers/BlockingMeasure.h"
#include "tests/catalog/CatalogFixture.h"
#include "ui/HoverButton.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTest>

using Screen = LeftoversView::Screen;
using Stage = LeftoversVM::Stage;

namespace {

// Counts how often the view asks for root access and plays the scan sound. The callbacks capture
// this, so the fixture must outlive the views it makes.
struct ViewFixture : tw::test::UninstallerFixture {
    int accessAsked = 0;
    bool readable = true;
    int sounds = 0;
    std::unique_ptr<LeftoversView> make(LeftoversVM& vm) {
        LeftoversViewOptions o;
        o.ensureRootAccess = [this] {
            ++accessAsked;
            return readable;
        };
        o.playScanSound = [this] { ++sounds; };
        auto view = std::make_unique<LeftoversView>(&vm, o);
        view->resize(960, 600);
        return view;
    }
    static void waitDone(LeftoversVM& vm) {
        // A failed ASSERT returns from this helper alone, so after a timeout the calling test goes
        // on. The landing stage passes at once: call this only when a scan has been started.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != Stage::scanning; }, 20000));
    }
};

}  // namespace

TEST(LeftoversView, AppearanceStartsAGlobalScanOnlyFromLandingInTheGlobalMode) {
    // One fixture serves both blocks, so accessAsked keeps counting: 1 for the first show, 2 for
    // the button, 3 for the last appearance.
    ViewFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.Tool");
    {  // "/" unreadable: the prompt stays, its button asks again.
        LeftoversVM vm;
        fx.readable = false;
        auto view = fx.make(vm);
        view->show();
        EXPECT_EQ(fx.accessAsked, 1);
        EXPECT_EQ(view->currentScreen(), Screen::rootPrompt);
        EXPECT_EQ(vm.stage(), Stage::landing);
        fx.readable = true;
        view->checkRootAccessAndScan();
        EXPECT_EQ(view->currentScreen(), Screen::scanning);
        EXPECT_FALSE(view->refreshButton()->isEnabled());
        fx.waitDone(vm);
        EXPECT_EQ(view->currentScreen(), Screen::results);
        EXPECT_TRUE(view->footer()->isVisibleTo(view.get()));
        // Shown again in results: nothing starts.
        view->hide();
        // The hide comes first because a widget that is already visible gets no new show event.
        view->show();
        EXPECT_EQ(fx.accessAsked, 2);
        // Back leaves the global mode without scanning.
        view->goBack();
        EXPECT_EQ(vm.stage(), Stage::results);
    }
    {  // A hand-over announced by the window: no global scan, the scan view shows.
        LeftoversVM vm;
        // An empty list is announcement enough: the view model then serves targets, and showing
        // the view leaves accessAsked at the 2 from the block above.
        vm.setUninstallTargets({});
        auto view = fx.make(vm);
        view->show();
        EXPECT_EQ(fx.accessAsked, 2);
        EXPECT_EQ(view->currentScreen(), Screen::scanning);
        // Back drops the announcement: the next appearance runs the global scan.
        view->goBack();
        EXPECT_FALSE(vm.isServingTargets());
        view->hide();
        view->show();
        EXPECT_EQ(fx.accessAsked, 3);
        fx.waitDone(vm);
    }
}

TEST(LeftoversView, ClosingThePageKillsItsMeasurements) {
    ViewFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.A");
    BlockingMeasure measure;
    LeftoversVM::Services services;
    services.measureSize = measure.fn();
    LeftoversVM vm(services, nullptr);
    auto view = fx.make(vm);
    view->show();
    fx.waitDone(vm);
    // At least one measurement must be running, or stuck would be 0 and the last check would pass
    // with nothing cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return measure.started.load() >= 1; }, 20000));
    const int stuck = measure.started.load();
    // Destroys the view while the view model lives on. The list of sizes in progress must be empty
    // at once; the cancellations are waited for, up to 20 seconds.
    view.reset();
    EXPECT_TRUE(vm.sizingURLs().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return measure.cancelled.load() >= stuck; }, 20000));
}

TEST(LeftoversView, RefreshRepeatsTheModeAndRescanAlwaysGoesGlobal) {
    ViewFixture fx;
    fx.tree.file("home/Library/Preferences/com.vendor.Editor.plist", "p");
    LeftoversVM vm;
    auto view = fx.make(vm);
    const QList<PendingUninstallItem> targets{{QStringLiteral("com.vendor.Editor"), "Editor", std::nullopt, "/A/Editor.app"}};
    // Started before the view appears, so the stage is no longer landing and showing the view asks
    // for no root access.
    vm.startTargetedScan(targets);
    view->show();
    EXPECT_EQ(fx.accessAsked, 0);
    fx.waitDone(vm);
    view->refresh();
    // The count is 1 after the refresh, so neither the scan started on the view model nor the
    // appearance played a sound.
    EXPECT_EQ(fx.sounds, 1);
    EXPECT_TRUE(vm.scanMode().targeted);
    fx.waitDone(vm);
    EXPECT_EQ(vm.selectedCount(), 1) << "a repeated targeted scan selects again";
    view->rescan();
    EXPECT_EQ(fx.sounds, 2);
    EXPECT_FALSE(vm.scanMode().targeted);
    fx.waitDone(vm);
    // A global scan selects nothing by itself, and the selection of the targeted scan before it
    // must not survive.
    EXPECT_TRUE(vm.selectedURLs().isEmpty());
}

TEST(LeftoversView, DeleteHandsOverTheSelectedFilesOfVisibleGroupsOnly) {
    ViewFixture fx;
    fx.tree.sizedFile("home/Library/Preferences/com.vendor.Editor.plist", 5000);
    fx.tree.file("home/Library/Application Support/Editor/x", "x");
    LeftoversVM vm;
    auto view = fx.make(vm);
    vm.startTargetedScan({{QStringLiteral("com.vendor.Editor"), "Editor", std::nullopt, "/A/Editor.app"}});
    view->show();
    fx.waitDone(vm);
    // Both leftovers must be sized first, because the sheet's item is compared below with the size
    // in the cache.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sizingURLs().isEmpty() && vm.sizeCache().size() == 2; }, 20000));
    vm.setQuery(QStringLiteral("vendor"));  // hides the group keyed "editor"
    EXPECT_EQ(vm.selectedCount(), 2);        // the bar counts hidden groups too
    view->deleteSelected();
    ASSERT_TRUE(view->deletionSheet());
    const auto items = view->deletionSheet()->items();
    // Two files are selected but the query leaves one group visible, so one item is handed over.
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].path.endsWith("Preferences/com.vendor.Editor.plist"));
    EXPECT_EQ(items[0].name, QStringLiteral("com.vendor.Editor.plist"));
    EXPECT_EQ(items[0].size, vm.sizeCache().value(vm.visibleGroups().first().items.first().url));
    for (QDialog* d : view->findChildren<QDialog*>())
        d->close();
    // The detail pane shows "No Group Selected" for a focus the search hides.
    vm.setFocusedGroupID(std::nullopt);
    EXPECT_TRUE(view->detail()->showsPlaceholder());
    vm.setFocusedGroupID(vm.visibleGroups().first().id);
    EXPECT_FALSE(view->detail()->showsPlaceholder());
    // A file row's box toggles on each click; the group box selects all from mixed.
    LeftoverFileListView* files = view->detail()->files();
    // The query is still set, so the first visible group holds the preferences file alone. The
    // scan selected it: the first toggle empties the group's selection and the second restores it.
    files->toggleRow(0);
    EXPECT_FALSE(vm.groupSelectionState(vm.visibleGroups().first()).any);
    files->toggleRow(0);
    EXPECT_TRUE(vm.groupSelectionState(vm.visibleGroups().first()).any);
}

// The page says why no Flatpak data is listed while an installation is away,
// over the results and over the empty page alike, and says nothing once it
// is back.
TEST(LeftoversView, SaysWhyNoFlatpakDataIsListedWhileAnInstallationIsAway) {
    ViewFixture fx;
    // Names an installation whose path does not exist under the fixture's sys folder yet, which is
    // what makes it count as away.
    fx.tree.file("sys/etc/flatpak/installations.d/karte.conf", "[Installation \"karte\"]\nPath=/media/karte/flatpak\n");
    // Looks like a removed app's data, but with an installation away nobody can tell, so the page
    // must stay empty.
    fx.tree.folder("home/.var/app/org.example.OnCard/data");
    LeftoversVM vm;
    auto view = fx.make(vm);
    view->show();
    fx.waitDone(vm);
    EXPECT_EQ(view->currentScreen(), Screen::empty);
    // The same label is checked after both refreshes, so the view has to keep it and show or hide
    // it, not build a new one.
    QLabel* note = view->findChild<QLabel*>(QStringLiteral("flatpakAwayNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_TRUE(note->text().contains(QStringLiteral("/media/karte/flatpak"))) << note->text().toStdString();

    // An ordinary leftover moves the page from empty to results while the installation is still
    // away.
    fx.tree.folder("home/Library/Caches/com.gone.Tool");
    view->refresh();
    fx.waitDone(vm);
    EXPECT_EQ(view->currentScreen(), Screen::results);
    EXPECT_TRUE(note->isVisibleTo(view.get()));

    // The installation is back with an empty app folder, so org.example.OnCard is now known to be
    // removed and its data may be listed.
    fx.tree.folder("sys/media/karte/flatpak/repo");
    fx.tree.folder("sys/media/karte/flatpak/app");
    view->refresh();
    fx.waitDone(vm);
    EXPECT_EQ(view->currentScreen(), Screen::results);  // the removed app's data now
    EXPECT_FALSE(note->isVisibleTo(view.get()));
}

// A removed program's folder in ~/.config is not what the page reads: the
// empty page says what it looks for, and what it leaves unread.
TEST(LeftoversView, TheEmptyPageSaysWhatItLooksForAndWhatNot) {
    ViewFixture fx;
    const QString left = fx.tree.file("home/.config/Gone Editor/cache.db", "");
    QFile(left).resize(30 * 1024 * 1024);  // sparse: 30 MB as the page would see it
    LeftoversVM vm;
    auto view = fx.make(vm);
    view->show();
    fx.waitDone(vm);
    EXPECT_EQ(view->currentScreen(), Screen::empty);
    QLabel* what = view->findChild<QLabel*>(QStringLiteral("whatIsLookedFor"));
    ASSERT_NE(what, nullptr);
    EXPECT_TRUE(what->isVisibleTo(view.get()));
    // A label squeezed by the layout could count as visible with no room for its text; it must be
    // at least one line high.
    EXPECT_GE(what->height(), what->fontMetrics().height());
    // U+2060 is the word joiner, which has no width and forbids a line break. It is taken out of
    // the copy that text() returns, so the wording is compared without it.
    EXPECT_EQ(what->text().remove(QChar(0x2060)),
              QStringLiteral("This page looks for what removed applications left in ~/Library (Containers, Group "
                             "Containers, Application Support, Preferences, Saved Application State, Caches and "
                             "LaunchAgents), in /Library (Application Support, LaunchAgents, LaunchDaemons and Logs) "
                             "and, for removed Flatpak apps, in ~/.var/app. Settings and data that programs keep in "
                             "~/.config, ~/.local/share and ~/.cache are not read: nothing there says which program "
                             "wrote them, or whether it is still installed."));
}
