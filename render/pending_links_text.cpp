// Temporary stand-ins for the built-in glyph table, border outline and text
// until the assets arrive; deleted on that merge.
#include "assets/assets.h"

const char GlyphTable[43] = "abcdefghijklmnopqrstuvwxyz()-123456789:*!.";
const OutlinePoint BorderOutline[30] = {
    {-400, -600}, {400, -600}, {-400, -300}, {-400, -300}, {400, -600}, {400, -300},
    {-400, -300}, {-300, -300}, {-360, -200}, {-300, -300}, {-200, -300}, {-250, -250},
    {-200, -300}, {-100, -300}, {-150, -150}, {-100, -300}, {0, -300}, {-50, -270},
    {0, -300}, {100, -300}, {50, -190}, {100, -300}, {200, -300}, {150, -240},
    {200, -300}, {300, -300}, {250, -230}, {300, -300}, {400, -300}, {350, -200}};
extern const uint8_t scroll_text[1178] = {};
extern const size_t scroll_text_size = 1177;
