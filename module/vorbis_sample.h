#pragma once
// Samples stored as an Ogg Vorbis stream: 4 bytes with the byte count of the
// original frames, then the stream.
#include <cstdint>

// True when the stored bytes start like such a sample.
bool is_vorbis_sample(const uint8_t* bytes, int64_t size);
// Whether this build holds a decoder.
bool vorbis_decoder_built();

struct VorbisFrames {
    int16_t* frames;   // malloc'ed, mixed down to one channel; null on failure
    uint32_t count;
};

// Decodes up to wanted frames of the stream that follows the 4-byte prefix.
// Every channel counts the same in the mix-down. On failure (no stream, a broken
// one, or out of memory) frames is null and reason says why.
VorbisFrames decode_vorbis_sample(const uint8_t* bytes, int64_t size, uint32_t wanted,
                                  const char** reason);
