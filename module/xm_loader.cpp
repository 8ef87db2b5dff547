#include "module/xm_loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "module/file_stream.h"
#include "player/player.h"

// A module file is outside input. Whatever its header fields say, the loader only
// writes inside the records it allocated, and it leaves a Song whose indices stay
// inside those records: 1..32 channels, an order list of 1..256 entries naming only
// existing patterns, a restart position inside it, envelopes of at most 12 points,
// and sample loops inside the frames. Flaws with a plainly safe reading are mended;
// the rest refuse the module with a reason in last_load_error().

namespace {

constexpr int32_t max_channels = 32;
constexpr int32_t max_orders = 256;
constexpr int32_t max_instruments = 128;   // a cell names at most instrument 128
constexpr int32_t max_samples = 16;
constexpr uint8_t max_envelope_points = 12;
constexpr uint8_t max_volume = 64;
constexpr uint32_t slack_frames = 8;
constexpr int32_t max_packed_size = 0xFFFF;
constexpr int32_t implied_rows = 64;       // a pattern the orders name but the file lacks
constexpr char xm_id[] = "Extended Module: ";
constexpr int32_t xm_id_size = 17;

// Per thread, so songs loaded side by side each keep their own reason.
thread_local char load_error[200];

__attribute__((format(printf, 1, 2))) void set_load_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(load_error, sizeof load_error, format, arguments);
    va_end(arguments);
}

uint16_t u16_at(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t u32_at(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Seeks with an offset that may not fit the callbacks' 32 bits; no file served
// through them is longer than that, so the end of any file is reached either way.
void seek_to(ModuleStream* stream, int64_t offset)
{
    if (offset < 0)
        offset = 0;
    if (offset > std::numeric_limits<int32_t>::max())
        offset = std::numeric_limits<int32_t>::max();
    stream_seek(stream, static_cast<int32_t>(offset), 0);
}

int32_t stream_size(ModuleStream* stream)
{
    int32_t here = stream_tell(stream);
    stream_seek(stream, 0, 2);
    int32_t size = stream_tell(stream);
    stream_seek(stream, here, 0);
    return size > 0 ? size : 0;
}

// The cells of one pattern from its packed bytes. Decoding stops where the bytes
// end, so packed data shorter than the pattern leaves the rest of the cells empty
// and never reaches into what follows.
void unpack_cells(NoteCell* cells, int64_t cell_count, const uint8_t* packed, int32_t size)
{
    int32_t position = 0;
    auto next = [&]() -> uint8_t { return position < size ? packed[position++] : 0; };
    for (int64_t i = 0; i < cell_count && position < size; ++i) {
        NoteCell& cell = cells[i];
        uint8_t first = next();
        if (first & 0x80) {
            if (first & 0x01) cell.note = next();
            if (first & 0x02) cell.instrument = next();
            if (first & 0x04) cell.volume_column = next();
            if (first & 0x08) cell.effect = next();
            if (first & 0x10) cell.effect_param = next();
        } else {
            cell.note = first;
            cell.instrument = next();
            cell.volume_column = next();
            cell.effect = next();
            cell.effect_param = next();
        }
        if (cell.note == 97)
            cell.note = 255;
        if (cell.instrument > 128)
            cell.instrument = 0;
    }
}

NoteCell* allocate_cells(int32_t row_count, int32_t channel_count)
{
    return static_cast<NoteCell*>(
        std::calloc(static_cast<size_t>(row_count) * static_cast<size_t>(channel_count),
                    sizeof(NoteCell)));
}

bool load_patterns(Song* song, ModuleStream* stream, int32_t stored_patterns)
{
    song->patterns = static_cast<Pattern*>(
        std::calloc(static_cast<size_t>(song->pattern_slots), sizeof(Pattern)));
    if (!song->patterns) {
        set_load_error("out of memory");
        return false;
    }
    uint8_t* packed = static_cast<uint8_t*>(std::malloc(max_packed_size));
    if (!packed) {
        set_load_error("out of memory");
        return false;
    }
    bool loaded = true;
    for (int32_t i = 0; i < stored_patterns && loaded; ++i) {
        Pattern& pattern = song->patterns[i];
        uint8_t header[9] = {};
        stream_read(header, sizeof header, stream);
        pattern.row_count = u16_at(header + 5);
        int32_t packed_size = u16_at(header + 7);
        if (pattern.row_count > 0) {
            pattern.cells = allocate_cells(pattern.row_count, song->channel_count);
            if (!pattern.cells) {
                set_load_error("out of memory");
                loaded = false;
                break;
            }
        }
        if (packed_size == 0)
            continue;
        // All packed bytes are consumed whatever the cells need, so the next
        // pattern starts where the stored size says.
        int32_t got = stream_read(packed, packed_size, stream);
        if (got < 0)
            got = 0;
        unpack_cells(pattern.cells,
                     int64_t{pattern.row_count} * song->channel_count, packed, got);
    }
    std::free(packed);
    if (!loaded)
        return false;

    for (int32_t i = stored_patterns; i < song->pattern_count; ++i) {
        song->patterns[i].row_count = implied_rows;
        song->patterns[i].cells = allocate_cells(implied_rows, song->channel_count);
        if (!song->patterns[i].cells) {
            set_load_error("out of memory");
            return false;
        }
    }
    return true;
}

void read_envelope(EnvelopePoint* points, const uint8_t* bytes)
{
    for (int i = 0; i < max_envelope_points; ++i) {
        points[i].position = u16_at(bytes + 4 * i);
        points[i].value = u16_at(bytes + 4 * i + 2);
    }
}

// The envelope step reads the point after the current one and jumps to the loop
// start point; with at most 12 points and indices up to 11 every read stays
// inside the 20 points of the record.
void fit_envelope(uint8_t& point_count, uint8_t& sustain, uint8_t& loop_start,
                  uint8_t& loop_end, uint8_t& flags)
{
    if (point_count > max_envelope_points)
        point_count = max_envelope_points;
    uint8_t last = max_envelope_points - 1;
    if (sustain > last) sustain = last;
    if (loop_start > last) loop_start = last;
    if (loop_end > last) loop_end = last;
    if (point_count < 2)
        flags = 0;
}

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

void read_sample_header(Sample* sample, const uint8_t* header)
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
    if (sample->loop_length == 0) {
        sample->loop_start = 0;
        sample->loop_length = sample->length;
        sample->loop_mode = 1;
    }
    sample->panning = header[15];
    sample->relative_note = static_cast<int8_t>(header[16]);
}

// Reads one sample's stored bytes (or takes them from the hook) and turns them
// into 16-bit frames with slack and guard frame. A file that ends early keeps the
// frames that are there; the stream always ends up after the stored byte count,
// so an odd 16-bit byte count does not shift the samples that follow.
bool load_sample_data(Song* song, ModuleStream* stream, Sample* sample, uint32_t stored_bytes,
                      int32_t file_size, int32_t instrument_index, int32_t sample_index)
{
    int64_t data_start = stream_tell(stream);
    int64_t available = file_size - data_start;
    if (available < 0)
        available = 0;
    uint32_t frame_bytes = sample->bits / 8u;
    if (int64_t{sample->length} * frame_bytes > available)
        sample->length = static_cast<uint32_t>(available / frame_bytes);
    fit_loop(sample);

    if (sample->length > 0) {
        sample->data = static_cast<int16_t*>(
            std::calloc(size_t{sample->length} + slack_frames, sizeof(int16_t)));
        if (!sample->data) {
            set_load_error("out of memory");
            return false;
        }
        uint8_t* bytes = reinterpret_cast<uint8_t*>(sample->data);
        auto byte_count = static_cast<int32_t>(sample->length * frame_bytes);
        if (song->sample_loader_hook)
            song->sample_loader_hook(bytes, byte_count, sample->bits, instrument_index,
                                     sample_index);
        else
            stream_read(bytes, byte_count, stream);

        int16_t* frames = sample->data;
        if (sample->bits == 8) {
            // In place from the end: frame k covers bytes 2k and 2k + 1, which are
            // already used by the time k is reached.
            for (uint32_t k = sample->length; k-- > 0;) {
                uint8_t high = bytes[k];
                frames[k] = static_cast<int16_t>(high << 8);
            }
        } else {
            for (uint32_t k = 0; k < sample->length; ++k) {
                uint8_t low = bytes[2 * k];
                uint8_t high = bytes[2 * k + 1];
                frames[k] = static_cast<int16_t>(low | high << 8);
            }
        }
        sample->bits = 16;
        if (!song->sample_loader_hook) {
            uint16_t sum = 0;
            for (uint32_t k = 0; k < sample->length; ++k) {
                sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(frames[k]));
                frames[k] = static_cast<int16_t>(sum);
            }
        }
        uint32_t loop_end = sample->loop_start + sample->loop_length;
        if (sample->loop_mode == 4)
            frames[loop_end] = frames[loop_end - 1];
        else if (sample->loop_mode == 2)
            frames[loop_end] = frames[sample->loop_start];
    }
    seek_to(stream, data_start + stored_bytes);
    return true;
}

bool load_instrument(Song* song, ModuleStream* stream, int32_t index, int32_t file_size)
{
    Instrument& instrument = song->instruments[index];
    int32_t start = stream_tell(stream);
    uint8_t size_bytes[4] = {};
    stream_read(size_bytes, sizeof size_bytes, stream);
    uint32_t header_size = u32_at(size_bytes);
    if (header_size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        set_load_error("instrument %d header size %u moves the stream before the instrument",
                       index + 1, header_size);
        return false;
    }
    int64_t next = int64_t{start} + header_size;

    // Name (22 bytes), type (1), sample count (2).
    uint8_t name_and_count[25] = {};
    stream_read(name_and_count, sizeof name_and_count, stream);
    std::memcpy(instrument.name, name_and_count, 22);
    int32_t sample_count = u16_at(name_and_count + 23);
    if (sample_count > max_samples) {
        set_load_error("instrument %d has %d samples (at most %d)", index + 1, sample_count,
                       max_samples);
        return false;
    }
    instrument.sample_count = sample_count;
    if (sample_count == 0) {
        for (Sample*& slot : instrument.samples)
            slot = &empty_sample;
        seek_to(stream, next);
        return true;
    }

    // Sample header size, sample map, two envelopes of 12 points, then 16 bytes
    // from the volume point count to the fade-out.
    uint8_t header[4 + 96 + 48 + 48 + 16] = {};
    stream_read(header, sizeof header, stream);
    std::memcpy(instrument.sample_map, header + 4, sizeof instrument.sample_map);
    read_envelope(instrument.volume_envelope, header + 100);
    read_envelope(instrument.panning_envelope, header + 148);
    const uint8_t* fields = header + 196;
    instrument.volume_point_count = fields[0];
    instrument.panning_point_count = fields[1];
    instrument.volume_sustain = fields[2];
    instrument.volume_loop_start = fields[3];
    instrument.volume_loop_end = fields[4];
    instrument.panning_sustain = fields[5];
    instrument.panning_loop_start = fields[6];
    instrument.panning_loop_end = fields[7];
    instrument.volume_flags = fields[8];
    instrument.panning_flags = fields[9];
    instrument.vibrato_type = fields[10];
    instrument.vibrato_sweep = fields[11];
    instrument.vibrato_depth = fields[12];
    instrument.vibrato_rate = fields[13];
    instrument.fadeout = static_cast<uint16_t>(u16_at(fields + 14) * 2);
    fit_envelope(instrument.volume_point_count, instrument.volume_sustain,
                 instrument.volume_loop_start, instrument.volume_loop_end,
                 instrument.volume_flags);
    fit_envelope(instrument.panning_point_count, instrument.panning_sustain,
                 instrument.panning_loop_start, instrument.panning_loop_end,
                 instrument.panning_flags);
    seek_to(stream, next);

    uint32_t stored_bytes[max_samples] = {};
    for (int32_t j = 0; j < sample_count; ++j) {
        auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
        if (!sample) {
            set_load_error("out of memory");
            return false;
        }
        instrument.samples[j] = sample;
        uint8_t sample_header[40] = {};
        stream_read(sample_header, sizeof sample_header, stream);
        stored_bytes[j] = u32_at(sample_header);
        read_sample_header(sample, sample_header);
        std::memcpy(sample->name, sample_header + 18, 22);
    }
    for (int32_t j = sample_count; j < max_samples; ++j)
        instrument.samples[j] = &empty_sample;

    for (int32_t j = 0; j < sample_count; ++j) {
        if (!load_sample_data(song, stream, instrument.samples[j], stored_bytes[j], file_size,
                              index, j))
            return false;
    }
    return true;
}

}  // namespace

const char* last_load_error()
{
    return load_error;
}

bool load_xm(Song* song, ModuleStream* stream)
{
    load_error[0] = 0;
    if (!song || !stream) {
        set_load_error("nothing to load");
        return false;
    }
    int32_t file_size = stream_size(stream);

    stream_seek(stream, 0, 0);
    uint8_t id[xm_id_size] = {};
    stream_read(id, xm_id_size, stream);
    if (std::memcmp(id, xm_id, xm_id_size) != 0) {
        set_load_error("not an XM module (no \"Extended Module: \" at the start)");
        return false;
    }

    song->tick_callback = play_tick;
    song->initial_global_volume = 64;

    // Song name (20 bytes), a marker byte, tracker name (20 bytes).
    uint8_t names[41] = {};
    stream_read(names, sizeof names, stream);
    std::memcpy(song->name, names, 20);
    std::memcpy(song->tracker_name, names + 21, 20);

    stream_seek(stream, 60, 0);
    uint8_t header[276] = {};
    stream_read(header, sizeof header, stream);
    uint32_t header_size = u32_at(header);
    if (header_size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        set_load_error("module header size %u moves the stream before the header",
                       header_size);
        return false;
    }
    int32_t song_length = u16_at(header + 4);
    int32_t restart_position = u16_at(header + 6);
    int32_t channel_count = u16_at(header + 8);
    int32_t stored_patterns = u16_at(header + 10);
    int32_t instrument_count = u16_at(header + 12);
    if (channel_count < 1 || channel_count > max_channels) {
        set_load_error("channel count %d (1..%d supported)", channel_count, max_channels);
        return false;
    }
    // An empty order list still plays its first entry; a longer one than the
    // table holds is cut to the table.
    if (song_length < 1)
        song_length = 1;
    if (song_length > max_orders)
        song_length = max_orders;
    if (restart_position >= song_length)
        restart_position = 0;
    if (instrument_count > max_instruments)
        instrument_count = max_instruments;

    song->song_length = static_cast<int16_t>(song_length);
    song->restart_position = static_cast<int16_t>(restart_position);
    song->channel_count = static_cast<int16_t>(channel_count);
    song->instrument_count = static_cast<int16_t>(instrument_count);
    song->song_flags = static_cast<int16_t>(u16_at(header + 14));
    song->default_speed = static_cast<int16_t>(u16_at(header + 16));
    song->default_bpm = static_cast<int16_t>(u16_at(header + 18));
    std::memcpy(song->orders, header + 20, sizeof song->orders);
    seek_to(stream, int64_t{60} + header_size);

    song->pattern_count = 0;
    for (int32_t i = 0; i < song->song_length; ++i) {
        if (song->orders[i] >= song->pattern_count)
            song->pattern_count = song->orders[i] + 1;
    }
    song->pattern_slots =
        stored_patterns > song->pattern_count ? stored_patterns : song->pattern_count;
    if (!load_patterns(song, stream, stored_patterns))
        return false;

    if (instrument_count > 0) {
        song->instruments = static_cast<Instrument*>(
            std::calloc(static_cast<size_t>(instrument_count), sizeof(Instrument)));
        if (!song->instruments) {
            set_load_error("out of memory");
            return false;
        }
    }
    for (int32_t i = 0; i < instrument_count; ++i) {
        if (!load_instrument(song, stream, i, file_size))
            return false;
    }
    return true;
}

namespace {

Song* load_song(ModuleStream* stream, SampleLoaderHook sample_loader_hook)
{
    auto* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
    if (!song) {
        stream_close(stream);
        set_load_error("out of memory");
        return nullptr;
    }
    song->sample_loader_hook = sample_loader_hook;
    bool loaded = load_xm(song, stream);
    stream_close(stream);
    if (loaded)
        return song;
    song_free(song);
    return nullptr;
}

}  // namespace

Song* song_create(const void* source, SampleLoaderHook sample_loader_hook)
{
    load_error[0] = 0;
    ModuleStream* stream = stream_open(source);
    if (!stream) {
        set_load_error(file_callbacks_registered() ? "cannot be opened"
                                                   : "no file callbacks registered");
        return nullptr;
    }
    return load_song(stream, sample_loader_hook);
}

Song* song_create_from_bytes(const uint8_t* data, size_t size)
{
    load_error[0] = 0;
    if (!data && size > 0) {
        set_load_error("nothing to load");
        return nullptr;
    }
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        set_load_error("file of %zu bytes (at most 2 GiB)", size);
        return nullptr;
    }
    ModuleStream* stream = stream_open_bytes(data, static_cast<int32_t>(size));
    if (!stream) {
        set_load_error("out of memory");
        return nullptr;
    }
    return load_song(stream, nullptr);
}

bool song_free(Song* song)
{
    if (!song)
        return false;
    if (song->instruments) {
        for (int32_t i = 0; i < song->instrument_count; ++i) {
            Instrument& instrument = song->instruments[i];
            for (int32_t j = 0; j < instrument.sample_count && j < max_samples; ++j) {
                Sample* sample = instrument.samples[j];
                if (sample && sample != &empty_sample) {
                    std::free(sample->data);
                    std::free(sample);
                }
            }
        }
        std::free(song->instruments);
    }
    if (song->patterns) {
        for (int32_t i = 0; i < song->pattern_slots; ++i)
            std::free(song->patterns[i].cells);
        std::free(song->patterns);
    }
    // A plain record allocated zero-filled at play start.
    std::free(song->play_state);
    std::free(song);
    return true;
}
