#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "module_test_support.h"
#include "player/player.h"
#include "tools/common/xm_writer.h"

namespace {

XmInstrumentSpec instrument_with(std::vector<XmSampleSpec> samples)
{
    XmInstrumentSpec instrument;
    instrument.samples = std::move(samples);
    return instrument;
}

XmSampleSpec raw_sample(std::vector<uint8_t> data, bool sixteen_bit)
{
    XmSampleSpec sample;
    sample.sixteen_bit = sixteen_bit;
    sample.raw_lengths = true;
    sample.raw_length = static_cast<uint32_t>(data.size());
    sample.raw_data = std::move(data);
    return sample;
}

XmSampleSpec ramp_sample(uint32_t frames)
{
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    for (uint32_t k = 0; k < frames; ++k)
        sample.frames.push_back(static_cast<int16_t>(100 * (k + 1)));
    return sample;
}

const Sample& first_sample(const Song* song, int instrument = 0)
{
    return *song->instruments[instrument].samples[0];
}

TEST(XmHeader, FieldsAsStoredAndPlaybackFieldsZero)
{
    XmModuleSpec spec;
    spec.song_length = 3;
    spec.restart_position = 1;
    spec.channel_count = 4;
    spec.flags = 0;
    spec.default_speed = 5;
    spec.default_bpm = 130;
    spec.orders = {0, 2, 1};
    spec.patterns.assign(3, XmPatternSpec{});
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_STREQ(last_load_error(), "");
    EXPECT_EQ(song->song_length, 3);
    EXPECT_EQ(song->restart_position, 1);
    EXPECT_EQ(song->channel_count, 4);
    EXPECT_EQ(song->song_flags, 0);
    EXPECT_EQ(song->default_speed, 5);
    EXPECT_EQ(song->default_bpm, 130);
    EXPECT_EQ(song->orders[1], 2);
    EXPECT_EQ(song->initial_global_volume, 64);
    EXPECT_EQ(song->tick_callback, &play_tick);
    EXPECT_EQ(song->sample_loader_hook, nullptr);
    EXPECT_EQ(song->global_volume, 0);
    EXPECT_EQ(song->speed, 0);
    EXPECT_EQ(song->bpm, 0);
    EXPECT_EQ(song->next_row, 0);
    EXPECT_EQ(song->next_order, 0);
    EXPECT_EQ(song->tick_samples_left, 0);
    EXPECT_EQ(song->instrument_count, 0);
    EXPECT_EQ(song->instruments, nullptr);
}

TEST(XmHeader, IdDifferingInTheCaseOfOneLetterIsRefused)
{
    XmModuleSpec spec;
    spec.id = "Extended module: ";
    EXPECT_EQ(load_image(write_xm(spec)), nullptr);
    EXPECT_NE(std::string(last_load_error()).find("not an XM module"), std::string::npos);
}

TEST(XmHeader, UnopenableSourceGivesNull)
{
    set_file_callbacks([](const void*) -> void* { return nullptr; }, mem_close, mem_read,
                       mem_seek, mem_tell);
    EXPECT_EQ(song_create("anything", nullptr), nullptr);
    EXPECT_STREQ(last_load_error(), "cannot be opened");
}

TEST(XmHeader, SongFreeOfNullIsFalse)
{
    EXPECT_FALSE(song_free(nullptr));
}

struct PatternCountCase {
    int highest_order;
    int stored;
    int expected_count;
    int expected_slots;
};

// Stored patterns have 2 rows so they are told apart from the implied 64-row ones.
TEST(XmPatterns, StoredAndNamedCounts)
{
    const PatternCountCase cases[] = {
        {24, 35, 25, 35},  // stored patterns beyond the named ones are still loaded
        {40, 30, 41, 41},  // named patterns the file lacks get 64 empty rows
        {0, 0, 1, 1},
    };
    for (const PatternCountCase& c : cases) {
        XmModuleSpec spec;
        spec.orders.clear();
        for (int i = 0; i <= c.highest_order; ++i)
            spec.orders.push_back(static_cast<uint8_t>(c.highest_order - i));
        spec.song_length = static_cast<uint16_t>(spec.orders.size());
        XmPatternSpec stored;
        stored.row_count = 2;
        stored.cells = {cell(49, 1), cell(0)};
        spec.patterns.assign(static_cast<size_t>(c.stored), stored);
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        EXPECT_EQ(song->pattern_count, c.expected_count);
        ASSERT_EQ(song->pattern_slots, c.expected_slots);
        for (int i = 0; i < song->pattern_slots; ++i) {
            const Pattern& pattern = song->patterns[i];
            if (i < c.stored) {
                ASSERT_EQ(pattern.row_count, 2) << "pattern " << i;
                EXPECT_EQ(pattern.cells[0].note, 49);
            } else {
                ASSERT_EQ(pattern.row_count, 64) << "pattern " << i;
                for (int k = 0; k < 64; ++k)
                    EXPECT_EQ(pattern.cells[k].note, 0);
            }
        }
        expect_song_invariants(song.song);
    }
}

// One channel, raw packed bytes, then a second pattern whose single cell shows
// whether the first consumed exactly its bytes.
TEST(XmPatterns, PackedCellForms)
{
    XmModuleSpec spec;
    XmPatternSpec first;
    first.row_count = 7;
    first.raw_packed = {
        0x80,                          // empty cell, one byte
        0x81, 97,                      // key off
        0x00, 0, 0, 0, 0,              // unpacked cell without note, five bytes
        0x9E, 129, 0x40, 0x0F, 0x06,   // all but the note; instrument 129 is none
        12, 128, 0x10, 0x0C, 0x20,     // unpacked; instrument 128 stays
        97, 1, 0, 0, 0,                // unpacked key off
        0x88, 0x0A,                    // effect only
    };
    XmPatternSpec second;
    second.row_count = 1;
    second.cells = {cell(60, 3, 0x20, 0x01, 0x02)};
    spec.patterns = {first, second};
    spec.orders = {0, 1};
    spec.song_length = 2;
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const NoteCell* c = song->patterns[0].cells;
    auto expect_cell = [](const NoteCell& got, NoteCell want, int row) {
        EXPECT_EQ(got.note, want.note) << "row " << row;
        EXPECT_EQ(got.instrument, want.instrument) << "row " << row;
        EXPECT_EQ(got.volume_column, want.volume_column) << "row " << row;
        EXPECT_EQ(got.effect, want.effect) << "row " << row;
        EXPECT_EQ(got.effect_param, want.effect_param) << "row " << row;
    };
    expect_cell(c[0], NoteCell{0, 0, 0, 0, 0}, 0);
    expect_cell(c[1], NoteCell{255, 0, 0, 0, 0}, 1);
    expect_cell(c[2], NoteCell{0, 0, 0, 0, 0}, 2);
    expect_cell(c[3], NoteCell{0, 0, 0x40, 0x0F, 0x06}, 3);
    expect_cell(c[4], NoteCell{12, 128, 0x10, 0x0C, 0x20}, 4);
    expect_cell(c[5], NoteCell{255, 1, 0, 0, 0}, 5);
    expect_cell(c[6], NoteCell{0, 0, 0, 0x0A, 0}, 6);
    expect_cell(song->patterns[1].cells[0], NoteCell{60, 3, 0x20, 0x01, 0x02}, 0);
}

TEST(XmPatterns, CellsAreRowMajor)
{
    XmModuleSpec spec;
    spec.channel_count = 3;
    XmPatternSpec pattern;
    pattern.row_count = 2;
    pattern.cells = {cell(1), cell(2), cell(3), cell(4), cell(5), cell(6)};
    pattern.pack = false;
    spec.patterns = {pattern};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->patterns[0].cells[1 * 3 + 2].note, 6);  // row 1, channel 2
    EXPECT_EQ(song->patterns[0].cells[0 * 3 + 1].note, 2);
}

TEST(XmPatterns, ZeroPackedSizeIsEmptyAndConsumesTheHeaderOnly)
{
    XmModuleSpec spec;
    spec.channel_count = 2;
    XmPatternSpec second;
    second.row_count = 1;
    second.cells = {cell(0), cell(30, 2)};
    spec.patterns = {XmPatternSpec{}, second};
    spec.orders = {0, 1};
    spec.song_length = 2;
    std::vector<uint8_t> image = write_xm(spec);
    ASSERT_EQ(image[336 + 7], 0);  // pattern 0's packed size
    ASSERT_EQ(image[336 + 9 + 5], 1) << "pattern 1 starts 9 bytes after pattern 0";
    LoadedSong song(image);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    ASSERT_EQ(song->patterns[0].row_count, 64);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(song->patterns[0].cells[k].note, 0);
    EXPECT_EQ(song->patterns[1].cells[1].note, 30);
    EXPECT_EQ(song->patterns[1].cells[1].instrument, 2);
}

TEST(XmInstruments, EnvelopesVibratoAndMapAsStored)
{
    XmInstrumentSpec instrument = instrument_with({ramp_sample(4)});
    instrument.sample_map[0] = 0;
    instrument.sample_map[95] = 7;
    instrument.volume_envelope = {{0, 64}, {10, 32}, {20, 0}};
    instrument.panning_envelope = {{0, 0}, {4, 64}};
    instrument.volume_sustain = 1;
    instrument.volume_loop_start = 1;
    instrument.volume_loop_end = 2;
    instrument.panning_sustain = 1;
    instrument.volume_flags = 7;
    instrument.panning_flags = 1;
    instrument.vibrato_type = 2;
    instrument.vibrato_sweep = 3;
    instrument.vibrato_depth = 4;
    instrument.vibrato_rate = 5;
    XmModuleSpec spec;
    spec.instruments = {instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Instrument& loaded = song->instruments[0];
    EXPECT_EQ(loaded.sample_map[95], 7);
    EXPECT_EQ(loaded.volume_point_count, 3);
    EXPECT_EQ(loaded.volume_envelope[1].position, 10);
    EXPECT_EQ(loaded.volume_envelope[1].value, 32);
    EXPECT_EQ(loaded.volume_envelope[3].position, 0);
    EXPECT_EQ(loaded.panning_point_count, 2);
    EXPECT_EQ(loaded.panning_envelope[1].value, 64);
    EXPECT_EQ(loaded.volume_sustain, 1);
    EXPECT_EQ(loaded.volume_loop_start, 1);
    EXPECT_EQ(loaded.volume_loop_end, 2);
    EXPECT_EQ(loaded.panning_sustain, 1);
    EXPECT_EQ(loaded.volume_flags, 7);
    EXPECT_EQ(loaded.panning_flags, 1);
    EXPECT_EQ(loaded.vibrato_type, 2);
    EXPECT_EQ(loaded.vibrato_sweep, 3);
    EXPECT_EQ(loaded.vibrato_depth, 4);
    EXPECT_EQ(loaded.vibrato_rate, 5);
    EXPECT_EQ(loaded.samples[1], &empty_sample);
    EXPECT_EQ(loaded.samples[15], &empty_sample);
}

TEST(XmInstruments, EnvelopeBelowTwoPointsIsSwitchedOff)
{
    XmInstrumentSpec instrument = instrument_with({ramp_sample(4)});
    instrument.volume_envelope = {{0, 48}};
    instrument.volume_flags = 1;
    instrument.panning_envelope = {};
    instrument.panning_flags = 7;
    XmModuleSpec spec;
    spec.instruments = {instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->instruments[0].volume_point_count, 1);
    EXPECT_EQ(song->instruments[0].volume_flags, 0);
    EXPECT_EQ(song->instruments[0].panning_flags, 0);
}

TEST(XmInstruments, FadeoutIsDoubledIn16Bits)
{
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0, 0}, {4095, 8190}, {0x7FFF, 0xFFFE}, {0x8000, 0}, {0x8001, 2}, {0xFFFF, 0xFFFE}};
    for (auto [stored, expected] : cases) {
        XmInstrumentSpec instrument = instrument_with({ramp_sample(2)});
        instrument.fadeout = stored;
        XmModuleSpec spec;
        spec.instruments = {instrument};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        EXPECT_EQ(song->instruments[0].fadeout, expected) << "stored " << stored;
    }
}

// The instrument after one without samples shows how many bytes that one took.
TEST(XmInstruments, NoSamplesConsumesItsHeaderSize)
{
    for (uint32_t header_size : {29u, 263u}) {
        XmInstrumentSpec empty;
        empty.header_size = header_size;
        empty.volume_envelope = {{0, 64}, {8, 0}};  // not written without samples
        empty.volume_flags = 1;
        XmInstrumentSpec next = instrument_with({ramp_sample(3)});
        next.sample_map[0] = 5;
        XmModuleSpec spec;
        spec.instruments = {empty, next};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        const Instrument& none = song->instruments[0];
        EXPECT_EQ(none.sample_count, 0);
        for (const Sample* slot : none.samples)
            EXPECT_EQ(slot, &empty_sample);
        EXPECT_EQ(none.volume_flags, 0);
        EXPECT_EQ(none.panning_flags, 0);
        EXPECT_EQ(none.fadeout, 0);
        ASSERT_EQ(song->instruments[1].sample_count, 1) << "header size " << header_size;
        EXPECT_EQ(song->instruments[1].sample_map[0], 5);
        EXPECT_EQ(frame_at(first_sample(song.song, 1), 2), 300);
    }
}

TEST(XmInstruments, MoreSamplesThanSlotsRefuseTheModule)
{
    XmInstrumentSpec good = instrument_with({ramp_sample(16)});
    XmInstrumentSpec bad = instrument_with({ramp_sample(4)});
    bad.sample_count_override = instrument_sample_slots + 1;
    XmModuleSpec spec;
    spec.patterns.assign(3, XmPatternSpec{});
    spec.instruments = {good, good, bad, good};
    // Under the address sanitizer a leak of what was loaded before fails this test.
    EXPECT_EQ(load_image(write_xm(spec)), nullptr);
    EXPECT_STREQ(last_load_error(), "instrument 3 has 33 samples (at most 32)");
}

TEST(XmSamples, EightBitDeltasWrapAndWiden)
{
    // Running 8-bit sums 10, 0, 127, -128 (wrapped), -127; the byte becomes the high byte.
    XmModuleSpec spec;
    spec.instruments = {instrument_with({raw_sample({10, 246, 127, 1, 1}, false)})};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Sample& sample = first_sample(song.song);
    ASSERT_EQ(sample.length, 5u);
    // Kept as the bytes they are, half the memory of 16-bit frames.
    EXPECT_EQ(sample.bits, 8);
    const int8_t sums[] = {10, 0, 127, -128, -127};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(reinterpret_cast<const int8_t*>(sample.data)[k], sums[k]) << "byte " << k;
    const int16_t expected[] = {2560, 0, 32512, -32768, -32512};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(frame_at(sample, k), expected[k]) << "frame " << k;
    for (int k = 5; k < 13; ++k)
        EXPECT_EQ(frame_at(sample, k), 0) << "slack " << k;
}

TEST(XmSamples, SixteenBitDeltasAreLittleEndianAndWrap)
{
    // Deltas 4096, -4096, 32767, 2: sums 4096, 0, 32767, -32767.
    XmModuleSpec spec;
    spec.instruments = {
        instrument_with({raw_sample({0x00, 0x10, 0x00, 0xF0, 0xFF, 0x7F, 0x02, 0x00}, true)})};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Sample& sample = first_sample(song.song);
    ASSERT_EQ(sample.length, 4u);
    const int16_t expected[] = {4096, 0, 32767, -32767};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(frame_at(sample, k), expected[k]) << "frame " << k;
    EXPECT_EQ(frame_at(sample, 4), 0);
}

struct LoopCase {
    const char* name;
    bool sixteen_bit;
    uint32_t length, loop_start, loop_length;  // in bytes, as stored
    uint8_t type_bits;
    uint32_t expected_length, expected_start, expected_loop_length;
    uint8_t expected_mode;
};

TEST(XmSamples, LoopConversion)
{
    const LoopCase cases[] = {
        {"16-bit halves, odd bytes dropped", true, 40, 7, 9, 1, 20, 3, 4, 2},
        {"forward loop of length 0", false, 30, 10, 0, 1, 30, 0, 30, 1},
        {"16-bit loop of 1 byte", true, 40, 4, 1, 1, 20, 0, 20, 1},
        {"no loop ignores stored points", false, 30, 10, 5, 0, 30, 0, 30, 1},
        {"ping-pong bit", false, 30, 10, 10, 2, 30, 10, 10, 4},
        {"both bits play ping-pong", false, 30, 10, 10, 3, 30, 10, 10, 4},
        {"forward", false, 30, 10, 10, 1, 30, 10, 10, 2},
    };
    for (const LoopCase& c : cases) {
        XmSampleSpec sample;
        sample.sixteen_bit = c.sixteen_bit;
        sample.raw_lengths = true;
        sample.raw_length = c.length;
        sample.raw_loop_start = c.loop_start;
        sample.raw_loop_length = c.loop_length;
        sample.raw_data.assign(c.length, 1);
        sample.type_loop_bits = c.type_bits;
        XmModuleSpec spec;
        spec.instruments = {instrument_with({sample})};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << c.name << ": " << last_load_error();
        const Sample& loaded = first_sample(song.song);
        EXPECT_EQ(loaded.length, c.expected_length) << c.name;
        EXPECT_EQ(loaded.loop_start, c.expected_start) << c.name;
        EXPECT_EQ(loaded.loop_length, c.expected_loop_length) << c.name;
        EXPECT_EQ(loaded.loop_mode, c.expected_mode) << c.name;
    }
}

TEST(XmSamples, GuardFrameBehindTheLoop)
{
    struct GuardCase {
        uint8_t type_bits;
        uint32_t loop_start, loop_length;
        int expected_guard;  // ramp frame k holds 100 * (k + 1)
    };
    const GuardCase cases[] = {
        {1, 10, 10, 1100},   // forward: frame 20 becomes frame 10
        {2, 10, 10, 2000},   // ping-pong: frame 20 becomes frame 19
        {1, 5, 25, 600},     // loop to the end: the first slack frame
        {2, 5, 25, 3000},
        {0, 0, 0, 0},        // no loop: the first slack frame stays 0
    };
    for (const GuardCase& c : cases) {
        XmSampleSpec sample = ramp_sample(30);
        sample.type_loop_bits = c.type_bits;
        sample.loop_start = c.loop_start;
        sample.loop_length = c.loop_length;
        XmModuleSpec spec;
        spec.instruments = {instrument_with({sample})};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        const Sample& loaded = first_sample(song.song);
        uint32_t end = loaded.loop_start + loaded.loop_length;
        EXPECT_EQ(frame_at(loaded, end), c.expected_guard) << "type " << int{c.type_bits};
        if (end < 30) {
            EXPECT_EQ(frame_at(loaded, 29), 3000) << "frames past the guard are kept";
        }
        for (uint32_t k = 31; k < 38; ++k)
            EXPECT_EQ(frame_at(loaded, k), 0);
        expect_song_invariants(song.song);
    }
}

TEST(XmSamples, HeaderFieldsAsStored)
{
    XmSampleSpec sample = ramp_sample(2);
    sample.volume = 40;
    sample.finetune = -16;
    sample.panning = 200;
    sample.relative_note = -12;
    XmModuleSpec spec;
    spec.instruments = {instrument_with({sample, XmSampleSpec{}})};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Sample& loaded = first_sample(song.song);
    EXPECT_EQ(loaded.volume, 40);
    EXPECT_EQ(loaded.finetune, -16);
    EXPECT_EQ(loaded.panning, 200);
    EXPECT_EQ(loaded.relative_note, -12);
    const Sample& empty = *song->instruments[0].samples[1];
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.loop_mode, 1);
}

struct HookCall {
    int32_t byte_count, bits, instrument_index, sample_index;
    bool buffer_was_zero;
};
std::vector<HookCall> hook_calls;

// Writes plain PCM: byte k of the buffer is k + 1.
void fill_plain(uint8_t* buffer, int32_t byte_count, int32_t bits, int32_t instrument_index,
                int32_t sample_index)
{
    // The buffer and the slack behind it (8 frames of the sample's bits).
    bool zero = true;
    for (int32_t k = 0; k < byte_count + bits; ++k)
        zero = zero && buffer[k] == 0;
    hook_calls.push_back({byte_count, bits, instrument_index, sample_index, zero});
    for (int32_t k = 0; k < byte_count; ++k)
        buffer[k] = static_cast<uint8_t>(k + 1);
}

// Two-channel data (type bit 5): the left half, then the right, each delta-coded
// from 0, and the lengths count both; the left half is kept in data, the right
// in right_data, both of half the length. A file that ends inside the right
// half keeps the frames that have both halves.
TEST(XmSamples, StereoHalvesAreKeptEachInFramesOfItsOwn)
{
    struct Case {
        const char* what;
        bool sixteen_bit;
        std::vector<uint8_t> data;      // as stored: left deltas, then right deltas
        uint32_t stored_bytes;          // the header's length; more than data when cut
        uint8_t loop_bits;
        uint32_t loop_start, loop_length;  // in stored bytes
        std::vector<int16_t> left, right;
        uint32_t want_loop_start, want_loop_length;
    };
    // 8-bit left sums 10, 30, -20, -20; right sums -10, 50, 0, 100 (as high bytes).
    const std::vector<uint8_t> eight = {10, 20, 206, 0, 246, 60, 206, 100};
    const std::vector<int16_t> eight_left = {10 * 256, 30 * 256, -20 * 256, -20 * 256};
    const std::vector<int16_t> eight_right = {-10 * 256, 50 * 256, 0, 100 * 256};
    const Case cases[] = {
        {"8-bit", false, eight, 8, 0, 0, 0, eight_left, eight_right, 0, 4},
        // The guard frame at the loop end repeats the loop start, in both halves.
        {"8-bit forward loop", false, eight, 8, 1, 2, 4, {10 * 256, 30 * 256, -20 * 256, 30 * 256},
         {-10 * 256, 50 * 256, 0, 50 * 256}, 1, 2},
        {"8-bit cut in the right half", false, {10, 20, 206, 0, 246, 60}, 8, 0, 0, 0,
         {10 * 256, 30 * 256}, {-10 * 256, 50 * 256}, 0, 2},
        // 16-bit left sums 1000, -3; right sums 3001, 1.
        {"16-bit ping-pong loop", true, {0xE8, 0x03, 0x15, 0xFC, 0xB9, 0x0B, 0x48, 0xF4}, 8, 2,
         0, 8, {1000, -3}, {3001, 1}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmSampleSpec stereo = raw_sample(c.data, c.sixteen_bit);
        stereo.raw_length = c.stored_bytes;
        stereo.raw_loop_start = c.loop_start;
        stereo.raw_loop_length = c.loop_length;
        stereo.raw_type = static_cast<uint8_t>(0x20 | c.loop_bits);
        XmModuleSpec spec;
        spec.instruments = {instrument_with({stereo})};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        const Sample& sample = first_sample(song.song);
        ASSERT_EQ(sample.length, c.left.size());
        ASSERT_NE(sample.right_data, nullptr);
        for (size_t k = 0; k < c.left.size(); ++k) {
            EXPECT_EQ(frame_at(sample, k), c.left[k]) << "left frame " << k;
            EXPECT_EQ(right_frame_at(sample, k), c.right[k]) << "right frame " << k;
        }
        EXPECT_EQ(sample.loop_start, c.want_loop_start);
        EXPECT_EQ(sample.loop_length, c.want_loop_length);
        expect_song_invariants(song.song);
    }
    // One-channel samples have no right half.
    XmModuleSpec spec;
    spec.instruments = {instrument_with({raw_sample({10, 20, 30}, false)})};
    LoadedSong mono(write_xm(spec));
    ASSERT_NE(mono.song, nullptr) << last_load_error();
    EXPECT_EQ(first_sample(mono.song).right_data, nullptr);
}

TEST(XmSamples, LoaderHookSuppliesPlainFrames)
{
    XmModuleSpec spec;
    XmSampleSpec eight = ramp_sample(3);
    eight.sixteen_bit = false;
    eight.type_loop_bits = 1;
    eight.loop_start = 1;
    eight.loop_length = 1;
    spec.instruments = {instrument_with({eight, XmSampleSpec{}, ramp_sample(2)}),
                        instrument_with({ramp_sample(5)})};
    std::vector<uint8_t> image = write_xm(spec);

    hook_calls.clear();
    LoadedSong hooked(image, fill_plain);
    ASSERT_NE(hooked.song, nullptr) << last_load_error();
    EXPECT_EQ(hooked->sample_loader_hook, &fill_plain);
    ASSERT_EQ(hook_calls.size(), 3u) << "no call for the empty sample";
    EXPECT_EQ(hook_calls[0].byte_count, 3);
    EXPECT_EQ(hook_calls[0].bits, 8);
    EXPECT_EQ(hook_calls[0].instrument_index, 0);
    EXPECT_EQ(hook_calls[0].sample_index, 0);
    EXPECT_EQ(hook_calls[1].byte_count, 4);
    EXPECT_EQ(hook_calls[1].bits, 16);
    EXPECT_EQ(hook_calls[1].sample_index, 2);
    EXPECT_EQ(hook_calls[2].instrument_index, 1);
    EXPECT_EQ(hook_calls[2].sample_index, 0);
    for (const HookCall& call : hook_calls)
        EXPECT_TRUE(call.buffer_was_zero);

    // 8-bit bytes 1, 2, 3 widened, not summed; guard frame of the loop over frame 1.
    const Sample& widened = first_sample(hooked.song);
    EXPECT_EQ(frame_at(widened, 0), 256);
    EXPECT_EQ(frame_at(widened, 1), 512);
    EXPECT_EQ(frame_at(widened, 2), 512);
    EXPECT_EQ(widened.bits, 8);
    // 16-bit bytes 1, 2, 3, 4 little-endian.
    const Sample& plain = *hooked->instruments[0].samples[2];
    EXPECT_EQ(frame_at(plain, 0), 0x0201);
    EXPECT_EQ(frame_at(plain, 1), 0x0403);

    // The stream ends up where it does without the hook: the next instrument
    // reads the same header either way.
    LoadedSong unhooked(image);
    ASSERT_NE(unhooked.song, nullptr);
    EXPECT_EQ(first_sample(hooked.song, 1).length, first_sample(unhooked.song, 1).length);
    EXPECT_EQ(frame_at(first_sample(unhooked.song, 1), 4), 500);
}

TEST(XmBuiltIn, BuiltInModuleLoadsThroughTheMemoryFile)
{
    if (builtin_module_size == 0)
        GTEST_SKIP() << "no built-in module yet";
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    Song* song = song_create(builtin_module, nullptr);
    ASSERT_NE(song, nullptr) << last_load_error();
    expect_song_invariants(song);
    EXPECT_TRUE(song_free(song));
}

}  // namespace
