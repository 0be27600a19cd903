/*
 * Runs PurgeableVM against a disk that exists only as numbers and on a clock the tests move by
 * hand, and checks the rule functions on their own. services() ties the model to SimDisk and
 * SimSink and does the work on the calling thread, so whole batches are written inside
 * clock.advance(). The clock must be set before a model is made. A typical case sets the disk's
 * numbers, calls freeUp() and finish(), then compares the recorded passes, the freed estimate and
 * the disk's counters.
 */
#include "features/cleanup/PurgeableVM.h"

#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A start-up disk in memory: writing a chunk takes a MiB of free space, the
// "system" may give purgeable space back per chunk, closing the file returns
// what it held.
struct SimDisk {
    qint64 totalMiB = 500000;
    qint64 freeMiB = 20000;
    qint64 purgeableMiB = 5000;
    bool estimateKnown = true;
    qint64 reclaimPerChunkMiB = 0;  // purgeable turned free per chunk written
    std::set<int> failingChunks;     // by index over the whole run
    std::function<void(int chunk)> onChunk;

    int opens = 0, closes = 0, measures = 0, chunks = 0;
    qint64 fileMiB = 0;
    bool refuseOpen = false;

    platform::VolumeCapacity measure() {
        ++measures;
        platform::VolumeCapacity c;
        c.available = freeMiB * kMiB;
        // The system's figure includes the free space: 300 MiB free and 200 purgeable are reported
        // as 500. Without an estimate the field keeps its default.
        if (estimateKnown)
            c.availableForImportantUsage = (freeMiB + purgeableMiB) * kMiB;
        c.totalSize = totalMiB * kMiB;
        return c;
    }
};

// Books each chunk on the SimDisk it points to, which must outlive it; nothing is stored but the
// counts.
class SimSink final : public PurgeScratchSink {
public:
    explicit SimSink(SimDisk* d) : d_(d) {}
    ~SimSink() override { close(); }
    bool writeChunk(const char*, std::size_t length) override {
        EXPECT_EQ(length, std::size_t(kMiB));
        // Counted before the write can fail, so failed attempts use up an index too. The hook runs
        // next and sees the disk as it was before this chunk.
        const int index = d_->chunks++;
        if (d_->onChunk)
            d_->onChunk(index);
        if (d_->failingChunks.count(index))
            return false;
        ++d_->fileMiB;
        --d_->freeMiB;
        // Never gives back more than is left. With 1 MiB per chunk, free space stays level while
        // purgeable space falls.
        const qint64 back = std::min(d_->purgeableMiB, d_->reclaimPerChunkMiB);
        d_->purgeableMiB -= back;
        d_->freeMiB += back;
        return true;
    }
    void close() override {
        // The destructor closes again; without this guard closes would be counted twice.
        if (closed_)
            return;
        closed_ = true;
        ++d_->closes;
        d_->freeMiB += d_->fileMiB;
        d_->fileMiB = 0;
    }

private:
    SimDisk* d_;
    bool closed_ = false;
};

class PurgeableVMTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::setCurrent(&clock); }
    void TearDown() override {
        // The model goes first, so that its destructor still runs under the test clock.
        vm.reset();
        platform::Clock::setCurrent(nullptr);
    }

    PurgeableServices services() {
        PurgeableServices s;
        s.measure = [this] { return disk.measure(); };
        s.openScratch = [this]() -> std::unique_ptr<PurgeScratchSink> {
            if (disk.refuseOpen)
                return nullptr;
            ++disk.opens;
            return std::make_unique<SimSink>(&disk);
        };
        // Working at once on the caller's thread keeps the order of events fixed and lets the
        // tests read the counters without locks.
        s.runOffMain = [](std::function<void()> work) { work(); };
        return s;
    }
    PurgeableVM& make() {
        vm = std::make_unique<PurgeableVM>(services());
        return *vm;
    }
    // Runs the run to its end on the test clock (an hour of simulated time).
    void finish() {
        // The bound keeps a run that never ends from hanging the test. The drain afterwards
        // delivers what is still queued for the main thread.
        for (int i = 0; i < 2000 && vm->isCleaning(); ++i)
            clock.advance(1);
        platform::MainThread::drain();
    }
    // A model that has run once to its end on the disk as it stands.
    PurgeableVM& freeUpOnce() {
        PurgeableVM& m = make();
        m.freeUp();
        finish();
        return m;
    }
    QList<qint64> batches() const {
        QList<qint64> out;
        for (const PurgePassRecord& r : vm->lastRunPasses())
            out << r.batchMiB;
        return out;
    }

    platform::TestClock clock;
    SimDisk disk;
    std::unique_ptr<PurgeableVM> vm;
};

TEST(PurgeRules, BatchSizeByPurgeableSpace) {
    const PurgeParameters p;
    struct Case {
        qint64 purgeableMiB, remainderMiB, batch;
    } cases[] = {
        {799, 7000, 256},  {100, 100, 256},                      // below 800: always the smallest batch
        {800, 7000, 512},  {2999, 300, 300},  {2999, 100, 256},  // 512 tier
        {5000, 700, 700},  {5000, 1500, 1024},                   // 1024 tier
        {12000, 1500, 1500}, {29999, 9000, 2048},                // 2048 tier
        {30000, 100, 256}, {30000, 2500, 2500}, {90000, 9000, 3072},
    };
    // The batch is the smaller of tier size and remainder, but at least 256. So 2999 purgeable
    // with 300 left gives 300, and with 100 left gives 256. The lower bound of a tier belongs to
    // it: 799 is still in the smallest, 800 already in the next.
    for (const Case& c : cases)
        EXPECT_EQ(purgeBatchMiB(c.purgeableMiB * kMiB, c.remainderMiB, p), c.batch)
            << c.purgeableMiB << " MiB purgeable, " << c.remainderMiB << " MiB left";
}

TEST(PurgeRules, PassVerdicts) {
    const PurgeParameters p;
    const qint64 plenty = 5000 * kMiB;
    // A strong pass raises the cap by 4096, never beyond 51200.
    EXPECT_EQ(judgePurgePass(200, plenty, 16384, 0, p).capMiB, 20480);
    // 49152 + 4096 would be 53248, so the limit cuts it to 51200.
    EXPECT_EQ(judgePurgePass(200, plenty, 49152, 0, p).capMiB, 51200);
    EXPECT_EQ(judgePurgePass(200, plenty, 51200, 1, p).capMiB, 51200);
    // A weak pass counts; the second in a row ends the run; a fair one resets.
    EXPECT_TRUE(judgePurgePass(63, plenty, 16384, 0, p).goOn);
    EXPECT_FALSE(judgePurgePass(63, plenty, 16384, 1, p).goOn);
    // 64 is the lowest fair value: it clears the weak count but leaves the cap alone.
    EXPECT_EQ(judgePurgePass(64, plenty, 16384, 1, p).weakPasses, 0);
    EXPECT_EQ(judgePurgePass(64, plenty, 16384, 1, p).capMiB, 16384);
    // Too little purgeable space left ends even a strong pass.
    EXPECT_FALSE(judgePurgePass(500, 97 * kMiB - 1, 16384, 0, p).goOn);
    EXPECT_TRUE(judgePurgePass(500, 97 * kMiB, 16384, 0, p).goOn);
}

TEST(PurgeRules, SegmentsAndEstimate) {
    platform::TestClock clock;
    // This case has no fixture, so it sets and unsets the clock itself.
    platform::Clock::setCurrent(&clock);
    SimDisk d;
    d.totalMiB = 1000;
    d.freeMiB = 300;
    d.purgeableMiB = 200;
    PurgeableServices s;
    s.measure = [&] { return d.measure(); };
    PurgeableVM vm(s);
    // The order is used, purgeable, free: 1000 - 300 - 200 leaves 500 used.
    EXPECT_EQ(vm.segments(), (PurgeSegments{500 * kMiB, 200 * kMiB, 300 * kMiB}));
    EXPECT_EQ(vm.purgeableEstimate(), 200 * kMiB);

    // Linux knows no space for important usage: nothing purgeable, no estimate.
    d.estimateKnown = false;
    vm.refresh();
    // With no estimate the purgeable part falls to the used one: 1000 - 300 = 700.
    EXPECT_EQ(vm.segments(), (PurgeSegments{700 * kMiB, 0, 300 * kMiB}));
    EXPECT_EQ(vm.purgeableEstimate(), std::nullopt);

    s.measure = [] { return platform::VolumeCapacity(); };
    PurgeableVM unreadable(s);
    EXPECT_EQ(unreadable.segments(), PurgeSegments());

    PurgeParameters p;
    p.purgeableAtStart = 200 * kMiB;
    p.freeAtStart = 300 * kMiB;
    // Only gains count. Purgeable space fell from 200 to 150, which gives 50, and the loss of free
    // space from 300 to 250 adds nothing.
    EXPECT_EQ(purgeFreedEstimate(p, {0, 150 * kMiB, 250 * kMiB}), 50 * kMiB);
    // Here purgeable space grew, which counts as 0, and free space rose from 300 to 310, which
    // gives 10.
    EXPECT_EQ(purgeFreedEstimate(p, {0, 250 * kMiB, 310 * kMiB}), 10 * kMiB);
    platform::Clock::setCurrent(nullptr);
}

TEST_F(PurgeableVMTest, TooLittleFreeSpaceMakesNoFile) {
    // 12288 MiB are kept back, so 1024 would remain to write, and that is still too little to
    // start.
    disk.freeMiB = 13312;
    auto& m = make();
    m.freeUp();
    // freeUp() only starts the run; even one with nothing to do ends later, on the clock.
    EXPECT_TRUE(m.isCleaning());
    finish();
    EXPECT_FALSE(m.isCleaning());
    EXPECT_EQ(m.progress(), 1.0);
    EXPECT_EQ(m.lastFreed(), std::nullopt);
    EXPECT_EQ(disk.opens, 0);
}

TEST_F(PurgeableVMTest, NoPurgeableEstimateEndsWithoutAFile) {
    disk.estimateKnown = false;
    // Plenty of free space, so only the missing estimate can end the run.
    disk.freeMiB = 40000;
    auto& m = freeUpOnce();
    EXPECT_EQ(disk.opens, 0);
    EXPECT_EQ(disk.chunks, 0);
    EXPECT_EQ(m.lastFreed(), std::nullopt);
    EXPECT_EQ(m.progress(), 1.0);
}

TEST_F(PurgeableVMTest, NothingReclaimedEndsAfterTwoWeakPassesWithTheAllowanceShrinking) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 5000;
    auto& m = make();
    m.freeUp();
    m.freeUp();  // a second tap during the run changes nothing
    finish();
    EXPECT_EQ(disk.opens, 1);
    ASSERT_EQ(m.lastRunPasses().size(), 2);
    // Both passes write into the same open file, so the second finds 1024 MiB less free: 7712
    // becomes 6688.
    EXPECT_EQ(m.lastRunPasses()[0].allowanceMiB, 20000 - 12288);
    EXPECT_EQ(m.lastRunPasses()[1].allowanceMiB, 20000 - 12288 - 1024);
    EXPECT_EQ(batches(), (QList<qint64>{1024, 1024}));
    EXPECT_EQ(disk.fileMiB, 0);
    EXPECT_EQ(disk.closes, 1);
    EXPECT_EQ(disk.freeMiB, 20000);
    EXPECT_EQ(m.lastFreed(), std::nullopt);  // an estimate of 0
    EXPECT_EQ(m.progress(), 1.0);
}

TEST_F(PurgeableVMTest, StrongPassesRaiseTheCapAndTheRunStopsAtTheAllowance) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 40000;
    disk.reclaimPerChunkMiB = 1;  // the system frees as much as is written
    auto& m = make();
    std::vector<double> seen;
    QObject::connect(&m, &PurgeableVM::progressChanged, [&] { seen.push_back(m.progress()); });
    m.freeUp();
    finish();
    ASSERT_EQ(m.lastRunPasses().size(), 3);
    // Free space stays at 20000 while writing, so the run may write 20000 - 12288 = 7712 in all.
    // Purgeable space is still 33856 after two batches, in the top tier, so only the remainder of
    // 1568 makes the third one smaller.
    EXPECT_EQ(batches(), (QList<qint64>{3072, 3072, 7712 - 6144}));
    EXPECT_EQ(m.lastRunPasses()[0].capMiB, 16384);
    EXPECT_EQ(m.lastRunPasses()[1].capMiB, 20480);
    EXPECT_EQ(m.lastRunPasses()[2].capMiB, 24576);
    EXPECT_EQ(disk.chunks, 7712);
    // 7712 MiB left purgeable space, and free space grew by as much when
    // the file went.
    EXPECT_EQ(m.lastFreed(), 2 * 7712 * kMiB);
    // Progress must never step back, even where one pass follows another.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
}

TEST_F(PurgeableVMTest, SmallPurgeableSpaceWritesSmallestBatches) {
    // The allowance is 30000 - 12288 = 17712 MiB, so it is not what ends this run.
    disk.freeMiB = 30000;
    disk.purgeableMiB = 700;
    disk.reclaimPerChunkMiB = 1;
    auto& m = freeUpOnce();
    ASSERT_FALSE(m.lastRunPasses().isEmpty());
    for (qint64 b : batches())
        EXPECT_EQ(b, 256);
    // 700 -> 444 -> 188 MiB purgeable: the third pass leaves 0, below 97 MiB.
    EXPECT_EQ(batches().size(), 3);
}

TEST_F(PurgeableVMTest, EightFailedWritesInARowEndWithOneMeasurement) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 5000;
    for (int i = 100; i < 108; ++i)
        disk.failingChunks.insert(i);
    auto& m = make();
    m.freeUp();
    int measuresAtFailure = -1;
    // The hook runs before the eighth failure is returned, so one measurement more than this is
    // the one that closes the run.
    disk.onChunk = [&](int chunk) {
        if (chunk == 107)
            measuresAtFailure = disk.measures;
    };
    finish();
    // Indices 0 to 99 succeed and 100 to 107 fail; the rest of the 1024 batch is dropped.
    EXPECT_EQ(disk.chunks, 108);
    EXPECT_EQ(disk.closes, 1);
    EXPECT_EQ(disk.measures, measuresAtFailure + 1);
    EXPECT_EQ(m.lastFreed(), std::nullopt);
    EXPECT_EQ(m.progress(), 1.0);
}

TEST_F(PurgeableVMTest, SevenFailuresThenASuccessGoOn) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 5000;
    for (int i = 100; i < 107; ++i)
        disk.failingChunks.insert(i);
    auto& m = freeUpOnce();
    EXPECT_EQ(batches(), (QList<qint64>{1024, 1024}));
    // Failed writes use up their place in the batch and are not made up for: two batches of 1024
    // attempts give 2048.
    EXPECT_EQ(disk.chunks, 2048);
}

TEST_F(PurgeableVMTest, AFileThatCannotBeOpenedClearsTheLastResult) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 40000;
    disk.reclaimPerChunkMiB = 1;
    auto& m = freeUpOnce();
    ASSERT_TRUE(m.lastFreed().has_value());

    disk.refuseOpen = true;
    m.freeUp();
    const double before = m.progress();
    finish();
    EXPECT_FALSE(m.isCleaning());
    EXPECT_EQ(m.lastFreed(), std::nullopt);
    // A run that cannot open its file leaves progress where freeUp() put it and does not jump to
    // 1.0.
    EXPECT_EQ(m.progress(), before);
}

TEST_F(PurgeableVMTest, QuitMidBatchStopsAtTheNextChunkAndMeasuresNothing) {
    disk.freeMiB = 20000;
    disk.purgeableMiB = 40000;
    disk.reclaimPerChunkMiB = 1;
    auto& m = freeUpOnce();
    const auto earlier = m.lastFreed();
    ASSERT_TRUE(earlier.has_value());

    // Counting starts again, so index 10 falls in the second run's first batch.
    disk.chunks = 0;
    disk.onChunk = [&](int chunk) {
        if (chunk == 10)
            m.stopForQuit();
    };
    m.freeUp();
    // A small step is enough, because the batch is written inside this call; unstopped, it would
    // go on to its full size.
    clock.advance(0.01);
    const int measures = disk.measures;
    EXPECT_FALSE(m.isCleaning());
    // The chunk during which the stop came is still finished, so indices 0 to 10 make 11.
    EXPECT_EQ(disk.chunks, 11);
    EXPECT_EQ(disk.fileMiB, 0);  // closed
    // A long wait shows that the stopped run left no timer behind that measures again.
    clock.advance(3600);
    EXPECT_EQ(disk.measures, measures);
    EXPECT_EQ(m.lastFreed(), earlier);
}

}  // namespace

TEST_F(PurgeableVMTest, OtherServicesMeasureAtOnceButNotDuringARun) {
    PurgeableVM& m = make();
    SimDisk other;
    other.totalMiB = 1000;
    other.freeMiB = 300;
    other.purgeableMiB = 200;
    PurgeableServices fixed = services();
    fixed.measure = [&other] { return other.measure(); };
    EXPECT_TRUE(m.setServices(fixed));
    // The new figures show without a refresh(), so setServices() itself has measured.
    EXPECT_EQ(m.segments(), (PurgeSegments{500 * kMiB, 200 * kMiB, 300 * kMiB}));

    EXPECT_TRUE(m.setServices(services()));
    m.freeUp();
    ASSERT_TRUE(m.isCleaning());
    const int otherMeasures = other.measures, diskMeasures = disk.measures;
    // Refused during a run, which must end on the disk it began with. The counters below prove it:
    // the other disk is not measured again, while this one is.
    EXPECT_FALSE(m.setServices(fixed));
    finish();
    EXPECT_FALSE(m.isCleaning());
    EXPECT_EQ(other.measures, otherMeasures);
    EXPECT_GT(disk.measures, diskMeasures);
}
