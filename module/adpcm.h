#pragma once
// The 4-bit ADPCM sample packing some trackers store in XM files: a table of 16
// signed deltas, then one nibble per frame, low nibble first. Each nibble picks a
// delta that is added, with 8-bit wrap-around, to a running value starting at 0;
// the running values are the sample's plain 8-bit frames.
#include <cstdint>

constexpr int32_t adpcm_table_bytes = 16;

// Bytes a packed sample of frame_count frames takes in the file, table included.
inline int64_t adpcm_packed_bytes(uint32_t frame_count)
{
    return adpcm_table_bytes + (int64_t{frame_count} + 1) / 2;
}

// Writes frame_count plain 8-bit frames from packed (table, then nibbles);
// packed_size bytes are there to read, and nibbles past them count as 0.
void decode_adpcm4(const uint8_t* packed, int64_t packed_size, int8_t* frames,
                   uint32_t frame_count);
