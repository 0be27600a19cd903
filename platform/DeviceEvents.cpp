#include "platform/DeviceEvents.h"

#include "platform/Roots.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Watches nothing: every reader lists as it always did.
class NoDeviceEvents final : public DeviceEvents {
public:
    bool watching() const override { return false; }
    quint64 generation(const QByteArray&) const override { return 0; }
};

DeviceEvents* gTesting = nullptr;
std::atomic<KernelDeviceEvents*> gKernel{nullptr};
std::atomic<bool> gReadersShown{true};
// Moves each time readers are shown again; part of every generation.
std::atomic<quint64> gShownAgain{0};

}  // namespace

DeviceEvents& DeviceEvents::shared() {
    if (gTesting)
        return *gTesting;
    // The kernel's events speak of the machine's own /sys, not of a sample
    // system's copy of it.
    const QString root = Roots::sysRoot();
    if (!root.isEmpty() && root != QLatin1String("/sys")) {
        static NoDeviceEvents none;
        return none;
    }
    static KernelDeviceEvents* kernel = gKernel = new KernelDeviceEvents;  // lives as long as the process
    return *kernel;
}

void DeviceEvents::setSharedForTesting(DeviceEvents* events) { gTesting = events; }

void DeviceEvents::setReadersShown(bool shown) {
    if (gReadersShown.exchange(shown) == shown)
        return;
    if (shown)
        ++gShownAgain;
    if (KernelDeviceEvents* kernel = gKernel)
        kernel->followReadersShown();
}

bool DeviceEvents::readersShown() { return gReadersShown; }

std::optional<DeviceEvents::Uevent> DeviceEvents::parse(const QByteArray& message) {
    const qsizetype headerEnd = message.indexOf('\0');
    const QByteArray header = headerEnd < 0 ? message : message.left(headerEnd);
    const qsizetype at = header.indexOf('@');
    if (at <= 0 || at == header.size() - 1)
        return std::nullopt;
    Uevent event;
    event.action = header.left(at);
    if (headerEnd < 0)
        return std::nullopt;
    for (const QByteArray& field : message.mid(headerEnd + 1).split('\0')) {
        if (field.startsWith("SUBSYSTEM=")) {
            event.subsystem = field.mid(int(std::strlen("SUBSYSTEM=")));
            break;
        }
    }
    if (event.subsystem.isEmpty())
        return std::nullopt;
    return event;
}

bool DeviceEvents::changesDeviceSet(const QByteArray& action) {
    // "change" (a battery's level, a disk's media) keeps the set as it was;
    // the readers read the values anew every time anyway.
    return action == "add" || action == "remove" || action == "move";
}

QList<QByteArray> DeviceEvents::staleSubsystems(const QByteArray& action, const QByteArray& subsystem) {
    QList<QByteArray> out;
    if (changesDeviceSet(action))
        out << subsystem;
    if (subsystem == "cpu" && (changesDeviceSet(action) || action == "online" || action == "offline"))
        out << QByteArrayLiteral("hwmon");
    return out;
}

// ---- generations ------------------------------------------------------------

quint64 DeviceGenerations::generation(const QByteArray& subsystem) const {
    std::lock_guard lock(mutex_);
    return gShownAgain + everything_ + generations_.value(subsystem);
}

void DeviceGenerations::bump(const QByteArray& subsystem) {
    std::lock_guard lock(mutex_);
    ++generations_[subsystem];
}

void DeviceGenerations::bumpAll() {
    std::lock_guard lock(mutex_);
    ++everything_;
}

// ---- the kernel's socket ----------------------------------------------------

KernelDeviceEvents::KernelDeviceEvents() {
    if (!QCoreApplication::instance())
        return;  // no event loop to read the socket on
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events, not udev's retelling
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Events that come before the notifier exists wait in the socket.
    QObject* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        listen();
    else
        QMetaObject::invokeMethod(app, [this] { listen(); }, Qt::QueuedConnection);
}

KernelDeviceEvents::~KernelDeviceEvents() {
    // The notifier calls into this object and watches the socket: it ends first.
    delete notifier_.data();
    if (fd_ >= 0)
        ::close(fd_);
}

void KernelDeviceEvents::listen() {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
    notifier_->setObjectName(QStringLiteral("deviceEvents"));
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readAll(); });
    QObject::connect(notifier_, &QObject::destroyed, notifier_, [this] { unread_ = true; });
    followReadersShown();
}

void KernelDeviceEvents::followReadersShown() {
    if (!notifier_)
        return;  // listen() follows once it runs
    const bool shown = readersShown();
    if (!shown) {
        notifier_->setEnabled(false);
        return;
    }
    // What queued in the socket meanwhile is read and dropped: the
    // generations have moved for every subsystem already.
    readAll();
    notifier_->setEnabled(true);
}

void KernelDeviceEvents::readAll() {
    char buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        iovec part{buffer, sizeof buffer};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd_, &header, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Messages were dropped: any listing may be out of date.
            if (errno == ENOBUFS)
                bumpAll();
            return;
        }
        // Only the kernel (port 0) speaks for the devices.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC))
            continue;
        if (const auto event = parse(QByteArray(buffer, int(n))))
            for (const QByteArray& stale : staleSubsystems(event->action, event->subsystem))
                bump(stale);
    }
}

}  // namespace platform
