#include <windows.h>

#include "app/shell.h"
#include "platform/win32/window_win32.h"

// The show takes no arguments and has no settings: of the entry's arguments
// only the instance and the show command are used.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command)
{
    window_set_entry_arguments(instance, show_command);
    return shell_main(ShellOptions{});
}
