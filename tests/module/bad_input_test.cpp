#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "module/xm_loader.h"
#include "module_test_support.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

XmSampleSpec ramp_sample(uint32_t frames, bool sixteen_bit = true)
{
    XmSampleSpec sample;
    sample.sixteen_bit = sixteen_bit;
    for (uint32_t k = 0; k < frames; ++k)
        sample.frames.push_back(static_cast<int16_t>(256 * (k + 1)));
    return sample;
}

XmModuleSpec one_sample_module(const XmSampleSpec& sample)
{
    XmModuleSpec spec;
    XmInstrumentSpec instrument;
    instrument.samples = {sample};
    spec.instruments = {instrument};
    return spec;
}

bool error_mentions(const char* text)
{
    return std::string(last_load_error()).find(text) != std::string::npos;
}

TEST(BadHeader, ChannelCountOutsideOneTo32IsRefused)
{
    for (uint16_t channels : {0, 33, 64, 0xFFFF}) {
        XmModuleSpec spec;
        spec.channel_count = channels;
        spec.patterns.clear();  // the writer would size cells by the count
        spec.stored_pattern_count_override = 0;
        EXPECT_EQ(load_image(write_xm(spec)), nullptr) << channels;
        EXPECT_TRUE(error_mentions("channel count")) << last_load_error();
    }
    XmModuleSpec spec;
    spec.channel_count = 32;
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->channel_count, 32);
}

struct OrderCase {
    uint16_t song_length, restart_position;
    int16_t expected_length, expected_restart;
};

TEST(BadHeader, OrderListIsHeldInsideTheTable)
{
    const OrderCase cases[] = {
        {300, 5, 256, 5},        // longer than the table: cut to 256 entries
        {0xFFFF, 0, 256, 0},
        {0, 0, 1, 0},            // empty: the first entry still plays
        {4, 4, 4, 0},            // restart at the end: order 0
        {4, 200, 4, 0},
        {4, 3, 4, 3},
    };
    for (const OrderCase& c : cases) {
        XmModuleSpec spec;
        spec.song_length = c.song_length;
        spec.restart_position = c.restart_position;
        spec.orders.assign(256, 0);
        spec.orders[255] = 1;    // only a full table names pattern 1
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        EXPECT_EQ(song->song_length, c.expected_length) << c.song_length;
        EXPECT_EQ(song->restart_position, c.expected_restart) << c.song_length;
        EXPECT_EQ(song->pattern_count, c.expected_length == 256 ? 2 : 1);
        expect_song_invariants(song.song);
    }
}

TEST(BadHeader, MoreThan128InstrumentsKeepsTheFirst128)
{
    XmModuleSpec spec;
    XmInstrumentSpec empty;
    empty.header_size = 29;
    spec.instruments.assign(130, empty);
    spec.instruments[127].samples = {ramp_sample(3)};
    spec.instruments[127].header_size = 263;
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->instrument_count, 128);
    EXPECT_EQ(frame_at(*song->instruments[127].samples[0], 2), 768);
}

TEST(BadHeader, HeaderSizeMovingBeforeTheHeaderIsRefused)
{
    XmModuleSpec spec;
    spec.header_size = 0xFFFFFF00;
    EXPECT_EQ(load_image(write_xm(spec)), nullptr);
    EXPECT_TRUE(error_mentions("module header size")) << last_load_error();

    XmModuleSpec instrument_spec = one_sample_module(ramp_sample(4));
    instrument_spec.instruments.push_back(instrument_spec.instruments[0]);
    instrument_spec.instruments[1].header_size = 0xFFFFFF8F;
    EXPECT_EQ(load_image(write_xm(instrument_spec)), nullptr);
    EXPECT_TRUE(error_mentions("instrument 2 header size")) << last_load_error();
}

// Many trackers write the header only as long as the order list; the patterns
// follow right after it.
TEST(BadHeader, ShortHeaderPlacesThePatternsAfterIt)
{
    XmModuleSpec spec;
    spec.header_size = 20 + 2;
    spec.song_length = 2;
    spec.orders = {1, 0};
    XmPatternSpec first;
    first.row_count = 1;
    first.cells = {cell(10)};
    XmPatternSpec second = first;
    second.cells = {cell(20)};
    spec.patterns = {first, second};
    spec.instruments = {one_sample_module(ramp_sample(2)).instruments[0]};
    std::vector<uint8_t> image = write_xm(spec);
    ASSERT_EQ(image.size(), 82u + 2 * 11 + 263 + 40 + 4);
    LoadedSong song(image);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->orders[0], 1);
    EXPECT_EQ(song->pattern_count, 2);
    EXPECT_EQ(song->patterns[0].cells[0].note, 10);
    EXPECT_EQ(song->patterns[1].cells[0].note, 20);
    EXPECT_EQ(frame_at(*song->instruments[0].samples[0], 1), 512);
}

struct LoopClampCase {
    const char* name;
    uint8_t type_bits;
    uint32_t loop_start, loop_length;  // frames, as the header says
    uint32_t expected_start, expected_length;
    uint8_t expected_mode;
};

TEST(BadSample, LoopIsHeldInsideTheFrames)
{
    const LoopClampCase cases[] = {
        {"ends beyond: cut at the end", 1, 10, 100, 10, 20, 2},
        {"ping-pong ends beyond", 2, 25, 10, 25, 5, 4},
        {"ends exactly at the end", 1, 10, 20, 10, 20, 2},
        {"starts at the end: no loop", 1, 30, 5, 0, 30, 1},
        {"starts beyond: no loop", 2, 40, 5, 0, 30, 1},
        {"huge values do not wrap", 1, 0xFFFFFFF0u / 2, 0x7FFFFFFF, 0, 30, 1},
        {"huge length from inside", 1, 3, 0x7FFFFFFF, 3, 27, 2},
    };
    for (const LoopClampCase& c : cases) {
        XmSampleSpec sample = ramp_sample(30);
        sample.type_loop_bits = c.type_bits;
        sample.loop_start = c.loop_start;
        sample.loop_length = c.loop_length;
        LoadedSong song(write_xm(one_sample_module(sample)));
        ASSERT_NE(song.song, nullptr) << c.name << ": " << last_load_error();
        const Sample& loaded = *song->instruments[0].samples[0];
        EXPECT_EQ(loaded.length, 30u) << c.name;
        EXPECT_EQ(loaded.loop_start, c.expected_start) << c.name;
        EXPECT_EQ(loaded.loop_length, c.expected_length) << c.name;
        EXPECT_EQ(loaded.loop_mode, c.expected_mode) << c.name;
        expect_song_invariants(song.song);
    }
}

// A 16-bit sample of 7 bytes holds 3 frames; the byte left over is skipped so
// that the next sample starts where the file says.
TEST(BadSample, OddSixteenBitByteCountKeepsTheNextSampleAligned)
{
    for (uint32_t odd_bytes : {7u, 1u}) {
        XmSampleSpec odd;
        odd.sixteen_bit = true;
        odd.raw_lengths = true;
        odd.raw_length = odd_bytes;
        odd.raw_data.assign(odd_bytes, 0);
        odd.raw_data[0] = 0x10;  // first frame 0x0010 where there is one
        XmSampleSpec next = ramp_sample(3, false);
        XmModuleSpec spec = one_sample_module(odd);
        spec.instruments[0].samples.push_back(next);
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        const Sample& first = *song->instruments[0].samples[0];
        EXPECT_EQ(first.length, odd_bytes / 2);
        if (first.length > 0) {
            EXPECT_EQ(frame_at(first, 0), 0x10);
        }
        const Sample& second = *song->instruments[0].samples[1];
        ASSERT_EQ(second.length, 3u);
        EXPECT_EQ(frame_at(second, 0), 256) << odd_bytes << " bytes";
        EXPECT_EQ(frame_at(second, 2), 768) << odd_bytes << " bytes";
    }
}

TEST(BadSample, VolumeAbove64IsLimited)
{
    XmSampleSpec sample = ramp_sample(2);
    sample.volume = 200;
    LoadedSong song(write_xm(one_sample_module(sample)));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->volume, 64);
}

TEST(BadInstrument, EnvelopeCountsAndPointsStayInsideTheRecord)
{
    XmModuleSpec spec = one_sample_module(ramp_sample(2));
    XmInstrumentSpec& instrument = spec.instruments[0];
    instrument.volume_envelope = {{0, 64}, {4, 0}};
    instrument.volume_point_count_override = 255;
    instrument.volume_sustain = 200;
    instrument.volume_loop_start = 12;
    instrument.volume_loop_end = 19;
    instrument.volume_flags = 7;
    instrument.panning_envelope = {{0, 32}, {4, 0}};
    instrument.panning_point_count_override = 13;
    instrument.panning_loop_start = 11;
    instrument.panning_flags = 5;
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Instrument& loaded = song->instruments[0];
    EXPECT_EQ(loaded.volume_point_count, 12);
    EXPECT_EQ(loaded.volume_sustain, 11);
    EXPECT_EQ(loaded.volume_loop_start, 11);
    EXPECT_EQ(loaded.volume_loop_end, 11);
    EXPECT_EQ(loaded.volume_flags, 7);
    EXPECT_EQ(loaded.panning_point_count, 12);
    EXPECT_EQ(loaded.panning_loop_start, 11);
    EXPECT_EQ(loaded.volume_envelope[12].position, 0) << "points beyond 12 stay zero";
}

// Packed sizes that disagree with the cells: decoding never leaves the stated
// bytes, and the next pattern starts where the size says.
TEST(BadPattern, PackedSizeRulesWhereThePatternEnds)
{
    XmPatternSpec next;
    next.row_count = 1;
    next.cells = {cell(77)};

    XmPatternSpec short_data;
    short_data.row_count = 4;
    short_data.raw_packed = {0x81, 5, 0x81, 6};  // 2 of 4 cells
    XmPatternSpec long_data;
    long_data.row_count = 1;
    long_data.raw_packed = {0x81, 5, 0x81, 6, 0x81, 7};  // 3 cells for 1

    for (const XmPatternSpec& odd : {short_data, long_data}) {
        XmModuleSpec spec;
        spec.patterns = {odd, next};
        spec.song_length = 2;
        spec.orders = {0, 1};
        LoadedSong song(write_xm(spec));
        ASSERT_NE(song.song, nullptr) << last_load_error();
        const Pattern& first = song->patterns[0];
        EXPECT_EQ(first.cells[0].note, 5);
        for (int row = 2; row < first.row_count; ++row)
            EXPECT_EQ(first.cells[row].note, 0);
        EXPECT_EQ(song->patterns[1].cells[0].note, 77) << first.row_count << " rows";
    }
}

// Kept as stored: the sequencer decides what a pattern without rows plays.
TEST(BadPattern, ZeroRowsHasNoCellsAndSkipsItsData)
{
    XmPatternSpec empty;
    empty.row_count = 0;
    empty.raw_packed = {0x81, 5, 0x81, 6};
    XmPatternSpec next;
    next.row_count = 1;
    next.cells = {cell(77)};
    XmModuleSpec spec;
    spec.patterns = {empty, next};
    spec.song_length = 2;
    spec.orders = {0, 1};
    LoadedSong song(write_xm(spec));
    ASSERT_NE(song.song, nullptr) << last_load_error();
    EXPECT_EQ(song->patterns[0].row_count, 0);
    EXPECT_EQ(song->patterns[0].cells, nullptr);
    EXPECT_EQ(song->patterns[1].cells[0].note, 77);
}

TEST(Truncated, SampleCutShortKeepsTheFramesThatAreThere)
{
    XmSampleSpec sample = ramp_sample(10, false);
    sample.type_loop_bits = 1;
    sample.loop_start = 6;
    sample.loop_length = 4;
    std::vector<uint8_t> image = write_xm(one_sample_module(sample));
    image.resize(image.size() - 3);  // 7 of 10 frames left
    LoadedSong song(image);
    ASSERT_NE(song.song, nullptr) << last_load_error();
    const Sample& loaded = *song->instruments[0].samples[0];
    EXPECT_EQ(loaded.length, 7u);
    EXPECT_EQ(loaded.loop_start, 6u);
    EXPECT_EQ(loaded.loop_length, 1u);
    EXPECT_EQ(frame_at(loaded, 6), 7 * 256);
    EXPECT_EQ(frame_at(loaded, 7), 7 * 256) << "guard frame of the cut loop";
}

// Every prefix of a module touching every part of the format loads or is
// refused, and what loads keeps the invariants (the address sanitizer watches
// every read and write).
TEST(Truncated, EveryPrefixLoadsSafely)
{
    XmModuleSpec spec;
    spec.channel_count = 3;
    spec.song_length = 2;
    spec.orders = {0, 2};
    XmPatternSpec pattern;
    pattern.row_count = 3;
    pattern.cells = {cell(1, 1, 0x40, 0x0C, 0x20), cell(97), cell(0, 2),
                     cell(50, 1), cell(0), cell(0, 0, 0, 0x0F, 3)};
    XmPatternSpec unpacked = pattern;
    unpacked.pack = false;
    spec.patterns = {pattern, unpacked};
    XmInstrumentSpec instrument;
    XmSampleSpec looped = ramp_sample(12);
    looped.type_loop_bits = 2;
    looped.loop_start = 4;
    looped.loop_length = 6;
    instrument.samples = {looped, ramp_sample(5, false)};
    instrument.volume_envelope = {{0, 64}, {5, 20}, {9, 0}};
    instrument.volume_flags = 3;
    XmInstrumentSpec none;
    none.header_size = 29;
    spec.instruments = {instrument, none, instrument};
    std::vector<uint8_t> image = write_xm(spec);

    for (size_t size = 0; size <= image.size(); ++size) {
        std::vector<uint8_t> prefix(image.begin(), image.begin() + static_cast<long>(size));
        Song* song = load_image(prefix);
        if (size < 17) {
            EXPECT_EQ(song, nullptr) << size;
        } else if (song) {
            SCOPED_TRACE(size);
            expect_song_invariants(song);
        } else {
            EXPECT_STRNE(last_load_error(), "") << size;
        }
        song_free(song);
    }
}

// Real-world and broken files: each loads with its invariants kept or is
// refused with a reason. The well-formed ones at the top must load.
TEST(Corpus, EveryFileLoadsOrIsRefusedCleanly)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared XM corpus in this checkout";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::vector<uint8_t> image = read_file_bytes(entry.path());
        Song* song = load_image(image);
        bool well_formed = entry.path().parent_path() == dir;
        if (song) {
            expect_song_invariants(song);
        } else {
            EXPECT_FALSE(well_formed) << last_load_error();
            EXPECT_STRNE(last_load_error(), "");
        }
        song_free(song);
    }
    EXPECT_GT(files, 0);
}

}  // namespace
