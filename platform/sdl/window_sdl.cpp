// The show window on Linux. Fullscreen: a picture of fixed size shown at its own
// size where the display offers that mode, else centred on the desktop and scaled
// by whole steps with black around it. On request an ordinary resizable window
// instead, the picture scaled to fit it.
//
// Frames reach the screen through a hardware renderer where the display has one;
// otherwise they are copied straight into the window's own pixels, which costs a
// fraction of what a software OpenGL driver spends on a texture every frame.
#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/frame_fit.h"
#include "platform/frame_pacing.h"
#include "platform/window.h"
#include "platform/window_queue.h"

struct PlatformWindow {
    SDL_Window* window;
    WindowStyle style;
    // Exactly one way of presenting exists while the display is open: a hardware
    // renderer and its texture, or the window surface and a view of the frame.
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Surface* frame_view;       // the caller's pixels as a surface; pixels set per frame
    bool surface_needs_clearing;   // the window surface is new or the window changed
    int32_t frame_width;
    int32_t frame_height;
    bool video_ready;
    bool shown;
    bool destroyed;
    bool cover_desktop;  // fullscreen on the desktop rather than in a mode of our size
    bool ask_for_fullscreen;  // false: nobody would answer; the window covers the display itself
    SDL_Rect desktop_bounds;
    FramePacing pacing;
    WindowQueue posted;
};

namespace {

PlatformWindow the_window;

void release_presentation(PlatformWindow* window)
{
    if (window->texture)
        SDL_DestroyTexture(window->texture);
    if (window->renderer)
        SDL_DestroyRenderer(window->renderer);
    if (window->frame_view)
        SDL_FreeSurface(window->frame_view);
    window->texture = nullptr;
    window->renderer = nullptr;
    window->frame_view = nullptr;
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

// Whether an X server can give OpenGL in hardware: every such driver needs one of
// these extensions. Asking costs one round trip; loading OpenGL to find out would
// cost tens of milliseconds and tens of megabytes on a machine without a GPU.
bool x_server_may_render_in_hardware(SDL_Window* window)
{
    const char* software = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software && *software && std::strcmp(software, "0") != 0)
        return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, first_event = 0, first_error = 0;
        if (XQueryExtension(info.info.x11.display, extension, &opcode, &first_event, &first_error))
            return true;
    }
    return false;
}

// Without a window manager nobody answers a request for fullscreen, and SDL
// waits a tenth of a second for the answer when the window shows.
bool x_window_manager_running(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          AnyPropertyType, &type, &format, &count, &left, &data);
    if (data)
        XFree(data);
    return status == Success && type != None && count > 0;
}

// An OpenGL renderer may still run on the processor (Mesa's llvmpipe, softpipe,
// swrast): its name says so.
bool renders_in_hardware(SDL_Renderer* renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED))
        return false;
    if (std::strncmp(info.name, "opengl", 6) != 0)
        return true;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned int gl_renderer = 0x1F01;
    const char* name = get_string ? reinterpret_cast<const char*>(get_string(gl_renderer)) : nullptr;
    if (!name)
        return true;
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(name, software))
            return false;
    return true;
}

bool on_x11()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

bool open_renderer(PlatformWindow* window, int32_t width, int32_t height, Uint32 flags)
{
    window->renderer = SDL_CreateRenderer(window->window, -1, flags);
    if (window->renderer)
        window->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!window->texture) {
        release_presentation(window);
        return false;
    }
    SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
    SDL_RenderClear(window->renderer);
    SDL_RenderPresent(window->renderer);
    return true;
}

bool open_hardware_renderer(PlatformWindow* window, int32_t width, int32_t height,
                            bool vertical_blank)
{
    if (on_x11() && !x_server_may_render_in_hardware(window->window))
        return false;
    const Uint32 flags =
        SDL_RENDERER_ACCELERATED | (vertical_blank ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!open_renderer(window, width, height, flags))
        return false;
    if (!renders_in_hardware(window->renderer)) {
        release_presentation(window);
        return false;
    }
    return true;
}

// Only X11 gives SDL a window surface of its own; elsewhere SDL would make one
// from a renderer, which open_renderer does more plainly.
bool open_window_surface(PlatformWindow* window, int32_t width, int32_t height)
{
    if (!on_x11())
        return false;
    // Otherwise SDL itself would back the window surface with an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window->window);
    if (!surface)
        return false;
    // The first update also lets the X server take up the shared pixels: done
    // now, it does not delay the first frame.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window->window);
    window->frame_view = SDL_CreateRGBSurfaceWithFormatFrom(nullptr, width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_RGB888);
    window->surface_needs_clearing = true;
    return window->frame_view != nullptr;
}

FramePlacement place_frame(const PlatformWindow* window, int output_width, int output_height)
{
    if (window->style == WindowStyle::desktop)
        return fit_frame(window->frame_width, window->frame_height, output_width, output_height);
    return fit_frame_by_whole_steps(window->frame_width, window->frame_height, output_width,
                                    output_height);
}

void wait_for_frame_time(PlatformWindow* window)
{
    const auto now = PacingClock::now();
    const auto frame_time = take_frame_time(&window->pacing, now);
    if (frame_time > now)
        std::this_thread::sleep_until(frame_time);
}

// Whether the renderer really got the vertical blank it was asked for.
bool renderer_waits_for_vertical_blank(SDL_Renderer* renderer)
{
    SDL_RendererInfo info;
    return SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
}

void present_with_renderer(PlatformWindow* window, const uint32_t* pixels, int32_t pitch_bytes)
{
    SDL_UpdateTexture(window->texture, nullptr, pixels, pitch_bytes);
    int output_width = 0, output_height = 0;
    SDL_GetRendererOutputSize(window->renderer, &output_width, &output_height);
    const FramePlacement placement = place_frame(window, output_width, output_height);
    SDL_SetTextureScaleMode(window->texture,
                            placement.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    const SDL_Rect where{placement.x, placement.y, placement.width, placement.height};
    SDL_RenderClear(window->renderer);
    SDL_RenderCopy(window->renderer, window->texture, nullptr, &where);
    wait_for_frame_time(window);
    SDL_RenderPresent(window->renderer);
    check_present_pace(&window->pacing, PacingClock::now());
}

void present_to_window_surface(PlatformWindow* window, const uint32_t* pixels,
                               int32_t pitch_bytes)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window->window);
    if (!surface)
        return;
    if (window->surface_needs_clearing) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        window->surface_needs_clearing = false;
    }
    SDL_Surface* frame = window->frame_view;
    frame->pixels = const_cast<uint32_t*>(pixels);
    frame->pitch = pitch_bytes;
    const FramePlacement placement = place_frame(window, surface->w, surface->h);
    SDL_Rect where{placement.x, placement.y, placement.width, placement.height};
    if (placement.width == window->frame_width && placement.height == window->frame_height)
        SDL_BlitSurface(frame, nullptr, surface, &where);
    else if (placement.smooth && surface->format->format == frame->format->format)
        SDL_SoftStretchLinear(frame, nullptr, surface, &where);
    else
        SDL_BlitScaled(frame, nullptr, surface, &where);
    frame->pixels = nullptr;
    wait_for_frame_time(window);
    SDL_UpdateWindowSurface(window->window);
}

}  // namespace

void window_set_style(WindowStyle style)
{
    the_window.style = style;
}

PlatformWindow* window_create(const char* title, int32_t width, int32_t height)
{
    if (!the_window.video_ready) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return nullptr;
        the_window.video_ready = true;
    }
    if (!the_window.window) {
        const Uint32 look = the_window.style == WindowStyle::desktop ? SDL_WINDOW_RESIZABLE
                                                                     : SDL_WINDOW_BORDERLESS;
        the_window.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                             width, height, SDL_WINDOW_HIDDEN | look);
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
    if (window->cover_desktop && window->ask_for_fullscreen) {
        // Without a window manager nothing honours the fullscreen request: place
        // the window over the display ourselves (only possible while not fullscreen).
        SDL_SetWindowFullscreen(window->window, 0);
        SDL_SetWindowPosition(window->window, window->desktop_bounds.x, window->desktop_bounds.y);
        SDL_SetWindowSize(window->window, window->desktop_bounds.w, window->desktop_bounds.h);
        SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_RaiseWindow(window->window);
    window->surface_needs_clearing = true;
    window->shown = true;
    restart_frame_pacing(&window->pacing, PacingClock::now());
}

bool window_is_hidden(PlatformWindow* window)
{
    return window && window->window && window->shown &&
           (SDL_GetWindowFlags(window->window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

WindowQueue* window_queue(PlatformWindow* window)
{
    return &window->posted;
}

bool window_peek_message(PlatformWindow* window, WindowMessage* message)
{
    if (!window || !message)
        return false;
    if (window_queue_take(window, message))
        return true;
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
    case SDL_WINDOWEVENT:
        // Resized, exposed or moved: a new window surface may hold anything.
        window->surface_needs_clearing = true;
        *message = WindowMessage::other;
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
    window_queue_send(window, WindowMessage::destroy);
}

void window_hide_cursor()
{
    SDL_ShowCursor(SDL_DISABLE);
}

void window_message_box(const char* caption, const char* text)
{
    // SDL's own handlers only queue a quit event, which nobody reads while the
    // box waits for its button: let an interrupt or a termination end the
    // program as it ends any other.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    if (SDL_ShowSimpleMessageBox(0, caption, text, nullptr) != 0)
        std::fprintf(stderr, "%s\n%s\n", caption, text);
}

void window_sleep_ms(uint32_t milliseconds)
{
    // A hidden window has nothing to do until it shows again or a message comes:
    // wait for that instead of waking every millisecond while the device is lost.
    constexpr uint32_t hidden_window_wait_ms = 100;
    if (milliseconds < hidden_window_wait_ms && window_is_hidden(&the_window)) {
        SDL_WaitEventTimeout(nullptr, int(hidden_window_wait_ms));
        return;
    }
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
    SDL_DisplayMode desktop;
    bool vertical_blank = false;
    const bool nobody_to_ask = on_x11() && !x_window_manager_running(window->window);
    const bool desktop_fits = SDL_GetDesktopDisplayMode(display, &desktop) == 0 &&
                              desktop.w >= width && desktop.h >= height;
    window->ask_for_fullscreen = !nobody_to_ask;
    if (window->style == WindowStyle::desktop) {
        SDL_SetWindowMinimumSize(window->window, width / 8, height / 8);
        vertical_blank =
            SDL_GetDesktopDisplayMode(display, &mode) == 0 && mode.refresh_rate == refresh_hz;
    } else if (nobody_to_ask && desktop_fits &&
               ((desktop.w == width && desktop.h == height) ||
                !find_exact_mode(display, width, height, refresh_hz, &mode))) {
        // What fullscreen would give without changing the mode: the window over the display.
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(display, &bounds) != 0)
            return false;
        // SDL waits for an answer to each change, so ask only for real ones.
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window->window, &x, &y);
        SDL_GetWindowSize(window->window, &w, &h);
        if (x != bounds.x || y != bounds.y)
            SDL_SetWindowPosition(window->window, bounds.x, bounds.y);
        if (w != bounds.w || h != bounds.h)
            SDL_SetWindowSize(window->window, bounds.w, bounds.h);
        window->cover_desktop = true;
        window->desktop_bounds = bounds;
        vertical_blank = desktop.refresh_rate == refresh_hz;
    } else if (find_exact_mode(display, width, height, refresh_hz, &mode)) {
        if (SDL_SetWindowDisplayMode(window->window, &mode) != 0 ||
            SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN) != 0)
            return false;
        vertical_blank = mode.refresh_rate == refresh_hz;
    } else {
        if (!desktop_fits)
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

    window->frame_width = width;
    window->frame_height = height;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (open_hardware_renderer(window, width, height, vertical_blank)) {
        vertical_blank = vertical_blank && renderer_waits_for_vertical_blank(window->renderer);
    } else {
        // Neither has a vertical blank to wait for.
        vertical_blank = false;
        if (!open_window_surface(window, width, height) &&
            !open_renderer(window, width, height, 0)) {
            release_presentation(window);
            return false;
        }
    }
    start_frame_pacing(&window->pacing, refresh_hz, vertical_blank, PacingClock::now());
    return true;
}

void window_present_frame(PlatformWindow* window, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t pitch_bytes)
{
    if (!window || !pixels || width != window->frame_width || height != window->frame_height)
        return;
    if (window->renderer)
        present_with_renderer(window, pixels, pitch_bytes);
    else if (window->frame_view)
        present_to_window_surface(window, pixels, pitch_bytes);
}
