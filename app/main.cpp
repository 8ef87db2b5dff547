/*
 * Passes the command line on to shell_main, whose result is the exit code; the window style has to
 * be set first, because shell_main creates the window.
 */
#include <CLI/CLI.hpp>

#include "app/shell.h"
#include "platform/window.h"

// Without options the show takes the screen as it always has.
int main(int argc, char** argv)
{
    CLI::App app{
        "kestrune: an audiovisual intro. Started without options it takes the whole screen at\n"
        "800 x 600 and runs until a left click fades it out."};
    app.footer("Example: kestrune --window");
    bool desktop_window = false;
    app.add_flag("--window", desktop_window,
                 "Show it in an ordinary window that can be resized instead: the picture is "
                 "scaled to fit with its aspect kept, black around it; a left click still ends "
                 "it");
    // The macro returns from main itself on --help or a bad option, so no window opens.
    CLI11_PARSE(app, argc, argv);
    if (desktop_window)
        window_set_style(WindowStyle::desktop);
    return shell_main(ShellOptions{});
}
