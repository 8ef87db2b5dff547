/*
 * Checks how a song advances through ticks, rows and orders, using songs built in memory without a
 * loader, and checks the tempo arithmetic and the channel reset on their own. A test first fills
 * in cells and song fields, then calls start(), and only then plays ticks, because start()
 * prepares the play state. Row boundaries are found by looking for tick 0 before each call to
 * play_tick. The song record points into vectors held by the same object, so both must live and
 * die together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "player/player.h"

namespace {

// A song built record by record, set up as play start leaves it.
struct TestSong {
    Song song{};
    // The patterns point into these vectors, so their sizes must not change after construction.
    std::vector<std::vector<NoteCell>> cells;
    std::vector<Pattern> patterns;

    TestSong(int channel_count, const std::vector<int>& rows, const std::vector<uint8_t>& orders,
             int speed = 6)
    {
        // A count of zero or less gets an empty cell list and later a null cell pointer, while the
        // pattern record keeps the odd count for the player to deal with.
        for (int r : rows)
            cells.emplace_back(static_cast<size_t>(r > 0 ? r * channel_count : 0));
        for (size_t i = 0; i < rows.size(); ++i)
            patterns.push_back(Pattern{rows[i], rows[i] > 0 ? cells[i].data() : nullptr});
        // Taken after the last push_back, since a growing vector would move its records and leave
        // this pointer stale.
        song.patterns = patterns.data();
        song.pattern_slots = static_cast<int32_t>(patterns.size());
        song.pattern_count = song.pattern_slots;
        song.channel_count = static_cast<int16_t>(channel_count);
        song.song_length = static_cast<int16_t>(orders.size());
        // The order table has 256 entries; longer lists are cut here, while song_length keeps the
        // full count.
        for (size_t i = 0; i < orders.size() && i < 256; ++i)
            song.orders[i] = orders[i];
        song.default_speed = static_cast<int16_t>(speed);
        song.default_bpm = 125;
        song.song_flags = 1;
        song.initial_global_volume = 64;
        song.tick_callback = play_tick;
    }
    // Song{} leaves play_state null, so this also works for a song that was never started.
    ~TestSong() { std::free(song.play_state); }
    // A copy would point into the other object's vectors, and both destructors would free the same
    // play state.
    TestSong(const TestSong&) = delete;
    TestSong& operator=(const TestSong&) = delete;

    // The pattern must have been given rows, and the row and channel must lie inside it; nothing
    // is checked here.
    void set(int pattern, int row, int channel, uint8_t effect, uint8_t param)
    {
        NoteCell& c = cells[pattern][row * song.channel_count + channel];
        c.effect = effect;
        c.effect_param = param;
    }

    // Set the restart position, the cells and any odd lengths before this call, so that the song
    // starts from them.
    void start() { ASSERT_TRUE(set_play_start(&song, 44100)); }

    // The (order, row) of every row step in the next ticks.
    std::vector<std::pair<int, int>> row_steps(int ticks)
    {
        std::vector<std::pair<int, int>> steps;
        for (int t = 0; t < ticks; ++t) {
            // Read before the call because play_tick moves tick on; order and row are read after
            // it because the row step sets them.
            const bool row_step = song.tick == 0;
            play_tick(&song);
            if (row_step)
                steps.emplace_back(song.order, song.row);
        }
        return steps;
    }

    // Ticks of each row over the next ticks.
    std::vector<int> row_lengths(int ticks)
    {
        std::vector<int> lengths;
        for (int t = 0; t < ticks; ++t) {
            if (song.tick == 0)
                lengths.push_back(0);
            play_tick(&song);
            ++lengths.back();
        }
        return lengths;
    }
};

using Steps = std::vector<std::pair<int, int>>;

} // namespace

TEST(SetBpm, SamplesPerTickAt44100)
{
    struct Case {
        int32_t bpm, bpm_stored, samples;
    };
    // The result is 5 x 44100 / (2 x bpm), rounded down: 220500 / 200 = 1102.5 gives 1102 and
    // 220500 / 510 gives 432. Twice 2000000000 does not fit in 32 bits, and its quotient of 0 must
    // be raised to 1.
    const Case cases[] = {
        {125, 125, 882}, {100, 100, 1102}, {32, 32, 3445}, {255, 255, 432},
        // No tempo at all plays at the usual 125.
        {0, 125, 882}, {-7, 125, 882},
        // Absurd tempos still leave one sample per tick, so mixing moves on.
        {2000000000, 2000000000, 1},
    };
    for (const Case& c : cases) {
        Song song{};
        song.mix_rate = 44100;
        set_bpm(&song, c.bpm);
        EXPECT_EQ(song.bpm, c.bpm_stored) << "bpm " << c.bpm;
        EXPECT_EQ(song.samples_per_tick, c.samples) << "bpm " << c.bpm;
    }
}

// A tick lasts 2.5 / bpm seconds at whatever rate the song plays.
TEST(SetBpm, MatchesTheIntegerQuotientForEveryTempoAndRate)
{
    for (int32_t rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
        for (int32_t bpm = 1; bpm <= 255; ++bpm) {
            Song song{};
            song.mix_rate = rate;
            set_bpm(&song, bpm);
            EXPECT_EQ(song.samples_per_tick, 5 * rate / (2 * bpm)) << "bpm " << bpm << " at " << rate;
        }
    }
}

// Eleven rows at speed 2 make 22 ticks. After order 2 the song goes on at order 1, so order 0 is
// heard once, and tick ends at 0 because the last row is complete.
TEST(PlayTick, WalksRowsAndOrdersAndRestartsAtTheRestartPosition)
{
    TestSong t(2, {2, 3, 1}, {0, 1, 2}, 2);
    t.song.restart_position = 1;
    t.start();
    const Steps expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                            {1, 0}, {1, 1}, {1, 2}, {2, 0}, {1, 0}};
    EXPECT_EQ(t.row_steps(2 * static_cast<int>(expected.size())), expected);
    EXPECT_EQ(t.song.tick, 0);
}

// F03 already shortens its own row 1 to 3 ticks. A parameter of 0x20 is a tempo and not a speed,
// so rows 2 and 3 stay at 3 ticks.
TEST(PlayTick, SpeedChangeAppliesToTheRowThatSetsIt)
{
    TestSong t(1, {4}, {0}, 6);
    t.set(0, 1, 0, 15, 3);     // F03
    t.set(0, 2, 0, 15, 0x20);  // F20: tempo 32, speed stays 3
    t.start();
    EXPECT_EQ(t.row_lengths(6 + 3 + 3 + 3), (std::vector<int>{6, 3, 3, 3}));
    EXPECT_EQ(t.song.bpm, 32);
    EXPECT_EQ(t.song.samples_per_tick, 3445);
}

TEST(PlayTick, PatternDelayLengthensTheRow)
{
    TestSong t(2, {3}, {0}, 6);
    t.set(0, 1, 1, 14, 0xE2);  // EE2 on channel 1: 6 + 2 x 6 ticks
    t.start();
    EXPECT_EQ(t.row_lengths(6 + 18 + 6), (std::vector<int>{6, 18, 6}));
    EXPECT_EQ(t.song.pattern_delay_ticks, 0);
    EXPECT_EQ(t.song.tick, 0);
}

// Channels are read in order, so the speed is 0 by the time EE5 is reached and the delay comes to
// 5 x 0 ticks. Each row then takes a single tick.
TEST(PlayTick, DelayAtSpeedZeroAddsNothing)
{
    TestSong t(2, {4}, {0}, 6);
    t.set(0, 0, 0, 15, 0);     // F00
    t.set(0, 0, 1, 14, 0xE5);  // EE5 after it: 5 x speed 0
    t.start();
    EXPECT_EQ(t.row_steps(4), (Steps{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

// After the four ticks of row 0, five rows take one tick each: rows 1 and 2 of order 0, both rows
// of order 1, and order 0, row 0 again. The wrap does not bring back the default speed.
TEST(PlayTick, SpeedZeroReadsARowEveryTick)
{
    TestSong t(1, {3, 2}, {0, 1}, 4);
    t.set(0, 1, 0, 15, 0);  // F00 on row 1
    t.start();
    EXPECT_EQ(t.row_lengths(4 + 1 + 4), (std::vector<int>{4, 1, 1, 1, 1, 1}));
}

// D01 keeps its row number across the wrap and lands on order 0, row 1. Going to the restart
// position would give order 1, row 1.
TEST(PlayTick, BreakOnTheLastOrderGoesToOrderZeroNotTheRestart)
{
    TestSong t(1, {2, 2}, {0, 1}, 1);
    t.song.restart_position = 1;
    t.set(1, 0, 0, 13, 0x01);  // D01
    t.start();
    EXPECT_EQ(t.row_steps(5), (Steps{{0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 0}}));
}

TEST(PlayTick, BreakBeyondTheTargetPatternGoesToItsFirstRow)
{
    TestSong t(1, {2, 4}, {0, 1}, 1);
    t.set(0, 0, 0, 13, 0x10);  // D10 into a 4-row pattern
    t.set(1, 3, 0, 11, 0);     // B00
    t.start();
    EXPECT_EQ(t.row_steps(5), (Steps{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}));
}

// 2 equals the song length and is the first value out of range; -1 covers the lower side. Both
// must be caught before they are used as an index.
TEST(PlayTick, RestartPositionOutsideTheOrdersStartsOver)
{
    for (int16_t restart : {2, 3, 200, -1}) {
        TestSong t(1, {1, 1}, {0, 1}, 1);
        t.song.restart_position = restart;
        t.start();
        EXPECT_EQ(t.row_steps(4), (Steps{{0, 0}, {1, 0}, {0, 0}, {1, 0}})) << "restart " << restart;
    }
}

// Each unusable pattern still takes one row, so the song moves on instead of stalling or skipping
// the order. Order 5 names the one-row pattern 3 and shows that normal play resumes.
TEST(PlayTick, PatternsWithoutRowsTakeOneSilentRow)
{
    // Pattern 1 has no rows and no cells, pattern 2 no rows but a cell array,
    // order 3 names a pattern that does not exist, pattern 4 a negative count.
    TestSong t(1, {2, 0, 0, 1, -5}, {0, 1, 2, 9, 4, 3}, 1);
    // An array of no elements has a non-null address, so a null check alone would not stop the
    // player from reading a cell that is not there.
    std::unique_ptr<NoteCell[]> no_cells(new NoteCell[0]);
    t.patterns[2].cells = no_cells.get();
    t.start();
    const Steps expected = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 0}};
    EXPECT_EQ(t.row_steps(static_cast<int>(expected.size())), expected);
}

TEST(PlayTick, RowsWithoutCellsStillCountTheirTicks)
{
    TestSong t(1, {3}, {0}, 2);
    t.patterns[0].cells = nullptr;
    t.start();
    EXPECT_EQ(t.row_steps(6), (Steps{{0, 0}, {0, 1}, {0, 2}}));
}

// With no orders and no pattern table, any lookup would go through a null pointer. The song stays
// at order 0, row 0 and still counts two ticks per row.
TEST(PlayTick, EmptyOrderTableNeverReadsAPattern)
{
    for (int16_t length : {0, -3}) {
        TestSong t(1, {}, {}, 2);
        t.song.song_length = length;
        t.song.patterns = nullptr;
        t.start();
        EXPECT_EQ(t.row_steps(6), (Steps{{0, 0}, {0, 0}, {0, 0}})) << "length " << length;
    }
}

// One row per order at speed 1 makes the step index equal to the order. Neither length 300 nor
// restart position 280 may reach past the 256 table entries, so step 256 is order 0.
TEST(PlayTick, SongLengthBeyondTheOrderTableWrapsInsideIt)
{
    TestSong t(1, {1}, std::vector<uint8_t>(256, 0), 1);
    t.song.song_length = 300;
    t.song.restart_position = 280;
    t.start();
    const Steps steps = t.row_steps(260);
    EXPECT_EQ(steps[255], (std::pair<int, int>{255, 0}));
    EXPECT_EQ(steps[256], (std::pair<int, int>{0, 0}));
    EXPECT_EQ(steps[259], (std::pair<int, int>{3, 0}));
}

TEST(ResetChannel, RestartsTheInstrumentState)
{
    Sample sample{};
    sample.volume = 48;
    sample.panning = 200;
    Channel ch{};
    // The fields start with values the reset does not produce, so one that it misses shows up
    // below.
    ch.volume_env = EnvelopeState{7, 3, 12345, 9, 88, 1};
    ch.panning_env = EnvelopeState{5, 2, 54321, 60, -4, 1};
    ch.key_off = 1;
    ch.fadeout_volume = 100;
    ch.auto_vibrato_sweep = 9;
    ch.auto_vibrato_position = 77;
    ch.tremor_counter = 3;
    ch.vibrato_position = 12;
    ch.tremolo_position = -7;
    ch.porta_up_speed = 9;
    ch.update_flags = UPDATE_NOTE_START;

    reset_channel(&ch, &sample);
    EXPECT_EQ(ch.volume, 48);
    EXPECT_EQ(ch.panning, 200);
    // The neutral outputs differ: 64 is full volume, while 32 is the middle of the panning range.
    EXPECT_EQ(ch.volume_env.output, 64);
    EXPECT_EQ(ch.panning_env.output, 32);
    for (const EnvelopeState* e : {&ch.volume_env, &ch.panning_env}) {
        EXPECT_EQ(e->position, 0);
        EXPECT_EQ(e->next_point, 0);
        EXPECT_EQ(e->increment, 0);
        EXPECT_EQ(e->finished, 0);
    }
    EXPECT_EQ(ch.volume_env.level, 12345) << "the level is kept";
    EXPECT_EQ(ch.panning_env.level, 54321);
    EXPECT_EQ(ch.key_off, 0);
    EXPECT_EQ(ch.fadeout_volume, 65536);
    EXPECT_EQ(ch.auto_vibrato_sweep, 0);
    EXPECT_EQ(ch.auto_vibrato_position, 0);
    EXPECT_EQ(ch.tremor_counter, 0);
    EXPECT_EQ(ch.vibrato_position, 0);
    EXPECT_EQ(ch.tremolo_position, 0);
    EXPECT_EQ(ch.porta_up_speed, 9) << "parameter memories survive";
    // The reset adds its two flags to those already set; assigning them would lose the pending
    // note start.
    EXPECT_EQ(ch.update_flags, UPDATE_NOTE_START | UPDATE_VOLUME | UPDATE_PANNING);
}

// The low nibble belongs to vibrato and the high one to tremolo, and each is judged alone: in 0x3C
// the low nibble 12 keeps the vibrato position, while the high nibble 3 lets the tremolo position
// go to 0.
TEST(ResetChannel, WaveformControlOfFourOrMoreKeepsThePosition)
{
    struct Case {
        uint8_t waveforms;
        bool keep_vibrato, keep_tremolo;
    };
    const Case cases[] = {{0x00, false, false}, {0x03, false, false}, {0x04, true, false},
                          {0x0F, true, false},  {0x40, false, true},  {0x3C, true, false},
                          {0xF7, true, true}};
    for (const Case& c : cases) {
        Channel ch{};
        ch.waveforms = c.waveforms;
        ch.vibrato_position = 12;
        ch.tremolo_position = -7;
        reset_channel(&ch, &empty_sample);
        EXPECT_EQ(ch.vibrato_position, c.keep_vibrato ? 12 : 0) << std::hex << int{c.waveforms};
        EXPECT_EQ(ch.tremolo_position, c.keep_tremolo ? -7 : 0) << std::hex << int{c.waveforms};
    }
}
