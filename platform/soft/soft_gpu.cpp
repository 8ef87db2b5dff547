// The display device in software: exactly what the frame relies on, nothing
// more. The records live in soft_gpu_records.h, the pixel work in rasterizer.cpp.
#include <algorithm>
#include <cstring>

#include "platform/soft/rasterizer.h"
#include "platform/soft/soft_gpu_records.h"
#include "platform/window.h"

SoftGpuFailure soft_gpu_failing_step = SoftGpuFailure::none;
int32_t soft_gpu_default_pool_surfaces = 0;

namespace {

constexpr int32_t max_surface_side = 8192;

int32_t padded_pitch(int32_t width)
{
    // Rows are deliberately padded so that code which assumes pitch == width shows up.
    return ((width + 63) & ~63) + 16;
}

GpuSurface* make_surface(int32_t width, int32_t height, bool default_pool)
{
    if (width <= 0 || height <= 0 || width > max_surface_side || height > max_surface_side)
        return nullptr;
    auto* surface = new GpuSurface{};
    surface->width = width;
    surface->height = height;
    surface->pitch_pixels = padded_pitch(width);
    surface->references = 1;
    surface->default_pool = default_pool;
    surface->pixels.assign(size_t(surface->pitch_pixels) * size_t(height), 0);
    if (default_pool)
        ++soft_gpu_default_pool_surfaces;
    return surface;
}

// Rows top..bottom - 1, columns left..right - 1 of the surface in one colour.
void fill_rows(GpuSurface* surface, uint32_t colour, int32_t top, int32_t bottom, int32_t left,
               int32_t right)
{
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = surface->pixels.data() + size_t(y) * size_t(surface->pitch_pixels) + left;
        if (colour == 0)
            std::memset(row, 0, size_t(right - left) * sizeof(uint32_t));
        else
            std::fill_n(row, right - left, colour);
    }
}

// Writes out a pending clear, all but the rectangle keep (which the caller is
// about to overwrite whole).
void settle_clear(GpuSurface* surface, const GpuRect* keep = nullptr)
{
    if (!surface->clear_pending)
        return;
    surface->clear_pending = false;
    const uint32_t colour = surface->clear_colour;
    if (!keep) {
        fill_rows(surface, colour, 0, surface->height, 0, surface->width);
        return;
    }
    fill_rows(surface, colour, 0, keep->top, 0, surface->width);
    fill_rows(surface, colour, keep->top, keep->bottom, 0, keep->left);
    fill_rows(surface, colour, keep->top, keep->bottom, keep->right, surface->width);
    fill_rows(surface, colour, keep->bottom, surface->height, 0, surface->width);
}

void release_texture_reference(GpuTexture* texture)
{
    if (texture && --texture->references == 0)
        delete texture;
}

void release_buffer_reference(GpuVertexBuffer* buffer)
{
    if (buffer && --buffer->references == 0)
        delete buffer;
}

void set_default_states(GpuDevice* device)
{
    device->states[int(GpuRenderState::fill_mode)] = GPU_FILL_SOLID;
    device->states[int(GpuRenderState::lighting)] = 1;
    device->states[int(GpuRenderState::alpha_blend_enable)] = 0;
    device->states[int(GpuRenderState::src_blend)] = GPU_BLEND_ONE;
    device->states[int(GpuRenderState::dest_blend)] = GPU_BLEND_ZERO;
    release_texture_reference(device->texture);
    release_buffer_reference(device->stream);
    device->texture = nullptr;
    device->stream = nullptr;
    device->in_scene = false;
}

bool usable(const GpuDevice* device)
{
    return device && device->cooperative_level == GpuResult::ok;
}

void update_uniform_rows(GpuTexture* texture)
{
    texture->uniform_until.resize(size_t(texture->height));
    find_uniform_rows(texture->texels.data(), texture->pitch_pixels, texture->width,
                      texture->height, texture->uniform_until.data());
}

bool is_power_of_two(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

GpuInstance* gpu_create_instance()
{
    if (soft_gpu_failing_step == SoftGpuFailure::instance)
        return nullptr;
    return new GpuInstance{};
}

void gpu_release_instance(GpuInstance* instance)
{
    delete instance;
}

GpuDevice* gpu_create_device(GpuInstance* instance, void* focus_window, const PresentParams* params)
{
    if (!instance || !focus_window || !params || soft_gpu_failing_step == SoftGpuFailure::device)
        return nullptr;
    auto* window = static_cast<PlatformWindow*>(focus_window);
    if (!window_open_display(window, params->back_buffer_width, params->back_buffer_height,
                             params->refresh_rate_hz))
        return nullptr;
    GpuSurface* back_buffer =
        make_surface(params->back_buffer_width, params->back_buffer_height, false);
    if (!back_buffer)
        return nullptr;
    auto* device = new GpuDevice{};
    device->texture = nullptr;
    device->stream = nullptr;
    device->window = window;
    device->params = *params;
    device->back_buffer = back_buffer;
    // Taken now, while the show still waits to start, not at its first Present.
    device->front.resize(back_buffer->pixels.size());
    device->cooperative_level = GpuResult::ok;
    set_default_states(device);
    return device;
}

void gpu_release_device(GpuDevice* device)
{
    if (!device)
        return;
    release_texture_reference(device->texture);
    release_buffer_reference(device->stream);
    gpu_release_surface(device->back_buffer);
    delete device;
}

GpuResult gpu_test_cooperative_level(GpuDevice* device)
{
    if (!device)
        return GpuResult::failed;
    // As a fullscreen device does: lost while its window is out of sight, and
    // ready for a Reset once the window shows again.
    const bool hidden = window_is_hidden(device->window);
    if (hidden && device->cooperative_level == GpuResult::ok) {
        device->cooperative_level = GpuResult::device_lost;
        device->lost_to_hidden_window = true;
    } else if (!hidden && device->lost_to_hidden_window &&
               device->cooperative_level == GpuResult::device_lost) {
        device->cooperative_level = GpuResult::device_not_reset;
        device->lost_to_hidden_window = false;
    }
    return device->cooperative_level;
}

GpuResult gpu_reset(GpuDevice* device, const PresentParams* params)
{
    if (!device || !params)
        return GpuResult::failed;
    if (device->cooperative_level == GpuResult::device_lost)
        return GpuResult::device_lost;
    // Like the real thing, a Reset is refused while any default-pool resource
    // (the logo surface, a back buffer reference) is still held.
    if (soft_gpu_default_pool_surfaces > 0 || device->back_buffer->references > 1)
        return GpuResult::failed;
    if (params->back_buffer_width != device->back_buffer->width ||
        params->back_buffer_height != device->back_buffer->height) {
        GpuSurface* resized =
            make_surface(params->back_buffer_width, params->back_buffer_height, false);
        if (!resized)
            return GpuResult::failed;
        gpu_release_surface(device->back_buffer);
        device->back_buffer = resized;
    } else {
        std::fill(device->back_buffer->pixels.begin(), device->back_buffer->pixels.end(), 0u);
        device->back_buffer->clear_pending = false;
    }
    device->params = *params;
    set_default_states(device);
    device->cooperative_level = GpuResult::ok;
    device->lost_to_hidden_window = false;
    return GpuResult::ok;
}

GpuSurface* gpu_create_offscreen_surface(GpuDevice* device, int32_t width, int32_t height)
{
    if (!device || soft_gpu_failing_step == SoftGpuFailure::offscreen_surface)
        return nullptr;
    return make_surface(width, height, true);
}

GpuSurface* gpu_get_back_buffer(GpuDevice* device)
{
    if (!device || soft_gpu_failing_step == SoftGpuFailure::back_buffer)
        return nullptr;
    ++device->back_buffer->references;
    return device->back_buffer;
}

void gpu_release_surface(GpuSurface* surface)
{
    if (!surface || --surface->references > 0)
        return;
    if (surface->default_pool)
        --soft_gpu_default_pool_surfaces;
    delete surface;
}

uint32_t* gpu_lock_surface(GpuSurface* surface, int32_t* pitch_bytes)
{
    if (!surface || surface->locked)
        return nullptr;
    surface->locked = true;
    settle_clear(surface);
    if (pitch_bytes)
        *pitch_bytes = surface->pitch_pixels * 4;
    return surface->pixels.data();
}

void gpu_unlock_surface(GpuSurface* surface)
{
    if (surface)
        surface->locked = false;
}

GpuTexture* gpu_create_texture(GpuDevice* device, int32_t width, int32_t height)
{
    if (!device || soft_gpu_failing_step == SoftGpuFailure::texture || !is_power_of_two(width) ||
        !is_power_of_two(height) || width > max_surface_side || height > max_surface_side)
        return nullptr;
    auto* texture = new GpuTexture{};
    texture->references = 1;
    texture->width = width;
    texture->height = height;
    texture->pitch_pixels = padded_pitch(width);
    texture->texels.assign(size_t(texture->pitch_pixels) * size_t(height), 0);
    update_uniform_rows(texture);
    return texture;
}

void gpu_release_texture(GpuTexture* texture)
{
    release_texture_reference(texture);
}

uint32_t* gpu_lock_texture(GpuTexture* texture, int32_t* pitch_bytes)
{
    if (!texture || texture->locked)
        return nullptr;
    texture->locked = true;
    if (pitch_bytes)
        *pitch_bytes = texture->pitch_pixels * 4;
    return texture->texels.data();
}

void gpu_unlock_texture(GpuTexture* texture)
{
    if (!texture || !texture->locked)
        return;
    texture->locked = false;
    update_uniform_rows(texture);
}

GpuVertexBuffer* gpu_create_vertex_buffer(GpuDevice* device, int32_t bytes)
{
    if (!device || soft_gpu_failing_step == SoftGpuFailure::vertex_buffer ||
        bytes < int32_t(sizeof(ScreenVertex)) || bytes > (1 << 24))
        return nullptr;
    auto* buffer = new GpuVertexBuffer{};
    buffer->references = 1;
    buffer->bytes = bytes;
    buffer->vertices.assign(size_t(bytes) / sizeof(ScreenVertex), ScreenVertex{});
    return buffer;
}

void gpu_release_vertex_buffer(GpuVertexBuffer* buffer)
{
    release_buffer_reference(buffer);
}

ScreenVertex* gpu_lock_vertex_buffer(GpuVertexBuffer* buffer)
{
    if (!buffer || buffer->locked)
        return nullptr;
    buffer->locked = true;
    return buffer->vertices.data();
}

void gpu_unlock_vertex_buffer(GpuVertexBuffer* buffer)
{
    if (buffer)
        buffer->locked = false;
}

void gpu_set_render_state(GpuDevice* device, GpuRenderState state, uint32_t value)
{
    const int index = int(state);
    if (device && index >= 0 && index < 5)
        device->states[index] = value;
}

void gpu_set_stream_source(GpuDevice* device, GpuVertexBuffer* buffer)
{
    if (!device || device->stream == buffer)
        return;
    if (buffer)
        ++buffer->references;
    release_buffer_reference(device->stream);
    device->stream = buffer;
}

void gpu_set_texture(GpuDevice* device, GpuTexture* texture)
{
    if (!device || device->texture == texture)
        return;
    if (texture)
        ++texture->references;
    release_texture_reference(device->texture);
    device->texture = texture;
}

void gpu_clear(GpuDevice* device, uint32_t colour)
{
    if (!usable(device))
        return;
    // Every frame starts with a clear, and the logo copy then covers much of
    // it: the clear is written out when the pixels are next used.
    GpuSurface* target = device->back_buffer;
    target->clear_pending = true;
    target->clear_colour = colour & 0x00FFFFFF;
}

void gpu_stretch_rect(GpuDevice* device, GpuSurface* source, const GpuRect* source_rect,
                      GpuSurface* destination, const GpuRect* destination_rect)
{
    if (!usable(device) || !source || !destination || source == destination)
        return;
    const GpuRect s = source_rect ? *source_rect : GpuRect{0, 0, source->width, source->height};
    const GpuRect d = destination_rect ? *destination_rect
                                       : GpuRect{0, 0, destination->width, destination->height};
    // Rectangles that are empty or reach outside their surface are refused, as the device does.
    auto valid = [](const GpuRect& r, const GpuSurface* surface) {
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
               r.right <= surface->width && r.bottom <= surface->height;
    };
    if (!valid(s, source) || !valid(d, destination))
        return;
    settle_clear(source);
    settle_clear(destination, &d);
    const int64_t sw = s.right - s.left, sh = s.bottom - s.top;
    const int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    for (int64_t y = 0; y < dh; ++y) {
        const int64_t sy = s.top + y * sh / dh;
        const uint32_t* from = source->pixels.data() + sy * source->pitch_pixels + s.left;
        uint32_t* to =
            destination->pixels.data() + (d.top + y) * destination->pitch_pixels + d.left;
        if (sw == dw) {
            std::memcpy(to, from, size_t(dw) * 4);
        } else {
            for (int64_t x = 0; x < dw; ++x)
                to[x] = from[x * sw / dw];
        }
    }
}

void gpu_begin_scene(GpuDevice* device)
{
    if (device)
        device->in_scene = true;
}

void gpu_end_scene(GpuDevice* device)
{
    if (device)
        device->in_scene = false;
}

void gpu_draw_primitive(GpuDevice* device, GpuPrimitive type, int32_t start_vertex,
                        int32_t primitive_count)
{
    if (!usable(device) || !device->in_scene || !device->stream || device->stream->locked ||
        start_vertex < 0 || primitive_count <= 0)
        return;
    const int64_t needed = type == GpuPrimitive::triangle_list ? int64_t(primitive_count) * 3
                                                               : int64_t(primitive_count) + 2;
    const std::vector<ScreenVertex>& vertices = device->stream->vertices;
    if (int64_t(start_vertex) + needed > int64_t(vertices.size()))
        return;

    GpuSurface* back = device->back_buffer;
    settle_clear(back);
    const RasterTarget target{back->pixels.data(), back->pitch_pixels, back->width, back->height};
    const GpuTexture* bound = device->texture;
    RasterTexture texture{};
    if (bound)
        texture = {bound->texels.data(), bound->pitch_pixels, bound->width, bound->height,
                   bound->uniform_until.data()};
    const RasterBlend blend{device->states[int(GpuRenderState::alpha_blend_enable)] != 0,
                            device->states[int(GpuRenderState::src_blend)],
                            device->states[int(GpuRenderState::dest_blend)]};
    rasterize_triangles(target, bound ? &texture : nullptr, blend, type,
                        vertices.data() + start_vertex, primitive_count);
}

void gpu_present(GpuDevice* device)
{
    if (!usable(device))
        return;
    if (device->lose_at_present != 0 && device->present_count + 1 == device->lose_at_present) {
        device->lose_at_present = 0;
        device->cooperative_level = GpuResult::device_lost;
        return;
    }
    // The back buffer and the front trade places instead of the frame being
    // copied: the back buffer then holds the frame before, as after a
    // discarding swap, and every frame clears it first.
    GpuSurface* back = device->back_buffer;
    settle_clear(back);
    device->front.resize(back->pixels.size());
    device->front.swap(back->pixels);
    device->front_width = back->width;
    device->front_height = back->height;
    device->front_pitch_pixels = back->pitch_pixels;
    ++device->present_count;
    window_present_frame(device->window, device->front.data(), back->width, back->height,
                         back->pitch_pixels * 4);
}

