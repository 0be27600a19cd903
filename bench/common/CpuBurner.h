#pragma once

// Loads every core with a spinning thread for as long as it lives, so a
// benchmark can measure its GUI-thread stalls on a busy machine. The
// benchmarks start one when given --burn.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {

class CpuBurner final {
public:
    explicit CpuBurner(unsigned threads = std::thread::hardware_concurrency()) {
        for (unsigned i = 0; i < std::max(1u, threads); ++i)
            threads_.emplace_back([this] {
                volatile unsigned long long sink = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        sink = sink + k;
            });
    }
    CpuBurner(const CpuBurner&) = delete;
    CpuBurner& operator=(const CpuBurner&) = delete;
    ~CpuBurner() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // True when argv holds --burn.
    static bool requested(int argc, char** argv) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--burn") == 0)
                return true;
        return false;
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace bench
