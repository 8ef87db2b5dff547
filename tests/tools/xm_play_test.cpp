// kestrune-xm play, run as a user runs it: keys come from stdin, the audio
// output is chosen through the backend's driver variable.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_paths.h"
#include "tools/common/xm_writer.h"

namespace {

struct PlayRun {
    int status;  // exit status, -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs play with the output of the shell commands `keys` on stdin; the timeout
// ends a tool that ignores them. The keys may wait for the tool to show a text
// first with `shows TEXT`.
PlayRun run_play(const std::string& driver, const std::string& keys,
                 const std::filesystem::path& module,
                 const std::filesystem::path& tool = KESTRUNE_XM_TOOL)
{
    const std::filesystem::path dir = scratch_dir("xm_play_scratch");
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::filesystem::path out = dir / (test + ".stdout");
    const std::filesystem::path err = dir / (test + ".stderr");
    const std::string command =
        "shows() { for i in $(seq 150); do grep -q -- \"$1\" '" + out.string() +
        "' 2>/dev/null && return; sleep 0.1; done; }; "
        "(" + keys + ") | SDL_AUDIODRIVER=" + driver +
        " ASAN_OPTIONS=exitcode=97 UBSAN_OPTIONS=exitcode=98:halt_on_error=1"
        " timeout 20 '" + tool.string() + "' play '" +
        module.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file_text(out), read_file_text(err)};
}

std::filesystem::path one_note_module(int order_count = 1)
{
    XmModuleSpec spec;
    spec.song_length = static_cast<uint16_t>(order_count);
    spec.orders.assign(static_cast<size_t>(order_count), 0);
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < 64; ++i)
        sample.frames.push_back(static_cast<int16_t>(i < 32 ? 8000 : -8000));
    sample.loop_length = 64;
    sample.type_loop_bits = 1;
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
    spec.patterns[0].cells.assign(64, NoteCell{});
    spec.patterns[0].cells[0] = cell(49, 1);
    const std::filesystem::path path =
        scratch_dir("xm_play_scratch") / ("one_note_" + std::to_string(order_count) + ".xm");
    const std::vector<uint8_t> bytes = write_xm(spec);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(XmPlay, QuitsOnQAfterShowingWhereTheSongIs)
{
    const PlayRun run = run_play("dummy", "shows 'order   0/1'; printf q", one_note_module());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("order   0/1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("row"), std::string::npos) << run.out;
}

// The right arrow seeks 10 s on, and 1 mutes the first channel, as the
// status's meters show.
TEST(XmPlay, RightSeeksTenSecondsAndDigitsMuteChannels)
{
    const PlayRun run = run_play(
        "dummy", "shows 'order   0/2'; printf '\\033[C'; shows '  0:1'; printf 1; shows '[m]';"
                 " printf q",
        one_note_module(2));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  0:1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[m]"), std::string::npos) << run.out;
}

// The up arrow moves on to the next order and space pauses there; the status
// shows the song's name and how long one pass lasts (2 x 64 rows at speed 6,
// 125 BPM: 15.36 s).
TEST(XmPlay, ArrowsChangeOrderAndSpacePauses)
{
    const PlayRun run = run_play(
        "dummy",
        "shows 'order   0/2'; printf '\\033[A'; shows 'order   1/2'; printf ' '; shows paused;"
        " printf q",
        one_note_module(2));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"test module\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("order   0/2"), std::string::npos) << run.out;
    const size_t next_order = run.out.find("order   1/2");
    ASSERT_NE(next_order, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("/ 0:15 paused", next_order), std::string::npos) << run.out;
}

TEST(XmPlay, WithoutAnAudioDeviceSaysSoAndFails)
{
    const PlayRun run = run_play("kestrune_no_such_driver", "printf q", one_note_module());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no audio output device"), std::string::npos) << run.err;
}

TEST(XmPlay, AFileThatDoesNotLoadIsNamedInTheMessage)
{
    const std::filesystem::path missing = scratch_dir("xm_play_scratch") / "missing.xm";
    const PlayRun run = run_play("dummy", "printf q", missing);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.xm"), std::string::npos) << run.err;
}

// The player is a program beside kestrune-xm; a kestrune-xm moved away from it
// says what it is missing instead of failing silently.
TEST(XmPlay, WithoutThePlayerBesideItNamesWhatIsMissing)
{
    const std::filesystem::path alone = scratch_dir("xm_play_scratch") / "alone";
    std::filesystem::create_directories(alone);
    const std::filesystem::path tool = alone / "kestrune-xm";
    std::filesystem::copy_file(KESTRUNE_XM_TOOL, tool,
                               std::filesystem::copy_options::overwrite_existing);
    const PlayRun run = run_play("dummy", "printf q", one_note_module(), tool);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kestrune-xm-play"), std::string::npos) << run.err;
}

}  // namespace
