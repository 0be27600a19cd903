/*
 * Runs queued closures one at a time on a single thread and lets the owner stop it within a time
 * limit. Thread and owner share one State, whose mutex covers the queue and the flags and whose
 * condition variable is notified on each change. Its waits all test a predicate, so a wake-up
 * meant for another waiter does no harm.
 */
#include "features/vaults/VaultWorker.h"

#include <chrono>

namespace vaults {

VaultWorker::VaultWorker() : state_(std::make_shared<State>()) {
    // The thread captures the shared state and not this, so a job that outlasts the object after a
    // detach still finds its mutex and queue alive.
    thread_ = std::thread([state = state_] { run(state); });
}

VaultWorker::~VaultWorker() { stop(); }

void VaultWorker::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty())
            break;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes on this thread
        lock.lock();
        state->running = false;
        state->changed.notify_all();
    }
    state->finished = true;
    state->changed.notify_all();
}

void VaultWorker::submit(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping)
        return;
    state_->jobs.push_back(std::move(job));
    state_->changed.notify_all();
}

bool VaultWorker::stop(double deadlineSeconds) {
    if (!thread_.joinable())
        return true;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    std::deque<std::function<void()>> dropped;
    dropped.swap(state_->jobs);
    state_->changed.notify_all();
    const bool done = state_->changed.wait_for(lock, std::chrono::duration<double>(deadlineSeconds),
                                               [&] { return state_->finished; });
    lock.unlock();
    // The dropped jobs are destroyed after the unlock, so the destructor of something they
    // captured may take this mutex without a deadlock.
    dropped.clear();
    if (done)
        thread_.join();
    else
        thread_.detach();
    return done;
}

bool VaultWorker::isStopping() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

bool VaultWorker::waitIdle(double limitSeconds) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                                    [&] { return state_->jobs.empty() && !state_->running; });
}

}  // namespace vaults
