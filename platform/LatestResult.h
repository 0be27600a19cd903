#pragma once

#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace platform {

// Background computations of which only the newest counts (a page's visible
// list as the filters change): next() makes every computation before it
// stale, and a result reaches the main thread, in the owner's context, only
// while the generation it was started for is still the newest.
class LatestResult final {
public:
    using Runner = std::function<void(std::function<void()>)>;

    LatestResult() = default;
    LatestResult(const LatestResult&) = delete;
    LatestResult& operator=(const LatestResult&) = delete;

    // A new newest generation.
    quint64 next() { return ++*newest_; }
    quint64 newest() const { return *newest_; }

    // Runs compute on runner for `generation`; apply(result) runs on the main
    // thread only while the owner lives and no next() came in between.
    template <class Result>
    void run(QObject* owner, quint64 generation, const Runner& runner, std::function<Result()> compute,
             std::function<void(Result)> apply) {
        const QPointer<QObject> alive(owner);
        const std::weak_ptr<const quint64> newest = newest_;
        runner([alive, newest, generation, compute = std::move(compute), apply = std::move(apply)]() mutable {
            Result result = compute();
            MainThread::post(nullptr, [alive, newest, generation, apply = std::move(apply),
                                       result = std::move(result)]() mutable {
                const auto current = newest.lock();
                if (alive && current && *current == generation)
                    apply(std::move(result));
                else
                    // An overtaken answer can be a list of a hundred
                    // thousand rows: it is freed off the main thread.
                    runDetached([stale = std::move(result)] {});
            });
        });
    }

private:
    // Shared with the results on their way, which read it on the main thread
    // only while it lives.
    std::shared_ptr<quint64> newest_ = std::make_shared<quint64>(0);
};

}  // namespace platform
