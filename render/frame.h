#pragma once
// Composition of one frame (black, logo, text page, border, fade) and the
// frame-level animation: the fade in and out and the shake of the logo. Every
// call of render_frame is one frame at 75 Hz; nothing here keeps time.
#include <cstdint>

#include "platform/gpu.h"
#include "platform/screen_vertex.h"

// The fade layer over the whole screen. Its texture coordinates lie in the
// white part of the font texture, so its colour is its diffuse alone:
// L x 0x010101 for the fade level L, 0..0x88.
struct FadeQuad {
    ScreenVertex vertices[4];
};

struct FrameState {
    bool running;  // true until the first left click; from then on the picture fades out
    FadeQuad fade_quad;
    GpuRect logo_source_rect;  // the whole logo surface
    GpuRect logo_dest_rect;    // where the next frame puts the logo; moved by update_shake
    bool shaking;
    int32_t shake_frames;   // frames left in the current shake (50) or rest (500)
    float shake_phase;      // radians, never reset
    float border_distance;  // viewer distance of the border; moved by update_fade only
};

extern FrameState frame_state;

constexpr uint32_t fade_step = 0x00010101;
constexpr uint32_t fade_full = 0x00888888;  // the steady level 0x88

// Puts frame_state back to its values at start.
void reset_frame_state();

// The fade-out has reached black (the fade quad's colour is 0): the show is over.
bool fade_out_finished();

void render_frame();
void update_fade();
void update_shake();
