#include "module/xm_loader.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "module/file_stream.h"
#include "module/format_text.h"
#include "module/xm_reading.h"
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
constexpr int32_t max_samples = instrument_sample_slots;
constexpr uint8_t max_envelope_points = 12;
constexpr int32_t max_packed_size = 0xFFFF;
constexpr int32_t implied_rows = 64;       // a pattern the orders name but the file lacks
constexpr char xm_id[] = "Extended Module: ";
constexpr int32_t xm_id_size = 17;
constexpr int32_t version_offset = 58;
// Up to 1.03 the instruments with their sample headers come before the patterns
// and every sample's data after them; 1.02 also stores a pattern's rows in one
// byte, less one.
constexpr uint16_t version_1_02 = 0x0102;
constexpr uint16_t version_1_03 = 0x0103;
constexpr uint16_t version_1_04 = 0x0104;
// Bytes each header must hold for the fields read from it, counted from its start.
constexpr uint32_t module_header_fields = 20;   // the orders follow
constexpr uint32_t pattern_header_fields = 9;
constexpr uint32_t old_pattern_header_fields = 8;
constexpr uint32_t empty_instrument_fields = 29;
constexpr uint32_t instrument_fields = 241;

// Per thread, so songs loaded side by side each keep their own reason.
thread_local char load_error[200];

// A file cut short leaves every pattern or instrument after the cut empty; one
// warning says so for all of them.
struct CutNotes {
    bool patterns;
    bool instruments;
};
thread_local CutNotes cut_notes;

constexpr int32_t max_warnings = 32;
constexpr size_t warning_size = 160;

}  // namespace

// The last slot, once reached, counts what did not fit.
struct LoadWarnings {
    int32_t count;
    int32_t not_listed;
    char texts[max_warnings][warning_size];
};

bool add_load_warning(Song* song, const char* format, ...)
{
    if (!song->load_warnings) {
        song->load_warnings = static_cast<LoadWarnings*>(std::calloc(1, sizeof(LoadWarnings)));
        if (!song->load_warnings) {
            set_load_error("out of memory");
            return false;
        }
    }
    LoadWarnings& warnings = *song->load_warnings;
    if (warnings.count == max_warnings) {
        ++warnings.not_listed;
        format_text(warnings.texts[max_warnings - 1], warning_size, "%d more warnings not listed",
                    warnings.not_listed + 1);
        return true;
    }
    va_list arguments;
    va_start(arguments, format);
    format_text_list(warnings.texts[warnings.count++], warning_size, format, arguments);
    va_end(arguments);
    return true;
}

const char* grouped(char* buffer, int64_t value)
{
    char digits[24];
    format_text(digits, sizeof digits, "%lld", static_cast<long long>(value < 0 ? -value : value));
    const int length = static_cast<int>(std::strlen(digits));
    char* out = buffer;
    if (value < 0)
        *out++ = '-';
    for (int i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0)
            *out++ = ',';
        *out++ = digits[i];
    }
    *out = 0;
    return buffer;
}

int32_t song_warning_count(const Song* song)
{
    return song && song->load_warnings ? song->load_warnings->count : 0;
}

const char* song_warning(const Song* song, int32_t index)
{
    if (index < 0 || index >= song_warning_count(song))
        return nullptr;
    return song->load_warnings->texts[index];
}

void set_load_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    format_text_list(load_error, sizeof load_error, format, arguments);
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

void seek_to(ModuleStream* stream, int64_t offset)
{
    if (offset < 0)
        offset = 0;
    if (offset > std::numeric_limits<int32_t>::max())
        offset = std::numeric_limits<int32_t>::max();
    stream_seek(stream, static_cast<int32_t>(offset), 0);
}

namespace {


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

// Reads one pattern's header and says where its packed bytes start. A header cut
// off by the end of the file reads as an empty pattern, like any short read.
bool read_pattern_header(ModuleStream* stream, int32_t index, uint16_t version,
                         int32_t file_size, int32_t* row_count, int32_t* packed_size)
{
    int64_t start = stream_tell(stream);
    uint8_t header[9] = {};
    stream_read(header, sizeof header, stream);
    const uint32_t fields =
        version == version_1_02 ? old_pattern_header_fields : pattern_header_fields;
    if (version == version_1_02) {
        *row_count = header[5] + 1;
        *packed_size = u16_at(header + 6);
    } else {
        *row_count = u16_at(header + 5);
        *packed_size = u16_at(header + 7);
    }
    if (file_size - start < fields)
        return true;
    const uint32_t header_length = u32_at(header);
    if (header_length < fields) {
        set_load_error("pattern %d header length %u is too short for its fields (at least %u)",
                       index, header_length, fields);
        return false;
    }
    if (start + header_length > file_size) {
        set_load_error("pattern %d header length %u runs past the end of the file", index,
                       header_length);
        return false;
    }
    seek_to(stream, start + header_length);
    return true;
}

bool load_patterns(Song* song, ModuleStream* stream, int32_t stored_patterns, uint16_t version,
                   int32_t file_size)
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
        int32_t packed_size = 0;
        if (!cut_notes.patterns && stream_tell(stream) >= file_size) {
            cut_notes.patterns = true;
            const bool added =
                i + 1 == stored_patterns
                    ? add_load_warning(song, "file ends before pattern %d: it is empty", i)
                    : add_load_warning(song, "file ends before pattern %d: patterns %d to %d "
                                             "are empty", i, i, stored_patterns - 1);
            if (!added) {
                loaded = false;
                break;
            }
        }
        if (!read_pattern_header(stream, i, version, file_size, &pattern.row_count,
                                 &packed_size)) {
            loaded = false;
            break;
        }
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
        if (got < packed_size &&
            !add_load_warning(song, "pattern %d ends early: %d of its %d bytes are there", i,
                              got, packed_size)) {
            loaded = false;
            break;
        }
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


void set_no_samples(Instrument& instrument)
{
    instrument.sample_count = 0;
    for (Sample*& slot : instrument.samples)
        slot = &empty_sample;
}

// Reads an instrument's header and its sample headers, leaving the stream where
// its sample data would start in the current layout. sources receives one entry
// per sample.
bool load_instrument_header(Song* song, ModuleStream* stream, int32_t index,
                            int32_t file_size, SampleSource* sources)
{
    Instrument& instrument = song->instruments[index];
    int32_t start = stream_tell(stream);
    // A file that ends before an instrument's fixed fields has no more samples;
    // some converters count instruments the file never got to.
    if (file_size - int64_t{start} < empty_instrument_fields) {
        set_no_samples(instrument);
        seek_to(stream, file_size);
        if (cut_notes.instruments)
            return true;
        cut_notes.instruments = true;
        const int32_t last = song->instrument_count;
        return index + 1 == last
                   ? add_load_warning(song, "file ends before instrument %d: it has no samples",
                                      index + 1)
                   : add_load_warning(song, "file ends before instrument %d: instruments %d to "
                                            "%d have no samples", index + 1, index + 1, last);
    }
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
    const uint32_t fields = header_size < empty_instrument_fields || sample_count == 0
                                ? empty_instrument_fields
                                : instrument_fields;
    if (header_size < fields) {
        set_load_error("instrument %d header size %u is too short for its fields (at least %u)",
                       index + 1, header_size, fields);
        return false;
    }
    if (sample_count > max_samples) {
        set_load_error("instrument %d has %d samples (at most %d)", index + 1, sample_count,
                       max_samples);
        return false;
    }
    if (sample_count == 0) {
        set_no_samples(instrument);
        seek_to(stream, next);
        return true;
    }
    instrument.sample_count = sample_count;

    // Sample header size, sample map, two envelopes of 12 points, then 16 bytes
    // from the volume point count to the fade-out.
    uint8_t header[4 + 96 + 48 + 48 + 16] = {};
    stream_read(header, sizeof header, stream);
    uint32_t sample_header_size = u32_at(header);
    if (sample_header_size < sample_header_fields) {
        set_load_error("instrument %d sample header size %u is too short for its fields "
                       "(at least %u)",
                       index + 1, sample_header_size, sample_header_fields);
        return false;
    }
    std::memcpy(instrument.sample_map, header + 4, sizeof instrument.sample_map);
    read_envelope(instrument.volume_envelope, header + 100);
    read_envelope(instrument.panning_envelope, header + 148);
    const uint8_t* fields_at = header + 196;
    instrument.volume_point_count = fields_at[0];
    instrument.panning_point_count = fields_at[1];
    instrument.volume_sustain = fields_at[2];
    instrument.volume_loop_start = fields_at[3];
    instrument.volume_loop_end = fields_at[4];
    instrument.panning_sustain = fields_at[5];
    instrument.panning_loop_start = fields_at[6];
    instrument.panning_loop_end = fields_at[7];
    instrument.volume_flags = fields_at[8];
    instrument.panning_flags = fields_at[9];
    instrument.vibrato_type = fields_at[10];
    instrument.vibrato_sweep = fields_at[11];
    instrument.vibrato_depth = fields_at[12];
    instrument.vibrato_rate = fields_at[13];
    instrument.fadeout = static_cast<uint16_t>(u16_at(fields_at + 14) * 2);
    fit_envelope(instrument.volume_point_count, instrument.volume_sustain,
                 instrument.volume_loop_start, instrument.volume_loop_end,
                 instrument.volume_flags);
    fit_envelope(instrument.panning_point_count, instrument.panning_sustain,
                 instrument.panning_loop_start, instrument.panning_loop_end,
                 instrument.panning_flags);

    for (int32_t j = 0; j < sample_count; ++j) {
        auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
        if (!sample) {
            set_load_error("out of memory");
            return false;
        }
        instrument.samples[j] = sample;
        seek_to(stream, next + int64_t{j} * sample_header_size);
        // The fields, then the name where the stored size has room for it.
        uint8_t sample_header[sample_header_fields + sample_name_bytes] = {};
        const uint32_t readable = sample_header_size < sizeof sample_header
                                      ? sample_header_size
                                      : static_cast<uint32_t>(sizeof sample_header);
        stream_read(sample_header, static_cast<int32_t>(readable), stream);
        sources[j] = read_sample_header(sample, sample_header);
        std::memcpy(sample->name, sample_header + sample_header_fields, sample_name_bytes);
    }
    for (int32_t j = sample_count; j < max_samples; ++j)
        instrument.samples[j] = &empty_sample;
    const int64_t headers_end = next + int64_t{sample_count} * sample_header_size;
    seek_to(stream, headers_end);
    // What lies past the end reads as zeros: empty samples, no envelope.
    if (headers_end > file_size)
        return add_load_warning(song, "file ends inside the headers of instrument %d: %s", index + 1,
                                next > file_size ? "its envelopes and samples are empty"
                                                 : "some of its samples are empty");
    return true;
}

bool load_instrument_samples(Song* song, ModuleStream* stream, int32_t index,
                             int32_t file_size, const SampleSource* sources)
{
    Instrument& instrument = song->instruments[index];
    int32_t first_cut = -1, last_cut = -1;
    int64_t missing = 0;
    for (int32_t j = 0; j < instrument.sample_count; ++j) {
        int64_t sample_missing = 0;
        if (!load_sample_data(song, stream, instrument.samples[j], sources[j], file_size, index,
                              j, &sample_missing))
            return false;
        if (sample_missing > 0) {
            first_cut = first_cut < 0 ? j : first_cut;
            last_cut = j;
            missing += sample_missing;
        }
    }
    if (first_cut < 0)
        return true;
    char bytes[32];
    grouped(bytes, missing);
    const char* unit = missing == 1 ? "byte" : "bytes";
    if (first_cut == last_cut)
        return add_load_warning(song, "file ends %s %s early: sample %d of instrument %d is cut",
                                bytes, unit, first_cut + 1, index + 1);
    return add_load_warning(song, "file ends %s %s early: samples %d to %d of instrument %d "
                                  "are cut", bytes, unit, first_cut + 1, last_cut + 1, index + 1);
}

// Instruments and their samples in the file's layout; in the older one the
// patterns lie between the sample headers and the sample data.
bool load_instruments_and_patterns(Song* song, ModuleStream* stream, int32_t stored_patterns,
                                   uint16_t version, int32_t file_size)
{
    const int32_t instrument_count = song->instrument_count;
    auto* sources = static_cast<SampleSource*>(std::calloc(
        static_cast<size_t>(instrument_count > 0 ? instrument_count : 1) * max_samples,
        sizeof(SampleSource)));
    if (!sources) {
        set_load_error("out of memory");
        return false;
    }
    bool loaded = true;
    if (instrument_count > 0) {
        song->instruments = static_cast<Instrument*>(
            std::calloc(static_cast<size_t>(instrument_count), sizeof(Instrument)));
        if (!song->instruments) {
            set_load_error("out of memory");
            loaded = false;
        }
    }
    if (version == version_1_04) {
        loaded = loaded && load_patterns(song, stream, stored_patterns, version, file_size);
        for (int32_t i = 0; loaded && i < instrument_count; ++i) {
            SampleSource* own = sources + int64_t{i} * max_samples;
            loaded = load_instrument_header(song, stream, i, file_size, own) &&
                     load_instrument_samples(song, stream, i, file_size, own);
        }
    } else {
        for (int32_t i = 0; loaded && i < instrument_count; ++i)
            loaded = load_instrument_header(song, stream, i, file_size,
                                            sources + int64_t{i} * max_samples);
        loaded = loaded && load_patterns(song, stream, stored_patterns, version, file_size);
        for (int32_t i = 0; loaded && i < instrument_count; ++i)
            loaded = load_instrument_samples(song, stream, i, file_size,
                                             sources + int64_t{i} * max_samples);
    }
    std::free(sources);
    return loaded;
}

}  // namespace

const char* last_load_error()
{
    return load_error;
}

bool load_xm(Song* song, ModuleStream* stream)
{
    load_error[0] = 0;
    cut_notes = CutNotes{};
    if (!song || !stream) {
        set_load_error("nothing to load");
        return false;
    }
    int32_t file_size = stream_size(stream);

    stream_seek(stream, 0, 0);
    uint8_t start[version_offset + 2] = {};
    stream_read(start, sizeof start, stream);
    if (std::memcmp(start, xm_id, xm_id_size) != 0) {
        set_load_error("not an XM module (no \"Extended Module: \" at the start)");
        return false;
    }
    const uint16_t version = u16_at(start + version_offset);
    if (version != version_1_02 && version != version_1_03 && version != version_1_04) {
        set_load_error("XM version %x.%02x is not supported", version >> 8, version & 0xFF);
        return false;
    }

    song->tick_callback = play_tick;
    song->initial_global_volume = 64;

    // Song name (20 bytes) after the id, a marker byte, tracker name (20 bytes).
    std::memcpy(song->name, start + xm_id_size, 20);
    std::memcpy(song->tracker_name, start + xm_id_size + 21, 20);

    stream_seek(stream, 60, 0);
    uint8_t header[276] = {};
    stream_read(header, sizeof header, stream);
    uint32_t header_size = u32_at(header);
    if (header_size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        set_load_error("module header size %u moves the stream before the header",
                       header_size);
        return false;
    }
    const uint32_t header_needed = header_size < sizeof header ? header_size : sizeof header;
    const bool header_cut = int64_t{file_size} < 60 + int64_t{header_needed};
    if (header_size < module_header_fields) {
        set_load_error("module header size %u is too short for its fields (at least %u)",
                       header_size, module_header_fields);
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
    // Only the orders the song plays must lie inside the header.
    const int64_t orders_end =
        int64_t{module_header_fields} + (song_length < max_orders ? song_length : max_orders);
    if (orders_end > header_size) {
        set_load_error("song length %d runs past the module header (header size %u)",
                       song_length, header_size);
        return false;
    }
    // An empty order list still plays its first entry; a longer one than the
    // table holds is cut to the table.
    bool warned = true;
    if (header_cut)
        warned = add_load_warning(song, "file ends inside the module header: %d of its %u bytes "
                                        "are there", file_size > 60 ? file_size - 60 : 0,
                                  header_size);
    if (song_length < 1) {
        song_length = 1;
        warned = warned && add_load_warning(song, "song length 0 read as 1");
    }
    if (song_length > max_orders) {
        warned = warned && add_load_warning(song, "song length %d cut to %d", song_length,
                                            max_orders);
        song_length = max_orders;
    }
    if (restart_position >= song_length) {
        warned = warned && add_load_warning(song, "restart position %d lies past the last "
                                                  "order; play restarts at order 0",
                                            restart_position);
        restart_position = 0;
    }
    if (instrument_count > max_instruments) {
        warned = warned && add_load_warning(song, "instrument count %d cut to %d",
                                            instrument_count, max_instruments);
        instrument_count = max_instruments;
    }
    if (!warned)
        return false;

    song->song_length = static_cast<int16_t>(song_length);
    song->restart_position = static_cast<int16_t>(restart_position);
    song->channel_count = static_cast<int16_t>(channel_count);
    song->instrument_count = static_cast<int16_t>(instrument_count);
    song->song_flags = static_cast<int16_t>(u16_at(header + 14));
    song->default_speed = static_cast<int16_t>(u16_at(header + 16));
    song->default_bpm = static_cast<int16_t>(u16_at(header + 18));
    // Bytes past a short header belong to what follows it, never to the orders.
    const uint32_t orders_in_header = header_size - module_header_fields;
    std::memcpy(song->orders, header + module_header_fields,
                orders_in_header < sizeof song->orders ? orders_in_header : sizeof song->orders);
    seek_to(stream, int64_t{60} + header_size);

    song->pattern_count = 0;
    for (int32_t i = 0; i < song->song_length; ++i) {
        if (song->orders[i] >= song->pattern_count)
            song->pattern_count = song->orders[i] + 1;
    }
    song->pattern_slots =
        stored_patterns > song->pattern_count ? stored_patterns : song->pattern_count;
    return load_instruments_and_patterns(song, stream, stored_patterns, version, file_size);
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
        set_load_error("file of %llu bytes (at most 2 GiB)",
                       static_cast<unsigned long long>(size));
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
                    std::free(sample->right_data);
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
    std::free(song->load_warnings);
    std::free(song);
    return true;
}
