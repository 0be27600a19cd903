#include "features/space/PageReserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using space::PageReserve;

namespace {

constexpr std::size_t kChunk = PageReserve::kChunk;

bool onChunkBoundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kChunk == 0; }

// Writes a pattern over the whole range and reads it back.
void expectWritable(void* p, std::size_t bytes, unsigned char seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; i += 4096)
        b[i] = static_cast<unsigned char>(seed + i / 4096);
    b[bytes - 1] = seed;
    for (std::size_t i = 0; i < bytes; i += 4096)
        ASSERT_EQ(b[i], static_cast<unsigned char>(seed + i / 4096)) << i;
    EXPECT_EQ(b[bytes - 1], seed);
}

}  // namespace

TEST(PageReserve, ArraysAreMadeOfHeldChunksFirstAndGivenBackOnlyWhileWanted) {
    PageReserve reserve;
    EXPECT_EQ(PageReserve::rounded(1), kChunk);
    EXPECT_EQ(PageReserve::rounded(kChunk + 1), 2 * kChunk);

    ASSERT_TRUE(reserve.want(3 * kChunk - 100));
    EXPECT_FALSE(reserve.want(kChunk));  // a fill is due already
    reserve.fill();
    EXPECT_EQ(reserve.heldBytes(), 3 * kChunk);
    EXPECT_FALSE(reserve.want(2 * kChunk));  // held: nothing to fill

    // Five chunks asked, three held: two of the range are fresh.
    void* big = reserve.take(4 * kChunk + 1);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(onChunkBoundary(big));
    EXPECT_EQ(reserve.heldBytes(), 0u);
    expectWritable(big, 5 * kChunk, 7);

    // Given back while room is wanted: kept up to what is wanted.
    reserve.give(big, 4 * kChunk + 1);
    EXPECT_EQ(reserve.heldBytes(), 3 * kChunk);

    // A one-chunk array is a held chunk as it is, and keeps its bytes through
    // a give and a take.
    void* one = reserve.take(100);
    EXPECT_TRUE(onChunkBoundary(one));
    EXPECT_EQ(reserve.heldBytes(), 2 * kChunk);
    expectWritable(one, kChunk, 42);
    reserve.give(one, 100);
    EXPECT_EQ(reserve.heldBytes(), 3 * kChunk);

    // Chunks are moved into a larger array, not copied or made afresh: their
    // bytes are there (the last chunks given back are the first taken).
    void* two = reserve.take(2 * kChunk);
    static_cast<unsigned char*>(two)[0] = 0x5a;
    static_cast<unsigned char*>(two)[kChunk] = 0xa5;
    reserve.give(two, 2 * kChunk);
    auto* again = static_cast<unsigned char*>(reserve.take(3 * kChunk));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(reserve.heldBytes(), 0u);
    EXPECT_EQ(again[kChunk], 0x5a);
    EXPECT_EQ(again[2 * kChunk], 0xa5);
    expectWritable(again, 3 * kChunk, 9);

    // Released: nothing held, and what is given back afterwards is unmapped.
    reserve.release();
    reserve.give(again, 3 * kChunk);
    EXPECT_EQ(reserve.heldBytes(), 0u);
    EXPECT_FALSE(reserve.want(0));

    // Nothing held: a fresh range.
    void* fresh = reserve.take(3 * kChunk);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(onChunkBoundary(fresh));
    expectWritable(fresh, 3 * kChunk, 1);
    reserve.give(fresh, 3 * kChunk);
    EXPECT_EQ(reserve.heldBytes(), 0u);
}
