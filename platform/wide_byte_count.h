#pragma once
// Output devices that report bytes played as a 32-bit count wrap after 4 GiB,
// about 6.8 hours of 44.1 kHz 16-bit stereo, and since 2^30 samples are no
// multiple of the ring, the position inside the ring would jump there. Readings
// taken far more often than that extend to a 64-bit count that never wraps.
#include <cstdint>

struct WideByteCount {
    uint64_t bytes;         // played since the count began
    uint32_t last_reading;  // the device's count at the previous reading
};

// Moves the count on by the bytes played since the previous reading. The first
// reading is taken against a device count of 0.
inline uint64_t widen_byte_count(WideByteCount* count, uint32_t reading)
{
    count->bytes += static_cast<uint32_t>(reading - count->last_reading);
    count->last_reading = reading;
    return count->bytes;
}
