#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vaults {

// One thread that runs vault jobs one after another, in the order they were
// given. Vault operations start child processes and may wait for a
// presence prompt, so they never run on the GUI thread; running them in order
// keeps an unlock from overtaking the lock the person pressed before it.
class VaultWorker final {
public:
    VaultWorker();
    // Stops with the default deadline.
    ~VaultWorker();
    VaultWorker(const VaultWorker&) = delete;
    VaultWorker& operator=(const VaultWorker&) = delete;

    // Queues a job; after stop() it is dropped.
    void submit(std::function<void()> job);

    // Drops the jobs not yet started and gives the running one until the
    // deadline to end. A job still running then is left to finish on its own
    // (it holds what it uses); false in that case.
    bool stop(double deadlineSeconds = defaultDeadlineSeconds);
    // Whether stop() has begun: a job may end early when it is.
    bool isStopping() const;

    // Tests: waits until no job is queued or running; false after the limit.
    bool waitIdle(double limitSeconds) const;

    static constexpr double defaultDeadlineSeconds = 5.0;

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool running = false;
        bool stopping = false;
        bool finished = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vaults
