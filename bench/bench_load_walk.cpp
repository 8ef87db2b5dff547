// What loading and the pass walk cost through the C interface: the real modules
// of the shared corpus (../shared/xm, skipped when absent) loaded side by side
// with libxmp where it was found at build time (KESTRUNE_BENCH_LIBXMP), and the
// walk over modules made to cost it as much as a file can.
//
// Counters: cpu_ms is CPU time per iteration; heap_kb the heap a handle keeps
// after loading (and after the walk, for ours), counted by the C library's
// allocator, and BM_HandleHeapParts where ours goes; walk_peak_kb how much a process grew (its peak resident size)
// while it walked, measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/hostile_modules.h"
#include "library/handle.h"
#include "library/kestrune_xm.h"

#ifdef KESTRUNE_BENCH_LIBXMP
#include <xmp.h>
#endif

namespace fs = std::filesystem;

namespace {

struct ModuleFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

const std::vector<ModuleFile>& corpus()
{
    static const std::vector<ModuleFile> files = [] {
        std::vector<ModuleFile> found;
        std::error_code error;
        const fs::path folder = fs::path(KESTRUNE_SHARED_XM_DIR);
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".xm")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            found.push_back({entry.path().filename().string(),
                             std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
        }
        std::sort(found.begin(), found.end(),
                  [](const ModuleFile& a, const ModuleFile& b) { return a.name < b.name; });
        return found;
    }();
    return files;
}

size_t heap_in_use()
{
    // Large blocks are mapped on their own and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double kilobytes(size_t bytes)
{
    return static_cast<double>(bytes) / 1024.0;
}

void load_ours(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    size_t kept = 0, walked = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), 44100, nullptr, 0);
        kept = heap_in_use() - before;
        state.PauseTiming();
        kestrune_xm_pass_frames(xm);
        walked = heap_in_use() - before;
        kestrune_xm_free(xm);
        state.ResumeTiming();
    }
    state.counters["heap_kb"] = kilobytes(kept);
    state.counters["heap_after_walk_kb"] = kilobytes(walked);
}

// Loading through the C interface, which no longer walks the pass.
void BM_LoadOurs(benchmark::State& state)
{
    const ModuleFile& file = corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(file.name);
    load_ours(state, file.bytes);
}

// Where a loaded handle's heap goes, in kilobytes: the pattern cells, the sample
// frames (eight_bit_kb of them 8-bit frames, which 16-bit frames would double),
// the kept states of seeking (song, channels, voices, finetunes
// per slot), the song's and the sound effects' PlayStates, and the rest of the
// handle's fixed records (the handle, its controls, the mix block, the sound
// effects' saved state). The sum leaves out the allocator's own overhead.
void BM_HandleHeapParts(benchmark::State& state)
{
    const ModuleFile& file = corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(file.name);
    size_t patterns = 0, samples = 0, eight_bit = 0, kept = 0, fixed = 0;
    for (auto _ : state) {
        KestruneXm* xm = kestrune_xm_load(file.bytes.data(), file.bytes.size(), 44100, nullptr, 0);
        if (!xm)
            continue;
        const Song* song = xm->song;
        const HandleControl* control = xm->control;
        patterns = sizeof(Pattern) * static_cast<size_t>(song->pattern_slots);
        for (int32_t p = 0; p < song->pattern_slots; ++p)
            patterns += sizeof(NoteCell) * static_cast<size_t>(song->patterns[p].row_count) *
                        static_cast<size_t>(song->channel_count);
        samples = sizeof(Instrument) * static_cast<size_t>(song->instrument_count);
        eight_bit = 0;
        for (int32_t i = 0; i < song->instrument_count; ++i)
            for (int32_t j = 0; j < song->instruments[i].sample_count; ++j) {
                const Sample* sample = song->instruments[i].samples[j];
                const size_t frames = sample->data ? sample->length + 8 : 0;
                const size_t halves = sample->right_data ? 2 : 1;
                samples += sizeof(Sample) + sample->bits / 8u * frames * halves;
                eight_bit += sample->bits == 8 ? frames * halves : 0;
            }
        const size_t channels = static_cast<size_t>(control->kept_channels);
        kept = slot_count * (sizeof(SongSnapshot) + channels * sizeof(Channel) +
                             2 * channels * sizeof(Voice) +
                             static_cast<size_t>(control->sample_total));
        fixed = sizeof(KestruneXm) + sizeof(HandleControl) + sizeof(SoundSnapshot) +
                2 * sizeof(float) * static_cast<size_t>(xm->block_frames);
        kestrune_xm_free(xm);
    }
    state.counters["patterns_kb"] = kilobytes(patterns);
    state.counters["samples_kb"] = kilobytes(samples);
    state.counters["eight_bit_kb"] = kilobytes(eight_bit);
    state.counters["kept_states_kb"] = kilobytes(kept);
    state.counters["play_states_kb"] = kilobytes(2 * sizeof(PlayState));
    state.counters["fixed_kb"] = kilobytes(fixed);
}

// Loading and the first-pass walk together: what a program pays before it plays.
void BM_LoadAndWalkOurs(benchmark::State& state)
{
    const ModuleFile& file = corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(file.name);
    for (auto _ : state) {
        KestruneXm* xm = kestrune_xm_load(file.bytes.data(), file.bytes.size(), 44100, nullptr, 0);
        benchmark::DoNotOptimize(kestrune_xm_pass_frames(xm));
        kestrune_xm_free(xm);
    }
}

#ifdef KESTRUNE_BENCH_LIBXMP
// libxmp's load and player start (which scans the song for its length), the
// least a program does before it can play.
void BM_LoadLibxmp(benchmark::State& state)
{
    const ModuleFile& file = corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(file.name);
    size_t kept = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        xmp_context context = xmp_create_context();
        if (xmp_load_module_from_memory(context, file.bytes.data(),
                                        static_cast<long>(file.bytes.size())) == 0) {
            xmp_start_player(context, 44100, 0);
            kept = heap_in_use() - before;
            xmp_end_player(context);
            xmp_release_module(context);
        }
        xmp_free_context(context);
    }
    state.counters["heap_kb"] = kilobytes(kept);
}
#endif

void BM_LoadCorpusOurs(benchmark::State& state)
{
    for (auto _ : state)
        for (const ModuleFile& file : corpus())
            kestrune_xm_free(
                kestrune_xm_load(file.bytes.data(), file.bytes.size(), 44100, nullptr, 0));
}

#ifdef KESTRUNE_BENCH_LIBXMP
void BM_LoadCorpusLibxmp(benchmark::State& state)
{
    for (auto _ : state)
        for (const ModuleFile& file : corpus()) {
            xmp_context context = xmp_create_context();
            if (xmp_load_module_from_memory(context, file.bytes.data(),
                                            static_cast<long>(file.bytes.size())) == 0) {
                xmp_start_player(context, 44100, 0);
                xmp_end_player(context);
                xmp_release_module(context);
            }
            xmp_free_context(context);
        }
}
#endif

// The peak resident size (VmHWM) in kilobytes. A forked child starts with its
// parent's peak, so the child resets it first (writing 5 to clear_refs).
long peak_resident_kilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void reset_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The walk's growth of a fresh process's peak resident size, in kilobytes.
long walk_peak_kilobytes(const std::vector<uint8_t>& bytes, int32_t passes)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), 44100, nullptr, 0);
        reset_peak_resident();
        const long before = peak_resident_kilobytes();
        if (passes > 1)
            kestrune_xm_set_passes(xm, passes);
        else
            kestrune_xm_pass_frames(xm);
        const long grown = peak_resident_kilobytes() - before;
        ssize_t written = write(pipe_ends[1], &grown, sizeof grown);
        _exit(written == sizeof grown ? 0 : 1);
    }
    close(pipe_ends[1]);
    long grown = -1;
    if (read(pipe_ends[0], &grown, sizeof grown) != sizeof grown)
        grown = -1;
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return grown;
}

// The walk over the worst cases; passes 1 walks the first pass, more asks
// set_passes for them (refused, or counted from passes that end alike).
void BM_WalkHostile(benchmark::State& state)
{
    static const std::vector<HostileModule> modules = hostile::modules();
    const HostileModule& module = modules[static_cast<size_t>(state.range(0))];
    const int32_t passes = static_cast<int32_t>(state.range(1));
    state.SetLabel(module.name + (passes > 1 ? " x" + std::to_string(passes) : ""));
    int64_t frames = 0;
    for (auto _ : state) {
        KestruneXm* xm =
            kestrune_xm_load(module.bytes.data(), module.bytes.size(), 44100, nullptr, 0);
        frames = passes > 1 ? kestrune_xm_set_passes(xm, passes) : kestrune_xm_pass_frames(xm);
        kestrune_xm_free(xm);
    }
    state.counters["pass_frames"] = static_cast<double>(frames);
    state.counters["walk_peak_kb"] = static_cast<double>(walk_peak_kilobytes(module.bytes, passes));
}
void corpus_arguments(benchmark::internal::Benchmark* bench)
{
    for (size_t i = 0; i < corpus().size(); ++i)
        bench->Arg(static_cast<int64_t>(i));
}

void hostile_arguments(benchmark::internal::Benchmark* bench)
{
    for (int64_t i = 0; i < static_cast<int64_t>(hostile::modules().size()); ++i) {
        bench->Args({i, 1});
        bench->Args({i, 1000});
    }
}

}  // namespace

BENCHMARK(BM_LoadOurs)->Apply(corpus_arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleHeapParts)->Apply(corpus_arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAndWalkOurs)->Apply(corpus_arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadCorpusOurs)->Unit(benchmark::kMillisecond);
#ifdef KESTRUNE_BENCH_LIBXMP
BENCHMARK(BM_LoadLibxmp)->Apply(corpus_arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadCorpusLibxmp)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WalkHostile)->Apply(hostile_arguments)->Unit(benchmark::kMillisecond)->Iterations(1);
