/*
 * Runs the menu bar delegate with its real wiring and follows a removed application from the
 * collector, through the inbox page, to the request sent to the main application. WiredRig adds
 * the monitor, icon cache, inbox and delegate to the panel rig; the delegate gets its services
 * first, and the wiring is installed on it afterwards. Tests then call
 * applicationDidFinishLaunching, move time with the rig's clock and drain the main thread's queue
 * before they look at deferred results.
 */
#include "app/panels/PanelWindowSystem.h"
#include "catalog/PendingUninstallStore.h"
#include "menubar/MenubarWiring.h"
#include "menubar/inbox/AppIconCache.h"
#include "menubar/inbox/AppUninstallMonitor.h"
#include "menubar/inbox/UninstallInboxQuickView.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "menubar/shell/ClipboardCard.h"
#include "menubar/shell/GearMenu.h"
#include "menubar/shell/MenubarAppDelegate.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/Roots.h"
#include "tests/menubar/PopoverRig.h"
#include "tests/menubar/inbox/InboxFixtures.h"

#include <gtest/gtest.h>

#include <QPushButton>

using namespace popover::test;

namespace {

// A status item that draws nothing and reports a fixed place. In upward coordinates it spans 880
// to 896, which lies in the strip between the visible area's top at 875 and the screen's top at
// 900.
class AnchorButton final : public StatusItemButton {
public:
    using StatusItemButton::StatusItemButton;
    void setImage(const QImage&) override {}
    QImage image() const override { return {}; }
    QRect anchorRect() const override { return panels::screenRectToQt({300, 880, 20, 16}); }
};

// One screen of 1440 by 900 whose visible part is 875 high, which leaves 25 for the bar at the
// top. Panel placement thus does not depend on the display the tests run on.
class FixedScreens final : public panels::PanelWindowSystem {
public:
    std::vector<panels::ScreenFrames> screens() const override { return {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}; }
    std::optional<panels::ScreenFrames> mainScreen() const override { return screens().front(); }
};

// The delegate with the real wiring over a fixture home: its own monitor,
// icon cache and inbox, a launcher that finds the main application running.
struct WiredRig : PanelRig {
    tw::test::FixtureTree tree;
    // Declared ahead of the monitor, icon cache and delegate, so the fixture folders stay in force
    // until those are destroyed.
    std::unique_ptr<tw::test::ScopedRoots> roots;
    FixedScreens screens;
    PollingControlStandIn pollingStandIn;
    clipboard::MemoryPasteboard pasteboard;
    UninstallInboxVM inbox;
    std::unique_ptr<AppUninstallMonitor> monitor;
    std::unique_ptr<AppIconCache> icons;
    std::unique_ptr<MenubarAppDelegate> delegate;
    QStringList requests;
    QObject ctx;

    WiredRig() {
        // The home folder's name has a space and letters outside ASCII, so each path built below
        // it has them too.
        roots = std::make_unique<tw::test::ScopedRoots>(tree.folder(QStringLiteral("Heim Ünï")),
                                                        tree.folder(QStringLiteral("sys")));
        // New roots forget the suites given before them.
        platform::Defaults::setGroupSuiteForTesting(&group);
        // Set before the delegate is made, so that whatever it places uses the fixed screen from
        // the start.
        panels::PanelWindowSystem::setSharedForTesting(&screens);
        const QString apps = platform::Roots::homePath(QStringLiteral("Applications"));
        // The folder is real but stays empty: a removed application exists in these tests only as
        // a report.
        QDir().mkpath(apps);
        monitor = std::make_unique<AppUninstallMonitor>(
            AppUninstallMonitor::Folders{{apps}, {platform::Roots::homePath(QStringLiteral(".Trash"))}});
        icons = std::make_unique<AppIconCache>(QStringList{apps});
        // With this entry the launcher takes its path for a running application, where requests go
        // out after a delay instead of waiting for a ready announcement.
        workspace.running.insert("com.quelvo.Tarnwick",
                                 {platform::RunningApplication{"com.quelvo.Tarnwick", ":1.9", 9}});
        distributed.addObserver(MainAppLauncher::requestScanLeftoversNotification, &ctx,
                                [this](const QString& name, const QVariantMap&) { requests << name; });

        MenubarAppDelegate::Services s;
        s.workspace = &workspace;
        s.distributed = &distributed;
        s.polling = &pollingStandIn;
        s.launcher = launcher.get();
        s.makeStatusItem = [](QObject* parent) { return new AnchorButton(parent); };
        // Called by the delegate when it needs its model, which then reads from the rig's silent
        // polling controller and belongs to the given parent.
        s.makeOverviewModel = [this](QObject* parent) {
            auto* model = new OverviewViewModel(quietServices(polling.get()), parent);
            return model;
        };
        // Loads nothing, so the overview stays as the quiet services leave it.
        s.loadOverview = [](OverviewViewModel&) {};
        s.exportPanelOnBus = false;
        s.pasteboard = &pasteboard;
        s.playCaptureCue = [] {};
        delegate = std::make_unique<MenubarAppDelegate>(s);

        MenubarWiring::Services w;
        w.monitor = monitor.get();
        w.icons = icons.get();
        w.inbox = &inbox;
        w.collector.icon = [](const auto&, const auto&, const auto&) { return QImage(); };
        // Answers yes without looking at the stored setting, so a report is collected even in a
        // test that never writes suggestCleanupKey.
        w.collector.suggestCleanup = [] { return true; };
        w.environment = environment();
        MenubarWiring::install(*delegate, w);
    }
    // The delegate goes first, while the monitor, icons and inbox it was wired to still exist. The
    // drain then runs calls that were already queued, and only after that is the fixed screen
    // withdrawn. The base class takes down the clock and the centres last.
    ~WiredRig() {
        delegate->applicationWillTerminate();
        delegate.reset();
        platform::MainThread::drain();
        panels::PanelWindowSystem::setSharedForTesting(nullptr);
    }

    // Gives null when there is no controller, when the panel is hidden, or when its content is of
    // another type, so a caller must test the result before using it.
    MenubarPopoverRoot* shownRoot() const {
        MenubarPanelController* controller = delegate->panelController();
        if (!controller || !controller->isShown() || !controller->panel())
            return nullptr;
        return qobject_cast<MenubarPopoverRoot*>(controller->panel()->content());
    }

    // Hands the collector a finished report directly, bypassing the monitor and the disk. Both
    // URLs name the place in the fixture's Applications folder where the app would have been.
    void removeApp(const QString& name, const QString& bundleID) {
        ConfirmedUninstall report;
        report.removed.bundleID = bundleID;
        report.removed.name = name;
        report.removed.originalURL = platform::Roots::homePath(QStringLiteral("Applications/") + name);
        report.referenceURL = report.removed.originalURL;
        MenubarWiring::collector(*delegate)->enqueuePendingUninstall(report);
    }
};

}  // namespace

TEST(MenubarWiring, ThePanelShowsTheRootWithTheGearTheClipboardCardAndTheDelegatesRouter) {
    WiredRig rig;
    ASSERT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::running);
    rig.delegate->togglePanel();
    MenubarPopoverRoot* root = rig.shownRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->findChild<GearMenuButton*>(), nullptr);
    EXPECT_NE(root->clipboardSlot()->findChild<ClipboardCardView*>(), nullptr);
    // The inbox page is not built along with the root; it appears once the route asks for it, as
    // the end of this test shows.
    EXPECT_EQ(root->inboxPage(), nullptr);
    // Within the panel, edge to edge: nothing of it is drawn outside.
    EXPECT_EQ(root->x(), 0);
    EXPECT_LE(root->width(), rig.delegate->panelController()->panel()->width());

    // The shell's router is the root's: switching it shows the inbox page.
    rig.delegate->router().setRoute(PanelRouter::Route::uninstallInbox);
    EXPECT_NE(qobject_cast<UninstallInboxQuickView*>(root->inboxPage()), nullptr);
    EXPECT_FALSE(root->overviewPage()->isVisible());
}

TEST(MenubarWiring, ACollectedRemovalOpensTheInboxAndItsActionHandsOverOnce) {
    WiredRig rig;
    ASSERT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::running);
    ASSERT_NE(MenubarWiring::collector(*rig.delegate), nullptr);
    rig.removeApp(QStringLiteral("Tidepool Ü.app"), QStringLiteral("com.saltmarsh.Tidepool"));
    // The inbox shows 0.8 s after the last report, and the panel opens on it.
    rig.clock.advance(1.0);
    platform::MainThread::drain();
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::uninstallInbox);
    MenubarPopoverRoot* root = rig.shownRoot();
    ASSERT_NE(root, nullptr);
    auto* page = qobject_cast<UninstallInboxQuickView*>(root->inboxPage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(rig.inbox.pending().size(), 1);

    page->actionButton()->click();
    // Half a second covers the launcher's 0.15 s delay, so the request has gone out by the time it
    // is counted.
    rig.clock.advance(0.5);
    platform::MainThread::drain();
    // One request, and the hand-over file already names the app when it goes out.
    EXPECT_EQ(rig.requests, QStringList{MainAppLauncher::requestScanLeftoversNotification});
    const auto payload = PendingUninstallStore::read();
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->items.size(), 1);
    EXPECT_EQ(payload->items[0].bundleID, QStringLiteral("com.saltmarsh.Tidepool"));
    EXPECT_FALSE(rig.delegate->panelController()->isShown());

    // The main application cleaned everything: the inbox empties but keeps
    // its route until the status item is used again.
    rig.distributed.post(MenubarAppDelegate::leftoversStateChangedNotification,
                         {{RemovedAppsCollector::remainingGroupIDsKey, QStringList{}}});
    platform::MainThread::drain();
    EXPECT_TRUE(rig.inbox.pending().isEmpty());
    EXPECT_FALSE(PendingUninstallStore::read());
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::uninstallInbox);
    rig.delegate->togglePanel();
    platform::MainThread::drain();
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::overview);
}

TEST(MenubarWiring, TheSettingStartsTheMonitorAndQuitJoinsTheWorkers) {
    WiredRig rig;
    // Written before the launch, so the delegate finds the setting when it starts.
    rig.group.set(MenubarAppDelegate::suggestCleanupKey, true);
    ASSERT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::running);
    EXPECT_TRUE(tw::test::pumpUntil([&] { return rig.monitor->isRunning(); }));

    // The rig's destructor calls this again, so ending twice has to be harmless.
    rig.delegate->applicationWillTerminate();
    EXPECT_FALSE(rig.monitor->isRunning());
    // Joined: nothing is left to run on either worker.
    rig.monitor->waitUntilIdle();
    // A preload asked for after the end must not run: the count of completed ones stays where it
    // was.
    const int preloads = rig.icons->completedPreloads();
    rig.icons->preload();
    EXPECT_EQ(rig.icons->completedPreloads(), preloads);
}
