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
constexpr int64_t capture_default_frames = 2595;    // three pages of 865 frames

struct CaptureOptions {
    int64_t frames = capture_default_frames;
    std::string png_dir;     // empty: no PNGs
    int64_t every = 1;       // write every K-th frame ...
    int64_t start = 1;       // ... from frame F on
    std::string wav_path;    // empty: no WAV
    std::string video_path;  // empty: no video
    int64_t click_at = 0;    // 0: no click; else the left click after frame F
    bool progress = false;
};

// Returns the process exit status; errors go to stderr.
int run_capture(const CaptureOptions& options);
