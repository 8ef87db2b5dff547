#pragma once
// The software device's records: what the device keeps behind the seam's
// opaque handles, shared with the probes that tests and tools link.
#include <cstdint>
#include <vector>

#include "platform/gpu.h"

struct PlatformWindow;

struct GpuInstance {
    uint8_t unused;
};

struct GpuSurface {
    int32_t width;
    int32_t height;
    int32_t pitch_pixels;
    int32_t references;
    bool default_pool;  // counts against a Reset while alive
    bool locked;
    // A clear not yet written: the pixels hold clear_colour wherever nothing
    // has been drawn since. Written out where they are first needed, so that
    // what a rectangle copy covers at once is written only once.
    bool clear_pending;
    uint32_t clear_colour;
    std::vector<uint32_t> pixels;
};

// Textures and vertex buffers are counted like the device counts them: binding
// one holds it, so releasing a bound one never leaves the device pointing at freed memory.
struct GpuTexture {
    int32_t references;
    int32_t width;
    int32_t height;
    int32_t pitch_pixels;
    bool locked;
    std::vector<uint32_t> texels;
    std::vector<int32_t> uniform_until;  // from find_uniform_rows, renewed at every unlock
};

struct GpuVertexBuffer {
    int32_t references;
    int32_t bytes;
    bool locked;
    std::vector<ScreenVertex> vertices;
};

struct GpuDevice {
    PlatformWindow* window;
    PresentParams params;
    GpuSurface* back_buffer;      // the device's own reference
    std::vector<uint32_t> front;  // the presented frame, rows front_pitch_pixels apart
    int32_t front_width;
    int32_t front_height;
    int32_t front_pitch_pixels;
    // The presented frame with its rows back to back, made when a probe asks.
    mutable std::vector<uint32_t> front_packed;
    mutable uint64_t front_packed_at;  // the present_count it was made for; 0: none
    uint64_t present_count;
    uint64_t lose_at_present;  // the number of the Present that finds the device lost; 0: none
    GpuResult cooperative_level;
    bool lost_to_hidden_window;  // lost because the window was minimised or hidden
    bool in_scene;
    uint32_t states[5];
    GpuTexture* texture;
    GpuVertexBuffer* stream;
};

// A kind of creation that fails on purpose, so tests can walk every failing
// step of a set-up; none unless a probe asks.
enum class SoftGpuFailure {
    none,
    instance,
    device,
    offscreen_surface,
    texture,
    back_buffer,
    vertex_buffer
};
extern SoftGpuFailure soft_gpu_failing_step;

// Surfaces of the device's default pool still alive; a Reset needs none besides
// the device's own back buffer.
extern int32_t soft_gpu_default_pool_surfaces;
