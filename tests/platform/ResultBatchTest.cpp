#include "platform/ResultBatch.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Answers added from workers while the main thread is away: the batches
// that land, each turn's answers in the order they came.
std::vector<std::vector<int>> landedBatches(std::size_t perTurn, int answers, bool ownerGoes = false) {
    auto owner = std::make_unique<QObject>();
    std::vector<std::vector<int>> batches;
    auto sink = platform::ResultBatch<int>::make(
        owner.get(), [&](std::vector<int> batch) { batches.push_back(std::move(batch)); }, perTurn);
    std::thread worker([&] {
        for (int i = 0; i < answers; ++i)
            sink->add(i);
    });
    worker.join();
    if (ownerGoes)
        owner.reset();
    platform::MainThread::drain();
    return batches;
}

}  // namespace

TEST(ResultBatch, AnswersLandInOrderAtMostSoManyATurn) {
    struct Case {
        std::size_t perTurn;
        int answers;
        std::vector<std::size_t> sizes;
    };
    for (const Case& c : {Case{0, 10, {10}}, Case{4, 10, {4, 4, 2}}, Case{5, 10, {5, 5}}, Case{16, 10, {10}},
                          Case{1, 3, {1, 1, 1}}}) {
        const auto batches = landedBatches(c.perTurn, c.answers);
        std::vector<std::size_t> sizes;
        std::vector<int> all;
        for (const auto& b : batches) {
            sizes.push_back(b.size());
            all.insert(all.end(), b.begin(), b.end());
        }
        EXPECT_EQ(sizes, c.sizes) << "per turn " << c.perTurn;
        std::vector<int> expected(c.answers);
        for (int i = 0; i < c.answers; ++i)
            expected[i] = i;
        EXPECT_EQ(all, expected) << "per turn " << c.perTurn;
    }
}

TEST(ResultBatch, AnswersForAnOwnerThatIsGoneAreDropped) {
    EXPECT_TRUE(landedBatches(4, 10, true).empty());
}

// An answer added while the rest of a long batch waits joins the end of it.
TEST(ResultBatch, AnAnswerAddedBetweenTurnsComesAfterTheWaitingOnes) {
    QObject owner;
    std::vector<std::vector<int>> batches;
    std::shared_ptr<platform::ResultBatch<int>::Sink> sink;
    sink = platform::ResultBatch<int>::make(
        &owner,
        [&](std::vector<int> batch) {
            if (batches.empty())
                sink->add(100);  // as a worker would, while the first batch is applied
            batches.push_back(std::move(batch));
        },
        2);
    for (int i = 0; i < 5; ++i)
        sink->add(i);
    platform::MainThread::drain();
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4, 100}}));
}
