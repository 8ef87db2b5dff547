#include <cstdio>

#include "tools/xm/xm_tool.h"

int run_render(const std::string&, const std::string&, double)
{
    std::fputs("kestrune-xm: render is not built yet\n", stderr);
    return 2;
}
