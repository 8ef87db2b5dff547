// The effects of the later ticks, from small modules played tick by tick.
#include <gtest/gtest.h>

#include <vector>

#include "player/player.h"
#include "tests/player/effects_fixture.h"

namespace {

using namespace effects_test;

// Plays `ticks` ticks and returns what `read` saw after each of them.
template <typename Read>
std::vector<int32_t> trace(LoadedSong& loaded, int ticks, Read read)
{
    std::vector<int32_t> seen;
    for (int i = 0; i < ticks; ++i) {
        loaded.tick();
        seen.push_back(read());
    }
    return seen;
}

// A note start moves the channel between voice 0 and voice 32, so a change in this number shows a
// retrigger.
int32_t voice_number() { return channels[0].voice->index; }

// The length of `expected` sets how many ticks are played. With speed 6 and eight values the last
// two come from row 1.
struct TraceCase {
    const char* name;
    NoteCell first_row;
    uint16_t speed;
    std::vector<int32_t> expected;
};

class TickEffectsPeriodDelta : public ::testing::TestWithParam<TraceCase> {};

// period_delta is the passing offset of arpeggio and vibrato, kept apart from the channel's
// period, so it can fall back to 0 without losing the note.
TEST_P(TickEffectsPeriodDelta, FollowsTheTickNumber)
{
    const TraceCase& c = GetParam();
    ModuleBuilder module(1, 4, c.speed);
    module.set(0, 0, c.first_row);
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, static_cast<int>(c.expected.size()),
                    [] { return channels[0].period_delta; }),
              c.expected);
}

// The tick number modulo 3 picks nothing, the high nibble or the low nibble. A semitone is 64
// units, so 047 gives 0, 4 x 64 = 256 and 7 x 64 = 448, and 070 gives 0 on its third step.
INSTANTIATE_TEST_SUITE_P(
    Arpeggio, TickEffectsPeriodDelta,
    ::testing::Values(
        TraceCase{"Arpeggio47", cell(C4, 1, 0, 0, 0x47), 6, {0, 256, 448, 0, 256, 448}},
        TraceCase{"Arpeggio70", cell(C4, 1, 0, 0, 0x70), 6, {0, 448, 0, 0, 448, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Speed 8, depth 15, sine: tick 1 reuses tick 0's position, then 8, 16, 24, -32.
INSTANTIATE_TEST_SUITE_P(
    Vibrato, TickEffectsPeriodDelta,
    ::testing::Values(TraceCase{"PositionHoldsOnTickZero", cell(C4, 1, 0, 4, 0x8F), 6,
                                {0, 0, -84, -116, -84, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Amiga periods are not evenly spaced, so the offset is the difference of two table values. Twelve
// semitones up from 1712 is 856, an offset of -856 on tick 1, while the period itself stays at
// 1712.
TEST(TickEffectsArpeggio, AmigaTableUsesThePeriodDifferenceOfTheNotes)
{
    ModuleBuilder module(1, 4, 3);
    module.spec.flags = 0;
    module.set(0, 0, cell(C4, 1, 0, 0, 0xC0));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, 3, [] { return channels[0].period_delta; }),
              (std::vector<int32_t>{0, 856 - 1712, 0}));
    EXPECT_EQ(channels[0].period, 1712);
}

class TickEffectsPeriod : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TickEffectsPeriod, SlidesTheChannelPeriod)
{
    const TraceCase& c = GetParam();
    ModuleBuilder module(1, 4, c.speed);
    // The next row repeats the effect without a parameter (keeping E and X sub-commands).
    const uint8_t effect = c.first_row.effect;
    // In E and X the high nibble names the sub-command, so 0x13 is repeated as 0x10; repeating it
    // as 0 would run another command. Effects 1 and 2 are repeated with plain 0.
    const uint8_t repeat = (effect == 14 || effect == 33) ? c.first_row.effect_param & 0xF0 : 0;
    module.set(0, 0, c.first_row).set(1, 0, cell(0, 0, 0, effect, repeat));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, static_cast<int>(c.expected.size()),
                    [] { return channels[0].period; }),
              c.expected);
}

// Effects 1 and 2 rest on tick 0, which is why 6648 appears twice where row 1 begins. E and X act
// right there instead: E13 takes 3 x 4 = 12 off on tick 0 of each row, and X13 takes off 3.
INSTANTIATE_TEST_SUITE_P(
    Portamento, TickEffectsPeriod,
    ::testing::Values(
        // 1FF: 1020 lower per tick, never below 56; the next row's 100 reuses FF.
        TraceCase{"UpStopsAt56", cell(C4, 1, 0, 1, 0xFF), 6,
                  {4608, 3588, 2568, 1548, 528, 56, 56, 56}},
        // 2FF: no upper limit, and 200 continues with the remembered speed.
        TraceCase{"DownHasNoLimit", cell(C4, 1, 0, 2, 0xFF), 3,
                  {4608, 5628, 6648, 6648, 7668, 8688}},
        // E1/E2 act once on tick 0, X1/X2 by single units.
        TraceCase{"FineUp", cell(C4, 1, 0, 14, 0x13), 3, {4596, 4596, 4596, 4584}},
        TraceCase{"FineDown", cell(C4, 1, 0, 14, 0x23), 3, {4620, 4620, 4620, 4632}},
        TraceCase{"ExtraFineUp", cell(C4, 1, 0, 33, 0x13), 3, {4605, 4605, 4605, 4602}},
        TraceCase{"ExtraFineDown", cell(C4, 1, 0, 33, 0x23), 3, {4611, 4611, 4611, 4614}}),
    [](const auto& info) { return std::string(info.param.name); });

// A speed of 3 moves 3 x 4 = 12 units per call. From 1024 the next step would reach 1036, so it is
// cut to the target 1030, and the same holds when sliding down.
TEST(TickEffectsTonePortamento, StepLandsExactlyOnTheTarget)
{
    for (const auto& [from, to, expected] :
         {std::tuple{1000, 1030, std::vector<int32_t>{1012, 1024, 1030, 1030}},
          std::tuple{1030, 1000, std::vector<int32_t>{1018, 1006, 1000, 1000}}}) {
        Channel channel{};
        channel.period = from;
        channel.porta_target = to;
        channel.porta_speed = 3;
        std::vector<int32_t> periods;
        for (size_t i = 0; i < expected.size(); ++i) {
            // Cleared before each step to show that the step sets the flag itself, even when the
            // period is already on the target.
            channel.update_flags = 0;
            tone_portamento_step(&channel);
            EXPECT_EQ(channel.update_flags, UPDATE_FREQUENCY);
            periods.push_back(channel.period);
        }
        EXPECT_EQ(periods, expected);
    }
}

// The two cells are two ways to ask for the same slide: effect 3 with 0x10, and volume column F1,
// whose digit counts 16 each. The target is two semitones up, 4608 - 2 x 64 = 4480.
TEST(TickEffectsTonePortamento, CellOnlySetsTheTargetAndSlidesWithoutRestarting)
{
    for (const NoteCell& porta : {cell(C4 + 2, 1, 0, 3, 0x10), cell(C4 + 2, 1, 0xF1)}) {
        ModuleBuilder module(1, 4, 4);
        module.set(0, 0, cell(C4, 1)).set(1, 0, porta);
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        loaded.row();
        // A marker that a restart would lose. The cell has a note and an instrument, which would
        // start a new sound without the portamento.
        voices[0].position_int = 17;

        // Speed 16 x 4 = 64 per tick toward D-4 (4480).
        EXPECT_EQ(trace(loaded, 4, [] { return channels[0].period; }),
                  (std::vector<int32_t>{4608, 4544, 4480, 4480}));
        EXPECT_EQ(channels[0].porta_target, 4480);
        EXPECT_EQ(channels[0].voice, &voices[0]);
        EXPECT_EQ(voices[0].position_int, 17) << "the note did not restart";
    }
}

// Ticks 3 and 6 are multiples of 3, and each restart changes voices: 0 to 32, then back to 0. With
// an interval of 0 there is no such tick, and the first voice keeps playing.
TEST(TickEffectsRetrigger, E93AtSpeed7RestartsOnTicks3And6AndE90Never)
{
    for (const auto& [param, expected] :
         {std::pair{uint8_t{0x93}, std::vector<int32_t>{0, 0, 0, 32, 32, 32, 0}},
          std::pair{uint8_t{0x90}, std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0}}}) {
        ModuleBuilder module(1, 4, 7);
        module.set(0, 0, cell(C4, 1, 0, 14, param));
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        EXPECT_EQ(trace(loaded, 7, voice_number), expected) << std::hex << int(param);
    }
}

// Speed 6 has ticks 0 to 5, so a cut set for tick 7 is not reached within the row.
TEST(TickEffectsNoteCut, EC3CutsOnTick3AndEC7NeverAtSpeed6)
{
    for (const auto& [param, expected] :
         {std::pair{uint8_t{0xC3}, std::vector<int32_t>{127, 127, 127, 0, 0, 0}},
          std::pair{uint8_t{0xC7}, std::vector<int32_t>{127, 127, 127, 127, 127, 127}}}) {
        ModuleBuilder module(1, 4, 6);
        module.set(0, 0, cell(C4, 1, 0, 14, param));
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        EXPECT_EQ(trace(loaded, 6, [] { return channels[0].voice->volume; }), expected);
    }
}

// The marker is written before each tick, so a 99 afterwards proves that the tick left the voice
// volume alone. On tick 3 the volume 16 becomes 31 in the voice.
TEST(TickEffectsNoteDelay, ED3AtSpeed6TouchesTheVoiceOnlyOnTick3)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0x20, 14, 0xD3));  // volume 16 once it starts
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    std::vector<int32_t> volumes;
    for (int t = 0; t < 6; ++t) {
        voices[0].volume = 99;  // a marker any volume update overwrites
        loaded.tick();
        volumes.push_back(voices[0].volume);
        // The voice has no sample until the delayed note starts, so silence before tick 3 comes
        // from an idle voice and not from a zero volume.
        EXPECT_EQ(voices[0].sample != nullptr, t >= 3) << "tick " << t;
    }
    EXPECT_EQ(volumes, (std::vector<int32_t>{99, 99, 99, 31, 99, 99}));
}

// The row lasts 3 + 2 x 3 = 9 ticks, numbered 0 to 8 without starting over, so the cut on tick 7
// happens although the speed is 3. The delay is set by one channel and acts on the other.
TEST(TickEffectsPatternDelay, EESeesTickNumbersBeyondTheSpeed)
{
    ModuleBuilder module(2, 4, 3);
    module.set(0, 0, cell(0, 0, 0, 14, 0xE2))     // EE2: 3 + 6 ticks
        .set(0, 1, cell(C4, 1, 0, 14, 0xC7));    // EC7: cut on tick 7
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    std::vector<int32_t> ticks, volumes;
    for (int i = 0; i < 10; ++i) {
        // tick() returns the number of the tick it played; the final 0 is the first tick of row 1.
        ticks.push_back(loaded.tick());
        volumes.push_back(channels[1].volume);
    }
    EXPECT_EQ(ticks, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(volumes, (std::vector<int32_t>{64, 64, 64, 64, 64, 64, 64, 0, 0, 0}));
    EXPECT_EQ(loaded.song->row, 1);
    EXPECT_EQ(loaded.song->pattern_delay_ticks, 0);
}

// Retriggers fall on ticks 2 and 4: 20 doubles to 40, and 80 is limited to 64. Each one also
// changes voices.
TEST(TickEffectsMultiRetrigger, Code15DoublesTheVolumeOnEverySecondTick)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0x24, 27, 0xF2));  // volume 20, R: x2 every 2 ticks
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    std::vector<int32_t> volumes, voices_driven;
    for (int i = 0; i < 6; ++i) {
        loaded.tick();
        volumes.push_back(channels[0].volume);
        voices_driven.push_back(voice_number());
    }
    EXPECT_EQ(volumes, (std::vector<int32_t>{20, 20, 40, 40, 64, 64}));
    EXPECT_EQ(voices_driven, (std::vector<int32_t>{0, 0, 32, 32, 0, 0}));
}

// Codes 1 to 5 take off 1, 2, 4, 8 and 16, and 9 to 13 add the same amounts. Code 6 keeps two
// thirds (20), 7 halves (15), 14 multiplies by 1.5 (45) and 15 doubles (60). Codes 0 and 8 leave
// the volume at 30.
TEST(TickEffectsMultiRetrigger, VolumeTable)
{
    // Starting at volume 30, after one retrigger (interval 1, tick 1).
    const int32_t expected[16] = {30, 29, 28, 26, 22, 14, 20, 15,
                                  30, 31, 32, 34, 38, 46, 45, 60};
    for (uint8_t code = 0; code < 16; ++code) {
        ModuleBuilder module(1, 4, 2);
        // The low nibble 1 retriggers on every later tick, and speed 2 leaves room for one of
        // them. Volume column 0x10 + 30 sets the starting volume of 30.
        module.set(0, 0, cell(C4, 1, 0x10 + 30, 27, static_cast<uint8_t>(code << 4 | 1)));
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        loaded.tick();
        loaded.tick();
        EXPECT_EQ(channels[0].volume, expected[code]) << "code " << int(code);
        EXPECT_EQ(voice_number(), 32) << "code " << int(code);
        // Code 8 changes nothing either, yet it still asks for a volume update; code 0 is the one
        // that does not.
        EXPECT_EQ(channels[0].update_flags & UPDATE_VOLUME, code ? UPDATE_VOLUME : 0)
            << "code " << int(code);
    }
}

class TickEffectsVolume : public ::testing::TestWithParam<TraceCase> {};

// A sample volume of 40 leaves room to slide both ways, so the limits 0 and 64 are reached only
// where a case means to.
TEST_P(TickEffectsVolume, SlidesTheChannelVolume)
{
    const TraceCase& c = GetParam();
    ModuleBuilder module(1, 4, c.speed);
    module.spec.instruments[0].samples[0].volume = 40;
    module.set(0, 0, c.first_row);
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, static_cast<int>(c.expected.size()),
                    [] { return channels[0].volume; }),
              c.expected);
}

// The first value shows when a command acts: column 63 reads 37 after tick 0, while A30 still
// reads 40 and slides from tick 1 on. A35 has both nibbles set and moves up by 3 per tick, with
// the 5 ignored.
INSTANTIATE_TEST_SUITE_P(
    Slides, TickEffectsVolume,
    ::testing::Values(
        // The volume column slides act on tick 0 and on every later tick.
        TraceCase{"Column63", cell(C4, 1, 0x63), 6, {37, 34, 31, 28, 25, 22}},
        TraceCase{"Column7FStopsAt64", cell(C4, 1, 0x7F), 3, {55, 64, 64}},
        TraceCase{"Column6FStopsAt0", cell(C4, 1, 0x6F), 5, {25, 10, 0, 0, 0}},
        // Fine slides act on tick 0 only.
        TraceCase{"Column83", cell(C4, 1, 0x83), 3, {37, 37, 37}},
        TraceCase{"Column93", cell(C4, 1, 0x93), 3, {43, 43, 43}},
        TraceCase{"A30", cell(C4, 1, 0, 10, 0x30), 4, {40, 43, 46, 49}},
        TraceCase{"A05", cell(C4, 1, 0, 10, 0x05), 4, {40, 35, 30, 25}},
        TraceCase{"A35UpWins", cell(C4, 1, 0, 10, 0x35), 3, {40, 43, 46}},
        TraceCase{"EA5", cell(C4, 1, 0, 14, 0xA5), 3, {45, 45, 45}},
        TraceCase{"EB5", cell(C4, 1, 0, 14, 0xB5), 3, {35, 35, 35}}),
    [](const auto& info) { return std::string(info.param.name); });

// These are plain functions with one signature, so that a case can hold any of them as a pointer.
// Except for the global volume they read the channel table and ignore the song.
int32_t read_volume(const Song*) { return channels[0].volume; }
int32_t read_period(const Song*) { return channels[0].period; }
int32_t read_panning(const Song*) { return channels[0].panning; }
int32_t read_global_volume(const Song* song) { return song->global_volume; }
// Read through the channel, because the second note of a case plays on the other voice.
int32_t read_start_position(const Song*) { return channels[0].voice->position_int; }
// Packs speed and depth into one number laid out like the effect parameter, so that a case can
// compare both memories with a single value.
int32_t read_vibrato(const Song*)
{
    return channels[0].vibrato_speed << 4 | channels[0].vibrato_depth;
}
int32_t read_tremolo(const Song*)
{
    return channels[0].tremolo_speed << 4 | channels[0].tremolo_depth;
}

struct MemoryCase {
    const char* name;
    std::vector<NoteCell> rows;  // channel 0, from row 0
    int32_t (*read)(const Song*);
    int32_t expected;            // after the last row
};

// Every case is judged once, after its last row, so the expected value adds up what all of its
// rows did.
class TickEffectsMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(TickEffectsMemory, ZeroParametersRepeatTheRememberedOne)
{
    const MemoryCase& c = GetParam();
    ModuleBuilder module(1, 8, 3);  // two later ticks per row
    // 1024 frames keep the start offset of 902, which is 512, inside the sample.
    module.spec.instruments[0] = one_sample_instrument(sine_sample(1024));
    module.spec.instruments[0].samples[0].volume = 40;
    for (size_t row = 0; row < c.rows.size(); ++row)
        module.set(static_cast<int>(row), 0, c.rows[row]);
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    for (size_t row = 0; row < c.rows.size(); ++row)
        loaded.row();
    EXPECT_EQ(c.read(loaded.song), c.expected);
}

// At speed 3 a slide acts twice per row. A02 then A00 gives 40 - 4 - 4 = 32; with a new instrument
// the volume returns to 40 first and ends at 36. Vibrato 0x34, 0x08, 0x50 goes 34, 38, 58, since a
// zero nibble keeps its own old value. P02 takes 2 off four times, 128 to 120.
INSTANTIATE_TEST_SUITE_P(
    Parameters, TickEffectsMemory,
    ::testing::Values(
        MemoryCase{"A00", {cell(C4, 1, 0, 10, 0x02), cell(0, 0, 0, 10, 0)}, read_volume, 32},
        // A new instrument resets the volume but not the remembered slide.
        MemoryCase{"A00AfterANewInstrument",
                   {cell(C4, 1, 0, 10, 0x02), cell(C4, 1, 0, 10, 0)}, read_volume, 36},
        // 5, 6 and A share one slide.
        MemoryCase{"500And600RepeatA",
                   {cell(C4, 1, 0, 10, 0x02), cell(0, 0, 0, 5, 0), cell(0, 0, 0, 6, 0)},
                   read_volume, 28},
        MemoryCase{"A00RepeatsASlideOf5",
                   {cell(C4, 1), cell(0, 0, 0, 5, 0x20), cell(0, 0, 0, 10, 0)}, read_volume, 48},
        // EA and EB share one value.
        MemoryCase{"EB0RepeatsEA", {cell(C4, 1, 0, 14, 0xA3), cell(0, 0, 0, 14, 0xB0)},
                   read_volume, 40},
        // 3 and the volume column Fx share one speed: 16 x 4 = 64 per tick toward C-5.
        MemoryCase{"300RepeatsTheColumnSpeed",
                   {cell(C4, 1), cell(C4 + 12, 1, 0xF1), cell(0, 0, 0, 3, 0)}, read_period,
                   4608 - 4 * 64},
        MemoryCase{"ColumnF0Repeats3",
                   {cell(C4, 1), cell(C4 + 12, 1, 0, 3, 0x10), cell(0, 0, 0xF0)}, read_period,
                   4608 - 4 * 64},
        MemoryCase{"VibratoNibblesApart",
                   {cell(C4, 1, 0, 4, 0x34), cell(0, 0, 0, 4, 0x08), cell(0, 0, 0, 4, 0x50)},
                   read_vibrato, 0x58},
        MemoryCase{"TremoloNibblesApart",
                   {cell(C4, 1, 0, 7, 0x34), cell(0, 0, 0, 7, 0x08), cell(0, 0, 0, 7, 0x50)},
                   read_tremolo, 0x58},
        MemoryCase{"900", {cell(C4, 1, 0, 9, 0x02), cell(C4, 1, 0, 9, 0)}, read_start_position,
                   512},
        MemoryCase{"P00", {cell(C4, 1, 0, 25, 0x02), cell(0, 0, 0, 25, 0)}, read_panning, 120},
        MemoryCase{"H00", {cell(0, 0, 0, 17, 0x02), cell(0, 0, 0, 17, 0)}, read_global_volume,
                   56},
        // Code 9 (+1) every tick.
        MemoryCase{"R00", {cell(C4, 1, 0, 27, 0x91), cell(0, 0, 0, 27, 0)}, read_volume, 44}),
    [](const auto& info) { return std::string(info.param.name); });

// The column and the effect each advance the position by the speed 3, which makes 6 per tick. Tick
// 0 advances neither.
TEST(TickEffectsVibrato, ColumnB4WithEffect4AdvancesThePositionTwicePerTick)
{
    ModuleBuilder module(1, 4, 4);
    module.set(0, 0, cell(C4, 1, 0xB4, 4, 0x34));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, 4, [] { return int32_t{channels[0].vibrato_position}; }),
              (std::vector<int32_t>{0, 6, 12, 18}));
}

// The slide starts on tick 1 and is cut to 0..255: 250 + 15 would be 265 and 10 - 15 would be
// negative. In P32 both nibbles are set and the high one wins, so the panning rises by 3.
TEST(TickEffectsPanning, PSlidesStopAtTheEnds)
{
    for (const auto& [start, param, expected] :
         {std::tuple{uint8_t{250}, uint8_t{0xF0}, std::vector<int32_t>{250, 255, 255}},
          std::tuple{uint8_t{10}, uint8_t{0x0F}, std::vector<int32_t>{10, 0, 0}},
          std::tuple{uint8_t{100}, uint8_t{0x32}, std::vector<int32_t>{100, 103, 106}},
          std::tuple{uint8_t{100}, uint8_t{0x02}, std::vector<int32_t>{100, 98, 96}}}) {
        ModuleBuilder module(1, 4, 3);
        // The note takes its panning from the sample, which makes this the starting value of the
        // slide.
        module.spec.instruments[0].samples[0].panning = start;
        module.set(0, 0, cell(C4, 1, 0, 25, param));
        LoadedSong loaded(module.spec);
        ASSERT_NE(loaded.song, nullptr);
        EXPECT_EQ(trace(loaded, 3, [] { return channels[0].panning; }), expected)
            << "P" << std::hex << int(param);
    }
}

// Unlike effect P, the column slides already act on tick 0, so the first value is 128 - 8 = 120.
// Three ticks of EF add 3 x 15 = 45.
TEST(TickEffectsPanning, ColumnSlidesActOnEveryTick)
{
    ModuleBuilder module(2, 4, 3);
    module.spec.instruments[0].samples[0].panning = 128;
    module.set(0, 0, cell(C4, 1, 0xD8)).set(0, 1, cell(C4, 1, 0xEF));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, 3, [] { return channels[0].panning; }),
              (std::vector<int32_t>{120, 112, 104}));
    EXPECT_EQ(channels[1].panning, 128 + 45);
}

// Each row slides on ticks 1 to 5 and rests on tick 0, hence the second 0 where row 1 begins.
// Going down, 4 - 15 stops at 0; going up, 60 + 15 stops at 64.
TEST(TickEffectsGlobalVolume, HSlidesDownThenUpAndStopsAtTheEnds)
{
    ModuleBuilder module(1, 4, 6);
    module.set(0, 0, cell(C4, 1, 0, 17, 0x0F)).set(1, 0, cell(0, 0, 0, 17, 0xF0));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, 12, [&] { return loaded.song->global_volume; }),
              (std::vector<int32_t>{64, 49, 34, 19, 4, 0, 0, 15, 30, 45, 60, 64}));
}

// Each nibble counts one tick more than its value, so 0x21 is 2 + 1 on and 1 + 1 off. The
// five-tick cycle runs across the row boundary: ticks 0 and 1 of row 1 are silent and its tick 2
// is heard again.
TEST(TickEffectsTremor, OnAndOffTicksAcrossRows)
{
    ModuleBuilder module(1, 4, 3);
    // T21: 3 audible ticks, 2 silent; T00 on the next row keeps the cycle going.
    module.set(0, 0, cell(C4, 1, 0, 29, 0x21)).set(1, 0, cell(0, 0, 0, 29, 0x00));
    LoadedSong loaded(module.spec);
    ASSERT_NE(loaded.song, nullptr);
    EXPECT_EQ(trace(loaded, 6, [] { return channels[0].voice->volume; }),
              (std::vector<int32_t>{127, 127, 127, 0, 0, 127}));
}

}  // namespace
