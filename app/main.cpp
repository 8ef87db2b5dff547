#include <cstdio>

int main()
{
    std::fputs("kestrune: the show is not built yet\n", stderr);
    return 1;
}
