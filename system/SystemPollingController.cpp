/*
 * Samples processor, network, disk, battery and memory on a timer and publishes the results as
 * signals on the main thread. The activity and whether readers are shown meet in applySchedule,
 * which restarts or stops the timer. Each tick copies the options and the memory mode, reads the
 * chosen groups and posts them to publish, which stores them and emits. The options, the mode and
 * the last published memory snapshot cross threads and are guarded by shared_. Destroying the
 * timer joins its thread, so that has to happen before the state a tick reads goes away.
 */
#include "system/SystemPollingController.h"

#include "platform/DeviceEvents.h"
#include "platform/HostFacts.h"
#include "platform/MainThread.h"
#include "system/SystemInfo.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

// ---- the polling thread's timer ------------------------------------------

struct ThreadPollTimer::Impl {
    QThread thread;
    QObject* context = nullptr;  // lives on the thread
    QTimer* timer = nullptr;     // made, started and stopped on the thread
    // Bumped by every start and stop: a tick already queued for an older
    // schedule sees the change and does nothing.
    std::atomic<quint64> generation{0};
};

ThreadPollTimer::ThreadPollTimer() : d_(std::make_unique<Impl>()) {
    d_->thread.setObjectName(QStringLiteral("com.quelvo.Tarnwick.systemPolling"));
    d_->context = new QObject;
    d_->context->moveToThread(&d_->thread);
    // The context has no parent to delete it. A deletion deferred at this point still runs as the
    // thread finishes, and takes the child timer with it.
    QObject::connect(&d_->thread, &QThread::finished, d_->context, &QObject::deleteLater);
    d_->thread.start(QThread::LowPriority);
}

// Queued calls hold a bare pointer to the Impl, so the thread must have ended before that is
// freed. The wait lasts until a running tick returns; the timer must therefore not be destroyed
// from its own tick.
ThreadPollTimer::~ThreadPollTimer() {
    stop();
    d_->thread.quit();
    d_->thread.wait();
}

// Can be called from another thread: the number is taken at once, while the QTimer is built later
// on the polling thread, as a QTimer has to be started on the thread it lives on.
void ThreadPollTimer::start(int firstDelayMs, int intervalMs, int leewayMs, std::function<void()> tick) {
    const quint64 gen = ++d_->generation;
    Impl* d = d_.get();
    QMetaObject::invokeMethod(d->context, [d, gen, firstDelayMs, intervalMs, leewayMs, tick = std::move(tick)] {
        // A start or stop made since then has replaced this request, so of several quick calls
        // just the last takes effect.
        if (d->generation != gen)
            return;
        delete d->timer;
        d->timer = new QTimer(d->context);
        // Coarse timers may drift by about 5 %, which is the slack a wide
        // leeway allows; a narrow one asks for precision.
        d->timer->setTimerType(leewayMs >= intervalMs / 20 && leewayMs > 0 ? Qt::CoarseTimer : Qt::PreciseTimer);
        d->timer->setInterval(firstDelayMs);
        QTimer* timer = d->timer;
        QObject::connect(timer, &QTimer::timeout, timer, [d, gen, timer, intervalMs, tick] {
            if (d->generation != gen)
                return;
            // The first timeout comes after firstDelayMs; from then on the regular interval
            // applies. Setting it restarts the timer, hence the check, and doing so before the
            // tick keeps the tick's own duration out of the period.
            if (timer->interval() != intervalMs)
                timer->setInterval(intervalMs);
            tick();
        });
        timer->start();
    }, Qt::QueuedConnection);
}

void ThreadPollTimer::stop() {
    const quint64 gen = ++d_->generation;
    Impl* d = d_.get();
    // Queued even when called from a tick, so the timer is not deleted inside its own timeout
    // handler.
    QMetaObject::invokeMethod(d->context, [d, gen] {
        if (d->generation != gen || !d->timer)
            return;
        d->timer->stop();
        delete d->timer;
        d->timer = nullptr;
    }, Qt::QueuedConnection);
}

// ---- the controller --------------------------------------------------------

namespace {
// NaN needs its own test, since it compares false with the floor and would slip through to the
// conversion into milliseconds.
double clampInterval(double v, double floor) { return std::isnan(v) || v < floor ? floor : v; }
}  // namespace

SystemPollingController::SystemPollingController(double backgroundInterval, double realtimeInterval,
                                                 HardwareMonitor& monitor, std::unique_ptr<PollTimer> timer,
                                                 QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      timer_(timer ? std::move(timer) : std::make_unique<ThreadPollTimer>()),
      backgroundInterval_(clampInterval(backgroundInterval, 0.5)),
      realtimeInterval_(clampInterval(realtimeInterval, 0.2)) {}

SystemPollingController::~SystemPollingController() {
    stopTimer();
    // Joins the polling thread: a tick still running finishes before the
    // fields it reads go away.
    timer_.reset();
    // The stand-in that follows counts its readers as shown.
    platform::DeviceEvents::setReadersShown(true);
}

namespace {
SystemPollingController* gShared = nullptr;
void shutdownShared() {
    if (gShared)
        gShared->shutdown();
}
}  // namespace

SystemPollingController& SystemPollingController::shared() {
    static SystemPollingController* controller = [] {
        gShared = new SystemPollingController(5.0, 0.8, HardwareMonitor::shared());
        // The shared controller is not deleted, so this routine, run as the application object
        // goes away, is what ends the polling thread.
        qAddPostRoutine(shutdownShared);
        return gShared;
    }();
    return *controller;
}

// Leaves timer_ null, which makes restartTimer return early: a later change of activity cannot
// start polling again. A second call does no harm, as stopTimer checks the pointer.
void SystemPollingController::shutdown() {
    stopTimer();
    timer_.reset();
}

int SystemPollingController::options() const {
    std::lock_guard lock(shared_);
    return options_;
}

// Takes effect with the next tick; one already under way works from the copy it made at its start.
void SystemPollingController::setOptions(int options) {
    std::lock_guard lock(shared_);
    options_ = options;
}

PollingControl::MemoryMode SystemPollingController::memoryMode() const {
    std::lock_guard lock(shared_);
    return memoryMode_;
}

void SystemPollingController::setMemoryMode(MemoryMode mode) {
    {
        // The lock ends before the signal, because a directly connected slot may call memoryMode,
        // which takes the same lock.
        std::lock_guard lock(shared_);
        memoryMode_ = mode;
    }
    emit memoryModeChanged();
}

// activity_ is read and written without a lock, so this belongs on the main thread; other threads
// go through setActivityOnMain.
void SystemPollingController::setActivity(PollActivity activity) {
    if (activity == activity_)
        return;
    activity_ = activity;
    emit activityChanged();
    applySchedule();
}

void SystemPollingController::setReadersShown(bool shown) {
    if (shown == readersShown_)
        return;
    readersShown_ = shown;
    applySchedule();
    platform::DeviceEvents::setReadersShown(shown);
}

// Hidden readers stop the timer whatever the activity is. The activity is still recorded
// meanwhile, so showing the readers again resumes at the pace set last.
void SystemPollingController::applySchedule() {
    if (!readersShown_) {
        stopTimer();
        return;
    }
    switch (activity_) {
    case PollActivity::suspended: stopTimer(); break;
    case PollActivity::background: restartTimer(backgroundInterval_); break;
    case PollActivity::realtime: restartTimer(realtimeInterval_); break;
    }
}

void SystemPollingController::setActivityOnMain(PollActivity activity) {
    platform::MainThread::post(this, [this, activity] { setActivity(activity); });
}

void SystemPollingController::setMemoryModeOnMain(MemoryMode mode) {
    platform::MainThread::post(this, [this, mode] { setMemoryMode(mode); });
}

void SystemPollingController::restartTimer(double seconds) {
    if (!timer_)
        return;  // shut down
    std::int64_t ms = static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
    if (ms <= 200)
        ms = 200;
    // An unchanged schedule is left running; a restart would bring an extra early tick.
    if (isRunning_ && ms == currentIntervalMS_)
        return;
    // This also clears the three schedule fields, so they are filled in after it.
    stopTimer();
    isRunning_ = true;
    currentIntervalMS_ = ms;
    // At the shared controller's 5000 ms and 800 ms, a twentieth is 250 and 40. The leeways of 800
    // and 120 are both above that, so ThreadPollTimer picks a coarse timer in either mode.
    currentLeewayMS_ = activity_ == PollActivity::background ? 800 : activity_ == PollActivity::realtime ? 120 : 0;
    // The first tick comes after 100 ms, so a change of pace shows new figures without waiting a
    // whole interval.
    timer_->start(100, static_cast<int>(ms), currentLeewayMS_, [this] { tick(); });
}

// Does not wait for a tick that is already running: it may still finish and post its readings.
// Destroying the timer is what waits.
void SystemPollingController::stopTimer() {
    if (timer_)
        timer_->stop();
    isRunning_ = false;
    currentIntervalMS_ = 0;
    currentLeewayMS_ = 0;
}

// Runs on the timer's thread. It must leave the published fields alone and hand its results over
// through publish.
void SystemPollingController::tick() {
    int options;
    MemoryMode mode;
    {
        std::lock_guard lock(shared_);
        options = options_;
        mode = memoryMode_;
    }
    Readings r;
    if (options & PollingControl::processor) {
        const auto load = monitor_.cpuLoad();
        CPUSnapshot c;
        c.usagePercent = load.usage;
        c.userPercent = load.user;
        c.systemPercent = load.system;
        c.temperatureC = load.temperature;
        c.fanRPM = load.fan;
        c.coreCount = SystemInfo::coreCount();
        r.cpu = c;
    }
    if (options & PollingControl::network) {
        const auto n = monitor_.networkSample();
        r.network = NetworkSnapshot{n.label, n.ssid, n.uploadMbps, n.downloadMbps};
    }
    if (options & PollingControl::disk) {
        // Sizes and name come from the root volume, health and temperature from the monitor; the
        // two are read one after the other.
        const auto cap = SystemInfo::volumeCapacity();
        const auto st = monitor_.diskStatus();
        DiskSnapshot d;
        d.name = cap.volumeName;
        d.totalBytes = cap.totalCapacity;
        d.freeBytes = cap.availableCapacity;
        d.purgeableBytes = cap.purgeableCapacity;
        d.usagePercent = st.usagePercent;
        d.healthText = st.healthText;
        d.smartText = st.smartText;
        d.temperatureC = st.temperatureC;
        d.fileSystemType = st.fileSystemType;
        r.disk = d;
    }
    if (options & PollingControl::battery)
        r.battery = monitor_.batteryStatus();
    r.memory = sampleMemory(options, mode);
    // With no group chosen, or none that gave a reading, the main thread is not woken.
    if (!r.cpu && !r.network && !r.disk && !r.battery && !r.memory)
        return;
    // The readings are captured by value, since the local copy is gone by the time the main thread
    // gets to them.
    platform::MainThread::post(this, [this, r] { publish(r); });
}

// A group without a reading keeps its previous value and emits nothing. The sampled bit and the
// value are set before the signal, so a slot finds both up to date.
void SystemPollingController::publish(const Readings& r) {
    if (r.cpu) {
        sampledGroups_ |= PollingControl::processor;
        cpu_ = *r.cpu;
        emit cpuChanged();
    }
    if (r.network) {
        sampledGroups_ |= PollingControl::network;
        network_ = *r.network;
        emit networkChanged();
    }
    if (r.disk) {
        sampledGroups_ |= PollingControl::disk;
        disk_ = *r.disk;
        emit diskChanged();
    }
    if (r.battery) {
        sampledGroups_ |= PollingControl::battery;
        battery_ = *r.battery;
        emit batteryChanged();
    }
    if (r.memory) {
        sampledGroups_ |= PollingControl::memory;
        memory_ = r.memory;
        {
            std::lock_guard lock(shared_);
            // A second copy for the polling thread: sampleMemory reads this one under the lock,
            // while memory_ stays with the main thread.
            publishedMemory_ = r.memory;
        }
        emit memoryChanged();
    }
}

// Full mode reads all figures. The lighter mode refreshes the pressure alone and keeps the byte
// figures of the last published snapshot.
std::optional<MemorySnapshot> SystemPollingController::sampleMemory(int options, MemoryMode mode) {
    if (!(options & PollingControl::memory) || mode == MemoryMode::off)
        return std::nullopt;
    if (mode == MemoryMode::full)
        return fullMemorySnapshot();
    const auto raw = kernelPressure();
    if (!raw)
        return std::nullopt;
    std::optional<MemorySnapshot> last;
    {
        std::lock_guard lock(shared_);
        last = publishedMemory_;
    }
    // There is nothing to build on before the first publish, so the lighter mode takes one full
    // snapshot.
    if (!last)
        return fullMemorySnapshot();
    const PressureLevel level = pressureLevel();
    last->pressure01 = pressureBand(level, *raw);
    last->pressureText = pressureText(level);
    return last;
}

// How the memory figures read on Linux:
//
// | figure              | source (/proc/meminfo unless said)                      |
// |---------------------|---------------------------------------------------------|
// | total               | MemTotal; 1 when 0 or unreadable                        |
// | app                 | Active(anon) + Inactive(anon) (shared memory included)  |
// | wired               | Unevictable + SUnreclaim + KernelStack + PageTables     |
// | compressed          | Zswap (the compressed pool); 0 without zswap            |
// | cached              | Active(file) + Inactive(file)                           |
// | swap used           | SwapTotal − SwapFree; 0 when unreadable                 |
// | available (estimate)| MemAvailable, else MemFree + 0.55 × cached              |
// | raw pressure        | "some avg10" of /proc/pressure/memory ÷ 100 (the share  |
// |                     | of time some task stalled on memory); absent without    |
// |                     | the file, so light mode publishes nothing and full mode |
// |                     | uses the estimate                                       |
// | level high          | "full avg10" ≥ 10 or "some avg10" ≥ 50                  |
// | level medium        | "some avg10" ≥ 10                                       |
// | level low           | anything less, and no /proc/pressure/memory             |
std::optional<MemorySnapshot> SystemPollingController::fullMemorySnapshot() {
    const auto info = platform::HostFacts::memInfo();
    if (!info)
        return std::nullopt;
    // A missing key and a negative figure both count as 0, so the sums below need no checks of
    // their own.
    auto v = [&](const char* key) { return std::max<std::int64_t>(info->value(key, 0), 0); };
    MemorySnapshot m;
    m.totalBytes = v("MemTotal");
    // estimatedPressure and any share of the total divide by this figure.
    if (m.totalBytes == 0)
        m.totalBytes = 1;
    m.appBytes = v("Active(anon)") + v("Inactive(anon)");
    m.wiredBytes = v("Unevictable") + v("SUnreclaim") + v("KernelStack") + v("PageTables");
    m.compressedBytes = v("Zswap");
    // The parts are separate counters whose sum may exceed the total; the cap keeps the used share
    // at 100 % or less.
    m.usedBytes = std::clamp<std::int64_t>(m.appBytes + m.wiredBytes + m.compressedBytes, 0, m.totalBytes);
    m.cachedBytes = v("Active(file)") + v("Inactive(file)");
    m.swapUsedBytes = std::max<std::int64_t>(v("SwapTotal") - v("SwapFree"), 0);
    // Tests for the key rather than for 0, because a real 0 means that no memory is left. Without
    // the key, 1 GB free and 4 GB cached give 1 + 0.55 × 4 = 3.2 GB.
    const std::int64_t available = info->contains("MemAvailable")
                                       ? v("MemAvailable")
                                       : v("MemFree") + static_cast<std::int64_t>(0.55 * double(m.cachedBytes));
    const auto kernel = kernelPressure();
    const double raw = kernel ? *kernel
                              : estimatedPressure(m.totalBytes, std::clamp<std::int64_t>(available, 0, m.totalBytes),
                                                  m.compressedBytes, m.swapUsedBytes);
    const PressureLevel level = pressureLevel();
    // The level picks the band and raw the place inside it. With no pressure reading the level is
    // low, so even an estimate of 1 shows as 0.6 with the text "Low".
    m.pressure01 = pressureBand(level, raw);
    m.pressureText = pressureText(level);
    return m;
}

std::optional<double> SystemPollingController::kernelPressure() {
    const auto stall = platform::HostFacts::memoryPressure();
    // Written as a negated range so that NaN, which fails both comparisons, is rejected along with
    // figures outside 0 to 100. A valid 12.5 gives 0.125.
    if (!stall || !(stall->someAvg10 >= 0 && stall->someAvg10 <= 100))
        return std::nullopt;
    return stall->someAvg10 / 100.0;
}

SystemPollingController::PressureLevel SystemPollingController::pressureLevel() {
    const auto stall = platform::HostFacts::memoryPressure();
    if (!stall)
        return PressureLevel::low;
    // High goes first because a full stall can reach 10 while the other figure is still in the
    // medium range: 12 and 15 give high.
    if (stall->fullAvg10 >= 10 || stall->someAvg10 >= 50)
        return PressureLevel::high;
    if (stall->someAvg10 >= 10)
        return PressureLevel::medium;
    return PressureLevel::low;
}

double SystemPollingController::pressureBand(PressureLevel level, double r) {
    double base = 0.08, span = 0.52, top = 0.6;
    if (level == PressureLevel::high) {
        base = 0.8, span = 0.2, top = 1.0;
    } else if (level == PressureLevel::medium) {
        base = 0.6, span = 0.2, top = 0.8;
    }
    return r < 1 ? base + span * std::max(r, 0.0) : top;
}

QString SystemPollingController::pressureText(PressureLevel level) {
    switch (level) {
    case PressureLevel::high: return QStringLiteral("High");
    case PressureLevel::medium: return QStringLiteral("Medium");
    case PressureLevel::low: break;
    }
    return QStringLiteral("Low");
}

// Estimates pressure from how little memory is available, with small additions for compressed
// memory and swap. The inputs are first brought into the range 0 to total, and a total of 0 or
// less becomes 1, so the divisions are defined.
double SystemPollingController::estimatedPressure(std::int64_t total, std::int64_t available, std::int64_t compressed,
                                                  std::int64_t swap) {
    double T = double(total), A = double(available);
    if (T <= 0) {
        T = 1;
        A = std::min(A, 1.0);
    } else {
        A = std::min(A, T);
    }
    A = std::max(A, 0.0);
    const double C = std::clamp(double(compressed), 0.0, T), S = std::clamp(double(swap), 0.0, T);
    // An S-curve from 0 to 1 that is flat at both ends, so the estimate has no kinks where a term
    // sets in or levels off.
    auto smooth = [](double t) {
        t = std::clamp(t, 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    // Starts below 34 % available and is full at 12 %. At 23 % the argument is 0.11 / 0.22 = 0.5,
    // and the curve gives 0.25 × 2 = 0.5.
    const double a = smooth((0.34 - A / T) / 0.22);
    // Compressed memory counts from 18 % of the total and adds its full 0.04 at 46 %.
    const double c = 0.04 * smooth((C / T - 0.18) / 0.28);
    // Swap counts from 3 % of the total and adds its full 0.06 at 15 %.
    const double s = 0.06 * smooth((S / T - 0.03) / 0.12);
    // The three terms can add up to 1.1, hence the upper bound.
    return std::clamp(a + c + s, 0.0, 1.0);
}
