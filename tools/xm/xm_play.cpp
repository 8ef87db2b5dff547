#include <cstdio>

#include "tools/xm/xm_tool.h"

int run_play(const std::string&)
{
    std::fputs("kestrune-xm: play is not built yet\n", stderr);
    return 2;
}
