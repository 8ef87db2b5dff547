// Files from other trackers: stored header lengths, the older layouts, ADPCM
// samples, instruments with more than 16 samples, and the headers too short for
// what is read from them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module/xm_loader.h"
#include "module_test_support.h"
#include "tools/common/xm_writer.h"

namespace {

XmSampleSpec ramp_sample(uint32_t frames, int16_t step = 100, bool sixteen_bit = true)
{
    XmSampleSpec sample;
    sample.sixteen_bit = sixteen_bit;
    for (uint32_t k = 0; k < frames; ++k)
        sample.frames.push_back(static_cast<int16_t>(step * static_cast<int16_t>(k + 1)));
    return sample;
}

// Two patterns with notes on different rows, an instrument with two samples and
// a forward loop, and one without samples: every part of the layout.
XmModuleSpec every_part_module()
{
    XmModuleSpec spec;
    spec.channel_count = 2;
    spec.song_length = 2;
    spec.orders = {1, 0};
    XmPatternSpec first;
    first.row_count = 3;
    first.cells = {cell(10, 1), cell(0), cell(0), cell(97), cell(0), cell(0, 0, 0, 0x0F, 3)};
    XmPatternSpec second;
    second.row_count = 256;
    second.cells.assign(512, NoteCell{});
    second.cells[511] = cell(96, 2, 0x40);
    spec.patterns = {first, second};
    XmInstrumentSpec instrument;
    XmSampleSpec looped = ramp_sample(12, 300);
    looped.type_loop_bits = 1;
    looped.loop_start = 2;
    looped.loop_length = 6;
    instrument.samples = {looped, ramp_sample(5, 1024, false)};
    instrument.sample_map[40] = 1;
    XmInstrumentSpec none;
    none.header_size = 29;
    XmInstrumentSpec last;
    last.samples = {ramp_sample(3, -50)};
    spec.instruments = {instrument, none, last};
    return spec;
}

void expect_same_song(const Song* loaded, const Song* expected)
{
    ASSERT_NE(loaded, nullptr) << last_load_error();
    ASSERT_NE(expected, nullptr);
    expect_song_invariants(loaded);
    ASSERT_EQ(loaded->pattern_slots, expected->pattern_slots);
    for (int32_t i = 0; i < expected->pattern_slots; ++i) {
        const Pattern& a = loaded->patterns[i];
        const Pattern& b = expected->patterns[i];
        ASSERT_EQ(a.row_count, b.row_count) << "pattern " << i;
        EXPECT_EQ(std::memcmp(a.cells, b.cells,
                              sizeof(NoteCell) * static_cast<size_t>(b.row_count) *
                                  static_cast<size_t>(expected->channel_count)),
                  0)
            << "pattern " << i;
    }
    ASSERT_EQ(loaded->instrument_count, expected->instrument_count);
    for (int32_t i = 0; i < expected->instrument_count; ++i) {
        const Instrument& a = loaded->instruments[i];
        const Instrument& b = expected->instruments[i];
        ASSERT_EQ(a.sample_count, b.sample_count) << "instrument " << i;
        EXPECT_EQ(std::memcmp(a.sample_map, b.sample_map, sizeof a.sample_map), 0);
        for (int32_t j = 0; j < b.sample_count; ++j) {
            const Sample& x = *a.samples[j];
            const Sample& y = *b.samples[j];
            ASSERT_EQ(x.length, y.length) << "instrument " << i << " sample " << j;
            EXPECT_EQ(x.loop_start, y.loop_start);
            EXPECT_EQ(x.loop_length, y.loop_length);
            EXPECT_EQ(x.loop_mode, y.loop_mode);
            EXPECT_EQ(x.volume, y.volume);
            ASSERT_EQ(x.bits, y.bits);
            EXPECT_EQ(std::memcmp(x.data, y.data, y.bits / 8u * (y.length + 8)), 0)
                << "instrument " << i << " sample " << j;
        }
    }
}

TEST(XmLayout, StoredHeaderLengthsPlaceWhatFollows)
{
    XmModuleSpec plain = every_part_module();
    LoadedSong expected(write_xm(plain));
    ASSERT_NE(expected.song, nullptr) << last_load_error();
    ASSERT_EQ(expected->patterns[1].cells[511].note, 96);
    ASSERT_EQ(frame_at(*expected->instruments[2].samples[0], 2), -150);

    for (uint32_t pattern_header : {9u, 10u, 272u}) {
        for (uint32_t sample_header : {18u, 40u, 41u, 64u}) {
            SCOPED_TRACE("pattern header " + std::to_string(pattern_header) +
                         ", sample header " + std::to_string(sample_header));
            XmModuleSpec spec = every_part_module();
            for (XmPatternSpec& pattern : spec.patterns)
                pattern.header_length = pattern_header;
            for (XmInstrumentSpec& instrument : spec.instruments)
                instrument.sample_header_size = sample_header;
            LoadedSong song(write_xm(spec));
            expect_same_song(song.song, expected.song);
        }
    }
}

// 1.02 and 1.03 keep instruments and sample headers before the patterns and the
// sample data after them; 1.02 also counts rows in one byte, less one.
TEST(XmLayout, OlderVersionsLoadAsTheSameSong)
{
    XmModuleSpec current = every_part_module();
    LoadedSong expected(write_xm(current));
    ASSERT_NE(expected.song, nullptr) << last_load_error();
    for (uint16_t version : {uint16_t{0x0102}, uint16_t{0x0103}}) {
        SCOPED_TRACE(version);
        XmModuleSpec spec = every_part_module();
        spec.version = version;
        for (XmPatternSpec& pattern : spec.patterns)
            pattern.header_length = version == 0x0102 ? 8 : 9;
        std::vector<uint8_t> image = write_xm(spec);
        ASSERT_NE(image, write_xm(current));
        LoadedSong song(image);
        expect_same_song(song.song, expected.song);
    }
}

TEST(XmLayout, OtherVersionsAreRefusedNamingTheVersion)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0101, "XM version 1.01 is not supported"},
        {0x0105, "XM version 1.05 is not supported"},
        {0x0000, "XM version 0.00 is not supported"},
        {0x0401, "XM version 4.01 is not supported"},
    };
    for (auto [version, reason] : cases) {
        XmModuleSpec spec = every_part_module();
        spec.version = version;
        EXPECT_EQ(load_image(write_xm(spec)), nullptr);
        EXPECT_STREQ(last_load_error(), reason);
    }
}

// The bytes of the fixture of the decoder's own test: five frames 1, 3, 67, -125, 3.
std::vector<uint8_t> adpcm_fixture()
{
    return {0, 1, 2, 4, 8, 16, 32, 64, 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80,
            0x21, 0x77, 0x0F};
}

XmSampleSpec adpcm_sample()
{
    XmSampleSpec sample;
    sample.raw_lengths = true;
    sample.raw_length = 5;  // frames, as the header of a packed sample counts them
    sample.raw_data = adpcm_fixture();
    sample.reserved = 0xAD;
    return sample;
}

TEST(XmLayout, AdpcmSamplesUnpackAndKeepTheNextSampleAligned)
{
    XmSampleSpec looped = adpcm_sample();
    looped.type_loop_bits = 1;
    looped.raw_loop_start = 1;
    looped.raw_loop_length = 3;
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {looped, ramp_sample(4)};
    spec.instruments = {instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    expect_song_invariants(song.song);
    const Sample& packed = *song->instruments[0].samples[0];
    ASSERT_EQ(packed.length, 5u);
    const int16_t expected[5] = {1 * 256, 3 * 256, 67 * 256, -125 * 256, 3 * 256};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(frame_at(packed, k), expected[k]) << "frame " << k;
    EXPECT_EQ(packed.loop_mode, 2);
    EXPECT_EQ(frame_at(packed, 4), frame_at(packed, 1)) << "guard frame";
    const Sample& next = *song->instruments[0].samples[1];
    ASSERT_EQ(next.length, 4u);
    EXPECT_EQ(frame_at(next, 3), 400);
}

TEST(XmLayout, EmptyAdpcmSampleStoresNothing)
{
    XmSampleSpec empty = adpcm_sample();
    empty.raw_length = 0;
    empty.raw_data.clear();
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {empty, adpcm_sample()};
    spec.instruments = {instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->length, 0u);
    ASSERT_EQ(song->instruments[0].samples[1]->length, 5u);
    EXPECT_EQ(frame_at(*song->instruments[0].samples[1], 3), -125 * 256);
}

TEST(XmLayout, AdpcmMarkOnSixteenBitDataIsPlainDeltas)
{
    XmSampleSpec sample = ramp_sample(3);
    sample.reserved = 0xAD;
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {sample, ramp_sample(2, 7)};
    spec.instruments = {instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(frame_at(*song->instruments[0].samples[0], 2), 300);
    EXPECT_EQ(frame_at(*song->instruments[0].samples[1], 1), 14);
}

struct HookCall {
    int32_t byte_count, bits, instrument, sample;
};
std::vector<HookCall> hook_calls;

void fill_with_ones(uint8_t* buffer, int32_t byte_count, int32_t bits, int32_t instrument,
                    int32_t sample)
{
    hook_calls.push_back({byte_count, bits, instrument, sample});
    std::memset(buffer, 1, static_cast<size_t>(byte_count));
}

TEST(XmLayout, HookSuppliesAdpcmSamplesAsPlainFramesAndThePackedBytesAreSkipped)
{
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {adpcm_sample(), ramp_sample(2)};
    spec.instruments = {instrument, instrument};
    hook_calls.clear();
    LoadedSong song(write_xm(spec), fill_with_ones);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    ASSERT_EQ(hook_calls.size(), 4u);
    EXPECT_EQ(hook_calls[0].byte_count, 5);
    EXPECT_EQ(hook_calls[0].bits, 8);
    EXPECT_EQ(hook_calls[1].byte_count, 4);
    EXPECT_EQ(hook_calls[3].instrument, 1);
    EXPECT_EQ(frame_at(*song->instruments[0].samples[0], 4), 0x0100);
    EXPECT_EQ(frame_at(*song->instruments[1].samples[1], 1), 0x0101);
}

TEST(XmLayout, TruncatedAdpcmDataKeepsTheFramesThatAreThere)
{
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {adpcm_sample()};
    spec.instruments = {instrument};
    std::vector<uint8_t> image = write_xm(spec);
    image.erase(image.end() - 2, image.end());  // one byte of nibbles left: two frames
    LoadedSong song(image);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    expect_song_invariants(song.song);
    const Sample& sample = *song->instruments[0].samples[0];
    ASSERT_EQ(sample.length, 2u);
    EXPECT_EQ(frame_at(sample, 1), 3 * 256);
}

TEST(XmLayout, InstrumentsWithUpToThirtyTwoSamples)
{
    XmInstrumentSpec instrument;
    for (int j = 0; j < 23; ++j)
        instrument.samples.push_back(ramp_sample(2, static_cast<int16_t>(j + 1)));
    instrument.sample_map[0] = 22;
    instrument.sample_map[1] = 31;
    XmModuleSpec spec;
    spec.instruments = {instrument, instrument};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    expect_song_invariants(song.song);
    const Instrument& loaded = song->instruments[1];
    ASSERT_EQ(loaded.sample_count, 23);
    EXPECT_EQ(loaded.sample_map[0], 22);
    EXPECT_EQ(frame_at(*loaded.samples[22], 1), 2 * 23);
    EXPECT_EQ(loaded.samples[23], &empty_sample);
    EXPECT_EQ(loaded.samples[instrument_sample_slots - 1], &empty_sample);
}

struct RefusalCase {
    const char* name;
    std::function<void(XmModuleSpec&)> change;
    const char* reason;  // empty: the file still loads
};

// Each header must hold the fields read from it; at the smallest size that
// holds them the file loads.
TEST(XmLayout, HeadersTooShortForTheirFieldsAreRefusedNamingFieldAndValue)
{
    const RefusalCase cases[] = {
        {"module header below its fields", [](XmModuleSpec& s) { s.header_size = 19; },
         "module header size 19 is too short for its fields (at least 20)"},
        {"orders past the module header",
         [](XmModuleSpec& s) { s.header_size = 21; s.song_length = 2; s.orders = {0, 1}; },
         "song length 2 runs past the module header (header size 21)"},
        {"orders fill the module header",
         [](XmModuleSpec& s) { s.header_size = 22; s.song_length = 2; s.orders = {0, 1}; }, ""},
        {"pattern header below its fields",
         [](XmModuleSpec& s) { s.patterns[1].header_length = 8; },
         "pattern 1 header length 8 is too short for its fields (at least 9)"},
        {"1.02 pattern header below its fields",
         [](XmModuleSpec& s) { s.version = 0x0102; s.patterns[0].header_length = 7; },
         "pattern 0 header length 7 is too short for its fields (at least 8)"},
        {"pattern header past the end of the file",
         [](XmModuleSpec& s) { s.patterns[1].header_length = 0x80000000; },
         "pattern 1 header length 2147483648 runs past the end of the file"},
        {"instrument header without the fields its samples need",
         [](XmModuleSpec& s) { s.instruments[0].header_size = 240; },
         "instrument 1 header size 240 is too short for its fields (at least 241)"},
        {"instrument header with the fields its samples need",
         [](XmModuleSpec& s) { s.instruments[0].header_size = 241; }, ""},
        {"instrument header without its sample count",
         [](XmModuleSpec& s) { s.instruments[1].header_size = 28; },
         "instrument 2 header size 28 is too short for its fields (at least 29)"},
        {"sample header below its fields",
         [](XmModuleSpec& s) { s.instruments[2].sample_header_size = 17; },
         "instrument 3 sample header size 17 is too short for its fields (at least 18)"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmModuleSpec spec = every_part_module();
        c.change(spec);
        Song* song = load_image(write_xm(spec));
        if (c.reason[0] == 0) {
            EXPECT_NE(song, nullptr) << last_load_error();
            if (song)
                expect_song_invariants(song);
        } else {
            EXPECT_EQ(song, nullptr);
            EXPECT_STREQ(last_load_error(), c.reason);
        }
        song_free(song);
    }
}

// Bytes past a short module header belong to the patterns, never to the orders.
TEST(XmLayout, OrdersPastAShortHeaderAreZero)
{
    XmModuleSpec spec = every_part_module();
    spec.header_size = 22;
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->orders[0], 1);
    EXPECT_EQ(song->orders[1], 0);
    for (int i = 2; i < 256; ++i)
        EXPECT_EQ(song->orders[i], 0) << "order " << i;
}

// A file that ends before an instrument's fixed fields counts the rest as
// instruments without samples, as converters that announce more than they write.
TEST(XmLayout, InstrumentsPastTheEndOfTheFileHaveNoSamples)
{
    XmModuleSpec spec = every_part_module();
    spec.instrument_count_override = 31;
    std::vector<uint8_t> image = write_xm(spec);
    image.insert(image.end(), {0x21, 0, 0, 0, 'n', 'a', 'm', 'e'});
    LoadedSong song(image);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    expect_song_invariants(song.song);
    EXPECT_EQ(song->instruments[2].sample_count, 1);
    for (int i = 3; i < 31; ++i)
        EXPECT_EQ(song->instruments[i].sample_count, 0) << "instrument " << i;
}

}  // namespace
