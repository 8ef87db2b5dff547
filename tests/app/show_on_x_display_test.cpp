// The built show run as a person runs it, on a private virtual X display: it
// opens its window, a left click fades it out and it exits 0; without a
// display it says so and exits 0. Skipped where Xvfb or xdotool is missing.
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

TEST(ShowOnXDisplay, LeftClickFadesOutAndTheShowExitsZero)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout"))
        GTEST_SKIP() << "needs Xvfb, xdotool and timeout";
    const std::filesystem::path dir = scratch_dir("show_scratch");
    const std::string display = (dir / "display").string();
    const std::string status = (dir / "click.status").string();
    const std::string err = (dir / "click.stderr").string();
    const std::string shot = (dir / "screen.rgb").string();
    std::filesystem::remove(status);
    std::filesystem::remove(shot);
    // Xvfb picks a free display itself. The show is clicked only once its
    // window exists and has faded in (a screen grab when ffmpeg is there); the
    // bounds are there only so that a hung show fails.
    const std::string script =
        "exec 4>'" + display + "'\n"
        "Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 & x=$!\n"
        "for i in $(seq 200); do test -s '" + display + "' && break; sleep 0.1; done\n"
        "export DISPLAY=:$(cat '" + display + "') SDL_AUDIODRIVER=dummy " SHOW_ENVIRONMENT "\n"
        "timeout 60 '" KESTRUNE_SHOW "' 2>'" + err + "' & show=$!\n"
        "for i in $(seq 300); do\n"
        "  xdotool search --onlyvisible --name '^Kestrune$' >/dev/null 2>&1 && break; sleep 0.1\n"
        "done\n"
        "sleep 3\n"
        "command -v ffmpeg >/dev/null && ffmpeg -loglevel error -f x11grab -video_size 800x600"
        " -i \"$DISPLAY\" -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + shot + "'\n"
        "xdotool mousemove 400 300 click 1\n"
        "wait $show; echo $? >'" + status + "'\n"
        "kill $x; wait $x 2>/dev/null\n";
    std::ofstream(dir / "click.sh") << script;
    ASSERT_EQ(exit_status("bash '" + (dir / "click.sh").string() + "'"), 0);
    EXPECT_EQ(read_file_text(status), "0\n") << read_file_text(err);

    // The faded-in picture fills the screen: the logo in the middle is lit and
    // many-coloured, not a black or one-colour window.
    const std::vector<uint8_t> screen = read_file_bytes(shot);
    if (screen.empty())
        return;
    ASSERT_EQ(screen.size(), size_t{800} * 600 * 3);
    std::set<uint32_t> colours;
    int lit = 0;
    int total = 0;
    for (int y = 140; y < 460; ++y)
        for (int x = 80; x < 720; ++x, ++total) {
            const uint8_t* p = &screen[(size_t(y) * 800 + x) * 3];
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            lit += p[0] + p[1] + p[2] > 96;
        }
    EXPECT_GT(lit, total / 4);
    EXPECT_GT(colours.size(), 24u);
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
