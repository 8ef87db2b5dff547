// Frame composition: the fade, the shake, and the presented picture of the first frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assets/assets.h"
#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/window_virtual.h"
#include "render/display.h"
#include "render/frame.h"
#include "show_on_soft_device.h"

namespace {

uint32_t fade_level()
{
    return frame_state.fade_quad.vertices[0].diffuse & 0xFF;
}

// A pixel under the fade quad at level: 2 x level x channel / 255, saturated.
uint32_t faded(uint32_t pixel, uint32_t level)
{
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (2 * level * ((pixel >> shift) & 0xFF) + 127) / 255;
        result |= (c > 255 ? 255 : c) << shift;
    }
    return result;
}

TEST(UpdateFade, LevelsAndBorderDistanceOverTheRun)
{
    reset_frame_state();
    update_fade();
    EXPECT_EQ(fade_level(), 2u);  // the first frame shows level 2
    int frame = 1;
    while (frame_state.fade_quad.vertices[0].diffuse != 0x00888888 && frame < 1000) {
        update_fade();
        ++frame;
    }
    EXPECT_EQ(frame, 135);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 330.0f);
    for (int i = 0; i < 50; ++i)
        update_fade();
    EXPECT_EQ(fade_level(), 0x88u);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 330.0f);
    for (const ScreenVertex& vertex : frame_state.fade_quad.vertices)
        EXPECT_EQ(vertex.diffuse, 0x00888888u);
}

TEST(UpdateFade, ClickDuringFadeInFadesOutFromTheLevelReached)
{
    reset_frame_state();
    for (int i = 0; i < 40; ++i)
        update_fade();
    EXPECT_EQ(fade_level(), 41u);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 140.0f);
    frame_state.running = false;
    update_fade();
    EXPECT_EQ(fade_level(), 40u);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 138.0f);
    for (int i = 0; i < 40; ++i)
        update_fade();
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, 0u);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 58.0f);
    // At black the level stays, the border keeps moving out.
    update_fade();
    update_fade();
    EXPECT_EQ(frame_state.fade_quad.vertices[3].diffuse, 0u);
    EXPECT_FLOAT_EQ(frame_state.border_distance, 54.0f);
}

TEST(UpdateShake, FirstShakeRectangleAndTheCycle)
{
    reset_frame_state();
    update_shake();
    // Phase 0: 3 sin 0 = 0; 6 cos 4 = -3.92, so left = whole(66.08).
    EXPECT_EQ(frame_state.logo_dest_rect.left, 66);
    EXPECT_EQ(frame_state.logo_dest_rect.top, 120);
    EXPECT_EQ(frame_state.logo_dest_rect.right, 726);
    EXPECT_EQ(frame_state.logo_dest_rect.bottom, 460);
    for (int i = 1; i < 50; ++i)
        update_shake();
    EXPECT_FALSE(frame_state.shaking);
    EXPECT_EQ(frame_state.shake_frames, 500);
    const float phase_after_shake = frame_state.shake_phase;
    for (int i = 0; i < 500; ++i) {
        update_shake();
        EXPECT_EQ(frame_state.logo_dest_rect.left, 70);
        EXPECT_EQ(frame_state.logo_dest_rect.top, 120);
    }
    EXPECT_TRUE(frame_state.shaking);
    EXPECT_EQ(frame_state.shake_frames, 50);
    EXPECT_EQ(frame_state.shake_phase, phase_after_shake);  // resting leaves the phase alone
    // The next shake goes on from the phase reached, not from 0.
    update_shake();
    const double phase = double(phase_after_shake);
    EXPECT_EQ(frame_state.logo_dest_rect.top, int32_t(3.0 * std::sin(phase) + 120.0));
    EXPECT_EQ(frame_state.logo_dest_rect.left, int32_t(6.0 * std::cos(phase + 4.0) + 70.0));
}

TEST(UpdateShake, RectangleStaysWithinItsRangeAndKeepsItsSize)
{
    reset_frame_state();
    for (int i = 0; i < 550 * 20; ++i) {
        update_shake();
        const GpuRect& r = frame_state.logo_dest_rect;
        ASSERT_GE(r.top, 117);
        ASSERT_LE(r.top, 122);
        ASSERT_GE(r.left, 64);
        ASSERT_LE(r.left, 75);
        ASSERT_EQ(r.right - r.left, 660);
        ASSERT_EQ(r.bottom - r.top, 340);
    }
}

struct RenderedFrames : ::testing::Test {
    void SetUp() override
    {
        virtual_window_reset();
        soft_gpu_set_failure(SoftGpuFailure::none);
        reset_frame_state();
        ASSERT_TRUE(setup_display(window_create("Kestrune", screen_width, screen_height), false));
        // Our own asymmetric picture in the logo surface: a misplaced or mirrored copy shows.
        int32_t pitch = 0;
        uint32_t* logo = gpu_lock_surface(display.logo_surface, &pitch);
        for (int32_t y = 0; y < 340; ++y)
            for (int32_t x = 0; x < 660; ++x)
                logo[y * (pitch / 4) + x] =
                    uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0xC0;
        gpu_unlock_surface(display.logo_surface);
    }

    void TearDown() override { release_display(false); }

    // The presented frame is black but for the logo at (left, top), faded to level.
    static void expect_logo_at(int32_t left, int32_t top, uint32_t level)
    {
        int32_t width = 0, height = 0;
        const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(width, 800);
        ASSERT_EQ(height, 600);
        for (int32_t y = 0; y < 600; ++y)
            for (int32_t x = 0; x < 800; ++x) {
                const bool inside = x >= left && x < left + 660 && y >= top && y < top + 340;
                const uint32_t expected =
                    inside ? faded(soft_gpu_surface_pixel(display.logo_surface, x - left, y - top),
                                   level)
                           : 0;
                ASSERT_EQ(frame[y * 800 + x], expected) << x << ", " << y;
            }
    }
};

TEST_F(RenderedFrames, FirstFrameAtRestLevelTwoSecondFrameShaken)
{
    render_frame();
    expect_logo_at(70, 120, 2);
    render_frame();
    expect_logo_at(66, 120, 3);
    EXPECT_EQ(soft_gpu_present_count(display.device), 2u);
    // The frame leaves blending on, for the next frame's text.
    EXPECT_EQ(soft_gpu_render_state(display.device, GpuRenderState::alpha_blend_enable), 1u);
    EXPECT_FALSE(soft_gpu_in_scene(display.device));
}

TEST_F(RenderedFrames, SteadyLevelBrightensByTwoHundredSeventyTwoOverTwoFiftyFive)
{
    frame_state.fade_quad = FadeQuad{};
    for (int i = 0; i < 4; ++i)
        frame_state.fade_quad.vertices[i] =
            ScreenVertex{i == 1 || i == 2 ? 800.0f : 0.0f, i >= 2 ? 600.0f : 0.0f, 0, 1, 0x00888888,
                         i == 1 || i == 2 ? 1.0f : 0.0f,   i == 2 ? 1.0f : 0.625f};
    frame_state.shaking = false;
    frame_state.shake_frames = 500;
    render_frame();
    // 0xC0 = 192: 192 x 272 / 255 = 204.8; a channel of 240 and more saturates.
    int32_t width = 0, height = 0;
    const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[(120 + 10) * 800 + 70 + 20] & 0xFF, 205u);
    EXPECT_EQ(frame[(120 + 10) * 800 + 70 + 240] >> 16, 255u);  // x & 0xFF = 240
    expect_logo_at(70, 120, 0x88);
}

using FramePasses = ShowOnSoftDevice;

// The top left corner of the first character of the first page, in lines
// first_line..last_line, that has a glyph and a space above it.
bool find_lone_glyph(int first_line, int last_line, int32_t page_y, int32_t* x, int32_t* y)
{
    for (int j = first_line * 28; j < (last_line + 1) * 28; ++j) {
        GlyphCell cell;
        if (!find_glyph_cell(scroll_text[j], &cell) || (j >= 28 && scroll_text[j - 28] != ' '))
            continue;
        *x = 176 + 16 * (j % 28);
        *y = page_y - 112 + 16 * (j / 28);
        return true;
    }
    return false;
}

TEST_F(FramePasses, LayersComposeInOrderEachWithItsBlend)
{
    // Every layer in flat colours: logo 0x40 grey, glyph cells 0x80 grey. A
    // first frame leaves the fade's blend factors set, as in a running show.
    fill_logo(0x00404040);
    fill_font_strip(0x00808080);
    render_frame();
    frame_state.shaking = false;
    frame_state.shake_frames = 500;
    frame_state.logo_dest_rect = GpuRect{70, 120, 730, 460};
    for (ScreenVertex& vertex : frame_state.fade_quad.vertices)
        vertex.diffuse = 0x00878787;  // this frame's step brings it to 0x88
    frame_state.border_distance = 400.0f;  // the band's inner edge on row 52.5
    border_state.border_angle = 0.0f;
    // Turning out but still facing the viewer: drawn as held, lines 0 and 1
    // under the band; its step then turns it and raises it by 2.
    page_scroller = PageScroller{0, PagePhase::spin_out, 0.0f, 250.0f, 132.0f, 0};
    render_frame();

    const uint32_t logo = faded(0x00404040, 0x88);
    const uint32_t border = faded(0x00252228, 0x88);
    EXPECT_EQ(pixel(100, 300), logo);
    EXPECT_EQ(pixel(400, 590), faded(0x00353338, 0x88));  // the mirrored band

    // Text adds the square of its colour to the logo: 0x40 + 0x80 x 0x80 / 255 = 0x80;
    // it is drawn where the page stood before this frame's step.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(find_lone_glyph(10, 13, 132, &x, &y));
    EXPECT_EQ(pixel(x + 5, y), faded(0x00808080, 0x88)) << x << "," << y;
    EXPECT_EQ(pixel(x + 5, y - 1), logo) << x << "," << y;

    // The border replaces the text below it.
    ASSERT_TRUE(find_lone_glyph(0, 1, 132, &x, &y));
    EXPECT_EQ(pixel(x + 5, y), border) << x << "," << y;

    // The tip of the deepest tooth, at distance 400 (231.25, 176.25), not yet
    // at 402, where this frame's fade step leaves it (232.09, 176.87).
    ASSERT_EQ(scroll_text[9 * 28 + 3], ' ');  // no text under the tip
    EXPECT_EQ(pixel(231, 175), border);
    EXPECT_EQ(pixel(232, 176), logo);

    EXPECT_EQ(page_scroller.page_y, 130.0f);
    EXPECT_EQ(frame_state.border_distance, 402.0f);
    EXPECT_EQ(border_state.border_angle, 0.01f);
}

TEST_F(FramePasses, AClickChangesTheFadeAndNothingElse)
{
    // The same 30 frames with and without a click after frame 10, in the
    // logo's first shake and the first page's rise: only the fade and the
    // border's distance may differ.
    struct Motion {
        GpuRect logo;
        float shake_phase, page_angle, page_y, page_distance, border_angle;
    };
    auto run = [](int click_after) {
        reset_frame_state();
        page_scroller = initial_page_scroller;
        border_state = BorderState{0.0f};
        std::vector<Motion> motions;
        for (int frame = 1; frame <= 30; ++frame) {
            render_frame();
            if (frame == click_after)
                frame_state.running = false;
            motions.push_back({frame_state.logo_dest_rect, frame_state.shake_phase,
                               page_scroller.page_angle, page_scroller.page_y,
                               page_scroller.page_distance, border_state.border_angle});
        }
        return motions;
    };
    const std::vector<Motion> steady = run(0);
    const std::vector<Motion> clicked = run(10);
    EXPECT_TRUE(frame_state.shaking);
    EXPECT_EQ(frame_state.fade_quad.vertices[0].diffuse, 0u);
    for (size_t i = 0; i < steady.size(); ++i) {
        const Motion& a = steady[i];
        const Motion& b = clicked[i];
        EXPECT_EQ(a.logo.left, b.logo.left) << i;
        EXPECT_EQ(a.logo.top, b.logo.top) << i;
        EXPECT_EQ(a.shake_phase, b.shake_phase) << i;
        EXPECT_EQ(a.page_angle, b.page_angle) << i;
        EXPECT_EQ(a.page_y, b.page_y) << i;
        EXPECT_EQ(a.page_distance, b.page_distance) << i;
        EXPECT_EQ(a.border_angle, b.border_angle) << i;
    }
}

}  // namespace
