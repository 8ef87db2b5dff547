#pragma once
// The show's start-up, main loop and shut-down over the window and display seams.
// The show runs shell_main; the capture tool and tests drive the same steps one
// pass at a time, headless, through shell_start / shell_run_pass / shell_stop.
#include <cstdint>

#include "module/module.h"
#include "platform/window.h"

struct ShellOptions {
    bool skip_start_pause;  // leave out the one-second pause before playback starts
};

struct Shell {
    PlatformWindow* window;  // the show window; also the device window
    Song* song;              // the built-in module, null when it did not load
    WindowMessage message;   // the last message taken by the loop
    // Frames the idle passes have rendered since shell_start, each ending in its
    // present; only a device lost during a frame keeps that one from being seen.
    uint64_t frames_rendered;
};

extern Shell shell;

extern const char* const setup_failure_caption;
extern const char* const setup_failure_text;

// Runs the whole show and returns the process exit code (0, also when the
// display cannot be set up).
int shell_main(const ShellOptions& options);

// Everything up to the window being shown. False when the display cannot be
// set up: the message box has been shown and nothing else was started.
bool shell_start(const ShellOptions& options);
// One pass of the main loop: one message, or else one idle pass. False once the
// quit message has been taken.
bool shell_run_pass();
// Closes the window once the fade-out is over, renders and presents a frame
// while the device is usable (counted in shell.frames_rendered), and looks
// after a lost device.
void shell_run_idle_pass();
// Stops playback, releases the display, returns the exit code.
int shell_stop();

void window_proc(WindowMessage message);
