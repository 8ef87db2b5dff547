#include "platform/wide_byte_count.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint64_t wrap = uint64_t{1} << 32;
constexpr uint64_t ring_bytes = 100 * 884 * 4;  // the output ring: 100 blocks of 884 samples

// A device whose true count of bytes played is 64 bits wide but which reports
// only its low 32 bits, as a waveOut position in bytes does.
struct FakeDevice {
    uint64_t played;
    uint32_t reading() const { return static_cast<uint32_t>(played); }
};

TEST(WideByteCount, FollowsTheTrueCountAcrossWraps)
{
    struct Case {
        const char* name;
        uint64_t start;  // true count at the first reading
        uint64_t step;   // bytes played between readings
        int readings;
    };
    const Case cases[] = {
        {"polls every 5 ms across the first wrap", wrap - 10 * 882, 882, 40},
        {"one block per poll across the first wrap", wrap - 3 * 3536 - 1, 3536, 10},
        {"a reading at exactly 2^32 bytes", wrap - 4 * 4096, 4096, 8},
        {"across the second and third wrap", 2 * wrap - 7, wrap - 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device{0};
        WideByteCount count{};
        // The count starts at 0 with the device; reach the case's start in
        // steps the extension can follow.
        while (device.played + (wrap - 1) < c.start) {
            device.played += wrap - 1;
            widen_byte_count(&count, device.reading());
        }
        device.played = c.start;
        EXPECT_EQ(widen_byte_count(&count, device.reading()), c.start);
        for (int i = 0; i < c.readings; ++i) {
            device.played += c.step;
            const uint64_t widened = widen_byte_count(&count, device.reading());
            ASSERT_EQ(widened, device.played) << "reading " << i;
            EXPECT_EQ(widened % ring_bytes, device.played % ring_bytes);
        }
    }
}

TEST(WideByteCount, AReadingAfterExactly4GiBIsNotTakenForTheStart)
{
    FakeDevice device{0};
    WideByteCount count{};
    EXPECT_EQ(widen_byte_count(&count, device.reading()), 0u);
    device.played = wrap - 4;
    EXPECT_EQ(widen_byte_count(&count, device.reading()), wrap - 4);
    device.played = wrap;
    ASSERT_EQ(device.reading(), 0u);
    EXPECT_EQ(widen_byte_count(&count, device.reading()), wrap);
    // The plain 32-bit count would put the ring back at its first block here,
    // though the device is 2^32 mod the ring's length into it.
    EXPECT_NE(uint64_t{device.reading()} % ring_bytes, wrap % ring_bytes);
    EXPECT_EQ(count.bytes % ring_bytes, wrap % ring_bytes);
}

TEST(WideByteCount, ARepeatedReadingAddsNothing)
{
    WideByteCount count{};
    widen_byte_count(&count, 4000);
    EXPECT_EQ(widen_byte_count(&count, 4000), 4000u);
    EXPECT_EQ(widen_byte_count(&count, 4004), 4004u);
}

}  // namespace
