/*
 * Steps the show pass by pass and turns each newly presented frame into 588 samples of sound and,
 * where the output rate calls for one, a picture. run_capture checks the options and resolves the
 * outputs before it opens them, then runs the loop, completes the WAV headers, has the video muxed
 * and commits the results. Sound goes through append_wav to the WAV output and to a second WAV
 * kept for the video, while pictures go to write_png_file and write_video_frame. Failures from the
 * start of the show onwards leave through give_up, which takes back the unfinished outputs and
 * also turns an interrupt into the exit status.
 */
#include "tools/capture/capture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/shell.h"
#include "audio/output_ring.h"
#include "platform/soft/soft_gpu_probes.h"
#include "platform/virtual/wave_out_virtual.h"
#include "platform/virtual/window_virtual.h"
#include "render/display.h"
#include "tools/capture/png_file.h"
#include "tools/capture/video_pipe.h"
#include "tools/common/interrupts.h"
#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"

namespace {

// The mixing thread refills a block only after the device has left it, and the
// ring holds 100 blocks (about 148 frames). Letting the thread catch up every
// 64 frames keeps every block refilled long before the device comes back to it,
// so what the device plays does not depend on how fast this machine is.
constexpr int64_t frames_between_refills = 64;
// Two polls of the mixing thread take 10 ms; this long means it has stopped.
constexpr uint32_t refill_timeout_ms = 30000;

// Returns 1 so that a caller can report and leave in one statement. The interrupt paths drop that
// 1 and return 128 plus the signal number.
int fail(const std::string& what, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-capture: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

// A WAV written as it grows. The header states the expected length from the
// start, which is all a stream (standard output, a FIFO) ever gets; a file has
// it set to the length written when it is finished.
struct WavStream {
    // Null when this output was not asked for; append_wav then reports success and does nothing.
    std::FILE* file = nullptr;
    // Counts stereo samples, left and right together as one; finish_wav_header turns it into the
    // byte length.
    uint32_t samples = 0;
};

bool begin_wav(WavStream* wav, std::FILE* file, uint64_t expected_samples)
{
    wav->file = file;
    wav->samples = 0;
    // The length field has 32 bits, so the expected length is cut to the largest whole number of
    // samples that fits beside the header. An open-ended run passes UINT64_MAX and gets exactly
    // this maximum; taking the minimum before multiplying keeps the product from overflowing.
    const uint64_t most = (uint64_t{0xFFFFFFFF} - wav_header_bytes) / wav_bytes_per_sample;
    uint8_t header[wav_header_bytes];
    make_wav_header(header,
                    static_cast<uint32_t>(std::min(expected_samples, most) * wav_bytes_per_sample));
    return std::fwrite(header, 1, sizeof(header), file) == sizeof(header);
}

// The count is in stereo samples, so a count of 588 reads 1176 values from the array.
bool append_wav(WavStream* wav, const int16_t* samples, uint32_t count)
{
    if (!wav->file)
        return true;
    // The sum is taken in 64 bits so that it cannot wrap. The limit is 1,826,091 show frames of
    // 588 samples, or 1,073,741,508 samples, which at four bytes each still fits the 32-bit
    // length. An open-ended run has no length to check beforehand, so this is where it stops;
    // EFBIG gives the caller its message.
    if (wav->samples + uint64_t{count} > capture_max_sound_frames * capture_samples_per_frame) {
        errno = EFBIG;
        return false;
    }
    wav->samples += count;
    return write_wav_samples(wav->file, samples, count);
}

// Replaces the header from begin_wav with one holding the counted length. The file must be
// seekable, and the position ends up just behind the header, so no sound may be appended after
// this call.
bool finish_wav_header(WavStream* wav)
{
    uint8_t header[wav_header_bytes];
    make_wav_header(header, wav->samples * wav_bytes_per_sample);
    return std::fseek(wav->file, 0, SEEK_SET) == 0 &&
           std::fwrite(header, 1, sizeof(header), wav->file) == sizeof(header);
}

void show_progress(int64_t frame, int64_t total, bool open_ended,
                   std::chrono::steady_clock::time_point started)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The first call can come before the clock has moved; a rate of 0 then also keeps the time
    // left at its placeholder.
    const double rate = seconds > 0 ? frame / seconds : 0;
    if (open_ended) {
        std::fprintf(stderr, "\rframe %" PRId64 " (fading out)  %.0f fps   ", frame, rate);
        return;
    }
    constexpr int width = 30;
    // With 865 of 2595 frames done this gives 30 * 865 / 2595 = 10 marks. A total of zero shows a
    // full bar rather than dividing by zero.
    const int filled = total > 0 ? static_cast<int>(width * frame / total) : width;
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    char left[32] = "--:--";
    if (rate > 0) {
        // With 1730 frames to go at 200 fps, 8.65 s rounds to 9 and prints as 0:09.
        const long long remaining = std::llround((total - frame) / rate);
        std::snprintf(left, sizeof left, "%lld:%02lld", remaining / 60, remaining % 60);
    }
    // The carriage return redraws the same terminal line, and the trailing blanks cover what a
    // longer previous line left behind.
    std::fprintf(stderr, "\r[%s] %" PRId64 "/%" PRId64 " frames  %.0f fps  %s left   ", bar, frame,
                 total, rate, left);
}

// Every pixel an N x N block.
void scale_up(const uint32_t* pixels, int32_t width, int32_t height, int32_t scale,
              std::vector<uint32_t>* out)
{
    // Each source row is widened once into the first of its output rows, then that finished row is
    // copied scale - 1 times. At scale 2, 800 x 600 becomes 1600 x 1200. The caller passes the
    // same vector again for later frames, so its memory is reused.
    const size_t wide = size_t(width) * scale;
    out->resize(wide * size_t(height) * scale);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = out->data() + size_t(y) * scale * wide;
        for (int32_t x = 0; x < width; ++x)
            std::fill_n(row + size_t(x) * scale, scale, pixels[size_t(y) * width + x]);
        for (int32_t copy = 1; copy < scale; ++copy)
            std::copy_n(row, wide, row + size_t(copy) * wide);
    }
}

std::string png_name(const std::string& dir, int64_t frame)
{
    char name[32];
    // Six digits are a minimum: frame 1 gives 000001.png, while frame 1000000 takes seven digits
    // and no longer sorts by name after 999999.png.
    std::snprintf(name, sizeof(name), "%06" PRId64 ".png", frame);
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

// Show frames needed for the first `frames` frames at fps: up to the instant
// frames / fps, so the sound lasts at least as long as the picture.
int64_t show_frames_for(int64_t frames, int32_t fps)
{
    // Rounds up. One frame at 60 fps lasts 1.25 show frames, and (75 + 59) / 60 gives 2; 2076
    // frames at 60 fps come to exactly 2595.
    return (frames * capture_frame_rate + fps - 1) / fps;
}

// Needs frames, fps, every and scale of at least 1, since it divides by fps and every. Returns 0
// when done, 1 on failure and 128 plus the signal number when interrupted.
int run_capture(const CaptureOptions& options)
{
    const bool has_sound = !options.wav_path.empty() || !options.video_path.empty();
    const int32_t fps = options.fps;
    const bool open_ended = options.click_at > 0;
    const int64_t show_frames = show_frames_for(options.frames, fps);
    // Refused before anything is opened when the length is known. The limit is stated in frames at
    // the chosen rate: at 60 fps, 1,826,091 * 60 / 75 = 1,460,872.
    if (has_sound && !open_ended && show_frames > capture_max_sound_frames)
        return fail("--frames",
                    "the sound of more than " +
                        std::to_string(capture_max_sound_frames * fps / capture_frame_rate) +
                        " frames does not fit a WAV file");

    std::string reason;
    OutputTarget wav_target, video_target;
    if (!options.wav_path.empty() && !resolve_output(options.wav_path, &wav_target, &reason))
        return fail(options.wav_path, reason);
    if (!options.video_path.empty() && !resolve_output(options.video_path, &video_target, &reason))
        return fail(options.video_path, reason);
    // Two outputs on one descriptor would mix their bytes, and two on one path would replace each
    // other. The comparison uses the resolved targets, not the text of the options.
    if (!options.wav_path.empty() && !options.video_path.empty() &&
        wav_target.kind == video_target.kind &&
        ((wav_target.kind == OutputKind::descriptor &&
          wav_target.descriptor == video_target.descriptor) ||
         (writes_a_file(wav_target) && wav_target.path == video_target.path)))
        return fail(options.video_path, "is also the --wav output; give two different files");
    if (!options.png_dir.empty()) {
        // create_directories also returns false, without an error, when it had nothing to create,
        // so an existing folder has to be recognised first. False with no error set is then
        // reported as not being a directory.
        std::error_code error;
        if (!std::filesystem::is_directory(options.png_dir, error) &&
            !std::filesystem::create_directories(options.png_dir, error))
            return fail(options.png_dir, error ? error.message() : "not a directory");
    }
    // Before any output exists, so an interrupt can always take it away again.
    install_interrupt_handlers();

    OutputFile wav_out, video_out;
    WavStream wav;
    // With a click the show decides its own end, so the length is unknown here and begin_wav cuts
    // this value to the largest a header can state.
    const uint64_t expected_samples =
        open_ended ? UINT64_MAX : uint64_t(show_frames) * capture_samples_per_frame;
    if (!options.wav_path.empty()) {
        // Opening a FIFO waits for its reader; an interrupt meanwhile ends the wait.
        if (!open_output_file(&wav_out, wav_target, &reason))
            return interrupt_signal.load() != 0 ? (fail("capture", "interrupted; no file written"),
                                                   128 + interrupt_signal.load())
                                                : fail(wav_target.name, reason);
        if (!begin_wav(&wav, wav_out.file, expected_samples)) {
            discard_output_file(&wav_out);
            return fail(wav_target.name, std::strerror(errno));
        }
    }
    VideoPipe video;
    // Lets the waits for ffmpeg end early when a signal comes in.
    video.interrupt = &interrupt_signal;
    WavStream video_sound;
    std::string video_sound_path;
    if (!options.video_path.empty()) {
        if (!open_output_file(&video_out, video_target, &reason)) {
            discard_output_file(&wav_out);
            return interrupt_signal.load() != 0 ? (fail("capture", "interrupted; no file written"),
                                                   128 + interrupt_signal.load())
                                                : fail(video_target.name, reason);
        }
        // write_video_frame copies this many pixels from each presented frame, so the size must
        // agree with what the display presents.
        const VideoFormat format{800, 600, fps, options.scale};
        if (!start_video(&video, choose_temporaries_folder(video_target), video_target.path, format,
                         &reason)) {
            discard_output_file(&video_out);
            discard_output_file(&wav_out);
            return fail(video_target.name, reason);
        }
        // Kept in the video's temporary folder, so abort_video removes it along with the rest.
        // finish_video needs the sound as a complete file once the pictures are encoded.
        video_sound_path = video.temp_dir + "/sound.wav";
        std::FILE* file = std::fopen(video_sound_path.c_str(), "wb");
        // The zero length is a placeholder; finish_wav_header puts in the real one after the loop.
        if (!file || !begin_wav(&video_sound, file, 0)) {
            if (file)
                std::fclose(file);
            abort_video(&video);
            discard_output_file(&video_out);
            discard_output_file(&wav_out);
            return fail(video_target.name, "cannot write its sound");
        }
    }
    // Closes the sound file before abort_video deletes the folder it lies in, then discards both
    // outputs. A pending signal takes precedence over the reason passed in, so callers need not
    // tell an interrupt from a failure.
    auto give_up = [&](const std::string& what, const std::string& why) {
        if (video_sound.file)
            std::fclose(video_sound.file);
        video_sound.file = nullptr;
        abort_video(&video);
        discard_output_file(&video_out);
        discard_output_file(&wav_out);
        const int signal_number = interrupt_signal.load();
        if (signal_number != 0) {
            // Bytes already sent to a stream cannot be taken back, unlike a temporary file, so the
            // message differs.
            const bool cut_short = (!options.wav_path.empty() && !writes_a_file(wav_target)) ||
                                   (!options.video_path.empty() && !writes_a_file(video_target));
            fail("capture", cut_short ? "interrupted; what went to a stream is cut short"
                                      : "interrupted; no file written");
            return 128 + signal_number;
        }
        return fail(what, why);
    };

    // The reset comes before the injection so that it cannot drop the click, and both come before
    // the show starts.
    virtual_window_reset();
    // The click lands at the instant the chosen frame ends.
    if (open_ended)
        virtual_window_inject(WindowMessage::left_button_down,
                              static_cast<uint64_t>(show_frames_for(options.click_at, fps)));
    if (!shell_start(ShellOptions{true}))
        return give_up("display", "the software display could not be set up");

    const auto started = std::chrono::steady_clock::now();
    // One show frame of sound: 588 samples of two channels, 1176 values.
    std::vector<int16_t> sound(2 * capture_samples_per_frame);
    std::vector<uint32_t> scaled;
    int64_t show_frame = 0;
    int64_t frame = 0;  // frames at fps written so far
    bool ok = true;
    std::string failed_what;
    // Open-ended runs have no frame limit and end when shell_run_pass returns false.
    while (ok && (open_ended || show_frame < show_frames) && interrupt_signal.load() == 0 &&
           shell_run_pass()) {
        // A pass need not render a frame. Sound and pictures advance only when the counter has
        // moved, which keeps them in step.
        if (static_cast<int64_t>(shell.frames_rendered) == show_frame)
            continue;
        ++show_frame;
        int32_t width = 0, height = 0;
        const uint32_t* pixels = soft_gpu_presented_frame(display.device, &width, &height);

        WaveDevice* device = output_ring.wave_device;
        // Without a device the frame still contributes 588 samples, of silence, so later sound
        // stays aligned with the pictures.
        std::fill(sound.begin(), sound.end(), int16_t{0});
        if (device)
            wave_virtual_advance(device, uint64_t{capture_samples_per_frame} * wav_bytes_per_sample,
                                 reinterpret_cast<uint8_t*>(sound.data()));
        const bool refill_due =
            show_frame % frames_between_refills == 0 && device && output_ring.thread;

        // Blocks until the mixing thread has caught up. Going on after a timeout would record
        // blocks that were not refilled.
        if (refill_due && !wave_virtual_wait_for_refill(device, refill_timeout_ms)) {
            ok = false, failed_what = "sound", reason = "the mixing thread stopped refilling";
        } else if (!append_wav(&wav, sound.data(), capture_samples_per_frame)) {
            ok = false, failed_what = wav_target.name, reason = std::strerror(errno);
        } else if (!append_wav(&video_sound, sound.data(), capture_samples_per_frame)) {
            ok = false, failed_what = video_target.name, reason = std::strerror(errno);
        }
        // Frame k (from 0) is on screen from k / fps s: it shows this show frame
        // while k * 75 / fps < show_frame.
        while (ok && frame * capture_frame_rate < show_frame * fps &&
               (open_ended || frame < options.frames)) {
            // Counted before use, so the first frame is number 1. At 60 fps, show frames 1 to 4
            // each yield one frame, and show frame 5 yields none because 4 * 75 < 5 * 60 is false;
            // frame 5 then shows show frame 6.
            ++frame;
            const uint32_t* picture = pixels;
            int32_t picture_width = width, picture_height = height;
            // Just the PNGs need enlarging here: write_video_frame takes the original pixels, and
            // the video's own conversion applies the scale.
            if (options.scale > 1 && !options.png_dir.empty()) {
                scale_up(pixels, width, height, options.scale, &scaled);
                picture = scaled.data();
                picture_width *= options.scale, picture_height *= options.scale;
            }
            // With start 1 and every 75 this writes frames 1, 76, 151 and so on. Skipped frames
            // still reach the video.
            if (!options.png_dir.empty() && frame >= options.start &&
                (frame - options.start) % options.every == 0 &&
                !write_png_file(png_name(options.png_dir, frame), picture, picture_width,
                                picture_height, &reason)) {
                ok = false, failed_what = png_name(options.png_dir, frame);
            } else if (!options.video_path.empty() && !write_video_frame(&video, pixels, &reason)) {
                ok = false, failed_what = video_target.name;
            }
            if (options.progress && (frame % 8 == 0 || frame == options.frames))
                show_progress(frame, options.frames, open_ended, started);
        }
    }
    shell_stop();
    if (options.progress)
        std::fputc('\n', stderr);
    // An interrupt can end the loop with ok still true and no failure text set; give_up looks at
    // the signal first and does not use the text then.
    if (!ok || interrupt_signal.load() != 0)
        return give_up(failed_what, reason);

    // The flush brings out write errors that buffering has held back. A stream keeps the header it
    // began with, since it cannot be rewound.
    if (wav.file) {
        bool written = std::fflush(wav.file) == 0;
        if (written && writes_a_file(wav_target))
            written = finish_wav_header(&wav);
        if (!written)
            return give_up(wav_target.name, std::strerror(errno));
    }
    if (video_sound.file) {
        bool written = finish_wav_header(&video_sound);
        // fclose comes first in the expression so that the file is closed even when the header
        // failed; closing can itself report a failed write.
        written = std::fclose(video_sound.file) == 0 && written;
        video_sound.file = nullptr;
        if (!written)
            return give_up(video_target.name, "cannot write its sound");
        if (!finish_video(&video, video_sound_path, &reason) ||
            !copy_file_into(&video_out, video.muxed, &reason))
            return give_up(video_target.name, reason);
        // Has to follow copy_file_into, because the muxed file lies in the folder removed here.
        abort_video(&video);  // only the temporary folder is left to remove
        if (!commit_output_file(&video_out, &reason))
            return give_up(video_target.name, reason);
    }
    // Committed after the video, so a failed encode or mux can still discard the WAV.
    if (wav.file && !commit_output_file(&wav_out, &reason))
        return give_up(wav_target.name, reason);
    if (options.progress) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%" PRId64 " frames in %.1f s (%.0f fps)\n", frame, seconds,
                     seconds > 0 ? frame / seconds : 0.0);
    }
    return 0;
}
