#pragma once

// A 1 ms ticker on the GUI thread while a benchmark runs: the longest gap
// between two ticks is the longest the event loop stalled.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

class StallTicker final {
public:
    StallTicker() {
        clock_.start();
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_)
                longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        ticker_.start(1);
    }
    StallTicker(const StallTicker&) = delete;
    StallTicker& operator=(const StallTicker&) = delete;

    double longestMs() const { return longest_ / 1e6; }

private:
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Runs the event loop until done() holds, looking at least every
// millisecond. It sleeps between events: processEvents with a time limit
// returns at once when nothing is pending, which kept the GUI thread spinning
// and took a core from the workers being measured.
inline void runUntil(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace bench
