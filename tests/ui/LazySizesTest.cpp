#include "ui/LazySizes.h"

#include "platform/MainThread.h"
#include "ui/Helpers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Work the test runs when it chooses, as a pool would later.
struct HeldJobs {
    std::vector<std::function<void()>> jobs;
    ui::LazySizes::Runner runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        auto now = std::move(jobs);
        jobs.clear();
        for (auto& job : now)
            job();
        platform::MainThread::drain();
    }
};

}  // namespace

TEST(LazySizes, MeasuresOnceAndStoresBeforeTellingTheOwner) {
    QObject owner;
    ui::LazySizes sizes;
    HeldJobs held;
    int measured = 0;
    std::optional<qint64> storedWhenLanded;
    const QUuid id = QUuid::createUuid();
    auto measure = [&](const platform::CancelToken&) -> std::optional<qint64> {
        ++measured;
        return 4096;
    };
    auto landed = [&](const QUuid& which, qint64 bytes) {
        EXPECT_EQ(which, id);
        EXPECT_EQ(bytes, 4096);
        storedWhenLanded = sizes.sizes().value(which);
    };
    sizes.request(&owner, id, held.runner(), measure, landed);
    sizes.request(&owner, id, held.runner(), measure, landed);  // already being measured
    EXPECT_TRUE(sizes.measuring().contains(id));
    EXPECT_EQ(held.jobs.size(), 1u);
    held.runAll();
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(storedWhenLanded, 4096);
    EXPECT_TRUE(sizes.measuring().isEmpty());
    sizes.request(&owner, id, held.runner(), measure, landed);  // known: not measured again
    EXPECT_TRUE(held.jobs.empty());
}

// A new round (reset), a forgotten item, an empty answer and an owner that
// went away all land nothing; what was running sees the round cancelled.
TEST(LazySizes, LateOrOrphanAnswersLandNothing) {
    ui::LazySizes sizes;
    HeldJobs held;
    int landedCount = 0;
    bool sawCancel = false;
    auto owner = std::make_unique<QObject>();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid();
    auto landed = [&](const QUuid&, qint64) { ++landedCount; };
    auto size = [](const platform::CancelToken&) -> std::optional<qint64> { return 1; };

    const QUuid firstRound = sizes.token();
    sizes.request(owner.get(), a, held.runner(), size, landed);
    auto job = std::move(held.jobs.front());
    held.jobs.clear();
    sizes.reset();
    EXPECT_NE(sizes.token(), firstRound);
    job();  // cancelled before it measured
    platform::MainThread::drain();

    // Reset while measuring: the measure sees the cancel.
    sizes.request(owner.get(), a, held.runner(), [&](const platform::CancelToken& cancel) -> std::optional<qint64> {
        sizes.reset();
        sawCancel = cancel.isCancelled();
        return 7;
    }, landed);
    held.runAll();
    EXPECT_TRUE(sawCancel);

    // Measured and sent, then the round was reset before the answer landed.
    sizes.request(owner.get(), a, held.runner(), size, landed);
    held.jobs.front()();
    held.jobs.clear();
    sizes.reset();
    sizes.request(owner.get(), a, held.runner(), size, landed);  // asked again in the new round
    platform::MainThread::drain();
    EXPECT_TRUE(sizes.measuring().contains(a));  // the old answer is not the new round's
    held.jobs.clear();

    sizes.request(owner.get(), b, held.runner(), size, landed);
    sizes.forget(b);
    held.runAll();

    sizes.request(owner.get(), c, held.runner(), [](const platform::CancelToken&) { return std::optional<qint64>(); },
                  landed);
    held.runAll();
    EXPECT_TRUE(sizes.measuring().contains(c));  // not asked for again

    sizes.request(owner.get(), d, held.runner(), size, landed);
    owner.reset();
    held.runAll();

    EXPECT_EQ(landedCount, 0);
    EXPECT_TRUE(sizes.sizes().isEmpty());
}

TEST(LazySizes, AMeasuredSizeWinsOverTheFoundOne) {
    const QUuid measuredID = QUuid::createUuid(), otherID = QUuid::createUuid();
    const QHash<QUuid, qint64> measured{{measuredID, 5000}};
    struct Case {
        QUuid id;
        qint64 found;
        qint64 counted;
        QString text;
    };
    const Case cases[] = {
        {measuredID, 7, 5000, formatByteCount(5000)},
        {measuredID, -1, 5000, formatByteCount(5000)},
        {otherID, 7000, 7000, formatByteCount(7000)},
        {otherID, 0, 0, formatByteCount(0)},
        {otherID, -1, 0, QStringLiteral("\u2026")},  // a folder not measured yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::measuredOr(measured, c.id, c.found), c.counted) << c.found;
        EXPECT_EQ(ui::measuredOrText(measured, c.id, c.found), c.text) << c.found;
    }
}
