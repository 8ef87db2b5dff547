#pragma once
#include <cstddef>
#include <cstdint>

// The one vertex format of the display: pre-transformed, positions in screen
// pixels with pixel centres at integer coordinates, colour 0xAARRGGBB.
struct ScreenVertex {
    float x, y, z;
    float rhw;          // always 1
    uint32_t diffuse;
    float u, v;         // 0..1 across the 512 texels of the font texture
};
static_assert(sizeof(ScreenVertex) == 28);
static_assert(offsetof(ScreenVertex, x) == 0 && offsetof(ScreenVertex, rhw) == 12);
static_assert(offsetof(ScreenVertex, diffuse) == 16 && offsetof(ScreenVertex, u) == 20);
static_assert(offsetof(ScreenVertex, v) == 24);
