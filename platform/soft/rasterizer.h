#pragma once
// Triangles of pre-transformed vertices drawn into 32-bit pixels exactly as the
// display device draws them: pixel centres at integer coordinates, a top-left
// fill rule, clockwise triangles kept and counter-clockwise ones culled, Gouraud
// colour, point sampling with wrap, texel times colour, and the blend factors of
// GpuBlend with saturation. Plain functions over a target and a texture view:
// they know nothing of a device, so the same pixels come out wherever they run.
#include <cstdint>

#include "platform/gpu.h"
#include "platform/screen_vertex.h"

// Pixels 0x00RRGGBB; each row starts pitch_pixels after the previous one.
struct RasterTarget {
    uint32_t* pixels;
    int32_t pitch_pixels;
    int32_t width;
    int32_t height;
};

// A texture as the rasterizer reads it; width and height are powers of two.
struct RasterTexture {
    const uint32_t* texels;
    int32_t pitch_pixels;
    int32_t width;
    int32_t height;
    // height entries from find_uniform_rows, kept up to date with the texels;
    // null when not known, which only makes one-colour spans slower.
    const int32_t* uniform_until;
};

// Blending off: the drawn pixel replaces the one below. On: per channel
// min(255, round((source factor x source + destination factor x destination) / 255)),
// the factors being GPU_BLEND_* values; any other value counts as ZERO.
struct RasterBlend {
    bool enabled;
    uint32_t src_blend;
    uint32_t dest_blend;
};

// The ways the pixel loops can run, each giving the same pixels: the plain
// loops alone, SSE2 where the target has it, AVX2 where the processor has it too.
enum class RasterPath : uint8_t { plain, sse2, avx2 };

// The best path this processor runs.
RasterPath best_raster_path();

// The path the rasterizer takes: best_raster_path() from the start. A lower
// one may be set (tests hold the paths equal); a higher one than the best
// counts as the best.
extern RasterPath raster_path;

// For each row y: the last row of the run of rows, starting at y, that all hold
// one and the same colour throughout; -1 when row y is not one colour. Writes
// height entries. Spans that sample only such rows are drawn without sampling.
void find_uniform_rows(const uint32_t* texels, int32_t pitch_pixels, int32_t width,
                       int32_t height, int32_t* uniform_until);

// Draws primitive_count triangles, as a list (3 vertices each) or a fan around
// vertices[0], from vertices the caller has checked to be enough. A null
// texture samples white. Huge, negative or non-finite coordinates never write
// outside the target.
void rasterize_triangles(const RasterTarget& target, const RasterTexture* texture,
                         const RasterBlend& blend, GpuPrimitive type, const ScreenVertex* vertices,
                         int32_t primitive_count);
