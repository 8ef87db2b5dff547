#pragma once
// What the browser's frame loop needs of the web window beyond the seam: the
// browser calls the page once per display refresh, and the show's own clock
// says how many frames are due at that moment.
#include <cstdint>

#include "platform/window.h"

// Frames to run now, by a steady clock at the display's rate: one per period
// however often the browser calls, and after a stall (a hidden tab, a long
// pause) the clock starts afresh instead of racing through the missed frames.
int32_t web_window_frames_due(PlatformWindow* window, double now_ms);

// Puts the newest presented frame on the canvas; nothing when no new frame came.
void web_window_show_frame(PlatformWindow* window);

// The newest presented frame as 800 x 600 RGBA bytes (what the canvas shows),
// null before the first.
const uint8_t* web_window_frame_rgba(PlatformWindow* window);

// Asks the page to offer a start: the prompt over the dimmed canvas.
void web_window_offer_start(const char* prompt);
