/*
 * Follows a request for system control through the ping, the consent sheet and the installation,
 * using a fake helper, a fake job domain and defaults held in memory. A helper that answers ends
 * the request at once. Otherwise the sheet comes first, unless the stored flag says it was
 * explained before, and the job lookup then decides between installing and reporting. Until
 * helper.start() is called, connecting fails as if no helper were there.
 */
#include "features/startup/SystemStartupControl.h"
#include "platform/Defaults.h"
#include "tests/features/startup/StartupTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using tw::test::FakeHelper;
using tw::test::FakeJobs;

class Consent : public ::testing::Test {
protected:
    Consent() { platform::Defaults::setStandardForTesting(&defaults); }
    ~Consent() override { platform::Defaults::resetForTesting(); }

    // Starts the consent step; the result arrives later on the GUI thread.
    std::shared_ptr<std::optional<StartupToggleResult>> ask() {
        // Shared with the callback, so a result that arrives after the test has ended still has a
        // place to go.
        auto result = std::make_shared<std::optional<StartupToggleResult>>();
        control.ensureSystemControlReady([result](const StartupToggleResult& r) { *result = r; });
        return result;
    }
    bool settled(const std::shared_ptr<std::optional<StartupToggleResult>>& r) {
        return tw::test::waitFor([&] { return r->has_value(); });
    }
    bool explained() const { return defaults.boolForKey(SystemStartupControl::explainedOnceKey()); }

    platform::MemoryDefaults defaults;
    FakeHelper helper{[](const PrivilegedHelperXPC::Request&) { return FakeHelper::reply(StartupToggleResult::success()); }};
    FakeJobs jobs;
    // Declared after the two fakes, so it is destroyed first and lets go of them while they still
    // exist.
    tw::test::ScopedHelperClient scoped{helper, jobs};
    SystemStartupControl control;
};

}  // namespace

TEST_F(Consent, AnAnsweringHelperNeedsNothingElse) {
    helper.start();
    const auto r = ask();
    ASSERT_TRUE(settled(r));
    EXPECT_EQ(**r, StartupToggleResult::success());
    EXPECT_FALSE(control.showSystemControlSheet());
    EXPECT_EQ(jobs.lookups.load(), 0);
    // Asks whether a value is stored at all, since boolForKey would not tell a missing flag from a
    // stored false.
    EXPECT_FALSE(defaults.hasStoredValue(SystemStartupControl::explainedOnceKey()));
}

TEST_F(Consent, TheSheetAnswersEveryWaitingRequestAndCancelKeepsItComing) {
    QSignalSpy shown(&control, &SystemStartupControl::showSystemControlSheetChanged);
    const auto first = ask();
    ASSERT_TRUE(tw::test::waitFor([&] { return control.showSystemControlSheet(); }));
    // A second request joins the sheet that is already up.
    const auto second = ask();
    // Both requests have to be waiting before the one answer is given; the sheet's signal must
    // still have fired only once.
    ASSERT_TRUE(tw::test::waitFor([&] { return control.pendingAnswers() == 2; }));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(jobs.lookups.load(), 0);
    control.answerSystemControlSheet(false);
    ASSERT_TRUE(settled(first) && settled(second));
    EXPECT_EQ(**first, StartupToggleResult::failure(QStringLiteral("Cancelled")));
    EXPECT_EQ(**second, StartupToggleResult::failure(QStringLiteral("Cancelled")));
    EXPECT_FALSE(control.showSystemControlSheet());
    EXPECT_FALSE(explained());

    const auto again = ask();
    EXPECT_TRUE(tw::test::waitFor([&] { return control.showSystemControlSheet(); }));
    // Runs when the installation succeeds, so the helper starts to listen only after it has been
    // installed.
    jobs.onBless = [&] { helper.start(); };
    control.answerSystemControlSheet(true);
    ASSERT_TRUE(settled(again));
    EXPECT_EQ(**again, StartupToggleResult::success());
    EXPECT_TRUE(explained());
    EXPECT_EQ(jobs.lookups.load(), 1);
    EXPECT_EQ(jobs.blessings.load(), 1);
}

// The job exists but the helper is never started, so the ping fails and the lookup succeeds. That
// is reported as an error, not taken as a reason to install again.
TEST_F(Consent, OnceExplainedAnInstalledButSilentHelperIsReportedWithoutInstalling) {
    defaults.set(SystemStartupControl::explainedOnceKey(), true);
    jobs.jobExists = true;
    const auto r = ask();
    ASSERT_TRUE(settled(r));
    EXPECT_EQ(**r, StartupToggleResult::failure(QStringLiteral("Helper installed but not reachable")));
    EXPECT_FALSE(control.showSystemControlSheet());
    EXPECT_EQ(jobs.blessings.load(), 0);
}

// jobExists keeps its default of false, so the request goes on to install. The message is made
// from the failed step and the status code in brackets.
TEST_F(Consent, OnceExplainedAMissingJobIsInstalledAndItsFailureReported) {
    defaults.set(SystemStartupControl::explainedOnceKey(), true);
    jobs.outcome = {platform::BlessOutcome::Step::AuthorizationCopyRightsFailed, platform::kAuthorizationCanceled, std::nullopt};
    const auto r = ask();
    ASSERT_TRUE(settled(r));
    EXPECT_EQ(**r, StartupToggleResult::failure(QStringLiteral("AuthorizationCopyRights failed (-60006)")));
    EXPECT_EQ(jobs.lookups.load(), 1);
}
