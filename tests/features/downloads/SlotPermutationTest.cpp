// Items put into their order within their own array, in stretches.
#include "features/downloads/SlotPermutation.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

namespace {

struct Item {
    int value = -1;
    char pad[27] = {};
};

// Every slot below the count holds the item its source held, whatever the
// chains, cycles and empty slotCount, and however the moves are cut.
TEST(SlotPermutation, EverySlotTakesItsSourcesItem) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> from;
        std::size_t slotCount;
    };
    std::vector<Case> cases{
        {"in place already", {0, 1, 2, 3}, 4},
        {"one swap", {1, 0}, 2},
        {"one long cycle", {1, 2, 3, 4, 5, 0}, 6},
        {"a chain from an empty slot to one past the count", {4, 0, 1, 2}, 6},
        {"empty slotCount, cycles and chains", {7, 0, 3, 2, 9, 5, 1}, 10},
    };
    std::mt19937 random(7);
    for (const std::size_t count : {50u, 997u, 5000u}) {
        // Slots as a scan's workers leave them: blocks with unused ends.
        const std::size_t slotCount = count + count / 3;
        std::vector<std::uint32_t> pool(slotCount);
        std::iota(pool.begin(), pool.end(), 0u);
        std::shuffle(pool.begin(), pool.end(), random);
        cases.push_back({"random " + std::to_string(count), {pool.begin(), pool.begin() + long(count)}, slotCount});
        std::vector<std::uint32_t> full(count);
        std::iota(full.begin(), full.end(), 0u);
        std::shuffle(full.begin(), full.end(), random);
        cases.push_back({"random whole " + std::to_string(count), full, count});
    }
    for (const Case& c : cases)
        for (const std::size_t stretches : {1u, 2u, 3u, 8u, 64u})
            for (const bool backwards : {false, true}) {
                SCOPED_TRACE(c.name + ", stretches " + std::to_string(stretches) + (backwards ? ", backwards" : ""));
                std::vector<Item> items(c.slotCount);
                for (std::size_t i = 0; i < items.size(); ++i)
                    items[i].value = int(i);
                auto order = SlotPermutation::list(c.from.data(), c.from.size(), c.slotCount);
                ASSERT_TRUE(order);
                order->prepare(items.data(), stretches);
                // Stretches run in either order: none waits for another.
                for (std::size_t s = 0; s < stretches; ++s)
                    order->move(items.data(), backwards ? stretches - 1 - s : s);
                for (std::size_t i = 0; i < c.from.size(); ++i)
                    ASSERT_EQ(items[i].value, int(c.from[i])) << i;
            }
}

}  // namespace
