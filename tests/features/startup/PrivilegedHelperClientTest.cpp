/*
 * Checks a client that sends archive requests to a privileged helper, using a scripted helper and
 * a scripted installation in place of the real ones. Two local functions run a request on a thread
 * of its own and block until its completion arrives, so a test can compare a plain return value.
 * The lambda given to the fake helper decides its replies, and ScopedHelperClient ties the shared
 * client to both fakes for one test. When helper.start() runs selects the path: before the request
 * it is sent directly, inside onBless it is sent after an installation, and without it the request
 * fails. The counts of requests, connections and blessings show which path was taken.
 */
#include "features/startup/PrivilegedHelperClient.h"
#include "tests/features/startup/StartupTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using tw::test::FakeHelper;
using tw::test::FakeJobs;
using Xpc = PrivilegedHelperXPC;

// Sends an archive request the way the switches do: connect first, install
// only when that fails. Waits (bounded) for the one completion.
StartupToggleResult archive(const QString& path, std::atomic<int>* completions = nullptr) {
    auto& client = PrivilegedHelperClient::shared();
    // Shared ownership, because a completion may still come after this function has given up
    // waiting; the copy inside the callback keeps the promise alive for it.
    auto promise = std::make_shared<std::promise<StartupToggleResult>>();
    auto done = [promise, completions](const StartupToggleResult& r) {
        // Counted before the promise is set: a second completion would make set_value throw, and
        // the count would already show it.
        if (completions)
            ++*completions;
        promise->set_value(r);
    };
    // The thread is detached, so it takes its own copies of path and done. The inner lambdas refer
    // to those copies, which means withConnection has to call one of them before it returns.
    std::thread([&client, path, done] {
        client.withConnection([&](PrivilegedHelperClient::Connection& c) { client.moveToArchive(c, path, done); },
                              [&](const QString&) { client.installThenMove(path, done); });
    }).detach();
    auto future = promise->get_future();
    // The limit turns a lost completion into a failed comparison instead of a test that hangs.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return StartupToggleResult::failure(QStringLiteral("test: no completion"));
    return future.get();
}

// A failed connection and an unusable answer both give false. The promise can live on the stack
// because get() holds the function back until a value is set; unlike archive(), this wait has no
// time limit.
bool ping() {
    auto& client = PrivilegedHelperClient::shared();
    std::promise<bool> promise;
    std::thread t([&] {
        client.withConnection([&](PrivilegedHelperClient::Connection& c) { client.ping(c, [&](bool ok) { promise.set_value(ok); }); },
                              [&](const QString&) { promise.set_value(false); });
    });
    t.join();
    return promise.get_future().get();
}

}  // namespace

TEST(PrivilegedHelperClient, DecodesRepliesAndTurnsAnythingElseIntoBadResponse) {
    const StartupToggleResult bad = StartupToggleResult::failure(QStringLiteral("Bad response"));
    EXPECT_EQ(PrivilegedHelperClient::decodeReply(QByteArray()), bad);
    // The number 1 does not pass for true: ok has to be a JSON boolean.
    EXPECT_EQ(PrivilegedHelperClient::decodeReply(R"({"ok":1})"), bad);
    EXPECT_EQ(PrivilegedHelperClient::decodeReply(R"({"ok":false,"error":"Target already exists"})"),
              StartupToggleResult::failure(QStringLiteral("Target already exists")));

    // A successful archive reply without newPath is accepted as it is.
    FakeHelper helper([](const Xpc::Request& r) {
        // The ping gets a real reply of zero bytes, so the false expected below comes from its
        // content and not from a closed connection.
        if (r.selector == Xpc::Selector::Ping)
            return FakeHelper::Answer{FakeHelper::Action::Reply, QByteArray()};
        return FakeHelper::reply(StartupToggleResult::success());
    });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    EXPECT_FALSE(ping());  // an empty reply is no answer
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/a.plist")), StartupToggleResult::success());
    EXPECT_EQ(helper.requests().last().plistPath, QStringLiteral("/Library/LaunchAgents/a.plist"));
    // The helper was listening before the first request, so nothing had to be installed.
    EXPECT_EQ(jobs.blessings.load(), 0);
}

// A path whose text would reach the helper as other bytes is never sent.
TEST(PrivilegedHelperClient, APathThatIsNotTextAsBytesIsNeverSent) {
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::reply(StartupToggleResult::success()); });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    // U+D800 is half of a surrogate pair and has no UTF-8 form; encoding it would put a
    // replacement in its place and name another file.
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/x") + QChar(0xD800) + QStringLiteral(".plist")),
              StartupToggleResult::failure(Xpc::invalidPath()));
    EXPECT_TRUE(helper.requests().isEmpty());
    // A letter outside ASCII does have a UTF-8 form and goes through. The single request counted
    // afterwards is this one, so the first path never left the client.
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/x\u00e9.plist")), StartupToggleResult::success());
    EXPECT_EQ(helper.requests().size(), 1);
}

TEST(PrivilegedHelperClient, AConnectionThatEndsOrStaysSilentCompletesOnceWithoutReinstalling) {
    // The path picks the behaviour: "close.plist" has its connection closed, while "silent.plist"
    // is held without an answer.
    FakeHelper helper([](const Xpc::Request& r) {
        return FakeHelper::Answer{r.plistPath.contains(QStringLiteral("close")) ? FakeHelper::Action::Close
                                                                                : FakeHelper::Action::Hold,
                                  {}};
    });
    helper.start();
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs, 0.2);
    std::atomic<int> completions{0};
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/close.plist"), &completions),
              StartupToggleResult::failure(PrivilegedHelperClient::connectionInterrupted()));
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/silent.plist"), &completions),
              StartupToggleResult::failure(PrivilegedHelperClient::noReply()));
    // Two requests, two completions. Neither failure leads to an installation, because in both
    // cases the connection itself had been made.
    EXPECT_EQ(completions.load(), 2);
    EXPECT_EQ(jobs.blessings.load(), 0);
}

TEST(PrivilegedHelperClient, InstallsWhenTheFirstConnectionFailsThenSendsAgain) {
    FakeHelper helper([](const Xpc::Request& r) {
        // Builds the new path from the last part of the requested one, so
        // "/Library/LaunchAgents/a.plist" comes back as "/A/a.plist" and proves that the request
        // arrived intact.
        return FakeHelper::reply(StartupToggleResult::success(QStringLiteral("/A/") + r.plistPath.section(QLatin1Char('/'), -1)));
    });
    FakeJobs jobs;
    // The helper begins to listen only during the installation: the first connection must fail and
    // the one after it can succeed.
    jobs.onBless = [&] { helper.start(); };
    tw::test::ScopedHelperClient scoped(helper, jobs);
    tw::test::ConsoleCapture console(QStringLiteral("[SMJobBless]"));

    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/a.plist")),
              StartupToggleResult::success(QStringLiteral("/A/a.plist")));
    EXPECT_EQ(jobs.blessings.load(), 1);
    EXPECT_EQ(helper.connectionCount(), 1);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("[SMJobBless] OK")});
}

TEST(PrivilegedHelperClient, AConnectionThatFailsAfterInstallingReportsItsReason) {
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::reply(StartupToggleResult::success()); });
    FakeJobs jobs;  // installs "successfully", but nothing ever listens
    tw::test::ScopedHelperClient scoped(helper, jobs);
    // The caller gets the system's text for the second connection's error, here that the endpoint
    // does not exist. One blessing shows that this failure does not start another installation.
    EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/a.plist")), StartupToggleResult::failure(qt_error_string(ENOENT)));
    EXPECT_EQ(jobs.blessings.load(), 1);
}

TEST(PrivilegedHelperClient, InstallationFailuresKeepThePlatformsMessages) {
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::reply(StartupToggleResult::success()); });
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    using Step = platform::BlessOutcome::Step;
    struct Case {
        platform::BlessOutcome outcome;
        QString message;
        QStringList log;
    };
    platform::BlessError error;
    error.domain = QStringLiteral("CFErrorDomainLaunchd");
    error.code = 6;
    error.description = QStringLiteral("systemctl restart failed: no bus");
    error.userInfo = QStringLiteral("{}");
    // Authorization failures carry their status in the message, except -60007, which has a
    // sentence of its own, and they log nothing. A failed blessing without error details is logged
    // as "unknown"; with them the message is "domain(code): description", and the reason, not set
    // above, is logged as "n/a".
    const Case cases[] = {
        {{Step::AuthorizationCreateFailed, -60008, std::nullopt}, QStringLiteral("AuthorizationCreate failed (-60008)"), {}},
        {{Step::AuthorizationCopyRightsFailed, -60006, std::nullopt}, QStringLiteral("AuthorizationCopyRights failed (-60006)"), {}},
        {{Step::AuthorizationCopyRightsFailed, -60007, std::nullopt},
         QStringLiteral("No authentication agent is running, so the change cannot be approved"), {}},
        {{Step::BlessFailed, 0, std::nullopt}, QStringLiteral("SMJobBless failed"), {QStringLiteral("[SMJobBless] FAIL: unknown")}},
        {{Step::BlessFailed, 0, error},
         QStringLiteral("CFErrorDomainLaunchd(6): systemctl restart failed: no bus"),
         {QStringLiteral("[SMJobBless] FAIL domain=CFErrorDomainLaunchd code=6 desc=systemctl restart failed: no bus"),
          QStringLiteral("[SMJobBless] reason=n/a"), QStringLiteral("[SMJobBless] userInfo={}")}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that one case's lines cannot end up in the next one's
        // list.
        tw::test::ConsoleCapture console(QStringLiteral("[SMJobBless]"));
        jobs.outcome = c.outcome;
        EXPECT_EQ(archive(QStringLiteral("/Library/LaunchAgents/a.plist")), StartupToggleResult::failure(c.message));
        EXPECT_EQ(console.lines(), c.log);
    }
    EXPECT_EQ(helper.connectionCount(), 0);
}

TEST(PrivilegedHelperClient, CallersDuringAnInstallationShareItsResult) {
    FakeHelper helper([](const Xpc::Request& r) { return FakeHelper::reply(StartupToggleResult::success(r.plistPath)); });
    FakeJobs jobs;
    jobs.onBless = [&] { helper.start(); };
    tw::test::ScopedHelperClient scoped(helper, jobs);
    std::promise<void> joined;
    // Set before the second caller starts, or its joining could be missed. The hook may fire only
    // once, since setting the promise again would throw.
    PrivilegedHelperClient::shared().setJoinedInstallationHookForTesting([&] { joined.set_value(); });

    // Holds the first caller inside the installation until the second has joined it. Released any
    // earlier, the second might find a running helper and connect without joining.
    jobs.hold();
    auto first = std::async(std::launch::async, [] { return archive(QStringLiteral("/Library/LaunchAgents/1.plist")); });
    ASSERT_TRUE(jobs.waitUntilBlessing());
    auto second = std::async(std::launch::async, [] { return archive(QStringLiteral("/Library/LaunchAgents/2.plist")); });
    ASSERT_EQ(joined.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    jobs.release();

    // Only the installation is shared: each caller's own request is still sent, and its own path
    // comes back.
    EXPECT_EQ(first.get(), StartupToggleResult::success(QStringLiteral("/Library/LaunchAgents/1.plist")));
    EXPECT_EQ(second.get(), StartupToggleResult::success(QStringLiteral("/Library/LaunchAgents/2.plist")));
    EXPECT_EQ(jobs.blessings.load(), 1);
}

TEST(PrivilegedHelperClient, NeverWaitsOnTheGuiThread) {
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::reply(StartupToggleResult::success()); });
    FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(helper, jobs);
    jobs.hold();
    std::atomic<bool> done{false};
    // Called on the GUI thread while the administrator "prompt" is up: returns at once.
    PrivilegedHelperClient::shared().install([&](const StartupToggleResult& r) { done = r.ok; });
    // The installation is held until release() further down, so an install() that waited for it
    // would never reach this line.
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(jobs.waitUntilBlessing());
    jobs.release();
    EXPECT_TRUE(tw::test::waitFor([&] { return done.load(); }));
}

TEST(PrivilegedHelperClient, EndingTheClientEndsTheRequestsStillWaiting) {
    FakeHelper helper([](const Xpc::Request&) { return FakeHelper::Answer{FakeHelper::Action::Hold, {}}; });
    helper.start();
    // Declared outside the block because the callback runs while the client is being destroyed.
    std::promise<StartupToggleResult> result;
    {
        PrivilegedHelperClient client;
        client.setEndpoint(helper.endpoint());
        client.withConnection(
            [&](PrivilegedHelperClient::Connection& c) {
                client.moveToArchive(c, QStringLiteral("/Library/LaunchAgents/a.plist"),
                                     [&](const StartupToggleResult& r) { result.set_value(r); });
            },
            {});
        // The request must have reached the helper before the client goes, so that what ends is a
        // request waiting for its reply.
        ASSERT_TRUE(tw::test::waitFor([&] { return helper.requests().size() == 1; }));
    }  // would wait the whole reply time (60 s) for a helper that never answers
    auto future = result.get_future();
    // A wait of zero: the result has to be there once the destructor is through. The assertion
    // also keeps get() from blocking when it is not.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(future.get(), StartupToggleResult::failure(PrivilegedHelperClient::connectionInterrupted()));
}
