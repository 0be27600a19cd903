/*
 * Fills the state the Overview page shows and keeps it current. The constructor sets a few facts
 * at once; the first load gathers the rest on a private thread pool and posts them to the main
 * thread, where they are copied into the shared state, the live sampler is connected and storage
 * is loaded. Pool jobs work on copied values and a copied cancel token and hand results back
 * through posted steps, so the state is written on the main side alone. Live figures are copied on
 * every delivery, while the history graphs take at most about one sample a second. Update counts
 * repeat on a timer that runs only while the page is shown, and cancelling ends the pool jobs
 * before the model goes away.
 */
#include "features/overview/OverviewViewModel.h"

#include "platform/FullDiskAccess.h"
#include "platform/HostFacts.h"
#include "platform/Roots.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/Helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <mutex>

#include <unistd.h>

namespace {

// Runs fn on the pool (never Qt's global one).
void runOn(QThreadPool* pool, std::function<void()> fn) { pool->start(std::move(fn)); }

}  // namespace

OverviewServices OverviewServices::standard() {
    OverviewServices s;
    // Static because the services keep a bare pointer to it: it has to outlive every copy of the
    // returned struct.
    static platform::PackageKitUpdateCounter packageKit;
    s.systemUpdates = &packageKit;
    // Called from a pool thread by the first load, so it fills a value of its own and never
    // touches the model's state.
    s.gatherFacts = [] {
        OverviewFacts f;
        const SystemInfo::ModelDescriptor model = SystemInfo::modelDescriptor();
        f.productName = model.productName;
        f.marketingName = model.marketing;
        f.processorText = SystemInfo::processorText();
        // The pair holds the text to show first and the capacity as a number second.
        const auto summary = SystemInfo::storageSummary();
        f.storageSummaryText = summary.first;
        f.storageCapacity = summary.second;
        f.volume = SystemInfo::volumeCapacity();
        f.osImage = SystemInfo::osImage();
        f.deviceImage = SystemInfo::deviceImage();
        f.deviceSymbol = SystemInfo::deviceSymbol();
        f.coreCount = SystemInfo::coreCount();
        HardwareMonitor& hw = HardwareMonitor::shared();
        f.battery = hw.batteryStatus();
        f.cpu = hw.cpuLoad();
        f.gpu = hw.gpuStatus();
        f.network = hw.networkSample();
        f.disk = hw.diskStatus();
        return f;
    };
    s.homeAccess = []() -> std::optional<QString> {
        const DirectoryAccessManager::AccessResult r =
            DirectoryAccessManager::shared().ensureAccess(DirectoryAccessManager::shared().realHomeURL());
        // A grant without a path counts as no access, since the storage walk would have no folder
        // to start from.
        if (!r.granted || !r.url)
            return std::nullopt;
        return r.url;
    };
    s.measureTargets = &storage::measureTargets;
    // Runs inside the model's constructor on the caller's thread, so the page has volume, memory
    // and system texts to show before the first load has finished.
    s.constructionFacts = [](OverviewState& st) {
        st.memoryText = SystemInfo::memoryText();
        const SystemInfo::VolumeCapacity v = SystemInfo::volumeCapacity();
        st.primaryVolumeName = v.volumeName;
        st.bootVolumeName = v.volumeName;
        st.totalBytes = v.totalCapacity;
        st.freeBytes = v.availableCapacity;
        st.osMarketingName = SystemInfo::osMarketingName();
        st.osVersion = SystemInfo::osVersion();
    };
    return s;
}

OverviewViewModel::OverviewViewModel(OverviewServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), pool_(new QThreadPool(this)) {
    // Injected polling wins; the shared controller is only the fallback.
    polling_ = services_.polling ? services_.polling : &SystemPollingController::shared();
    // The storage walk, the facts and an update count can run at once.
    pool_->setMaxThreadCount(3);
    if (services_.constructionFacts)
        services_.constructionFacts(s_);
    // Kept as the moment of boot on the wall clock, as the system keeps it,
    // so the figure counts time asleep and needs no reading of its own.
    if (const std::optional<double> up = platform::HostFacts::uptimeSeconds())
        bootTime_ = platform::Clock::current().wallNow().addMSecs(-static_cast<qint64>(*up * 1000));
    // Needs the boot time set just above. When the uptime could not be read, the text is made from
    // 0 seconds.
    refreshUptime();
    s_.noFDA = !platform::FullDiskAccess::granted();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OverviewViewModel::cancelWork);
}

// The timer goes first so no tick can queue another count, then the pool is drained while the
// members are still alive.
OverviewViewModel::~OverviewViewModel() {
    if (updateTimer_)
        updateTimer_->cancel();
    cancelWork();
}

OverviewViewModel& OverviewViewModel::shared() {
    // Made on the first call and owned by the application object through its parent, so the first
    // call belongs after that object exists.
    static OverviewViewModel* instance = new OverviewViewModel(OverviewServices::standard(), qApp);
    return *instance;
}

void OverviewViewModel::cancelWork() {
    // The order matters: the token stops running jobs, clearing drops those still queued, and only
    // then is the wait short. Nothing here renews the token, so jobs started afterwards return
    // without working.
    cancel_.cancel();
    pool_->clear();
    // Every job ends promptly once cancelled: the update tool is killed at
    // once, the storage walk checks the token between entries.
    pool_->waitForDone();
}

void OverviewViewModel::setShowFDASheet(bool show) {
    if (showFDASheet_ == show)
        return;
    showFDASheet_ = show;
    emit showFDASheetChanged(show);
}

// Only updates the flag; the caller emits the change together with whatever else it altered.
void OverviewViewModel::probeFDA() { s_.noFDA = !platform::FullDiskAccess::granted(); }

// ---- first load --------------------------------------------------------------

void OverviewViewModel::loadIfNeeded() {
    if (didLoad_)
        return;
    // Set before any work starts, so showing the page again while the first load is still running
    // starts nothing twice.
    didLoad_ = true;
    // Asked here, before the worker starts, and kept: applySystemFacts later decides from it
    // whether storage can be walked at all.
    scopedHome_ = services_.homeAccess ? services_.homeAccess() : std::nullopt;
    s_.loadingStorage = true;
    probeFDA();
    emit changed();

    QPointer<OverviewViewModel> self(this);
    // The function and the token are copied so that the job needs no member of the model while it
    // runs.
    auto gather = services_.gatherFacts;
    const platform::CancelToken cancel = cancel_;
    runOn(pool_, [self, gather, cancel] {
        if (cancel.isCancelled() || !gather)
            return;
        OverviewFacts facts = gather();
        // The pointer is tested twice because the posted step runs later, and the model may be
        // gone by then even if it was there when the step was posted.
        if (QObject* context = self.data())
            platform::MainThread::post(context, [self, facts] {
                if (self)
                    self->applySystemFacts(facts);
            });
    });
    // Runs beside the fact gathering; the true makes the end of this first count start the
    // repeating ones.
    countUpdates(true);
}

// Second stage of the first load, on the main thread. The facts go in first, then the sampler is
// bound so that its newer readings overwrite them, and storage comes last because it uses the
// resulting total, free and purgeable bytes.
void OverviewViewModel::applySystemFacts(const OverviewFacts& f) {
    s_.productName = f.productName;
    s_.marketingName = f.marketingName;
    s_.processorText = f.processorText;
    s_.storageSummaryText = f.storageSummaryText;
    // The summary's capacity is preferred and 0 means it is unknown: with 0 there and 500 GB from
    // the volume, the total becomes 500 GB.
    s_.totalBytes = f.storageCapacity != 0 ? std::uint64_t(f.storageCapacity) : f.volume.totalCapacity;
    s_.freeBytes = f.volume.availableCapacity;
    s_.bootVolumeName = f.volume.volumeName;
    s_.purgeableBytes = f.volume.purgeableCapacity;
    s_.osImage = f.osImage;
    s_.deviceImage = f.deviceImage;
    s_.deviceSymbol = f.deviceSymbol;

    s_.hasInternalBattery = f.battery.hasBattery;
    s_.batteryPercentage = f.battery.percentage;
    s_.batteryIsCharging = f.battery.isCharging;
    s_.batteryCycleCount = f.battery.cycleCount;
    s_.batteryHealthCapacity = f.battery.healthPercent;
    s_.batteryTimeRemaining = f.battery.timeRemaining;
    s_.batteryOnACPower = f.battery.onACPower;

    s_.cpuUsagePercent = f.cpu.usage;
    s_.cpuUserUsagePercent = f.cpu.user;
    s_.cpuSystemUsagePercent = f.cpu.system;
    s_.cpuTemperatureC = f.cpu.temperature;
    s_.fanRPM = f.cpu.fan;
    s_.cpuCoreCount = f.coreCount;
    // The graph starts from one real sample, clamped like the later ones; an unknown usage starts
    // it at 0.
    s_.cpuUsageHistory = {clampUsage(f.cpu.usage)};

    s_.gpuName = f.gpu.name;
    s_.gpuUsagePercent = f.gpu.usagePercent;
    s_.gpuMemoryMB = f.gpu.memoryMB;
    s_.gpuTemperatureC = f.gpu.temperatureC;

    s_.networkInterface = f.network.label;
    s_.networkUploadMbps = f.network.uploadMbps;
    s_.networkDownloadMbps = f.network.downloadMbps;
    s_.networkSSID = f.network.ssid;
    s_.networkUploadHistory = {0.0};
    s_.networkDownloadHistory = {0.0};

    s_.diskMediumLabel = f.disk.mediumLabel;
    s_.diskUsagePercent = f.disk.usagePercent;
    s_.diskSMARTStatus = f.disk.smartText;
    s_.diskHealthText = f.disk.healthText;
    s_.diskTemperatureC = f.disk.temperatureC;
    s_.diskFileSystemType = f.disk.fileSystemType.value_or(QStringLiteral("\u2014"));
    emit changed();

    bindPolling();

    // Without a home folder there is nothing to walk, so placeholder categories based on the total
    // end the loading state.
    if (!scopedHome_) {
        s_.categories = storage::placeholderCategories(s_.totalBytes);
        s_.loadingStorage = false;
        probeFDA();
        emit changed();
    } else {
        loadStorage(*scopedHome_, s_.totalBytes, s_.freeBytes, s_.purgeableBytes);
    }
}

// ---- live readings -----------------------------------------------------------

void OverviewViewModel::bindPolling() {
    // A second binding would connect every handler twice, and each delivery would then add its
    // samples twice.
    if (didBindPolling_)
        return;
    didBindPolling_ = true;
    polling_->setActivityOnMain(PollingControl::Activity::background);
    polling_->setActivityOnMain(PollingControl::Activity::realtime);

    SystemPollingController* p = polling_;
    // The uptime moves with the sampler's deliveries: no timer of its own.
    auto onCPU = [this, p] {
        // The result can be ignored here and in the network, disk and battery handlers: the apply
        // call that follows emits the change anyway. Memory differs, see below.
        refreshUptime();
        applyCPU(p->cpu());
        // The figures above update on every delivery, only the graph is throttled. A reading
        // without a usage adds no sample, so the graph has no false zero from it.
        if (const std::optional<double> usage = p->cpu().usagePercent)
            throttled(cpuThrottle_, [this, v = *usage] {
                appendSample(s_.cpuUsageHistory, clampUsage(v));
                emit changed();
            });
    };
    auto onNetwork = [this, p] {
        refreshUptime();
        applyNetwork(p->network());
        // The snapshot is captured by value, so a step held back by the throttle still adds the
        // rates of its own delivery. Both directions share one throttle and stay equally long.
        throttled(networkThrottle_, [this, n = p->network()] {
            appendSample(s_.networkUploadHistory, clampRate(n.uploadMbps));
            appendSample(s_.networkDownloadHistory, clampRate(n.downloadMbps));
            emit changed();
        });
    };
    auto onDisk = [this, p] {
        refreshUptime();
        applyDisk(p->disk());
    };
    auto onBattery = [this, p] {
        refreshUptime();
        applyBattery(p->battery());
    };
    auto onMemory = [this, p] {
        // applyMemory emits nothing when there is no snapshot, so a changed uptime has to be
        // announced here.
        if (refreshUptime())
            emit changed();
        applyMemory(p->memory());
    };

    // A group's snapshot is copied only once the sampler has read that group:
    // before that it holds start values ("—", 0 bytes) that would overwrite
    // the first load's facts.
    const int sampled = p->sampledGroups();
    if (sampled & PollingControl::processor)
        onCPU();
    if (sampled & PollingControl::network)
        onNetwork();
    if (sampled & PollingControl::disk)
        onDisk();
    if (sampled & PollingControl::battery)
        onBattery();
    if (sampled & PollingControl::memory)
        onMemory();
    // The model is the context object of each connection, so they end with it and the captured
    // pointer is not used afterwards.
    connect(p, &SystemPollingController::cpuChanged, this, onCPU);
    connect(p, &SystemPollingController::networkChanged, this, onNetwork);
    connect(p, &SystemPollingController::diskChanged, this, onDisk);
    connect(p, &SystemPollingController::batteryChanged, this, onBattery);
    connect(p, &SystemPollingController::memoryChanged, this, onMemory);
}

// Runs the first step at once and then at most one a second, keeping only the newest of those that
// arrive meanwhile. With steps at 0.0, 0.3 and 0.7 s, the first runs at 0.0, the second is
// replaced by the third, and that one runs at about 1.0 s.
void OverviewViewModel::throttled(Throttle& t, std::function<void()> step) {
    if (t.windowOpen) {
        t.pending = std::move(step);
        return;
    }
    step();
    t.windowOpen = true;
    // The throttle is captured by reference, so it must be a member of the model and not a local
    // of the caller.
    platform::MainThread::after(1.0, this, [this, &t] { closeThrottleWindow(t); });
}

// The window closes a second after it opened and lets the latest value of the
// second through, which opens the next window.
void OverviewViewModel::closeThrottleWindow(Throttle& t) {
    t.windowOpen = false;
    // A quiet second leaves the window closed, and the next step runs without delay.
    if (!t.pending)
        return;
    std::function<void()> next = std::move(t.pending);
    // A moved-from function has no guaranteed state; without this the old step could look pending
    // again when the next window closes.
    t.pending = nullptr;
    next();
    t.windowOpen = true;
    platform::MainThread::after(1.0, this, [this, &t] { closeThrottleWindow(t); });
}

void OverviewViewModel::applyCPU(const CPUSnapshot& c) {
    s_.cpuUsagePercent = c.usagePercent;
    s_.cpuUserUsagePercent = c.userPercent;
    s_.cpuSystemUsagePercent = c.systemPercent;
    s_.cpuTemperatureC = c.temperatureC;
    s_.fanRPM = c.fanRPM;
    s_.cpuCoreCount = c.coreCount;
    emit changed();
}

// Takes the current rates as they are, empty ones included; clamping applies only to the samples
// of the graph.
void OverviewViewModel::applyNetwork(const NetworkSnapshot& n) {
    s_.networkInterface = n.interface;
    s_.networkSSID = n.ssid;
    s_.networkUploadMbps = n.uploadMbps;
    s_.networkDownloadMbps = n.downloadMbps;
    emit changed();
}

// Refreshes the volume's figures but not the storage categories, which keep the sizes they were
// built from.
void OverviewViewModel::applyDisk(const DiskSnapshot& d) {
    s_.primaryVolumeName = d.name;
    s_.totalBytes = d.totalBytes;
    s_.freeBytes = d.freeBytes;
    s_.purgeableBytes = d.purgeableBytes;
    s_.diskUsagePercent = d.usagePercent;
    s_.diskHealthText = d.healthText;
    s_.diskSMARTStatus = d.smartText;
    s_.diskTemperatureC = d.temperatureC;
    s_.diskFileSystemType = d.fileSystemType.value_or(QStringLiteral("\u2014"));
    emit changed();
}

void OverviewViewModel::applyBattery(const BatterySnapshot& b) {
    s_.hasInternalBattery = b.hasBattery;
    s_.batteryPercentage = b.percentage;
    s_.batteryIsCharging = b.isCharging;
    s_.batteryCycleCount = b.cycleCount;
    s_.batteryHealthCapacity = b.healthPercent;
    s_.batteryTimeRemaining = b.timeRemaining;
    s_.batteryOnACPower = b.onACPower;
    emit changed();
}

void OverviewViewModel::applyMemory(const std::optional<MemorySnapshot>& m) {
    // No snapshot keeps the previous memory figures on the page instead of blanking them.
    if (!m)
        return;
    s_.memoryTotalBytes = m->totalBytes;
    s_.memoryUsedBytes = m->usedBytes;
    s_.memoryCachedBytes = m->cachedBytes;
    s_.memorySwapUsedBytes = m->swapUsedBytes;
    s_.memoryAppBytes = m->appBytes;
    s_.memoryWiredBytes = m->wiredBytes;
    s_.memoryCompressedBytes = m->compressedBytes;
    s_.memoryPressureText = m->pressureText;
    s_.memoryPressure01 = m->pressure01;
    s_.memoryPressureValueText = percentText(m->pressure01);
    emit changed();
}

// Returns whether the text changed, so callers emit only when there is something new to draw.
// Milliseconds are cut off, not rounded: 59,900 ms counts as 59 seconds.
bool OverviewViewModel::refreshUptime() {
    const std::int64_t seconds =
        bootTime_ ? bootTime_->msecsTo(platform::Clock::current().wallNow()) / 1000 : 0;
    const QString text = SystemInfo::uptimeText(seconds);
    if (text == s_.uptime)
        return false;
    s_.uptime = text;
    return true;
}

// Keeps graph samples within 0 to 100: empty, NaN and negative readings become 0, 130 becomes 100,
// and 42.5 stays. NaN needs its own test because every comparison with it is false and it would
// pass through.
double OverviewViewModel::clampUsage(std::optional<double> v) {
    if (!v || std::isnan(*v) || *v < 0)
        return 0;
    return *v > 100 ? 100 : *v;
}

// The same floor as clampUsage but no ceiling, since a transfer rate is not a percentage.
double OverviewViewModel::clampRate(std::optional<double> v) {
    if (!v || std::isnan(*v) || *v < 0)
        return 0;
    return *v;
}

void OverviewViewModel::appendSample(QList<double>& history, double sample) {
    history.append(sample);
    // Drops the oldest samples from the front; with one sample above the limit exactly one goes,
    // so the newest is always kept.
    if (history.size() > historyLimit)
        history.remove(0, history.size() - historyLimit);
}

QString OverviewViewModel::percentText(double pressure01) {
    // Rounds to a whole percent: 0.426 becomes 42.6 and shows as 43%.
    return QString::number(static_cast<long long>(std::round(pressure01 * 100))) + QLatin1Char('%');
}

// ---- pending system updates ---------------------------------------------------

std::optional<int> OverviewViewModel::countLabelLines(const QByteArray& output) {
    if (output.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(output);
    // The error flag is set by the decoding itself, so it is read only after the text has been
    // made. Output that is not valid UTF-8 gives no count rather than a partial one.
    if (decoder.hasError())
        return std::nullopt;
    int count = 0;
    qsizetype start = 0;
    // Counts a line once however often the label occurs in it. Empty lines are skipped, so the gap
    // inside a CR LF pair does no harm. A listing with "* Label: A", a title line and "* Label: B"
    // gives 2.
    auto endLine = [&](qsizetype end) {
        if (end > start && QStringView(text).mid(start, end - start).contains(QLatin1String("Label:")))
            ++count;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            endLine(i);
            start = i + 1;
        }
    }
    // The last line may lack a terminator, so it is closed by hand.
    endLine(text.size());
    // Zero is reported as no count, so callers cannot tell a listing without labels from a failed
    // run.
    if (count == 0)
        return std::nullopt;
    return count;
}

// Blocks its thread until the tool ends, the deadline passes or the token is cancelled, so it
// belongs on the pool.
std::optional<int> OverviewViewModel::countPendingSystemUpdates(double deadlineSeconds,
                                                                const platform::CancelToken& cancel) {
    // Under the system root, so the sample system can bring its own tool.
    platform::ProcessRequest request{
        QFile::encodeName(platform::Roots::system(QString::fromLatin1(softwareUpdateTool)))};
    request.arg(QByteArray("-l"));
    // Both output streams are read as one, so a label line counts whichever stream it came on.
    request.output = platform::ProcessOutput::Merged;
    // The runner reads the pipe while the tool runs, so a long listing never
    // blocks the tool on a full pipe until the deadline.
    request.timeoutSeconds = deadlineSeconds;
    request.killGraceSeconds = 1;
    request.cancel = cancel;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    // A run that was cut short may have printed only part of its list, and a partial count would
    // look like a real one. The exit code is not consulted.
    if (!result.started() || result.timedOut || result.cancelled)
        return std::nullopt;
    return countLabelLines(result.output);
}

void OverviewViewModel::countUpdates(bool startTimerAfter) {
    QPointer<OverviewViewModel> self(this);
    const platform::CancelToken cancel = cancel_;
    // Read here on the calling thread, so the job does not reach into the services.
    const double deadline = services_.updateCountDeadlineSeconds;
    runOn(pool_, [self, cancel, deadline, startTimerAfter] {
        if (cancel.isCancelled())
            return;
        // A system root without the update tool (a Linux system) has its
        // package manager count instead.
        const bool hasTool =
            ::access(QFile::encodeName(platform::Roots::system(QString::fromLatin1(softwareUpdateTool))).constData(),
                     X_OK) == 0;
        const std::optional<int> count = hasTool ? countPendingSystemUpdates(deadline, cancel) : std::nullopt;
        // A cancelled run returns no count; leaving here keeps that from replacing the last known
        // number.
        if (cancel.isCancelled())
            return;
        if (QObject* context = self.data())
            platform::MainThread::post(context, [self, count, hasTool, deadline, startTimerAfter] {
                if (!self)
                    return;
                // An existing tool has the final word, even when it gave no count. With neither
                // tool nor package counter the empty count is still applied, because that call
                // also starts the timer.
                if (hasTool || !self->services_.systemUpdates) {
                    self->applyUpdateCount(count, startTimerAfter);
                    return;
                }
                self->services_.systemUpdates->count(self, deadline, [self, startTimerAfter](std::optional<int> counted) {
                    // Tested again because the answer can arrive after the model was destroyed or
                    // its work cancelled.
                    if (self && !self->cancel_.isCancelled())
                        self->applyUpdateCount(counted, startTimerAfter);
                });
            });
    });
}

// An empty count replaces the earlier number. Only the first count asks for the timer, and the two
// guards keep a second chain of ticks from starting beside a running or waiting one.
void OverviewViewModel::applyUpdateCount(std::optional<int> count, bool startTimerAfter) {
    s_.systemUpdateCount = count;
    emit changed();
    if (startTimerAfter && !updateTimer_ && !updateDue_)
        scheduleUpdateTick(5);
}

// Notes when the next count is due even while the page is hidden, so that setShown can pick up
// from there; a timer is started only when the page is shown.
void OverviewViewModel::scheduleUpdateTick(double delaySeconds) {
    // Every 300 seconds after the first tick, whether or not a count ends in
    // time: a tick starts a count and schedules the next.
    updateDue_ = platform::Clock::current().now() + delaySeconds;
    if (!shown_)
        return;  // the count waits for the figures to be on screen
    updateTimer_ = platform::MainThread::after(delaySeconds, this, [this] {
        scheduleUpdateTick(300);
        countUpdates(false);
    });
}

// Pauses the update ticks while hidden and resumes them without losing their due time. With a
// count due at 100 s, showing the page at 70 s waits 30 s more; showing it at 130 s counts at once
// and sets the next for 430 s.
void OverviewViewModel::setShown(bool shown) {
    if (shown == shown_)
        return;
    shown_ = shown;
    if (shown && refreshUptime())
        emit changed();
    if (!shown) {
        if (updateTimer_)
            updateTimer_->cancel();
        // Only the timer is dropped; the due time stays, as the next showing is measured against
        // it.
        updateTimer_.reset();
        return;
    }
    if (!updateDue_)
        return;  // no count was scheduled yet
    const double remaining = *updateDue_ - platform::Clock::current().now();
    if (remaining > 0) {
        scheduleUpdateTick(remaining);
        return;
    }
    // However many ticks were missed while hidden, they are made up by a single count.
    scheduleUpdateTick(300);
    countUpdates(false);
}

// ---- storage -----------------------------------------------------------------

void OverviewViewModel::loadStorage(const QString& home, std::uint64_t total, std::uint64_t free,
                                    std::uint64_t purgeable) {
    // Checked afresh, and before the cache: without disk access even a fresh cache is passed over
    // for the placeholders.
    probeFDA();
    if (s_.noFDA) {
        s_.categories = storage::placeholderCategories(s_.totalBytes);
        s_.loadingStorage = false;
        emit changed();
        return;
    }
    // A missing or outdated cache falls through to a full walk; a fresh one ends the load without
    // touching the disk tree.
    if (const std::optional<StorageOverviewCache> cache = storage::loadCache();
        cache && storage::isFresh(*cache, platform::Clock::current().wallNow())) {
        s_.categories = cache->categories;
        s_.loadingStorage = false;
        emit changed();
        return;
    }
    s_.loadingStorage = true;
    emit changed();
    scanStorageCategories(home, total, free, purgeable);
}

void OverviewViewModel::scanStorageCategories(const QString& home, std::uint64_t total, std::uint64_t free,
                                              std::uint64_t purgeable) {
    // One walk over all categories: a byte reached from two of them (a
    // folder inside another, a hard link) is counted once.
    const QList<storage::Target> targets = storage::targets(home);
    QPointer<OverviewViewModel> self(this);
    // The three byte figures are captured as they were when the walk began, so disk readings
    // arriving meanwhile do not mix into its result.
    const platform::CancelToken cancel = cancel_;
    auto measure = services_.measureTargets;
    runOn(pool_, [targets, self, cancel, measure, total, free, purgeable] {
        if (cancel.isCancelled())
            return;
        // Without a measuring function all eight sizes are zero, and the categories are still
        // built from the volume's figures.
        const std::array<std::uint64_t, 8> sizes = measure ? measure(targets, cancel) : std::array<std::uint64_t, 8>{};
        // A cancelled walk may have stopped halfway; its sizes must not reach the page or the
        // cache.
        if (cancel.isCancelled())
            return;
        const QList<StorageCategory> categories = storage::categoriesFromSizes(sizes, total, free, purgeable);
        if (QObject* context = self.data())
            platform::MainThread::post(context, [self, categories] {
                if (self)
                    self->applyStorageCategories(categories);
            });
    });
}

// Reached only by a walk that ran to its end, so the cache that loadStorage reads is never filled
// here with placeholders. The time saved with it is what the freshness test later compares
// against.
void OverviewViewModel::applyStorageCategories(const QList<StorageCategory>& categories) {
    s_.categories = categories;
    s_.loadingStorage = false;
    probeFDA();
    storage::saveCache(categories, platform::Clock::current().wallNow());
    emit changed();
}
