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

SteadyClock::time_point deadlineAfter(double seconds) {
    if (seconds <= 0)
        return SteadyClock::now();
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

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
        if (errno != EINTR)
            return false;
    }
}

MessageFraming::ReadStatus readExact(int fd, char* buffer, qint64 size, SteadyClock::time_point deadline) {
    qint64 done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return MessageFraming::ReadStatus::TimedOut;
        const ssize_t n = ::recv(fd, buffer + done, static_cast<size_t>(size - done), MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            return MessageFraming::ReadStatus::EndOfStream;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return errno == ECONNRESET ? MessageFraming::ReadStatus::EndOfStream : MessageFraming::ReadStatus::Failed;
    }
    return MessageFraming::ReadStatus::Ok;
}

QString errnoText(int err) { return qt_error_string(err); }

}  // namespace

MessageFraming::ReadStatus MessageFraming::read(int fd, QByteArray* payload, qint64 maxBytes, double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    unsigned char header[4];
    const ReadStatus headerStatus = readExact(fd, reinterpret_cast<char*>(header), 4, deadline);
    if (headerStatus != ReadStatus::Ok)
        return headerStatus;
    const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) |
                           quint32(header[3]);
    if (qint64(length) > maxBytes)
        return ReadStatus::TooLarge;
    QByteArray data(static_cast<qsizetype>(length), Qt::Uninitialized);
    const ReadStatus bodyStatus = readExact(fd, data.data(), length, deadline);
    if (bodyStatus != ReadStatus::Ok)
        return bodyStatus;
    *payload = data;
    return ReadStatus::Ok;
}

bool MessageFraming::write(int fd, const QByteArray& payload, double timeoutSeconds) {
    if (payload.size() > qsizetype(UINT32_MAX))
        return false;
    const auto deadline = deadlineAfter(timeoutSeconds);
    const quint32 length = static_cast<quint32>(payload.size());
    QByteArray message;
    message.reserve(payload.size() + 4);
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
    if (!path.startsWith('/') || slash <= 0 || path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return fail(errnoText(EINVAL));

    // Only the owner may be able to put a socket there; otherwise anyone could
    // stand in for the service.
    struct stat folder {};
    if (::lstat(path.left(slash).constData(), &folder) != 0)
        return fail(errnoText(errno));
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
        const int err = errno;
        ::close(fd);
        return fail(errnoText(err));
    }
    const auto peer = peerCredentials(fd);
    if (!peer || peer->uid != endpoint.ownerUid) {
        ::close(fd);
        return fail(QStringLiteral("The helper does not run as root"));
    }
    return std::unique_ptr<PrivilegedConnection>(new PrivilegedConnection(fd));
}

PrivilegedConnection::~PrivilegedConnection() {
    invalidate();
    ::close(fd_);
}

PrivilegedConnection::Reply PrivilegedConnection::send(const QByteArray& request, double replyTimeoutSeconds,
                                                      qint64 maxReplyBytes) {
    Reply reply;
    if (isInvalidated())
        return reply;
    // A service that refuses the peer answers and closes without reading, so
    // a failed write may still leave its reply to read.
    MessageFraming::write(fd_, request, 5.0);
    QByteArray data;
    switch (MessageFraming::read(fd_, &data, maxReplyBytes, replyTimeoutSeconds)) {
    case MessageFraming::ReadStatus::Ok:
        reply.status = Status::Replied;
        reply.data = data;
        break;
    case MessageFraming::ReadStatus::TooLarge:
        reply.status = Status::Replied;
        break;
    case MessageFraming::ReadStatus::TimedOut:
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
