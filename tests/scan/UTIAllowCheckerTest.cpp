/*
 * Checks which type identifiers an allow list lets through, and how a throttler spaces its passes
 * on a test clock. Decisions are remembered under a key made from the sorted list.
 */
#include "platform/MainThread.h"
#include "scan/UTIAllowChecker.h"

#include <gtest/gtest.h>

TEST(UTIAllowChecker, Decisions) {
    const std::optional<QSet<QString>> images = QSet<QString>{"public.image"};
    EXPECT_TRUE(UTIAllowChecker::isAllowed(std::nullopt, std::nullopt));
    EXPECT_TRUE(UTIAllowChecker::isAllowed(QString("public.plain-text"), std::nullopt));
    // With a list in force an unknown type is refused; with no list, as above, it passes.
    EXPECT_FALSE(UTIAllowChecker::isAllowed(std::nullopt, images));
    // The list names only "public.image"; a JPEG passes because its type conforms to that.
    EXPECT_TRUE(UTIAllowChecker::isAllowed(QString("public.jpeg"), images));
    EXPECT_FALSE(UTIAllowChecker::isAllowed(QString("public.plain-text"), images));
    // An empty list refuses, unlike an absent one.
    EXPECT_FALSE(UTIAllowChecker::isAllowed(QString("public.jpeg"), QSet<QString>{}));
    // An unknown identifier is refused even when listed.
    EXPECT_FALSE(UTIAllowChecker::isAllowed(QString("com.example.x"), QSet<QString>{"com.example.x"}));
    // Equal sets share one remembered answer.
    EXPECT_EQ(UTIAllowChecker::allowListKey({"b", "a"}), QString("a|b"));
    EXPECT_TRUE(UTIAllowChecker::isAllowed(QString("public.mp3"), QSet<QString>{"public.movie", "public.audio"}));
    // Finds the answer the call above left, under the sorted key.
    EXPECT_EQ(UTIAllowChecker::cachedDecision("public.audio|public.movie", "public.mp3"), true);
}

TEST(Throttler, FirstPassesThenMinimumInterval) {
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    clock.advance(5);
    // The interval is in nanoseconds: 50 ms.
    _Throttler gate(50000000);
    clock.advance(0.001);  // soon after creation: the first still passes
    std::vector<int> passed;
    int at = 0;
    // Times since the loop began. 10 and 49 fall within 50 ms of the pass at 0; 120 is 70 ms after
    // the pass at 50.
    for (int ms : {0, 10, 49, 50, 120}) {
        clock.advance((ms - at) / 1000.0);
        at = ms;
        if (gate.shouldFire())
            passed.push_back(ms);
    }
    EXPECT_EQ(passed, (std::vector<int>{0, 50, 120}));
    platform::Clock::setCurrent(nullptr);
}
