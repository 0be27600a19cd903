/*
 * Checks how long a temperature record is kept and what it holds, with an SMCMonitor that reads
 * from a controller kept in memory. A test stores encoded readings in the controller's map, and
 * sample() reaches them through the monitor and callStructMethod. The fixture installs its own
 * clock before the first sample, so a test ages the record by moving mono, while wall supplies the
 * time stamp. The count of command 9 requests tells a fresh read from a cached one.
 */
#include "platform/MainThread.h"
#include "system/TemperatureCenter.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Monotonic and wall time moved separately, as when someone sets the clock.
class SplitClock final : public platform::Clock {
public:
    double mono = 100;
    QDateTime wall = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    double now() const override { return mono; }
    QDateTime wallNow() const override { return wall; }
    void schedule(double, std::function<void()>, platform::Cancellable) override {}
};

class KeyController final : public SMCUserClient {
public:
    std::map<std::uint32_t, std::array<std::uint8_t, 2>> temps;
    int infoCalls = 0;
    bool callStructMethod(std::uint32_t, const SMCParamBlock::Raw& in, SMCParamBlock::Raw& out) override {
        const auto req = SMCParamBlock::decode(in);
        SMCParamBlock reply;
        const auto it = temps.find(req.key);
        if (req.command == 9)
            ++infoCalls;
        // A key missing from the map still gets a successful call, but its reply keeps the default
        // data size.
        if (it != temps.end()) {
            reply.dataSize = 2;
            reply.dataType = SMCMonitor::encodeKey(QStringLiteral("sp78"));
            reply.bytes[0] = it->second[0];
            reply.bytes[1] = it->second[1];
        }
        out = reply.encode();
        return true;
    }
};

struct Fixture {
    SplitClock clock;
    // smc takes ownership through the unique_ptr; this raw pointer stays usable as long as smc
    // lives.
    KeyController* controller = new KeyController;
    SMCMonitor smc{std::unique_ptr<SMCUserClient>(controller)};
    TemperatureCenter center{smc};
    Fixture() { platform::Clock::setCurrent(&clock); }
    // This body runs before the members are destroyed, so the global clock pointer is withdrawn
    // while clock still exists.
    ~Fixture() { platform::Clock::setCurrent(nullptr); }
    void set(const char* key, double c) { controller->temps[SMCMonitor::encodeKey(QLatin1String(key))] = SMCMonitor::encodeSP78(c); }
};

}  // namespace

TEST(TemperatureCenter, KeepsARecordForThreeSecondsOfMonotonicTime) {
    Fixture f;
    f.set("TC0P", 50);
    const auto first = f.center.sample();
    EXPECT_EQ(first.cpu, 50.0);
    EXPECT_EQ(first.ts, f.clock.wall);
    const int calls = f.controller->infoCalls;

    f.set("TC0P", 60);
    f.clock.mono += 1;
    f.clock.wall = f.clock.wall.addSecs(1);
    const auto cached = f.center.sample();
    EXPECT_EQ(cached.cpu, 50.0);
    EXPECT_EQ(cached.ts, first.ts);
    EXPECT_EQ(f.controller->infoCalls, calls) << "the cache answers without reading the controller";

    // 100 + 1 + 2 gives 103: at an age of exactly 3 the record is already replaced.
    f.clock.mono += 2;
    EXPECT_EQ(f.center.sample().cpu, 60.0);
}

TEST(TemperatureCenter, AWallClockSetBackDoesNotKeepTheRecord) {
    Fixture f;
    f.set("TC0P", 50);
    f.center.sample();
    f.set("TC0P", 70);
    // The person sets the clock an hour back; three real seconds later the
    // record is refreshed all the same.
    f.clock.wall = f.clock.wall.addSecs(-3600);
    f.clock.mono += 3;
    const auto s = f.center.sample();
    EXPECT_EQ(s.cpu, 70.0);
    EXPECT_EQ(s.ts, f.clock.wall) << "the record keeps the wall time as written";
}

TEST(TemperatureCenter, FallsBackAlongEachKeyListAndLeavesUnknownsAbsent) {
    Fixture f;
    f.set("TC0E", 44.5);
    f.set("TB2T", 31);
    const auto s = f.center.sample();
    EXPECT_EQ(s.cpu, 44.5);
    EXPECT_EQ(s.battery, 31.0);
    EXPECT_FALSE(s.gpu);
    EXPECT_FALSE(s.disk);
    EXPECT_FALSE(s.fanRPM);
}

TEST(TemperatureCenter, AnEmptyRecordIsCachedAndRefreshedEveryThreeSeconds) {
    Fixture f;
    f.center.sample();
    const int calls = f.controller->infoCalls;
    EXPECT_GT(calls, 0);
    f.clock.mono += 2.9;
    f.center.sample();
    EXPECT_EQ(f.controller->infoCalls, calls);
    f.clock.mono += 0.1;
    f.center.sample();
    // With no key answering, the second read asks for the same keys again, hence exactly twice the
    // count.
    EXPECT_EQ(f.controller->infoCalls, 2 * calls);
}
