// Tick-0 behaviour of the row step, from small modules: jumps, set volume and
// global volume, finetune, envelope seek, key-off, note delay, sample offset.
#include <gtest/gtest.h>

#include "player/player.h"
#include "tests/player/effects_fixture.h"

namespace {

using namespace effects_test;

// One row of cells and the place the song must go to afterwards. The expected order and row are
// compared twice: as the pending target right after tick 0, and as the real position once the next
// row has begun.
struct JumpCase {
    const char* name;
    std::vector<std::pair<int, NoteCell>> row0;  // channel, cell
    int32_t start_order;
    int32_t next_order;
    int32_t next_row;
    int32_t loop_row = 0;  // every channel's pattern-loop start before the row
};

class RowStepJumps : public ::testing::TestWithParam<JumpCase> {};

// At speed 3 the first tick reads the row and settles next_order and next_row, while the song
// itself moves on the fourth tick. Checking both moments separates a wrong target from a target
// that is not followed.
TEST_P(RowStepJumps, LaterChannelsOverwriteEarlierOnesAndTheSongGoesThere)
{
    const JumpCase& c = GetParam();
    ModuleBuilder module(4, 64, 3);
    module.spec.song_length = 8;
    // A restart position other than 0 lets the last-order case tell "goes to order 0" from "goes
    // to the restart position".
    module.spec.restart_position = 2;
    // All eight orders name the same 64-row pattern, so each target order has rows 0 to 63, and
    // row 64 is the first one out of range.
    module.spec.orders.assign(8, 0);
    for (const auto& [channel, value] : c.row0)
        module.set(0, channel, value);
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.song->order = c.start_order;
    // This has to come before the first tick, because E61 on row 0 takes its target from here.
    // Cases that use 7 keep the loop target distinct from row 0 and from the break rows.
    for (int i = 0; i < channel_table_size; ++i)
        channels[i].loop_row = c.loop_row;

    loaded.tick();
    EXPECT_EQ(loaded.song->next_order, c.next_order);
    EXPECT_EQ(loaded.song->next_row, c.next_row);
    loaded.tick();
    loaded.tick();
    loaded.tick();  // tick 0 of the next row
    EXPECT_EQ(loaded.song->order, c.next_order);
    EXPECT_EQ(loaded.song->row, c.next_row);
}

// The digits of D are decimal, high nibble x 10 + low nibble: 0x15 and 0x0F both give 15, and 0x64
// gives 64, which falls back to row 0. B sets the order and clears the row, so D10 before B05 ends
// at row 0, while D10 after it keeps order 5 and sets row 10. E6 replaces the row and leaves the
// order of an earlier jump. B20 is order 32, beyond the song length of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowStepJumps,
    ::testing::Values(
        JumpCase{"B05ThenD10",
                 {{0, cell(0, 0, 0, 11, 0x05)}, {3, cell(0, 0, 0, 13, 0x10)}}, 0, 5, 10},
        JumpCase{"D10ThenB05",
                 {{0, cell(0, 0, 0, 13, 0x10)}, {3, cell(0, 0, 0, 11, 0x05)}}, 0, 5, 0},
        JumpCase{"D15IsDecimal", {{1, cell(0, 0, 0, 13, 0x15)}}, 0, 1, 15},
        JumpCase{"D0FGivesRow15", {{1, cell(0, 0, 0, 13, 0x0F)}}, 0, 1, 15},
        JumpCase{"D64AboveLastRowGivesRow0", {{1, cell(0, 0, 0, 13, 0x64)}}, 0, 1, 0},
        JumpCase{"BreakOnLastOrderGoesToOrder0", {{0, cell(0, 0, 0, 13, 0x05)}}, 7, 0, 5},
        JumpCase{"JumpBeyondSongLengthGoesToOrder0", {{0, cell(0, 0, 0, 11, 0x20)}}, 3, 0, 0},
        JumpCase{"LoopAfterBreakReplacesOnlyTheRow",
                 {{0, cell(0, 0, 0, 13, 0x10)}, {2, cell(0, 0, 0, 14, 0x61)}}, 0, 1, 0},
        JumpCase{"LoopAfterJumpReplacesOnlyTheRow",
                 {{0, cell(0, 0, 0, 11, 0x05)}, {2, cell(0, 0, 0, 14, 0x61)}}, 0, 5, 7, 7},
        JumpCase{"BreakAfterLoopReplacesItsRow",
                 {{0, cell(0, 0, 0, 14, 0x61)}, {2, cell(0, 0, 0, 13, 0x10)}}, 0, 1, 10, 7},
        JumpCase{"JumpAfterLoopGoesToRow0",
                 {{0, cell(0, 0, 0, 14, 0x61)}, {3, cell(0, 0, 0, 11, 0x05)}}, 0, 5, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// At speed 1 each tick is a row. Rows 0 to 3 play once, rows 4 to 8 three times (one pass plus two
// repeats), then rows 9 and 10: 4 + 15 + 2 = 21 ticks.
TEST(RowStepPatternLoop, E60ToE62PlaysTheRowsThreeTimes)
{
    ModuleBuilder module(1, 16, 1);
    module.set(4, 0, cell(0, 0, 0, 14, 0x60)).set(8, 0, cell(0, 0, 0, 14, 0x62));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);

    std::vector<int32_t> rows;
    for (int i = 0; i < 21; ++i) {
        loaded.tick();
        rows.push_back(loaded.song->row);
    }
    const std::vector<int32_t> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7,
                                        8, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(rows, expected);
}

// The loop end and the pattern end meet on row 3. The first pass must go back to row 2 and not on
// to order 1; the second finds the loop used up and must enter order 1 at row 0, not at the loop
// row.
TEST(RowStepPatternLoop, LoopEndingOnTheLastRowContinuesWithTheNextOrder)
{
    ModuleBuilder module(1, 4, 1);
    module.add_pattern(4);
    module.spec.song_length = 2;
    module.spec.orders = {0, 1};
    module.set(2, 0, cell(0, 0, 0, 14, 0x60)).set(3, 0, cell(0, 0, 0, 14, 0x61));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);

    std::vector<std::pair<int32_t, int32_t>> positions;
    for (int i = 0; i < 7; ++i) {
        loaded.tick();
        positions.emplace_back(loaded.song->order, loaded.song->row);
    }
    const std::vector<std::pair<int32_t, int32_t>> expected{
        {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 2}, {0, 3}, {1, 0}};
    EXPECT_EQ(positions, expected);
}

// Each effect under test has its own channel, so one row can check several of them at once.
TEST(RowStepSettings, VolumeGlobalVolumeSpeedAndTempo)
{
    ModuleBuilder module(4, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, 12, 0x50))   // C50: 80 limited to 64
        .set(0, 1, cell(C4, 1, 0, 12, 0x20))     // C20: 32
        .set(0, 2, cell(0, 0, 0, 16, 0x50))      // G50: 64
        .set(0, 3, cell(0, 0, 0, 15, 0x20))      // F20: 32 BPM
        .set(1, 2, cell(0, 0, 0, 16, 0x21))      // G21: 33
        .set(1, 3, cell(0, 0, 0, 15, 0x1F))      // F1F: speed 31
        .set(2, 3, cell(0, 0, 0, 15, 0x00));     // F00: speed 0
    // A sample volume of 10 differs from every expected value, so 64 and 32 can come only from the
    // C effects.
    module.spec.instruments[0].samples[0].volume = 10;
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    Song* song = loaded.song;

    loaded.tick();
    EXPECT_EQ(channels[0].volume, 64);
    EXPECT_EQ(channels[1].volume, 32);
    EXPECT_EQ(song->global_volume, 64);
    EXPECT_EQ(song->bpm, 32);
    // 5 x 44100 / (2 x 32) = 3445.3, rounded down.
    EXPECT_EQ(song->samples_per_tick, 3445);
    EXPECT_EQ(song->speed, 6);

    // One tick of row 0 has been played already; row() plays its remaining ticks, so the next
    // tick() reads row 1.
    loaded.row();
    loaded.tick();
    EXPECT_EQ(song->global_volume, 33);
    EXPECT_EQ(song->speed, 31);
    loaded.row();
    loaded.tick();
    EXPECT_EQ(song->speed, 0);
    EXPECT_EQ(song->tick, 0) << "speed 0 reads a row on every tick";
    // Row 2 set speed 0 and was over after one tick, so this call already reads row 3.
    loaded.tick();
    EXPECT_EQ(song->row, 3);
}

// Each of the first two channels starts a note on row 0 and gets its panning on row 1 from a cell
// without note or instrument. The third channel starts no note and collects waveform settings over
// three rows.
TEST(RowStepSettings, PanningAndWaveformControl)
{
    ModuleBuilder module(3, 4, 2);
    module.set(0, 0, cell(C4, 1)).set(0, 1, cell(C4, 1))
        .set(1, 0, cell(0, 0, 0, 8, 0x40))           // 840: panning 64
        .set(1, 1, cell(0, 0, 0, 14, 0x8A))          // E8A: panning 160
        .set(0, 2, cell(0, 0, 0, 14, 0x47))          // E47: vibrato nibble only
        .set(1, 2, cell(0, 0, 0, 14, 0x73))          // E73: tremolo nibble only
        .set(2, 2, cell(0, 0, 0, 14, 0x42));         // E42 keeps the tremolo nibble
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);

    std::vector<int32_t> waveforms;
    loaded.row();
    waveforms.push_back(channels[2].waveforms);
    // The value before the effects, so that the 64 and 160 below are known to be changes made by
    // row 1.
    ASSERT_EQ(voices[0].panning, 128);
    loaded.tick();
    // Without a note or instrument only the effect's own flag moves the voice.
    EXPECT_EQ(channels[0].panning, 64);
    // The low nibble of E8 is scaled by 16: 10 x 16 = 160.
    EXPECT_EQ(channels[1].panning, 160);
    EXPECT_EQ(voices[0].panning, 64);
    EXPECT_EQ(voices[1].panning, 160);
    // This is the second and last tick of row 1 at speed 2. The waveforms are read before row 2
    // changes them again.
    loaded.tick();
    waveforms.push_back(channels[2].waveforms);
    loaded.row();
    waveforms.push_back(channels[2].waveforms);
    // E4 writes the low nibble and E7 the high one: 0x07, then E73 gives 0x37, then E42 gives 0x32
    // with the 3 kept.
    EXPECT_EQ(waveforms, (std::vector<int32_t>{0x07, 0x37, 0x32}));
}

// E5 writes its value into the sample record itself. Both channels play that sample, so channel 1
// is affected by a command it never had.
TEST(RowStepFinetune, E5ChangesTheSampleForEveryLaterNoteOfEveryChannel)
{
    ModuleBuilder module(2, 4, 2);
    module.set(0, 0, cell(C4, 1, 0, 14, 0x5F)).set(1, 0, cell(C4, 1)).set(1, 1, cell(C4, 1));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);

    loaded.tick();
    EXPECT_EQ(channels[0].note_period, 4608) << "this row's note was computed before E5";
    EXPECT_EQ(loaded.song->instruments[0].samples[0]->finetune, 15);
    // Two ticks: the last one of row 0, then tick 0 of row 1, where both channels compute their
    // periods with the new finetune.
    loaded.tick();
    loaded.tick();
    // 7680 - 64 x 48 - 15 / 2 (toward zero)
    EXPECT_EQ(channels[0].note_period, 4601);
    EXPECT_EQ(channels[1].note_period, 4601);
}

// Notes with a missing instrument share one global empty sample. A finetune written there would
// outlast this song and reach later notes that fall back to it.
TEST(RowStepFinetune, E5WithoutAnInstrumentLeavesTheSharedEmptySampleAlone)
{
    ModuleBuilder module(1, 4, 2);
    module.set(0, 0, cell(C4, 9, 0, 14, 0x5F));  // instrument 9 does not exist
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.tick();
    EXPECT_EQ(empty_sample.finetune, 0);
}

// Flag value 1 selects linear periods, 7680 - 64 x 48 = 4608, and 0 the Amiga table, where the
// same note is 1712. Cell notes count from 1, so 37 becomes 36 + 12 = 48.
TEST(RowStepNoteNumbers, LinearAndAmigaPeriodsOfTheNote)
{
    for (uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
        ModuleBuilder module(1, 4, 2);
        module.spec.flags = flags;
        module.spec.instruments[0].samples[0].relative_note = 12;
        module.set(0, 0, cell(37, 1));  // C-3 plus 12 semitones: real note 48
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        loaded.tick();
        EXPECT_EQ(channels[0].real_note, 48);
        EXPECT_EQ(channels[0].period, flags ? 4608 : 1712);
    }
}

class RowStepOutOfRangeNotes : public ::testing::TestWithParam<uint8_t> {};

// The note value is ignored, but the cell still carries an instrument and volume column 0x20,
// which means volume 16. Both the unchanged note and the changed volume are checked.
TEST_P(RowStepOutOfRangeNotes, AreNoNotesButTheRestOfTheCellActs)
{
    ModuleBuilder module(1, 4, 2);
    module.set(0, 0, cell(C4, 1)).set(1, 0, cell(GetParam(), 1, 0x20));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    // A marker position: a restart would either move the channel to another voice or lose the 40.
    voices[0].position_int = 40;

    loaded.tick();
    EXPECT_EQ(channels[0].note, 48);
    EXPECT_EQ(channels[0].period, 4608);
    EXPECT_EQ(channels[0].voice, &voices[0]) << "no note start";
    EXPECT_EQ(voices[0].position_int, 40);
    EXPECT_EQ(channels[0].volume, 16) << "the volume column still applies";
}

// 98 is the first value above the XM key-off note 97; the other two lie further up the byte range.
INSTANTIATE_TEST_SUITE_P(Notes, RowStepOutOfRangeNotes,
                         ::testing::Values(uint8_t{98}, uint8_t{150}, uint8_t{254}));

// L03 gives 64 - 3 x 4.8 = 49.6, cut to 49, and the next tick, at position 4, gives 44.8, cut to
// 44. L20 is position 32, beyond the last point at 10, so the output takes that point's 16 and
// stays there.
TEST(RowStepEnvelopeSeek, LInterpolatesBetweenPointsAndFinishesBeyondTheLast)
{
    // Points (0, 64) and (10, 16): 4.8 lower per tick.
    for (const auto& [param, output, finished] :
         {std::tuple{uint8_t{0x03}, 49, 0}, std::tuple{uint8_t{0x20}, 16, 1}}) {
        ModuleBuilder module(1, 4, 3);
        XmInstrumentSpec& instrument = module.spec.instruments[0];
        instrument.volume_envelope = {{0, 64}, {10, 16}};
        instrument.volume_flags = 1;
        module.set(0, 0, cell(C4, 1, 0, 21, param));
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);

        loaded.tick();
        EXPECT_EQ(channels[0].volume_env.output, output) << "L" << int(param);
        EXPECT_EQ(channels[0].volume_env.finished, finished);
        loaded.tick();
        EXPECT_EQ(channels[0].volume_env.output, finished ? 16 : 44) << "continues from there";
    }
}

// Without an envelope the output must keep its neutral 64; a seek that moved it would change the
// loudness of a note that has no envelope at all.
TEST(RowStepEnvelopeSeek, LWithoutVolumeEnvelopeDoesNothing)
{
    ModuleBuilder module(1, 4, 3);
    module.set(0, 0, cell(C4, 1, 0, 21, 0x03));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.tick();
    EXPECT_EQ(channels[0].volume_env.output, 64);
    EXPECT_EQ(channels[0].volume_env.position, 0);
}

// With no envelope there is nothing to release, so the voice drops from full volume 127 to 0 in
// the very tick that reads the key-off.
TEST(RowStepKeyOff, WithoutVolumeEnvelopeTheNoteFallsSilentAtOnce)
{
    ModuleBuilder module(1, 4, 3);
    module.set(0, 0, cell(C4, 1)).set(1, 0, cell(key_off));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    EXPECT_EQ(voices[0].volume, 127);
    loaded.tick();
    EXPECT_EQ(channels[0].key_off, 1);
    EXPECT_EQ(voices[0].volume, 0);
}

// The envelope is held at its second point, tick position 4, until K00. The release, the step to
// position 5 and the first fade-out step all fall in the same tick, so the key-off must be handled
// before the envelope and fade-out are advanced.
TEST(RowStepKeyOff, WithVolumeEnvelopeTheSustainIsReleasedAndTheFadeOutStarts)
{
    ModuleBuilder module(1, 4, 6);
    XmInstrumentSpec& instrument = module.spec.instruments[0];
    instrument.volume_envelope = {{0, 64}, {4, 32}, {8, 32}};
    // Bit 1 turns the envelope on and bit 2 its sustain; volume_sustain is an index into the
    // points, not a tick.
    instrument.volume_flags = 1 | 2;
    instrument.volume_sustain = 1;
    instrument.fadeout = 100;  // 200 per tick once loaded
    module.set(0, 0, cell(C4, 1)).set(1, 0, cell(0, 0, 0, 20, 0));  // K00
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);

    // Six ticks would carry an envelope without sustain past position 4.
    loaded.row();
    EXPECT_EQ(channels[0].volume_env.position, 4) << "held at the sustain point";
    EXPECT_EQ(channels[0].volume_env.output, 32);
    loaded.tick();
    EXPECT_EQ(channels[0].key_off, 1);
    EXPECT_EQ(channels[0].volume_env.position, 5) << "released";
    EXPECT_EQ(channels[0].fadeout_volume, 65536 - 200);
    // Unlike the case without an envelope, the note is still heard and fades from here.
    EXPECT_GT(voices[0].volume, 0);
    loaded.tick();
    EXPECT_EQ(channels[0].fadeout_volume, 65536 - 400);
}

// During the tremolo the offset is kept apart in volume_delta and volume stays 32. The first tick
// of a row without tremolo adds the last offset to the volume for good: 32 + 15 = 47.
TEST(RowStepTremolo, EndingKeepsTheVolumeOfTheLastTremoloTick)
{
    ModuleBuilder module(1, 4, 6);
    // Volume 32, tremolo speed 4 depth 4: ticks 1..5 add 0, 6, 11, 14, 15.
    module.set(0, 0, cell(C4, 1, 0x30, 7, 0x44)).set(1, 0, cell(0));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    EXPECT_EQ(channels[0].volume, 32);
    EXPECT_EQ(channels[0].volume_delta, 15);
    loaded.tick();
    EXPECT_EQ(channels[0].volume, 47);
}

// The second row has a new note, volume and instrument, all held back by ED3. Ticks 0 to 2 must
// leave the sounding note as it is, tick 3 applies everything at once, and ticks 4 and 5 must not
// touch the voice.
TEST(RowStepNoteDelay, HeldBackTicksKeepTheOldSoundAndOnlyRecomputeTheFrequency)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0x30, 8, 0x40))          // volume 32, panning 64
        .set(1, 0, cell(C4 + 12, 1, 0x50, 14, 0xD3));     // C-5, volume 64, ED3
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    // 8363 Hz is the playback rate of C-4, and an octave higher doubles it to the 16726 used
    // below.
    const uint32_t c4_step = step_fraction(8363);
    ASSERT_EQ(voices[0].step_frac, c4_step);
    ASSERT_EQ(voices[0].volume, 63);

    for (int t = 0; t < 3; ++t) {
        loaded.tick();
        EXPECT_EQ(channels[0].update_flags, UPDATE_FREQUENCY) << "tick " << t;
        EXPECT_EQ(channels[0].period, 4608) << "tick " << t;
        EXPECT_EQ(channels[0].volume, 32) << "tick " << t;
        EXPECT_EQ(channels[0].panning, 64) << "tick " << t;
        // The new note's period is computed on tick 0 already, 12 semitones x 64 = 768 lower, but
        // it waits in note_period while period keeps the old note.
        EXPECT_EQ(channels[0].note_period, 4608 - 768) << "tick " << t;
        EXPECT_EQ(channels[0].voice, &voices[0]) << "tick " << t;
        EXPECT_EQ(voices[0].volume, 63) << "tick " << t;
        EXPECT_EQ(voices[0].panning, 64) << "tick " << t;
        EXPECT_EQ(voices[0].step_frac, c4_step) << "tick " << t;
    }
    loaded.tick();  // tick 3: the note starts
    // A channel has two voices, 32 apart. A new note takes the other one, so the old sound can
    // fade out instead of being cut.
    ASSERT_EQ(channels[0].voice, &voices[32]);
    EXPECT_EQ(voices[32].volume, 127);
    EXPECT_EQ(voices[32].panning, 128) << "the sample's panning, from the delayed reset";
    EXPECT_EQ(voices[32].step_frac, step_fraction(16726));
    EXPECT_EQ(voices[0].volume, 0) << "the old note fades out in its voice";
    for (int t = 4; t < 6; ++t) {
        voices[32].volume = 99;  // any voice update would overwrite this
        loaded.tick();
        EXPECT_EQ(channels[0].voice, &voices[32]) << "tick " << t;
        EXPECT_EQ(voices[32].volume, 99) << "tick " << t;
    }
}

// A delay of 0 starts the note on tick 0, but the row still counts as a delayed one, so its later
// ticks leave the voice alone.
TEST(RowStepNoteDelay, ED0PlaysAtOnceAndLeavesTheVoiceAloneAfterwards)
{
    ModuleBuilder module(1, 4, 4);
    module.set(0, 0, cell(C4, 1, 0x30, 14, 0xD0));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.tick();
    EXPECT_EQ(voices[0].volume, 63);
    EXPECT_EQ(voices[0].sample, loaded.song->instruments[0].samples[0]);
    // A marker that a voice update on the next tick would overwrite.
    voices[0].volume = 99;
    loaded.tick();
    EXPECT_EQ(voices[0].volume, 99);
}

// The cut has to come after the note and its sample volume are applied in the same tick; the other
// way round the note would sound.
TEST(RowStepNoteCut, EC0SilencesOnTickZero)
{
    ModuleBuilder module(1, 4, 4);
    module.set(0, 0, cell(C4, 1, 0, 14, 0xC0));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.tick();
    EXPECT_EQ(channels[0].volume, 0);
    EXPECT_EQ(voices[0].volume, 0);
}

// The position is read from whichever voice the channel holds after the row, so it covers both
// outcomes.
struct OffsetCase {
    uint8_t param;
    bool starts;          // the row's note starts on the partner voice
    int32_t position;     // play position of the voice driven afterwards
};

class RowStepSampleOffset : public ::testing::TestWithParam<OffsetCase> {};

// An offset counts in steps of 256: 0x03 is 768 and lies inside the 1024-frame sample, 0x04 is
// exactly 1024 and already counts as beyond the end, and 0x40 is 16384. Past the end no new note
// starts; the voice that is playing is rewound to 0.
TEST_P(RowStepSampleOffset, InsideTheSampleStartsThereAtOrBeyondItsEndRestartsTheOldSample)
{
    const OffsetCase& c = GetParam();
    ModuleBuilder module(1, 4, 2);
    module.spec.instruments[0] = one_sample_instrument(sine_sample(1024, false));
    module.set(0, 0, cell(C4, 1)).set(1, 0, cell(C4, 1, 0, 9, c.param));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    // Non-zero position and fraction, so that a rewind to 0 can be seen in both.
    voices[0].position_int = 300;
    voices[0].position_frac = 12345;

    loaded.tick();
    // A started note moves to voice 32 without a rewind. In the other branch the rewind flag is
    // set and the note-start flag must not be, or the note would change voices.
    if (c.starts) {
        EXPECT_EQ(channels[0].voice, &voices[32]);
        EXPECT_EQ(channels[0].update_flags & UPDATE_REWIND, 0);
    } else {
        EXPECT_EQ(channels[0].voice, &voices[0]);
        EXPECT_NE(channels[0].update_flags & UPDATE_REWIND, 0);
        EXPECT_EQ(channels[0].update_flags & UPDATE_NOTE_START, 0);
        EXPECT_EQ(voices[0].sample, loaded.song->instruments[0].samples[0]);
        EXPECT_EQ(voices[0].position_frac, 0u);
    }
    EXPECT_EQ(channels[0].voice->position_int, c.position);
    // The offset must not be left behind in either case, or it could carry over to a later start.
    EXPECT_EQ(channels[0].voice->start_offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, RowStepSampleOffset,
                         ::testing::Values(OffsetCase{0x03, true, 768},
                                           OffsetCase{0x04, false, 0},
                                           OffsetCase{0x40, false, 0}));

// E91 retriggers on tick 1, so the fallback sample has to survive a retrigger as well as the first
// start. It plays silently at volume 0.
TEST(RowStepInstruments, AMissingInstrumentPlaysTheEmptySample)
{
    ModuleBuilder module(1, 4, 2);
    module.set(0, 0, cell(C4, 5, 0, 14, 0x90 | 1));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    loaded.row();
    EXPECT_EQ(channels[0].voice->sample, &empty_sample);
    EXPECT_EQ(channels[0].voice->volume, 0);
}

}  // namespace
