#include "assets/assets.h"

// The band from x -400 to 400 between y -600 and -300, then the eight teeth
// hanging from its inner edge to tips of different depths. Every triangle is
// clockwise on the screen (y down).
const OutlinePoint BorderOutline[30] = {
    {-400, -600}, {400, -600}, {-400, -300},
    {-400, -300}, {400, -600}, {400, -300},
    {-400, -300}, {-300, -300}, {-360, -200},
    {-300, -300}, {-200, -300}, {-250, -250},
    {-200, -300}, {-100, -300}, {-150, -150},
    {-100, -300}, {0, -300}, {-50, -270},
    {0, -300}, {100, -300}, {50, -190},
    {100, -300}, {200, -300}, {150, -240},
    {200, -300}, {300, -300}, {250, -230},
    {300, -300}, {400, -300}, {350, -200},
};
