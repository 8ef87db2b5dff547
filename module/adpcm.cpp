/*
 * Expands delta-coded nibbles front to back, each frame building on the last.
 */
#include "module/adpcm.h"

void decode_adpcm4(const uint8_t* packed, int64_t packed_size, int8_t* frames,
                   uint32_t frame_count)
{
    // Zeroed, so entries a short input lacks add nothing.
    int8_t table[adpcm_table_bytes] = {};
    for (int32_t i = 0; i < adpcm_table_bytes && i < packed_size; ++i)
        table[i] = static_cast<int8_t>(packed[i]);
    uint8_t value = 0;
    for (uint32_t k = 0; k < frame_count; ++k) {
        const int64_t at = adpcm_table_bytes + k / 2;
        // A missing byte still adds table[0], which need not be zero.
        const uint8_t byte = at < packed_size ? packed[at] : 0;
        const uint8_t nibble = (k & 1) ? byte >> 4 : byte & 0x0F;
        // Unsigned sum: 127 plus 1 gives 128, stored as -128.
        value = static_cast<uint8_t>(value + static_cast<uint8_t>(table[nibble]));
        frames[k] = static_cast<int8_t>(value);
    }
}
