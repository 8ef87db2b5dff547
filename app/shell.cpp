/*
 * Runs the show from window creation to release, with its state in the global shell. A successful
 * shell_start must come before the first shell_run_pass. Leaving goes through messages: a click
 * clears the running flag, the finished fade sends a close, destruction posts quit, and taking
 * quit ends the loop.
 */
#include "app/shell.h"

#include "assets/assets.h"
#include "audio/output_ring.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "platform/gpu.h"
#include "render/border.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/text_pages.h"

Shell shell;

// The accent in the caption is the acute accent U+00B4, as the show has always spelt it.
const char* const setup_failure_caption = "Couldn\xC2\xB4t set up DirectX.";
const char* const setup_failure_text = "What the...?!";

void window_proc(WindowMessage message)
{
    switch (message) {
    case WindowMessage::destroy:
        window_post_quit(shell.window);
        break;
    case WindowMessage::left_button_down:
        frame_state.running = false;
        break;
    default:
        break;
    }
    window_default_action(shell.window, message);
}

bool shell_start(const ShellOptions& options)
{
    // shell_stop reads the old song pointer, so it must run before a second start overwrites it.
    shell = Shell{};
    // Every animation from its first step, also when the show starts again.
    reset_frame_state();
    page_scroller = initial_page_scroller;
    border_state = BorderState{};
    shell.window = window_create("Kestrune", screen_width, screen_height);
    if (!setup_display(shell.window, false)) {
        window_message_box(setup_failure_caption, setup_failure_text);
        release_display(false);
        return false;
    }
    set_file_callbacks(mem_open, mem_close, mem_read, mem_seek, mem_tell);
    // A null song does not end the start; it goes on to start_playback as it is.
    shell.song = song_create(builtin_module, nullptr);
    build_text_grid();
    if (!options.skip_start_pause)
        window_sleep_ms(1000);
    start_playback(shell.song);
    window_hide_cursor();
    window_show(shell.window);
    return true;
}

void shell_run_idle_pass()
{
    if (fade_out_finished())
        window_send_close(shell.window);
    // Three separate questions, so that a device lost during this frame is
    // handled in the same pass.
    if (gpu_test_cooperative_level(display.device) == GpuResult::ok) {
        render_frame();
        // Unchanged when the device is unusable, so a caller waiting for one more frame must run
        // further passes.
        ++shell.frames_rendered;
    }
    if (gpu_test_cooperative_level(display.device) == GpuResult::device_lost)
        window_sleep_ms(1);
    if (gpu_test_cooperative_level(display.device) == GpuResult::device_not_reset) {
        // The display is released before the reset and set up again after it; the frame count and
        // animations carry on.
        release_display(true);
        gpu_reset(display.device, &display.present_params);
        setup_display(shell.window, true);
    }
}

bool shell_run_pass()
{
    // A message uses up the pass: with three waiting, the next frame is drawn in the fourth.
    if (window_peek_message(shell.window, &shell.message)) {
        if (shell.message == WindowMessage::quit)
            return false;
        window_proc(shell.message);
        return true;
    }
    shell_run_idle_pass();
    return true;
}

int shell_stop()
{
    stop_playback(shell.song);
    release_display(false);
    return 0;
}

int shell_main(const ShellOptions& options)
{
    // A failed start has already released the display, so shell_stop is left out.
    if (!shell_start(options))
        return 0;
    while (shell_run_pass()) {
    }
    return shell_stop();
}
