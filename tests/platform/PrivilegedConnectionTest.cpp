/*
 * Exercises message framing and the client connection over real Unix sockets, with the test
 * playing the peer. Framing is tried on socket pairs, where both ends are at hand. For the
 * connection, a server thread accepts one client and runs a handler written for that test. In the
 * ordinary exchange the server sends a ready message, the client writes its request and one reply
 * comes back; other tests break that sequence by refusing, closing, staying silent or
 * invalidating.
 */
#include "platform/PrivilegedConnection.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::MessageFraming;
using platform::PrivilegedConnection;

// A listening socket in a folder of the test's own, serving one connection
// with the given handler on a thread.
class OneShotServer {
public:
    // The socket is already listening when the constructor returns, so a client can connect before
    // the thread reaches accept(). The folder gets 0755 because open() refuses one with mode 0777,
    // as a test below checks.
    explicit OneShotServer(const QString& folder) {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        path_ = QFile::encodeName(folder) + "/s.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path_.constData(), static_cast<size_t>(path_.size()));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~OneShotServer() {
        // The thread uses fd_, so it must end before the socket is closed. A handler that waits on
        // the test has to be released before this point.
        join();
        ::close(fd_);
    }
    void join() {
        // A second join does nothing, so a test may join early to read what its handler left.
        if (thread_.joinable())
            thread_.join();
    }
    void serve(std::function<void(int)> handler) {
        // The handler is copied into the thread, but what it captures by reference must last until
        // the join.
        thread_ = std::thread([this, handler] {
            const int c = ::accept(fd_, nullptr, nullptr);
            handler(c);
            ::close(c);
        });
    }
    PrivilegedConnection::Endpoint endpoint() const { return {path_, ::getuid()}; }

private:
    QByteArray path_;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace

TEST(MessageFraming, ReadsWholeMessagesWithinTheirLimits) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    QByteArray got;
    ASSERT_TRUE(MessageFraming::write(fds[0], "hello", 1));
    EXPECT_EQ(MessageFraming::read(fds[1], &got, 64, 1), MessageFraming::ReadStatus::Ok);
    EXPECT_EQ(got, QByteArray("hello"));
    // An empty message still reads as Ok, and the earlier hello is gone from the buffer.
    ASSERT_TRUE(MessageFraming::write(fds[0], QByteArray(), 1));
    EXPECT_EQ(MessageFraming::read(fds[1], &got, 64, 1), MessageFraming::ReadStatus::Ok);
    EXPECT_TRUE(got.isEmpty());

    ASSERT_TRUE(MessageFraming::write(fds[0], QByteArray(65, 'x'), 1));
    EXPECT_EQ(MessageFraming::read(fds[1], &got, 64, 1), MessageFraming::ReadStatus::TooLarge);
    // A fresh pair, since the message refused as one byte over 64 may have left bytes unread in
    // the first.
    int drain[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, drain), 0);
    // Nothing comes: the read gives up at its time limit.
    EXPECT_EQ(MessageFraming::read(drain[1], &got, 64, 0.05), MessageFraming::ReadStatus::TimedOut);
    // Half a message, then the end.
    ASSERT_EQ(::write(drain[0], "\0\0\0\x09half", 8), 8);
    ::close(drain[0]);
    // The first four bytes are a big-endian length of 9, but just the four of "half" follow before
    // the close.
    EXPECT_EQ(MessageFraming::read(drain[1], &got, 64, 1), MessageFraming::ReadStatus::EndOfStream);
    ::close(drain[1]);
    ::close(fds[0]);
    EXPECT_FALSE(MessageFraming::write(fds[1], "gone", 1));  // no SIGPIPE either
    ::close(fds[1]);
}

TEST(PrivilegedConnection, OnlyASocketInTheOwnersFolderServedByTheOwnerIsUsed) {
    tw::test::FixtureTree tree;
    OneShotServer server(tree.folder(QStringLiteral("run")));
    QString error;
    PrivilegedConnection::Endpoint other = server.endpoint();
    // No handler is started in this test, so the refusals do not depend on a server's answer. This
    // uid is one off from the user running the server.
    other.ownerUid = server.endpoint().ownerUid + 1;
    EXPECT_FALSE(PrivilegedConnection::open(other, &error));
    EXPECT_FALSE(error.isEmpty());

    ::chmod(QFile::encodeName(tree.path(QStringLiteral("run"))).constData(), 0777);
    // The endpoint itself is right this time, so the folder's mode alone causes the refusal.
    EXPECT_FALSE(PrivilegedConnection::open(server.endpoint(), &error));
    ::chmod(QFile::encodeName(tree.path(QStringLiteral("run"))).constData(), 0755);

    PrivilegedConnection::Endpoint missing = server.endpoint();
    missing.socketPath = QFile::encodeName(tree.path(QStringLiteral("run/none.sock")));
    EXPECT_FALSE(PrivilegedConnection::open(missing, &error));
    EXPECT_EQ(error, qt_error_string(ENOENT));
}

TEST(PrivilegedConnection, OneRequestOneReply) {
    tw::test::FixtureTree tree;
    OneShotServer server(tree.folder(QStringLiteral("run")));
    server.serve([](int c) {
        QByteArray request;
        MessageFraming::write(c, PrivilegedConnection::readyMessage(), 5);
        if (MessageFraming::read(c, &request, 1024, 5) == MessageFraming::ReadStatus::Ok)
            MessageFraming::write(c, "re:" + request, 5);
    });
    const auto connection = PrivilegedConnection::open(server.endpoint(), nullptr);
    ASSERT_TRUE(connection);
    const PrivilegedConnection::Reply reply = connection->send("ping", 5, 1024);
    EXPECT_EQ(reply.status, PrivilegedConnection::Status::Replied);
    EXPECT_EQ(reply.data, QByteArray("re:ping"));
}

// A service that answers before its go-ahead has refused: the answer is the
// reply, and the request is never written.
TEST(PrivilegedConnection, AnAnswerInPlaceOfTheGoAheadIsTheReply) {
    tw::test::FixtureTree tree;
    OneShotServer server(tree.folder(QStringLiteral("run")));
    int queued = -1;
    // The handler sends no go-ahead. It gives a request 0.2 seconds to turn up, then asks how many
    // bytes lie unread in the socket.
    server.serve([&](int c) {
        MessageFraming::write(c, "refused", 5);
        QByteArray rest;
        MessageFraming::read(c, &rest, 1024, 0.2);
        ::ioctl(c, FIONREAD, &queued);
    });
    {
        const auto connection = PrivilegedConnection::open(server.endpoint(), nullptr);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->send(QByteArray(200000, 'x'), 5, 1024).data, QByteArray("refused"));
    }
    // The handler's thread writes queued, so it is read after the join. It starts at -1, so 0 also
    // shows that the ioctl filled it in.
    server.join();
    EXPECT_EQ(queued, 0);
}

TEST(PrivilegedConnection, AnEndWithoutReplyCompletesAtOnceAndSilenceTimesOut) {
    tw::test::FixtureTree tree;
    {
        OneShotServer server(tree.folder(QStringLiteral("a")));
        server.serve([](int c) {
            QByteArray request;
            MessageFraming::write(c, PrivilegedConnection::readyMessage(), 5);
            MessageFraming::read(c, &request, 1024, 5);
        });
        const auto connection = PrivilegedConnection::open(server.endpoint(), nullptr);
        ASSERT_TRUE(connection);
        // The limit of 600 seconds is far off, so the result comes from the handler returning and
        // its socket being closed.
        EXPECT_EQ(connection->send("x", 600, 1024).status, PrivilegedConnection::Status::Interrupted);
    }
    {
        OneShotServer server(tree.folder(QStringLiteral("b")));
        int released[2];
        ASSERT_EQ(::pipe(released), 0);
        server.serve([&](int) {
            char ch;
            [[maybe_unused]] ssize_t n = ::read(released[0], &ch, 1);  // holds the connection open
        });
        const auto connection = PrivilegedConnection::open(server.endpoint(), nullptr);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->send("x", 0.05, 1024).status, PrivilegedConnection::Status::TimedOut);

        // Ending the connection from another thread wakes a waiting send.
        const auto second = PrivilegedConnection::open(server.endpoint(), nullptr);
        // The server's one accept went to the first connection, so this one sits in the listen
        // queue, connected but unanswered.
        ASSERT_TRUE(second);
        // Nothing orders the two threads: invalidate() may run before or during the send, and
        // Interrupted is expected either way.
        std::thread ender([&] { second->invalidate(); });
        EXPECT_EQ(second->send("x", 600, 1024).status, PrivilegedConnection::Status::Interrupted);
        ender.join();
        second->invalidate();  // a second call does nothing
        EXPECT_TRUE(second->isInvalidated());
        // This byte lets the handler return; without it the server's destructor would wait in
        // join() for good.
        ASSERT_EQ(::write(released[1], "x", 1), 1);
        ::close(released[0]);
        ::close(released[1]);
    }
}
