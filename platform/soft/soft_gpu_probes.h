#pragma once
// What tests and tools see of the software device beyond the seam. Only they
// link these; the show never does.
#include <cstdint>

#include "platform/gpu.h"
#include "platform/soft/soft_gpu_records.h"

// The last presented frame: width x height pixels, rows back to back (no padding).
// Null before the first present.
const uint32_t* soft_gpu_presented_frame(const GpuDevice* device, int32_t* width, int32_t* height);
uint64_t soft_gpu_present_count(const GpuDevice* device);

// Makes the device report device_lost, then (once allowed) device_not_reset,
// as a display taken away and handed back would.
void soft_gpu_lose_device(GpuDevice* device);
void soft_gpu_allow_reset(GpuDevice* device);
// Makes Present number present_number (counting from the first, 1) find the
// device lost, as a display taken away during a frame would: that frame is not
// shown and the device reports device_lost from then on.
void soft_gpu_lose_device_at_present(GpuDevice* device, uint64_t present_number);

uint32_t soft_gpu_render_state(const GpuDevice* device, GpuRenderState state);
GpuTexture* soft_gpu_bound_texture(const GpuDevice* device);
GpuVertexBuffer* soft_gpu_stream_source(const GpuDevice* device);
bool soft_gpu_in_scene(const GpuDevice* device);

// Pixel (x, y) of a surface or texture; 0 outside it.
uint32_t soft_gpu_surface_pixel(const GpuSurface* surface, int32_t x, int32_t y);
uint32_t soft_gpu_texture_texel(const GpuTexture* texture, int32_t x, int32_t y);

// Makes every later creation of this kind fail until set back to none.
void soft_gpu_set_failure(SoftGpuFailure failure);

// Surfaces of the device's default pool still alive; a Reset needs none besides
// the device's own back buffer.
int32_t soft_gpu_live_default_resources();
