#include "deletion/SerialWorker.h"

#include "platform/DetachedJobs.h"

#include <chrono>

namespace {
// A run posts one job at a time; the thread waits this long for the next one
// before it leaves, so a run does not start a thread per item.
constexpr auto kIdleLinger = std::chrono::milliseconds(500);
}  // namespace

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {}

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
    // Counted from now, not from when it starts: quitting waits for a job
    // still in the queue too, or the thread would take it up while the
    // process is taken down. A job dropped unstarted is let go at once.
    auto counted = std::make_shared<platform::DetachedJobScope>();
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.jobs.push_back([job = std::move(job), counted = std::move(counted)] { job(); });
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
        }
        job();
        job = nullptr;  // what it holds goes while it still counts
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
