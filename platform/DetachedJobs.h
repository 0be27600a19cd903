#pragma once

#include <functional>

namespace platform {

// Work on threads that nobody joins (a read that a hung volume may hold must
// never hold the window). Such a job still uses the application and its shared
// objects, so quitting waits a few seconds for the jobs still running before
// they are taken down; a job held longer does not hold the quit.

// Runs job on a thread of its own, counted until it has returned.
void runDetached(std::function<void()> job);

// Counts the job run in its lifetime, for workers that run jobs on threads
// they detach themselves. Make it before the job can be seen as started.
class DetachedJobScope final {
public:
    DetachedJobScope();
    ~DetachedJobScope();
    DetachedJobScope(const DetachedJobScope&) = delete;
    DetachedJobScope& operator=(const DetachedJobScope&) = delete;
};

// What quitting does: waits up to `seconds` for the counted jobs to end.
// True when none is left.
bool waitForDetachedJobs(double seconds);

}  // namespace platform
