#pragma once

#include "platform/MainThread.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Answers of many small worker jobs (one size per item) handed to the main
// thread in batches: the first answer of a batch posts one call in the
// owner's context, and answers that arrive before that call runs join it.
// While the main thread is busy the batches grow, so it spends one turn per
// batch, not one per answer. Workers keep the sink they were given; a sink
// whose owner is gone takes answers and drops them.
template <class T>
class ResultBatch final {
public:
    using Apply = std::function<void(std::vector<T>)>;

    class Sink {
    public:
        void add(T value) {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(value));
            if (queued_)
                return;
            queued_ = true;
            MainThread::post(owner_, [self = weak_.lock()] {
                if (self)
                    self->drain();
            });
        }

    private:
        friend class ResultBatch;
        void drain() {
            std::vector<T> batch;
            {
                std::lock_guard lock(mutex_);
                if (perTurn_ == 0 || pending_.size() <= perTurn_) {
                    batch.swap(pending_);
                    queued_ = false;
                } else {
                    // The rest waits for a turn of its own, still first in line.
                    batch.assign(std::make_move_iterator(pending_.begin()),
                                 std::make_move_iterator(pending_.begin() + std::ptrdiff_t(perTurn_)));
                    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(perTurn_));
                    MainThread::post(owner_, [self = weak_.lock()] {
                        if (self)
                            self->drain();
                    });
                }
            }
            if (!batch.empty() && apply_)
                apply_(std::move(batch));
        }

        QObject* owner_ = nullptr;
        Apply apply_;
        std::weak_ptr<Sink> weak_;
        std::mutex mutex_;
        std::vector<T> pending_;
        std::size_t perTurn_ = 0;
        bool queued_ = false;
    };

    // apply runs on the main thread, in owner's context, with each batch in
    // the order the answers came.
    // With perTurn, a batch holds at most that many answers; the rest come in
    // the turns after it (a busy main thread gathers tens of thousands, and
    // one turn applying them all is a stall of its own).
    static std::shared_ptr<Sink> make(QObject* owner, Apply apply, std::size_t perTurn = 0) {
        auto sink = std::make_shared<Sink>();
        sink->owner_ = owner;
        sink->perTurn_ = perTurn;
        sink->apply_ = std::move(apply);
        sink->weak_ = sink;
        return sink;
    }
};

}  // namespace platform
