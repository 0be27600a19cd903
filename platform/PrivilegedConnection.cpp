/*
 * Connects to a service over a Unix-domain socket, checks who serves it, and exchanges
 * length-prefixed messages under time limits. open() checks the socket's folder and then the
 * connected peer before it hands out an object; send() waits for the service's go-ahead, writes
 * the request and reads the reply. Both directions wait with poll against a fixed point in time,
 * so a peer that trickles bytes does not restart the clock. The invalidated flag is shared between
 * threads under a mutex, while the descriptor stays open until the destructor.
 */
#include "platform/PrivilegedConnection.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Turns a duration into a fixed point in time, so that several waits can share one allowance. Zero
// or less gives a deadline already reached: waitFor() then polls once without blocking, and data
// already there is still seen.
SteadyClock::time_point deadlineAfter(double seconds) {
    if (seconds <= 0)
        return SteadyClock::now();
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Rounds down, so the last fraction of a millisecond counts as nothing left: 1.9 ms gives 1 and
// 0.9 ms gives 0. It never returns a negative number, which poll would take as "wait forever".
int millisecondsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for the descriptor to be ready; false at the deadline or on error.
// Hang-ups count as ready so that the following call sees them.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millisecondsLeft(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        // A signal only interrupts the wait; the next turn works out the time left anew, so
        // signals do not lengthen it.
        if (errno != EINTR)
            return false;
    }
}

// Who wrote the parts of a message so far.
struct Writers {
    std::optional<PeerCredentials> one;
    bool unknown = false;  // a part from another process, or with no name

    // Once unknown is set nothing clears it, so one doubtful part spoils the whole message.
    // Writers must agree in pid, uid and gid: a part from pid 10 followed by one from pid 11
    // leaves the message without a sender.
    void add(const std::optional<PeerCredentials>& writer) {
        if (!writer || writer->pid <= 0 || (one && *one != *writer))
            unknown = true;
        else
            one = writer;
    }
};

// One receive that also takes the kernel's record of the writer. The
// kernel never joins bytes of two writers in one receive.
ssize_t receiveWithWriter(int fd, char* buffer, size_t size, Writers* writers) {
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Passed descriptors arrive close-on-exec, so a child started by another thread before they
    // are closed below does not inherit them.
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // Nothing was received, so no writer is recorded; errno is left as it is for readExact() to
    // judge.
    if (n <= 0)
        return n;
    std::optional<PeerCredentials> writer;
    // Truncated control data may have lost the writer's record, so such a part counts as having no
    // known writer.
    bool clean = !(message.msg_flags & MSG_CTRUNC);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            writer = PeerCredentials{cred.pid, cred.uid, cred.gid};
        } else if (c->cmsg_type == SCM_RIGHTS) {
            // Descriptors have no place in a message; they are closed.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            // The count comes from the record's length without its header: with a 16-byte header,
            // a length of 24 means 8 bytes, two descriptors. Each is already open in this process
            // and would leak if it were not closed.
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                ::close(passed);
            }
            clean = false;
        }
    }
    writers->add(clean ? writer : std::nullopt);
    return n;
}

// Fills exactly size bytes or reports why not. It asks for no more than what is missing, so the
// start of a following message stays in the socket. A size of 0 succeeds without touching the
// socket.
MessageFraming::ReadStatus readExact(int fd, char* buffer, qint64 size, SteadyClock::time_point deadline,
                                     Writers* writers) {
    qint64 done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return MessageFraming::ReadStatus::TimedOut;
        const ssize_t n = writers ? receiveWithWriter(fd, buffer + done, static_cast<size_t>(size - done), writers)
                                  : ::recv(fd, buffer + done, static_cast<size_t>(size - done), MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            return MessageFraming::ReadStatus::EndOfStream;
        // Readiness is only a hint and the receive never blocks, so finding nothing leads back to
        // the wait, which is where the deadline is checked.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        // A peer that closes with our bytes still unread can show up as a reset; for the caller
        // that is the same as an end of stream.
        return errno == ECONNRESET ? MessageFraming::ReadStatus::EndOfStream : MessageFraming::ReadStatus::Failed;
    }
    return MessageFraming::ReadStatus::Ok;
}

QString errnoText(int err) { return qt_error_string(err); }

MessageFraming::ReadStatus readMessage(int fd, QByteArray* payload, qint64 maxBytes, double timeoutSeconds,
                                       Writers* writers) {
    using ReadStatus = MessageFraming::ReadStatus;
    // One deadline covers both the header and the body.
    const auto deadline = deadlineAfter(timeoutSeconds);
    unsigned char header[4];
    const ReadStatus headerStatus = readExact(fd, reinterpret_cast<char*>(header), 4, deadline, writers);
    if (headerStatus != ReadStatus::Ok)
        return headerStatus;
    // The bytes 0, 0, 1, 2 give 258. Each is widened to unsigned first, since shifting a promoted
    // int of 128 or more by 24 would overflow.
    const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) |
                           quint32(header[3]);
    // Checked before the allocation, so a peer cannot make this process reserve more than
    // maxBytes. The body stays unread: a further read on this socket would take its first bytes
    // for a length.
    if (qint64(length) > maxBytes)
        return ReadStatus::TooLarge;
    // The buffer can start uninitialized because it reaches *payload only after readExact() has
    // filled all of it; on any failure *payload keeps its old value.
    QByteArray data(static_cast<qsizetype>(length), Qt::Uninitialized);
    const ReadStatus bodyStatus = readExact(fd, data.data(), length, deadline, writers);
    if (bodyStatus != ReadStatus::Ok)
        return bodyStatus;
    *payload = data;
    return ReadStatus::Ok;
}

}  // namespace

MessageFraming::ReadStatus MessageFraming::read(int fd, QByteArray* payload, qint64 maxBytes, double timeoutSeconds) {
    return readMessage(fd, payload, maxBytes, timeoutSeconds, nullptr);
}

MessageFraming::ReadStatus MessageFraming::readWithSender(int fd, QByteArray* payload, qint64 maxBytes,
                                                          double timeoutSeconds, std::optional<PeerCredentials>* sender) {
    Writers writers;
    // The sender is set whatever the status, so after a failed read it may name the writer of a
    // mere fragment; check the status first.
    const ReadStatus status = readMessage(fd, payload, maxBytes, timeoutSeconds, &writers);
    *sender = writers.unknown ? std::nullopt : writers.one;
    return status;
}

bool MessageFraming::write(int fd, const QByteArray& payload, double timeoutSeconds) {
    // The 4-byte prefix cannot express a greater length.
    if (payload.size() > qsizetype(UINT32_MAX))
        return false;
    const auto deadline = deadlineAfter(timeoutSeconds);
    const quint32 length = static_cast<quint32>(payload.size());
    QByteArray message;
    message.reserve(payload.size() + 4);
    // Each cast keeps the low eight bits: 258 becomes 0, 0, 1, 2, the order readMessage() expects.
    message.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    message.append(payload);
    qsizetype done = 0;
    while (done < message.size()) {
        const ssize_t n =
            ::send(fd, message.constData() + done, static_cast<size_t>(message.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The second check is needed because waitFor() also returns true at the deadline if
            // the socket happens to be writable. On false, part of the message may already be
            // sent, so the stream can no longer carry another one.
            if (!waitFor(fd, POLLOUT, deadline) || millisecondsLeft(deadline) == 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::unique_ptr<PrivilegedConnection> PrivilegedConnection::open(const Endpoint& endpoint, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::unique_ptr<PrivilegedConnection>();
    };
    const QByteArray& path = endpoint.socketPath;
    const qsizetype slash = path.lastIndexOf('/');
    // A slash at index 0 would make the folder name empty, so "/sock" is refused. The path must
    // also leave room in sun_path for the terminating zero.
    if (!path.startsWith('/') || slash <= 0 || path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return fail(errnoText(EINVAL));

    // Only the owner may be able to put a socket there; otherwise anyone could
    // stand in for the service.
    struct stat folder {};
    // lstat does not follow a link in the last component, so a folder that is itself a symbolic
    // link fails the directory test below.
    if (::lstat(path.left(slash).constData(), &folder) != 0)
        return fail(errnoText(errno));
    // Mode 0755 passes, while 0775 and 0757 are refused, as group or others could then replace the
    // socket.
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != endpoint.ownerUid || (folder.st_mode & (S_IWGRP | S_IWOTH)))
        return fail(QStringLiteral("The helper's socket is not in a folder that only root can change"));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errnoText(errno));
    // Bounds a connect to a service whose queue is full.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        return fail(errnoText(err));
    }
    // The folder check looked at the path; this one looks at the process actually reached, and
    // comes before a single byte is exchanged.
    const auto peer = peerCredentials(fd);
    if (!peer || peer->uid != endpoint.ownerUid) {
        ::close(fd);
        return fail(QStringLiteral("The helper does not run as root"));
    }
    // From here the object owns the descriptor; the failure paths above have to close it
    // themselves. The constructor is private, which rules out make_unique.
    return std::unique_ptr<PrivilegedConnection>(new PrivilegedConnection(fd));
}

// No other thread may still be inside send() here: the descriptor's number becomes free for reuse
// once it is closed.
PrivilegedConnection::~PrivilegedConnection() {
    invalidate();
    ::close(fd_);
}

PrivilegedConnection::Reply PrivilegedConnection::send(const QByteArray& request, double replyTimeoutSeconds,
                                                      qint64 maxReplyBytes) {
    Reply reply;
    // The default Reply already says Interrupted. The mutex is held only for this look at the
    // flag, not during the waits below, so invalidate() can get in and wake them.
    if (isInvalidated())
        return reply;
    QByteArray data;
    // maxReplyBytes limits this first message too: below 5, the length of "ready", the go-ahead
    // would itself count as too large and the request would never be sent.
    MessageFraming::ReadStatus status = MessageFraming::read(fd_, &data, maxReplyBytes, replyTimeoutSeconds);
    if (status == MessageFraming::ReadStatus::Ok && data == readyMessage()) {
        // A service that ends the connection meanwhile makes this write fail
        // and the read below tell so.
        MessageFraming::write(fd_, request, 5.0);
        // The reply gets a full allowance of its own. With a timeout of 10 seconds the two reads
        // and the 5-second write can add up to about 25.
        status = MessageFraming::read(fd_, &data, maxReplyBytes, replyTimeoutSeconds);
    }
    switch (status) {
    case MessageFraming::ReadStatus::Ok:
        reply.status = Status::Replied;
        reply.data = data;
        break;
    // reply.data is left empty on purpose, since data may still hold the go-ahead from the first
    // read.
    case MessageFraming::ReadStatus::TooLarge:
        reply.status = Status::Replied;
        break;
    case MessageFraming::ReadStatus::TimedOut:
        // If another thread invalidated the connection just as time ran out, the caller is told of
        // the interruption, not of a slow service.
        reply.status = isInvalidated() ? Status::Interrupted : Status::TimedOut;
        break;
    case MessageFraming::ReadStatus::EndOfStream:
    case MessageFraming::ReadStatus::Failed:
        reply.status = Status::Interrupted;
        break;
    }
    return reply;
}

void PrivilegedConnection::invalidate() {
    std::lock_guard lock(mutex_);
    if (invalidated_)
        return;
    invalidated_ = true;
    // shutdown, not close: a send waiting on another thread wakes with an end
    // of stream, and the descriptor number cannot be reused under it.
    ::shutdown(fd_, SHUT_RDWR);
}

bool PrivilegedConnection::isInvalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

}  // namespace platform
