#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/output_ring.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "support/test_paths.h"

namespace {

// The source handed to song_create is the file's bytes.
void* open_bytes(const void* source)
{
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(source);
    return open_memory_file(bytes->data(), static_cast<int32_t>(bytes->size()));
}

// Every module of the shared corpus, well-formed or not, that the loader accepts
// plays 20 s through mix_block: run under the address sanitizer this is where a
// read outside a sample, a pattern or a table shows up.
TEST(CorpusRender, EveryAcceptedModulePlaysTwentySecondsThroughTheRing)
{
    std::filesystem::path dir = shared_xm_dir();
    if (dir.empty())
        GTEST_SKIP() << "no shared corpus in this checkout";
    set_file_callbacks(open_bytes, mem_close, mem_read, mem_seek, mem_tell);

    int played = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".xm" && ext != ".oxm" && ext != ".XM")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        Song* song = song_create(&bytes, nullptr);
        if (!song)
            continue;
        SCOPED_TRACE(entry.path().string());
        ASSERT_TRUE(prepare_playback(song));
        const int32_t blocks = 20 * show_mix_rate / output_ring.block_samples + 1;
        bool finite = true;
        for (int32_t b = 0; b < blocks; ++b) {
            int32_t block = output_ring.write_block;
            mix_block();
            const float* mix = output_ring.mix_buffer + 2 * block * output_ring.block_samples;
            for (int32_t i = 0; finite && i < 2 * output_ring.block_samples; ++i)
                finite = std::isfinite(mix[i]);
        }
        EXPECT_TRUE(finite) << "the mix holds a value that is not a number";
        stop_playback(song);
        EXPECT_TRUE(song_free(song));
        EXPECT_EQ(output_ring.playing_song, nullptr);
        ++played;
    }
    EXPECT_GT(played, 10);
}

}  // namespace
