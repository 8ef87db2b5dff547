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

struct VirtualWindowRecord {
    bool created;
    bool shown;
    bool destroyed;
    bool cursor_hidden;
    bool display_open;
    uint64_t frames_presented;
    uint64_t milliseconds_slept;
    std::string message_box_caption;  // empty when no box was shown
    std::string message_box_text;
    std::vector<std::string>
        calls;  // "create", "open_display", "sleep 1000", "hide_cursor", "show", ...
};
const VirtualWindowRecord& virtual_window_record();
