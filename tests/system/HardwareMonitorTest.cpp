/*
 * Checks the hardware readings for battery, processor, network, disk and graphics against small
 * fixture copies of the /proc and /sys files. Battery rules are mostly tested on supplies built in
 * memory, the rest by writing files and reading them through a monitor. Slow work is handed in as
 * callbacks: the processor's waiting window, the network name and the SMART queries, which the
 * tests run or count themselves. Rates and cache ages are measured on a test clock that each such
 * test installs and removes again. A figure that cannot be worked out is expected to be absent,
 * not zero.
 */
#include "HostFixture.h"
#include "platform/MainThread.h"
#include "system/HardwareMonitor.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A laptop battery at 80 %, discharging, with an empty scope. Energy, times and cycles stay at
// their defaults until a test sets them.
platform::PowerSupply battery(QString status = QStringLiteral("Discharging")) {
    platform::PowerSupply s;
    s.name = QStringLiteral("BAT0");
    s.type = QStringLiteral("Battery");
    s.scope = QString();
    s.status = std::move(status);
    s.capacity = 80;
    return s;
}

// A supply other than a battery. The type also serves as its name, and online is stored as 1 or 0.
platform::PowerSupply wall(const char* type, bool online) {
    platform::PowerSupply s;
    s.name = QLatin1String(type);
    s.type = QLatin1String(type);
    s.online = online ? 1 : 0;
    return s;
}

// Readers over a fixture machine with no sensors; the processor's window is
// spent by the test (it may rewrite /proc/stat in it).
struct Readers {
    // Order matters: temps is built from smc, and monitor from temps and smart. The callbacks
    // capture this object's address, so it must stay where it was built.
    SMCMonitor smc{nullptr};
    TemperatureCenter temps{smc};
    // Collects the SMART refreshes instead of running them, so a test decides when, or whether,
    // one finishes.
    std::vector<std::function<void()>> smartJobs;
    SmartStatusCache smart{nullptr, [this](std::function<void()> job) { smartJobs.push_back(std::move(job)); }};
    // Runs between the two readings of /proc/stat. Rewriting the file here is what makes the
    // counters move.
    std::function<void()> duringWindow = [] {};
    int wifiAsks = 0;
    HardwareMonitor monitor{temps, smart, [this](int ms) {
                                EXPECT_EQ(ms, 200);
                                duringWindow();
                            },
                            [this](const QString&) {
                                ++wifiAsks;
                                return std::optional<QString>(QStringLiteral("Café Netz"));
                            }};
};

}  // namespace

TEST(BatteryStatus, PowerSourcesAsTheKernelListsThem) {
    using HM = HardwareMonitor;
    {
        SCOPED_TRACE("a desktop without supplies");
        const auto s = HM::batteryStatus({});
        EXPECT_FALSE(s.hasBattery);
        EXPECT_FALSE(s.percentage);
        EXPECT_FALSE(s.onACPower);
    }
    {
        SCOPED_TRACE("a mouse battery and a USB-C port never make a battery");
        auto mouse = battery();
        // The scope "Device" marks a battery that belongs to a peripheral; without it this one
        // would count as the machine's own.
        mouse.scope = QStringLiteral("Device");
        const auto s = HM::batteryStatus({mouse, wall("USB", false)});
        EXPECT_FALSE(s.hasBattery);
        EXPECT_FALSE(s.percentage);
    }
    {
        SCOPED_TRACE("a UPS alone: a power source, every other field at its default");
        platform::PowerSupply ups;
        ups.type = QStringLiteral("UPS");
        ups.capacity = 100;
        ups.status = QStringLiteral("Charging");
        // The UPS is charged, charging and next to an online mains supply, yet none of that shows:
        // it sets hasBattery and nothing else.
        const auto s = HM::batteryStatus({ups, wall("Mains", true)});
        EXPECT_TRUE(s.hasBattery);
        EXPECT_FALSE(s.percentage);
        EXPECT_FALSE(s.isCharging);
        EXPECT_FALSE(s.onACPower);
        EXPECT_FALSE(s.cycleCount);
    }
    {
        SCOPED_TRACE("status unknown on wall power: charging follows AC power");
        // The wall supply comes before the battery here and after it in the next case, so the
        // result must not depend on the order of the list.
        const auto s = HM::batteryStatus({wall("Mains", true), battery(QStringLiteral("Unknown"))});
        EXPECT_TRUE(s.hasBattery);
        EXPECT_TRUE(s.onACPower);
        EXPECT_TRUE(s.isCharging);
        EXPECT_EQ(s.percentage, 80);
    }
    {
        SCOPED_TRACE("full on wall power");
        // A known status decides over wall power: a full battery on mains is not charging, whereas
        // the unknown one above was.
        const auto s = HM::batteryStatus({battery(QStringLiteral("Full")), wall("Mains", true)});
        EXPECT_TRUE(s.onACPower);
        EXPECT_FALSE(s.isCharging);
    }
    {
        SCOPED_TRACE("no wall supply listed: the status tells");
        // With no supply to ask, the status stands in: discharging means battery power, charging
        // means wall power.
        EXPECT_FALSE(HM::batteryStatus({battery()}).onACPower);
        EXPECT_TRUE(HM::batteryStatus({battery(QStringLiteral("Charging"))}).onACPower);
    }
}

TEST(BatteryStatus, ChargeTimesAndHealth) {
    using HM = HardwareMonitor;
    auto b = battery();
    // Without a reported capacity the percentage has to come from the energies: 30 of 45 is 66.7,
    // cut to 66. Health is full over design, 45 of 50, so 90.
    b.capacity.reset();
    b.energyNow = 30'000'000;
    b.energyFull = 45'000'000;
    b.energyFullDesign = 50'000'000;
    b.cycleCount = 312;
    // In seconds: 3900 s is 65 minutes, shown as "1h 5m".
    b.timeToEmptyNow = 65 * 60;
    auto s = HM::batteryStatus({b});
    EXPECT_EQ(s.percentage, 66) << "energy now over full, truncated";
    EXPECT_EQ(s.timeRemaining, QStringLiteral("1h 5m"));
    EXPECT_EQ(s.cycleCount, 312);
    EXPECT_EQ(s.healthPercent, 90);

    // A negative time to empty must not be shown; the 1800 s to full are used while charging.
    b.timeToEmptyNow = -1;
    b.timeToFullNow = 30 * 60;
    b.status = QStringLiteral("Charging");
    EXPECT_EQ(HM::batteryStatus({b}).timeRemaining, QStringLiteral("Full in 30m"));

    // Zero counts as no time given, and in this status nothing is derived from the energies
    // either.
    b.timeToEmptyNow = 0;
    b.timeToFullNow = 0;
    b.status = QStringLiteral("Not charging");
    EXPECT_FALSE(HM::batteryStatus({b}).timeRemaining);

    // Derived from energy over power while discharging: 30 Wh at 12 W.
    b.status = QStringLiteral("Discharging");
    // The reported time to empty is still 0, so energy over power is used: 30,000,000 / 12,000,000
    // is 2.5 hours.
    b.powerNow = 12'000'000;
    EXPECT_EQ(HM::batteryStatus({b}).timeRemaining, QStringLiteral("2h 30m"));

    // The design capacity is a divisor, so 0 must give no health figure.
    b.energyFullDesign = 0;
    EXPECT_FALSE(HM::batteryStatus({b}).healthPercent) << "design capacity 0";
    b.energyFullDesign = 40'000'000;
    // 45 over 40 is 112.5 %, cut to 112 and not capped at 100.
    EXPECT_EQ(HM::batteryStatus({b}).healthPercent, 112) << "no upper limit";

    // Takes minutes. The hours are left out below 60, but zero minutes are still written after
    // full hours.
    EXPECT_EQ(HM::durationText(120), QStringLiteral("2h 0m"));
    EXPECT_EQ(HM::durationText(45), QStringLiteral("45m"));
}

TEST(BatteryStatus, FiguresTooLargeForTheirTypeAreNone) {
    using HM = HardwareMonitor;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    auto b = battery(QStringLiteral("Charging"));
    b.capacity.reset();
    // Full minus now would be twice the largest 64-bit value, and signed overflow is undefined in
    // C++, so it has to be detected before subtracting. Health, the largest value over 1, does not
    // fit its type either.
    b.energyNow = -most;
    b.energyFull = most;
    b.energyFullDesign = 1;
    b.powerNow = 1;
    const auto s = HM::batteryStatus({b});
    EXPECT_FALSE(s.healthPercent);
    EXPECT_FALSE(s.timeRemaining) << "full minus now overflows";

    b.status = QStringLiteral("Discharging");
    // Now the discharging side: the charge would be the largest value over 1 and the time left
    // that many hours, so both stay absent.
    b.energyNow = most;
    b.energyFull = 1;
    const auto d = HM::batteryStatus({b});
    EXPECT_FALSE(d.percentage);
    EXPECT_FALSE(d.timeRemaining);

    // A second battery with such numbers leaves the first one's charge.
    auto good = battery();
    good.capacity = 57;
    // The bad battery comes second, and its missing percentage must not erase the 57 already
    // found.
    EXPECT_EQ(HM::batteryStatus({good, b}).percentage, 57);
}

TEST(BatteryStatus, ReadsTheSupplyClassOfTheMachine) {
    HostFixture host;
    // Kernel files end in a newline, which has to be stripped before the words and numbers are
    // compared.
    host.sys("class/power_supply/AC/type", "Mains\n");
    host.sys("class/power_supply/AC/online", "1\n");
    host.sys("class/power_supply/BAT0/type", "Battery\n");
    host.sys("class/power_supply/BAT0/status", "Charging\n");
    host.sys("class/power_supply/BAT0/capacity", "57\n");
    // This battery reports charge_* files instead of energy_*. Health works from them as well:
    // 4,000,000 of 5,000,000 is 80 %.
    host.sys("class/power_supply/BAT0/charge_full", "4000000\n");
    host.sys("class/power_supply/BAT0/charge_full_design", "5000000\n");
    // A peripheral in the same folder, with a 5 % charge that must not be mixed into the
    // machine's.
    host.sys("class/power_supply/hidpp_battery_0/type", "Battery\n");
    host.sys("class/power_supply/hidpp_battery_0/scope", "Device\n");
    host.sys("class/power_supply/hidpp_battery_0/capacity", "5\n");
    Readers r;
    const auto s = r.monitor.batteryStatus();
    EXPECT_TRUE(s.hasBattery);
    EXPECT_EQ(s.percentage, 57) << "the mouse's 5 % never overwrites the machine's charge";
    EXPECT_TRUE(s.isCharging);
    EXPECT_TRUE(s.onACPower);
    EXPECT_EQ(s.healthPercent, 80);
}

TEST(ProcessorLoad, SharesOfTheTicksOverTheWindow) {
    HostFixture host;
    // user nice system idle iowait irq softirq steal
    host.proc("stat", "cpu  100 0 50 800 50 0 0 7\ncpu0 100 0 50 800 50 0 0 7\n");
    Readers r;
    // iowait falls here from 50 to 20, so idle time has to be taken from the sum of both: 850 to
    // 900 gives 50 ticks. Dropping the negative part alone would give 80 and make every share too
    // small.
    r.duringWindow = [&] { host.proc("stat", "cpu  160 20 70 880 20 5 5 9\n"); };
    const auto load = r.monitor.cpuLoad();
    ASSERT_TRUE(load.usage);
    // user+nice 80, system+irq+softirq 30, idle+iowait 50; steal nowhere.
    EXPECT_DOUBLE_EQ(*load.user, 50.0);
    EXPECT_DOUBLE_EQ(*load.system, 18.75);
    EXPECT_DOUBLE_EQ(*load.usage, 68.75);
    EXPECT_FALSE(load.temperature) << "no sensors on this machine";

    // Counters that did not move repeat the last reading.
    r.duringWindow = [] {};
    // Both readings of the window are now the same, so there are no ticks to divide by.
    const auto again = r.monitor.cpuLoad();
    EXPECT_EQ(again.usage, load.usage);
}

TEST(ProcessorLoad, BeforeAnyGoodReadingEveryFigureIsAbsent) {
    HostFixture host;
    Readers r;
    // There is no stat file and no earlier reading to repeat, so the figures stay absent rather
    // than showing an idle processor.
    const auto load = r.monitor.cpuLoad();
    EXPECT_FALSE(load.usage);
    EXPECT_FALSE(load.user);
    EXPECT_FALSE(load.fan);
}

namespace {
// Writes the files of one interface; calling it again for the same name replaces the counters,
// which is how the tests let traffic pass. The presence of the wireless folder makes it Wi-Fi. The
// counters are passed as text.
void netInterface(HostFixture& host, const QString& name, int index, const char* flags, bool wireless,
                  const QByteArray& rx, const QByteArray& tx) {
    host.sys("class/net/" + name + "/flags", QByteArray(flags) + "\n");
    host.sys("class/net/" + name + "/ifindex", QByteArray::number(index) + "\n");
    host.sys("class/net/" + name + "/statistics/rx_bytes", rx + "\n");
    host.sys("class/net/" + name + "/statistics/tx_bytes", tx + "\n");
    if (wireless)
        host.sysFolder("class/net/" + name + "/wireless");
}
}  // namespace

TEST(NetworkSample, RatesFromSixtyFourBitCountersOnTheMonotonicClock) {
    HostFixture host;
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    // lo is up but loopback; enp0s1 is up without IPv4; wlp2s0 has IPv4.
    netInterface(host, QStringLiteral("lo"), 1, "0x9", false, "999", "999");
    // Its index is lower than that of wlp2s0, so the missing IPv4 address is what rules it out,
    // not its place in the list.
    netInterface(host, QStringLiteral("enp0s1"), 2, "0x1043", false, "10", "10");
    netInterface(host, QStringLiteral("wlp2s0"), 3, "0x1043", true, "5000000000", "4294967000");
    platform::NetworkInterfaces::setIPv4NamesForTesting(
        [] { return QSet<QString>{QStringLiteral("lo"), QStringLiteral("wlp2s0")}; });
    Readers r;

    const auto first = r.monitor.networkSample();
    EXPECT_EQ(first.label, QStringLiteral("Wi-Fi"));
    EXPECT_EQ(first.ssid, QStringLiteral("Café Netz"));
    EXPECT_FALSE(first.downloadMbps) << "the first reading has nothing to measure against";
    EXPECT_FALSE(first.uploadMbps);

    // 2 s later: 25 MB down, and the sent counter crosses 2^32 (no wrap here).
    clock.advance(2);
    // 25,000,000 bytes are 200 megabits, over 2 s that is 100 Mbit/s. The sent counter starts just
    // below 2^32, so a 32-bit value would lose the difference.
    netInterface(host, QStringLiteral("wlp2s0"), 3, "0x1043", true, "5025000000", "4294967296000");
    const auto second = r.monitor.networkSample();
    ASSERT_TRUE(second.downloadMbps);
    EXPECT_DOUBLE_EQ(*second.downloadMbps, 25e6 * 8 / 1e6 / 2);
    EXPECT_DOUBLE_EQ(*second.uploadMbps, (4294967296000.0 - 4294967000.0) * 8 / 1e6 / 2);
    EXPECT_EQ(r.wifiAsks, 1) << "the network name is cached";

    // A counter that went down gives 0 for that direction.
    clock.advance(1);
    netInterface(host, QStringLiteral("wlp2s0"), 3, "0x1043", true, "100", "4294967296000");
    // Zero, not a negative rate and not an absent one: there is an earlier reading of the same
    // interface.
    EXPECT_EQ(r.monitor.networkSample().downloadMbps, 0.0);

    // Another interface: no rates on its first reading, labelled by kind.
    platform::NetworkInterfaces::setIPv4NamesForTesting([] { return QSet<QString>{QStringLiteral("enp0s1")}; });
    clock.advance(1);
    // The counters remembered so far belong to wlp2s0. Measuring enp0s1's 10 bytes against them
    // would give a meaningless rate.
    const auto other = r.monitor.networkSample();
    EXPECT_EQ(other.label, QStringLiteral("Ethernet"));
    EXPECT_FALSE(other.ssid);
    EXPECT_FALSE(other.downloadMbps);
    platform::Clock::setCurrent(nullptr);
}

TEST(NetworkSample, NoUsableInterfaceRepeatsTheLastReading) {
    HostFixture host;
    netInterface(host, QStringLiteral("lo"), 1, "0x49", false, "1", "1");
    platform::NetworkInterfaces::setIPv4NamesForTesting([] { return QSet<QString>{QStringLiteral("lo")}; });
    Readers r;
    // Nothing was read before, so the last reading is the initial one: a dash as label and no
    // figures.
    const auto n = r.monitor.networkSample();
    EXPECT_EQ(n.label, QStringLiteral("\u2014"));
    EXPECT_FALSE(n.downloadMbps);
    EXPECT_FALSE(n.ssid);
}

namespace {
// A SMART source that counts its queries and returns a preset answer. It also checks what the
// caller passes: the whole disk's name, not a partition's, and a timeout of at most 2 s.
class CountingSmart final : public platform::SmartStatusSource {
public:
    std::optional<QString> answer;
    int asks = 0;
    std::optional<QString> smartStatus(const QString& disk, int timeoutMs) override {
        ++asks;
        EXPECT_EQ(disk, QStringLiteral("nvme0n1"));
        EXPECT_LE(timeoutMs, 2000);
        return answer;
    }
};
}  // namespace

TEST(DiskStatus, RootDiskKindFileSystemSmartAndTemperature) {
    HostFixture host;
    host.proc("self/mountinfo",
              "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
              "30 22 0:5 / /home rw - ext4 /dev/sda1 rw\n");
    // The mount table names the partition nvme0n1p2; its place under block/nvme0n1 tells which
    // disk it belongs to. The /home line must not be picked.
    host.sysFolder("block/nvme0n1/nvme0n1p2");
    host.sys("block/nvme0n1/queue/rotational", "0\n");
    host.sys("class/hwmon/hwmon3/name", "nvme\n");
    // A sensor at 0 is passed over. temp2 is in thousandths of a degree, so 41000 becomes 41.0.
    host.sys("class/hwmon/hwmon3/temp1_input", "0\n");
    host.sys("class/hwmon/hwmon3/temp2_input", "41000\n");
    Readers r;
    auto source = std::make_shared<CountingSmart>();
    source->answer = QStringLiteral("Verified");
    // The cache inside Readers has no source, so this test builds its own, but still collects the
    // jobs in r. That is why r has to be declared before the cache.
    SmartStatusCache smart(source, [&](std::function<void()> job) { r.smartJobs.push_back(std::move(job)); });
    HardwareMonitor monitor(r.temps, smart, [](int) {});

    auto d = monitor.diskStatus();
    EXPECT_EQ(d.mediumLabel, QStringLiteral("SSD"));
    EXPECT_EQ(d.fileSystemType, QStringLiteral("EXT4"));
    EXPECT_EQ(d.temperatureC, 41.0) << "the first sensor above 0";
    EXPECT_FALSE(d.smartText) << "a reading never waits for the bus";
    EXPECT_EQ(source->asks, 0);
    ASSERT_EQ(r.smartJobs.size(), 1u);
    // Running the queued job asks the source and fills the cache; the next reading then finds the
    // answer.
    r.smartJobs[0]();
    d = monitor.diskStatus();
    EXPECT_EQ(d.smartText, QStringLiteral("Verified"));
    EXPECT_EQ(d.healthText, QStringLiteral("Good"));
    ASSERT_TRUE(d.usagePercent);
    // The files written above do not fix the figure, so just its range is checked.
    EXPECT_GE(*d.usagePercent, 0.0);
    EXPECT_LE(*d.usagePercent, 100.0);
}

TEST(DiskStatus, SmartLabels) {
    const struct {
        const char* raw;
        const char* label;
    } cases[] = {{"Verified", "Good"}, {"FAILING", "Failing"}, {"Not Supported", "Not supported"}, {"Unknown", "Unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(HardwareMonitor::smartLabel(QLatin1String(c.raw)), QLatin1String(c.label));
}

TEST(DiskStatus, WithoutAMountTableOnlyCapacityIsKnown) {
    HostFixture host;
    Readers r;
    const auto d = r.monitor.diskStatus();
    // "SSD" is also the label when no disk could be identified.
    EXPECT_EQ(d.mediumLabel, QStringLiteral("SSD"));
    EXPECT_FALSE(d.fileSystemType);
    EXPECT_FALSE(d.smartText);
    EXPECT_FALSE(d.temperatureC);
    // Without a disk name there is nothing to ask about, so no query is queued.
    EXPECT_TRUE(r.smartJobs.empty());
}

TEST(SmartStatusCache, RefreshesAtMostOnceAMinuteOffTheCallersThread) {
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    auto source = std::make_shared<CountingSmart>();
    source->answer = QStringLiteral("Verified");
    std::vector<std::function<void()>> jobs;
    SmartStatusCache cache(source, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    const QString disk = QStringLiteral("nvme0n1");

    // A miss returns nothing and queues a refresh. The second call finds that one still pending
    // and must not queue another.
    EXPECT_FALSE(cache.cached(disk));
    EXPECT_FALSE(cache.cached(disk));
    EXPECT_EQ(jobs.size(), 1u) << "one refresh in flight at a time";
    jobs.back()();
    EXPECT_EQ(cache.cached(disk), QStringLiteral("Verified"));
    clock.advance(59);
    // The source now says something else, but at 59 s the stored answer still counts as fresh, so
    // neither the value nor the number of jobs changes.
    source->answer = QStringLiteral("Failing");
    EXPECT_EQ(cache.cached(disk), QStringLiteral("Verified"));
    EXPECT_EQ(jobs.size(), 1u);
    clock.advance(1);
    // At exactly 60 s the entry is due. The old answer is still returned, and the call queues the
    // second refresh.
    EXPECT_EQ(cache.cached(disk), QStringLiteral("Verified")) << "the refresh answers later";
    ASSERT_EQ(jobs.size(), 2u);
    jobs.back()();
    EXPECT_EQ(cache.cached(disk), QStringLiteral("Failing"));
    // Five calls after the first answer or before it caused just two queries, one for each job
    // run.
    EXPECT_EQ(source->asks, 2);
    platform::Clock::setCurrent(nullptr);
}

TEST(GpuStatus, NamesTheFirstCardOrGraphics) {
    HostFixture host;
    Readers r;
    EXPECT_EQ(r.monitor.gpuStatus().name, QStringLiteral("Graphics"));
    EXPECT_FALSE(r.monitor.gpuStatus().memoryMB);
    // A connector's folder also starts with "card0" but is not a card, so it must not be taken for
    // one.
    host.sys("class/drm/card0-HDMI-A-1/status", "connected\n");
    host.sys("class/drm/card0/device/vendor", "0x1002\n");
    // In bytes: 8,589,934,592 / 1,048,576 is 8192 MB.
    host.sys("class/drm/card0/device/mem_info_vram_total", "8589934592\n");
    const auto g = r.monitor.gpuStatus();
    EXPECT_EQ(g.name, QStringLiteral("AMD Graphics"));
    EXPECT_EQ(g.memoryMB, 8192);
    EXPECT_FALSE(g.usagePercent);
    EXPECT_FALSE(g.temperatureC);
}
