// The tools stop cleanly when asked: SIGINT, SIGTERM and SIGHUP end a render,
// a capture and the player at once, with the exit status a shell expects
// (128 + the signal), a message, no temporary left and an earlier output kept
// byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// 32 channels of notes with vibrato on every row at speed 1, 255 BPM: one pass
// lasts 10:42, and walking 37 of them (as much as a WAV holds) takes seconds.
std::vector<uint8_t> slow_to_walk_module()
{
    XmModuleSpec spec;
    spec.channel_count = 32;
    spec.default_speed = 1;
    spec.default_bpm = 255;
    XmSampleSpec sample;
    for (int k = 0; k < 64; ++k)
        sample.frames.push_back(static_cast<int16_t>(k * 1024 - 32768));
    sample.sixteen_bit = true;
    sample.type_loop_bits = 1;
    sample.loop_length = 64;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    spec.patterns[0].row_count = 256;
    spec.patterns[0].cells.assign(256 * 32, NoteCell{});
    for (size_t i = 0; i < spec.patterns[0].cells.size(); ++i)
        spec.patterns[0].cells[i] = cell(static_cast<uint8_t>(49 + i % 12), 1, 0, 0x04, 0x44);
    spec.song_length = 256;
    spec.orders.assign(256, 0);
    return write_xm(spec);
}

struct Stopped {
    bool ready = false;  // the condition to wait for came true before the signal
    int status = -1;     // exit status; -1 when killed or not exited
    double seconds = 0;  // from the signal to the exit
    std::string err;
};

// Runs argv with extra environment settings, waits (up to 30 s) until ready()
// holds, then sends the signal and waits for the end.
Stopped run_and_signal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const fs::path& out, int signal_number, const std::function<bool()>& ready)
{
    const fs::path err = out.string() + ".stderr";
    const pid_t child = fork();
    if (child == 0) {
        // A process group of its own: the signal reaches the tool, not the test.
        setpgid(0, 0);
        for (const std::string& setting : env)
            putenv(const_cast<char*>(setting.c_str()));
        const int in = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out_fd < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(90);
        std::vector<char*> args;
        for (const std::string& argument : argv)
            args.push_back(const_cast<char*>(argument.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(91);
    }
    Stopped result;
    if (child < 0)
        return result;
    for (int tries = 0; tries < 3000 && !result.ready; ++tries) {
        result.ready = ready();
        if (!result.ready)
            usleep(10000);
    }
    const auto signalled = Clock::now();
    kill(child, signal_number);
    int status = 0;
    // A tool that ignores the signal is ended after 30 s rather than hanging the suite.
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 3000)
            kill(child, SIGKILL);
        usleep(10000);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file_text(err);
    return result;
}

// True once a hidden temporary starting with prefix is in dir.
bool has_entry_starting(const fs::path& dir, const std::string& prefix)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The pass walk before a long render is cut short too: the tool answers within
// a second instead of finishing the walk first.
TEST(ToolSignals, RenderStopsDuringThePassWalk)
{
    const fs::path dir = scratch_dir("signals_render");
    const fs::path module = dir / "slow.xm";
    write_file(module, slow_to_walk_module());
    const std::vector<uint8_t> earlier = {'k', 'e', 'p', 't'};
    for (int signal_number : interrupts) {
        SCOPED_TRACE(strsignal(signal_number));
        const fs::path wav = dir / "out.wav";
        write_file(wav, earlier);
        const auto started = Clock::now();
        const Stopped run = run_and_signal(
            {KESTRUNE_XM_TOOL, "render", module.string(), "-o", wav.string(), "--loops", "37"},
            {"ASAN_OPTIONS=exitcode=97"}, dir / "render.out", signal_number, [&] {
                return has_entry_starting(dir, ".out.wav.") &&
                       Clock::now() - started > std::chrono::milliseconds(300);
            });
        EXPECT_TRUE(run.ready);
        EXPECT_EQ(run.status, 128 + signal_number) << run.err;
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        EXPECT_EQ(read_file_bytes(wav), earlier);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out.wav", "render.out",
                                                           "render.out.stderr", "slow.xm"}));
    }
}

void expect_capture_stops(const std::string& option, const std::string& name,
                          const std::string& temporary_prefix)
{
    const fs::path dir = scratch_dir("signals_capture_" + name);
    const std::vector<uint8_t> earlier = {'k', 'e', 'p', 't'};
    for (int signal_number : interrupts) {
        SCOPED_TRACE(strsignal(signal_number));
        const fs::path output = dir / name;
        write_file(output, earlier);
        const Stopped run =
            run_and_signal({KESTRUNE_CAPTURE_TOOL, "--frames", "100000", option, output.string()},
                           {"ASAN_OPTIONS=exitcode=97"}, dir / "capture.out", signal_number,
                           [&] { return has_entry_starting(dir, temporary_prefix); });
        EXPECT_TRUE(run.ready);
        EXPECT_EQ(run.status, 128 + signal_number) << run.err;
        EXPECT_LT(run.seconds, 2.0);
        EXPECT_NE(run.err.find("interrupted; no file written"), std::string::npos) << run.err;
        EXPECT_EQ(read_file_bytes(output), earlier);
        EXPECT_EQ(names_in(dir),
                  (std::vector<std::string>{"capture.out", "capture.out.stderr", name}));
    }
}

TEST(ToolSignals, CaptureOfSoundStopsAndKeepsTheEarlierFile)
{
    expect_capture_stops("--wav", "show.wav", ".show.wav.");
}

TEST(ToolSignals, CaptureOfVideoStopsAndKeepsTheEarlierFile)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    expect_capture_stops("--video", "show.mp4", ".show.mp4.");
}

TEST(ToolSignals, PlayEndsWithTheSignalsStatus)
{
    const fs::path dir = scratch_dir("signals_play");
    const fs::path module = dir / "slow.xm";
    write_file(module, slow_to_walk_module());
    for (int signal_number : interrupts) {
        SCOPED_TRACE(strsignal(signal_number));
        const fs::path out = dir / "play.out";
        fs::remove(out);  // what the last run printed is no sign that this one has started
        const Stopped run = run_and_signal(
            {KESTRUNE_XM_TOOL, "play", module.string()},
            {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=exitcode=97"}, out, signal_number,
            [&] { return read_file_text(out).find("order") != std::string::npos; });
        EXPECT_TRUE(run.ready);
        EXPECT_EQ(run.status, 128 + signal_number) << run.err;
        EXPECT_LT(run.seconds, 1.0);
    }
}

}  // namespace
