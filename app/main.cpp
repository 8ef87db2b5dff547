#include "app/shell.h"

// The show takes no arguments and has no settings.
int main()
{
    return shell_main(ShellOptions{});
}
