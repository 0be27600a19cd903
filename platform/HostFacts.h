#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// Processor time of the whole machine, in kernel ticks (the "cpu" line of
// /proc/stat). iowait counts as idle; irq and softirq as system; steal (time
// the hypervisor gave to others) as nothing.
struct ProcessorTicks {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
};

// Memory stall figures of /proc/pressure/memory, percent of wall time.
struct MemoryPressureStall {
    double someAvg10 = 0;
    double fullAvg10 = 0;
};

// The running system's name and version from os-release.
struct OsRelease {
    QString name;     // PRETTY_NAME, else NAME, else "Linux"
    QString versionId;  // VERSION_ID as written; empty when absent
    QString logo;       // LOGO: an icon name of the icon theme; empty when absent
    int major = 0;    // VERSION_ID split at "."; missing numbers are 0
    int minor = 0;
    int patch = 0;
};

// Static and live facts of the host, read from /proc and /sys (both taken
// from Roots, so tests read fixture trees). Nothing when a source is absent.
class HostFacts final {
public:
    HostFacts() = delete;

    static std::optional<ProcessorTicks> processorTicks();
    // /proc/meminfo as field name to bytes ("kB" values scaled; plain counts
    // as written).
    static std::optional<QHash<QByteArray, std::int64_t>> memInfo();
    static std::optional<MemoryPressureStall> memoryPressure();

    // "model name" of /proc/cpuinfo (x86), else "Hardware" or "cpu model".
    static std::optional<QString> processorBrand();
    // Distinct (package, core) pairs of the processor topology in /sys, else
    // of /proc/cpuinfo; 0 when neither says.
    static int physicalCores();
    // Processors online (/sys/devices/system/cpu/online), else the
    // "processor" entries of /proc/cpuinfo; 0 when neither says.
    static int logicalCores();
    // MemTotal in bytes; 0 when unreadable.
    static std::int64_t physicalMemory();
    static std::optional<double> uptimeSeconds();
    // The machine's model identifier: the firmware's product name, else the
    // device tree's model; empty when neither is there.
    static QString hardwareModel();
    // The firmware's maker of the machine (sys_vendor); empty when absent or
    // a placeholder the maker never filled in.
    static QString hardwareVendor();
    // Whether a firmware text is a placeholder ("To Be Filled By O.E.M.",
    // "System Product Name", "Default string", ...), which names nothing.
    static bool isPlaceholderName(const QString& text);
    // The kernel's host name (/proc/sys/kernel/hostname); empty when unreadable.
    static QString hostName();
    // Whether a battery of the machine itself is present (a laptop's; a
    // mouse's or a UPS never).
    static bool hasSystemBattery();
    // /etc/os-release, else /usr/lib/os-release, below the system root.
    static OsRelease osRelease();
};

}  // namespace platform
