#pragma once
// Video through the ffmpeg program: frames are piped to it as raw pixels (no
// temporary images) and encoded into a private folder, then muxed with the sound
// there; the caller puts the finished file in place.
//
// What comes out is what video sites take in and browsers play: H.264 in
// yuv420p with AAC sound, in MP4 unless the name asks for another container.
// The picture is scaled up and converted here (yuv_frame.h), with the BT.709
// matrix at TV range, the same matrix and range it is tagged with, so players
// show the colours that went in.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct FrameWriter;

struct VideoFormat {
    int32_t width = 0, height = 0;  // of the frames written
    int32_t frame_rate = 0;
    int32_t scale = 1;  // the video is scale times as wide and high
};

// Frames are converted and written to the encoder on a thread of their own, so
// the show renders its next frame meanwhile.
struct VideoPipe {
    pid_t encoder = -1;
    int frames_fd = -1;
    VideoFormat format;
    std::shared_ptr<FrameWriter> writer;
    std::string temp_dir;    // private; removed by abort_video
    std::string extension;   // of the final file's name: picks the container
    std::string video_only;  // the encoded frames, inside temp_dir
    std::string muxed;       // frames and sound, inside temp_dir, once finished
    std::string log_path;    // ffmpeg's messages, shown when it fails
    const std::atomic<int>* interrupt = nullptr;  // non-zero: stop waiting for ffmpeg
};

// True when PATH holds an executable named program.
bool find_program(const char* program);

// Starts the encoder with its folder made in temp_folder, named after final_name.
bool start_video(VideoPipe* video, const std::string& temp_folder, const std::string& final_name,
                 const VideoFormat& format, std::string* reason);
// Takes a copy of one frame of format.width x format.height 0x00RRGGBB pixels.
bool write_video_frame(VideoPipe* video, const uint32_t* pixels, std::string* reason);
// Ends the encoding and muxes in the 16-bit stereo WAV at wav_path, into
// video->muxed.
bool finish_video(VideoPipe* video, const std::string& wav_path, std::string* reason);
// Stops ffmpeg if it runs and removes every temporary file.
void abort_video(VideoPipe* video);
