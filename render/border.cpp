#include "render/border.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "assets/assets.h"
#include "math/exact_math.h"
#include "platform/gpu.h"
#include "render/display.h"
#include "render/frame.h"

BorderState border_state = {0.0f};

namespace {

constexpr float angle_step = 0.01f;
constexpr int triangle_count = border_vertex_count / 3;

// Texture coordinates by a vertex's place in its triangle, all in the white
// part of the font texture, so a triangle shows its vertex colour alone.
constexpr float corner_u[3] = {0.0f, 1.0f, 1.0f};
constexpr float corner_v[3] = {0.625f, 0.625f, 1.0f};

// Converting a finite double beyond float range to float is undefined; such a
// position is as far off the screen as an infinity.
float store_position(double value)
{
    if (value > FLT_MAX)
        return INFINITY;
    if (value < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(value);
}

bool is_finite_triangle(const ScreenVertex* triangle)
{
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(triangle[i].x) || !std::isfinite(triangle[i].y))
            return false;
    }
    return true;
}

void draw_border_set(const ScreenVertex vertices[border_vertex_count])
{
    ScreenVertex* buffer = gpu_lock_vertex_buffer(display.vertex_buffer);
    if (!buffer)
        return;
    std::memcpy(buffer, vertices, border_vertex_count * sizeof(ScreenVertex));
    gpu_unlock_vertex_buffer(display.vertex_buffer);
    for (int t = 0; t < triangle_count; ++t) {
        // A border pushed to infinity (a distance near 0) has no place to draw.
        if (is_finite_triangle(&vertices[3 * t]))
            gpu_draw_primitive(display.device, GpuPrimitive::triangle_list, 3 * t, 1);
    }
}

}  // namespace

void fill_border_vertices(float angle, float distance, bool mirrored,
                          ScreenVertex vertices[border_vertex_count])
{
    double c = exact_cos(double(angle));
    double s = exact_sin(double(angle));
    double sign = mirrored ? -1.0 : 1.0;
    uint32_t colour = mirrored ? mirrored_border_colour : border_colour;
    for (int i = 0; i < border_vertex_count; ++i) {
        double px = BorderOutline[i].x;
        double py = BorderOutline[i].y;
        float turned_x = static_cast<float>(px * c - py * s);
        float turned_y = static_cast<float>(px * s + py * c);
        float x = store_position(400.0 + sign * (450.0 * double(turned_x) / double(distance)));
        float y = store_position(300.0 + sign * (330.0 * double(turned_y) / double(distance)));
        vertices[i] = ScreenVertex{x, y, 0.0f, 1.0f, colour, corner_u[i % 3], corner_v[i % 3]};
    }
}

void draw_border()
{
    ScreenVertex vertices[border_vertex_count];
    fill_border_vertices(border_state.border_angle, frame_state.border_distance, false, vertices);
    draw_border_set(vertices);
    fill_border_vertices(border_state.border_angle, frame_state.border_distance, true, vertices);
    draw_border_set(vertices);
    border_state.border_angle =
        static_cast<float>(double(border_state.border_angle) + double(angle_step));
}
