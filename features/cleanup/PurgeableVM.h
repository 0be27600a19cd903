#pragma once

#include "features/cleanup/PurgeScratchFile.h"
#include "platform/MainThread.h"
#include "platform/VolumeCapacity.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The numbers of one purge run. Sizes named ...MiB are whole MiB; the two
// baselines are bytes.
struct PurgeParameters {
    qint64 floorMiB = 12288;
    qint64 startMarginMiB = 1024;
    qint64 purgeableAtStart = 0;
    qint64 freeAtStart = 0;
    qint64 capMiB = 16384;
    qint64 maxBatchMiB = 3072;
    qint64 minBatchMiB = 256;
    int maxConsecutiveWriteFailures = 8;
    int pauseAfterBatchMs = 650;
    int settleRounds = 4;
    int settleDelayMs = 550;
    qint64 weakGainMiB = 64;
    qint64 strongGainMiB = 128;
    qint64 capLimitMiB = 51200;
    qint64 capStepMiB = 4096;
    int maxWeakPasses = 2;
};

inline constexpr qint64 kMiB = 1048576;
// A pass ends the run when the purgeable bytes that go with its best estimate are below this.
inline constexpr qint64 kPurgeMinPurgeableBytes = 97 * kMiB;
inline constexpr int kPurgeFinalWaitMs = 700;

// The start-up volume split into used, purgeable and free bytes.
struct PurgeSegments {
    qint64 used = 0;
    qint64 purgeable = 0;
    qint64 free = 0;
    friend bool operator==(const PurgeSegments&, const PurgeSegments&) = default;
};

// The batch (MiB) for a pass: by the purgeable bytes, from the remainder of
// the allowance (MiB).
qint64 purgeBatchMiB(qint64 purgeableBytes, qint64 remainderMiB, const PurgeParameters& p);

// The verdict on a pass from its gain (MiB) and the purgeable bytes of its
// best estimate: whether the run goes on, the cap and the weak-pass count.
struct PurgePassVerdict {
    bool goOn = false;
    qint64 capMiB = 0;
    int weakPasses = 0;
};
PurgePassVerdict judgePurgePass(qint64 gainMiB, qint64 bestPurgeableBytes, qint64 capMiB, int weakPasses,
                                const PurgeParameters& p);

// Freed estimate from a fresh split, against the baselines of the run.
qint64 purgeFreedEstimate(const PurgeParameters& p, const PurgeSegments& now);

// What the purgeable-space model asks of the outside world; tests replace it
// with a simulated disk.
struct PurgeableServices {
    // The capacities of the start-up volume.
    std::function<platform::VolumeCapacity()> measure;
    // The scratch file of a run; null when it cannot be opened or its folder
    // is refused. Called off the GUI thread.
    std::function<std::unique_ptr<PurgeScratchSink>()> openScratch;
    // Runs file work (opening, batches, closing) off the GUI thread.
    std::function<void(std::function<void()>)> runOffMain;

    // statvfs of the system root, "purge_trigger" in the per-user temporary
    // folder, a utility-priority thread.
    static PurgeableServices standard();
};

// One pass of the last run, for tests and the console.
struct PurgePassRecord {
    qint64 allowanceMiB = 0;
    qint64 batchMiB = 0;
    qint64 capMiB = 0;
};

// The model of the purgeable-space card: measures the start-up volume and,
// on Free Up, fills the disk with a scratch file in batches so the system
// gives back purgeable space, measuring after each batch and stopping while a
// safe amount of free space remains; the estimate of what was freed ends in
// lastFreed. GUI thread only; file work runs off it, waits run on the clock.
class PurgeableVM final : public QObject {
    Q_OBJECT
public:
    explicit PurgeableVM(PurgeableServices services = PurgeableServices::standard(), QObject* parent = nullptr);
    ~PurgeableVM() override;
    PurgeableVM(const PurgeableVM&) = delete;
    PurgeableVM& operator=(const PurgeableVM&) = delete;

    bool isCleaning() const { return isCleaning_; }
    double progress() const { return progress_; }
    std::optional<qint64> lastFreed() const { return lastFreed_; }
    std::optional<qint64> available() const { return available_; }
    std::optional<qint64> importantAvail() const { return importantAvail_; }
    qint64 totalSize() const { return totalSize_; }

    PurgeSegments segments() const;
    std::optional<qint64> purgeableEstimate() const;

    void refresh();
    // Takes other services and measures with them (a window built with the
    // standard ones shown a fixed disk). Refused, false, while a run goes:
    // its steps keep the services it started with.
    bool setServices(PurgeableServices services);
    // Starts a run with the standard parameters unless one is in progress.
    void freeUp();
    // The run itself (freeUp passes the standard parameters and its baselines).
    void runPurge(PurgeParameters parameters);
    void setProgressAtLeast(double value);

    // The application is quitting: a running batch stops at its next chunk
    // and the file is closed; nothing is measured and lastFreed stays.
    void stopForQuit();

    const QList<PurgePassRecord>& lastRunPasses() const { return passes_; }

signals:
    void measurementsChanged();
    void cleaningChanged();
    void progressChanged();
    void lastFreedChanged();

private:
    struct Run;
    void setCleaning(bool cleaning);
    void setLastFreed(std::optional<qint64> bytes);
    void after(int ms, std::function<void()> step);
    void opened();
    void passHead();
    void batchDone(int chunksDone, int failures, bool failedOut, bool quit);
    // Measures and then settles settleRounds times; calls done with the best
    // estimate and its purgeable bytes.
    struct SettleState {
        qint64 best = 0, bestPurgeable = 0;
        int round = 0;
        std::function<void(qint64, qint64)> done;
    };
    void settle(std::function<void(qint64 best, qint64 bestPurgeable)> done);
    void settleRound(std::shared_ptr<SettleState> state);
    qint64 measureEstimate(qint64* purgeable);
    void stopRun();
    void failureEnd();
    void finishCleaning(std::optional<qint64> freed);
    void animateProgressToOne(int durationMs, int steps, std::function<void()> done);
    void animateStep(int i, int steps, int stepMs, double p0, std::function<void()> done);
    void closeScratch(std::function<void()> then);
    void endRun();

    PurgeableServices services_;
    bool isCleaning_ = false;
    double progress_ = 0;
    std::optional<qint64> lastFreed_;
    std::optional<qint64> available_;
    std::optional<qint64> importantAvail_;
    qint64 totalSize_ = 0;

    std::shared_ptr<Run> run_;
    // Bumped when a run ends or the application quits: steps of an older
    // run do nothing.
    quint64 generation_ = 0;
    QList<PurgePassRecord> passes_;
};
