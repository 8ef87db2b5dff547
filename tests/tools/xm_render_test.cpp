/*
 * Runs the render subcommand as a separate process and checks the WAV it writes, or that a failed
 * run leaves nothing behind. The module comes from one_note_module, goes to disk through
 * write_file and is rendered by run_tool. For the expected sound, ring_pcm plays the same bytes
 * inside the test process, through the loader and mixer linked into it, which work on global file
 * callbacks and the global output_ring. The terminal and interrupt cases fork the tool themselves,
 * because they need its standard output on a terminal or its process id for a signal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/output_ring.h"
#include "module/file_stream.h"
#include "module/xm_loader.h"
#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

// Protects spaces in a path from the shell, but not a single quote in it.
std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// Standard output is not captured, since the arguments may redirect or pipe it themselves.
struct RenderRun {
    int status;  // exit status, -1 when the tool did not exit normally
    std::string err;
};

// Sanitizer reports get exit codes of their own, never mistaken for a refusal.
RenderRun run_tool(const std::string& arguments)
{
    std::filesystem::path err = scratch_dir("xm_render_scratch") / "stderr.txt";
    std::string command =
        "ASAN_OPTIONS=exitcode=97:detect_leaks=1 "
        "UBSAN_OPTIONS=exitcode=98:halt_on_error=1 '" +
        std::string(KESTRUNE_XM_TOOL) + "' " + arguments + " 2>" + quoted(err);
    int raw = std::system(command.c_str());
    return RenderRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_text(err)};
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Reads a little-endian value; the caller must make sure that at + 3 is inside b. Bytes 44 AC 00
// 00 (hex) give 44100. The top byte is made unsigned before the shift, because 0x80 or more
// shifted by 24 does not fit an int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// One channel, one instrument with a looped saw, a note on the first row.
std::vector<uint8_t> one_note_module()
{
    XmModuleSpec spec;
    XmSampleSpec sample;
    // A rising saw from -32768 in steps of 1024 up to 31744, which the loop below repeats over all
    // 64 frames.
    for (int k = 0; k < 64; ++k)
        sample.frames.push_back(static_cast<int16_t>(k * 1024 - 32768));
    sample.sixteen_bit = true;
    sample.type_loop_bits = 1;
    sample.loop_start = 0;
    sample.loop_length = 64;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    // With one channel there is one cell per row, so 64 cells fill the pattern and index 0 is its
    // first row. This relies on a new spec already having a pattern.
    spec.patterns[0].cells.assign(64, NoteCell{});
    spec.patterns[0].cells[0] = cell(49, 1);
    return write_xm(spec);
}

// The source is the pointer given to song_create. It must be the address of a byte vector, which
// the cast cannot check.
void* open_bytes(const void* source)
{
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(source);
    return open_memory_file(bytes->data(), static_cast<int32_t>(bytes->size()));
}

// The PCM the ring holds for the module, block after block, little-endian.
std::vector<uint8_t> ring_pcm(const std::vector<uint8_t>& module, uint32_t samples)
{
    // Has to come before song_create, which reads the module through these callbacks.
    set_file_callbacks(open_bytes, mem_close, mem_read, mem_seek, mem_tell);
    Song* song = song_create(&module, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the check below returns early. The empty result then fails the caller's size check.
    EXPECT_NE(song, nullptr);
    std::vector<uint8_t> pcm;
    if (!song || !prepare_playback(song))
        return pcm;
    // A sample here is a stereo pair of 16-bit values, so it takes 4 bytes.
    while (pcm.size() < samples * size_t{4}) {
        // Taken before mix_block, which fills this block and moves the index on.
        int32_t block = output_ring.write_block;
        mix_block();
        // Blocks lie one after another with left and right interleaved, hence the factor 2: with
        // 100 samples a block, block 3 starts at value 600.
        const int16_t* first = output_ring.pcm_buffer + 2 * block * output_ring.block_samples;
        for (int32_t i = 0; i < 2 * output_ring.block_samples; ++i) {
            pcm.push_back(static_cast<uint8_t>(first[i] & 0xFF));
            pcm.push_back(static_cast<uint8_t>((first[i] >> 8) & 0xFF));
        }
    }
    stop_playback(song);
    song_free(song);
    // The loop adds whole blocks and may overshoot, so the surplus is cut off.
    pcm.resize(samples * size_t{4});
    return pcm;
}

// The tool's temporary file is a hidden one named after the output, as .out_interrupted for
// out_interrupted.wav. A test relying on this check must therefore give its output a name starting
// with "out". Subdirectories are not searched.
bool leftovers_in(const std::filesystem::path& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".out", 0) == 0)
            return true;
    }
    return false;
}

TEST(XmRender, WritesTheRingsPcmAsA44100HzStereoWav)
{
    std::filesystem::path dir = scratch_dir("xm_render_scratch");
    std::filesystem::path module = dir / "one_note.xm";
    std::filesystem::path wav = dir / "out_one_note.wav";
    // Without this a WAV from an earlier run could pass for the new one.
    std::filesystem::remove(wav);
    std::vector<uint8_t> bytes = one_note_module();
    write_file(module, bytes);

    RenderRun run = run_tool("render " + quoted(module) + " -o " + quoted(wav) + " --seconds 0.5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // stderr is not a terminal here: no progress

    std::vector<uint8_t> file = read_file_bytes(wav);
    const uint32_t samples = 22050;  // 0.5 s
    // 44 header bytes and 88200 of sound. Stopping here on a mismatch also protects the fixed
    // offsets read below.
    ASSERT_EQ(file.size(), 44 + samples * 4);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own 8 leading bytes: 88244 - 8 = 88236.
    EXPECT_EQ(u32(file, 4), 36 + samples * 4);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(file, 16), 16u);
    EXPECT_EQ(u16(file, 20), 1);  // PCM
    EXPECT_EQ(u16(file, 22), 2);  // stereo
    EXPECT_EQ(u32(file, 24), 44100u);
    // Bytes per second: 44100 samples of 4 bytes each.
    EXPECT_EQ(u32(file, 28), 176400u);
    EXPECT_EQ(u16(file, 32), 4);
    EXPECT_EQ(u16(file, 34), 16);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32(file, 40), samples * 4);

    std::vector<uint8_t> expected = ring_pcm(bytes, samples);
    ASSERT_EQ(expected.size(), samples * size_t{4});
    // std::equal gets no end for the file, so both sizes must have been checked before.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
    EXPECT_FALSE(leftovers_in(dir));
}

TEST(XmRender, FailuresExitNonZeroAndLeaveNoFileBehind)
{
    std::filesystem::path dir = scratch_dir("xm_render_scratch");
    std::filesystem::path module = dir / "one_note.xm";
    write_file(module, one_note_module());
    std::filesystem::path not_xm = dir / "not_an.xm";
    write_file(not_xm, std::vector<uint8_t>(400, 'x'));
    std::filesystem::path wav = dir / "out_failure.wav";
    std::filesystem::remove(wav);

    struct Case {
        const char* what;
        std::string arguments;
    };
    // The last case asks for 30000 x 176400 = 5292000000 bytes, more than the 32-bit size fields
    // of a WAV can express.
    const Case cases[] = {
        {"missing input", "render " + quoted(dir / "missing.xm") + " -o " + quoted(wav)},
        {"not an XM", "render " + quoted(not_xm) + " -o " + quoted(wav)},
        {"no such output folder",
         "render " + quoted(module) + " -o " + quoted(dir / "no" / "x.wav")},
        {"zero seconds", "render " + quoted(module) + " -o " + quoted(wav) + " --seconds 0"},
        {"too long for a WAV",
         "render " + quoted(module) + " -o " + quoted(wav) + " --seconds 30000"},
    };
    for (const Case& c : cases) {
        RenderRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        EXPECT_NE(run.err, "") << c.what;
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.what;
    }
    EXPECT_FALSE(leftovers_in(dir));
}

TEST(XmRender, AFailedRenderKeepsAnEarlierFileIntact)
{
    std::filesystem::path dir = scratch_dir("xm_render_scratch");
    std::filesystem::path wav = dir / "out_kept.wav";
    // Three bytes that are no WAV, so that any rewriting, even a truncation, shows up in the
    // comparison.
    write_file(wav, {1, 2, 3});
    RenderRun run = run_tool("render " + quoted(dir / "missing.xm") + " -o " + quoted(wav));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.xm"), std::string::npos) << run.err;
    EXPECT_EQ(read_file_bytes(wav), (std::vector<uint8_t>{1, 2, 3}));
}

// On a stream the header cannot be patched afterwards, so its sizes must be
// right from the start: the bytes sent into a pipe equal the file's.
TEST(XmRender, StandardOutputIntoAPipeEqualsTheFile)
{
    std::filesystem::path dir = scratch_dir("xm_render_scratch");
    std::filesystem::path module = dir / "one_note.xm";
    write_file(module, one_note_module());
    // The empty string leaves the length to the tool, the other one sets it; both need the size
    // known before the first byte goes out.
    for (const std::string length : {"", " --seconds 0.3"}) {
        SCOPED_TRACE("length:" + length);
        std::filesystem::path wav = dir / "out_file.wav";
        std::filesystem::path piped = dir / "out_piped.wav";
        RenderRun to_file = run_tool("render " + quoted(module) + " -o " + quoted(wav) + length);
        ASSERT_EQ(to_file.status, 0) << to_file.err;
        RenderRun to_pipe =
            run_tool("render " + quoted(module) + " -o -" + length + " | cat >" + quoted(piped));
        ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
        EXPECT_EQ(to_pipe.err, "");
        std::vector<uint8_t> file = read_file_bytes(wav);
        ASSERT_GT(file.size(), 44u);
        // Checks the file's own size field first, so that equality below carries it over to the
        // piped bytes.
        EXPECT_EQ(u32(file, 40), file.size() - 44);
        EXPECT_EQ(read_file_bytes(piped), file);
    }
}

// A terminal gets no WAV: the tool refuses before writing anything to it.
TEST(XmRender, StandardOutputOnATerminalIsRefused)
{
    std::filesystem::path dir = scratch_dir("xm_render_scratch");
    std::filesystem::path module = dir / "one_note.xm";
    write_file(module, one_note_module());
    std::filesystem::path err = dir / "terminal_stderr.txt";

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must end in execl or _exit. Returning from here would run the remaining tests a
    // second time in the copied process.
    if (child == 0) {
        int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        int err_file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (slave < 0 || err_file < 0 || dup2(slave, STDOUT_FILENO) < 0 ||
            dup2(err_file, STDERR_FILENO) < 0)
            _exit(90);
        // Returns only on failure, so status 91 means that the tool never started, and 90 that the
        // redirection failed; neither can pass for the expected 1.
        execl(KESTRUNE_XM_TOOL, KESTRUNE_XM_TOOL, "render", module.c_str(), "-o", "-",
              static_cast<char*>(nullptr));
        _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string message = read_file_text(err);
    EXPECT_NE(message.find("standard output"), std::string::npos) << message;
    EXPECT_NE(message.find("terminal"), std::string::npos) << message;

    // Makes the read return at once when nothing is waiting. A result of 1 would mean that a byte
    // got through.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_LE(read(master, &byte, 1), 0) << "something reached the terminal";
    close(master);
}

// Ctrl-C during a render removes the half-written file: nothing under the final
// name, nothing hidden beside it.
TEST(XmRender, AnInterruptedRenderLeavesNoFile)
{
    // A directory of its own, so that the search for temporary files meets none from other cases.
    std::filesystem::path dir = scratch_dir("xm_render_interrupt");
    std::filesystem::path module = dir / "one_note.xm";
    write_file(module, one_note_module());
    std::filesystem::path wav = dir / "out_interrupted.wav";
    std::filesystem::remove(wav);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // 20000 s make about 3.5 GB, still within a WAV's limit but long enough for the signal to
        // arrive during the render.
        execl(KESTRUNE_XM_TOOL, KESTRUNE_XM_TOOL, "render", module.c_str(), "-o", wav.c_str(),
              "--seconds", "20000", static_cast<char*>(nullptr));
        _exit(91);
    }
    // Interrupt once the temporary file is being written.
    bool started = false;
    // Waits up to 6000 x 10 ms, about a minute, and ends early once the hidden file appears.
    for (int tries = 0; tries < 6000 && !started; ++tries) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            started |= entry.path().filename().string().rfind(".out_interrupted", 0) == 0;
        if (!started)
            usleep(10000);
    }
    // Sent even if no file appeared, so that waitpid does not sit through the whole render. A
    // child that has already ended keeps its id until it is waited for.
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(started);
    // A tool simply killed by the signal would fail here: it has to catch SIGINT, clean up and
    // exit by itself with 128 + 2 = 130.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(leftovers_in(dir));
}

}  // namespace
