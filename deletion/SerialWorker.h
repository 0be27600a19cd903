#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs jobs one after another, in the order they were posted, on a thread of
// its own that exists only while there is work (and half a second after).
// The destructor drops what has not started and never waits: a job that runs
// (a read held by a dead network volume, say) ends on its own thread, so a
// job must not reach its owner except through what it holds itself.
class SerialWorker final {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Drops the jobs that have not started and waits for the running one.
    // Jobs posted afterwards run again as usual.
    void stopAfterCurrent();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::thread thread;
        bool running = false;
        bool stopping = false;
    };
    static void loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
