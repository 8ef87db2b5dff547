// The text and border passes on the software device at 800 x 600, headless:
// a held page with every position drawn (the worst case; the built-in pages
// draw at most 211 characters) and both border sets at rest.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gpu.h"
#include "platform/virtual/window_virtual.h"
#include "render/border.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

namespace {

bool set_up(benchmark::State& state)
{
    virtual_window_reset();
    if (!setup_display(window_create("Kestrune", screen_width, screen_height), false)) {
        state.SkipWithError("the software display could not be set up");
        return false;
    }
    reset_frame_state();
    build_text_grid();
    gpu_begin_scene(display.device);
    return true;
}

void tear_down()
{
    gpu_end_scene(display.device);
    release_display(false);
}

void draw_full_held_page(benchmark::State& state)
{
    if (!set_up(state))
        return;
    std::vector<uint8_t> text(page_characters, 'm');
    page_scroller = PageScroller{0, PagePhase::hold, 0.0f, 250.0f, 272.0f, 350};
    gpu_set_render_state(display.device, GpuRenderState::src_blend, GPU_BLEND_SRCCOLOR);
    for (auto _ : state)
        draw_page_text(text.data(), text.size());
    tear_down();
}

void draw_resting_border(benchmark::State& state)
{
    if (!set_up(state))
        return;
    gpu_set_render_state(display.device, GpuRenderState::alpha_blend_enable, 0);
    for (auto _ : state) {
        frame_state.border_distance = 330.0f;
        draw_border();
    }
    tear_down();
}

}  // namespace

BENCHMARK(draw_full_held_page)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(draw_resting_border)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
