#include "platform/virtual/window_virtual.h"

#include <deque>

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
};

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

void window_present_frame(PlatformWindow* window, const uint32_t*, int32_t, int32_t, int32_t)
{
    if (window)
        ++window->record.frames_presented;
}
