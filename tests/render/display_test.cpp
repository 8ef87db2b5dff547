// Display set-up: the palette expansion, what the logo surface and the font
// texture hold afterwards, the fixed render states, and every failing step.
#include <gtest/gtest.h>

#include <vector>

#include "assets/assets.h"
#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/window_virtual.h"
#include "render/display.h"

namespace {

// Checks how setting up the display expands the palette picture, fills the logo surface and font
// texture, and leaves the device's render states. Expansion is tested alone on a plain pixel
// buffer. The remaining tests share a fixture that opens a virtual window, and they read results
// back from the software device through the global display. Two helpers hold the expected contents
// and states, so a first set-up and one after a device reset are held to the same standard.
constexpr uint32_t black = 0x00000000;
constexpr uint32_t white = 0x00FFFFFF;

TEST(ExpandPalettePicture, HonoursPitchAndOriginAndDropsTheFlagsByte)
{
    // A 6 x 5 picture with no symmetry, four palette entries with the flags byte set.
    const uint8_t indices[30] = {0, 1, 2, 3, 0, 1,  //
                                 3, 3, 2, 1, 0, 0,  //
                                 1, 0, 0, 0, 0, 2,  //
                                 2, 2, 2, 1, 1, 3,  //
                                 0, 3, 0, 3, 0, 1};
    // The colour entries start 24 bytes in, after the header, at four bytes each: red, green,
    // blue, flags.
    uint8_t palette[24 + 16] = {'R', 'I', 'F', 'F'};
    const uint8_t entries[16] = {0x10, 0x20, 0x30, 0xFF, 0xFF, 0x00, 0x00, 0xFF,
                                 0x00, 0xFF, 0x00, 0x80, 0x01, 0x02, 0xFE, 0x7F};
    std::copy(entries, entries + 16, palette + 24);
    const uint32_t colour[4] = {0x00102030, 0x00FF0000, 0x0000FF00, 0x000102FE};

    constexpr int32_t pitch = 9, rows = 8;
    // The top byte is non-zero while expanded pixels have it clear, so a cell that was wrongly
    // written or wrongly skipped cannot pass unnoticed.
    constexpr uint32_t canary = 0xDEADBEEF;
    std::vector<uint32_t> pixels(pitch * rows, canary);
    expand_palette_picture(indices, palette, 6, 5, pixels.data(), pitch, 2, 1);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < pitch; ++x) {
            const bool inside = x >= 2 && x < 8 && y >= 1 && y < 6;
            // Undoes the origin (2, 1): cell (7, 5) maps to indices[4 * 6 + 5] = 1, hence
            // 0x00FF0000.
            const uint32_t expected = inside ? colour[indices[(y - 1) * 6 + (x - 2)]] : canary;
            EXPECT_EQ(pixels[y * pitch + x], expected) << x << ", " << y;
        }
}

struct DisplaySetUp : ::testing::Test {
    PlatformWindow* window = nullptr;

    void SetUp() override
    {
        virtual_window_reset();
        soft_gpu_set_failure(SoftGpuFailure::none);
        window = window_create("Kestrune", screen_width, screen_height);
    }

    void TearDown() override
    {
        // Passing false gives up the device as well. This also runs after a failed ASSERT, so the
        // resource count below covers tests that stopped early.
        release_display(false);
        soft_gpu_set_failure(SoftGpuFailure::none);
        EXPECT_EQ(soft_gpu_live_default_resources(), 0);
    }
};

// The built-in picture expanded independently of the code under test.
uint32_t picture_colour(int32_t row, int32_t column)
{
    const uint8_t* entry = logo_palette + 24 + 4 * logo_picture[row * logo_width + column];
    return uint32_t(entry[0]) << 16 | uint32_t(entry[1]) << 8 | entry[2];
}

// An ASSERT in here returns from this helper only; the calling test carries on with its next
// check.
void expect_contents_after_set_up()
{
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x = 0; x < 512; ++x) {
            uint32_t expected = white;
            // The strip is logo columns 216 to 659, which is 444 wide, over 32 rows. The order of
            // the branches matters: texel (500, 10) misses the strip and falls through to black,
            // as do rows 32 and 33 entirely; from row 34 down the texture is white.
            if (y < 32 && x < 444)
                expected = picture_colour(y, 216 + x);
            else if (y < 34)
                expected = black;
            ASSERT_EQ(soft_gpu_texture_texel(display.font_texture, x, y), expected)
                << "texel " << x << ", " << y;
        }
    for (int32_t y = 0; y < logo_height; ++y)
        for (int32_t x = 0; x < logo_width; ++x) {
            // The font strip's area is blacked out in the logo through row 34 inclusive, three
            // rows more than the 32 copied to the texture.
            const uint32_t expected = (y <= 34 && x >= 216) ? black : picture_colour(y, x);
            ASSERT_EQ(soft_gpu_surface_pixel(display.logo_surface, x, y), expected)
                << "logo " << x << ", " << y;
        }
}

void expect_fixed_states()
{
    GpuDevice* device = display.device;
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::fill_mode), uint32_t(GPU_FILL_SOLID));
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::lighting), 0u);
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::alpha_blend_enable), 1u);
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::dest_blend), uint32_t(GPU_BLEND_ONE));
    // Compared by pointer, so after a reset the newly created texture and buffer must have been
    // bound again.
    EXPECT_EQ(soft_gpu_bound_texture(device), display.font_texture);
    EXPECT_EQ(soft_gpu_stream_source(device), display.vertex_buffer);
}

TEST_F(DisplaySetUp, FillsLogoAndFontTextureAndSetsTheFixedStates)
{
    ASSERT_TRUE(setup_display(window, false));
    ASSERT_NE(display.back_buffer, nullptr);
    ASSERT_NE(display.vertex_buffer, nullptr);
    EXPECT_EQ(display.present_params.back_buffer_width, 800);
    EXPECT_EQ(display.present_params.back_buffer_height, 600);
    EXPECT_EQ(display.present_params.refresh_rate_hz, 75);
    EXPECT_FALSE(display.present_params.windowed);
    EXPECT_TRUE(display.present_params.wait_for_vertical_blank);
    expect_contents_after_set_up();
    expect_fixed_states();
}

TEST_F(DisplaySetUp, ResetSequenceRestoresContentsAndStates)
{
    ASSERT_TRUE(setup_display(window, false));
    GpuDevice* device = display.device;
    // Scribble on what a lost device loses, and on the states.
    int32_t pitch = 0;
    uint32_t* logo = gpu_lock_surface(display.logo_surface, &pitch);
    // Pixel (0, 0) lies left of the blacked-out area, so the later comparison expects the
    // picture's own colour here.
    logo[0] = 0x00123456;
    gpu_unlock_surface(display.logo_surface);
    gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 0);

    // The order is fixed: a reset is refused while the device is still lost, and fails while
    // default resources such as the back buffer are held, so the release must come before
    // gpu_reset.
    soft_gpu_lose_device(device);
    soft_gpu_allow_reset(device);
    release_display(true);
    EXPECT_EQ(display.device, device);
    EXPECT_EQ(display.logo_surface, nullptr);
    EXPECT_EQ(display.font_texture, nullptr);
    ASSERT_EQ(gpu_reset(device, &display.present_params), GpuResult::ok);
    // Passing true keeps the existing device and only rebuilds its resources and states.
    ASSERT_TRUE(setup_display(window, true));
    EXPECT_EQ(display.device, device);
    expect_contents_after_set_up();
    expect_fixed_states();
}

TEST_F(DisplaySetUp, EveryFailingStepReportsFailure)
{
    const SoftGpuFailure steps[] = {
        SoftGpuFailure::instance, SoftGpuFailure::device,      SoftGpuFailure::offscreen_surface,
        SoftGpuFailure::texture,  SoftGpuFailure::back_buffer, SoftGpuFailure::vertex_buffer};
    for (SoftGpuFailure step : steps) {
        soft_gpu_set_failure(step);
        EXPECT_FALSE(setup_display(window, false)) << int(step);
        // Cleans up after a set-up that stopped partway, so release must cope with whichever
        // members were never created.
        release_display(false);
        EXPECT_EQ(display.device, nullptr);
        EXPECT_EQ(display.direct3d, nullptr);
    }
    // Clears the device failure so that the window's refusal is what stops the next set-up.
    soft_gpu_set_failure(SoftGpuFailure::none);
    virtual_window_fail_display(true);
    EXPECT_FALSE(setup_display(window, false));
    release_display(false);
    EXPECT_FALSE(setup_display(nullptr, false));
}

TEST_F(DisplaySetUp, ReleaseTwiceIsHarmless)
{
    ASSERT_TRUE(setup_display(window, false));
    release_display(false);
    // The second call finds the members already null; TearDown then makes a third.
    release_display(false);
    EXPECT_EQ(display.logo_surface, nullptr);
    EXPECT_EQ(display.device, nullptr);
}

}  // namespace
