// The row and order walk of a small module, written as an XM file and loaded.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "module/module_test_support.h"
#include "player/player.h"
#include "tools/common/xm_writer.h"

namespace {

// What play start leaves for the sequencer.
void set_up_play_start(Song* song)
{
    // ASSERT_TRUE returns from the function it stands in, so a failure here ends this helper and
    // not the test that called it.
    ASSERT_TRUE(set_play_start(song, 44100));
}

struct RowStep {
    int order, row, ticks;
    bool operator==(const RowStep&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RowStep& s)
{
    return out << "(" << s.order << "," << s.row << ": " << s.ticks << ")";
}

// A row starts where tick is 0 before the callback, and every later call adds to that row until
// tick is 0 again. The song must stand at tick 0 on entry, since otherwise back() would be taken
// of an empty vector.
std::vector<RowStep> walk(Song* song, int rows)
{
    std::vector<RowStep> steps;
    // The bound ends the walk when tick no longer comes back to 0; the list is then too short and
    // the comparison fails instead of hanging.
    for (int guard = 0; guard < 10000; ++guard) {
        if (song->tick == 0) {
            if (static_cast<int>(steps.size()) == rows)
                break;
            song->tick_callback(song);
            steps.push_back({song->order, song->row, 1});
        } else {
            song->tick_callback(song);
            ++steps.back().ticks;
        }
    }
    return steps;
}

// Cells lie row by row, so an index is row x channels + channel: index 3 with 2 channels is row 1,
// channel 1.
XmPatternSpec pattern(int rows, int channels, std::vector<std::pair<int, NoteCell>> cells)
{
    XmPatternSpec spec;
    spec.row_count = static_cast<uint16_t>(rows);
    spec.cells.assign(static_cast<size_t>(rows * channels), NoteCell{});
    for (const auto& [index, c] : cells)
        spec.cells[index] = c;
    return spec;
}

} // namespace

TEST(ModuleWalk, SpeedDelayAndRestartPosition)
{
    XmModuleSpec spec;
    spec.channel_count = 2;
    spec.default_speed = 6;
    spec.song_length = 3;
    spec.restart_position = 1;
    spec.orders = {0, 1, 2};
    spec.patterns = {
        // row 0: F03 (speed 3 from this row on); row 1: EE1 on channel 1 (one more row of 3 ticks)
        pattern(2, 2, {{0, cell(0, 0, 0, 15, 3)}, {3, cell(0, 0, 0, 14, 0xE1)}}),
        // row 1: F00, one tick per row from here on
        pattern(2, 2, {{2, cell(0, 0, 0, 15, 0)}}),
        pattern(1, 2, {}),
    };
    const std::vector<uint8_t> image = write_xm(spec);
    Song* song = load_image(image);
    ASSERT_NE(song, nullptr) << last_load_error();
    EXPECT_EQ(song->tick_callback, &play_tick);
    set_up_play_start(song);
    EXPECT_EQ(song->samples_per_tick, 882);

    // Row 1 of order 0 lasts 3 + 1 x 3 = 6 ticks. Speed 0 outlives the wrap to restart position 1,
    // so order 1, row 0 takes 3 ticks on the first pass and 1 on the second.
    const std::vector<RowStep> expected = {
        {0, 0, 3}, {0, 1, 6}, {1, 0, 3}, {1, 1, 1}, {2, 0, 1},
        {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {1, 0, 1},
    };
    EXPECT_EQ(walk(song, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(song->pattern_delay_ticks, 0);
    song_free(song);
}

TEST(ModuleWalk, BreakIntoAShortPatternAndJumpBack)
{
    XmModuleSpec spec;
    spec.channel_count = 1;
    spec.default_speed = 1;
    spec.song_length = 2;
    spec.orders = {0, 1};
    spec.patterns = {
        pattern(3, 1, {{0, cell(0, 0, 0, 13, 0x20)}}),  // D20 into a 4-row pattern
        pattern(4, 1, {{1, cell(0, 0, 0, 11, 0)}}),     // B00 on row 1
    };
    const std::vector<uint8_t> image = write_xm(spec);
    Song* song = load_image(image);
    ASSERT_NE(song, nullptr) << last_load_error();
    set_up_play_start(song);
    // Row 20 does not exist in the 4-row pattern, so D20 lands on row 0 of order 1. B00 then
    // leaves rows 2 and 3 unplayed.
    const std::vector<RowStep> expected = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    EXPECT_EQ(walk(song, static_cast<int>(expected.size())), expected);
    song_free(song);
}
