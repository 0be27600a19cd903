#include "modules/VersionCompare.h"

#include <gtest/gtest.h>

TEST(CompareVersions, ComparesDottedPartsAsSignedIntegers) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.2.0.0.0", "1.2", 0},
        {"1.10", "1.9", 1},
        {"2.0b1", "2.0", 0},            // "0b1" counts as 0
        {"1.2 (3)", "1.2", -1},         // "2 (3)" counts as 0
        {"b2", "1", -1},
        {"", "", 0},
        {"", "0.0", 0},
        {"", "0.1", -1},
        {"1..2", "1.2", 0},             // empty parts are dropped, not 0
        {"+1", "1", 0},
        {"1.-1", "1", -1},              // a negative part is below a missing one
        {"-1", "", -1},
        {"007", "7", 0},
        {"12345678901234567890", "1", -1},  // beyond 64 bits: 0
        {"-9223372036854775808", "-9223372036854775807", -1},
        {"+", "0", 0},
        {"1.+-2", "1", 0},
        {" 1", "0", 0},
        {"1.٣", "1.3", -1},              // only ASCII digits count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}
