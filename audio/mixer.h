#pragma once
// The voice mixer: voices 0..63 of the voice table are interpolated, ramped and
// added into an interleaved float32 stereo buffer at 16-bit sample scale.
#include <cstdint>

#include "module/module.h"

struct Voice {
    int32_t index;              // the record's own number in voices
    int32_t volume;             // 0..127; read by the voice update, not the mixer
    int32_t panning;            // 0..255; read by the voice update, not the mixer
    int32_t start_offset;       // frame where the next note start begins
    Sample* sample;             // null: idle
    int32_t left_volume;        // target gain x 255
    int32_t right_volume;
    int32_t position_int;       // 32.32 play position, whole frames first
    uint32_t position_frac;
    uint32_t step_frac;         // 32.32 step per output sample, fraction first
    int32_t step_int;
    int32_t direction;          // 1 forward, 2 backward
    int32_t ramp_left_target;
    int32_t ramp_right_target;
    int32_t left_level;         // applied gain x 255 x 256
    int32_t right_level;
    float ramp_left_step;
    float ramp_right_step;
    int32_t ramp_samples_left;  // 0: no ramp running
};

constexpr int voice_count = 256;
constexpr int mixed_voice_count = 64;
extern Voice voices[voice_count];

// Set by start_playback from mix_rate.
extern int32_t ramp_length;
extern float ramp_length_inverse;

// The loops mix_voices runs. Every choice writes the same bytes; the plain loops
// are the reference and the fallback.
enum class MixKernel : uint8_t {
    plain,
    sse2,  // two samples a step
    avx2,    // four samples a step
    avx512,  // eight samples a step
};
struct MixerPaths {
    bool skip_silent;  // a run at gain 0 only moves the position on
    MixKernel kernel;  // for audible runs whose frames all lie inside the sample
};
// Chosen before main from what the processor offers; tests switch it to hold the
// paths against each other. Changed only while nothing mixes.
extern MixerPaths mixer_paths;
// The fastest kernel this build and processor run.
MixKernel choose_mix_kernel();

// Adds voices 0..63 into count stereo pairs from out on. count <= 0 does nothing.
// Reads a Sample's data only within its length + 8 frames (the loader's zero
// slack); a run that would reach outside them, before frame 0 after a ping-pong
// turn at loop start 0 or past the end of a damaged loop, reads zeros there.
void mix_voices(float* out, int32_t count);
