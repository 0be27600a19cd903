/*
 * Answers from the kept record while it is fresh, else reads the sensors under the lock and keeps
 * the result, absent readings included.
 */
#include "system/TemperatureCenter.h"

#include "platform/MainThread.h"

TemperatureCenter::TemperatureCenter(SMCMonitor& smc) : smc_(smc) {}

TemperatureCenter& TemperatureCenter::shared() {
    // Never deleted, so the reference outlives static destruction.
    static TemperatureCenter* center = new TemperatureCenter(SMCMonitor::shared());
    return *center;
}

TemperatureCenter::Sample TemperatureCenter::sample() {
    std::lock_guard guard(lock_);
    platform::Clock& clock = platform::Clock::current();
    const double now = clock.now();
    // With 100 stored and 40 now, the age of -60 passes the first comparison; the second forces a
    // new reading.
    if (lastSample_ && now - lastSampleMonotonic_ < cacheInterval && now >= lastSampleMonotonic_)
        return *lastSample_;

    auto first = [&](std::initializer_list<const char*> keys) -> std::optional<double> {
        for (const char* key : keys) {
            if (const auto t = smc_.readTemperature(QLatin1String(key)))
                return t;
        }
        return std::nullopt;
    };
    Sample s;
    s.cpu = first({"TC0P", "TC0E", "TCPU"});
    s.gpu = first({"TG0P", "TG0D", "TG1D"});
    s.disk = smc_.diskTemperature();
    s.battery = first({"TB0T", "TB1T", "TB2T"});
    s.fanRPM = smc_.fanRPM(0);
    s.ts = clock.wallNow();
    lastSample_ = s;
    // Read again so that slow sensor reads do not age the new record.
    lastSampleMonotonic_ = clock.now();
    return s;
}
