// Test helper for the end-to-end run under Wine: a second Windows program that
// takes the foreground from the show for the number of milliseconds given on its
// command line, then closes. A full-screen Direct3D 9 device loses its device to
// it, as when a user switches to another program.
#include <stdlib.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show_command)
{
    (void)previous;
    (void)show_command;
    const DWORD duration_ms = (DWORD)strtoul(command_line, NULL, 10);
    WNDCLASSA window_class = {0};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = instance;
    window_class.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    window_class.lpszClassName = "KestruneForeground";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(WS_EX_TOPMOST, "KestruneForeground", "Foreground",
                                  WS_POPUP | WS_VISIBLE, 300, 250, 200, 100, NULL, NULL,
                                  instance, NULL);
    if (!window)
        return 1;
    SetForegroundWindow(window);
    const DWORD started = GetTickCount();
    while (GetTickCount() - started < duration_ms) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(10);
    }
    DestroyWindow(window);
    return 0;
}
