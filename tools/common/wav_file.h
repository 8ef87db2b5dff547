#pragma once
// 16-bit stereo PCM WAV at the mix rate, little-endian whatever the machine.
#include <cstdint>
#include <cstdio>

constexpr int wav_header_bytes = 44;
constexpr int wav_bytes_per_sample = 4;  // one stereo sample: left, right

void make_wav_header(uint8_t header[wav_header_bytes], uint32_t data_bytes);
// Writes count interleaved stereo samples. False on a write error.
bool write_wav_samples(std::FILE* file, const int16_t* samples, uint32_t count);
