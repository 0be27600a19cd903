#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Bytes that work reserves before it allocates them, handed out in arrival
// order within a line: a large reservation that waits is not passed by
// smaller ones of its line. The decodes of files from outside in a process
// (thumbnails, the scan's perceptual hashes) share decoding(), so that all
// they hold at once stays within it, however many run.
//
// A child decoder (a film or a PDF page) takes most of the budget and may
// run to its deadline: children wait in a line of their own, so that a
// picture that fits beside a child now is never held behind one that waits.
// Pictures are few and quick, so a waiting child is let in soon.
class MemoryBudget final {
public:
    enum class Line : std::uint8_t { pictures, children };

    explicit MemoryBudget(std::int64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // What every decode of a picture, film or page from outside shares.
    static constexpr std::int64_t decodingBytes = 256LL * 1024 * 1024;
    static MemoryBudget& decoding();

    std::int64_t total() const { return total_; }

    // Blocks until `bytes` (at most the whole budget) are reserved, after
    // every earlier reservation of its line that waits, or until cancelled()
    // answers true (asked every tenth of a second): false then, nothing
    // reserved.
    bool reserve(std::int64_t bytes, const std::function<bool()>& cancelled = {}, Line line = Line::pictures);
    // Reserves `bytes` only if they fit now and nobody of the line waits;
    // never blocks.
    bool tryReserve(std::int64_t bytes, Line line = Line::pictures);
    void release(std::int64_t bytes);

    std::int64_t reserved() const;
    int waiting() const;

private:
    std::int64_t clamped(std::int64_t bytes) const;

    const std::int64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t reserved_ = 0;
    std::uint64_t nextTicket_ = 0;
    struct Waiter {
        std::uint64_t ticket;
        Line line;
    };
    std::deque<Waiter> waiters_;

    bool firstOfLine(std::uint64_t ticket, Line line) const;
    bool anyOfLine(Line line) const;
};

// One holder's share of a budget, given back when it goes (and a large
// share's freed memory given back to the system first). It may grow:
// while it holds nothing it waits for what it asks; while it holds some, it
// takes more only if that fits at once, so that no two holders ever wait on
// each other. A holder that cannot grow gives back what it holds (and
// whatever it read with it) and asks for the whole again.
class MemoryReservation final {
public:
    // No budget: every request is granted.
    MemoryReservation(MemoryBudget* budget, std::function<bool()> cancelled,
                      MemoryBudget::Line line = MemoryBudget::Line::pictures)
        : budget_(budget), cancelled_(std::move(cancelled)), line_(line) {}
    ~MemoryReservation() { release(); }
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    // Holds `bytes` in all (nothing changes when it holds as much already).
    // Waits only when it holds nothing; false when cancelled, or when it
    // holds some and the rest does not fit now.
    bool hold(std::int64_t bytes);
    void release();
    std::int64_t held() const { return held_; }

private:
    static constexpr std::int64_t kGiveBackAbove = 16LL * 1024 * 1024;

    MemoryBudget* budget_;
    std::function<bool()> cancelled_;
    MemoryBudget::Line line_;
    std::int64_t held_ = 0;
};

}  // namespace platform
