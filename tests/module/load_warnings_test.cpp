// What a load cuts or clamps is told in warnings: files cut at every kind of
// place, header values out of range, and none for a whole file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/xm_loader.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

std::vector<std::string> warnings_of(const std::vector<uint8_t>& bytes, size_t size)
{
    std::vector<std::string> texts;
    Song* song = song_create_from_bytes(bytes.data(), size);
    EXPECT_NE(song, nullptr) << last_load_error();
    for (int32_t i = 0; i < song_warning_count(song); ++i)
        texts.emplace_back(song_warning(song, i));
    EXPECT_EQ(song_warning(song, song_warning_count(song)), nullptr);
    EXPECT_EQ(song_warning(song, -1), nullptr);
    song_free(song);
    return texts;
}

// Two patterns, then instrument 1 with three 8-bit samples of 100, 200 and 300
// frames and instrument 2 with one, in the current layout.
XmModuleSpec two_instruments()
{
    XmModuleSpec spec;
    spec.song_length = 2;
    spec.orders = {0, 1};
    XmPatternSpec pattern;
    pattern.row_count = 4;
    pattern.cells.assign(4, NoteCell{});
    pattern.cells[0] = cell(49, 1, 0x40, 0x0C, 0x20);
    pattern.cells[2] = cell(50, 2);
    pattern.pack = false;  // 20 bytes
    spec.patterns = {pattern, pattern};
    XmInstrumentSpec first, second;
    for (uint32_t frames : {100u, 200u, 300u}) {
        XmSampleSpec sample;
        sample.frames.assign(frames, 1000);
        first.samples.push_back(sample);
    }
    XmSampleSpec last;
    last.frames.assign(50, 1000);
    second.samples.push_back(last);
    spec.instruments = {first, second};
    return spec;
}

TEST(LoadWarnings, EachCutIsToldWhereItFalls)
{
    const std::vector<uint8_t> whole = write_xm(two_instruments());
    // Offsets by hand: 336 bytes of header; each pattern 9 + 20 bytes; the first
    // instrument 263 + 3 x 40 header bytes and 600 bytes of data; the second
    // 263 + 40 and 50.
    constexpr size_t patterns_at = 336, second_pattern_at = 336 + 29;
    constexpr size_t first_data_at = 394 + 263 + 120, second_at = first_data_at + 600;
    ASSERT_EQ(whole.size(), second_at + 263 + 40 + 50);
    struct Case {
        size_t size;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {whole.size(), {}},
        {whole.size() - 1, {"file ends 1 byte early: sample 1 of instrument 2 is cut"}},
        {second_at + 263 + 40, {"file ends 50 bytes early: sample 1 of instrument 2 is cut"}},
        {first_data_at + 150,
         {"file ends 450 bytes early: samples 2 to 3 of instrument 1 are cut",
          "file ends before instrument 2: it has no samples"}},
        {first_data_at,
         {"file ends 600 bytes early: samples 1 to 3 of instrument 1 are cut",
          "file ends before instrument 2: it has no samples"}},
        {second_pattern_at + 9 + 5,
         {"pattern 1 ends early: 5 of its 20 bytes are there",
          "file ends before instrument 1: instruments 1 to 2 have no samples"}},
        {second_pattern_at,
         {"file ends before pattern 1: it is empty",
          "file ends before instrument 1: instruments 1 to 2 have no samples"}},
        {patterns_at,
         {"file ends before pattern 0: patterns 0 to 1 are empty",
          "file ends before instrument 1: instruments 1 to 2 have no samples"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cut to " + std::to_string(c.size) + " bytes");
        EXPECT_EQ(warnings_of(whole, c.size), c.warnings);
    }
}

TEST(LoadWarnings, HeaderValuesOutOfRangeAreTold)
{
    XmModuleSpec no_orders;
    no_orders.song_length = 0;
    EXPECT_EQ(warnings_of(write_xm(no_orders), write_xm(no_orders).size()),
              std::vector<std::string>{"song length 0 read as 1"});

    XmModuleSpec long_song;
    long_song.song_length = 300;
    long_song.restart_position = 280;
    long_song.orders.assign(256, 0);
    const std::vector<uint8_t> long_bytes = write_xm(long_song);
    EXPECT_EQ(warnings_of(long_bytes, long_bytes.size()),
              (std::vector<std::string>{
                  "song length 300 cut to 256",
                  "restart position 280 lies past the last order; play restarts at order 0"}));

    XmModuleSpec many;
    many.instrument_count_override = 200;
    const std::vector<uint8_t> many_bytes = write_xm(many);
    const std::vector<std::string> texts = warnings_of(many_bytes, many_bytes.size());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "instrument count 200 cut to 128");
}

TEST(LoadWarnings, AtMostThirtyTwoAreListedAndTheLastCountsTheRest)
{
    // 40 instruments of one sample each, all data cut: one warning apiece.
    XmModuleSpec spec;
    spec.version = 0x0103;  // every sample's data after all the headers
    for (int i = 0; i < 40; ++i) {
        XmInstrumentSpec instrument;
        XmSampleSpec sample;
        sample.frames.assign(10, 500);
        instrument.samples.push_back(sample);
        spec.instruments.push_back(instrument);
    }
    const std::vector<uint8_t> whole = write_xm(spec);
    const std::vector<std::string> texts = warnings_of(whole, whole.size() - 400);
    ASSERT_EQ(texts.size(), 32u);
    EXPECT_EQ(texts[0], "file ends 10 bytes early: sample 1 of instrument 1 is cut");
    EXPECT_EQ(texts[31], "9 more warnings not listed");
}

}  // namespace
