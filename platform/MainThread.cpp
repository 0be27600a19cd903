/*
 * Runs work on the GUI thread, either queued or after a delay, against a time source that tests
 * can replace. MainThread::after() hands its step to Clock::current(): SystemClock arms a Qt timer
 * for it, while TestClock stores it until advance() reaches its due time. The handle given back
 * shares one atomic flag with the waiting step, and that flag is read just before the step would
 * run. Without a QCoreApplication, post() and SystemClock::schedule() drop the step.
 */
#include "platform/MainThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace platform {

void Cancellable::cancel() const {
    if (flag_)
        flag_->store(true);
}

bool Cancellable::isCancelled() const { return flag_ && flag_->load(); }

namespace {
std::atomic<Clock*> gClock{nullptr};

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

// Started by the first call, which sets the origin that SystemClock::now() counts from.
QElapsedTimer& monotonic() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

}  // namespace

Clock& Clock::current() {
    Clock* c = gClock.load();
    return c ? *c : systemClock();
}

// Only the pointer is kept, so the caller keeps the clock alive until another one is set.
void Clock::setCurrent(Clock* clock) { gClock.store(clock); }

double SystemClock::now() const { return monotonic().nsecsElapsed() / 1e9; }

QDateTime SystemClock::wallNow() const { return QDateTime::currentDateTimeUtc(); }

void SystemClock::schedule(double delaySeconds, std::function<void()> fn, Cancellable handle) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Clamped before the cast so that the result fits an int: 2.0e6 s gives 2,000,000,000 ms.
    // Adding 0.5 rounds to the nearest: 0.0126 s becomes 13.1, cut to 13 ms.
    const int ms = static_cast<int>(std::clamp(delaySeconds, 0.0, 2.0e6) * 1000.0 + 0.5);
    auto arm = [ms, fn = std::move(fn), handle]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), [fn = std::move(fn), handle] {
            if (!handle.isCancelled())
                fn();
        });
    };
    // From another thread the arming itself is queued, so the delay counts from when the GUI
    // thread gets to it.
    if (QThread::currentThread() == app->thread())
        arm();
    else
        QMetaObject::invokeMethod(app, std::move(arm), Qt::QueuedConnection);
}

TestClock::TestClock(QDateTime wallStart) : wallStart_(std::move(wallStart)) {}

double TestClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

QDateTime TestClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_.addMSecs(static_cast<qint64>(now_ * 1000.0));
}

void TestClock::schedule(double delaySeconds, std::function<void()> fn, Cancellable handle) {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, and even then the step waits for the next advance().
    entries_.push_back({now_ + std::max(0.0, delaySeconds), seq_++, std::move(fn), std::move(handle)});
}

// The target is fixed first, so steps scheduled by fired steps still run if they fall within it.
// With advance(10) from 0, a step due at 3 that schedules another 4 s later sees it run at 7; one
// 8 s later, due at 11, stays.
void TestClock::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(0.0, seconds);
    }
    for (;;) {
        Entry next;
        {
            std::lock_guard lock(mutex_);
            auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.due < b.due || (a.due == b.due && a.seq < b.seq);
            });
            if (it == entries_.end() || it->due > target) {
                now_ = target;
                break;
            }
            next = std::move(*it);
            entries_.erase(it);
            // Time stands at the step's due time while it runs, so delays it asks for count from
            // there.
            now_ = std::max(now_, next.due);
        }
        // Runs with the mutex released, since the step may call now() or schedule(), which lock it
        // again.
        if (!next.handle.isCancelled())
            next.fn();
        // Steps posted by a fired step run before time moves on.
        MainThread::drain();
    }
    MainThread::drain();
}

int TestClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return !e.handle.isCancelled(); }));
}

bool MainThread::isCurrent() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

Cancellable MainThread::post(QObject* context, std::function<void()> fn) {
    Cancellable handle(std::make_shared<std::atomic<bool>>(false));
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return handle;
    QPointer<QObject> guard(context);
    // An empty guard alone cannot tell a destroyed context from one that was never given.
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        app,
        [guard, hasContext, fn = std::move(fn), handle] {
            if (handle.isCancelled() || (hasContext && !guard))
                return;
            fn();
        },
        Qt::QueuedConnection);
    return handle;
}

Cancellable MainThread::after(double seconds, QObject* context, std::function<void()> fn) {
    Cancellable handle(std::make_shared<std::atomic<bool>>(false));
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    Clock::current().schedule(
        seconds,
        [guard, hasContext, fn = std::move(fn)] {
            if (hasContext && !guard)
                return;
            fn();
        },
        handle);
    return handle;
}

void MainThread::drain() {
    if (!isCurrent())
        return;
    // Posted steps may post more; stop after a bounded number of rounds.
    for (int i = 0; i < 100; ++i) {
        // A round that handles no event ends the loop.
        QCoreApplication::sendPostedEvents();
        if (!QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents))
            break;
    }
}

}  // namespace platform
