#pragma once
// Results of a costly pure function of a small integer, each worked out the
// first time it is asked for and read back after that. Keys outside the table
// are worked out every time. Two threads may ask at once (a tool measuring a
// song beside the mixing thread): both work out the same value, and a slot is
// published with release and read with acquire, so neither sees half of one.
// A table has static storage: it starts empty and allocates nothing.
#include <atomic>
#include <cstdint>

template <int32_t Lowest, int32_t Count>
struct MemoTable {
    std::atomic<int32_t> values[Count];
    std::atomic<uint8_t> known[Count];  // 1 once values holds the slot's result

    template <class Compute>
    int32_t get(int64_t key, Compute compute)
    {
        const int64_t slot = key - Lowest;
        if (slot < 0 || slot >= Count)
            return compute(key);
        if (known[slot].load(std::memory_order_acquire))
            return values[slot].load(std::memory_order_relaxed);
        const int32_t value = compute(key);
        values[slot].store(value, std::memory_order_relaxed);
        known[slot].store(1, std::memory_order_release);
        return value;
    }
};
