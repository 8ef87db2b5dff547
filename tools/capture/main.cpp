/*
 * Turns the command line into a CaptureOptions and hands it to run_capture, whose result becomes
 * the exit status. CLI11 checks the numeric ranges while parsing; what depends on more than one
 * option, such as having some output at all or a default length that follows the rate, is settled
 * afterwards.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "tools/capture/capture.h"
#include "tools/common/cli_numbers.h"

int main(int argc, char** argv)
{
    CLI::App app{
        "kestrune-capture: record the show offline, frame-exact, as a viewer would see and hear "
        "it.\n"
        "Frame 1 is the first frame the show presents; the show runs at 75 frames per second.\n"
        "At another --fps N, frame k + 1 (k from 0) is the show's frame on screen at k/N s:\n"
        "show frame floor(k * 75 / N) + 1. Frame numbers in every option count at that rate.\n"
        "The sound is what the audio device plays, starting with its first sample and aligned\n"
        "to frame 1: 588 samples (16-bit stereo, 44,100 Hz) per show frame, whatever the rate.\n"
        "The same options always give the same bytes."};
    app.footer(
        "Examples:\n"
        "  kestrune-capture --png-dir frames --wav show.wav --every 75\n"
        "  kestrune-capture --fps 60 --scale 2 --video show.mp4 --click-at 2076\n"
        "                   (a file ready to upload to a video site)");

    CaptureOptions options;
    // The option is kept so that count() can later tell a length that was typed from the default.
    CLI::Option* frames =
        app.add_option("--frames", options.frames,
                       "Frames to capture (default: the three pages once, 2595 at 75 fps)")
            ->check(accept_whole_number(1));
    app.add_option("--png-dir", options.png_dir,
                   "Write frames as PNGs (800 x 600 times --scale) named 000001.png ...");
    app.add_option("--every", options.every, "Write only every K-th frame as PNG")
        ->capture_default_str()
        ->check(accept_whole_number(1));
    app.add_option("--start", options.start,
                   "Write PNGs from frame F on (earlier frames are still run)")
        ->capture_default_str()
        ->check(accept_whole_number(1));
    app.add_option("--wav", options.wav_path,
                   "Write the sound over the captured frames as WAV; - writes to standard output");
    app.add_option("--video", options.video_path,
                   "Write frames and sound as a video (needs ffmpeg): H.264 and AAC in MP4, "
                   "BT.709 colours at TV range; another name ending picks another container");
    app.add_option("--click-at", options.click_at,
                   "Left click after frame F: the show fades out and the capture ends on the "
                   "frame it closes on (--frames is then ignored)")
        ->check(accept_whole_number(1));
    // No rate exceeds the show's 75, so one show frame yields at most one output frame.
    app.add_option("--fps", options.fps, "Frames per second: 75 (the show's), 60, 50, 30 or 25")
        ->capture_default_str()
        ->check(accept_one_of({75, 60, 50, 30, 25}));
    app.add_option("--scale", options.scale,
                   "Make every pixel an N x N block (1 to 4), for PNGs and video alike")
        ->capture_default_str()
        ->check(accept_whole_number(1, capture_largest_scale));
    // Returns from main by itself on a parse error and after printing the help.
    CLI11_PARSE(app, argc, argv);

    // Without this check the whole show would run and leave nothing behind.
    if (options.png_dir.empty() && options.wav_path.empty() && options.video_path.empty()) {
        std::fputs(
            "kestrune-capture: nothing to write: give --png-dir, --wav or --video (see --help)\n",
            stderr);
        return 1;
    }
    // Keeps the default at the same 34.6 seconds for every rate: 2595 * 60 / 75 = 2076 frames at
    // 60 fps, 865 at 25. The division is exact for all five accepted rates.
    if (frames->count() == 0)
        options.frames = capture_default_frames * options.fps / capture_frame_rate;
    // The progress line redraws itself with carriage returns, which would clutter a log, so it
    // appears only on a terminal.
    options.progress = isatty(STDERR_FILENO);
    return run_capture(options);
}
