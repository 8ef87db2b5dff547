#include "platform/virtual/window_virtual.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/window_queue.h"

struct PlatformWindow {
    VirtualWindowRecord record;
    WindowQueue posted;  // sent and posted by the show itself
    struct Injected {
        WindowMessage message;
        uint64_t at_frame;
    };
    std::deque<Injected> injected;  // caused by the "user", in order
    bool fail_create;
    bool fail_display;
    bool hidden;
    int32_t offered_pitch_pixels;
    int32_t offered_width;
    int32_t offered_height;
    std::vector<uint32_t> offered[2];
    int32_t offered_last;  // which of the two was handed out last
    const uint32_t* handed_out;
};

namespace {

bool padding_intact(const PlatformWindow& window, const std::vector<uint32_t>& buffer)
{
    for (int32_t y = 0; y < window.offered_height; ++y) {
        const uint32_t* row = buffer.data() + size_t(y) * size_t(window.offered_pitch_pixels);
        if (!std::all_of(row + window.offered_width, row + window.offered_pitch_pixels,
                         [](uint32_t p) { return p == offered_frame_filler; }))
            return false;
    }
    return true;
}

}  // namespace

namespace {

PlatformWindow the_window;

}  // namespace

WindowQueue* window_queue(PlatformWindow* window)
{
    return &window->posted;
}

void virtual_window_reset()
{
    the_window = PlatformWindow{};
}

void virtual_window_inject(WindowMessage message, uint64_t at_frame)
{
    the_window.injected.push_back({message, at_frame});
}

void virtual_window_fail_create(bool fail)
{
    the_window.fail_create = fail;
}

void virtual_window_fail_display(bool fail)
{
    the_window.fail_display = fail;
}

void virtual_window_offer_frame_memory(int32_t pitch_pixels)
{
    the_window.offered_pitch_pixels = pitch_pixels > 0 ? pitch_pixels : 0;
    the_window.offered[0].clear();
    the_window.offered[1].clear();
    the_window.handed_out = nullptr;
}

uint32_t* window_frame_pixels(PlatformWindow* window, int32_t width, int32_t height,
                              int32_t* pitch_bytes)
{
    if (!window || window->offered_pitch_pixels < width || width <= 0 || height <= 0)
        return nullptr;
    window->offered_width = width;
    window->offered_height = height;
    window->offered_last ^= 1;
    std::vector<uint32_t>& buffer = window->offered[window->offered_last];
    if (!buffer.empty() && !padding_intact(*window, buffer))
        window->record.offered_padding_intact = false;
    buffer.assign(size_t(window->offered_pitch_pixels) * size_t(height), offered_frame_filler);
    window->handed_out = buffer.data();
    if (pitch_bytes)
        *pitch_bytes = window->offered_pitch_pixels * 4;
    return buffer.data();
}

void virtual_window_set_hidden(bool hidden)
{
    the_window.hidden = hidden;
}

const VirtualWindowRecord& virtual_window_record()
{
    return the_window.record;
}

PlatformWindow* window_create(const char*, int32_t, int32_t)
{
    if (the_window.fail_create)
        return nullptr;
    the_window.record.created = true;
    the_window.record.calls.push_back("create");
    return &the_window;
}

void window_show(PlatformWindow* window)
{
    if (!window || window->record.destroyed)
        return;
    window->record.shown = true;
    window->record.calls.push_back("show");
}

bool window_is_hidden(PlatformWindow* window)
{
    return window && window->hidden && window->record.shown;
}

bool window_peek_message(PlatformWindow* window, WindowMessage* message)
{
    if (!window || !message)
        return false;
    if (window_queue_take(window, message))
        return true;
    if (!window->injected.empty() &&
        window->injected.front().at_frame <= window->record.frames_presented) {
        *message = window->injected.front().message;
        window->injected.pop_front();
        return true;
    }
    return false;
}

void window_default_action(PlatformWindow* window, WindowMessage message)
{
    if (!window || message != WindowMessage::close || window->record.destroyed)
        return;
    window->record.destroyed = true;
    window->record.shown = false;
    window->record.calls.push_back("destroy");
    window_queue_send(window, WindowMessage::destroy);
}

void window_hide_cursor()
{
    the_window.record.cursor_hidden = true;
    the_window.record.calls.push_back("hide_cursor");
}

void window_message_box(const char* caption, const char* text)
{
    the_window.record.message_box_caption = caption ? caption : "";
    the_window.record.message_box_text = text ? text : "";
    the_window.record.calls.push_back("message_box");
}

void window_sleep_ms(uint32_t milliseconds)
{
    // Headless runs keep no time: the sleep is only counted.
    the_window.record.milliseconds_slept += milliseconds;
    the_window.record.calls.push_back("sleep " + std::to_string(milliseconds));
}

bool window_open_display(PlatformWindow* window, int32_t width, int32_t height, int32_t)
{
    if (!window || window->fail_display || width <= 0 || height <= 0)
        return false;
    window->record.display_open = true;
    window->record.calls.push_back("open_display");
    return true;
}

void window_present_frame(PlatformWindow* window, const uint32_t* pixels, int32_t, int32_t,
                          int32_t)
{
    if (!window)
        return;
    ++window->record.frames_presented;
    if (pixels && pixels == window->handed_out) {
        ++window->record.frames_presented_in_place;
        if (!padding_intact(*window, window->offered[window->offered_last]))
            window->record.offered_padding_intact = false;
    }
}
