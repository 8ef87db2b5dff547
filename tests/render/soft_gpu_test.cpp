// The software device's drawing rules, on small targets with hand-computed results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/window_virtual.h"

namespace {

struct SoftDevice : ::testing::Test {
    GpuInstance* instance = nullptr;
    GpuDevice* device = nullptr;
    GpuSurface* target = nullptr;
    GpuVertexBuffer* buffer = nullptr;
    PresentParams params{};

    void open(int32_t width, int32_t height)
    {
        virtual_window_reset();
        soft_gpu_set_failure(SoftGpuFailure::none);
        PlatformWindow* window = window_create("test", width, height);
        params.back_buffer_width = width;
        params.back_buffer_height = height;
        params.refresh_rate_hz = 75;
        params.device_window = window;
        instance = gpu_create_instance();
        device = gpu_create_device(instance, window, &params);
        ASSERT_NE(device, nullptr);
        target = gpu_get_back_buffer(device);
        buffer = gpu_create_vertex_buffer(device, 30 * int32_t(sizeof(ScreenVertex)));
        gpu_set_stream_source(device, buffer);
        gpu_clear(device, 0);
    }

    void SetUp() override { open(16, 12); }

    void TearDown() override
    {
        gpu_release_vertex_buffer(buffer);
        gpu_release_surface(target);
        gpu_release_device(device);
        gpu_release_instance(instance);
    }

    void blend(uint32_t source, uint32_t destination)
    {
        gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 1);
        gpu_set_render_state(device, GpuRenderState::src_blend, source);
        gpu_set_render_state(device, GpuRenderState::dest_blend, destination);
    }

    void draw(GpuPrimitive type, const std::vector<ScreenVertex>& vertices)
    {
        ScreenVertex* out = gpu_lock_vertex_buffer(buffer);
        ASSERT_NE(out, nullptr);
        std::copy(vertices.begin(), vertices.end(), out);
        gpu_unlock_vertex_buffer(buffer);
        const int32_t n = int32_t(vertices.size());
        gpu_begin_scene(device);
        gpu_draw_primitive(device, type, 0, type == GpuPrimitive::triangle_list ? n / 3 : n - 2);
        gpu_end_scene(device);
    }

    uint32_t pixel(int32_t x, int32_t y) const { return soft_gpu_surface_pixel(target, x, y); }

    // Pixels whose value is exactly `value`, over the whole target.
    int count(uint32_t value) const
    {
        int n = 0;
        for (int32_t y = 0; y < params.back_buffer_height; ++y)
            for (int32_t x = 0; x < params.back_buffer_width; ++x)
                n += pixel(x, y) == value;
        return n;
    }
};

ScreenVertex vertex(float x, float y, uint32_t colour = 0x00FFFFFF, float u = 0, float v = 0)
{
    return ScreenVertex{x, y, 0, 1, colour, u, v};
}

// Additive drawing of colour 1 counts how often each pixel was covered.
std::vector<ScreenVertex> quad_fan(float x0, float y0, float x1, float y1, uint32_t colour)
{
    return {vertex(x0, y0, colour), vertex(x1, y0, colour), vertex(x1, y1, colour),
            vertex(x0, y1, colour)};
}

TEST_F(SoftDevice, TopLeftRuleTakesPixelCentresOnTopAndLeftEdgesOnly)
{
    // Right triangle (0,0) (4,0) (0,4): centres with x, y >= 0 and x + y < 4.
    draw(GpuPrimitive::triangle_list, {vertex(0, 0), vertex(4, 0), vertex(0, 4)});
    EXPECT_EQ(count(0x00FFFFFF), 10);
    EXPECT_EQ(pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(pixel(3, 0), 0x00FFFFFFu);
    EXPECT_EQ(pixel(0, 3), 0x00FFFFFFu);
    EXPECT_EQ(pixel(2, 2), 0u);  // on the hypotenuse: a bottom-right edge
    EXPECT_EQ(pixel(4, 0), 0u);
}

TEST_F(SoftDevice, AxisAlignedQuadCoversItsHalfOpenRectangle)
{
    // [2, 7) x [3, 9): 5 x 6 centres, whatever the split diagonal does.
    draw(GpuPrimitive::triangle_fan, quad_fan(2, 3, 7, 9, 0x00FFFFFF));
    EXPECT_EQ(count(0x00FFFFFF), 30);
    EXPECT_EQ(pixel(2, 3), 0x00FFFFFFu);
    EXPECT_EQ(pixel(6, 8), 0x00FFFFFFu);
    EXPECT_EQ(pixel(7, 8), 0u);
    EXPECT_EQ(pixel(6, 9), 0u);
}

TEST_F(SoftDevice, SharedEdgesAreDrawnExactlyOnce)
{
    blend(GPU_BLEND_ONE, GPU_BLEND_ONE);
    // Odd sub-pixel positions, including ones a coarse grid would merge.
    const float xs[] = {0.3f, 5.5f, 11.0f + 1.0f / 512, 15.7f};
    const float ys[] = {0.5f, 4.0f + 1.0f / 1024, 7.25f, 11.9f};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            draw(GpuPrimitive::triangle_fan,
                 quad_fan(xs[i], ys[j], xs[i + 1], ys[j + 1], 0x00010101));
    // Every centre inside the outer rectangle [0.3, 15.7] x [0.5, 11.9] is covered once.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 1 && x <= 15 && y >= 1 && y <= 11;
            EXPECT_EQ(pixel(x, y), inside ? 0x00010101u : 0u) << x << ", " << y;
        }
}

TEST_F(SoftDevice, CoverageUsesSubPixelPositions)
{
    // An edge at x = 3 + 1/256 leaves the centre x = 3 out; at 3 - 1/256 it takes it in.
    draw(GpuPrimitive::triangle_fan, quad_fan(3.0f + 1.0f / 256, 0, 8, 2, 0x00FFFFFF));
    EXPECT_EQ(pixel(3, 0), 0u);
    EXPECT_EQ(pixel(4, 0), 0x00FFFFFFu);
    draw(GpuPrimitive::triangle_fan, quad_fan(3.0f - 1.0f / 256, 4, 8, 6, 0x00FFFFFF));
    EXPECT_EQ(pixel(3, 4), 0x00FFFFFFu);
}

TEST_F(SoftDevice, CounterClockwiseTrianglesAreCulled)
{
    draw(GpuPrimitive::triangle_list,
         {vertex(0, 0), vertex(0, 8), vertex(8, 0)});  // counter-clockwise on screen
    EXPECT_EQ(count(0), 16 * 12);
    draw(GpuPrimitive::triangle_list,
         {vertex(0, 0), vertex(8, 0), vertex(0, 8)});  // clockwise: kept
    EXPECT_GT(count(0x00FFFFFF), 0);
}

TEST_F(SoftDevice, ColourIsInterpolatedAcrossTheTriangle)
{
    // Red 0 at x = 0, 200 at x = 8: the centre x holds 25 x.
    draw(GpuPrimitive::triangle_fan, {vertex(0, 0, 0x00000000), vertex(8, 0, 0x00C80000),
                                      vertex(8, 4, 0x00C80000), vertex(0, 4, 0x00000000)});
    for (int32_t x = 0; x < 8; ++x)
        for (int32_t y = 0; y < 4; ++y)
            EXPECT_EQ(pixel(x, y), uint32_t(25 * x) << 16) << x << ", " << y;
}

struct TexturedDevice : SoftDevice {
    GpuTexture* texture = nullptr;

    // Each texel names its own column and row: red = column / 2 (0..255),
    // green = column odd, blue = row low byte; row 256 + r repeats row r in blue.
    static uint32_t texel_for(int32_t column, int32_t row)
    {
        return uint32_t(column >> 1) << 16 | uint32_t(column & 1) << 8 | uint32_t(row & 0xFF);
    }

    void SetUp() override
    {
        open(64, 48);
        texture = gpu_create_texture(device, 512, 512);
        int32_t pitch = 0;
        uint32_t* texels = gpu_lock_texture(texture, &pitch);
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = 0; x < 512; ++x)
                texels[y * (pitch / 4) + x] = texel_for(x, y);
        gpu_unlock_texture(texture);
        gpu_set_texture(device, texture);
    }

    void TearDown() override
    {
        gpu_set_texture(device, nullptr);
        gpu_release_texture(texture);
        SoftDevice::TearDown();
    }
};

TEST_F(TexturedDevice, GlyphQuadShowsOneTexelPerPixelExactly)
{
    struct Case {
        float x, y;
        int32_t column, row;
    };
    // Columns near the wrap and odd screen positions; rows as the font uses them.
    const Case cases[] = {
        {0, 0, 0, 0}, {17, 5, 432, 0}, {33, 20, 208, 18}, {40, 30, 505, 18}, {3, 31, 497, 500}};
    for (const Case& c : cases) {
        gpu_clear(device, 0);
        const float u = float(c.column) / 512, v = float(c.row) / 512;
        const float u1 = u + 15.0f / 512, v1 = v + 16.0f / 512;
        draw(GpuPrimitive::triangle_fan,
             {vertex(c.x, c.y, 0x00FFFFFF, u, v), vertex(c.x + 15, c.y, 0x00FFFFFF, u1, v),
              vertex(c.x + 15, c.y + 16, 0x00FFFFFF, u1, v1),
              vertex(c.x, c.y + 16, 0x00FFFFFF, u, v1)});
        for (int32_t j = 0; j < 16; ++j)
            for (int32_t i = 0; i < 15; ++i)
                ASSERT_EQ(pixel(int32_t(c.x) + i, int32_t(c.y) + j),
                          texel_for((c.column + i) % 512, (c.row + j) % 512))
                    << "column " << c.column << " pixel " << i << ", " << j;
    }
}

TEST_F(TexturedDevice, CoordinatesWrapBothWays)
{
    // u from -2/512: the first two pixels show columns 510 and 511, then 0.
    const float u = -2.0f / 512, u1 = u + 4.0f / 512, v = 3.0f / 512, v1 = v + 1.0f / 512;
    draw(GpuPrimitive::triangle_fan,
         {vertex(0, 0, 0x00FFFFFF, u, v), vertex(4, 0, 0x00FFFFFF, u1, v),
          vertex(4, 1, 0x00FFFFFF, u1, v1), vertex(0, 1, 0x00FFFFFF, u, v1)});
    EXPECT_EQ(pixel(0, 0), texel_for(510, 3));
    EXPECT_EQ(pixel(1, 0), texel_for(511, 3));
    EXPECT_EQ(pixel(2, 0), texel_for(0, 3));
    EXPECT_EQ(pixel(3, 0), texel_for(1, 3));
}

TEST_F(SoftDevice, TextureIsMultipliedByTheVertexColour)
{
    GpuTexture* texture = gpu_create_texture(device, 2, 2);
    int32_t pitch = 0;
    uint32_t* texels = gpu_lock_texture(texture, &pitch);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            texels[y * (pitch / 4) + x] = 0x00FF8040;
    gpu_unlock_texture(texture);
    gpu_set_texture(device, texture);
    draw(GpuPrimitive::triangle_fan, quad_fan(0, 0, 4, 4, 0x00808080));
    // 255 x 128 / 255 = 128, 128 x 128 / 255 = 64.25, 64 x 128 / 255 = 32.1
    EXPECT_EQ(pixel(1, 1), 0x00804020u);
    gpu_set_texture(device, nullptr);
    gpu_release_texture(texture);
}

struct BlendCase {
    const char* name;
    bool blending;
    uint32_t source_factor, destination_factor;
    uint32_t destination, source, expected;
};

TEST_F(SoftDevice, BlendsLikeTheDevice)
{
    const BlendCase cases[] = {
        // Text: source x source + destination. 128 x 128 / 255 = 64.25; 255 saturates.
        {"additive square", true, GPU_BLEND_SRCCOLOR, GPU_BLEND_ONE, 0x00403010, 0x008000FF,
         0x008030FF},
        {"additive saturates", true, GPU_BLEND_SRCCOLOR, GPU_BLEND_ONE, 0x00F0F0F0, 0x00FF8000,
         0x00FFFFF0},
        {"black text leaves the picture", true, GPU_BLEND_SRCCOLOR, GPU_BLEND_ONE, 0x00123456,
         0x00000000, 0x00123456},
        // Fade: 2 x source x destination. 2 x 136 x 100 / 255 = 106.67; 2 x 136 x 255 / 255 = 272
        // saturates.
        {"twice product", true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR, 0x006400FF, 0x00888888,
         0x006B00FF},
        {"fade level 2", true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR, 0x00FF8040, 0x00020202,
         0x00040201},
        {"fade black", true, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR, 0x00FFFFFF, 0x00000000,
         0x00000000},
        // Border: blending off replaces.
        {"opaque", false, GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR, 0x00FFFFFF, 0x00102030,
         0x00102030},
        {"one plus one", true, GPU_BLEND_ONE, GPU_BLEND_ONE, 0x00F00102, 0x00200304, 0x00FF0406},
        {"default factors", true, GPU_BLEND_ONE, GPU_BLEND_ZERO, 0x00FFFFFF, 0x00102030,
         0x00102030},
    };
    for (const BlendCase& c : cases) {
        gpu_clear(device, c.destination);
        gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, c.blending ? 1 : 0);
        gpu_set_render_state(device, GpuRenderState::src_blend, c.source_factor);
        gpu_set_render_state(device, GpuRenderState::dest_blend, c.destination_factor);
        draw(GpuPrimitive::triangle_fan, quad_fan(0, 0, 4, 4, c.source));
        EXPECT_EQ(pixel(2, 2), c.expected) << c.name;
        // Vertices that differ only in the unused alpha take the interpolating path; same result.
        gpu_clear(device, c.destination);
        draw(GpuPrimitive::triangle_list,
             {vertex(0, 0, c.source), vertex(8, 0, c.source | 0x01000000), vertex(0, 8, c.source)});
        EXPECT_EQ(pixel(2, 2), c.expected) << c.name << " (list)";
    }
}

TEST_F(SoftDevice, HugeAndNonFiniteCoordinatesAreClippedSafely)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 3.0e38f;
    // Nothing that is not finite is drawn.
    draw(GpuPrimitive::triangle_list, {vertex(0, 0), vertex(inf, 0), vertex(0, 8)});
    draw(GpuPrimitive::triangle_list, {vertex(nan, 0), vertex(8, 0), vertex(0, 8)});
    draw(GpuPrimitive::triangle_list, {vertex(0, 0), vertex(8, 0), vertex(0, nan)});
    EXPECT_EQ(count(0), 16 * 12);
    // A triangle of astronomic size around the screen covers all of it.
    draw(GpuPrimitive::triangle_list, {vertex(-big, -big), vertex(big, -big), vertex(0, big)});
    EXPECT_EQ(count(0x00FFFFFF), 16 * 12);
    gpu_clear(device, 0);
    // One far vertex: a sliver reaching in from far away, clipped; the far half-plane stays clean.
    draw(GpuPrimitive::triangle_list, {vertex(-1.0e9f, -1.0e9f), vertex(16, 6), vertex(0, 6)});
    for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(pixel(x, 6), 0u) << x;
    EXPECT_EQ(pixel(0, 5), 0x00FFFFFFu);
    EXPECT_EQ(pixel(15, 5), 0u);
    // Far outside entirely: nothing.
    gpu_clear(device, 0);
    draw(GpuPrimitive::triangle_list,
         {vertex(1.0e7f, 1.0e7f), vertex(2.0e7f, 1.0e7f), vertex(1.0e7f, 2.0e7f)});
    EXPECT_EQ(count(0), 16 * 12);
    // Non-finite texture coordinates draw without fault.
    draw(GpuPrimitive::triangle_list,
         {vertex(0, 0, 0x00FFFFFF, nan, inf), vertex(8, 0, 0x00FFFFFF, big, -big),
          vertex(0, 8, 0x00FFFFFF, -inf, 1)});
    EXPECT_EQ(pixel(1, 1), 0x00FFFFFFu);
}

TEST_F(SoftDevice, DrawsOnlyInASceneAndWithinTheBuffer)
{
    ScreenVertex* out = gpu_lock_vertex_buffer(buffer);
    out[0] = vertex(0, 0);
    out[1] = vertex(8, 0);
    out[2] = vertex(0, 8);
    gpu_unlock_vertex_buffer(buffer);
    gpu_draw_primitive(device, GpuPrimitive::triangle_list, 0, 1);  // outside a scene
    EXPECT_EQ(count(0), 16 * 12);
    gpu_begin_scene(device);
    gpu_draw_primitive(device, GpuPrimitive::triangle_list, 0, 11);  // 33 vertices of 30
    gpu_draw_primitive(device, GpuPrimitive::triangle_fan, 2, 27);   // 29 from vertex 2
    gpu_draw_primitive(device, GpuPrimitive::triangle_fan, 0, 0x7FFFFFFF);
    gpu_end_scene(device);
    EXPECT_EQ(count(0), 16 * 12);
}

TEST_F(SoftDevice, RectangleCopyHonoursBothPitches)
{
    GpuSurface* source = gpu_create_offscreen_surface(device, 6, 5);
    int32_t pitch = 0;
    uint32_t* pixels = gpu_lock_surface(source, &pitch);
    ASSERT_GT(pitch, 6 * 4);  // padded rows, so a pitch mistake shows
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            pixels[y * (pitch / 4) + x] = uint32_t(y << 8 | x);
    gpu_unlock_surface(source);
    // Over a cleared picture: the copy replaces what it covers, the clear stays
    // around it, in the buffer and in the frame presented from it.
    gpu_clear(device, 0x00336699);
    const GpuRect from{0, 0, 6, 5}, to{9, 6, 15, 11};
    gpu_stretch_rect(device, source, &from, target, &to);
    gpu_present(device);
    const uint32_t* frame = soft_gpu_presented_frame(device, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 9 && x < 15 && y >= 6 && y < 11;
            EXPECT_EQ(frame[y * 16 + x], inside ? uint32_t((y - 6) << 8 | (x - 9)) : 0x00336699u)
                << x << ", " << y;
        }
    // A destination reaching outside the target is refused, not cut.
    gpu_clear(device, 0);
    const GpuRect outside{12, 6, 18, 11};
    gpu_stretch_rect(device, source, &from, target, &outside);
    EXPECT_EQ(count(0), 16 * 12);
    gpu_release_surface(source);
}

TEST_F(SoftDevice, LostDeviceDrawsNothingAndResetNeedsDefaultResourcesGone)
{
    soft_gpu_lose_device(device);
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::device_lost);
    gpu_clear(device, 0x00FFFFFF);
    EXPECT_EQ(count(0), 16 * 12);
    EXPECT_EQ(gpu_reset(device, &params), GpuResult::device_lost);
    soft_gpu_allow_reset(device);
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::device_not_reset);
    // The back buffer reference this fixture holds blocks the Reset.
    EXPECT_EQ(gpu_reset(device, &params), GpuResult::failed);
    gpu_release_surface(target);
    target = nullptr;
    gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 1);
    EXPECT_EQ(gpu_reset(device, &params), GpuResult::ok);
    EXPECT_EQ(gpu_test_cooperative_level(device), GpuResult::ok);
    // A Reset returns every state to its default.
    EXPECT_EQ(soft_gpu_render_state(device, GpuRenderState::alpha_blend_enable), 0u);
    EXPECT_EQ(soft_gpu_stream_source(device), nullptr);
    target = gpu_get_back_buffer(device);
}

TEST_F(SoftDevice, PresentHandsTheFrameToTheWindow)
{
    gpu_clear(device, 0x00ABCDEF);
    gpu_present(device);
    int32_t width = 0, height = 0;
    const uint32_t* frame = soft_gpu_presented_frame(device, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 12);
    EXPECT_EQ(frame[16 * 12 - 1], 0x00ABCDEFu);
    EXPECT_EQ(virtual_window_record().frames_presented, 1u);
    EXPECT_EQ(soft_gpu_present_count(device), 1u);

    // The next frame, drawn and presented, replaces it whole; drawing after a
    // Present leaves the presented frame as it was.
    gpu_clear(device, 0x00102030);
    gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 0);
    draw(GpuPrimitive::triangle_fan, quad_fan(0, 0, 4, 4, 0x00FFFFFF));
    gpu_present(device);
    gpu_clear(device, 0x00445566);
    frame = soft_gpu_presented_frame(device, &width, &height);
    ASSERT_NE(frame, nullptr);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(frame[y * 16 + x], x < 4 && y < 4 ? 0x00FFFFFFu : 0x00102030u)
                << x << ", " << y;
    EXPECT_EQ(pixel(0, 0), 0x00445566u);
}

}  // namespace

namespace {

struct WideDevice : SoftDevice {
    void SetUp() override { open(128, 8); }
};

// Long spans over rows of one colour take a shortcut; a single odd texel in
// those rows, or a span reaching into another row, must still show.
TEST_F(WideDevice, SpansOverOneColouredRowsStillShowEveryTexel)
{
    GpuTexture* texture = gpu_create_texture(device, 128, 8);
    int32_t pitch = 0;
    uint32_t* texels = gpu_lock_texture(texture, &pitch);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 128; ++x)
            texels[y * (pitch / 4) + x] = y < 4 ? 0x00FFFFFF : 0x00808080;
    texels[2 * (pitch / 4) + 100] = 0x00FF0000;
    gpu_unlock_texture(texture);
    gpu_set_texture(device, texture);
    blend(GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR);

    // One texel per pixel: row y of the screen samples texture row y.
    gpu_clear(device, 0x00646464);
    draw(GpuPrimitive::triangle_fan,
         {vertex(0, 0, 0x00888888, 0, 0), vertex(128, 0, 0x00888888, 1, 0),
          vertex(128, 8, 0x00888888, 1, 1), vertex(0, 8, 0x00888888, 0, 1)});
    // white x 0x88 = 136: 2 x 136 x 100 / 255 = 106.67; grey 128 x 136 / 255 = 68.3,
    // 2 x 68 x 100 / 255 = 53.3; red only in red.
    EXPECT_EQ(pixel(5, 1), 0x006B6B6Bu);
    EXPECT_EQ(pixel(5, 5), 0x00353535u);
    EXPECT_EQ(pixel(100, 2), 0x006B0000u);
    EXPECT_EQ(pixel(101, 2), 0x006B6B6Bu);

    // A span whose rows run from white into grey along x: (v from row 3 to row 4).
    gpu_clear(device, 0x00646464);
    const float v0 = 3.0f / 8, v1 = 5.0f / 8;
    draw(GpuPrimitive::triangle_fan,
         {vertex(0, 0, 0x00888888, 0, v0), vertex(128, 0, 0x00888888, 1, v1),
          vertex(128, 1, 0x00888888, 1, v1), vertex(0, 1, 0x00888888, 0, v0)});
    EXPECT_EQ(pixel(10, 0), 0x006B6B6Bu);   // v = 3.08 rows: white
    EXPECT_EQ(pixel(120, 0), 0x00353535u);  // v = 4.88 rows: grey
    gpu_set_texture(device, nullptr);
    gpu_release_texture(texture);
}

struct SquareDevice : SoftDevice {
    void SetUp() override { open(256, 256); }
};

// The fade over a whole row of pixels goes eight channels at a time; every
// destination channel under every source level must come out as the blend
// rule says, min(255, (2 s d + 127) / 255), with the alpha byte cleared.
TEST_F(SquareDevice, FadeOverLongSpansMatchesTheBlendRuleForEveryLevel)
{
    GpuTexture* white = gpu_create_texture(device, 4, 4);
    int32_t texture_pitch = 0;
    uint32_t* texels = gpu_lock_texture(white, &texture_pitch);
    for (int32_t i = 0; i < 4 * (texture_pitch / 4); ++i)
        texels[i] = 0x00FFFFFF;
    gpu_unlock_texture(white);
    gpu_set_texture(device, white);
    GpuSurface* pattern = gpu_create_offscreen_surface(device, 256, 256);
    const GpuRect whole{0, 0, 256, 256};
    // Red runs over x, green over y, blue over both; the alpha byte is set to
    // show it does not leak into the result. The rows end in a partial group.
    auto destination = [](int32_t x, int32_t y) {
        return 0xA5000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x * 7 + y) & 0xFF);
    };
    blend(GPU_BLEND_DESTCOLOR, GPU_BLEND_SRCCOLOR);
    for (uint32_t level = 0; level < 256; ++level) {
        int32_t pitch = 0;
        uint32_t* pixels = gpu_lock_surface(pattern, &pitch);
        for (int32_t y = 0; y < 256; ++y)
            for (int32_t x = 0; x < 256; ++x)
                pixels[y * (pitch / 4) + x] = destination(x, y);
        gpu_unlock_surface(pattern);
        gpu_stretch_rect(device, pattern, &whole, target, &whole);
        const uint32_t source = level << 16 | (255 - level) << 8 | (level ^ 0x5A);
        draw(GpuPrimitive::triangle_fan,
             {vertex(0, 0, source, 0, 0), vertex(255, 0, source, 1, 0),
              vertex(255, 256, source, 1, 1), vertex(0, 256, source, 0, 1)});
        for (int32_t y = 0; y < 256; ++y)
            for (int32_t x = 0; x < 255; ++x) {
                const uint32_t d = destination(x, y);
                uint32_t expected = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t sc = (source >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                    expected |= std::min<uint32_t>(255, (2 * sc * dc + 127) / 255) << shift;
                }
                ASSERT_EQ(pixel(x, y), expected) << "level " << level << " at " << x << ", " << y;
            }
    }
    gpu_release_surface(pattern);
    gpu_set_texture(device, nullptr);
    gpu_release_texture(white);
}

}  // namespace
