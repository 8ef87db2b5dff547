// The show window on Linux: fullscreen, a picture of fixed size shown at its own
// size where the display offers that mode, else centred on the desktop and scaled
// by whole steps with black around it.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <deque>
#include <thread>

#include "platform/window.h"

struct PlatformWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    int32_t frame_width;
    int32_t frame_height;
    bool video_ready;
    bool paced_by_vertical_blank;
    bool destroyed;
    bool cover_desktop;  // fullscreen on the desktop rather than in a mode of our size
    SDL_Rect desktop_bounds;
    std::chrono::steady_clock::duration frame_period;
    std::chrono::steady_clock::time_point next_frame;
    std::deque<WindowMessage> posted;
};

namespace {

PlatformWindow the_window;

void release_presentation(PlatformWindow* window)
{
    if (window->texture)
        SDL_DestroyTexture(window->texture);
    if (window->renderer)
        SDL_DestroyRenderer(window->renderer);
    window->texture = nullptr;
    window->renderer = nullptr;
}

bool find_exact_mode(int display, int32_t width, int32_t height, int32_t refresh_hz,
                     SDL_DisplayMode* found)
{
    bool any = false;
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) != 0 || mode.w != width || mode.h != height)
            continue;
        if (!any || mode.refresh_rate == refresh_hz) {
            *found = mode;
            any = true;
        }
    }
    return any;
}

// With no display to reach, SDL falls back on drivers that show nothing: the
// show would then play its music unseen instead of saying it cannot start.
bool shows_nothing_unasked()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return !asked || std::strcmp(asked, driver) != 0;
}

}  // namespace

PlatformWindow* window_create(const char* title, int32_t width, int32_t height)
{
    if (!the_window.video_ready) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return nullptr;
        the_window.video_ready = true;
    }
    if (!the_window.window) {
        the_window.window =
            SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
        if (!the_window.window)
            return nullptr;
    }
    the_window.destroyed = false;
    return &the_window;
}

void window_show(PlatformWindow* window)
{
    if (!window || !window->window)
        return;
    SDL_ShowWindow(window->window);
    if (window->cover_desktop) {
        // Without a window manager nothing honours the fullscreen request: place
        // the window over the display ourselves (only possible while not fullscreen).
        SDL_SetWindowFullscreen(window->window, 0);
        SDL_SetWindowPosition(window->window, window->desktop_bounds.x, window->desktop_bounds.y);
        SDL_SetWindowSize(window->window, window->desktop_bounds.w, window->desktop_bounds.h);
        SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_RaiseWindow(window->window);
    window->next_frame = std::chrono::steady_clock::now();
}

bool window_peek_message(PlatformWindow* window, WindowMessage* message)
{
    if (!window || !message)
        return false;
    if (!window->posted.empty()) {
        *message = window->posted.front();
        window->posted.pop_front();
        return true;
    }
    if (!window->video_ready)
        return false;
    SDL_Event event;
    if (!SDL_PollEvent(&event))
        return false;
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        *message = event.button.button == SDL_BUTTON_LEFT ? WindowMessage::left_button_down
                                                          : WindowMessage::other;
        break;
    case SDL_QUIT:
        // The window manager's close (and an interrupt) end the show at once.
        *message = window->destroyed ? WindowMessage::other : WindowMessage::close;
        break;
    default:
        *message = WindowMessage::other;
        break;
    }
    return true;
}

void window_default_action(PlatformWindow* window, WindowMessage message)
{
    if (!window || message != WindowMessage::close || window->destroyed)
        return;
    release_presentation(window);
    if (window->window)
        SDL_DestroyWindow(window->window);
    window->window = nullptr;
    window->destroyed = true;
    window->posted.push_front(WindowMessage::destroy);
}

void window_send_close(PlatformWindow* window)
{
    if (window)
        window->posted.push_front(WindowMessage::close);
}

void window_post_quit(PlatformWindow* window)
{
    if (window)
        window->posted.push_back(WindowMessage::quit);
}

void window_hide_cursor()
{
    SDL_ShowCursor(SDL_DISABLE);
}

void window_message_box(const char* caption, const char* text)
{
    if (SDL_ShowSimpleMessageBox(0, caption, text, nullptr) != 0)
        std::fprintf(stderr, "%s\n%s\n", caption, text);
}

void window_sleep_ms(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool window_open_display(PlatformWindow* window, int32_t width, int32_t height, int32_t refresh_hz)
{
    if (!window || !window->window || width <= 0 || height <= 0 || refresh_hz <= 0 ||
        shows_nothing_unasked())
        return false;
    release_presentation(window);
    const int display = SDL_GetWindowDisplayIndex(window->window);
    if (display < 0)
        return false;

    SDL_DisplayMode mode;
    bool vertical_blank = false;
    if (find_exact_mode(display, width, height, refresh_hz, &mode)) {
        if (SDL_SetWindowDisplayMode(window->window, &mode) != 0 ||
            SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN) != 0)
            return false;
        vertical_blank = mode.refresh_rate == refresh_hz;
    } else {
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(display, &desktop) != 0 || desktop.w < width ||
            desktop.h < height)
            return false;
        // Cover the display ourselves first, so that the window fills it even
        // where no window manager honours the fullscreen request.
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(display, &bounds) == 0) {
            SDL_SetWindowPosition(window->window, bounds.x, bounds.y);
            SDL_SetWindowSize(window->window, bounds.w, bounds.h);
            window->cover_desktop = true;
            window->desktop_bounds = bounds;
        }
        if (SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return false;
        vertical_blank = desktop.refresh_rate == refresh_hz;
    }

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    const Uint32 flags = vertical_blank ? SDL_RENDERER_PRESENTVSYNC : 0;
    window->renderer = SDL_CreateRenderer(window->window, -1, flags);
    if (!window->renderer)
        return false;
    window->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!window->texture) {
        release_presentation(window);
        return false;
    }
    window->frame_width = width;
    window->frame_height = height;
    window->paced_by_vertical_blank = vertical_blank;
    window->frame_period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(1000000000LL / refresh_hz));
    window->next_frame = std::chrono::steady_clock::now();
    SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
    SDL_RenderClear(window->renderer);
    SDL_RenderPresent(window->renderer);
    return true;
}

void window_present_frame(PlatformWindow* window, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t pitch_bytes)
{
    if (!window || !window->renderer || !pixels || width != window->frame_width ||
        height != window->frame_height)
        return;
    SDL_UpdateTexture(window->texture, nullptr, pixels, pitch_bytes);

    int output_width = 0, output_height = 0;
    SDL_GetRendererOutputSize(window->renderer, &output_width, &output_height);
    int scale = std::min(output_width / width, output_height / height);
    if (scale < 1)
        scale = 1;
    const SDL_Rect where{(output_width - width * scale) / 2, (output_height - height * scale) / 2,
                         width * scale, height * scale};
    SDL_RenderClear(window->renderer);
    SDL_RenderCopy(window->renderer, window->texture, nullptr, &where);

    if (!window->paced_by_vertical_blank) {
        // A steady clock at the show's rate; after a stall it starts afresh rather
        // than racing to catch up.
        const auto now = std::chrono::steady_clock::now();
        window->next_frame += window->frame_period;
        if (window->next_frame < now - window->frame_period)
            window->next_frame = now;
        else if (window->next_frame > now)
            std::this_thread::sleep_until(window->next_frame);
    }
    SDL_RenderPresent(window->renderer);
}
