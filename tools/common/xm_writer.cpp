/*
 * Serializes an XmModuleSpec into the bytes of an XM module, appending everything to one
 * ByteWriter. Counts and sizes come from the spec's contents unless an override or raw field
 * replaces them, so a header can be made to disagree with the data after it. Headers are written
 * in full and then cut or padded to their declared size by end_header. The module version decides
 * the order of the blocks.
 */
#include "tools/common/xm_writer.h"

#include <algorithm>

namespace {

// Multi-byte values go out low byte first on any host, since each is built from u8:
// u32(0x01020304) appends 04 03 02 01.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    void u8(uint8_t value) { bytes.push_back(value); }
    void u16(uint16_t value) { u8(value & 0xFF); u8(value >> 8); }
    void u32(uint32_t value) { u16(value & 0xFFFF); u16(value >> 16); }
    // Appends exactly size bytes. A shorter text is filled with zeros; a longer one is cut and
    // gets no terminator.
    void text(const std::string& value, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            u8(i < value.size() ? static_cast<uint8_t>(value[i]) : 0);
    }
    void pad_to(size_t size) { bytes.resize(std::max(bytes.size(), size), 0); }
};

// Above this limit a declared size is still stored in its field, but end_header leaves the bytes
// alone, so a huge value does not allocate that much memory.
constexpr uint32_t largest_padded_header = 1u << 20;

// Puts the end of a header at start + size: cuts what was written beyond it or pads.
void end_header(ByteWriter& out, size_t start, uint32_t size)
{
    // The size counts from start, where the header's first field lies. A pattern header with a
    // two-byte row count is 9 bytes: a size of 9 changes nothing, 12 adds three zeros, and 7 drops
    // the packed size field.
    if (size <= largest_padded_header)
        out.bytes.resize(start + size, 0);
}

bool is_empty(const NoteCell& c)
{
    return c.note == 0 && c.instrument == 0 && c.volume_column == 0 && c.effect == 0 &&
           c.effect_param == 0;
}

// Writes exactly cell_count cells: missing ones count as empty and extra ones are ignored. A
// packed cell is a flag byte followed by its non-zero fields, so note 49 with instrument 1 becomes
// 0x83, 49, 1, and an empty cell is the single byte 0x80.
std::vector<uint8_t> pack_pattern(const XmPatternSpec& pattern, size_t cell_count)
{
    ByteWriter out;
    for (size_t i = 0; i < cell_count; ++i) {
        NoteCell c = i < pattern.cells.size() ? pattern.cells[i] : NoteCell{};
        // A full cell takes 6 bytes packed but 5 plain. A reader tells the two apart by the top
        // bit of the first byte, so a plain cell's note must stay below 0x80.
        const bool full = c.note && c.instrument && c.volume_column && c.effect && c.effect_param;
        if (!pattern.pack || (full && pattern.full_cells_unpacked)) {
            out.u8(c.note); out.u8(c.instrument); out.u8(c.volume_column);
            out.u8(c.effect); out.u8(c.effect_param);
            continue;
        }
        uint8_t flags = 0x80;
        if (c.note) flags |= 0x01;
        if (c.instrument) flags |= 0x02;
        if (c.volume_column) flags |= 0x04;
        if (c.effect) flags |= 0x08;
        if (c.effect_param) flags |= 0x10;
        out.u8(flags);
        if (c.note) out.u8(c.note);
        if (c.instrument) out.u8(c.instrument);
        if (c.volume_column) out.u8(c.volume_column);
        if (c.effect) out.u8(c.effect);
        if (c.effect_param) out.u8(c.effect_param);
    }
    return out.bytes;
}

// The table has a fixed 12 points, 48 bytes. Missing points take the default value and any beyond
// the twelfth are dropped; the point count is stored separately.
void write_envelope(ByteWriter& out, const std::vector<EnvelopePoint>& points)
{
    for (size_t i = 0; i < 12; ++i) {
        EnvelopePoint point = i < points.size() ? points[i] : EnvelopePoint{};
        out.u16(point.position);
        out.u16(point.value);
    }
}

// XM stores each sample value as the difference from the one before, starting from 0. The
// differences wrap: 100, 300, 250 is stored as 100, 200, 65486, and adding with the same wrap
// restores 250.
std::vector<uint8_t> sample_bytes(const XmSampleSpec& sample)
{
    ByteWriter out;
    int16_t previous = 0;
    for (int16_t frame : sample.frames) {
        if (sample.sixteen_bit) {
            out.u16(static_cast<uint16_t>(frame - previous));
            previous = frame;
        } else {
            // Only the high byte is kept, and previous then holds 8-bit values too: 0x1000, 0x3000
            // becomes 0x10, 0x20.
            int8_t high = static_cast<int8_t>(frame >> 8);
            out.u8(static_cast<uint8_t>(high - static_cast<int8_t>(previous)));
            previous = high;
        }
    }
    return out.bytes;
}

void write_patterns(ByteWriter& out, const XmModuleSpec& module)
{
    for (const XmPatternSpec& pattern : module.patterns) {
        size_t cell_count = size_t{pattern.row_count} * module.channel_count;
        // all_of is true for an empty list, so a pattern without any cells counts as empty as
        // well.
        bool all_empty = std::all_of(pattern.cells.begin(), pattern.cells.end(), is_empty);
        // raw_packed wins over the cells. Without it, an empty pattern with
        // store_empty_as_zero_size gets no data at all, and any other pattern is packed from its
        // cells.
        std::vector<uint8_t> packed = pattern.raw_packed;
        if (packed.empty() && !(all_empty && pattern.store_empty_as_zero_size))
            packed = pack_pattern(pattern, cell_count);
        size_t start = out.bytes.size();
        out.u32(pattern.header_length);
        out.u8(0);
        // This version stores the row count less one in a single byte, so 64 rows become 63 and
        // 256 still fit as 255.
        if (module.version == 0x0102)
            out.u8(static_cast<uint8_t>(pattern.row_count - 1));
        else
            out.u16(pattern.row_count);
        // The override changes only this field; the packed bytes below still follow in full.
        out.u16(pattern.packed_size_override >= 0
                    ? static_cast<uint16_t>(pattern.packed_size_override)
                    : static_cast<uint16_t>(packed.size()));
        end_header(out, start, pattern.header_length);
        out.bytes.insert(out.bytes.end(), packed.begin(), packed.end());
    }
}

// The instrument header and its sample headers.
void write_instrument_headers(ByteWriter& out, const XmInstrumentSpec& instrument)
{
    size_t start = out.bytes.size();
    // This count also decides whether the longer part of the header is written. An override of 0
    // leaves that part out, yet the headers of the samples present still follow.
    uint16_t sample_count = instrument.sample_count_override >= 0
                                ? static_cast<uint16_t>(instrument.sample_count_override)
                                : static_cast<uint16_t>(instrument.samples.size());
    out.u32(instrument.header_size);
    out.text(instrument.name, 22);
    out.u8(0);
    out.u16(sample_count);
    if (sample_count > 0) {
        out.u32(instrument.sample_header_size);
        for (uint8_t slot : instrument.sample_map) out.u8(slot);
        write_envelope(out, instrument.volume_envelope);
        write_envelope(out, instrument.panning_envelope);
        // The stored count may differ from the points actually written by write_envelope.
        auto point_count = [](int override_count, const std::vector<EnvelopePoint>& points) {
            return static_cast<uint8_t>(override_count >= 0 ? override_count
                                                            : static_cast<int>(points.size()));
        };
        out.u8(point_count(instrument.volume_point_count_override, instrument.volume_envelope));
        out.u8(point_count(instrument.panning_point_count_override,
                           instrument.panning_envelope));
        // The fields of one byte each, in the order the file keeps them.
        for (uint8_t field :
             {instrument.volume_sustain, instrument.volume_loop_start, instrument.volume_loop_end,
              instrument.panning_sustain, instrument.panning_loop_start,
              instrument.panning_loop_end, instrument.volume_flags, instrument.panning_flags,
              instrument.vibrato_type, instrument.vibrato_sweep, instrument.vibrato_depth,
              instrument.vibrato_rate})
            out.u8(field);
        out.u16(instrument.fadeout);
    }
    end_header(out, start, instrument.header_size);

    for (const XmSampleSpec& sample : instrument.samples) {
        size_t sample_start = out.bytes.size();
        // The spec counts frames but the file counts bytes: 100 sixteen-bit frames with a loop of
        // 50 from frame 10 are stored as 200, 20 and 100.
        uint32_t scale = sample.sixteen_bit ? 2 : 1;
        uint32_t length = static_cast<uint32_t>(sample.frames.size()) * scale;
        uint32_t loop_start = sample.loop_start * scale;
        uint32_t loop_length = sample.loop_length * scale;
        // Raw values are stored unscaled and replace all three fields together; the sample data
        // itself does not change.
        if (sample.raw_lengths) {
            length = sample.raw_length;
            loop_start = sample.raw_loop_start;
            loop_length = sample.raw_loop_length;
        }
        out.u32(length);
        out.u32(loop_start);
        out.u32(loop_length);
        out.u8(sample.volume);
        out.u8(static_cast<uint8_t>(sample.finetune));
        // Bit 0x10 marks 16-bit data. raw_type is combined by OR, so it can add bits but not clear
        // any.
        out.u8(static_cast<uint8_t>(sample.type_loop_bits | (sample.sixteen_bit ? 0x10 : 0) |
                                    sample.raw_type));
        out.u8(sample.panning);
        out.u8(static_cast<uint8_t>(sample.relative_note));
        out.u8(sample.reserved);
        out.text(sample.name, 22);
        // The fields above take 40 bytes, so a sample_header_size of 40 leaves them as they are.
        end_header(out, sample_start, instrument.sample_header_size);
    }
}

// Data follows in the order of the sample headers. Non-empty raw_data is copied as given, without
// the difference coding of sample_bytes.
void write_sample_data(ByteWriter& out, const XmInstrumentSpec& instrument)
{
    for (const XmSampleSpec& sample : instrument.samples) {
        std::vector<uint8_t> data = sample.raw_data.empty() ? sample_bytes(sample) : sample.raw_data;
        out.bytes.insert(out.bytes.end(), data.begin(), data.end());
    }
}

}  // namespace

std::vector<uint8_t> write_xm(const XmModuleSpec& module)
{
    ByteWriter out;
    out.text(module.id, 17);
    out.text(module.name, 20);
    out.u8(0x1A);
    out.text(module.tracker_name, 20);
    out.u16(module.version);
    out.u32(module.header_size);
    out.u16(module.song_length);
    out.u16(module.restart_position);
    out.u16(module.channel_count);
    out.u16(module.stored_pattern_count_override >= 0
                ? static_cast<uint16_t>(module.stored_pattern_count_override)
                : static_cast<uint16_t>(module.patterns.size()));
    out.u16(module.instrument_count_override >= 0
                ? static_cast<uint16_t>(module.instrument_count_override)
                : static_cast<uint16_t>(module.instruments.size()));
    out.u16(module.flags);
    out.u16(module.default_speed);
    out.u16(module.default_bpm);
    // The order table takes 256 bytes whatever song_length says; later entries are dropped.
    for (size_t i = 0; i < 256; ++i)
        out.u8(i < module.orders.size() ? module.orders[i] : 0);
    // 60 is where the header_size field starts: 17 + 20 + 1 + 20 + 2 bytes come before it. From
    // there 276 bytes have been written: 4 for the size, 16 for eight short fields and 256 orders.
    end_header(out, 60, module.header_size);

    // Readers choose the layout by the version stored above, so this test must agree with it. From
    // 0x0104 on, patterns come first and each instrument is followed by its own samples. Older
    // versions put all instrument headers first, then the patterns, then all sample data.
    if (module.version >= 0x0104) {
        write_patterns(out, module);
        for (const XmInstrumentSpec& instrument : module.instruments) {
            write_instrument_headers(out, instrument);
            write_sample_data(out, instrument);
        }
    } else {
        for (const XmInstrumentSpec& instrument : module.instruments)
            write_instrument_headers(out, instrument);
        write_patterns(out, module);
        for (const XmInstrumentSpec& instrument : module.instruments)
            write_sample_data(out, instrument);
    }
    return out.bytes;
}
