// The rasterizer on its own: plain pixel arrays and texel arrays, no device.
#include "platform/soft/rasterizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t canary = 0xA5A5A5A5;

// A target of width x height whose rows are padded with a canary, and a canary
// row above and below, so any write outside the picture shows.
struct Canvas {
    int32_t width, height, pitch;
    std::vector<uint32_t> store;

    Canvas(int32_t w, int32_t h, uint32_t fill = 0) : width(w), height(h), pitch(w + 3)
    {
        store.assign(size_t(pitch) * size_t(h + 2), canary);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                at(x, y) = fill;
    }
    uint32_t& at(int32_t x, int32_t y) { return store[size_t(y + 1) * size_t(pitch) + size_t(x)]; }
    RasterTarget target() { return {&at(0, 0), pitch, width, height}; }
    int count(uint32_t value)
    {
        int n = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                n += at(x, y) == value;
        return n;
    }
    bool margins_untouched()
    {
        for (size_t i = 0; i < store.size(); ++i) {
            const int32_t row = int32_t(i / size_t(pitch)) - 1, column = int32_t(i % size_t(pitch));
            const bool inside = row >= 0 && row < height && column < width;
            if (!inside && store[i] != canary)
                return false;
        }
        return true;
    }
};

// A texture with its one-colour rows found, as a device keeps it.
struct Texels {
    int32_t width, height, pitch;
    std::vector<uint32_t> texels;
    std::vector<int32_t> uniform_until;

    Texels(int32_t w, int32_t h) : width(w), height(h), pitch(w + 5)
    {
        texels.assign(size_t(pitch) * size_t(h), 0);
        uniform_until.assign(size_t(h), -1);
    }
    uint32_t& at(int32_t x, int32_t y) { return texels[size_t(y) * size_t(pitch) + size_t(x)]; }
    RasterTexture view(bool rows_known = true)
    {
        find_uniform_rows(texels.data(), pitch, width, height, uniform_until.data());
        return {texels.data(), pitch, width, height, rows_known ? uniform_until.data() : nullptr};
    }
};

ScreenVertex vertex(float x, float y, uint32_t colour = 0x00FFFFFF, float u = 0, float v = 0)
{
    return ScreenVertex{x, y, 0, 1, colour, u, v};
}

std::vector<ScreenVertex> quad(float x0, float y0, float x1, float y1, uint32_t colour,
                               float u0 = 0, float v0 = 0, float u1 = 0, float v1 = 0)
{
    return {vertex(x0, y0, colour, u0, v0), vertex(x1, y0, colour, u1, v0),
            vertex(x1, y1, colour, u1, v1), vertex(x0, y1, colour, u0, v1)};
}

constexpr RasterBlend opaque{false, GPU_BLEND_ONE, GPU_BLEND_ZERO};
constexpr RasterBlend add_one{true, GPU_BLEND_ONE, GPU_BLEND_ONE};

void draw_fan(Canvas& canvas, const std::vector<ScreenVertex>& fan, const RasterBlend& blend,
              const RasterTexture* texture = nullptr)
{
    rasterize_triangles(canvas.target(), texture, blend, GpuPrimitive::triangle_fan, fan.data(),
                        int32_t(fan.size()) - 2);
}

TEST(Rasterizer, FillsTheHalfOpenRectangleOfPixelCentresAndHonoursThePitch)
{
    Canvas canvas(10, 7);
    draw_fan(canvas, quad(2, 3, 7, 6, 0x00FFFFFF), opaque);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 6;
            EXPECT_EQ(canvas.at(x, y), inside ? 0x00FFFFFFu : 0u) << x << ", " << y;
        }
    EXPECT_TRUE(canvas.margins_untouched());
}

TEST(Rasterizer, TrianglesAroundAPointShareEdgesWithoutGapsOrOverlap)
{
    // Four triangles of a list around an off-grid centre, added up: every
    // pixel centre of the square is covered exactly once.
    Canvas canvas(9, 9);
    const ScreenVertex c = vertex(4.3f, 4.7f, 0x00010101);
    const ScreenVertex a = vertex(0.5f, 0.5f, 0x00010101), b = vertex(8.5f, 0.5f, 0x00010101),
                       d = vertex(8.5f, 8.5f, 0x00010101), e = vertex(0.5f, 8.5f, 0x00010101);
    const ScreenVertex list[] = {a, b, c, b, d, c, d, e, c, e, a, c};
    rasterize_triangles(canvas.target(), nullptr, add_one, GpuPrimitive::triangle_list, list, 4);
    EXPECT_EQ(canvas.count(0x00010101), 8 * 8);
    EXPECT_EQ(canvas.count(0), 9 * 9 - 8 * 8);
    EXPECT_TRUE(canvas.margins_untouched());
}

TEST(Rasterizer, CullsCounterClockwiseAndDegenerateTriangles)
{
    Canvas canvas(8, 8);
    const ScreenVertex counter_clockwise[] = {vertex(0, 0), vertex(0, 8), vertex(8, 0)};
    const ScreenVertex flat[] = {vertex(0, 0), vertex(4, 4), vertex(8, 8)};
    rasterize_triangles(canvas.target(), nullptr, opaque, GpuPrimitive::triangle_list,
                        counter_clockwise, 1);
    rasterize_triangles(canvas.target(), nullptr, opaque, GpuPrimitive::triangle_list, flat, 1);
    EXPECT_EQ(canvas.count(0), 64);
}

TEST(Rasterizer, NeverWritesOutsideTheTarget)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float big = 3.0e38f;
    Canvas canvas(6, 5);
    const std::vector<std::vector<ScreenVertex>> triangles = {
        {vertex(-big, -big), vertex(big, -big), vertex(0, big)},
        {vertex(-1.0e9f, -1.0e9f), vertex(6, 2), vertex(0, 2)},
        {vertex(-3, -3), vertex(9, -3), vertex(9, 9)},
        {vertex(0, 0), vertex(inf, 0), vertex(0, 5)},
        {vertex(0, 0, 0x00FFFFFF, inf, -big), vertex(6, 0, 0x00FFFFFF, big, 1),
         vertex(0, 5, 0x00FFFFFF, -inf, 0)},
    };
    Texels texture(4, 4);
    const RasterTexture view = texture.view();
    for (const auto& t : triangles) {
        rasterize_triangles(canvas.target(), &view, add_one, GpuPrimitive::triangle_list,
                            t.data(), 1);
        ASSERT_TRUE(canvas.margins_untouched());
    }
}

struct BlendRule {
    const char* name;
    RasterBlend blend;
    uint32_t destination, source, expected;
};

// Each rule on a one-colour quad (the table and span paths) and on a quad whose
// corners differ only in the unused alpha byte (the interpolating path).
TEST(Rasterizer, BlendsByTheRuleOnEveryPath)
{
    const BlendRule rules[] = {
        // 128 x 128 / 255 = 64.25 added; 255 saturates.
        {"add square", {true, GPU_BLEND_SRCCOLOR, GPU_BLEND_ONE}, 0x00403010, 0x008000FF,
         0x008030FF},
        // 2 x 136 x 100 / 255 = 106.67; 2 x 136 x 255 / 255 saturates.
        {"twice product", {true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR}, 0x006400FF, 0x00888888,
         0x006B00FF},
        // 100 x 200 / 255 = 78.4 plus 200 x 200 / 255 = 156.9: 235.3.
        {"general", {true, GPU_BLEND_DESTCOLOR, GPU_BLEND_DESTCOLOR}, 0x00C80000, 0x00640000,
         0x00EB0000},
        {"opaque", opaque, 0x00FFFFFF, 0x00102030, 0x00102030},
    };
    for (const BlendRule& rule : rules) {
        for (bool interpolated : {false, true}) {
            Canvas canvas(80, 3, rule.destination);
            std::vector<ScreenVertex> fan = quad(0, 0, 80, 3, rule.source);
            if (interpolated)
                fan[2].diffuse |= 0x01000000;
            draw_fan(canvas, fan, rule.blend);
            EXPECT_EQ(canvas.count(rule.expected), 80 * 3)
                << rule.name << (interpolated ? " (interpolated)" : "");
        }
    }
}

TEST(Rasterizer, SamplesOneTexelPerPixelWithWrapAndModulates)
{
    // An asymmetric texture: each texel names its column and row.
    Texels texture(8, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            texture.at(x, y) = uint32_t(x * 30) << 16 | uint32_t(y * 60) << 8 | 0xFF;
    const RasterTexture view = texture.view();
    Canvas canvas(8, 4);
    // u from -2/8: the pixels show columns 6, 7, 0, 1, ...; v from 1/4: rows 1, 2, 3, 0.
    draw_fan(canvas, quad(0, 0, 8, 4, 0x00FFFF80, -0.25f, 0.25f, 0.75f, 1.25f), opaque, &view);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const uint32_t column = uint32_t((x + 6) % 8), row = uint32_t((y + 1) % 4);
            // Blue 255 x 128 / 255 = 128.
            const uint32_t expected = column * 30 << 16 | row * 60 << 8 | 0x80;
            EXPECT_EQ(canvas.at(x, y), expected) << x << ", " << y;
        }
}

TEST(Rasterizer, FindsRunsOfOneColouredRows)
{
    Texels texture(4, 6);
    const uint32_t rows[6][4] = {
        {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}, {2, 2, 3, 2}, {5, 5, 5, 5}, {5, 5, 5, 5}};
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 4; ++x)
            texture.at(x, y) = rows[y][x];
    texture.view();
    EXPECT_EQ(texture.uniform_until, (std::vector<int32_t>{1, 1, 2, -1, 5, 5}));
}

// Long one-colour spans over one-coloured rows skip the sampling; whether the
// rows are known or not, and with an odd texel among them, the pixels agree.
TEST(Rasterizer, OneColouredRowsShortcutGivesTheSamePixels)
{
    Texels texture(128, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 128; ++x)
            texture.at(x, y) = y < 4 ? 0x00FFFFFF : 0x00808080;
    texture.at(100, 2) = 0x00FF0000;
    const RasterBlend fade{true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR};
    // Row by row, shifted by three rows, and one row whose span runs along v
    // from white row 3 into grey row 4.
    const float row = 1.0f / 8;
    const std::vector<std::vector<ScreenVertex>> fans = {
        quad(0, 0, 128, 8, 0x00888888, 0, 0, 1, 1),
        quad(0, 0, 128, 8, 0x00888888, 0, 3 * row, 1, 1 + 3 * row),
        {vertex(0, 0, 0x00888888, 0, 3 * row), vertex(128, 0, 0x00888888, 1, 5 * row),
         vertex(128, 1, 0x00888888, 1, 5 * row), vertex(0, 1, 0x00888888, 0, 3 * row)},
    };
    for (size_t i = 0; i < fans.size(); ++i) {
        Canvas known(128, 8, 0x00646464), unknown(128, 8, 0x00646464);
        const RasterTexture with_rows = texture.view(true), without_rows = texture.view(false);
        draw_fan(known, fans[i], fade, &with_rows);
        draw_fan(unknown, fans[i], fade, &without_rows);
        EXPECT_EQ(known.store, unknown.store) << "fan " << i;
    }
    Canvas canvas(128, 8, 0x00646464);
    const RasterTexture view = texture.view();
    draw_fan(canvas, quad(0, 0, 128, 8, 0x00888888, 0, 0, 1, 1), fade, &view);
    // White x 0x88 = 136 over 100: 106.67; grey 68 over 100: 53.3; red in red only.
    EXPECT_EQ(canvas.at(5, 1), 0x006B6B6Bu);
    EXPECT_EQ(canvas.at(5, 5), 0x00353535u);
    EXPECT_EQ(canvas.at(100, 2), 0x006B0000u);
}

// The vector loops against the plain ones, on the kinds of drawing the show
// does and on those that must fall back: glyph-sized quads at many sub-pixel
// places with a corner of another colour, over pixels whose unused top byte is
// set, a quad whose texels wrap at the texture's right edge, one scaled so a
// pixel is not one texel, and a fade over the whole target.
TEST(Rasterizer, EveryPathDrawsTheSamePixels)
{
    Texels texture(64, 32);
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            texture.at(x, y) = (next() & 3) == 0 ? 0 : next();  // alpha bytes set too
    // White rows below, for the fades, as in the font texture.
    for (int32_t y = 24; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            texture.at(x, y) = 0x00FFFFFF;
    const RasterTexture view = texture.view();
    const RasterBlend add_square{true, GPU_BLEND_SRCCOLOR, GPU_BLEND_ONE};
    const RasterBlend fade{true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR};

    std::vector<std::vector<ScreenVertex>> glyphs;
    for (int k = 0; k < 40; ++k) {
        const float x = 3.0f + 4.3f * float(k % 10) + float(k) / 41.0f;
        const float y = 2.0f + 9.0f * float(k / 10) + float(k) / 53.0f;
        const float u = float(k % 5) * 15.0f / 64.0f + float(k) / 997.0f;
        const float v = float(k % 3) * 9.0f / 32.0f;
        std::vector<ScreenVertex> fan =
            quad(x, y, x + 15, y + 16, 0x00FFFFFF, u, v, u + 15.0f / 64.0f, v + 16.0f / 32.0f);
        fan[3].diffuse = k % 2 ? 0x00CCBBAA : 0x00102030;
        glyphs.push_back(fan);
    }
    // Texels 58.. wrap to 0..; and a quad at twice the texel size.
    glyphs.push_back(quad(10, 10, 25, 26, 0x00FFFFFF, 58.0f / 64.0f, 0, 73.0f / 64.0f, 0.5f));
    glyphs.push_back(quad(20, 5, 50, 37, 0x00A0FFFF, 0, 0, 15.0f / 64.0f, 0.5f));

    std::vector<uint32_t> plain_text, plain_pixels;
    for (RasterPath path : {RasterPath::plain, RasterPath::sse2, RasterPath::avx2}) {
        if (path > best_raster_path())
            continue;
        raster_path = path;
        Canvas canvas(150, 50);
        uint32_t fill = 777;
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 150; ++x) {
                fill = fill * 1103515245u + 12345u;
                canvas.at(x, y) = (x + y) % 7 == 0 ? 0 : fill % 11 == 0 ? fill : fill & 0x00FFFFFF;
            }
        for (const std::vector<ScreenVertex>& fan : glyphs)
            draw_fan(canvas, fan, add_square, &view);
        // Before the fade, which clears every top byte.
        if (path == RasterPath::plain)
            plain_text = canvas.store;
        else
            EXPECT_EQ(canvas.store, plain_text) << "text, path " << int(path);
        draw_fan(canvas, quad(0, 0, 150, 50, 0x00888888, 0, 0.75f, 1, 1), fade, &view);
        draw_fan(canvas, quad(0.5f, 0.25f, 149.5f, 20.75f, 0x00777777, 0, 0.75f, 1, 1), fade,
                 &view);
        EXPECT_TRUE(canvas.margins_untouched()) << "path " << int(path);
        if (path == RasterPath::plain)
            plain_pixels = canvas.store;
        else
            EXPECT_EQ(canvas.store, plain_pixels) << "path " << int(path);
    }
    raster_path = best_raster_path();
}

}  // namespace
