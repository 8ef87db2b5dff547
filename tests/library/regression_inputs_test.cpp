// Every input a fuzzer or a hostile tester found, kept in fuzz/regressions/ and
// named after what it shows, played through the C interface as a program would:
// load, walk, render in odd pieces, more passes, another order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/kestrune_xm.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> regression_inputs()
{
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(KESTRUNE_FUZZ_REGRESSIONS_DIR))
        if (entry.is_regular_file())
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(RegressionInputs, EachLoadsAndPlaysOrIsRefused)
{
    const std::vector<fs::path> inputs = regression_inputs();
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = read_bytes(path);
        char reason[KESTRUNE_XM_REASON_SIZE];
        KestruneXm* xm = kestrune_xm_load(bytes.data(), bytes.size(), 44100, reason, sizeof reason);
        if (!xm) {
            EXPECT_NE(reason[0], '\0');
            continue;
        }
        const int64_t pass = kestrune_xm_pass_frames(xm);
        // The walk_ inputs are made to cost the walk all it may; none comes back
        // within its bounds.
        if (path.filename().string().rfind("walk_", 0) == 0) {
            EXPECT_EQ(pass, -1);
        }
        std::vector<int16_t> pcm(2 * 4099);
        size_t rendered = 0;
        for (size_t piece : {1, 883, 4099, 2, 4096}) {
            const size_t got = kestrune_xm_render_int16(xm, pcm.data(), piece);
            EXPECT_LE(got, piece);
            rendered += got;
        }
        if (pass < 0) {
            EXPECT_EQ(rendered, 1u + 883 + 4099 + 2 + 4096);
        }
        const int64_t end = kestrune_xm_set_passes(xm, 1000);
        EXPECT_TRUE(end == -1 || end >= pass);
        EXPECT_EQ(kestrune_xm_go_to_order(xm, 0), 1);
        EXPECT_GT(kestrune_xm_render_int16(xm, pcm.data(), 4099), 0u);
        kestrune_xm_free(xm);
    }
}

}  // namespace
