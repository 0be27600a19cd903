#include "helper/HelperListener.h"

#include "helper/HelperImpl.h"
#include "helper/PeerPolicy.h"
#include "helper/PolkitAuthority.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/PrivilegedConnection.h"
#include "platform/ShownText.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Connections served at once, and the share one user may hold: a client
// that opens connections and never asks fills its own share only, and is
// turned away beyond it, so everyone else is still served at once.
constexpr int kConnectionSlots = 64;
constexpr int kSlotsPerUser = kConnectionSlots / 4;

class ConnectionSlots final {
public:
    bool tryTake(uid_t uid) {
        std::lock_guard lock(mutex_);
        int& mine = perUser_[uid];
        if (total_ >= kConnectionSlots || mine >= kSlotsPerUser) {
            if (mine == 0)
                perUser_.erase(uid);
            return false;
        }
        ++mine;
        ++total_;
        return true;
    }
    void release(uid_t uid) {
        std::lock_guard lock(mutex_);
        --total_;
        if (--perUser_[uid] <= 0)
            perUser_.erase(uid);
    }

private:
    std::mutex mutex_;
    int total_ = 0;
    std::map<uid_t, int> perUser_;
};

ConnectionSlots connectionSlots;

constexpr double kReplyWriteSeconds = 10;

// `text` cut to at most `size` characters from its start or its end,
// never between the two halves of a surrogate pair.
QString leftPart(const QString& text, qsizetype size) {
    QString part = text.left(size);
    if (!part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    return part;
}
QString rightPart(const QString& text, qsizetype size) {
    QString part = text.right(size);
    if (!part.isEmpty() && part.front().isLowSurrogate())
        part.remove(0, 1);
    return part;
}

}  // namespace

QString HelperListener::shownPath(QString item) {
    item = platform::withLayoutCharactersShown(std::move(item));
    constexpr qsizetype kShown = 200;
    if (item.size() <= kShown)
        return item;
    // What tells the person which item it is: its folder (launch agent or
    // daemon), the start of its name (the vendor) and its end. The middle
    // of the name goes.
    const QChar ellipsis(0x2026);
    const qsizetype slash = item.lastIndexOf(u'/');
    QString folder = item.left(slash + 1);
    const QString name = item.mid(slash + 1);
    if (folder.size() > kShown / 2)
        folder = leftPart(folder, kShown / 4) + ellipsis + rightPart(folder, kShown / 4 - 1);
    const qsizetype room = kShown - folder.size() - 1;
    if (name.size() <= room)
        return folder + name;
    const qsizetype tail = room / 2;
    return folder + leftPart(name, room - tail) + ellipsis + rightPart(name, tail);
}

namespace {

// The item a change is about and which way, as the password prompt shows
// them. The path is the client's text: characters that would lay out the
// prompt (line breaks, other controls, direction overrides) become "?".
PolkitAuthority::Details questionDetails(const PrivilegedHelperXPC::Request& request) {
    const bool on = request.selector == PrivilegedHelperXPC::Selector::RestoreFromArchive;
    const QString item = HelperListener::shownPath(on ? request.originalPath : request.plistPath);
    return {{QStringLiteral("item"), item}, {QStringLiteral("turn"), on ? QStringLiteral("on") : QStringLiteral("off")}};
}

}  // namespace

HelperListener::HelperListener(const HelperImpl& service, HelperConfig config)
    : service_(service), config_(std::move(config)) {}

HelperListener::~HelperListener() {
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool HelperListener::listen(QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QByteArray& path = config_.socketPath;
    if (path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return fail(QStringLiteral("Socket path too long"));
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("Something else is at the socket path"));
        ::unlink(path.constData());
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail(QString::fromLocal8Bit(::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.constData(), 0666) != 0 || ::listen(listenFd_, 64) != 0)
        return fail(QString::fromLocal8Bit(::strerror(errno)));
    if (config_.readyFd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(config_.readyFd, "1", 1);
        ::close(config_.readyFd);
        config_.readyFd = -1;
    }
    return true;
}

void HelperListener::run() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
                ::poll(nullptr, 0, 100);  // out of descriptors: let some connections end first
            continue;
        }
        // The kernel's word on who connected; the full check is made when
        // the connection is served.
        const auto peer = platform::peerCredentials(fd);
        if (!peer || !connectionSlots.tryTake(peer->uid)) {
            ::close(fd);
            continue;
        }
        const uid_t uid = peer->uid;
        try {
            std::thread([this, fd, uid] {
                serve(fd);
                ::close(fd);
                connectionSlots.release(uid);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had right now: this client tries again later.
            ::close(fd);
            connectionSlots.release(uid);
        }
    }
}

void HelperListener::serve(int fd) const {
    using Xpc = PrivilegedHelperXPC;
    using platform::MessageFraming;
    // A refused peer gets an answer rather than a dropped connection, which
    // its client would take for a missing helper.
    const auto refuse = [fd] {
        MessageFraming::write(fd, StartupToggleResult::failure(Xpc::notAuthorized()).toJson(), kReplyWriteSeconds);
    };
    // From here on the kernel names the writer of every byte received.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        refuse();
        return;
    }
    const auto peer = platform::peerCredentials(fd);
    const auto client = peer ? PeerPolicy::check(*peer, config_) : std::nullopt;
    // Bytes written before the check may come from a program that became
    // the client only afterwards: the client writes after the go-ahead.
    int queued = -1;
    if (!client || ::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) {
        refuse();
        return;
    }
    if (!MessageFraming::write(fd, platform::PrivilegedConnection::readyMessage(), kReplyWriteSeconds))
        return;

    QByteArray request;
    std::optional<platform::PeerCredentials> writer;
    switch (MessageFraming::readWithSender(fd, &request, Xpc::maxMessageBytes, config_.requestReadTimeoutSeconds, &writer)) {
    case MessageFraming::ReadStatus::Ok:
        break;
    case MessageFraming::ReadStatus::TooLarge:
        MessageFraming::write(fd, StartupToggleResult::failure(Xpc::badRequest()).toJson(), kReplyWriteSeconds);
        return;
    default:
        return;  // the client went away or never asked
    }
    if (!writer || !client->wrote(*writer) || !client->stillRunsClient(config_.clientPath)) {
        refuse();
        return;
    }

    // A change is made only for a person the authority accepts, asked about
    // the very process that wrote the request.
    const auto parsed = Xpc::Request::fromJson(request);
    if (parsed && parsed->selector != Xpc::Selector::Ping) {
        // What would be refused anyway is refused before anyone is asked:
        // a password typed for a request that then fails "Invalid path"
        // is a password asked for nothing.
        const StartupToggleResult checked = service_.check(request);
        if (!checked.ok) {
            MessageFraming::write(fd, checked.toJson(), kReplyWriteSeconds);
            return;
        }
        const PolkitAuthority::Answer answer =
            PolkitAuthority::ask(config_.polkitBus, {client->pid(), client->startTime(), client->uid()},
                                 questionDetails(*parsed), config_.authorizationTimeoutSeconds, fd);
        if (answer == PolkitAuthority::Answer::NoAgent) {
            MessageFraming::write(fd, StartupToggleResult::failure(Xpc::noAuthenticationAgent()).toJson(),
                                  kReplyWriteSeconds);
            return;
        }
        if (answer != PolkitAuthority::Answer::Yes) {
            refuse();
            return;
        }
        // The person may have taken a while: nothing is done for a client
        // that has stopped waiting, which would report it as not done.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 0)
            return;
    }
    // A client that hung up meanwhile only makes this write fail.
    MessageFraming::write(fd, service_.handle(request), kReplyWriteSeconds);
}
