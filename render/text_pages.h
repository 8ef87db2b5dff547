#pragma once
// The text pages: one page of 14 lines of 28 characters at a time rises from
// below the screen while it turns about the vertical axis, faces the viewer for
// a while, then turns away off the top; after the last page the first comes
// again. Animation state is float32: arithmetic between stored values runs in
// double and each result is rounded to float32 where it is stored.
#include <cstddef>
#include <cstdint>

#include "assets/assets.h"
#include "platform/screen_vertex.h"

// One character position of a page in page space; the page's centre is near
// the origin, 16 units between columns and between lines.
struct TextPoint {
    int16_t x, y, z;
};
extern TextPoint TextGrid[page_characters];  // line by line, column fastest

void build_text_grid();

enum class PagePhase : uint8_t { spin_in = 0, hold = 1, spin_out = 2 };

struct PageScroller {
    uint32_t page_start;   // index in the text of the shown page's first character
    PagePhase page_phase;
    float page_angle;      // radians about the vertical axis; 0 faces the viewer
    float page_distance;   // viewer distance of the projection
    float page_y;          // screen row onto which the page's centre line projects
    int32_t hold_frames;   // frames left facing the viewer
};

// The first page, still below the screen and nearly edge-on.
constexpr PageScroller initial_page_scroller = {0, PagePhase::spin_in, 4.7f, 250.0f, 900.0f, 350};

extern PageScroller page_scroller;  // main thread only

// Texture coordinates of a glyph's top left texel, 0..1 across the font texture.
struct GlyphCell {
    float u, v;
};

// False when ch has no glyph (a space, or anything else outside GlyphTable):
// such a character draws nothing.
bool find_glyph_cell(uint8_t ch, GlyphCell* cell);

// The four corners of the upright 15 x 16 glyph quad whose top left corner is
// grid point `point` turned and projected as the scroller stands, clockwise from
// the top left. Its texture coordinates give the pixel centres it covers the
// centres of the cell's texels, 15 across and 16 down, one texel to a pixel
// whatever the quad's sub-pixel place. False, with `quad` unspecified, when that
// corner has no finite place on the screen plane (the projection divides by zero
// or overflows); such a quad is not drawn.
bool fill_glyph_quad(const PageScroller& scroller, TextPoint point, GlyphCell cell,
                     ScreenVertex quad[4]);

// The quads of every drawn character of the shown page of `text`, four
// vertices each, in page order; returns how many. Reads only text[0, text_size):
// positions past the end of the text draw nothing.
int fill_page_quads(const PageScroller& scroller, const uint8_t* text, size_t text_size,
                    ScreenVertex quads[page_characters * 4]);

// One frame's step of the scroller through `text`. After the last page (the
// end mark '#' follows it, or no whole page follows) the first page comes
// again; nothing outside text[0, text_size) is read.
void step_page_scroller(PageScroller* scroller, const uint8_t* text, size_t text_size);

// The text pass: one quad per drawn character of page_scroller's page of
// `text`, each through the display's vertex buffer, with whatever blending the
// frame has set.
void draw_page_text(const uint8_t* text, size_t text_size);

// The text pass over the built-in text.
void draw_text_page();

// One step of page_scroller; the frame calls it right after draw_text_page.
void advance_text_page();
