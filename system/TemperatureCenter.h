#pragma once

#include "system/SMCMonitor.h"

#include <QDateTime>

#include <cstdint>
#include <mutex>
#include <optional>

// The machine's temperatures and first fan speed in one record, kept for
// three seconds so that frequent callers do not read the controller again.
class TemperatureCenter final {
public:
    struct Sample {
        QDateTime ts;  // wall time taken right after the readings
        std::optional<double> cpu;
        std::optional<double> gpu;
        std::optional<double> disk;
        std::optional<double> battery;
        std::optional<std::int64_t> fanRPM;
    };

    static constexpr double cacheInterval = 3.0;

    explicit TemperatureCenter(SMCMonitor& smc);
    TemperatureCenter(const TemperatureCenter&) = delete;
    TemperatureCenter& operator=(const TemperatureCenter&) = delete;

    static TemperatureCenter& shared();

    // Any thread; blocks while another caller refreshes.
    Sample sample();

private:
    SMCMonitor& smc_;
    std::mutex lock_;
    std::optional<Sample> lastSample_;
    // The record's age is measured on the monotonic clock, so a wall clock
    // set back never keeps a record alive.
    double lastSampleMonotonic_ = 0;
};
