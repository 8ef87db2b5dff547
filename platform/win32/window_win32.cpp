// The show window on Windows: a popup of the frame's size centred on the
// desktop, whose messages reach the shell through window_peek_message.
#include <windows.h>

#include "platform/win32/ansi_text.h"
#include "platform/win32/window_win32.h"
#include "platform/window.h"

struct PlatformWindow {
    HWND handle;
    bool destroyed;
    // Messages the window procedure has seen, in order, for the shell to take.
    // A pass dispatches one system message, which adds at most two, and the
    // shell takes one per pass, so a few places are plenty.
    WindowMessage pending[16];
    uint32_t first_pending;
    uint32_t pending_count;
};

namespace {

PlatformWindow the_window;
HINSTANCE entry_instance;
int entry_show_command = SW_SHOWDEFAULT;

void add_pending(WindowMessage message)
{
    constexpr uint32_t capacity = sizeof the_window.pending / sizeof the_window.pending[0];
    if (the_window.pending_count == capacity)
        return;
    the_window.pending[(the_window.first_pending + the_window.pending_count) % capacity] = message;
    ++the_window.pending_count;
}

bool take_pending(WindowMessage* message)
{
    constexpr uint32_t capacity = sizeof the_window.pending / sizeof the_window.pending[0];
    if (the_window.pending_count == 0)
        return false;
    *message = the_window.pending[the_window.first_pending];
    the_window.first_pending = (the_window.first_pending + 1) % capacity;
    --the_window.pending_count;
    return true;
}

LRESULT CALLBACK show_window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        add_pending(WindowMessage::left_button_down);
        break;
    case WM_CLOSE:
        // Destroying is the default action, taken when the shell has seen the
        // close (window_default_action).
        add_pending(WindowMessage::close);
        return 0;
    case WM_DESTROY:
        the_window.destroyed = true;
        add_pending(WindowMessage::destroy);
        break;
    case WM_ACTIVATEAPP:
        // Direct3D minimises the full-screen window when another program takes
        // the foreground. Given the foreground back while still minimised (Wine
        // does so when that program closes), the device is reset but every frame
        // and click would go to a window that has no area on the screen.
        if (wparam && IsIconic(handle))
            ShowWindow(handle, SW_RESTORE);
        break;
    default:
        break;
    }
    return DefWindowProcA(handle, message, wparam, lparam);
}

}  // namespace

void window_set_entry_arguments(HINSTANCE instance, int show_command)
{
    entry_instance = instance;
    entry_show_command = show_command;
}

HWND window_handle(PlatformWindow* window)
{
    return window ? window->handle : nullptr;
}

PlatformWindow* window_create(const char* title, int32_t width, int32_t height)
{
    if (the_window.handle)
        return &the_window;
    HINSTANCE instance = entry_instance ? entry_instance : GetModuleHandleA(nullptr);
    WNDCLASSA window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = show_window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = title;
    RegisterClassA(&window_class);
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    the_window.handle = CreateWindowExA(0, title, title, WS_POPUPWINDOW, x, y, width, height,
                                        nullptr, nullptr, instance, nullptr);
    if (!the_window.handle)
        return nullptr;
    the_window.destroyed = false;
    return &the_window;
}

void window_show(PlatformWindow* window)
{
    if (!window || !window->handle || window->destroyed)
        return;
    ShowWindow(window->handle, entry_show_command);
    UpdateWindow(window->handle);
}

bool window_peek_message(PlatformWindow* window, WindowMessage* message)
{
    if (!window || !message)
        return false;
    if (take_pending(message))
        return true;
    MSG system_message{};
    if (!PeekMessageA(&system_message, nullptr, 0, 0, PM_REMOVE))
        return take_pending(message);  // sent messages run inside PeekMessageA
    if (system_message.message == WM_QUIT) {
        *message = WindowMessage::quit;
        return true;
    }
    TranslateMessage(&system_message);
    DispatchMessageA(&system_message);
    if (!take_pending(message))
        *message = WindowMessage::other;
    return true;
}

void window_default_action(PlatformWindow* window, WindowMessage message)
{
    if (!window || message != WindowMessage::close || window->destroyed || !window->handle)
        return;
    window->destroyed = true;
    DestroyWindow(window->handle);
}

void window_send_close(PlatformWindow* window)
{
    if (window && window->handle && !window->destroyed)
        SendMessageA(window->handle, WM_CLOSE, 0, 0);
}

void window_post_quit(PlatformWindow*)
{
    PostQuitMessage(0);
}

void window_hide_cursor()
{
    ShowCursor(FALSE);
}

void window_message_box(const char* caption, const char* text)
{
    char ansi_caption[256];
    char ansi_text[256];
    ansi_from_utf8(caption, ansi_caption, sizeof ansi_caption);
    ansi_from_utf8(text, ansi_text, sizeof ansi_text);
    // A full-screen set-up that failed half-way can leave the show's window shown,
    // black and above every other (Wine's does): the box would open beneath it.
    // The box only comes when the show cannot start, so the window goes for good.
    // Hiding it instead (SW_HIDE) ended the process under Wine when its desktop
    // had been made a moment before on another screen size.
    if (the_window.handle && !the_window.destroyed) {
        the_window.destroyed = true;
        DestroyWindow(the_window.handle);
    }
    MessageBoxA(nullptr, ansi_text, ansi_caption, MB_OK);
}

void window_sleep_ms(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

// Frames reach the screen through the Direct3D device, which takes over the
// display itself; the window shows no pixels of its own.
bool window_open_display(PlatformWindow*, int32_t, int32_t, int32_t)
{
    return false;
}

void window_present_frame(PlatformWindow*, const uint32_t*, int32_t, int32_t, int32_t) {}

// The Direct3D device reports a minimised window as lost by itself.
bool window_is_hidden(PlatformWindow*)
{
    return false;
}
