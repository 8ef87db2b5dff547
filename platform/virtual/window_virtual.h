#pragma once
// The headless window: no screen, no pacing. Tests and the capture tool queue
// the messages a user would cause and read back what the show did.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

// Forgets every queued message, count and record, as if the process had just started.
void virtual_window_reset();

// Delivers message once at least at_frame frames have been presented (0: at once).
void virtual_window_inject(WindowMessage message, uint64_t at_frame);
// Makes window_create (or window_open_display) fail until set back to false.
void virtual_window_fail_create(bool fail);
void virtual_window_fail_display(bool fail);
// Minimises (true) or restores the window, as a user would.
void virtual_window_set_hidden(bool hidden);

// Makes the window offer memory of its own for frames (window_frame_pixels), rows
// pitch_pixels apart, as a desktop window that shows frames without a copy does;
// 0 (the default) offers none. Each frame gets the other of two buffers, filled
// with offered_frame_filler (rows to their full pitch), so a frame that leaves
// a pixel unwritten or relies on an earlier frame's pixels shows.
void virtual_window_offer_frame_memory(int32_t pitch_pixels);
constexpr uint32_t offered_frame_filler = 0xA5C3E1F7;

struct VirtualWindowRecord {
    bool created;
    bool shown;
    bool destroyed;
    bool cursor_hidden;
    bool display_open;
    uint64_t frames_presented;
    uint64_t frames_presented_in_place;  // from the memory the window offered
    // The padding past each row's width in the offered buffers is still the filler.
    bool offered_padding_intact = true;
    uint64_t milliseconds_slept;
    std::string message_box_caption;  // empty when no box was shown
    std::string message_box_text;
    std::vector<std::string>
        calls;  // "create", "open_display", "sleep 1000", "hide_cursor", "show", ...
};
const VirtualWindowRecord& virtual_window_record();
