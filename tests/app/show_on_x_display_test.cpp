// The built show run as a person runs it, on a private virtual X display: it
// opens its window (fullscreen, or an ordinary one on request), a left click
// fades it out and it exits 0; without a display it says so and exits 0. The
// on-screen runs skip where Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

struct ScreenArea {
    int width, height;                // grabbed from the top left of the screen
    int left, top, right, bottom;     // where the logo lies in it
};

// The faded-in picture is there: the part where the logo lies is lit and
// many-coloured, not a black or one-colour window.
bool logo_shows(const std::vector<uint8_t>& screen, const ScreenArea& area)
{
    if (screen.size() != size_t(area.width) * size_t(area.height) * 3)
        return false;
    std::set<uint32_t> colours;
    int lit = 0;
    int total = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x, ++total) {
            const uint8_t* p = &screen[(size_t(y) * size_t(area.width) + size_t(x)) * 3];
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            lit += p[0] + p[1] + p[2] > 96;
        }
    return lit > total / 4 && colours.size() > 24;
}

// The show's own main thread (not the mixing or audio threads): CPU seconds so far.
double main_thread_cpu_seconds(const std::string& pid)
{
    const std::string stat = read_file_text("/proc/" + pid + "/task/" + pid + "/stat");
    const size_t after_name = stat.rfind(") ");
    if (after_name == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)  // utime, stime
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The show run on a private virtual X display, step by step: started, its window
// found, the screen watched, clicked, and its exit status read.
class ShowOnX {
public:
    ShowOnX(const std::string& name, const std::string& options) : dir_(scratch_dir("show_scratch"))
    {
        for (const char* file : {".display", ".status", ".stderr", ".rgb", ".window", ".pids"})
            std::filesystem::remove(path(name, file));
        name_ = name;
        // Xvfb picks a free display itself. The bounds are there only so that a
        // hung show fails. Everything started here runs on after the script.
        const std::string script =
            "exec 4>'" + path(".display") + "'\n"
            "Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 & x=$!\n"
            "for i in $(seq 200); do test -s '" + path(".display") + "' && break; sleep 0.1; done\n"
            "export DISPLAY=:$(cat '" + path(".display") + "') SDL_AUDIODRIVER=dummy " SHOW_ENVIRONMENT "\n"
            "(timeout 120 '" KESTRUNE_SHOW "' " + options + " 2>'" + path(".stderr") + "' >/dev/null & t=$!\n"
            " echo $t >'" + path(".pids") + "'; wait $t; echo $? >'" + path(".status") + "') \\\n"
            "  </dev/null >/dev/null 2>&1 &\n"
            "echo $x >>'" + path(".pids") + "'\n"
            // Counted in seconds, not tries: on a busy machine each search is slow.
            "until [ -s '" + path(".status") + "' ] || [ $SECONDS -gt 60 ]; do\n"
            "  win=$(xdotool search --onlyvisible --name '^Kestrune$' 2>/dev/null) &&\n"
            "    { echo \"$win\" >'" + path(".window") + "'; break; }\n"
            "  sleep 0.1\n"
            "done\n";
        run_script("start", script);
        display_ = ":" + trimmed(read_file_text(path(".display")));
        std::istringstream pids(read_file_text(path(".pids")));
        pids >> timeout_pid_ >> x_pid_;
        window_ = trimmed(read_file_text(path(".window")));
    }

    ~ShowOnX()
    {
        if (!x_pid_.empty())
            exit_status("kill " + x_pid_ + " 2>/dev/null");
    }

    bool window_found() const { return !window_.empty(); }
    std::string err() const { return read_file_text(path(".stderr")); }

    // Runs shell commands on the show's display, with $win its window.
    void run_on_display(const std::string& commands)
    {
        run_script("commands", "export DISPLAY=" + display_ + " win=" + window_ + "\n" +
                                   commands + "\n");
    }

    // Grabs the screen until the logo shows in area, for at most a minute.
    // Without ffmpeg there is nothing to look with: it gives the show 3 s.
    std::vector<uint8_t> wait_for_logo(const ScreenArea& area)
    {
        if (!have("ffmpeg")) {
            run_on_display("sleep 3");
            return {};
        }
        const std::string size = std::to_string(area.width) + "x" + std::to_string(area.height);
        std::vector<uint8_t> screen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && !exited()) {
            std::filesystem::remove(path(".rgb"));
            run_on_display("ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size " + size +
                           " -i \"$DISPLAY\" -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                           path(".rgb") + "'");
            screen = read_file_bytes(path(".rgb"));
            if (logo_shows(screen, area))
                return screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "the logo did not show within a minute\n" << err();
        return screen;
    }

    void click(int x, int y)
    {
        run_on_display("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                       " click 1");
    }

    // The show's process, started by timeout.
    std::string show_pid() const
    {
        std::istringstream children(
            read_file_text("/proc/" + timeout_pid_ + "/task/" + timeout_pid_ + "/children"));
        std::string pid;
        children >> pid;
        return pid;
    }

    bool exited() const { return !read_file_text(path(".status")).empty(); }

    // The exit status and a newline, once the show has ended (bounded by its timeout).
    std::string wait_for_exit() const
    {
        while (!exited() && exit_status("kill -0 " + timeout_pid_ + " 2>/dev/null") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 50 && !exited(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return read_file_text(path(".status"));
    }

private:
    std::string path(const char* suffix) const { return path(name_, suffix); }
    std::string path(const std::string& name, const char* suffix) const
    {
        return (dir_ / (name + suffix)).string();
    }

    void run_script(const char* step, const std::string& script)
    {
        const std::string script_path = path(name_, (std::string(".") + step + ".sh").c_str());
        std::ofstream(script_path) << script;
        EXPECT_EQ(exit_status("bash '" + script_path + "'"), 0) << step;
    }

    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    std::filesystem::path dir_;
    std::string name_;
    std::string display_;
    std::string timeout_pid_;
    std::string x_pid_;
    std::string window_;
};

TEST(ShowOnXDisplay, LeftClickFadesOutAndTheShowExitsZero)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout"))
        GTEST_SKIP() << "needs Xvfb, xdotool and timeout";
    ShowOnX show("fullscreen", "");
    ASSERT_TRUE(show.window_found()) << show.err();
    show.wait_for_logo(ScreenArea{800, 600, 80, 140, 720, 460});
    show.click(400, 300);
    EXPECT_EQ(show.wait_for_exit(), "0\n") << show.err();
}

// Shrunk to 400 x 400, the window shows the whole picture at half size between
// black bars of 50 rows above and below.
TEST(ShowOnXDisplay, AWindowScalesThePictureToFitAndAClickEndsIt)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout"))
        GTEST_SKIP() << "needs Xvfb, xdotool and timeout";
    ShowOnX show("window", "--window");
    ASSERT_TRUE(show.window_found()) << show.err();
    show.run_on_display("xdotool windowsize \"$win\" 400 400");
    const std::vector<uint8_t> screen = show.wait_for_logo(ScreenArea{400, 400, 40, 120, 360, 280});
    show.click(200, 200);
    EXPECT_EQ(show.wait_for_exit(), "0\n") << show.err();
    if (screen.empty())
        return;
    size_t lit_in_bars = 0;
    for (int y : {0, 49, 350, 399})
        for (int x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c)
                lit_in_bars += screen[(size_t(y) * 400 + size_t(x)) * 3 + size_t(c)] != 0;
    EXPECT_EQ(lit_in_bars, 0u);
}

// Hidden (unmapped: Xvfb has no window manager to minimise it), the show draws
// nothing and its main thread rests; shown again, the picture comes back and a
// click still ends the show.
TEST(ShowOnXDisplay, AHiddenWindowRestsAndShowsAgain)
{
    if (!have("Xvfb") || !have("xdotool") || !have("timeout") || !have("ffmpeg"))
        GTEST_SKIP() << "needs Xvfb, xdotool, timeout and ffmpeg";
    const ScreenArea area{800, 600, 80, 140, 720, 460};
    ShowOnX show("hidden", "");
    ASSERT_TRUE(show.window_found()) << show.err();
    show.wait_for_logo(area);
    const std::string pid = show.show_pid();
    ASSERT_FALSE(pid.empty());
    show.run_on_display("xdotool windowunmap --sync \"$win\"; sleep 0.5");
    const double cpu_before = main_thread_cpu_seconds(pid);
    const auto wall_before = std::chrono::steady_clock::now();
    show.run_on_display("sleep 3");
    const double cpu = main_thread_cpu_seconds(pid) - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // Drawing frames takes several per cent of a core, waking every millisecond
    // two, a busy loop all of it.
    EXPECT_LE(cpu, 0.01 * wall) << cpu << " s of CPU in " << wall << " s hidden";
    show.run_on_display("xdotool windowmap --sync \"$win\"");
    show.wait_for_logo(area);
    show.click(400, 300);
    EXPECT_EQ(show.wait_for_exit(), "0\n") << show.err();
}

// A screen smaller than the show cannot hold it: the failure box comes up and
// waits for its button. A termination asked for meanwhile ends the show then and
// there, as it would any program.
TEST(ShowOnXDisplay, TheFailureBoxEndsOnSigterm)
{
    if (!have("Xvfb") || !have("xwininfo"))
        GTEST_SKIP() << "needs Xvfb and xwininfo";
    const std::filesystem::path dir = scratch_dir("show_scratch");
    const std::string base = (dir / "failure_box").string();
    // The box is found by its caption. The bounds are there only so that a show
    // that ignores SIGTERM fails.
    const std::string script =
        "exec 4>'" + base + ".display'\n"
        "Xvfb -displayfd 4 -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 & x=$!\n"
        "for i in $(seq 200); do test -s '" + base + ".display' && break; sleep 0.1; done\n"
        "export DISPLAY=:$(cat '" + base + ".display') SDL_AUDIODRIVER=dummy " SHOW_ENVIRONMENT "\n"
        "'" KESTRUNE_SHOW "' </dev/null >/dev/null 2>&1 & show=$!\n"
        "until xwininfo -root -tree 2>/dev/null | grep -q 'set up DirectX' || [ $SECONDS -gt 60 ];"
        " do sleep 0.1; done\n"
        "xwininfo -root -tree 2>/dev/null | grep -q 'set up DirectX' || echo 'no failure box'\n"
        "kill -TERM $show\n"
        "for i in $(seq 50); do kill -0 $show 2>/dev/null || break; sleep 0.1; done\n"
        "kill -0 $show 2>/dev/null && { kill -KILL $show; echo 'still up 5 s after SIGTERM'; }\n"
        "wait $show; echo \"status $?\"\n"
        "kill $x\n";
    std::ofstream(base + ".sh") << script;
    ASSERT_EQ(exit_status("bash '" + base + ".sh' >'" + base + ".out' 2>&1"), 0);
    EXPECT_EQ(read_file_text(base + ".out"), "status 143\n");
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
