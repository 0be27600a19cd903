/*
 * Turns kernel counters and files into readings of the battery, processor, graphics, network and
 * start-up disk. Battery, graphics and disk are worked out afresh on a call, while processor load
 * and network speed are rates: the first compares two tick samples taken within one call, the
 * second compares byte counts with those kept from the previous call. Both readers keep their last
 * reading behind a mutex of their own and hand it back when nothing can be measured. Processor
 * temperature, fan speed and SMART text come from the two objects given at construction.
 */
#include "system/HardwareMonitor.h"

#include "platform/HostFacts.h"
#include "platform/Hwmon.h"
#include "platform/KernelFiles.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/RootDisk.h"
#include "platform/WifiNetwork.h"
#include "system/SystemInfo.h"

#include <chrono>
#include <thread>

// Both references are kept, not copied, so the two objects must outlive the monitor. Empty
// functions are replaced here because the readers call wait_ and wifiName_ without checking them.
HardwareMonitor::HardwareMonitor(TemperatureCenter& temperatures, SmartStatusCache& smart, Wait wait, WifiName wifiName)
    : temperatures_(temperatures), smart_(smart), wait_(std::move(wait)), wifiName_(std::move(wifiName)) {
    if (!wait_)
        wait_ = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!wifiName_)
        wifiName_ = [](const QString& name) { return platform::wifiNetworkName(name, wifiTimeoutMs); };
}

// The instance is made on first use and never deleted, so a thread still reading while the program
// exits does not meet a destroyed object.
HardwareMonitor& HardwareMonitor::shared() {
    static HardwareMonitor* monitor = new HardwareMonitor(TemperatureCenter::shared(), SmartStatusCache::shared());
    return *monitor;
}

namespace {

// A figure worked out in floating point from the kernel's numbers: none when
// they are so far off that it is not finite or does not fit its type.
std::optional<std::int64_t> wholeFigure(double value) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Written as a negated range so that NaN, which fails both comparisons, is turned away too.
    // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does.
    if (!(value >= -limit && value < limit))
        return std::nullopt;
    // The cast drops the fraction: 79.9 becomes 79.
    return static_cast<std::int64_t>(value);
}

}  // namespace

QString HardwareMonitor::durationText(std::int64_t m) {
    if (m >= 60)
        return QStringLiteral("%1h %2m").arg(m / 60).arg(m % 60);
    return QStringLiteral("%1m").arg(m);
}

// Matching ignores case, but text that matches nothing goes back with its own case kept.
QString HardwareMonitor::smartLabel(const QString& raw) {
    const QString lower = raw.toLower();
    if (lower == QLatin1String("verified"))
        return QStringLiteral("Good");
    if (lower == QLatin1String("failing"))
        return QStringLiteral("Failing");
    if (lower == QLatin1String("not supported"))
        return QStringLiteral("Not supported");
    return raw;
}

// How the kernel's power supplies read as the system's power sources:
// - a system battery or a UPS is a power source (hasBattery); only a system
//   battery gives the other figures, as only the internal battery does;
// - charge: capacity, else energy or charge now over full;
// - AC power: an online Mains or USB supply; without any such supply, a
//   status other than Discharging;
// - charging: status Charging; Discharging, Full and Not charging are not;
//   an unknown status follows AC power;
// - times: time_to_empty_now / time_to_full_now, else energy (or charge)
//   over power (or current) while discharging or charging;
// - cycles and health: the first system battery's cycle_count and full over
//   full_design, energy or charge alike.
HardwareMonitor::BatteryStatus HardwareMonitor::batteryStatus(const QList<platform::PowerSupply>& supplies) {
    BatteryStatus status;
    // The supplies are gone through once in full before any battery is read, since a wall supply
    // may stand after the battery in the list and the charging state depends on it.
    bool anyWallSupply = false, wallOnline = false;
    for (const auto& s : supplies) {
        if (s.type == QLatin1String("Mains") || s.type == QLatin1String("USB")) {
            anyWallSupply = true;
            wallOnline = wallOnline || s.isOnlineWallPower();
        }
        status.hasBattery = status.hasBattery || s.isMachineBattery();
    }
    if (!status.hasBattery)
        return status;

    const platform::PowerSupply* first = nullptr;
    for (const auto& s : supplies) {
        // A battery without a presence figure counts as present; only an explicit 0 skips it. With
        // several batteries, the charge, charging state and time of a later one replace those of
        // an earlier one, where it gives them.
        if (!s.isMachineBattery() || s.type != QLatin1String("Battery") || s.present.value_or(1) == 0)
            continue;
        if (!first)
            first = &s;
        // The units cancel in the ratio, so energy and charge work alike: 30 now of 40 full gives
        // 75.
        std::optional<std::int64_t> percentage;
        if (s.capacity && *s.capacity >= 0)
            percentage = *s.capacity;
        else if (s.energyNow && s.energyFull && *s.energyFull > 0)
            percentage = wholeFigure(double(*s.energyNow) / double(*s.energyFull) * 100.0);
        else if (s.chargeNow && s.chargeFull && *s.chargeFull > 0)
            percentage = wholeFigure(double(*s.chargeNow) / double(*s.chargeFull) * 100.0);
        if (percentage)
            status.percentage = percentage;

        const bool charging = s.status == QLatin1String("Charging");
        const bool discharging = s.status == QLatin1String("Discharging");
        const bool knownStatus = charging || discharging || s.status == QLatin1String("Full") ||
                                 s.status == QLatin1String("Not charging");
        // This has to come before isCharging, which falls back on onACPower. An unknown status
        // with Mains online therefore reads as charging.
        if (anyWallSupply)
            status.onACPower = wallOnline;
        else if (knownStatus)
            status.onACPower = !discharging;
        status.isCharging = knownStatus ? charging : status.onACPower;

        // The kernel's times are in seconds and are cut to whole minutes. Otherwise energy over
        // power gives hours, times 60: 30 Wh at 15 W is 120 minutes, and 10 Wh still missing at 20
        // W is 30.
        std::optional<std::int64_t> toEmpty, toFull;
        if (s.timeToEmptyNow && *s.timeToEmptyNow > 0)
            toEmpty = *s.timeToEmptyNow / 60;
        else if (discharging && s.energyNow && s.powerNow && *s.powerNow > 0)
            toEmpty = wholeFigure(double(*s.energyNow) / double(*s.powerNow) * 60.0);
        else if (discharging && s.chargeNow && s.currentNow && *s.currentNow > 0)
            toEmpty = wholeFigure(double(*s.chargeNow) / double(*s.currentNow) * 60.0);
        if (s.timeToFullNow && *s.timeToFullNow > 0)
            toFull = *s.timeToFullNow / 60;
        else if (charging && s.energyNow && s.energyFull && s.powerNow && *s.powerNow > 0)
            toFull = wholeFigure((double(*s.energyFull) - double(*s.energyNow)) / double(*s.powerNow) * 60.0);
        else if (charging && s.chargeNow && s.chargeFull && s.currentNow && *s.currentNow > 0)
            toFull = wholeFigure((double(*s.chargeFull) - double(*s.chargeNow)) / double(*s.currentNow) * 60.0);
        // Time to empty goes before time to full when both are known. A figure under one minute
        // has become 0 and is not shown.
        if (toEmpty && *toEmpty > 0)
            status.timeRemaining = durationText(*toEmpty);
        else if (toFull && *toFull > 0)
            status.timeRemaining = QStringLiteral("Full in ") + durationText(*toFull);
    }
    if (first) {
        if (first->cycleCount && *first->cycleCount >= 0)
            status.cycleCount = *first->cycleCount;
        // Both figures must come from the same pair, as energy and charge have different units; if
        // either energy figure is missing, both are taken from charge. A full 45 over a design of
        // 50 gives 90.
        std::optional<std::int64_t> design = first->energyFullDesign, maximum = first->energyFull;
        if (!design || !maximum) {
            design = first->chargeFullDesign;
            maximum = first->chargeFull;
        }
        if (design && maximum && *design >= 1)
            status.healthPercent = wholeFigure(double(*maximum) / double(*design) * 100.0);
    }
    return status;
}

HardwareMonitor::BatteryStatus HardwareMonitor::batteryStatus() {
    return batteryStatus(platform::PowerSupplies::list());
}

// The ticks are running totals, so load is the difference between two samples one window apart.
// The calling thread spends that window in wait_, with no lock held.
HardwareMonitor::CPULoadReading HardwareMonitor::cpuLoad() {
    const auto before = platform::HostFacts::processorTicks();
    std::optional<platform::ProcessorTicks> after;
    if (before) {
        wait_(sampleWindowMs);
        after = platform::HostFacts::processorTicks();
    }
    // Gives the last good reading, or one with no figures before the first success. It takes the
    // lock itself, so it must not be called with cpuMutex_ held.
    auto repeat = [this] {
        std::lock_guard lock(cpuMutex_);
        return lastCPU_.value_or(CPULoadReading{});
    };
    if (!before || !after)
        return repeat();
    // A counter that went back counts as no change; the unsigned subtraction would otherwise wrap
    // to a huge number.
    auto delta = [](std::uint64_t a, std::uint64_t b) { return b >= a ? double(b - a) : 0.0; };
    const double dUser = delta(before->user, after->user), dSystem = delta(before->system, after->system);
    const double dIdle = delta(before->idle, after->idle), dNice = delta(before->nice, after->nice);
    // Niced work counts as user work. With differences of 30 user, 10 nice, 20 system and 140
    // idle, the total is 200, so user is 20, system 10 and usage 30 percent.
    const double busyUser = dNice + dUser;
    const double total = busyUser + dSystem + dIdle;
    if (total <= 0)
        return repeat();
    CPULoadReading r;
    r.user = busyUser / total * 100.0;
    r.system = dSystem / total * 100.0;
    r.usage = *r.user + *r.system;
    r.temperature = temperatures_.sample().cpu;
    r.fan = temperatures_.sample().fanRPM;
    std::lock_guard lock(cpuMutex_);
    lastCPU_ = r;
    return r;
}

// Describes the first card whose vendor file can be read. An unknown vendor keeps the plain name
// and still ends the search; usage and temperature are left absent.
HardwareMonitor::GPUStatus HardwareMonitor::gpuStatus() {
    GPUStatus g;
    g.name = QStringLiteral("Graphics");
    const QString drm = platform::Roots::sys(QStringLiteral("class/drm"));
    for (const QString& card : platform::KernelFiles::entries(drm)) {
        // Names with a hyphen, such as card0-HDMI-A-1, are connectors of a card and not cards.
        if (!card.startsWith(QLatin1String("card")) || card.contains(QLatin1Char('-')))
            continue;
        const QString dev = drm + QLatin1Char('/') + card + QStringLiteral("/device/");
        const auto vendor = platform::KernelFiles::line(dev + QStringLiteral("vendor"));
        if (!vendor)
            continue;
        const QByteArray v = vendor->toLower();
        if (v == "0x8086")
            g.name = QStringLiteral("Intel Graphics");
        else if (v == "0x1002")
            g.name = QStringLiteral("AMD Graphics");
        else if (v == "0x10de")
            g.name = QStringLiteral("NVIDIA Graphics");
        // The file counts bytes, and the shift by 20 makes them mebibytes: 8589934592 becomes
        // 8192.
        if (const auto vram = platform::KernelFiles::integer(dev + QStringLiteral("mem_info_vram_total")); vram && *vram > 0)
            g.memoryMB = *vram >> 20;
        break;
    }
    return g;
}

// The lock covers everything after the listing, the network name query included, so a second
// caller waits and then measures against the counts this one stored.
HardwareMonitor::NetworkReading HardwareMonitor::networkSample() {
    const auto list = platform::NetworkInterfaces::list();
    std::lock_guard lock(networkMutex_);
    if (!list)
        return lastNetwork_;
    // An interface that is up with an IPv4 address is preferred; only without one does a running
    // interface do. List order decides between equals.
    const platform::NetworkInterface* chosen = nullptr;
    for (const auto& n : *list) {
        if (n.up && !n.loopback && n.hasIPv4) {
            chosen = &n;
            break;
        }
    }
    if (!chosen) {
        for (const auto& n : *list) {
            if (n.up && n.running && !n.loopback) {
                chosen = &n;
                break;
            }
        }
    }
    if (!chosen)
        return lastNetwork_;

    const std::uint64_t received = chosen->receivedBytes.value_or(0), sent = chosen->sentBytes.value_or(0);
    const double now = platform::Clock::current().now();
    NetworkReading r;
    // The first reading, and the first of another interface, has nothing to
    // measure a rate against.
    if (lastNetworkSampleTime_ && previousInterface_ == chosen->name) {
        const double elapsed = now - *lastNetworkSampleTime_;
        // A counter that went back gives a rate of 0. Otherwise 2,500,000 bytes in 2 seconds are
        // 20 megabits over 2, or 10 Mbps.
        const double dRecv = received > previousReceived_ ? double(received - previousReceived_) : 0.0;
        const double dSent = sent > previousSent_ ? double(sent - previousSent_) : 0.0;
        r.downloadMbps = elapsed > 0 ? dRecv * 8.0 / 1e6 / elapsed : 0.0;
        r.uploadMbps = elapsed > 0 ? dSent * 8.0 / 1e6 / elapsed : 0.0;
    }
    // Name, counts and time are stored together, as the next rate is valid only against the same
    // interface.
    lastNetworkSampleTime_ = now;
    previousInterface_ = chosen->name;
    previousReceived_ = received;
    previousSent_ = sent;

    if (chosen->wireless) {
        r.label = QStringLiteral("Wi-Fi");
        // A name is reused for 30 seconds on the same interface. A failed query is remembered as
        // well, so it is not repeated on every sample; a clock that went back forces a new one.
        const bool fresh = wifiNameTime_ && wifiNameInterface_ == chosen->name && now >= *wifiNameTime_ &&
                           now - *wifiNameTime_ < wifiNameLifetime;
        if (!fresh) {
            wifiNameValue_ = wifiName_(chosen->name);
            wifiNameInterface_ = chosen->name;
            wifiNameTime_ = now;
        }
        if (wifiNameValue_ && !wifiNameValue_->isEmpty())
            r.ssid = wifiNameValue_;
    } else {
        r.label = QStringLiteral("Ethernet");
    }
    lastNetwork_ = r;
    return r;
}

// Readings of zero or below are passed over, and the search goes on to the next sensor or chip.
std::optional<double> HardwareMonitor::nvmeTemperature() {
    for (const auto& chip : platform::Hwmon::chips()) {
        if (chip.name != QLatin1String("nvme"))
            continue;
        for (const auto& t : chip.temperatures) {
            if (t.value > 0)
                return t.value;
        }
    }
    return std::nullopt;
}

HardwareMonitor::DiskStatus HardwareMonitor::diskStatus() {
    DiskStatus d;
    const SystemInfo::VolumeCapacity cap = SystemInfo::volumeCapacity();
    // With 500 in total and 125 available the usage is 75 percent. Available space equal to or
    // above the total gives 0, and a total of 0 leaves the figure absent.
    if (cap.totalCapacity > cap.availableCapacity)
        d.usagePercent = double(cap.totalCapacity - cap.availableCapacity) / double(cap.totalCapacity) * 100.0;
    else if (cap.totalCapacity > 0)
        d.usagePercent = 0.0;
    const auto mount = platform::RootDisk::mount();
    const auto disk = mount ? platform::RootDisk::wholeDisk(*mount) : std::nullopt;
    // The label stays at its default, SSD, unless the disk is reported as rotational, so an
    // unknown disk reads as SSD.
    if (disk && SystemInfo::isSolidState(*disk) == SystemInfo::SolidState::rotational)
        d.mediumLabel = QStringLiteral("HDD");
    if (mount && !mount->fileSystemType.isEmpty())
        d.fileSystemType = mount->fileSystemType.toUpper();
    if (disk) {
        if (const auto raw = smart_.cached(*disk)) {
            d.smartText = *raw;
            d.healthText = smartLabel(*raw);
        }
    }
    d.temperatureC = nvmeTemperature();
    return d;
}
