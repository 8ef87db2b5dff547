// render_frame on the software device at 800 x 600, headless.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/virtual/window_virtual.h"
#include "render/border.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

namespace {

bool set_up_show(benchmark::State& state)
{
    virtual_window_reset();
    PlatformWindow* window = window_create("Kestrune", screen_width, screen_height);
    if (!setup_display(window, false)) {
        state.SkipWithError("the software display could not be set up");
        return false;
    }
    reset_frame_state();
    page_scroller = initial_page_scroller;
    border_state = BorderState{0.0f};
    build_text_grid();
    return true;
}

// The show from its first frame on: the fade-in, the first page rising.
void render_one_frame(benchmark::State& state)
{
    if (!set_up_show(state))
        return;
    for (auto _ : state)
        render_frame();
    release_display(false);
}

// The steady picture: full fade, border at rest and turning, the first page
// held facing the viewer for as long as the benchmark runs.
void render_steady_frame(benchmark::State& state)
{
    if (!set_up_show(state))
        return;
    for (int frame = 0; frame < 135; ++frame)
        render_frame();
    page_scroller = PageScroller{0, PagePhase::hold, 0.0f, 250.0f, 272.0f, INT32_MAX};
    for (auto _ : state)
        render_frame();
    release_display(false);
}

}  // namespace

BENCHMARK(render_one_frame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(render_steady_frame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
