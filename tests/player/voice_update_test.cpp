/*
 * Checks how update_voice turns a channel's note state into the values of a mixer voice. Tests set
 * up the channel, song, sample or voice, pass one set of update flags and read the results back
 * from the voice. The flags select the work: volume, panning, frequency, note start and rewind
 * each change their own part, and combined flags must take effect in an order where later results
 * use the new values. The fixture's voices belong to the song's play state, so that state has to
 * be created before a channel can point at a voice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/mixer.h"
#include "player/player.h"

namespace {

// The state play start leaves: voices numbered with step 1, channel n on voice n.
class VoiceUpdate : public ::testing::Test {
protected:
    // Value-initialised, so what SetUp leaves out starts at zero or null; the tests rely on this
    // for the period and the deltas.
    Song song{};
    Sample sample{};
    Channel ch{};
    Voice* voices = nullptr;

    void SetUp() override
    {
        // Must come first, because the voices live in the play state made here. The 44100 is the
        // output rate that the expected steps are divided by.
        ASSERT_TRUE(set_play_start(&song, 44100));
        voices = song.play_state->voices;
        song.global_volume = 64;
        song.song_flags = 1;
        sample.length = 1000;
        sample.loop_start = 0;
        sample.loop_length = 1000;
        sample.loop_mode = 1;
        ch.voice = &voices[5];
        ch.volume = 64;
        ch.panning = 128;
        ch.volume_env.output = 64;
        // The middle of the envelope's range: its offset from 32 is zero, so the channel's panning
        // passes through unchanged.
        ch.panning_env.output = 32;
        ch.fadeout_volume = 65536;
    }

    void TearDown() override { std::free(song.play_state); }

    void update(uint8_t flags)
    {
        // Overwrites the flags, so bits left over from an earlier call never reach the next one.
        ch.update_flags = flags;
        update_voice(&ch, &sample, &song);
    }
};

} // namespace

TEST_F(VoiceUpdate, VolumeAndSideVolumes)
{
    struct Case {
        int32_t volume, volume_delta, env, fadeout, global, panning;
        int32_t want_volume, want_left, want_right;
    };
    // First row: 64 x 64 x 65536 x 64 = 2^34, and 2^34 x 255 / 2^35 = 127.5, cut to 127. At
    // panning 128 the sides are 127 x 127 / 255 = 63 and 127 x 128 / 255 = 63.
    const Case cases[] = {
        {64, 0, 64, 65536, 64, 128, 127, 63, 63},
        {64, 0, 64, 65536, 64, 0, 127, 127, 0},
        {64, 0, 64, 65536, 64, 255, 127, 0, 127},
        {32, 0, 64, 65536, 64, 128, 63, 31, 31},    // 2^33 x 255 / 2^35 = 63.75
        {60, 4, 64, 65536, 64, 0, 127, 127, 0},     // the tremolo delta counts
        {40, -40, 64, 65536, 64, 0, 0, 0, 0},       // tremor off-tick
        {64, 0, 32, 32768, 64, 0, 31, 31, 0},       // 2^32 x 255 / 2^35 = 31.875
        {64, 0, 64, 65536, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ch.volume = c.volume;
        ch.volume_delta = c.volume_delta;
        ch.volume_env.output = c.env;
        ch.fadeout_volume = c.fadeout;
        song.global_volume = c.global;
        // Set on the voice, not the channel: without the panning flag, the side volumes come from
        // the panning the voice already holds.
        ch.voice->panning = c.panning;
        update(UPDATE_VOLUME);
        EXPECT_EQ(ch.voice->volume, c.want_volume) << "volume " << c.volume;
        EXPECT_EQ(ch.voice->left_volume, c.want_left) << "volume " << c.volume;
        EXPECT_EQ(ch.voice->right_volume, c.want_right) << "volume " << c.volume;
    }
}

// Each factor has to be limited before multiplying: the raw product times 255 is about 2.7 x
// 10^19, more than 64 bits hold.
TEST_F(VoiceUpdate, OutOfRangeFactorsStayWithinTheVoiceScale)
{
    ch.volume = 200;
    ch.volume_env.output = 1000;
    ch.fadeout_volume = 1 << 30;
    song.global_volume = 500;
    update(UPDATE_VOLUME);
    EXPECT_EQ(ch.voice->volume, 127);
    // The other factors are still too large, so the negative volume must be raised to zero by
    // itself.
    ch.volume = -5;
    update(UPDATE_VOLUME);
    EXPECT_EQ(ch.voice->volume, 0);
}

TEST_F(VoiceUpdate, PanningEnvelopeWeights)
{
    struct Case {
        int32_t panning, env, want;
    };
    // The result is panning + (envelope - 32) x weight, held within 0 to 255. For 64 and 40 that
    // is 64 + 8 x 2 = 80; for 128 and 64 it is 128 + 32 x 4 = 256, limited to 255.
    const Case cases[] = {
        {128, 0, 0},     {128, 64, 255},  {128, 32, 128}, {0, 0, 0},     {255, 64, 255},
        {31, 64, 31},    {32, 64, 64},    {64, 40, 80},   {96, 0, 0},    {200, 40, 208},
        {224, 0, 192},   {225, 0, 225},   {160, 64, 256 - 1},
    };
    // Weights: 128 - |p - 128| divided by 32 before the multiplication:
    // 32 -> 1, 64 -> 2, 96 -> 3, 200 -> 56/32 = 1, 224 -> 1, 225 -> 0, 160 -> 3.
    for (const Case& c : cases) {
        ch.panning = c.panning;
        ch.panning_env.output = c.env;
        // Differs from the 127 the channel would give, so the side volumes show that a panning
        // update works from the stored volume.
        ch.voice->volume = 100;
        update(UPDATE_PANNING);
        EXPECT_EQ(ch.voice->panning, c.want) << "panning " << c.panning << " env " << c.env;
        EXPECT_EQ(ch.voice->left_volume, (255 - c.want) * 100 / 255);
        EXPECT_EQ(ch.voice->right_volume, 100 * c.want / 255);
    }
}

TEST_F(VoiceUpdate, VolumeAndPanningTogetherUseTheNewValues)
{
    // Had the sides been computed from this old panning, left would be 127 and right 0.
    ch.voice->panning = 0;
    ch.panning = 255;
    update(UPDATE_VOLUME | UPDATE_PANNING);
    EXPECT_EQ(ch.voice->volume, 127);
    EXPECT_EQ(ch.voice->panning, 255);
    EXPECT_EQ(ch.voice->left_volume, 0);
    EXPECT_EQ(ch.voice->right_volume, 127);
}

TEST_F(VoiceUpdate, FrequencyAndStep)
{
    // The step is frequency / 44100 as a 32.32 fixed-point number. Song flag 1 selects linear
    // periods, where 8363 Hz doubles for every 768 below 4608; flag 0 divides 14317056 by the
    // period. The delta is subtracted in the first (4672 - 64 = 4608) and added in the second
    // (1700 + 12 = 1712).
    struct Case {
        int16_t flags;
        int32_t period, delta;
        int32_t want_int;
        uint32_t want_frac;
    };
    // 8363 x 2^32 / 44100 = 814485521; 14317056 / 1712 = 8362 -> 814388129.
    // 100 Hz (the floor) -> 9739154; 16726 Hz (period 3840) -> 1628971042.
    // Amiga period 162 -> 88376 Hz -> 2 whole frames + 176 x 2^32 / 44100 = 17140912.
    const Case cases[] = {
        {1, 4608, 0, 0, 814485521u},
        {1, 4608 + 64, 64, 0, 814485521u},  // a positive delta raises the pitch
        {1, 3840, 0, 0, 1628971042u},
        {1, 7680 + 768 * 8, 0, 0, 9739154u},
        {0, 1712, 0, 0, 814388129u},
        {0, 1700, 12, 0, 814388129u},        // a positive delta lowers the pitch
        {0, 162, 0, 2, 17140912u},
        {0, -5, 0, 0, 9739154u},             // negative frequency plays at 100 Hz
        {0, 200000, 0, 0, 9739154u},         // 71 Hz is raised to 100 Hz
    };
    for (const Case& c : cases) {
        song.song_flags = c.flags;
        ch.period = c.period;
        ch.period_delta = c.delta;
        update(UPDATE_FREQUENCY);
        EXPECT_EQ(ch.voice->step_int, c.want_int) << "period " << c.period;
        EXPECT_EQ(ch.voice->step_frac, c.want_frac) << "period " << c.period;
    }
}

TEST_F(VoiceUpdate, LinearExponentIsFormedInDoublePrecision)
{
    // Period 3905: 703 x 0.0013020834f in double gives 15772 Hz; the product
    // rounded to single precision first would give 15773 Hz.
    song.song_flags = 1;
    ch.period = 3905;
    update(UPDATE_FREQUENCY);
    // Joins both halves to compare the exact step; one hertz is worth about 97391 units, so a
    // frequency of 15773 cannot pass.
    const uint64_t step = (uint64_t(uint32_t(ch.voice->step_int)) << 32) | ch.voice->step_frac;
    EXPECT_EQ(step, (uint64_t{15772} << 32) / 44100);
}

TEST_F(VoiceUpdate, HugeLinearFrequencyKeepsAFiniteStep)
{
    song.song_flags = 1;
    // The exponent is about 2610, beyond even double's range, so the frequency must be capped at
    // INT32_MAX before it becomes an integer: 2147483647 / 44100 = 48695.
    ch.period = -2000000;
    update(UPDATE_FREQUENCY);
    EXPECT_GE(ch.voice->step_int, 0);
    EXPECT_EQ(ch.voice->step_int, INT32_MAX / 44100);
    ch.period = 2000000;  // far below 100 Hz
    update(UPDATE_FREQUENCY);
    EXPECT_EQ(ch.voice->step_int, 0);
    EXPECT_EQ(ch.voice->step_frac, 9739154u);
}

TEST_F(VoiceUpdate, ZeroPeriodLeavesTheStep)
{
    for (int16_t flags : {0, 1}) {
        song.song_flags = flags;
        ch.voice->step_int = 3;
        ch.voice->step_frac = 77;
        ch.period = 20;
        // The sum of period and delta is what counts as zero in both modes, even though linear
        // mode otherwise subtracts the delta.
        ch.period_delta = -20;
        update(UPDATE_FREQUENCY | UPDATE_VOLUME);
        EXPECT_EQ(ch.voice->step_int, 3);
        EXPECT_EQ(ch.voice->step_frac, 77u);
        // Only the frequency bit is dropped; the volume work still runs and its bit stays set.
        EXPECT_EQ(ch.update_flags, UPDATE_VOLUME);
        EXPECT_EQ(ch.voice->volume, 127);
    }
}

TEST_F(VoiceUpdate, NoteStartOnAnIdleVoiceStaysThere)
{
    // Leftovers from an earlier note: all but the offset must be reset, and the offset is used
    // once as the start position, then cleared.
    ch.voice->start_offset = 300;
    ch.voice->position_frac = 99;
    ch.voice->direction = 2;
    ch.voice->left_level = 5000;
    ch.voice->right_level = 6000;
    ch.voice->ramp_samples_left = 17;
    update(UPDATE_NOTE_START);
    EXPECT_EQ(ch.voice, &voices[5]);
    EXPECT_EQ(ch.voice->sample, &sample);
    EXPECT_EQ(ch.voice->position_int, 300);
    EXPECT_EQ(ch.voice->position_frac, 0u);
    EXPECT_EQ(ch.voice->direction, 1);
    EXPECT_EQ(ch.voice->start_offset, 0);
    EXPECT_EQ(ch.voice->left_level, 0);
    EXPECT_EQ(ch.voice->right_level, 0);
    EXPECT_EQ(ch.voice->ramp_samples_left, 0);
    // Voice 37 is the partner of voice 5, 32 places on; an idle voice has no note to hand over, so
    // the partner stays unused.
    EXPECT_EQ(voices[37].sample, nullptr);
}

TEST_F(VoiceUpdate, NoteStartHandsASoundingNoteToThePartner)
{
    Sample old_sample{};
    Voice& first = voices[5];
    first.sample = &old_sample;
    first.volume = 100;
    first.left_volume = 50;
    first.right_volume = 49;
    first.position_int = 444;
    first.step_int = 2;
    first.step_frac = 12345;
    first.start_offset = 256;
    voices[37].volume = 3;  // whatever the partner held is overwritten

    update(UPDATE_NOTE_START | UPDATE_VOLUME);
    // The channel now drives the partner, so later volume changes no longer reach the old note.
    ASSERT_EQ(ch.voice, &voices[37]);
    // The old note keeps playing its sample silently in voice 5.
    EXPECT_EQ(first.sample, &old_sample);
    EXPECT_EQ(first.position_int, 444);
    EXPECT_EQ(first.volume, 0);
    EXPECT_EQ(first.left_volume, 0);
    EXPECT_EQ(first.right_volume, 0);
    EXPECT_EQ(first.index, 5);
    // The copy carries the step and the pending offset; the new note starts there.
    Voice& second = voices[37];
    // The whole voice is copied across, yet each slot must keep its own number.
    EXPECT_EQ(second.index, 37);
    EXPECT_EQ(second.sample, &sample);
    EXPECT_EQ(second.position_int, 256);
    EXPECT_EQ(second.step_int, 2);
    EXPECT_EQ(second.step_frac, 12345u);
    // Volume is applied after the switch, so it lands on the new voice and leaves the old one
    // silent.
    EXPECT_EQ(second.volume, 127);

    // The next start while voice 37 sounds goes back to voice 5.
    update(UPDATE_NOTE_START);
    EXPECT_EQ(ch.voice, &voices[5]);
    EXPECT_EQ(voices[5].index, 5);
    EXPECT_EQ(voices[37].volume, 0);

    // Once the driven voice has ended, a start stays on it.
    voices[5].sample = nullptr;
    update(UPDATE_NOTE_START);
    EXPECT_EQ(ch.voice, &voices[5]);
}

TEST_F(VoiceUpdate, StartOffsetAtOrBeyondTheEndStartsAtZero)
{
    struct Case {
        int32_t offset, want;
    };
    // The end here is loop start plus loop length, not the sample's length of 1000, so 499 is the
    // last usable offset.
    sample.loop_start = 100;
    sample.loop_length = 400;  // end 500
    const Case cases[] = {{499, 499}, {500, 0}, {501, 0}, {-1, 0}, {0, 0}};
    for (const Case& c : cases) {
        // The previous case left this voice sounding; without clearing it, the start would move to
        // the partner.
        voices[5].sample = nullptr;
        ch.voice = &voices[5];
        ch.voice->start_offset = c.offset;
        update(UPDATE_NOTE_START);
        EXPECT_EQ(ch.voice->position_int, c.want) << "offset " << c.offset;
    }
}

TEST_F(VoiceUpdate, RewindRestartsThePlayingSample)
{
    Sample old_sample{};
    ch.voice->sample = &old_sample;
    ch.voice->position_int = 900;
    ch.voice->position_frac = 5;
    ch.voice->start_offset = 700;
    // The channel's sample differs from the voice's, and rewind keeps the voice's. The period is
    // zero, so the frequency part has nothing to set, and the rewind must happen regardless.
    update(UPDATE_REWIND | UPDATE_FREQUENCY);
    EXPECT_EQ(ch.voice, &voices[5]);
    EXPECT_EQ(ch.voice->sample, &old_sample);
    EXPECT_EQ(ch.voice->position_int, 0);
    EXPECT_EQ(ch.voice->position_frac, 0u);
    EXPECT_EQ(ch.voice->start_offset, 0);

    // An idle voice stays idle.
    ch.voice->sample = nullptr;
    update(UPDATE_REWIND);
    EXPECT_EQ(ch.voice->sample, nullptr);
}

TEST_F(VoiceUpdate, NothingFlaggedTouchesNothing)
{
    // A full copy, so a stray write to any field shows up in the byte comparison.
    const Voice before = *ch.voice;
    update(0);
    EXPECT_EQ(std::memcmp(&before, ch.voice, sizeof(Voice)), 0);
}

TEST_F(VoiceUpdate, ChannelWithoutAVoiceIsLeftAlone)
{
    ch.voice = nullptr;
    // A note start does not find a voice for the channel, so the null check must come before any
    // flag is handled.
    update(UPDATE_NOTE_START | UPDATE_VOLUME | UPDATE_FREQUENCY | UPDATE_REWIND);
    EXPECT_EQ(ch.voice, nullptr);
    EXPECT_EQ(voices[5].sample, nullptr);
}
