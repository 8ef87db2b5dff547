// render_frame on the software device at 800 x 600, headless.
#include <benchmark/benchmark.h>

#include "platform/virtual/window_virtual.h"
#include "render/display.h"
#include "render/frame.h"

namespace {

void render_one_frame(benchmark::State& state)
{
    virtual_window_reset();
    PlatformWindow* window = window_create("Kestrune", screen_width, screen_height);
    if (!setup_display(window, false)) {
        state.SkipWithError("the software display could not be set up");
        return;
    }
    reset_frame_state();
    for (auto _ : state)
        render_frame();
    release_display(false);
}

}  // namespace

BENCHMARK(render_one_frame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
