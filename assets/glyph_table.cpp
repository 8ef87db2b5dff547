#include "assets/assets.h"

// The font strip holds the glyphs in this order: the first 28 in its top row,
// the rest in its second row.
const char GlyphTable[43] = "abcdefghijklmnopqrstuvwxyz()-123456789:*!.";
