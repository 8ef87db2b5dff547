#pragma once
// The show window: creation, messages, the cursor, the start-up message box,
// sleeping, and presentation of finished frames. One window per process.
// A null window is accepted everywhere and does nothing; nothing here throws.
#include <cstdint>

struct PlatformWindow;

enum class WindowMessage : uint8_t {
    none,
    left_button_down,
    close,    // the user or the system asks the window to close
    destroy,  // the window is gone
    quit,     // the message loop ends
    other,    // anything else, keys included
};

// How window_create makes the show window: the fullscreen show (the default), or
// an ordinary desktop window that can be resized, the picture scaled to fit it.
// Set before window_create; offered by the desktop backend only.
enum class WindowStyle : uint8_t { fullscreen, desktop };
void window_set_style(WindowStyle style);

// Creates the window, still hidden. Null when no window can be made.
PlatformWindow* window_create(const char* title, int32_t width, int32_t height);
void window_show(PlatformWindow* window);
// True while the shown window is minimised or hidden, so nothing drawn would be
// seen: a display device counts itself lost meanwhile.
bool window_is_hidden(PlatformWindow* window);

// Takes the next waiting message without blocking; false when none waits.
bool window_peek_message(PlatformWindow* window, WindowMessage* message);
// What the system does with a message the show does not handle itself: a close
// destroys the window (which then sends destroy); everything else is ignored.
void window_default_action(PlatformWindow* window, WindowMessage message);
// Asks the window to close; the close message is the next one taken.
void window_send_close(PlatformWindow* window);
// Queues quit behind every waiting message.
void window_post_quit(PlatformWindow* window);

void window_hide_cursor();
// Blocks until dismissed. Where no box can be shown, both lines go to stderr.
void window_message_box(const char* caption, const char* text);
void window_sleep_ms(uint32_t milliseconds);

// Takes over the display for frames of width x height at refresh_hz. False when
// the window cannot show such frames.
bool window_open_display(PlatformWindow* window, int32_t width, int32_t height, int32_t refresh_hz);
// Shows one finished frame (0x00RRGGBB pixels, pitch in bytes) and returns when
// the next may be drawn: at the vertical blank where the display runs at the
// requested rate, otherwise on a steady clock at that rate.
void window_present_frame(PlatformWindow* window, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t pitch_bytes);
