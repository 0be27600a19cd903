#pragma once

#include "platform/NetworkInterfaces.h"
#include "platform/PowerSupplies.h"
#include "system/SmartStatusCache.h"
#include "system/TemperatureCenter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// Readers of one part of the machine each: battery, processor load, graphics,
// network and start-up disk. None fails: a missing figure is absent, a
// default, or the reader's last good reading. Two callers (the polling
// thread and the overview's first load) may read at once; the remembered
// readings are guarded.
class HardwareMonitor final {
public:
    struct BatteryStatus {
        bool hasBattery = false;
        std::optional<std::int64_t> percentage;
        bool isCharging = false;
        std::optional<std::int64_t> cycleCount;
        std::optional<std::int64_t> healthPercent;
        std::optional<QString> timeRemaining;
        bool onACPower = false;
    };
    struct GPUStatus {
        QString name;
        std::optional<double> usagePercent;
        std::optional<std::int64_t> memoryMB;
        std::optional<double> temperatureC;
    };
    struct DiskStatus {
        QString mediumLabel = QStringLiteral("SSD");
        std::optional<double> usagePercent;
        std::optional<QString> smartText;
        std::optional<QString> healthText;
        std::optional<double> temperatureC;
        std::optional<QString> fileSystemType;
    };
    struct CPULoadReading {
        std::optional<double> usage;
        std::optional<double> user;
        std::optional<double> system;
        std::optional<double> temperature;
        std::optional<std::int64_t> fan;
    };
    struct NetworkReading {
        QString label = QStringLiteral("\u2014");
        std::optional<double> uploadMbps;
        std::optional<double> downloadMbps;
        std::optional<QString> ssid;
    };

    using Wait = std::function<void(int milliseconds)>;
    using WifiName = std::function<std::optional<QString>(const QString& interfaceName)>;

    static constexpr int sampleWindowMs = 200;
    static constexpr double wifiNameLifetime = 30.0;
    static constexpr int wifiTimeoutMs = 250;

    // wait: how the processor reading spends its sampling window (a sleep
    // unless a test replaces it); wifiName: asks for the network name.
    HardwareMonitor(TemperatureCenter& temperatures, SmartStatusCache& smart, Wait wait = {}, WifiName wifiName = {});
    HardwareMonitor(const HardwareMonitor&) = delete;
    HardwareMonitor& operator=(const HardwareMonitor&) = delete;

    static HardwareMonitor& shared();

    BatteryStatus batteryStatus();
    CPULoadReading cpuLoad();
    GPUStatus gpuStatus();
    NetworkReading networkSample();
    DiskStatus diskStatus();
    std::optional<double> nvmeTemperature();

    static BatteryStatus batteryStatus(const QList<platform::PowerSupply>& supplies);
    // "1h 5m", "45m".
    static QString durationText(std::int64_t minutes);
    // "Good", "Failing", "Not supported", or the raw text.
    static QString smartLabel(const QString& raw);

private:
    TemperatureCenter& temperatures_;
    SmartStatusCache& smart_;
    Wait wait_;
    WifiName wifiName_;

    std::mutex cpuMutex_;
    std::optional<CPULoadReading> lastCPU_;

    std::mutex networkMutex_;
    QString previousInterface_;
    std::uint64_t previousReceived_ = 0;
    std::uint64_t previousSent_ = 0;
    std::optional<double> lastNetworkSampleTime_;  // monotonic seconds
    NetworkReading lastNetwork_;
    QString wifiNameInterface_;
    std::optional<QString> wifiNameValue_;
    std::optional<double> wifiNameTime_;
};
