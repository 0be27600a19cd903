/*
 * Serves connections inside the test process, which plays both the client and the helper, and
 * checks which requests get an answer. Each case opens a socket pair and runs serve on one end in
 * a thread, while the test reads the go-ahead from the other end, sends a framed ping and reads
 * the result. Bytes sent too early, or by a forked child, must bring the refusal instead.
 */
#include "helper/HelperImpl.h"
#include "helper/HelperListener.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/PrivilegedConnection.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Xpc = PrivilegedHelperXPC;
using platform::MessageFraming;

QByteArray selfExe() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// Four length bytes, highest first, then the payload: a payload of 258 bytes starts with 00 00 01
// 02. Beginning with an empty QByteArray makes each + append a byte instead of adding numbers.
QByteArray framed(const QByteArray& payload) {
    const auto n = static_cast<quint32>(payload.size());
    return QByteArray() + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + payload;
}

void writeAll(int fd, const QByteArray& bytes) {
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
}

// Another process writes the bytes, as a child that inherited the
// client's socket would. The bytes are made before the fork: the child only
// writes.
void writeFromChild(int fd, const QByteArray& bytes) {
    // _exit skips the exit handlers and buffers copied from the test. Waiting for the child means
    // its bytes are in the socket before this returns.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
}

}  // namespace

// One connection served in this process, which stands for the installed
// client: a request counts only when every byte of it comes from the
// process that connected, written after the helper's go-ahead.
TEST(HelperConnection, ARequestCountsOnlyFromTheCheckedProcessAfterTheGoAhead) {
    const QByteArray self = selfExe();
    struct stat st {};
    if (::stat(self.constData(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        GTEST_SKIP() << "the test program is not root's alone, so it cannot stand for an installed client";
    tw::test::FixtureTree tree;
    HelperConfig config = HelperConfig::defaults();
    config.clientPath = self;
    config.adminGid = ::getgid();
    config.systemRoot = QFile::encodeName(tree.folder(QStringLiteral("sys")));
    config.launchctlPath = "/nonexistent";
    config.polkitBus = "unix:path=" + QFile::encodeName(tree.path(QStringLiteral("no-bus")));
    const HelperImpl service(config);
    const HelperListener listener(service, config);
    const QByteArray ping = framed(Xpc::Request::ping().toJson());

    struct Case {
        const char* name;
        std::function<void(int)> beforeCheck;
        // Called without a test for empty, so a case that expects the go-ahead must set it.
        std::function<void(int)> afterGoAhead;
        bool served;
    };
    const Case cases[] = {
        {"the client writes after the go-ahead", {}, [&](int fd) { writeAll(fd, ping); }, true},
        // What a program that execs the client right after writing leaves.
        {"written before the check", [&](int fd) { writeAll(fd, ping); }, {}, false},
        {"a child writes", {}, [&](int fd) { writeFromChild(fd, ping); }, false},
        {"a child writes half",
         {},
         [&](int fd) {
             // Six bytes are the four of the length and two of the JSON; the child sends the rest.
             writeAll(fd, ping.left(6));
             writeFromChild(fd, ping.mid(6));
         },
         false},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        if (c.beforeCheck)
            c.beforeCheck(fds[0]);
        std::thread server([&] {
            listener.serve(fds[1]);
            ::close(fds[1]);
        });
        QByteArray reply;
        // EXPECT and not ASSERT: returning early here would destroy a thread not yet joined, which
        // ends the program. The first message is the go-ahead or, after early bytes, already the
        // refusal, kept in reply for the last check.
        EXPECT_EQ(MessageFraming::read(fds[0], &reply, Xpc::maxMessageBytes, 30), MessageFraming::ReadStatus::Ok)
            << c.name;
        const bool goAhead = reply == platform::PrivilegedConnection::readyMessage();
        EXPECT_EQ(goAhead, !c.beforeCheck) << c.name;
        if (goAhead) {
            c.afterGoAhead(fds[0]);
            EXPECT_EQ(MessageFraming::read(fds[0], &reply, Xpc::maxMessageBytes, 30), MessageFraming::ReadStatus::Ok)
                << c.name;
        }
        server.join();
        ::close(fds[0]);
        EXPECT_EQ(StartupToggleResult::fromJson(reply),
                  c.served ? StartupToggleResult::success() : StartupToggleResult::failure(Xpc::notAuthorized()))
            << c.name;
    }
}
