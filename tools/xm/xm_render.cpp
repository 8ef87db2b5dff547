#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <vector>

#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"
#include "tools/xm/xm_tool.h"

namespace {

// What a song renders to when the walk finds no end: long enough to hear what it
// does, short enough not to fill a disk by surprise.
constexpr int64_t unknown_length_render_seconds = 10 * 60;

std::atomic<int> interrupt_signal{0};  // written by the signal handler, read by the render loop

void on_interrupt(int number)
{
    interrupt_signal.store(number);
}

void install_interrupt_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away shows up as a failed write, reported like any other.
    signal(SIGPIPE, SIG_IGN);
}

// A bar on stderr, for renders that run long enough to wonder about; shown only
// on a terminal and only once a second has passed.
struct ProgressBar {
    bool terminal = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start, last_drawn;

    void update(const std::string& name, uint64_t done, uint64_t total)
    {
        if (!terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::seconds(1) ||
            (shown && done < total && now - last_drawn < std::chrono::milliseconds(100)))
            return;
        constexpr int width = 30;
        const int filled = static_cast<int>(done * width / (total ? total : 1));
        char done_text[32], total_text[32];
        format_duration(static_cast<int64_t>(done), done_text, sizeof done_text);
        format_duration(static_cast<int64_t>(total), total_text, sizeof total_text);
        std::fprintf(stderr, "\rrendering %s [%s%s] %3d%%  %s / %s", name.c_str(),
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(),
                     static_cast<int>(done * 100 / (total ? total : 1)), done_text, total_text);
        shown = true;
        last_drawn = now;
    }
    void finish()
    {
        if (shown)
            std::fputc('\n', stderr);
        shown = false;
    }
};

// The length to render in frames, or 0 after reporting why there is none. Sets
// where the library stops rendering to match.
uint64_t find_render_length(const RenderRequest& request, KestruneXm* xm, uint64_t longest)
{
    if (request.seconds_given) {
        kestrune_xm_set_passes(xm, 0);
        const uint64_t frames = static_cast<uint64_t>(std::llround(request.seconds * tool_mix_rate));
        return frames > 0 ? frames : 1;
    }
    const std::string limit = std::to_string(endless_after_hours) + " hours";
    const bool found = kestrune_xm_pass_frames(xm) >= 0;
    if (!found && request.loops > 1) {
        report_failure(request.path, "no end found within " + limit +
                                         ", so passes cannot be counted; give --seconds");
        return 0;
    }
    if (!found) {
        std::fprintf(stderr,
                     "kestrune-xm: %s: no end found within %s; rendering %lld s "
                     "(--seconds sets another length)\n",
                     request.path.c_str(), limit.c_str(),
                     static_cast<long long>(unknown_length_render_seconds));
        kestrune_xm_set_passes(xm, 0);
        return static_cast<uint64_t>(unknown_length_render_seconds * tool_mix_rate);
    }
    const int64_t end = kestrune_xm_set_passes(xm, request.loops);
    if (end <= 0 || static_cast<uint64_t>(end) > longest) {
        report_failure(request.path, request.loops > 1
                                         ? "the passes last longer than a WAV file holds; give "
                                           "fewer --loops or --seconds"
                                         : "the song lasts longer than a WAV file holds; give "
                                           "--seconds");
        return 0;
    }
    return static_cast<uint64_t>(end);
}

}  // namespace

int run_render(const RenderRequest& request)
{
    // A WAV counts its data in 32 bits.
    const uint64_t longest_frames = (4294967295ull - wav_header_bytes) / wav_bytes_per_sample;
    const double longest = static_cast<double>(longest_frames) / tool_mix_rate;
    if (request.seconds_given &&
        (!std::isfinite(request.seconds) || request.seconds <= 0 || request.seconds > longest))
        return report_failure("--seconds", "must be above 0 and at most " +
                                               std::to_string(static_cast<long>(longest)) +
                                               " (the longest a WAV file holds)");
    const bool to_stdout = request.output_path == "-";
    const std::string output_name = to_stdout ? "standard output" : request.output_path;
    if (to_stdout && isatty(STDOUT_FILENO))
        return report_failure(output_name,
                              "is a terminal; send the WAV into a pipe or a file instead");

    // Before the output exists, so an interrupt can always take it away again.
    install_interrupt_handlers();
    KestruneXm* xm = load_module_or_report(request.path);
    if (!xm)
        return 1;
    OutputFile out;
    if (!to_stdout && !open_output_file(&out, request.output_path)) {
        int error = errno;
        kestrune_xm_free(xm);
        return report_failure(output_name, std::strerror(error));
    }
    std::FILE* file = to_stdout ? stdout : out.file;

    // The length is known before the first byte, so the header is right even on
    // a stream, where it cannot be patched afterwards.
    uint64_t total = find_render_length(request, xm, longest_frames);
    if (total > 0)
        total = apply_render_controls(request, xm, total);
    if (total == 0) {
        discard_output_file(&out);
        kestrune_xm_free(xm);
        return 1;
    }
    const uint32_t total_frames = static_cast<uint32_t>(total);

    uint8_t header[wav_header_bytes];
    make_wav_header(header, total_frames * wav_bytes_per_sample);
    bool written = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);

    ProgressBar progress;
    progress.terminal = isatty(STDERR_FILENO);
    progress.start = std::chrono::steady_clock::now();
    // Two seconds of sound per write: the file system's cost per write call is a
    // good part of a render's own.
    constexpr uint32_t frames_per_write = 2 * tool_mix_rate;
    std::vector<int16_t> pcm(2 * size_t{frames_per_write});
    uint32_t done = 0;
    while (written && done < total_frames && interrupt_signal.load() == 0) {
        const uint32_t wanted =
            total_frames - done < frames_per_write ? total_frames - done : frames_per_write;
        const size_t got = kestrune_xm_render_int16(xm, pcm.data(), wanted);
        written = got == wanted && write_wav_samples(file, pcm.data(), wanted);
        done += wanted;
        progress.update(request.path, done, total_frames);
    }
    progress.finish();
    if (written && to_stdout)
        written = std::fflush(stdout) == 0;
    int error = written ? 0 : errno;
    kestrune_xm_free(xm);

    if (interrupt_signal.load() != 0) {
        discard_output_file(&out);
        report_failure(output_name, to_stdout ? "render interrupted; the WAV is cut short"
                                              : "render interrupted; no file written");
        return 128 + interrupt_signal.load();
    }
    if (!written) {
        discard_output_file(&out);
        return report_failure(output_name, error ? std::strerror(error) : "write failed");
    }
    if (!to_stdout && !commit_output_file(&out))
        return report_failure(output_name, std::strerror(errno));
    return 0;
}
