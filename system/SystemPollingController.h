#pragma once

#include "system/HardwareMonitor.h"
#include "system/PollingControl.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct CPUSnapshot {
    std::optional<double> usagePercent;
    std::optional<double> userPercent;
    std::optional<double> systemPercent;
    std::optional<double> temperatureC;
    std::optional<std::int64_t> fanRPM;
    std::optional<std::int64_t> coreCount;
};

struct NetworkSnapshot {
    QString interface = QStringLiteral("\u2014");
    std::optional<QString> ssid;
    std::optional<double> uploadMbps;
    std::optional<double> downloadMbps;
};

struct DiskSnapshot {
    QString name = QStringLiteral("\u2014");
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t purgeableBytes = 0;
    std::optional<double> usagePercent;
    std::optional<QString> healthText;
    std::optional<QString> smartText;
    std::optional<double> temperatureC;
    std::optional<QString> fileSystemType;
};

using BatterySnapshot = HardwareMonitor::BatteryStatus;

struct MemorySnapshot {
    std::int64_t totalBytes = 1;
    std::int64_t usedBytes = 0;
    std::int64_t cachedBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t appBytes = 0;
    std::int64_t wiredBytes = 0;
    std::int64_t compressedBytes = 0;
    double pressure01 = 0;
    QString pressureText = QStringLiteral("Low");
};

// Where ticks come from. start() replaces any running schedule: the first
// tick firstDelayMs from now, then one every intervalMs. After stop() no
// tick of an earlier schedule runs.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    virtual void start(int firstDelayMs, int intervalMs, int leewayMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

// The polling thread ("com.quelvo.Tarnwick.systemPolling") with a timer that
// is started and stopped on that thread; ticks run there, one at a time.
class ThreadPollTimer final : public PollTimer {
public:
    ThreadPollTimer();
    ~ThreadPollTimer() override;
    ThreadPollTimer(const ThreadPollTimer&) = delete;
    ThreadPollTimer& operator=(const ThreadPollTimer&) = delete;
    void start(int firstDelayMs, int intervalMs, int leewayMs, std::function<void()> tick) override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The one sampler of live figures in each application: on a timer of its own
// thread it samples the groups in options() and publishes the readings of one
// tick on the GUI thread in one turn.
class SystemPollingController final : public QObject, public PollingControl {
    Q_OBJECT
public:
    using PollActivity = PollingControl::Activity;

    // Intervals in seconds, at least 0.5 and 0.2 (not-a-number takes the
    // floor). A null timer means the polling thread's.
    SystemPollingController(double backgroundInterval, double realtimeInterval, HardwareMonitor& monitor,
                            std::unique_ptr<PollTimer> timer = nullptr, QObject* parent = nullptr);
    ~SystemPollingController() override;

    // Created on first use with 5 and 0.8 seconds; never released. Its
    // polling thread ends as the application object goes, before the
    // process's shared objects that a tick reads.
    static SystemPollingController& shared();

    // Stops polling for good and joins the polling thread; later starts do
    // nothing.
    void shutdown();

    const CPUSnapshot& cpu() const { return cpu_; }
    const NetworkSnapshot& network() const { return network_; }
    const DiskSnapshot& disk() const { return disk_; }
    const BatterySnapshot& battery() const { return battery_; }
    const std::optional<MemorySnapshot>& memory() const { return memory_; }
    // The groups (PollingControl::Option bits) published at least once; a
    // group's snapshot before that is only its start value.
    int sampledGroups() const { return sampledGroups_; }

    int options() const override;
    void setOptions(int options) override;
    MemoryMode memoryMode() const;
    void setMemoryMode(MemoryMode mode);
    PollActivity activity() const { return activity_; }
    void setActivity(PollActivity activity);
    void setMemoryModeOnMain(MemoryMode mode) override;
    void setActivityOnMain(PollActivity activity) override;
    void setReadersShown(bool shown) override;
    bool readersShown() const { return readersShown_; }

    double backgroundInterval() const { return backgroundInterval_; }
    double realtimeInterval() const { return realtimeInterval_; }
    bool isRunning() const { return isRunning_; }
    std::int64_t currentIntervalMS() const { return currentIntervalMS_; }
    int currentLeewayMS() const { return currentLeewayMS_; }

    // One sampling round on the calling thread; its readings reach the GUI
    // thread in one posted turn. Runs on the polling thread; the benchmark
    // and tests call it directly.
    void tick();

    // The memory figures from /proc/meminfo and /proc/pressure/memory.
    static std::optional<MemorySnapshot> fullMemorySnapshot();
    static std::optional<double> kernelPressure();
    enum class PressureLevel { low, medium, high };
    static PressureLevel pressureLevel();
    static double pressureBand(PressureLevel level, double raw);
    static QString pressureText(PressureLevel level);
    static double estimatedPressure(std::int64_t total, std::int64_t available, std::int64_t compressed,
                                    std::int64_t swap);

signals:
    void cpuChanged();
    void networkChanged();
    void diskChanged();
    void batteryChanged();
    void memoryChanged();
    void activityChanged();
    void memoryModeChanged();

private:
    struct Readings {
        std::optional<CPUSnapshot> cpu;
        std::optional<NetworkSnapshot> network;
        std::optional<DiskSnapshot> disk;
        std::optional<BatterySnapshot> battery;
        std::optional<MemorySnapshot> memory;
    };
    // Runs the timer at the activity's interval while a reader is shown,
    // else stops it.
    void applySchedule();
    void restartTimer(double seconds);
    void stopTimer();
    std::optional<MemorySnapshot> sampleMemory(int options, MemoryMode mode);
    void publish(const Readings& r);

    HardwareMonitor& monitor_;
    std::unique_ptr<PollTimer> timer_;

    CPUSnapshot cpu_;
    NetworkSnapshot network_;
    DiskSnapshot disk_;
    BatterySnapshot battery_;
    std::optional<MemorySnapshot> memory_;
    int sampledGroups_ = 0;

    // Written on the GUI thread, read by the tick: copies under the lock.
    mutable std::mutex shared_;
    int options_ = processor;
    MemoryMode memoryMode_ = MemoryMode::off;
    std::optional<MemorySnapshot> publishedMemory_;

    PollActivity activity_ = PollActivity::suspended;
    bool readersShown_ = true;
    double backgroundInterval_;
    double realtimeInterval_;
    bool isRunning_ = false;
    std::int64_t currentIntervalMS_ = 0;
    int currentLeewayMS_ = 0;
};
