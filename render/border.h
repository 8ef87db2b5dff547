#pragma once
// The jagged border: a toothed band and its mirror image through the screen
// centre, turning about the centre and scaled by the frame's border_distance
// (450 / distance across, 330 / distance down), drawn opaque.
#include <cstdint>

#include "platform/screen_vertex.h"

constexpr int border_vertex_count = 30;  // ten triangles, three vertices each
constexpr uint32_t border_colour = 0x00252228;
constexpr uint32_t mirrored_border_colour = 0x00353338;

struct BorderState {
    float border_angle;  // radians; grows by 0.01 per frame, never wrapped
};
extern BorderState border_state;  // main thread only

// The border's vertices at `angle` and viewer distance `distance`: the outline
// set, or with `mirrored` the set reflected through the screen centre. A
// position beyond float range is stored as an infinity of its sign.
void fill_border_vertices(float angle, float distance, bool mirrored,
                          ScreenVertex vertices[border_vertex_count]);

// The border pass at the frame's border_distance, then one step of the turn.
// Draws whatever blending the frame has set (the frame switches it off).
void draw_border();
