#include "render/frame.h"

#include <cstring>

#include "math/exact_math.h"
#include "render/display.h"
#include "render/border.h"
#include "render/text_pages.h"

namespace {

constexpr FadeQuad initial_fade_quad = {{
    {0.0f, 0.0f, 0.0f, 1.0f, 0x00010101, 0.0f, 0.625f},
    {800.0f, 0.0f, 0.0f, 1.0f, 0x00010101, 1.0f, 0.625f},
    {800.0f, 600.0f, 0.0f, 1.0f, 0x00010101, 1.0f, 1.0f},
    {0.0f, 600.0f, 0.0f, 1.0f, 0x00010101, 0.0f, 0.625f},
}};

constexpr GpuRect logo_rest_rect = {70, 120, 730, 460};
constexpr int32_t shake_length = 50;
constexpr int32_t rest_length = 500;

constexpr FrameState initial_frame_state()
{
    FrameState state{};
    state.running = true;
    state.fade_quad = initial_fade_quad;
    state.logo_source_rect = {0, 0, 660, 340};
    state.logo_dest_rect = logo_rest_rect;
    state.shaking = true;
    state.shake_frames = shake_length;
    state.shake_phase = 0.0f;
    state.border_distance = 60.0f;
    return state;
}

}  // namespace

FrameState frame_state = initial_frame_state();

namespace {

void set_fade_colour(uint32_t colour)
{
    for (ScreenVertex& vertex : frame_state.fade_quad.vertices)
        vertex.diffuse = colour;
}

}  // namespace

void reset_frame_state()
{
    frame_state = initial_frame_state();
}

bool fade_out_finished()
{
    return frame_state.fade_quad.vertices[0].diffuse == 0;
}

void update_fade()
{
    const uint32_t colour = frame_state.fade_quad.vertices[0].diffuse;
    if (frame_state.running) {
        if (colour != fade_full) {
            set_fade_colour(colour + fade_step);
            frame_state.border_distance = float(double(frame_state.border_distance) + 2.0);
        }
    } else {
        if (colour != 0)
            set_fade_colour(colour - fade_step);
        frame_state.border_distance = float(double(frame_state.border_distance) - 2.0);
    }
}

void update_shake()
{
    if (frame_state.shaking) {
        const double a = 3.0 * exact_sin(double(frame_state.shake_phase));
        const double b = 6.0 * exact_cos(double(frame_state.shake_phase) + 4.0);
        frame_state.logo_dest_rect.top = int32_t(a + 120.0);
        frame_state.logo_dest_rect.bottom = int32_t(a + 460.0);
        frame_state.logo_dest_rect.left = int32_t(b + 70.0);
        frame_state.logo_dest_rect.right = int32_t(b + 730.0);
        frame_state.shake_phase = float(double(frame_state.shake_phase) + 0.8);
        if (--frame_state.shake_frames == 0) {
            frame_state.shaking = false;
            frame_state.shake_frames = rest_length;
        }
    } else {
        frame_state.logo_dest_rect = logo_rest_rect;
        if (--frame_state.shake_frames == 0) {
            frame_state.shaking = true;
            frame_state.shake_frames = shake_length;
        }
    }
}

void render_frame()
{
    GpuDevice* device = display.device;
    gpu_clear(device, 0x00000000);
    gpu_stretch_rect(device, display.logo_surface, &frame_state.logo_source_rect,
                     display.back_buffer, &frame_state.logo_dest_rect);
    gpu_begin_scene(device);

    // Text adds the square of its own colour: source x source + destination.
    gpu_set_render_state(device, GpuRenderState::dest_blend, GPU_BLEND_ONE);
    gpu_set_render_state(device, GpuRenderState::src_blend, GPU_BLEND_SRCCOLOR);
    draw_text_page();
    advance_text_page();

    // The border replaces whatever lies below it.
    gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 0);
    draw_border();

    // The fade scales the finished picture: 2 x source x destination.
    gpu_set_render_state(device, GpuRenderState::alpha_blend_enable, 1);
    gpu_set_render_state(device, GpuRenderState::src_blend, GPU_BLEND_DESTCOLOR);
    gpu_set_render_state(device, GpuRenderState::dest_blend, GPU_BLEND_SRCCOLOR);
    update_fade();
    if (ScreenVertex* vertices = gpu_lock_vertex_buffer(display.vertex_buffer)) {
        std::memcpy(vertices, frame_state.fade_quad.vertices,
                    sizeof(frame_state.fade_quad.vertices));
        gpu_unlock_vertex_buffer(display.vertex_buffer);
    }
    gpu_draw_primitive(device, GpuPrimitive::triangle_fan, 0, 2);

    update_shake();
    gpu_end_scene(device);
    gpu_present(device);
}
