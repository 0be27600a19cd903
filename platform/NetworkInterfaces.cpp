/*
 * Lists the network interfaces found under sysfs, with their state, traffic counters and whether
 * they have an IPv4 address, ordered by index. Names come from a kept listing, and the IPv4 set
 * from getifaddrs or from a source installed for tests; the two are joined by interface name. A
 * missing class folder gives nullopt, which differs from an empty list.
 */
#include "platform/NetworkInterfaces.h"

#include "platform/DeviceEvents.h"
#include "platform/KernelFiles.h"
#include "platform/Roots.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <mutex>
#include <optional>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {
QMutex gMutex;
NetworkInterfaces::IPv4Names gIPv4Names;

// The system gives one entry per address, so the set merges an interface that has several. On
// failure the set is empty and no interface counts as having IPv4.
QSet<QString> systemIPv4Names() {
    QSet<QString> names;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return names;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before its family is
        // read.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && a->ifa_name)
            names.insert(QFile::decodeName(a->ifa_name));
    }
    ::freeifaddrs(list);
    return names;
}
// The interfaces' names: listed again only when an interface came, went or
// was renamed; their flags and counters are read on every call.
QStringList interfaceNames(const QString& base) {
    static DeviceListing<QStringList> listing("net");
    return listing.get(base, [](const QString& b) { return KernelFiles::listing(b); });
}
}  // namespace

// An empty function brings the system's own lookup back.
void NetworkInterfaces::setIPv4NamesForTesting(IPv4Names source) {
    QMutexLocker lock(&gMutex);
    gIPv4Names = std::move(source);
}

std::optional<QList<NetworkInterface>> NetworkInterfaces::list() {
    const QString base = Roots::sys(QStringLiteral("class/net"));
    if (!KernelFiles::exists(base))
        return std::nullopt;
    IPv4Names source;
    {
        // Copied under the lock and called outside it, so a source may itself use the setter
        // without a deadlock.
        QMutexLocker lock(&gMutex);
        source = gIPv4Names;
    }
    const QSet<QString> ipv4 = source ? source() : systemIPv4Names();
    QList<NetworkInterface> out;
    for (const QString& name : interfaceNames(base)) {
        const QString dir = base + QLatin1Char('/') + name + QLatin1Char('/');
        // An interface can vanish after it was listed; without readable flags it is skipped.
        const auto flagsText = KernelFiles::line(dir + QStringLiteral("flags"));
        if (!flagsText)
            continue;
        bool ok = false;
        // The text is hexadecimal: 0x1003 has IFF_UP (0x1) set but neither IFF_LOOPBACK (0x8) nor
        // IFF_RUNNING (0x40).
        const uint flags = flagsText->toUInt(&ok, 16);
        if (!ok)
            continue;
        NetworkInterface n;
        n.name = name;
        // An unreadable index becomes 0 and sorts ahead of the kernel's, which start at 1.
        n.ifindex = static_cast<int>(KernelFiles::integer(dir + QStringLiteral("ifindex")).value_or(0));
        n.up = flags & IFF_UP;
        n.running = flags & IFF_RUNNING;
        n.loopback = flags & IFF_LOOPBACK;
        n.wireless = KernelFiles::exists(dir + QStringLiteral("wireless"));
        n.hasIPv4 = ipv4.contains(name);
        // A missing or negative counter leaves the field as it was constructed.
        if (const auto rx = KernelFiles::integer(dir + QStringLiteral("statistics/rx_bytes")); rx && *rx >= 0)
            n.receivedBytes = static_cast<std::uint64_t>(*rx);
        if (const auto tx = KernelFiles::integer(dir + QStringLiteral("statistics/tx_bytes")); tx && *tx >= 0)
            n.sentBytes = static_cast<std::uint64_t>(*tx);
        out.append(n);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const NetworkInterface& a, const NetworkInterface& b) { return a.ifindex < b.ifindex; });
    return out;
}

}  // namespace platform
