#pragma once

// Memory for the size tree's large arrays, faulted in before the tree is
// built. On a virtual machine the first write to fresh memory costs far more
// than the work that fills an array (the host backs each page then, and
// zeroes it): a tree of a million nodes spent about half of its build in
// those faults. While a scan runs, its page asks for room in proportion to
// the entries found so far and a worker faults it in as 2 MiB chunks; the
// build's arrays are then made of held chunks by moving their page tables
// (mremap) into one range, which copies nothing. Arrays freed while room is
// still wanted go back to the reserve for the next array; release() returns
// everything to the system.
//
// Where the reserve holds too little, an array's remaining pages are fresh
// and fault on first use, exactly as before: the reserve only ever saves
// work. Memory taken from it is not zeroed.

#include <cstddef>
#include <mutex>
#include <vector>

namespace space {

class PageReserve final {
public:
    static constexpr std::size_t kChunk = std::size_t(2) << 20;
    // Never more held than this, whatever is asked.
    static constexpr std::size_t kCap = std::size_t(1) << 30;

    PageReserve() = default;
    ~PageReserve();
    PageReserve(const PageReserve&) = delete;
    PageReserve& operator=(const PageReserve&) = delete;

    // The reserve the size tree's allocator draws on.
    static PageReserve& shared();

    // A size rounded up to whole chunks.
    static std::size_t rounded(std::size_t bytes) { return (bytes + kChunk - 1) / kChunk * kChunk; }

    // Asks for this much room to be held (at most kCap); a smaller ask than
    // the last one lowers nothing until release(). True when the caller
    // should run fill() on a worker: room is missing and no fill runs.
    bool want(std::size_t bytes);
    // Faults in chunks until the room wanted is held or release() is called.
    // Runs on a worker, one at a time (want() says when).
    void fill();
    // Unmaps every held chunk and wants nothing more.
    void release();
    std::size_t heldBytes() const;

    // A mapping of rounded(bytes) on a chunk boundary, made of held chunks as
    // far as they go; nullptr when the system refuses the address range.
    void* take(std::size_t bytes);
    // A mapping from take(), of the same size: its chunks are held while room
    // is wanted, the rest unmapped.
    void give(void* p, std::size_t bytes);

private:
    mutable std::mutex lock_;
    std::vector<char*> chunks_;
    std::size_t wanted_ = 0;
    bool filling_ = false;
};

}  // namespace space
