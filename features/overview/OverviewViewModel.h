#pragma once

#include "features/overview/StorageCategories.h"
#include "platform/MainThread.h"
#include "platform/PackageUpdates.h"
#include "platform/Process.h"
#include "system/HardwareMonitor.h"
#include "system/SystemInfo.h"
#include "system/SystemPollingController.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

// Everything the Overview shows, as it stands. Written on the GUI thread only.
struct OverviewState {
    QString productName = QStringLiteral("\u2026");
    QString marketingName = QStringLiteral("\u2026");
    QString processorText = QStringLiteral("Processor \u2014");
    QString memoryText;
    QString storageSummaryText = QStringLiteral("Storage \u2014");
    QString primaryVolumeName;
    QString bootVolumeName;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t purgeableBytes = 0;
    QString osMarketingName;
    QString osVersion;
    QString uptime;
    QImage osImage;
    QImage deviceImage;
    // Drawn where there is no device picture: the kind of computer.
    QString deviceSymbol = QStringLiteral("desktopcomputer");
    std::optional<int> systemUpdateCount;
    QList<StorageCategory> categories;
    bool loadingStorage = true;
    bool noFDA = false;

    bool hasInternalBattery = false;
    std::optional<std::int64_t> batteryPercentage;
    bool batteryIsCharging = false;
    std::optional<std::int64_t> batteryCycleCount;
    std::optional<std::int64_t> batteryHealthCapacity;
    std::optional<QString> batteryTimeRemaining;
    bool batteryOnACPower = false;

    std::optional<double> cpuUsagePercent;
    std::optional<double> cpuUserUsagePercent;
    std::optional<double> cpuSystemUsagePercent;
    std::optional<double> cpuTemperatureC;
    std::optional<std::int64_t> fanRPM;
    std::optional<std::int64_t> cpuCoreCount;
    QList<double> cpuUsageHistory;

    QString gpuName = QStringLiteral("GPU");
    std::optional<double> gpuUsagePercent;
    std::optional<std::int64_t> gpuMemoryMB;
    std::optional<double> gpuTemperatureC;

    QString networkInterface = QStringLiteral("\u2014");
    std::optional<double> networkUploadMbps;
    std::optional<double> networkDownloadMbps;
    std::optional<QString> networkSSID;
    QList<double> networkUploadHistory;
    QList<double> networkDownloadHistory;

    QString diskMediumLabel = QStringLiteral("Storage");
    std::optional<double> diskUsagePercent;
    std::optional<QString> diskSMARTStatus;
    std::optional<QString> diskHealthText;
    std::optional<double> diskTemperatureC;
    QString diskFileSystemType = QStringLiteral("\u2014");

    std::int64_t memoryTotalBytes = 0;
    std::int64_t memoryUsedBytes = 0;
    std::int64_t memoryCachedBytes = 0;
    std::int64_t memorySwapUsedBytes = 0;
    std::int64_t memoryAppBytes = 0;
    std::int64_t memoryWiredBytes = 0;
    std::int64_t memoryCompressedBytes = 0;
    double memoryPressure01 = 0;
    QString memoryPressureText = QStringLiteral("Low");
    QString memoryPressureValueText = QStringLiteral("0%");
};

// The machine facts of the first load, read off the GUI thread in one go.
struct OverviewFacts {
    QString productName;
    QString marketingName;
    QString processorText;
    QString storageSummaryText;
    std::int64_t storageCapacity = 0;
    SystemInfo::VolumeCapacity volume;
    QImage osImage;
    QImage deviceImage;
    QString deviceSymbol = QStringLiteral("desktopcomputer");
    std::int64_t coreCount = 0;
    HardwareMonitor::BatteryStatus battery;
    HardwareMonitor::CPULoadReading cpu;
    HardwareMonitor::GPUStatus gpu;
    HardwareMonitor::NetworkReading network;
    HardwareMonitor::DiskStatus disk;
};

// What the model reaches outside itself; tests replace the parts they need.
struct OverviewServices {
    // Null: the shared controller.
    SystemPollingController* polling = nullptr;
    // Runs on a worker thread.
    std::function<OverviewFacts()> gatherFacts;
    // The home folder the storage scan measures, none when access is refused.
    std::function<std::optional<QString>()> homeAccess;
    // Runs on a worker thread: the bytes of each category's folders, each
    // byte counted once (storage::measureTargets).
    std::function<std::array<std::uint64_t, 8>(const QList<storage::Target>&, const platform::CancelToken&)>
        measureTargets;
    // Constructs the live values that construction shows (memory text,
    // volume, system texts); kept cheap for tests.
    std::function<void(OverviewState&)> constructionFacts;
    double updateCountDeadlineSeconds = 25;
    // Counts pending updates where the system root has no update tool (a
    // Linux system: PackageKit). Null: no count.
    platform::SystemUpdateCounter* systemUpdates = nullptr;

    static OverviewServices standard();
};

// The one model behind the Overview dashboard: machine facts, pending system
// updates, the storage categories and the live readings of the sampler.
class OverviewViewModel final : public QObject {
    Q_OBJECT
public:
    explicit OverviewViewModel(OverviewServices services = OverviewServices::standard(), QObject* parent = nullptr);
    ~OverviewViewModel() override;
    OverviewViewModel(const OverviewViewModel&) = delete;
    OverviewViewModel& operator=(const OverviewViewModel&) = delete;

    // The main application's instance, made on first use (GUI thread).
    static OverviewViewModel& shared();

    static constexpr const char* softwareUpdateTool = "/usr/sbin/softwareupdate";
    static constexpr int historyLimit = 60;

    const OverviewState& state() const { return s_; }
    // Tests and pictures: show a given state.
    void setStateForTesting(const OverviewState& state) {
        s_ = state;
        emit changed();
    }
    bool showFDASheet() const { return showFDASheet_; }
    void setShowFDASheet(bool show);
    bool didLoad() const { return didLoad_; }
    bool didBindPolling() const { return didBindPolling_; }
    bool hasUpdateTimer() const { return updateTimer_.has_value(); }

    void loadIfNeeded();
    // Whether the figures are on screen. While they are not, the count of
    // pending system updates rests; once back, an overdue count runs at once.
    void setShown(bool shown);
    bool isShown() const { return shown_; }
    // Ends every background job and child process (at quit).
    void cancelWork();

    // Pure steps, public for tests.
    static std::optional<int> countPendingSystemUpdates(double deadlineSeconds, const platform::CancelToken& cancel);
    static std::optional<int> countLabelLines(const QByteArray& output);
    static double clampUsage(std::optional<double> value);       // 0...100, 0 when absent or not a number
    static double clampRate(std::optional<double> value);        // 0 when absent, negative or not a number
    static void appendSample(QList<double>& history, double sample);
    static QString percentText(double pressure01);               // "13%"

    // The subscriptions' effects (what one delivery writes).
    void applyCPU(const CPUSnapshot& snapshot);
    void applyNetwork(const NetworkSnapshot& snapshot);
    void applyDisk(const DiskSnapshot& snapshot);
    void applyBattery(const BatterySnapshot& snapshot);
    void applyMemory(const std::optional<MemorySnapshot>& snapshot);
    void applySystemFacts(const OverviewFacts& facts);
    // Writes the uptime as of the clock's now; whether its text changed.
    bool refreshUptime();

signals:
    void changed();
    void showFDASheetChanged(bool show);

private:
    void bindPolling();
    void loadStorage(const QString& home, std::uint64_t total, std::uint64_t free, std::uint64_t purgeable);
    void scanStorageCategories(const QString& home, std::uint64_t total, std::uint64_t free, std::uint64_t purgeable);
    void applyStorageCategories(const QList<StorageCategory>& categories);
    void probeFDA();
    void countUpdates(bool startTimerAfter);
    void applyUpdateCount(std::optional<int> count, bool startTimerAfter);
    void scheduleUpdateTick(double delaySeconds);

    // One value a second at most, the latest of each second kept.
    struct Throttle {
        bool windowOpen = false;
        std::function<void()> pending;
    };
    void throttled(Throttle& throttle, std::function<void()> step);
    void closeThrottleWindow(Throttle& throttle);

    OverviewServices services_;
    SystemPollingController* polling_;
    OverviewState s_;
    bool showFDASheet_ = false;
    bool didLoad_ = false;
    bool didBindPolling_ = false;
    std::optional<QString> scopedHome_;
    std::optional<platform::Cancellable> updateTimer_;
    std::optional<double> updateDue_;  // Clock time of the next count
    bool shown_ = true;
    std::optional<QDateTime> bootTime_;  // none when the kernel gave no uptime
    Throttle cpuThrottle_;
    Throttle networkThrottle_;
    QThreadPool* pool_;
    platform::CancelToken cancel_;
};
