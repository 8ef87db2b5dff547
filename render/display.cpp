#include "render/display.h"

#include <algorithm>

#include "assets/assets.h"

Display display;

namespace {

constexpr uint32_t black = 0x00000000;
constexpr uint32_t white = 0x00FFFFFF;

// The font strip: the top right corner of the logo, rows 0..31 of columns 216..659.
constexpr int32_t strip_left = 216;
constexpr int32_t strip_width = 444;
constexpr int32_t strip_height = 32;
constexpr int32_t strip_blank_rows = 35;    // the logo hides rows 0..34 of the strip's columns
constexpr int32_t texture_black_rows = 34;  // the texture is black above its white part

void fill_rows(uint32_t* pixels, int32_t pitch, int32_t top, int32_t bottom, int32_t left,
               int32_t right, uint32_t colour)
{
    for (int32_t y = top; y < bottom; ++y)
        std::fill(pixels + y * pitch + left, pixels + y * pitch + right, colour);
}

}  // namespace

void expand_palette_picture(const uint8_t* indices, const uint8_t* palette_file, int32_t width,
                            int32_t height, uint32_t* destination, int32_t pitch, int32_t x0,
                            int32_t y0)
{
    const uint8_t* entries = palette_file + 24;
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            const uint8_t* entry = entries + 4 * indices[r * width + c];
            destination[(y0 + r) * pitch + x0 + c] =
                uint32_t(entry[0]) << 16 | uint32_t(entry[1]) << 8 | entry[2];
        }
    }
}

bool setup_display(PlatformWindow* window, bool after_reset)
{
    if (!after_reset) {
        display.direct3d = gpu_create_instance();
        if (!display.direct3d)
            return false;
        display.present_params = PresentParams{};
        display.present_params.back_buffer_width = screen_width;
        display.present_params.back_buffer_height = screen_height;
        display.present_params.back_buffer_count = 0;
        display.present_params.windowed = false;
        display.present_params.refresh_rate_hz = screen_refresh_hz;
        display.present_params.wait_for_vertical_blank = true;
        display.present_params.device_window = window;
        display.device = gpu_create_device(display.direct3d, window, &display.present_params);
        if (!display.device)
            return false;
    }

    display.logo_surface = gpu_create_offscreen_surface(display.device, logo_width, logo_height);
    if (!display.logo_surface)
        return false;
    int32_t logo_pitch_bytes = 0;
    uint32_t* logo = gpu_lock_surface(display.logo_surface, &logo_pitch_bytes);
    if (!logo)
        return false;
    const int32_t logo_pitch = logo_pitch_bytes / 4;
    expand_palette_picture(logo_picture, logo_palette, logo_width, logo_height, logo, logo_pitch, 0,
                           0);

    display.font_texture = gpu_create_texture(display.device, font_texture_size, font_texture_size);
    int32_t texture_pitch_bytes = 0;
    uint32_t* texels = display.font_texture
                           ? gpu_lock_texture(display.font_texture, &texture_pitch_bytes)
                           : nullptr;
    if (!texels) {
        gpu_unlock_surface(display.logo_surface);
        return false;
    }
    const int32_t texture_pitch = texture_pitch_bytes / 4;
    fill_rows(texels, texture_pitch, 0, texture_black_rows, 0, font_texture_size, black);
    for (int32_t y = 0; y < strip_height; ++y)
        std::copy_n(logo + y * logo_pitch + strip_left, strip_width, texels + y * texture_pitch);
    fill_rows(logo, logo_pitch, 0, strip_blank_rows, strip_left, logo_width, black);
    fill_rows(texels, texture_pitch, texture_black_rows, font_texture_size, 0, font_texture_size,
              white);
    gpu_unlock_texture(display.font_texture);
    gpu_unlock_surface(display.logo_surface);

    display.back_buffer = gpu_get_back_buffer(display.device);
    if (!display.back_buffer)
        return false;
    display.vertex_buffer = gpu_create_vertex_buffer(
        display.device, vertex_buffer_vertices * int32_t(sizeof(ScreenVertex)));
    if (!display.vertex_buffer)
        return false;

    gpu_set_render_state(display.device, GpuRenderState::fill_mode, GPU_FILL_SOLID);
    gpu_set_render_state(display.device, GpuRenderState::lighting, 0);
    gpu_set_render_state(display.device, GpuRenderState::alpha_blend_enable, 1);
    gpu_set_render_state(display.device, GpuRenderState::dest_blend, GPU_BLEND_ONE);
    gpu_set_stream_source(display.device, display.vertex_buffer);
    gpu_set_texture(display.device, display.font_texture);
    return true;
}

void release_display(bool keep_device)
{
    if (display.font_texture) {
        gpu_release_texture(display.font_texture);
        display.font_texture = nullptr;
    }
    if (display.vertex_buffer) {
        gpu_release_vertex_buffer(display.vertex_buffer);
        display.vertex_buffer = nullptr;
    }
    if (display.back_buffer) {
        gpu_release_surface(display.back_buffer);
        display.back_buffer = nullptr;
    }
    if (display.logo_surface) {
        gpu_release_surface(display.logo_surface);
        display.logo_surface = nullptr;
    }
    if (keep_device)
        return;
    if (display.device) {
        gpu_release_device(display.device);
        display.device = nullptr;
    }
    if (display.direct3d) {
        gpu_release_instance(display.direct3d);
        display.direct3d = nullptr;
    }
}
