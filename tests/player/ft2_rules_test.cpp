// The tracker's playback rules, one small module per rule. Each case plays the
// same module by the show's rules and by the tracker's and checks both: the
// show's side must stay as it was, the tracker's side is what the tracker does.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "library/song_length.h"
#include "player/player.h"
#include "tests/player/effects_fixture.h"

namespace {

using namespace effects_test;

// The song of a module set to play by the given rules.
struct RuledSong : LoadedSong {
    RuledSong(const XmModuleSpec& spec, uint8_t rules) : LoadedSong(spec)
    {
        if (song) {
            EXPECT_TRUE(set_play_rules(song, rules));
            begin_song(song);
        }
    }
};

constexpr uint8_t rule_sets[] = {RULES_SHOW, RULES_FT2};

// One pass in samples at 44,100 Hz; -1 when no end was found.
int64_t pass_samples(const XmModuleSpec& spec, uint8_t rules)
{
    RuledSong loaded(spec, rules);
    SongLength length;
    EXPECT_TRUE(measure_song_length(loaded.song, 44100, 1, int64_t{44100} * 3600,
                                    walk_channel_tick_limit, &length));
    return length.found ? length.samples : -1;
}

constexpr int64_t tick_samples = 882;  // 125 BPM at 44,100 Hz

TEST(TrackerRules, SetPlayRulesRefusesUnknownValues)
{
    ModuleBuilder module;
    LoadedSong loaded(module.spec);
    EXPECT_FALSE(set_play_rules(loaded.song, 2));
    EXPECT_FALSE(set_play_rules(nullptr, RULES_FT2));
    EXPECT_EQ(loaded.song->rules, RULES_SHOW);
}

// The sides of a full-volume voice (voice volume 127) by panning: linear for the
// show, sqrt((256 - p) / 256) and sqrt(p / 256) for the tracker, rounded.
TEST(TrackerRules, PanLawIsSquareRootsOfTheSides)
{
    struct Case {
        uint8_t panning;
        int32_t show_left, show_right, ft2_left, ft2_right;
    };
    const Case cases[] = {
        {0, 127, 0, 127, 0},
        {64, 95, 31, 110, 64},    // 127 x 0.866 = 110.0; 127 x 0.5 = 63.5 rounds up
        {128, 63, 63, 90, 90},    // 127 x 0.7071 = 89.8
        {255, 0, 127, 8, 127},    // 127 x sqrt(1/256) = 7.9
    };
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            ModuleBuilder module;
            module.spec.instruments[0].samples[0].panning = c.panning;
            module.set(0, 0, cell(C4, 1));
            RuledSong loaded(module.spec, rules);
            loaded.tick();
            SCOPED_TRACE(testing::Message() << "panning " << int{c.panning} << " rules "
                                            << int{rules});
            EXPECT_EQ(channels[0].voice->volume, 127);
            EXPECT_EQ(channels[0].voice->left_volume, rules ? c.ft2_left : c.show_left);
            EXPECT_EQ(channels[0].voice->right_volume, rules ? c.ft2_right : c.show_right);
        }
    }
}

// F00 on row 4 of 16 at speed 6: the show plays the rest one tick a row, the
// tracker ends the song where the row begins.
TEST(TrackerRules, F00StopsTheSong)
{
    ModuleBuilder module(1, 16, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(4, 0, cell(0, 0, 0, EFFECT_SET_SPEED, 0));
    EXPECT_EQ(pass_samples(module.spec, RULES_SHOW), (4 * 6 + 12) * tick_samples);
    EXPECT_EQ(pass_samples(module.spec, RULES_FT2), 4 * 6 * tick_samples);

    RuledSong loaded(module.spec, RULES_FT2);
    for (int r = 0; r < 4; ++r)
        loaded.row();
    for (int t = 0; t < 20; ++t)
        loaded.tick();
    EXPECT_EQ(loaded.song->row, 4);
    EXPECT_EQ(loaded.song->stopped, 1);
}

// E60 on row 2 and E61 on row 5 of an 8-row pattern: after the loop the next
// pattern starts at row 2 under the tracker's rules, at row 0 under the show's.
TEST(TrackerRules, FinishedPatternLoopRowCarriesIntoTheNextPattern)
{
    ModuleBuilder module(1, 8, 2);
    module.add_pattern(8);
    module.spec.song_length = 2;
    module.spec.orders = {0, 1};
    module.set(2, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0x60));
    module.set(5, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0x61));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> rows;
        for (int r = 0; r < 13; ++r) {
            loaded.row();
            rows.push_back(loaded.song->order * 100 + loaded.song->row);
        }
        const int32_t first_of_next = rules == RULES_FT2 ? 102 : 100;
        const std::vector<int32_t> expected = {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 6, 7, first_of_next};
        EXPECT_EQ(rows, expected) << "rules " << int{rules};
    }
}

// The same loop, then D00 on the pattern's last row and B00 on the next's: the
// tracker takes a break's or a jump's own row, and the carried row goes with it,
// so the third and fourth patterns start at row 0 (the pattern left by
// slumberjack's order 25 is like this).
TEST(TrackerRules, BreakOrJumpUsesUpTheCarriedLoopRow)
{
    ModuleBuilder module(1, 8, 2);
    module.add_pattern(8).add_pattern(8).add_pattern(8);
    module.spec.song_length = 4;
    module.spec.orders = {0, 1, 2, 3};
    module.set(2, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0x60));
    module.set(5, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0x61));
    module.set(7, 0, cell(0, 0, 0, EFFECT_PATTERN_BREAK, 0x00));
    module.set(1, 0, cell(0, 0, 0, EFFECT_POSITION_JUMP, 0x02), 1);
    // A note in each, or the tracker would play 64 rows of the blank patterns.
    module.set(4, 0, cell(C4, 1), 2).set(4, 0, cell(C4, 1), 3);
    RuledSong loaded(module.spec, RULES_FT2);
    std::vector<int32_t> rows;
    for (int r = 0; r < 25; ++r) {
        loaded.row();
        rows.push_back(loaded.song->order * 100 + loaded.song->row);
    }
    const std::vector<int32_t> expected = {0,   1,   2,   3,   4,   5,   2,   3,   4,
                                           5,   6,   7,   100, 101, 200, 201, 202, 203,
                                           204, 205, 206, 207, 300, 301, 302};
    EXPECT_EQ(rows, expected);
}

// Volume column 0x64 (slide down 4) with a fresh note at volume 64, speed 6:
// the show slides on all six ticks, the tracker on ticks 1..5 only.
TEST(TrackerRules, VolumeColumnSlidesSkipTickZero)
{
    struct Case {
        uint8_t volume_column;
        int32_t show_volume, ft2_volume, show_panning, ft2_panning;
    };
    const Case cases[] = {
        {0x64, 40, 44, 128, 128},
        {0xD4, 64, 64, 104, 108},  // panning slide left by 4
    };
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            ModuleBuilder module(1, 4, 6);
            module.set(0, 0, cell(C4, 1, c.volume_column));
            RuledSong loaded(module.spec, rules);
            loaded.row();
            EXPECT_EQ(channels[0].volume, rules ? c.ft2_volume : c.show_volume);
            EXPECT_EQ(channels[0].panning, rules ? c.ft2_panning : c.show_panning);
        }
    }
}

// A note with an offset at or past the end of its 64-frame sample: the show
// restarts the playing sample from frame 0, the tracker falls silent.
TEST(TrackerRules, SampleOffsetPastTheEndCutsTheChannel)
{
    ModuleBuilder module(1, 4, 3);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 1));  // frame 256
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        channels[0].voice->position_int = 20;
        loaded.tick();
        if (rules == RULES_FT2) {
            EXPECT_EQ(channels[0].voice->sample, nullptr);
        } else {
            ASSERT_NE(channels[0].voice->sample, nullptr);
            EXPECT_EQ(channels[0].voice->position_int, 0);
        }
    }
}

// A stored pattern of 16 rows whose cells are all empty lasts 64 rows under
// the tracker's rules.
TEST(TrackerRules, AllEmptyStoredPatternPlays64Rows)
{
    ModuleBuilder module(2, 4, 6);
    module.add_pattern(16);
    module.spec.song_length = 2;
    module.spec.orders = {0, 1};
    module.set(0, 0, cell(C4, 1));
    EXPECT_EQ(pass_samples(module.spec, RULES_SHOW), (4 + 16) * 6 * tick_samples);
    EXPECT_EQ(pass_samples(module.spec, RULES_FT2), (4 + 64) * 6 * tick_samples);

    // One note anywhere and the pattern keeps its own length.
    module.set(15, 1, cell(C4, 1), 1);
    EXPECT_EQ(pass_samples(module.spec, RULES_FT2), (4 + 16) * 6 * tick_samples);
}

// Note delay ED2 on row 1 at speed 6 after C-4 at volume 16 (volume column 0x20).
TEST(TrackerRules, NoteDelayHoldsTheWholeCellBack)
{
    // No instrument number: the tracker keeps the channel's volume, the show
    // takes the sample's again on the delay tick.
    {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1, 0x20));
        module.set(1, 0, cell(C4 + 2, 0, 0, EFFECT_EXTENDED, 0xD2));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.row();
            loaded.row();
            EXPECT_EQ(channels[0].volume, rules ? 16 : 64) << "rules " << int{rules};
            EXPECT_EQ(channels[0].note, 50);
        }
    }
    // On a fresh channel the delayed note starts the instrument it names.
    {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1, 0, EFFECT_EXTENDED, 0xD1));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.tick();
            loaded.tick();
            EXPECT_EQ(channels[0].voice->sample, loaded.song->instruments[0].samples[0])
                << "rules " << int{rules};
        }
    }
    // A key-off held back (instrument without volume envelope) releases the
    // silences the channel on the delay tick without a new note, and the
    // envelopes' restart holds the note again; the show releases it on tick 0
    // and starts it again on the delay tick (on the partner voice).
    {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1));
        module.set(1, 0, cell(key_off, 0, 0, EFFECT_EXTENDED, 0xD2));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.row();
            const Voice* before = channels[0].voice;
            loaded.tick();
            EXPECT_EQ(channels[0].key_off, rules ? 0 : 1) << "rules " << int{rules};
            loaded.row();
            EXPECT_EQ(channels[0].voice == before, rules == RULES_FT2) << "rules " << int{rules};
            EXPECT_EQ(channels[0].key_off, 0) << "rules " << int{rules};
            EXPECT_EQ(channels[0].volume, rules ? 0 : 64) << "rules " << int{rules};
        }
    }
    // A note released on row 1, its envelope past the sustain point: the
    // tracker's delayed key-off on row 2 restarts the envelope and holds the
    // note again, so the envelope stops at its sustain point (value 32 at
    // tick 4) and the fade-out starts over.
    {
        ModuleBuilder module(1, 4, 6);
        XmInstrumentSpec& instrument = module.spec.instruments[0];
        instrument.volume_envelope = {{0, 64}, {4, 32}, {8, 0}};
        instrument.volume_flags = 3;  // on, with a sustain
        instrument.volume_sustain = 1;
        instrument.fadeout = 1024;
        module.set(0, 0, cell(C4, 1));
        module.set(1, 0, cell(key_off));
        module.set(2, 0, cell(key_off, 0, 0, EFFECT_EXTENDED, 0xD1));
        RuledSong loaded(module.spec, RULES_FT2);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].key_off, 1);
        loaded.tick();
        loaded.tick();  // the delay tick
        EXPECT_EQ(channels[0].key_off, 0);
        EXPECT_EQ(channels[0].fadeout_volume, 65536);
        for (int t = 2; t < 12; ++t)
            loaded.tick();
        EXPECT_EQ(channels[0].volume_env.output, 32);
        EXPECT_EQ(channels[0].fadeout_volume, 65536);
    }
    // After the delay tick the voice follows the volume envelope on every tick;
    // the show leaves the voice alone until the next row.
    {
        ModuleBuilder module(1, 4, 6);
        module.spec.instruments[0].volume_envelope = {{0, 64}, {16, 0}};
        module.spec.instruments[0].volume_flags = 1;
        module.set(1, 0, cell(C4, 1, 0, EFFECT_EXTENDED, 0xD2));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.row();
            for (int t = 0; t < 3; ++t)
                loaded.tick();
            const int32_t at_delay = channels[0].voice->volume;
            EXPECT_EQ(at_delay, 127) << "the delayed note starts at the envelope's first point";
            for (int t = 3; t < 6; ++t)
                loaded.tick();
            // Envelope 64 - 4 x 3 = 52 three ticks on: 127 x 52 / 64 = 103.
            EXPECT_EQ(channels[0].voice->volume, rules ? 103 : 127) << "rules " << int{rules};
        }
    }
}

// A key-off delayed by ED1 with an instrument number, on a note of a sample at
// panning 0 turned down to 16 (no volume envelope): the tracker brings back the
// volume and panning of the sample that plays (64, 0), whichever instrument the
// number names (another at volume 48 and panning 255, or none the module has),
// as the release's 0 gives way. The show starts the named instrument's sample.
TEST(TrackerRules, DelayedKeyOffWithInstrumentRestoresThePlayingSample)
{
    struct Case {
        uint8_t instrument;
        int32_t show_volume, show_panning;
    };
    const Case cases[] = {{2, 48, 255}, {127, -1, -1}};
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            if (rules == RULES_SHOW && c.show_volume < 0)
                continue;
            ModuleBuilder module(1, 4, 3);
            module.spec.instruments[0].samples[0].panning = 0;
            XmSampleSpec other = sine_sample();
            other.volume = 48;
            other.panning = 255;
            module.spec.instruments.push_back(one_sample_instrument(other));
            module.set(0, 0, cell(C4, 1, 0x20));
            module.set(1, 0, cell(key_off, c.instrument, 0, EFFECT_EXTENDED, 0xD1));
            RuledSong loaded(module.spec, rules);
            loaded.row();
            loaded.row();
            SCOPED_TRACE(testing::Message() << "instrument " << int{c.instrument} << " rules "
                                            << int{rules});
            EXPECT_EQ(channels[0].volume, rules ? 64 : c.show_volume);
            EXPECT_EQ(channels[0].panning, rules ? 0 : c.show_panning);
        }
    }
}

// K00 is a key-off in place of the note; Kxx releases on tick xx, not at once,
// and not at all when xx is not below the speed.
TEST(TrackerRules, KeyOffEffectTiming)
{
    {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1, 0, EFFECT_KEY_OFF, 0));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.tick();
            EXPECT_EQ(channels[0].key_off, 1);
            EXPECT_EQ(channels[0].voice->sample == nullptr, rules == RULES_FT2)
                << "rules " << int{rules};
        }
    }
    struct Case {
        uint8_t param;
        int show_tick, ft2_tick;  // first tick of row 1 with the note released; -1 never
    };
    for (const Case c : {Case{3, 0, 3}, Case{7, 0, -1}}) {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1));
        module.set(1, 0, cell(0, 0, 0, EFFECT_KEY_OFF, c.param));
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            loaded.row();
            int released = -1;
            for (int t = 0; t < 6; ++t) {
                loaded.tick();
                if (channels[0].key_off && released < 0)
                    released = t;
            }
            EXPECT_EQ(released, rules ? c.ft2_tick : c.show_tick)
                << "K" << int{c.param} << " rules " << int{rules};
        }
    }
}

// The fade-out of a note that K02 releases takes its first step on tick 2
// itself, as a key-off on tick 0 does on tick 0: fade-out 400h (the loader
// doubles it) leaves 65536 - 2048 after tick 2 and 65536 - 4 x 2048 after tick 5.
TEST(TrackerRules, KxxFadesFromItsOwnTick)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].fadeout = 0x400;
    module.set(0, 0, cell(C4, 1, 0, EFFECT_KEY_OFF, 2));
    RuledSong loaded(module.spec, RULES_FT2);
    for (int t = 0; t < 3; ++t)
        loaded.tick();
    EXPECT_EQ(channels[0].fadeout_volume, 65536 - 2048);
    for (int t = 3; t < 6; ++t)
        loaded.tick();
    EXPECT_EQ(channels[0].fadeout_volume, 65536 - 4 * 2048);
}

// G00 on channel 2 beside a note on channel 1: the tracker sets the voices'
// volumes after the whole row step, so the note is silent from its first tick;
// the show's row step reaches channel 1 before the G.
TEST(TrackerRules, GlobalVolumeReachesEarlierChannelsOnItsTick)
{
    ModuleBuilder module(2, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(0, 1, cell(0, 0, 0, EFFECT_SET_GLOBAL_VOLUME, 0));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].voice->volume, rules ? 0 : 127) << "rules " << int{rules};
    }
}

// K00 beside the volume column's tone portamento (F1) toward C#4: the tracker
// drops the K00 and slides, the note held; the show releases the note.
TEST(TrackerRules, K00BesideVolumeColumnTonePortamentoIsDropped)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(C4 + 1, 0, 0xF1, EFFECT_KEY_OFF, 0));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].key_off, rules ? 0 : 1) << "rules " << int{rules};
        // F1 slides by 16 x 4 a tick: the first slide reaches 4608 - 64.
        EXPECT_EQ(channels[0].period, 4544) << "rules " << int{rules};
    }
}

// Without a volume envelope the tracker's key-off sets the channel volume to 0,
// so a later volume command is heard again; the show silences the envelope.
TEST(TrackerRules, KeyOffWithoutEnvelopeZeroesTheVolumeUntilAVolumeCommand)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off));
    module.set(2, 0, cell(0, 0, 0x40));  // volume 48
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].voice->volume, 0);
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 220 : 0) << "a cut: 5 ms";
        for (int t = 1; t < 6; ++t)
            loaded.tick();
        loaded.tick();
        // 48 x 64 x 65536 x 64 x 255 / 2^35 = 95.
        EXPECT_EQ(channels[0].voice->volume, rules ? 95 : 0) << "rules " << int{rules};
    }
}

// A key-off with a set-volume of 48 in its volume column, on an instrument
// without volume envelope: the tracker releases first and the volume column
// then undoes the release's 0 (voice volume 95); the show silences the envelope.
TEST(TrackerRules, VolumeColumnBesideAKeyOffUndoesItsSilence)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off, 0, 0x40));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].key_off, 1);
        EXPECT_EQ(channels[0].voice->volume, rules ? 95 : 0) << "rules " << int{rules};
    }
}

// A key-off beside the instrument number on an instrument without volume
// envelope: the tracker's number undoes the release's volume of 0 (the note
// plays on at the sample's volume); the show silences the envelope.
TEST(TrackerRules, InstrumentNumberUndoesTheKeyOffsSilence)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off, 1));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].key_off, 1);
        EXPECT_EQ(channels[0].voice->volume, rules ? 127 : 0) << "rules " << int{rules};
    }
}

// A key-off with an instrument number: the tracker restores volume and panning
// only and lets the envelope run on; the show retriggers the instrument.
TEST(TrackerRules, KeyOffWithInstrumentKeepsTheEnvelopeRunning)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].volume_envelope = {{0, 64}, {100, 0}};
    module.spec.instruments[0].volume_flags = 1;
    module.set(0, 0, cell(C4, 1, 0x20));
    module.set(1, 0, cell(key_off, 1));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].volume, 64);
        EXPECT_EQ(channels[0].key_off, 1);
        EXPECT_EQ(channels[0].volume_env.position, rules ? 7 : 1) << "rules " << int{rules};
    }
}

// An instrument number past the module's instruments without a note, after
// C-4 01 at volume 16: the show resets the channel to the empty instrument
// (volume 0), the tracker takes it for instrument 1 (its sample's volume 64).
TEST(TrackerRules, InvalidInstrumentNumberKeepsTheOldInstrument)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0x20));
    module.set(1, 0, cell(0, 5));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].volume, rules ? 64 : 0) << "rules " << int{rules};
        EXPECT_EQ(channels[0].instrument, rules ? 0 : 4);
    }
}

// Instrument 5 of a module with one, beside no note, on row 1: the tracker
// takes it as the channel's own for the row, but the lone note of row 2 then
// plays without an instrument, its envelope standing still; instrument 1 alone
// on row 3 leaves that envelope where it stands, so the note of row 4 plays it
// from mid-way (6 ticks in, from row 1's restart).
TEST(TrackerRules, InvalidNumberLeavesTheNextNoteWithoutAnInstrument)
{
    ModuleBuilder module(1, 8, 6);
    module.spec.instruments[0].volume_envelope = {{0, 64}, {32, 0}};
    module.spec.instruments[0].volume_flags = 1;
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(0, 5));
    module.set(2, 0, cell(C4));
    module.set(3, 0, cell(0, 1));
    module.set(4, 0, cell(C4));
    RuledSong loaded(module.spec, RULES_FT2);
    const Sample* sample = loaded.song->instruments[0].samples[0];
    loaded.row();
    loaded.row();
    EXPECT_EQ(channels[0].volume_env.position, 6);
    loaded.row();
    EXPECT_NE(channels[0].voice->sample, sample);
    EXPECT_EQ(channels[0].volume_env.position, 6);
    loaded.row();
    EXPECT_EQ(channels[0].volume_env.position, 6);
    loaded.tick();
    EXPECT_EQ(channels[0].voice->sample, sample);
    EXPECT_EQ(channels[0].volume_env.position, 7);
}

// E90 on a row without a note: the tracker restarts the playing note on
// tick 0 (on the partner voice), the show does nothing.
TEST(TrackerRules, E90RetriggersOnTickZero)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0x90));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        const Voice* before = channels[0].voice;
        loaded.tick();
        EXPECT_EQ(channels[0].voice != before, rules == RULES_FT2) << "rules " << int{rules};
    }
}

// EA3 then EB0 from volume 32: the show's EB0 repeats the shared 3, the
// tracker's EB has no value of its own yet and does nothing.
TEST(TrackerRules, FineVolumeSlidesRememberSeparateValues)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0x30, EFFECT_EXTENDED, 0xA3));
    module.set(1, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0xB0));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        EXPECT_EQ(channels[0].volume, 35);
        loaded.tick();
        EXPECT_EQ(channels[0].volume, rules ? 35 : 32) << "rules " << int{rules};
    }
}

// T00 after T12 (on 2, off 3): the tracker leaves tick 0 alone and keeps a
// muted volume once the effect ends; the show counts tick 0 and restores it.
TEST(TrackerRules, TremorSkipsTickZeroAndKeepsItsMutedVolume)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_TREMOR, 0x12));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> heard;
        for (int t = 0; t < 6; ++t) {
            loaded.tick();
            heard.push_back(channels[0].volume + channels[0].volume_delta > 0 ? 1 : 0);
        }
        // Ticks counted from the first tremor tick: on, on, off, off, off.
        const std::vector<int32_t> show = {1, 1, 0, 0, 0, 1};
        const std::vector<int32_t> ft2 = {1, 1, 1, 0, 0, 0};
        EXPECT_EQ(heard, rules ? ft2 : show) << "rules " << int{rules};
        loaded.tick();  // row 1, no tremor
        EXPECT_EQ(channels[0].volume + channels[0].volume_delta, rules ? 0 : 64)
            << "rules " << int{rules};
    }
}

// T01 at speed 3 (on for a tick, off for two), the first note's tremor ending
// muted on tick 2. The tracker's mute holds the output, not the volume: it stays
// on tick 0 of a row that goes on with the tremor and after the tremor, a volume
// set ends it, and a later tremor starts again from the volume it muted.
TEST(TrackerRules, TremorMuteStaysUntilAVolumeIsSet)
{
    struct Case {
        const char* what;
        NoteCell row1, row2;
        // Heard on rows 1 and 2, tick by tick; the show's tremor acts on tick 0
        // too, its count from 0 at the note: on, off, off.
        std::vector<int32_t> show, ft2;
    };
    const NoteCell tremor = cell(0, 0, 0, EFFECT_TREMOR, 0x01);
    const Case cases[] = {
        // The count goes on across the rows: off, on on row 1's ticks 1 and 2.
        {"tremor goes on", tremor, NoteCell{}, {1, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 1, 1}},
        // Row 1 without tremor stays muted; row 2's tremor is off on tick 1
        // (the count's third tick) and on again on tick 2 at full volume.
        {"tremor resumes", NoteCell{}, tremor, {1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 1}},
        {"volume column ends the mute", cell(0, 0, 0x30), NoteCell{}, {1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            ModuleBuilder module(1, 4, 3);
            module.set(0, 0, cell(C4, 1, 0, EFFECT_TREMOR, 0x01));
            module.set(1, 0, c.row1);
            module.set(2, 0, c.row2);
            RuledSong loaded(module.spec, rules);
            loaded.row();
            std::vector<int32_t> heard;
            for (int t = 0; t < 6; ++t) {
                loaded.tick();
                heard.push_back(channels[0].voice->volume > 0 ? 1 : 0);
            }
            EXPECT_EQ(heard, rules ? c.ft2 : c.show) << c.what << ", rules " << int{rules};
        }
    }
}

// EE1 on channel 1 and F03 on channel 2 of the same row, at speed 6: the show
// counts the delay at the speed it found (3 + 6 ticks), the tracker plays the
// row twice at the row's own speed, 2 x 3 ticks (skuter_-_memoirs, order 12
// row 14: EE1 and F11 after a speed of 30).
TEST(TrackerRules, PatternDelayRepeatsTheRowAtItsOwnSpeed)
{
    ModuleBuilder module(2, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_EXTENDED, 0xE1));
    module.set(0, 1, cell(0, 0, 0, EFFECT_SET_SPEED, 3));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        int32_t ticks = 0;
        do {
            loaded.tick();
            ++ticks;
        } while (loaded.song->tick != 0 && ticks < 20);
        EXPECT_EQ(ticks, rules ? 2 * 3 : 3 + 6) << "rules " << int{rules};
    }
}

// A key-off delayed by ED1 restarts the tremor's count with the envelopes: T01
// on the next row is on for tick 1 and off for tick 2, not the other way round
// as the count the first note left would have it.
TEST(TrackerRules, DelayedKeyOffRestartsTheTremorCount)
{
    ModuleBuilder module(1, 4, 3);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_TREMOR, 0x01));
    module.set(1, 0, cell(key_off, 0, 0x30, EFFECT_EXTENDED, 0xD1));
    module.set(2, 0, cell(0, 0, 0, EFFECT_TREMOR, 0x01));
    RuledSong loaded(module.spec, RULES_FT2);
    loaded.row();
    loaded.row();
    EXPECT_EQ(channels[0].volume, 32);  // the release's 0, then the volume column
    std::vector<int32_t> heard;
    for (int t = 0; t < 3; ++t) {
        loaded.tick();
        heard.push_back(channels[0].voice->volume > 0 ? 1 : 0);
    }
    EXPECT_EQ(heard, (std::vector<int32_t>{1, 1, 0}));
}

// ED1 beside EE1 at speed 3: the tracker plays the delayed note in both
// repetitions of the row (ticks 1 and 4), the show on tick 1 only.
TEST(TrackerRules, PatternDelayRepetitionsCountTicksFromZero)
{
    ModuleBuilder module(2, 4, 3);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_EXTENDED, 0xD1));
    module.set(0, 1, cell(0, 0, 0, EFFECT_EXTENDED, 0xE1));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> starts;
        const Voice* voice = channels[0].voice;
        for (int t = 0; t < 6; ++t) {
            loaded.tick();
            if (channels[0].voice != voice || (t == 1 && voice->sample))
                starts.push_back(t);
            voice = channels[0].voice;
        }
        EXPECT_EQ(starts, rules ? std::vector<int32_t>({1, 4}) : std::vector<int32_t>({1}))
            << "rules " << int{rules};
    }
}

// Instrument 1's sample at volume 64, instrument 2's at 20. An instrument-only
// cell "02" after C-4 01: the show switches to instrument 2 at once (volume
// 20); the tracker takes volume and panning of the sample that plays and
// gives instrument 2 to the next note.
TEST(TrackerRules, InstrumentOnlyCellWaitsForTheNextNote)
{
    ModuleBuilder module(1, 4, 6);
    XmSampleSpec quiet = sine_sample();
    quiet.volume = 20;
    module.spec.instruments.push_back(one_sample_instrument(quiet));
    module.set(0, 0, cell(C4, 1, 0x20));
    module.set(1, 0, cell(0, 2));
    module.set(2, 0, cell(C4 + 2));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].volume, rules ? 64 : 20) << "rules " << int{rules};
        loaded.tick();
        EXPECT_EQ(channels[0].voice->sample, loaded.song->instruments[1].samples[0]);
    }
}

// A note without an instrument number on a channel that never had one: the
// show plays instrument 1, the tracker nothing.
TEST(TrackerRules, FreshChannelHasNoInstrument)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].voice->sample == loaded.song->instruments[0].samples[0],
                  rules == RULES_SHOW)
            << "rules " << int{rules};
    }
}

// C-4 on a sample with relative note +80 is note 128: the tracker ignores it.
TEST(TrackerRules, NoteOutsideTheRangeAfterRelativeNoteIsIgnored)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].samples[0].relative_note = 80;
    module.set(0, 0, cell(C4, 1));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].voice->sample != nullptr, rules == RULES_SHOW)
            << "rules " << int{rules};
    }
}

// The tracker's highest note after the relative note is A#9 (118): B-7 with a
// relative note of 24 (119) is read as no note, so the instrument number beside
// it is an instrument-only cell. With C-4 of instrument 1 (panning 0, fade-out
// 400h) playing, B-7 of instrument 2 (panning 255, fade-out FFFh, relative 24)
// keeps the playing note and its panning, takes the fade-out step of
// instrument 2, and waits for the next note; A#7 (118) plays as a note.
TEST(TrackerRules, NoteAboveA9IsReadAsNoNote)
{
    struct Case {
        uint8_t note;
        bool plays;
    };
    for (const Case c : {Case{96, false}, Case{95, true}}) {
        ModuleBuilder module(1, 4, 6);
        module.spec.instruments[0].samples[0].panning = 0;
        module.spec.instruments[0].fadeout = 0x400;
        XmSampleSpec high = sine_sample();
        high.panning = 255;
        high.relative_note = 24;
        module.spec.instruments.push_back(one_sample_instrument(high));
        module.spec.instruments[1].fadeout = 0xFFF;
        module.set(0, 0, cell(C4, 1));
        module.set(1, 0, cell(c.note, 2));
        RuledSong loaded(module.spec, RULES_FT2);
        loaded.row();
        const Voice* first = channels[0].voice;
        loaded.tick();
        SCOPED_TRACE(testing::Message() << "note " << int{c.note});
        EXPECT_EQ(channels[0].voice != first, c.plays);
        EXPECT_EQ(channels[0].panning, c.plays ? 255 : 0);
        EXPECT_EQ(channels[0].instrument, c.plays ? 1 : 0);
        EXPECT_EQ(channels[0].pending_instrument, c.plays ? 0 : 2);
        EXPECT_EQ(channels[0].fadeout_rate, 2 * 0xFFF);  // the loader doubles it
    }
}

// C-0 on a sample with relative note -1 is B-(-1): the tracker starts no note
// there, but the offset beside it (904) still goes into memory, so 900 with the
// next note starts at frame 4 x 256. The show plays both notes from 1024.
TEST(TrackerRules, OffsetBesideBMinusOneIsRemembered)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0] = one_sample_instrument(sine_sample(2048));
    module.spec.instruments[0].samples[0].relative_note = -1;
    module.set(0, 0, cell(1, 1, 0, EFFECT_SAMPLE_OFFSET, 0x04));
    module.set(1, 0, cell(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 0x00));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].voice->position_int, 1024) << "rules " << int{rules};
    }
}

// C-4 with E5F: the tracker plays this note at finetune (15 << 4) - 128 = 112,
// linear period 4608 - 56, and leaves the sample alone; the show stores 15 in
// the sample for the notes after.
TEST(TrackerRules, E5SetsTheFinetuneOfTheCellsNoteOnly)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_EXTENDED, 0x5F));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].note_period, rules ? 4552 : 4608) << "rules " << int{rules};
        EXPECT_EQ(loaded.song->instruments[0].samples[0]->finetune, rules ? 0 : 15);
    }
}

// 904 with a note, 908 without one, then 900 with a note: the tracker's memory
// keeps 4 (frame 1024), the show's has taken 8 (frame 2048).
TEST(TrackerRules, OffsetMemoryIsSetOnlyWithANote)
{
    ModuleBuilder module(1, 4, 2);
    module.spec.instruments[0] = one_sample_instrument(sine_sample(4096));
    module.set(0, 0, cell(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 4));
    module.set(1, 0, cell(0, 0, 0, EFFECT_SAMPLE_OFFSET, 8));
    module.set(2, 0, cell(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 0));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        loaded.tick();
        EXPECT_EQ(channels[0].voice->position_int, rules ? 1024 : 2048) << "rules " << int{rules};
    }
}

// A panning envelope (0, 0) -> (4, 64) with its sustain on point 1 and a
// key-off on row 1: the show goes on to point 2 (64, 32 = centre), the tracker
// stays at the sustain point.
TEST(TrackerRules, ReachedPanningSustainIsNeverReleased)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].panning_envelope = {{0, 0}, {4, 64}, {8, 32}};
    module.spec.instruments[0].panning_flags = 1 | 2;
    module.spec.instruments[0].panning_sustain = 1;
    module.spec.instruments[0].volume_envelope = {{0, 64}, {100, 64}};
    module.spec.instruments[0].volume_flags = 1;
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        EXPECT_EQ(channels[0].panning_env.output, 64);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].panning_env.output, rules ? 64 : 32) << "rules " << int{rules};
    }
}

// The same envelope at speed 4: its sustain point comes on tick 4, the tick of
// row 1's key-off, which the tracker takes first, so the envelope passes the
// point and ends at 32 (PanSustainRelease.xm, where both peers agree).
TEST(TrackerRules, PanningSustainReachedOnTheKeyOffsTickIsPassed)
{
    ModuleBuilder module(1, 4, 4);
    module.spec.instruments[0].panning_envelope = {{0, 0}, {4, 64}, {8, 32}};
    module.spec.instruments[0].panning_flags = 1 | 2;
    module.spec.instruments[0].panning_sustain = 1;
    module.spec.instruments[0].volume_envelope = {{0, 64}, {100, 64}};
    module.spec.instruments[0].volume_flags = 1;
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].panning_env.output, 32) << "rules " << int{rules};
    }
}

// The tracker's ramps: 5 ms (220 samples at 44,100 Hz) for a note start, the
// fade of the note it replaces and a note cut, a whole tick (882 samples) for
// a volume change; the show leaves every voice at the song's ramp.
TEST(TrackerRules, RampsLastFiveMillisecondsForNotesAndATickForVolume)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(C4, 1, 0, EFFECT_VOLUME_SLIDE, 0x01));
    module.set(2, 0, cell(0, 0, 0, EFFECT_EXTENDED, 0xC3));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 220 : 0);
        loaded.tick();
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 882 : 0);
        for (int t = 2; t < 6; ++t)
            loaded.tick();
        const Voice* before = channels[0].voice;
        loaded.tick();
        ASSERT_NE(channels[0].voice, before);
        EXPECT_EQ(before->ramp_length, rules ? 220 : 0);
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 220 : 0);
        for (int t = 0; t < 8; ++t)  // row 1, ticks 1..5; row 2, ticks 0..2
            loaded.tick();
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 882 : 0);
        loaded.tick();  // EC3 on row 2: the cut ramps quickly again
        EXPECT_EQ(channels[0].volume, 0);
        EXPECT_EQ(channels[0].voice->ramp_length, rules ? 220 : 0);
    }
}

// The tracker's tremor switches its sound as quickly as a cut: T11 at speed 6
// ramps over 5 ms on its ticks, where a volume slide takes the whole tick.
TEST(TrackerRules, TremorRampsAsQuicklyAsACut)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_TREMOR, 0x11));
    RuledSong loaded(module.spec, RULES_FT2);
    loaded.tick();
    for (int t = 1; t < 6; ++t) {
        loaded.tick();
        EXPECT_EQ(channels[0].voice->ramp_length, 220) << "tick " << t;
    }
}

// L05 on an instrument whose volume envelope has its sustain flag: the
// tracker also moves the panning envelope (on or not) to tick 5.
TEST(TrackerRules, SetEnvelopePositionAlsoMovesThePanningEnvelope)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].volume_envelope = {{0, 64}, {10, 0}};
    module.spec.instruments[0].volume_flags = 1 | 2;
    module.spec.instruments[0].panning_envelope = {{0, 0}, {10, 64}};
    module.set(0, 0, cell(C4, 1, 0, EFFECT_SET_ENVELOPE_POSITION, 5));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.tick();
        EXPECT_EQ(channels[0].volume_env.position, 5);
        EXPECT_EQ(channels[0].panning_env.position, rules ? 5 : 0) << "rules " << int{rules};
        EXPECT_EQ(channels[0].panning_env.next_point, rules ? 1 : 0);
    }
}

// L02 beside a note on an envelope (0, 64), (2, 32), (6, 0): tick 0 is at
// point 1's 32 by both rules. The tracker takes that point's step on the same
// tick, so it goes on at 24 and 16; the show's seek leaves the point for the
// next tick to arrive at again, and holds 32 a tick longer (slumberjack, order
// 5 row 4: L02 onto a loop that wraps to the sustain point a tick late, so the
// key-off on row 5 is heard a tick late).
TEST(TrackerRules, SetEnvelopePositionOntoAPointStepsOnFromItAtOnce)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].volume_envelope = {{0, 64}, {2, 32}, {6, 0}};
    module.spec.instruments[0].volume_flags = 1;
    module.set(0, 0, cell(C4, 1, 0, EFFECT_SET_ENVELOPE_POSITION, 2));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> levels;
        for (int t = 0; t < 3; ++t) {
            loaded.tick();
            levels.push_back(channels[0].volume_env.output);
        }
        const std::vector<int32_t> expected =
            rules ? std::vector<int32_t>{32, 24, 16} : std::vector<int32_t>{32, 32, 24};
        EXPECT_EQ(levels, expected) << "rules " << int{rules};
    }
}

// The same landing on the panning envelope, which the tracker's L moves when
// the volume envelope has its sustain flag: L02 onto point 1 of (0, 0), (2, 32),
// (6, 64) goes on at 40 and 48; the show's L leaves the panning envelope where
// the note started it, at 0, 16, 32.
TEST(TrackerRules, SetEnvelopePositionOntoAPanningPointStepsOnFromItAtOnce)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments[0].volume_envelope = {{0, 64}, {10, 64}};
    module.spec.instruments[0].volume_flags = 1 | 2;
    module.spec.instruments[0].panning_envelope = {{0, 0}, {2, 32}, {6, 64}};
    module.spec.instruments[0].panning_flags = 1;
    module.set(0, 0, cell(C4, 1, 0, EFFECT_SET_ENVELOPE_POSITION, 2));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> levels;
        for (int t = 0; t < 3; ++t) {
            loaded.tick();
            levels.push_back(channels[0].panning_env.output);
        }
        const std::vector<int32_t> expected =
            rules ? std::vector<int32_t>{32, 40, 48} : std::vector<int32_t>{0, 16, 32};
        EXPECT_EQ(levels, expected) << "rules " << int{rules};
    }
}

// A volume envelope (0, 64), (2, 32), (6, 0), sustain on point 1 and a loop
// from point 1 to point 2. The note is released from tick 0, held again from
// tick 7 (so the loop wraps onto the sustain point at tick 10 while it is
// held), and released again at tick `release`. The show holds with its count
// stopped and leaves the sustain point on the tick of the release. The
// tracker's count runs on from the wrap (3, 4, 5, then the loop back at 6),
// and the release is heard only once it reaches the loop end's tick 6: at
// tick 14. Reached on the way, without a wrap, the sustain holds alike by both
// rules. Worked out by hand, tick by tick.
TEST(TrackerRules, SustainReachedByTheLoopCountsOnToTheLoopEnd)
{
    const EnvelopePoint points[] = {{0, 64}, {2, 32}, {6, 0}};
    struct Case {
        int held_from, release;
        std::vector<int32_t> show, ft2;
    };
    const std::vector<int32_t> first_arrival = {64, 48, 32, 32, 32, 32, 24, 16, 8,
                                                32, 24, 16, 8,  32, 24, 16, 8,  32};
    const Case cases[] = {
        {7, 11, {64, 48, 32, 24, 16, 8, 32, 24, 16, 8, 32, 32, 24, 16, 8, 32, 24, 16},
                {64, 48, 32, 24, 16, 8, 32, 24, 16, 8, 32, 32, 32, 32, 32, 24, 16, 8}},
        {7, 12, {64, 48, 32, 24, 16, 8, 32, 24, 16, 8, 32, 32, 32, 24, 16, 8, 32, 24},
                {64, 48, 32, 24, 16, 8, 32, 24, 16, 8, 32, 32, 32, 32, 32, 24, 16, 8}},
        {0, 5, first_arrival, first_arrival},
    };
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            Channel channel{};
            std::vector<int32_t> outputs;
            for (int t = 0; t < 18; ++t) {
                channel.key_off = t >= c.held_from && t < c.release ? 0 : 1;
                step_envelope(&channel, &channel.volume_env, 1 | 2 | 4, 3, points, 2, 1, 1,
                              UPDATE_VOLUME, rules);
                outputs.push_back(channel.volume_env.output);
            }
            EXPECT_EQ(outputs, rules ? c.ft2 : c.show)
                << "held from " << c.held_from << ", released at " << c.release << ", rules "
                << int{rules};
        }
    }
}

// C-4 with channel volume v (volume column) and global volume g (G): the show's
// voice volume is trunc(v x g x 255 / 8192); the tracker's takes the volume
// down to its 0..64 steps first, trunc(v x g / 64), scales them to 0..255
// rounded to nearest and keeps half, as the show's 0..127 scale does.
TEST(TrackerRules, VoiceVolumeHasTheTrackersResolution)
{
    struct Case {
        uint8_t volume, global;
        int32_t show, ft2;
    };
    const Case cases[] = {
        {64, 64, 127, 127},  // 255 / 2
        {32, 64, 63, 64},    // 63.75 | 32 steps: 127.5 rounds to 128, halved 64
        {1, 64, 1, 2},       // 1.99 | 1 step: 4 (3.98), halved 2
        {40, 32, 39, 40},    // 39.8 | 20 steps: 80 (79.7), halved 40
        {33, 33, 33, 34},    // 33.9 | 17 steps (17.02): 68 (67.7), halved 34
    };
    for (const Case& c : cases) {
        for (uint8_t rules : rule_sets) {
            ModuleBuilder module;
            module.set(0, 0, cell(C4, 1, static_cast<uint8_t>(0x10 + c.volume),
                                  EFFECT_SET_GLOBAL_VOLUME, c.global));
            RuledSong loaded(module.spec, rules);
            loaded.tick();
            EXPECT_EQ(channels[0].voice->volume, rules ? c.ft2 : c.show)
                << "volume " << int{c.volume} << " global " << int{c.global} << " rules "
                << int{rules};
        }
    }
}

// C-4, then D-4 with a tone portamento (target 4480, downward in period), then
// 140 takes the period to 4336, past the target; then a portamento without a
// note. The show turns round toward the target (4336 + step); the tracker goes
// on downward as the note set it and lands on the target. Speed 2: one tick of
// each effect a row.
TEST(TrackerRules, TonePortamentoKeepsTheDirectionItsNoteSet)
{
    struct Case {
        const char* name;
        NoteCell slide, again;
        int32_t past, show, ft2;
    };
    const Case cases[] = {
        // 304: 16 a tick. 4608 - 16 = 4592, minus 256 = 4336.
        {"3xx", cell(C4 + 2, 0, 0, EFFECT_TONE_PORTA, 0x04),
         cell(0, 0, 0, EFFECT_TONE_PORTA, 0), 4336, 4336 + 16, 4480},
        // Volume column F1: 64 a tick. 4608 - 64 = 4544, minus 256 = 4288.
        {"volume column", cell(C4 + 2, 0, 0xF1), cell(0, 0, 0xF0), 4288, 4288 + 64, 4480},
    };
    for (const Case& c : cases) {
        ModuleBuilder module(1, 8, 2);
        module.set(0, 0, cell(C4, 1));
        module.set(1, 0, c.slide);
        module.set(2, 0, cell(0, 0, 0, EFFECT_PORTA_UP, 0x40));
        module.set(3, 0, c.again);
        for (uint8_t rules : rule_sets) {
            RuledSong loaded(module.spec, rules);
            for (int r = 0; r < 3; ++r)
                loaded.row();
            EXPECT_EQ(channels[0].period, c.past) << c.name << " rules " << int{rules};
            loaded.row();
            EXPECT_EQ(channels[0].period, rules ? c.ft2 : c.show) << c.name << " rules " << int{rules};
        }
    }
}

// B-3 (period 4672) slides to C-4 (4608) with 310, lands on tick 1, and 201 takes
// it 5 x 4 back up to 4628. Having landed, the tracker's slide turns to rising
// periods, so 301 lands at once on its first tick (PortaResetDirection.xm); the
// show slides down by 4 toward the target.
TEST(TrackerRules, TonePortamentoTurnsToRisingPeriodsOnceItLands)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4 - 1, 1));
    module.set(1, 0, cell(C4, 0, 0, EFFECT_TONE_PORTA, 0x10));
    module.set(2, 0, cell(0, 0, 0, EFFECT_PORTA_DOWN, 0x01));
    module.set(3, 0, cell(0, 0, 0, EFFECT_TONE_PORTA, 0x01));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].period, 4608) << "rules " << int{rules};
        loaded.row();
        EXPECT_EQ(channels[0].period, 4628) << "rules " << int{rules};
        loaded.tick();
        loaded.tick();
        EXPECT_EQ(channels[0].period, rules ? 4608 : 4624) << "rules " << int{rules};
    }
}

// R14 (every 4 ticks, volume - 1) on row 0 with C-4, R00 on row 1, speed 6.
// The show retriggers on the ticks of a row the interval divides (tick 4 of
// each row); the tracker counts R's ticks from the first, tick 0 included and
// across the row: ticks 3, 7 and 11 of the two rows.
TEST(TrackerRules, MultiRetriggerCountsAcrossRowsAndOnTickZero)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, EFFECT_MULTI_RETRIG, 0x14));
    module.set(1, 0, cell(0, 0, 0, EFFECT_MULTI_RETRIG, 0x00));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        std::vector<int32_t> starts;
        const Voice* voice = channels[0].voice;
        for (int t = 0; t < 12; ++t) {
            loaded.tick();
            if (channels[0].voice != voice)
                starts.push_back(t);
            voice = channels[0].voice;
        }
        EXPECT_EQ(starts, rules ? std::vector<int32_t>({3, 7, 11}) : std::vector<int32_t>({4, 10}))
            << "rules " << int{rules};
        EXPECT_EQ(channels[0].volume, rules ? 61 : 62) << "rules " << int{rules};
    }
}

// Instrument 1 fades by 1024 a tick, instrument 2 by 4096 (stored halves).
// After C-4 01, a key-off with instrument 2's number: the show triggers
// instrument 2 and fades by its step; the tracker's key-off changes the number
// only and fades by the step of instrument 1, triggered with the note. Six
// ticks of row 1, the first on tick 0.
TEST(TrackerRules, FadeOutRateIsTakenWhenTheInstrumentIsTriggered)
{
    ModuleBuilder module(1, 4, 6);
    module.spec.instruments.push_back(one_sample_instrument());
    for (int i = 0; i < 2; ++i) {
        module.spec.instruments[i].volume_envelope = {{0, 64}, {100, 64}};
        module.spec.instruments[i].volume_flags = 1;
    }
    module.spec.instruments[0].fadeout = 512;
    module.spec.instruments[1].fadeout = 2048;
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(key_off, 2));
    for (uint8_t rules : rule_sets) {
        RuledSong loaded(module.spec, rules);
        loaded.row();
        loaded.row();
        EXPECT_EQ(channels[0].key_off, 1);
        EXPECT_EQ(channels[0].fadeout_volume, rules ? 65536 - 6 * 1024 : 65536 - 6 * 4096)
            << "rules " << int{rules};
    }
}

// The show's rules: an offset past the end rewinds the playing sample; a
// ping-pong voice on its way back turns forward with it.
TEST(ShowRules, RewindTurnsABackwardPingPongVoiceForward)
{
    ModuleBuilder module(1, 4, 3);
    XmSampleSpec sample = sine_sample(64);
    sample.type_loop_bits = 2;  // ping-pong
    module.spec.instruments[0] = one_sample_instrument(sample);
    module.set(0, 0, cell(C4, 1));
    module.set(1, 0, cell(0, 0, 0, EFFECT_SAMPLE_OFFSET, 1));
    LoadedSong loaded(module.spec);
    loaded.row();
    Voice* voice = channels[0].voice;
    voice->position_int = 40;
    voice->direction = 2;
    loaded.tick();
    EXPECT_EQ(channels[0].voice, voice);
    EXPECT_EQ(voice->position_int, 0);
    EXPECT_EQ(voice->direction, 1);
}

}  // namespace
