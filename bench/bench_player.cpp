// Render speed of whole modules: sequencer, effects, voice update and mixer
// together, block after block as the mixing thread runs them. The counter
// audio_s_per_cpu_s is seconds of music rendered per second of CPU.
// The corpus is found next to the source tree, or in $KESTRUNE_XM_DIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "assets/assets.h"
#include "audio/output_ring.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"

namespace {

// Loads a module from a byte vector, prepares it for playback and times mix_block on it, one block
// per iteration. The vector's address travels through song_create to the open callback, which
// turns it into a memory file. The built-in module and the largest corpus file share this path,
// and a missing module skips the benchmark.
void* open_image(const void* source)
{
    const auto* image = static_cast<const std::vector<uint8_t>*>(source);
    return open_memory_file(image->data(), static_cast<int32_t>(image->size()));
}

// The environment variable wins. Otherwise the path climbs from this source file's compile-time
// location to the source root and then to its sibling folder.
std::filesystem::path corpus_dir()
{
    if (const char* dir = std::getenv("KESTRUNE_XM_DIR"))
        return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path() / ".." / "shared" / "xm";
}

// Looks at one folder level only and returns an empty path when nothing qualifies, which the
// caller takes as a reason to skip.
std::filesystem::path largest_corpus_module()
{
    std::filesystem::path largest;
    std::error_code error;
    if (!std::filesystem::is_directory(corpus_dir(), error))
        return largest;
    uintmax_t largest_size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        if (entry.path().extension() != ".xm" || !entry.is_regular_file())
            continue;
        // The strict comparison passes over zero-byte files and keeps the first of equal sizes in
        // directory order.
        if (entry.file_size() > largest_size) {
            largest_size = entry.file_size();
            largest = entry.path();
        }
    }
    return largest;
}

void render_blocks(benchmark::State& state, const std::vector<uint8_t>& image)
{
    set_file_callbacks(open_image, mem_close, mem_read, mem_seek, mem_tell);
    Song* song = song_create(&image, nullptr);
    if (!song || !prepare_playback(song)) {
        song_free(song);
        state.SkipWithError("the module does not load");
        return;
    }
    for (auto _ : state) {
        mix_block();
        benchmark::DoNotOptimize(output_ring.pcm_buffer[0]);
    }
    // The cast comes first, so no division truncates. For example, 1000 blocks of 884 samples at
    // 44,100 Hz are about 20.0 seconds of music.
    const double seconds =
        static_cast<double>(state.iterations()) * output_ring.block_samples / show_mix_rate;
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["channels"] = song->channel_count;
    // Playback ends before the song is freed, and the channel count is read before both.
    stop_playback(song);
    song_free(song);
}

void BM_RenderBuiltInModule(benchmark::State& state)
{
    if (builtin_module_size == 0) {
        state.SkipWithError("no built-in module in this build");
        return;
    }
    render_blocks(state,
                  std::vector<uint8_t>(builtin_module, builtin_module + builtin_module_size));
}
BENCHMARK(BM_RenderBuiltInModule);

void BM_RenderLargestCorpusModule(benchmark::State& state)
{
    const std::filesystem::path path = largest_corpus_module();
    if (path.empty()) {
        state.SkipWithError("no module corpus");
        return;
    }
    // The file is read before timing starts. If it cannot be opened the image is empty, and
    // render_blocks reports the load failure.
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    state.SetLabel(path.filename().string());
    render_blocks(state, image);
}
BENCHMARK(BM_RenderLargestCorpusModule);

}  // namespace
