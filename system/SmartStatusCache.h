#pragma once

#include "platform/SmartStatus.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The SMART verdict of each whole disk, refreshed off the caller's thread at
// most once a minute with a short deadline. A reading only looks at the
// cache: the polling tick never waits for the bus.
class SmartStatusCache final {
public:
    using Runner = std::function<void(std::function<void()>)>;
    static constexpr double refreshInterval = 60.0;
    static constexpr int timeoutMs = 1500;

    // runner starts a job on another thread (default: a detached thread).
    explicit SmartStatusCache(std::shared_ptr<platform::SmartStatusSource> source, Runner runner = {});
    SmartStatusCache(const SmartStatusCache&) = delete;
    SmartStatusCache& operator=(const SmartStatusCache&) = delete;

    static SmartStatusCache& shared();

    // The last verdict known for the disk (nothing before the first answer);
    // starts a refresh when the last one began a minute ago or more and none
    // is running.
    std::optional<QString> cached(const QString& wholeDisk);

private:
    struct Entry {
        std::optional<QString> value;
        double lastStart = 0;
        bool started = false;
        bool inFlight = false;
    };
    struct State {
        std::mutex mutex;
        QHash<QString, Entry> entries;
    };
    std::shared_ptr<platform::SmartStatusSource> source_;
    Runner runner_;
    // Shared with the jobs, so a job that outlives the cache writes nowhere.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
