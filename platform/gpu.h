#pragma once
// The few device operations the frame uses. Handles are opaque; a null handle
// means "does not exist" and every release accepts null. Nothing here throws.
// Surfaces and textures are 32-bit X8R8G8B8 (0x00RRGGBB); pitches are in bytes.
#include <cstdint>

#include "platform/screen_vertex.h"

struct GpuInstance;
struct GpuDevice;
struct GpuSurface;
struct GpuTexture;
struct GpuVertexBuffer;

enum class GpuResult { ok, device_lost, device_not_reset, failed };

struct PresentParams {
    int32_t back_buffer_width;
    int32_t back_buffer_height;
    int32_t back_buffer_count;       // 0 means one back buffer
    bool windowed;
    int32_t refresh_rate_hz;
    bool wait_for_vertical_blank;    // present once per vertical blank
    void* device_window;             // the window seam's handle
};

struct GpuRect {
    int32_t left, top, right, bottom;
};

// A new or reset device: solid fill, lighting on (pre-transformed vertices are
// never lit), blending off, source factor ONE, destination factor ZERO, no
// texture, no stream source. Triangles that run counter-clockwise on the screen
// (y down) are culled; the texel is point-sampled with wrapping coordinates and
// multiplied by the interpolated vertex colour; no texture means white.
enum class GpuRenderState { fill_mode, lighting, alpha_blend_enable, src_blend, dest_blend };
enum GpuFillMode : uint32_t { GPU_FILL_SOLID = 3 };
// ZERO is the device's default destination factor (with ONE as the source factor).
enum GpuBlend : uint32_t {
    GPU_BLEND_ZERO = 1,
    GPU_BLEND_ONE = 2,
    GPU_BLEND_SRCCOLOR = 3,
    GPU_BLEND_DESTCOLOR = 9
};
enum class GpuPrimitive { triangle_list, triangle_fan };

GpuInstance* gpu_create_instance();
void gpu_release_instance(GpuInstance* instance);

// Takes over the display through the window seam; null when the window cannot
// show a back buffer of the requested size.
GpuDevice* gpu_create_device(GpuInstance* instance, void* focus_window,
                             const PresentParams* params);
void gpu_release_device(GpuDevice* device);
GpuResult gpu_test_cooperative_level(GpuDevice* device);
GpuResult gpu_reset(GpuDevice* device, const PresentParams* params);

GpuSurface* gpu_create_offscreen_surface(GpuDevice* device, int32_t width, int32_t height);
GpuSurface* gpu_get_back_buffer(GpuDevice* device);  // a new reference: release it
void gpu_release_surface(GpuSurface* surface);
uint32_t* gpu_lock_surface(GpuSurface* surface, int32_t* pitch_bytes);
void gpu_unlock_surface(GpuSurface* surface);

// Width and height are powers of two.
GpuTexture* gpu_create_texture(GpuDevice* device, int32_t width, int32_t height);
void gpu_release_texture(GpuTexture* texture);
uint32_t* gpu_lock_texture(GpuTexture* texture, int32_t* pitch_bytes);
void gpu_unlock_texture(GpuTexture* texture);

GpuVertexBuffer* gpu_create_vertex_buffer(GpuDevice* device, int32_t bytes);
void gpu_release_vertex_buffer(GpuVertexBuffer* buffer);
ScreenVertex* gpu_lock_vertex_buffer(GpuVertexBuffer* buffer);
void gpu_unlock_vertex_buffer(GpuVertexBuffer* buffer);

void gpu_set_render_state(GpuDevice* device, GpuRenderState state, uint32_t value);
void gpu_set_stream_source(GpuDevice* device, GpuVertexBuffer* buffer);
void gpu_set_texture(GpuDevice* device, GpuTexture* texture);

void gpu_clear(GpuDevice* device, uint32_t colour);
void gpu_stretch_rect(GpuDevice* device, GpuSurface* source, const GpuRect* source_rect,
                      GpuSurface* destination, const GpuRect* destination_rect);
void gpu_begin_scene(GpuDevice* device);
void gpu_end_scene(GpuDevice* device);
void gpu_draw_primitive(GpuDevice* device, GpuPrimitive type, int32_t start_vertex,
                        int32_t primitive_count);
// Shows the back buffer through the window seam, paced to the display.
void gpu_present(GpuDevice* device);
