#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "audio_fixtures.h"

namespace {

class Mixer : public ::testing::Test {
protected:
    void SetUp() override { clear_voices(); }
    void TearDown() override { clear_voices(); }

    std::vector<float> mix(int32_t count)
    {
        std::vector<float> out(2 * static_cast<size_t>(count), 0.0f);
        mix_voices(&mixer_state, out.data(), count);
        return out;
    }
};

std::vector<float> lefts(const std::vector<float>& out)
{
    std::vector<float> result;
    for (size_t i = 0; i < out.size(); i += 2)
        result.push_back(out[i]);
    return result;
}

std::vector<int16_t> constant(size_t length, int16_t value)
{
    return std::vector<int16_t>(length, value);
}

// A two-channel sample sounds its left half on the left only and its right
// half on the right only, each at that side's gain; a silent side stays
// silent however loud its half. The voice moves on as one half alone would move it.
TEST_F(Mixer, TwoChannelSampleSoundsEachHalfOnItsSide)
{
    auto stereo = make_two_channel_sample(constant(4096, 1000), constant(4096, -3000), 2, 0, 4096);
    auto left_alone = make_sample(constant(4096, 1000), 2, 0, 4096);
    struct Case {
        int32_t left_volume, right_volume;
        float left, right;  // once the ramp is over: half x volume / 255
    };
    const Case cases[] = {{255, 51, 1000.0f, -600.0f},
                          {0, 255, 0.0f, -3000.0f},
                          {102, 0, 400.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left_volume) + "/" + std::to_string(c.right_volume));
        clear_voices();
        Voice& v = start_voice(0, &stereo->sample, c.left_volume, c.right_volume, 0,
                               FRAME + FRAME / 3, false);
        std::vector<float> out = mix(700);
        for (size_t k = 0; k < 700; ++k) {
            const float left = out[2 * k];
            const float right = out[2 * k + 1];
            if (c.left == 0.0f) {
                ASSERT_EQ(left, 0.0f) << "sample " << k;
            }
            if (c.right == 0.0f) {
                ASSERT_EQ(right, 0.0f) << "sample " << k;
            }
            // Ramping in from silence, each side on its own half's sign.
            ASSERT_LE(std::fabs(left), std::fabs(c.left) + 1e-3f) << "sample " << k;
            ASSERT_LE(std::fabs(right), std::fabs(c.right) + 1e-3f) << "sample " << k;
            ASSERT_GE(left * c.left, 0.0f) << "sample " << k;
            ASSERT_GE(right * c.right, 0.0f) << "sample " << k;
            if (k >= 128) {
                ASSERT_NEAR(left, c.left, 1e-3f) << "sample " << k;
                ASSERT_NEAR(right, c.right, 1e-3f) << "sample " << k;
            }
        }
        const Voice stereo_voice = v;
        clear_voices();
        start_voice(0, &left_alone->sample, c.left_volume, c.right_volume, 0, FRAME + FRAME / 3,
                    false);
        mix(700);
        Voice mono_voice = voices[0];
        mono_voice.sample = stereo_voice.sample;
        EXPECT_EQ(std::memcmp(&mono_voice, &stereo_voice, sizeof(Voice)), 0);
    }
}

TEST_F(Mixer, CountOfZeroOrLessChangesNothing)
{
    auto s = make_sample(constant(64, 1000), 2, 0, 64);
    start_voice(0, &s->sample, 255, 255, 0, FRAME, false);
    Voice before = voices[0];
    std::vector<float> out(8, 7.0f);
    for (int32_t count : {0, -1, -100}) {
        mix_voices(&mixer_state, out.data(), count);
        EXPECT_EQ(out, std::vector<float>(8, 7.0f)) << count;
        EXPECT_EQ(std::memcmp(&before, &voices[0], sizeof(Voice)), 0) << count;
    }
}

TEST_F(Mixer, OnlyTheFirstSixtyFourVoicesAreMixed)
{
    auto s = make_sample(constant(64, 1000), 2, 0, 64);
    start_voice(64, &s->sample, 255, 255, 0, FRAME, true);
    start_voice(255, &s->sample, 255, 255, 0, FRAME, true);
    EXPECT_EQ(mix(16), std::vector<float>(32, 0.0f));
    EXPECT_EQ(voices[64].position_int, 0);
}

TEST_F(Mixer, FreshNoteRampsInByExactlyOneOver128PerSample)
{
    auto s = make_sample(constant(4096, 1000), 2, 0, 4096);
    Voice& v = start_voice(0, &s->sample, 255, 0, 0, FRAME, false);

    // Split over two calls: the ramp continues from the stored level.
    std::vector<float> first = mix(64);
    EXPECT_EQ(v.ramp_samples_left, 64);
    EXPECT_EQ(v.ramp_left_step, 0.0078125f);
    EXPECT_EQ(v.ramp_right_step, 0.0f);
    EXPECT_EQ(v.left_level, 32640);  // gain 0.5 on the 24.8 grid
    std::vector<float> second = mix(100);

    std::vector<float> all = lefts(first);
    std::vector<float> rest = lefts(second);
    all.insert(all.end(), rest.begin(), rest.end());
    for (size_t k = 0; k < all.size(); ++k) {
        float expected = k < 128 ? 1000.0f * static_cast<float>(k) / 128.0f : 1000.0f;
        ASSERT_EQ(all[k], expected) << "sample " << k;
    }
    for (size_t i = 1; i < second.size(); i += 2)
        ASSERT_EQ(second[i], 0.0f);
    EXPECT_EQ(v.left_level, 65280);
    EXPECT_EQ(v.right_level, 0);
    EXPECT_EQ(v.ramp_samples_left, 0);
    EXPECT_EQ(v.ramp_left_step, 0.0f);
}

// A voice that asks for ramps of 256 samples rises by 1/256 a sample instead.
TEST_F(Mixer, VoiceOwnRampLengthSpreadsTheRamp)
{
    auto s = make_sample(constant(4096, 1000), 2, 0, 4096);
    Voice& v = start_voice(0, &s->sample, 255, 0, 0, FRAME, false);
    v.ramp_length = 256;
    std::vector<float> out = lefts(mix(300));
    EXPECT_EQ(v.ramp_left_step, 0.0f);
    for (size_t k = 0; k < out.size(); ++k) {
        float expected = k < 256 ? 1000.0f * static_cast<float>(k) / 256.0f : 1000.0f;
        ASSERT_EQ(out[k], expected) << "sample " << k;
    }
    EXPECT_EQ(v.left_level, 65280);
}

TEST_F(Mixer, VolumeChangeMidRampStartsAFullRampFromTheLevelReached)
{
    auto s = make_sample(constant(4096, 1000), 2, 0, 4096);
    Voice& v = start_voice(0, &s->sample, 255, 255, 0, FRAME, false);
    mix(64);
    ASSERT_EQ(v.left_level, 32640);  // 127.5 x 256

    v.left_volume = 0;
    std::vector<float> out = lefts(mix(101));
    // From gain 127.5 / 255 = 0.5 down by 127 / 255 / 128 a sample: the whole part
    // of the level (127) is what the new ramp measures from.
    EXPECT_EQ(v.ramp_left_target, 0);
    EXPECT_EQ(v.ramp_samples_left, 27);
    EXPECT_NEAR(v.ramp_left_step, -127.0 / 255.0 / 128.0, 1e-9);
    EXPECT_EQ(out[0], 500.0f);
    EXPECT_NEAR(out[100], 1000.0 * (0.5 - 100 * 127.0 / 255.0 / 128.0), 1e-2);
    out = lefts(mix(100));
    for (size_t k = 27; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_EQ(v.left_level, 0);
    // The right side had reached 127.5 too and keeps its target 255: it ramps on
    // from the whole part 127 to 255 over the same new ramp.
    EXPECT_EQ(v.right_level, 255 * 256);
}

TEST_F(Mixer, OddRampFreeRunTakesItsLastSampleAtTheLevelGain)
{
    auto s = make_sample(constant(64, 1000), 2, 0, 64);
    Voice& v = start_voice(0, &s->sample, 100, 255, 0, FRAME, true);
    // A level half a step above the volume: no ramp (same whole part), so the
    // pairs use 100 / 255 and the odd last sample 100.5 / 255.
    v.left_level = 100 * 256 + 128;
    std::vector<float> out = lefts(mix(3));
    EXPECT_NEAR(out[0], 1000.0 * 100 / 255, 1e-3);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_NEAR(out[2], 1000.0 * 100.5 / 255, 1e-3);
    EXPECT_EQ(v.ramp_samples_left, 0);

    // With the level at the volume the odd sample matches the pairs.
    v.left_level = 100 * 256;
    out = lefts(mix(5));
    EXPECT_EQ(out[4], out[0]);
}

TEST_F(Mixer, ForwardLoopWrapsWithinTheCallAndReadsTheGuardFrame)
{
    // Loop over frames 1..3; the guard frame behind it repeats frame 1 (100).
    auto s = make_sample({0, 100, 200, 300}, 2, 1, 3);
    ASSERT_EQ(s->sample.data[4], 100);
    Voice& v = start_voice(0, &s->sample, 255, 255, 3 * FRAME, FRAME / 2, true);
    std::vector<float> out = lefts(mix(6));
    EXPECT_EQ(out, (std::vector<float>{300, 200, 100, 150, 200, 250}));
    EXPECT_EQ(v.position_int, 3);
    EXPECT_EQ(v.position_frac, 0u);
    EXPECT_EQ(v.direction, 1);
}

TEST_F(Mixer, PingPongReflectsOneUnitInsideTheLoopEnd)
{
    auto s = make_sample({100, 200, 300, 400}, 4, 0, 4);
    Voice& v = start_voice(0, &s->sample, 255, 255, 2 * FRAME, FRAME, true);
    // Lands exactly on the loop end after two samples: mirrored to one unit below.
    mix(2);
    EXPECT_EQ(v.direction, 2);
    EXPECT_EQ(v.position_int, 3);
    EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);

    // Passing the end by x continues backward from the end minus x minus one unit.
    start_voice(0, &s->sample, 255, 255, 3 * FRAME + FRAME / 4, FRAME / 2, true);
    mix(2);  // 3.25, 3.75, then 4.25: 0.25 past the end
    EXPECT_EQ(v.direction, 2);
    EXPECT_EQ(v.position_int, 3);
    EXPECT_EQ(v.position_frac, 0xBFFFFFFFu);  // 3.75 minus one unit
}

TEST_F(Mixer, PingPongLandingOnLoopStartZeroReadsAZeroFrameInFront)
{
    auto s = make_sample({100, 200, 300, 400}, 4, 0, 4);
    Voice& v = start_voice(0, &s->sample, 255, 255, 2 * FRAME, FRAME, true);
    v.direction = 2;
    // 2.0 and 1.0 backward, then exactly on 0: mirrored to one unit below frame 0,
    // whose interpolation takes frame -1 at weight 2^-31.
    std::vector<float> out = lefts(mix(2));
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.position_int, -1);
    EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);
    out = lefts(mix(3));
    EXPECT_EQ(out, (std::vector<float>{100, 200, 300}));
    EXPECT_EQ(v.position_int, 2);
    EXPECT_EQ(v.position_frac, 0xFFFFFFFEu);
}

TEST_F(Mixer, PingPongTurnsAtBothEndsWithinOneCall)
{
    // Loop over frames 1..2 (100, 200); passing the start by x comes back at
    // the start plus x minus one unit.
    auto s = make_sample({0, 100, 200, 0}, 4, 1, 2);
    Voice& v = start_voice(0, &s->sample, 255, 255, 2 * FRAME + FRAME / 2, FRAME, true);
    // 2.5 -> 3.5 mirrors to 2.5 - 1 unit going back; two samples later the
    // position is 0.5 - 2 units (the lowest bit is cleared before each step),
    // which mirrors at 1 to 1.5 + 1 unit going forward.
    mix(3);
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.position_int, 1);
    EXPECT_EQ(v.position_frac, 0x80000001u);
}

// A step hundreds of times the loop's length (a note far above the sample's range)
// reflects back and forth hundreds of times within one sample; the voice keeps
// playing where the reflections leave it. Positions by hand: each pair of turns
// moves the position by twice the loop length.
TEST_F(Mixer, PingPongStepFarLongerThanTheLoopKeepsReflecting)
{
    // One-frame loop over frame 2, 1000 frames a sample: 1002.0 comes back to 2.0
    // forward after 1000 turns.
    auto one = make_sample({0, 0, 500, 0}, 4, 2, 1);
    Voice& v = start_voice(0, &one->sample, 255, 255, 2 * FRAME, 1000 * FRAME, true);
    EXPECT_EQ(lefts(mix(3)), (std::vector<float>{500, 500, 500}));
    EXPECT_EQ(v.sample, &one->sample);
    EXPECT_EQ(v.position_int, 2);
    EXPECT_EQ(v.position_frac, 0u);
    EXPECT_EQ(v.direction, 1);

    // Loop over frames 4..6 at 1000.5 frames a sample. Forward from 5.0: 1005.5
    // lies 998.5 past the end, 2.5 into a pass of 6, so it turns back at the end:
    // 7 - 2.5 - 1 unit, backward (333 turns).
    auto three = make_sample({0, 0, 0, 0, 100, 200, 300, 0, 0, 0}, 4, 4, 3);
    const uint64_t step = 1000 * FRAME + FRAME / 2;
    start_voice(0, &three->sample, 255, 255, 5 * FRAME, step, true);
    EXPECT_EQ(lefts(mix(1)), (std::vector<float>{200}));
    EXPECT_EQ(v.direction, 2);
    EXPECT_EQ(v.position_int, 4);
    EXPECT_EQ(v.position_frac, 0x7FFFFFFFu);

    // Backward from 5.0: -995.5 lies 999.5 before the start, 3.5 - 1 unit into a
    // pass, so it comes back from the end: 4 + 6 - 3.5, backward (334 turns). From
    // 6.5 (reading 300 and the guard frame) it lands at 6 - 1 unit, forward.
    start_voice(0, &three->sample, 255, 255, 5 * FRAME, step, true);
    v.direction = 2;
    EXPECT_EQ(lefts(mix(2)), (std::vector<float>{200, 300}));
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.position_int, 5);
    EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);
}

TEST_F(Mixer, UnloopedSampleStopsWhereItsPositionReachesTheLength)
{
    auto s = make_sample(constant(4, 1000), 1);
    Voice& v = start_voice(0, &s->sample, 255, 255, 0, FRAME / 4 * 3, true);
    std::vector<float> out = lefts(mix(10));
    // Positions 0, 0.75, 1.5, 2.25, 3, 3.75; the last reads the zero slack frame.
    EXPECT_EQ(out, (std::vector<float>{1000, 1000, 1000, 1000, 1000, 250, 0, 0, 0, 0}));
    EXPECT_EQ(v.sample, nullptr);
    EXPECT_EQ(v.position_int, 0);
    EXPECT_EQ(v.position_frac, 0u);
}

TEST_F(Mixer, ZeroStepHoldsAndMeetsItsBoundaryAfterTheSubstituteCount)
{
    auto s = make_sample(constant(4, 1000), 1);
    Voice& v = start_voice(0, &s->sample, 255, 255, 0, 0, true);
    // 4 frames at 0x17C6F8C units: (2^34 >> 8) / 0x17C6F rounded up = 690 samples.
    std::vector<float> out = lefts(mix(1000));
    for (size_t k = 0; k < 690; ++k)
        ASSERT_EQ(out[k], 1000.0f) << k;
    for (size_t k = 690; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_EQ(v.sample, nullptr);
}

TEST_F(Mixer, SilentVoiceStillAdvancesAndEnds)
{
    auto s = make_sample(constant(8, 1000), 1);
    Voice& v = start_voice(0, &s->sample, 0, 0, 0, FRAME, true);
    EXPECT_EQ(mix(5), std::vector<float>(10, 0.0f));
    EXPECT_EQ(v.position_int, 5);
    mix(5);
    EXPECT_EQ(v.sample, nullptr);
}

TEST_F(Mixer, SampleOffsetPastTheLoopPlaysToTheSampleEndThenLoops)
{
    // Frames 0..7, forward loop over 2..3; a start at 5 lies beyond the loop, so
    // the sample's end is the boundary, and the wrap brings the position back
    // into the loop by whole loop lengths.
    auto s = make_sample({0, 1, 2, 3, 4, 5, 6, 7}, 2, 2, 2);
    Voice& v = start_voice(0, &s->sample, 255, 255, 5 * FRAME, FRAME, true);
    std::vector<float> out = lefts(mix(4));
    EXPECT_EQ(out, (std::vector<float>{5, 6, 7, 2}));
    EXPECT_EQ(v.position_int, 3);
}

TEST_F(Mixer, VoicesAddIntoTheBuffer)
{
    auto s = make_sample(constant(64, 1000), 2, 0, 64);
    start_voice(0, &s->sample, 255, 0, 0, FRAME, true);
    start_voice(63, &s->sample, 0, 255, 0, FRAME, true);
    std::vector<float> out(8, 1.0f);
    mix_voices(&mixer_state, out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001}));
}

}  // namespace
