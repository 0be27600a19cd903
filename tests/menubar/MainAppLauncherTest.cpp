/*
 * Checks how a request made in the menu bar reaches the main application. If that application
 * runs, it is activated and the request is posted after a short delay; if not, it is launched and
 * the request waits until the application announces that it is ready. The first three tests use a
 * fake workspace, a local notification centre and a hand-driven clock, all held by Harness, whose
 * observers record what is posted. The last test starts a real peer process through a shell script
 * and reads what arrived from that process's log.
 */
#include "menubar/MainAppLauncher.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMenu>

using platform::Clock;
using platform::DistributedNotificationCenter;
using platform::FakeWorkspace;
using platform::RunningApplication;
using platform::TestClock;

namespace {

class LocalCenter final : public DistributedNotificationCenter {
public:
    LocalCenter() = default;
};

const QString kMain = QStringLiteral("com.quelvo.Tarnwick");
const QStringList kRequests{MainAppLauncher::openModuleNotification, MainAppLauncher::openSettingsNotification,
                            MainAppLauncher::openAboutNotification,
                            MainAppLauncher::requestScanLeftoversNotification};

// The launcher keeps working with pointers to the workspace and the centre, so both are declared
// before it and are destroyed after it.
struct Harness {
    TestClock clock;
    LocalCenter center;
    FakeWorkspace workspace;
    MainAppLauncher launcher{&workspace, &center};
    QObject ctx;
    QList<std::pair<QString, QVariantMap>> posted;
    Harness() {
        Clock::setCurrent(&clock);
        for (const QString& n : kRequests)
            center.addObserver(n, &ctx, [this](const QString& name, const QVariantMap& info) { posted.append({name, info}); });
    }
    // The current clock is global, and it must not point at this harness's clock once that is
    // gone.
    ~Harness() { Clock::setCurrent(nullptr); }
    void mainAppRuns() { workspace.running.insert(kMain, {RunningApplication{kMain, ":1.3", 4242}}); }
};

}  // namespace

TEST(MainAppLauncher, RunningMainAppIsActivatedAndEachRequestPostedAfterTheDelay) {
    Harness h;
    h.mainAppRuns();
    h.launcher.openModule(BarModule::duplicateFinder);
    h.launcher.openAbout();
    EXPECT_EQ(h.workspace.activated.size(), 2);
    EXPECT_TRUE(h.workspace.launched.isEmpty());
    // The two steps close in on the delay from both sides: nothing is out at 0.14 s, and at 0.14 +
    // 0.01 = 0.15 s both requests are.
    h.clock.advance(0.14);
    EXPECT_TRUE(h.posted.isEmpty());
    h.clock.advance(0.01);
    ASSERT_EQ(h.posted.size(), 2);
    EXPECT_EQ(h.posted[0].first, MainAppLauncher::openModuleNotification);
    EXPECT_EQ(h.posted[0].second, QVariantMap({{"module", "duplicateFinder"}}));
    EXPECT_EQ(h.posted[1].first, MainAppLauncher::openAboutNotification);
    EXPECT_TRUE(h.posted[1].second.isEmpty());
}

TEST(MainAppLauncher, StoppedMainAppIsLaunchedAndOnlyTheNewestRequestWaitsForReady) {
    Harness h;
    h.workspace.installed.insert(kMain, "/opt/Tarnwick");
    h.launcher.openSettings();
    h.launcher.requestScanLeftovers();
    // Each request asks for a launch of its own. What the second call replaces is the waiting
    // request, so the settings request is never posted.
    EXPECT_EQ(h.workspace.launched, QStringList({kMain, kMain}));
    h.clock.advance(1);
    EXPECT_TRUE(h.posted.isEmpty());

    h.center.post(MainAppLauncher::mainAppReadyNotification);
    ASSERT_EQ(h.posted.size(), 1);
    EXPECT_EQ(h.posted[0].first, MainAppLauncher::requestScanLeftoversNotification);
    // Later announcements post nothing more.
    h.center.post(MainAppLauncher::mainAppReadyNotification);
    EXPECT_EQ(h.posted.size(), 1);
}

TEST(MainAppLauncher, MissingMainAppLaunchesNothingButTheRequestStillWaits) {
    Harness h;
    h.launcher.openModule(BarModule::browser);
    // The harness leaves workspace.installed empty, so there is no program to launch for the id.
    EXPECT_TRUE(h.workspace.launched.isEmpty());
    EXPECT_TRUE(h.workspace.activated.isEmpty());
    // Started by hand later: it still gets the request.
    h.center.post(MainAppLauncher::mainAppReadyNotification);
    ASSERT_EQ(h.posted.size(), 1);
    EXPECT_EQ(h.posted[0].second.value("module"), QVariant("browser"));
}

TEST(MainAppLauncher, RequestsReachARealMainApplicationWhetherStartedOrRunning) {
    tw::test::FixtureTree tree;
    // The same channel goes into the peer's command line and into this test's centre, which lets
    // the two processes hear each other.
    const QString channel = tw::test::uniqueToken();
    const QString id = QStringLiteral("com.quelvo.test.") + tw::test::uniqueToken();
    const QString log = tree.path("main.log");
    // With exec the peer takes the place of the shell instead of running as its child. Its output
    // goes to the log that the test polls.
    const QString script = tree.file(
        "Tarnwick", ("#!/bin/sh\nexec '" + tw::test::shellPeerPath() + "' mainapp " + channel + " " + id +
                     " detached > '" + log + "' 2>&1 < /dev/null\n")
                        .toUtf8());
    // A freshly written file is not executable, and the workspace has to start this one as a
    // program.
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    platform::LinuxWorkspace workspace(tree.root());
    workspace.setExecutable(id, script);
    auto center = DistributedNotificationCenter::createOnConnection(tw::test::uniqueToken(), {}, channel);
    MainAppLauncher launcher(&workspace, center.get());
    launcher.setMainAppBundleID(id);
    // Reads the log anew on each call and gives an empty string while the file does not exist yet,
    // so it can be polled from the start.
    auto logText = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    ASSERT_FALSE(launcher.isMainAppRunning());
    launcher.openModule(BarModule::duplicateFinder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().contains("pendingOpenModule=duplicateFinder"); }, 20000))
        << logText().toStdString();
    // The second request has to meet a running application; sent earlier, it would take the launch
    // path again and activation would not be tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.isMainAppRunning(); }, 10000));

    launcher.openAbout();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().contains("openAbout=true"); }, 20000))
        << logText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().contains("ACTIVATED"); }, 10000));
    // The peer was started detached, so it is told to quit and the test waits until it is gone.
    center->post("tw.test.quit");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !launcher.isMainAppRunning(); }, 10000));
}
