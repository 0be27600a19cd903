/*
 * Drives a MenubarAppDelegate through launch, settings changes, clipboard capture, panel toggling
 * and termination, with in-memory or fixed substitutes for its services. Each delegate test builds
 * one Rig, which installs process-wide replacements, creates the delegate and records what its
 * hooks report in counters and lists. Work that the delegate defers reaches those records only
 * when a test drains the main thread, advances the test clock or pumps the event loop, so many
 * checks come in pairs, before and after. The last two tests call the panel over the real session
 * bus from a second connection and skip themselves where there is none.
 */
#include "app/panels/PanelWindowSystem.h"
#include "features/overview/OverviewViewModel.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/shell/MenubarAppDelegate.h"
#include "menubar/shell/ClipboardCard.h"
#include "menubar/shell/PanelBus.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/Pasteboard.h"
#include "menubar/shell/StatusIcon.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/PlistDefaults.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QLabel>

#include <tuple>

namespace {

class LocalCenter final : public platform::DistributedNotificationCenter {
public:
    LocalCenter() = default;
};

class AnchorButton final : public StatusItemButton {
public:
    using StatusItemButton::StatusItemButton;
    void setImage(const QImage&) override {}
    QImage image() const override { return {}; }
    // In upward coordinates the item spans 880 to 896, inside the strip that FixedScreens leaves
    // between the visible frame's top at 875 and the screen's top at 900.
    QRect anchorRect() const override { return panels::screenRectToQt({300, 880, 20, 16}); }
};

class FixedScreens final : public panels::PanelWindowSystem {
public:
    std::vector<panels::ScreenFrames> screens() const override { return {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}; }
    std::optional<panels::ScreenFrames> mainScreen() const override { return screens().front(); }
};

// Owns everything the delegate is given by address, so a Rig must outlive its delegate. The tests
// change its fields between calls to steer the delegate, and read the counters to see what it did.
struct Rig {
    tw::test::FixtureTree home;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    platform::TestClock clock;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::FakeWorkspace workspace;
    LocalCenter distributed;
    PollingControlStandIn polling;
    MainAppLauncher launcher{&workspace, &distributed};
    FixedScreens screens;
    QList<bool> monitorSwitch;
    clipboard::MemoryPasteboard pasteboard;
    int cues = 0;
    QList<QVariantMap> cleanups;
    int terminated = 0, flushed = 0, resizes = 0;
    // The answer of the dropReinstalledApps hook: false sends the inbox route back to the
    // overview, true keeps the route and leads to a flush.
    bool pendingAfterDrop = false;
    // Read each time the content factory runs, so a change reaches only content that is built
    // later.
    int contentHeight = 320;
    std::unique_ptr<MenubarAppDelegate> delegate;
    // Runs while the launch makes the overview model.
    std::function<void()> whileMakingTheModel;

    // The bus export is off unless a test asks for it, so the other tests claim no object on the
    // session bus.
    explicit Rig(bool exportPanelOnBus = false) {
        roots = std::make_unique<tw::test::ScopedRoots>(home.folder(QStringLiteral("Zuhause \u00f6")));
        // Clock, defaults suite and screens are process-wide pointers into this rig. They are set
        // before the delegate is constructed, and the destructor has to take them back before the
        // members they point to go away.
        platform::Clock::setCurrent(&clock);
        platform::Defaults::setGroupSuiteForTesting(&group);
        panels::PanelWindowSystem::setSharedForTesting(&screens);
        MenubarAppDelegate::Services s;
        s.workspace = &workspace;
        s.distributed = &distributed;
        s.polling = &polling;
        s.launcher = &launcher;
        s.makeStatusItem = [](QObject* parent) { return new AnchorButton(parent); };
        s.makeOverviewModel = [this](QObject* parent) {
            // Calling an empty std::function throws, and only one test sets this one.
            if (whileMakingTheModel)
                whileMakingTheModel();
            OverviewServices os;
            os.constructionFacts = [](OverviewState&) {};
            return new OverviewViewModel(os, parent);
        };
        s.loadOverview = [](OverviewViewModel&) {};
        s.exportPanelOnBus = exportPanelOnBus;
        s.pasteboard = &pasteboard;
        s.playCaptureCue = [this] { ++cues; };
        delegate = std::make_unique<MenubarAppDelegate>(s);
        // The hooks go in after construction but before any test launches the delegate, so calls
        // made during the launch are recorded too.
        MenubarAppDelegate::Hooks h;
        h.setUninstallMonitorEnabled = [this](bool on) { monitorSwitch << on; };
        // Reads the field at call time through the captured rig, so a test can change the answer
        // between two clicks.
        h.dropReinstalledApps = [this] { return pendingAfterDrop; };
        h.flushPendingUninstalls = [this] { ++flushed; };
        h.cleanupFinished = [this](const QVariantMap& info) { cleanups << info; };
        h.willTerminate = [this] { ++terminated; };
        delegate->setHooks(h);
        delegate->setContentFactory([this](std::function<void()>) {
            auto* l = new QLabel("content");
            // A fixed height gives the panel a known size to fit: 320 here, which the resize test
            // later expects as the panel's height.
            l->setFixedHeight(contentHeight);
            return l;
        });
        // Counts posts of the notification, not changes of the panel's size.
        platform::NotificationCenter::defaultCenter().addObserver(
            menubarpanel::needsResizeNotification, delegate.get(), [this](const QString&, const QVariantMap&) {
                ++resizes;
            });
    }
    // The order matters: the delegate goes first, then the work it left queued runs while the
    // replaced clock, defaults and screens are still installed. Only then are the globals cleared,
    // and the folder roots are released last.
    ~Rig() {
        delegate.reset();
        platform::MainThread::drain();
        panels::PanelWindowSystem::setSharedForTesting(nullptr);
        platform::Defaults::resetForTesting();
        platform::Clock::setCurrent(nullptr);
        roots.reset();
    }
    bool shown() const { return delegate->panelController()->isShown(); }
};

}  // namespace

TEST(MenubarAppDelegate, ASecondCopyEndsRightAfterLaunch) {
    Rig rig;
    rig.workspace.registration = platform::ApplicationRegistration::Secondary;
    EXPECT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::terminates);
    EXPECT_EQ(rig.delegate->statusItem(), nullptr);
    // An empty list means the hook was not called at all, not even with false.
    EXPECT_TRUE(rig.monitorSwitch.isEmpty());
}

TEST(MenubarAppDelegate, TheLaunchKeepsTheAnswerOfTheNameClaimedBeforeIt) {
    // main claims the name before the rest of the start-up; the launch must
    // neither ask the bus again nor build anything in a copy that must end.
    for (const auto [first, later, outcome] :
         {std::tuple{platform::ApplicationRegistration::Primary, platform::ApplicationRegistration::Secondary,
                     MenubarAppDelegate::LaunchOutcome::running},
          std::tuple{platform::ApplicationRegistration::Secondary, platform::ApplicationRegistration::Primary,
                     MenubarAppDelegate::LaunchOutcome::terminates}}) {
        Rig rig;
        rig.workspace.registration = first;
        EXPECT_EQ(rig.delegate->claimBusName(), outcome);
        EXPECT_EQ(rig.delegate->statusItem(), nullptr);
        // The registration is flipped between the two calls, so a launch that asked again would
        // give the opposite outcome: Primary then Secondary must still be running, Secondary then
        // Primary must still terminate.
        rig.workspace.registration = later;
        EXPECT_EQ(rig.delegate->applicationDidFinishLaunching(), outcome);
        // One comparison covers both rows: a status item exists exactly when the copy keeps
        // running.
        EXPECT_EQ(rig.delegate->statusItem() != nullptr, outcome == MenubarAppDelegate::LaunchOutcome::running);
    }
}

TEST(MenubarAppDelegate, LaunchStartsTheReadingsAndAppliesTheSettingsOnEachChange) {
    Rig rig;
    ASSERT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::running);
    EXPECT_EQ(rig.polling.options(), 31);
    EXPECT_EQ(rig.polling.memoryMode(), PollingControl::MemoryMode::light);
    ASSERT_NE(rig.delegate->statusItem(), nullptr);
    // Absent setting: the monitor stays off.
    EXPECT_EQ(rig.monitorSwitch, QList<bool>{false});

    rig.group.set(MenubarAppDelegate::suggestCleanupKey, true);
    rig.distributed.post(MenubarAppDelegate::settingsChangedNotification);
    rig.distributed.post(MenubarAppDelegate::settingsChangedNotification);  // unchanged: asked again
    EXPECT_EQ(rig.monitorSwitch, (QList<bool>{false, true, true}));

    // The payload must reach the cleanup hook unchanged, non-ASCII text included.
    rig.distributed.post(MenubarAppDelegate::leftoversStateChangedNotification,
                         {{"remainingGroupIDs", QStringList{"Grüße"}}});
    ASSERT_EQ(rig.cleanups.size(), 1);
    EXPECT_EQ(rig.cleanups[0].value("remainingGroupIDs").toStringList(), QStringList{"Grüße"});
}

TEST(MenubarAppDelegate, RecordsTheClipboardWithItsCueFromTheSecondCapture) {
    Rig rig;
    // The switch on and the panel's clipboard setting never written: recording runs.
    rig.group.set(QStringLiteral("clipboard.recording.enabled"), true);
    // Put on the pasteboard before the launch, so that the first capture already finds content.
    rig.pasteboard.setText(QStringLiteral("Grüße"));
    rig.delegate->applicationDidFinishLaunching();
    ASSERT_NE(rig.delegate->clipboardRecorder(), nullptr);
    EXPECT_TRUE(rig.delegate->clipboardRecorder()->isPolling());
    // The clipboard is read on a worker; its result comes back queued.
    const auto captured = [&] {
        return tw::test::pumpUntil([&] { return !rig.delegate->clipboardRecorder()->isCapturing(); });
    };
    ASSERT_TRUE(captured());
    EXPECT_EQ(rig.cues, 0);  // the first capture of the process is silent
    EXPECT_NE(rig.delegate->clipboardSource()->currentKind(), ClipboardCardSource::Kind::empty);

    // Secret content: no cue, and the card keeps the last preview.
    rig.pasteboard.setContent({{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    // The poll runs on the test clock, so time must be advanced before waiting: with no capture
    // under way, captured() is true at once and would prove nothing.
    rig.clock.advance(0.4);
    ASSERT_TRUE(captured());
    EXPECT_EQ(rig.cues, 0);
    EXPECT_FALSE(rig.delegate->clipboardSource()->currentDetail().contains("hunter2"));
    rig.pasteboard.setText(QStringLiteral("Köln"));
    rig.clock.advance(0.4);
    ASSERT_TRUE(captured());
    // Three captures make one cue: the first is silent, the secret one is silent, and this one
    // counts.
    EXPECT_EQ(rig.cues, 1);
    // The two entries are the first and the last text; the secret content added none. The count is
    // waited for because it can arrive after the capture has ended.
    EXPECT_TRUE(tw::test::pumpUntil([&] { return rig.delegate->clipboardSource()->entryCount() == 2; }));

    // An explicit "off" pauses the poll on the toggle notification.
    rig.group.set(QStringLiteral("settings.menubar.showClipboard"), false);
    // The handler is called directly, so the recorder looks at the setting again without a
    // notification being posted.
    rig.delegate->clipboardRecorder()->handleToggleChanged();
    EXPECT_FALSE(rig.delegate->clipboardRecorder()->isPolling());
    rig.delegate->applicationWillTerminate();
    EXPECT_EQ(rig.delegate->clipboardRecorder(), nullptr);
}

TEST(MenubarAppDelegate, TheStatusItemTogglesAndRefreshesTheInbox) {
    Rig rig;
    rig.delegate->applicationDidFinishLaunching();
    // With the route left as it was at launch, toggling simply opens and then closes.
    rig.delegate->togglePanel();
    EXPECT_TRUE(rig.shown());
    rig.delegate->togglePanel();
    EXPECT_FALSE(rig.shown());

    // The inbox with nothing left: the panel opens as usual, then the route
    // goes back to the overview and the panel is resized.
    rig.delegate->router().setRoute(PanelRouter::Route::uninstallInbox);
    // pendingAfterDrop is still false here, so the deferred step finds nothing left to remove. The
    // route changes only in the drain below, not during the click.
    rig.delegate->togglePanel();
    EXPECT_TRUE(rig.shown());
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::uninstallInbox);
    platform::MainThread::drain();
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::overview);
    // Counted since the rig was built, so the plain open and close above posted no resize.
    EXPECT_EQ(rig.resizes, 1);

    // Removals still pending while open: the click closes, the inbox display follows.
    rig.delegate->router().setRoute(PanelRouter::Route::uninstallInbox);
    rig.pendingAfterDrop = true;
    rig.delegate->togglePanel();
    EXPECT_FALSE(rig.shown());
    // Still zero from the first inbox visit as well: with nothing pending, no flush was made.
    EXPECT_EQ(rig.flushed, 0);
    platform::MainThread::drain();
    EXPECT_EQ(rig.flushed, 1);
    EXPECT_EQ(rig.delegate->router().route(), PanelRouter::Route::uninstallInbox);
}

TEST(MenubarAppDelegate, TheResizeNotificationRefitsAfterThePosterReturns) {
    Rig rig;
    rig.delegate->applicationDidFinishLaunching();
    rig.delegate->togglePanel();
    const auto height = [&] { return rig.delegate->panelController()->panel()->geometry().height(); };
    EXPECT_EQ(height(), 320);
    // Changing the label alone is not what the test relies on; the notification below asks for the
    // refit from 320 to 410.
    rig.delegate->panelController()->panel()->findChild<QLabel*>()->setFixedHeight(410);
    platform::NotificationCenter::defaultCenter().post(menubarpanel::needsResizeNotification);
    EXPECT_EQ(height(), 320);
    platform::MainThread::drain();
    // The drain need not bring the panel to its final height, so the loop is pumped until it does.
    // The result is not checked here because the next line reports the actual height on failure.
    tw::test::pumpUntil([&] { return height() == 410; }, 5000);
    EXPECT_EQ(height(), 410);
}

TEST(MenubarAppDelegate, QuitClosesThePanelAndStopsTheWorkersOnce) {
    Rig rig;
    rig.delegate->applicationDidFinishLaunching();
    rig.delegate->togglePanel();
    rig.delegate->applicationWillTerminate();
    // A repeated call must be harmless: the willTerminate hook has still run only once.
    rig.delegate->applicationWillTerminate();
    EXPECT_FALSE(rig.shown());
    EXPECT_EQ(rig.terminated, 1);
    EXPECT_EQ(rig.polling.activity(), PollingControl::Activity::background);
}

TEST(PanelBus, ACallOnTheSessionBusTogglesThePanel) {
    QDBusConnection own = QDBusConnection::sessionBus();
    if (!own.isConnected())
        GTEST_SKIP() << "no session bus";
    int toggles = 0;
    bool shown = false;
    // A local flag plays the panel: the first callback flips it and the last reports it for
    // IsShown. The two between stay empty because this test calls only Toggle and IsShown.
    PanelBusAdaptor adaptor({[&] { ++toggles; shown = !shown; }, {}, {}, [&] { return shown; }});
    ASSERT_TRUE(adaptor.exportOn(own));
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tw-panel-peer");
    ASSERT_TRUE(peer.isConnected());
    const auto call = [&](const QString& method) {
        // The adaptor answers on this same thread, so a blocking call would wait for a reply that
        // the thread could not give. The call is sent asynchronously and the event loop pumped
        // until it finishes.
        QDBusPendingCall pending = peer.asyncCall(QDBusMessage::createMethodCall(
            own.baseService(), PanelBusAdaptor::objectPath(), PanelBusAdaptor::interfaceName(), method));
        EXPECT_TRUE(tw::test::pumpUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    };
    EXPECT_EQ(call("Toggle").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(toggles, 1);
    const QDBusMessage isShown = call("IsShown");
    ASSERT_EQ(isShown.arguments().size(), 1);
    EXPECT_TRUE(isShown.arguments()[0].toBool());
    // The session connection is shared by the process and outlives this test, while the adaptor is
    // a local, so the path is freed for the next export.
    own.unregisterObject(PanelBusAdaptor::objectPath());
    QDBusConnection::disconnectFromBus("tw-panel-peer");
}

TEST(PanelBus, CallsDeliveredWhileTheLaunchStillBuildsAreAnsweredThenCarriedOut) {
    QDBusConnection own = QDBusConnection::sessionBus();
    if (!own.isConnected())
        GTEST_SKIP() << "no session bus";
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tw-early-peer");
    ASSERT_TRUE(peer.isConnected());
    Rig rig(true);
    // A default-constructed message is not a ReplyMessage, so the checks after the launch also
    // fail if the callback never ran.
    QDBusMessage isShown, show, close;
    // The object is on the bus before the model, the status item and the
    // panel exist: calls delivered then must neither crash nor be lost.
    rig.whileMakingTheModel = [&] {
        // Pumping the event loop here, inside the model factory, is what gets the calls delivered
        // in the middle of the launch.
        const auto call = [&](const char* method) {
            QDBusPendingCall pending = peer.asyncCall(QDBusMessage::createMethodCall(
                own.baseService(), PanelBusAdaptor::objectPath(), PanelBusAdaptor::interfaceName(),
                QString::fromLatin1(method)));
            EXPECT_TRUE(tw::test::pumpUntil([&] { return pending.isFinished(); }));
            return pending.reply();
        };
        isShown = call("IsShown");
        show = call("Show");
    };
    ASSERT_EQ(rig.delegate->applicationDidFinishLaunching(), MenubarAppDelegate::LaunchOutcome::running);
    ASSERT_EQ(isShown.type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(isShown.arguments().size(), 1);
    EXPECT_FALSE(isShown.arguments()[0].toBool());
    EXPECT_EQ(show.type(), QDBusMessage::ReplyMessage);
    // The Show waits for the turn after the launch, when the panel exists.
    platform::MainThread::drain();
    EXPECT_TRUE(rig.shown());
    // Ends the delegate while the peer connection still exists; the rig's destructor then only has
    // to clean up.
    rig.delegate->applicationWillTerminate();
    QDBusConnection::disconnectFromBus("tw-early-peer");
}
