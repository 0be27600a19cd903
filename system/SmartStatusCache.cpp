/*
 * Hands out the last verdict stored for a disk and, once that has aged, gives a runner the slow
 * query, whose job writes the answer back for later calls.
 */
#include "system/SmartStatusCache.h"

#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"

SmartStatusCache::SmartStatusCache(std::shared_ptr<platform::SmartStatusSource> source, Runner runner)
    : source_(std::move(source)), runner_(std::move(runner)) {
    if (!runner_)
        runner_ = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
}

SmartStatusCache& SmartStatusCache::shared() {
    static SmartStatusCache* cache = new SmartStatusCache(std::make_shared<platform::UDisksSmartStatus>());
    return *cache;
}

std::optional<QString> SmartStatusCache::cached(const QString& wholeDisk) {
    const double now = platform::Clock::current().now();
    std::lock_guard lock(state_->mutex);
    Entry& e = state_->entries[wholeDisk];
    // A clock set back also counts as due, or refreshes would pause until it caught up.
    const bool due = !e.started || now - e.lastStart >= refreshInterval || now < e.lastStart;
    if (due && !e.inFlight && source_) {
        e.started = true;
        e.inFlight = true;
        e.lastStart = now;
        // The lock is held here and the job takes it too, so a runner must not run the job inline.
        runner_([state = state_, source = source_, wholeDisk] {
            const auto value = source->smartStatus(wholeDisk, timeoutMs);
            std::lock_guard lock(state->mutex);
            // Looked up again, as inserts made meanwhile may have moved the entry.
            Entry& entry = state->entries[wholeDisk];
            entry.value = value;
            entry.inFlight = false;
        });
    }
    return e.value;
}
