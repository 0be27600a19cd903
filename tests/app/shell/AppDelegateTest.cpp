/*
 * Checks how AppDelegate turns distributed notifications into requests on a CommandCenter, which
 * of several running copies stays, and when closing windows ends the app. Most tests build a
 * Harness, whose in-process centre and fake workspace let them post a request or choose a
 * registration and read the outcome at once. Two tests use a centre on a connection with ShellPeer
 * processes instead, so they wait for conditions with a timeout. In both setups the command
 * observers have to be listening before a request is posted.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/CommandCenter.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

using platform::ApplicationRegistration;
using platform::DistributedNotificationCenter;
using platform::FakeWorkspace;
using platform::RunningApplication;
using tw::test::ShellPeer;
using tw::test::uniqueToken;

namespace {

// A distributed centre that stays in this process.
class LocalCenter final : public DistributedNotificationCenter {
public:
    LocalCenter() = default;
};

// The delegate is declared last because its initializer takes the addresses of the members above
// it. Members are destroyed in reverse order, so the delegate also goes before the objects its
// Services point to. The login lambda keeps this, so a Harness has to stay where it was built.
struct Harness {
    LocalCenter center;
    FakeWorkspace workspace;
    CommandCenter commands;
    int loginSyncs = 0;
    AppDelegate delegate{[this] {
        AppDelegate::Services s;
        s.center = &center;
        s.workspace = &workspace;
        s.commands = &commands;
        s.syncLoginItem = [this] { ++loginSyncs; };
        s.bundleIdentifier = QStringLiteral("com.quelvo.Tarnwick");
        // Matches the pid of self in OnlyTheNameOwnerStays, which is how the delegate's own entry
        // in the running list differs from the copies with pids 10 and 11.
        s.processIdentifier = 99;
        return s;
    }()};
};

}  // namespace

TEST(AppDelegate, RequestsOnlyFillTheMailboxWhenWellFormed) {
    struct Case {
        const char* name;
        QVariantMap userInfo;
        // The module expected in the mailbox; nullopt means the post has to leave it empty.
        std::optional<BarModule::Case> module;
        bool settings = false, about = false, leftovers = false;
    };
    const QString openModule = AppDelegate::openModuleNotification;
    // Ids match by exact case, so "Browser" is refused where "browser" is taken. The one-element
    // string list matters because QVariant would convert it to the string "browser"; the value has
    // to be a string already.
    const Case cases[] = {
        {"duplicateFinder", {{"module", "duplicateFinder"}}, BarModule::duplicateFinder},
        {"browser", {{"module", "browser"}}, BarModule::browser},
        {"unknown id", {{"module", "Browser"}}, std::nullopt},
        {"number under module", {{"module", 2}}, std::nullopt},
        {"string list under module", {{"module", QStringList{"browser"}}}, std::nullopt},
        {"no user info", {}, std::nullopt},
        {"other key", {{"mod", "browser"}}, std::nullopt},
    };
    // Each case gets a new Harness, so a module left pending by one case cannot make the next one
    // pass.
    for (const Case& c : cases) {
        Harness h;
        h.delegate.installCommandObservers();
        h.center.post(openModule, c.userInfo);
        EXPECT_EQ(h.commands.pendingOpenModule().has_value(), c.module.has_value()) << c.name;
        // Presence was compared above; the value is read only when both sides have one, since
        // dereferencing an empty optional is undefined.
        if (c.module && h.commands.pendingOpenModule())
            EXPECT_EQ(h.commands.pendingOpenModule()->value(), *c.module) << c.name;
        EXPECT_FALSE(h.commands.openSettings() || h.commands.openAbout() || h.commands.requestScanLeftovers());
    }

    Harness h;
    h.delegate.installCommandObservers();
    // The notification's name alone decides the request: a valid module id sent along with it must
    // not fill the mailbox.
    h.center.post(AppDelegate::openAboutNotification, {{"module", "browser"}, {"junk", 1}});
    EXPECT_TRUE(h.commands.openAbout());
    EXPECT_FALSE(h.commands.pendingOpenModule().has_value());
    h.center.post(AppDelegate::openSettingsNotification);
    h.center.post(AppDelegate::requestScanLeftoversNotification);
    EXPECT_TRUE(h.commands.openSettings());
    EXPECT_TRUE(h.commands.requestScanLeftovers());
}

// Only the copy that stays announces "ready", once its observers listen: a
// launcher that heard it from a copy about to quit would lose its request.
TEST(AppDelegate, ReadyIsAnnouncedByTheCopyThatStaysOnceTheObserversListen) {
    for (const auto registration : {ApplicationRegistration::Primary, ApplicationRegistration::Secondary}) {
        Harness h;
        h.workspace.registration = registration;
        // Another copy, pid 10, is listed in both rounds, so only the registration differs between
        // staying and leaving.
        h.workspace.running.insert("com.quelvo.Tarnwick", {{"com.quelvo.Tarnwick", ":1.5", 10}});
        int readies = 0;
        QObject ctx;
        // A launcher that sends its request the moment it hears "ready".
        h.center.addObserver(AppDelegate::readyNotification, &ctx, [&](const QString&, const QVariantMap&) {
            ++readies;
            // Posted from inside the "ready" handler, so it is lost unless the command observers
            // were installed before "ready" went out. A copy that leaves posts no "ready", so its
            // mailbox stays empty too.
            h.center.post(AppDelegate::openModuleNotification, {{"module", "leftovers"}});
        });
        h.delegate.applicationWillFinishLaunching();
        EXPECT_EQ(readies, 0) << "not before it knows whether it stays";
        h.delegate.enforceSingleInstance();
        const bool stays = registration == ApplicationRegistration::Primary;
        EXPECT_EQ(readies, stays ? 1 : 0);
        EXPECT_EQ(h.commands.pendingOpenModule().has_value(), stays);
        if (stays)
            EXPECT_EQ(h.commands.pendingOpenModule()->value(), BarModule::leftovers);
    }
}

TEST(AppDelegate, EachRequestCrossesFromAnotherProcess) {
    // The peers are given this same channel, which is how their posts reach the centre here.
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    FakeWorkspace workspace;
    CommandCenter commands;
    AppDelegate::Services s;
    s.center = center.get();
    s.workspace = &workspace;
    s.commands = &commands;
    s.syncLoginItem = [] {};
    AppDelegate delegate(s);
    delegate.installCommandObservers();
    QSignalSpy moduleChanges(&commands, &CommandCenter::pendingOpenModuleChanged);
    // Each peer posts the end marker last. Once it arrives the earlier posts have been handled,
    // which is what makes checking for an absent effect meaningful.
    int ends = 0;
    QObject ctx;
    center->addObserver("tw.test.end", &ctx, [&](const QString&, const QVariantMap&) { ++ends; });

    ShellPeer rejected({"post", channel, "com.quelvo.Tarnwick.openModule?module=s:nonsense",
                        "com.quelvo.Tarnwick.openModule?module=i:3", "com.quelvo.Tarnwick.openModule",
                        "tw.test.end"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 60000));
    // The spy also catches a value that was set and cleared again, which the empty mailbox below
    // would not show.
    EXPECT_EQ(moduleChanges.count(), 0);
    EXPECT_FALSE(commands.pendingOpenModule().has_value());

    ShellPeer accepted({"post", channel, "com.quelvo.Tarnwick.openModule?module=s:duplicateFinder",
                        "com.quelvo.Tarnwick.openModule?module=s:duplicateFinder",
                        "com.quelvo.Tarnwick.openSettings", "com.quelvo.Tarnwick.openAbout?any=i:1",
                        "com.quelvo.Tarnwick.requestScanLeftovers", "tw.test.end"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 2; }, 60000));
    ASSERT_TRUE(commands.pendingOpenModule().has_value());
    EXPECT_EQ(commands.pendingOpenModule()->value(), BarModule::duplicateFinder);
    EXPECT_EQ(moduleChanges.count(), 1) << "the repeated request leaves the value as it was";
    EXPECT_TRUE(commands.openSettings());
    EXPECT_TRUE(commands.openAbout());
    EXPECT_TRUE(commands.requestScanLeftovers());
}

TEST(AppDelegate, OnlyTheNameOwnerStays) {
    const RunningApplication self{"com.quelvo.Tarnwick", ":1.9", 99};
    const RunningApplication first{"com.quelvo.Tarnwick", ":1.5", 10};
    const RunningApplication second{"com.quelvo.Tarnwick", ":1.7", 11};
    struct Case {
        const char* name;
        ApplicationRegistration registration;
        QList<RunningApplication> running;
        AppDelegate::LaunchOutcome outcome;
        QList<RunningApplication> activated;
        int loginSyncs;
    };
    using O = AppDelegate::LaunchOutcome;
    // Registration decides first: the owner stays although pid 10 is running. A secondary copy
    // skips itself wherever it stands in the list and activates the first other one, so {self,
    // first, second} brings forward pid 10 and not 11. With only itself listed there is nobody to
    // hand over to, so it stays and syncs the login item.
    const Case cases[] = {
        {"owner", ApplicationRegistration::Primary, {self, first}, O::stays, {}, 1},
        {"no bus", ApplicationRegistration::NoBus, {}, O::stays, {}, 1},
        {"second copy", ApplicationRegistration::Secondary, {first, self}, O::terminates, {first}, 0},
        {"third copy", ApplicationRegistration::Secondary, {self, first, second}, O::terminates, {first}, 0},
        {"owner gone meanwhile", ApplicationRegistration::Secondary, {self}, O::stays, {}, 1},
    };
    for (const Case& c : cases) {
        Harness h;
        h.workspace.registration = c.registration;
        h.workspace.running.insert("com.quelvo.Tarnwick", c.running);
        EXPECT_EQ(h.delegate.enforceSingleInstance(), c.outcome) << c.name;
        EXPECT_EQ(h.workspace.activated, c.activated) << c.name;
        EXPECT_EQ(h.loginSyncs, c.loginSyncs) << c.name;
    }
}

TEST(AppDelegate, TwoCopiesStartedTogetherLeaveExactlyOne) {
    const QString channel = uniqueToken();
    // A fresh id for each run makes the peers compete with each other and not with a copy running
    // under the app's own id.
    const QString id = QStringLiteral("com.quelvo.test.") + uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    int readies = 0;
    QObject ctx;
    // Added before any peer starts, so no early "ready" goes uncounted.
    center->addObserver(AppDelegate::readyNotification, &ctx, [&](const QString&, const QVariantMap&) { ++readies; });
    ShellPeer a({"mainapp", channel, id});
    ShellPeer b({"mainapp", channel, id});
    auto decided = [](ShellPeer& p) { return p.waitForLine("STAYS", 100) || p.waitForLine("TERMINATES", 0); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return decided(a) && decided(b); }, 60000));
    // Either peer may win the race. If neither stayed, b is taken as the stayer and the first
    // check fails; if both did, b is the leaver and its STAYS check fails.
    ShellPeer& stayer = a.lines().contains("STAYS") ? a : b;
    ShellPeer& leaver = &stayer == &a ? b : a;
    EXPECT_TRUE(stayer.lines().contains("STAYS"));
    EXPECT_TRUE(leaver.lines().contains("TERMINATES"));
    EXPECT_FALSE(leaver.lines().contains("STAYS"));
    EXPECT_TRUE(leaver.waitForExit());
    // Only the one that stays syncs the login item and announces readiness.
    EXPECT_TRUE(stayer.lines().contains("LOGIN_SYNC"));
    EXPECT_FALSE(leaver.lines().contains("LOGIN_SYNC"));
    // The leaver has quit, and a poster quits only once its posts were
    // checked: any "ready" of its own would have arrived by now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readies == 1; }, 60000));
    // The one that left brought the other forward.
    EXPECT_TRUE(stayer.waitForLine("ACTIVATED"));

    // A copy started later leaves as well.
    ShellPeer c({"mainapp", channel, id});
    EXPECT_TRUE(c.waitForLine("TERMINATES"));
    // Two in all: one from the first leaver and one from c.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stayer.lines().count("ACTIVATED") == 2; }, 60000));
    EXPECT_TRUE(stayer.process().state() == QProcess::Running);
    EXPECT_TRUE(c.waitForExit());
    // Delivers what is already queued, so that a "ready" from c would be counted before the last
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(readies, 1);
}

TEST(AppDelegate, QuitsAfterTheLastWindowOnlyWhenNoneIsVisible) {
    EXPECT_TRUE(AppDelegate::noWindowVisible());
    QWidget main, other, orderedOut;
    // winId() creates the native window without showing it, so this widget proves that visibility
    // counts and not existence.
    orderedOut.winId();  // exists, never shown
    main.show();
    other.show();
    EXPECT_FALSE(AppDelegate::noWindowVisible());
    main.close();
    Harness h;
    EXPECT_FALSE(h.delegate.applicationShouldTerminateAfterLastWindowClosed()) << "another window is visible";
    // Hidden, not closed: with main closed and orderedOut never shown, this leaves no visible
    // window.
    other.hide();
    EXPECT_TRUE(h.delegate.applicationShouldTerminateAfterLastWindowClosed());
}
