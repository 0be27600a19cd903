/*
 * Measures the volume and runs a purge: it writes a scratch file in batches until free space nears
 * a floor, a cap is reached or the gains fade, then closes the file and estimates what was freed.
 * The steps form a chain on the main thread, from freeUp() through passHead(), batchDone() and
 * settle() to finishCleaning(), while file work goes through runOffMain and posts its outcome
 * back. Waiting steps and replies carry the value of generation_ and are dropped once it has moved
 * on. The worker touches PurgeShared, not the Run, so it can outlast the model.
 */
#include "features/cleanup/PurgeableVM.h"

#include "platform/Roots.h"
#include "ui/ModelWrites.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTextStream>
#include <QThreadPool>

#include <algorithm>
#include <mutex>
#include <vector>

// ---- the rules of a run ------------------------------------------------------

qint64 purgeBatchMiB(qint64 purgeableBytes, qint64 remainderMiB, const PurgeParameters& p) {
    // The lower bound wins over the remainder: with 100 MiB left and a minBatchMiB of 256, the
    // batch is still 256.
    const qint64 general = std::max(p.minBatchMiB, std::min(remainderMiB, p.maxBatchMiB));
    // A tier limits the batch to its own size, unless maxBatchMiB is already that small. With
    // limits of 256 and 4096 and 5000 MiB purgeable, the tier is 1024: a remainder of 700 gives
    // 700, one of 9000 gives 1024.
    const auto tier = [&](qint64 tierMiB) {
        if (p.maxBatchMiB <= tierMiB)
            return general;
        return remainderMiB < tierMiB ? std::max(p.minBatchMiB, remainderMiB) : std::max(tierMiB, p.minBatchMiB);
    };
    if (purgeableBytes >= 30000 * kMiB)
        return general;
    if (purgeableBytes >= 12000 * kMiB)
        return tier(2048);
    if (purgeableBytes >= 3000 * kMiB)
        return tier(1024);
    if (purgeableBytes >= 800 * kMiB)
        return tier(512);
    return p.minBatchMiB;
}

PurgePassVerdict judgePurgePass(qint64 gainMiB, qint64 bestPurgeableBytes, qint64 capMiB, int weakPasses,
                                const PurgeParameters& p) {
    // A weak pass raises the count and any other pass sets it back to 0, so only weak passes in a
    // row end a run. Too little purgeable space left ends it whatever the gain.
    PurgePassVerdict v{false, capMiB, weakPasses};
    const bool enoughLeft = bestPurgeableBytes >= kPurgeMinPurgeableBytes;
    if (gainMiB < p.weakGainMiB) {
        v.weakPasses = weakPasses + 1;
        v.goOn = v.weakPasses < p.maxWeakPasses && enoughLeft;
    } else if (gainMiB >= p.strongGainMiB && capMiB < p.capLimitMiB) {
        // A strong gain earns a higher cap, cut off at the limit: with a cap of 5500, a step of
        // 1000 and a limit of 6000, the new cap is 6000.
        v.capMiB = std::min(capMiB + p.capStepMiB, p.capLimitMiB);
        v.weakPasses = 0;
        v.goOn = enoughLeft;
    } else {
        v.weakPasses = 0;
        v.goOn = enoughLeft;
    }
    return v;
}

qint64 purgeFreedEstimate(const PurgeParameters& p, const PurgeSegments& now) {
    const qint64 freeGain = now.free - p.freeAtStart;
    // Each part is floored on its own, so growth on one side does not eat up a gain on the other:
    // purgeable going from 10 to 12 while free goes from 20 to 23 gives 3.
    return std::max<qint64>(0, p.purgeableAtStart - now.purgeable) + (freeGain >= 1 ? freeGain : 0);
}

// ---- services ----------------------------------------------------------------

namespace {

// One thread for purge batches: they run for seconds and must not hold the
// pool the lists measure sizes on.
QThreadPool& purgePool() {
    // The pool is never deleted, because its destructor would wait for a running batch when the
    // program exits. With one thread, the open, write and close jobs run in the order they were
    // handed in.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

}  // namespace

PurgeableServices PurgeableServices::standard() {
    PurgeableServices s;
    s.measure = [] { return platform::VolumeCapacity::read(QFile::encodeName(platform::Roots::systemRoot())); };
    s.openScratch = []() -> std::unique_ptr<PurgeScratchSink> {
        QString why;
        auto sink = openPurgeScratchFile(QFile::encodeName(QDir::tempPath()),
                                         QFile::encodeName(platform::Roots::systemRoot()), &why);
        if (!sink)
            QTextStream(stderr) << "[cleanup] purge scratch file not opened: " << why << Qt::endl;
        return sink;
    };
    s.runOffMain = [](std::function<void()> work) { purgePool().start(std::move(work)); };
    return s;
}

// ---- the run -----------------------------------------------------------------

// What the run shares with its worker: the file, the chunk and the quit flag.
struct PurgeShared {
    std::mutex mutex;  // held by whoever uses the sink
    std::unique_ptr<PurgeScratchSink> sink;
    std::vector<char> chunk;
    std::atomic<bool> quit{false};

    void close() {
        // Waits for a batch that holds the lock. A second call finds no sink and does nothing.
        std::lock_guard lock(mutex);
        if (sink) {
            sink->close();
            sink.reset();
        }
    }
};

struct PurgeableVM::Run {
    PurgeParameters p;
    quint64 generation = 0;
    // Jobs hold their own reference, so the file and the chunk stay alive for them after the Run
    // is gone.
    std::shared_ptr<PurgeShared> shared = std::make_shared<PurgeShared>();
    qint64 cap = 0;
    // What written is measured against for the progress, in MiB; it is only ever raised during a
    // run.
    qint64 target = 0;   // T
    qint64 written = 0;  // W
    qint64 batch = 0;    // S of the running batch
    int failures = 0;    // N
    int weakPasses = 0;  // K
    qint64 previousBest = 0;  // B0
    // True from handing a job to the worker until its reply arrives on the main thread. It tells
    // endRun() and stopForQuit() whether they may close the file themselves.
    bool batchRunning = false;
};

PurgeableVM::PurgeableVM(PurgeableServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PurgeableVM::stopForQuit);
    refresh();
}

PurgeableVM::~PurgeableVM() {
    // Nobody hears from a model that is going away.
    blockSignals(true);
    stopForQuit();
}

void PurgeableVM::refresh() {
    // Runs on the calling thread and signals even when the numbers are unchanged.
    const platform::VolumeCapacity c = services_.measure ? services_.measure() : platform::VolumeCapacity();
    available_ = c.available;
    importantAvail_ = c.availableForImportantUsage;
    totalSize_ = c.totalSize.value_or(0);
    emit measurementsChanged();
}

bool PurgeableVM::setServices(PurgeableServices services) {
    // A run keeps using services_ to its end, so they must not be swapped beneath it.
    if (isCleaning_ || run_)
        return false;
    services_ = std::move(services);
    refresh();
    return true;
}

PurgeSegments PurgeableVM::segments() const {
    const qint64 total = totalSize_;
    if (total < 1)
        return {};
    const qint64 free = available_ && *available_ >= 1 ? *available_ : 0;
    PurgeSegments s;
    s.free = free;
    // With a total of 500, 100 available and 130 for important use, this gives 100 free, 30
    // purgeable and 370 used. If the important figure is missing or below the free one, nothing
    // counts as purgeable.
    if (importantAvail_ && *importantAvail_ >= free) {
        s.purgeable = *importantAvail_ - free;
        s.used = std::max<qint64>(0, total - free - s.purgeable);
    } else {
        s.used = std::max<qint64>(0, total - free);
    }
    return s;
}

std::optional<qint64> PurgeableVM::purgeableEstimate() const {
    // segments() takes a missing available figure as 0, which would make the whole important
    // figure look purgeable; here either gap means that there is no estimate.
    if (!importantAvail_ || !available_)
        return std::nullopt;
    return std::max<qint64>(0, *importantAvail_ - *available_);
}

void PurgeableVM::setProgressAtLeast(double value) {
    const double v = std::clamp(value, 0.0, 1.0);
    // Progress does not go back within a run, so a late post from the worker or a raised target
    // cannot make the bar shrink. freeUp() resets it by writing the field directly.
    if (v > progress_) {
        progress_ = v;
        emit progressChanged();
    }
}

void PurgeableVM::setCleaning(bool cleaning) {
    setAndNotify(isCleaning_, cleaning, this, &PurgeableVM::cleaningChanged);
}

void PurgeableVM::setLastFreed(std::optional<qint64> bytes) {
    setAndNotify(lastFreed_, bytes, this, &PurgeableVM::lastFreedChanged);
}

void PurgeableVM::after(int ms, std::function<void()> step) {
    // endRun() and stopForQuit() move generation_ on, which cancels the steps still waiting. That
    // is why steps passed to this method can use run_ without checking it.
    const quint64 generation = generation_;
    platform::MainThread::after(std::max(0, ms) / 1000.0, this, [this, generation, step = std::move(step)] {
        if (generation == generation_)
            step();
    });
}

void PurgeableVM::freeUp() {
    if (isCleaning_)
        return;
    // These starting values are what purgeFreedEstimate() compares later measurements with.
    const PurgeSegments s = segments();
    PurgeParameters p;
    p.purgeableAtStart = s.purgeable;
    p.freeAtStart = s.free;
    setCleaning(true);
    progress_ = 0;
    emit progressChanged();
    runPurge(p);
}

void PurgeableVM::runPurge(PurgeParameters parameters) {
    run_ = std::make_shared<Run>();
    run_->p = parameters;
    // The number has to be raised before after() is called, since after() captures it.
    run_->generation = ++generation_;
    passes_.clear();
    // The run is a task of its own: it begins on a later turn.
    after(0, [this] {
        const PurgeSegments s = segments();
        const qint64 floorBytes = run_->p.floorMiB * kMiB;
        // Without an estimate of purgeable space the run could only report
        // space that other programs released as "freed": it ends here.
        if (!purgeableEstimate() || s.free <= (run_->p.floorMiB + run_->p.startMarginMiB) * kMiB) {
            finishCleaning(std::nullopt);
            return;
        }
        // The shift turns bytes into MiB: 50 GiB free above a floor of 10 GiB leaves 40960 MiB,
        // then the cap applies.
        run_->target = std::min((s.free - floorBytes) >> 20, run_->p.capMiB);
        const QPointer<PurgeableVM> self(this);
        const quint64 generation = generation_;
        auto shared = run_->shared;
        auto open = services_.openScratch;
        run_->batchRunning = true;
        services_.runOffMain([self, generation, shared, open] {
            auto sink = open ? open() : nullptr;
            {
                std::lock_guard lock(shared->mutex);
                shared->sink = std::move(sink);
                // Quit came while the file was being made.
                if (shared->quit.load() && shared->sink) {
                    shared->sink->close();
                    shared->sink.reset();
                }
            }
            // The reply has no context object, so it checks for itself, on the main thread, that
            // the model still exists and is on the same run.
            platform::MainThread::post(nullptr, [self, generation] {
                if (self && self->generation_ == generation) {
                    self->run_->batchRunning = false;
                    self->opened();
                }
            });
        });
    });
}

void PurgeableVM::opened() {
    bool open;
    {
        std::lock_guard lock(run_->shared->mutex);
        open = static_cast<bool>(run_->shared->sink);
    }
    if (!open) {
        // A failed run never leaves the text of an earlier one as its result.
        setLastFreed(std::nullopt);
        endRun();
        setCleaning(false);
        return;
    }
    if (run_->target <= 0) {
        finishCleaning(std::nullopt);
        return;
    }
    // No job is running at this point, so the chunk can be filled without the lock. One chunk is 1
    // MiB, which lets the loop counter of a batch stand for MiB.
    run_->shared->chunk.assign(static_cast<std::size_t>(kMiB), '\0');
    setProgressAtLeast(0.02);
    run_->cap = run_->p.capMiB;
    passHead();
}

void PurgeableVM::passHead() {
    Run& r = *run_;
    const PurgeSegments s = segments();
    const qint64 floorBytes = r.p.floorMiB * kMiB;
    if (s.free < floorBytes) {
        stopRun();
        return;
    }
    // The allowance limits everything written in the run, not the next batch: with 6000 allowed
    // and 2000 written, purgeBatchMiB() is offered 4000.
    const qint64 allowance = std::min((s.free - floorBytes) >> 20, r.cap);
    if (allowance <= 0 || r.written >= allowance) {
        stopRun();
        return;
    }
    r.target = std::max(r.target, allowance);
    const qint64 batch = purgeBatchMiB(s.purgeable, allowance - r.written, r.p);
    passes_.append({allowance, batch, r.cap});
    r.batch = batch;
    r.batchRunning = true;

    // Keeps progress posts to about fifty a batch: for 1024 chunks one goes out every 20, and one
    // more for the last.
    const qint64 every = batch < 50 ? 1 : batch / 50;
    const QPointer<PurgeableVM> self(this);
    const quint64 generation = generation_;
    // Copied here because the worker must not read the Run, which the main thread may drop
    // meanwhile.
    const qint64 writtenBefore = r.written, target = r.target;
    const int maxFailures = r.p.maxConsecutiveWriteFailures;
    services_.runOffMain([self, generation, shared = r.shared, batch, every, writtenBefore, target, maxFailures,
                          failures = r.failures]() mutable {
        int done = 0;
        bool failedOut = false, quit = false;
        {
            // The lock is held for the whole batch, so whoever closes the file from outside waits
            // for it; the quit flag is checked before each chunk to keep that wait short.
            std::lock_guard lock(shared->mutex);
            for (qint64 i = 0; i < batch; ++i) {
                if (shared->quit.load()) {
                    quit = true;
                    break;
                }
                const bool ok = shared->sink && shared->sink->writeChunk(shared->chunk.data(), shared->chunk.size());
                ++done;
                // The count comes in from the batch before and goes back in the reply, so failures
                // in a row are also caught across two batches.
                failures = ok ? 0 : failures + 1;
                if (failures >= maxFailures) {
                    failedOut = true;
                    break;
                }
                if (i % every == 0 || i == batch - 1) {
                    // Writing fills the first 0.8 of the bar: with 1000 MiB written before, i at
                    // 499 and a target of 3000, the share is 1500 / 3000 and the progress 0.4.
                    const double fraction = 0.8 * std::min(1.0, double(writtenBefore + i + 1) / double(target));
                    platform::MainThread::post(nullptr, [self, generation, fraction] {
                        if (self && self->generation_ == generation)
                            self->setProgressAtLeast(fraction);
                    });
                }
            }
            // Failing writes or quitting give the space back at once.
            if ((failedOut || quit) && shared->sink) {
                shared->sink->close();
                shared->sink.reset();
            }
        }
        platform::MainThread::post(nullptr, [self, generation, done, failures, failedOut, quit] {
            if (self && self->generation_ == generation)
                self->batchDone(done, failures, failedOut, quit);
        });
    });
}

void PurgeableVM::batchDone(int, int failures, bool failedOut, bool quit) {
    Run& r = *run_;
    r.batchRunning = false;
    r.failures = failures;
    if (quit)
        return;  // stopForQuit has ended the run
    if (failedOut) {
        // The worker has already closed the file, so this path skips closeScratch() and the settle
        // rounds and measures once after a wait.
        after(kPurgeFinalWaitMs, [this] { failureEnd(); });
        return;
    }
    r.written += r.batch;
    after(r.p.pauseAfterBatchMs, [this] {
        settle([this](qint64 best, qint64 bestPurgeable) {
            Run& r = *run_;
            // The estimate covers the whole run, so one pass is worth the difference: from 3 GiB
            // to 3.5 GiB is a gain of 512 MiB. previousBest starts at 0, and a drop counts as 0.
            const qint64 gain = std::max<qint64>(0, best - r.previousBest) >> 20;
            const PurgePassVerdict v = judgePurgePass(gain, bestPurgeable, r.cap, r.weakPasses, r.p);
            r.cap = v.capMiB;
            r.weakPasses = v.weakPasses;
            if (!v.goOn) {
                stopRun();
                return;
            }
            r.previousBest = best;
            passHead();
        });
    });
}

qint64 PurgeableVM::measureEstimate(qint64* purgeable) {
    // Refreshing also emits measurementsChanged, so listeners see the numbers move during a run.
    refresh();
    const PurgeSegments s = segments();
    if (purgeable)
        *purgeable = s.purgeable;
    return purgeFreedEstimate(run_->p, s);
}

// Takes one reading now and one more after each round's delay, and hands on the highest estimate
// with the purgeable space seen in that same reading, so a single low reading does not decide the
// pass.
void PurgeableVM::settle(std::function<void(qint64, qint64)> done) {
    auto state = std::make_shared<SettleState>();
    state->done = std::move(done);
    state->best = measureEstimate(&state->bestPurgeable);
    settleRound(state);
}

void PurgeableVM::settleRound(std::shared_ptr<SettleState> state) {
    const int rounds = run_->p.settleRounds;
    if (state->round >= rounds) {
        const auto done = std::move(state->done);
        done(state->best, state->bestPurgeable);
        return;
    }
    after(run_->p.settleDelayMs, [this, state, rounds] {
        qint64 purgeable = 0;
        const qint64 estimate = measureEstimate(&purgeable);
        // Settling moves the bar from 0.8 to 0.95: three rounds give 0.85, 0.9 and 0.95.
        setProgressAtLeast(0.8 + 0.15 * double(state->round + 1) / double(rounds));
        if (estimate > state->best) {
            state->best = estimate;
            state->bestPurgeable = purgeable;
        }
        ++state->round;
        settleRound(state);
    });
}

void PurgeableVM::stopRun() {
    // The file is closed before the last measurements, so that they see the space it gives back.
    closeScratch([this] {
        after(kPurgeFinalWaitMs, [this] {
            settle([this](qint64 best, qint64) {
                setProgressAtLeast(0.95);
                finishCleaning(best > 0 ? std::optional<qint64>(best) : std::nullopt);
            });
        });
    });
}

void PurgeableVM::failureEnd() {
    const qint64 estimate = measureEstimate(nullptr);
    finishCleaning(estimate > 0 ? std::optional<qint64>(estimate) : std::nullopt);
}

void PurgeableVM::closeScratch(std::function<void()> then) {
    const QPointer<PurgeableVM> self(this);
    const quint64 generation = generation_;
    // Marks the close as a running job, so stopForQuit() leaves it to the worker instead of
    // closing on the main thread.
    run_->batchRunning = true;
    services_.runOffMain([self, generation, shared = run_->shared, then = std::move(then)] {
        shared->close();
        platform::MainThread::post(nullptr, [self, generation, then] {
            if (self && self->generation_ == generation) {
                self->run_->batchRunning = false;
                then();
            }
        });
    });
}

void PurgeableVM::finishCleaning(std::optional<qint64> freed) {
    setProgressAtLeast(0.95);
    // The result is published when the bar is full. lastFreed is set before cleaning ends because
    // listeners read it on cleaningChanged, and the run is gone by then, so a new one may start.
    animateProgressToOne(420, 16, [this, freed] {
        setLastFreed(freed && *freed > 0 ? freed : std::nullopt);
        endRun();
        setCleaning(false);
        // The animation is skipped from 0.999 on, and its last sum may miss 1 by a rounding error.
        if (progress_ != 1.0) {
            progress_ = 1.0;
            emit progressChanged();
        }
    });
}

void PurgeableVM::animateProgressToOne(int durationMs, int steps, std::function<void()> done) {
    const double p0 = std::max(0.0, progress_);
    if (p0 >= 0.999) {
        done();
        return;
    }
    // 420 ms in 16 steps makes 26 ms a step; the lower limit of 1 covers durations shorter than
    // the number of steps.
    animateStep(1, steps, std::max(1, durationMs / steps), p0, std::move(done));
}

void PurgeableVM::animateStep(int i, int steps, int stepMs, double p0, std::function<void()> done) {
    if (i > steps) {
        done();
        return;
    }
    // From a start of 0.95, step 8 of 16 lands on 0.975. After the last step one more wait passes
    // before done() is called.
    setProgressAtLeast(p0 + (double(i) / steps) * (1.0 - p0));
    after(stepMs, [this, i, steps, stepMs, p0, done = std::move(done)] { animateStep(i + 1, steps, stepMs, p0, done); });
}

void PurgeableVM::endRun() {
    if (!run_)
        return;
    // The job needs its own reference, since run_ is reset before the job may have started.
    auto shared = run_->shared;
    // Whatever is left of the file goes now (a failure end closed it already).
    if (!run_->batchRunning && services_.runOffMain)
        services_.runOffMain([shared] { shared->close(); });
    ++generation_;
    run_.reset();
}

void PurgeableVM::stopForQuit() {
    if (!run_)
        return;
    // Set before anything else, so that a worker between two chunks stops at the next one. A
    // second call, from the destructor after aboutToQuit, finds no run and returns.
    run_->shared->quit.store(true);
    // A batch or an open still running closes the file itself when it sees
    // the flag; otherwise the file is closed here, without a measurement.
    if (!run_->batchRunning)
        run_->shared->close();
    ++generation_;
    run_.reset();
    setCleaning(false);
}
