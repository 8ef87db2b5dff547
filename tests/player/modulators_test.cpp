/*
 * Checks the per-tick channel modulators one call at a time, with no song, sequencer or mixer
 * involved, and the Amiga period table beside them. A test fills in a Channel by hand, calls the
 * function and reads back the delta it left and the update flag it raised. What carries over
 * between ticks, such as positions, counters and the envelope level, lives in that Channel, so
 * repeated calls on one channel stand for successive ticks. The expected values are exact integers
 * and so pin the rounding too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "player/player.h"

namespace {

Channel blank_channel()
{
    return Channel{};
}

} // namespace

TEST(Vibrato, SineDepth15GivesThePinnedOffsets)
{
    struct Case {
        int8_t position;
        int32_t expected;
    };
    // 15 x 255 / 32 = 119, cleared to a multiple of 4: 116; negative positions raise the delta.
    const Case cases[] = {{16, -116}, {-16, 116}, {0, 0}, {-32, 0}, {8, -84}};
    for (const Case& c : cases) {
        Channel ch = blank_channel();
        ch.vibrato_depth = 15;
        ch.vibrato_position = c.position;
        // A stale value that must be gone afterwards: apply_vibrato assigns the delta rather than
        // adding to it, so position 0 has to give 0 and not 999.
        ch.period_delta = 999;
        apply_vibrato(&ch);
        EXPECT_EQ(ch.period_delta, c.expected) << "position " << int{c.position};
        EXPECT_TRUE(ch.update_flags & UPDATE_FREQUENCY);
        EXPECT_EQ(ch.vibrato_position, c.position) << "the caller advances the position";
    }
}

TEST(Vibrato, WaveformsRampAndSquareWithThreeAsSquare)
{
    struct Case {
        uint8_t waveforms;
        int8_t position;
        int32_t expected;
    };
    // depth 8: d = 8 x w / 32 = w / 4, cleared to a multiple of 4.
    const Case cases[] = {
        {1, 10, -20},   // ramp 80 -> 20
        {1, -32, 60},   // ramp 255 -> 63 -> 60
        {1, -1, 0},     // ramp 7 -> 1 -> 0
        {2, 3, -60},    // square 255
        {3, 3, -60},    // waveform 3 is the square for vibrato
        {0x30, 16, -60},  // the tremolo nibble does not matter
        {4, 16, -60},   // the keep bit does not change the waveform (sine 255)
    };
    for (const Case& c : cases) {
        Channel ch = blank_channel();
        ch.vibrato_depth = 8;
        // Vibrato takes its waveform from the low two bits. The ramp climbs by 8 a position from
        // 0; for negative positions it falls from 255 at -32 to 7 at -1, and the delta's sign
        // turns round.
        ch.waveforms = c.waveforms;
        ch.vibrato_position = c.position;
        apply_vibrato(&ch);
        EXPECT_EQ(ch.period_delta, c.expected)
            << "waveforms " << int{c.waveforms} << " position " << int{c.position};
    }
}

TEST(Tremolo, CapsAtFullVolumeAndAtSilence)
{
    struct Case {
        int8_t position;
        int32_t volume;
        int32_t expected;
    };
    // depth 15 at sine 255: 15 x 255 / 64 = 59.
    const Case cases[] = {{16, 60, 4}, {-16, 60, -59}, {16, 0, 59}, {-16, 20, -20}, {0, 30, 0}};
    for (const Case& c : cases) {
        Channel ch = blank_channel();
        ch.tremolo_depth = 15;
        ch.tremolo_position = c.position;
        // The delta is cut so that volume plus delta stays within 0 to 64: at volume 60 a swing of
        // +59 leaves 4, and at volume 20 a swing of -59 leaves -20.
        ch.volume = c.volume;
        apply_tremolo(&ch);
        EXPECT_EQ(ch.volume_delta, c.expected) << "position " << int{c.position};
        EXPECT_TRUE(ch.update_flags & UPDATE_VOLUME);
    }
}

// Tremolo reads its waveform from the high nibble of waveforms, where 3 means sine, unlike
// vibrato's 3. It also moves its own position on by the speed, which vibrato leaves to its caller.
TEST(Tremolo, WaveformThreeIsSineAndPositionWraps)
{
    Channel ch = blank_channel();
    ch.tremolo_depth = 8;
    ch.volume = 0;
    ch.waveforms = 0x30;
    ch.tremolo_position = 4;  // sine 97 -> 8 x 97 / 64 = 12; square would give 31
    ch.tremolo_speed = 15;
    apply_tremolo(&ch);
    EXPECT_EQ(ch.volume_delta, 12);
    EXPECT_EQ(ch.tremolo_position, 19);
    // Positions run from -32 to 31, a cycle of 64, so 19 + 15 = 34 comes back as -30.
    apply_tremolo(&ch);
    EXPECT_EQ(ch.tremolo_position, 34 - 64);

    ch.waveforms = 0x20;  // square
    ch.tremolo_position = 4;
    apply_tremolo(&ch);
    EXPECT_EQ(ch.volume_delta, 31);
    ch.waveforms = 0x10;  // ramp at 4: 32 -> 4
    ch.tremolo_position = 4;
    apply_tremolo(&ch);
    EXPECT_EQ(ch.volume_delta, 4);
}

TEST(Tremor, OnThreeOffTwoCycle)
{
    Channel ch = blank_channel();
    ch.volume = 40;
    ch.tremor_on = 3;
    ch.tremor_off = 2;
    const bool audible[] = {true, true, true, false, false, true, true, true, false, false, true};
    for (size_t t = 0; t < std::size(audible); ++t) {
        ch.volume_delta = 0;
        ch.update_flags = 0;
        apply_tremor(&ch);
        EXPECT_EQ(ch.volume_delta, audible[t] ? 0 : -40) << "tick " << t;
        EXPECT_TRUE(ch.update_flags & UPDATE_VOLUME);
    }
}

TEST(Tremor, WithoutParametersEveryTickIsSilent)
{
    Channel ch = blank_channel();
    ch.volume = 33;
    for (int t = 0; t < 300; ++t) {
        ch.volume_delta = 0;
        apply_tremor(&ch);
        ASSERT_EQ(ch.volume_delta, -33) << "tick " << t;
    }
}

TEST(Tremor, ShorterCycleRestartsRatherThanStayingSilent)
{
    // A count left at 4 by an on-3/off-2 cycle under a new on-1/off-1 cycle
    // wraps at once instead of counting on to 255.
    Channel ch = blank_channel();
    ch.volume = 10;
    ch.tremor_counter = 4;
    ch.tremor_on = 1;
    ch.tremor_off = 1;
    apply_tremor(&ch);
    EXPECT_EQ(ch.tremor_counter, 0);
    ch.volume_delta = 0;
    apply_tremor(&ch);
    EXPECT_EQ(ch.volume_delta, 0);
}

TEST(AutoVibrato, SweepRaisesTheDepthInQuarters)
{
    Instrument ins{};
    ins.vibrato_type = 1;  // square: 64 while the position is below 128
    ins.vibrato_sweep = 4;
    ins.vibrato_depth = 8;
    Channel ch = blank_channel();
    // v = 64 x 8 = 512, scaled by sweep / 4 and shifted by 6: 0, 2, 4, 6, then 8.
    const int32_t expected[] = {0, 2, 4, 6, 8, 8, 8};
    for (size_t t = 0; t < std::size(expected); ++t) {
        ch.period_delta = 0;
        ch.update_flags = 0;
        apply_auto_vibrato(&ch, &ins);
        EXPECT_EQ(ch.period_delta, expected[t]) << "tick " << t;
        EXPECT_TRUE(ch.update_flags & UPDATE_FREQUENCY);
    }
    EXPECT_EQ(ch.auto_vibrato_sweep, 4);
}

TEST(AutoVibrato, WaveformEndPoints)
{
    struct Case {
        uint8_t type;
        int32_t position;
        int32_t wave;
    };
    // The two ramps turn over at different places: type 2 jumps from -64 to 64 between positions
    // 127 and 128, type 3 from 64 to -64 between 128 and 129.
    const Case cases[] = {
        {0, 0, 0},    {0, 64, 63},   {0, 192, -63}, {0, 128, 0},
        {1, 0, 64},   {1, 127, 64},  {1, 128, -64}, {1, 255, -64},
        {2, 0, 0},    {2, 127, -64}, {2, 128, 64},  {2, 255, 0},
        {3, 0, 0},    {3, 127, 63},  {3, 128, 64},  {3, 129, -64}, {3, 255, -1},
        {7, 64, 0},   // types the format does not define play without vibrato
    };
    for (const Case& c : cases) {
        Instrument ins{};
        ins.vibrato_type = c.type;
        ins.vibrato_depth = 64;  // v = 64 x wave, shifted by 6: the wave itself
        Channel ch = blank_channel();
        ch.auto_vibrato_position = c.position;
        // A sweep length of 0 gives the full depth at once. The offset is added to the 1000
        // already there, so vibrato, which assigns the delta, has to run before auto-vibrato for
        // both to count.
        ch.period_delta = 1000;
        apply_auto_vibrato(&ch, &ins);
        EXPECT_EQ(ch.period_delta, 1000 + c.wave) << "type " << int{c.type} << " at " << c.position;
    }
}

TEST(AutoVibrato, NegativeOffsetsRoundDownAndPositionWraps)
{
    Instrument ins{};
    ins.vibrato_type = 1;
    ins.vibrato_depth = 1;   // v = -64 x 1 -> -1; with depth 3: -192 >> 6 = -3
    ins.vibrato_rate = 200;
    ins.vibrato_sweep = 3;
    Channel ch = blank_channel();
    ch.auto_vibrato_position = 130;
    ch.auto_vibrato_sweep = 1;
    apply_auto_vibrato(&ch, &ins);
    // v = 1 x -64 / 3 = -21 (toward zero), then >> 6 = -1 (down).
    EXPECT_EQ(ch.period_delta, -1);
    // A division by 64 in place of the shift would have given 0 above. The position wraps at 256,
    // so 130 + 200 = 330 becomes 74; the wave was read at 130, before the step.
    EXPECT_EQ(ch.auto_vibrato_position, 130 + 200 - 256);
    EXPECT_EQ(ch.auto_vibrato_sweep, 2);
}

TEST(AutoVibrato, EmptyInstrumentStillFlagsFrequency)
{
    Channel ch = blank_channel();
    ch.period_delta = 12;
    apply_auto_vibrato(&ch, &empty_instrument);
    EXPECT_EQ(ch.period_delta, 12);
    EXPECT_TRUE(ch.update_flags & UPDATE_FREQUENCY);
}

namespace {

// Drives step_envelope with one channel and a list of points, always through the volume envelope.
// In flags, 2 turns on the sustain point and 4 the loop.
struct EnvelopeFixture {
    Channel ch{};
    EnvelopePoint points[20]{};
    uint8_t count = 0;
    uint8_t flags = 1;
    // Indices into points, not tick positions: a loop_start of 1 with the second point at position
    // 2 goes back to tick 2.
    uint8_t loop_start = 0, loop_end = 0, sustain = 0;

    EnvelopeFixture(std::initializer_list<EnvelopePoint> list)
    {
        for (const EnvelopePoint& p : list)
            points[count++] = p;
        ch.volume_env.output = 64;
    }
    int32_t step()
    {
        ch.update_flags = 0;
        step_envelope(&ch, &ch.volume_env, flags, count, points, loop_end, loop_start, sustain,
                      UPDATE_VOLUME);
        EXPECT_TRUE(ch.update_flags & UPDATE_VOLUME);
        return ch.volume_env.output;
    }
};

} // namespace

TEST(Envelope, FallingSegmentReachesZeroAtItsPosition)
{
    EnvelopeFixture env{{0, 64}, {10, 0}};
    // increment = -64 x 65536 / 10 = -419430 (toward zero); outputs by hand.
    const int32_t expected[] = {64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0};
    for (size_t t = 0; t < std::size(expected); ++t) {
        // The level is 16.16 fixed point and the output its whole part: tick 1 is 64 - 6.4 = 57.6,
        // reported as 57.
        EXPECT_EQ(env.step(), expected[t]) << "tick " << t;
        EXPECT_EQ(env.ch.volume_env.finished, t == 10 ? 1 : 0) << "tick " << t;
    }
}

TEST(Envelope, LoopReturnsToTheLoopStart)
{
    EnvelopeFixture env{{0, 0}, {2, 32}, {4, 64}};
    env.flags = 1 | 4;
    env.loop_start = 1;
    env.loop_end = 2;
    // 0, 16, 32 (point 1), 48, then point 2 is reached and the loop goes back
    // to point 1 at position 2: 32, 48, 32, 48 ...
    const int32_t expected[] = {0, 16, 32, 48, 32, 48, 32, 48};
    for (size_t t = 0; t < std::size(expected); ++t)
        EXPECT_EQ(env.step(), expected[t]) << "tick " << t;
    // The loop end is also the last point here, yet the loop wins: its value 64 is not output and
    // the envelope does not finish.
    EXPECT_EQ(env.ch.volume_env.finished, 0);
}

TEST(Envelope, SustainHoldsUntilKeyOff)
{
    EnvelopeFixture env{{0, 64}, {2, 32}, {4, 0}};
    env.flags = 1 | 2;
    env.sustain = 1;
    EXPECT_EQ(env.step(), 64);
    EXPECT_EQ(env.step(), 48);
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(env.step(), 32) << "held tick " << t;
    EXPECT_EQ(env.ch.volume_env.position, 2);
    env.ch.key_off = 1;
    // The first tick after key-off still gives the held 32, since the hold kept the position on
    // the sustain point; the fall to 16 comes one tick later.
    EXPECT_EQ(env.step(), 32);
    EXPECT_EQ(env.step(), 16);
    EXPECT_EQ(env.step(), 0);
    EXPECT_EQ(env.ch.volume_env.finished, 1);
}

TEST(Envelope, FirstPointLaterThanZeroHoldsItsValueUntilReached)
{
    EnvelopeFixture env{{3, 40}, {5, 0}};
    env.ch.volume_env.level = 9 << 16;  // left over from an earlier note
    const int32_t expected[] = {40, 40, 40, 40, 20, 0};
    for (size_t t = 0; t < std::size(expected); ++t)
        EXPECT_EQ(env.step(), expected[t]) << "tick " << t;
    EXPECT_EQ(env.ch.volume_env.finished, 1);
}

TEST(Envelope, DegenerateInputsStayInsideThePoints)
{
    // No points: the level is reported, the position runs on.
    EnvelopeFixture none{};
    none.ch.volume_env.level = 20 << 16;
    EXPECT_EQ(none.step(), 20);
    // A loop start beyond the points is ignored.
    EnvelopeFixture loop{{0, 10}, {3, 40}};
    loop.flags = 1 | 4;
    // Point 0 is the loop end and is reached on the first tick, so the jump is due at once; with
    // two points, index 200 is out of range and the envelope runs on to its end.
    loop.loop_end = 0;
    loop.loop_start = 200;
    const int32_t expected[] = {10, 20, 30, 40};
    for (int32_t want : expected)
        EXPECT_EQ(loop.step(), want);
    EXPECT_EQ(loop.ch.volume_env.finished, 1);
    // Two points at one position give no slope; the position has already
    // passed the second point, so the level stays.
    EnvelopeFixture flat{{0, 10}, {0, 50}, {3, 20}};
    EXPECT_EQ(flat.step(), 10);
    EXPECT_EQ(flat.ch.volume_env.increment, 0);
    EXPECT_EQ(flat.step(), 10);
    // A point count above the record's capacity is cut to it.
    EnvelopeFixture many{{0, 1}};
    // The array has 20 entries, so following a count of 255 would read past it. No output is
    // compared here, but step() still checks the flag.
    many.count = 255;
    for (int t = 0; t < 3; ++t)
        many.step();
}

TEST(VolumeColumn, TickZeroActions)
{
    struct Case {
        uint8_t byte;
        int32_t volume, panning;      // before
        int32_t want_volume, want_panning;
        uint8_t want_flags;
    };
    // 0x10 to 0x50 set volume 0 to 64, so 0x58 does nothing and raises no flag. Above that the
    // high digit picks the action: 6 and 8 lower the volume, 7 and 9 raise it, C sets panning to
    // 16 x the low digit, D and E move it down and up. Results stop at 0 and 64 for volume, 0 and
    // 255 for panning.
    const Case cases[] = {
        {0x10, 30, 100, 0, 100, UPDATE_VOLUME},
        {0x50, 30, 100, 64, 100, UPDATE_VOLUME},
        {0x58, 30, 100, 30, 100, 0},
        {0x05, 30, 100, 30, 100, 0},
        {0x63, 2, 100, 0, 100, UPDATE_VOLUME},
        {0x85, 30, 100, 25, 100, UPDATE_VOLUME},
        {0x7F, 60, 100, 64, 100, UPDATE_VOLUME},
        {0x92, 30, 100, 32, 100, UPDATE_VOLUME},
        {0xC3, 30, 100, 30, 48, UPDATE_PANNING},
        {0xD8, 30, 4, 30, 0, UPDATE_PANNING},
        {0xE8, 30, 250, 30, 255, UPDATE_PANNING},
        {0xE1, 30, 20, 30, 21, UPDATE_PANNING},
    };
    for (const Case& c : cases) {
        Channel ch = blank_channel();
        ch.volume = c.volume;
        ch.panning = c.panning;
        apply_volume_column(&ch, c.byte);
        EXPECT_EQ(ch.volume, c.want_volume) << std::hex << int{c.byte};
        EXPECT_EQ(ch.panning, c.want_panning) << std::hex << int{c.byte};
        EXPECT_EQ(ch.update_flags, c.want_flags) << std::hex << int{c.byte};
    }
}

TEST(VolumeColumn, VibratoAndTonePortamentoSettings)
{
    Channel ch = blank_channel();
    apply_volume_column(&ch, 0xA7);
    apply_volume_column(&ch, 0xB9);
    EXPECT_EQ(ch.vibrato_speed, 7);
    EXPECT_EQ(ch.vibrato_depth, 9);
    EXPECT_EQ(ch.update_flags, 0);

    ch.note_period = 4000;
    ch.porta_speed = 5;
    ch.update_flags = UPDATE_NOTE_START | UPDATE_FREQUENCY;
    apply_volume_column(&ch, 0xF0);
    EXPECT_EQ(ch.porta_speed, 5) << "F0 keeps the remembered speed";
    EXPECT_EQ(ch.porta_target, 4000);
    // Tone portamento withdraws the note start but keeps the other flag, and takes note_period as
    // the target to slide to.
    EXPECT_EQ(ch.update_flags, UPDATE_FREQUENCY);
    apply_volume_column(&ch, 0xF3);
    EXPECT_EQ(ch.porta_speed, 48);
}

TEST(AmigaPeriod, TableAndFinetune)
{
    struct Case {
        int32_t note, finetune, expected;
    };
    // A(0) = 27392, A(1) = 25854, A(47) = 1813, A(48) = 1712, A(49) = 1615, A(60) = 856.
    const Case cases[] = {
        {48, 0, 1712},  {48, 127, 1616}, {48, -128, 1813}, {60, 0, 856},
        {0, 0, 27392},  {0, -128, 28930}, {0, -64, 28161}, {47, 0, 1813},
        {48, -1, 1712}, {48, 2, 1711},   {96, 0, 107},
    };
    // Finetune moves in 128ths towards the neighbouring note, rounding the offset toward zero:
    // note 48 with 2 is 1712 - 97 x 2 / 128 = 1711. Note 0 has no lower neighbour, so its distance
    // to note 1, 1538, serves on that side as well: -64 gives 27392 + 769 = 28161.
    for (const Case& c : cases)
        EXPECT_EQ(amiga_period(c.note, c.finetune), c.expected)
            << "note " << c.note << " finetune " << c.finetune;
}

TEST(AmigaPeriod, EachOctaveHalvesThePeriod)
{
    for (int note = 12; note < 120; ++note) {
        const int32_t lower = amiga_period(note - 12, 0);
        const int32_t upper = amiga_period(note, 0);
        EXPECT_NEAR(lower, 2 * upper, 1) << "note " << note;
    }
    EXPECT_GE(amiga_period(300, 0), 0);
}

TEST(WaveTable, SineMatchesItsDefinition)
{
    // The vibrato's sine at depth 32 gives floor(w) & ~3; check the table
    // against trunc(256 |sin(2 p 0.049087375)|) through that window.
    for (int p = -32; p < 32; ++p) {
        Channel ch = blank_channel();
        ch.vibrato_depth = 32;
        ch.vibrato_position = static_cast<int8_t>(p);
        apply_vibrato(&ch);
        // 0.049087375 is slightly below pi / 64, which keeps the sine at p = 16 just under 1 and
        // the value at 255. With a sine of exactly 1 it would be 256, and the masked result 256
        // instead of 252.
        const int w = static_cast<int>(256.0 * std::fabs(std::sin(2.0 * p * 0.049087375)));
        EXPECT_EQ(std::abs(ch.period_delta), w & ~3) << "position " << p;
    }
}
