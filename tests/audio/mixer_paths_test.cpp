#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/mix_kernels.h"
#include "audio/mixer.h"
#include "audio/output_ring.h"
#include "audio_fixtures.h"
#include "assets/assets.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"

// The silent-run skip and every vector kernel this processor runs must leave the
// buffer and the voices exactly as the plain loops do, bit for bit.

namespace {

const MixerPaths plain_paths{false, MixKernel::plain};

std::vector<MixerPaths> fast_paths()
{
    std::vector<MixerPaths> paths{{true, MixKernel::plain}};
    const MixKernel best = choose_mix_kernel();
    for (MixKernel kernel : {MixKernel::sse2, MixKernel::avx2, MixKernel::avx512}) {
        if (best != MixKernel::plain && static_cast<int>(kernel) <= static_cast<int>(best)) {
            paths.push_back({false, kernel});
            paths.push_back({true, kernel});
        }
    }
    return paths;
}

std::string describe(const MixerPaths& paths)
{
    static const char* const names[] = {"plain", "sse2", "avx2", "avx512"};
    return std::string(names[static_cast<int>(paths.kernel)]) +
           (paths.skip_silent ? " skipping silence" : "");
}

// What the buffer and the mixed voices hold after each call.
struct Trace {
    std::vector<std::vector<float>> buffers;
    std::vector<std::vector<Voice>> voice_tables;
};

// set_up places voices; between_calls (optional) changes them as the sequencer
// would between two calls. The buffer starts with values of both signs.
Trace run_calls(const MixerPaths& paths, const std::function<void()>& set_up,
                const std::vector<int32_t>& counts,
                const std::function<void(int)>& between_calls = nullptr)
{
    mixer_paths = paths;
    clear_voices();
    set_up();
    Trace trace;
    int call = 0;
    for (int32_t count : counts) {
        if (between_calls)
            between_calls(call);
        std::vector<float> buffer(2 * static_cast<size_t>(count) + 2);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<float>(static_cast<int>((i * 7919) % 2001) - 1000) * 0.37f;
        mix_voices(&mixer_state, buffer.data(), count);
        trace.buffers.push_back(buffer);
        trace.voice_tables.emplace_back(voices, voices + mixed_voice_count);
        ++call;
    }
    return trace;
}

void expect_same_on_every_path(const std::function<void()>& set_up,
                               const std::vector<int32_t>& counts,
                               const std::function<void(int)>& between_calls = nullptr)
{
    const MixerPaths saved = mixer_paths;
    Trace reference = run_calls(plain_paths, set_up, counts, between_calls);
    for (const MixerPaths& paths : fast_paths()) {
        Trace trace = run_calls(paths, set_up, counts, between_calls);
        for (size_t c = 0; c < counts.size(); ++c) {
            SCOPED_TRACE(describe(paths) + ", call " + std::to_string(c));
            const std::vector<float>& want = reference.buffers[c];
            const std::vector<float>& got = trace.buffers[c];
            ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
                << "the mix differs";
            for (int v = 0; v < mixed_voice_count; ++v)
                ASSERT_EQ(std::memcmp(&reference.voice_tables[c][v], &trace.voice_tables[c][v],
                                      sizeof(Voice)),
                          0)
                    << "voice " << v << " differs";
        }
    }
    mixer_paths = saved;
    clear_voices();
}

std::vector<int16_t> noise(size_t length, uint32_t seed)
{
    std::vector<int16_t> frames(length);
    for (int16_t& f : frames) {
        seed = seed * 1664525u + 1013904223u;
        f = static_cast<int16_t>(seed >> 16);
    }
    return frames;
}

class MixerPathsTest : public ::testing::Test {
protected:
    void TearDown() override { clear_voices(); }
    std::unique_ptr<TestSample> forward = make_sample(noise(3000, 1), 2, 700, 1500);
    std::unique_ptr<TestSample> ping_pong = make_sample(noise(3000, 2), 4, 900, 1100);
    std::unique_ptr<TestSample> one_shot = make_sample(noise(2500, 3), 1);
    std::unique_ptr<TestSample> short_loop = make_sample(noise(40, 4), 4, 10, 3);
};

// Odd and even steps and start positions, forward and backward, on every loop
// kind; each voice meets its boundary (forward loop end, ping-pong turn or the
// unlooped end) inside the calls, steady and in the ramp of a fresh note.
TEST_F(MixerPathsTest, StepsPositionsAndBoundariesMatchThePlainLoops)
{
    const uint64_t steps[] = {FRAME, FRAME + 1, 3 * FRAME / 4, 3 * FRAME / 4 + 1,
                              2 * FRAME + 0x12345679, 5 * FRAME + 0xFFFFFFFF, 0x100};
    const uint64_t starts[] = {1400 * FRAME + 1, 2000 * FRAME + 0x80000000, 2150 * FRAME};
    Sample* samples[] = {&forward->sample, &ping_pong->sample, &one_shot->sample};
    auto set_up = [&] {
        int v = 0;
        for (Sample* sample : samples) {
            for (uint64_t step : steps) {
                for (uint64_t start : starts) {
                    bool steady = v % 2 == 0;
                    Voice& voice = start_voice(v, sample, 40 + v, 250 - 3 * v, start, step, steady);
                    if (sample == &ping_pong->sample && v % 3 == 0)
                        voice.direction = 2;
                    v = (v + 1) % mixed_voice_count;
                }
            }
        }
    };
    expect_same_on_every_path(set_up, {1, 2, 3, 127, 884, 884, 884, 500});
}

// Ramps that start and end inside a call, and a new target in the middle of a
// running ramp; one side silent, both sides silent, and a fade to silence.
TEST_F(MixerPathsTest, RampsAndSilentSidesMatchThePlainLoops)
{
    auto set_up = [&] {
        start_voice(0, &forward->sample, 255, 0, 800 * FRAME, FRAME + 7, false);
        start_voice(1, &forward->sample, 0, 200, 900 * FRAME + 3, 2 * FRAME / 3, true);
        start_voice(2, &ping_pong->sample, 0, 0, 1000 * FRAME + 5, FRAME * 5 / 4, true);
        start_voice(3, &one_shot->sample, 0, 0, 10 * FRAME, FRAME + 1, true);
        start_voice(4, &forward->sample, 130, 70, 1000 * FRAME, FRAME / 2 + 1, true);
        start_voice(5, &ping_pong->sample, 90, 90, 1500 * FRAME + 1, 3 * FRAME + 3, false);
    };
    auto between_calls = [](int call) {
        if (call == 2) {
            voices[4].left_volume = 0;  // fades to silence within the next call
            voices[4].right_volume = 0;
            voices[0].left_volume = 17;  // new target while the fresh ramp runs
        }
        if (call == 4)
            voices[1].left_volume = 255;  // a silent side comes in
    };
    expect_same_on_every_path(set_up, {50, 300, 71, 200, 33, 884, 1}, between_calls);
}

// Moving voices on without sound leaves each one as mixing it would: short
// forward loops turned many times a call, from before the loop and from inside
// it, odd and even steps, steps longer than the loop, ramps that end inside a
// call and ramps that outlast one, a new volume while a ramp runs, and ping-pong
// and unlooped samples beside them.
TEST_F(MixerPathsTest, AdvancingVoicesLeavesThemAsMixingDoes)
{
    std::unique_ptr<TestSample> loops[] = {
        make_sample(noise(60, 7), 2, 17, 42), make_sample(noise(9, 8), 2, 0, 1),
        make_sample(noise(300, 9), 2, 100, 170), make_sample(noise(20, 10), 2, 5, 3)};
    const uint64_t steps[] = {FRAME + 1, 3 * FRAME / 4 + 1, 7 * FRAME + 0x9ABCDEF1,
                              200 * FRAME + 2, 1};
    auto set_up = [&] {
        int v = 0;
        for (auto& loop : loops) {
            const Sample& s = loop->sample;
            const uint64_t starts[] = {0, (uint64_t{s.loop_start} << 32) + 0x40000001,
                                       uint64_t{s.loop_start + s.loop_length - 1} << 32};
            for (uint64_t step : steps)
                for (uint64_t start : starts) {
                    start_voice(v, &loop->sample, 30 + v, 3 * v, start, step, v % 3 == 0);
                    ++v;
                }
        }
        start_voice(v++, &ping_pong->sample, 80, 80, 1500 * FRAME + 1, 3 * FRAME + 3, false);
        start_voice(v++, &short_loop->sample, 80, 0, 12 * FRAME, FRAME + 1, true);
        start_voice(v++, &one_shot->sample, 60, 60, 2000 * FRAME, 2 * FRAME + 1, false);
    };
    auto between_calls = [](int call) {
        for (int v = call % 4; v < mixed_voice_count; v += 4) {
            voices[v].left_volume = (voices[v].left_volume * 5 + call) % 256;
            voices[v].right_volume = call == 3 ? 0 : voices[v].right_volume;
        }
    };
    const std::vector<int32_t> counts = {1, 50, 127, 128, 129, 60, 525, 5000, 2, 883};
    const MixerPaths saved = mixer_paths;
    for (const MixerPaths& paths : {plain_paths, MixerPaths{true, MixKernel::plain}}) {
        SCOPED_TRACE(describe(paths));
        Trace mixed = run_calls(paths, set_up, counts, between_calls);
        mixer_paths = paths;
        clear_voices();
        set_up();
        for (size_t c = 0; c < counts.size(); ++c) {
            between_calls(static_cast<int>(c));
            advance_voices(&mixer_state, counts[c]);
            for (int v = 0; v < mixed_voice_count; ++v)
                ASSERT_EQ(std::memcmp(&mixed.voice_tables[c][v], &voices[v], sizeof(Voice)), 0)
                    << "voice " << v << " differs after call " << c;
        }
    }
    mixer_paths = saved;
}

// Moving on a tick cut by blocks' ends: the voices advance_voices_but_alike
// leaves alone, moved on once by the whole tick (or in pieces cut at blocks'
// ends), end exactly as the tick's calls cut at every block's end leave them;
// the others it moves by the first piece as advance_channel_voices does.
// Steady voices, ramps that end before the cut and ones that outlast it (under
// way, about to start, a voice's own ramp length), loop turns of every kind,
// an unlooped end a ramp outlasts and a step too long to leave whole.
TEST_F(MixerPathsTest, VoicesLeftAloneAtABlocksEndMoveOnAsTheCutTickMovesThem)
{
    std::unique_ptr<TestSample> loops[] = {
        make_sample(noise(60, 31), 2, 17, 42), make_sample(noise(9, 32), 2, 0, 1),
        make_sample(noise(300, 33), 4, 100, 170), make_sample(noise(20, 34), 4, 5, 3),
        make_sample(noise(2500, 35), 1)};
    const uint64_t steps[] = {FRAME + 1, 3 * FRAME / 4 + 1, 7 * FRAME + 0x9ABCDEF1,
                              9000 * FRAME, 1};
    auto set_up = [&] {
        int v = 0;
        for (auto& loop : loops)
            for (uint64_t step : steps) {
                const Sample& s = loop->sample;
                const uint64_t start = (uint64_t{s.loop_start} << 32) + 0x40000001;
                // Channels' own voices and their partners alike.
                const int index = v / 2 + (v % 2) * (mixed_voice_count / 2);
                Voice& voice = start_voice(index, &loop->sample, 30 + 3 * v, 200 - v, start,
                                           step, v % 4 != 1);
                if (v % 4 == 2) {  // a ramp under way, as a new volume left it
                    voice.left_volume += 40;
                    voice.ramp_left_target = voice.left_volume;
                    voice.ramp_right_target = voice.right_volume;
                    voice.ramp_samples_left = 10 + 13 * v;
                }
                if (v % 8 == 3) {  // a voice's own ramp length, as the tracker's rules ask
                    voice.left_volume = 0;
                    voice.ramp_length = 220 + 20 * v;
                }
                if (s.loop_mode == 4 && v % 3 == 0)
                    voice.direction = 2;
                ++v;
            }
        // Ends its sample while a long ramp runs.
        Voice& ending = start_voice(60, &one_shot->sample, 200, 90, 2450 * FRAME, FRAME + 1, true);
        ending.left_volume = 20;
        ending.ramp_left_target = 20;
        ending.ramp_right_target = 90;
        ending.ramp_samples_left = 300;
    };
    // The block's end within the tick, and later blocks' ends where the state
    // is read (a state kept, the end of the stretch moved on): the voices left
    // alone catch up there.
    constexpr int32_t block = 884;
    struct Cut {
        int32_t tick, at;
        std::vector<int32_t> reads;
    };
    const Cut cuts[] = {{882, 300, {}},        {882, 2, {}},
                        {882, 881, {}},        {882, 882, {}},
                        {3445, 884, {1768}},   {1764, 100, {100 + block}},
                        {2000, 30, {30, 30 + block, 30 + 2 * block}}, {500, 700, {}}};
    const MixerPaths saved = mixer_paths;
    for (const MixerPaths& paths : {plain_paths, MixerPaths{true, MixKernel::plain}}) {
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(describe(paths) + ", tick " + std::to_string(cut.tick) + " cut at " +
                         std::to_string(cut.at));
            mixer_paths = paths;
            const int32_t first = std::min(cut.at, cut.tick);
            std::vector<int32_t> reads = cut.reads;
            reads.push_back(cut.tick);
            // As the blocks cut the tick: at the block's end and at every read.
            std::vector<std::vector<Voice>> want;
            clear_voices();
            set_up();
            advance_channel_voices(&mixer_state, first, channel_table_size);
            int32_t done = first;
            for (int32_t at : reads) {
                for (; done + block < at; done += block)
                    advance_channel_voices(&mixer_state, block, channel_table_size);
                advance_channel_voices(&mixer_state, at - done, channel_table_size);
                done = at;
                want.emplace_back(voices, voices + mixed_voice_count);
            }

            clear_voices();
            set_up();
            uint64_t moved = 0;
            const uint64_t alone = advance_voices_but_alike(
                &mixer_state, first, cut.tick, cut.at, cut.at + block, channel_table_size, &moved);
            ASSERT_EQ(alone & moved, 0u);
            int32_t moved_to = first;
            int32_t caught_up = 0;
            for (size_t r = 0; r < reads.size(); ++r) {
                advance_chosen_voices(&mixer_state, reads[r] - moved_to, moved);
                advance_chosen_voices(&mixer_state, reads[r] - caught_up, alone);
                moved_to = caught_up = reads[r];
                for (int v = 0; v < mixed_voice_count; ++v)
                    ASSERT_EQ(std::memcmp(&want[r][v], &voices[v], sizeof(Voice)), 0)
                        << "voice " << v << (alone >> v & 1 ? " (left alone)" : "")
                        << " differs at " << reads[r];
            }
            uint64_t sounding = 0;
            for (int v = 0; v < mixed_voice_count; ++v)
                sounding |= uint64_t{voices[v].sample != nullptr} << v;
            if (cut.at <= 100) {  // cut before some ramps end: both kinds met
                EXPECT_NE(alone, 0u);
                EXPECT_NE(alone & sounding, sounding);
            }
        }
    }
    mixer_paths = saved;
}

// Two-channel samples: each half on its own side, on every path as on the plain
// loops, and moved on without sound as mixing moves them, through ramps that
// start and end inside calls, a side that falls silent and one that comes in,
// loop turns of every kind and a sample that ends.
TEST_F(MixerPathsTest, TwoChannelVoicesMatchThePlainLoopsAndAdvanceAsTheyMix)
{
    std::unique_ptr<TestSample> samples[] = {
        make_two_channel_sample(noise(3000, 11), noise(3000, 12), 2, 700, 1500),
        make_two_channel_sample(noise(3000, 13), noise(3000, 14), 4, 900, 1100),
        make_two_channel_sample(noise(2500, 15), noise(2500, 16), 1),
        make_two_channel_sample(noise(40, 17), noise(40, 18), 4, 10, 3),
        make_two_channel_sample(noise(20, 19), noise(20, 20), 2, 5, 3)};
    const uint64_t steps[] = {FRAME + 1, 3 * FRAME / 4, 2 * FRAME + 0x12345679, 7 * FRAME + 3};
    auto set_up = [&] {
        int v = 0;
        for (auto& made : samples) {
            const Sample& s = made->sample;
            for (uint64_t step : steps) {
                const uint64_t start = (uint64_t{s.loop_start} << 32) + 0x40000001;
                start_voice(v, &made->sample, 20 + 7 * v, 230 - 5 * v, start, step, v % 3 == 0);
                ++v;
            }
        }
        start_voice(v++, &forward->sample, 100, 100, 800 * FRAME, FRAME + 7, false);
    };
    auto between_calls = [](int call) {
        for (int v = call % 3; v < 21; v += 3) {
            voices[v].left_volume = call == 2 ? 0 : (voices[v].left_volume * 3 + call) % 256;
            voices[v].right_volume = call == 4 ? 255 : voices[v].right_volume;
        }
    };
    const std::vector<int32_t> counts = {1, 50, 127, 129, 300, 884, 5000, 2, 71};
    expect_same_on_every_path(set_up, counts, between_calls);

    const MixerPaths saved = mixer_paths;
    for (const MixerPaths& paths : {plain_paths, MixerPaths{true, MixKernel::plain}}) {
        SCOPED_TRACE(describe(paths));
        Trace mixed = run_calls(paths, set_up, counts, between_calls);
        mixer_paths = paths;
        clear_voices();
        set_up();
        for (size_t c = 0; c < counts.size(); ++c) {
            between_calls(static_cast<int>(c));
            advance_voices(&mixer_state, counts[c]);
            for (int v = 0; v < mixed_voice_count; ++v)
                ASSERT_EQ(std::memcmp(&mixed.voice_tables[c][v], &voices[v], sizeof(Voice)), 0)
                    << "voice " << v << " differs after call " << c;
        }
    }
    mixer_paths = saved;
}

std::vector<int8_t> bytes_of(const std::vector<int16_t>& frames)
{
    std::vector<int8_t> bytes;
    for (int16_t frame : frames)
        bytes.push_back(static_cast<int8_t>(frame >> 8));
    return bytes;
}

// 8-bit frames mix on every path as on the plain loops, and exactly as the same
// frames widened to 16 bits do: steps below and above the longest the kernels
// take them for, forward and backward, ramps and steady runs, odd counts, runs
// that end at the last frame and a two-channel sample; moved on without sound
// they end where mixing leaves them.
TEST_F(MixerPathsTest, EightBitFramesMixAsTheirSixteenBitValues)
{
    const std::vector<int16_t> wide = noise(3000, 21);
    const std::vector<int16_t> short_wide = noise(40, 22);
    std::vector<int16_t> high_bytes, short_high;
    for (int16_t f : wide)
        high_bytes.push_back(static_cast<int16_t>(f & ~0xFF));
    for (int16_t f : short_wide)
        short_high.push_back(static_cast<int16_t>(f & ~0xFF));
    struct Pair {
        std::unique_ptr<TestSample> eight, sixteen;
    };
    Pair pairs[] = {
        {make_eight_bit_sample(bytes_of(wide), 2, 700, 1500), make_sample(high_bytes, 2, 700, 1500)},
        {make_eight_bit_sample(bytes_of(wide), 4, 900, 1100), make_sample(high_bytes, 4, 900, 1100)},
        {make_eight_bit_sample(bytes_of(wide), 1), make_sample(high_bytes, 1)},
        {make_eight_bit_sample(bytes_of(short_wide), 4, 10, 3), make_sample(short_high, 4, 10, 3)}};
    auto stereo_eight = make_eight_bit_sample(bytes_of(wide), 4, 900, 1100);
    auto stereo_right = make_eight_bit_sample(bytes_of(noise(3000, 23)), 4, 900, 1100);
    stereo_eight->right_frames = std::move(stereo_right->frames);
    stereo_eight->sample.right_data = stereo_eight->right_frames.get();

    const uint64_t steps[] = {FRAME + 1, 3 * FRAME / 4, 3 * FRAME + 0xFFFFFFFF, 4 * FRAME,
                              40 * FRAME + 3};
    auto place = [&](bool eight) {
        int v = 0;
        for (Pair& pair : pairs) {
            Sample* sample = eight ? &pair.eight->sample : &pair.sixteen->sample;
            for (uint64_t step : steps) {
                const uint64_t start = (uint64_t{sample->loop_start} << 32) + 0x40000001 +
                                       (v % 2 ? uint64_t{sample->loop_length / 2} << 32 : 0);
                Voice& voice =
                    start_voice(v, sample, 30 + 5 * v, 240 - 4 * v, start, step, v % 3 == 0);
                if (sample->loop_mode == 4 && v % 2 == 0)
                    voice.direction = 2;
                ++v;
            }
        }
        if (eight)
            start_voice(v, &stereo_eight->sample, 200, 90, 950 * FRAME + 7, FRAME + 5, false);
        start_voice(v + 1, eight ? &pairs[2].eight->sample : &pairs[2].sixteen->sample, 100, 100,
                    2990 * FRAME, 3 * FRAME / 2, true);
    };
    auto between_calls = [](int call) {
        for (int v = call % 3; v < 22; v += 3)
            voices[v].left_volume = (voices[v].left_volume * 7 + call) % 256;
    };
    const std::vector<int32_t> counts = {1, 2, 127, 129, 300, 884, 3001, 71};
    expect_same_on_every_path([&] { place(true); }, counts, between_calls);

    // The same voices over the widened frames: the same sound, apart from the
    // two-channel voice, which has no 16-bit twin here.
    const MixerPaths saved = mixer_paths;
    for (const MixerPaths& paths : fast_paths()) {
        SCOPED_TRACE(describe(paths));
        auto without_stereo = [&](bool eight) {
            place(eight);
            voices[20].sample = nullptr;
        };
        Trace eight = run_calls(paths, [&] { without_stereo(true); }, counts, between_calls);
        Trace sixteen = run_calls(paths, [&] { without_stereo(false); }, counts, between_calls);
        for (size_t c = 0; c < counts.size(); ++c)
            ASSERT_EQ(std::memcmp(eight.buffers[c].data(), sixteen.buffers[c].data(),
                                  eight.buffers[c].size() * sizeof(float)),
                      0)
                << "call " << c;
    }
    for (const MixerPaths& paths : {plain_paths, MixerPaths{true, MixKernel::plain}}) {
        SCOPED_TRACE(describe(paths));
        Trace mixed = run_calls(paths, [&] { place(true); }, counts, between_calls);
        mixer_paths = paths;
        clear_voices();
        place(true);
        for (size_t c = 0; c < counts.size(); ++c) {
            between_calls(static_cast<int>(c));
            advance_voices(&mixer_state, counts[c]);
            for (int v = 0; v < mixed_voice_count; ++v)
                ASSERT_EQ(std::memcmp(&mixed.voice_tables[c][v], &voices[v], sizeof(Voice)), 0)
                    << "voice " << v << " differs after call " << c;
        }
    }
    mixer_paths = saved;
}

// The voice is silent until the last sample of an odd run, which takes the
// level gains, whose fraction is still audible.
TEST_F(MixerPathsTest, SilentRunWithAnAudibleOddLastSampleMatchesThePlainLoops)
{
    auto set_up = [&] {
        Voice& v = start_voice(0, &forward->sample, 0, 0, 800 * FRAME + 1, FRAME + 3, true);
        v.left_level = 0x80;
        Voice& w = start_voice(1, &forward->sample, 0, 0, 900 * FRAME, FRAME, true);
        w.right_level = 0xFF;
    };
    expect_same_on_every_path(set_up, {1, 3, 7, 884, 885});
}

// A zero step holds its position and still meets its boundary after the
// substitute count; a step far larger than a three-frame ping-pong loop turns
// many times a sample.
TEST_F(MixerPathsTest, ZeroStepsAndHugeStepsMatchThePlainLoops)
{
    auto set_up = [&] {
        start_voice(0, &one_shot->sample, 200, 100, 2499 * FRAME + 1, 0, true);
        start_voice(1, &forward->sample, 0, 0, 2199 * FRAME, 0, true);
        start_voice(2, &short_loop->sample, 150, 150, 11 * FRAME + 1, 1000 * FRAME + 1, true);
        start_voice(3, &short_loop->sample, 0, 0, 12 * FRAME, 77 * FRAME + 0x9876543, true);
        Voice& back = start_voice(4, &short_loop->sample, 60, 255, 10 * FRAME + 3,
                                  5 * FRAME + 0x80000001, false);
        back.direction = 2;
    };
    expect_same_on_every_path(set_up, {1, 700, 884, 884});
}

// Silent voices that have settled (no ramp, no level left) make many turns of
// short loops within a call, forward and ping-pong in both directions, and a
// one-shot ends mid-call; a voice that fades out settles during the calls.
TEST_F(MixerPathsTest, SettledSilentVoicesTurnThroughTheirLoopsAsThePlainLoopsMoveThem)
{
    std::unique_ptr<TestSample> short_forward = make_sample(noise(40, 5), 2, 5, 4);
    auto set_up = [&] {
        start_voice(0, &short_forward->sample, 0, 0, 6 * FRAME + 0x7FFFFFFF, FRAME + 0x1234567,
                    true);
        start_voice(1, &short_loop->sample, 0, 0, 11 * FRAME + 9, 3 * FRAME / 4 + 1, true);
        Voice& back = start_voice(2, &short_loop->sample, 0, 0, 12 * FRAME + 1, 2 * FRAME + 5, true);
        back.direction = 2;
        start_voice(3, &forward->sample, 0, 0, 2100 * FRAME + 3, 7 * FRAME + 0x89ABCDEF, true);
        start_voice(4, &one_shot->sample, 0, 0, 2000 * FRAME, 3 * FRAME + 1, true);
        start_voice(5, &ping_pong->sample, 0, 0, 1990 * FRAME, 40 * FRAME + 0x11111111, true);
        start_voice(6, &short_forward->sample, 120, 30, 5 * FRAME, FRAME / 3, true);
    };
    auto between_calls = [](int call) {
        if (call == 1) {
            voices[6].left_volume = 0;  // fades out within the call, then stays silent
            voices[6].right_volume = 0;
        }
    };
    expect_same_on_every_path(set_up, {1, 884, 884, 3, 884, 257}, between_calls);
}

// Ramps of every length from 1 to 64 samples, one per voice, each cut by the
// turns of a short forward loop at places that move with the voice's step, so
// the kernels start ramped runs of every length at odd places in the buffer;
// rises, falls, one side at a time and fades to silence, new every call; on
// 16-bit frames, and on 8-bit frames for every other voice.
TEST_F(MixerPathsTest, RampsOfEveryLengthAtOddPlacesMatchThePlainLoops)
{
    std::unique_ptr<TestSample> loop = make_sample(noise(200, 11), 2, 60, 37);
    std::vector<int8_t> bytes;
    for (int16_t f : noise(200, 12))
        bytes.push_back(static_cast<int8_t>(f >> 8));
    std::unique_ptr<TestSample> eight_bit_loop = make_eight_bit_sample(bytes, 2, 60, 37);
    auto set_up = [&] {
        for (int v = 0; v < mixed_voice_count; ++v) {
            const uint64_t step = FRAME / 2 + uint64_t{static_cast<uint32_t>(v)} * 0x0B504F33u + 1;
            Sample* sample = v % 2 == 0 ? &loop->sample : &eight_bit_loop->sample;
            Voice& voice = start_voice(v, sample, 17 + 3 * v, 250 - 2 * v,
                                       (uint64_t{60} + v % 37) * FRAME + 0x5555u * v, step,
                                       v % 4 == 1);
            voice.ramp_length = v + 1;
        }
    };
    auto between_calls = [](int call) {
        for (int v = 0; v < mixed_voice_count; ++v) {
            Voice& voice = voices[v];
            switch ((call + v) % 4) {
            case 0: voice.left_volume = (voice.left_volume * 7 + 31) % 256; break;
            case 1: voice.right_volume = (voice.right_volume + 101) % 256; break;
            case 2: voice.left_volume = voice.right_volume = 0; break;
            default: voice.left_volume = 255 - voice.right_volume; break;
            }
        }
    };
    expect_same_on_every_path(set_up, {7, 64, 1, 33, 65, 3, 130, 64, 17, 200}, between_calls);
}

// A ramp's gains taken stretch by stretch as planned, each stretch's bits stepped
// by its constant, equal the plain loop's running float32 sum, sum by sum:
// ramps as the mixer plans them (every change of volume from levels across the
// range, over ramp lengths from one sample to two ticks), and float pairs drawn
// at random, with steps far below and above a unit of the gain, exact halfway
// cases of both parities, negative, subnormal and zero gains and steps. The
// mixer's own ramps go almost wholly in stretches.
TEST(MixerRampGains, StretchesOfGainsEqualTheRunningSumExactly)
{
    int64_t compared = 0;
    int64_t summed_one_by_one = 0;
    auto check = [&](float gain_left, float gain_right, float step_left, float step_right,
                     int32_t count) {
        float gl = gain_left, gr = gain_right;  // the plain loop's
        float pl = gain_left, pr = gain_right;  // where the stretches reach
        int32_t k = 0;
        while (k < count) {
            GainLanes lanes;
            const int64_t stretch =
                plan_gain_stretch(pl, pr, step_left, step_right, count - k, &lanes);
            if (stretch == 0) {
                ASSERT_EQ(std::memcmp(&pl, &gl, sizeof gl), 0) << "left " << k;
                ASSERT_EQ(std::memcmp(&pr, &gr, sizeof gr), 0) << "right " << k;
                pl += step_left;
                pr += step_right;
                gl += step_left;
                gr += step_right;
                ++k;
                ++summed_one_by_one;
                continue;
            }
            ASSERT_LE(stretch, count - k);
            const int64_t take = stretch;
            for (int64_t j = 0; j <= take; ++j) {
                const uint64_t pair = lanes.gains + static_cast<uint64_t>(j) * lanes.step;
                const uint32_t left = static_cast<uint32_t>(pair);
                const uint32_t right = static_cast<uint32_t>(pair >> 32);
                ASSERT_EQ(std::memcmp(&left, &gl, sizeof gl), 0)
                    << "left " << k + j << " of " << count << " from " << gain_left << " by "
                    << step_left;
                ASSERT_EQ(std::memcmp(&right, &gr, sizeof gr), 0)
                    << "right " << k + j << " of " << count << " from " << gain_right << " by "
                    << step_right;
                if (j == take) {
                    std::memcpy(&pl, &left, sizeof pl);
                    std::memcpy(&pr, &right, sizeof pr);
                } else {
                    gl += step_left;
                    gr += step_right;
                }
            }
            k += static_cast<int32_t>(take);
        }
        compared += count;
    };
    const float volume_scale = 1.0f / 255.0f;
    for (int32_t length : {1, 2, 5, 64, 128, 220, 882, 1764}) {
        const float inverse = 1.0f / static_cast<float>(length);
        for (int32_t from = 0; from <= 255; from += 15) {
            for (int32_t to = 0; to <= 255; to += (to < 8 ? 1 : 7)) {
                const int32_t level = from * 256 + (from % 3) * 77;
                const float gain = static_cast<float>(level) * (1.0f / 256.0f) * volume_scale;
                const float step = static_cast<float>((to - (level >> 8)) *
                                                      static_cast<double>(volume_scale) * inverse);
                check(gain, static_cast<float>(255 - from) * volume_scale, step, -step, length + 3);
            }
        }
    }
    EXPECT_LT(summed_one_by_one * 20, compared);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    auto make = [](uint32_t sign, uint32_t exponent, uint32_t significand) {
        const uint32_t bits = sign << 31 | (exponent & 0xFF) << 23 | (significand & 0x7FFFFF);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    for (int i = 0; i < 20000; ++i) {
        float pair[2], steps[2];
        for (int side = 0; side < 2; ++side) {
            const uint32_t r = next();
            const uint32_t exponent = r % 16 == 0 ? r / 16 % 3 : 100 + r / 16 % 30;
            pair[side] = make(r % 29 == 0, exponent, next());
            // A step some binades below the gain, its last bits forced to an exact
            // half of the gain's unit a quarter of the time.
            const uint32_t below = next() % 32;
            uint32_t significand = next();
            if (below > 0 && next() % 4 == 0) {
                const uint32_t shift = below < 24 ? below : 23;
                significand = (significand & ~((1u << shift) - 1)) | (1u << (shift - 1));
            }
            const uint32_t step_exponent = exponent > below ? exponent - below : 0;
            steps[side] = next() % 37 == 0 ? 0.0f : make(next() % 2, step_exponent, significand);
        }
        check(pair[0], pair[1], steps[0], steps[1], static_cast<int32_t>(1 + next() % 300));
    }
    EXPECT_GT(compared, 3000000);
}

// Steady voices that turn through forward loops many times a call, mixed in
// one go: loops of 1 to 500 frames, ending at the buffer's end or inside it,
// from the loop start, mid-loop with a fraction and on its last frame, at
// steps below, at and above four frames a sample (the two ways of loading
// frames), an eighth of the loop, and many loops a sample. Beside them the
// cases that must take the runs one by one: a level left above the volume,
// which an odd run's last sample plays at, a guard frame that does not repeat
// the loop start, and 8-bit frames.
TEST_F(MixerPathsTest, SteadyVoicesTurningThroughForwardLoopsMatchThePlainLoops)
{
    std::vector<std::unique_ptr<TestSample>> samples;
    for (uint32_t loop_length : {1u, 2u, 3u, 5u, 8u, 13u, 31u, 32u, 33u, 40u, 64u, 100u, 500u}) {
        samples.push_back(make_sample(noise(loop_length + 20, loop_length), 2, 20, loop_length));
        samples.push_back(
            make_sample(noise(loop_length + 50, loop_length + 1), 2, 7, loop_length));
    }
    std::unique_ptr<TestSample> odd_guard = make_sample(noise(200, 77), 2, 50, 100);
    std::vector<int8_t> bytes;
    for (int16_t f : noise(120, 78))
        bytes.push_back(static_cast<int8_t>(f >> 8));
    std::unique_ptr<TestSample> eight_bit = make_eight_bit_sample(bytes, 2, 100, 20);
    odd_guard->sample.data[150] = static_cast<int16_t>(odd_guard->sample.data[50] ^ 0x1234);
    const uint64_t fine_steps[] = {FRAME / 3 + 1, FRAME + 1,          5 * FRAME / 2,
                                   4 * FRAME,     4 * FRAME + 2,      7 * FRAME + 0x12345,
                                   300 * FRAME + 3};
    const std::vector<int32_t> counts = {1, 7, 8, 9, 884, 5000, 63, 2};
    for (size_t first = 0; first < samples.size(); first += 8) {
        SCOPED_TRACE("samples from " + std::to_string(first));
        auto set_up = [&] {
            int v = 0;
            for (size_t which = first; which < first + 8 && which < samples.size(); ++which) {
                Sample& sample = samples[which]->sample;
                const uint64_t loop_start = sample.loop_start;
                const uint64_t loop_length = sample.loop_length;
                const uint64_t at[] = {loop_start * FRAME,
                                       (loop_start + loop_length / 2) * FRAME + 0x9E3779B9u,
                                       (loop_start + loop_length - 1) * FRAME + 0xFFFFFFFFu};
                for (int place = 0; place < 3; ++place) {
                    const uint64_t eighth = (loop_length * FRAME / 8) & ~uint64_t{1};
                    const uint64_t step = (v % 3 == 2 && eighth > 0)
                                              ? eighth + (v % 2)
                                              : fine_steps[static_cast<size_t>(v) % 7];
                    start_voice(v, &sample, 20 + 3 * v, v % 7 == 0 ? 0 : 240 - 3 * v, at[place],
                                step, true);
                    ++v;
                }
            }
            // A level above the volume; a guard frame of its own.
            Voice& leftover = start_voice(v++, &samples[first]->sample, 100, 90, 20 * FRAME + 1,
                                          FRAME / 3, true);
            leftover.left_level += 0x55;
            start_voice(v++, &odd_guard->sample, 70, 70, 120 * FRAME, FRAME / 2 + 1, true);
            start_voice(v++, &eight_bit->sample, 90, 50, 105 * FRAME + 7, FRAME + 3, true);
        };
        expect_same_on_every_path(set_up, counts);
    }
}

// Many voices with scattered settings over calls of scattered lengths, with
// volume changes between calls as the sequencer makes them.
TEST_F(MixerPathsTest, ScatteredVoicesMatchThePlainLoops)
{
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    Sample* samples[] = {&forward->sample, &ping_pong->sample, &one_shot->sample,
                         &short_loop->sample};
    std::vector<Voice> placed;
    for (int v = 0; v < mixed_voice_count; ++v) {
        Sample* sample = samples[next() % 4];
        uint64_t start = (sample == &short_loop->sample ? 10 + next() % 3 : next() % 1500);
        uint64_t step = uint64_t{next() % 5} << 32 | (next() << 8 | next() % 256);
        int32_t left = next() % 3 == 0 ? 0 : static_cast<int32_t>(next() % 256);
        int32_t right = next() % 3 == 0 ? 0 : static_cast<int32_t>(next() % 256);
        clear_voices();
        Voice voice = start_voice(0, sample, left, right, start << 32 | next(), step,
                                  next() % 2 == 0);
        if (sample->loop_mode == 4 && next() % 2)
            voice.direction = 2;
        voice.index = v;
        placed.push_back(voice);
    }
    std::vector<uint32_t> volumes;
    for (int i = 0; i < 8 * mixed_voice_count; ++i)
        volumes.push_back(next() % 4 == 0 ? 0 : next() % 256);
    auto set_up = [&] { std::copy(placed.begin(), placed.end(), voices); };
    auto between_calls = [&](int call) {
        for (int v = call % 5; v < mixed_voice_count; v += 5) {
            voices[v].left_volume = static_cast<int32_t>(volumes[(call * 64 + v) % volumes.size()]);
            voices[v].right_volume =
                static_cast<int32_t>(volumes[(call * 64 + v + 7) % volumes.size()]);
        }
    };
    expect_same_on_every_path(set_up, {884, 13, 200, 1, 671, 884, 2, 400}, between_calls);
}

// Where the plain loop leaves one voice, worked out sample by sample in 128-bit
// signed arithmetic from the loop's rules alone: before each sample the position
// is brought back inside the loop (forward: back by whole loops once it is at or
// past the end; ping-pong: mirrored one unit short at the end it has reached, at
// or past the end going forward, at or before the start going back), then it
// steps with its lowest bit cleared.
struct ModelVoice {
    __int128 position;
    bool backward;
};

void settle(ModelVoice& v, const Sample& s)
{
    const __int128 start = __int128{s.loop_start} << 32;
    const __int128 end = (__int128{s.loop_start} + s.loop_length) << 32;
    const __int128 loop = end - start;
    if (s.loop_mode == LOOP_FORWARD) {
        if (v.position >= end)
            v.position = start + (v.position - start) % loop;
        return;
    }
    for (;;) {
        if (!v.backward && v.position >= end) {
            v.position = 2 * end - v.position - 1;
            v.backward = true;
        } else if (v.backward && v.position <= start) {
            v.position = 2 * start - v.position - 1;
            v.backward = false;
        } else {
            return;
        }
    }
}

void play_model(ModelVoice& v, const Sample& s, uint64_t step, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        settle(v, s);
        const __int128 cleared = v.position & ~__int128{1};
        v.position = v.backward ? cleared - step : cleared + step;
    }
    settle(v, s);
}

// Short loops of every length from 1 to 64 frames, forward and ping-pong, starting
// at frame 0 or further in, at the steps notes give at rates from 8,000 to
// 192,000 Hz: every voice keeps playing and stands after every call exactly
// where the sample-by-sample model puts it, on every path. A loop from frame 0
// whose length is a power of two once stopped a run just short of its end and
// wrapped it back onto itself for ever.
TEST(MixerLoops, ShortLoopsEndWhereTheModelPutsThemAtEveryRate)
{
    const int32_t rates[] = {8000, 8001, 11025, 22050, 31999, 44100, 48000, 88200, 96000,
                             176400, 191999, 192000};
    // Hertz of notes from far below the 664-byte module's (an 8-frame loop a
    // semitone-scaled 4 octaves down) to far above, odd ones included.
    const uint64_t frequencies[] = {1, 261, 523, 8363, 44100, 99991, 1000003, 4000037};
    const uint32_t loop_starts[] = {0, 1, 5, 64};
    const std::vector<int32_t> counts = {884, 1, 3, 257, 640};
    const MixerPaths saved = mixer_paths;
    int64_t voices_checked = 0;
    for (uint8_t mode : {LOOP_FORWARD, LOOP_PING_PONG}) {
        for (uint32_t loop_length = 1; loop_length <= 64; ++loop_length) {
            std::vector<std::unique_ptr<TestSample>> samples;
            for (uint32_t loop_start : loop_starts)
                samples.push_back(make_sample(noise(loop_start + loop_length + (loop_length % 3),
                                                    loop_length),
                                              mode, loop_start, loop_length));
            for (int32_t rate : rates) {
                // 4 samples x 8 frequencies x 2 start places = 64 voices, one call's worth.
                std::vector<Voice> placed;
                std::vector<ModelVoice> model;
                std::vector<uint64_t> steps;
                clear_voices();
                for (size_t si = 0; si < samples.size(); ++si) {
                    const Sample& s = samples[si]->sample;
                    for (uint64_t hz : frequencies) {
                        const uint64_t step = (hz << 32) / static_cast<uint64_t>(rate);
                        for (int place = 0; place < 2; ++place) {
                            // At the first frame or part-way into the loop, with a
                            // fraction; ping-pong voices on the second place go back.
                            const uint64_t at =
                                place == 0 ? 0
                                           : (uint64_t{s.loop_start} + (loop_length - 1) / 2) *
                                                     FRAME +
                                                 (static_cast<uint32_t>(0x9E3779B9u * (hz & 7)) | 1);
                            const int v = static_cast<int>(placed.size());
                            Voice voice = start_voice(v, const_cast<Sample*>(&s), 200, 70, at,
                                                      step, v % 3 != 0);
                            const bool backward = mode == LOOP_PING_PONG && place == 1;
                            voice.direction = backward ? 2 : 1;
                            placed.push_back(voice);
                            model.push_back({static_cast<__int128>(at), backward});
                            steps.push_back(step);
                        }
                    }
                }
                ASSERT_EQ(placed.size(), size_t{mixed_voice_count});
                auto set_up = [&] { std::copy(placed.begin(), placed.end(), voices); };
                Trace plain = run_calls(plain_paths, set_up, counts);
                for (size_t c = 0; c < counts.size(); ++c) {
                    for (int v = 0; v < mixed_voice_count; ++v) {
                        play_model(model[v], *placed[v].sample, steps[v], counts[c]);
                        const Voice& got = plain.voice_tables[c][v];
                        const auto want = static_cast<uint64_t>(model[v].position);
                        ASSERT_TRUE(got.sample != nullptr);
                        ASSERT_EQ((uint64_t{static_cast<uint32_t>(got.position_int)} << 32) |
                                      got.position_frac,
                                  want)
                            << "mode " << int{mode} << ", loop " << placed[v].sample->loop_start
                            << "+" << loop_length << ", rate " << rate << ", step " << steps[v]
                            << ", voice " << v << ", call " << c;
                        ASSERT_EQ(got.direction, model[v].backward ? 2 : 1);
                        ++voices_checked;
                    }
                }
                // The same calls on the other paths, in fewer rates: each pass over
                // the paths is the whole cost here.
                if (rate == 8000 || rate == 44100 || rate == 191999)
                    expect_same_on_every_path(set_up, counts);
            }
        }
    }
    mixer_paths = saved;
    EXPECT_EQ(voices_checked, 2 * 64 * 12 * 64 * 5);
}

// A voice that does not move is still carried to the loop end after the
// substitute count; wherever it stands in a forward loop it stays there, loops
// from frame 0 of every length included (a wrap on 32-bit whole frames once sent
// it elsewhere for lengths that do not divide 2^32).
TEST(MixerLoops, AStillVoiceInAForwardLoopKeepsItsPlace)
{
    const MixerPaths saved = mixer_paths;
    mixer_paths = plain_paths;
    for (uint32_t loop_length = 1; loop_length <= 64; ++loop_length) {
        std::unique_ptr<TestSample> sample =
            make_sample(noise(loop_length + 2, loop_length), 2, 0, loop_length);
        clear_voices();
        for (int v = 0; v < mixed_voice_count; ++v)
            start_voice(v, &sample->sample, 100, 100,
                        uint64_t(v % loop_length) * FRAME + uint32_t(v * 0x3C6EF372u), 0, true);
        std::vector<float> buffer(2 * 20000);
        mix_voices(&mixer_state, buffer.data(), 20000);  // several substitute counts
        for (int v = 0; v < mixed_voice_count; ++v) {
            ASSERT_EQ(voices[v].position_int, static_cast<int32_t>(v % loop_length))
                << "loop " << loop_length << ", voice " << v;
            ASSERT_EQ(voices[v].position_frac, uint32_t(v * 0x3C6EF372u));
        }
    }
    mixer_paths = saved;
    clear_voices();
}

// Loops that end at every distance from the end of the buffer up to past one
// load's width, short and long, forward and ping-pong, and unlooped samples
// shorter than one load: the runs near those ends, and the last samples of
// runs of every length, read frames right up to the last readable one. Steps
// below and above four frames a sample take both ways of loading frames.
TEST_F(MixerPathsTest, RunsEndingNearTheEndOfTheBufferMatchThePlainLoops)
{
    std::vector<std::unique_ptr<TestSample>> samples;
    for (uint32_t gap = 0; gap <= 40; ++gap) {
        const uint32_t length = 80 + gap % 5;
        const uint32_t loop_length = 1 + (gap * 7) % 37;
        samples.push_back(
            make_sample(noise(length, 100 + gap), 2, length - gap - loop_length, loop_length));
        samples.push_back(make_sample(noise(length, 200 + gap), 4, length - gap - loop_length,
                                      loop_length));
        samples.push_back(make_sample(noise(gap + 1, 300 + gap), 1));
    }
    // Turns at frame 0, where a backward run's last samples end.
    for (uint32_t loop_length : {1u, 2u, 5u, 31u, 40u})
        samples.push_back(make_sample(noise(48, 400 + loop_length), 4, 0, loop_length));
    const uint64_t steps[] = {FRAME / 3 + 1, FRAME + 5,          2 * FRAME + 0x777,
                              4 * FRAME - 2, 4 * FRAME + 0x1002, 9 * FRAME / 2 + 3};
    const std::vector<int32_t> counts = {1, 2, 3, 5, 7, 8, 9, 15, 64, 127, 300, 884};
    for (size_t first = 0; first < samples.size(); first += mixed_voice_count / 2) {
        SCOPED_TRACE("samples from " + std::to_string(first));
        auto set_up = [&] {
            for (int v = 0; v < mixed_voice_count; ++v) {
                const size_t which = first + static_cast<size_t>(v) / 2;
                if (which >= samples.size())
                    break;
                Sample& sample = samples[which]->sample;
                // Near the boundary: a few frames before the loop's or the sample's end.
                const uint32_t end = sample.loop_start + sample.loop_length;
                const uint32_t back = std::min<uint32_t>(end - sample.loop_start, 3);
                const uint64_t start = uint64_t{end - back} << 32 | (0x9E3779B9u * (v + 1));
                const uint64_t step = steps[(which + static_cast<size_t>(v)) % std::size(steps)];
                Voice& voice = start_voice(v, &sample, 30 + 3 * v, 220 - 2 * v, start, step,
                                           v % 2 == 0);
                if (sample.loop_mode == 4 && which % 3 == 0)
                    voice.direction = 2;
            }
        };
        expect_same_on_every_path(set_up, counts);
    }
}

// 8-bit frames read in place: runs and loop turns whose last frames lie at
// the end of the buffer, where a load wider than a frame pair would reach past
// it (the address sanitizer sees the allocation end), and loops too long to
// widen in one piece, forward and backward, steady and ramping.
TEST_F(MixerPathsTest, EightBitRunsAtTheBufferEndAndThroughLongLoopsMatchThePlainLoops)
{
    auto bytes = [](size_t length, uint32_t seed) {
        std::vector<int8_t> made;
        for (int16_t f : noise(length, seed))
            made.push_back(static_cast<int8_t>(f >> 8));
        return made;
    };
    std::vector<std::unique_ptr<TestSample>> samples;
    for (uint32_t gap = 0; gap <= 9; ++gap) {
        const uint32_t length = 60 + gap % 2;
        const uint32_t loop_length = 1 + gap * 5;
        samples.push_back(make_eight_bit_sample(bytes(length, 500 + gap), 2,
                                                length - gap - loop_length, loop_length));
        samples.push_back(make_eight_bit_sample(bytes(length, 600 + gap), 4,
                                                length - gap - loop_length, loop_length));
        samples.push_back(make_eight_bit_sample(bytes(gap + 2, 700 + gap), 1));
    }
    for (uint32_t loop_length : {2590u, 2700u, 6000u}) {
        samples.push_back(make_eight_bit_sample(bytes(loop_length + 3, loop_length), 2, 3,
                                                loop_length));
        samples.push_back(make_eight_bit_sample(bytes(loop_length + 40, loop_length + 1), 2, 30,
                                                loop_length - 1));
    }
    const uint64_t steps[] = {FRAME / 3 + 1, FRAME + 5, 2 * FRAME + 0x777, 4 * FRAME - 2,
                              3 * FRAME / 2 + 1, 9 * FRAME / 2 + 3};
    const std::vector<int32_t> counts = {1, 2, 3, 5, 8, 9, 64, 127, 884, 3001};
    for (size_t first = 0; first < samples.size(); first += mixed_voice_count / 2) {
        SCOPED_TRACE("samples from " + std::to_string(first));
        auto set_up = [&] {
            for (int v = 0; v < mixed_voice_count; ++v) {
                const size_t which = first + static_cast<size_t>(v) / 2;
                if (which >= samples.size())
                    break;
                Sample& sample = samples[which]->sample;
                const uint32_t end = sample.loop_start + sample.loop_length;
                const uint32_t back = std::min<uint32_t>(sample.loop_length, v % 2 ? 3 : 40);
                const uint64_t start = uint64_t{end - back} << 32 | (0x9E3779B9u * (v + 1));
                const uint64_t step = steps[(which + static_cast<size_t>(v)) % std::size(steps)];
                // Every third voice settles before its first call: steady from the start.
                Voice& voice = start_voice(v, &sample, 30 + 3 * v, 220 - 2 * v, start, step,
                                           v % 3 != 0);
                if (sample.loop_mode == 4 && which % 3 == 0)
                    voice.direction = 2;
            }
        };
        expect_same_on_every_path(set_up, counts);
    }
    // Positions past the end of unlooped samples, inside the zero slack, which
    // runs read up to its last frame.
    auto in_slack = [&] {
        int v = 0;
        for (const auto& made : samples) {
            Sample& sample = made->sample;
            if (sample.loop_mode != 1)
                continue;
            for (uint32_t past = 1; past <= 6; ++past) {
                const uint64_t start = uint64_t{sample.length + past} << 32 | (0x3C6EF372u * past);
                start_voice(v, &sample, 200, 150, start, steps[v % 2 ? 0 : 4], v % 3 != 0);
                ++v;
            }
        }
    };
    expect_same_on_every_path(in_slack, counts);
}

void* open_builtin(const void*) { return open_memory_file(builtin_module, builtin_module_size); }

std::vector<int16_t> render_builtin(const MixerPaths& paths, int32_t blocks)
{
    mixer_paths = paths;
    set_file_callbacks(open_builtin, mem_close, mem_read, mem_seek, mem_tell);
    Song* song = song_create(nullptr, nullptr);
    EXPECT_NE(song, nullptr);
    std::vector<int16_t> pcm;
    if (!song || !prepare_playback(song))
        return pcm;
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t block = output_ring.write_block;
        mix_block();
        const int16_t* first = output_ring.pcm_buffer + 2 * block * output_ring.block_samples;
        pcm.insert(pcm.end(), first, first + 2 * output_ring.block_samples);
    }
    stop_playback(song);
    song_free(song);
    return pcm;
}

// The show's own path: blocks mixed tick by tick as the mixing thread mixes them.
TEST(MixerPaths, BuiltInModuleMixesTheSameOnEveryPath)
{
    const MixerPaths saved = mixer_paths;
    const int32_t blocks = 1500;  // 30 s
    std::vector<int16_t> reference = render_builtin(plain_paths, blocks);
    ASSERT_FALSE(reference.empty());
    for (const MixerPaths& paths : fast_paths()) {
        SCOPED_TRACE(describe(paths));
        EXPECT_TRUE(render_builtin(paths, blocks) == reference);
    }
    mixer_paths = saved;
}

}  // namespace
