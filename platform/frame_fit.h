#pragma once
// Where a frame of fixed size lands in an output area of another size: centred,
// with black left around it. Pure arithmetic, shared by every presenting backend.
#include <cstdint>

struct FramePlacement {
    int32_t x, y, width, height;  // in output pixels
    bool smooth;  // true: not a whole multiple of the frame, so filter rather than repeat pixels
};

// As large as fits with the aspect kept: the picture of a resizable window.
FramePlacement fit_frame(int32_t frame_width, int32_t frame_height, int32_t output_width,
                         int32_t output_height);
// The largest whole multiple that fits, never below 1 (a smaller output shows the
// middle): the fullscreen picture, always sharp.
FramePlacement fit_frame_by_whole_steps(int32_t frame_width, int32_t frame_height,
                                        int32_t output_width, int32_t output_height);
