#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Handle of a posted or delayed step. Cancelling is idempotent and thread-safe;
// a cancelled step never runs. A default-constructed handle refers to nothing.
class Cancellable final {
public:
    Cancellable() = default;
    void cancel() const;
    bool isCancelled() const;
    bool isValid() const { return static_cast<bool>(flag_); }

private:
    friend class MainThread;
    friend class TestClock;
    friend class SystemClock;
    explicit Cancellable(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Time source for every timed rule. The system clock runs real timers; the
// test clock only moves when a test advances it, so nothing has to sleep.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since an arbitrary origin.
    virtual double now() const = 0;
    // The wall-clock date (creation dates, "older than an hour" rules).
    virtual QDateTime wallNow() const = 0;
    // Runs fn on the GUI thread after the delay, unless cancelled first.
    virtual void schedule(double delaySeconds, std::function<void()> fn, Cancellable handle) = 0;

    // The clock in force. Tests install a TestClock with setCurrent(&clock) and
    // put the system clock back with setCurrent(nullptr).
    static Clock& current();
    static void setCurrent(Clock* clock);
};

class SystemClock final : public Clock {
public:
    double now() const override;
    QDateTime wallNow() const override;
    void schedule(double delaySeconds, std::function<void()> fn, Cancellable handle) override;
};

// A clock driven by the test: advance() fires due steps in order of due time
// (ties in the order they were scheduled) on the calling (GUI) thread.
class TestClock final : public Clock {
public:
    explicit TestClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    double now() const override;
    QDateTime wallNow() const override;
    void schedule(double delaySeconds, std::function<void()> fn, Cancellable handle) override;

    void advance(double seconds);
    // Number of scheduled steps not yet run or cancelled.
    int pendingCount() const;

private:
    struct Entry {
        double due;
        quint64 seq;
        std::function<void()> fn;
        Cancellable handle;
    };
    mutable std::mutex mutex_;
    double now_ = 0;
    quint64 seq_ = 0;
    QDateTime wallStart_;
    std::vector<Entry> entries_;
};

// Posting work to the GUI thread. Every step names a context object; when the
// context is gone by the time the step would run, the step is dropped.
class MainThread final {
public:
    MainThread() = delete;

    static bool isCurrent();

    // Queues fn to the GUI thread from any thread. A null context means the
    // application object.
    static Cancellable post(QObject* context, std::function<void()> fn);

    // The same from a guard a worker holds: the guard is copied, never turned
    // into a raw pointer off the GUI thread (the object may be halfway through
    // its destruction there), and the step runs only while the object lives.
    // A guard already empty queues nothing: the step is not the application's.
    template <class T>
    static Cancellable post(const QPointer<T>& context, std::function<void()> fn) {
        if (context.isNull())
            return Cancellable(std::make_shared<std::atomic<bool>>(true));
        return post(nullptr, [guard = context, fn = std::move(fn)] {
            if (guard)
                fn();
        });
    }

    // Runs fn on the GUI thread after the delay, measured by Clock::current().
    static Cancellable after(double seconds, QObject* context, std::function<void()> fn);

    // Runs queued posts until none is left (tests).
    static void drain();
};

}  // namespace platform
