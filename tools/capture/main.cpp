/*
 * Turns the command line into a CaptureOptions, refuses a run that would write nothing, and passes
 * the rest to run_capture, whose result becomes the exit status. Each option is bound straight to
 * a field, so an option left out keeps the initial value from capture.h.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "tools/capture/capture.h"

int main(int argc, char** argv)
{
    CLI::App app{
        "kestrune-capture: record the show offline, frame-exact, as a viewer would see and hear "
        "it.\n"
        "Frame 1 is the first frame the show presents; the show runs at 75 frames per second.\n"
        "The sound is what the audio device plays, starting with its first sample and aligned\n"
        "to frame 1: 588 samples (16-bit stereo, 44,100 Hz) per frame.\n"
        "The same options always give the same bytes."};
    app.footer("Example: kestrune-capture --png-dir frames --wav show.wav --every 75");

    // Must exist before the add_option calls, which keep references to its fields.
    // capture_default_str reads the value a field has at that moment for the help text.
    CaptureOptions options;
    app.add_option("--frames", options.frames, "Frames to capture (default: the three pages once)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--png-dir", options.png_dir,
                   "Write frames as 800 x 600 PNGs named 000001.png ...");
    app.add_option("--every", options.every, "Write only every K-th frame as PNG")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--start", options.start,
                   "Write PNGs from frame F on (earlier frames are still run)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--wav", options.wav_path, "Write the sound over the captured frames as WAV");
    app.add_option("--video", options.video_path,
                   "Write frames and sound as a video (needs ffmpeg)");
    // PositiveNumber refuses 0, so a 0 in the field can only mean that the option was not given.
    app.add_option("--click-at", options.click_at,
                   "Left click after frame F: the show fades out and the capture ends on the "
                   "frame it closes on (--frames is then ignored)")
        ->check(CLI::PositiveNumber);
    // On --help or a parse error this macro returns from main with CLI11's own status.
    CLI11_PARSE(app, argc, argv);

    if (options.png_dir.empty() && options.wav_path.empty() && options.video_path.empty()) {
        std::fputs(
            "kestrune-capture: nothing to write: give --png-dir, --wav or --video (see --help)\n",
            stderr);
        return 1;
    }
    // Stays false when stderr goes to a file or a pipe.
    options.progress = isatty(STDERR_FILENO);
    return run_capture(options);
}
