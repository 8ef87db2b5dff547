#pragma once
// The show's built-in data. The byte arrays are embedded from the files under
// assets/data at build time; each is followed by one zero byte not counted in
// its size.
#include <cstddef>
#include <cstdint>

extern const uint8_t builtin_module[];  // an XM image
extern const size_t builtin_module_size;

extern const uint8_t logo_palette[];    // 216-byte RIFF palette, 48 entries from offset 24
extern const size_t logo_palette_size;

constexpr int logo_width = 660;
constexpr int logo_height = 340;
extern const uint8_t logo_picture[];    // logo_width x logo_height palette indices, top row first
extern const size_t logo_picture_size;

constexpr int page_characters = 392;    // 14 lines of 28
extern const uint8_t scroll_text[];     // three pages, the end mark '#', then 0
extern const size_t scroll_text_size;

// The 42 characters that have a glyph, in font strip order.
extern const char GlyphTable[43];

struct OutlinePoint {
    float x, y;
};
// Ten clockwise triangles: a band and eight teeth hanging from its inner edge.
extern const OutlinePoint BorderOutline[30];
