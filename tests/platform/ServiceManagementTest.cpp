/*
 * Tests SystemdServiceManagement without touching the machine's own services: short shell scripts
 * take the place of systemctl, pkexec and the installer. Each test starts from paths(), swaps in
 * the script it needs and checks how exit status and output become an answer. The installer's file
 * mode matters as well, since one that others may write to must be refused before pkexec starts.
 */
#include "platform/Process.h"
#include "platform/ServiceManagement.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::BlessOutcome;
using platform::SystemdServiceManagement;

class SystemdJobs : public ::testing::Test {
protected:
    // Mode 0755 makes the script runnable while only its owner can write to it, which the check on
    // the installer depends on.
    QByteArray script(const QString& name, const QByteArray& body) {
        const QString path = tree.file(name, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return QFile::encodeName(path);
    }

    // Both programs start out as paths that do not exist, so a test that forgets to replace one
    // fails to start it and cannot reach the real one.
    SystemdServiceManagement::Paths paths() {
        SystemdServiceManagement::Paths p;
        p.systemctl = "/nonexistent/systemctl";
        p.pkexec = "/nonexistent/pkexec";
        p.installer = script(QStringLiteral("installer"), "exit 0\n");
        p.client = "/usr/lib/tarnwick/Tarnwick";
        return p;
    }

    tw::test::FixtureTree tree;
};

}  // namespace

TEST_F(SystemdJobs, AJobExistsWhenSystemdHasItsUnitLoaded) {
    SystemdServiceManagement::Paths p = paths();
    // Prints "loaded" only for exactly these arguments, so it also checks that ".service" is added
    // to the job's name. Any other query prints nothing.
    p.systemctl = script(QStringLiteral("loaded"), "[ \"$*\" = 'show --property=LoadState --value com.quelvo.Tarnwick.helper.service' ] && echo loaded\n");
    EXPECT_TRUE(SystemdServiceManagement(p).systemJobExists(QStringLiteral("com.quelvo.Tarnwick.helper")));
    p.systemctl = script(QStringLiteral("not-found"), "echo not-found\n");
    EXPECT_FALSE(SystemdServiceManagement(p).systemJobExists(QStringLiteral("com.quelvo.Tarnwick.helper")));
    // Other text with a failing exit counts as no job.
    p.systemctl = script(QStringLiteral("no-systemd"), "echo 'System has not been booted with systemd'; exit 1\n");
    EXPECT_FALSE(SystemdServiceManagement(p).systemJobExists(QStringLiteral("com.quelvo.Tarnwick.helper")));
}

TEST_F(SystemdJobs, PkexecOutcomesBecomeTheAuthorizationSteps) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer must be root's; runs as root (CI does)";
    SystemdServiceManagement::Paths p = paths();
    const QByteArray log = QFile::encodeName(tree.path(QStringLiteral("pkexec.log")));
    struct Case {
        QByteArray pkexecBody;  // empty: no pkexec at all
        BlessOutcome::Step step;
        int status;
        QString description;
        // Compared only where a description is expected, since the outcome carries no error
        // otherwise.
        qint64 code;
    };
    // Exit 126 means the user dismissed the prompt. Exit 127 is shared by several failures, so the
    // text printed decides between denied and no way to ask. Other failures come from the
    // installer: exit 6 with a message gives an error with code 6 and that text without its
    // newline, while exit 5 with no text gives BlessFailed and no error.
    const Case cases[] = {
        {"printf '%s\\n' \"$*\" > '" + log + "'\nexec \"$1\"\n", BlessOutcome::Step::Blessed, 0, {}, 0},
        {"exit 126\n", BlessOutcome::Step::AuthorizationCopyRightsFailed, platform::kAuthorizationCanceled, {}, 0},
        {"echo 'Error executing command as another user: Not authorized'\nexit 127\n",
         BlessOutcome::Step::AuthorizationCopyRightsFailed, platform::kAuthorizationDenied, {}, 0},
        // No authentication agent in the session, with and without a terminal.
        {"echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n",
         BlessOutcome::Step::AuthorizationCopyRightsFailed, platform::kAuthorizationInteractionNotAllowed, {}, 0},
        {"echo \"Error creating textual authentication agent: Error opening current controlling terminal for the process "
         "(\\`/dev/tty'): No such device or address\" >&2\nexit 127\n",
         BlessOutcome::Step::AuthorizationCopyRightsFailed, platform::kAuthorizationInteractionNotAllowed, {}, 0},
        {{}, BlessOutcome::Step::AuthorizationCreateFailed, platform::kAuthorizationInternal, {}, 0},
        {"echo 'systemctl restart failed: no bus' >&2\nexit 6\n", BlessOutcome::Step::BlessFailed, 0,
         QStringLiteral("systemctl restart failed: no bus"), 6},
        {"exit 5\n", BlessOutcome::Step::BlessFailed, 0, {}, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each script gets a file of its own, pkexec0, pkexec1 and so on; the case with an empty
        // body keeps a missing program and uses no number.
        p.pkexec = c.pkexecBody.isEmpty() ? QByteArray("/nonexistent/pkexec")
                                          : script(QStringLiteral("pkexec%1").arg(i++), c.pkexecBody);
        const BlessOutcome outcome = SystemdServiceManagement(p).blessSystemJob(QStringLiteral("com.quelvo.Tarnwick.helper"));
        EXPECT_EQ(outcome.step, c.step) << c.pkexecBody.toStdString();
        EXPECT_EQ(outcome.status, c.status) << c.pkexecBody.toStdString();
        EXPECT_EQ(outcome.error.has_value(), !c.description.isEmpty()) << c.pkexecBody.toStdString();
        if (outcome.error) {
            EXPECT_EQ(outcome.error->domain, QStringLiteral("CFErrorDomainLaunchd"));
            EXPECT_EQ(outcome.error->code, c.code);
            EXPECT_EQ(outcome.error->description, c.description);
        }
    }
    QFile f(QFile::decodeName(log));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Only the first case writes the log, so it holds one line: the arguments pkexec was given,
    // with the installer first.
    EXPECT_EQ(f.readAll(), p.installer + " --client /usr/lib/tarnwick/Tarnwick\n");
}

TEST_F(SystemdJobs, AnInstallerOthersCouldChangeIsNeverRunAsRoot) {
    SystemdServiceManagement::Paths p = paths();
    const QByteArray ran = QFile::encodeName(tree.path(QStringLiteral("ran")));
    // Leaves a file behind if it is ever started. The installer then becomes writable by its
    // group, which changes the 0755 that script() gave it.
    p.pkexec = script(QStringLiteral("pkexec"), "touch '" + ran + "'\n");
    ::chmod(p.installer.constData(), 0775);
    const BlessOutcome outcome = SystemdServiceManagement(p).blessSystemJob(QStringLiteral("com.quelvo.Tarnwick.helper"));
    EXPECT_EQ(outcome.step, BlessOutcome::Step::BlessFailed);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, SystemdServiceManagement::kUnsafeFileStatus);
    // The missing file shows that the refusal came before pkexec ran, not after.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(ran)));
}
