// What a seek costs against rendering up to the same point: a song played on
// for ten minutes (the built-in module, or $KESTRUNE_SEEK_MODULE, looping),
// seeks to points in its last minute. "cold" seeks a fresh handle, which has
// to move on from the start (as far as the point where the song is found to
// repeat itself, if it does); "warm" seeks a handle that has been there once
// and kept states on the way. The counter cost_per_render is a seek's CPU
// time over that of rendering from the start to the same point. Both handles
// have walked the first pass before (kestrune_xm_set_passes asks for its end):
// neither the seek nor the render counts the walk. "cold with walk" counts it
// in the seek.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "assets/assets.h"
#include "library/kestrune_xm.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int64_t song_frames = 600LL * rate;
constexpr int64_t last_minute = 540LL * rate;

std::vector<uint8_t> module_bytes()
{
    if (const char* path = std::getenv("KESTRUNE_SEEK_MODULE")) {
        std::ifstream file(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
    return std::vector<uint8_t>(builtin_module, builtin_module + builtin_module_size);
}

KestruneXm* open_endless(const std::vector<uint8_t>& bytes)
{
    KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), rate, nullptr, 0);
    if (xm)
        kestrune_xm_set_passes(xm, 0);
    return xm;
}

double cpu_seconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Rendering from the start to a point in the last minute, once, for the ratio.
double render_cost(const std::vector<uint8_t>& bytes, int64_t frames)
{
    KestruneXm* xm = open_endless(bytes);
    std::vector<int16_t> pcm(2 * 4096);
    const double start = cpu_seconds();
    for (int64_t done = 0; done < frames;)
        done += static_cast<int64_t>(kestrune_xm_render_int16(
            xm, pcm.data(), static_cast<size_t>(std::min<int64_t>(4096, frames - done))));
    const double cost = cpu_seconds() - start;
    kestrune_xm_free(xm);
    return cost;
}

void BM_RenderToLastMinute(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = module_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(render_cost(bytes, last_minute + 30LL * rate));
}
BENCHMARK(BM_RenderToLastMinute)->Unit(benchmark::kMillisecond)->Iterations(2);

void seek_bench(benchmark::State& state, bool warm)
{
    const std::vector<uint8_t> bytes = module_bytes();
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> point(last_minute, song_frames - 1);
    const double render = render_cost(bytes, last_minute + 30LL * rate);
    KestruneXm* xm = open_endless(bytes);
    if (warm)
        kestrune_xm_seek_frame(xm, song_frames - 1);
    double spent = 0.0;
    int64_t seeks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!warm) {
            kestrune_xm_free(xm);
            xm = open_endless(bytes);
        }
        const int64_t frame = point(random);
        state.ResumeTiming();
        const double start = cpu_seconds();
        benchmark::DoNotOptimize(kestrune_xm_seek_frame(xm, frame));
        spent += cpu_seconds() - start;
        ++seeks;
    }
    kestrune_xm_free(xm);
    state.counters["cost_per_render"] = spent / static_cast<double>(seeks) / render;
}

// A fresh handle asked for nothing before: the seek walks the first pass too.
void BM_SeekColdWithWalkInLastMinute(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = module_bytes();
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> point(last_minute, song_frames - 1);
    const double render = render_cost(bytes, last_minute + 30LL * rate);
    double spent = 0.0;
    int64_t seeks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), rate, nullptr, 0);
        const int64_t frame = point(random);
        state.ResumeTiming();
        const double start = cpu_seconds();
        kestrune_xm_set_passes(xm, 0);
        benchmark::DoNotOptimize(kestrune_xm_seek_frame(xm, frame));
        spent += cpu_seconds() - start;
        ++seeks;
        state.PauseTiming();
        kestrune_xm_free(xm);
        state.ResumeTiming();
    }
    state.counters["cost_per_render"] = spent / static_cast<double>(seeks) / render;
}
BENCHMARK(BM_SeekColdWithWalkInLastMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SeekColdInLastMinute(benchmark::State& state) { seek_bench(state, false); }
void BM_SeekWarmInLastMinute(benchmark::State& state) { seek_bench(state, true); }
BENCHMARK(BM_SeekColdInLastMinute)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SeekWarmInLastMinute)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
