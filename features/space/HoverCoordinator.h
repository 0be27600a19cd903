#pragma once

#include "platform/MainThread.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace space {

// Turns a fast stream of hovered node ids into at most one delivery per
// period: after each period the newest id handed in, with the generation
// that came with it, so the owner can drop deliveries that a later change
// made stale. Runs on the GUI thread; its waits are on the clock of
// platform::Clock, so tests move time instead of sleeping.
class HoverCoordinator final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(std::optional<QUuid> id, quint64 epoch)>;

    // delaySeconds must be finite and give 0 .. 2^64 - 1 nanoseconds.
    explicit HoverCoordinator(double delaySeconds, QObject* parent = nullptr);
    ~HoverCoordinator() override;

    quint64 delayNs() const { return delayNs_; }
    quint64 lastEpoch() const { return lastEpoch_; }
    bool isRunning() const { return static_cast<bool>(worker_); }

    void setOnStableHandler(Handler handler) { onStable_ = std::move(handler); }
    // Records the pair; starts a worker unless one runs.
    void enqueue(std::optional<QUuid> id, quint64 epoch);
    // Drops the pending id, advances the generation and stops the worker (a
    // worker waiting still delivers its snapshot once, on a later turn).
    void cancel();

private:
    struct Worker {
        bool cancelled = false;
        platform::Cancellable wait;
        std::optional<QUuid> pending;
        quint64 epoch = 0;
    };
    void run(const std::shared_ptr<Worker>& worker);
    void wake(const std::shared_ptr<Worker>& worker);

    quint64 delayNs_;
    std::optional<QUuid> lastEnqueued_;
    quint64 lastEpoch_ = 0;
    std::shared_ptr<Worker> worker_;
    Handler onStable_;
};

}  // namespace space
