// The show window in the browser: the page's canvas, the left click on it, and
// frames handed over for the frame loop to show at the next display refresh.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>
#include <string>

#include "platform/web/window_web.h"
#include "platform/window_queue.h"

struct PlatformWindow {
    bool shown;
    bool destroyed;
    int32_t frame_width;
    int32_t frame_height;
    uint8_t* rgba;  // the newest presented frame, as the canvas takes it
    // The device's newest frame, converted only when shown: of two frames run
    // in one display refresh only the second is ever seen.
    const uint32_t* pending_pixels;
    int32_t pending_pitch_bytes;
    bool frame_is_new;  // rgba has not been put on the canvas yet
    bool has_frame;
    double frame_period_ms;
    double next_frame_ms;
    WindowQueue posted;
};

namespace {

PlatformWindow the_window;
bool click_listener_set;

// Behind this, a page so late that the frames would have to race is taken as
// stalled: a browser that calls at 20 Hz or more still gets every frame.
constexpr double frames_before_stall = 4.0;

EM_BOOL on_mouse_down(int, const EmscriptenMouseEvent* event, void*)
{
    PlatformWindow* window = &the_window;
    if (!window->shown || window->destroyed)
        return EM_FALSE;
    window_queue_post(window, event->button == 0 ? WindowMessage::left_button_down
                                                 : WindowMessage::other);
    return EM_TRUE;
}

// clang-format off
EM_JS(void, put_frame_on_canvas, (const uint8_t* rgba, int32_t width, int32_t height), {
    var canvas = Module['canvas'];
    if (!canvas)
        return;
    var context = canvas.getContext('2d');
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    context.putImageData(new ImageData(bytes, width, height), 0, 0);
});

EM_JS(void, set_canvas_cursor, (int visible), {
    var canvas = Module['canvas'];
    if (canvas)
        canvas.style.cursor = visible ? 'default' : 'none';
});

EM_JS(void, show_prompt, (const char* text), {
    if (Module['offerStart'])
        Module['offerStart'](UTF8ToString(text));
});
// clang-format on

}  // namespace

PlatformWindow* window_create(const char*, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    if (!click_listener_set) {
        emscripten_set_mousedown_callback("#canvas", nullptr, EM_FALSE, on_mouse_down);
        click_listener_set = true;
    }
    the_window.shown = false;
    the_window.destroyed = false;
    the_window.posted.messages.clear();
    return &the_window;
}

void window_show(PlatformWindow* window)
{
    if (!window)
        return;
    window->shown = true;
    window->next_frame_ms = emscripten_get_now();
}

// The browser itself stops the page's frames while its tab is hidden.
bool window_is_hidden(PlatformWindow*)
{
    return false;
}

WindowQueue* window_queue(PlatformWindow* window)
{
    return &window->posted;
}

bool window_peek_message(PlatformWindow* window, WindowMessage* message)
{
    return window_queue_take(window, message);
}

void window_default_action(PlatformWindow* window, WindowMessage message)
{
    if (!window || message != WindowMessage::close || window->destroyed)
        return;
    window->destroyed = true;
    window->shown = false;
    set_canvas_cursor(1);
    window_queue_send(window, WindowMessage::destroy);
}

void window_hide_cursor()
{
    set_canvas_cursor(0);
}

void window_message_box(const char* caption, const char* text)
{
    std::string both = std::string(caption) + " " + text;
    show_prompt(both.c_str());
}

void window_sleep_ms(uint32_t milliseconds)
{
    // The page's only thread may not sleep; the browser build leaves out the
    // start-up pause, and the software device is never lost, so this wait is
    // never long.
    const double until = emscripten_get_now() + milliseconds;
    while (emscripten_get_now() < until) {
    }
}

bool window_open_display(PlatformWindow* window, int32_t width, int32_t height, int32_t refresh_hz)
{
    if (!window || width <= 0 || height <= 0 || refresh_hz <= 0)
        return false;
    if (!window->rgba || width != window->frame_width || height != window->frame_height) {
        std::free(window->rgba);
        window->rgba = static_cast<uint8_t*>(std::calloc(size_t(width) * size_t(height), 4));
        if (!window->rgba)
            return false;
        window->has_frame = false;
        window->pending_pixels = nullptr;
    }
    if (emscripten_set_canvas_element_size("#canvas", width, height) != EMSCRIPTEN_RESULT_SUCCESS)
        return false;
    window->frame_width = width;
    window->frame_height = height;
    window->frame_period_ms = 1000.0 / refresh_hz;
    window->next_frame_ms = emscripten_get_now();
    return true;
}

void window_present_frame(PlatformWindow* window, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t pitch_bytes)
{
    if (!window || !window->rgba || !pixels || width != window->frame_width ||
        height != window->frame_height)
        return;
    window->pending_pixels = pixels;
    window->pending_pitch_bytes = pitch_bytes;
    window->frame_is_new = true;
    window->has_frame = true;
}

namespace {

// The device keeps its presented frame until the next Present or its release,
// and the shell shows or reads a frame before either.
void convert_pending_frame(PlatformWindow* window)
{
    if (!window->pending_pixels)
        return;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(window->pending_pixels);
    uint32_t* out = reinterpret_cast<uint32_t*>(window->rgba);
    for (int32_t y = 0; y < window->frame_height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(
            source + size_t(y) * size_t(window->pending_pitch_bytes));
        for (int32_t x = 0; x < window->frame_width; ++x) {
            const uint32_t p = row[x];  // 0x00RRGGBB; the canvas wants R, G, B, A in memory
            *out++ = 0xFF000000u | (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
    }
    window->pending_pixels = nullptr;
}

}  // namespace

int32_t web_window_frames_due(PlatformWindow* window, double now_ms)
{
    if (!window || window->frame_period_ms <= 0)
        return 0;
    const double period = window->frame_period_ms;
    if (now_ms - window->next_frame_ms > frames_before_stall * period)
        window->next_frame_ms = now_ms;
    // Half a period of slack, so that a display running at the show's own rate
    // gets one frame per refresh despite jitter in the browser's timestamps.
    int32_t due = 0;
    while (window->next_frame_ms <= now_ms + period / 2) {
        window->next_frame_ms += period;
        ++due;
    }
    return due;
}

void web_window_show_frame(PlatformWindow* window)
{
    if (!window || !window->frame_is_new)
        return;
    convert_pending_frame(window);
    window->frame_is_new = false;
    put_frame_on_canvas(window->rgba, window->frame_width, window->frame_height);
}

const uint8_t* web_window_frame_rgba(PlatformWindow* window)
{
    if (!window || !window->has_frame)
        return nullptr;
    convert_pending_frame(window);
    return window->rgba;
}

void web_window_offer_start(const char* prompt)
{
    show_prompt(prompt);
}
