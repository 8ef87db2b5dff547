#pragma once
// Video through the ffmpeg program: frames are piped to it as raw pixels (no
// temporary images), encoded into a temporary file, then muxed with the sound
// and renamed into place.
#include <sys/types.h>

#include <cstdint>
#include <string>

struct VideoPipe {
    pid_t encoder = -1;
    int frames_fd = -1;
    std::string final_path;
    std::string temp_dir;    // private, beside the final file; removed at the end
    std::string video_only;  // the encoded frames, inside temp_dir
    std::string log_path;    // ffmpeg's messages, shown when it fails
};

// True when PATH holds an executable named program.
bool find_program(const char* program);

bool start_video(VideoPipe* video, const std::string& final_path, int32_t width, int32_t height,
                 int32_t frame_rate, std::string* reason);
bool write_video_frame(VideoPipe* video, const uint32_t* pixels, size_t bytes, std::string* reason);
// Ends the encoding, muxes in the 16-bit stereo WAV at wav_path and renames the
// result to the final path.
bool finish_video(VideoPipe* video, const std::string& wav_path, std::string* reason);
// Stops ffmpeg if it runs and removes every temporary file.
void abort_video(VideoPipe* video);
