#pragma once
// What the Windows backends share beyond the window seam.
#include <windows.h>

struct PlatformWindow;

// The entry point hands over its instance and show command before the window
// is created.
void window_set_entry_arguments(HINSTANCE instance, int show_command);
// The window's handle, null for a null window.
HWND window_handle(PlatformWindow* window);
