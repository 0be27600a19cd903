#pragma once

#include "platform/Defaults.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

// Fresh shared settings in memory, and the test clock, for every test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::Clock::setCurrent(&clock);
    }
    void TearDown() override {
        platform::Clock::setCurrent(nullptr);
        platform::Defaults::resetForTesting();
    }
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::TestClock clock;
};
