// Golden frames: whole frames of the show on the software device, at chosen
// frame numbers, hashed and compared with tests/render/golden_frames.txt. They
// catch any unintended change to the picture: the passes, their order and
// blending, the device, the assets.
//
// After a deliberate change to the picture, look at the new frames (for
// instance with the capture tool), then regenerate the file and commit it:
//
//     KESTRUNE_UPDATE_GOLDEN=1 build/default/tests/render_tests --gtest_filter='GoldenFrames.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/soft/rasterizer.h"
#include "show_on_soft_device.h"
#include "support/test_paths.h"

namespace {

// The frames compared: the first, full fade-in, a page holding, the page
// turning away, the next page rising, and a frame of the fade-out after a click.
constexpr int golden_frames[] = {1, 135, 315, 400, 700, 900, 1040};
constexpr int click_after_frame = 950;

struct Fnv1a {
    uint64_t hash = 0xcbf29ce484222325ull;
    void add(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 0x100000001b3ull;
        }
    }
    void add_u32(uint32_t value)
    {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                  uint8_t(value >> 24)};
        add(bytes, 4);
    }
};

std::string hex(uint64_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// Which built-in data the goldens were made from, so a changed asset reads as
// such rather than as a broken picture.
std::string assets_fingerprint()
{
    Fnv1a fnv;
    fnv.add(logo_picture, logo_picture_size);
    fnv.add(logo_palette, logo_palette_size);
    fnv.add(scroll_text, scroll_text_size);
    fnv.add(GlyphTable, sizeof(GlyphTable));
    for (const OutlinePoint& point : BorderOutline) {
        uint32_t bits[2];
        std::memcpy(bits, &point, sizeof(bits));
        fnv.add_u32(bits[0]);
        fnv.add_u32(bits[1]);
    }
    return hex(fnv.hash);
}

std::string frame_hash(const uint32_t* pixels, int32_t width, int32_t height)
{
    Fnv1a fnv;
    fnv.add_u32(uint32_t(width));
    fnv.add_u32(uint32_t(height));
    for (int32_t i = 0; i < width * height; ++i)
        fnv.add_u32(pixels[i]);
    return hex(fnv.hash);
}

std::filesystem::path golden_file()
{
    return source_dir() / "tests" / "render" / "golden_frames.txt";
}

// "key value" lines; '#' starts a comment line.
std::map<std::string, std::string> read_golden(const std::filesystem::path& path)
{
    std::map<std::string, std::string> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string key, value;
        if (fields >> key >> value)
            entries[key] = value;
    }
    return entries;
}

bool write_golden(const std::filesystem::path& path,
                  const std::map<std::string, std::string>& entries)
{
    std::ofstream out(path);
    out << "# Frames of the show on the software device: FNV-1a 64 of width, height and the\n"
           "# 0x00RRGGBB pixels, each as four little-endian bytes. Written by\n"
           "#     KESTRUNE_UPDATE_GOLDEN=1 build/default/tests/render_tests "
           "--gtest_filter='GoldenFrames.*'\n"
           "# after a deliberate change to the picture; see golden_frames_test.cpp.\n";
    out << "assets " << entries.at("assets") << "\n";
    for (int frame : golden_frames) {
        std::string key = "frame_" + std::to_string(frame);
        out << key << " " << entries.at(key) << "\n";
    }
    return bool(out);
}

using GoldenFrames = ShowOnSoftDevice;

TEST_F(GoldenFrames, ShowFramesMatchTheCheckedInPicture)
{
    std::map<std::string, std::string> computed;
    computed["assets"] = assets_fingerprint();
    int last = golden_frames[std::size(golden_frames) - 1];
    for (int frame = 1; frame <= last; ++frame) {
        render_frame();
        if (frame == click_after_frame)
            frame_state.running = false;
        for (int golden : golden_frames) {
            if (golden != frame)
                continue;
            int32_t width = 0, height = 0;
            const uint32_t* pixels = soft_gpu_presented_frame(display.device, &width, &height);
            ASSERT_NE(pixels, nullptr);
            ASSERT_EQ(width, 800);
            ASSERT_EQ(height, 600);
            computed["frame_" + std::to_string(frame)] = frame_hash(pixels, width, height);
        }
    }

    const char* update = std::getenv("KESTRUNE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(write_golden(golden_file(), computed)) << golden_file();
        GTEST_SKIP() << "golden frames rewritten: " << golden_file();
    }

    std::map<std::string, std::string> expected = read_golden(golden_file());
    ASSERT_FALSE(expected.empty())
        << "no golden frames at " << golden_file() << "; make them with KESTRUNE_UPDATE_GOLDEN=1";
    ASSERT_EQ(expected["assets"], computed["assets"])
        << "the built-in assets differ from those the golden frames were made from; "
           "if the change is deliberate, regenerate them with KESTRUNE_UPDATE_GOLDEN=1";
    for (int frame : golden_frames) {
        std::string key = "frame_" + std::to_string(frame);
        EXPECT_EQ(expected[key], computed[key]) << "frame " << frame << " changed";
    }
}

// The show's every frame, as far as the last golden frame and with the click,
// hashed on the given path of the rasterizer; the display is set up afresh.
std::vector<std::string> every_frame_on(RasterPath path)
{
    const RasterPath before = raster_path;
    raster_path = path;
    virtual_window_reset();
    std::vector<std::string> hashes;
    if (!setup_display(window_create("Kestrune", 800, 600), false))
        return hashes;
    reset_frame_state();
    page_scroller = initial_page_scroller;
    border_state = BorderState{0.0f};
    build_text_grid();
    const int last = golden_frames[std::size(golden_frames) - 1];
    for (int frame = 1; frame <= last; ++frame) {
        render_frame();
        if (frame == click_after_frame)
            frame_state.running = false;
        int32_t width = 0, height = 0;
        const uint32_t* pixels = soft_gpu_presented_frame(display.device, &width, &height);
        // A pixel at a time, a quarter of the bytewise hash's work: every frame is hashed.
        uint64_t hash = 0xcbf29ce484222325ull;
        for (int32_t i = 0; pixels && i < width * height; ++i)
            hash = (hash ^ pixels[i]) * 0x100000001b3ull;
        hashes.push_back(pixels ? hex(hash) : "none");
    }
    release_display(false);
    raster_path = before;
    return hashes;
}

// The vector loops are chosen by the processor; every frame must come out the
// same on each path the processor can take, the plain loops among them.
TEST(GoldenFramesByPath, EveryPathDrawsEveryFrameAlike)
{
    const RasterPath best = best_raster_path();
    const std::vector<std::string> on_best = every_frame_on(best);
    ASSERT_FALSE(on_best.empty());
    for (RasterPath path : {RasterPath::plain, RasterPath::sse2, RasterPath::avx2}) {
        if (path >= best)
            continue;
        const std::vector<std::string> on_path = every_frame_on(path);
        ASSERT_EQ(on_path.size(), on_best.size());
        for (size_t i = 0; i < on_best.size(); ++i)
            ASSERT_EQ(on_path[i], on_best[i])
                << "frame " << i + 1 << " differs on path " << int(path);
    }
    virtual_window_reset();
}

}  // namespace
