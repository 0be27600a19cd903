#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// One network interface as /sys/class/net tells it, with whether it carries
// an IPv4 address (from the interface address list).
struct NetworkInterface {
    QString name;
    int ifindex = 0;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool wireless = false;  // /sys/class/net/<if>/wireless exists
    bool hasIPv4 = false;
    // 64-bit counters of statistics/rx_bytes and tx_bytes.
    std::optional<std::uint64_t> receivedBytes;
    std::optional<std::uint64_t> sentBytes;
};

class NetworkInterfaces final {
public:
    NetworkInterfaces() = delete;

    // In the kernel's order (interface index); nothing when the class folder
    // cannot be read.
    static std::optional<QList<NetworkInterface>> list();

    // Names of the interfaces with an IPv4 address: the system's address
    // list (getifaddrs) unless a test replaces it.
    using IPv4Names = std::function<QSet<QString>()>;
    static void setIPv4NamesForTesting(IPv4Names source);  // empty: the real list
};

}  // namespace platform
