// The Leftovers hand-over end to end: the menu-bar application's request
// crosses the session bus, the main window opens the Leftovers card with the
// files of the applications in the hand-over file, and a cleaning through the
// review sheet prunes the file and tells the menu-bar application which groups
// remain.
#include "pages/DockedSidebarController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CommandCenter.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "deletion/DeletionSheetView.h"
#include "features/leftovers/LeftoverPanes.h"
#include "features/leftovers/LeftoversView.h"
#include "catalog/PendingUninstallStore.h"
#include "catalog/ResidueRules.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QUuid>

using platform::DistributedNotificationCenter;

namespace {

// Gives "t" and the first 16 hex digits of a random UUID, so the names differ from run to run and
// never begin with a digit.
QString token() { return QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16); }

// Without an id the item is known by its name alone, as Later.app is below. The reference path
// comes from the name, so "Editor.app" gives /Applications/Editor.app, which this test never
// creates.
PendingUninstallItem pending(std::optional<QString> id, const QString& name) {
    PendingUninstallItem i;
    i.bundleID = id;
    i.name = name;
    i.referencePath = QStringLiteral("/Applications/") + name;
    return i;
}

}  // namespace

TEST(LeftoversEndToEnd, MenubarRequestOpensTheCardAndCleaningPrunesTheHandOver) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")), tree.folder(QStringLiteral("sys")));
    ResidueRulesStore::resetForTesting();
    platform::FakeWorkspace workspace;
    platform::Workspace::setSharedForTesting(&workspace);
    // Three of these are leftovers of Editor: two carry its bundle identifier and one only its
    // name. The Unrelated folder matches neither and must come through untouched.
    tree.sizedFile("home/Library/Preferences/com.vendor.Editor.plist", 3000);
    tree.sizedFile("home/Library/Caches/com.vendor.Editor/blob", 40000);
    tree.file("home/Library/Application Support/Editor/state", "s");
    tree.file("home/Library/Caches/Unrelated/keep", "k");

    // Both applications' centres on one test channel of the session bus.
    const QString channel = token();
    auto mainCenter = DistributedNotificationCenter::createOnConnection(token(), {}, channel);
    auto menubar = DistributedNotificationCenter::createOnConnection(token(), {}, channel);
    // The test owns mainCenter, so the default has to be cleared again at the end, before the
    // object goes out of scope.
    DistributedNotificationCenter::setDefaultForTesting(mainCenter.get());
    QObject context;
    QList<QStringList> remaining;
    menubar->addObserver(QStringLiteral("com.quelvo.Tarnwick.leftoversStateChanged"), &context,
                         [&](const QString&, const QVariantMap& info) {
                             QStringList ids = info.value(QStringLiteral("remainingGroupIDs")).toStringList();
                             // Sorting makes the comparison below independent of the order in
                             // which the identifiers were sent.
                             ids.sort();
                             remaining << ids;
                         });

    CommandCenter commands;
    AppDelegate::Services delegateServices;
    delegateServices.center = mainCenter.get();
    delegateServices.workspace = &workspace;
    delegateServices.commands = &commands;
    delegateServices.syncLoginItem = [] {};
    AppDelegate delegate(delegateServices);
    // The observers and the window must be in place before the request is posted, because a D-Bus
    // signal is not kept for a later listener. The delegate and the window share one
    // CommandCenter, so a request taken from the bus can reach the window.
    delegate.installCommandObservers();
    ContentView::Services services;
    services.commands = &commands;
    services.workspace = &workspace;
    auto window = std::make_unique<MainWindow>(services, nullptr);
    window->resize(1200, 720);
    window->show();
    QTest::qWait(50);

    // The menu-bar application hands over a just-removed application.
    const PendingUninstallItem editor = pending(QStringLiteral("com.vendor.Editor"), QStringLiteral("Editor.app"));
    // The hand-over file is written before the post, since the notification carries no items and
    // the scan has to find them on disk.
    PendingUninstallStore::save({editor}, 100);
    menubar->post(QStringLiteral("com.quelvo.Tarnwick.requestScanLeftovers"));

    LeftoversVM& vm = LeftoversVM::shared();
    // qWaitFor keeps the event loop running, which the bus delivery needs in order to arrive while
    // the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() == LeftoversVM::Stage::results; }, 20000));
    EXPECT_TRUE(vm.scanMode().targeted);
    EXPECT_EQ(vm.scanMode().items, QList<PendingUninstallItem>{editor});
    EXPECT_FALSE(QFile::exists(PendingUninstallStore::filePath())) << "the window deletes the file it scanned";
    DockedSidebarController* card = window->contentView()->card(BarModule::leftovers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->isShown(); }, 10000));
    LeftoversView* page = nullptr;
    // Each poll starts afresh with the hosted widget itself, then its children, then the card's
    // own view. A hosted view that is still null simply leads to another round.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* hosted = card->hostedView();
        page = qobject_cast<LeftoversView*>(hosted);
        if (!page && hosted)
            page = hosted->findChild<LeftoversView*>();
        if (!page && card->cardView())
            page = card->cardView()->findChild<LeftoversView*>();
        return page != nullptr;
    }, 10000));
    EXPECT_EQ(page->currentScreen(), LeftoversView::Screen::results);
    EXPECT_EQ(vm.groups().size(), 2);
    // The plist, the cache folder and the Application Support folder make three, all selected
    // before the test toggles anything.
    EXPECT_EQ(vm.selectedCount(), 3);

    // A newer batch arrives meanwhile; one file of the id-keyed group is kept.
    const PendingUninstallItem later = pending(std::nullopt, QStringLiteral("Later.app"));
    // The window deleted the first file after its scan, so this save creates a new one. Editor is
    // in both batches, while Later.app has never been scanned.
    PendingUninstallStore::save({editor, later}, 200);
    // Toggling the cache folder takes it out of the selection: 3 - 1 = 2.
    for (const LeftoverItem& item : vm.allItems())
        if (item.url.displayPath().endsWith(QStringLiteral("Caches/com.vendor.Editor")))
            vm.toggleItem(item.url);
    ASSERT_EQ(vm.selectedCount(), 2);

    page->deleteSelected();
    DeletionSheetView* review = nullptr;
    // deleteSelected() hands back no sheet, so the test looks for a visible one among the
    // application's widgets.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* sheet = qobject_cast<DeletionSheetView*>(w); sheet && sheet->isVisible())
                review = sheet;
        return review != nullptr;
    }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->viewModel().isReviewRead(); }, 10000));
    review->triggerActionButton();  // Delete
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return review->viewModel().phase() == DeletionSheetViewModel::Phase::finished; }, 20000));
    review->triggerActionButton();  // Done: the removed files go back to the view model

    EXPECT_FALSE(tree.exists("home/Library/Preferences/com.vendor.Editor.plist"));
    EXPECT_FALSE(tree.exists("home/Library/Application Support/Editor"));
    EXPECT_TRUE(tree.exists("home/Library/Caches/com.vendor.Editor/blob")) << "deselected: kept";
    EXPECT_TRUE(tree.exists("home/Library/Caches/Unrelated/keep"));
    // Nothing waits between the Done press and this check, so the view model must have dropped the
    // removed files by the time the press returns. The cache folder keeps the one group alive.
    ASSERT_EQ(vm.groups().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !remaining.isEmpty(); }, 15000));
    // Identifiers arrive in lower case, and an item without one goes by its name without the
    // extension: Later.app becomes "later". It counts as remaining although this cleaning never
    // dealt with it.
    EXPECT_EQ(remaining.first(), (QStringList{"com.vendor.editor", "later"}));
    const auto file = PendingUninstallStore::read();
    ASSERT_TRUE(file);
    // Editor stays in the file because its cache folder was kept, and Later.app because its batch
    // came after the scan.
    EXPECT_EQ(file->items, (QList<PendingUninstallItem>{editor, later}));

    DockedSidebarController::hideAll(false);
    // The view model is shared by the whole process, so a targeted mode left behind would carry
    // over into later tests.
    vm.setGlobalMode();
    window.reset();
    DistributedNotificationCenter::setDefaultForTesting(nullptr);
    platform::Workspace::setSharedForTesting(nullptr);
    ResidueRulesStore::resetForTesting();
}
