// Sample headers and sample data of an XM module.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "module/adpcm.h"
#include "module/vorbis_sample.h"
#include "module/xm_reading.h"

namespace {

constexpr uint8_t max_volume = 64;
constexpr uint32_t slack_frames = 8;
constexpr uint8_t adpcm_mark = 0xAD;

// Playback ends or turns at loop_start + loop_length and the guard frame is
// written there, so a loop must lie inside the frames: one that runs past the end
// is cut there, one that starts at or beyond it is no loop.
void fit_loop(Sample* sample)
{
    if (sample->loop_mode != 1 && sample->loop_start >= sample->length)
        sample->loop_mode = 1;
    if (sample->loop_mode == 1) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
    } else if (sample->loop_length > sample->length - sample->loop_start) {
        sample->loop_length = sample->length - sample->loop_start;
    }
}

template <class Frame>
void write_guard_frame(const Sample* sample, Frame* frames)
{
    uint32_t loop_end = sample->loop_start + sample->loop_length;
    if (sample->loop_mode == 4)
        frames[loop_end] = frames[loop_end - 1];
    else if (sample->loop_mode == 2)
        frames[loop_end] = frames[sample->loop_start];
}

void write_guard_frame(Sample* sample)
{
    for (int16_t* frames : {sample->data, sample->right_data}) {
        if (!frames)
            continue;
        if (sample->bits == 8)
            write_guard_frame(sample, reinterpret_cast<int8_t*>(frames));
        else
            write_guard_frame(sample, frames);
    }
}

// A zero-filled buffer for length + slack frames of the sample's bits.
int16_t* allocate_frames(const Sample* sample)
{
    return static_cast<int16_t*>(
        std::calloc(size_t{sample->length} + slack_frames, sample->bits / 8u));
}

// Frames the file still holds for a sample whose data starts `available` bytes
// before its end.
int64_t frames_available(const Sample* sample, const SampleSource& source, int64_t available)
{
    if (source.adpcm)
        return available > adpcm_table_bytes ? (available - adpcm_table_bytes) * 2 : 0;
    const int64_t frames = available / (sample->bits / 8);
    if (!source.stereo)
        return frames;
    // The right half starts after the whole left half: only frames with both
    // halves there are kept.
    const int64_t right = frames - int64_t{sample->length};
    return right > 0 ? right : 0;
}

// The frames of one half from its stored bytes, delta-decoded unless a hook
// supplied them as plain values: 8-bit frames stay bytes, 16-bit frames are
// put together low byte first.
void decode_half(int16_t* frames, const uint8_t* bytes, uint32_t count, uint8_t bits, bool delta)
{
    if (bits == 8) {
        auto* eight = reinterpret_cast<int8_t*>(frames);
        uint8_t sum = 0;
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t value = bytes[k];
            if (delta)
                value = sum = static_cast<uint8_t>(sum + value);
            eight[k] = static_cast<int8_t>(value);
        }
        return;
    }
    uint16_t sum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint16_t value = static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
        if (delta)
            value = sum = static_cast<uint16_t>(sum + value);
        frames[k] = static_cast<int16_t>(value);
    }
}

// Both halves, each in frames of its own: the left in the sample's data, the
// right in right_data, which has the same length, slack and guard frame.
bool read_stereo_frames(Song* song, ModuleStream* stream, Sample* sample, uint32_t stored_length,
                        int32_t instrument_index, int32_t sample_index)
{
    // The right half starts after the whole stored left half; of it only the
    // frames kept are read, so a file cut short costs no more than its bytes.
    const uint32_t frame_bytes = sample->bits / 8u;
    const size_t half_bytes = size_t{stored_length} * frame_bytes;
    const size_t read_bytes = half_bytes + size_t{sample->length} * frame_bytes;
    auto* bytes = static_cast<uint8_t*>(std::calloc(read_bytes, 1));
    sample->right_data = allocate_frames(sample);
    if (!bytes || !sample->right_data) {
        std::free(bytes);
        set_load_error("out of memory");
        return false;
    }
    const auto byte_count = static_cast<int32_t>(read_bytes);
    if (song->sample_loader_hook)
        song->sample_loader_hook(bytes, byte_count, sample->bits, instrument_index, sample_index);
    else
        stream_read(bytes, byte_count, stream);
    const bool delta = !song->sample_loader_hook;
    decode_half(sample->data, bytes, sample->length, sample->bits, delta);
    decode_half(sample->right_data, bytes + half_bytes, sample->length, sample->bits, delta);
    std::free(bytes);
    return true;
}

// Unpacks ADPCM data into plain 8-bit frames at the start of the sample's buffer.
bool read_adpcm_frames(ModuleStream* stream, Sample* sample, const SampleSource& source,
                       int64_t available)
{
    int64_t packed_size = source.stored_bytes < available ? source.stored_bytes : available;
    auto* packed = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(packed_size)));
    if (!packed) {
        set_load_error("out of memory");
        return false;
    }
    int32_t got = stream_read(packed, static_cast<int32_t>(packed_size), stream);
    decode_adpcm4(packed, got > 0 ? got : 0, reinterpret_cast<int8_t*>(sample->data),
                  sample->length);
    std::free(packed);
    return true;
}

// Reads and decodes a sample stored as Ogg Vorbis; the header's length counts
// the stored bytes, the prefix the bytes of the frames before compression, and
// the loop fields count those frames. A stream that is cut short or broken
// refuses the module rather than play whatever part of it decodes.
bool read_vorbis_frames(ModuleStream* stream, Sample* sample, const SampleSource& source,
                        int64_t available, int32_t instrument_index, int32_t sample_index)
{
    const int64_t stored = source.stored_bytes < available ? source.stored_bytes : available;
    auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stored)));
    if (!bytes) {
        set_load_error("out of memory");
        return false;
    }
    const int32_t got = stream_read(bytes, static_cast<int32_t>(stored), stream);
    const uint32_t original_bytes = u32_at(bytes);
    // Two-channel frames were counted with both channels; the stream holds
    // them side by side.
    const uint32_t wanted = original_bytes / (sample->bits / 8u) / (source.stereo ? 2u : 1u);
    const char* reason = "";
    VorbisFrames decoded = decode_vorbis_sample(bytes, got > 0 ? got : 0, wanted, &reason);
    std::free(bytes);
    if (!decoded.frames) {
        if (std::strcmp(reason, "out of memory") == 0)
            set_load_error("out of memory");
        else
            set_load_error("instrument %d sample %d: %s", instrument_index + 1, sample_index + 1,
                           reason);
        return false;
    }
    sample->length = decoded.count;
    fit_loop(sample);
    sample->data = static_cast<int16_t*>(
        std::realloc(decoded.frames, (size_t{decoded.count} + slack_frames) * sizeof(int16_t)));
    if (!sample->data) {
        std::free(decoded.frames);
        set_load_error("out of memory");
        return false;
    }
    std::memset(sample->data + decoded.count, 0, slack_frames * sizeof(int16_t));
    sample->bits = 16;
    write_guard_frame(sample);
    return true;
}

// True when the sample's stored bytes start like an Ogg Vorbis sample; the
// stream is left where it was.
bool stored_as_vorbis(ModuleStream* stream, const SampleSource& source, int64_t available)
{
    uint8_t start[8] = {};
    if (source.adpcm || source.stored_bytes < sizeof start || available < int64_t{sizeof start})
        return false;
    const int32_t here = stream_tell(stream);
    stream_read(start, sizeof start, stream);
    stream_seek(stream, here, 0);
    return is_vorbis_sample(start, sizeof start);
}

}  // namespace

SampleSource read_sample_header(Sample* sample, const uint8_t* header)
{
    sample->length = u32_at(header);
    sample->loop_start = u32_at(header + 4);
    sample->loop_length = u32_at(header + 8);
    sample->volume = header[12] > max_volume ? max_volume : header[12];
    sample->finetune = static_cast<int8_t>(header[13]);
    uint8_t type = header[14];
    sample->loop_mode = 1;
    sample->bits = 8;
    if (type & 0x01)
        sample->loop_mode = 2;
    if (type & 0x02)
        sample->loop_mode = 4;
    if (type & 0x10)
        sample->bits = 16;
    if (sample->loop_mode == 1) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
    }
    if (sample->bits == 16) {
        sample->length >>= 1;
        sample->loop_start >>= 1;
        sample->loop_length >>= 1;
    }
    // Two-channel data counts the frames of both halves; each half holds half
    // as many.
    const bool stereo = type & 0x20;
    if (stereo) {
        sample->length >>= 1;
        sample->loop_start >>= 1;
        sample->loop_length >>= 1;
    }
    if (sample->loop_length == 0) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
        sample->loop_mode = 1;
    }
    sample->panning = header[15];
    sample->relative_note = static_cast<int8_t>(header[16]);

    // The packing is only ever written for 8-bit mono data (type bit 5 marks the
    // two-channel data of other trackers); an empty sample stores not even its table.
    SampleSource source{u32_at(header), false, stereo};
    if (header[17] == adpcm_mark && sample->bits == 8 && !stereo && sample->length > 0) {
        source.adpcm = true;
        int64_t packed = adpcm_packed_bytes(sample->length);
        source.stored_bytes = packed > std::numeric_limits<uint32_t>::max()
                                  ? std::numeric_limits<uint32_t>::max()
                                  : static_cast<uint32_t>(packed);
    }
    return source;
}

bool load_sample_data(Song* song, ModuleStream* stream, Sample* sample,
                      const SampleSource& source, int32_t file_size, int32_t instrument_index,
                      int32_t sample_index, int64_t* bytes_missing)
{
    int64_t data_start = stream_tell(stream);
    int64_t available = file_size - data_start;
    if (available < 0)
        available = 0;
    // An empty sample stores nothing, whatever its header claims.
    *bytes_missing = sample->length > 0 && source.stored_bytes > available
                         ? source.stored_bytes - available
                         : 0;
    if (!song->sample_loader_hook && sample->length > 0 &&
        stored_as_vorbis(stream, source, available)) {
        const bool read = read_vorbis_frames(stream, sample, source, available, instrument_index,
                                             sample_index);
        seek_to(stream, data_start + source.stored_bytes);
        return read;
    }
    uint32_t frame_bytes = sample->bits / 8u;
    const uint32_t stored_length = sample->length;
    int64_t frames_there = frames_available(sample, source, available);
    if (int64_t{sample->length} > frames_there)
        sample->length = static_cast<uint32_t>(frames_there);
    fit_loop(sample);

    // Frames keep the bits they were stored with: the mixer reads an 8-bit frame
    // as the 16-bit value of its byte shifted up, so they take half the memory
    // and sound the same.
    if (sample->length > 0) {
        sample->data = allocate_frames(sample);
        if (!sample->data) {
            set_load_error("out of memory");
            return false;
        }
    }
    if (sample->length > 0 && source.stereo) {
        if (!read_stereo_frames(song, stream, sample, stored_length, instrument_index,
                                sample_index))
            return false;
        write_guard_frame(sample);
    } else if (sample->length > 0) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(sample->data);
        auto byte_count = static_cast<int32_t>(sample->length * frame_bytes);
        if (song->sample_loader_hook)
            song->sample_loader_hook(bytes, byte_count, sample->bits, instrument_index,
                                     sample_index);
        else if (source.adpcm) {
            if (!read_adpcm_frames(stream, sample, source, available))
                return false;
        } else
            stream_read(bytes, byte_count, stream);
        // Unpacked ADPCM frames and a hook's are plain values already.
        const bool delta = !song->sample_loader_hook && !source.adpcm;
        decode_half(sample->data, bytes, sample->length, sample->bits, delta);
        write_guard_frame(sample);
    }
    seek_to(stream, data_start + source.stored_bytes);
    return true;
}
