#include "platform/MainThread.h"
#include "platform/Process.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CancelToken;
using platform::ProcessOutput;
using platform::ProcessRequest;
using platform::ProcessResult;
using platform::ProcessRunner;
using platform::ScopedToolOverride;

namespace {

ProcessRequest shell(const QByteArray& script) {
    // Tests drive the runner with small sh scripts; the product never uses a shell.
    ProcessRequest r(QByteArrayLiteral("/bin/sh"));
    r.arg(QByteArrayLiteral("-c")).arg(script);
    return r;
}

QString script(tw::test::FixtureTree& tree, const QString& name, const QByteArray& body) {
    const QString p = tree.file(name, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(p).constData(), 0755);
    return p;
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

TEST(ProcessRunner, ExitStatusSignalAndArgumentsAsBytes) {
    // Arguments reach the child unchanged, including bytes that are not UTF-8
    // and text a shell would interpret.
    ProcessRequest r(QByteArrayLiteral("/usr/bin/printf"));
    r.arg(QByteArrayLiteral("%s|%s|%s")).arg(QByteArray("caf\xe9")).arg(QByteArrayLiteral("$HOME;*")).arg(QStringLiteral("Con 자백"));
    ProcessResult res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded()) << res.describe().toStdString();
    EXPECT_EQ(res.output, QByteArray("caf\xe9|$HOME;*|Con 자백"));

    res = ProcessRunner::run(shell("exit 3"));
    EXPECT_TRUE(res.started());
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exitCode, 3);
    EXPECT_FALSE(res.succeeded());

    res = ProcessRunner::run(shell("kill -9 $$"));
    EXPECT_FALSE(res.exited);
    EXPECT_EQ(res.signal, SIGKILL);
    EXPECT_FALSE(res.timedOut);
    EXPECT_FALSE(res.succeeded());
}

TEST(ProcessRunner, LaunchFailures) {
    ProcessResult res = ProcessRunner::run(ProcessRequest(QByteArrayLiteral("/nonexistent/tool")));
    EXPECT_FALSE(res.started());
    EXPECT_EQ(res.launchError, ENOENT);
    EXPECT_FALSE(res.succeeded());
    EXPECT_TRUE(res.describe().startsWith("launch failed"));

    // No PATH search: a bare name is refused rather than looked up.
    res = ProcessRunner::run(ProcessRequest(QByteArrayLiteral("true")));
    EXPECT_EQ(res.launchError, EINVAL);

    tw::test::FixtureTree tree;
    const QString notExecutable = tree.file("plain", "#!/bin/sh\n");
    res = ProcessRunner::run(ProcessRequest(notExecutable));
    EXPECT_EQ(res.launchError, EACCES);

    // A token raised before the start means no child at all.
    ProcessRequest r = shell("exit 0");
    r.cancel.cancel();
    res = ProcessRunner::run(r);
    EXPECT_FALSE(res.started());
    EXPECT_TRUE(res.cancelled);
}

TEST(ProcessRunner, OutputModes) {
    const QByteArray both = "echo out; echo err >&2";
    ProcessRequest r = shell(both);
    ProcessResult res = ProcessRunner::run(r);  // merged is the default
    EXPECT_EQ(res.output, "out\nerr\n");
    EXPECT_TRUE(res.errorOutput.isEmpty());

    r.output = ProcessOutput::Separate;
    res = ProcessRunner::run(r);
    EXPECT_EQ(res.output, "out\n");
    EXPECT_EQ(res.errorOutput, "err\n");

    r.output = ProcessOutput::StdoutOnly;
    res = ProcessRunner::run(r);
    EXPECT_EQ(res.output, "out\n");
    EXPECT_TRUE(res.errorOutput.isEmpty());

    r.output = ProcessOutput::None;
    res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded());
    EXPECT_TRUE(res.output.isEmpty());
}

TEST(ProcessRunner, BigOutputOnBothStreamsNeverBlocksAndIsCapped) {
    // 8 MiB on each stream, far past a pipe's 64 KiB: a runner that read one
    // stream after the other, or waited before reading, would deadlock here.
    ProcessRequest r = shell("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; echo done >&2");
    r.output = ProcessOutput::Separate;
    r.timeoutSeconds = 120;  // a safety net only; the assertion is on timedOut
    ProcessResult res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded()) << res.describe().toStdString();
    EXPECT_FALSE(res.timedOut);
    EXPECT_EQ(res.output.size(), 8388608);
    EXPECT_EQ(res.errorOutput.size(), 8388608 + 5);
    EXPECT_FALSE(res.outputTruncated);

    // With a cap the rest is read and dropped; the child still runs to its end.
    r.outputCap = 1000;
    res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded());
    EXPECT_EQ(res.output.size(), 1000);
    EXPECT_EQ(res.errorOutput.size(), 1000);
    EXPECT_TRUE(res.outputTruncated);
    EXPECT_TRUE(res.errorOutputTruncated);
}

TEST(ProcessRunner, StdinIsFedFromBytes) {
    // Larger than a pipe buffer, to show writing and reading interleave.
    QByteArray secret(200000, 's');
    secret.append("\nend");
    ProcessRequest r(QByteArrayLiteral("/bin/cat"));
    r.withInput(secret);
    ProcessResult res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded());
    EXPECT_EQ(res.output, secret);

    // A child that exits without reading its input must not raise SIGPIPE
    // in this process (the test would die) nor hang the runner.
    ProcessRequest quitter = shell("exit 0");
    quitter.withInput(QByteArray(1 << 20, 'x'));
    res = ProcessRunner::run(quitter);
    EXPECT_TRUE(res.succeeded());

    // Without input a reader sees end of file at once.
    res = ProcessRunner::run(ProcessRequest(QByteArrayLiteral("/bin/cat")));
    EXPECT_TRUE(res.succeeded()) << res.describe().toStdString();
    EXPECT_TRUE(res.output.isEmpty()) << res.output.size() << " " << res.output.left(100).toHex().constData();
}

TEST(ProcessRunner, DeadlineTerminatesAndKillsTheWholeGroup) {
    // The child starts a grandchild that ignores SIGTERM and tells its pid,
    // so only the group SIGKILL after the grace can end it; the child itself
    // ignores SIGTERM too.
    ProcessRequest r = shell("trap '' TERM; sh -c 'trap \"\" TERM; echo $$; exec sleep 60' & wait");
    r.ownProcessGroup = true;
    r.killGraceSeconds = 0.2;
    // What is proved needs the grandchild up before the deadline: where the
    // machine is too busy to start two shells in time, the deadline is
    // doubled until they are, up to a minute.
    ProcessResult res;
    for (r.timeoutSeconds = 0.3;; r.timeoutSeconds *= 2) {
        res = ProcessRunner::run(r);
        if (res.output.endsWith('\n'))
            break;
        ASSERT_LT(r.timeoutSeconds, 60) << "the grandchild never started";
    }
    EXPECT_TRUE(res.timedOut);
    EXPECT_FALSE(res.cancelled);
    EXPECT_FALSE(res.exited);
    EXPECT_EQ(res.signal, SIGKILL);
    EXPECT_FALSE(res.succeeded());

    const pid_t grandchild = res.output.trimmed().toInt();
    ASSERT_GT(grandchild, 0) << res.output.constData();
    // The grandchild was killed by the group signal; it is reaped by init,
    // which may take a moment, so look for it no longer being a live sleeper.
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            QThread::msleep(10);
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessRunner, DeadlineWithPlainTermEndsQuickly) {
    ProcessRequest r(QByteArrayLiteral("/bin/sleep"));
    r.arg(QByteArrayLiteral("60"));
    r.timeoutSeconds = 0.2;
    r.killGraceSeconds = 60;  // SIGTERM ends sleep: the grace is never waited out
    ProcessResult res = ProcessRunner::run(r);
    EXPECT_TRUE(res.timedOut);
    EXPECT_EQ(res.signal, SIGTERM);
}

TEST(ProcessRunner, CancelFromAnotherThread) {
    tw::test::FixtureTree tree;
    const QString ready = tree.path("ready");
    ProcessRequest r = shell("touch '" + QFile::encodeName(ready) + "'; exec sleep 60");
    r.ownProcessGroup = true;
    std::thread canceller([&] {
        while (!QFile::exists(ready))
            QThread::msleep(5);
        r.cancel.cancel();
    });
    ProcessResult res = ProcessRunner::run(r);
    canceller.join();
    EXPECT_TRUE(res.cancelled);
    EXPECT_FALSE(res.timedOut);
    EXPECT_FALSE(res.succeeded());
    EXPECT_EQ(res.signal, SIGTERM);
}

TEST(ProcessRunner, ChildSeesNoStrayDescriptorsAndGetsEnvironmentAndDirectory) {
    tw::test::FixtureTree tree;
    // A descriptor this process opened without close-on-exec must not leak.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    ProcessRequest r = shell("ls /proc/self/fd; echo \"var=$TW_TEST_VAR\"; pwd");
    r.environment.push_back({"TW_TEST_VAR", "42"});
    r.workingDirectory = QFile::encodeName(tree.root());
    ProcessResult res = ProcessRunner::run(r);
    ::close(leaky);
    EXPECT_TRUE(res.succeeded());
    QList<QByteArray> lines = res.output.split('\n');
    // 0, 1, 2 and the one ls opens to list the folder.
    QList<int> fds;
    for (const QByteArray& l : lines) {
        bool ok = false;
        const int fd = l.toInt(&ok);
        if (ok)
            fds << fd;
    }
    EXPECT_LE(fds.size(), 4) << res.output.constData();
    EXPECT_FALSE(fds.contains(leaky)) << res.output.constData();
    EXPECT_TRUE(res.output.contains("var=42\n"));
    EXPECT_TRUE(res.output.contains(QFile::encodeName(tree.root()) + "\n"));
}

TEST(ProcessRunner, InheritedDescriptorsArriveInOrderFromThree) {
    tw::test::FixtureTree tree;
    const QByteArray a = QFile::encodeName(tree.file("a", "first"));
    const QByteArray b = QFile::encodeName(tree.file("b", "second"));
    const int fa = ::open(a.constData(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fa, 3);
    ASSERT_GE(fb, 3);
    // Handed over in the reverse of their numbers: the child still finds b on 3, a on 4.
    ProcessRequest r = shell("cat <&3; echo; cat <&4; echo; ls /proc/self/fd | wc -l");
    r.inheritedDescriptors = {fb, fa};
    ProcessResult res = ProcessRunner::run(r);
    ::close(fa);
    ::close(fb);
    ASSERT_TRUE(res.succeeded()) << res.output.constData();
    const QList<QByteArray> lines = res.output.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "second");
    EXPECT_EQ(lines[1], "first");
    // 0, 1, 2, 3, 4 and the one ls opens.
    EXPECT_LE(lines[2].trimmed().toInt(), 6);
}

TEST(ProcessRunner, PathOperandsFollowEndOfOptions) {
    tw::test::FixtureTree tree;
    tree.file("-n", "dash\n");
    ProcessRequest r(QByteArrayLiteral("/bin/cat"));
    r.workingDirectory = QFile::encodeName(tree.root());
    r.pathOperand(QByteArrayLiteral("-n")).pathOperand(QByteArrayLiteral("-n"));
    EXPECT_EQ(r.arguments, (QList<QByteArray>{"--", "-n", "-n"}));
    ProcessResult res = ProcessRunner::run(r);
    EXPECT_TRUE(res.succeeded());
    EXPECT_EQ(res.output, "dash\ndash\n");
}

TEST(ProcessRunner, ToolOverrideIsScoped) {
    tw::test::FixtureTree tree;
    const QString fake = script(tree, "fake-du", "echo fake \"$@\"\n");
    {
        ScopedToolOverride o("/usr/bin/du", QFile::encodeName(fake));
        ProcessRequest r(QByteArrayLiteral("/usr/bin/du"));
        r.arg(QByteArrayLiteral("-sk"));
        EXPECT_EQ(ProcessRunner::run(r).output, "fake -sk\n");
        EXPECT_EQ(ProcessRunner::resolvedTool("/usr/bin/env"), "/usr/bin/env");
    }
    EXPECT_EQ(ProcessRunner::resolvedTool("/usr/bin/du"), "/usr/bin/du");
}

TEST(ProcessRunner, StartDeliversOnTheGuiThreadAndDropsForGoneContext) {
    std::atomic<int> calls{0};
    bool onGui = false;
    QByteArray out;
    auto ctx = std::make_unique<QObject>();
    ProcessRunner::start(shell("echo hi"), ctx.get(), [&](const ProcessResult& r) {
        onGui = platform::MainThread::isCurrent();
        out = r.output;
        ++calls;
    });
    QElapsedTimer t;
    t.start();
    while (calls == 0 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onGui);
    EXPECT_EQ(out, "hi\n");

    // The context goes while the child runs: the result is dropped.
    ProcessRequest slow = shell("exec sleep 0.2");
    std::atomic<bool> finished{false};
    auto gone = std::make_unique<QObject>();
    ProcessRunner::start(slow, gone.get(), [&](const ProcessResult&) { ++calls; });
    gone.reset();
    ProcessRunner::start(shell("exec sleep 0.4"), nullptr, [&](const ProcessResult&) { finished = true; });
    t.restart();
    while (!finished && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::MainThread::drain();
    EXPECT_TRUE(finished);
    EXPECT_EQ(calls, 1);
}

TEST(ProcessRunner, StopReadingKillsTheGroupAndKeepsWhatWasRead) {
    tw::test::FixtureTree tree;
    const QByteArray pidFile = QFile::encodeName(tree.path(QStringLiteral("helper.pid")));
    ProcessRequest r = shell("sleep 300 & echo $! > '" + pidFile + "'; while :; do echo line; done");
    r.ownProcessGroup = true;
    r.stopReading = [](const QByteArray& out) { return out.count('\n') >= 3; };
    const ProcessResult result = ProcessRunner::run(r);
    EXPECT_TRUE(result.stoppedEarly);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.signal == SIGKILL || result.signal == SIGPIPE) << result.signal;
    EXPECT_TRUE(result.output.startsWith("line\nline\nline\n"));
    QFile f(QFile::decodeName(pidFile));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(helper, 0);
    // The helper was in the group: it is gone, or a zombie for a moment.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            ::usleep(5000);
    }
    EXPECT_TRUE(gone);
}
