#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <deque>
#include <functional>

// Background jobs of the junk view model with a bound on how many run at
// once. A job is handed to a worker only when a slot is free, so nothing
// ever waits for a permit inside a thread pool; waiting jobs stay on the GUI
// thread as plain closures.
//
// A job has three steps: `prepare` runs on the GUI thread when its slot
// frees (it takes the snapshot the work needs, or gives no work to skip the
// job); the work runs on the junk workers; the completion it returns runs on
// the GUI thread. GUI thread only, except for the work itself.
class JunkJobQueue final : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;
    using Work = std::function<Completion()>;
    using Prepare = std::function<Work()>;

    explicit JunkJobQueue(int limit, QObject* parent = nullptr);

    void submit(Prepare prepare);
    // Drops the jobs that have not started; running ones finish.
    void clearPending();

    int running() const { return running_; }
    int pending() const { return static_cast<int>(pending_.size()); }
    int limit() const { return limit_; }

    // The workers of every junk job and scan, apart from the shared pool.
    static QThreadPool& workers();
    // Runs fn on the GUI thread unless guard's object is gone by then. Called
    // from a worker with a guard made on the GUI thread.
    template <class T>
    static void deliver(const QPointer<T>& guard, std::function<void()> fn) {
        postGuarded([guard, fn = std::move(fn)] {
            if (guard)
                fn();
        });
    }

signals:
    // Nothing runs and nothing waits.
    void idle();

private:
    static void postGuarded(std::function<void()> fn);
    void pump();

    int limit_;
    int running_ = 0;
    std::deque<Prepare> pending_;
};
