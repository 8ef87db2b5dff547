#pragma once
// The display set up on the software device behind the headless window, with
// every piece of show state back at its start, so a test can draw a pass or
// whole frames and read back exactly what a user would see.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/gpu.h"
#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/window_virtual.h"
#include "render/border.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

class ShowOnSoftDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        virtual_window_reset();
        ASSERT_TRUE(setup_display(window_create("Kestrune", 800, 600), false));
        reset_frame_state();
        page_scroller = initial_page_scroller;
        border_state = BorderState{0.0f};
        build_text_grid();
    }

    void TearDown() override
    {
        release_display(false);
        virtual_window_reset();
    }

    // One pass alone on a cleared back buffer, blended as the frame blends text
    // (additive squared) or as it draws the border (opaque), then presented.
    void present_pass(uint32_t background, bool text_blend, const std::function<void()>& pass)
    {
        GpuDevice* device = display.device;
        gpu_clear(device, background);
        gpu_begin_scene(device);
        gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, text_blend ? 1 : 0);
        gpu_set_render_state(device, GpuRenderState::dest_blend, GPU_BLEND_ONE);
        gpu_set_render_state(device, GpuRenderState::src_blend, GPU_BLEND_SRCCOLOR);
        pass();
        gpu_end_scene(device);
        gpu_present(device);
    }

    uint32_t pixel(int32_t x, int32_t y) const
    {
        int32_t width = 0, height = 0;
        const uint32_t* frame = soft_gpu_presented_frame(display.device, &width, &height);
        if (!frame || x < 0 || y < 0 || x >= width || y >= height)
            return 0xFFFFFFFF;
        return frame[size_t(y) * size_t(width) + size_t(x)];
    }

    // Paints the font texture's glyph rows in one colour where the font strip
    // lies, so coverage does not depend on the artwork; what lies beyond the
    // strip stays as set up.
    void fill_font_strip(uint32_t colour)
    {
        int32_t pitch_bytes = 0;
        uint32_t* texels = gpu_lock_texture(display.font_texture, &pitch_bytes);
        ASSERT_NE(texels, nullptr);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 444; ++x)
                texels[y * (pitch_bytes / 4) + x] = colour;
        gpu_unlock_texture(display.font_texture);
    }

    void fill_font_strip_white() { fill_font_strip(0x00FFFFFF); }

    // The whole logo surface in one colour.
    void fill_logo(uint32_t colour)
    {
        int32_t pitch_bytes = 0;
        uint32_t* pixels = gpu_lock_surface(display.logo_surface, &pitch_bytes);
        ASSERT_NE(pixels, nullptr);
        for (int32_t y = 0; y < 340; ++y)
            for (int32_t x = 0; x < 660; ++x)
                pixels[y * (pitch_bytes / 4) + x] = colour;
        gpu_unlock_surface(display.logo_surface);
    }
};
