/*
 * Runs a repeating wait that hands the newest id to a handler. enqueue() overwrites the stored
 * pair, run() snapshots it and waits, and wake() delivers, then calls run() again. Each worker
 * holds its own snapshot and cancelled flag, so a cancelled one can finish beside its successor.
 */
#include "features/space/HoverCoordinator.h"

#include <cmath>

namespace space {

HoverCoordinator::HoverCoordinator(double delaySeconds, QObject* parent)
    : QObject(parent), delayNs_(static_cast<quint64>(std::llround(delaySeconds * 1e9))) {
    Q_ASSERT(std::isfinite(delaySeconds) && delaySeconds >= 0);
}

HoverCoordinator::~HoverCoordinator() {
    if (worker_)
        worker_->wait.cancel();
}

void HoverCoordinator::enqueue(std::optional<QUuid> id, quint64 epoch) {
    lastEnqueued_ = id;
    lastEpoch_ = epoch;
    if (worker_ && !worker_->cancelled)
        return;
    worker_ = std::make_shared<Worker>();
    run(worker_);
}

void HoverCoordinator::cancel() {
    lastEnqueued_.reset();
    // A snapshot taken at epoch 5 is still delivered with 5 after this makes it 6.
    ++lastEpoch_;
    if (!worker_)
        return;
    std::shared_ptr<Worker> worker = std::move(worker_);
    worker_.reset();
    worker->cancelled = true;
    // The wait ends early; the worker still delivers what it took.
    if (worker->wait.isValid() && !worker->wait.isCancelled()) {
        worker->wait.cancel();
        // The captured pointer keeps the worker alive, as worker_ has let go.
        platform::MainThread::post(this, [this, worker] { wake(worker); });
    }
}

void HoverCoordinator::run(const std::shared_ptr<Worker>& worker) {
    if (worker->cancelled)
        return;
    worker->pending = lastEnqueued_;
    worker->epoch = lastEpoch_;
    // Emptied so that an id found by wake() must have arrived during the wait.
    lastEnqueued_.reset();
    if (!worker->pending && worker->epoch == 0) {
        if (worker_ == worker)
            worker_.reset();
        return;
    }
    worker->wait = platform::MainThread::after(double(delayNs_) / 1e9, this, [this, worker] { wake(worker); });
}

void HoverCoordinator::wake(const std::shared_ptr<Worker>& worker) {
    std::optional<QUuid> latest = worker->pending;
    quint64 epoch = worker->epoch;
    // A cancelled worker delivers only its own snapshot: what was handed in
    // since belongs to the next worker.
    if (!worker->cancelled && lastEnqueued_) {
        // If A was snapshotted and B, then C came in, only C goes out.
        latest = lastEnqueued_;
        epoch = lastEpoch_;
    }
    if (!worker->cancelled)
        lastEnqueued_.reset();
    if (onStable_)
        onStable_(latest, epoch);
    // Read again because the handler may have called cancel().
    if (worker->cancelled)
        return;
    run(worker);
}

}  // namespace space
