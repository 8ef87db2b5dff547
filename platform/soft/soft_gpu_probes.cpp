#include "platform/soft/soft_gpu_probes.h"

#include <algorithm>

const uint32_t* soft_gpu_presented_frame(const GpuDevice* device, int32_t* width, int32_t* height)
{
    if (!device || device->present_count == 0)
        return nullptr;
    if (width)
        *width = device->front_width;
    if (height)
        *height = device->front_height;
    if (device->front_packed_at != device->present_count) {
        const size_t row = size_t(device->front_width);
        device->front_packed.resize(row * size_t(device->front_height));
        for (int32_t y = 0; y < device->front_height; ++y)
            std::copy_n(device->front.data() + size_t(y) * size_t(device->front_pitch_pixels), row,
                        device->front_packed.data() + size_t(y) * row);
        device->front_packed_at = device->present_count;
    }
    return device->front_packed.data();
}

uint64_t soft_gpu_present_count(const GpuDevice* device)
{
    return device ? device->present_count : 0;
}

void soft_gpu_lose_device(GpuDevice* device)
{
    if (device)
        device->cooperative_level = GpuResult::device_lost;
}

void soft_gpu_lose_device_at_present(GpuDevice* device, uint64_t present_number)
{
    if (device)
        device->lose_at_present = present_number;
}

void soft_gpu_allow_reset(GpuDevice* device)
{
    if (device && device->cooperative_level == GpuResult::device_lost)
        device->cooperative_level = GpuResult::device_not_reset;
}

uint32_t soft_gpu_render_state(const GpuDevice* device, GpuRenderState state)
{
    const int index = int(state);
    return device && index >= 0 && index < 5 ? device->states[index] : 0;
}

GpuTexture* soft_gpu_bound_texture(const GpuDevice* device)
{
    return device ? device->texture : nullptr;
}

GpuVertexBuffer* soft_gpu_stream_source(const GpuDevice* device)
{
    return device ? device->stream : nullptr;
}

bool soft_gpu_in_scene(const GpuDevice* device)
{
    return device && device->in_scene;
}

uint32_t soft_gpu_surface_pixel(const GpuSurface* surface, int32_t x, int32_t y)
{
    if (!surface || x < 0 || y < 0 || x >= surface->width || y >= surface->height)
        return 0;
    if (surface->clear_pending)
        return surface->clear_colour;
    return surface->pixels[size_t(y) * size_t(surface->pitch_pixels) + size_t(x)];
}

uint32_t soft_gpu_texture_texel(const GpuTexture* texture, int32_t x, int32_t y)
{
    if (!texture || x < 0 || y < 0 || x >= texture->width || y >= texture->height)
        return 0;
    return texture->texels[size_t(y) * size_t(texture->pitch_pixels) + size_t(x)];
}

void soft_gpu_set_failure(SoftGpuFailure failure)
{
    soft_gpu_failing_step = failure;
}

int32_t soft_gpu_live_default_resources()
{
    return soft_gpu_default_pool_surfaces;
}
