/*
 * Runs the program on a virtual window, software display and virtual sound device, and writes what
 * it shows and plays to PNG files, a WAV and a video. Each pass of the shell that renders a frame
 * is followed by one frame's worth of sound, so picture and sound advance together whatever the
 * machine's speed. The outputs are opened before the shell starts and finished after it stops. A
 * failure ends the loop, and the partial WAV and video are dropped.
 */
#include "tools/capture/capture.h"

#include <unistd.h>

#include <cerrno>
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

// Returns 1, the exit status, so a caller can report and leave in one return statement.
int fail(const std::string& what, const std::string& reason)
{
    std::fprintf(stderr, "kestrune-capture: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

// A WAV written as it grows; the header gets its sizes when it is finished.
struct WavStream {
    // Not owned: the WAV's handle belongs to its OutputFile, while run_capture closes the video's
    // sound file itself.
    std::FILE* file = nullptr;
    // Counts samples, not int16_t values; the capture buffer holds two values for each.
    uint32_t samples = 0;
};

// Writes a header for zero bytes of sound to reserve its place; finish_wav_header overwrites it
// once the length is known.
bool begin_wav(WavStream* wav, std::FILE* file)
{
    wav->file = file;
    wav->samples = 0;
    uint8_t header[wav_header_bytes];
    make_wav_header(header, 0);
    return std::fwrite(header, 1, sizeof(header), file) == sizeof(header);
}

// A stream without a file accepts everything, so the capture loop can call this for outputs nobody
// asked for. On failure errno is set for the caller's message.
bool append_wav(WavStream* wav, const int16_t* samples, uint32_t count)
{
    if (!wav->file)
        return true;
    // The sum is made in 64 bits so that it cannot wrap before the comparison. A run that ends on
    // a click has no frame count to check beforehand, so this is where its length is limited.
    if (wav->samples + uint64_t{count} > capture_max_sound_frames * capture_samples_per_frame) {
        errno = EFBIG;
        return false;
    }
    wav->samples += count;
    return write_wav_samples(wav->file, samples, count);
}

// Seeks back to the start and leaves the position just after the header, so nothing may be
// appended afterwards.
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
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rate = seconds > 0 ? frame / seconds : 0;
    if (open_ended) {
        std::fprintf(stderr, "\rframe %" PRId64 " (fading out)  %.0f fps   ", frame, rate);
        return;
    }
    // Integer division rounds down: frame 150 of 600 fills 30 * 150 / 600 = 7 cells. A total of
    // zero would divide by zero, so it shows a full bar.
    constexpr int width = 30;
    int filled = total > 0 ? static_cast<int>(width * frame / total) : width;
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %" PRId64 "/%" PRId64 " frames  %.0f fps   ", bar, frame, total,
                 rate);
}

std::string png_name(const std::string& dir, int64_t frame)
{
    // Padding with zeros keeps the names in frame order when sorted: frame 42 becomes 000042.png.
    char name[32];
    std::snprintf(name, sizeof(name), "%06" PRId64 ".png", frame);
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

int run_capture(const CaptureOptions& options)
{
    const bool has_sound = !options.wav_path.empty() || !options.video_path.empty();
    // With a click the frame count does not end the run, so only a run without one can be refused
    // here, before anything is created.
    if (has_sound && options.click_at <= 0 && options.frames > capture_max_sound_frames)
        return fail("--frames", "the sound of more than " +
                                    std::to_string(capture_max_sound_frames) +
                                    " frames does not fit a WAV file");
    if (!options.png_dir.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(options.png_dir, error) &&
            !std::filesystem::create_directories(options.png_dir, error))
            return fail(options.png_dir, error ? error.message() : "not a directory");
    }
    // A reader that goes away (ffmpeg dying) must show up as a write error.
    std::signal(SIGPIPE, SIG_IGN);

    std::string reason;
    OutputFile wav_out;
    WavStream wav;
    if (!options.wav_path.empty()) {
        if (!open_output_file(&wav_out, options.wav_path))
            return fail(options.wav_path, std::strerror(errno));
        if (!begin_wav(&wav, wav_out.file)) {
            discard_output_file(&wav_out);
            return fail(options.wav_path, std::strerror(errno));
        }
    }
    VideoPipe video;
    WavStream video_sound;
    std::string video_sound_path;
    if (!options.video_path.empty()) {
        if (!start_video(&video, options.video_path, 800, 600, capture_frame_rate, &reason)) {
            discard_output_file(&wav_out);
            return fail(options.video_path, reason);
        }
        // start_video must come first, since the sound file goes into the video's temporary
        // directory.
        video_sound_path = video.temp_dir + "/sound.wav";
        std::FILE* file = std::fopen(video_sound_path.c_str(), "wb");
        if (!file || !begin_wav(&video_sound, file)) {
            if (file)
                std::fclose(file);
            abort_video(&video);
            discard_output_file(&wav_out);
            return fail(options.video_path, "cannot write its sound");
        }
    }
    // The common way out once the outputs are open. It also runs for outputs that were not
    // requested, so abort_video and discard_output_file must accept untouched objects.
    auto give_up = [&](const std::string& what, const std::string& why) {
        if (video_sound.file)
            std::fclose(video_sound.file);
        abort_video(&video);
        discard_output_file(&wav_out);
        return fail(what, why);
    };

    virtual_window_reset();
    if (options.click_at > 0)
        virtual_window_inject(WindowMessage::left_button_down,
                              static_cast<uint64_t>(options.click_at));
    if (!shell_start(ShellOptions{true}))
        return give_up("display", "the software display could not be set up");

    // An open-ended run stops when shell_run_pass returns false, not at options.frames.
    const bool open_ended = options.click_at > 0;
    const auto started = std::chrono::steady_clock::now();
    std::vector<int16_t> sound(2 * capture_samples_per_frame);
    int64_t frame = 0;
    bool ok = true;
    std::string failed_what;
    while (ok && (open_ended || frame < options.frames) && shell_run_pass()) {
        // The pass rendered nothing new, so no sound is advanced and no picture is stored for it.
        if (static_cast<int64_t>(shell.frames_rendered) == frame)
            continue;
        ++frame;
        int32_t width = 0, height = 0;
        const uint32_t* pixels = soft_gpu_presented_frame(display.device, &width, &height);

        WaveDevice* device = output_ring.wave_device;
        // Without a device the frame still gets its full share of silence, which keeps the sound
        // as long as the picture.
        std::fill(sound.begin(), sound.end(), int16_t{0});
        if (device)
            wave_virtual_advance(device, uint64_t{capture_samples_per_frame} * wav_bytes_per_sample,
                                 reinterpret_cast<uint8_t*>(sound.data()));
        const bool refill_due = frame % frames_between_refills == 0 && device && output_ring.thread;

        // The conditions do the work, in order, and the first failure skips the rest. PNGs are
        // saved from start in steps of every: 10 and 5 give frames 10, 15, 20. A step of zero
        // would divide by zero.
        if (refill_due && !wave_virtual_wait_for_refill(device, refill_timeout_ms)) {
            ok = false, failed_what = "sound", reason = "the mixing thread stopped refilling";
        } else if (!append_wav(&wav, sound.data(), capture_samples_per_frame)) {
            ok = false, failed_what = options.wav_path, reason = std::strerror(errno);
        } else if (!append_wav(&video_sound, sound.data(), capture_samples_per_frame)) {
            ok = false, failed_what = options.video_path, reason = std::strerror(errno);
        } else if (!options.png_dir.empty() && frame >= options.start &&
                   (frame - options.start) % options.every == 0 &&
                   !write_png_file(png_name(options.png_dir, frame), pixels, width, height,
                                   &reason)) {
            ok = false, failed_what = png_name(options.png_dir, frame);
        } else if (!options.video_path.empty() &&
                   !write_video_frame(&video, pixels, size_t(width) * height * 4, &reason)) {
            ok = false, failed_what = options.video_path;
        }
        if (options.progress && (frame % 8 == 0 || frame == options.frames))
            show_progress(frame, options.frames, open_ended, started);
    }
    shell_stop();
    if (options.progress)
        std::fputc('\n', stderr);
    if (!ok)
        return give_up(failed_what, reason);

    if (wav.file && (!finish_wav_header(&wav) || !commit_output_file(&wav_out)))
        return give_up(options.wav_path, std::strerror(errno));
    if (video_sound.file) {
        bool written = finish_wav_header(&video_sound);
        // fclose stands first so that the file is closed even if the header failed; it also
        // reports errors in flushing buffered data.
        written = std::fclose(video_sound.file) == 0 && written;
        // Cleared so that give_up does not close the file a second time.
        video_sound.file = nullptr;
        if (!written)
            return give_up(options.video_path, "cannot write its sound");
        // The sound file is complete and closed by now, so finish_video can read all of it by its
        // path.
        if (!finish_video(&video, video_sound_path, &reason))
            return fail(options.video_path, reason);
    }
    if (options.progress) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%" PRId64 " frames in %.1f s (%.0f fps)\n", frame, seconds,
                     seconds > 0 ? frame / seconds : 0.0);
    }
    return 0;
}
