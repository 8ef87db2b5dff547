#pragma once
// The display device and every resource the frame draws with. Set up once before
// the window is shown, released and set up again around a device Reset, released
// at exit. Every handle is null while it does not exist.
#include <cstdint>

#include "platform/gpu.h"

struct PlatformWindow;

struct Display {
    GpuInstance* direct3d;
    GpuDevice* device;
    PresentParams present_params;    // kept for Reset
    GpuSurface* logo_surface;        // 660 x 340, the expanded logo with its font strip blanked
    GpuSurface* back_buffer;         // target of the logo copy
    GpuTexture* font_texture;        // 512 x 512: font strip at the top left, white from row 34
    GpuVertexBuffer* vertex_buffer;  // 30 ScreenVertex, shared by every draw of the frame
};

extern Display display;

constexpr int32_t screen_width = 800;
constexpr int32_t screen_height = 600;
constexpr int32_t screen_refresh_hz = 75;
constexpr int32_t font_texture_size = 512;
constexpr int32_t vertex_buffer_vertices = 30;

// True when every resource exists and the fixed render states are set. With
// after_reset the existing device is kept (the caller has just reset it).
// A failed step returns at once; release_display cleans up whatever was made.
bool setup_display(PlatformWindow* window, bool after_reset);
// keep_device: release only what a Reset needs gone, keep the device itself.
void release_display(bool keep_device);

// Writes width x height pixels 0x00RRGGBB into destination (pitch in pixels) with
// the picture's top left corner at (x0, y0). palette_file is a RIFF palette whose
// four-byte entries (red, green, blue, flags) start at offset 24.
void expand_palette_picture(const uint8_t* indices, const uint8_t* palette_file, int32_t width,
                            int32_t height, uint32_t* destination, int32_t pitch, int32_t x0,
                            int32_t y0);
