#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Puts the items of an array into a new order within the array itself, by
// their bytes (the items must be relocatable), in stretches that threads
// run at once: slot i takes the item of slot from[i] (each below `slotCount`,
// none twice). Slots below the count that held no listed item are written
// over unread; slots at and past it that gave their item keep stale bytes,
// which nothing may destroy.
//
// The moves form chains (from a slot that held nothing to one past the
// count) and cycles, listed one after another; a stretch that reads a slot
// another stretch writes reads bytes saved before any moved.
class SlotPermutation final {
public:
    // Null when the slots are too many to list.
    static std::unique_ptr<SlotPermutation> list(const std::uint32_t* from, std::size_t count, std::size_t slotCount) {
        if (slotCount > kSlot)
            return nullptr;
        return std::unique_ptr<SlotPermutation>(new SlotPermutation(from, count, slotCount));
    }

    // Cuts the moves into `stretches` and saves the bytes they need from
    // each other's slotCount: once the items are final, before any move.
    template <class T>
    void prepare(const T* items, std::size_t stretches) {
        stretches = std::max<std::size_t>(1, stretches);
        cuts_.resize(stretches + 1);
        for (std::size_t s = 0; s <= stretches; ++s)
            cuts_[s] = seq_.size() * s / stretches;
        saved_.assign(2 * stretches * sizeof(T), std::byte(0));
        auto save = [&](std::size_t at, std::uint32_t slot) {
            std::memcpy(&saved_[at * sizeof(T)], static_cast<const void*>(items + slot), sizeof(T));
        };
        for (std::size_t s = 0; s < stretches; ++s) {
            const std::size_t begin = cuts_[s], end = cuts_[s + 1];
            // Its last move reads the first slot the next stretch writes.
            if (end > begin && end < seq_.size() && !(seq_[end - 1] & kTail) && !(seq_[end] & kTail))
                save(2 * s + 1, seq_[end] & kSlot);
            // A cycle begun before it and closed in it reads the cycle's
            // first slot, which an earlier stretch wrote.
            const auto after = std::upper_bound(cycles_.begin(), cycles_.end(), begin,
                                                [](std::size_t at, const Cycle& c) { return at <= c.begin; });
            if (after != cycles_.begin() && std::prev(after)->tail >= begin && begin < end)
                save(2 * s, seq_[std::prev(after)->begin] & kSlot);
        }
    }

    template <class T>
    void move(T* items, std::size_t stretch) const {
        const std::size_t begin = cuts_[stretch], end = cuts_[stretch + 1];
        alignas(T) std::byte first[sizeof(T)];
        bool firstSaved = false;
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t e = seq_[k];
            if (e & kTail) {
                firstSaved = false;
                continue;
            }
            const std::uint32_t to = e & kSlot;
            if (e & kStart) {
                std::memcpy(first, static_cast<const void*>(items + to), sizeof(T));
                firstSaved = true;
            }
            const std::uint32_t next = seq_[k + 1];
            const void* from;
            if ((next & kTail) && (next & kCycle))
                from = firstSaved ? static_cast<const void*>(first) : &saved_[2 * stretch * sizeof(T)];
            else if (!(next & kTail) && k + 1 == end)
                from = &saved_[(2 * stretch + 1) * sizeof(T)];
            else
                from = items + (next & kSlot);
            std::memcpy(static_cast<void*>(items + to), from, sizeof(T));
        }
    }

private:
    static constexpr std::uint32_t kTail = 1u << 31;   // read, never written
    static constexpr std::uint32_t kCycle = 1u << 30;  // a cycle's close: its first slot again
    static constexpr std::uint32_t kStart = 1u << 29;  // a cycle's first slot
    static constexpr std::uint32_t kSlot = kStart - 1;
    struct Cycle {
        std::size_t begin = 0;  // its first slot's place in seq_
        std::size_t tail = 0;   // its close's
    };

    SlotPermutation(const std::uint32_t* from, std::size_t count, std::size_t slotCount) {
        std::vector<bool> source(slotCount), listed(slotCount);
        for (std::size_t i = 0; i < count; ++i)
            source[from[i]] = true;
        seq_.reserve(count + count / 8 + 16);
        // Chains: slot p ← from[p] ← from[from[p]] … until a slot past the
        // count, from each slot that held nothing listed.
        for (std::uint32_t p = 0; p < count; ++p) {
            if (source[p])
                continue;
            for (std::uint32_t j = p;;) {
                seq_.push_back(j);
                listed[j] = true;
                const std::uint32_t s = from[j];
                if (s >= count) {
                    seq_.push_back(s | kTail);
                    break;
                }
                j = s;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (listed[i] || from[i] == i)
                continue;
            const std::size_t begin = seq_.size();
            seq_.push_back(i | kStart);
            listed[i] = true;
            for (std::uint32_t j = from[i]; j != i; j = from[j]) {
                seq_.push_back(j);
                listed[j] = true;
            }
            cycles_.push_back({begin, seq_.size()});
            seq_.push_back(i | kTail | kCycle);
        }
    }

    std::vector<std::uint32_t> seq_;
    std::vector<Cycle> cycles_;
    std::vector<std::size_t> cuts_;
    std::vector<std::byte> saved_;
};
