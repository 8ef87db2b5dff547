#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "module/adpcm.h"

namespace {

// Deltas of 0, then rising and falling powers of two; nibble 15 is -128.
const uint8_t table[adpcm_table_bytes] = {0,    1,    2,    4,    8,    16,   32,   64,
                                          0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};

std::vector<uint8_t> packed_with(std::vector<uint8_t> nibbles)
{
    nibbles.insert(nibbles.begin(), std::begin(table), std::end(table));
    return nibbles;
}

TEST(Adpcm, LowNibbleFirstRunningSumWrapsIn8Bits)
{
    // 0x21: +1, +2; 0x77: +64, +64 (131 wraps to -125); 0x0F: -128, and the
    // high nibble of the last byte belongs to no frame of an odd count.
    std::vector<uint8_t> packed = packed_with({0x21, 0x77, 0x0F});
    int8_t frames[6] = {9, 9, 9, 9, 9, 9};
    decode_adpcm4(packed.data(), static_cast<int64_t>(packed.size()), frames, 5);
    const int8_t expected[6] = {1, 3, 67, -125, 3, 9};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(frames[k], expected[k]) << "frame " << k;
}

TEST(Adpcm, NibblesPastThePackedBytesCountAsZero)
{
    std::vector<uint8_t> packed = packed_with({0x21});
    packed.push_back(0x55);  // beyond the size handed over: never read
    int8_t frames[4] = {};
    decode_adpcm4(packed.data(), adpcm_table_bytes + 1, frames, 4);
    const int8_t expected[4] = {1, 3, 3, 3};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(frames[k], expected[k]) << "frame " << k;

    // Without a whole table the missing deltas are 0 as well.
    int8_t from_half_table[2] = {7, 7};
    decode_adpcm4(table, 8, from_half_table, 2);
    EXPECT_EQ(from_half_table[0], 0);
    EXPECT_EQ(from_half_table[1], 0);
}

TEST(Adpcm, PackedSizeIsTheTableAndHalfAByteAFrameRoundedUp)
{
    EXPECT_EQ(adpcm_packed_bytes(0), 16);
    EXPECT_EQ(adpcm_packed_bytes(1), 17);
    EXPECT_EQ(adpcm_packed_bytes(2), 17);
    EXPECT_EQ(adpcm_packed_bytes(5), 19);
    EXPECT_EQ(adpcm_packed_bytes(0xFFFFFFFFu), 16 + 0x80000000ll);
}

}  // namespace
