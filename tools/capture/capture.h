#pragma once
// Runs the show headless (software device, virtual window and wave device, no
// start-up pause) and writes what a viewer would see and hear.
#include <cstdint>
#include <string>

constexpr int32_t capture_frame_rate = 75;
constexpr int32_t capture_samples_per_frame = 588;  // 44,100 / 75
// A WAV counts its data bytes in 32 bits: about 6 hours 45 minutes of frames.
constexpr int64_t capture_max_sound_frames =
    (int64_t{0xFFFFFFFF} - 44) / 4 / capture_samples_per_frame;
constexpr int64_t capture_default_frames = 2595;    // three pages of 865 frames, at 75 fps
// Frame rates a capture can be made at: the show's own and those video sites serve.
constexpr int32_t capture_frame_rates[] = {75, 60, 50, 30, 25};
constexpr int32_t capture_largest_scale = 4;

// Frames, --start, --every and --click-at count frames at the capture's rate.
// Frame k (from 0) at fps N is shown at k/N s: it is the show frame on screen
// then, show frame floor(k * 75 / N) + 1 (show frames count from 1).
struct CaptureOptions {
    int64_t frames = capture_default_frames;
    std::string png_dir;     // empty: no PNGs
    int64_t every = 1;       // write every K-th frame ...
    int64_t start = 1;       // ... from frame F on
    std::string wav_path;    // empty: no WAV
    std::string video_path;  // empty: no video
    int64_t click_at = 0;    // 0: no click; else the left click after frame F
    int32_t fps = capture_frame_rate;
    int32_t scale = 1;       // every show pixel an N x N block
    bool progress = false;
};

// Returns the process exit status; errors go to stderr.
int run_capture(const CaptureOptions& options);
