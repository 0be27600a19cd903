#include "deletion/SerialWorker.h"

#include <QCoreApplication>

#include <chrono>

namespace {
// A run posts one job at a time; the thread waits this long for the next one
// before it leaves, so a run does not start a thread per item.
constexpr auto kIdleLinger = std::chrono::milliseconds(500);
// How long quitting waits for jobs still running on threads whose worker is
// gone: they use the application and its shared state, which quitting takes
// down. A job held by a hung volume does not hold the quit for longer.
constexpr auto kQuitGrace = std::chrono::seconds(5);

// Jobs running on any worker's thread. Never destroyed: a thread may still
// count itself out while the process exits.
struct RunningJobs {
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};
RunningJobs& runningJobs() {
    static RunningJobs* jobs = new RunningJobs;
    return *jobs;
}

void waitForRunningJobs() {
    RunningJobs& jobs = runningJobs();
    std::unique_lock lock(jobs.mutex);
    jobs.none.wait_for(lock, kQuitGrace, [&jobs] { return jobs.count == 0; });
}
}  // namespace

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {
    // Called as the application object goes away, before the process's
    // shared objects do.
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(waitForRunningJobs); });
}

SerialWorker::~SerialWorker() {
    std::unique_lock lock(state_->mutex);
    state_->jobs.clear();
    state_->stopping = true;
    state_->wake.notify_all();
    // The thread holds the state it needs; it leaves after its current job.
    if (state_->thread.joinable())
        state_->thread.detach();
}

void SerialWorker::post(std::function<void()> job) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.jobs.push_back(std::move(job));
    if (s.running) {
        s.wake.notify_one();
        return;
    }
    // The last thread has left its loop (running is cleared there under the
    // lock) and only has to finish returning.
    if (s.thread.joinable())
        s.thread.join();
    s.running = true;
    s.stopping = false;
    s.thread = std::thread([state = state_] { loop(state); });
}

void SerialWorker::loop(const std::shared_ptr<State>& state) {
    State& s = *state;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait_for(lock, kIdleLinger, [&s] { return !s.jobs.empty() || s.stopping; });
            if (s.jobs.empty() || s.stopping) {
                s.running = false;
                return;
            }
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
            // Counted before the worker's lock is let go, so a job is never
            // between the queue and the count when quitting looks.
            std::lock_guard counting(runningJobs().mutex);
            ++runningJobs().count;
        }
        RunningJobs& running = runningJobs();
        job();
        job = nullptr;  // what it holds goes while it still counts
        {
            std::lock_guard lock(running.mutex);
            if (--running.count == 0)
                running.none.notify_all();
        }
    }
}

void SerialWorker::stopAfterCurrent() {
    State& s = *state_;
    std::thread finishing;
    {
        std::unique_lock lock(s.mutex);
        s.jobs.clear();
        s.stopping = true;
        finishing = std::move(s.thread);
        s.wake.notify_all();
    }
    if (finishing.joinable())
        finishing.join();
    std::unique_lock lock(s.mutex);
    s.stopping = false;
}
