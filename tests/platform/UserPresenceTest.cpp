/*
 * Runs PAM conversations against a service made for the test and checks which result the presence
 * gate reports. The fixture writes the service file and its password script into a fixture tree,
 * then registers a scripted prompter through a static setter. A test sets the answer before
 * confirm() and afterwards reads what the prompter recorded. The prompter is a member of the
 * fixture, so it has to be unregistered before the fixture goes away.
 */
#include "platform/LazyLibrary.h"
#include "platform/MainThread.h"
#include "platform/UserPresence.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using platform::PamUserPresenceGate;
using platform::PresenceResult;

namespace {

// Answers PAM's prompts as a person would, and notes where it was called.
class ScriptedPrompter final : public platform::PresencePrompter {
public:
    // An empty optional plays the person who dismisses the prompt: the gate then reports
    // cancelled, while a wrong password gives failed.
    std::optional<QByteArray> answer;
    std::vector<QString> asked;
    // Atomic because a call on the wrong thread, the very case it records, would write it from
    // outside the test's thread.
    std::atomic<bool> offGuiThread{false};

    std::optional<QByteArray> askSecret(const QString& reason, const QString& message, bool) override {
        if (!platform::MainThread::isCurrent())
            offGuiThread = true;
        // The reason goes first, so a test can check it as a prefix without depending on the
        // wording of PAM's prompt.
        asked.push_back(reason + QStringLiteral(" | ") + message.trimmed());
        return answer;
    }
    void showMessage(const QString&, const QString&, bool) override {}
};

// A PAM configuration of our own: authentication passes the answer to a
// script that accepts only "s3cret", as the account password would be.
struct PamTest : ::testing::Test {
    tw::test::FixtureTree tree;
    ScriptedPrompter prompter;
    QString confDir;

    void SetUp() override {
        if (!QFile::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/security/pam_exec.so")) &&
            !QFile::exists(QStringLiteral("/lib/x86_64-linux-gnu/security/pam_exec.so")) &&
            !QFile::exists(QStringLiteral("/usr/lib/security/pam_exec.so")))
            GTEST_SKIP() << "pam_exec is not installed";
        // expose_authtok hands the password to the script on standard input. tr drops any NUL byte
        // that comes with it, and the exit status of the last comparison accepts or refuses.
        const QString check = tree.file(QStringLiteral("check.sh"),
                                        "#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = s3cret ]\n");
        ::chmod(QFile::encodeName(check).constData(), 0755);
        confDir = tree.folder(QStringLiteral("pam.d"));
        tree.file(QStringLiteral("pam.d/tarnwick-test"),
                  "auth required pam_exec.so expose_authtok quiet " + QFile::encodeName(check) +
                      "\naccount required pam_permit.so\n");
        PamUserPresenceGate::setPrompter(&prompter);
    }
    void TearDown() override { PamUserPresenceGate::setPrompter(nullptr); }

    PamUserPresenceGate gate() const { return PamUserPresenceGate(QStringLiteral("tarnwick-test"), {}, confDir); }
};

}  // namespace

TEST_F(PamTest, ConversationRunsOnTheGuiThreadWhilePamRunsOffIt) {
    PamUserPresenceGate g = gate();
    prompter.answer = QByteArray("s3cret");
    const platform::PresenceOutcome ok = g.confirm(QStringLiteral("Unlock \u201CTaxes\u201D"));
    EXPECT_EQ(ok.result, PresenceResult::confirmed) << qPrintable(ok.message);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_TRUE(prompter.asked[0].startsWith(QStringLiteral("Unlock \u201CTaxes\u201D | ")));
    // confirm() was called on the GUI thread itself, so its return also shows that the prompt
    // could still run there while the call was waiting.
    EXPECT_FALSE(prompter.offGuiThread);

    prompter.answer = QByteArray("wrong");
    EXPECT_EQ(g.confirm(QStringLiteral("r")).result, PresenceResult::failed);
    prompter.answer.reset();
    EXPECT_EQ(g.confirm(QStringLiteral("r")).result, PresenceResult::cancelled);
}

TEST_F(PamTest, ConfirmFromAWorkerAsksOnTheGuiThread) {
    PamUserPresenceGate g = gate();
    prompter.answer = QByteArray("s3cret");
    platform::PresenceOutcome outcome;
    QEventLoop loop;
    std::thread worker([&] {
        outcome = g.confirm(QStringLiteral("From a worker"));
        // Queued, so quit() runs in the loop's own thread. If the worker ends before exec()
        // starts, the event waits and still stops the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Keeps the GUI thread handling events. Joining straight away would block it while the worker
    // waits for its prompt to be answered there.
    loop.exec();
    // The join comes before outcome is read, as the worker writes it without a lock.
    worker.join();
    EXPECT_EQ(outcome.result, PresenceResult::confirmed) << qPrintable(outcome.message);
    EXPECT_EQ(prompter.asked.size(), 1u);
    EXPECT_FALSE(prompter.offGuiThread);
}

TEST_F(PamTest, NobodyToAskIsUnavailable) {
    PamUserPresenceGate::setPrompter(nullptr);
    EXPECT_EQ(gate().confirm(QStringLiteral("r")).result, PresenceResult::unavailable);
    EXPECT_TRUE(prompter.asked.empty());
}

// PAM is opened on first use: where it cannot be, nobody is asked and the
// caller falls back as it does without a prompter, rather than the process
// ending at the first call.
TEST_F(PamTest, WithoutPamNobodyIsAskedAndThePresenceIsUnavailable) {
    platform::setLibraryPathForTesting("libpam.so", "/nonexistent/libpam.so.0");
    const platform::PresenceOutcome outcome = gate().confirm(QStringLiteral("r"));
    // Null takes the override back before the checks, so later tests do not inherit the missing
    // path.
    platform::setLibraryPathForTesting("libpam.so", nullptr);
    EXPECT_EQ(outcome.result, PresenceResult::unavailable);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("PAM")));
    EXPECT_TRUE(prompter.asked.empty());
}
