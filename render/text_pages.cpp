#include "render/text_pages.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "math/exact_math.h"
#include "platform/gpu.h"
#include "render/display.h"

TextPoint TextGrid[page_characters];
PageScroller page_scroller = initial_page_scroller;

namespace {

constexpr int page_columns = 28;
constexpr int glyphs_per_row = 28;   // a..z ( ) on the first glyph row, the rest on the second
constexpr int second_glyph_row = 18; // texel row of the second glyph row
constexpr float texture_size = 512.0f;
constexpr int glyph_width = 15;      // texels sampled across, pixels drawn across
constexpr int glyph_height = 16;

constexpr float angle_step = 0.015f;
constexpr float start_angle = 4.7f;
constexpr float spin_out_limit = -3.0f;
constexpr float start_y = 900.0f;
constexpr int32_t hold_length = 350;

constexpr uint32_t glyph_colour = 0x00FFFFFF;
constexpr uint32_t glyph_corner_colour = 0x00CCBBAA;  // warm grey towards the bottom left
constexpr uint8_t end_mark = '#';

// Converting a double beyond float range to float is undefined, so such a
// value counts as having no place rather than being stored.
bool store_float(double value, float* stored)
{
    if (!(std::fabs(value) <= FLT_MAX))
        return false;
    *stored = static_cast<float>(value);
    return std::isfinite(*stored);
}

ScreenVertex make_vertex(float x, float y, uint32_t colour, float u, float v)
{
    return ScreenVertex{x, y, 0.0f, 1.0f, colour, u, v};
}

// The texture coordinate, in texels, to give a glyph quad's left (top) edge at
// screen position `edge` so that the first pixel centre the edge covers falls on
// the centre of the cell's first texel column (row), and each further pixel on
// the next texel's centre. Pixel centres lie on whole coordinates and texel
// centres half way between texel edges: the cell's own edge at a whole pixel
// would put every pixel centre of a held page on a texel edge, where point
// sampling goes either way with the device's rounding.
double aligned_texel(double cell_texel, float edge)
{
    // Rasterizers put vertices on a 1/256-pixel grid before they decide coverage,
    // and a quad's left and top edges take the pixel centres that lie on them.
    const double snapped = std::round(double(edge) * 256.0) / 256.0;
    return cell_texel + 0.5 - (std::ceil(snapped) - snapped);
}

void step_spin_in(PageScroller* scroller)
{
    if (scroller->page_angle > 0.0f) {
        scroller->page_y = static_cast<float>(double(scroller->page_y) - 2.0);
        scroller->page_angle = static_cast<float>(double(scroller->page_angle) - double(angle_step));
        scroller->page_distance =
            static_cast<float>(250.0 - 220.0 * exact_sin(double(scroller->page_angle)));
    } else {
        scroller->page_phase = PagePhase::hold;
        scroller->page_distance = 250.0f;
        scroller->page_angle = 0.0f;
    }
}

// True when the page after the one at page_start is not there to show: the end
// mark follows, or the text ends before a whole page.
bool is_last_page(uint32_t page_start, const uint8_t* text, size_t text_size)
{
    size_t next = size_t(page_start) + page_characters;
    return next >= text_size || text[next] == end_mark || text_size - next < size_t(page_characters);
}

}  // namespace

void build_text_grid()
{
    for (int i = 0; i < page_characters; ++i) {
        int line = i / page_columns;
        int column = i % page_columns;
        TextGrid[i] = TextPoint{static_cast<int16_t>(-224 + 16 * column),
                                static_cast<int16_t>(-112 + 16 * line), 0};
    }
}

bool find_glyph_cell(uint8_t ch, GlyphCell* cell)
{
    // Only the 42 glyph characters are searched, never the table's closing zero.
    constexpr int glyph_count = int(sizeof(GlyphTable)) - 1;
    for (int k = 0; k < glyph_count; ++k) {
        if (static_cast<uint8_t>(GlyphTable[k]) != ch)
            continue;
        int column = 16 * (k % glyphs_per_row);
        int row = k < glyphs_per_row ? 0 : second_glyph_row;
        *cell = GlyphCell{column / texture_size, row / texture_size};
        return true;
    }
    return false;
}

namespace {

// The page's turn, the same for every character of a frame: worked out once
// per page rather than once per character.
struct PageTurn {
    double c, s;
};

PageTurn page_turn(const PageScroller& scroller)
{
    return {exact_cos(double(scroller.page_angle)), exact_sin(double(scroller.page_angle))};
}

bool fill_turned_glyph_quad(const PageScroller& scroller, PageTurn turn, TextPoint point,
                            GlyphCell cell, ScreenVertex quad[4])
{
    const double c = turn.c, s = turn.s;
    float turned_x = static_cast<float>(point.x * c + point.z * s);
    float turned_z = static_cast<float>(point.z * c - point.x * s);

    double t = double(scroller.page_distance) + 0.2 * double(turned_z);
    if (t == 0.0)
        return false;
    float sx, sy, right, bottom;
    if (!store_float(400.0 + 250.0 * double(turned_x) / t, &sx) ||
        !store_float(double(scroller.page_y) + double(250 * int32_t(point.y)) / t, &sy) ||
        !store_float(double(sx) + glyph_width, &right) ||
        !store_float(double(sy) + glyph_height, &bottom))
        return false;

    const double u_texel = aligned_texel(double(cell.u) * texture_size, sx);
    const double v_texel = aligned_texel(double(cell.v) * texture_size, sy);
    const float u = static_cast<float>(u_texel / texture_size);
    const float v = static_cast<float>(v_texel / texture_size);
    const float u_right = static_cast<float>((u_texel + glyph_width) / texture_size);
    const float v_bottom = static_cast<float>((v_texel + glyph_height) / texture_size);
    quad[0] = make_vertex(sx, sy, glyph_colour, u, v);
    quad[1] = make_vertex(right, sy, glyph_colour, u_right, v);
    quad[2] = make_vertex(right, bottom, glyph_colour, u_right, v_bottom);
    quad[3] = make_vertex(sx, bottom, glyph_corner_colour, u, v_bottom);
    return true;
}

}  // namespace

bool fill_glyph_quad(const PageScroller& scroller, TextPoint point, GlyphCell cell,
                     ScreenVertex quad[4])
{
    return fill_turned_glyph_quad(scroller, page_turn(scroller), point, cell, quad);
}

int fill_page_quads(const PageScroller& scroller, const uint8_t* text, size_t text_size,
                    ScreenVertex quads[page_characters * 4])
{
    const PageTurn turn = page_turn(scroller);
    int count = 0;
    for (int j = 0; j < page_characters; ++j) {
        size_t index = size_t(scroller.page_start) + size_t(j);
        if (index >= text_size)
            break;
        GlyphCell cell;
        if (!find_glyph_cell(text[index], &cell))
            continue;
        if (fill_turned_glyph_quad(scroller, turn, TextGrid[j], cell, &quads[4 * count]))
            ++count;
    }
    return count;
}

void step_page_scroller(PageScroller* scroller, const uint8_t* text, size_t text_size)
{
    switch (scroller->page_phase) {
    case PagePhase::spin_in:
        step_spin_in(scroller);
        break;
    case PagePhase::hold:
        if (--scroller->hold_frames <= 0)
            scroller->page_phase = PagePhase::spin_out;
        break;
    case PagePhase::spin_out:
        if (scroller->page_angle > spin_out_limit) {
            scroller->page_y = static_cast<float>(double(scroller->page_y) - 2.0);
            scroller->page_angle =
                static_cast<float>(double(scroller->page_angle) - double(angle_step));
            scroller->page_distance =
                static_cast<float>(250.0 + 220.0 * exact_sin(double(scroller->page_angle)));
        } else {
            if (is_last_page(scroller->page_start, text, text_size))
                scroller->page_start = 0;
            else
                scroller->page_start += page_characters;
            scroller->page_phase = PagePhase::spin_in;
            scroller->hold_frames = hold_length;
            scroller->page_angle = start_angle;
            scroller->page_y = start_y;
            // The new page's first step is taken in this same frame.
            step_spin_in(scroller);
        }
        break;
    }
}

void draw_page_text(const uint8_t* text, size_t text_size)
{
    ScreenVertex quads[page_characters * 4];
    int count = fill_page_quads(page_scroller, text, text_size, quads);
    for (int q = 0; q < count; ++q) {
        ScreenVertex* vertices = gpu_lock_vertex_buffer(display.vertex_buffer);
        if (!vertices)
            return;
        std::memcpy(vertices, &quads[4 * q], 4 * sizeof(ScreenVertex));
        gpu_unlock_vertex_buffer(display.vertex_buffer);
        gpu_draw_primitive(display.device, GpuPrimitive::triangle_fan, 0, 2);
    }
}

void draw_text_page()
{
    draw_page_text(scroll_text, scroll_text_size);
}

void advance_text_page()
{
    step_page_scroller(&page_scroller, scroll_text, scroll_text_size);
}
