#pragma once

#include "platform/WorkPool.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// The most helpers parallelFor asks for, the calling thread aside: the
// number of worker slots a caller keeps per-thread state in.
inline int parallelForWorkers() { return std::clamp(workPool()->maxThreadCount(), 1, 8); }

// Runs work(lo, hi, worker) over [begin, end) in pieces of `grain`, on the
// calling thread and on helpers from the work pool, and returns when every
// piece is done. `worker` (below parallelForWorkers()) names the thread that
// runs the piece, so per-thread state needs no lock.
//
// Pieces are handed out as threads ask for them, not split up ahead: on a
// loaded machine a helper that waits long for a core holds up at most its one
// piece, and one that starts after the last piece finds nothing left and
// leaves without touching `work`. The caller takes pieces too, so the call
// finishes even when no helper ever starts (a full pool, a pool job calling).
template <class Work>
void parallelFor(std::size_t begin, std::size_t end, std::size_t grain, const Work& work) {
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t pieces = end > begin ? (end - begin + grain - 1) / grain : 0;
    const int helpers = int(std::min<std::size_t>(std::size_t(parallelForWorkers()), pieces)) - 1;
    if (helpers < 1) {
        if (begin < end)
            work(begin, end, 0);
        return;
    }
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::function<void(std::size_t, std::size_t, int)> work;
        std::size_t begin = 0, end = 0, grain = 1, pieces = 0;
        void run(int worker) {
            for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
                const std::size_t lo = begin + p * grain;
                work(lo, std::min(end, lo + grain), worker);
                if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces)
                    done.notify_all();
            }
        }
    };
    // Shared, not on this stack: a helper that starts late still reads it.
    auto shared = std::make_shared<Shared>();
    shared->work = [&work](std::size_t lo, std::size_t hi, int worker) { work(lo, hi, worker); };
    shared->begin = begin;
    shared->end = end;
    shared->grain = grain;
    shared->pieces = pieces;
    for (int h = 1; h <= helpers; ++h)
        workPool()->start([shared, h] { shared->run(h); });
    shared->run(0);
    for (std::size_t d; (d = shared->done.load(std::memory_order_acquire)) < pieces;)
        shared->done.wait(d, std::memory_order_acquire);
}

}  // namespace platform
