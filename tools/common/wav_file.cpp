/*
 * Builds the fixed 44-byte header in memory and writes samples at the file's current position. The
 * two are independent: the header needs the total data size, which write_wav_samples does not
 * track.
 */
#include "tools/common/wav_file.h"

#include <bit>
#include <cstring>
#include <vector>

#include "audio/output_ring.h"

namespace {

void put_u16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value)
{
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

}  // namespace

void make_wav_header(uint8_t header[wav_header_bytes], uint32_t data_bytes)
{
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, so 36 header bytes remain: 2,352 data bytes give
    // 2,388.
    put_u32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);  // PCM
    put_u16(header + 22, 2);
    put_u32(header + 24, show_mix_rate);
    // Bytes per second: 44,100 Hz would give 176,400.
    put_u32(header + 28, show_mix_rate * wav_bytes_per_sample);
    put_u16(header + 32, wav_bytes_per_sample);
    put_u16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
}

bool write_wav_samples(std::FILE* file, const int16_t* samples, uint32_t count)
{
    // A WAV is little-endian: on such a host the samples are the bytes.
    if constexpr (std::endian::native == std::endian::little)
        return std::fwrite(samples, wav_bytes_per_sample, count, file) == count;
    // Elsewhere each value is split low byte first, so 0x1234 becomes 34 12. The loop runs over 2
    // * count values because a stereo sample holds two.
    std::vector<uint8_t> bytes(size_t{count} * wav_bytes_per_sample);
    for (size_t i = 0; i < 2 * size_t{count}; ++i)
        put_u16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
