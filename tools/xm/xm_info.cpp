#include <cstdio>

#include "tools/xm/xm_tool.h"

int run_info(const std::string&)
{
    std::fputs("kestrune-xm: info is not built yet\n", stderr);
    return 2;
}
