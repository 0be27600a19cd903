#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace platform {

// Who is at the other end of a connected Unix-domain socket, as the kernel
// recorded it when the connection was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const PeerCredentials&) const = default;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// Messages over a stream socket: a 4-byte big-endian length, then the bytes.
class MessageFraming final {
public:
    MessageFraming() = delete;

    enum class ReadStatus { Ok, EndOfStream, TooLarge, TimedOut, Failed };

    // Reads one message whose length is at most maxBytes, all of it within
    // timeoutSeconds. A longer one is refused as soon as its length is read.
    static ReadStatus read(int fd, QByteArray* payload, qint64 maxBytes, double timeoutSeconds);
    // As read(), on a socket with SO_PASSCRED set, and says who wrote the
    // message: the process the kernel names for every byte of it (whoever
    // holds the socket, a child that inherited it too, can write). Empty when
    // the bytes came from more than one process, from one the kernel did not
    // name, or with descriptors attached.
    static ReadStatus readWithSender(int fd, QByteArray* payload, qint64 maxBytes, double timeoutSeconds,
                                     std::optional<PeerCredentials>* sender);
    // Writes one message within timeoutSeconds; false when the peer is gone
    // or time ran out. Never raises SIGPIPE.
    static bool write(int fd, const QByteArray& payload, double timeoutSeconds);
};

// The stand-in for a privileged XPC connection to a system service: a
// Unix-domain socket that lives in a folder only the service's owner can
// write, served by a process of that owner. One request, one reply. The
// service speaks first: once it has checked who connected it sends its
// go-ahead, and only then is the request written (so that the service knows
// every byte of it came after its check); any other first message is its
// answer.
class PrivilegedConnection final {
public:
    static QByteArray readyMessage() { return QByteArrayLiteral("ready"); }

    struct Endpoint {
        QByteArray socketPath;
        // The owner of the socket's folder and of the serving process: root,
        // unless a test serves from its own account.
        uid_t ownerUid = 0;
    };

    enum class Status {
        Replied,      // data holds the reply (possibly empty)
        Interrupted,  // the service ended the connection without a whole reply
        TimedOut,     // no whole reply within the time allowed
    };
    struct Reply {
        Status status = Status::Interrupted;
        QByteArray data;
    };

    // Connects after checking the socket's folder and the serving process;
    // nothing, with the reason in *error, when any of it fails.
    static std::unique_ptr<PrivilegedConnection> open(const Endpoint& endpoint, QString* error);

    ~PrivilegedConnection();
    PrivilegedConnection(const PrivilegedConnection&) = delete;
    PrivilegedConnection& operator=(const PrivilegedConnection&) = delete;

    // Waits for the go-ahead, sends one request and waits for its reply; each
    // wait lasts at most replyTimeoutSeconds. A reply longer than
    // maxReplyBytes counts as an empty reply.
    Reply send(const QByteArray& request, double replyTimeoutSeconds, qint64 maxReplyBytes);

    // Ends the connection (a send waiting on another thread returns at once
    // as interrupted). Only the first call does anything; thread-safe.
    void invalidate();
    bool isInvalidated() const;

private:
    explicit PrivilegedConnection(int fd) : fd_(fd) {}
    const int fd_;
    mutable std::mutex mutex_;
    bool invalidated_ = false;
};

}  // namespace platform
