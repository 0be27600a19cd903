#pragma once

#include "deletion/FileURL.h"
#include "platform/Process.h"

#include <atomic>
#include <functional>

#include <poll.h>

// A stand-in for the size measurement: while `block` is set, each call waits
// until its run's token is cancelled, as a "du" of a hung mount would until
// killed; otherwise it answers 7 at once.
struct BlockingMeasure {
    std::atomic<bool> block{true};
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};

    std::function<qint64(const FileURL&, const platform::CancelToken&)> fn() {
        return [this](const FileURL&, const platform::CancelToken& cancel) -> qint64 {
            ++started;
            if (block.load()) {
                pollfd p{cancel.waitDescriptor(), POLLIN, 0};
                ::poll(&p, 1, 30000);  // bounded: a fault fails the test instead of hanging it
                if (cancel.isCancelled())
                    ++cancelled;
            }
            return 7;
        };
    }
};
