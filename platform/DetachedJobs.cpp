#include "platform/DetachedJobs.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr double kQuitGraceSeconds = 5.0;

// Never destroyed: a thread may still count itself out while the process
// exits.
struct Running {
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};
Running& running() {
    static Running* r = new Running;
    return *r;
}

void waitAtQuit() { waitForDetachedJobs(kQuitGraceSeconds); }

void countIn() {
    // Called as the application object goes away, before the process's
    // shared objects are.
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(waitAtQuit); });
    Running& r = running();
    std::lock_guard lock(r.mutex);
    ++r.count;
}

void countOut() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    if (--r.count == 0)
        r.none.notify_all();
}

}  // namespace

DetachedJobScope::DetachedJobScope() { countIn(); }

DetachedJobScope::~DetachedJobScope() { countOut(); }

void runDetached(std::function<void()> job) {
    countIn();  // before the thread starts, so quitting cannot miss it
    std::thread([job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what it holds goes while it still counts
        countOut();
    }).detach();
}

bool waitForDetachedJobs(double seconds) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.none.wait_for(lock, std::chrono::duration<double>(seconds), [&r] { return r.count == 0; });
}

}  // namespace platform
