#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace platform {
class Cancellable;
}

// One worker thread that runs jobs one after another, in the order they were
// posted. Delayed jobs are timed by the process clock (so tests drive them),
// then handed to the thread. shutdown() drops what has not started and joins
// the thread; jobs posted afterwards are dropped.
class SerialQueue final : public QObject {
    Q_OBJECT
public:
    explicit SerialQueue(const QString& label, QObject* parent = nullptr);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // From any thread.
    void post(std::function<void()> job);
    // Runs job on the queue after the delay; the handle cancels it.
    platform::Cancellable after(double seconds, std::function<void()> job);

    // Runs job on the queue and waits for it (quit-time clean-up only; never
    // from the queue itself).
    void runAndWait(std::function<void()> job);

    bool isCurrent() const;
    // The object that lives on the worker thread (parent for its notifiers).
    QObject* context() const { return context_; }

    void shutdown();

private:
    QThread thread_;
    QObject* context_;
};
