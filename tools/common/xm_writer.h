#pragma once
// An XM writer: describe a module in records, get the file's bytes. It writes
// the built-in module and the tests' modules. Fields left at their defaults give
// a valid 1-channel module with one empty pattern and no instruments. Everything
// is written as the loader reads it, so a test can also break any field on
// purpose (raw header sizes, counts, bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "module/module.h"

struct XmSampleSpec {
    std::string name = "sample";  // raw bytes, cut or NUL-padded to 22
    std::vector<int16_t> frames;  // plain PCM; delta-coded on write
    bool sixteen_bit = false;     // 8-bit keeps the high byte of each frame
    uint32_t loop_start = 0;      // in frames
    uint32_t loop_length = 0;     // in frames
    uint8_t type_loop_bits = 0;   // bit 0 forward, bit 1 ping-pong
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
    // When set, these raw header values are written instead of the ones derived
    // from frames (in bytes, as the file stores them).
    bool raw_lengths = false;
    uint32_t raw_length = 0, raw_loop_start = 0, raw_loop_length = 0;
    uint8_t raw_type = 0;           // ORed into the type byte (e.g. bits the writer never sets)
    std::vector<uint8_t> raw_data;  // when not empty: written instead of the coded frames
    uint8_t reserved = 0;           // the header byte after the relative note (0xAD: ADPCM)
};

struct XmInstrumentSpec {
    std::string name = "instrument";  // raw bytes, cut or NUL-padded to 22
    std::vector<XmSampleSpec> samples;
    uint8_t sample_map[96] = {};
    std::vector<EnvelopePoint> volume_envelope;   // up to 12
    std::vector<EnvelopePoint> panning_envelope;  // up to 12
    uint8_t volume_sustain = 0, volume_loop_start = 0, volume_loop_end = 0;
    uint8_t panning_sustain = 0, panning_loop_start = 0, panning_loop_end = 0;
    uint8_t volume_flags = 0, panning_flags = 0;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;                         // as stored (the loader doubles it)
    uint32_t header_size = 263;                   // 29 is the minimum for no samples
    int sample_count_override = -1;               // >= 0: write this count instead
    int volume_point_count_override = -1;         // >= 0: write this point count instead
    int panning_point_count_override = -1;
    uint32_t sample_header_size = 40;             // stored; each sample header is cut or padded to it
};

struct XmPatternSpec {
    uint16_t row_count = 64;
    std::vector<NoteCell> cells;  // row_count x channels, row-major; empty: all empty
    bool pack = true;             // false: every cell written unpacked (5 bytes)
    // With pack: a cell with all five fields set is written as its five bytes,
    // without the flags byte that would make it longer.
    bool full_cells_unpacked = false;
    bool store_empty_as_zero_size = true;  // an all-empty pattern gets packed size 0
    std::vector<uint8_t> raw_packed;       // when not empty: written instead of the cells
    int packed_size_override = -1;         // >= 0: write this packed size instead
    uint32_t header_length = 9;            // stored; the header is cut or padded to it
};

struct XmModuleSpec {
    std::string id = "Extended Module: ";
    std::string name = "test module";      // raw bytes, cut or NUL-padded to 20
    std::string tracker_name = "xm_writer";
    uint32_t header_size = 276;
    uint16_t song_length = 1;
    uint16_t restart_position = 0;
    uint16_t channel_count = 1;
    uint16_t flags = 1;            // linear frequency table
    uint16_t default_speed = 6;
    uint16_t default_bpm = 125;
    std::vector<uint8_t> orders = {0};
    std::vector<XmPatternSpec> patterns = {XmPatternSpec{}};
    std::vector<XmInstrumentSpec> instruments;
    int stored_pattern_count_override = -1;   // >= 0: write this P instead
    int instrument_count_override = -1;       // >= 0: write this count instead
    // Below 0x0104 the older layout: instruments with their sample headers before
    // the patterns, all sample data after them; 0x0102 stores rows - 1 in a byte.
    uint16_t version = 0x0104;
};

std::vector<uint8_t> write_xm(const XmModuleSpec& module);

// Header sizes are written as given. The bytes that follow a header start at its
// stated end, so a size below the fields written cuts them; sizes above 1 MiB are
// written but not padded to (the writer never builds huge images).
// A cell for tests: note 1..96 (97 key off), instrument 1..128.
inline NoteCell cell(uint8_t note, uint8_t instrument = 0, uint8_t volume_column = 0,
                     uint8_t effect = 0, uint8_t effect_param = 0)
{
    return NoteCell{note, instrument, volume_column, effect, effect_param};
}
