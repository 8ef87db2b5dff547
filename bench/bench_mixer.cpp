// Cost of the voice mixer per voice and output sample (ns_per_voice_sample) on
// its silent, steady and ramp paths, with each kernel, and of a whole block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/mixer.h"
#include "audio/output_ring.h"
#include "module/file_stream.h"

namespace {

// Drives the mixer with hand-made voices that all read one shared noise sample. BM_MixVoices calls
// mix_voices directly on bench_state, with the gains held at zero, held steady or kept moving.
// BM_MixBlock prepares a real song, copies the same voices into its play state and times
// mix_block. The kernel choice lives in the global mixer_paths, which BM_MixVoices changes for its
// run and then puts back.
constexpr int32_t samples_per_call = 884;  // one block
constexpr uint32_t sample_length = 1 << 20;
constexpr uint32_t loop_length = 2048;

struct BenchSample {
    std::unique_ptr<int16_t[]> frames;
    Sample looped{};
    Sample unlooped{};
};

BenchSample& bench_sample()
{
    // Built once and shared by all runs. Returning the struct moves the array's ownership but not
    // the array, so the data pointers in both samples stay valid.
    static BenchSample made = [] {
        BenchSample s;
        s.frames = std::make_unique<int16_t[]>(sample_length + 8);
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < sample_length; ++i) {
            // The fixed seed gives the same noise in each run. The product wraps at 32 bits, and
            // the upper half is kept because the low bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            s.frames[i] = static_cast<int16_t>(seed >> 16);
        }
        s.looped.data = s.frames.get();
        s.looped.length = sample_length;
        s.looped.loop_start = 1000;
        s.looped.loop_length = loop_length;
        s.looped.loop_mode = 2;
        s.looped.bits = 16;
        s.unlooped = s.looped;
        s.unlooped.loop_start = 0;
        s.unlooped.loop_length = sample_length;
        s.unlooped.loop_mode = 1;
        return s;
    }();
    return made;
}

// The voices of the one song the benchmarks mix.
PlayState bench_state{};
// A pointer, not an array: sizeof voices would give the pointer's size, so clearing code must take
// the size of bench_state.voices.
Voice* const voices = bench_state.voices;

void set_up_voices(int count, bool looped)
{
    std::memset(static_cast<void*>(voices), 0, sizeof bench_state.voices);
    BenchSample& s = bench_sample();
    for (int i = 0; i < count; ++i) {
        Voice& v = voices[i];
        v.index = i;
        v.sample = looped ? &s.looped : &s.unlooped;
        // With up to 64 voices the last one starts at 1000 + 17 * 63 = 2071, still inside the loop
        // from 1000 to 3048.
        v.position_int = 1000 + 17 * i;
        v.step_int = 0;
        v.step_frac = 0xB0000000u + 0x01234567u * static_cast<uint32_t>(i);  // 0.69 .. 1.3 frames
        // Every third voice steps by more than one frame: voice 0 goes from 0.6875 to 1.171875,
        // while voice 1 stays near 0.692.
        if (i % 3 == 0)
            v.step_int = 1, v.step_frac >>= 2;
        v.direction = 1;
        v.left_volume = 40 + i;
        v.right_volume = 200 - i;
        // Level is the volume times 256 and the ramp target equals the volume, so a voice starts
        // with no gain change pending.
        v.left_level = v.left_volume * 256;
        v.right_level = v.right_volume * 256;
        v.ramp_left_target = v.left_volume;
        v.ramp_right_target = v.right_volume;
    }
}

enum class Gains { silent, steady, ramp };

// Sets the mixer's paths for one benchmark; false when the processor lacks the kernel.
bool use_kernel(benchmark::State& state, int64_t kernel)
{
    // The benchmark argument serves both as enum value and as index into names, so the two must
    // keep the same order, from plain up to the most demanding kernel; the comparison with best
    // relies on it too.
    MixKernel wanted = static_cast<MixKernel>(kernel);
    MixKernel best = choose_mix_kernel();
    if (static_cast<int>(wanted) > static_cast<int>(best)) {
        state.SkipWithError("kernel not available on this processor");
        return false;
    }
    mixer_paths = MixerPaths{state.range(3) != 0, wanted};
    static const char* const names[] = {"plain", "sse2", "avx2", "avx512"};
    state.SetLabel(names[kernel]);
    return true;
}

// Arguments: active voices, looped (1) or not (0), kernel (0 plain, 1 sse2,
// 2 avx2, 3 avx512), silent runs skipped (1) or mixed (0).
template <Gains gains>
void BM_MixVoices(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    bool looped = state.range(1) != 0;
    // Saved before use_kernel overwrites it. The early return needs no restore, since a refused
    // kernel leaves mixer_paths unchanged.
    MixerPaths saved = mixer_paths;
    if (!use_kernel(state, state.range(2)))
        return;
    // The inverse is 1 / 128, so the two values change together, and with the 128-sample pieces of
    // the ramp loop below.
    bench_state.ramp_length = 128;
    bench_state.ramp_length_inverse = 0.0078125f;
    set_up_voices(count, looped);
    if (gains == Gains::silent) {
        for (int i = 0; i < count; ++i) {
            voices[i].left_volume = voices[i].right_volume = 0;
            voices[i].left_level = voices[i].right_level = 0;
            voices[i].ramp_left_target = voices[i].ramp_right_target = 0;
        }
    }
    std::vector<float> out(2 * samples_per_call + 4);
    int32_t flip = 0;
    for (auto _ : state) {
        if (!looped) {
            // Keep unlooped voices well inside their sample.
            for (int i = 0; i < count; ++i) {
                // One check per call is enough: a voice moves at most about 884 * 1.25 = 1105
                // frames in a call, far less than the half sample still ahead of it.
                if (voices[i].position_int > static_cast<int32_t>(sample_length / 2))
                    voices[i].position_int = 1000 + 17 * i;
            }
        }
        if (gains == Gains::ramp) {
            // A new target every ramp length keeps every sample on the ramp path.
            for (int32_t done = 0; done < samples_per_call; done += 128) {
                ++flip;
                for (int i = 0; i < count; ++i) {
                    voices[i].left_volume = (flip & 1) ? 255 - i : 10 + i;
                    voices[i].right_volume = (flip & 1) ? 20 + i : 250 - i;
                }
                int32_t n = samples_per_call - done < 128 ? samples_per_call - done : 128;
                mix_voices(&bench_state, out.data() + 2 * done, n);
            }
        } else {
            mix_voices(&bench_state, out.data(), samples_per_call);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    mixer_paths = saved;
    int64_t voice_samples = static_cast<int64_t>(count) * samples_per_call;
    state.SetItemsProcessed(state.iterations() * voice_samples);
    // Inverting the rate gives seconds per voice sample, so 1.5 ns is reported as 1.5e-9.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(voice_samples),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Only this set varies skip: the steady and ramp voices keep nonzero volumes, so they have no
// silent runs to pass over.
BENCHMARK(BM_MixVoices<Gains::silent>)
    ->Name("BM_MixSilent")
    ->ArgNames({"voices", "looped", "kernel", "skip"})
    ->ArgsProduct({{16}, {1, 0}, {0, 3}, {0, 1}});
BENCHMARK(BM_MixVoices<Gains::steady>)
    ->Name("BM_MixSteady")
    ->ArgNames({"voices", "looped", "kernel", "skip"})
    ->ArgsProduct({{16, 64}, {1, 0}, {0, 1, 2, 3}, {1}});
BENCHMARK(BM_MixVoices<Gains::ramp>)
    ->Name("BM_MixRamp")
    ->ArgNames({"voices", "looped", "kernel", "skip"})
    ->ArgsProduct({{16}, {1, 0}, {0, 1, 2, 3}, {1}});

// One tick callback that only counts: the cost measured is the block's own.
void count_tick(Song* song) { ++song->tick; }

void BM_MixBlock(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    static Song song{};
    // Cleared on each call, because the static object still holds the state of the previous run.
    song = Song{};
    song.channel_count = 1;
    song.default_speed = 6;
    song.default_bpm = 125;
    song.initial_global_volume = 64;
    song.tick_callback = count_tick;
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    if (!prepare_playback(&song)) {
        state.SkipWithError("play start failed");
        return;
    }
    set_up_voices(count, true);
    // Must follow prepare_playback, as the play state belongs to the prepared song. The copies
    // still point at the shared static sample.
    std::copy(voices, voices + voice_count, song.play_state->voices);
    for (auto _ : state)
        mix_block();
    stop_playback(&song);
    std::free(song.play_state);
    // Counts 884 samples for each mix_block call, so samples_per_call has to match the real block
    // size.
    int64_t voice_samples = static_cast<int64_t>(count) * samples_per_call;
    state.SetItemsProcessed(state.iterations() * voice_samples);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(voice_samples),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixBlock)->ArgName("voices")->Arg(8)->Arg(16)->Arg(64);

}  // namespace
