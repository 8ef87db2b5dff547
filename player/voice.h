#pragma once
// What one voice of the mixer plays: written by the voice update, read and moved
// on by the mixer.
#include <cstdint>

#include "module/module.h"

struct Voice {
    int32_t index;              // the record's own number in its voice table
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
    int32_t ramp_length;        // samples of the ramps planned from now on; 0: the song's
};

constexpr int voice_count = 256;
constexpr int mixed_voice_count = 64;
