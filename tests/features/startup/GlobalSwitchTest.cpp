/*
 * Switches system-wide startup items off and on through StartupItemsVM while a fake helper gives
 * scripted replies. A test scripts the helper, ties it to the shared client with
 * ScopedHelperClient, calls run() and then compares three things: the result, the requests the
 * helper saw and the manifest on disk. The helper moves no files, so what is tested is the order
 * of request, record and undo. It has to be started before the switch, except where the test is
 * about installing it.
 */
#include "features/startup/StartupItemsVM.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/features/startup/StartupTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using tw::test::FakeHelper;
using tw::test::FakeJobs;
using Xpc = PrivilegedHelperXPC;

// System-wide switches against a stand-in helper, with the system root and
// the home in a temporary folder.
class GlobalSwitch : public ::testing::Test {
protected:
    // No plist is created, only its path: "LaunchDaemons" and "d" give
    // Library/LaunchDaemons/d.plist below the system root, with the bundle id com.example.d.
    StartupEntry item(const QString& folder, const QString& name) const {
        StartupEntry e;
        e.id = QUuid::createUuid();
        e.name = name;
        e.bundleID = QStringLiteral("com.example.") + name;
        e.path = sys + QStringLiteral("/Library/") + folder + QLatin1Char('/') + name + QStringLiteral(".plist");
        e.control = ControlType::globalFileToggle;
        return e;
    }
    // Turns the callback into a return value. If no completion comes, the caller gets a failure
    // with a text of its own, which cannot be mistaken for one under test.
    StartupToggleResult run(bool enable, const StartupEntry& e) {
        std::optional<StartupToggleResult> result;
        auto done = [&](const StartupToggleResult& r) {
            EXPECT_TRUE(platform::MainThread::isCurrent());
            result = r;
        };
        if (enable)
            vm.restoreGlobalItem(e, done);
        else
            vm.archiveGlobalItem(e, done);
        EXPECT_TRUE(tw::test::waitFor([&] { return result.has_value(); }));
        return result.value_or(StartupToggleResult::failure(QStringLiteral("test: no completion")));
    }
    // Read from disk at each call, so a test sees what was saved and not what the view model
    // remembers.
    DisabledManifestMap manifest() const { return StartupItemsVM::readManifest(StartupItemsVM::manifestURL(home)); }

    tw::test::FixtureTree tree;
    QString sys = tree.folder(QStringLiteral("sys"));
    QString home = tree.folder(QStringLiteral("home"));
    // Members are made in the order they are declared: the folders first, then the roots that
    // point at them, then the view model, which so starts with the roots in place.
    tw::test::ScopedRoots roots{home, sys};
    StartupItemsVM vm;
};

// Cuts the six characters of ".plist" and numbers the name, so ".../d.plist" becomes "/archive/d
// (1).plist". As this differs from the original name, a test can tell that the stored name was
// taken from the reply.
StartupToggleResult archivedReply(const Xpc::Request& r) {
    const QString name = r.plistPath.section(QLatin1Char('/'), -1);
    return StartupToggleResult::success(QStringLiteral("/archive/") + name.chopped(6) + QStringLiteral(" (1).plist"));
}

}  // namespace

TEST_F(GlobalSwitch, ADisabledItemIsRecordedWithItsScopeAndEnabledAgain) {
    FakeHelper helper([](const Xpc::Request& r) {
        return FakeHelper::reply(r.selector == Xpc::Selector::MoveToArchive ? archivedReply(r) : StartupToggleResult::success());
    });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    const StartupEntry daemon = item(QStringLiteral("LaunchDaemons"), QStringLiteral("d"));
    const StartupEntry agent = item(QStringLiteral("LaunchAgents"), QStringLiteral("a"));

    EXPECT_TRUE(run(false, daemon).ok);
    EXPECT_TRUE(run(false, agent).ok);
    const DisabledManifestMap map = manifest();
    EXPECT_EQ(map.value(*daemon.path).scope, QStringLiteral("globalDaemons"));  // judged below the system root
    EXPECT_EQ(map.value(*daemon.path).storedName, QStringLiteral("d (1).plist"));
    EXPECT_EQ(map.value(*daemon.path).label, QStringLiteral("com.example.d"));
    EXPECT_EQ(map.value(*agent.path).scope, QStringLiteral("globalAgents"));

    EXPECT_EQ(run(true, daemon), StartupToggleResult::success());
    const Xpc::Request restore = helper.requests().last();
    EXPECT_EQ(restore.selector, Xpc::Selector::RestoreFromArchive);
    EXPECT_EQ(restore.originalPath, *daemon.path);
    // The restore has to ask for the name kept in the manifest; the last part of the item's path
    // would be "d.plist", which is not what the archive holds.
    EXPECT_EQ(restore.storedName, QStringLiteral("d (1).plist"));
    // Only the restored item's record goes; the agent's stays.
    EXPECT_EQ(manifest().keys(), QStringList{*agent.path});
    EXPECT_EQ(jobs.blessings.load(), 0);
}

TEST_F(GlobalSwitch, WithoutAPathOrARecordNoConnectionIsMade) {
    // This helper would agree to anything, so the failures below come from the view model itself.
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::reply(StartupToggleResult::success()); });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    StartupEntry noPath = item(QStringLiteral("LaunchAgents"), QStringLiteral("a"));
    noPath.path.reset();
    EXPECT_EQ(run(false, noPath), StartupToggleResult::failure(QStringLiteral("No plist path.")));
    EXPECT_EQ(run(true, noPath), StartupToggleResult::failure(QStringLiteral("No plist path.")));
    // This one has a path, but nothing was archived before it, so the manifest holds no stored
    // name to ask for.
    EXPECT_EQ(run(true, item(QStringLiteral("LaunchAgents"), QStringLiteral("a"))),
              StartupToggleResult::failure(QStringLiteral("No archive record")));
    EXPECT_EQ(helper.connectionCount(), 0);
}

TEST_F(GlobalSwitch, FailuresLeaveTheManifestAsItWas) {
    FakeHelper helper([](const Xpc::Request& r) {
        return FakeHelper::reply(StartupToggleResult::failure(r.selector == Xpc::Selector::MoveToArchive
                                                                  ? Xpc::fileNotFound()
                                                                  : Xpc::targetAlreadyExists()));
    });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    const StartupEntry daemon = item(QStringLiteral("LaunchDaemons"), QStringLiteral("d"));
    EXPECT_EQ(run(false, daemon), StartupToggleResult::failure(Xpc::fileNotFound()));
    EXPECT_TRUE(manifest().isEmpty());

    DisabledRecord r;
    r.originalPath = *daemon.path;
    r.storedName = QStringLiteral("d.plist");
    r.scope = QStringLiteral("globalDaemons");
    // The record is written directly, since the failed disable left none and a restore without one
    // would stop before reaching the helper.
    ASSERT_TRUE(StartupItemsVM::writeManifest({{*daemon.path, r}}, StartupItemsVM::manifestURL(home)));
    EXPECT_EQ(run(true, daemon), StartupToggleResult::failure(Xpc::targetAlreadyExists()));
    // The item is still in the archive after the refusal, and its record holds the name needed to
    // try again.
    EXPECT_EQ(manifest().size(), 1);
}

TEST_F(GlobalSwitch, ADisableThatCannotBeRecordedIsRestoredAndFails) {
    FakeHelper helper([](const Xpc::Request& r) {
        return FakeHelper::reply(r.selector == Xpc::Selector::MoveToArchive ? archivedReply(r) : StartupToggleResult::success());
    });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), "{broken");
    // The damaged manifest can be neither read nor set aside, so recording fails after the helper
    // has already reported the move.
    DisabledManifest::setSetAsideFailsForTesting(true);
    const StartupEntry daemon = item(QStringLiteral("LaunchDaemons"), QStringLiteral("d"));
    // Checked with EXPECT so that the switch is turned off again even when this fails.
    EXPECT_EQ(run(false, daemon), StartupToggleResult::failure(StartupItemsVM::manifestNotSaved()));
    DisabledManifest::setSetAsideFailsForTesting(false);
    // ASSERT, because the lines below index the second request: the first is the move, the second
    // its undo.
    ASSERT_EQ(helper.requests().size(), 2);
    EXPECT_EQ(helper.requests()[1].selector, Xpc::Selector::RestoreFromArchive);
    EXPECT_EQ(helper.requests()[1].originalPath, *daemon.path);
    // The name comes from the move's reply, as no record was saved to take it from.
    EXPECT_EQ(helper.requests()[1].storedName, QStringLiteral("d (1).plist"));
}

TEST_F(GlobalSwitch, TheHelperIsInstalledWhenItCannotBeReached) {
    FakeHelper helper([](const Xpc::Request& r) { return FakeHelper::reply(archivedReply(r)); });
    FakeJobs jobs;
    // The helper is not running at first; the installation is played by starting it, after which
    // the same switch goes through without a second call from the test.
    jobs.onBless = [&] { helper.start(); };
    tw::test::ScopedHelperClient scoped(helper, jobs);
    const StartupEntry daemon = item(QStringLiteral("LaunchDaemons"), QStringLiteral("d"));
    EXPECT_TRUE(run(false, daemon).ok);
    EXPECT_EQ(jobs.blessings.load(), 1);
    EXPECT_EQ(manifest().value(*daemon.path).storedName, QStringLiteral("d (1).plist"));
}
