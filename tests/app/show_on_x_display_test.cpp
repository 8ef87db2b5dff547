// The built show run as a person runs it, on a private virtual X display: it
// opens its window (fullscreen, or an ordinary one on request), a left click
// fades it out and it exits 0; without a display it says so and exits 0. The
// on-screen runs skip where Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

#ifdef KESTRUNE_SHOW

int exit_status(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Under the leak checker the show's exit would report what the X, audio and
// D-Bus client libraries keep until the process ends; only the exit status and
// the message are under test here. The thread checker leaves the GL driver alone.
#define SHOW_ENVIRONMENT \
    "ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=suppressions=" KESTRUNE_TSAN_SUPPRESSIONS " "

bool have(const char* program)
{
    return exit_status(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

struct ShowRun {
    std::string status;          // the show's exit status and a newline
    std::string err;             // what it wrote to stderr
    std::vector<uint8_t> screen; // RGB of the top left width x height, empty without ffmpeg
};

// Runs the show with options on a fresh virtual display. Once its window shows,
// after_shown runs (with $win the window), and once it has faded in, the top
// left width x height of the screen is grabbed and the middle of it clicked.
ShowRun run_show_on_x(const std::string& name, const std::string& options,
                      const std::string& after_shown, int width, int height)
{
    const std::filesystem::path dir = scratch_dir("show_scratch");
    const std::string display = (dir / (name + ".display")).string();
    const std::string status = (dir / (name + ".status")).string();
    const std::string err = (dir / (name + ".stderr")).string();
    const std::string shot = (dir / (name + ".rgb")).string();
    const std::string missing = (dir / (name + ".missing")).string();
    std::filesystem::remove(status);
    std::filesystem::remove(shot);
    std::filesystem::remove(missing);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string middle = std::to_string(width / 2) + " " + std::to_string(height / 2);
    // Xvfb picks a free display itself. The bounds are there only so that a hung
    // show fails.
    const std::string script =
        "exec 4>'" + display + "'\n"
        "Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 & x=$!\n"
        "for i in $(seq 200); do test -s '" + display + "' && break; sleep 0.1; done\n"
        "export DISPLAY=:$(cat '" + display + "') SDL_AUDIODRIVER=dummy " SHOW_ENVIRONMENT "\n"
        "timeout 120 '" KESTRUNE_SHOW "' " + options + " 2>'" + err + "' & show=$!\n"
        // Counted in seconds, not tries: on a busy machine each search is slow.
        "win=; until [ -n \"$win\" ] || [ $SECONDS -gt 60 ] || ! kill -0 $show 2>/dev/null; do\n"
        "  win=$(xdotool search --onlyvisible --name '^Kestrune$' 2>/dev/null) || sleep 0.1\n"
        "done\n"
        "if [ -z \"$win\" ]; then echo \"no window after $SECONDS s\" >'" + missing + "'; fi\n"
        "[ -n \"$win\" ] && { " + after_shown + "\n:; }\n"
        "sleep 3\n"
        "command -v ffmpeg >/dev/null && ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size " + size +
        " -i \"$DISPLAY\" -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + shot + "'\n"
        "xdotool mousemove " + middle + " click 1\n"
        "wait $show; echo $? >'" + status + "'\n"
        "kill $x; wait $x 2>/dev/null\n";
    const std::filesystem::path script_path = dir / (name + ".sh");
    std::ofstream(script_path) << script;
    EXPECT_EQ(exit_status("bash '" + script_path.string() + "'"), 0);
    ShowRun run{read_file_text(status), read_file_text(err), read_file_bytes(shot)};
    const std::string window_missing = read_file_text(missing);
    EXPECT_EQ(window_missing, "") << "status " << run.status << run.err;
    if (!run.screen.empty()) {
        EXPECT_EQ(run.screen.size(), size_t(width) * size_t(height) * 3);
    }
    return run;
}

// The faded-in picture is there: the part where the logo lies is lit and
// many-coloured, not a black or one-colour window.
void expect_logo_in(const std::vector<uint8_t>& screen, int width, int left, int top, int right,
                    int bottom)
{
    std::set<uint32_t> colours;
    int lit = 0;
    int total = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x, ++total) {
            const uint8_t* p = &screen[(size_t(y) * size_t(width) + size_t(x)) * 3];
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            lit += p[0] + p[1] + p[2] > 96;
        }
    EXPECT_GT(lit, total / 4);
    EXPECT_GT(colours.size(), 24u);
}

TEST(ShowOnXDisplay, LeftClickFadesOutAndTheShowExitsZero)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout"))
        GTEST_SKIP() << "needs Xvfb, xdotool and timeout";
    const ShowRun run = run_show_on_x("fullscreen", "", "", 800, 600);
    EXPECT_EQ(run.status, "0\n") << run.err;
    if (!run.screen.empty())
        expect_logo_in(run.screen, 800, 80, 140, 720, 460);
}

// Shrunk to 400 x 400, the window shows the whole picture at half size between
// black bars of 50 rows above and below.
TEST(ShowOnXDisplay, AWindowScalesThePictureToFitAndAClickEndsIt)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout"))
        GTEST_SKIP() << "needs Xvfb, xdotool and timeout";
    const ShowRun run = run_show_on_x("window", "--window",
                                      "xdotool windowsize \"$win\" 400 400", 400, 400);
    EXPECT_EQ(run.status, "0\n") << run.err;
    if (run.screen.empty())
        return;
    size_t lit_in_bars = 0;
    for (int y : {0, 49, 350, 399})
        for (int x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c)
                lit_in_bars += run.screen[(size_t(y) * 400 + size_t(x)) * 3 + size_t(c)] != 0;
    EXPECT_EQ(lit_in_bars, 0u);
    expect_logo_in(run.screen, 400, 40, 120, 360, 280);
}

TEST(ShowOptions, HelpDescribesTheWindowAndUnknownOptionsAreRefused)
{
    const std::filesystem::path out = scratch_dir("show_scratch") / "options.out";
    const std::string show = "env " SHOW_ENVIRONMENT "'" KESTRUNE_SHOW "' ";
    ASSERT_EQ(exit_status(show + "--help >'" + out.string() + "' 2>&1"), 0);
    EXPECT_NE(read_file_text(out).find("--window"), std::string::npos) << read_file_text(out);

    for (const char* wrong : {"--fullscreen", "extra"}) {
        SCOPED_TRACE(wrong);
        EXPECT_NE(exit_status(show + wrong + " >'" + out.string() + "' 2>&1"), 0);
        EXPECT_NE(read_file_text(out).find(wrong), std::string::npos) << read_file_text(out);
    }
}

TEST(ShowOnXDisplay, NoDisplayGivesTheMessageAndExitsZero)
{
    if (!have("timeout"))
        GTEST_SKIP() << "needs timeout";
    const std::filesystem::path err = scratch_dir("show_scratch") / "no_display.stderr";
    // An X display that is not there, and no display at all: SDL then falls
    // back on a driver that shows nothing, which must not count as a display.
    for (const char* display : {"DISPLAY=:9999 SDL_VIDEODRIVER=x11", "-u DISPLAY"}) {
        SCOPED_TRACE(display);
        const std::string command = std::string("env -u WAYLAND_DISPLAY ") + display +
                                    " SDL_AUDIODRIVER=dummy " SHOW_ENVIRONMENT
                                    "timeout 30 '" KESTRUNE_SHOW "' 2>'" +
                                    err.string() + "' >/dev/null";
        EXPECT_EQ(exit_status(command), 0);
        const std::string message = read_file_text(err);
        EXPECT_NE(message.find("Couldn\xC2\xB4t set up DirectX."), std::string::npos) << message;
        EXPECT_NE(message.find("What the...?!"), std::string::npos) << message;
    }
}

#endif

}  // namespace
