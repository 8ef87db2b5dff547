// The show in a web page. The browser owns the loop: it calls the page once per
// display refresh, and each call runs the frames the show's clock says are due,
// one shell pass after another, exactly as the desktop loop runs them. Sound
// needs a click first, so the page opens on the show's picture, dimmed, with a
// prompt; the click starts the show from its beginning, and at its end the page
// offers to start again.
#include <emscripten.h>
#include <emscripten/html5.h>

#include "app/shell.h"
#include "platform/web/window_web.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

extern "C" int web_step_frame();

namespace {

bool show_running;

// clang-format off
EM_JS(int, frames_stepped_by_page, (), {
    return Module['stepFrames'] ? 1 : 0;
});
// clang-format on

// The first frame as it looks once the fade-in is complete: logo and border
// in place, behind the prompt.
void show_opening_picture()
{
    PlatformWindow* window = window_create("Kestrune", screen_width, screen_height);
    if (!setup_display(window, false)) {
        release_display(false);
        return;
    }
    build_text_grid();
    reset_frame_state();
    for (ScreenVertex& vertex : frame_state.fade_quad.vertices)
        vertex.diffuse = fade_full;
    frame_state.border_distance = 330.0f;  // 60 + 2 x 135: where the fade-in leaves it
    render_frame();
    web_window_show_frame(window);
    release_display(false);
}

void end_show()
{
    web_window_show_frame(shell.window);
    shell_stop();
    show_running = false;
    web_window_offer_start("Click to start again");
}

EM_BOOL on_animation_frame(double now_ms, void*)
{
    if (!show_running)
        return EM_FALSE;
    const int32_t due = web_window_frames_due(shell.window, now_ms);
    for (int32_t i = 0; i < due && show_running; ++i)
        web_step_frame();
    if (show_running)
        web_window_show_frame(shell.window);
    return show_running ? EM_TRUE : EM_FALSE;
}

}  // namespace

// Runs the shell until one more frame has been presented. 0 once the show has
// ended (the page then offers to start again), else 1.
extern "C" EMSCRIPTEN_KEEPALIVE int web_step_frame()
{
    if (!show_running)
        return 0;
    const uint64_t before = shell.frames_rendered;
    while (shell.frames_rendered == before) {
        if (!shell_run_pass()) {
            end_show();
            return 0;
        }
    }
    return 1;
}

// The page's prompt was clicked: the show starts from its first frame and its
// first sample. The click is what lets the page start its sound.
extern "C" EMSCRIPTEN_KEEPALIVE void web_start_show()
{
    if (show_running)
        return;
    // The desktop's one-second pause lets a fullscreen mode settle; a page has
    // none, and the page's only thread may not wait.
    if (!shell_start(ShellOptions{true}))
        return;
    show_running = true;
    if (!frames_stepped_by_page())
        emscripten_request_animation_frame_loop(on_animation_frame, nullptr);
}

// Shows the newest frame on the canvas (for a page that steps frames itself).
extern "C" EMSCRIPTEN_KEEPALIVE void web_show_frame()
{
    web_window_show_frame(shell.window);
}

// The newest frame as 800 x 600 RGBA bytes, as the canvas shows it.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* web_frame_rgba()
{
    return web_window_frame_rgba(shell.window);
}

// Frames the show has presented since it started.
extern "C" EMSCRIPTEN_KEEPALIVE double web_frames_presented()
{
    return static_cast<double>(shell.frames_rendered);
}

int main()
{
    show_opening_picture();
    web_window_offer_start("Click to start");
    return 0;
}
