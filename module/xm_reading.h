#pragma once
// What the XM loader's two files share: little-endian fields, a seek that
// cannot wrap, the reason a load failed, and the reading of samples.
#include <cstdint>

#include "module/file_stream.h"
#include "module/module.h"

// Sets the reason last_load_error() gives on this thread.
__attribute__((format(printf, 1, 2))) void set_load_error(const char* format, ...);
// Adds one to the Song's warnings; false only when memory ran out.
__attribute__((format(printf, 2, 3))) bool add_load_warning(Song* song, const char* format, ...);
// 1234567 as "1,234,567", in a buffer of at least 16 bytes.
const char* grouped(char* buffer, int64_t value);
uint16_t u16_at(const uint8_t* bytes);
uint32_t u32_at(const uint8_t* bytes);
// Seeks with an offset that may not fit the callbacks' 32 bits; no file served
// through them is longer than that, so the end of any file is reached either way.
void seek_to(ModuleStream* stream, int64_t offset);

constexpr uint32_t sample_header_fields = 18;  // through the reserved byte
constexpr uint32_t sample_name_bytes = 22;     // follows the fields

// How one sample's data is stored, kept from its header until the data is read:
// in the older layouts every sample header comes long before any data.
struct SampleSource {
    uint32_t stored_bytes;
    bool adpcm;
    bool stereo;  // left frames, then right frames, each half delta-coded on its own
};

// Fills the sample from its header and says how its data is stored.
SampleSource read_sample_header(Sample* sample, const uint8_t* header);
// Reads one sample's stored bytes (or takes them from the hook) and turns them
// into 16-bit frames with slack and guard frame. A file that ends early keeps the
// frames that are there; the stream always ends up after the stored byte count,
// so an odd 16-bit byte count does not shift the samples that follow.
// bytes_missing receives how many of the stored bytes the file lacks.
bool load_sample_data(Song* song, ModuleStream* stream, Sample* sample,
                      const SampleSource& source, int32_t file_size, int32_t instrument_index,
                      int32_t sample_index, int64_t* bytes_missing);
