// Temporary definitions until the assets, module, audio and text branches are
// merged; the lead deletes this file (and pending_links_display.h) then.
#include <cstddef>
#include <cstdint>

#include "assets/assets.h"
#include "audio/output_ring.h"
#include "render/pending_links_display.h"

// A flat test card: every pixel index 0, a dark blue.
extern const uint8_t logo_picture[logo_width * logo_height] = {};
extern const size_t logo_picture_size = size_t(logo_width) * size_t(logo_height);

extern const uint8_t logo_palette[216] = {
    82, 73, 70, 70, 208, 0, 0, 0, 80, 65, 76, 32,
    100, 97, 116, 97, 196, 0, 0, 0, 0, 3, 48, 0,
    30, 50, 120, 90, 255, 255, 255, 0, 74, 182, 106, 0,
    111, 17, 159, 0, 148, 108, 212, 0, 185, 199, 9, 0,
    222, 34, 62, 0, 3, 125, 115, 0, 40, 216, 168, 0,
    77, 51, 221, 0, 114, 142, 18, 0, 151, 233, 71, 0,
    188, 68, 124, 0, 225, 159, 177, 0, 6, 250, 230, 0,
    43, 85, 27, 0, 80, 176, 80, 0, 117, 11, 133, 0,
    154, 102, 186, 0, 191, 193, 239, 0, 228, 28, 36, 0,
    9, 119, 89, 0, 46, 210, 142, 0, 83, 45, 195, 0,
    120, 136, 248, 0, 157, 227, 45, 0, 194, 62, 98, 0,
    231, 153, 151, 0, 12, 244, 204, 0, 49, 79, 1, 0,
    86, 170, 54, 0, 123, 5, 107, 0, 160, 96, 160, 0,
    197, 187, 213, 0, 234, 22, 10, 0, 15, 113, 63, 0,
    52, 204, 116, 0, 89, 39, 169, 0, 126, 130, 222, 0,
    163, 221, 19, 0, 200, 56, 72, 0, 237, 147, 125, 0,
    18, 238, 178, 0, 55, 73, 231, 0, 92, 164, 28, 0,
    129, 255, 81, 0, 166, 90, 134, 0, 203, 181, 187, 0,
};
extern const size_t logo_palette_size = 216;

void build_text_grid() {}
void draw_text_page() {}
void advance_text_page() {}
void draw_border() {}

bool start_playback(Song*) { return false; }
